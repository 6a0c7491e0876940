// Conversion control: start, pause, resume and stop, the rows' progress, and what happens when
// all work has ended.
#include "main_window.h"

#include "job_builder.h"
#include "job_text.h"
#include "options_dialog.h"
#include "system_actions.h"
#include "task_list_link.h"
#include "window_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QStatusBar>
#include <QTreeWidget>

TForm1::TOutputCounts TForm1::RowOutputs() const {
  TOutputCounts counts;
  const std::string folder = FileOutPutPath.toStdString();
  for (int i = 0; i < JobCount(); ++i)
    ++counts[RowOutputPath(ReadJobRow(Job(i)), folder)];
  return counts;
}

void TForm1::AvoidOutputCollision(int ARow, TOutputCounts &AOutputs) {
  QTreeWidgetItem *item = Job(ARow);
  const TJobRow row = ReadJobRow(item);
  TJobTarget target;
  target.OutputFolder = FileOutPutPath.toStdString();
  target.Overwrite = OverwriteOutput();
  // Overwriting applies to files already there, never to another job's output of the same run.
  const std::string wanted = RowOutputPath(row, target.OutputFolder);
  target.Reserved = [&](const std::string &APath) {
    const auto found = AOutputs.find(APath);
    return found != AOutputs.end() && found->second > (APath == wanted ? 1 : 0);
  };
  const TRowOutput output = FreeRowOutput(row, target);
  if (output.Path == wanted)
    return;
  --AOutputs[wanted];
  ++AOutputs[output.Path];
  const QString name = QString::fromStdString(output.Name);
  AppendLogBlock(QStringLiteral("***Output file name in use, renamed: %1 -> %2")
                     .arg(item->text(Col(jcOutputFile)), name));
  item->setText(Col(jcOutputFile), name);
}

int TForm1::AddRowTask(const TJobRow &ARow, QString &AError, bool AKeepWithoutOutput) {
  TJobTarget target;
  target.OutputFolder = FileOutPutPath.toStdString();
  target.KeepFileDate = FForm5 != nullptr && FForm5->KeepDates();
  target.Overwrite = OverwriteOutput();
  TBuiltJob job;
  try {
    job = BuildRowJob(ARow, target);
  } catch (const std::exception &e) {
    AError = QString::fromStdString(e.what());
    return -1;
  }
  const int index = FTasks->AddTask(QString::fromStdString(ARow[jcInputFile]), job.Input);
  if (index < 0) {
    AError = FTasks->LastErrMsg();
    return -1;
  }
  if (!FTasks->SetOutputFile(index, QString::fromStdString(job.OutputPath), job.Output)) {
    if (!AKeepWithoutOutput) {
      AError = FTasks->LastErrMsg();
      FTasks->RemoveTask(index);
      return -1;
    }
    // A task left without its output ends with the engine's own error when it starts.
    AppendLogBlock(QStringLiteral("***Cannot do convert, error: ") + FTasks->LastErrMsg());
  }
  return index;
}

bool TForm1::BuildRowTask(int ARow, QString &AError) {
  return AddRowTask(ReadJobRow(Job(ARow)), AError, true) >= 0;
}

bool TForm1::button28Click() {
  // A start refused part-way keeps none of the tasks it made (nor their open inputs), and the
  // rows then name no task, so a later remove or add does not go by numbers of a list that is
  // gone.
  const auto refuse = [this] {
    FTasks->ClearTasks();
    for (int i = 0; i < JobCount(); ++i)
      Job(i)->setText(Col(jcTaskNumber), QString());
    return false;
  };
  // Each row's task number is its position again, so progress and termination find the row
  // however the rows were moved.
  for (int i = 0; i < JobCount(); ++i)
    Job(i)->setText(Col(jcTaskNumber), QString::number(i + 1));
  FTaskClocks.clear();
  FRunConverted = 0;
  FRunUnfinished = 0;
  FTasks->ClearTasks();
  if (JobCount() == 0)
    return true;
  // The folder may have gone since it was chosen.
  if (!QDir().mkpath(FileOutPutPath)) {
    AppendLogBlock(QStringLiteral("***Cannot do convert, error: ") + FileOutPutPath +
                   QStringLiteral(": cannot create the output folder"));
    refuse();
    FDialogs->Message(this, tr("无法创建输出目录，转换没有开始：\n%1").arg(FileOutPutPath));
    return false;
  }
  TOutputCounts outputs = RowOutputs();
  for (int i = 0; i < JobCount(); ++i) {
    // Each row opens its input again: a long list would freeze the window without this. It
    // takes no input meanwhile, so nothing changes the rows under the loop.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (FClosing)
      return refuse();
    AvoidOutputCollision(i, outputs);
    QString error;
    if (!BuildRowTask(i, error)) {
      AppendLogBlock(QStringLiteral("***File open error: ") + error);
      const QString input = Job(i)->text(Col(jcInputFile));
      refuse();
      FDialogs->Message(this, tr("无法打开文件，转换没有开始：\n%1").arg(input));
      return false;
    }
  }
  return true;
}

void TForm1::btnStartClick() {
  // The stop's wait serves the window, so 开始 can be clicked while the stop is on its way; the
  // rows and tasks of the run being stopped are not touched then.
  if (FWindowState == TWindowState::wsStopping) {
    statusBar()->showMessage(tr(KStoppingStartRefused));
    return;
  }
  if (FClosing)
    return;
  FTasks->SetThreadPriority(FForm5 ? FForm5->ThreadPriority() : 3);
  if (!button28Click())
    return;
  FStoppedByUser = false;
  SetWindowState(TWindowState::wsConverting);
  statusBar()->showMessage(tr("正在转换"));
  FActions->InhibitSleep(true);
  FTasks->Start(FForm5 ? FForm5->ThreadCount() : 1);
}

void TForm1::btnPauseClick() {
  SetWindowState(TWindowState::wsPaused);
  FTasks->Pause();
}

void TForm1::btnResumeClick() {
  SetWindowState(TWindowState::wsConverting);
  FTasks->Resume();
}

void TForm1::btnStopClick() {
  if (FWindowState != TWindowState::wsConverting && FWindowState != TWindowState::wsPaused)
    return;
  FStoppedByUser = true;
  SetWindowState(TWindowState::wsStopping);
  statusBar()->showMessage(tr("正在停止转换，请稍候……"));
  // Returns when every task has ended; the final termination has then moved the window on.
  FTasks->Stop();
}

QTreeWidgetItem *TForm1::JobOfTask(int ATaskIndex) const {
  const QString number = QString::number(ATaskIndex + 1);
  for (int i = 0; i < JobCount(); ++i)
    if (Job(i)->text(Col(jcTaskNumber)) == number)
      return Job(i);
  return nullptr;
}

void TForm1::ShowTaskProgress(int ATaskIndex, int64_t ACurrentDuration_us,
                              int64_t ATotalDuration_us, int AFPS, int64_t ACurrentSize) {
  if (FClosing)
    return;
  QTreeWidgetItem *row = JobOfTask(ATaskIndex);
  if (row == nullptr)
    return;
  row->setText(Col(jcProgress), ATotalDuration_us > 0 ? QString::number(ACurrentDuration_us * 100 /
                                                                        ATotalDuration_us) +
                                                            QLatin1Char('%')
                                                      : QStringLiteral("N/A"));
  if (AFPS > 0)
    row->setText(Col(jcFPS), QString::number(AFPS));
  row->setText(Col(jcPosition), SecToDate(ACurrentDuration_us / 1000000));
  row->setText(Col(jcConvertedSize), JobSizeText(ACurrentSize));

  QElapsedTimer &clock = FTaskClocks[ATaskIndex];
  if (!clock.isValid())
    clock.start();
  const int64_t elapsed_ms = clock.elapsed();
  QString tip = tr("已用时间 %1").arg(SecToDate(elapsed_ms / 1000));
  if (ACurrentDuration_us > 0 && ATotalDuration_us > ACurrentDuration_us) {
    // What is left goes at the pace so far; the output grows at its bit rate so far.
    const double rest = double(ATotalDuration_us - ACurrentDuration_us) / ACurrentDuration_us;
    tip +=
        QLatin1Char('\n') + tr("剩余时间 约 %1").arg(SecToDate(int64_t(elapsed_ms * rest / 1000)));
    if (ACurrentSize > 0)
      tip += QLatin1Char('\n') +
             tr("预计大小 约 %1").arg(JobSizeText(int64_t(ACurrentSize * (1.0 + rest))));
  }
  row->setToolTip(Col(jcProgress), tip);
}

void TForm1::ShowTaskTermination(int ATaskIndex, bool AFinished, bool AException,
                                 const QString &AExceptionMsg) {
  if (FClosing)
    return;
  if (ATaskIndex >= 0) {
    if (AFinished) {
      ++FRunConverted;
      if (QTreeWidgetItem *row = JobOfTask(ATaskIndex))
        row->setText(Col(jcProgress), QStringLiteral("100%"));
    } else {
      ++FRunUnfinished;
    }
  }
  if (ATaskIndex < 0) {
    SetWindowState(TWindowState::wsEnded);
    FActions->InhibitSleep(false);
    const QString summary = FStoppedByUser ? tr("转换已停止") : tr("转换完成");
    const QString counts =
        tr("已转换 %1 个文件，%2 个文件没有完成").arg(FRunConverted).arg(FRunUnfinished);
    //: The status after a run: whether it finished or was stopped, then the counts.
    statusBar()->showMessage(tr("%1：%2").arg(summary, counts));
    FActions->Notify(summary, counts);
    switch (FForm5 ? FForm5->AfterDone() : 3) {
    case 0:
      OpenOutputFolder();
      break;
    case 1:
      ShutDownComputer();
      break;
    case 2:
      PlayDoneSound();
      break;
    default:
      break;
    }
  }
  if (AException)
    FDialogs->Warning(this, QStringLiteral("凌川安卓手机格式转换器"), AExceptionMsg);
}

void TForm1::OpenOutputFolder() {
  FActions->OpenFolder(Video_OutPut_Folder_Edit->text());
}

void TForm1::ShutDownComputer() {
  // The login manager decides whether this user may power off; a refusal leaves the machine
  // running without a message.
  FActions->ShutDown();
}

void TForm1::PlayDoneSound() {
  const QString sound = FPaths.SoundFile();
  if (QFileInfo(sound).isFile())
    FActions->PlaySound(sound);
}
