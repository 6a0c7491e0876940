/*
 * Adapts the task-list component to the window's task-list interface. Calls from the window go to
 * FFVCL, and thrown errors and refusals both become LastErrMsg. The component's progress and
 * termination callbacks go to the bound window. FAttached gates both reports; DetachEvents clears
 * it, and the destructor clears it before its final stop, so no report reaches a window being torn
 * down. Terminations are passed to the main thread through SyncCall and counted in FInTermination,
 * which Stop reads so that it does not wait on the handling it is called from.
 */
#include "ffmpeg_task_list.h"

#include "ff_logger.h"
#include "main_window.h"
#include "previewer_window.h"
#include "sync_call.h"

TFFmpegTaskList::TFFmpegTaskList() {
  // Each task's live preview comes from this factory.
  FFVCL.SetPreviewerFactory(PreviewWindowFactory());
  FFVCL.OnProgress = [this](TCustomFFmpegVCL *, TProgressInfo *AInfo) { FFVCLProgress(*AInfo); };
  FFVCL.OnTerminate = [this](TCustomFFmpegVCL *, const TTerminateInfo &AInfo) {
    FFVCLTerminate(AInfo);
  };
}

TFFmpegTaskList::~TFFmpegTaskList() {
  // Cleared before the waiting stop: a termination delivered while Stop(true) waits finds the list
  // detached and returns without touching the window.
  FAttached = false;
  FFVCL.Stop(true);
}

// Only std::exception is caught; anything else propagates. True means nothing was thrown, not that
// the component agreed, so callers still check the operation's own result.
bool TFFmpegTaskList::Guarded(const std::function<void()> &AOperation) {
  try {
    AOperation();
    return true;
  } catch (const std::exception &e) {
    FLastErrMsg = QString::fromStdString(e.what());
    GetLogger()->Log(&FFVCL, llError, e.what());
    return false;
  }
}

bool TFFmpegTaskList::AVLibLoaded() const {
  return FFVCL.AVLibLoaded();
}

bool TFFmpegTaskList::LoadAVLib(const QString &APath) {
  if (FFVCL.LoadAVLib(APath.toStdString()))
    return true;
  FLastErrMsg = QString::fromStdString(FFVCL.LastErrMsg());
  return false;
}

int TFFmpegTaskList::AddTask(const QString &AFileName, TInputOptions &AOptions) {
  int index = -1;
  // There are two kinds of failure: a throw, whose message Guarded has already stored, or a
  // negative index, whose message comes from the component.
  if (!Guarded([&] { index = FFVCL.AddTask(AFileName.toStdString(), AOptions); }))
    return -1;
  if (index < 0)
    FLastErrMsg = QString::fromStdString(FFVCL.LastErrMsg());
  return index;
}

bool TFFmpegTaskList::SetOutputFile(int ATaskIndex, const QString &AFileName,
                                    TOutputOptions &AOptions) {
  bool done = false;
  if (!Guarded([&] { done = FFVCL.SetOutputFile(ATaskIndex, AFileName.toStdString(), AOptions); }))
    return false;
  if (!done)
    FLastErrMsg = QString::fromStdString(FFVCL.LastErrMsg());
  return done;
}

int TFFmpegTaskList::AddPlannedTask(const QString &AFileName, TInputOptions &AInput,
                                    const QString &AOutputFile, TOutputOptions &AOutput) {
  // The records get the file names now, as AddTask and SetOutputFile would give them.
  if (AInput.FileName.empty())
    AInput.FileName = AFileName.toStdString();
  if (AOutput.FileName.empty())
    AOutput.FileName = AOutputFile.toStdString();
  int index = -1;
  if (!Guarded([&] {
        index = FFVCL.AddPlannedTask(AFileName.toStdString(), AInput, AOutputFile.toStdString(),
                                     AOutput);
      }))
    return -1;
  return index;
}

TTaskListLink::TJobCheck TFFmpegTaskList::CheckJob(const QString &AFileName, TInputOptions &AInput,
                                                   const TJobOutput &AOutput) {
  // The component settles the output options and calls back for the output file name they give,
  // converted from the job's QString.
  const TCustomFFmpegVCL::TTaskCheck check =
      FFVCL.CheckTask(AFileName.toStdString(), AInput,
                      [&](TOutputOptions &AOptions) { return AOutput(AOptions).toStdString(); });
  if (check == TCustomFFmpegVCL::tcAccepted)
    return TJobCheck::jkAccepted;
  FLastErrMsg = QString::fromStdString(FFVCL.LastErrMsg());
  // Any refusal that is not of the input counts as a refusal of the output.
  return check == TCustomFFmpegVCL::tcInputRefused ? TJobCheck::jkInputRefused
                                                   : TJobCheck::jkOutputRefused;
}

TTaskListLink::TJobCheck TFFmpegTaskList::ExamineJob(const QString &AFileName,
                                                     TInputOptions &AInput,
                                                     const TJobOutput &AOutput, QString &AReason) {
  // The refusal text goes to AReason instead of FLastErrMsg, so this method changes no member of
  // the list.
  std::string error;
  const TCustomFFmpegVCL::TTaskCheck check = FFVCL.CheckTask(
      AFileName.toStdString(), AInput,
      [&](TOutputOptions &AOptions) { return AOutput(AOptions).toStdString(); }, error);
  if (check == TCustomFFmpegVCL::tcAccepted)
    return TJobCheck::jkAccepted;
  AReason = QString::fromStdString(error);
  return check == TCustomFFmpegVCL::tcInputRefused ? TJobCheck::jkInputRefused
                                                   : TJobCheck::jkOutputRefused;
}

void TFFmpegTaskList::RemoveTask(int ATaskIndex) {
  Guarded([&] { FFVCL.RemoveTask(ATaskIndex); });
}

void TFFmpegTaskList::ClearTasks() {
  // A successful clear also forgets the last error.
  if (Guarded([&] { FFVCL.ClearTasks(); }))
    FLastErrMsg.clear();
}

void TFFmpegTaskList::SetPreview(bool AValue) {
  FFVCL.SetPreview(AValue);
}

void TFFmpegTaskList::SetThreadPriority(int APriority) {
  // 0 maps to idle, 1 to lowest, 2 to lower and 3 to normal; any other value, such as -1 or 7,
  // gives normal.
  static const TThreadPriority priorities[] = {tpIdle, tpLowest, tpLower, tpNormal};
  FFVCL.SetThreadPriority(APriority >= 0 && APriority <= 3 ? priorities[APriority] : tpNormal);
}

void TFFmpegTaskList::Start(int AThreadCount) {
  Guarded([&] { FFVCL.Start(AThreadCount); });
}

void TFFmpegTaskList::Pause() {
  FFVCL.Pause();
}

void TFFmpegTaskList::Resume() {
  FFVCL.Resume();
}

void TFFmpegTaskList::Stop() {
  // From inside the window's handling of a termination (a message box's own loop), the
  // terminations after it wait for that handling: waiting for them here would never end.
  FFVCL.Stop(FInTermination == 0);
}

void TFFmpegTaskList::DetachEvents() {
  FAttached = false;
}

void TFFmpegTaskList::FFVCLProgress(const TProgressInfo &AInfo) {
  if (FAttached && FForm)
    FForm->ShowTaskProgress(AInfo.TaskIndex, AInfo.CurrentDuration, AInfo.TotalDuration, AInfo.FPS,
                            AInfo.CurrentSize);
}

void TFFmpegTaskList::FFVCLTerminate(const TTerminateInfo &AInfo) {
  // On a delivery thread: the window's part runs on the main thread.
  SyncCall([this, &AInfo] {
    // Checked on the main thread, where FAttached and FForm are changed.
    if (!FAttached || !FForm)
      return;
    // A counter, not a flag: a second termination can be served inside the first one's message
    // box, and the first must still count as running after the second ends.
    ++FInTermination;
    FForm->ShowTaskTermination(
        AInfo.TaskIndex, AInfo.Finished, AInfo.Exception,
        QString::fromStdString(AInfo.ExceptionMsg), QString::fromStdString(AInfo.OutputFile),
        QString::fromStdString(AInfo.Warning), AInfo.ResumedAt_us, AInfo.Length_us);
    --FInTermination;
  });
}
