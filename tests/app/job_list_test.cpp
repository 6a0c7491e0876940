// The job list kept across restarts: its file, saving every change of the rows, bringing the rows
// back at the next start (also from a cut or foreign file), and folders added with their
// subfolders.
#include "window_checks.h"

#include "command_line.h"
#include "job_list_file.h"
#include "options_dialog.h"
#include "termination_signals.h"

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QTimer>
#include <QTreeWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace {

using enum TWindowState;

// The rows as the file keeps them: the columns not kept cleared.
std::vector<TJobRow> KeptRows(TForm1 &AForm) {
  std::vector<TJobRow> rows;
  for (int i = 0; i < AForm.JobCount(); ++i) {
    TJobRow row;
    for (int c = 0; c < JobColumnCount; ++c)
      if (IsSavedColumn(c))
        row.Columns[c] = AForm.Job(i)->text(c).toStdString();
    rows.push_back(row);
  }
  return rows;
}

TJobRow SampleRow(const std::string &AInput, const std::string &AOutput) {
  TJobRow row;
  row[TJobColumn::jcInputFile] = AInput;
  row[TJobColumn::jcDuration] = "00:00:03";
  row[TJobColumn::jcFileSize] = "0.05MB";
  row[TJobColumn::jcOutputFile] = AOutput;
  row[TJobColumn::jcCategoryCode] = "300";
  row[TJobColumn::jcChoiceCode] = "000000000000";
  row[TJobColumn::jcAudioCodec] = "libmp3lame";
  row[TJobColumn::jcAudioBitrate] = "-1000";
  row[TJobColumn::jcDisableVideo] = "True";
  return row;
}

TEST(JobListFileTest, EveryValueComesBackByteForByte) {
  QTemporaryDir dir;
  const QString file = dir.path() + "/sub/joblist.ini";
  std::vector<TJobRow> rows = {
      SampleRow("/in/简单.wav", "简单.mp3"),
      // Line breaks, backslashes, tabs, "=" and "[", blanks at either end, a control character.
      SampleRow("/in/a\nb\\c\td=e [x] ", " 2024/夏天\r/a\x01.mp3"),
      SampleRow("/in/[Job]", "[End].mp3"),
  };
  rows[2][TJobColumn::jcNormType] = "PAL";
  ASSERT_TRUE(WriteJobListFile(file, rows));
  const TJobListRead read = ReadJobListFile(file);
  EXPECT_TRUE(read.Found);
  EXPECT_TRUE(read.Problems.empty()) << read.Problems.front();
  EXPECT_EQ(read.Jobs, rows);
  // Text a person reads: one value a line, the tricky characters escaped.
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray text = f.readAll();
  EXPECT_TRUE(text.contains("\n[JobList]\nVersion=1\nCount=3\n"));
  EXPECT_TRUE(text.contains("\nInputFile=/in/a\\nb\\\\c\\td=e [x] \n"));
  EXPECT_TRUE(text.contains("\nOutputFile= 2024/夏天\\r/a\\x01.mp3\n"));
  EXPECT_TRUE(text.endsWith("\n[End]\n"));
  // Nothing is left beside it from the writing.
  EXPECT_EQ(QDir(dir.path() + "/sub").entryList(QDir::Files | QDir::Hidden),
            QStringList{"joblist.ini"});
  EXPECT_FALSE(ReadJobListFile(dir.path() + "/none.ini").Found);
}

TEST(JobListFileTest, BadFilesGiveWhatCanBeReadAndSaySo) {
  const std::vector<TJobRow> rows = {SampleRow("/in/1.wav", "1.mp3"),
                                     SampleRow("/in/2.wav", "2.mp3"),
                                     SampleRow("/in/3.wav", "3.mp3")};
  const QByteArray whole = JobListText(rows);
  const qsizetype second = whole.indexOf("[Job]", whole.indexOf("[Job]") + 1);
  const qsizetype third = whole.indexOf("[Job]", second + 1);
  const auto replaced = [&](const char *AFrom, const char *ATo) {
    return QByteArray(whole).replace(AFrom, ATo);
  };
  const struct {
    const char *Name;
    QByteArray Text;
    int Jobs;         // read whole
    const char *Says; // part of a problem; nullptr: no problem
  } cases[] = {
      {"whole", whole, 3, nullptr},
      {"CR LF and a byte order mark", "\xEF\xBB\xBF" + QByteArray(whole).replace("\n", "\r\n"), 3,
       nullptr},
      {"cut in the third job's input", whole.left(third + 24), 2,
       "job 3 (/in/3.wa) left out: cut short"},
      {"cut after a whole job's last line", whole.left(whole.indexOf("[End]")), 2,
       "ends before its end mark"},
      {"cut after the header", whole.left(whole.indexOf("[Job]")), 0, "cut short"},
      {"empty", QByteArray(), 0, "not a job list"},
      {"not a job list", "[OutPath]\nOutPath=/x\n", 0, "not a job list"},
      {"another version", replaced("Version=1", "Version=2"), 0, "version 2"},
      {"no version", replaced("Version=1\n", ""), 0, "without its version"},
      {"a job too few", replaced("Count=3", "Count=4"), 3, "holds 3 jobs of the 4"},
      {"an output leaving the folder", replaced("OutputFile=2.mp3", "OutputFile=../2.mp3"), 2,
       "job 2 (/in/2.wav) left out: an output outside the output folder"},
      {"an absolute output", replaced("OutputFile=2.mp3", "OutputFile=/tmp/2.mp3"), 2,
       "outside the output folder"},
      {"no input", replaced("InputFile=/in/1.wav\n", ""), 2, "job 1 left out: no InputFile"},
      {"a relative input", replaced("InputFile=/in/1.wav", "InputFile=1.wav"), 2, "no full path"},
      {"a broken escape", replaced("InputFile=/in/1.wav", "InputFile=/in/1\\q.wav"), 2,
       "a broken escape"},
      {"unknown keys and comments", replaced("Version=1\n", "Version=1\n; note\nNew=1\n"), 3,
       nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const TJobListRead read = ParseJobList(c.Text);
    EXPECT_EQ(static_cast<int>(read.Jobs.size()), c.Jobs);
    for (const TJobRow &row : read.Jobs)
      EXPECT_NE(std::find(rows.begin(), rows.end(), row), rows.end());
    if (c.Says == nullptr) {
      EXPECT_TRUE(read.Problems.empty()) << read.Problems.front();
      continue;
    }
    std::string all;
    for (const std::string &p : read.Problems)
      all += p + "\n";
    EXPECT_NE(all.find(c.Says), std::string::npos) << all;
  }

  // A folder in its place is no job list, and is kept.
  QTemporaryDir dir;
  QDir().mkpath(dir.path() + "/joblist.ini");
  const TJobListRead folder = ReadJobListFile(dir.path() + "/joblist.ini");
  EXPECT_TRUE(folder.Found && folder.Unread);
  EXPECT_EQ(folder.Problems, std::vector<std::string>{"not a regular file: not read"});
}

// A window of its own, started in AFirst's program folder as the next start of the program: the
// job list and "option.ini" of the first carried over.
std::unique_ptr<TWindowFixture> Restarted(const TWindowFixture &AFirst) {
  return std::make_unique<TWindowFixture>([&](const QString &AAppFolder) {
    for (const QString &name : {QStringLiteral("joblist.ini"), QStringLiteral("option.ini")}) {
      QFile::remove(AAppFolder + name);
      QFile::copy(AFirst.AppFolder + name, AAppFolder + name);
    }
  });
}

class JobListWindowTest : public MainWindowTest {
protected:
  // The rows the window's job list file holds now.
  std::vector<TJobRow> Saved() {
    const TJobListRead read = ReadJobListFile(Form().JobListFile());
    EXPECT_TRUE(read.Problems.empty()) << read.Problems.front();
    return read.Jobs;
  }
  // After the event loop has run, the file holds what the rows hold.
  void ExpectSaved() {
    QApplication::processEvents();
    EXPECT_EQ(Saved(), KeptRows(Form()));
    ExpectRowsMatchTasks(Form(), F->Tasks);
  }
  void ChooseProfile(int ACategory, int AProfile) {
    Form().bsSkinOfficeComboBox2->SetItemIndex(ACategory);
    Form().bsSkinOfficeComboBox1->SetItemIndex(AProfile);
  }
};

TEST_F(JobListWindowTest, EditedRowsComeBackAfterARestartWithProfilesChoicesAndNames) {
  EXPECT_EQ(Form().JobListFile(), F->AppFolder + "joblist.ini");
  AddJobs({"one.wav", "two.wav", "three.wav", "four.wav"});
  ExpectSaved();
  Select(1);
  ChooseProfile(2, 10); // the selected row becomes FLAC
  ExpectSaved();
  Select(2);
  Form().bsSkinComboBox3->SetItemIndex(1); // its audio bit rate
  ExpectSaved();
  Select(0);
  Form().lvFilesDblClick();
  Form().edt->setText("改名 \"one\"");
  Form().edtExit();
  ExpectSaved();
  Select(3);
  Form().MoveJobUp();
  ExpectSaved();
  Select(0);
  Form().btnRemoveClick();
  ExpectSaved();
  ASSERT_EQ(Form().JobCount(), 3);
  // A run that was going when the program ended: its rows come back as they were added.
  Form().btnStartClick();
  Form().ShowTaskProgress(0, 1500000, 3000000, 25, 1000);
  EXPECT_EQ(Form().Job(0)->text(Col(jcProgress)), "50%");
  const std::vector<TJobRow> before = KeptRows(Form());
  Form().close();
  EXPECT_EQ(Saved(), before);

  auto next = Restarted(*F);
  TTestForm1 &form = *next->Form;
  form.show();
  form.RestoreJobs();
  EXPECT_EQ(KeptRows(form), before);
  ExpectRowsMatchTasks(form, next->Tasks);
  ExpectCommands(form, wsReady, true);
  for (int i = 0; i < form.JobCount(); ++i)
    EXPECT_EQ(form.Job(i)->text(Col(jcProgress)), "") << i;
  EXPECT_TRUE(form.LogText().contains("***Job list restored: 3 of 3 jobs"))
      << form.LogText().toStdString();
  // Selecting a restored row shows its profile and choices and changes nothing in it.
  for (int i = 0; i < form.JobCount(); ++i) {
    form.lvFiles->setCurrentItem(form.Job(i));
    const std::optional<TProfilePosition> position =
        ParseCategoryCode(form.Job(i)->text(Col(jcCategoryCode)).toStdString());
    ASSERT_TRUE(position);
    EXPECT_EQ(form.bsSkinOfficeComboBox2->ItemIndex(), position->Category);
    EXPECT_EQ(form.bsSkinOfficeComboBox1->ItemIndex(), position->Profile);
    EXPECT_EQ(form.bsSkinComboBox3->ItemIndex(),
              form.Job(i)
                  ->text(Col(jcChoiceCode))
                  .mid(ChoiceCodeOffset(TChoiceList::clAudioBitrate), 2)
                  .toInt());
  }
  EXPECT_EQ(KeptRows(form), before);
  form.btnStartClick();
  EXPECT_EQ(next->Tasks.Calls.last(), "start 1");
  // Each task is built from its row at the start: the output under the output folder.
  ASSERT_EQ(static_cast<int>(next->Tasks.Tasks.size()), form.JobCount());
  for (int i = 0; i < form.JobCount(); ++i)
    EXPECT_EQ(QString::fromStdString(next->Tasks.Tasks[i].Output.FileName),
              form.FileOutPutPath + "/" + form.Job(i)->text(Col(jcOutputFile)));
}

TEST_F(JobListWindowTest, GoneInputsAreLeftOutAndCommandLineFilesComeAfterTheRestoredRows) {
  AddJobs({"a.wav", "b.wav", "c.wav"});
  QApplication::processEvents();
  const QStringList inputs = Column(Form(), jcInputFile);
  QFile::remove(inputs[1]);
  // A row whose profile this version does not have.
  std::vector<TJobRow> rows = Saved();
  rows.push_back(SampleRow(inputs[0].toStdString(), "x.mp3"));
  rows.back()[TJobColumn::jcCategoryCode] = "9999";
  ASSERT_TRUE(WriteJobListFile(Form().JobListFile(), rows));
  Form().close();

  auto next = Restarted(*F);
  const QString added = next->MakeFile("added.wav");
  FillJobListAfterStart(*next->Form, {added});
  EXPECT_EQ(next->Form->JobCount(), 0); // once the event loop runs
  QApplication::processEvents();
  TTestForm1 &form = *next->Form;
  EXPECT_EQ(Column(form, jcInputFile), (QStringList{inputs[0], inputs[2], added}));
  ExpectRowsMatchTasks(form, next->Tasks);
  const QString log = form.LogText();
  EXPECT_TRUE(log.contains("***Job left out, its input is gone: " + inputs[1]))
      << log.toStdString();
  EXPECT_TRUE(log.contains("***Job left out, its profile is unknown: " + inputs[0]))
      << log.toStdString();
  EXPECT_TRUE(log.contains("***Job list restored: 2 of 4 jobs")) << log.toStdString();
  // The file is written anew: what was left out is not tried again.
  QApplication::processEvents();
  const TJobListRead read = ReadJobListFile(form.JobListFile());
  EXPECT_TRUE(read.Problems.empty());
  EXPECT_EQ(read.Jobs, KeptRows(form));
  // Clearing the list is a change like any other.
  form.btnClearClick();
  QApplication::processEvents();
  const TJobListRead cleared = ReadJobListFile(form.JobListFile());
  EXPECT_TRUE(cleared.Found && cleared.Problems.empty());
  EXPECT_TRUE(cleared.Jobs.empty());
}

TEST(JobListLongTest, TenThousandRowsComeBackFromTheirColumnsWithoutOpeningAnInput) {
  constexpr int KRows = 10000;
  constexpr int KGone = 4321; // this row's input is removed before the restart
  std::vector<TJobRow> rows;
  auto fixture = std::make_unique<TWindowFixture>([&](const QString &AAppFolder) {
    // Hard links of one small file: the rows are of the names, not of the contents.
    const QString folder = QDir::cleanPath(AAppFolder + "../in");
    const QString first = folder + "/clip00000.wav";
    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::copy(QString::fromStdString(MediaPath("mono_8k.wav")), first));
    for (int i = 0; i < KRows; ++i) {
      const QString name = QStringLiteral("clip%1").arg(i, 5, 10, QLatin1Char('0'));
      const QString input = folder + "/" + name + ".wav";
      if (i > 0) {
        ASSERT_EQ(
            ::link(QFile::encodeName(first).constData(), QFile::encodeName(input).constData()), 0);
      }
      rows.push_back(SampleRow(input.toStdString(), (name + ".mp3").toStdString()));
      // The saved duration is taken as it is: the file is not examined again.
      rows.back()[TJobColumn::jcDuration] =
          QStringLiteral("00:00:%1").arg(i % 60, 2, 10, QLatin1Char('0')).toStdString();
    }
    rows[KGone / 2][TJobColumn::jcState] = KJobConverted;
    ASSERT_TRUE(WriteJobListFile(AAppFolder + "joblist.ini", rows));
    QFile::remove(QString::fromStdString(rows[KGone][TJobColumn::jcInputFile]));
  });
  TTestForm1 &form = *fixture->Form;
  form.show();
  QElapsedTimer clock;
  clock.start();
  form.RestoreJobs();
  const qint64 restore_ms = clock.elapsed();
  std::printf("restore of %d rows: %lld ms\n", KRows, static_cast<long long>(restore_ms));
  ASSERT_EQ(form.JobCount(), KRows - 1);
  // Nothing was opened: no task was made, and the prober saw no file.
  EXPECT_TRUE(fixture->Tasks.Tasks.empty());
  EXPECT_TRUE(fixture->Tasks.Checked.empty());
  EXPECT_TRUE(form.Examined.isEmpty());
  for (int i : {0, 1, KGone - 1, KGone, KRows - 2}) {
    const TJobRow &want = rows[static_cast<size_t>(i < KGone ? i : i + 1)];
    const QTreeWidgetItem *row = form.Job(i);
    EXPECT_EQ(row->text(Col(jcInputFile)).toStdString(), want[TJobColumn::jcInputFile]) << i;
    EXPECT_EQ(row->text(Col(jcDuration)).toStdString(), want[TJobColumn::jcDuration]) << i;
    EXPECT_EQ(row->text(Col(jcOutputFile)).toStdString(), want[TJobColumn::jcOutputFile]) << i;
    EXPECT_EQ(row->text(Col(jcTaskNumber)), QString()) << i;
  }
  EXPECT_EQ(form.Job(KGone / 2)->text(Col(jcProgress)), "100%");
  const QString log = form.LogText();
  EXPECT_TRUE(log.contains(QStringLiteral("***Job left out, its input is gone: ") +
                           QString::fromStdString(rows[KGone][TJobColumn::jcInputFile])));
  EXPECT_TRUE(log.contains(
      QStringLiteral("***Job list restored: %1 of %2 jobs").arg(KRows - 1).arg(KRows)));
  // Opening each input again took seconds for a few thousand rows; a bound well above the
  // restore's own time that such a restore could not keep.
  EXPECT_LT(restore_ms, 15000);

  // The file is rewritten without the gone row, in one save.
  clock.restart();
  ASSERT_TRUE(form.SaveJobList());
  const qint64 save_ms = clock.elapsed();
  std::printf("save of %d rows: %lld ms\n", KRows - 1, static_cast<long long>(save_ms));
  const TJobListRead read = ReadJobListFile(form.JobListFile());
  EXPECT_EQ(static_cast<int>(read.Jobs.size()), KRows - 1);
  EXPECT_EQ(read.Jobs, KeptRows(form));
}

TEST_F(JobListWindowTest, CutOrForeignJobListStartsWithWhatCanBeReadAndSaysSo) {
  AddJobs({"a.wav", "b.wav", "c.wav"});
  Form().close();
  QFile saved(F->AppFolder + "joblist.ini");
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  const QByteArray whole = saved.readAll();
  const qsizetype last = whole.lastIndexOf("[Job]");
  const struct {
    const char *Name;
    QByteArray Text;
    int Rows;
  } cases[] = {
      {"cut in the last job", whole.left(last + 30), 2},
      {"cut in the header", whole.left(whole.indexOf("Count")), 0},
      {"empty", QByteArray(), 0},
      {"of another version", QByteArray(whole).replace("Version=1", "Version=7"), 0},
      {"random bytes", QByteArray("\x00\xff[Job]\nInputFile=\\", 18), 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    auto next = std::make_unique<TWindowFixture>([&](const QString &AAppFolder) {
      QFile file(AAppFolder + "joblist.ini");
      file.open(QIODevice::WriteOnly);
      file.write(c.Text);
    });
    TTestForm1 &form = *next->Form;
    form.show();
    form.RestoreJobs();
    EXPECT_EQ(form.JobCount(), c.Rows);
    ExpectRowsMatchTasks(form, next->Tasks);
    ExpectCommands(form, c.Rows > 0 ? wsReady : wsEmpty, c.Rows > 0);
    EXPECT_TRUE(form.LogText().contains("***Job list " + form.JobListFile() + ": "))
        << form.LogText().toStdString();
    // Written anew from what was read.
    const TJobListRead again = ReadJobListFile(form.JobListFile());
    EXPECT_TRUE(again.Problems.empty());
    EXPECT_EQ(static_cast<int>(again.Jobs.size()), c.Rows);
  }
}

// The bytes and the inode of a file: a rewrite changes the inode even when the bytes stay.
std::pair<QByteArray, ino_t> FileState(const QString &AFileName) {
  QFile file(AFileName);
  struct stat st {};
  stat(QFile::encodeName(AFileName).constData(), &st);
  return {file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), st.st_ino};
}

// Runs AOnce while AForm restores, once ARows rows are back.
void WhileRestoring(TForm1 &AForm, int ARows, std::function<void()> AOnce) {
  auto *timer = new QTimer(&AForm);
  QObject::connect(timer, &QTimer::timeout, timer, [&AForm, ARows, AOnce, timer] {
    if (AForm.JobCount() < ARows || AForm.findChild<QProgressDialog *>() == nullptr)
      return;
    timer->deleteLater();
    timer->stop();
    AOnce();
  });
  timer->start(0);
}

TEST_F(JobListWindowTest, ARestoreEndedByCancelOrBySignalLeavesTheFileAsItWas) {
  AddJobs({"1.wav", "2.wav", "3.wav", "4.wav", "5.wav", "6.wav"});
  Form().close();
  // A restore takes long enough to be ended half-way only with many rows: these six, then more
  // like them, each of a file of its own (a hard link).
  std::vector<TJobRow> rows = Saved();
  ASSERT_EQ(rows.size(), 6u);
  constexpr size_t KRows = 20000;
  for (size_t i = 6; i < KRows; ++i) {
    TJobRow row = rows[i % 6];
    const std::string input = row[TJobColumn::jcInputFile] + "." + std::to_string(i) + ".wav";
    ASSERT_EQ(::link(row[TJobColumn::jcInputFile].c_str(), input.c_str()), 0);
    row[TJobColumn::jcInputFile] = input;
    row[TJobColumn::jcOutputFile] = "more" + std::to_string(i) + ".mp3";
    rows.push_back(row);
  }
  ASSERT_TRUE(WriteJobListFile(F->AppFolder + "joblist.ini", rows));
  const auto saved = FileState(F->AppFolder + "joblist.ini");
  ASSERT_TRUE(saved.first.contains("6.wav"));

  // 取消 after two rows: the rest is left out of the window, not out of the file.
  auto cancelled = Restarted(*F);
  const auto copied = FileState(cancelled->AppFolder + "joblist.ini");
  ASSERT_EQ(copied.first, saved.first);
  TTestForm1 &form = *cancelled->Form;
  form.show();
  WhileRestoring(form, 2, [&form] { form.findChild<QProgressDialog *>()->cancel(); });
  form.RestoreJobs();
  EXPECT_GE(form.JobCount(), 2);
  EXPECT_LT(form.JobCount(), static_cast<int>(KRows));
  ExpectRowsMatchTasks(form, cancelled->Tasks);
  EXPECT_TRUE(form.LogText().contains("***Job list: restoring cancelled"))
      << form.LogText().toStdString();
  QApplication::processEvents();
  EXPECT_EQ(FileState(form.JobListFile()), copied);
  const QString cancelledFile = form.JobListFile();
  form.close();
  cancelled->Form.reset();
  EXPECT_EQ(FileState(cancelledFile), copied);
  cancelled.reset();

  // The program's end in the middle: its code is the signal's, and the file stays.
  auto ended = Restarted(*F);
  const QString endedFile = ended->AppFolder + "joblist.ini";
  const auto endedCopy = FileState(endedFile);
  TTestForm1 &endedForm = *ended->Form;
  endedForm.show();
  {
    TTerminationSignals watch;
    BindProgramEnd(endedForm, watch);
    WhileRestoring(endedForm, 2, [] { std::raise(SIGTERM); });
    FillJobListAfterStart(endedForm, {});
    QTimer::singleShot(30000, [] { QCoreApplication::exit(-1); }); // the test's own bound
    EXPECT_EQ(RunMainLoop(), 128 + SIGTERM);
  }
  EXPECT_TRUE(endedForm.Closing());
  EXPECT_LT(endedForm.JobCount(), static_cast<int>(KRows));
  ended->Form.reset();
  EXPECT_EQ(FileState(endedFile), endedCopy);
  ended.reset();

  // A restore that runs to its end and changes nothing does not write the file.
  auto whole = Restarted(*F);
  const auto wholeCopy = FileState(whole->AppFolder + "joblist.ini");
  whole->Form->show();
  whole->Form->RestoreJobs();
  EXPECT_EQ(whole->Form->JobCount(), static_cast<int>(KRows));
  QApplication::processEvents();
  EXPECT_EQ(FileState(whole->AppFolder + "joblist.ini"), wholeCopy);
}

TEST_F(JobListWindowTest, AJobListThatIsNoRegularFileIsRefusedAtOnceAndKept) {
  Form().close();
  const struct {
    const char *Name;
    std::function<void(const QString &)> Make;
    const char *Says;
  } cases[] = {
      {"a FIFO", [](const QString &AFile) { mkfifo(QFile::encodeName(AFile).constData(), 0600); },
       "not a regular file: not read"},
      {"a link to a device", [](const QString &AFile) { QFile::link("/dev/zero", AFile); },
       "not a regular file: not read"},
      {"300 MiB",
       [](const QString &AFile) {
         QFile file(AFile);
         file.open(QIODevice::WriteOnly);
         file.resize(300 * 1024 * 1024);
       },
       "larger than 67108864 bytes: not read"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    auto next = std::make_unique<TWindowFixture>([&](const QString &AAppFolder) {
      QFile::remove(AAppFolder + "joblist.ini");
      c.Make(AAppFolder + "joblist.ini");
    });
    TTestForm1 &form = *next->Form;
    form.show();
    const QString file = form.JobListFile();
    struct stat before {};
    lstat(QFile::encodeName(file).constData(), &before);
    form.RestoreJobs();
    EXPECT_EQ(form.JobCount(), 0);
    EXPECT_TRUE(form.LogText().contains("***Job list " + file + ": " + c.Says))
        << form.LogText().toStdString();
    form.close();
    next->Form.reset();
    struct stat after {};
    lstat(QFile::encodeName(file).constData(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_size, before.st_size);
  }
}

TEST_F(JobListWindowTest, SwitchedOffTheListStartsEmptyAndTheFileSaysSo) {
  AddJobs({"a.wav"});
  Form().Form5()->chkRestoreJobs->setChecked(false);
  Form().Form5()->btnOK->click();
  Form().close();
  auto next = Restarted(*F);
  EXPECT_FALSE(next->Form->Form5()->RestoreJobs());
  next->Form->RestoreJobs();
  EXPECT_EQ(next->Form->JobCount(), 0);
  EXPECT_TRUE(ReadJobListFile(next->Form->JobListFile()).Jobs.empty());
}

TEST_F(JobListWindowTest, FolderWithSubfoldersGoesToMatchingSubfoldersOfTheOutputFolder) {
  const QString root = F->Dir.path() + "/in/tree";
  for (const QString &name : {QStringLiteral("clip.wav"), QStringLiteral("a/clip.wav"),
                              QStringLiteral("b/clip.wav"), QStringLiteral("b/c/d.wav")})
    F->MakeFile("tree/" + name);
  F->MakeTextFile("tree/b/notes.txt");
  std::filesystem::create_directory_symlink(root.toStdString(), (root + "/b/loop").toStdString());
  // A name no text can hold, in the folder itself and in a subfolder (removed here: the
  // temporary folder's own removal cannot name them).
  const std::string bad[] = {root.toStdString() + "/bad\xff.wav",
                             root.toStdString() + "/b/bad\xff.wav"};
  for (const std::string &file : bad)
    std::ofstream(file).put('x');
  const auto logsSkipped = [&](const QString &AFolder) {
    return Form().LogText().contains("***File name is no UTF-8 text, not added: " + AFolder +
                                     "/bad\\xFF.wav");
  };
  const QString out = Form().FileOutPutPath;
  // Already there: the job of that folder gets a free name there, the others keep theirs.
  QDir().mkpath(out + "/a");
  QFile(out + "/a/clip.mp3").open(QIODevice::WriteOnly);

  // Off, as by default: only the folder's own files.
  ChooseProfile(2, 0);
  F->Dialogs.Folders << root;
  Form().AddFolder();
  EXPECT_EQ(Column(Form(), jcOutputFile), QStringList{"clip.mp3"});
  EXPECT_TRUE(logsSkipped(root)) << Form().LogText().toStdString();
  EXPECT_FALSE(logsSkipped(root + "/b"));
  Form().btnClearClick();
  Form().Examined.clear();
  F->Tasks.Checked.clear();

  Form().Form5()->chkRecursiveAdd->setChecked(true);
  F->Dialogs.Folders << root;
  Form().AddFolder();
  // The folder's list is run from its last entry to its first, as for a flat folder.
  EXPECT_EQ(Column(Form(), jcOutputFile),
            (QStringList{"b/c/d.mp3", "b/clip.mp3", "a/clip_1.mp3", "clip.mp3"}));
  EXPECT_EQ(Form().Examined.size(), 5); // the text file is examined and refused, once
  EXPECT_TRUE(logsSkipped(root + "/b")) << Form().LogText().toStdString();
  ExpectRowsMatchTasks(Form(), F->Tasks);
  // The jobs as examined, in row order (the text file is refused before).
  ASSERT_EQ(F->Tasks.Checked.size(), 4u);
  EXPECT_EQ(QString::fromStdString(F->Tasks.Checked[2].Output.FileName), out + "/a/clip_1.mp3");
  EXPECT_TRUE(F->Tasks.Checked[2].Output.MakeFolders); // the folder is made when the job starts
  // Nothing is made in the output folder by adding.
  EXPECT_FALSE(QFileInfo::exists(out + "/b"));
  ExpectSaved();

  // Renaming and a new profile keep the subfolder.
  Select(0);
  Form().lvFilesDblClick();
  EXPECT_EQ(Form().edt->text(), "d");
  Form().edt->setText("e");
  Form().edtExit();
  EXPECT_EQ(Form().Job(0)->text(Col(jcOutputFile)), "b/c/e.mp3");
  ChooseProfile(2, 10);
  EXPECT_EQ(Form().Job(0)->text(Col(jcOutputFile)), "b/c/e.flac");

  // The start names each task's output in its subfolder, made when the task starts, and asks
  // for the kept date as the options say.
  Form().Form5()->chkKeepDates->setChecked(true);
  Form().btnStartClick();
  ExpectRowsMatchTasks(Form(), F->Tasks);
  for (int i = 0; i < Form().JobCount(); ++i) {
    const TFakeTask &task = F->Tasks.Tasks[i];
    EXPECT_EQ(QString::fromStdString(task.Output.FileName),
              out + "/" + Form().Job(i)->text(Col(jcOutputFile)));
    EXPECT_TRUE(task.Output.MakeFolders);
    EXPECT_TRUE(task.Output.KeepFileDate);
  }
  EXPECT_FALSE(QFileInfo::exists(out + "/b"));
  for (const std::string &file : bad)
    std::remove(file.c_str());
}

} // namespace
