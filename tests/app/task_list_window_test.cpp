// The window driving the real task-list component: rows converted at the chosen thread count,
// their progress columns, the stop command, and the live preview of a converting task.
#include "window_checks.h"

#include "ffmpeg_task_list.h"
#include "options_dialog.h"
#include "previewer_window.h"
#include "sync_call.h"
#include "thread_count.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QProcess>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QStatusBar>
#include <QProgressDialog>
#include <QTimer>
#include <QTreeWidget>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <filesystem>

namespace {

using namespace std::chrono_literals;
using enum TWindowState;

// The window's services with the real task list in place of the stand-in.
struct TRealTaskWindow {
  TRealTaskWindow() {
    Context.Paths = TemporaryAppPaths(Dir.path());
    AppFolder = Context.Paths.AppFolder;
    Context.Actions = &Actions;
    Context.Dialogs = &Dialogs;
    Context.Tasks = &Tasks;
    Form = std::make_unique<TTestForm1>(Context);
    CreateSecondaryForms(*Form);
    Tasks.BindWindow(Form.get());
    Form->show();
  }
  // Five rows of the 常用音频 MP3 profile, each from a copy of a short wave file.
  void AddRows(int ACount) {
    Form->bsSkinOfficeComboBox2->SetItemIndex(2);
    Form->bsSkinOfficeComboBox1->SetItemIndex(0);
    QStringList files;
    const QString in = Dir.path() + QStringLiteral("/in/");
    QDir().mkpath(in);
    for (int i = 0; i < ACount; ++i) {
      files << in + QStringLiteral("job%1.wav").arg(i);
      QFile::copy(QString::fromStdString(MediaPath("mono_8k.wav")), files.back());
    }
    Dialogs.FileLists.push_back(files);
    Form->AddFiles();
    ASSERT_EQ(Form->JobCount(), ACount);
  }
  int Running() {
    TFFmpegVCL &vcl = Tasks.Component();
    int n = 0;
    for (int i = 0; i < vcl.TasksCount(); ++i)
      n += vcl.Tasks(i)->Converting() ? 1 : 0;
    return n;
  }

  QTemporaryDir Dir;
  QString AppFolder;
  TActionRecorder Actions;
  TDialogScript Dialogs;
  TFFmpegTaskList Tasks;
  TWindowContext Context;
  std::unique_ptr<TTestForm1> Form;
};

TEST(TaskListWindow, FiveRowsAtThreeThreadsConvertWithAtMostThreeAtOnce) {
  TRealTaskWindow w;
  w.AddRows(5);
  w.Form->Form5()->cbThreadCount->setCurrentText("3");
  w.Form->Form5()->rbOpenFolder->setChecked(true);
  w.Form->btnStartClick();
  ASSERT_EQ(w.Form->WindowState(), wsConverting);
  int most = 0;
  EXPECT_TRUE(WaitServing(
      [&] {
        most = std::max(most, w.Running());
        return w.Form->WindowState() == wsEnded;
      },
      120s));
  EXPECT_GE(most, 1);
  EXPECT_LE(most, 3);
  for (int i = 0; i < 5; ++i) {
    QTreeWidgetItem *row = w.Form->Job(i);
    EXPECT_EQ(row->text(Col(jcProgress)), "100%") << i;
    EXPECT_EQ(row->text(Col(jcPosition)), "00:00:03") << i;
    EXPECT_TRUE(row->text(Col(jcConvertedSize)).endsWith("MB")) << i;
    const QString output = w.Form->FileOutPutPath + "/" + row->text(Col(jcOutputFile));
    EXPECT_GT(QFileInfo(output).size(), 0) << output.toStdString();
  }
  EXPECT_EQ(w.Actions.Calls, QStringList{"open:" + w.Form->FileOutPutPath});
  EXPECT_TRUE(w.Dialogs.Warnings.isEmpty()) << w.Dialogs.Warnings.join("\n").toStdString();
  ExpectCommands(*w.Form, wsEnded, false);
  // Three conversions at once: each line of one says which file it is about.
  const QString log = w.Form->LogText();
  for (int i = 0; i < 5; ++i) {
    const QString name = QStringLiteral("job%1.wav: ").arg(i);
    EXPECT_TRUE(log.contains(name + "Output #0, mp3, to ")) << i;
    EXPECT_TRUE(log.contains(name + "Stream mapping:")) << i;
    EXPECT_TRUE(log.contains(name + "video:0kB audio:")) << i;
  }
  for (const QString &line : log.split(QLatin1Char('\n')))
    EXPECT_FALSE(QRegularExpression("^#\\d+\\.\\d+: (Output #|Stream mapping|video:)")
                     .match(line)
                     .hasMatch())
        << line.toStdString();
}

TEST(TaskListWindow, FolderWithSubfoldersConvertsIntoMatchingSubfoldersKeepingDates) {
  TRealTaskWindow w;
  const QString tree = w.Dir.path() + QStringLiteral("/tree");
  const QStringList inputs = {"a.wav", "x/a.wav", "x/y/b.wav"};
  int64_t day = 1500000000;
  for (const QString &name : inputs) {
    QDir().mkpath(QFileInfo(tree + "/" + name).absolutePath());
    QFile::copy(QString::fromStdString(MediaPath("mono_8k.wav")), tree + "/" + name);
    // Each input a date of its own, to the nanosecond.
    const timespec dated[2] = {{0, UTIME_OMIT}, {day += 86400, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, QFile::encodeName(tree + "/" + name).constData(), dated, 0), 0);
  }
  std::filesystem::create_directory_symlink(tree.toStdString(), (tree + "/x/loop").toStdString());
  w.Form->bsSkinOfficeComboBox2->SetItemIndex(2);
  w.Form->bsSkinOfficeComboBox1->SetItemIndex(0);
  w.Form->Form5()->chkRecursiveAdd->setChecked(true);
  w.Form->Form5()->chkKeepDates->setChecked(true);
  w.Form->Form5()->rbDoNothing->setChecked(true);
  w.Dialogs.Folders << tree;
  w.Form->AddFolder();
  ASSERT_EQ(w.Form->JobCount(), 3) << w.Form->LogText().toStdString();
  const QString out = w.Form->FileOutPutPath;
  EXPECT_TRUE(QDir(out).isEmpty()); // nothing before the start
  w.Form->btnStartClick();
  ASSERT_TRUE(WaitServing([&] { return w.Form->WindowState() == wsEnded; }, 120s));
  EXPECT_TRUE(w.Dialogs.Warnings.isEmpty()) << w.Dialogs.Warnings.join("\n").toStdString();
  for (const QString &name : inputs) {
    const QString output = out + "/" + QString(name).replace(".wav", ".mp3");
    struct stat in {
    }, made{};
    ASSERT_EQ(stat(QFile::encodeName(tree + "/" + name).constData(), &in), 0);
    ASSERT_EQ(stat(QFile::encodeName(output).constData(), &made), 0) << output.toStdString();
    EXPECT_GT(made.st_size, 0);
    EXPECT_EQ(made.st_mtim.tv_sec, in.st_mtim.tv_sec) << name.toStdString();
    EXPECT_EQ(made.st_mtim.tv_nsec, in.st_mtim.tv_nsec) << name.toStdString();
  }
}

double ProbeDuration(const QString &AFile);

// Inode and modification time: the same file, not written again.
std::pair<ino_t, int64_t> FileIdentity(const QString &AFile) {
  struct stat st {};
  if (stat(QFile::encodeName(AFile).constData(), &st) != 0)
    return {0, 0};
  return {st.st_ino, int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

// A 440 Hz tone of ASeconds as 8 kHz mono 16-bit wave, written without a child process.
bool WriteSineWave(const QString &APath, int ASeconds) {
  const int rate = 8000;
  const uint32_t bytes = uint32_t(rate) * 2 * uint32_t(ASeconds);
  QByteArray data;
  const auto put = [&data](uint32_t AValue, int ASize) {
    for (int i = 0; i < ASize; ++i)
      data.append(char((AValue >> (8 * i)) & 0xff));
  };
  data.append("RIFF");
  put(36 + bytes, 4);
  data.append("WAVEfmt ");
  put(16, 4);
  put(1, 2); // PCM
  put(1, 2); // mono
  put(rate, 4);
  put(rate * 2, 4);
  put(2, 2);
  put(16, 2);
  data.append("data");
  put(bytes, 4);
  for (int i = 0; i < rate * ASeconds; ++i)
    put(uint16_t(int16_t(8000 * std::sin(2 * M_PI * 440 * i / rate))), 2);
  QFile file(APath);
  return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// What ffmpeg says while decoding the whole file, empty for a clean decode.
QString DecodeErrors(const QString &AFile) {
  QProcess decode;
  decode.start("ffmpeg", {"-nostdin", "-v", "error", "-i", AFile, "-f", "null", "-"});
  if (!decode.waitForFinished(120000) || decode.exitCode() != 0)
    return "ffmpeg failed: " + QString::fromUtf8(decode.readAllStandardError());
  return QString::fromUtf8(decode.readAllStandardError());
}

TEST(TaskListWindow, AStopRunsNothingAfterItAndTheNextStartContinuesWithTheRest) {
  TRealTaskWindow w;
  const QString in = w.Dir.path() + "/in/";
  QDir().mkpath(in);
  // Two short rows, then one long enough to be under way when the stop comes.
  for (const char *name : {"short0.wav", "short1.wav"})
    ASSERT_TRUE(QFile::copy(QString::fromStdString(MediaPath("mono_8k.wav")), in + name));
  ASSERT_TRUE(WriteSineWave(in + "long.wav", 120));
  w.Form->bsSkinOfficeComboBox2->SetItemIndex(2);
  w.Form->bsSkinOfficeComboBox1->SetItemIndex(0);
  w.Dialogs.FileLists.push_back({in + "long.wav", in + "short1.wav", in + "short0.wav"});
  w.Form->AddFiles();
  ASSERT_EQ(Column(*w.Form, jcOutputFile), (QStringList{"short0.mp3", "short1.mp3", "long.mp3"}));
  const QString out = w.Form->FileOutPutPath + "/";
  w.Tasks.Component().SetProgressInterval(100);
  w.Form->Form5()->cbThreadCount->setCurrentText("1");
  w.Form->Form5()->rbPlaySound->setChecked(true);
  QDir().mkpath(w.AppFolder + "sounds");
  QFile(w.AppFolder + "sounds/ring001.wav").open(QIODevice::WriteOnly);

  w.Form->btnStartClick();
  // The short rows are done once the long one reports.
  ASSERT_TRUE(WaitServing(
      [&] {
        return !w.Form->Job(2)->text(Col(jcProgress)).isEmpty() || w.Form->WindowState() == wsEnded;
      },
      120s));
  ASSERT_NE(w.Form->WindowState(), wsEnded) << "the long row converted before the stop";
  w.Form->btnStopClick();
  // The final record has moved the window on before the stop returned; a stop is no end of
  // the work, so no sound.
  ExpectCommands(*w.Form, wsEnded, true);
  EXPECT_TRUE(w.Actions.Calls.isEmpty()) << w.Actions.Calls.join(",").toStdString();
  EXPECT_EQ(w.Running(), 0);
  EXPECT_EQ(Column(*w.Form, jcState), (QStringList{"converted", "converted", ""}));
  EXPECT_TRUE(w.Form->Job(2)->text(Col(jcProgress)).endsWith("% (已停止)"))
      << w.Form->Job(2)->text(Col(jcProgress)).toStdString();
  EXPECT_FALSE(QFileInfo::exists(out + "long.mp3"));
  EXPECT_TRUE(QFileInfo(out + "long.mp3.part").isFile());
  const auto short0 = FileIdentity(out + "short0.mp3");
  const auto short1 = FileIdentity(out + "short1.mp3");
  ASSERT_NE(short0.first, 0u);
  ASSERT_NE(short1.first, 0u);

  // 开始 again: the long row alone, continued under its own name; the finished outputs are not
  // touched.
  w.Form->btnStart->click();
  EXPECT_EQ(w.Tasks.Component().TasksCount(), 1);
  ASSERT_TRUE(WaitServing([&] { return w.Form->WindowState() == wsEnded; }, 120s));
  EXPECT_TRUE(w.Dialogs.Warnings.isEmpty()) << w.Dialogs.Warnings.join("\n").toStdString();
  EXPECT_EQ(FileIdentity(out + "short0.mp3"), short0);
  EXPECT_EQ(FileIdentity(out + "short1.mp3"), short1);
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System),
            (QStringList{"long.mp3", "short0.mp3", "short1.mp3"}));
  EXPECT_EQ(Column(*w.Form, jcOutputFile), (QStringList{"short0.mp3", "short1.mp3", "long.mp3"}));
  EXPECT_EQ(Column(*w.Form, jcProgress).mid(0, 2), (QStringList{"100%", "100%"}));
  // The long row went on where the stop left it, and says so: shortly in its cell, where and of
  // how long in its tooltip.
  EXPECT_EQ(w.Form->Job(2)->text(Col(jcProgress)), "100% (续转)");
  const QString tip = w.Form->Job(2)->toolTip(Col(jcProgress));
  EXPECT_TRUE(tip.startsWith("已转换\n从 ") && tip.endsWith(" 处继续，全长 00:02:00"))
      << tip.toStdString();
  EXPECT_GT(ProbeDuration(out + "long.mp3"), 119.0);
  EXPECT_EQ(DecodeErrors(out + "long.mp3"), "");
  // This run ended by itself: the chosen sound.
  EXPECT_EQ(w.Actions.Calls, QStringList{"sound:" + w.AppFolder + "sounds/ring001.wav"});
}

TEST(TaskListWindow, ReconvertWritesANewFileBesideTheFinishedOne) {
  TRealTaskWindow w;
  w.AddRows(1);
  w.Form->Form5()->rbDoNothing->setChecked(true);
  w.Form->btnStartClick();
  ASSERT_TRUE(WaitServing([&] { return w.Form->WindowState() == wsEnded; }, 120s));
  const QString out = w.Form->FileOutPutPath + "/";
  const auto first = FileIdentity(out + "job0.mp3");
  ASSERT_NE(first.first, 0u);
  w.Form->lvFiles->setCurrentItem(w.Form->Job(0));
  w.Form->mnuReconvert->trigger();
  w.Form->btnStart->click();
  ASSERT_TRUE(WaitServing([&] { return w.Form->WindowState() == wsEnded; }, 120s));
  EXPECT_EQ(w.Form->Job(0)->text(Col(jcOutputFile)), "job0_1.mp3");
  EXPECT_EQ(FileIdentity(out + "job0.mp3"), first);
  EXPECT_GT(ProbeDuration(out + "job0_1.mp3"), 2.5);
  EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System),
            (QStringList{"job0.mp3", "job0_1.mp3"}));
}

// The container's duration in seconds as ffprobe reads it; -1 when it reads none.
double ProbeDuration(const QString &AFile) {
  QProcess probe;
  probe.start("ffprobe",
              {"-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", AFile});
  if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
    return -1;
  bool ok = false;
  const double seconds = QString::fromUtf8(probe.readAllStandardOutput()).trimmed().toDouble(&ok);
  return ok ? seconds : -1;
}

// The files of the test folder "in" that this process holds open.
int OpenInputs(const QString &AFolder) {
  const std::string inputs = (AFolder + QStringLiteral("/in/")).toStdString();
  int n = 0;
  std::error_code ec;
  for (const auto &fd : std::filesystem::directory_iterator("/proc/self/fd", ec))
    if (std::filesystem::read_symlink(fd.path(), ec).string().starts_with(inputs))
      ++n;
  return n;
}

TEST(TaskListWindow, NothingIsWrittenBeforeStartAndARefusedStartKeepsNoInputOpen) {
  TRealTaskWindow w;
  w.AddRows(3);
  const QDir out(w.Form->FileOutPutPath);
  const auto outputs = [&] { return out.entryList(QDir::Files | QDir::Hidden | QDir::System); };
  EXPECT_TRUE(outputs().isEmpty());
  // A row holds no file until 开始: the preview lets go of its file when no row is selected.
  w.Form->lvFiles->clearSelection();
  w.Form->lvFilesClick();
  EXPECT_EQ(OpenInputs(w.Dir.path()), 0);
  EXPECT_EQ(w.Tasks.Component().TasksCount(), 0);

  // The second row's input is gone: the start stops there.
  const QString gone = w.Form->Job(1)->text(Col(jcInputFile));
  const QString kept = w.Dir.path() + "/kept.wav";
  ASSERT_TRUE(QFile::rename(gone, kept));
  w.Form->btnStartClick();
  ExpectCommands(*w.Form, wsReady, true);
  EXPECT_EQ(w.Tasks.Component().TasksCount(), 0);
  EXPECT_EQ(OpenInputs(w.Dir.path()), 0);
  EXPECT_EQ(Column(*w.Form, jcTaskNumber), QStringList(3, QString()));
  EXPECT_TRUE(outputs().isEmpty());
  EXPECT_TRUE(w.Form->LogText().contains("***File open error: " + gone)) << gone.toStdString();
  EXPECT_FALSE(w.Form->LogText().contains("while working"));

  // With the input back every row converts, each under its own row's name and nothing else.
  ASSERT_TRUE(QFile::rename(kept, gone));
  w.Form->Form5()->rbDoNothing->setChecked(true);
  w.Form->btnStartClick();
  EXPECT_TRUE(WaitServing([&] { return w.Form->WindowState() == wsEnded; }, 120s));
  QStringList names = Column(*w.Form, jcOutputFile);
  names.sort();
  EXPECT_EQ(outputs(), names);
  EXPECT_TRUE(w.Dialogs.Warnings.isEmpty()) << w.Dialogs.Warnings.join("\n").toStdString();
}

// ACount hard links of the window's first input, "manyNNNN.wav" beside it, in name order: the
// rows are of the files, not of their contents.
QStringList LinkedInputs(TRealTaskWindow &AWindow, int ACount) {
  const QString in = AWindow.Dir.path() + QStringLiteral("/in/");
  QStringList added;
  for (int i = 0; i < ACount; ++i) {
    const QString name = in + QStringLiteral("many%1.wav").arg(i, 4, 10, QLatin1Char('0'));
    if (::link(QFile::encodeName(in + "job0.wav").constData(),
               QFile::encodeName(name).constData()) != 0)
      break;
    added << name;
  }
  return added;
}

TEST(TaskListWindow, AddingManyFilesKeepsNoFileAndNoThreadPerRow) {
  TRealTaskWindow w;
  // One add first, so that what a first add sets up once (libraries, the log panel) is counted
  // before.
  w.AddRows(1);
  w.Form->lvFiles->clearSelection();
  w.Form->lvFilesClick();
  const int files = OpenFileCount();
  const int threads = ThreadCount();
  QStringList added = LinkedInputs(w, 200);
  ASSERT_EQ(added.size(), 200);
  w.Dialogs.FileLists.push_back(added);
  w.Form->AddFiles();
  ASSERT_EQ(w.Form->JobCount(), 201);
  w.Form->lvFiles->clearSelection();
  w.Form->lvFilesClick();
  EXPECT_EQ(OpenInputs(w.Dir.path()), 0);
  EXPECT_EQ(OpenFileCount(), files);
  EXPECT_EQ(SettledThreadCount(threads), threads);
  EXPECT_EQ(w.Tasks.Component().TasksCount(), 0);
  // Every row as a task would take it: its input, and an output name of its own.
  QStringList outputs = Column(*w.Form, jcOutputFile);
  outputs.removeDuplicates();
  EXPECT_EQ(outputs.size(), 201);
  EXPECT_EQ(Column(*w.Form, jcTaskNumber), QStringList(201, QString()));
  // Examined on several threads at once, the rows still come in the add's order: the last
  // chosen file first.
  QStringList inputs = Column(*w.Form, jcInputFile).mid(1);
  std::reverse(inputs.begin(), inputs.end());
  EXPECT_EQ(inputs, added);
  // The library's lines about each file come with that file's own lines, not amid another's.
  const QString log = w.Form->LogText();
  qsizetype after = 0;
  for (qsizetype i = added.size() - 1; i >= 0; --i) {
    const qsizetype library = log.indexOf("from '" + added[i] + "'", after);
    const qsizetype own = log.indexOf("File Name: " + added[i] + "\n", after);
    ASSERT_GE(library, 0) << added[i].toStdString();
    ASSERT_GT(own, library) << added[i].toStdString();
    after = own;
  }
}

TEST(TaskListWindow, ACancelledAddEndsItsExaminingInOrderWithNothingLeftOpen) {
  TRealTaskWindow w;
  w.AddRows(1);
  w.Form->lvFiles->clearSelection();
  w.Form->lvFilesClick();
  const int files = OpenFileCount();
  const int threads = ThreadCount();
  QStringList added = LinkedInputs(w, 3000);
  ASSERT_EQ(added.size(), 3000);
  // 取消 as soon as the progress dialog shows, while the examining is files ahead of the rows.
  auto *timer = new QTimer(w.Form.get());
  QObject::connect(timer, &QTimer::timeout, timer, [&w, timer] {
    if (auto *progress = w.Form->findChild<QProgressDialog *>();
        progress != nullptr && progress->isVisible()) {
      timer->stop();
      progress->cancel();
    }
  });
  timer->start(5);
  w.Dialogs.FileLists.push_back(added);
  w.Form->AddFiles();
  delete timer;
  const int rows = w.Form->JobCount() - 1;
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, 3000);
  // The rows added are the first of the add's order, each once.
  QStringList inputs = Column(*w.Form, jcInputFile).mid(1);
  std::reverse(added.begin(), added.end());
  EXPECT_EQ(inputs, added.mid(0, rows));
  w.Form->lvFiles->clearSelection();
  w.Form->lvFilesClick();
  EXPECT_EQ(OpenFileCount(), files);
  EXPECT_EQ(SettledThreadCount(threads), threads);
}

TEST(TaskListWindow, AStartClickedWhileTheStopIsDeliveredChangesNothing) {
  TRealTaskWindow w;
  w.AddRows(5);
  w.Form->Form5()->cbThreadCount->setCurrentText("2");
  w.Form->Form5()->rbDoNothing->setChecked(true);
  w.Form->btnStartClick();
  const QStringList numbers = Column(*w.Form, jcTaskNumber);
  TWindowState seen = wsEmpty;
  int tasks = -1;
  QString status;
  // Posted before the stop, so its wait for the tasks runs it.
  QTimer::singleShot(0, w.Form.get(), [&] {
    seen = w.Form->WindowState();
    w.Form->btnStart->click();
    tasks = w.Tasks.Component().TasksCount();
    status = w.Form->statusBar()->currentMessage();
  });
  w.Form->btnStopClick();
  EXPECT_EQ(seen, wsStopping);
  EXPECT_EQ(tasks, 5);
  EXPECT_EQ(status, KStoppingStartRefused);
  ExpectCommands(*w.Form, wsEnded, true);
  EXPECT_EQ(Column(*w.Form, jcTaskNumber), numbers);
  EXPECT_TRUE(w.Dialogs.Messages.isEmpty()) << w.Dialogs.Messages.join("\n").toStdString();
  EXPECT_FALSE(w.Form->LogText().contains("while working"));
  EXPECT_EQ(w.Running(), 0);
  // Rows that never started left nothing; what was started is whole or gone.
  for (const QFileInfo &file : QDir(w.Form->FileOutPutPath).entryInfoList(QDir::Files))
    EXPECT_GT(ProbeDuration(file.filePath()), 0.0) << file.fileName().toStdString();
}

// Needs the video path's preview step: without it no task ever asks for a window.
TEST(TaskListWindow, ClosingAPreviewWindowStopsItsPicturesWhileTheTaskGoesOn) {
  ASSERT_TRUE(FFLoader().Load(TaskListLibraries)) << FFLoader().LastErrMsg();
  TFFmpegVCL vcl;
  std::atomic<int> made{0};
  std::atomic<TPreviewer *> previewer{nullptr};
  vcl.SetPreviewerFactory([&] {
    ++made;
    auto p = std::make_unique<TPreviewer>();
    previewer = p.get();
    return p;
  });
  vcl.SetPreview(true);
  QTemporaryDir dir;
  ASSERT_EQ(vcl.AddTask(MediaPath("h264_aac_640x360.mp4")), 0) << vcl.LastErrMsg();
  // Every picture is offered to the window, so one still follows the close however fast the
  // conversion runs.
  vcl.Tasks(0)->PreviewInterval = 0;
  TOutputOptions out;
  InitOutputOptions(out);
  out.VideoCodec = "mpeg4";
  out.DisableAudio = true;
  ASSERT_TRUE(vcl.SetOutputFile(0, (dir.path() + "/preview.avi").toStdString(), out))
      << vcl.LastErrMsg();
  std::atomic<bool> ended{false};
  TTerminateInfo result;
  vcl.OnTerminate = [&](TCustomFFmpegVCL *, const TTerminateInfo &AInfo) {
    if (AInfo.TaskIndex == 0)
      result = AInfo;
    if (AInfo.TaskIndex < 0)
      ended = true;
  };
  vcl.Start(1);
  bool closed = false;
  ASSERT_TRUE(WaitServing(
      [&] {
        TPreviewer *p = previewer.load();
        if (!closed && p != nullptr && p->Form() != nullptr) {
          // The 640x360 picture's shape, within half the screen.
          const QSize size = p->Form()->size();
          const QSize half = QGuiApplication::primaryScreen()->availableGeometry().size() / 2;
          EXPECT_EQ(size, QSize(640, 360).scaled(half, Qt::KeepAspectRatio).boundedTo({640, 360}));
          // The time of the picture shown: on a busy machine a few may be shown before this
          // check runs.
          EXPECT_TRUE(QRegularExpression(QStringLiteral("^00:00:00\\.\\d{3}$"))
                          .match(p->Form()->windowTitle())
                          .hasMatch())
              << p->Form()->windowTitle().toStdString();
          p->Form()->close();
          closed = true;
        }
        return ended.load();
      },
      120s));
  if (made == 0)
    GTEST_SKIP() << "the video path of this build shows no previews";
  EXPECT_TRUE(closed);
  EXPECT_EQ(made.load(), 1); // no window again for that task
  EXPECT_FALSE(vcl.Tasks(0)->PostHooks() & TCustomFFmpeg::phPreview);
  EXPECT_TRUE(result.Finished) << result.ExceptionMsg;
}

} // namespace
