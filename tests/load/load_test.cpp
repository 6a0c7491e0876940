// The window under load: a folder of many small files added through the add-folder command,
// then converted at four threads. Prints the longest event-loop delay of each phase and the
// process's peak memory. LC_LOAD_FILES sets the number of files (default 40);
// LC_LOAD_DELAY_BOUND_MS the delay that fails the test (default 1000: shared test machines
// are slow; the delay expected on a desktop is under 100 ms).
#include "app_test_support.h"

#include "change_combo_box.h"
#include "ffmpeg_task_list.h"
#include "options_dialog.h"
#include "sync_call.h"
#include "thread_count.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QRadioButton>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using namespace std::chrono_literals;
using enum TWindowState;

int EnvInt(const char *AName, int ADefault) {
  const char *value = std::getenv(AName);
  return value != nullptr && std::atoi(value) > 0 ? std::atoi(value) : ADefault;
}

// The peak resident size of this process in KiB (VmHWM), or -1 when it cannot be read.
long PeakMemoryKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0)
      return std::atol(line.c_str() + 6);
  return -1;
}

// Ticks every 10 ms and keeps the largest lateness of a tick: how long the event loop could
// not answer.
class TLoopWatch {
public:
  TLoopWatch() {
    FTimer.setInterval(KInterval_ms);
    FTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      const qint64 now = FClock.elapsed();
      FMaxLate_ms = std::max(FMaxLate_ms, now - FLast_ms - KInterval_ms);
      FLast_ms = now;
      ++FTicks;
    });
  }
  void Start() {
    FMaxLate_ms = 0;
    FClock.start();
    FLast_ms = 0;
    FTimer.start();
  }
  // Stops after one more tick, so a block that lasted to the end of the phase is counted.
  qint64 Stop() {
    const int ticks = FTicks;
    WaitServing([&] { return FTicks > ticks; }, 5s);
    FTimer.stop();
    return FMaxLate_ms;
  }

private:
  static constexpr int KInterval_ms = 10;
  QTimer FTimer;
  QElapsedTimer FClock;
  qint64 FLast_ms = 0;
  qint64 FMaxLate_ms = 0;
  int FTicks = 0;
};

TEST(LoadTest, ManyFilesAreAddedAndConvertedWhileTheWindowKeepsAnswering) {
  const int count = EnvInt("LC_LOAD_FILES", 40);
  const int delayBound_ms = EnvInt("LC_LOAD_DELAY_BOUND_MS", 1000);

  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/in");
  QDir().mkpath(folder);
  // Copies of a few short audio files of different kinds.
  const char *const samples[] = {"mono_8k.wav", "audio.mp3", "audio.flac", "audio.wav"};
  for (int i = 0; i < count; ++i) {
    const char *sample = samples[i % std::size(samples)];
    const QString name = QStringLiteral("%1/job%2.%3")
                             .arg(folder)
                             .arg(i, 4, 10, QLatin1Char('0'))
                             .arg(QFileInfo(QString::fromLatin1(sample)).suffix());
    ASSERT_TRUE(QFile::copy(QString::fromStdString(MediaPath(sample)), name)) << sample;
  }

  TActionRecorder actions;
  TDialogScript dialogs;
  TFFmpegTaskList tasks;
  TWindowContext context;
  context.Paths = TemporaryAppPaths(dir.path());
  context.Actions = &actions;
  context.Dialogs = &dialogs;
  context.Tasks = &tasks;
  TTestForm1 form(context);
  CreateSecondaryForms(form);
  tasks.BindWindow(&form);
  form.show();
  // 常用音频, MP3: the cheapest conversion of the catalog for these inputs.
  form.bsSkinOfficeComboBox2->SetItemIndex(2);
  form.bsSkinOfficeComboBox1->SetItemIndex(0);
  form.Form5()->cbThreadCount->setCurrentText(QStringLiteral("4"));
  form.Form5()->rbDoNothing->setChecked(true);

  // The first add loads the libraries, once a run; the watch times the adding itself.
  ASSERT_TRUE(tasks.LoadAVLib(context.Paths.LibraryFolder())) << tasks.LastErrMsg().toStdString();

  TLoopWatch watch;
  dialogs.Folders << folder;
  watch.Start();
  form.AddFolder();
  const qint64 addDelay_ms = watch.Stop();
  ASSERT_EQ(form.JobCount(), count);
  EXPECT_TRUE(dialogs.Messages.isEmpty()) << dialogs.Messages.join("\n").toStdString();

  watch.Start();
  form.btnStartClick();
  ASSERT_EQ(form.WindowState(), wsConverting);
  const bool ended = WaitServing([&] { return form.WindowState() == wsEnded; }, 30min);
  const qint64 convertDelay_ms = watch.Stop();
  ASSERT_TRUE(ended);
  int converted = 0;
  for (int i = 0; i < count; ++i)
    converted += form.Job(i)->text(Col(jcProgress)) == QStringLiteral("100%") ? 1 : 0;
  EXPECT_EQ(converted, count);
  EXPECT_TRUE(dialogs.Warnings.isEmpty()) << dialogs.Warnings.join("\n").toStdString();

  const long peak_KiB = PeakMemoryKiB();
  std::printf("load: %d files; longest event-loop delay %lld ms while adding, %lld ms while "
              "converting; peak memory %.1f MiB\n",
              count, static_cast<long long>(addDelay_ms), static_cast<long long>(convertDelay_ms),
              peak_KiB / 1024.0);
  std::fflush(stdout);
  ASSERT_GT(peak_KiB, 0);
  EXPECT_LT(peak_KiB, 1024L * 1024L);
  EXPECT_LT(addDelay_ms, delayBound_ms);
  EXPECT_LT(convertDelay_ms, delayBound_ms);
}

// A camera folder's worth of rows: added, saved, restored at the next start, started and cleared,
// with the time of each step, the longest event-loop delay, and what the process holds after
// adding. LC_SCALE_FILES sets the number of files (default 300: hard links of one short clip).
TEST(LoadTest, ManyRowsHoldNoFilesAndRestoreAndStartAtOnce) {
  const int count = EnvInt("LC_SCALE_FILES", 300);
  const int delayBound_ms = EnvInt("LC_LOAD_DELAY_BOUND_MS", 1000);
  QTemporaryDir dir;
  const QString folder = dir.path() + QStringLiteral("/in");
  QDir().mkpath(folder);
  const QString first = folder + QStringLiteral("/clip000000.mp4");
  ASSERT_TRUE(QFile::copy(QString::fromStdString(MediaPath("h264_aac_640x360.mp4")), first));
  for (int i = 1; i < count; ++i) {
    const QString name = folder + QStringLiteral("/clip%1.mp4").arg(i, 6, 10, QLatin1Char('0'));
    ASSERT_EQ(::link(QFile::encodeName(first).constData(), QFile::encodeName(name).constData()), 0);
  }

  TActionRecorder actions;
  TDialogScript dialogs;
  TWindowContext context;
  context.Paths = TemporaryAppPaths(dir.path());
  context.Actions = &actions;
  context.Dialogs = &dialogs;
  TLoopWatch watch;
  QElapsedTimer clock;
  {
    TFFmpegTaskList tasks;
    context.Tasks = &tasks;
    TTestForm1 form(context);
    CreateSecondaryForms(form);
    tasks.BindWindow(&form);
    form.show();
    form.bsSkinOfficeComboBox2->SetItemIndex(2);
    form.bsSkinOfficeComboBox1->SetItemIndex(0);
    ASSERT_TRUE(tasks.LoadAVLib(context.Paths.LibraryFolder())) << tasks.LastErrMsg().toStdString();
    // One file first, so that what the first add sets up once is counted before.
    dialogs.Files << first;
    form.btnAddClick();
    form.lvFiles->clearSelection();
    form.lvFilesClick();
    form.btnClearClick();
    const int files = OpenFileCount();
    const int threads = ThreadCount();

    dialogs.Folders << folder;
    watch.Start();
    clock.start();
    form.AddFolder();
    const qint64 add_ms = clock.elapsed();
    const qint64 addDelay_ms = watch.Stop();
    ASSERT_EQ(form.JobCount(), count);
    form.lvFiles->clearSelection();
    form.lvFilesClick();
    const int filesAfter = OpenFileCount();
    const int threadsAfter = ThreadCount();
    const long addPeak_KiB = PeakMemoryKiB();
    clock.restart();
    ASSERT_TRUE(form.SaveJobList());
    const qint64 save_ms = clock.elapsed();
    std::printf("scale: %d files added in %lld ms (longest event-loop delay %lld ms); open files "
                "%d before, %d after; threads %d before, %d after; peak memory %.1f MiB; job list "
                "saved in %lld ms\n",
                count, static_cast<long long>(add_ms), static_cast<long long>(addDelay_ms), files,
                filesAfter, threads, threadsAfter, addPeak_KiB / 1024.0,
                static_cast<long long>(save_ms));
    EXPECT_EQ(filesAfter, files);
    EXPECT_EQ(threadsAfter, threads);
    EXPECT_LT(addDelay_ms, delayBound_ms);
    form.close();
  }

  // The next start of the program.
  TFFmpegTaskList tasks;
  context.Tasks = &tasks;
  TTestForm1 form(context);
  CreateSecondaryForms(form);
  tasks.BindWindow(&form);
  form.show();
  form.Form5()->cbThreadCount->setCurrentText(QStringLiteral("2"));
  form.Form5()->rbDoNothing->setChecked(true);
  watch.Start();
  clock.restart();
  form.RestoreJobs();
  const qint64 restore_ms = clock.elapsed();
  const qint64 restoreDelay_ms = watch.Stop();
  ASSERT_EQ(form.JobCount(), count);
  form.lvFiles->clearSelection();
  form.lvFilesClick();
  const int restoredFiles = OpenFileCount();

  // 开始 until the first task converts, then 停止.
  watch.Start();
  clock.restart();
  form.btnStartClick();
  const qint64 startCall_ms = clock.elapsed();
  const auto running = [&] {
    TFFmpegVCL &vcl = tasks.Component();
    for (int i = 0; i < std::min(vcl.TasksCount(), 4); ++i)
      if (vcl.Tasks(i)->Converting() || vcl.Tasks(i)->Terminated())
        return true;
    return false;
  };
  ASSERT_TRUE(WaitServing(running, 60s));
  const qint64 firstConversion_ms = clock.elapsed();
  const qint64 startDelay_ms = watch.Stop();
  clock.restart();
  watch.Start();
  form.btnStopClick();
  const qint64 stop_ms = clock.elapsed();
  const qint64 stopDelay_ms = watch.Stop();
  ASSERT_EQ(form.WindowState(), TWindowState::wsEnded);
  clock.restart();
  form.btnClearClick();
  const qint64 clear_ms = clock.elapsed();
  std::printf(
      "scale: %d rows restored in %lld ms (longest event-loop delay %lld ms, open files "
      "%d); 开始 returned after %lld ms, first conversion after %lld ms (longest "
      "event-loop delay %lld ms); 停止 took %lld ms (longest event-loop delay %lld ms), 清空 "
      "%lld ms; peak memory %.1f MiB\n",
      count, static_cast<long long>(restore_ms), static_cast<long long>(restoreDelay_ms),
      restoredFiles, static_cast<long long>(startCall_ms),
      static_cast<long long>(firstConversion_ms), static_cast<long long>(startDelay_ms),
      static_cast<long long>(stop_ms), static_cast<long long>(stopDelay_ms),
      static_cast<long long>(clear_ms), PeakMemoryKiB() / 1024.0);
  std::fflush(stdout);
  EXPECT_LT(restoreDelay_ms, delayBound_ms);
  EXPECT_LT(startDelay_ms, delayBound_ms);
}

} // namespace
