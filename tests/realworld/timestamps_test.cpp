// Files whose timestamps are broken the way real ones are, through the profiles of the
// real-world tests: each output lasts, picture and sound alike, what a player shows for its
// input (within a frame or 0.1 s), keeps a plausible frame rate and decodes without an error.
#include "cli/cli_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace fs = std::filesystem;

namespace {

std::string Broken(const std::string &AName) {
  return std::string(LC_TIMESTAMP_DIR) + "/" + AName;
}

struct TInput {
  const char *Name;
  double Seconds; // as a player shows it
  bool Video, Audio;
};

// See tests/realworld/make_timestamps.sh for how each is made.
const TInput Inputs[] = {
    {"empty_vorbis.ogg", 8.0, false, true}, // empty packets before zero
    {"gap.wmv", 4.49, true, true},          // a second without packets
    {"tick1000.wmv", 4.1, true, true},      // states 1000 fps
    {"held.mp4", 5.0, true, true},          // the last picture lasts 1.5 s
    {"stepback.mkv", 6.0, true, true},      // the sound goes back 4 s
    {"rpza12.mov", 5.0, true, false},       // 12 fps, the last picture lasts a second
};

struct TUse {
  const char *Profile;
  const char *Extension;
  bool Video; // the profile makes pictures
};

// The real-world tests' profiles, the AVI profile that keeps the input's frame rate, and the
// music profiles.
const TUse VideoUses[] = {{"0.4", ".mp4", true}, {"0.7", ".mov", true}, {"0.1", ".mp4", true},
                          {"1.5", ".mkv", true}, {"3.9", ".3gp", true}, {"1.11", ".mpg", true},
                          {"0.0", ".avi", true}, {"2.0", ".mp3", false}};
const TUse MusicUses[] = {{"2.0", ".mp3", false},
                          {"2.4", ".m4a", false},
                          {"2.10", ".flac", false},
                          {"0.4", ".mp4", true},
                          {"1.5", ".mkv", true}};

struct TCase {
  TInput Input;
  TUse Use;
};

void PrintTo(const TCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Input.Name << " through " << ACase.Use.Profile;
}

// Each input through the profile that showed its fault, run in every build (the sanitizer
// builds too); the other profiles make the full matrix.
const std::pair<const char *, const char *> CoreCases[] = {
    {"empty_vorbis.ogg", "2.4"}, {"gap.wmv", "2.0"},      {"tick1000.wmv", "0.0"},
    {"held.mp4", "1.11"},        {"stepback.mkv", "2.0"}, {"rpza12.mov", "0.4"}};

bool IsCore(const TInput &AInput, const TUse &AUse) {
  for (const auto &[name, profile] : CoreCases)
    if (std::strcmp(AInput.Name, name) == 0 && std::strcmp(AUse.Profile, profile) == 0)
      return true;
  return false;
}

std::vector<TCase> Cases(bool ACore) {
  std::vector<TCase> cases;
  for (const TInput &in : Inputs)
    for (const TUse &use : in.Video ? std::vector<TUse>(std::begin(VideoUses), std::end(VideoUses))
                                    : std::vector<TUse>(std::begin(MusicUses), std::end(MusicUses)))
      // A sound-only profile has nothing to take from a silent clip.
      if ((use.Video || in.Audio) && IsCore(in, use) == ACore)
        cases.push_back({in, use});
  return cases;
}

std::string CaseName(const testing::TestParamInfo<TCase> &AInfo) {
  std::string name = std::string(AInfo.param.Input.Name) + "_" + AInfo.param.Use.Profile;
  for (char &c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)))
      c = '_';
  return name;
}

// From the first moment of a stream to the end of its last picture or sound, read from its
// frames (pictures: the time a player shows them) or packets (sound), in seconds; -1 when it
// has none. A picture without a duration lasts one frame of AFrameRate.
double StreamLength(const std::string &AFile, const std::string &AType, double AFrameRate) {
  const bool video = AType == "v";
  const std::string entries =
      video ? "frame=best_effort_timestamp_time,duration_time" : "packet=pts_time,duration_time";
  const std::string text = ToolOutput({"ffprobe", "-v", "error", "-select_streams", AType + ":0",
                                       "-show_entries", entries, "-of", "csv=p=0", AFile});
  double first = 1e300, end = -1e300;
  for (const std::string &line : Lines(text)) {
    const char *s = line.c_str();
    char *after = nullptr;
    const double t = std::strtod(s, &after);
    if (after == s)
      continue;
    double d = *after == ',' ? std::strtod(after + 1, nullptr) : 0;
    if (d <= 0 && video && AFrameRate > 0)
      d = 1 / AFrameRate;
    first = std::min(first, t);
    end = std::max(end, t + d);
  }
  return end < first ? -1 : end - first;
}

class TimestampsTest : public testing::TestWithParam<TCase> {};

TEST_P(TimestampsTest, TheOutputLastsWhatAPlayerShows) {
  const TInput &in = GetParam().Input;
  const TUse &use = GetParam().Use;
  const std::string input = Broken(in.Name);
  ASSERT_TRUE(fs::exists(input)) << input;
  const fs::path folder =
      fs::path(LC_TEST_BINARY_DIR) / "timestamps-out" / (std::string(in.Name) + "_" + use.Profile);
  fs::remove_all(folder);
  fs::create_directories(folder);

  const TCliResult r = RunCli({"-p", use.Profile, "-o", folder.string(), input});
  ASSERT_EQ(r.Status, 0) << r.Err << r.Out;
  const std::string output =
      (folder / (fs::path(in.Name).stem().string() + use.Extension)).string();
  ASSERT_TRUE(fs::exists(output)) << r.Out;

  const TProbedFile out = ProbeFile(output);
  ASSERT_EQ(out.Count("video"), in.Video && use.Video ? 1 : 0);
  ASSERT_EQ(out.Count("audio"), in.Audio ? 1 : 0);
  // Within 0.1 s, or a frame where frames are longer; a little more for the containers' own
  // rounding.
  double tolerance = 0.11;
  if (const TProbedStream *v = out.First("video")) {
    EXPECT_GT(v->FrameRate, 0);
    EXPECT_LE(v->FrameRate, 120) << "a clock tick taken for the frame rate";
    // The profile keeps the input's rate: the pictures' own, not the 1000 stated.
    if (std::strcmp(use.Profile, "0.0") == 0 && std::strcmp(in.Name, "tick1000.wmv") == 0) {
      EXPECT_NEAR(v->FrameRate, 30, 0.1);
    }
    if (v->FrameRate > 0)
      tolerance = std::max(tolerance, 1 / v->FrameRate + 0.01);
    EXPECT_NEAR(StreamLength(output, "v", v->FrameRate), in.Seconds, tolerance) << "pictures";
  }
  if (out.First("audio") != nullptr) {
    EXPECT_NEAR(StreamLength(output, "a", 0), in.Seconds, 0.11) << "sound";
  }
  EXPECT_NEAR(out.Duration, in.Seconds, tolerance) << "the container's duration";

  // Every frame of every stream decoded (not muxed again: the tool's own muxer has views on
  // timestamps that are no decoding error).
  TChild decode("ffprobe",
                {"-v", "error", "-show_entries", "frame=pkt_size", "-of", "csv", output});
  EXPECT_EQ(decode.Wait(), 0);
  EXPECT_EQ(decode.Err(), "") << "a clean decode";
}

INSTANTIATE_TEST_SUITE_P(Core, TimestampsTest, testing::ValuesIn(Cases(true)), CaseName);
INSTANTIATE_TEST_SUITE_P(Matrix, TimestampsTest, testing::ValuesIn(Cases(false)), CaseName);

} // namespace
