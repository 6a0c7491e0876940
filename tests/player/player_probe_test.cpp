// The player's own prober: bound to the file the player has open, empty otherwise, and readable
// from any thread while the file plays.
#include "player_fixture.h"

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

namespace {

// What the prober holds, in one line: "empty" or the file's name and its stream counts.
std::string ProbeState(TCustomPlayer &APlayer) {
  const TPlayerProbe probe = APlayer.AVProbe();
  if (probe->FileHandle() == nullptr)
    return probe->StreamCount() == -1 && probe->FileSize() == -1 ? "empty" : "empty with facts";
  std::string name = probe->FileName();
  name = name.substr(name.rfind('/') + 1);
  return name + (probe->OwnHandle() ? " owned" : "") + " v" +
         std::to_string(probe->VideoStreamCount()) + " a" +
         std::to_string(probe->AudioStreamCount());
}

// The information text of a file as a prober of its own reads it.
std::string OwnInfoText(const std::string &AFileName) {
  TAVProbe probe;
  EXPECT_TRUE(probe.LoadFile(AFileName)) << probe.LastErrMsg();
  return probe.FileInfoText();
}

} // namespace

TEST_F(PlayerTest, TheProberIsBoundToTheOpenFileAndReleasedWhenItCloses) {
  EXPECT_EQ(ProbeState(*FPlayer), "empty");
  EXPECT_EQ(FPlayer->AVProbe()->FileInfoText(), "");
  EXPECT_TRUE(LogContains("file not loaded."));

  // The notification reads the facts of the file just opened, as a prober of its own would.
  std::vector<std::string> inNotification;
  std::string infoText;
  FPlayer->SetOnFileOpen([&](TCustomPlayer *ASender, int64_t, int, int, int &, int &) {
    inNotification.push_back(ProbeState(*ASender));
    infoText = ASender->AVProbe()->FileInfoText();
  });
  const std::string clip = MediaPath("h264_aac_640x360.mp4");
  ASSERT_TRUE(FPlayer->Open(clip, FScreen.get(), true)) << FPlayer->LastErrMsg();
  EXPECT_EQ(inNotification, std::vector<std::string>({"h264_aac_640x360.mp4 v1 a1"}));
  EXPECT_EQ(infoText, OwnInfoText(clip));
  ASSERT_TRUE(WaitFor([&] { return !FScreen->Picture().isNull(); }));
  {
    // Facts only: the player's input is not the reader's to move.
    const TPlayerProbe probe = FPlayer->AVProbe();
    EXPECT_THROW(probe->Decode(), EAVProbeError);
    EXPECT_THROW(probe->Seek(1000000), EAVProbeError);
    EXPECT_EQ(probe->FirstVideoStreamInfo().Width, 640);
  }

  // Each step, then what the prober holds afterwards (and held in the notification, if any).
  const struct {
    const char *Step;
    const char *File;
    bool Opens;
    const char *After;
  } steps[] = {
      {"another file without stopping", "mpeg4_mp3_320x240.avi", true,
       "mpeg4_mp3_320x240.avi v1 a1"},
      {"stop", nullptr, false, "empty"},
      {"sound only", "audio.wav", true, "audio.wav v0 a1"},
      {"a file that cannot be opened", "text.mp4", false, "empty"},
      {"a missing file", "no_such_file.mp4", false, "empty"},
      {"a file again", "two_audio_sub.mkv", true, "two_audio_sub.mkv v1 a2"},
  };
  for (const auto &s : steps) {
    SCOPED_TRACE(s.Step);
    inNotification.clear();
    FStates.clear();
    if (s.File) {
      EXPECT_EQ(FPlayer->Open(MediaPath(s.File), FScreen.get(), false), s.Opens)
          << FPlayer->LastErrMsg();
    } else {
      FPlayer->Stop(true);
    }
    EXPECT_EQ(ProbeState(*FPlayer), s.After);
    EXPECT_EQ(inNotification,
              s.Opens ? std::vector<std::string>({s.After}) : std::vector<std::string>());
  }

  // Played to its end, the file is still open and so still bound.
  ASSERT_TRUE(WaitFor([&] { return CountState(psEnd) >= 1; }));
  EXPECT_EQ(ProbeState(*FPlayer), "two_audio_sub.mkv v1 a2");
  // Destroyed with a file open: the prober lets go of the input before the input closes.
  FPlayer.reset();
}

TEST_F(PlayerTest, TheProberIsReadFromOtherThreadsWhileFilesPlayOpenAndClose) {
  const std::string files[] = {MediaPath("h264_aac_640x360.mp4"),
                               MediaPath("mpeg4_mp3_320x240.avi")};
  const std::string texts[] = {OwnInfoText(files[0]), OwnInfoText(files[1])};
  std::atomic<bool> done{false};
  std::atomic<int> reads{0}, bound{0}, wrong{0};
  std::thread reader([&] {
    while (!done) {
      const TPlayerProbe probe = FPlayer->AVProbe();
      reads++;
      if (probe->FileHandle() == nullptr)
        continue;
      bound++;
      // The facts of one file, read while it plays: never half of one and half of the other.
      const std::string text = probe->FileInfoText();
      wrong +=
          text.rfind("File Name: ", 0) != 0 || text.find(probe->FileName()) == std::string::npos;
      wrong += probe->FirstVideoStreamInfo().Width <= 0;
      std::this_thread::sleep_for(1ms);
    }
  });
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(FPlayer->Open(files[i % 2], FScreen.get(), false)) << FPlayer->LastErrMsg();
    // The main thread reads it meanwhile too, and seeks, which moves the input.
    EXPECT_EQ(FPlayer->AVProbe()->FileInfoText(), texts[i % 2]);
    EXPECT_TRUE(FPlayer->Seek(int64_t(1000000), {}, true));
    FPlayer->Stop(i % 3 != 0); // not waiting: the read thread lets go while others read
  }
  FPlayer->Stop(true);
  EXPECT_EQ(ProbeState(*FPlayer), "empty");
  // Once the stop has returned, no reader finds a file any more.
  const int boundBefore = bound, readsBefore = reads;
  EXPECT_TRUE(WaitFor([&] { return reads > readsBefore + 2; }));
  done = true;
  reader.join();
  EXPECT_EQ(bound.load(), boundBefore);
  EXPECT_GT(bound.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
}
