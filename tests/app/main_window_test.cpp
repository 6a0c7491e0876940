/*
 * Drives the main converter window through a fixture that builds it with fake recorders for tasks,
 * dialogs and after-run actions, then checks what those recorders saw along with the rows'
 * columns, the option.ini values and the command state. Each test works the form through its click
 * handlers, its report calls (ShowTaskProgress, ShowTaskTermination) and the fixture's queued
 * dialog answers. A run moves the window from wsEmpty to wsReady when rows are added, then to
 * wsConverting, wsPaused or wsStopping, and reaches wsEnded only when a termination for task -1
 * arrives. Tests that stop a run install Tasks.OnStop, which runs inside the stop so it can look
 * at the stopping state and deliver the ends. Some start tests give TWindowFixture a callback that
 * writes option.ini in the app folder before the window reads it.
 */
#include "window_checks.h"

#include "about_box.h"
#include "change_combo_box.h"
#include "ff_logger.h"
#include "ff_utils.h"
#include "job_text.h"
#include "options_dialog.h"
#include "sync_call.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <chrono>
#include <map>

namespace {

using enum TWindowState;

// With no setup callback, the window writes every default setting, makes the default output folder
// and shows that folder in both the edit field and FileOutPutPath. The options dialog's controls
// mirror those defaults: Thread_Count 0 appears as "1" in the combo, and Thread_Priority 3 appears
// as rbNormal.
TEST(MainWindowStartTest, FirstStartWritesTheDefaults) {
  TWindowFixture f;
  TForm1 &form = *f.Form;
  const TIniFile &ini = form.Ini();
  const QString out = f.Context.Paths.DefaultOutPath;
  // ReadString's third argument is the fallback, so reading back "Error" means the key was never
  // written.
  EXPECT_EQ(ini.ReadString("OutPath", "OutPath", "Error"), out);
  EXPECT_EQ(ini.ReadString("Skin", "SetSkin", "Error"), "0");
  // These are the expected pairs of the Options section; the loop streams each key into its
  // failure message so that a mismatch names the setting.
  const std::pair<const char *, const char *> options[] = {
      {"Thread_Count", "0"},   {"After_Done", "0"},   {"Thread_Priority", "3"},
      {"Overwrite_File", "1"}, {"Show_Preview", "0"}, {"Restore_Jobs", "1"},
      {"Recursive_Add", "0"},  {"Keep_Dates", "0"},   {"Language", "auto"}};
  for (const auto &[key, value] : options)
    EXPECT_EQ(ini.ReadString("Options", key, "Error"), value) << key;
  EXPECT_TRUE(QFileInfo(out).isDir());
  EXPECT_EQ(form.Video_OutPut_Folder_Edit->text(), out);
  EXPECT_EQ(form.FileOutPutPath, out);

  TForm5 &options5 = *form.Form5();
  EXPECT_TRUE(options5.rbOpenFolder->isChecked());
  EXPECT_TRUE(options5.rbAutoRename->isChecked());
  EXPECT_EQ(options5.cbThreadCount->currentText(), "1");
  EXPECT_FALSE(options5.chkPreview->isChecked());
  EXPECT_TRUE(options5.rbNormal->isChecked());
  // Loading the defaults sends the preview setting to the tasks exactly once, as "preview 0",
  // because Show_Preview defaults to 0.
  EXPECT_EQ(f.Tasks.Calls, QStringList{"preview 0"});

  form.show();
  // Showing the window leaves it in wsEmpty, and start is not offered because there is nothing to
  // convert.
  ExpectCommands(form, wsEmpty, false);
  EXPECT_EQ(form.windowTitle(), "凌川安卓手机格式转换器");
  EXPECT_EQ(form.size(), QSize(803, 541));
  EXPECT_EQ(form.Form2()->windowTitle(), "关于软件");
  EXPECT_EQ(form.Form5()->windowTitle(), "选项");
  // The open filter must equal OpenDialogFilter(), the same filter the add-files dialog is later
  // given.
  EXPECT_EQ(form.OpenFilter(), OpenDialogFilter());
}

// Each case writes or leaves out OutPath before the window loads. A missing key, the literal
// fallback text "Error" and an empty value all fall back to the default folder, while a real path
// is kept as it is.
TEST(MainWindowStartTest, StoredOutputFolderIsUsedOrReplaced) {
  const struct {
    const char *Stored; // nullptr: no key
    bool WantDefault;
  } cases[] = {{nullptr, true}, {"Error", true}, {"", true}, {"mine", false}};
  for (const auto &c : cases) {
    QString mine;
    // The callback receives the app folder path and writes option.ini there, so the window reads
    // this file when it loads.
    TWindowFixture f([&](const QString &AAppFolder) {
      mine = AAppFolder + "stored/新 目录";
      TIniFile ini(AAppFolder + "option.ini");
      ini.WriteString("Skin", "SetSkin", "0");
      if (c.Stored)
        ini.WriteString("OutPath", "OutPath", c.WantDefault ? c.Stored : mine);
    });
    const QString want = c.WantDefault ? f.Context.Paths.DefaultOutPath : mine;
    EXPECT_EQ(f.Form->FileOutPutPath, want) << (c.Stored ? c.Stored : "missing");
    EXPECT_EQ(f.Form->Video_OutPut_Folder_Edit->text(), want);
    EXPECT_TRUE(QFileInfo(want).isDir()); // made when missing
    // The folder the window settles on is written back, so a bad stored value is replaced rather
    // than read again on the next start.
    EXPECT_EQ(f.Form->Ini().ReadString("OutPath", "OutPath", "Error"), want);
  }
}

// A plain file named "file" sits where the parent folder would be, so creating file/out must fail;
// the window still keeps the stored path instead of falling back to the default.
TEST(MainWindowStartTest, OutputFolderThatCannotBeMadeIsStillUsed) {
  QString blocked;
  TWindowFixture f([&](const QString &AAppFolder) {
    QFile file(AAppFolder + "file");
    file.open(QIODevice::WriteOnly);
    blocked = AAppFolder + "file/out";
    TIniFile(AAppFolder + "option.ini").WriteString("OutPath", "OutPath", blocked);
  });
  EXPECT_EQ(f.Form->FileOutPutPath, blocked);
  EXPECT_EQ(f.Form->Video_OutPut_Folder_Edit->text(), blocked);
}

// SetSkin 4 is not a skin the window knows, so it uses skin 0 and also rewrites the stored value
// to "0".
TEST(MainWindowStartTest, UnknownSkinIsReplacedByTheBuiltInOne) {
  TWindowFixture f([](const QString &AAppFolder) {
    TIniFile(AAppFolder + "option.ini").WriteString("Skin", "SetSkin", "4");
  });
  EXPECT_EQ(f.Form->SkinIndex(), 0);
  EXPECT_EQ(f.Form->Ini().ReadString("Skin", "SetSkin", "Error"), "0");
}

// Walks one run through every state. Start, pause and resume reach the tasks as "start N", "pause"
// and "resume", and the window reaches wsEnded only after the termination for task -1.
TEST_F(MainWindowTest, CommandsFollowTheStateThroughRunsPausesAndStops) {
  ExpectCommands(Form(), wsEmpty, false);
  AddJobs({"one.avi", "two.mkv"});
  ExpectCommands(Form(), wsReady, true);
  ExpectRowsMatchTasks(Form(), F->Tasks);

  // The count in "start 1" comes from the options dialog's thread count, which defaults to 1.
  Form().btnStartClick();
  ExpectCommands(Form(), wsConverting, false);
  EXPECT_EQ(F->Tasks.Calls.last(), "start 1");

  Form().btnPauseClick();
  ExpectCommands(Form(), wsPaused, false);
  EXPECT_EQ(F->Tasks.Calls.last(), "pause");
  Form().btnResumeClick();
  ExpectCommands(Form(), wsConverting, false);
  EXPECT_EQ(F->Tasks.Calls.last(), "resume");
  // Pausing again means the stop below begins from wsPaused rather than from a live conversion.
  Form().btnPauseClick();

  // Stopping while paused: the tasks report their ends during the stop, the last one with -1.
  TWindowState seenDuringStop = wsEmpty;
  // OnStop runs inside btnStopClick, so the state captured here is the one the window shows while
  // it waits for the tasks; the three terminations end the run from within that wait.
  F->Tasks.OnStop = [&] {
    seenDuringStop = Form().WindowState();
    ExpectCommands(Form(), wsStopping, true);
    Form().ShowTaskTermination(0, false, false, QString());
    Form().ShowTaskTermination(1, false, false, QString());
    Form().ShowTaskTermination(-1, true, false, QString());
  };
  Form().btnStopClick();
  EXPECT_EQ(seenDuringStop, wsStopping);
  ExpectCommands(Form(), wsEnded, true);
  // A stop is the user cancelling: the folder is not opened as if the work were done.
  EXPECT_TRUE(F->Actions.Calls.isEmpty()) << F->Actions.Calls.join(",").toStdString();
  // Session holds the inhibit switched on for the run and off at its end, followed by the summary;
  // a stop with two unfinished tasks counts both of them as not completed.
  EXPECT_EQ(F->Actions.Session, (QStringList{"inhibit 1", "inhibit 0",
                                             "转换已停止: 已转换 0 个文件，2 个文件没有完成"}));

  // After a stop the toolbar's 开始 runs the jobs again, and 暂停 is offered again.
  F->Tasks.OnStop = nullptr;
  // Clicking the real toolbar button, rather than calling btnStartClick, shows that the button is
  // both connected and enabled after a stop.
  Form().btnStart->click();
  ExpectCommands(Form(), wsConverting, false);
  // The new start hands out task numbers again from 1, in row order.
  EXPECT_EQ(Column(Form(), jcTaskNumber), (QStringList{"1", "2"}));

  // All tasks end by themselves: 开始 stays off, only 清空 leads on.
  Form().ShowTaskTermination(0, true, false, QString());
  Form().ShowTaskTermination(1, true, false, QString());
  Form().ShowTaskTermination(-1, true, false, QString());
  ExpectCommands(Form(), wsEnded, false);
  // Only a run that ends by itself performs the after-done action, which is open-folder by
  // default.
  EXPECT_EQ(F->Actions.Calls, QStringList{"open:" + Form().FileOutPutPath});
  EXPECT_EQ(F->Actions.Session.last(), "转换完成: 已转换 2 个文件，0 个文件没有完成");

  // Clearing drops every task and returns the window to wsEmpty with start turned off.
  Form().btnClearClick();
  ExpectCommands(Form(), wsEmpty, false);
  EXPECT_TRUE(F->Tasks.Tasks.empty());
}

// F1 is tried in the empty, ready, converting, paused and ended states; the window has to be
// active first, or QTest's key click would not reach it.
TEST_F(MainWindowTest, F1OpensTheHelpPageInEveryState) {
  Form().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
  // The expected action is the local help file written as a file URL, with the "url:" prefix the
  // action recorder uses.
  const QString page = "url:" + QUrl::fromLocalFile(F->AppFolder + "docs/help.html").toString();
  auto pressF1 = [&] {
    F->Actions.Calls.clear();
    QTest::keyClick(&Form(), Qt::Key_F1);
    // The state is streamed as an int so that a failure shows which state lost the shortcut.
    EXPECT_EQ(F->Actions.Calls, QStringList{page}) << static_cast<int>(Form().WindowState());
  };
  pressF1();
  AddJobs({"a.avi"});
  pressF1();
  Form().btnStartClick();
  pressF1();
  Form().btnPauseClick();
  pressF1();
  Form().ShowTaskTermination(-1, true, false, QString());
  pressF1();
}

TEST_F(MainWindowTest, AboutAndOptionsAreShownModally) {
  Form().mnuAbout->trigger();
  Form().mnuOptions->trigger();
  Form().btnOptions->click();
  // Modals records each modal show by form name; the menu item and the toolbar button each open
  // Form5, which is why Form5 appears twice.
  EXPECT_EQ(F->Dialogs.Modals, (QStringList{"Form2", "Form5", "Form5"}));
}

// Options changed in the dialog are read at the moment of start, without the dialog ever being
// accepted. Thread count 3 and rbLowest reach the tasks as "priority 1", then "clear", then "start
// 3".
TEST_F(MainWindowTest, StartTakesCountAndPriorityFromTheOptionsAsTheyStand) {
  AddJobs({"a.avi", "b.avi", "c.avi", "d.avi", "e.avi"});
  TForm5 &options = *Form().Form5();
  options.cbThreadCount->setCurrentText("3");
  options.rbLowest->setChecked(true);
  F->Tasks.Calls.clear();
  Form().btnStartClick();
  EXPECT_EQ(F->Tasks.Calls, (QStringList{"priority 1", "clear", "start 3"}));
  // One task per row, in row order.
  const QStringList inputs = Column(Form(), jcInputFile);
  EXPECT_EQ(F->Tasks.Files(), std::vector<QString>(inputs.begin(), inputs.end()));
}

// Both ways a start can be refused are tried after a MoveJobUp, so row order and task numbers
// disagree. A refused start must return to wsReady, leave no task and blank every number. Later
// removes and adds must not touch tasks until a start succeeds.
TEST_F(MainWindowTest, AStartRefusedPartWayLeavesNoTaskAndEditsGoOnRightAfterIt) {
  // Why the start is refused: an input that cannot be opened (the third row's), or an output
  // folder that cannot be made.
  const struct {
    const char *Name;
    // Break makes the start fail and Mend undoes that before the rest of the case; Says is the
    // beginning of the one expected message.
    std::function<void()> Break, Mend;
    QString Says;
  } cases[] = {
      {"input", [this] { F->Tasks.Unopenable << Form().Job(2)->text(Col(jcInputFile)); },
       [this] { F->Tasks.Unopenable.clear(); }, "无法打开文件，转换没有开始："},
      {"folder", [this] { Form().FileOutPutPath = F->MakeTextFile("not_a_folder") + "/out"; },
       [this] { Form().FileOutPutPath = F->Dir.path() + "/out"; },
       "无法创建输出目录，转换没有开始："},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    // Clearing first resets the rows and tasks, so the second case starts from the same four rows
    // as the first.
    Form().btnClearClick();
    F->Dialogs.Messages.clear();
    F->Tasks.Calls.clear();
    AddJobs({"a.avi", "b.avi", "c.avi", "d.avi"});
    ExpectRowsMatchTasks(Form(), F->Tasks);
    Select(3);
    Form().MoveJobUp(); // the rows' numbers are out of order before the start
    c.Break();
    Form().btnStartClick();
    ExpectCommands(Form(), wsReady, true);
    // A successful start with the default thread count would record "start 1", so its absence
    // shows the tasks were never started.
    EXPECT_FALSE(F->Tasks.Calls.contains("start 1"));
    ASSERT_EQ(F->Dialogs.Messages.size(), 1);
    EXPECT_TRUE(F->Dialogs.Messages[0].startsWith(c.Says)) << F->Dialogs.Messages[0].toStdString();
    // Nothing the start made is kept, and no row names a task.
    EXPECT_TRUE(F->Tasks.Tasks.empty());
    // Four empty strings: the column stays, but every row's number has been cleared.
    EXPECT_EQ(Column(Form(), jcTaskNumber), QStringList(4, QString()));
    ExpectRowsMatchTasks(Form(), F->Tasks, false);
    c.Mend();

    // Removing a row without a task removes no task and renumbers nothing.
    F->Tasks.Calls.clear();
    Select(0);
    Form().btnRemoveClick();
    EXPECT_FALSE(F->Tasks.Calls.join(",").contains("remove"))
        << F->Tasks.Calls.join(",").toStdString();
    ExpectRowsMatchTasks(Form(), F->Tasks, false);
    ExpectCommands(Form(), wsReady, true);
    // New rows get no task either until the start; removing one removes none.
    AddJobs({"e.avi"});
    AddJobs({"f.avi"});
    ExpectRowsMatchTasks(Form(), F->Tasks, false);
    // After one remove and two adds there are five rows; removing the fourth leaves four, none of
    // them numbered.
    Select(3);
    Form().btnRemoveClick();
    EXPECT_FALSE(F->Tasks.Calls.join(",").contains("remove"));
    EXPECT_EQ(Column(Form(), jcTaskNumber), QStringList(4, QString()));
    // The next start builds every row's task again.
    Form().btnStartClick();
    ExpectCommands(Form(), wsConverting, false);
    EXPECT_EQ(Column(Form(), jcTaskNumber), (QStringList{"1", "2", "3", "4"}));
    ExpectRowsMatchTasks(Form(), F->Tasks);
    // Ending the run means the next case's clear begins from wsEnded rather than from a live
    // conversion.
    Form().ShowTaskTermination(-1, true, false, QString());
  }
}

// A start asked for while the stop is still waiting on the tasks is refused with only a status
// message; the cells, task calls and task list all stay exactly as they were.
TEST_F(MainWindowTest, AStartWhileAStopIsDeliveredChangesNoRowAndBuildsNoTask) {
  AddJobs({"a.avi", "b.avi", "c.avi"});
  Form().btnStartClick();
  ExpectRowsMatchTasks(Form(), F->Tasks);
  Select(0);
  Form().MoveJobDown();
  // Takes a snapshot of every cell, row by row, used to prove that the refused starts changed
  // nothing.
  const auto rows = [this] {
    QStringList all;
    for (int i = 0; i < Form().JobCount(); ++i)
      for (int c = 0; c < JobColumnCount; ++c)
        all << Form().Job(i)->text(c);
    return all;
  };
  bool ran = false;
  F->Tasks.OnStop = [&] {
    // The stop's wait serves the window: the toolbar's 开始 is on and may be clicked.
    ExpectCommands(Form(), wsStopping, true);
    EXPECT_EQ(Form().statusBar()->currentMessage(), "正在停止转换，请稍候……");
    // One task reports its end before the starts are tried, so the refusal is checked with the
    // stop part-way through.
    Form().ShowTaskTermination(0, false, false, QString());
    const QStringList before = rows();
    const QStringList calls = F->Tasks.Calls;
    const std::vector<QString> tasks = F->Tasks.Files();
    // All three ways to start are tried: the toolbar button, the menu action and the handler
    // itself.
    Form().btnStart->click();
    Form().mnuStart->trigger();
    Form().btnStartClick();
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(F->Tasks.Calls, calls);
    EXPECT_EQ(F->Tasks.Files(), tasks);
    EXPECT_TRUE(F->Dialogs.Messages.isEmpty());
    EXPECT_EQ(Form().statusBar()->currentMessage(), KStoppingStartRefused);
    ExpectCommands(Form(), wsStopping, true);
    ExpectRowsMatchTasks(Form(), F->Tasks);
    Form().ShowTaskTermination(1, false, false, QString());
    Form().ShowTaskTermination(2, false, false, QString());
    Form().ShowTaskTermination(-1, true, false, QString());
    ran = true;
  };
  Form().btnStopClick();
  ASSERT_TRUE(ran);
  ExpectCommands(Form(), wsEnded, true);
  EXPECT_EQ(Form().statusBar()->currentMessage(), "转换已停止：已转换 0 个文件，3 个文件没有完成");
  // Once the stop is over, 开始 starts every row again.
  F->Tasks.OnStop = nullptr;
  Form().btnStart->click();
  ExpectCommands(Form(), wsConverting, false);
  EXPECT_EQ(Column(Form(), jcTaskNumber), (QStringList{"1", "2", "3"}));
  ExpectRowsMatchTasks(Form(), F->Tasks);
}

// Reports carry a task number, not a row, so after rows move the window has to find the row whose
// task number matches; task index i shows as number i+1.
TEST_F(MainWindowTest, ProgressAndTerminationFillTheRowOfTheirTask) {
  AddJobs({"a.avi", "b.avi", "c.avi"});
  Form().btnStartClick();
  // Rows moved during the run keep their task: the report finds the row by its number.
  Select(0);
  Form().MoveJobDown();
  QTreeWidgetItem *task0 = Form().Job(1);
  // Row 0 moved down, so the task numbered 1 now sits in the second row.
  ASSERT_EQ(task0->text(Col(jcTaskNumber)), "1");

  // Each report gives the position and length in microseconds, the frame rate and the bytes
  // written, plus the texts expected in the row.
  const struct {
    int64_t Current, Total;
    int FPS;
    int64_t Size;
    const char *Progress, *FPSText, *Position, *SizeText;
  } reports[] = {
      {65'000'000, 130'000'000, 25, 1572864, "50%", "25", "00:01:05", "1.5MB"},
      {66'500'000, 130'000'000, 0, 1600000, "51%", "25", "00:01:06", "1.53MB"}, // FPS kept
      {90'000'000'000, 0, 30, 10485760, "N/A", "30", "25:00:00", "10MB"},
  };
  // Worked values: 65,000,000 of 130,000,000 is 50% at 00:01:05, and 1572864 bytes is 1.5MB. 66.5
  // of 130 truncates to 51%, and an FPS of 0 keeps the 25 already shown. A length of 0 gives
  // "N/A", and 90,000 s shows as 25:00:00.
  for (const auto &r : reports) {
    Form().ShowTaskProgress(0, r.Current, r.Total, r.FPS, r.Size);
    EXPECT_EQ(task0->text(Col(jcProgress)), r.Progress);
    EXPECT_EQ(task0->text(Col(jcFPS)), r.FPSText);
    EXPECT_EQ(task0->text(Col(jcPosition)), r.Position);
    EXPECT_EQ(task0->text(Col(jcConvertedSize)), r.SizeText);
  }
  // The last report had a length of 0, so no time-left estimate can be made and the column stays
  // empty.
  EXPECT_EQ(task0->text(KTimeLeftColumn), ""); // no length, no estimate
  // The estimate goes by the pace and bit rate so far: half done at 1.5MB ends near 3MB.
  Form().ShowTaskProgress(0, 50, 100, 25, 1572864);
  EXPECT_TRUE(task0->toolTip(Col(jcProgress)).contains("预计大小 约 3MB"))
      << task0->toolTip(Col(jcProgress)).toStdString();
  // Elapsed time in a test is under a minute, so only the hour and minute fields are fixed.
  EXPECT_TRUE(task0->toolTip(Col(jcProgress)).startsWith("已用时间 00:00:"));
  // The time left has a column of its own, beside the frame rate.
  const QString left = task0->text(KTimeLeftColumn);
  EXPECT_TRUE(QRegularExpression("^00:00:\\d\\d$").match(left).hasMatch()) << left.toStdString();
  EXPECT_TRUE(task0->toolTip(Col(jcProgress)).contains("剩余时间 约 " + left));
  // The time-left column is placed on screen directly after the FPS column, whatever its logical
  // index.
  EXPECT_EQ(Form().lvFiles->header()->visualIndex(KTimeLeftColumn),
            Form().lvFiles->header()->visualIndex(Col(jcFPS)) + 1);
  EXPECT_EQ(Form().Job(0)->text(Col(jcProgress)), ""); // other rows untouched

  // A successful end forces the row to 100% and clears its time left.
  Form().ShowTaskTermination(0, true, false, QString());
  EXPECT_EQ(task0->text(Col(jcProgress)), "100%");
  EXPECT_EQ(task0->text(KTimeLeftColumn), ""); // nothing left once it ends
  Form().ShowTaskProgress(2, 10, 100, 5, 1);
  // A failure with a message keeps the last progress of 10% and raises a warning made of the
  // window title, a bar and the message.
  Form().ShowTaskTermination(2, false, true, "Error while opening encoder");
  EXPECT_EQ(Form().Job(2)->text(Col(jcProgress)), "10%"); // a failed task keeps its last progress
  EXPECT_EQ(F->Dialogs.Warnings,
            QStringList{"凌川安卓手机格式转换器 | Error while opening encoder"});
  ExpectCommands(Form(), wsConverting, false); // the others carry on
  // There are only three tasks, so a report for task 7 must be dropped without touching any row.
  Form().ShowTaskProgress(7, 1, 2, 1, 1);      // no such task: nothing happens

  // Moved again after reports found their rows: the next report follows its task.
  Select(0);
  Form().MoveJobDown();
  Form().MoveJobDown();
  // Numbers went 2,1,3, then 1,2,3, then 1,3,2. Task 1 (number 2) at 25% lands in the last row and
  // task 2 (number 3) at 75% in the middle row.
  ASSERT_EQ(Column(Form(), jcTaskNumber), (QStringList{"1", "3", "2"}));
  Form().ShowTaskProgress(1, 25, 100, 5, 1);
  Form().ShowTaskProgress(2, 75, 100, 5, 1);
  EXPECT_EQ(Column(Form(), jcProgress), (QStringList{"100%", "75%", "25%"}));
  // The time left moves with its row.
  Select(1);
  Form().MoveJobUp();
  EXPECT_EQ(Form().Job(1)->text(KTimeLeftColumn), "");
  EXPECT_FALSE(Form().Job(0)->text(KTimeLeftColumn).isEmpty());
}

// Every after-done choice runs twice, once ending by itself and once stopped; the action is
// expected only when the run ends by itself.
TEST_F(MainWindowTest, AfterDoneActionRunsOnlyWhenTheRunEndsByItself) {
  const QString sound = F->AppFolder + "sounds/ring001.wav";
  const struct {
    // This is a pointer to a radio-button member of TForm5, applied to the live dialog with ->*,
    // so one table can drive every choice.
    QRadioButton *TForm5::*Radio;
    bool SoundThere;
    QStringList Want; // when the run ends by itself
  } cases[] = {
      {&TForm5::rbOpenFolder, true, {"open:" + Form().FileOutPutPath}},
      {&TForm5::rbShutDown, true, {"shutdown"}},
      {&TForm5::rbPlaySound, true, {"sound:" + sound}},
      {&TForm5::rbPlaySound, false, {}},
      {&TForm5::rbDoNothing, true, {}},
  };
  for (const auto &c : cases) {
    for (const bool stopped : {false, true}) {
      SCOPED_TRACE(c.Want.join(",").toStdString() + (stopped ? " stopped" : " ended"));
      Form().btnClearClick();
      AddJobs({"a.avi"});
      // The sound file is removed and then made again only when the case wants it, so a missing
      // file must produce no sound call at all.
      QFile::remove(sound);
      if (c.SoundThere) {
        QDir().mkpath(F->AppFolder + "sounds");
        QFile(sound).open(QIODevice::WriteOnly);
      }
      (Form().Form5()->*c.Radio)->setChecked(true);
      F->Actions.Calls.clear();
      F->Dialogs.Countdowns.clear();
      Form().btnStartClick();
      // OnStop is installed for both branches but only btnStopClick triggers it; it reports the
      // single task as unfinished and then closes the run.
      F->Tasks.OnStop = [this] {
        Form().ShowTaskTermination(0, false, false, QString());
        Form().ShowTaskTermination(-1, true, false, QString());
      };
      if (stopped) {
        Form().btnStopClick();
      } else {
        Form().ShowTaskTermination(0, true, false, QString());
        Form().ShowTaskTermination(-1, true, false, QString());
      }
      F->Tasks.OnStop = nullptr;
      EXPECT_EQ(F->Actions.Calls, stopped ? QStringList() : c.Want);
      // The power-off comes only after its countdown, and never after a stop.
      EXPECT_EQ(F->Dialogs.Countdowns, !stopped && c.Radio == &TForm5::rbShutDown
                                           ? std::vector<int>{60}
                                           : std::vector<int>());
    }
  }
}

// Each case changes one fake outcome between the start and the run's end: power-off accepted or
// refused, countdown cancelled, no file browser, or the folder deleted. Every failure must leave a
// "***" line in the log.
TEST_F(MainWindowTest, ThePowerOffCanBeCancelledAndEveryFailedActionIsLogged) {
  const QString folder = Form().FileOutPutPath;
  const struct {
    const char *Name;
    QRadioButton *TForm5::*Radio;
    std::function<void()> Set;
    QStringList Want;
    QString Log;    // in the log; empty: no "***" line about the action
    QString Status; // the status bar's message; empty: the run's summary
  } cases[] = {
      {"powered off",
       &TForm5::rbShutDown,
       [this] { F->Actions.ShutDownAccepted = true; },
       {"shutdown"},
       "",
       ""},
      {"power-off refused",
       &TForm5::rbShutDown,
       [] {},
       {"shutdown"},
       "***Power-off refused by the system, the computer stays on",
       "系统拒绝关闭计算机，计算机将继续运行"},
      {"countdown cancelled",
       &TForm5::rbShutDown,
       [this] { F->Dialogs.CountdownRunsOut = false; },
       {},
       "***Power-off cancelled, the computer stays on",
       "已取消自动关闭计算机，计算机将继续运行"},
      {"no file browser",
       &TForm5::rbOpenFolder,
       [this] { F->Actions.FolderOpens = false; },
       {"open:" + folder},
       "***Cannot open the output folder, no file browser took it: " + folder,
       ""},
      {"folder gone",
       &TForm5::rbOpenFolder,
       [folder] { QDir(folder).removeRecursively(); },
       {},
       "***Cannot open the output folder, it is gone: " + folder,
       ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    Form().btnClearClick();
    Form().ClearLog();
    // Every fake is reset and the folder made again, because a previous case may have changed a
    // fake or removed the folder.
    F->Actions.Calls.clear();
    F->Actions.FolderOpens = true;
    F->Actions.ShutDownAccepted = false;
    F->Dialogs.CountdownRunsOut = true;
    QDir().mkpath(folder);
    AddJobs({"a.avi"});
    (Form().Form5()->*c.Radio)->setChecked(true);
    Form().btnStartClick();
    // Set runs after the start, so the "folder gone" case deletes the very folder the finished run
    // would open.
    c.Set();
    Form().ShowTaskTermination(0, true, false, QString());
    Form().ShowTaskTermination(-1, true, false, QString());
    EXPECT_EQ(F->Actions.Calls, c.Want);
    if (c.Log.isEmpty()) {
      EXPECT_FALSE(Form().LogText().contains("***Power-off")) << Form().LogText().toStdString();
      EXPECT_FALSE(Form().LogText().contains("***Cannot open")) << Form().LogText().toStdString();
    } else {
      EXPECT_TRUE(Form().LogText().contains(c.Log)) << Form().LogText().toStdString();
    }
    if (!c.Status.isEmpty()) {
      EXPECT_EQ(Form().statusBar()->currentMessage(), c.Status);
    }
  }
}

// Closing during a run sends "detach" before "stop", so reports that arrive during the stop are
// ignored. The first row keeps 25% (1,000,000 of 4,000,000), and no after-done action runs.
TEST_F(MainWindowTest, ClosingDuringARunStopsTheTasksAndTouchesNoRow) {
  AddJobs({"a.avi", "b.avi"});
  Form().btnStartClick();
  Form().ShowTaskProgress(0, 1'000'000, 4'000'000, 10, 1000);
  F->Tasks.Calls.clear();
  F->Tasks.OnStop = [&] {
    // Late reports of the stopping tasks change nothing.
    Form().ShowTaskProgress(0, 2'000'000, 4'000'000, 10, 2000);
    Form().ShowTaskTermination(1, true, false, QString());
    Form().ShowTaskTermination(-1, true, false, QString());
  };
  EXPECT_TRUE(Form().close());
  EXPECT_EQ(F->Tasks.Calls, (QStringList{"detach", "stop"}));
  EXPECT_EQ(Column(Form(), jcProgress), (QStringList{"25%", ""}));
  EXPECT_TRUE(F->Actions.Calls.isEmpty());
  // On close the window must remove its hook from the logger.
  EXPECT_FALSE(GetLogger()->HasOnLog());
}

// A library warning logged with a null context reaches the log panel in a line that carries the
// calling thread's id.
TEST_F(MainWindowTest, LibraryLogLinesReachTheLog) {
  GetLogger()->Log(nullptr, llWarning, "Past duration too large");
  EXPECT_TRUE(Form().LogText().contains(
      QStringLiteral("#%1.4: Past duration too large").arg(CurrentThreadID())));
  Form().mnuShowLog->setChecked(true);
  EXPECT_TRUE(Form().frmLog->isVisible());
  // Closing the log frame unchecks the menu item, which keeps the two in step.
  Form().frmLog->close();
  EXPECT_FALSE(Form().mnuShowLog->isChecked());
}

TEST_F(MainWindowTest, AClosedLogKeepsTheNewestLinesAndShowsThemWhenOpened) {
  // Lines of several lines each, more than the panel keeps, while it is closed.
  for (int i = 0; i < KLogLines / 2 + 10; ++i)
    Form().AppendLog(QStringLiteral("line %1\nsecond %1").arg(i));
  // Serving events for 50 ms gives any deferred flush a chance to run; the closed panel must still
  // hold only its single empty block.
  WaitServing([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(Form().mmoLog->document()->blockCount(), 1); // nothing laid out yet
  Form().mnuShowLog->setChecked(true);
  const QTextDocument &shown = *Form().mmoLog->document();
  EXPECT_EQ(shown.blockCount(), KLogLines);
  EXPECT_EQ(shown.firstBlock().text(), QStringLiteral("line 10"));
  EXPECT_EQ(shown.lastBlock().text(), QStringLiteral("second %1").arg(KLogLines / 2 + 9));
  // Open, the panel takes new lines as they come.
  Form().AppendLog(QStringLiteral("one more"));
  // The open panel is fed asynchronously, hence the wait; the block count stays at KLogLines
  // because the oldest line is dropped.
  EXPECT_TRUE(
      WaitServing([&] { return shown.lastBlock().text() == "one more"; }, std::chrono::seconds(5)));
  EXPECT_EQ(shown.blockCount(), KLogLines);
  Form().frmLog->close();
}

TEST_F(MainWindowTest, SeveralFilesAreAddedLastFirstAndTheLastRowSelected) {
  AddJobs({"1.avi", "2 空格.mp4", "3 \"q\".mkv"});
  EXPECT_EQ(Column(Form(), jcOutputFile), (QStringList{"3 \"q\".avi", "2 空格.avi", "1.avi"}));
  EXPECT_EQ(Form().SelectedJob(), Form().Job(2));
  EXPECT_EQ(Form().T_Movie_PLayer_FileName, Form().Job(2)->text(Col(jcInputFile)));
  EXPECT_EQ(Form().LogText().count("***Can do convert."), 3);
  EXPECT_EQ(F->Dialogs.Titles, QStringList{"打开文件"});
  EXPECT_EQ(F->Dialogs.Filters, QStringList{OpenDialogFilter()});
  ExpectRowsMatchTasks(Form(), F->Tasks);
}

// Because files are taken last-first, c.avi is added before any failure is met. A file that cannot
// be examined is skipped and adding goes on; the other failures end the add and leave no
// selection.
TEST_F(MainWindowTest, AddsEndEarlyOrGoOnAsEachFailureSays) {
  const struct {
    QStringList Names; // in dialog order; "missing" names are not created
    QStringList WantRows;
    bool WantSelection;
  } cases[] = {
      {{"a.avi", "bad.avi", "c.avi"}, {"c.avi", "a.avi"}, true}, // not examined: go on
      {{"a.avi", "notask.avi", "c.avi"}, {"c.avi"}, false},      // no task: end
      {{"a.avi", "noout.avi", "c.avi"}, {"c.avi"}, false},       // no output: end
      {{"a.avi", "missing.avi", "c.avi"}, {"c.avi"}, false},     // vanished: end
      {{"missing.avi", "c.avi"}, {}, false},                     // first one missing: nothing
  };
  for (const auto &c : cases) {
    Form().btnClearClick();
    QStringList files;
    // A name starting with "missing" only gets a path, one starting with "bad" gets a text file,
    // and the rest get a file from MakeFile.
    for (const QString &n : c.Names)
      files << (n.startsWith("missing") ? F->Dir.path() + "/in/" + n
                : n.startsWith("bad")   ? F->MakeTextFile(n)
                                        : F->MakeFile(n));
    F->Dialogs.FileLists.push_back(files);
    Form().AddFiles();
    QStringList rows;
    for (const QString &p : Column(Form(), jcInputFile))
      rows << QFileInfo(p).fileName();
    EXPECT_EQ(rows, c.WantRows) << c.Names.join(",").toStdString();
    EXPECT_EQ(Form().SelectedJob() != nullptr, c.WantSelection);
  }
  // The status bar counts what the last add took and refused.
  F->Dialogs.FileLists.push_back({F->MakeFile("x.avi"), F->MakeTextFile("bad.avi")});
  Form().AddFiles();
  // x.avi is taken and the text-file bad.avi refused, so the status bar reports one of each.
  EXPECT_TRUE(Form().statusBar()->currentMessage().startsWith("已添加 1 个文件，1 个文件不能转换"));
}

// Dropped files and folders are added while adding is allowed: a folder contributes its files and
// a missing path is skipped. Once a run has started, the list refuses drops.
TEST_F(MainWindowTest, DroppedFilesAndFoldersAreAddedWhileAddingIsOffered) {
  const QString file = F->MakeFile("dropped.avi");
  const QString folder = F->Dir.path() + "/dropfolder";
  QDir().mkpath(folder);
  F->MakeFile("../dropfolder/inner.mkv");
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(folder),
                QUrl::fromLocalFile(F->Dir.path() + "/nothing-here.avi")});
  // Sends a drag-enter and then a drop, as a real drag would, and returns whether the drop was
  // accepted.
  auto drop = [&](QWidget *ATarget) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(ATarget, &enter);
    QDropEvent dropped(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(ATarget, &dropped);
    return dropped.isAccepted();
  };
  EXPECT_TRUE(drop(Form().pnlEmptyList)); // the picture over the empty list takes drops too
  QStringList rows;
  for (const QString &p : Column(Form(), jcInputFile))
    rows << QFileInfo(p).fileName();
  EXPECT_EQ(rows, (QStringList{"dropped.avi", "inner.mkv"}));

  Form().btnStartClick();
  EXPECT_FALSE(drop(Form().lvFiles->viewport()));
  EXPECT_EQ(Form().JobCount(), 2);
}

// A folder add examines only the chosen folder's direct files, never sub/, so clip.avi is not
// looked at. With only non-media files nothing is added and one message is shown.
TEST_F(MainWindowTest, FolderAddLooksAtItsOwnFilesOnly) {
  const QString folder = F->Dir.path() + "/folder";
  QDir().mkpath(folder + "/sub");
  F->MakeTextFile("../folder/bad1.txt");
  F->MakeTextFile("../folder/bad2.doc");
  F->MakeFile("../folder/sub/clip.avi");
  F->Dialogs.Folders << folder;
  Form().AddFolder();
  EXPECT_EQ(Form().JobCount(), 0);
  EXPECT_EQ(Form().Examined, (QStringList{folder + "/bad2.doc", folder + "/bad1.txt"}));
  EXPECT_EQ(F->Dialogs.Messages, QStringList{"在该目录没有发现可以用的视频或音频文件！"});
  EXPECT_EQ(F->Dialogs.Titles, QStringList{"选择目录"});

  F->MakeFile("../folder/a.avi");
  // AddFolderCore takes the path directly, without the dialog; with a.avi present one row is added
  // and selected, and no new message appears.
  Form().AddFolderCore(folder);
  EXPECT_EQ(Form().JobCount(), 1);
  EXPECT_EQ(F->Dialogs.Messages.size(), 1);
  EXPECT_EQ(Form().SelectedJob(), Form().Job(0));

  Form().AddFolder(); // cancelled
  // Both a cancelled dialog and a missing folder add nothing and raise no message.
  Form().AddFolderCore(folder + "/missing");
  EXPECT_EQ(Form().JobCount(), 1);
  EXPECT_EQ(F->Dialogs.Messages.size(), 1);
}

// Adding a folder and starting a run open every file on the main thread; the window's timers
// (repaints, the preview's clock) must go on between the files, even before the progress dialog
// shows.
TEST_F(MainWindowTest, LongLoopsOverTheRowsKeepTheEventLoopTurning) {
  const QString folder = F->Dir.path() + "/folder";
  // Enough files that the loops take longer than the window's serving interval.
  constexpr int KFiles = 30;
  for (int i = 0; i < KFiles; ++i)
    F->MakeFile(QStringLiteral("../folder/%1.avi").arg(i));
  const struct {
    const char *What;
    std::function<void()> Action;
    std::function<qsizetype()> Done; // files handled so far
  } cases[] = {
      {"add folder", [&] { Form().AddFolderCore(folder); }, [&] { return Form().Examined.size(); }},
      {"start", [&] { Form().btnStartClick(); },
       [&] { return static_cast<qsizetype>(F->Tasks.Tasks.size()); }},
  };
  Form().AddFolder(); // loads the libraries; the folder dialog is cancelled
  for (const auto &c : cases) {
    bool between = false; // a tick came after the first file and before the last
    QTimer timer;
    // A zero-interval timer fires each time the event loop turns; one tick that sees some, but not
    // all, files done proves the loop ran part-way through the action.
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const qsizetype done = c.Done();
      between = between || (done > 0 && done < KFiles);
    });
    timer.start(0);
    c.Action();
    EXPECT_TRUE(between) << c.What;
  }
  EXPECT_EQ(Form().JobCount(), KFiles);
  EXPECT_TRUE(F->Tasks.Calls.contains("start 1"));
}

// Each one-file add takes the next path from the Files queue. The second add selects its own new
// row and leaves the edit made to the first row in place.
TEST_F(MainWindowTest, OneFileAddSelectsTheNewRowAndLeavesOthersAlone) {
  F->Dialogs.Files << F->MakeFile("first.avi") << F->MakeFile("second.avi");
  Form().btnAddClick();
  Form().Job(0)->setText(Col(jcAudioCodec), "mine");
  Form().btnAddClick();
  EXPECT_EQ(Form().JobCount(), 2);
  EXPECT_EQ(Form().SelectedJob(), Form().Job(1));
  EXPECT_EQ(Form().Job(0)->text(Col(jcAudioCodec)), "mine");
  Form().btnAddClick();                      // cancelled
  Form().AddFileCore(F->Dir.path() + "/in"); // a folder is no file
  EXPECT_EQ(Form().JobCount(), 2);
}

// Remove needs a selection. It tells the tasks to drop the removed one ("remove 1" for the middle
// row), renumbers the rest and selects the first row.
TEST_F(MainWindowTest, RemoveRenumbersAndSelectsTheFirstRow) {
  AddJobs({"3.avi", "2.avi", "1.avi"});
  // The rows get their tasks at the start, and keep them after the run.
  Form().btnStartClick();
  Form().ShowTaskTermination(-1, true, false, QString());
  ASSERT_EQ(Column(Form(), jcTaskNumber), (QStringList{"1", "2", "3"}));
  Form().lvFiles->clearSelection();
  Form().btnRemoveClick();
  EXPECT_EQ(F->Dialogs.Messages, QStringList{"请先选择您需要删除的项目！"});
  EXPECT_EQ(Form().JobCount(), 3);

  Select(1);
  Form().btnRemoveClick();
  EXPECT_EQ(F->Tasks.Calls.last(), "remove 1");
  EXPECT_EQ(Column(Form(), jcTaskNumber), (QStringList{"1", "2"}));
  EXPECT_EQ(Form().SelectedJob(), Form().Job(0));
  ExpectRowsMatchTasks(Form(), F->Tasks);
  ExpectCommands(Form(), wsReady, true);

  // The first row is selected after each removal, so two more removes empty the list and return it
  // to wsEmpty.
  Form().btnRemoveClick();
  Form().btnRemoveClick();
  ExpectCommands(Form(), wsEmpty, false);
  ExpectRowsMatchTasks(Form(), F->Tasks);
}

// AddJobs reverses the order, so the rows hold a, b, c. Moving the first row up, moving with
// nothing selected, and moving the last row down each leave the order unchanged.
TEST_F(MainWindowTest, MovesExchangeRowsAndStopAtTheEnds) {
  AddJobs({"c.avi", "b.avi", "a.avi"}); // rows a, b, c
  const QStringList start = Column(Form(), jcInputFile);
  const QStringList numbers = Column(Form(), jcTaskNumber);

  Select(0);
  Form().MoveJobUp();
  Form().lvFiles->clearSelection();
  Form().MoveJobDown(); // nothing selected
  Select(2);
  Form().MoveJobDown();
  EXPECT_EQ(Column(Form(), jcInputFile), start);

  // Row 2 is still selected, so moving it up swaps rows 1 and 2 together with their numbers; the
  // selection and the player's file follow the moved row.
  Form().MoveJobUp();
  EXPECT_EQ(Column(Form(), jcInputFile), (QStringList{start[0], start[2], start[1]}));
  EXPECT_EQ(Column(Form(), jcTaskNumber), (QStringList{numbers[0], numbers[2], numbers[1]}));
  EXPECT_EQ(Form().SelectedJob(), Form().Job(1));
  EXPECT_EQ(Form().T_Movie_PLayer_FileName, start[2]);
  ExpectRowsMatchTasks(Form(), F->Tasks);

  // Moving stays possible during a run.
  Form().btnStartClick();
  // The selected row 1, now holding c, moves to row 0 even while the run is going.
  Form().mnuMoveUp->trigger();
  EXPECT_EQ(Form().Job(0)->text(Col(jcInputFile)), start[2]);
}

// Rename shows the output name without its extension. An empty name, or one containing a slash, is
// refused and leaves the box open; an accepted name gets the current profile's extension.
TEST_F(MainWindowTest, RenameTakesANameWithoutFolderAndTheProfileExtension) {
  AddJobs({"clip.avi"});
  QTreeWidgetItem *row = Form().Job(0);
  ASSERT_EQ(row->text(Col(jcOutputFile)), "clip.avi");

  Form().lvFiles->clearSelection();
  Form().BeginRename();
  EXPECT_EQ(F->Dialogs.Messages, QStringList{"请先选中您需要重命名的项目！"});
  // A double-click with nothing selected does nothing at all, unlike BeginRename, which shows a
  // message.
  Form().lvFilesDblClick(); // nothing selected: no message, no box
  EXPECT_EQ(F->Dialogs.Messages.size(), 1);
  EXPECT_FALSE(Form().edt->isVisible());

  Select(0);
  Form().btnRename->click();
  ASSERT_TRUE(Form().edt->isVisible());
  EXPECT_EQ(Form().edt->text(), "clip");
  for (const char *refused : {"", "../up", "sub/name"}) {
    EXPECT_FALSE(Form().CommitRename(refused)) << refused;
    EXPECT_TRUE(Form().edt->isVisible());
    EXPECT_EQ(row->text(Col(jcOutputFile)), "clip.avi");
  }
  EXPECT_TRUE(Form().CommitRename("新 名字 \"1\""));
  EXPECT_FALSE(Form().edt->isVisible());
  EXPECT_EQ(row->text(Col(jcOutputFile)), "新 名字 \"1\".avi");

  // The extension comes from the caption of the profile now selected.
  Form().bsSkinOfficeComboBox2->SetItemIndex(2);  // 常用音频
  Form().bsSkinOfficeComboBox1->SetItemIndex(10); // FLAC-音频格式(*.flac)
  // Double-clicking reopens the box, and edtExit commits it the same way losing focus would.
  Form().lvFilesDblClick();
  Form().edt->setText("song");
  Form().edtExit();
  EXPECT_EQ(row->text(Col(jcOutputFile)), "song.flac");
}

// Whatever the reason focus leaves the box, the typed name is committed and the box hidden; the
// window must be active so focus changes are delivered.
TEST_F(MainWindowTest, TheRenameBoxCommitsWhenTheFocusLeavesForAnyReason) {
  AddJobs({"clip.avi"});
  QTreeWidgetItem *row = Form().Job(0);
  Form().activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
  const auto begin = [&](const QString &AName) {
    Select(0);
    Form().BeginRename();
    EXPECT_TRUE(Form().edt->isVisible());
    Form().edt->setText(AName);
  };
  const Qt::FocusReason reasons[] = {Qt::MouseFocusReason,   Qt::TabFocusReason,
                                     Qt::BacktabFocusReason, Qt::ActiveWindowFocusReason,
                                     Qt::PopupFocusReason,   Qt::ShortcutFocusReason,
                                     Qt::MenuBarFocusReason, Qt::OtherFocusReason};
  for (Qt::FocusReason reason : reasons) {
    SCOPED_TRACE(static_cast<int>(reason));
    const QString name = QStringLiteral("by_%1").arg(static_cast<int>(reason));
    begin(name);
    // A synthetic focus-out event carries each reason in turn, without moving real focus.
    QFocusEvent out(QEvent::FocusOut, reason);
    QApplication::sendEvent(Form().edt, &out);
    EXPECT_FALSE(Form().edt->isVisible());
    EXPECT_EQ(row->text(Col(jcOutputFile)), name + ".avi");
  }

  // A menu of the window opened over the box.
  begin("menu");
  Form().edt->setFocus();
  // Takes the menu bar's second menu in findChildren order; its title is checked before it is
  // used.
  QMenu *edit = Form().menuBar()->findChildren<QMenu *>().value(1); // 文件, 编辑, ...
  ASSERT_NE(edit, nullptr);
  EXPECT_EQ(edit->title(), "编辑");
  ASSERT_NE(edit, nullptr);
  edit->popup(Form().mapToGlobal(QPoint(10, 10)));
  // Processing events lets the popup take focus from the box, which commits "menu".
  QApplication::processEvents();
  EXPECT_EQ(row->text(Col(jcOutputFile)), "menu.avi");
  EXPECT_FALSE(Form().edt->isVisible());
  edit->close();

  // The box's own menu (paste, select all) is part of the edit.
  begin("own");
  Form().edt->setFocus();
  QApplication::processEvents();
  QContextMenuEvent context(QContextMenuEvent::Mouse, QPoint(5, 5),
                            Form().edt->mapToGlobal(QPoint(5, 5)));
  // The box's own context menu must not count as leaving it: the name stays uncommitted until
  // edtExit is called.
  QApplication::sendEvent(Form().edt, &context);
  QApplication::processEvents();
  ASSERT_NE(QApplication::activePopupWidget(), nullptr);
  EXPECT_TRUE(Form().edt->isVisible());
  EXPECT_EQ(row->text(Col(jcOutputFile)), "menu.avi");
  QApplication::activePopupWidget()->close();
  QApplication::processEvents();
  EXPECT_TRUE(Form().edt->isVisible());
  Form().edtExit();
  EXPECT_EQ(row->text(Col(jcOutputFile)), "own.avi");
}

// A folder from the browse dialog is taken only if it exists; a missing folder and a cancel both
// leave the path alone. ChooseOutputFolderCore with an existing folder updates the path, the field
// and the ini.
TEST_F(MainWindowTest, OutputFolderChangesOnlyToAnExistingFolder) {
  const QString before = Form().FileOutPutPath;
  const QString chosen = F->Dir.path() + "/新 输出";
  QDir().mkpath(chosen);
  F->Dialogs.Folders << F->Dir.path() + "/missing";
  Form().btnBrowse->click();
  Form().btnBrowse->click(); // cancelled
  EXPECT_EQ(Form().FileOutPutPath, before);
  EXPECT_EQ(F->Dialogs.Titles, (QStringList{"选择输出目录", "选择输出目录"}));

  Form().ChooseOutputFolderCore(chosen);
  EXPECT_EQ(Form().FileOutPutPath, chosen);
  EXPECT_EQ(Form().Video_OutPut_Folder_Edit->text(), chosen);
  EXPECT_EQ(Form().Ini().ReadString("OutPath", "OutPath", "Error"), chosen);
  Form().btnOpenFolder->click();
  EXPECT_EQ(F->Actions.Calls, QStringList{"open:" + chosen});
}

// A typed path is cleaned up, with blanks trimmed, slashes collapsed, ~ turned into HOME and a
// file URL turned into a path. It is then created if missing; an empty field is refused without a
// message.
TEST_F(MainWindowTest, TypedOutputFolderIsTakenWhenItCanBeWrittenElseRefused) {
  QLineEdit *edit = Form().Video_OutPut_Folder_Edit;
  const QString root = F->Dir.path();
  QDir().mkpath(root + "/已有");
  QFile(root + "/file").open(QIODevice::WriteOnly);
  const QByteArray home = qgetenv("HOME");
  // HOME is pointed at the temp folder so that "~/下载" lands inside it; the guard restores HOME
  // whatever the outcome.
  const auto restoreHome = qScopeGuard([&] { qputenv("HOME", home); });
  qputenv("HOME", root.toLocal8Bit());
  const struct {
    const char *Name;
    QString Typed;
    QString Taken;   // empty: refused, the last good folder stays
    QString Message; // empty: none
  } cases[] = {
      // Blanks around it and doubled or trailing slashes do not count.
      {"existing", " " + root + "//已有/ ", root + "/已有", {}},
      {"made", root + "/新/输出", root + "/新/输出", {}},
      {"home", "~/下载", root + "/下载", {}},
      {"file address", "file://" + root + "/已有", root + "/已有", {}},
      {"under a file", root + "/file/out", {}, "无法创建输出目录：\n" + root + "/file/out"},
      {"not writable", "/proc/self/", {}, "输出目录不能写入：\n/proc/self"},
      {"relative", "输出", {}, "输出目录需要完整的路径：\n输出"},
      {"empty", "", {}, {}},
  };
  // good tracks the last accepted folder, which a refused entry must leave in the field, the path
  // and the ini.
  QString good = Form().FileOutPutPath;
  bool byEnter = true;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    F->Dialogs.Messages.clear();
    edit->selectAll();
    edit->insert(c.Typed); // as a paste puts it in
    // Checked on Enter and when the field is left, in turn.
    if (byEnter) {
      QTest::keyClick(edit, Qt::Key_Return);
    } else {
      QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
      QApplication::sendEvent(edit, &out);
    }
    byEnter = !byEnter;
    if (!c.Taken.isEmpty())
      good = c.Taken;
    EXPECT_EQ(Form().FileOutPutPath, good);
    EXPECT_EQ(edit->text(), good);
    EXPECT_TRUE(QFileInfo(good).isDir());
    EXPECT_EQ(Form().Ini().ReadString("OutPath", "OutPath", "Error"), good);
    EXPECT_EQ(F->Dialogs.Messages, c.Message.isEmpty() ? QStringList() : QStringList{c.Message});
  }
  // The refused relative entry must not have been created relative to the current directory.
  EXPECT_FALSE(QFileInfo::exists(QDir::current().filePath("输出")));

  // A run takes the folder last checked; text typed but not checked goes, and the field cannot
  // be changed until the run ends.
  AddJobs({"one.avi"});
  // Text typed but never checked is discarded at start: the run uses good, and the field turns
  // read-only until the run ends, ignoring further keys and Enter.
  QTest::keyClicks(edit, "/x");
  Form().btnStartClick();
  EXPECT_EQ(F->Tasks.Calls.last(), "start 1");
  EXPECT_TRUE(edit->isReadOnly());
  EXPECT_EQ(edit->text(), good);
  QTest::keyClicks(edit, "/y");
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(edit->text(), good);
  EXPECT_EQ(Form().FileOutPutPath, good);
}

} // namespace
