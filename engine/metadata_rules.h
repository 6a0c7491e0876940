// Which tags of an input describe the work (title, artist, album...) and how tags kept on an
// audio stream become the tags of an output file.
#pragma once

extern "C" {
#include <libavutil/dict.h>
}

// ADict holds a tag that describes the work, not only how the file was made (encoder, brands,
// durations, handler names).
bool HasDescriptiveTags(const AVDictionary *ADict);

// The descriptive tags of an audio stream (Vorbis comments of Ogg and Opus, Matroska track
// tags) added to AFile under the generic names the muxers translate into their own (title,
// artist, album, track, date, album_artist...); tags AFile already has are kept.
void AddStreamTagsToFile(AVDictionary **AFile, const AVDictionary *AStream);
