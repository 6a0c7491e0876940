/*
 * Drives the player end to end through the fixture's player and screen: opening, pausing,
 * stepping, seeking, ending, stream switching, hooks, snapshots, and files that fail or are
 * damaged. Each test opens sample media, then uses WaitFor to poll the fixture's records (FStates,
 * FPositions and FOpens) or the screen's picture until the expected state arrives. WaitFor also
 * serves the main thread while it waits, so notifications queued by the player's threads arrive
 * during the wait. Tests that play several files clear those records before each open. Positions
 * are in microseconds: a relative Seek(1.0) from 1000000 lands on 2000000.
 */
#include "player_fixture.h"

#include "audio_display.h"
#include "ff_error.h"
#include "snapshot.h"
#include "thread_count.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <dirent.h>
#include <fstream>

using namespace std::chrono_literals;

namespace {

// Converting to RGB32 first gives every input format the same pixel layout. The mask then compares
// only the red, green and blue bytes and ignores alpha.
int CountPixels(const QImage &AImage, QRgb AColour) {
  int n = 0;
  const QImage image = AImage.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < image.height(); y++)
    for (int x = 0; x < image.width(); x++)
      n += (image.pixel(x, y) & 0xffffff) == (AColour & 0xffffff);
  return n;
}

// True only when every pixel is pure black. A null image has no pixels, so it counts 0 of 0 and
// also gives true.
bool IsBlack(const QImage &AImage) {
  return CountPixels(AImage, qRgb(0, 0, 0)) == AImage.width() * AImage.height();
}

// A copy of a sample with every byte from AFrom on replaced by what AMangle makes of it.
std::string MangledCopy(const std::string &AFolder, const std::string &AName, double AKeep,
                        bool ACorrupt) {
  // Reads the whole sample into memory, so the copy is damaged or cut in memory before anything is
  // written.
  std::ifstream in(MediaPath(AName), std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The damage covers 256 bytes at offsets 16384, 24576 and so on. For example, at 16384 byte i
  // becomes (16384 + 7i) & 0xff. A block is only written when all of it lies inside the data.
  if (ACorrupt) {
    // Damage a few hundred bytes every 8 KB after the headers.
    for (size_t at = 16384; at + 256 < data.size(); at += 8192)
      for (size_t i = 0; i < 256; i++)
        data[at + i] = char((at + i * 7) & 0xff);
  }
  // AKeep is the fraction kept from the front: 0.5 halves the file, and 1.0 keeps all of it
  // (damaged or not).
  data.resize(size_t(data.size() * AKeep));
  const std::string out = AFolder + "/" + (ACorrupt ? "corrupt_" : "short_") + AName;
  // The temporary stream closes at the end of this statement, so the file is complete before its
  // name is returned.
  std::ofstream(out, std::ios::binary) << data;
  return out;
}

} // namespace

// Open must refuse with a fixed message while the libraries are unloaded. After a reload, the same
// file opens again.
TEST_F(PlayerTest, WithoutLibrariesOpenFails) {
  FPlayer->UnloadAVLib();
  EXPECT_FALSE(FPlayer->AVLibLoaded());
  EXPECT_FALSE(FPlayer->Open(MediaPath("h264_aac_640x360.mp4"), FScreen.get(), true));
  EXPECT_EQ(FPlayer->LastErrMsg(), "libav or libsdl not loaded.");
  ASSERT_TRUE(FPlayer->LoadAVLib("")) << FPlayer->LastErrMsg();
  EXPECT_TRUE(FPlayer->Open(MediaPath("h264_aac_640x360.mp4"), FScreen.get(), true));
}

// With nothing open, CurrentFrame gives a null image and sets pts to -1, and a seek fails. Pause,
// resume, step and stop report no state at all. An unknown format name throws, while a known one
// is kept.
TEST_F(PlayerTest, NothingOpen) {
  int64_t pts = 0;
  EXPECT_TRUE(FPlayer->CurrentFrame(pts).isNull());
  EXPECT_EQ(pts, -1);
  EXPECT_TRUE(FPlayer->Paused());
  EXPECT_FALSE(FPlayer->Seek(int64_t(1000000), {}, true));
  FPlayer->Pause();
  FPlayer->Resume();
  FPlayer->StepToNextFrame();
  FPlayer->Stop(true);
  EXPECT_TRUE(FStates.empty());
  EXPECT_EQ(FPlayer->Version(), "2.3");
  EXPECT_THROW(FPlayer->SetFormat("no_such_format"), FFmpegException);
  FPlayer->SetFormat("matroska");
  EXPECT_EQ(FPlayer->Format(), "matroska");
}

TEST_F(PlayerTest, OpenPausedReportsPlayThenPauseAndShowsTheFirstPicture) {
  ASSERT_TRUE(FPlayer->Open(MediaPath("h264_aac_640x360.mp4"), FScreen.get(), true))
      << FPlayer->LastErrMsg();
  // Exactly one open notification arrives, carrying the picture size and a duration near 3000000,
  // that is three seconds.
  ASSERT_EQ(FOpens.size(), 1u);
  EXPECT_EQ(FOpens[0].Width, 640);
  EXPECT_EQ(FOpens[0].Height, 360);
  EXPECT_NEAR(FOpens[0].Duration, 3000000, 100000);
  EXPECT_EQ(FPlayer->ScreenWidth(), 320);
  ASSERT_TRUE(WaitFor([&] { return FStates.size() >= 2 && !FScreen->Picture().isNull(); }));
  EXPECT_EQ(FStates[0], psPlay);
  EXPECT_EQ(FStates[1], psPause);
  EXPECT_TRUE(FPlayer->Paused());
  // The 16:9 picture fills the 320x180 screen.
  EXPECT_EQ(FScreen->Surface()->PictureRect(), QRect(0, 0, 320, 180));
  EXPECT_FALSE(IsBlack(FScreen->Picture()));
  int64_t pts = -1;
  const QImage frame = FPlayer->CurrentFrame(pts);
  EXPECT_EQ(frame.size(), QSize(640, 360));
  EXPECT_EQ(frame.format(), QImage::Format_RGB888);
  EXPECT_EQ(pts, 0);
  // Still paused: no other picture comes.
  const uint64_t generation = FScreen->Surface()->Generation();
  // The predicate never holds, so this only serves the main thread for 200 ms. An unchanged
  // generation shows that nothing was painted meanwhile.
  WaitFor([] { return false; }, 200ms);
  EXPECT_EQ(FScreen->Surface()->Generation(), generation);

  // The flip applies to the picture handed out as well.
  FPlayer->SetVerticalFlip(true);
  EXPECT_EQ(FPlayer->CurrentFrame(), frame.mirrored(false, true));
  FPlayer->SetVerticalFlip(false);

  // A step moves one picture on while staying paused: 40000 microseconds is 1/25 s.
  FPlayer->StepToNextFrame();
  ASSERT_TRUE(WaitFor([&] {
    int64_t p = -1;
    FPlayer->CurrentFrame(p);
    return p > 0 && CountState(psStep) == 1;
  }));
  FPlayer->CurrentFrame(pts);
  EXPECT_EQ(pts, 40000) << "one frame further";
  EXPECT_TRUE(FPlayer->Paused());

  // A larger screen: the paused picture is converted again for its size.
  FScreen->resize(640, 480);
  // 640x360 fits a 640x480 screen at full width, centred with (480 - 360) / 2 = 60 rows above it.
  ASSERT_TRUE(WaitFor([&] { return FScreen->Surface()->PictureRect() == QRect(0, 60, 640, 360); }));
  EXPECT_EQ(FScreen->Picture().size(), QSize(640, 360));
  EXPECT_EQ(FPlayer->ScreenHeight(), 480);

  FPlayer->Stop(true);
  EXPECT_EQ(FStates.back(), psStop);
  EXPECT_TRUE(FPlayer->Paused());
  // Stopping also clears the screen's picture.
  EXPECT_TRUE(FScreen->Picture().isNull());
}

// With no picture stream, the open reports -1 for width and height. The screen shows the sound
// instead, and CurrentFrame stays null.
TEST_F(PlayerTest, SoundOnlyReportsNoPictureSizeAndDrawsTheWaveform) {
  ASSERT_TRUE(FPlayer->Open(MediaPath("audio.wav"), FScreen.get(), false)) << FPlayer->LastErrMsg();
  ASSERT_EQ(FOpens.size(), 1u);
  EXPECT_EQ(FOpens[0].Width, -1);
  EXPECT_EQ(FOpens[0].Height, -1);
  EXPECT_EQ(FPlayer->VideoStreamIndex(), -1);
  ASSERT_TRUE(WaitFor([&] {
    const QImage p = FScreen->Picture();
    // More wave-coloured pixels than half the width counts as a drawn waveform.
    return !p.isNull() && CountPixels(p, WaveColour) > p.width() / 2;
  })) << "no waveform drawn";
  EXPECT_TRUE(FPlayer->CurrentFrame().isNull());
  EXPECT_EQ(FScreen->Picture().size(), QSize(320, 180));

  // The spectrogram is the other sound display.
  FPlayer->ToggleAudioDisplay();
  // The spectrogram is recognised as not black and free of any wave-coloured pixel.
  ASSERT_TRUE(WaitFor([&] {
    const QImage p = FScreen->Picture();
    return !p.isNull() && !IsBlack(p) && CountPixels(p, WaveColour) == 0;
  })) << "no spectrogram drawn";
}

// A paused open of a sound-only file reports play then pause, just as a paused picture file does.
TEST_F(PlayerTest, OpenPausedSoundOnlyReportsPause) {
  ASSERT_TRUE(FPlayer->Open(MediaPath("audio.mp3"), FScreen.get(), true));
  ASSERT_TRUE(WaitFor([&] { return FStates.size() >= 2; }));
  EXPECT_EQ(FStates[0], psPlay);
  EXPECT_EQ(FStates[1], psPause);
  EXPECT_TRUE(FPlayer->Paused());
}

TEST_F(PlayerTest, OpenPausedReportsPlayFirstAlsoAfterASlowFileOpenHandler) {
  // An owner that reads the file once more in its handler, serving queued calls meanwhile:
  // the first pictures are decoded before the play thread starts.
  FPlayer->SetOnFileOpen([](TCustomPlayer *, int64_t, int, int, int &, int &) {
    // Serves queued calls for 300 ms inside the handler. The states must still be exactly play
    // then pause, with nothing else in between.
    WaitFor([] { return false; }, 300ms);
  });
  ASSERT_TRUE(FPlayer->Open(MediaPath("h264_aac_640x360.mp4"), FScreen.get(), true));
  ASSERT_TRUE(WaitFor([&] { return FStates.size() >= 2; }));
  EXPECT_EQ(FStates, (std::vector<TPlayState>{psPlay, psPause}));
}

TEST_F(PlayerTest, EndIsReportedOnceAndTheOwnerMayRewindFromItsHandler) {
  for (const char *name : {"h264_aac_640x360.mp4", "audio.wav"}) {
    SCOPED_TRACE(name);
    FStates.clear();
    FPositions.clear();
    // What the window does at the end: back to the start, paused.
    FPlayer->SetOnState([this](TCustomPlayer *p, TPlayState s) {
      FStates.push_back(s);
      if (s == psEnd) {
        p->Seek(int64_t(0), {sfAny}, false);
        p->Pause();
      }
    });
    ASSERT_TRUE(FPlayer->Open(MediaPath(name), FScreen.get(), false)) << FPlayer->LastErrMsg();
    ASSERT_TRUE(WaitFor([&] { return CountState(psEnd) == 1; }));
    // Rewound means paused within the first 0.1 s. The largest position seen, at least 2900000,
    // shows that playback got to within 0.1 s of the three-second end first.
    ASSERT_TRUE(WaitFor([&] { return FPlayer->Paused() && FPlayer->CurrentPTS() < 100000; }))
        << FPlayer->CurrentPTS();
    ASSERT_FALSE(FPositions.empty());
    EXPECT_GE(*std::max_element(FPositions.begin(), FPositions.end()), 2900000);
    // A further 300 ms of serving must bring no second end report.
    WaitFor([] { return false; }, 300ms);
    EXPECT_EQ(CountState(psEnd), 1);
    EXPECT_TRUE(LogContains("reach end of file: "));
    FPlayer->Stop(true);
  }
}

TEST_F(PlayerTest, WithoutASoundDeviceFilesPlaySilentlyAtTheirOwnPace) {
  // No sound system SDL can open, as on a desktop without a sound server.
  const char *before = std::getenv("SDL_AUDIODRIVER");
  const std::string kept = before ? before : "";
  // A driver name SDL cannot open makes the audio device fail. The previous value is kept so it
  // can be restored after the loop.
  setenv("SDL_AUDIODRIVER", "no_such_sound_system", 1);
  const int threads = ThreadCount();
  for (const char *name : {"audio.mp3", "h264_aac_640x360.mp4"}) {
    SCOPED_TRACE(name);
    FStates.clear();
    FPositions.clear();
    ASSERT_TRUE(FPlayer->Open(MediaPath(name), FScreen.get(), false)) << FPlayer->LastErrMsg();
    EXPECT_TRUE(LogContains("Could not initialize SDL audio"));
    EXPECT_TRUE(LogContains("playing without sound"));
    EXPECT_GE(FPlayer->AudioStreamIndex(), 0);
    const auto start = std::chrono::steady_clock::now();
    // The time to reach one second of position, between 0.7 s and 3 s, shows the silent clock
    // follows real time.
    ASSERT_TRUE(WaitFor([&] { return !FPositions.empty() && FPositions.back() >= 1000000; }));
    // The sound's clock runs at the speed of time: neither stuck nor racing.
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 700ms);
    EXPECT_LE(took, 3000ms);
    if (FPlayer->VideoStreamIndex() < 0) {
      // The sound display moves with it.
      ASSERT_TRUE(WaitFor([&] {
        const QImage p = FScreen->Picture();
        return !p.isNull() && CountPixels(p, WaveColour) > p.width() / 2;
      }));
    } else {
      EXPECT_FALSE(FScreen->Picture().isNull());
    }
    ASSERT_TRUE(WaitFor([&] { return CountState(psEnd) == 1; }));
    // Stopping ends the silent output as it closes a device.
    FPlayer->Stop(true);
    // After stop, the thread count must come back to what it was before the first open.
    EXPECT_EQ(SettledThreadCount(threads), threads);
  }
  if (before)
    setenv("SDL_AUDIODRIVER", kept.c_str(), 1);
  else
    unsetenv("SDL_AUDIODRIVER");
}

TEST_F(PlayerTest, PositionsArriveInOrderAndCollapse) {
  // Opened without a screen, so only the sound and positions run.
  ASSERT_TRUE(FPlayer->Open(MediaPath("audio.wav"), nullptr, false));
  ASSERT_TRUE(WaitFor([&] { return !FPositions.empty() && FPositions.back() > 1000000; }));
  // Without serving the main thread for a while, the waiting positions collapse into one.
  const size_t before = FPositions.size();
  // Sleeping blocks the main thread, so positions pile up in the queue. The 50 ms of serving then
  // may deliver at most six, and each must be later than the one before.
  std::this_thread::sleep_for(300ms);
  WaitFor([] { return false; }, 50ms);
  EXPECT_LE(FPositions.size(), before + 6);
  for (size_t i = 1; i < FPositions.size(); i++)
    EXPECT_GT(FPositions[i], FPositions[i - 1]);
}

TEST_F(PlayerTest, PlayTimeWithLoopReturnsToTheStart) {
  ASSERT_TRUE(FPlayer->Open(MediaPath("h264_aac_640x360.mp4"), FScreen.get(), false));
  FPlayer->SetPlayTime(1000000);
  FPlayer->SetRepeatType(rtLoop);
  int loops = 0;
  int64_t last = 0;
  ASSERT_TRUE(WaitFor([&] {
    // Consumes the recorded positions as it goes. A drop of more than 500000 below the previous
    // one counts as a return to the start.
    for (; !FPositions.empty(); FPositions.erase(FPositions.begin())) {
      if (FPositions.front() + 500000 < last)
        loops++;
      last = FPositions.front();
    }
    return loops >= 2;
  }));
  // Looping within the one-second play time never reports the end.
  EXPECT_EQ(CountState(psEnd), 0);
  FPlayer->Stop(true);
  // Stop resets the play time and the repeat type along with the file.
  EXPECT_EQ(FPlayer->PlayTime(), NoPTS) << "reset with the file";
  EXPECT_EQ(FPlayer->RepeatType(), rtStop);
}

TEST_F(PlayerTest, SeekWithWaitingReturnsWithTheNewPictureAndASecondPendingSeekIsIgnored) {
  ASSERT_TRUE(FPlayer->Open(MediaPath("h264_aac_640x360.mp4"), FScreen.get(), true));
  ASSERT_TRUE(WaitFor([&] { return FStates.size() >= 2; }));
  // A waiting seek returns only once the picture at 2000000 can be read.
  ASSERT_TRUE(FPlayer->Seek(int64_t(2000000), {}, true));
  int64_t pts = -1;
  EXPECT_FALSE(FPlayer->CurrentFrame(pts).isNull());
  EXPECT_EQ(pts, 2000000);
  ASSERT_TRUE(WaitFor([&] { return FPlayer->CurrentPTS() == 2000000; }))
      << "the paused screen shows the new place";

  // The read thread takes seeks only every few milliseconds; the second comes at once.
  ASSERT_TRUE(FPlayer->Seek(int64_t(1000000), {}, false));
  // Issued before the read thread has taken the first seek, so it is refused and the first seek's
  // target of 1000000 is what shows.
  EXPECT_FALSE(FPlayer->Seek(int64_t(2500000), {}, false));
  ASSERT_TRUE(WaitFor([&] { return !FPlayer->Seeking() || FPlayer->Paused(); }));
  ASSERT_TRUE(WaitFor([&] {
    FPlayer->CurrentFrame(pts);
    return pts == 1000000;
  })) << pts;

  // Relative seeks move from the current place.
  ASSERT_TRUE(FPlayer->Seek(1.0, {}, true));
  FPlayer->CurrentFrame(pts);
  EXPECT_EQ(pts, 2000000);
}

TEST_F(PlayerTest, SnapshotsOfTheCurrentPicture) {
  const std::string folder = MakeTempFolder();
  ASSERT_TRUE(FPlayer->Open(MediaPath("h264_aac_640x360.mp4"), FScreen.get(), true));
  ASSERT_TRUE(WaitFor([&] { return !FPlayer->CurrentFrame().isNull(); }));
  // Names come from the source file's base name and are numbered per extension. The second BMP
  // becomes clip_2 because clip_1.bmp already exists, while the other formats start at 1.
  const QString base = SnapShotBaseName("/v/clip.avi");
  const QString dir = QString::fromStdString(folder);
  const struct {
    TPictureFormat Format;
    const char *Name;
  } shots[] = {{pfBMP, "clip_1.bmp"},
               {pfBMP, "clip_2.bmp"},
               {pfPNG, "clip_1.png"},
               {pfJPG, "clip_1.jpg"},
               {pfGIF, "clip_1.gif"}};
  for (const auto &s : shots) {
    QString error;
    const QString name = SaveSnapShot(FPlayer->CurrentFrame(), dir, base, s.Format, &error);
    EXPECT_EQ(name, dir + "/" + s.Name) << error.toStdString();
    // ProbePictureSize reads the saved file back and reports its size as "WxH".
    EXPECT_EQ(ProbePictureSize(name.toStdString()), "640x360") << s.Name;
  }
  RemoveFolder(folder);
}

TEST_F(PlayerTest, FilesThatCannotBePlayedLeaveThePlayerUsable) {
  const struct {
    const char *Name;
    const char *Message;
  } cases[] = {{"no_such_file.mp4", "No such file or directory"},
               {"empty.mp4", ""},
               {"text.mp4", ""},
               {"random.avi", ""},
               {"truncated.mp4", ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_FALSE(FPlayer->Open(MediaPath(c.Name), FScreen.get(), true));
    EXPECT_FALSE(FPlayer->LastErrMsg().empty());
    // An empty expected message matches any text, because find of "" returns 0. Only the missing
    // file checks for specific text.
    EXPECT_NE(FPlayer->LastErrMsg().find(c.Message), std::string::npos) << FPlayer->LastErrMsg();
    EXPECT_TRUE(LogContains(FPlayer->LastErrMsg()));
    EXPECT_TRUE(FPlayer->Paused());
  }
  // No failed open reports any state, and a good file still opens afterwards.
  EXPECT_TRUE(FStates.empty());
  ASSERT_TRUE(FPlayer->Open(MediaPath("mpeg4_mp3_320x240.avi"), FScreen.get(), true));
  ASSERT_TRUE(WaitFor([&] { return !FScreen->Picture().isNull(); }));
}

TEST_F(PlayerTest, DamagedFilesPlayToTheEnd) {
  const std::string folder = MakeTempFolder();
  // A copy cut to its first half, plus a damaged copy of each sample. Every one must still open
  // and report the end exactly once.
  const std::string files[] = {MangledCopy(folder, "mpeg4_mp3_320x240.avi", 0.5, false),
                               MangledCopy(folder, "mpeg4_mp3_320x240.avi", 1.0, true),
                               MangledCopy(folder, "h264_aac_640x360.mp4", 1.0, true)};
  for (const std::string &f : files) {
    SCOPED_TRACE(f);
    FStates.clear();
    ASSERT_TRUE(FPlayer->Open(f, FScreen.get(), false)) << FPlayer->LastErrMsg();
    EXPECT_TRUE(WaitFor([&] { return CountState(psEnd) == 1; }));
    FPlayer->Stop(true);
  }
  RemoveFolder(folder);
}

TEST_F(PlayerTest, PictureWithoutSoundPlays) {
  // A file with a picture stream and no sound stream, of odd size. The picture keeps its 321x241
  // size through to the end.
  ASSERT_TRUE(FPlayer->Open(MediaPath("odd_321x241.avi"), FScreen.get(), false));
  EXPECT_EQ(FPlayer->AudioStreamIndex(), -1);
  EXPECT_EQ(FOpens.at(0).Width, 321);
  ASSERT_TRUE(WaitFor([&] { return CountState(psEnd) == 1; }));
  EXPECT_EQ(FPlayer->CurrentFrame().size(), QSize(321, 241));
}

TEST_F(PlayerTest, SwitchingStreams) {
  ASSERT_TRUE(FPlayer->Open(MediaPath("two_audio_sub.mkv"), FScreen.get(), true));
  EXPECT_EQ(FPlayer->VideoStreamIndex(), 0);
  const int audio = FPlayer->AudioStreamIndex();
  ASSERT_TRUE(audio == 1 || audio == 2);
  EXPECT_EQ(FPlayer->SubtitleStreamIndex(), 3);
  // Each setter is called through a member pointer. A refusal must return false and leave the
  // given message.
  const struct {
    bool (TCustomPlayer::*Set)(int);
    int Value;
    const char *Error;
  } refused[] = {{&TCustomPlayer::SetAudioStreamIndex, 9, "the stream index is not valid."},
                 {&TCustomPlayer::SetAudioStreamIndex, -1, "the stream index is not valid."},
                 {&TCustomPlayer::SetVideoStreamIndex, 1, "the stream type is not matched."},
                 {&TCustomPlayer::SetSubtitleStreamIndex, 0, "the stream type is not matched."}};
  for (const auto &r : refused) {
    EXPECT_FALSE((FPlayer.get()->*r.Set)(r.Value)) << r.Value;
    EXPECT_EQ(FPlayer->LastErrMsg(), r.Error);
  }
  // Picks whichever of the two sound streams is not current.
  const int other = audio == 1 ? 2 : 1;
  EXPECT_TRUE(FPlayer->SetAudioStreamIndex(other)) << FPlayer->LastErrMsg();
  EXPECT_EQ(FPlayer->AudioStreamIndex(), other);
  EXPECT_TRUE(FPlayer->SetSubtitleStreamIndex(-1));
  EXPECT_EQ(FPlayer->SubtitleStreamIndex(), -1);
  // Switching subtitles off with -1 and back on by index must both succeed.
  EXPECT_TRUE(FPlayer->SetSubtitleStreamIndex(3)) << "subtitles come back on";
  EXPECT_EQ(FPlayer->SubtitleStreamIndex(), 3);
  FPlayer->Resume();
  ASSERT_TRUE(WaitFor([&] { return CountState(psEnd) == 1; }));
}

TEST_F(PlayerTest, HookSeesAndChangesEveryPicture) {
  int calls = 0;
  FPlayer->Tuning().framedrop = 0; // a slow machine would skip pictures, and the hook with them
  FPlayer->SetHook(true);
  FPlayer->SetOnHook([&](TCustomPlayer *, QImage &bitmap, int64_t) {
    // The first call throws. The player logs the error and keeps playing, so the 75 calls cover
    // the whole clip: three seconds at 40000 each.
    calls++;
    if (calls == 1)
      throw std::runtime_error("boom");
    bitmap.fill(Qt::white);
  });
  ASSERT_TRUE(FPlayer->Open(MediaPath("h264_aac_640x360.mp4"), FScreen.get(), false));
  ASSERT_TRUE(WaitFor([&] { return CountState(psEnd) == 1; }));
  EXPECT_EQ(calls, 75);
  EXPECT_TRUE(LogContains("Error occurs OnHook: boom"));
  const QImage last = FPlayer->CurrentFrame();
  // The last picture is the one the hook filled with white, so a hook's changes reach
  // CurrentFrame.
  EXPECT_EQ(CountPixels(last, qRgb(255, 255, 255)), last.width() * last.height());
}

TEST_F(PlayerTest, StopFromTheStateHandlerReturns) {
  // Calling Stop from inside the state handler must return, and the player must open again
  // afterwards.
  FPlayer->SetOnState([this](TCustomPlayer *p, TPlayState s) {
    FStates.push_back(s);
    if (s == psPause)
      p->Stop(true);
  });
  ASSERT_TRUE(FPlayer->Open(MediaPath("h264_aac_640x360.mp4"), FScreen.get(), true));
  ASSERT_TRUE(WaitFor([&] { return CountState(psStop) == 1; }));
  EXPECT_TRUE(FPlayer->Paused());
  ASSERT_TRUE(FPlayer->Open(MediaPath("mpeg4_mp3_320x240.avi"), FScreen.get(), true));
  ASSERT_TRUE(WaitFor([&] { return CountState(psStop) == 2; }));
}

TEST_F(PlayerTest, OpeningAndStoppingAHundredTimesLeavesNoThread) {
  // Once first, so that threads the libraries keep for the process are there already.
  ASSERT_TRUE(FPlayer->Open(MediaPath("h264_aac_640x360.mp4"), FScreen.get(), true));
  FPlayer->Stop(true);
  const int threads = ThreadCount();
  for (int i = 0; i < 100; i++) {
    // Alternates a picture file and a sound file, opening every third one paused. Each play report
    // must be matched by one stop report.
    ASSERT_TRUE(FPlayer->Open(MediaPath(i % 2 ? "audio.wav" : "h264_aac_640x360.mp4"),
                              FScreen.get(), i % 3 == 0))
        << i << ": " << FPlayer->LastErrMsg();
    FPlayer->Stop(true);
  }
  EXPECT_EQ(SettledThreadCount(threads), threads);
  EXPECT_EQ(CountState(psStop), CountState(psPlay));
}
