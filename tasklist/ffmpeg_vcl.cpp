/*
 * Runs the task list. Tasks are built either with an input opened now or as a plan opened at its
 * turn, and then given outputs. They run one after another on the calling thread, or several at
 * once on worker threads, and progress, previews, custom hooks and terminations are reported to
 * the component's handlers. FTerminateLock, taken through LockTerminate, guards the run state:
 * FWorking, FTerminated, FPendingTasks, FCurrentTask and FCompleteTasks. In thread mode each
 * termination goes to a delivery thread of its own, chained so handlers see the records in order.
 * Building refuses while a run is on, and the destructor stops the run, drains deliveries and
 * frees tasks before the locks go.
 */
#include "ffmpeg_vcl.h"

#include "av_probe.h"
#include "ff_error.h"
#include "ff_event.h"
#include "ff_logger.h"
#include "ffmpeg_loader.h"
#include "sync_call.h"

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <exception>
#include <optional>

namespace {

// Depth of the component's event handlers on this thread: a waiting Stop from inside a handler
// would wait on itself.
thread_local int GHandlerDepth = 0;

// Raises the depth for its lifetime and lowers it again even when the handler throws; Stop and
// ClearTasks read the depth so they never wait on their own thread.
struct THandlerScope {
  THandlerScope() { ++GHandlerDepth; }
  ~THandlerScope() { --GHandlerDepth; }
  THandlerScope(const THandlerScope &) = delete;
  THandlerScope &operator=(const THandlerScope &) = delete;
};

// Calls AHandler, logging what it throws: nothing may escape into a worker's report or into
// the main thread's queue of synchronised calls.
template <class F> void CallHandler(const void *ASender, const char *AName, F &&AHandler) {
  // The scope covers the catch blocks too, so the error line is logged while still counted as
  // inside a handler.
  THandlerScope scope;
  try {
    AHandler();
  } catch (const std::exception &e) {
    GetLogger()->Log(ASender, llError, std::string("Error occurs ") + AName + ": " + e.what());
  } catch (...) {
    GetLogger()->Log(ASender, llError, std::string("Error occurs ") + AName);
  }
}

// The stream's address tells live streams apart: a stream at address 4096 with private data "x"
// becomes "stream:4096:x".
std::string StreamName(const std::iostream &AStream, const std::string &APrivateData) {
  return Format("stream:%" PRIuPTR ":%s", reinterpret_cast<uintptr_t>(&AStream),
                APrivateData.c_str());
}

} // namespace

// The two report callables are built once, so each SyncCall is handed the same object for the life
// of the component.
TCustomFFmpegVCL::TCustomFFmpegVCL(void *AOwner)
    : TFFBaseComponent(AOwner), FAVProbe(std::make_unique<TAVProbe>(this)),
      FCallProgress([this] { CallProgress(); }),
      FCallPreviewBitmap([this] { CallPreviewBitmap(); }) {}

TCustomFFmpegVCL::~TCustomFFmpegVCL() {
  bool running;
  {
    // Read under the lock, but Stop is called outside it: a waiting Stop holding it would keep
    // terminating workers from the lock they need.
    auto lock = LockTerminate();
    running = FWorking && !FTerminated;
  }
  if (running)
    Stop(true);
  // Later deliveries wait on this one's done event, so waiting for them from a delivery thread
  // would never end.
  const bool fromDelivery = OnDeliveryThread();
  if (!fromDelivery)
    WaitForDeliveries();
  // Out of the list under the lock: a task ending meanwhile looks itself up there. Freed
  // outside it, since freeing a task waits for its thread, which may want the lock.
  std::vector<std::unique_ptr<TFFmpeg>> tasks;
  {
    auto lock = LockTerminate();
    tasks = FFFmpegList.TakeAll();
  }
  // Freeing a task runs its destructor, which stops its run and waits for it.
  tasks.clear();
  if (fromDelivery) {
    // Freed from its own OnTerminate: the deliveries after this one wait for it. They hand
    // nothing over, and their threads are joined once they have ended.
    *FDropped = true;
    std::lock_guard<std::mutex> lock(FDeliveryLock);
    for (const auto &d : FDeliveries)
      d->FThread.Retire();
    FDeliveries.clear();
  }
  FAVProbe.reset();
  // Nobody may still be inside a lock when it goes.
  for (std::mutex *m : {&FHookLock, &FPreviewLock, &FProgressLock}) {
    // Taking and releasing each mutex waits for any report still inside it to leave.
    m->lock();
    m->unlock();
  }
  // The same for the run state's lock, which a delivery thread takes briefly before its handler.
  FTerminateLock.lock();
  FTerminateLock.unlock();
}

std::unique_lock<std::recursive_mutex> TCustomFFmpegVCL::LockTerminate() const {
  // Recursive, so code already holding it on this thread can take it again: TaskTerminate holds it
  // when it calls StartNext, and Start holds it when it calls FinishAll.
  std::unique_lock<std::recursive_mutex> lock(FTerminateLock, std::defer_lock);
  // A worker holding it may be waiting for the main thread (a log line, a report).
  LockServing(lock);
  return lock;
}

// ---------------------------------------------------------------------------------------------
// Libraries

bool TCustomFFmpegVCL::AVLibLoaded() const {
  // All three forward to the shared loader for the task list's libraries.
  return FFLoader().Loaded(TaskListLibraries);
}

bool TCustomFFmpegVCL::LoadAVLib(const std::string &APath) {
  FFLoader().SetLibraryPath(APath);
  if (FFLoader().Load(TaskListLibraries))
    return true;
  // On failure the loader's message is kept for the caller.
  FLastErrMsg = FFLoader().LastErrMsg();
  return false;
}

void TCustomFFmpegVCL::UnloadAVLib() {
  FFLoader().Unload(TaskListLibraries);
}

// ---------------------------------------------------------------------------------------------
// Building tasks

void TCustomFFmpegVCL::CheckWorking(const std::string &AOperation) const {
  auto lock = LockTerminate();
  // FWorking stays true after a run has ended, because FinishAll sets only FTerminated. Every
  // caller therefore refuses until ClearTasks, with a message such as "Cannot AddTask while
  // working.".
  if (FWorking)
    throw FFmpegException(Format("Cannot %s while working.", AOperation.c_str()));
}

void TCustomFFmpegVCL::BindLastInput(TFFmpeg &ATask) {
  // This is the newest input's index: after the second input is opened, 1. Its prober borrows the
  // opened file, which DropProbeBindings later lets go.
  const int index = ATask.nb_input_files() - 1;
  ATask.GetAVProbe(index)->BindFileHandle(ATask.Finput_files[static_cast<size_t>(index)].get());
}

namespace {
// A file's name without its folder: what the lines logged for it start with.
std::string LogName(const std::string &APath) {
  // "/a/b/c.mp4" gives "c.mp4"; a name without a slash is returned as it is.
  const size_t slash = APath.find_last_of('/');
  return slash == std::string::npos ? APath : APath.substr(slash + 1);
}
} // namespace

bool TCustomFFmpegVCL::OpenTaskInput(TFFmpeg &ATask, const std::string &AFileName,
                                     TInputOptions *AOptions, bool AForRun, std::string &AError) {
  TFFmpeg *task = &ATask;
  const TLogSource source(LogName(AFileName));
  try {
    task->Reinitialize();
    task->SetVerbose(FVerbose);
    task->SetLogSource(LogName(AFileName));
    // A task that is only being checked (from CheckTask) gets no hooks, no bound prober and no
    // events.
    if (AForRun) {
      TCustomFFmpeg::TPostHooks hooks = 0;
      if (FPreview)
        hooks |= TCustomFFmpeg::phPreview;
      if (FPreviewBitmap)
        hooks |= TCustomFFmpeg::phBitmap;
      task->SetPostHooks(hooks);
      task->PreviewerFactory = FPreviewerFactory;
      task->OnPreviewBitmap = [this](TCustomFFmpeg *ASender, const QImage &ABitmap,
                                     int AFrameNumber, int64_t APTS) {
        TaskPreviewBitmap(ASender, ABitmap, AFrameNumber, APTS);
      };
    }
    if (AOptions != nullptr)
      ApplyInputOptions(*task, *AOptions, AFileName);
    // The first input always takes slot 0; a null AOptions stores the record's defaults.
    task->StoreInputOptions(0, AOptions);
    if (!task->OpenInputFile(AFileName)) {
      AError = task->FLastErrMsg;
      return false;
    }
    // A checked task stops here, once its input has opened.
    if (!AForRun)
      return true;
    BindLastInput(*task);
    task->OnProgress = [this](TCustomFFmpeg *ASender, int AFileIndex, int AFrameNumber, int AFPS,
                              float AQuality, float ABitRate, int64_t ACurrentSize,
                              int64_t ACurrentDuration, int64_t ATotalDuration) {
      TaskProgress(ASender, AFileIndex, AFrameNumber, AFPS, AQuality, ABitRate, ACurrentSize,
                   ACurrentDuration, ATotalDuration);
    };
    task->OnTerminate = [this](TCustomFFmpeg *ASender) { TaskTerminate(ASender); };
  } catch (const std::exception &e) {
    AError = e.what();
    return false;
  }
  return true;
}

int TCustomFFmpegVCL::DoAddTask(const std::string &AFileName, TInputOptions *AOptions) {
  CheckWorking("AddTask");
  // A task that fails to open is freed with the unique_ptr, so only opened tasks reach the list.
  auto task = std::make_unique<TFFmpeg>(FCustomMaxFiles);
  if (!OpenTaskInput(*task, AFileName, AOptions, true, FLastErrMsg))
    return -1;
  return FFFmpegList.Add(std::move(task));
}

int TCustomFFmpegVCL::AddPlannedTask(const std::string &AInputFile, const TInputOptions &AInput,
                                     const std::string &AOutputFile,
                                     const TOutputOptions &AOutput) {
  CheckWorking("AddTask");
  auto task = std::make_unique<TFFmpeg>(FCustomMaxFiles);
  // Nothing is opened now; StartNext sees Plan and opens the files at the task's turn through
  // OpenPlanned.
  task->Plan =
      std::make_unique<TFFmpeg::TPlan>(TFFmpeg::TPlan{AInputFile, AInput, AOutputFile, AOutput});
  // Its events are bound now: a stop before its turn still reports its termination.
  task->OnTerminate = [this](TCustomFFmpeg *ASender) { TaskTerminate(ASender); };
  return FFFmpegList.Add(std::move(task));
}

void TCustomFFmpegVCL::OpenPlanned(TFFmpeg &ATask) {
  // Moved out, so the plan is used once and Plan is null afterwards; the local copy keeps the
  // records alive for the pointers passed below.
  const std::unique_ptr<TFFmpeg::TPlan> plan = std::move(ATask.Plan);
  const TLogSource source(LogName(plan->InputFile));
  std::string error;
  // A refused input skips the output; either failure falls through so its reason is kept.
  if (!OpenTaskInput(ATask, plan->InputFile, &plan->Input, true, error))
    ATask.InputRefused = true;
  else if (OutputOnto(ATask, plan->OutputFile, &plan->Output, error))
    return;
  // Without an output the start refuses the task, and its termination carries this reason.
  ATask.OpenError = error;
  GetLogger()->Log(this, llError, error);
}

TCustomFFmpegVCL::TTaskCheck TCustomFFmpegVCL::CheckTask(const std::string &AFileName,
                                                         TInputOptions &AInput,
                                                         const TOutputMaker &AOutput) {
  return CheckTask(AFileName, AInput, AOutput, FLastErrMsg);
}

TCustomFFmpegVCL::TTaskCheck TCustomFFmpegVCL::CheckTask(const std::string &AFileName,
                                                         TInputOptions &AInput,
                                                         const TOutputMaker &AOutput,
                                                         std::string &AError) {
  // A throwaway task, freed on return: the check opens the files but adds nothing to the list.
  auto task = std::make_unique<TFFmpeg>(FCustomMaxFiles);
  if (!OpenTaskInput(*task, AFileName, &AInput, false, AError))
    return tcInputRefused;
  TOutputOptions options;
  // AOutput fills the options and returns the output's name.
  const std::string name = AOutput(options);
  return OutputOnto(*task, name, &options, AError) ? tcAccepted : tcOutputRefused;
}

int TCustomFFmpegVCL::AddTask(const std::string &AFileName) {
  return DoAddTask(AFileName, nullptr);
}

int TCustomFFmpegVCL::AddTask(const std::string &AFileName, TInputOptions &AOptions) {
  return DoAddTask(AFileName, &AOptions);
}

int TCustomFFmpegVCL::AddTask(const std::string &AFileName, const std::string &AExtOptions) {
  // The text is parsed into a record that lives only for this call.
  TInputOptions options = InputOptionsFromText(AExtOptions);
  return DoAddTask(AFileName, &options);
}

int TCustomFFmpegVCL::AddTask(std::iostream &AStream, const std::string &APrivateData,
                              TInputOptions *AOptions) {
  return DoAddTask(StreamName(AStream, APrivateData), AOptions);
}

bool TCustomFFmpegVCL::DoAddInputFile(int ATaskIndex, const std::string &AFileName,
                                      TInputOptions *AOptions) {
  CheckWorking("AddInputFile");
  // Items raises out_of_range for a bad index outside the try, so that error reaches the caller.
  TFFmpeg *task = FFFmpegList.Items(ATaskIndex);
  // Checked before anything is touched: with MaxFiles() 4 and 4 inputs, a fifth is refused.
  if (task->nb_input_files() >= task->MaxFiles()) {
    FLastErrMsg = Format("max input files %d reached", task->MaxFiles());
    return false;
  }
  try {
    const int index = task->nb_input_files();
    if (AOptions != nullptr)
      ApplyInputOptions(*task, *AOptions, AFileName);
    // Stored before the open, at the index the new input will take. A failed open resets that slot
    // to defaults, but the slot itself stays allocated.
    task->StoreInputOptions(index, AOptions);
    if (!task->OpenInputFile(AFileName)) {
      task->StoreInputOptions(index, nullptr);
      FLastErrMsg = task->FLastErrMsg;
      return false;
    }
    // Reached only after a successful open, so the newest input is the one just opened.
    BindLastInput(*task);
  } catch (const std::exception &e) {
    FLastErrMsg = e.what();
    return false;
  }
  return true;
}

bool TCustomFFmpegVCL::AddInputFile(int ATaskIndex, const std::string &AFileName) {
  return DoAddInputFile(ATaskIndex, AFileName, nullptr);
}

bool TCustomFFmpegVCL::AddInputFile(int ATaskIndex, const std::string &AFileName,
                                    TInputOptions &AOptions) {
  return DoAddInputFile(ATaskIndex, AFileName, &AOptions);
}

bool TCustomFFmpegVCL::AddInputFile(int ATaskIndex, const std::string &AFileName,
                                    const std::string &AExtOptions) {
  TInputOptions options = InputOptionsFromText(AExtOptions);
  return DoAddInputFile(ATaskIndex, AFileName, &options);
}

bool TCustomFFmpegVCL::DoSetOutputFile(int ATaskIndex, const std::string &AFileName,
                                       TOutputOptions *AOptions) {
  CheckWorking("SetOutputFile");
  return OutputOnto(*FFFmpegList.Items(ATaskIndex), AFileName, AOptions, FLastErrMsg);
}

bool TCustomFFmpegVCL::OutputOnto(TFFmpeg &ATask, const std::string &AFileName,
                                  TOutputOptions *AOptions, std::string &AError) {
  TFFmpeg *task = &ATask;
  std::optional<TLogSource> source;
  // The log source is taken only when the task has one, as tasks opened through OpenTaskInput do.
  if (!task->LogSource().empty())
    source.emplace(task->LogSource());
  // The same limit as for inputs, counted on outputs.
  if (task->nb_output_files() >= task->MaxFiles()) {
    AError = Format("max output files %d reached", task->MaxFiles());
    return false;
  }
  try {
    TDefaultsList defaults;
    const int index = task->nb_output_files();
    bool join = false;
    if (AOptions != nullptr) {
      // Defaults gathered here are applied to the new streams only after the open below has
      // succeeded.
      PrepareOutput(*task, *AOptions, defaults, AFileName);
      if (AOptions->CustomHook)
        task->OnCustomHook = [this](TCustomFFmpeg *ASender, QImage &ABitmap, int AFrameNumber,
                                    int64_t APTS, bool &AUpdate, bool &AStopHook) {
          TaskCustomHook(ASender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
        };
      // Without options the output is opened unjoined, and no output rules or resume key are set.
      join = AOptions->Join;
    }
    task->StoreOutputOptions(index, AOptions);
    if (AOptions != nullptr) {
      task->SetNextOutputRules({AOptions->MakeFolders, AOptions->KeepFileDate, AOptions->Overwrite,
                                AOptions->OutputRoot});
      // The key is empty when the output is not resumable.
      task->SetResumeKey(AOptions->Resumable ? ResumeKeyOf(*AOptions) : std::string());
    }
    // A negative result is a failed open; the stored slot is then reset to defaults, as for
    // inputs.
    if (task->OpenOutputFile(AFileName, join) < 0) {
      task->StoreOutputOptions(index, nullptr);
      AError = task->FLastErrMsg;
      return false;
    }
    if (AOptions != nullptr)
      ApplyNewStreams(*task, AOptions->ExtOptions, defaults);
  } catch (const std::exception &e) {
    AError = e.what();
    return false;
  }
  return true;
}

bool TCustomFFmpegVCL::SetOutputFile(int ATaskIndex, const std::string &AFileName) {
  return DoSetOutputFile(ATaskIndex, AFileName, nullptr);
}

bool TCustomFFmpegVCL::SetOutputFile(int ATaskIndex, const std::string &AFileName,
                                     TOutputOptions &AOptions) {
  return DoSetOutputFile(ATaskIndex, AFileName, &AOptions);
}

bool TCustomFFmpegVCL::SetOutputFile(int ATaskIndex, const std::string &AFileName,
                                     const std::string &AExtOptions) {
  TOutputOptions options = OutputOptionsFromText(AExtOptions);
  return DoSetOutputFile(ATaskIndex, AFileName, &options);
}

bool TCustomFFmpegVCL::SetOutputStream(int ATaskIndex, std::iostream &AStream,
                                       const std::string &APrivateData, TOutputOptions *AOptions) {
  return DoSetOutputFile(ATaskIndex, StreamName(AStream, APrivateData), AOptions);
}

void TCustomFFmpegVCL::ClearTasks() {
  {
    auto lock = LockTerminate();
    // Unlike CheckWorking, this refuses only a run still going, so a run whose final record is out
    // can be cleared.
    if (FWorking && !FTerminated)
      throw FFmpegException("Cannot ClearTasks while working.");
  }
  // Inside a handler the deliveries after this one wait for it; they are joined later.
  if (GHandlerDepth == 0)
    WaitForDeliveries();
  FFFmpegList.Clear();
  FLastErrMsg.clear();
  auto lock = LockTerminate();
  // The run state is reset after the tasks are freed, ready for the next Start.
  FCompleteTasks = 0;
  FCurrentTask = -1;
  FPendingTasks = 0;
  FTerminated = false;
  FThreadMode = false;
  FWorking = false;
  FPaused = false;
}

void TCustomFFmpegVCL::Exchange(int ATaskIndex1, int ATaskIndex2) {
  CheckWorking("Exchange");
  FFFmpegList.Exchange(ATaskIndex1, ATaskIndex2);
}

void TCustomFFmpegVCL::RemoveTask(int ATaskIndex) {
  CheckWorking("RemoveTask");
  FFFmpegList.Delete(ATaskIndex);
}

// ---------------------------------------------------------------------------------------------
// Properties

void TCustomFFmpegVCL::SetPreview(bool AValue) {
  // The flag is applied to every task now, and kept for tasks that OpenTaskInput opens for a run
  // later.
  RunServing([this, AValue] { FFFmpegList.PreviewAll(AValue); });
  FPreview = AValue;
}

void TCustomFFmpegVCL::SetPreviewBitmap(bool AValue) {
  RunServing([this, AValue] { FFFmpegList.PreviewBitmapAll(AValue); });
  FPreviewBitmap = AValue;
}

void TCustomFFmpegVCL::SetProgressInterval(int AValue) {
  // Floored at 100: 50 becomes 100, while 250 stays. StartNext multiplies the value by 1000 for
  // each task's ReportInterval.
  FProgressInterval = AValue <= 100 ? 100 : AValue;
}

TAVProbe *TCustomFFmpegVCL::AVProbes(int ATaskIndex, int AFileIndex) const {
  return FFFmpegList.Items(ATaskIndex)->AVProbe(AFileIndex);
}

bool TCustomFFmpegVCL::Terminated() const {
  // Both flags are read under the lock, so a caller sees them as the last terminating thread left
  // them.
  auto lock = LockTerminate();
  return FTerminated;
}

bool TCustomFFmpegVCL::Working() const {
  auto lock = LockTerminate();
  return FWorking;
}

// ---------------------------------------------------------------------------------------------
// Running

void TCustomFFmpegVCL::Start(int AThreadCount) {
  CheckWorking("StartTask");
  {
    auto lock = LockTerminate();
    // All counters are set under one lock, before any task starts.
    FCompleteTasks = 0;
    FCurrentTask = 0;
    FPendingTasks = TasksCount();
    FTerminated = false;
    // A count of 0 or less runs the tasks one by one on this thread; FTasksAtOnce is at least 1.
    FThreadMode = AThreadCount > 0;
    FTasksAtOnce = std::max(1, AThreadCount);
    FWorking = true;
    FPaused = false;
    // An empty list gets its final record at once, which ends the run.
    if (FPendingTasks == 0) {
      FinishAll();
      return;
    }
    if (FThreadMode) {
      // Held while the first tasks start: a worker that ends meanwhile waits for it.
      while (FPendingTasks > 0) {
        StartNext();
        if (--AThreadCount == 0)
          break;
      }
      return;
    }
    // Remembered so that a Stop from this thread does not wait on the tasks it is running itself.
    FStartThread = std::this_thread::get_id();
  }
  // Without thread mode each task converts and terminates inside StartNext.
  for (;;) {
    {
      // Each StartNext here runs one task to its end before returning.
      auto lock = LockTerminate();
      if (FPendingTasks <= 0)
        break;
    }
    StartNext();
  }
  // A Stop from a handler lets the tasks that never ran report on threads of their own.
  WaitServing([this] { return Terminated(); });
  auto lock = LockTerminate();
  // Cleared once the run is over, so a later Stop from this thread may wait again.
  FStartThread = std::thread::id();
}

int TCustomFFmpegVCL::ThreadShare() const {
  auto lock = LockTerminate();
  // The task starting now has not ended either.
  const int notEnded = std::max(1, TasksCount() - FCompleteTasks);
  return std::max(1, FCoreCount.load() / std::min(FTasksAtOnce, notEnded));
}

void TCustomFFmpegVCL::StartNext() {
  auto lock = LockTerminate();
  // A task refused at its start terminates inside it and asks for the next one from there. In
  // thread mode that request is taken by the loop below instead, so a long row of refused tasks
  // (files that do not open at their turn) does not nest one call per task.
  if (FThreadMode && FStarting) {
    ++FStartsAsked;
    return;
  }
  struct TStarting {
    bool &Flag;
    explicit TStarting(bool &AFlag) : Flag(AFlag) { Flag = true; }
    ~TStarting() { Flag = false; }
  } starting(FStarting);
  // This call is the first request; nested calls made while it runs add requests instead of
  // starting tasks themselves.
  FStartsAsked = 1;
  while (FStartsAsked > 0 && FPendingTasks > 0) {
    --FStartsAsked;
    --FPendingTasks;
    // Counted before the start: a task that fails its start terminates inside it, and the next
    // task is started from there.
    TFFmpeg *task = FFFmpegList.Items(FCurrentTask++);
    // A plan that fails to open leaves its reason in OpenError, and the start below then refuses
    // the task.
    if (task->Plan)
      OpenPlanned(*task);
    // For example, an interval of 500 gives 500000.
    task->ReportInterval = static_cast<int64_t>(FProgressInterval.load()) * 1000;
    task->SetThreadShare(ThreadShare());
    if (!FThreadMode) {
      // Unlocked so other threads are not kept from the run state for the whole conversion;
      // Start's loop then calls again for the next task.
      lock.unlock();
      task->StartConvert(false, FThreadPriority.load());
      return;
    }
    // A null worker means a task refused at its start, which has already terminated. A started
    // worker is resumed unless the run is paused; ResumeAll later resumes the rest.
    if (TConvertThread *worker = task->StartConvert(true, FThreadPriority.load()))
      if (!FPaused)
        worker->Resume();
  }
}

void TCustomFFmpegVCL::TaskTerminate(TCustomFFmpeg *Sender) {
  // Runs on the thread the task ended on: a worker, or the thread that called Start.
  auto lock = LockTerminate();
  auto *task = static_cast<TFFmpeg *>(Sender);
  task->DropProbeBindings();
  if (OnTerminate) {
    TTerminateInfo info;
    info.TaskIndex = FFFmpegList.IndexOf(task);
    info.Finished = task->Finished();
    info.Exception = task->FatalException();
    // A planned task's open failure takes precedence over the run's own fatal message.
    info.ExceptionMsg = task->OpenError.empty() ? task->FatalMessage() : task->OpenError;
    info.InputRefused = task->InputRefused;
    // Input warnings are reported only for a finished task.
    if (info.Finished)
      info.Warning = task->InputWarning();
    info.OutputFile = task->OutputFileNow();
    info.ResumedAt_us = task->ResumedAt();
    info.Length_us = task->FTotalOutputDuration;
    DeliverTermination(info);
  }
  // Counted after its record is handed on; the final record follows only once every task has been
  // counted, for example the fifth of five.
  ++FCompleteTasks;
  if (FPendingTasks < 1) {
    if (FCompleteTasks >= TasksCount())
      FinishAll();
  } else if (FThreadMode) {
    // In thread mode the ended task's slot goes to the next pending task; otherwise Start's loop
    // starts the next one.
    StartNext();
  }
}

void TCustomFFmpegVCL::FinishAll() {
  // Both callers hold the run lock. TaskIndex -1 marks the record of the whole run. FTerminated is
  // set only after that record is handed on, and a delivery thread waits this out by taking the
  // lock.
  if (OnTerminate) {
    TTerminateInfo info;
    info.TaskIndex = -1;
    info.Finished = true;
    DeliverTermination(info);
  }
  FTerminated = true;
}

void TCustomFFmpegVCL::DeliverTermination(const TTerminateInfo &AInfo) {
  if (!FThreadMode) {
    // Without thread mode the record is copied to a member, and the handler runs at once on this
    // thread, inside the run lock.
    FTerminateInfo = AInfo;
    CallHandler(this, "OnTerminate", [this] { OnTerminate(this, FTerminateInfo); });
    return;
  }
  // Delivery threads that are done are joined before a new one is added, so they do not pile up in
  // FDeliveries.
  ReapDeliveries();
  auto delivery = std::make_unique<TDoTerminateThread>();
  delivery->FDone = std::make_shared<TEvent>();
  std::lock_guard<std::mutex> lock(FDeliveryLock);
  // Each delivery waits for the one before it, so records reach the handler in the order
  // DeliverTermination was called.
  std::shared_ptr<TEvent> previous = std::exchange(FLastDelivery, delivery->FDone);
  // The handler and the record are copied into the thread, so a later change of OnTerminate or a
  // newer record does not reach it.
  delivery->FThread.Start([this, handler = OnTerminate, info = AInfo, previous,
                           done = delivery->FDone, dropped = FDropped] {
    // In the order the tasks ended, so the final record comes last.
    if (previous)
      previous->Wait();
    if (!*dropped) {
      // The terminating thread still holds the lock: wait until its record of the run is
      // complete.
      { std::lock_guard<std::recursive_mutex> state(FTerminateLock); }
      CallHandler(this, "OnTerminate", [&] { handler(this, info); });
    }
    // Set even when the component was dropped, so the next delivery in the chain is not left
    // waiting.
    done->Set();
  });
  FDeliveries.push_back(std::move(delivery));
}

void TCustomFFmpegVCL::ReapDeliveries() {
  std::lock_guard<std::mutex> lock(FDeliveryLock);
  for (auto it = FDeliveries.begin(); it != FDeliveries.end();) {
    TDoTerminateThread &d = **it;
    // A thread cannot join itself, so the one running this call is left for a later reap.
    if (d.FDone->IsSet() && !d.FThread.IsCurrent()) {
      d.FThread.JoinWithoutServing(); // it has handed its record over: only its return is left
      it = FDeliveries.erase(it);
    } else {
      ++it;
    }
  }
}

void TCustomFFmpegVCL::WaitForDeliveries() {
  // Waits until every delivery except the current thread's has set its done event, then joins
  // them.
  WaitServing([this] {
    std::lock_guard<std::mutex> lock(FDeliveryLock);
    for (const auto &d : FDeliveries)
      if (!d->FThread.IsCurrent() && !d->FDone->IsSet())
        return false;
    return true;
  });
  ReapDeliveries();
}

// True when called from inside an OnTerminate delivery thread.
bool TCustomFFmpegVCL::OnDeliveryThread() {
  std::lock_guard<std::mutex> lock(FDeliveryLock);
  for (const auto &d : FDeliveries)
    if (d->FThread.IsCurrent())
      return true;
  return false;
}

void TCustomFFmpegVCL::Pause() {
  auto lock = LockTerminate();
  // Outside a running run, pausing and resuming do nothing.
  if (!FWorking || FTerminated)
    return;
  // StartNext reads FPaused, so tasks started while paused are not resumed either.
  FPaused = true;
  FFFmpegList.PauseAll();
}

void TCustomFFmpegVCL::Resume() {
  auto lock = LockTerminate();
  if (!FWorking || FTerminated)
    return;
  FPaused = false;
  FFFmpegList.ResumeAll();
}

void TCustomFFmpegVCL::Stop(bool AWaitFor) {
  bool done;
  bool self;
  {
    auto lock = LockTerminate();
    if (!FWorking)
      return; // no run: tasks that never ran are not ended
    // An already terminated run is not stopped again, but a waiting Stop still waits for its
    // deliveries.
    done = FTerminated;
    // No task starts after this.
    FPendingTasks = 0;
    FPaused = false;
    // Without thread mode the thread that called Start runs the tasks: it cannot wait for them.
    self = GHandlerDepth > 0 || (!FThreadMode && FStartThread == std::this_thread::get_id());
  }
  // Inside a handler, or on the thread running the tasks, the stop is asked for without waiting.
  const bool wait = AWaitFor && !self;
  if (!done)
    FFFmpegList.StopAll(wait);
  if (!wait)
    return;
  // Waits first for the final record's FTerminated, then for every delivery still running.
  WaitServing([this] { return Terminated(); });
  WaitForDeliveries();
}

// ---------------------------------------------------------------------------------------------
// Reports

void TCustomFFmpegVCL::TaskProgress(TCustomFFmpeg *Sender, int AFileIndex, int AFrameNumber,
                                    int AFPS, float AQuality, float ABitRate, int64_t ACurrentSize,
                                    int64_t ACurrentDuration, int64_t ATotalDuration) {
  // Without a handler nothing is recorded.
  if (!OnProgress)
    return;
  // Held across the synchronised call: a second report waits until this one was handled.
  std::lock_guard<std::mutex> lock(FProgressLock);
  // FProgressInfo is one record shared by all tasks, filled and handed over under FProgressLock.
  FProgressInfo.TaskIndex = FFFmpegList.IndexOf(Sender);
  FProgressInfo.FileIndex = AFileIndex;
  FProgressInfo.FrameNumber = AFrameNumber;
  FProgressInfo.FPS = AFPS;
  FProgressInfo.Quality = AQuality;
  FProgressInfo.BitRate = ABitRate;
  FProgressInfo.CurrentSize = ACurrentSize;
  FProgressInfo.CurrentDuration = ACurrentDuration;
  FProgressInfo.TotalDuration = ATotalDuration;
  // Delivered on the main thread through SyncCall, or on the reporting thread itself.
  if (FTriggerEventInMainThread)
    SyncCall(FCallProgress);
  else
    CallProgress();
}

void TCustomFFmpegVCL::CallProgress() {
  if (OnProgress)
    CallHandler(this, "OnProgress", [this] { OnProgress(this, &FProgressInfo); });
}

void TCustomFFmpegVCL::TaskPreviewBitmap(TCustomFFmpeg *Sender, const QImage &ABitmap,
                                         int AFrameNumber, int64_t APTS) {
  if (!OnPreviewBitmap)
    return;
  std::lock_guard<std::mutex> lock(FPreviewLock);
  FPreviewInfo.TaskIndex = FFFmpegList.IndexOf(Sender);
  // Bitmap points at the caller's image, so a handler may use it only while this report lasts.
  FPreviewInfo.Bitmap = &ABitmap;
  FPreviewInfo.FrameNumber = AFrameNumber;
  FPreviewInfo.PTS = APTS;
  if (FTriggerEventInMainThread)
    SyncCall(FCallPreviewBitmap);
  else
    CallPreviewBitmap();
}

void TCustomFFmpegVCL::CallPreviewBitmap() {
  if (OnPreviewBitmap)
    CallHandler(this, "OnPreviewBitmap", [this] { OnPreviewBitmap(this, FPreviewInfo); });
}

void TCustomFFmpegVCL::TaskCustomHook(TCustomFFmpeg *Sender, QImage &ABitmap, int AFrameNumber,
                                      int64_t APTS, bool &AUpdate, bool &AStopHook) {
  if (!OnCustomHook)
    return;
  std::lock_guard<std::mutex> lock(FHookLock);
  FHookInfo.TaskIndex = FFFmpegList.IndexOf(Sender);
  FHookInfo.Bitmap = &ABitmap;
  FHookInfo.FrameNumber = AFrameNumber;
  FHookInfo.PTS = APTS;
  // Update and StopHook go in as the task passed them and come back as the handler left them.
  FHookInfo.Update = AUpdate;
  FHookInfo.StopHook = AStopHook;
  // Never synchronised: the handler works on the worker's own bitmap.
  CallHandler(this, "OnCustomHook", [this] { OnCustomHook(this, &FHookInfo); });
  AUpdate = FHookInfo.Update;
  AStopHook = FHookInfo.StopHook;
}
