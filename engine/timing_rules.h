// What to do with the broken timestamps of real files so that an output lasts as long as a
// player shows its input: packets that carry nothing, frame rates that are a clock tick, last
// pictures that are held, and sound that jumps ahead or steps back. Free functions over plain
// numbers; the transcoder applies them.
#pragma once

#include <cstdint>
#include <vector>

extern "C" {
#include <libavutil/rational.h>
}

struct AVOutputFormat;

// Whether an output takes pictures at their own times when no frame-rate rule is asked for, so
// that none is repeated or dropped to keep a constant rate: the formats that allow a variable
// rate. MP4 and QuickTime allow one only from FFmpeg 7.0; their outputs keep the constant rate
// they have always had, which the devices' players expect, whichever libraries are installed.
bool TakesPicturesAtTheirOwnTimes(const AVOutputFormat *AFormat);

// A packet with neither data nor side data. A decoder takes it for the end of its stream, and
// its timestamp, wherever it lies, would stretch the input's timeline: it is dropped.
bool CarriesNothing(int ASize, int ASideDataCount);

// Rates above this are the tick of a container's clock (1000 for Windows Media, 90000 for
// MPEG), never the pace of pictures.
constexpr double KMaxPictureRate = 240;

// A rate pictures can really come at: positive and at most KMaxPictureRate.
bool IsPlausibleFrameRate(AVRational ARate);

// The rate of pictures timed at ATimestamps (in ATimeBase, in any order; repeated times count
// once): their mean spacing, snapped to a common rate within 1 %. {0, 1} with fewer than two
// times.
AVRational RateOfTimestamps(std::vector<int64_t> ATimestamps, AVRational ATimeBase);

// The rate a stream's pictures come at: the stated rate (the container's or the codec's
// guess) when plausible, else the average rate, else the rate measured from the timestamps.
// With none plausible, the stated rate stays.
AVRational TrueFrameRate(AVRational AStated, AVRational AAverage, AVRational AMeasured);

// Frames of the last picture an output adds so that the picture lasts until the end of the
// input's last picture (a constant-rate output writes them all; one that times each picture
// writes the last of them). AMissing: the time, in output frames, from the end of the frames
// written to that end. Only a gap of more than 1.5 frames is filled (the usual rounding between
// two rates is left alone); the frames end within half a frame of it.
int64_t HeldCopies(double AMissing);

// Sound placed by its timestamps against the sound written. ADelta: where the input says the
// next samples belong minus where the output has got to, in samples; AThreshold: the jitter
// let through; ADropping: the sound before was dropped as stepping back. Sound that steps back
// is dropped where it overlaps what was written, to the last sample once a step back is under
// way; a jump ahead is filled with silence. Never both.
struct TSoundStep {
  int64_t Drop = 0;    // samples to drop from the front of the next sound
  int64_t Silence = 0; // samples of silence to put in front of it
};
TSoundStep SoundStep(int64_t ADelta, int64_t AThreshold, bool ADropping);
