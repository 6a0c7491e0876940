// Ending the program from outside (a signal, the end of the session): the window's close
// sequence runs as for 退出, dialogs and menus open over the window are closed so that nothing
// waits for the user, and the event loop ends with the signal's exit code.
#include "window_checks.h"

#include "sync_call.h"
#include "termination_signals.h"

#include <QMenu>
#include <QMessageBox>
#include <QTimer>

#include <csignal>

namespace {

using enum TWindowState;

TEST(ProgramEnd, ASignalClosesWhatIsOpenAndRunsTheCloseSequenceOnce) {
  TWindowFixture f;
  f.Form->show();
  QStringList files{f.MakeFile("a.avi"), f.MakeFile("b.avi")};
  f.Dialogs.FileLists.push_back(files);
  f.Form->AddFiles();
  f.Form->btnStartClick();
  ExpectCommands(*f.Form, wsConverting, false);
  f.Tasks.Calls.clear();
  f.Tasks.OnStop = [&] {
    f.Form->ShowTaskTermination(0, false, false, QString());
    f.Form->ShowTaskTermination(1, false, false, QString());
    f.Form->ShowTaskTermination(-1, true, false, QString());
  };

  QList<int> received;
  {
    TTerminationSignals watch;
    QObject::connect(&watch, &TTerminationSignals::Received,
                     [&](int ASignal) { received << ASignal; });
    BindProgramEnd(*f.Form, watch);
    // A message box over the window, with a menu open, when the signal comes.
    bool boxReturned = false;
    QTimer::singleShot(0, f.Form.get(), [&] {
      QMessageBox box(QMessageBox::Information, "提示", "?", QMessageBox::Ok, f.Form.get());
      QTimer::singleShot(0, &box, [&box] {
        auto *menu = new QMenu(&box);
        menu->addAction("x");
        menu->popup(box.mapToGlobal(QPoint(0, 0)));
        std::raise(SIGTERM);
      });
      box.exec();
      boxReturned = true;
    });
    // The test's own bound.
    QTimer::singleShot(30000, [] { QCoreApplication::exit(-1); });
    EXPECT_EQ(RunMainLoop(), 128 + SIGTERM);
    EXPECT_TRUE(boxReturned);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_TRUE(f.Form->Closing());
    EXPECT_FALSE(f.Form->isVisible());
    EXPECT_EQ(f.Tasks.Calls, (QStringList{"detach", "stop"}));
    // A signal asks nothing, and the after-done action (open the folder) does not run.
    EXPECT_TRUE(f.Dialogs.Questions.isEmpty());
    EXPECT_TRUE(f.Actions.Calls.isEmpty());
    // No row changed after the close began, and the settings are on disk.
    EXPECT_EQ(Column(*f.Form, jcProgress), (QStringList{"", ""}));
    EXPECT_EQ(f.Form->Ini().ReadString("OutPath", "OutPath", "Error"), f.Form->FileOutPutPath);

    // A second signal while the program ends changes nothing.
    std::raise(SIGHUP);
    ASSERT_TRUE(WaitServing([&] { return received.size() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(received, (QList<int>{SIGTERM, SIGHUP}));
    EXPECT_EQ(f.Tasks.Calls, (QStringList{"detach", "stop"}));
  }
  // The handlers that were there before are back.
  for (int s : TTerminationSignals::Watched) {
    struct sigaction now {};
    sigaction(s, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << s;
  }
}

TEST(ProgramEnd, AnEventLoopEndedOtherwiseStillRunsTheCloseSequence) {
  TWindowFixture f;
  f.Form->show();
  TTerminationSignals watch;
  BindProgramEnd(*f.Form, watch);
  f.Tasks.Calls.clear();
  QTimer::singleShot(0, [] { QCoreApplication::quit(); });
  EXPECT_EQ(QApplication::exec(), 0);
  EXPECT_TRUE(f.Form->Closing());
  EXPECT_EQ(f.Tasks.Calls, (QStringList{"detach", "stop"}));
}

TEST(ProgramEnd, ASignalWhileTheWindowStartsUpEndsTheProgramWithoutWaiting) {
  TWindowFixture f;
  f.Form->show();
  TTerminationSignals watch;
  BindProgramEnd(*f.Form, watch);
  // Start-up serves events before the event loop runs (loading the libraries, restoring the
  // job list): a signal is handled there.
  std::raise(SIGTERM);
  ASSERT_TRUE(WaitServing([&] { return f.Form->Closing(); }, std::chrono::seconds(10)));
  // The test's own bound, should the loop wait for an end that has already come.
  QTimer::singleShot(10000, [] { QCoreApplication::exit(-1); });
  EXPECT_EQ(RunMainLoop(), 128 + SIGTERM);
  // Once taken, the end does not outlive its loop.
  QTimer::singleShot(0, [] { QCoreApplication::exit(7); });
  EXPECT_EQ(RunMainLoop(), 7);
}

// Start-up serves the event loop before the program's end is bound (the options dialog waits
// for the task list while it reads its settings): a signal read then still ends the program.
TEST(ProgramEnd, ASignalReadBeforeTheEndIsBoundEndsTheProgramOnceBound) {
  TWindowFixture f;
  TTerminationSignals watch;
  std::raise(SIGTERM);
  QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
  f.Form->show();
  f.Tasks.Calls.clear();
  QList<int> received;
  QObject::connect(&watch, &TTerminationSignals::Received,
                   [&](int ASignal) { received << ASignal; });
  BindProgramEnd(*f.Form, watch);
  EXPECT_TRUE(received.isEmpty()) << "heard before the event loop runs";
  QTimer::singleShot(30000, [] { QCoreApplication::exit(-1); });
  EXPECT_EQ(RunMainLoop(), 128 + SIGTERM);
  EXPECT_EQ(received, QList<int>{SIGTERM});
  EXPECT_TRUE(f.Form->Closing());
  EXPECT_EQ(f.Tasks.Calls, (QStringList{"detach", "stop"}));
}

} // namespace
