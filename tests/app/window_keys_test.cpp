// The window's keys and the rows' context menu.
#include "window_checks.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <functional>

namespace {

using enum TWindowState;

class WindowKeysTest : public MainWindowTest {
protected:
  void SetUp() override {
    MainWindowTest::SetUp();
    Form().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
  }
  // The key goes where the user's would: to the widget with the focus.
  void Press(const QKeySequence &AKey) {
    QWidget *focus = QApplication::focusWidget();
    QTest::keySequence(focus != nullptr ? focus : &Form(), AKey);
    QApplication::processEvents();
  }
  // A run of the rows, stopped by the user: only the toolbar's 开始 leads on.
  void StopRun() {
    F->Tasks.OnStop = [this] { Form().ShowTaskTermination(-1, true, false, QString()); };
    Form().btnStopClick();
    F->Tasks.OnStop = nullptr;
  }
  // Opens the rows' context menu over row ARow, as a right click does.
  void RowMenu(int ARow) {
    const QRect cell = Form().lvFiles->visualItemRect(Form().Job(ARow));
    QContextMenuEvent event(QContextMenuEvent::Mouse, cell.center(),
                            Form().lvFiles->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(Form().lvFiles->viewport(), &event);
  }
  int SelectedRow() { return Form().lvFiles->indexOfTopLevelItem(Form().SelectedJob()); }
};

TEST_F(WindowKeysTest, EachKeyRunsItsCommandOnlyWhileTheCommandIsOn) {
  const auto ctrl = [](Qt::Key AKey) { return QKeySequence(Qt::CTRL | AKey); };
  const struct {
    const char *Name;
    QKeySequence Key;
    std::function<QAction *()> MenuItem; // where the menus show the key
    std::function<void()> Prepare;       // the state the key is pressed in
    std::function<bool()> Ran;           // whether the command ran
    bool On;                             // whether the command is on in that state
  } cases[] = {
      {"add files", ctrl(Qt::Key_O), [&] { return Form().mnuAddFiles; }, [] {},
       [&] { return F->Dialogs.Titles.size() == 1; }, true},
      {"add files while converting", ctrl(Qt::Key_O), [&] { return Form().mnuAddFiles; },
       [&] {
         AddJobs({"a.avi"});
         Form().btnStartClick();
       },
       [&] { return !F->Dialogs.Titles.isEmpty(); }, false},
      {"add a folder", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O),
       [&] { return Form().mnuAddFolder; }, [] {}, [&] { return F->Dialogs.Titles.size() == 1; },
       true},
      {"remove", QKeySequence(Qt::Key_Delete), [&] { return Form().mnuRemove; },
       [&] {
         AddJobs({"a.avi", "b.avi"});
         Form().lvFiles->setFocus();
       },
       [&] { return Form().JobCount() == 1; }, true},
      {"remove while converting", QKeySequence(Qt::Key_Delete), [&] { return Form().mnuRemove; },
       [&] {
         AddJobs({"a.avi", "b.avi"});
         Form().btnStartClick();
         Form().lvFiles->setFocus();
       },
       [&] { return Form().JobCount() != 2; }, false},
      {"rename", QKeySequence(Qt::Key_F2), [&] { return Form().mnuRename; },
       [&] { AddJobs({"a.avi"}); }, [&] { return Form().edt->isVisible(); }, true},
      {"start", ctrl(Qt::Key_Return), [&] { return Form().mnuStart; }, [&] { AddJobs({"a.avi"}); },
       [&] { return F->Tasks.Calls.contains("start 1"); }, true},
      // After a stop the menu item is off, the toolbar's 开始 on: the key follows the button.
      {"start after a stop", ctrl(Qt::Key_Return), [&] { return Form().mnuStart; },
       [&] {
         AddJobs({"a.avi"});
         Form().btnStartClick();
         StopRun();
         F->Tasks.Calls.clear();
       },
       [&] { return F->Tasks.Calls.contains("start 1"); }, true},
      {"start while converting", ctrl(Qt::Key_Return), [&] { return Form().mnuStart; },
       [&] {
         AddJobs({"a.avi"});
         Form().btnStartClick();
         F->Tasks.Calls.clear();
       },
       [&] { return F->Tasks.Calls.contains("start 1"); }, false},
      {"stop", ctrl(Qt::Key_Period), [&] { return Form().mnuStop; },
       [&] {
         AddJobs({"a.avi"});
         Form().btnStartClick();
       },
       [&] { return F->Tasks.Calls.contains("stop"); }, true},
      {"stop when nothing runs", ctrl(Qt::Key_Period), [&] { return Form().mnuStop; },
       [&] { AddJobs({"a.avi"}); }, [&] { return F->Tasks.Calls.contains("stop"); }, false},
      {"pause", ctrl(Qt::Key_P), [&] { return Form().mnuPause; },
       [&] {
         AddJobs({"a.avi"});
         Form().btnStartClick();
       },
       [&] { return Form().WindowState() == wsPaused && F->Tasks.Calls.last() == "pause"; }, true},
      {"resume", ctrl(Qt::Key_P), [&] { return Form().mnuResume; },
       [&] {
         AddJobs({"a.avi"});
         Form().btnStartClick();
         Form().btnPauseClick();
       },
       [&] { return Form().WindowState() == wsConverting && F->Tasks.Calls.last() == "resume"; },
       true},
      {"pause when nothing runs", ctrl(Qt::Key_P), [&] { return Form().mnuPause; },
       [&] { AddJobs({"a.avi"}); },
       [&] { return F->Tasks.Calls.contains("pause") || F->Tasks.Calls.contains("resume"); },
       false},
      {"quit", ctrl(Qt::Key_Q), [&] { return Form().mnuExit; }, [] {},
       [&] { return Form().Closing() && !Form().isVisible(); }, true},
      // During a run quitting asks first; answered no, the run goes on.
      {"quit while converting", ctrl(Qt::Key_Q), [&] { return Form().mnuExit; },
       [&] {
         AddJobs({"a.avi"});
         Form().btnStartClick();
       },
       [&] { return F->Dialogs.Questions.size() == 1 && !Form().Closing(); }, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    F = std::make_unique<TWindowFixture>();
    Form().show();
    Form().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Form()));
    c.Prepare();
    F->Dialogs.Titles.clear();
    EXPECT_TRUE(c.MenuItem()->shortcuts().contains(c.Key)) << c.Key.toString().toStdString();
    Press(c.Key);
    EXPECT_EQ(c.Ran(), c.On);
    // No key opens a message: each ran its command or nothing.
    EXPECT_TRUE(F->Dialogs.Messages.isEmpty()) << F->Dialogs.Messages.join(",").toStdString();
  }
}

TEST_F(WindowKeysTest, DeleteAndF2BelongToATextFieldWithTheFocus) {
  AddJobs({"a.avi", "b.avi"});
  Press(QKeySequence(Qt::Key_F2));
  ASSERT_TRUE(Form().edt->hasFocus());
  // In the rename box Delete deletes a character and F2 does nothing.
  Form().edt->setCursorPosition(0);
  Press(QKeySequence(Qt::Key_Delete));
  Press(QKeySequence(Qt::Key_F2));
  EXPECT_EQ(Form().JobCount(), 2);
  EXPECT_EQ(Form().edt->text(), "");
  EXPECT_TRUE(Form().edt->isVisible());
  Press(QKeySequence(Qt::Key_Escape));
  EXPECT_FALSE(Form().edt->isVisible());

  // Nor do they reach the rows from the output folder's field.
  Form().Video_OutPut_Folder_Edit->setFocus();
  ASSERT_TRUE(Form().Video_OutPut_Folder_Edit->hasFocus());
  Press(QKeySequence(Qt::Key_Delete));
  Press(QKeySequence(Qt::Key_F2));
  EXPECT_EQ(Form().JobCount(), 2);
  EXPECT_FALSE(Form().edt->isVisible());

  // Back on the list they do.
  Form().lvFiles->setFocus();
  Press(QKeySequence(Qt::Key_Delete));
  EXPECT_EQ(Form().JobCount(), 1);
  EXPECT_TRUE(F->Dialogs.Messages.isEmpty()) << F->Dialogs.Messages.join(",").toStdString();
}

TEST_F(WindowKeysTest, TheRowMenuActsOnTheRowItWasOpenedOn) {
  // Clips with a picture, which the preview plays.
  QStringList clips;
  for (const char *name : {"a.mp4", "b.mp4", "c.mp4"})
    clips << F->MakeFile(name, "h264_aac_640x360.mp4");
  F->Dialogs.FileLists.push_back(clips);
  Form().AddFiles();
  const QStringList inputs = Column(Form(), jcInputFile);
  Select(0);
  RowMenu(2);
  ASSERT_TRUE(Form().pmJobs->isVisible());
  EXPECT_EQ(SelectedRow(), 2);
  EXPECT_EQ(Form().T_Movie_PLayer_FileName, inputs[2]);
  QStringList items;
  for (const QAction *a : Form().pmJobs->actions())
    if (!a->isSeparator())
      items << a->objectName();
  EXPECT_EQ(items, (QStringList{"mnuPlay", "mnuRename", "mnuRemove", "mnuMoveUp", "mnuMoveDown",
                                "mnuReconvert", "mnuOpenJobFolder", "mnuMediaInfo"}));
  // The row opens paused in the preview: 播放 plays it.
  Form().pmJobs->close();
  ASSERT_TRUE(QTest::qWaitFor([this] { return Form().bsSkinButton13->isEnabled(); }, 15000));
  RowMenu(2);
  EXPECT_TRUE(Form().mnuPlay->isEnabled());
  Form().pmJobs->close();
  Form().mnuPlay->trigger();
  EXPECT_FALSE(Form().FFPlayer->Paused());
  EXPECT_FALSE(Form().bsSkinButton13->isEnabled());

  RowMenu(2);
  Form().pmJobs->close();
  Form().mnuMoveUp->trigger();
  EXPECT_EQ(Column(Form(), jcInputFile), (QStringList{inputs[0], inputs[2], inputs[1]}));
  RowMenu(0);
  Form().pmJobs->close();
  Form().mnuMoveDown->trigger();
  EXPECT_EQ(Column(Form(), jcInputFile), (QStringList{inputs[2], inputs[0], inputs[1]}));
  RowMenu(2);
  Form().pmJobs->close();
  Form().mnuRemove->trigger();
  EXPECT_EQ(Column(Form(), jcInputFile), (QStringList{inputs[2], inputs[0]}));
  RowMenu(1);
  Form().pmJobs->close();
  Form().mnuRename->trigger();
  EXPECT_TRUE(Form().edt->isVisible());
  EXPECT_EQ(Form().edt->text(), QFileInfo(inputs[0]).completeBaseName());
  Form().CancelRename();

  // Beside the rows no menu opens, and the selection stays.
  const QPoint below(5, Form().lvFiles->viewport()->height() - 3);
  ASSERT_EQ(Form().lvFiles->itemAt(below), nullptr);
  QContextMenuEvent event(QContextMenuEvent::Mouse, below,
                          Form().lvFiles->viewport()->mapToGlobal(below));
  QApplication::sendEvent(Form().lvFiles->viewport(), &event);
  EXPECT_FALSE(Form().pmJobs->isVisible());
  EXPECT_TRUE(F->Dialogs.Messages.isEmpty()) << F->Dialogs.Messages.join(",").toStdString();
}

TEST_F(WindowKeysTest, TheOutputsFolderIsTheOneItIsWrittenTo) {
  AddJobs({"a.avi", "b.avi"});
  const QString folder = Form().FileOutPutPath;
  ASSERT_TRUE(QFileInfo(folder).isDir());
  auto openedFor = [&](int ARow) {
    F->Actions.Calls.clear();
    RowMenu(ARow);
    Form().pmJobs->close();
    Form().mnuOpenJobFolder->trigger();
    return F->Actions.Calls;
  };
  EXPECT_EQ(openedFor(0), QStringList{"open:" + folder});

  // A row's subfolder once it is made; the output folder until then.
  Form().Job(1)->setText(Col(jcOutputFile), "sub/b.avi");
  EXPECT_EQ(openedFor(1), QStringList{"open:" + folder});
  ASSERT_TRUE(QDir().mkpath(folder + "/sub"));
  EXPECT_EQ(openedFor(1), QStringList{"open:" + folder + "/sub"});

  // After a run, its rows' outputs are in the run's folder, whatever the field says now.
  Form().btnStartClick();
  Form().ShowTaskTermination(0, true, false, QString());
  Form().ShowTaskTermination(1, true, false, QString());
  Form().ShowTaskTermination(-1, true, false, QString());
  const QString other = F->Dir.path() + "/other";
  ASSERT_TRUE(QDir().mkpath(other));
  Form().FileOutPutPath = other;
  EXPECT_EQ(openedFor(0), QStringList{"open:" + folder});

  // A folder gone since is not handed to the file browser: the log says why.
  ASSERT_TRUE(QDir(folder).removeRecursively());
  EXPECT_TRUE(openedFor(0).isEmpty());
  EXPECT_TRUE(Form().LogText().contains("***Cannot open the output folder, it is gone: " + folder))
      << Form().LogText().toStdString();
}

TEST_F(WindowKeysTest, MediaInformationShowsWhatTheProberReadsOrWhyItCouldNot) {
  AddJobs({"a.wav", "b.wav"});
  RowMenu(1);
  Form().pmJobs->close();
  Form().mnuMediaInfo->trigger();
  ASSERT_EQ(F->Dialogs.Texts.size(), 1);
  const QString shown = F->Dialogs.Texts[0];
  const QString input = Form().Job(1)->text(Col(jcInputFile));
  EXPECT_TRUE(shown.startsWith("媒体信息 - " + QFileInfo(input).fileName() + " | "))
      << shown.toStdString();
  // The prober's own text on the file: its name and its sound stream.
  EXPECT_TRUE(shown.contains(input)) << shown.toStdString();
  EXPECT_TRUE(shown.contains("Audio")) << shown.toStdString();
  EXPECT_TRUE(F->Dialogs.Messages.isEmpty());

  // An input gone since it was added: a message naming it, no text box.
  const QString gone = Form().Job(0)->text(Col(jcInputFile));
  ASSERT_TRUE(QFile::remove(gone));
  RowMenu(0);
  Form().pmJobs->close();
  Form().mnuMediaInfo->trigger();
  EXPECT_EQ(F->Dialogs.Texts.size(), 1);
  ASSERT_EQ(F->Dialogs.Messages.size(), 1);
  EXPECT_TRUE(F->Dialogs.Messages[0].startsWith("无法读取文件的媒体信息：" + gone))
      << F->Dialogs.Messages[0].toStdString();
}

} // namespace
