// The files people really bring, through the profiles, checked by what a device needs: the
// picture upright and in its shape, 8-bit 4:2:0 within the H.264 profiles players decode, SDR
// colours, no combs, subtitles and tags kept, the whole duration.
#include "cli/cli_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <numeric>

namespace fs = std::filesystem;

namespace {

std::string RealWorld(const std::string &AName) {
  return std::string(LC_REALWORLD_DIR) + "/" + AName;
}

// Every fact ffprobe gives of a file: "format.KEY", "stream.N.KEY" and
// "chapters.chapter.N.KEY" (tags and dispositions included, keys in lower case), and the stream
// count.
struct TFacts {
  std::map<std::string, std::string> Values;
  int Streams = 0;

  std::string Get(const std::string &AKey) const {
    const auto it = Values.find(AKey);
    return it == Values.end() ? std::string() : it->second;
  }
  std::string Stream(int AIndex, const std::string &AKey) const {
    return Get("stream." + std::to_string(AIndex) + "." + AKey);
  }
  // Streams of a type; attached pictures count as "cover", not "video".
  std::vector<int> Of(const std::string &AType) const {
    std::vector<int> found;
    for (int i = 0; i < Streams; ++i) {
      std::string type = Stream(i, "codec_type");
      if (type == "video" && Stream(i, "disposition.attached_pic") == "1")
        type = "cover";
      if (type == AType)
        found.push_back(i);
    }
    return found;
  }
};

TFacts Probe(const std::string &AFile) {
  TFacts f;
  const std::string text = ToolOutput({"ffprobe", "-v", "error", "-show_format", "-show_streams",
                                       "-show_chapters", "-of", "flat", AFile});
  for (const std::string &line : Lines(text)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos)
      continue;
    std::string key = line.substr(0, eq);
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"')
      value = value.substr(1, value.size() - 2);
    for (char &c : key)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key.rfind("streams.stream.", 0) == 0) {
      key = key.substr(8);
      f.Streams = std::max(f.Streams, std::atoi(key.c_str() + 7) + 1);
    }
    f.Values[key] = value;
  }
  return f;
}

// A grey AWidth x AHeight picture of AFile at ATime seconds, as ffmpeg shows it (turned upright
// by its display matrix).
// AFilter goes first (a crop to the picture inside bars).
std::vector<uint8_t> Thumbnail(const std::string &AFile, double ATime, int AWidth = 32,
                               int AHeight = 32, const std::string &AFilter = "null") {
  const std::string data = ToolOutput({"ffmpeg", "-v", "error", "-ss", std::to_string(ATime), "-i",
                                       AFile, "-frames:v", "1", "-vf",
                                       AFilter + ",scale=" + std::to_string(AWidth) + ":" +
                                           std::to_string(AHeight) + ",format=gray",
                                       "-f", "rawvideo", "-"});
  return std::vector<uint8_t>(data.begin(), data.end());
}

double Correlation(const std::vector<uint8_t> &A, const std::vector<uint8_t> &B) {
  if (A.size() != B.size() || A.empty())
    return -2;
  const double n = static_cast<double>(A.size());
  const double ma = std::accumulate(A.begin(), A.end(), 0.0) / n;
  const double mb = std::accumulate(B.begin(), B.end(), 0.0) / n;
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < A.size(); ++i) {
    ab += (A[i] - ma) * (B[i] - mb);
    aa += (A[i] - ma) * (A[i] - ma);
    bb += (B[i] - mb) * (B[i] - mb);
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : -2;
}

// Mean saturation (0-1) of a picture of AFile at ATime, its pixels read as BT.709.
double Saturation(const std::string &AFile, double ATime, const std::string &AFilter = "null") {
  const std::string data = ToolOutput(
      {"ffmpeg", "-v", "error", "-ss", std::to_string(ATime), "-i", AFile, "-frames:v", "1", "-vf",
       AFilter + ",scale=64:64:in_color_matrix=bt709,format=rgb24", "-f", "rawvideo", "-"});
  double sum = 0;
  const size_t pixels = data.size() / 3;
  for (size_t i = 0; i < pixels; ++i) {
    const auto *p = reinterpret_cast<const uint8_t *>(data.data()) + 3 * i;
    const int hi = std::max({p[0], p[1], p[2]});
    const int lo = std::min({p[0], p[1], p[2]});
    sum += hi > 0 ? static_cast<double>(hi - lo) / hi : 0;
  }
  return pixels > 0 ? sum / static_cast<double>(pixels) : 0;
}

// Pictures idet takes for progressive, and for interlaced (top or bottom first).
std::pair<int, int> FieldCount(const std::string &AFile, const std::string &AFilter = "null") {
  TChild child("ffmpeg", {"-v", "info", "-nostats", "-i", AFile, "-an", "-sn", "-vf",
                          AFilter + ",idet", "-f", "null", "-"});
  child.Wait();
  const std::string &log = child.Err();
  // The last count: newer tools report a first graph, set up before any picture, as well.
  const size_t at = log.rfind("Multi frame detection:");
  int tff = 0, bff = 0, progressive = 0;
  if (at != std::string::npos)
    std::sscanf(log.c_str() + at, "Multi frame detection: TFF: %d BFF: %d Progressive: %d", &tff,
                &bff, &progressive);
  return {progressive, tff + bff};
}

double Number(const std::string &AText) {
  return RatioValue(AText);
}

// The shape a viewer sees: width x sample aspect / height.
double DisplayShape(const TFacts &AFacts, int AStream) {
  const double w = Number(AFacts.Stream(AStream, "width"));
  const double h = Number(AFacts.Stream(AStream, "height"));
  std::string sar = AFacts.Stream(AStream, "sample_aspect_ratio");
  std::replace(sar.begin(), sar.end(), ':', '/');
  const double s = sar.empty() || sar == "0/1" || sar == "N/A" ? 1.0 : Number(sar);
  return h > 0 ? w * s / h : 0;
}

// The picture inside the bars of AFile's frame (cropdetect's last answer): width, height.
std::pair<int, int> ActivePicture(const std::string &AFile) {
  TChild child("ffmpeg", {"-v", "info", "-nostats", "-i", AFile, "-an", "-sn", "-vf",
                          "cropdetect=limit=24:round=2:reset=0", "-f", "null", "-"});
  child.Wait();
  const std::string &log = child.Err();
  const size_t at = log.rfind("crop=");
  int w = 0, h = 0;
  if (at != std::string::npos)
    std::sscanf(log.c_str() + at, "crop=%d:%d", &w, &h);
  return {w, h};
}

// What decoding AFile whole prints at the error level (nothing for a clean file).
std::string DecodeErrors(const std::string &AFile) {
  TChild child("ffmpeg", {"-v", "error", "-nostdin", "-i", AFile, "-f", "null", "-"});
  child.Wait();
  return child.Err();
}

enum TInputKind : unsigned {
  ikTurned = 1,     // NAME.upright.mp4 shows what a viewer sees
  ikHDR = 2,        // BT.2020 colours, PQ or HLG
  ikInterlaced = 4, // fields
  ikBitmapSubs = 8, // DVD subtitles
  ikMusic = 16,     // sound with cover art and tags
  ikOddCover = 32,  // cover art in a format few players read: left out
  ikNoCover = 64,   // music without cover art
  ikChapters = 128, // chapters out of order, overlapping, past the end
};

struct TInput {
  const char *Name;
  unsigned Kind;
  double Seconds;
};

const TInput Inputs[] = {
    {"rot90.mp4", ikTurned, 1},
    {"rot180.mp4", ikTurned, 1},
    {"rot270.mp4", ikTurned, 1},
    {"rot90mirror.mp4", ikTurned, 1},
    {"rot30.mp4", ikTurned, 1},
    {"hlg270.mp4", ikTurned | ikHDR, 1},
    {"pq.mkv", ikHDR, 1},
    {"pq_partial.mkv", ikHDR, 1},
    {"mjpeg422.avi", 0, 1},
    {"screen444.mp4", 0, 1},
    {"vertical.mp4", 0, 1},
    {"interlaced.mpg", ikInterlaced, 2},
    {"dvdsub.mkv", ikBitmapSubs, 2},
    {"sizechange.ts", 0, 2},
    {"odd405.mp4", 0, 1},
    {"svcd.mpg", 0, 1},
    {"cover.mp3", ikMusic, 2},
    {"cover.flac", ikMusic, 2},
    {"cover_bmp.mp3", ikMusic | ikOddCover, 2},
    {"tags.ogg", ikMusic, 2},
    {"tags.opus", ikMusic, 2},
    {"tags.webm", ikMusic | ikNoCover, 2},
    {"cue.wav", ikMusic | ikNoCover | ikChapters, 2},
};

struct TProfileUse {
  const char *Profile;
  const char *Extension;
  bool FixedSize;      // a disc target or H.263: a frame of its own size, the picture boxed
  double ForcedAspect; // the profile's own display aspect (0: the input's), turned for portrait
};

// H.264 at a landscape size, H.264 keeping the size, MPEG-4 in widescreen mode, Matroska,
// 3GP/H.263, DVD; and the music profiles MP3, M4A and FLAC.
const TProfileUse VideoProfiles[] = {{"0.4", ".mp4", false, 0},        {"0.7", ".mov", false, 0},
                                     {"0.1", ".mp4", false, 16.0 / 9}, {"1.5", ".mkv", false, 0},
                                     {"3.9", ".3gp", true, 0},         {"1.11", ".mpg", true, 0}};
const TProfileUse MusicProfiles[] = {{"2.0", ".mp3", false, 0},
                                     {"2.4", ".m4a", false, 0},
                                     {"2.10", ".flac", false, 0},
                                     {"0.4", ".mp4", false, 0},
                                     {"1.5", ".mkv", false, 0}};

struct TCase {
  TInput Input;
  TProfileUse Use;
};

void PrintTo(const TCase &ACase, std::ostream *AOut) {
  *AOut << ACase.Input.Name << " through " << ACase.Use.Profile;
}

// One case of each kind of fault, run in every build (the sanitizer builds too); the rest of
// the inputs by every profile make the full matrix.
const std::pair<const char *, const char *> CoreCases[] = {
    {"rot90mirror.mp4", "0.1"}, {"hlg270.mp4", "0.4"},    {"pq_partial.mkv", "1.5"},
    {"interlaced.mpg", "1.11"}, {"dvdsub.mkv", "1.5"},    {"sizechange.ts", "0.7"},
    {"odd405.mp4", "0.7"},      {"odd405.mp4", "3.9"},    {"mjpeg422.avi", "0.4"},
    {"svcd.mpg", "0.4"},        {"vertical.mp4", "1.11"}, {"rot90.mp4", "3.9"},
    {"pq.mkv", "1.11"},         {"tags.ogg", "2.0"},      {"tags.opus", "2.4"},
    {"tags.webm", "2.10"},      {"cue.wav", "2.4"},       {"cover.mp3", "2.4"},
    {"cover.flac", "1.5"},      {"cover_bmp.mp3", "2.0"}};

bool IsCore(const TInput &AInput, const TProfileUse &AUse) {
  for (const auto &[name, profile] : CoreCases)
    if (std::strcmp(AInput.Name, name) == 0 && std::strcmp(AUse.Profile, profile) == 0)
      return true;
  return false;
}

std::vector<TCase> Cases(bool ACore) {
  std::vector<TCase> cases;
  for (const TInput &in : Inputs)
    for (const TProfileUse &use :
         (in.Kind & ikMusic)
             ? std::vector<TProfileUse>(std::begin(MusicProfiles), std::end(MusicProfiles))
             : std::vector<TProfileUse>(std::begin(VideoProfiles), std::end(VideoProfiles)))
      if (IsCore(in, use) == ACore)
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

class RealWorldTest : public testing::TestWithParam<TCase> {};

TEST_P(RealWorldTest, TheDeviceGetsAFileItPlays) {
  const TInput &in = GetParam().Input;
  const TProfileUse &use = GetParam().Use;
  const std::string input = RealWorld(in.Name);
  ASSERT_TRUE(fs::exists(input)) << input;
  const fs::path folder =
      fs::path(LC_TEST_BINARY_DIR) / "realworld-out" / (std::string(in.Name) + "_" + use.Profile);
  fs::remove_all(folder);
  fs::create_directories(folder);

  const TCliResult r = RunCli({"-p", use.Profile, "-v", "-o", folder.string(), input});
  ASSERT_EQ(r.Status, 0) << r.Err << r.Out;
  const std::string stem = fs::path(in.Name).stem().string();
  const std::string output = (folder / (stem + use.Extension)).string();
  ASSERT_TRUE(fs::exists(output)) << r.Out;
  const TFacts out = Probe(output);

  EXPECT_NEAR(Number(out.Get("format.duration")), in.Seconds, 0.3);
  ASSERT_EQ(out.Of("audio").size(), 1u);
  EXPECT_EQ(DecodeErrors(output), "");
  // Chapters, where there are any, in order, not empty, none past the end.
  double chapterEnd = 0;
  int chapters = 0;
  for (;; ++chapters) {
    const std::string key = "chapters.chapter." + std::to_string(chapters) + ".";
    if (out.Get(key + "start_time").empty())
      break;
    const double start = Number(out.Get(key + "start_time"));
    const double end = Number(out.Get(key + "end_time"));
    EXPECT_GE(start, chapterEnd - 0.001) << chapters;
    EXPECT_GT(end, start) << chapters;
    EXPECT_LE(end, Number(out.Get("format.duration")) + 0.05) << chapters;
    chapterEnd = end;
  }
  if (in.Kind & ikChapters) {
    // The marks at 0, 0.5 (twice), 1.5 and 5 s of a 2 s file: three chapters, or none where the
    // container keeps none.
    EXPECT_TRUE(chapters == 3 || chapters == 0) << chapters;
  }

  if (in.Kind & ikMusic) {
    EXPECT_TRUE(out.Of("video").empty()) << "the cover became the film";
    // Tags under the output's own keys, read back under the common names.
    const struct {
      const char *Key, *Value;
    } tags[] = {{"title", "Real Song"}, {"artist", "Some Artist"}, {"album", "An Album"},
                {"track", "3"},         {"date", "2019"},          {"genre", "Pop"}};
    for (const auto &t : tags) {
      std::string value = out.Get("format.tags." + std::string(t.Key));
      if (value.empty())
        value = out.Stream(out.Of("audio")[0], "tags." + std::string(t.Key));
      EXPECT_EQ(value.substr(0, std::strlen(t.Value)), t.Value) << t.Key;
    }
    if (in.Kind & ikNoCover) {
      EXPECT_TRUE(out.Of("cover").empty());
      return;
    }
    if (in.Kind & ikOddCover) {
      EXPECT_TRUE(out.Of("cover").empty());
      EXPECT_NE(r.Err.find("(bmp) is left out"), std::string::npos) << r.Err;
      return;
    }
    ASSERT_EQ(out.Of("cover").size(), 1u) << "cover art kept";
    EXPECT_EQ(out.Stream(out.Of("cover")[0], "codec_name"), "mjpeg");
    return;
  }

  ASSERT_EQ(out.Of("video").size(), 1u);
  const int v = out.Of("video")[0];
  EXPECT_EQ(out.Stream(v, "pix_fmt"), "yuv420p");
  if (out.Stream(v, "codec_name") == "h264") {
    const std::string profile = out.Stream(v, "profile");
    EXPECT_TRUE(profile == "Constrained Baseline" || profile == "Baseline" || profile == "Main" ||
                profile == "High")
        << profile;
  }
  EXPECT_EQ(
      out.Values.count("stream." + std::to_string(v) + ".side_data_list.side_data.0.rotation"), 0u)
      << "an encoded picture is stored upright";
  for (const char *hdr : {"smpte2084", "arib-std-b67"})
    EXPECT_NE(out.Stream(v, "color_transfer"), hdr);
  EXPECT_NE(out.Stream(v, "color_primaries"), "bt2020");

  // Upright, and in its shape where the size is free.
  const std::string reference = (in.Kind & ikTurned) ? RealWorld(stem + ".upright.mp4") : input;
  const TFacts upright = Probe(reference);
  const int rv = upright.Of("video")[0];
  double uprightShape = DisplayShape(upright, rv);
  if (!(in.Kind & ikTurned)) {
    // ffprobe reports the stored size; the reference is shown turned as its matrix says.
    const std::string rotation = upright.Stream(rv, "side_data_list.side_data.0.rotation");
    if (!rotation.empty() && std::abs(std::atoi(rotation.c_str())) % 180 == 90)
      uprightShape = 1 / uprightShape;
  }
  if (use.ForcedAspect > 0)
    uprightShape = uprightShape < 1 ? 1 / use.ForcedAspect : use.ForcedAspect;
  std::string inside = "null"; // the picture without the bars of a fixed frame
  if (!use.FixedSize) {
    EXPECT_NEAR(DisplayShape(out, v) / uprightShape, 1.0, 0.06)
        << out.Stream(v, "width") << "x" << out.Stream(v, "height") << " sar "
        << out.Stream(v, "sample_aspect_ratio");
  } else {
    // A fixed frame is shown at 4:3 or 16:9; a picture of another shape sits centred between
    // black bars that leave it its shape.
    const double frame = DisplayShape(out, v);
    EXPECT_TRUE(std::abs(frame / (4.0 / 3) - 1) < 0.02 || std::abs(frame / (16.0 / 9) - 1) < 0.02)
        << frame;
    const double width = Number(out.Stream(v, "width"));
    const double height = Number(out.Stream(v, "height"));
    const double boxWidth = uprightShape < frame ? width * uprightShape / frame : width;
    const double boxHeight = uprightShape < frame ? height : height * frame / uprightShape;
    inside = "crop=" + std::to_string(std::lround(boxWidth)) + ":" +
             std::to_string(std::lround(boxHeight));
    // Dark picture edges may look like bars too: the bars are no wider than planned, and the
    // picture fills its box along the boxed side.
    const auto [w, h] = ActivePicture(output);
    EXPECT_LE(w, boxWidth + 4);
    EXPECT_LE(h, boxHeight + 4);
    if (std::abs(uprightShape / frame - 1) > 0.05) {
      EXPECT_NEAR(uprightShape < frame ? w / boxWidth : h / boxHeight, 1.0, 0.05)
          << "picture " << w << "x" << h << " in " << width << "x" << height << ", planned "
          << boxWidth << "x" << boxHeight;
    }
  }
  const double at = in.Seconds / 2 - 0.1;
  EXPECT_GT(Correlation(Thumbnail(output, at, 32, 32, inside), Thumbnail(reference, at)), 0.8)
      << "the picture is upright";

  if (in.Kind & ikHDR) {
    // BT.2020 colours become more saturated in BT.709 than the same numbers left unconverted.
    const double converted = Saturation(output, at, inside);
    const double unconverted = Saturation(input, at, "format=yuv420p");
    EXPECT_GT(converted, unconverted * 1.1) << converted << " vs " << unconverted;
    EXPECT_NE(r.Err.find("to SDR BT.709"), std::string::npos) << r.Err;
  }
  if (in.Kind & ikInterlaced) {
    const auto [progressive, interlaced] = FieldCount(output, inside);
    EXPECT_GT(progressive, 4 * interlaced)
        << progressive << " progressive, " << interlaced << " interlaced";
  }
  if ((in.Kind & ikBitmapSubs) && std::string(use.Extension) == ".mkv") {
    ASSERT_EQ(out.Of("subtitle").size(), 1u) << "bitmap subtitles kept in Matroska";
    EXPECT_EQ(out.Stream(out.Of("subtitle")[0], "codec_name"), "dvd_subtitle");
  }
}

// An aspect chosen for a disc picks the frame's shape; the picture keeps its own between bars.
// 37:20 and 47:20 have no disc frame of their own: they get the 16:9 frame.
TEST(RealWorldDiscAspectTest, TheChoicePicksTheFrameAndThePictureKeepsItsShape) {
  const std::string input = RealWorld("svcd.mpg"); // 4:3 on screen
  ASSERT_TRUE(fs::exists(input)) << input;
  const struct {
    const char *Choice;
    double Frame;
  } cases[] = {{"宽屏视频16:9模式", 16.0 / 9},
               {"宽屏视频47:20模式", 16.0 / 9},
               {"普通视频4:3模式", 4.0 / 3}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Choice);
    const fs::path folder = fs::path(LC_TEST_BINARY_DIR) / "realworld-out" / "disc-aspect";
    fs::remove_all(folder);
    const TCliResult r = RunCli({"-p", "1.11", "--aspect", c.Choice, "-o", folder.string(), input});
    ASSERT_EQ(r.Status, 0) << r.Err;
    const std::string output = (folder / "svcd.mpg").string();
    const TFacts out = Probe(output);
    ASSERT_EQ(out.Of("video").size(), 1u);
    const int v = out.Of("video")[0];
    EXPECT_NEAR(DisplayShape(out, v) / c.Frame, 1.0, 0.02);
    const auto [w, h] = ActivePicture(output);
    const double shown =
        c.Frame * w / Number(out.Stream(v, "width")) * Number(out.Stream(v, "height")) / h;
    EXPECT_NEAR(shown / (4.0 / 3), 1.0, 0.03) << w << "x" << h;
  }
}

// A sound-only profile on a file without sound says so in plain words.
TEST(RealWorldSilentTest, ASoundProfileSaysTheFileHasNoSound) {
  const std::string input = RealWorld("silent.mp4");
  ASSERT_TRUE(fs::exists(input)) << input;
  for (const char *profile : {"2.0", "2.4", "2.10"}) {
    SCOPED_TRACE(profile);
    const fs::path folder =
        fs::path(LC_TEST_BINARY_DIR) / "realworld-out" / (std::string("silent.mp4_") + profile);
    fs::remove_all(folder);
    const TCliResult r = RunCli({"-p", profile, "-o", folder.string(), input});
    EXPECT_NE(r.Status, 0);
    // One line that names the file once.
    EXPECT_NE(r.Err.find("lingchuan-cli: " + input + " has no sound to convert\n"),
              std::string::npos)
        << r.Err;
    EXPECT_EQ(r.Err.find("does not contain any stream"), std::string::npos) << r.Err;
    EXPECT_TRUE(!fs::exists(folder) || FolderFiles(folder).empty()) << "nothing is left behind";
  }
}

INSTANTIATE_TEST_SUITE_P(Core, RealWorldTest, testing::ValuesIn(Cases(true)), CaseName);
INSTANTIATE_TEST_SUITE_P(Matrix, RealWorldTest, testing::ValuesIn(Cases(false)), CaseName);

} // namespace
