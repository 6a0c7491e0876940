// Continuing a stopped or killed conversion: where the earlier output is cut, and that the
// continued file is the file an uninterrupted run makes (same pictures, same sound), while a
// changed input, other settings or a damaged leftover start over.
#include "transcode_test_util.h"

#include "resume_journal.h"

#include <algorithm>
#include <cmath>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// The cut, from packets alone.

// A picture stream in decode order as an encoder with B pictures writes it: an I or P picture
// first, then the B pictures shown before it. Times in frames.
std::vector<TJournalPacket> Pictures(int ACount, int AGroup) {
  std::vector<TJournalPacket> packets;
  for (int shown = 0; shown < ACount; shown += AGroup) {
    const int anchor = std::min(shown + AGroup - 1, ACount - 1);
    packets.push_back({0, anchor, 1});
    for (int b = shown; b < anchor; ++b)
      packets.push_back({0, b, 1});
  }
  return packets;
}

// Sound packets of 2 frames each, placed where their time falls among the pictures (decode
// order by time, as the journal's interleaving writes them).
std::vector<TJournalPacket> WithSound(std::vector<TJournalPacket> APictures, int AUntil) {
  std::vector<TJournalPacket> all;
  int sound = 0;
  for (const TJournalPacket &p : APictures) {
    while (sound < AUntil && sound <= p.Pts) {
      all.push_back({1, sound, 2});
      sound += 2;
    }
    all.push_back(p);
  }
  return all;
}

const std::vector<TJournalStream> VideoAndSound = {{AVMEDIA_TYPE_VIDEO, {1, 1}, false},
                                                   {AVMEDIA_TYPE_AUDIO, {1, 1}, false}};
// The same in tenths of a second: a sound track that lags a few seconds has not ended.
const std::vector<TJournalStream> VideoAndSoundTenths = {{AVMEDIA_TYPE_VIDEO, {1, 10}, false},
                                                         {AVMEDIA_TYPE_AUDIO, {1, 10}, false}};

TEST(JournalCutTest, TheCutIsTheLatestPlaceThatClosesItsPicturesWithEnoughWrittenAfterIt) {
  const struct {
    const char *Name;
    std::vector<TJournalPacket> Packets;
    std::vector<TJournalStream> Streams;
    int64_t Resume;    // in the streams' time base; -1: no cut
    int64_t SoundKeep; // the sound's cut; ignored without a cut or sound
  } cases[] = {
      // 100 pictures in groups of 4: the cut is before an I/P picture, 16 packets before the end.
      {"groups of four", WithSound(Pictures(100, 4), 100), VideoAndSound, 80, 80},
      // Pictures in order (no B pictures): any picture will do.
      {"no reordering", WithSound(Pictures(100, 1), 100), VideoAndSound, 83, 82},
      // The sound was not written as far: the cut goes back to where it was.
      {"sound behind", WithSound(Pictures(100, 4), 60), VideoAndSoundTenths, 60, 60},
      // Sound that ended long before the pictures (a short sound track) holds nothing back.
      {"sound ended", WithSound(Pictures(100, 4), 30), VideoAndSound, 80, 30},
      // Sound only: every packet is a place to cut.
      {"sound only",
       std::vector<TJournalPacket>{{0, 0, 2},  {0, 2, 2},  {0, 4, 2},  {0, 6, 2},  {0, 8, 2},
                                   {0, 10, 2}, {0, 12, 2}, {0, 14, 2}, {0, 16, 2}, {0, 18, 2},
                                   {0, 20, 2}, {0, 22, 2}, {0, 24, 2}, {0, 26, 2}, {0, 28, 2},
                                   {0, 30, 2}, {0, 32, 2}, {0, 34, 2}, {0, 36, 2}, {0, 38, 2}},
       {{AVMEDIA_TYPE_AUDIO, {1, 1}, false}},
       6,
       6},
      // Too little written: nothing to continue from.
      {"too short", WithSound(Pictures(12, 4), 12), VideoAndSound, -1, 0},
      {"nothing", {}, VideoAndSound, -1, 0},
      {"no picture or sound",
       {{0, 0, 1}, {0, 1, 1}},
       {{AVMEDIA_TYPE_SUBTITLE, {1, 1}, false}},
       -1,
       0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    TJournalCut cut;
    const std::string why = FindJournalCut(c.Packets, c.Streams, cut);
    if (c.Resume < 0) {
      EXPECT_FALSE(why.empty());
      continue;
    }
    ASSERT_EQ(why, "");
    EXPECT_EQ(cut.Resume_us, av_rescale_q(c.Resume, c.Streams[0].TimeBase, AV_TIME_BASE_Q));
    EXPECT_EQ(cut.Keep[cut.Anchor], c.Resume);
    if (c.Streams.size() > 1) {
      EXPECT_EQ(cut.Keep[1], c.SoundKeep);
    }
  }
}

TEST(JournalCutTest, PicturesAKillKeptInTheEncoderNeverGoMissing) {
  // Killed after an I/P picture was written but before the B pictures shown ahead of it: a cut
  // after it would lose them. Every packet kept must show before the cut, and none after it.
  std::vector<TJournalPacket> packets = Pictures(100, 4);
  packets.resize(packets.size() - 3); // the last group's B pictures never came out
  TJournalCut cut;
  ASSERT_EQ(FindJournalCut(packets, {VideoAndSound[0]}, cut), "");
  int64_t kept = 0;
  for (size_t i = 0; i < packets.size(); ++i) {
    const bool before = packets[i].Pts < cut.Keep[0];
    kept += before ? 1 : 0;
    // Decode order: what is kept is a beginning of the stream.
    if (!before) {
      for (size_t j = i; j < packets.size(); ++j)
        EXPECT_GE(packets[j].Pts, cut.Keep[0]) << j;
    }
  }
  EXPECT_EQ(kept, cut.Keep[0]) << "every picture before the cut is there, once";
  EXPECT_LE(cut.Keep[0], 96 - 16);
}

// ---------------------------------------------------------------------------------------------
// Conversions that stop and go on.

class ResumeTest : public TranscodeTest {
protected:
  // 12 s of moving pictures and a tone at 25 fps, made once per test.
  std::string Input() {
    const std::string input = Out("input.mp4");
    if (!fs::exists(input))
      CommandOutput("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=320x240:rate=25:"
                    "duration=12 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=12 "
                    "-c:v libx264 -preset ultrafast -c:a aac -shortest " +
                    ShellQuote(input));
    return input;
  }
  // A task converting AInput to AOutput that may be continued: H.264 and AAC for an MP4,
  // MPEG-4 and MP3 for an AVI.
  std::unique_ptr<TCustomFFmpeg> Task(const std::string &AInput, const std::string &AOutput,
                                      const std::string &AKey = "key") {
    auto task = NewTask();
    EXPECT_TRUE(task->OpenInputFile(AInput)) << task->FLastErrMsg;
    const bool avi = AOutput.size() > 4 && AOutput.substr(AOutput.size() - 4) == ".avi";
    task->ParseOption("vcodec", avi ? "mpeg4" : "libx264");
    task->ParseOption("acodec", avi ? "libmp3lame" : "aac");
    task->ParseOption("b", "400k");
    task->SetResumeKey(AKey);
    EXPECT_EQ(task->OpenOutputFile(AOutput, false), 1) << task->FLastErrMsg;
    return task;
  }
  // Converts, stopping once the pictures written reach AStop_s seconds (0: not stopped); the
  // fatal message, or "".
  static std::string Run(TCustomFFmpeg &ATask, double AStop_s = 0) {
    ATask.ReportInterval = 0;
    if (AStop_s > 0)
      ATask.OnProgress = [AStop_s](TCustomFFmpeg *ASender, int, int AFrame, int, float, float,
                                   int64_t, int64_t, int64_t) {
        if (AFrame >= AStop_s * 25)
          ASender->Stop(false);
      };
    ATask.StartConvert(false, tpNormal);
    return ATask.FatalException() ? ATask.FatalMessage() : std::string();
  }
  static int Pictures(const std::string &AFile) {
    int n = 0;
    for (const TProbedPacket &p : ProbePackets(AFile))
      n += p.Stream == 0 ? 1 : 0;
    return n;
  }
  // The largest difference between the decoded sound of two files of the same length, up to
  // their last two packets (where the input's own end padding is decoded, or not). Two encodes
  // of the same tone differ by a few hundred where the encoder started afresh; a click or a gap
  // at the join by thousands (the tone's peak is 8192).
  static int SoundDifference(const std::string &A, const std::string &B) {
    const std::vector<int16_t> a = DecodedSamples(A), b = DecodedSamples(B);
    EXPECT_EQ(a.size(), b.size());
    int worst = 0;
    for (size_t i = 0; i + 2 * 2 * 1024 < std::min(a.size(), b.size()); ++i)
      worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
  }
  // The lowest PSNR of the pictures of B against those of A, picture by picture.
  static double LowestPictureMatch(const std::string &A, const std::string &B) {
    const std::string stats =
        CommandOutput("ffmpeg -nostdin -v error -i " + ShellQuote(A) + " -i " + ShellQuote(B) +
                      " -lavfi '[0:v][1:v]psnr=stats_file=-' -f null - | sed -n "
                      "'s/.*psnr_avg:\\([^ ]*\\).*/\\1/p'");
    double lowest = 1000;
    for (const std::string &line : SplitText(stats, '\n'))
      if (!line.empty() && line != "inf")
        lowest = std::min(lowest, std::atof(line.c_str()));
    return lowest;
  }
};

TEST_F(ResumeTest, AStoppedConversionContinuesToTheFileOfOneNeverStopped) {
  const std::string input = Input();
  for (const std::string ext : {".mp4", ".avi"}) {
    SCOPED_TRACE(ext);
    const std::string whole = Out("whole" + ext);
    auto once = Task(input, whole);
    ASSERT_EQ(Run(*once), "");
    EXPECT_EQ(once->ResumedAt(), -1);
    once.reset();

    // Stopped at 7 s: its ".part" stays, and the same conversion continues it.
    const std::string output = Out("stopped" + ext);
    auto first = Task(input, output);
    ASSERT_EQ(Run(*first, 7), "");
    EXPECT_FALSE(first->Finished());
    EXPECT_EQ(first->OutputFileNow(), PartFileName(output));
    first.reset();
    auto second = Task(input, output);
    ASSERT_EQ(Run(*second), "");
    EXPECT_TRUE(second->Finished());
    EXPECT_EQ(second->OutputFileNow(), output);
    EXPECT_GE(second->ResumedAt(), 5 * AV_TIME_BASE);
    EXPECT_LE(second->ResumedAt(), 7 * AV_TIME_BASE);
    EXPECT_TRUE(LoggedContaining(PartFileName(output) + ": continued from 00:00:0"));
    second.reset();
    EXPECT_FALSE(fs::exists(PartFileName(output)));

    // The same pictures (an encoder's own choices apart) and the same sound, without a gap.
    std::string errors;
    EXPECT_TRUE(DecodesCleanly(output, &errors)) << errors;
    EXPECT_NEAR(Pictures(output), Pictures(whole), 1);
    EXPECT_NEAR(ProbeDuration(output), ProbeDuration(whole), 0.06);
    EXPECT_GT(LowestPictureMatch(whole, output), 30) << "a picture moved at the join";
    EXPECT_LT(SoundDifference(whole, output), 1000) << "a click or gap at the join";

    // Stopped twice: each run continues the one before.
    const std::string twice = Out("twice" + ext);
    for (double stop : {4.0, 8.0, 0.0}) {
      auto task = Task(input, twice);
      ASSERT_EQ(Run(*task, stop), "");
    }
    EXPECT_TRUE(DecodesCleanly(twice));
    EXPECT_NEAR(Pictures(twice), Pictures(whole), 1);
    EXPECT_LT(SoundDifference(whole, twice), 1000);
  }
}

TEST_F(ResumeTest, TheFileMadeFromAJournalIsTheFileWrittenStraight) {
  // Packet for packet: times (decode times too, which the journal does not keep), lengths,
  // sizes and key frames, for encoders that reorder their pictures in different ways.
  const std::string input = Input();
  const struct {
    const char *Name, *Video, *Audio;
  } cases[] = {{"h264.mp4", "libx264", "aac"},
               {"hevc.mp4", "libx265", "aac"},
               {"mpeg4.avi", "mpeg4", "libmp3lame"},
               {"vp9.webm", "libvpx-vp9", "libopus"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<std::vector<TProbedPacket>> made;
    for (const std::string key : {"", "key"}) {
      const std::string output =
          Out((key.empty() ? "straight-" : "journal-") + std::string(c.Name));
      auto task = NewTask();
      ASSERT_TRUE(task->OpenInputFile(input)) << task->FLastErrMsg;
      task->ParseOption("vcodec", c.Video);
      task->ParseOption("acodec", c.Audio);
      task->ParseOption("b", "300k");
      task->SetResumeKey(key);
      ASSERT_EQ(task->OpenOutputFile(output, false), 1) << task->FLastErrMsg;
      ASSERT_EQ(Run(*task), "");
      made.push_back(ProbePackets(output));
    }
    EXPECT_FALSE(LoggedContaining("converted from the beginning when stopped"));
    ASSERT_EQ(made[0].size(), made[1].size());
    for (size_t i = 0; i < made[0].size(); ++i) {
      const TProbedPacket &a = made[0][i], &b = made[1][i];
      EXPECT_TRUE(a.Stream == b.Stream && a.Pts == b.Pts && a.Dts == b.Dts &&
                  a.Duration == b.Duration && a.Key == b.Key)
          << i << ": " << a.Stream << " " << a.Pts << " " << a.Dts << " " << a.Duration
          << " against " << b.Stream << " " << b.Pts << " " << b.Dts << " " << b.Duration;
    }
  }
}

TEST_F(ResumeTest, AKilledRunsJournalIsContinuedFromItsLastWholePart) {
  // A kill leaves the journal cut anywhere: at 60 % of its bytes, and a few bytes into a packet.
  const std::string input = Input();
  const std::string output = Out("killed.mp4");
  auto first = Task(input, output);
  ASSERT_EQ(Run(*first, 10), "");
  first.reset();
  const auto size = fs::file_size(PartFileName(output));
  for (const double share : {0.6, 0.35}) {
    SCOPED_TRACE(share);
    fs::copy_file(PartFileName(output), Out("journal"), fs::copy_options::overwrite_existing);
    fs::resize_file(PartFileName(output), static_cast<uintmax_t>(size * share) + 7);
    auto second = Task(input, output);
    ASSERT_EQ(Run(*second), "");
    EXPECT_GT(second->ResumedAt(), 0);
    second.reset();
    EXPECT_TRUE(DecodesCleanly(output));
    EXPECT_NEAR(ProbeDuration(output), 12, 0.1);
    fs::remove(output);
    fs::rename(Out("journal"), PartFileName(output));
  }
}

TEST_F(ResumeTest, AnotherInputOtherSettingsOrAnAlienLeftoverStartOver) {
  const std::string input = Input();
  const std::string output = Out("again.mp4");
  const auto stopAndTry = [&](const std::function<void()> &AChange, const std::string &AKey) {
    auto first = Task(input, output);
    EXPECT_EQ(Run(*first, 6), "");
    first.reset();
    AChange();
    auto second = Task(input, output, AKey);
    EXPECT_EQ(Run(*second), "");
    const int64_t at = second->ResumedAt();
    second.reset();
    EXPECT_TRUE(DecodesCleanly(output));
    EXPECT_NEAR(ProbeDuration(output), 12, 0.1);
    fs::remove(output);
    return at;
  };
  EXPECT_EQ(stopAndTry([] {}, "other settings"), -1);
  EXPECT_TRUE(LoggedContaining("converted again from the beginning: it was made from another "
                               "input or with other settings"));
  // The input changed (its time) in between.
  EXPECT_EQ(stopAndTry(
                [&] {
                  const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
                  ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
                },
                "key"),
            -1);
  // A leftover that is no journal (another program's, or an older ".part").
  EXPECT_EQ(stopAndTry([&] { std::ofstream(PartFileName(output)) << "not a journal"; }, "key"), -1);
  EXPECT_TRUE(LoggedContaining("converted again from the beginning: it is no journal"));
  // Without a key nothing is journaled: the file is written straight.
  auto plain = Task(input, output, "");
  ASSERT_EQ(Run(*plain, 6), "");
  plain.reset();
  EXPECT_EQ(CommandOutput("ffprobe -v error -show_entries format=format_name -of csv=p=0 " +
                          ShellQuote(PartFileName(output))),
            "\"mov,mp4,m4a,3gp,3g2,mj2\"\n");
}

} // namespace
