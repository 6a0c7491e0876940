// The rules for broken timestamps, case by case: what is dropped, which frame rate is taken,
// how long a last picture is held and how sound that jumps is placed.
#include "timing_rules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

bool SameRate(AVRational A, AVRational B) {
  return av_cmp_q(A, B) == 0 || (A.num == 0 && B.num == 0);
}

TEST(TimingRulesTest, OnlyPacketsWithNothingInThemAreDropped) {
  EXPECT_TRUE(CarriesNothing(0, 0));
  EXPECT_FALSE(CarriesNothing(0, 1)) << "side data alone (a new palette, new extradata) counts";
  EXPECT_FALSE(CarriesNothing(1, 0));
}

TEST(TimingRulesTest, OnlyFormatsOfVariableRateTakePicturesAtTheirOwnTimes) {
  // The same answers from every release of the libraries: MP4 and QuickTime call themselves
  // variable-rate from FFmpeg 7.0 on, and still get a constant rate.
  const struct {
    const char *Name;
    bool Own;
  } cases[] = {{"matroska", true}, {"webm", true}, {"flv", true},  {"mp4", false},
               {"mov", false},     {"avi", false}, {"3gp", false}, {"mpegts", true}};
  for (const auto &c : cases) {
    const AVOutputFormat *format = av_guess_format(c.Name, nullptr, nullptr);
    ASSERT_NE(format, nullptr) << c.Name;
    EXPECT_EQ(TakesPicturesAtTheirOwnTimes(format), c.Own) << c.Name;
  }
  EXPECT_FALSE(TakesPicturesAtTheirOwnTimes(nullptr));
}

TEST(TimingRulesTest, TheTrueFrameRateSkipsClockTicks) {
  const AVRational none{0, 0}, tick{1000, 1}, ninety{90000, 1};
  const struct {
    AVRational Stated, Average, Measured, Expected;
  } cases[] = {
      {{30, 1}, {30, 1}, none, {30, 1}},             // a plain file keeps its rate
      {{12, 1}, {48, 5}, none, {12, 1}},             // a held last picture lowers the average
      {tick, none, {30, 1}, {30, 1}},                // Windows Media: 1000 and no average
      {tick, {30000, 1001}, {30, 1}, {30000, 1001}}, // the average before a measurement
      {ninety, {1000, 1}, {25, 1}, {25, 1}},         // both are ticks
      {tick, none, none, tick},                      // nothing better known
      {{240, 1}, none, none, {240, 1}},              // fast cameras exist
      {{241, 1}, none, {60, 1}, {60, 1}},
      {{1, 2}, none, none, {1, 2}}, // a slide show is slow, not absurd
  };
  for (const auto &c : cases)
    EXPECT_TRUE(SameRate(TrueFrameRate(c.Stated, c.Average, c.Measured), c.Expected))
        << c.Stated.num << "/" << c.Stated.den << " avg " << c.Average.num << "/" << c.Average.den;
}

TEST(TimingRulesTest, TheRateOfTimestampsIsTheirMeanSpacingSnapped) {
  // Milliseconds of a 30 fps stream with jitter of up to 12 ms each, in decode order.
  std::vector<int64_t> jittered;
  std::srand(7);
  for (int i = 0; i < 120; ++i)
    jittered.push_back(i * 1000 / 30 + std::rand() % 12);
  std::swap(jittered[3], jittered[4]);
  const struct {
    std::vector<int64_t> Times;
    AVRational TimeBase, Expected;
  } cases[] = {
      {{0, 33, 67, 100, 133, 167, 200}, {1, 1000}, {30, 1}},
      {{0, 1001, 2002, 3003}, {1, 30000}, {30000, 1001}},
      {{0, 3600, 7200, 7200, 3600, 10800}, {1, 90000}, {25, 1}}, // repeated and reordered
      {jittered, {1, 1000}, {30, 1}},
      {{0, 70, 140, 210}, {1, 1000}, {100, 7}}, // no common rate near it
      {{5}, {1, 1000}, {0, 1}},
      {{}, {1, 1000}, {0, 1}},
      {{4, 4, 4}, {1, 1000}, {0, 1}},
  };
  for (const auto &c : cases)
    EXPECT_TRUE(SameRate(RateOfTimestamps(c.Times, c.TimeBase), c.Expected))
        << c.Times.size() << " times: " << RateOfTimestamps(c.Times, c.TimeBase).num << "/"
        << RateOfTimestamps(c.Times, c.TimeBase).den;
}

TEST(TimingRulesTest, ALastPictureIsHeldOnlyWhenMoreThanOneAndAHalfFramesAreMissing) {
  const struct {
    double Missing;
    int64_t Copies;
  } cases[] = {
      {0, 0},
      {-3, 0},
      {1.0, 0},
      {1.5, 0}, // rounding between two rates
      {1.51, 2},
      {1.85, 2},
      {2.5, 3},    // 12 fps to 29.97: the last picture's own time
      {44.96, 45}, // held 1.5 s at 29.97
      {std::numeric_limits<double>::infinity(), 0},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(HeldCopies(c.Missing), c.Copies) << c.Missing;
}

TEST(TimingRulesTest, SoundThatStepsBackIsDroppedAndGapsAreFilled) {
  const struct {
    int64_t Delta, Threshold;
    bool Dropping;
    int64_t Drop, Silence;
  } cases[] = {
      {0, 4410, false, 0, 0},
      {4410, 4410, false, 0, 0},
      {-4410, 4410, false, 0, 0},        // jitter passes
      {44100, 4410, false, 0, 44100},    // a second's gap
      {-176400, 4410, false, 176400, 0}, // four seconds back
      {-1000, 4410, true, 1000, 0},      // the end of a step back: no overlap is left
      {1000, 4410, true, 0, 0},
      {0, 4410, true, 0, 0},
      {-10, 0, false, 10, 0},
      {10, -5, false, 0, 10}, // no jitter allowed
  };
  for (const auto &c : cases) {
    const TSoundStep step = SoundStep(c.Delta, c.Threshold, c.Dropping);
    EXPECT_EQ(step.Drop, c.Drop) << c.Delta;
    EXPECT_EQ(step.Silence, c.Silence) << c.Delta;
  }
}

} // namespace
