// Conversion control over several runs: 开始 continues with the rows not converted yet, the rows
// keep their state and real output names (also across a restart), 重新转换 marks rows to be
// converted again, removing rows takes their partial outputs along, and the commands that would
// stop a run ask first. The power-off countdown dialog.
#include "window_checks.h"

#include "job_list_file.h"
#include "options_dialog.h"
#include "shutdown_countdown.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWindow>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>

namespace {

using enum TWindowState;

const QString KCut = QStringLiteral("input ended at 8.0 s of 20.0 s");

// A window of its own, started in AFirst's program folder as the next start of the program: the
// job list and "option.ini" of the first carried over, the job list's text changed by AEdit.
std::unique_ptr<TWindowFixture> Restarted(const TWindowFixture &AFirst,
                                          const std::function<QByteArray(QByteArray)> &AEdit) {
  return std::make_unique<TWindowFixture>([&](const QString &AAppFolder) {
    QFile::remove(AAppFolder + "option.ini");
    QFile::copy(AFirst.AppFolder + "option.ini", AAppFolder + "option.ini");
    QFile in(AFirst.AppFolder + "joblist.ini");
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    QFile out(AAppFolder + "joblist.ini");
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(AEdit(in.readAll()));
  });
}

TJobRow RowTexts(const QTreeWidgetItem &AItem) {
  TJobRow row;
  for (int i = 0; i < JobColumnCount; ++i)
    row.Columns[i] = AItem.text(i).toStdString();
  return row;
}

void Touch(const QString &APath) {
  QDir().mkpath(QFileInfo(APath).absolutePath());
  QFile file(APath);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << APath.toStdString();
  file.write("x");
}

class ConversionControlTest : public MainWindowTest {
protected:
  // Rows of these names, in this order (the add takes several files last first).
  void AddRows(QStringList ANames) {
    std::reverse(ANames.begin(), ANames.end());
    AddJobs(ANames);
  }
  QString Out(const QString &AName) { return Form().FileOutPutPath + "/" + AName; }
  // The output paths the tasks were given, in task order.
  QStringList TaskOutputs() {
    QStringList outputs;
    for (const TFakeTask &t : F->Tasks.Tasks)
      outputs << QString::fromStdString(t.Output.FileName);
    return outputs;
  }
  // The window's close button: a close the window system asks for. The window refuses it and
  // asks once the event loop turns.
  void CloseButton() {
    QCloseEvent close;
    QApplication::sendEvent(Form().windowHandle(), &close);
    QApplication::processEvents();
  }
  // Every task of the run converts to the end, and the run ends by itself.
  void FinishRun(int ATasks) {
    for (int i = 0; i < ATasks; ++i)
      Form().ShowTaskTermination(i, true, false, QString());
    Form().ShowTaskTermination(-1, true, false, QString());
  }
};

TEST_F(ConversionControlTest, ApplyToAllGivesEveryRowNotConvertedTheShownFormatAndChoices) {
  Form().Form5()->rbDoNothing->setChecked(true);
  AddRows({"a.avi", "b.avi", "c.avi", "d.avi"});
  Form().btnStartClick();
  // The button waits for the run's end.
  EXPECT_FALSE(Form().btnApplyAll->isEnabled());
  EXPECT_FALSE(Form().mnuApplyAll->isEnabled());
  // a converted, b failed, c and d stopped.
  Form().ShowTaskTermination(0, true, false, QString(), Out("a.avi"));
  Form().ShowTaskTermination(1, false, true, QStringLiteral("broken input"));
  F->Tasks.OnStop = [this] {
    Form().ShowTaskTermination(2, false, false, QString());
    Form().ShowTaskTermination(3, false, false, QString());
    Form().ShowTaskTermination(-1, true, false, QString());
  };
  Form().btnStopClick();
  F->Tasks.OnStop = nullptr;
  ExpectCommands(Form(), wsEnded, true);
  ASSERT_TRUE(Form().btnApplyAll->isEnabled());
  const QStringList before = Column(Form(), jcCategoryCode);

  // d alone, one pick at a time, as before: MP4, its second audio bit rate.
  Select(3);
  Form().bsSkinOfficeComboBox2->SetItemIndex(8);
  Form().bsSkinComboBox3->SetItemIndex(1);
  const TJobRow single = RowTexts(*Form().Job(3));
  ASSERT_EQ(single[jcCategoryCode], "900");

  // The same for all: the failed b and the stopped c and d; the converted a keeps its
  // format and its output.
  Form().btnApplyAll->click();
  EXPECT_EQ(Column(Form(), jcCategoryCode), (QStringList{before[0], "900", "900", "900"}));
  EXPECT_EQ(Column(Form(), jcOutputFile), (QStringList{"a.avi", "b.mp4", "c.mp4", "d.mp4"}));
  for (int row : {1, 2}) {
    TJobRow applied = RowTexts(*Form().Job(row));
    // Everything but the row's own files and progress is what the one-row pick made.
    for (TJobColumn own : {jcInputFile, jcOutputFile, jcTaskNumber, jcProgress, jcFPS, jcPosition,
                           jcConvertedSize, jcState, jcDuration, jcFileSize})
      applied[own] = single[own];
    EXPECT_EQ(applied, single) << "row " << row;
  }
  EXPECT_EQ(Column(Form(), jcState)[0], "converted");
  EXPECT_TRUE(Form().statusBar()->currentMessage().contains(QStringLiteral(" 2 ")))
      << Form().statusBar()->currentMessage().toStdString();
  // Saved at once, as any edit of the rows.
  QApplication::processEvents();
  const TJobListRead saved = ReadJobListFile(Form().JobListFile());
  ASSERT_EQ(saved.Jobs.size(), 4u);
  EXPECT_EQ(saved.Jobs[2][TJobColumn::jcOutputFile], "c.mp4");

  // 开始 converts the three in their new format.
  F->Tasks.Tasks.clear();
  Form().btnStart->click();
  EXPECT_EQ(TaskOutputs(), (QStringList{Out("b.mp4"), Out("c.mp4"), Out("d.mp4")}));
}

TEST_F(ConversionControlTest, StartContinuesWithTheRowsNotConvertedAndRowsShowWhatHappened) {
  Form().Form5()->rbDoNothing->setChecked(true);
  AddRows({"a.avi", "b.avi", "c.avi", "d.avi"});
  const QStringList inputs = Column(Form(), jcInputFile);
  Form().btnStartClick();
  // a's planned name was taken meanwhile; b's input was cut short; c is stopped half-way; d
  // never started.
  Form().ShowTaskTermination(0, true, false, QString(), Out("a_1.avi"));
  Form().ShowTaskTermination(1, true, false, QString(), Out("b.avi"), KCut);
  Form().ShowTaskProgress(2, 1'500'000, 4'000'000, 25, 1000);
  F->Tasks.OnStop = [this] {
    Form().ShowTaskTermination(2, false, false, QString(), Out("c.avi.part"));
    Form().ShowTaskTermination(3, false, false, QString());
    Form().ShowTaskTermination(-1, true, false, QString());
  };
  Form().btnStopClick();
  F->Tasks.OnStop = nullptr;
  ExpectCommands(Form(), wsEnded, true);
  EXPECT_EQ(Column(Form(), jcOutputFile), (QStringList{"a_1.avi", "b.avi", "c.avi", "d.avi"}));
  EXPECT_EQ(Column(Form(), jcProgress),
            (QStringList{"100%", "100% (" + KCut + ")", "37% (已停止)", ""}));
  EXPECT_EQ(Column(Form(), jcState), (QStringList{"converted", "converted", "", ""}));
  EXPECT_TRUE(Form().Job(1)->toolTip(Col(jcProgress)).contains(KCut));
  const QString log = Form().LogText();
  EXPECT_TRUE(log.contains("***Output file name in use, renamed: a.avi -> a_1.avi"))
      << log.toStdString();
  EXPECT_TRUE(log.contains("***Warning: " + inputs[1] + ": " + KCut)) << log.toStdString();
  // The state and the real names are saved at once.
  QApplication::processEvents();
  const TJobListRead saved = ReadJobListFile(Form().JobListFile());
  ASSERT_EQ(saved.Jobs.size(), 4u);
  EXPECT_EQ(saved.Jobs[0][TJobColumn::jcOutputFile], "a_1.avi");
  EXPECT_EQ(saved.Jobs[0][TJobColumn::jcState], "converted");
  EXPECT_EQ(saved.Jobs[2][TJobColumn::jcState], "");

  // 开始 again: only c and d, each under its own name (c's part is the stop's, not a file in
  // the way); a and b keep what they show.
  Touch(Out("a_1.avi"));
  Touch(Out("b.avi"));
  Touch(Out("c.avi.part"));
  const QStringList shown = Column(Form(), jcProgress);
  Form().btnStart->click();
  ExpectCommands(Form(), wsConverting, false);
  EXPECT_EQ(F->Tasks.Files(), (std::vector<QString>{inputs[2], inputs[3]}));
  EXPECT_EQ(TaskOutputs(), (QStringList{Out("c.avi"), Out("d.avi")}));
  EXPECT_EQ(Column(Form(), jcTaskNumber), (QStringList{"", "", "1", "2"}));
  ExpectRowsMatchTasks(Form(), F->Tasks, false);
  EXPECT_EQ(Column(Form(), jcProgress).mid(0, 2), shown.mid(0, 2));
  // Reports go to the rows of this run's tasks.
  Form().ShowTaskProgress(0, 1'000'000, 4'000'000, 25, 1000);
  EXPECT_EQ(Form().Job(2)->text(Col(jcProgress)), "25%");
  FinishRun(2);
  ExpectCommands(Form(), wsEnded, false);
  EXPECT_EQ(Column(Form(), jcProgress),
            (QStringList{"100%", "100% (" + KCut + ")", "100%", "100%"}));

  // Nothing left to convert (as after a restart with every row converted): 开始 says so.
  F->Tasks.Calls.clear();
  Form().btnStartClick();
  EXPECT_EQ(Form().statusBar()->currentMessage(), KNothingToConvert);
  EXPECT_TRUE(F->Tasks.Calls.isEmpty()) << F->Tasks.Calls.join(",").toStdString();
  ExpectCommands(Form(), wsEnded, false);
}

TEST_F(ConversionControlTest, TheWholeRunShowsInTheStatusBarTheTitleAndTheLauncher) {
  Form().Form5()->rbDoNothing->setChecked(true);
  AddRows({"a.avi", "b.avi", "c.avi", "d.avi"});
  const QString title = Form().windowTitle();
  Form().btnStartClick();
  const auto status = [&] { return Form().statusBar()->currentMessage(); };
  // Half of the first of four tasks, then it ends, then the second fails.
  Form().ShowTaskProgress(0, 2'000'000, 4'000'000, 25, 1000);
  EXPECT_EQ(Form().windowTitle(), "12% - " + title);
  EXPECT_EQ(status(), "正在转换：已转换 0/4 个文件");
  Form().ShowTaskTermination(0, true, false, QString());
  Form().ShowTaskProgress(1, 1'000'000, 4'000'000, 25, 1000);
  Form().ShowTaskTermination(1, false, false, QString());
  EXPECT_EQ(Form().windowTitle(), "50% - " + title);
  EXPECT_EQ(status(), "正在转换：已转换 1/4 个文件，1 个失败");
  Form().btnPauseClick();
  EXPECT_EQ(status(), "已暂停：已转换 1/4 个文件，1 个失败");
  Form().btnResumeClick();
  EXPECT_TRUE(status().startsWith("正在转换：")) << status().toStdString();
  Form().ShowTaskTermination(2, true, false, QString());
  Form().ShowTaskTermination(3, true, false, QString());
  Form().ShowTaskTermination(-1, true, false, QString());
  // The end takes the run off the title and the launcher; the summary stays as before.
  EXPECT_EQ(Form().windowTitle(), title);
  EXPECT_TRUE(status().contains("已转换 3 个文件，1 个文件没有完成")) << status().toStdString();
  EXPECT_EQ(F->Actions.Launcher, (QStringList{"13", "25", "31", "50", "75", "100", "off"}));
}

TEST_F(ConversionControlTest, TheRunsProgressWeighsEachFileByItsLength) {
  Form().Form5()->rbDoNothing->setChecked(true);
  AddRows({"long.avi", "short.avi", "unknown.avi"});
  // A minute, twenty seconds, and a file of unknown length, which counts as the mean: 40 s.
  const QStringList lengths{"00:01:00", "00:00:20", "N/A"};
  for (int i = 0; i < 3; ++i)
    Form().Job(i)->setText(Col(jcDuration), lengths[i]);
  const QString title = Form().windowTitle();
  Form().btnStartClick();
  // Half of the long file is a quarter of the run; the short one ended adds a sixth.
  Form().ShowTaskProgress(0, 30'000'000, 60'000'000, 25, 1000);
  EXPECT_EQ(Form().windowTitle(), "25% - " + title);
  Form().ShowTaskTermination(1, true, false, QString());
  EXPECT_EQ(Form().windowTitle(), "41% - " + title);
  Form().ShowTaskTermination(0, true, false, QString());
  EXPECT_EQ(Form().windowTitle(), "66% - " + title);
}

TEST_F(ConversionControlTest, ConvertedRowsStayConvertedAcrossARestartButNotFromAnOlderList) {
  Form().Form5()->rbDoNothing->setChecked(true);
  AddRows({"a.avi", "b.avi", "c.avi"});
  Form().btnStartClick();
  Form().ShowTaskTermination(1, true, false, QString(), Out("b.avi"));
  Form().close(); // 退出 half-way, after the question (none from code)
  const QStringList inputs = Column(Form(), jcInputFile);

  // The next start: b comes back converted and is passed by.
  {
    auto next = Restarted(*F, [](QByteArray AText) { return AText; });
    TTestForm1 &form = *next->Form;
    form.show();
    form.RestoreJobs();
    ExpectCommands(form, wsReady, true);
    EXPECT_EQ(Column(form, jcProgress), (QStringList{"", "100%", ""}));
    EXPECT_EQ(form.Job(1)->toolTip(Col(jcProgress)), "已转换");
    form.btnStartClick();
    EXPECT_EQ(next->Tasks.Files(), (std::vector<QString>{inputs[0], inputs[2]}));
    EXPECT_EQ(Column(form, jcTaskNumber), (QStringList{"1", "", "2"}));
  }
  // A list written before rows kept their state: every row is converted.
  {
    auto older = Restarted(*F, [](QByteArray AText) {
      return AText.replace("State=converted\n", "").replace("State=\n", "");
    });
    TTestForm1 &form = *older->Form;
    form.show();
    form.RestoreJobs();
    EXPECT_EQ(form.JobCount(), 3);
    EXPECT_EQ(Column(form, jcProgress), QStringList(3, QString()));
    form.btnStartClick();
    EXPECT_EQ(older->Tasks.Files(), (std::vector<QString>(inputs.begin(), inputs.end())));
  }
}

TEST_F(ConversionControlTest, ReconvertMarksFinishedRowsAndTheOverwriteRuleNamesTheirOutput) {
  Form().Form5()->rbDoNothing->setChecked(true);
  AddRows({"a.avi", "b.avi"});
  const QStringList inputs = Column(Form(), jcInputFile);
  // Nothing selected, or a row not converted yet: nothing is marked.
  Form().lvFiles->clearSelection();
  Form().mnuReconvert->trigger();
  EXPECT_EQ(F->Dialogs.Messages, QStringList{"请先选择您需要重新转换的项目！"});
  Select(0);
  Form().mnuReconvert->trigger();
  EXPECT_EQ(Column(Form(), jcState), QStringList(2, QString()));

  Form().btnStartClick();
  FinishRun(2);
  Touch(Out("a.avi"));
  Touch(Out("b.avi"));
  ExpectCommands(Form(), wsEnded, false);

  // The row's context menu holds 重新转换.
  Select(0);
  const QRect cell = Form().lvFiles->visualItemRect(Form().Job(0));
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, cell.center(),
                              Form().lvFiles->viewport()->mapToGlobal(cell.center()));
  QApplication::sendEvent(Form().lvFiles->viewport(), &menuEvent);
  EXPECT_TRUE(Form().pmJobs->isVisible());
  EXPECT_TRUE(Form().pmJobs->actions().contains(Form().mnuReconvert));
  Form().pmJobs->close();

  // Renamed "_1" by default: the earlier output stays.
  Form().mnuReconvert->trigger();
  EXPECT_EQ(Column(Form(), jcState), (QStringList{"", "converted"}));
  EXPECT_EQ(Column(Form(), jcProgress), (QStringList{"", "100%"}));
  ExpectCommands(Form(), wsEnded, true); // 开始 is offered again
  Form().btnStart->click();
  ExpectCommands(Form(), wsConverting, false);
  EXPECT_EQ(F->Tasks.Files(), std::vector<QString>{inputs[0]});
  EXPECT_EQ(TaskOutputs(), QStringList{Out("a_1.avi")});
  EXPECT_EQ(Column(Form(), jcOutputFile), (QStringList{"a_1.avi", "b.avi"}));
  FinishRun(1);
  ExpectCommands(Form(), wsEnded, false);

  // With overwriting chosen, the output is written over under its own name.
  Form().Form5()->rbOverwrite->setChecked(true);
  Select(1);
  Form().mnuReconvert->trigger();
  Form().btnStart->click();
  EXPECT_EQ(F->Tasks.Files(), std::vector<QString>{inputs[1]});
  EXPECT_EQ(TaskOutputs(), QStringList{Out("b.avi")});
  EXPECT_EQ(Column(Form(), jcTaskNumber), (QStringList{"", "1"}));
  FinishRun(1);

  // Selecting a converted row changes nothing in it; another choice for it asks for a new
  // output, so it is converted again.
  Select(0);
  EXPECT_EQ(Column(Form(), jcState), (QStringList{"converted", "converted"}));
  ExpectCommands(Form(), wsEnded, false);
  Form().bsSkinComboBox3->SetItemIndex(Form().bsSkinComboBox3->ItemIndex() == 1 ? 2 : 1);
  EXPECT_EQ(Column(Form(), jcState), (QStringList{"", "converted"}));
  EXPECT_EQ(Column(Form(), jcProgress), (QStringList{"", "100%"}));
  ExpectCommands(Form(), wsEnded, true);
}

TEST_F(ConversionControlTest, RemovingOrClearingRowsRemovesTheirPartialOutputsOnly) {
  AddRows({"a.avi", "b.avi", "c.avi"});
  for (const char *name : {"a.avi.part", "b.avi.part", "c.avi", "other.avi.part"})
    Touch(Out(name));
  Select(0);
  Form().btnRemoveClick();
  EXPECT_FALSE(QFileInfo::exists(Out("a.avi.part")));
  EXPECT_TRUE(Form().LogText().contains("***Partial output removed: " + Out("a.avi.part")));
  EXPECT_TRUE(QFileInfo::exists(Out("b.avi.part")));
  // A part another program is writing (it holds it locked) stays.
  const int writer = ::open(QFile::encodeName(Out("b.avi.part")).constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::flock(writer, LOCK_EX | LOCK_NB), 0);
  Form().btnClearClick();
  EXPECT_TRUE(QFileInfo::exists(Out("b.avi.part")));
  EXPECT_TRUE(Form().LogText().contains("***Partial output kept, another program is writing it: " +
                                        Out("b.avi.part")));
  ::close(writer);
  AddRows({"b.avi"});
  Form().btnClearClick();
  EXPECT_FALSE(QFileInfo::exists(Out("b.avi.part")));
  // A finished output and another job's part are no row's partial output.
  EXPECT_TRUE(QFileInfo::exists(Out("c.avi")));
  EXPECT_TRUE(QFileInfo::exists(Out("other.avi.part")));
}

TEST_F(ConversionControlTest, ExitCloseAndClearAskDuringARunAndNoKeepsItGoing) {
  AddRows({"a.avi", "b.avi"});
  // Nothing running: no question.
  Form().btnClearClick();
  EXPECT_TRUE(F->Dialogs.Questions.isEmpty());
  AddRows({"a.avi", "b.avi"});
  Form().btnStartClick();
  Form().btnPauseClick();
  const struct {
    const char *Name;
    std::function<void()> Command;
  } commands[] = {
      {"退出", [this] { Form().mnuExit->trigger(); }},
      {"close button", [this] { CloseButton(); }},
      {"清空", [this] { Form().btnClear->click(); }},
  };
  for (const auto &c : commands) {
    SCOPED_TRACE(c.Name);
    F->Dialogs.Questions.clear();
    F->Tasks.Calls.clear();
    F->Dialogs.Answers = {false};
    c.Command();
    EXPECT_EQ(F->Dialogs.Questions.size(), 1);
    EXPECT_FALSE(Form().Closing());
    EXPECT_TRUE(Form().isVisible());
    EXPECT_EQ(Form().JobCount(), 2);
    EXPECT_TRUE(F->Tasks.Calls.isEmpty()) << F->Tasks.Calls.join(",").toStdString();
    ExpectCommands(Form(), wsPaused, false);
  }

  // 清空 answered yes: the run is stopped (no after-done action), then the list is cleared.
  Form().btnResumeClick();
  F->Dialogs.Answers = {true};
  F->Tasks.OnStop = [this] {
    Form().ShowTaskTermination(0, false, false, QString());
    Form().ShowTaskTermination(1, false, false, QString());
    Form().ShowTaskTermination(-1, true, false, QString());
  };
  Form().btnClear->click();
  EXPECT_TRUE(F->Tasks.Calls.contains("stop"));
  ExpectCommands(Form(), wsEmpty, false);
  EXPECT_TRUE(F->Actions.Calls.isEmpty()) << F->Actions.Calls.join(",").toStdString();

  // 退出 answered yes closes as the close sequence does.
  AddRows({"a.avi"});
  Form().btnStartClick();
  F->Tasks.Calls.clear();
  F->Dialogs.Answers = {true};
  Form().mnuExit->trigger();
  EXPECT_TRUE(Form().Closing());
  EXPECT_EQ(F->Tasks.Calls, (QStringList{"detach", "stop"}));
  EXPECT_FALSE(Form().isVisible());
}

TEST_F(ConversionControlTest, AnEndFromOutsideWhileTheQuestionIsOpenClosesOnce) {
  AddRows({"a.avi"});
  Form().btnStartClick();
  F->Tasks.Calls.clear();
  // A signal closes the question's box (no) and then the window, from code.
  F->Dialogs.OnQuestion = [this] { Form().close(); };
  CloseButton();
  EXPECT_TRUE(Form().Closing());
  EXPECT_FALSE(Form().isVisible());
  EXPECT_EQ(F->Tasks.Calls, (QStringList{"detach", "stop"}));
  Form().mnuExit->trigger(); // nothing more to do
  EXPECT_EQ(F->Dialogs.Questions.size(), 1);
  EXPECT_EQ(F->Tasks.Calls, (QStringList{"detach", "stop"}));
}

TEST(ShutDownCountdownTest, RunsOutIntoThePowerOffUnlessCancelled) {
  // Runs out: accepted. The test's own bound rejects it.
  {
    TShutDownCountdown countdown(1);
    QTimer::singleShot(30000, &countdown, &QDialog::reject);
    EXPECT_TRUE(countdown.lblText->text().contains("1 秒"))
        << countdown.lblText->text().toStdString();
    EXPECT_EQ(countdown.exec(), QDialog::Accepted);
  }
  EXPECT_TRUE(TQtDialogs().ShutDownCountdown(nullptr, 0));
  // 取消, Escape and Enter (取消 is the default button) all keep the machine running.
  const std::function<void(TShutDownCountdown &)> cancels[] = {
      [](TShutDownCountdown &ADialog) { ADialog.btnCancel->click(); },
      [](TShutDownCountdown &ADialog) { QTest::keyClick(&ADialog, Qt::Key_Escape); },
      [](TShutDownCountdown &ADialog) { QTest::keyClick(&ADialog, Qt::Key_Return); },
  };
  for (const auto &cancel : cancels) {
    TShutDownCountdown countdown(KShutDownCountdown_s);
    EXPECT_TRUE(countdown.lblText->text().contains("60 秒"))
        << countdown.lblText->text().toStdString();
    EXPECT_EQ(countdown.SecondsLeft(), 60);
    QTimer::singleShot(0, &countdown, [&] { cancel(countdown); });
    EXPECT_EQ(countdown.exec(), QDialog::Rejected);
  }
  TShutDownCountdown now(KShutDownCountdown_s);
  QTimer::singleShot(0, &now, [&] { now.btnNow->click(); });
  EXPECT_EQ(now.exec(), QDialog::Accepted);
}

} // namespace
