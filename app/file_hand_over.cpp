/*
 * Takes the file lists that a second start sends over the instance channel and adds them to the
 * main window when it can accept them. Receive brings the window forward and queues the paths.
 * Nothing is delivered until Open, which runs after the start-up rows are filled. Deliver then
 * waits, retrying every 200 ms, while events are nested or a modal dialog or popup is open. Paths
 * that arrive meanwhile collect in FPending and go in as one drop.
 */
#include "file_hand_over.h"

#include "instance_channel.h"
#include "main_window.h"

#include <QAction>
#include <QApplication>
#include <QStatusBar>
#include <QTimer>

#include <utility>

TFileHandOver::TFileHandOver(TForm1 &AForm, TInstanceChannel &AChannel, std::function<bool()> AIdle)
    : QObject(&AForm), FForm(AForm), FIdle(std::move(AIdle)), FTimer(new QTimer(this)) {
  FTimer->setSingleShot(true);
  connect(FTimer, &QTimer::timeout, this, &TFileHandOver::Deliver);
  connect(&AChannel, &TInstanceChannel::FilesReceived, this, &TFileHandOver::Receive);
  connect(&AChannel, &TInstanceChannel::Refused, this, [this](const QString &AWhy) {
    FForm.LogFileProblem(QStringLiteral("***Message from another start ignored: ") + AWhy);
  });
  // A closing window answers nothing: the sender waits and then opens a window of its own.
  TForm1 *form = &AForm;
  // The channel asks this before it accepts files.
  AChannel.SetTakesFiles([form] { return !form->Closing(); });
}

void TFileHandOver::Open() {
  FOpen = true;
  if (!FPending.isEmpty())
    FTimer->start(0);
}

void TFileHandOver::Receive(const QStringList &APaths) {
  if (FForm.isMinimized())
    FForm.showNormal();
  else
    FForm.show();
  FForm.raise();
  FForm.activateWindow();
  FPending += APaths;
  if (FOpen && !FPending.isEmpty() && !FTimer->isActive())
    FTimer->start(0);
}

void TFileHandOver::Deliver() {
  // A closing window drops every queued path.
  if (FPending.isEmpty() || FForm.Closing()) {
    FPending.clear();
    return;
  }
  if (!FIdle() || QApplication::activeModalWidget() != nullptr ||
      QApplication::activePopupWidget() != nullptr) {
    FTimer->start(200);
    return;
  }
  // The queue is emptied before DropPaths, so paths received while the drop serves the event loop
  // start a new batch.
  const QStringList paths = std::exchange(FPending, {});
  // A disabled add-file action means the list takes no files now: the paths are logged and counted
  // in the status bar, and are not kept.
  if (!FForm.mnuAddFile->isEnabled()) {
    FForm.LogFileProblem(QStringLiteral("***Files from another start not added, the job list "
                                        "takes no files now: ") +
                         paths.join(QStringLiteral(", ")));
    FForm.statusBar()->showMessage(
        tr("现在不能添加文件，另一次启动传来的 %1 个文件没有添加").arg(paths.size()));
    return;
  }
  FForm.DropPaths(paths);
}
