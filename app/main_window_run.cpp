// Conversion control: start, pause, resume and stop, the rows' progress and state, and what
// happens when all work has ended.
#include "main_window.h"

#include "ff_error.h"
#include "ff_utils.h"
#include "job_builder.h"
#include "job_text.h"
#include "options_dialog.h"
#include "system_actions.h"
#include "task_list_link.h"
#include "window_dialogs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QStatusBar>
#include <QTreeWidget>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

enum class TPartRemoval { prNone, prRemoved, prHeld, prFailed };

// Removes the partial output APath unless its writer still holds it locked (a conversion of
// another program, or of another window, under the same name). prFailed leaves errno set.
TPartRemoval RemoveUnheldPart(const QString &APath) {
  const QByteArray path = QFile::encodeName(APath);
  const int fd = LockUnheldFile(AT_FDCWD, path.constData(), O_RDONLY);
  if (fd == -EBUSY)
    return TPartRemoval::prHeld;
  if (fd == -ENOENT || fd == -ELOOP || fd == -EINVAL || fd == -ESTALE)
    return TPartRemoval::prNone;
  if (fd < 0) {
    errno = -fd;
    return TPartRemoval::prFailed;
  }
  // Removed while locked, so no writer can take it over in between.
  const TPartRemoval result =
      ::unlink(path.constData()) == 0 ? TPartRemoval::prRemoved : TPartRemoval::prFailed;
  const int error = errno;
  ::close(fd);
  errno = error;
  return result;
}

// The progress cell's text with a note after the percentage, any earlier note replaced.
QString WithNote(const QString &AProgress, const QString &ANote) {
  const QString bare = AProgress.section(QStringLiteral(" ("), 0, 0);
  return bare + QStringLiteral(" (") + ANote + QLatin1Char(')');
}

} // namespace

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

bool TForm1::BuildRowTask(int ARow, QString &AError) {
  const TJobRow row = ReadJobRow(Job(ARow));
  const QString input = QString::fromStdString(row[jcInputFile]);
  // Only looked at: the file is opened when the task's turn comes.
  if (!QFileInfo(input).isFile()) {
    AError = QString::fromStdString(FormatLibraryError(row[jcInputFile], AVERROR(ENOENT)));
    return false;
  }
  TJobTarget target;
  target.OutputFolder = FileOutPutPath.toStdString();
  target.KeepFileDate = FForm5 != nullptr && FForm5->KeepDates();
  target.Overwrite = OverwriteOutput();
  target.Resumable = true;
  TBuiltJob job;
  try {
    job = BuildRowJob(row, target);
  } catch (const std::exception &e) {
    AError = QString::fromStdString(e.what());
    return false;
  }
  if (FTasks->AddPlannedTask(input, job.Input, QString::fromStdString(job.OutputPath),
                             job.Output) >= 0)
    return true;
  AError = FTasks->LastErrMsg();
  return false;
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
  // The rows still to convert are numbered in row order, so progress and termination find the
  // row however the rows are moved; a converted row gets no task.
  int tasks = 0;
  FTaskWeights.clear();
  for (int i = 0; i < JobCount(); ++i) {
    if (JobConverted(Job(i))) {
      Job(i)->setText(Col(jcTaskNumber), QString());
      continue;
    }
    Job(i)->setText(Col(jcTaskNumber), QString::number(++tasks));
    FTaskWeights.push_back(DurationOfText(Job(i)->text(Col(jcDuration))));
  }
  // The whole run's progress weighs each file by its length: a file of unknown length counts
  // as long as the others on average (as one file when none is known).
  double known = 0;
  int knownCount = 0;
  for (const double weight : std::as_const(FTaskWeights))
    if (weight > 0) {
      known += weight;
      ++knownCount;
    }
  const double unknown = knownCount > 0 ? known / knownCount : 1;
  for (double &weight : FTaskWeights)
    if (weight <= 0)
      weight = unknown;
  FRunWeight = 0;
  for (const double weight : std::as_const(FTaskWeights))
    FRunWeight += weight;
  FRunDoneWeight = 0;
  FTaskClocks.clear();
  FRunConverted = 0;
  FRunUnfinished = 0;
  FRunTasks = tasks;
  FTaskShares.clear();
  FTasks->ClearTasks();
  if (tasks == 0)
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
    // A long list would freeze the window without this. It takes no input meanwhile, so nothing
    // changes the rows under the loop.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (FClosing)
      return refuse();
    if (JobConverted(Job(i)))
      continue;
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
  bool work = false;
  for (int i = 0; i < JobCount() && !work; ++i)
    work = !JobConverted(Job(i));
  if (!work) {
    statusBar()->showMessage(tr(KNothingToConvert));
    return;
  }
  FTasks->SetThreadPriority(FForm5 ? FForm5->ThreadPriority() : 3);
  if (!button28Click())
    return;
  FStoppedByUser = false;
  FReconvertMarked = false;
  FRunOutputFolder = FileOutPutPath;
  SetWindowState(TWindowState::wsConverting);
  statusBar()->showMessage(tr("正在转换"));
  FRunClock.start();
  FLauncherPercent = -1;
  FActions->InhibitSleep(true);
  FTasks->Start(FForm5 ? FForm5->ThreadCount() : 1);
}

void TForm1::btnPauseClick() {
  SetWindowState(TWindowState::wsPaused);
  FTasks->Pause();
  ShowRunProgress();
}

void TForm1::btnResumeClick() {
  SetWindowState(TWindowState::wsConverting);
  FTasks->Resume();
  ShowRunProgress();
}

void TForm1::ShowRunProgress() {
  const bool paused = FWindowState == TWindowState::wsPaused;
  if (FRunTasks <= 0 || (!paused && FWindowState != TWindowState::wsConverting))
    return;
  // An ended task counts whole, a running one by its share, each by its length.
  double done = FRunDoneWeight;
  for (auto it = FTaskShares.cbegin(); it != FTaskShares.cend(); ++it)
    done += it.value() * TaskWeight(it.key());
  const double share = FRunWeight > 0 ? std::clamp(done / FRunWeight, 0.0, 1.0) : 0.0;
  const int percent = static_cast<int>(share * 100);
  //: The window title while converting: the whole run's percent, then the program's name.
  setWindowTitle(tr("%1% - %2").arg(percent).arg(ProgramTitle()));
  QString text = paused ? tr("已暂停：已转换 %1/%2 个文件").arg(FRunConverted).arg(FRunTasks)
                        : tr("正在转换：已转换 %1/%2 个文件").arg(FRunConverted).arg(FRunTasks);
  if (FRunUnfinished > 0)
    text += tr("，%1 个失败").arg(FRunUnfinished);
  // What is left goes at the pace so far, once there is a pace to go by.
  const int64_t elapsed_ms = FRunClock.isValid() ? FRunClock.elapsed() : 0;
  if (!paused && share >= 0.01 && elapsed_ms >= 2000)
    text += tr("，剩余时间 约 %1").arg(SecToDate(int64_t(elapsed_ms * (1 - share) / share / 1000)));
  statusBar()->showMessage(text);
  // The bus hears of whole percents only.
  if (percent != FLauncherPercent) {
    FLauncherPercent = percent;
    FActions->ShowLauncherProgress(share, true);
  }
}

double TForm1::TaskWeight(int ATaskIndex) const {
  return ATaskIndex >= 0 && ATaskIndex < FTaskWeights.size() ? FTaskWeights[ATaskIndex] : 0;
}

void TForm1::EndRunProgress() {
  setWindowTitle(ProgramTitle());
  if (FLauncherPercent >= 0)
    FActions->ShowLauncherProgress(0, false);
  FLauncherPercent = -1;
  FRunTasks = 0;
  FTaskShares.clear();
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
  if (ATaskIndex < 0)
    return nullptr;
  const QString number = QString::number(ATaskIndex + 1);
  const auto found = [&]() -> QTreeWidgetItem * {
    if (static_cast<size_t>(ATaskIndex) >= FTaskRows.size())
      return nullptr;
    QTreeWidgetItem *item = Job(FTaskRows[static_cast<size_t>(ATaskIndex)]);
    return item != nullptr && item->text(Col(jcTaskNumber)) == number ? item : nullptr;
  };
  if (QTreeWidgetItem *item = found())
    return item;
  // Rows were numbered, moved or removed since the map was made: it is made again, once for all
  // tasks, so that a report of a long list does not look through it.
  FTaskRows.assign(static_cast<size_t>(JobCount()), -1);
  for (int i = 0; i < JobCount(); ++i) {
    const int n = Job(i)->text(Col(jcTaskNumber)).toInt();
    if (n > 0 && n <= JobCount())
      FTaskRows[static_cast<size_t>(n - 1)] = i;
  }
  return found();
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
  QString left;
  if (ACurrentDuration_us > 0 && ATotalDuration_us > ACurrentDuration_us) {
    // What is left goes at the pace so far; the output grows at its bit rate so far.
    const double rest = double(ATotalDuration_us - ACurrentDuration_us) / ACurrentDuration_us;
    left = SecToDate(int64_t(elapsed_ms * rest / 1000));
    tip += QLatin1Char('\n') + tr("剩余时间 约 %1").arg(left);
    if (ACurrentSize > 0)
      tip += QLatin1Char('\n') +
             tr("预计大小 约 %1").arg(JobSizeText(int64_t(ACurrentSize * (1.0 + rest))));
  }
  row->setToolTip(Col(jcProgress), tip);
  row->setText(KTimeLeftColumn, left);
  if (ATotalDuration_us > 0)
    FTaskShares[ATaskIndex] =
        std::clamp(double(ACurrentDuration_us) / double(ATotalDuration_us), 0.0, 1.0);
  ShowRunProgress();
}

bool TForm1::JobConverted(const QTreeWidgetItem *AItem) {
  return AItem->text(Col(jcState)) == QLatin1String(KJobConverted);
}

void TForm1::ShowJobState(QTreeWidgetItem *AItem) {
  if (!JobConverted(AItem))
    return;
  AItem->setText(Col(jcProgress), QStringLiteral("100%"));
  AItem->setToolTip(Col(jcProgress), tr("已转换"));
}

bool TForm1::MarkJobToConvert(QTreeWidgetItem *AItem) {
  if (!JobConverted(AItem))
    return false;
  // The next start settles its output name again, by the overwrite rule of the options.
  AItem->setText(Col(jcState), QString());
  for (const TJobColumn column : {jcProgress, jcFPS, jcPosition, jcConvertedSize})
    AItem->setText(Col(column), QString());
  AItem->setText(KTimeLeftColumn, QString());
  AItem->setToolTip(Col(jcProgress), QString());
  // After a run, 开始 is offered again for it.
  if (FWindowState == TWindowState::wsEnded && !FReconvertMarked) {
    FReconvertMarked = true;
    ApplyCommandStates();
  }
  return true;
}

void TForm1::JobEdited(QTreeWidgetItem *AItem) {
  // Another format, other choices or another name: the output it was converted to is not the
  // one the row now asks for.
  MarkJobToConvert(AItem);
}

void TForm1::ReconvertClick() {
  if (FWindowState != TWindowState::wsReady && FWindowState != TWindowState::wsEnded)
    return;
  const QList<QTreeWidgetItem *> items = lvFiles->selectedItems();
  if (items.isEmpty()) {
    FDialogs->Message(this, tr("请先选择您需要重新转换的项目！"));
    return;
  }
  int marked = 0;
  for (QTreeWidgetItem *item : items)
    marked += MarkJobToConvert(item) ? 1 : 0;
  if (marked == 0) {
    statusBar()->showMessage(tr("所选文件还没有转换完成，点击“开始”即可转换"));
    return;
  }
  statusBar()->showMessage(tr("已将 %1 个文件标记为重新转换，点击“开始”进行转换").arg(marked));
}

void TForm1::ShowTaskTermination(int ATaskIndex, bool AFinished, bool AException,
                                 const QString &AExceptionMsg, const QString &AOutputFile,
                                 const QString &AWarning, int64_t AResumedAt_us,
                                 int64_t ALength_us) {
  if (FClosing)
    return;
  if (ATaskIndex >= 0) {
    QTreeWidgetItem *row = JobOfTask(ATaskIndex);
    if (row != nullptr)
      row->setText(KTimeLeftColumn, QString());
    if (AFinished) {
      ++FRunConverted;
      if (row != nullptr) {
        row->setText(Col(jcState), QString::fromLatin1(KJobConverted));
        // The name really written: another file may have taken the planned one meanwhile.
        const QString prefix =
            QString::fromStdString(JoinOutputPath(FRunOutputFolder.toStdString(), std::string()));
        const QString current = row->text(Col(jcOutputFile));
        if (!AOutputFile.isEmpty() && AOutputFile.startsWith(prefix) &&
            AOutputFile.mid(prefix.size()) != current) {
          const QString name = AOutputFile.mid(prefix.size());
          AppendLogBlock(
              QStringLiteral("***Output file name in use, renamed: %1 -> %2").arg(current, name));
          row->setText(Col(jcOutputFile), name);
        }
        QString tip = tr("已转换");
        QStringList notes;
        if (AResumedAt_us >= 0) {
          const QString at = SecToDate(AResumedAt_us / 1000000);
          //: A conversion that took over what a stopped run had converted: where, of how long.
          const QString resumed =
              ALength_us > 0 ? tr("从 %1 处继续，全长 %2").arg(at, SecToDate(ALength_us / 1000000))
                             : tr("从 %1 处继续").arg(at);
          //: The progress cell's short note of a conversion that went on from where it stopped.
          notes << tr("续转");
          tip += QLatin1Char('\n') + resumed;
          AppendLogBlock(tr("%1：%2").arg(row->text(Col(jcInputFile)), resumed));
        }
        if (!AWarning.isEmpty()) {
          notes << AWarning;
          tip += QLatin1Char('\n') + AWarning;
          AppendLogBlock(
              QStringLiteral("***Warning: %1: %2").arg(row->text(Col(jcInputFile)), AWarning));
        }
        row->setText(Col(jcProgress), notes.isEmpty()
                                          ? QStringLiteral("100%")
                                          : WithNote(QStringLiteral("100%"), notes.join(tr("；"))));
        row->setToolTip(Col(jcProgress), tip);
      }
    } else {
      ++FRunUnfinished;
      // A conversion cut off by the stop: its part stays for the next start to replace.
      if (row != nullptr && FStoppedByUser && !AException &&
          !row->text(Col(jcProgress)).isEmpty()) {
        row->setText(Col(jcProgress), WithNote(row->text(Col(jcProgress)), tr("已停止")));
        row->setToolTip(Col(jcProgress), tr("已停止，再次点击“开始”时从停下的地方继续转换"));
      }
    }
  }
  if (ATaskIndex >= 0) {
    FTaskShares.remove(ATaskIndex);
    FRunDoneWeight += TaskWeight(ATaskIndex);
    ShowRunProgress();
  }
  if (ATaskIndex < 0) {
    EndRunProgress();
    SetWindowState(TWindowState::wsEnded);
    FActions->InhibitSleep(false);
    const QString summary = FStoppedByUser ? tr("转换已停止") : tr("转换完成");
    const QString counts =
        tr("已转换 %1 个文件，%2 个文件没有完成").arg(FRunConverted).arg(FRunUnfinished);
    //: The status after a run: whether it finished or was stopped, then the counts.
    statusBar()->showMessage(tr("%1：%2").arg(summary, counts));
    FActions->Notify(summary, counts);
    // A stop is the user cancelling: nothing is opened, played or powered off after it. 退出
    // and the signals never get here (the close has begun).
    if (!FStoppedByUser)
      RunAfterDone();
  }
  if (AException)
    FDialogs->Warning(this, QStringLiteral("凌川安卓手机格式转换器"), AExceptionMsg);
}

void TForm1::RunAfterDone() {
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

void TForm1::OpenOutputFolder() {
  OpenFolderOrSay(FileOutPutPath);
}

void TForm1::OpenFolderOrSay(const QString &AFolder) {
  if (!QFileInfo(AFolder).isDir())
    AppendLogBlock(QStringLiteral("***Cannot open the output folder, it is gone: ") + AFolder);
  else if (!FActions->OpenFolder(AFolder))
    AppendLogBlock(QStringLiteral("***Cannot open the output folder, no file browser took it: ") +
                   AFolder);
}

void TForm1::OpenJobFolder() {
  const QTreeWidgetItem *item = SelectedJob();
  if (item == nullptr)
    return;
  // A row of the last run wrote to that run's folder, which the field may no longer name.
  const bool ofRun = !FRunOutputFolder.isEmpty() &&
                     (JobConverted(item) || !item->text(Col(jcTaskNumber)).isEmpty());
  const QString outputFolder = ofRun ? FRunOutputFolder : FileOutPutPath;
  QString folder =
      QFileInfo(QString::fromStdString(RowOutputPath(ReadJobRow(item), outputFolder.toStdString())))
          .absolutePath();
  // A row's subfolder is made when its conversion begins.
  if (!QFileInfo(folder).isDir())
    folder = outputFolder;
  OpenFolderOrSay(folder);
}

void TForm1::ShutDownComputer() {
  // The user may have left the machine on purpose, or come back to it: a last chance to keep it
  // running.
  const bool expired = FDialogs->ShutDownCountdown(this, KShutDownCountdown_s);
  // A signal or the session's end closed the countdown: the program is ending, not powering off.
  if (FClosing)
    return;
  if (!expired) {
    AppendLogBlock(QStringLiteral("***Power-off cancelled, the computer stays on"));
    statusBar()->showMessage(tr("已取消自动关闭计算机，计算机将继续运行"));
    return;
  }
  // The login manager decides whether this user may power off, and programs may still object.
  if (!FActions->ShutDown()) {
    AppendLogBlock(QStringLiteral("***Power-off refused by the system, the computer stays on"));
    statusBar()->showMessage(tr("系统拒绝关闭计算机，计算机将继续运行"));
  }
}

void TForm1::RemoveJobPart(const QTreeWidgetItem *AItem) {
  if (JobConverted(AItem))
    return;
  const TJobRow row = ReadJobRow(AItem);
  QStringList folders{FileOutPutPath};
  if (!FRunOutputFolder.isEmpty() && FRunOutputFolder != FileOutPutPath)
    folders << FRunOutputFolder;
  for (const QString &folder : folders) {
    const QString part =
        QString::fromStdString(PartFileName(RowOutputPath(row, folder.toStdString())));
    switch (RemoveUnheldPart(part)) {
    case TPartRemoval::prNone:
      break;
    case TPartRemoval::prRemoved:
      AppendLogBlock(QStringLiteral("***Partial output removed: ") + part);
      break;
    case TPartRemoval::prHeld:
      AppendLogBlock(QStringLiteral("***Partial output kept, another program is writing it: ") +
                     part);
      break;
    case TPartRemoval::prFailed:
      AppendLogBlock(QStringLiteral("***Partial output not removed: %1: %2")
                         .arg(part, QString::fromLocal8Bit(std::strerror(errno))));
      break;
    }
  }
}

void TForm1::PlayDoneSound() {
  const QString sound = FPaths.SoundFile();
  if (QFileInfo(sound).isFile())
    FActions->PlaySound(sound);
}
