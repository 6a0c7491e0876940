/*
 * Implements the timing rules as stateless free functions over plain numbers. Each function takes
 * the values it judges and returns a verdict, a rate, a count or a drop/silence pair. The only
 * links between them are IsPlausibleFrameRate, which TrueFrameRate uses to choose among three
 * candidate rates, and KMaxPictureRate from the header.
 */
#include "timing_rules.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

bool CarriesNothing(int ASize, int ASideDataCount) {
  return ASize <= 0 && ASideDataCount <= 0;
}

bool IsPlausibleFrameRate(AVRational ARate) {
  if (ARate.num <= 0 || ARate.den <= 0)
    return false;
  return av_q2d(ARate) <= KMaxPictureRate;
}

AVRational RateOfTimestamps(std::vector<int64_t> ATimestamps, AVRational ATimeBase) {
  std::sort(ATimestamps.begin(), ATimestamps.end());
  ATimestamps.erase(std::unique(ATimestamps.begin(), ATimestamps.end()), ATimestamps.end());
  // Sorting and dropping repeats first makes front and back the earliest and latest distinct
  // times, so the span is never zero once two remain.
  if (ATimestamps.size() < 2 || ATimeBase.num <= 0 || ATimeBase.den <= 0)
    return {0, 1};
  const double span = static_cast<double>(ATimestamps.back() - ATimestamps.front());
  // Worked example: times 0, 3003, 6006, 9009 in 1/90000 give a span of 9009 / 90000 = 0.1001 s,
  // and 3 gaps / 0.1001 s ≈ 29.97, which snaps to 30000/1001.
  const double rate = static_cast<double>(ATimestamps.size() - 1) / (span * av_q2d(ATimeBase));
  static const AVRational common[] = {
      {24000, 1001}, {24, 1}, {25, 1}, {30000, 1001}, {30, 1}, {50, 1}, {60000, 1001}, {60, 1},
      {10, 1},       {12, 1}, {15, 1}, {20, 1},       {5, 1},  {1, 1},  {120, 1},      {100, 1}};
  const AVRational *best = nullptr;
  // Starting at the 1 % tolerance means a common rate is taken only when its relative error is
  // below it; on equal errors the earlier entry of the table stays.
  double bestError = 0.01;
  for (const AVRational &c : common) {
    const double error = std::fabs(rate / av_q2d(c) - 1);
    if (error < bestError) {
      bestError = error;
      best = &c;
    }
  }
  if (best != nullptr)
    return *best;
  // No common rate is near, so the mean spacing itself becomes a fraction whose terms are at most
  // 1001000.
  AVRational measured = av_d2q(rate, 1001000);
  return measured.num > 0 ? measured : AVRational{0, 1};
}

AVRational TrueFrameRate(AVRational AStated, AVRational AAverage, AVRational AMeasured) {
  if (IsPlausibleFrameRate(AStated))
    return AStated;
  if (IsPlausibleFrameRate(AAverage))
    return AAverage;
  if (IsPlausibleFrameRate(AMeasured))
    return AMeasured;
  return AStated;
}

int64_t HeldCopies(double AMissing) {
  // The negated comparison also turns NaN away; 1.5 frames or less gives none, 1.6 gives 2 and 2.4
  // gives 2.
  if (!(AMissing > 1.5) || !std::isfinite(AMissing))
    return 0;
  return std::llround(AMissing);
}

TSoundStep SoundStep(int64_t ADelta, int64_t AThreshold, bool ADropping) {
  TSoundStep step;
  // A negative threshold counts as 0.
  const int64_t threshold = std::max<int64_t>(AThreshold, 0);
  // While dropping, any step back (delta below 0) keeps being dropped; otherwise, with a threshold
  // of 100, a delta of -50 passes untouched, -150 drops 150 samples and +150 puts 150 samples of
  // silence in front.
  if (ADelta < (ADropping ? 0 : -threshold))
    step.Drop = -ADelta;
  else if (ADelta > threshold)
    step.Silence = ADelta;
  return step;
}

bool TakesPicturesAtTheirOwnTimes(const AVOutputFormat *AFormat) {
  if (AFormat == nullptr || !(AFormat->flags & AVFMT_VARIABLE_FPS))
    return false;
  return std::strcmp(AFormat->name, "mp4") != 0 && std::strcmp(AFormat->name, "mov") != 0;
}
