// Which tags of an input describe the work (title, artist, album...), how tags kept on an
// audio stream become the tags of an output file, and which chapters an output can carry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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

// One chapter on the output's timeline, in one time base for all; End may be INT64_MAX (open).
struct TChapterSpan {
  int64_t Start = 0;
  int64_t End = 0;
  size_t Source = 0; // the caller's index of the chapter
};

// Chapters a player can step through: in order of their start, one per start (the first
// given), each ending no later than the next one starts and than ALength (the output's
// length; INT64_MAX when unknown), and none left empty or without an end. Cue points of a WAV file
// come as unordered marks that overlap or lie past the end.
std::vector<TChapterSpan> TidyChapters(std::vector<TChapterSpan> AChapters, int64_t ALength);
