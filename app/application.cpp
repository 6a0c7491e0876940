#include "application.h"

#include "about_box.h"
#include "app_icon.h"
#include "app_paths.h"
#include "command_line.h"
#include "ff_utils.h"
#include "ffmpeg_task_list.h"
#include "file_hand_over.h"
#include "instance_channel.h"
#include "main_window.h"
#include "options_dialog.h"
#include "system_actions.h"
#include "stored_options.h"
#include "task_list_link.h"
#include "termination_signals.h"
#include "ui_language.h"
#include "window_dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QSessionManager>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

namespace {

// The code of an end asked for on the main thread; read by RunMainLoop, since an end that comes
// before the event loop runs (a signal handled while the window starts up and serves events)
// cannot end a loop that has not begun.
std::optional<int> GEndCode;

// Events being delivered on this thread, one inside the other: 1 at the top of the event loop,
// more inside an operation that serves the loop while it works (an add, a dialog).
thread_local int GEventDepth = 0;

class TApplication : public QApplication {
public:
  using QApplication::QApplication;
  bool notify(QObject *AReceiver, QEvent *AEvent) override {
    struct TDepth {
      TDepth() { ++GEventDepth; }
      ~TDepth() { --GEventDepth; }
    } depth;
    return QApplication::notify(AReceiver, AEvent);
  }
};

// How long a second start waits for the window that owns its settings folder to take its files.
constexpr std::chrono::seconds KHandOverWait{20};

void PrintProblem(const QString &ALine) {
  std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
               qPrintable(ALine));
}

QString SettingsNotSaved(const QString &AFileName, const QString &AError) {
  return QStringLiteral("***Settings not saved: %1: %2").arg(AFileName, AError);
}

} // namespace

void CreateSecondaryForms(TForm1 &AForm1) {
  auto *form2 = new TForm2(&AForm1);
  TTaskListLink &tasks = AForm1.Tasks();
  auto *form5 = new TForm5(
      AForm1.Ini(), [&tasks](bool AOn) { tasks.SetPreview(AOn); }, &AForm1);
  AForm1.SetForms(form2, form5);
}

void EndProgram(TForm1 &AForm1, int AExitCode) {
  // A close already under way ends the program by itself.
  if (AForm1.Closing())
    return;
  // Each closes at once; their own loops end when control gets back to them.
  for (int i = 0; i < 32 && QApplication::activePopupWidget() != nullptr; ++i)
    QApplication::activePopupWidget()->close();
  for (int i = 0; i < 32; ++i) {
    QWidget *modal = QApplication::activeModalWidget();
    if (modal == nullptr)
      break;
    if (auto *dialog = qobject_cast<QDialog *>(modal))
      dialog->reject();
    else
      modal->close();
    if (QApplication::activeModalWidget() == modal)
      modal->hide();
  }
  AForm1.close();
  GEndCode = AExitCode;
  QCoreApplication::exit(AExitCode);
}

int RunMainLoop() {
  int code = GEndCode ? *GEndCode : QApplication::exec();
  // The end asked for wins over a quit that followed it (the last window closed while an
  // operation that serves the event loop, a restore say, was still running).
  if (GEndCode)
    code = *GEndCode;
  GEndCode.reset();
  return code;
}

void BindProgramEnd(TForm1 &AForm1, TTerminationSignals &ASignals) {
  TForm1 *form = &AForm1;
  // A logout, a shutdown, `kill` or a closed terminal end the program as its 退出 does; the
  // shell's convention for the exit code tells which signal it was.
  QObject::connect(&ASignals, &TTerminationSignals::Received, form, [form](int ASignal) {
    if (!form->Closing())
      std::fprintf(stderr, "%s: SIG%s: stopping the conversions and closing\n",
                   qPrintable(QCoreApplication::applicationName()), sigabbrev_np(ASignal));
    EndProgram(*form, 128 + ASignal);
  });
  // The session manager asks first; the answer goes back before the window closes.
  QObject::connect(qApp, &QGuiApplication::commitDataRequest, form,
                   [form](QSessionManager &AManager) {
                     AManager.setRestartHint(QSessionManager::RestartNever);
                     QTimer::singleShot(0, form, [form] { EndProgram(*form, 0); });
                   });
  // Whatever else ends the event loop: the window's close sequence still runs.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, form, [form] { form->close(); });
}

void BindSettingsReports(TForm1 &AForm1) {
  TForm1 *form = &AForm1;
  TIniFile::SetOnWriteFailure([form](const QString &AFileName, const QString &AError) {
    form->LogFileProblem(SettingsNotSaved(AFileName, AError));
  });
}

int RunApplication(int argc, char *argv[]) {
  RaiseOpenFileLimit();
  QuietEncoderLibraries();
  TApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("lingchuan-converter"));
  QApplication::setApplicationDisplayName(QStringLiteral("凌川安卓手机格式转换器"));
  QApplication::setApplicationVersion(QStringLiteral(LC_VERSION));
  // The desktop entry's name, so that docks and task bars show its icon for the window.
  QGuiApplication::setDesktopFileName(QStringLiteral("lingchuan-converter"));
  QApplication::setWindowIcon(AppIcon());
  const QStringList paths = ParseProgramArguments(app);
  const TAppPaths appPaths = DefaultAppPaths();
  // Until the window can show them.
  TIniFile::SetOnWriteFailure([](const QString &AFileName, const QString &AError) {
    PrintProblem(SettingsNotSaved(AFileName, AError));
  });
  // Every window takes its texts when it is built: the language comes first.
  if (!ApplyUiLanguage(
          ChosenLanguage(ReadStoredLanguage(TIniFile(appPaths.IniFile)), SystemLanguage())))
    std::fprintf(stderr, "%s: the English texts cannot be loaded; the window stays Chinese\n",
                 qPrintable(QCoreApplication::applicationName()));

  // One window per settings folder: a window that already uses it takes the files.
  TInstanceChannel channel(QFileInfo(appPaths.IniFile).absolutePath());
  switch (channel.Claim(paths, KHandOverWait)) {
  case TInstanceChannel::TClaim::icHandedOver:
    return 0;
  case TInstanceChannel::TClaim::icNoAnswer:
    PrintProblem(channel.Problem());
    QMessageBox::warning(
        nullptr, QCoreApplication::translate("TForm1", "提示"),
        QCoreApplication::translate("TForm1", "另一个窗口正在使用同一个设置目录，但没有接收文件。"
                                              "请稍后再试。"));
    return 1;
  case TInstanceChannel::TClaim::icOwner:
  case TInstanceChannel::TClaim::icAlone:
    break;
  }
  // Lives until the tasks have been stopped and freed: a second signal meanwhile is read and
  // ignored rather than killing the program half-way through its close.
  TTerminationSignals stopSignals;

  TDesktopActions actions;
  TQtDialogs dialogs;
  TFFmpegTaskList tasks;
  TWindowContext context;
  context.Paths = appPaths;
  context.Actions = &actions;
  context.Dialogs = &dialogs;
  context.Tasks = &tasks;

  auto form1 = std::make_unique<TForm1>(context);
  BindSettingsReports(*form1);
  tasks.BindWindow(form1.get());
  CreateSecondaryForms(*form1);
  BindProgramEnd(*form1, stopSignals);
  auto *handOver = new TFileHandOver(*form1, channel, [] { return GEventDepth <= 1; });
  if (!channel.Problem().isEmpty())
    form1->LogFileProblem(QStringLiteral("***Another start may open a second window on these "
                                         "settings: ") +
                          channel.Problem());
  form1->show();
  FillJobListAfterStart(*form1, paths, [handOver] { handOver->Open(); });
  const int code = RunMainLoop();
  TIniFile::SetOnWriteFailure([](const QString &AFileName, const QString &AError) {
    PrintProblem(SettingsNotSaved(AFileName, AError));
  });
  form1.reset();
  return code;
}
