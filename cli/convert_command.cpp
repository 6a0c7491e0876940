#include "convert_command.h"

#include "av_probe.h"
#include "choice_lists.h"
#include "ff_logger.h"
#include "ff_utils.h"
#include "ffmpeg_vcl.h"
#include "folder_files.h"
#include "job_builder.h"
#include "json_record.h"
#include "progress_view.h"
#include "working_parameters.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Library error lines kept per task (and per thread until the thread's task is known).
constexpr size_t MaxErrorLines = 8;

std::string Program(const std::string &AText) {
  return "lingchuan-cli: " + AText;
}

// "[mp2 @ 0x55d0c0e8]bitrate 16 ..." -> "[mp2] bitrate 16 ...": the address means nothing to
// the user.
std::string WithoutAddress(const std::string &ALine) {
  if (ALine.empty() || ALine[0] != '[')
    return ALine;
  const size_t at = ALine.find(" @ 0x");
  const size_t close = ALine.find(']');
  if (at == std::string::npos || close == std::string::npos || at > close)
    return ALine;
  std::string line = ALine.substr(0, at) + "]";
  const std::string rest = ALine.substr(close + 1);
  return rest.empty() || rest[0] == ' ' ? line + rest : line + " " + rest;
}

// AReason without the "AFile: " the library's messages often begin with.
std::string WithoutName(const std::string &AFile, const std::string &AReason) {
  return AReason.compare(0, AFile.size() + 2, AFile + ": ") == 0 ? AReason.substr(AFile.size() + 2)
                                                                 : AReason;
}

// The line of a failed file: "FILE: reason", or "FILE reason" when the reason names the file
// as its subject ("a.mp4 has no sound to convert") and would name it twice.
std::string FailureLine(const std::string &AFile, const std::string &AReason) {
  const std::string base = fs::path(AFile).filename().string();
  if (!base.empty() && AReason.compare(0, base.size() + 1, base + " ") == 0)
    return AFile + AReason.substr(base.size());
  return AFile + ": " + AReason;
}

void Keep(std::deque<std::string> &ALines, const std::string &ALine) {
  ALines.push_back(ALine);
  if (ALines.size() > MaxErrorLines)
    ALines.pop_front();
}

// The same file however it is named (symbolic links, "..", relative names).
std::string PathKey(const std::string &APath) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(APath, ec);
  if (ec)
    return APath;
  const fs::path canonical = fs::weakly_canonical(absolute, ec);
  return (ec ? absolute.lexically_normal() : canonical).string();
}

// The outputs go into AFolder ("" is the current folder), made when missing. Raises EUsageError
// when it is no folder or nothing can be written into it.
void PrepareOutputFolder(const std::string &AFolder) {
  const std::string folder = AFolder.empty() ? std::string(".") : AFolder;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode))
      throw EUsageError("the output folder " + folder + " is not a folder");
  } else {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec)
      throw EUsageError("cannot make the output folder " + folder + ": " + ec.message());
  }
  // Permission bits do not tell (they do not bind root, nor a read-only file system): try it.
  std::string probe = (fs::path(folder) / ".lingchuan-cli-XXXXXX").string();
  const int fd = mkstemp(probe.data());
  if (fd < 0)
    throw EUsageError("cannot write into the output folder " + folder + ": " +
                      std::strerror(errno));
  close(fd);
  unlink(probe.c_str());
}

// "resumed at 00:12:34 of 01:40:00" for a task that continued an earlier run's output.
std::string ResumedText(const TTerminateInfo &AInfo) {
  std::string text = "resumed at " + ClockText(AInfo.ResumedAt_us);
  if (AInfo.Length_us > 0)
    text += " of " + ClockText(AInfo.Length_us);
  return text;
}

// The final record of a file (--json); AOutput empty for none left, AError and AWarning empty
// for none.
std::string FileRecordText(const std::string &AFile, const std::string &AOutput, const char *AState,
                           const std::string &AError, const std::string &AWarning,
                           const TTerminateInfo *AInfo = nullptr) {
  TJsonRecord record("file");
  record.Add("file", AFile);
  if (AOutput.empty())
    record.AddNull("output");
  else
    record.Add("output", AOutput);
  record.Add("state", AState);
  if (AError.empty())
    record.AddNull("error");
  else
    record.Add("error", AError);
  if (AWarning.empty())
    record.AddNull("warning");
  else
    record.Add("warning", AWarning);
  if (AInfo == nullptr || AInfo->ResumedAt_us < 0) {
    record.AddNull("resumed_at");
    record.AddNull("resumed");
  } else {
    record.AddSeconds("resumed_at", AInfo->ResumedAt_us);
    record.Add("resumed", ResumedText(*AInfo));
  }
  return record.Text();
}

// One input of the run: a file given, or found in a folder given.
struct TInput {
  std::string File;
  std::string Subfolder;   // of the output folder, for a file of a subfolder (-r)
  bool FromFolder = false; // found in a folder: a file that is no media file is skipped
};

// Files planned at a time: the run holds this many tasks, not one per input, so a list of
// any length takes the same memory and its first file starts at once. Between two rounds the
// parallel tasks drain once, which is short against the files of a round.
constexpr size_t FilesPerRound = 256;

// More than this is no list of files (--files-from /dev/zero, a runaway pipe).
constexpr size_t MaxFileListBytes = size_t(256) << 20;

// The text of a --files-from list: the file APath (also a pipe, a FIFO or a device), or standard
// input for "-", read to its end unless a signal comes first (its number is returned then, else
// 0). Raises EUsageError when it cannot be read, is a folder, or is larger than
// MaxFileListBytes.
int ReadFileListText(const std::string &APath, TSignalWatch &ASignals, std::string &AText) {
  const std::string name = APath == "-" ? "on standard input" : APath;
  const auto refuse = [&name](int AError) {
    return EUsageError("cannot read the list " + name +
                       " of --files-from: " + std::strerror(AError));
  };
  // Standard input is not ours to close.
  struct TListFile {
    int Fd = STDIN_FILENO;
    ~TListFile() {
      if (Fd != STDIN_FILENO)
        ::close(Fd);
    }
  } list;
  if (APath != "-") {
    // Not blocking: a FIFO opens at once, before any writer, and the wait for its writer is
    // the poll below, which a signal ends.
    const int opened = ::open(APath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (opened < 0)
      throw refuse(errno);
    list.Fd = opened;
  }
  const int fd = list.Fd;
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    throw refuse(errno);
  if (S_ISDIR(st.st_mode))
    throw refuse(EISDIR);
  // Read in blocks and joined once: a list at the limit never holds three copies at a time.
  constexpr size_t BlockBytes = size_t(1) << 20;
  std::vector<std::string> blocks;
  size_t total = 0;
  for (;;) {
    if (const int signal = ASignals.Received(); signal != 0)
      return signal;
    // A FIFO reports neither data nor its end until a writer has come.
    pollfd fds[2] = {{fd, POLLIN, 0}, {ASignals.Fd(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR)
        continue;
      throw refuse(errno);
    }
    if (!(fds[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
      continue;
    if (blocks.empty() || blocks.back().size() == BlockBytes) {
      blocks.emplace_back();
      blocks.back().reserve(BlockBytes);
    }
    std::string &block = blocks.back();
    const size_t room = BlockBytes - block.size();
    const size_t used = block.size();
    block.resize(BlockBytes);
    const ssize_t n = ::read(fd, block.data() + used, room);
    block.resize(used + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n == 0)
      break;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN)
        continue;
      throw refuse(errno);
    }
    total += static_cast<size_t>(n);
    if (total > MaxFileListBytes)
      throw EUsageError("the list " + name + " of --files-from is larger than " +
                        std::to_string(MaxFileListBytes >> 20) + " MiB");
  }
  AText.clear();
  AText.reserve(total);
  for (std::string &block : blocks) {
    AText += block;
    std::string().swap(block);
  }
  return 0;
}

class TConvertRun {
public:
  TConvertRun(const TCliOptions &AOptions, const TProfile &AProfile,
              const TChoiceSelection &ASelection, std::vector<std::string> AListed,
              TSignalWatch &ASignals);
  ~TConvertRun();
  int Run();

private:
  struct TJob {
    std::string Input;
    std::string Output;  // as planned
    std::string Written; // where the output is once its task ended ("" for nothing)
    bool FromFolder = false;
  };

  // The files of the FILE arguments and the list, folders replaced by their files.
  std::vector<TInput> Inputs();
  // Plans the file's task: its input and output are opened only when its turn comes, so the
  // first file converts at once and a queued file holds no open file. False (reported) when it
  // cannot be planned.
  bool AddFile(const TInput &AInput);
  void Fail(const std::string &AFile, const std::string &AReason,
            const std::deque<std::string> &ADetails = {});
  void Skip(const std::string &AFile, const std::string &AReason);
  // The record of a file at its end (JSON only); AOutput empty for none left.
  void FileRecord(const std::string &AFile, const std::string &AOutput, const char *AState,
                  const std::string &AError, const std::string &AWarning = {},
                  const TTerminateInfo *AInfo = nullptr);
  // The last record (JSON only); answers AStatus.
  int Summary(int AStatus);
  // Runs the planned tasks until the final termination, stopping them when a signal comes; then
  // frees them for the next round.
  void Convert();
  // A signal came before the round from ANext on was planned: the files planned and the ones
  // never looked at end stopped. The status to exit with.
  int StopBeforeRound(const std::vector<TInput> &AInputs, size_t ANext, int ASignal);
  // Reports the terminations delivered so far; true once the final one has come.
  bool ReportTerminations();
  void ShowProgress();
  void PrintLog();
  // Joins the run and reports how it ended; after a stop, the inputs from ANext on were never
  // planned.
  int Finish(const std::vector<TInput> &AInputs, size_t ANext);

  void TaskProgress(const TProgressInfo &AInfo);
  void TaskTerminate(const TTerminateInfo &AInfo);
  void LogLine(const void *ASender, uint32_t AThread, TLogLevel ALevel, const std::string &AMsg);

  const TCliOptions &FOptions;
  const TProfile &FProfile;
  const TChoiceSelection FSelection;
  const std::vector<std::string> FListed; // the paths of --files-from
  TSignalWatch &FSignals;
  TProgressView FView;
  TWakeEvent FWake;
  int FSignal = 0;
  int FConverted = 0;
  int FWarned = 0; // converted files with a warning
  int FFailed = 0;
  int FSkipped = 0;
  std::set<std::string> FReserved;    // inputs of the run and outputs promised so far, by PathKey
  std::set<std::string> FSharedNames; // file names more than one input has
  int FPlanned = 0;                   // files planned in the rounds before this one
  bool FConverting = false;           // a round has run
  std::vector<TJob> FJobs;            // of this round, by task index
  std::vector<bool> FEnded;           // by task index: its termination was reported
  std::map<size_t, TJob> FStopped;    // files that ended neither converted nor failed, by task
  int FStoppedEarly = 0;              // files a stop before their round left untouched

  std::mutex FLock; // protects the members from here to FVCL, shared with the handlers
  std::vector<TFileProgress> FProgress;           // by task index
  std::vector<std::deque<std::string>> FErrors;   // library error lines by task index
  std::deque<TTerminateInfo> FTerminations;       // delivered, not yet reported
  std::unordered_map<const void *, int> FSenders; // task objects as log senders -> index
  std::unordered_map<uint32_t, int> FThreadTasks; // worker thread -> its task
  std::unordered_map<uint32_t, std::deque<std::string>> FThreadErrors; // before the task is known
  std::deque<std::string> FLog;                                        // -v: lines to print

  // Made last, gone first: no handler runs once it is destroyed.
  std::unique_ptr<TFFmpegVCL> FVCL;
};

TConvertRun::TConvertRun(const TCliOptions &AOptions, const TProfile &AProfile,
                         const TChoiceSelection &ASelection, std::vector<std::string> AListed,
                         TSignalWatch &ASignals)
    : FOptions(AOptions), FProfile(AProfile), FSelection(ASelection), FListed(std::move(AListed)),
      FSignals(ASignals), FView(stdout, isatty(STDOUT_FILENO) == 1, AOptions.Json) {
  // The handlers only record and wake the main loop; without an event loop, a call handed to
  // the main thread would wait for nobody. So they run on the reporting threads themselves.
  GetLogger()->SetTriggerEventInMainThread(false);
  // Each line is printed under its file already.
  GetLogger()->SetNameSources(false);
  GetLogger()->SetOnLog(
      [this](const void *ASender, uint32_t AThread, TLogLevel ALevel, const std::string &AMsg) {
        LogLine(ASender, AThread, ALevel, AMsg);
      });
  FVCL = std::make_unique<TFFmpegVCL>();
  FVCL->SetTriggerEventInMainThread(false);
  FVCL->SetThreadPriority(AOptions.Priority);
  FVCL->SetProgressInterval(250);
  FVCL->OnProgress = [this](TCustomFFmpegVCL *, TProgressInfo *AInfo) { TaskProgress(*AInfo); };
  FVCL->OnTerminate = [this](TCustomFFmpegVCL *, const TTerminateInfo &AInfo) {
    TaskTerminate(AInfo);
  };
}

TConvertRun::~TConvertRun() {
  FVCL.reset();
  GetLogger()->SetOnLog(nullptr);
  GetLogger()->SetNameSources(true);
}

void TConvertRun::LogLine(const void *ASender, uint32_t AThread, TLogLevel ALevel,
                          const std::string &AMsg) {
  std::lock_guard<std::mutex> lock(FLock);
  if (FOptions.Verbose && ALevel <= llInfo)
    FLog.push_back(AMsg);
  if (const auto sender = FSenders.find(ASender); sender != FSenders.end()) {
    // A task speaks from this thread: what the libraries said here before was about it.
    const int task = sender->second;
    std::deque<std::string> &before = FThreadErrors[AThread];
    for (const std::string &line : before)
      Keep(FErrors[task], line);
    before.clear();
    FThreadTasks[AThread] = task;
    return;
  }
  if (ASender != GetLogger() || ALevel < llPanic || ALevel > llError)
    return;
  const std::string line = WithoutAddress(AMsg);
  if (const auto bound = FThreadTasks.find(AThread); bound != FThreadTasks.end())
    Keep(FErrors[bound->second], line);
  else
    Keep(FThreadErrors[AThread], line);
}

void TConvertRun::TaskProgress(const TProgressInfo &AInfo) {
  std::lock_guard<std::mutex> lock(FLock);
  if (AInfo.TaskIndex < 0 || AInfo.TaskIndex >= static_cast<int>(FProgress.size()))
    return;
  TFileProgress &p = FProgress[static_cast<size_t>(AInfo.TaskIndex)];
  p.Reported = true;
  ++p.Reports;
  p.Percent = AInfo.TotalDuration > 0
                  ? static_cast<int>(std::clamp<int64_t>(
                        AInfo.CurrentDuration * 100 / AInfo.TotalDuration, 0, 100))
                  : -1;
  p.FPS = AInfo.FPS;
  p.Position_us = AInfo.CurrentDuration;
  p.Size = AInfo.CurrentSize;
}

void TConvertRun::TaskTerminate(const TTerminateInfo &AInfo) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FTerminations.push_back(AInfo);
  }
  FWake.Set();
}

void TConvertRun::FileRecord(const std::string &AFile, const std::string &AOutput,
                             const char *AState, const std::string &AError,
                             const std::string &AWarning, const TTerminateInfo *AInfo) {
  if (FView.Json())
    FView.Record(FileRecordText(AFile, AOutput, AState, AError, AWarning, AInfo));
}

int TConvertRun::Summary(int AStatus) {
  if (FView.Json())
    FView.Record(TJsonRecord("summary")
                     .Add("converted", FConverted)
                     .Add("failed", FFailed)
                     .Add("stopped", static_cast<int>(FStopped.size()) + FStoppedEarly)
                     .Add("skipped", FSkipped)
                     .Add("warnings", FWarned)
                     .Add("status", AStatus)
                     .Text());
  return AStatus;
}

void TConvertRun::Fail(const std::string &AFile, const std::string &AReason,
                       const std::deque<std::string> &ADetails) {
  ++FFailed;
  const std::string reason = WithoutName(AFile, AReason);
  FView.Message(Program(FailureLine(AFile, reason)), true);
  for (const std::string &line : ADetails)
    FView.Message("  " + line, true);
  FileRecord(AFile, std::string(), "failed", reason);
}

void TConvertRun::Skip(const std::string &AFile, const std::string &AReason) {
  ++FSkipped;
  if (FView.Json())
    FView.Record(TJsonRecord("skipped").Add("file", AFile).Add("error", AReason).Text());
  else
    FView.Message("skipped: " + AFile + " (" + AReason + ")");
}

std::vector<TInput> TConvertRun::Inputs() {
  std::vector<TInput> inputs;
  const auto add = [&](const std::string &APath) {
    struct stat st {};
    if (::stat(APath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      // Reported, if need be, when it is added.
      inputs.push_back({APath, std::string(), false});
      return;
    }
    const TFolderListing listing = ListFolderFiles(
        APath, "*.*", FOptions.Recursive, [this](size_t) { return FSignals.Received() == 0; });
    for (const TUnreadableFolder &folder : listing.Unreadable)
      Fail(folder.Path, std::string("cannot read this folder: ") + std::strerror(folder.Error));
    if (listing.Files.empty() && listing.Unreadable.empty() && !listing.Cancelled)
      Skip(APath, "no files in this folder");
    for (const TFolderFile &file : listing.Files)
      inputs.push_back({file.Path, file.Subfolder, true});
  };
  for (const std::string &file : FOptions.Files)
    add(file);
  for (const std::string &file : FListed)
    add(file);
  return inputs;
}

bool TConvertRun::AddFile(const TInput &AInput) {
  const std::string &AFile = AInput.File;
  struct stat st {};
  if (::stat(AFile.c_str(), &st) != 0) {
    Fail(AFile, std::strerror(errno));
    return false;
  }
  const uint32_t self = CurrentThreadID();
  const auto takeDetails = [&] {
    std::lock_guard<std::mutex> lock(FLock);
    std::deque<std::string> details;
    details.swap(FThreadErrors[self]);
    return details;
  };
  takeDetails();

  // Never the input itself, another input of this run, or another file's output. A file of a
  // subfolder goes to the same subfolder of the output folder.
  TJobTarget target;
  target.OutputFolder = FOptions.OutputFolder;
  target.Subfolder = AInput.Subfolder;
  target.Overwrite = FOptions.Overwrite;
  target.Resumable = !FOptions.NoResume;
  target.KeepFileDate = FOptions.KeepDates;
  target.Reserved = [this](const std::string &APath) {
    return FReserved.count(PathKey(APath)) > 0;
  };
  TBuiltJob job;
  try {
    job = BuildJob(AFile, FProfile, FSelection, target);
    for (const std::string &line : FOptions.ExtraOptions)
      job.Output.ExtOptions += line + "\n";
    FVCL->AddPlannedTask(AFile, job.Input, job.OutputPath, job.Output);
  } catch (const std::exception &e) {
    Fail(AFile, e.what(), takeDetails());
    return false;
  }
  FJobs.push_back({AFile, job.OutputPath, std::string(), AInput.FromFolder});
  FReserved.insert(PathKey(job.OutputPath));
  return true;
}

void TConvertRun::PrintLog() {
  std::deque<std::string> lines;
  {
    std::lock_guard<std::mutex> lock(FLock);
    lines.swap(FLog);
  }
  for (const std::string &line : lines)
    FView.Message("log: " + line, true);
}

bool TConvertRun::ReportTerminations() {
  std::deque<TTerminateInfo> ended;
  std::map<int, std::deque<std::string>> errors; // of the tasks that failed
  {
    std::lock_guard<std::mutex> lock(FLock);
    ended.swap(FTerminations);
    for (const TTerminateInfo &info : ended)
      if (info.Exception && info.TaskIndex >= 0 &&
          info.TaskIndex < static_cast<int>(FErrors.size()))
        errors[info.TaskIndex] = FErrors[static_cast<size_t>(info.TaskIndex)];
  }
  bool all = false;
  for (const TTerminateInfo &info : ended) {
    if (info.TaskIndex < 0) {
      all = true;
      continue;
    }
    const auto task = static_cast<size_t>(info.TaskIndex);
    if (task >= FJobs.size())
      continue;
    FEnded[task] = true;
    TJob &job = FJobs[task];
    // The name is settled when the file is whole: another run may have taken the planned one.
    job.Written = info.OutputFile;
    if (info.Finished) {
      ++FConverted;
      const std::string &output = job.Written.empty() ? job.Output : job.Written;
      FView.Message("converted: " + job.Input + " -> " + output +
                    (info.ResumedAt_us >= 0 ? " (" + ResumedText(info) + ")" : std::string()));
      if (!info.Warning.empty()) {
        // Converted as far as it went: the user should hear of it, the status stays 0.
        ++FWarned;
        FView.Message(Program(job.Input + ": " + info.Warning), true);
      }
      FileRecord(job.Input, output, "converted", std::string(), info.Warning, &info);
    } else if (info.Exception && info.InputRefused && job.FromFolder) {
      // A folder's other files are not the user's to answer for.
      Skip(job.Input,
           "not a file that can be converted: " + WithoutName(job.Input, info.ExceptionMsg));
    } else if (info.Exception) {
      Fail(job.Input, info.ExceptionMsg, errors[info.TaskIndex]);
    } else {
      FStopped.emplace(task, job);
    }
  }
  return all;
}

void TConvertRun::ShowProgress() {
  int ended = 0;
  for (bool e : FEnded)
    ended += e ? 1 : 0;
  // Each ended task lets the next one start, until a stop.
  const size_t started =
      FSignal != 0 ? 0 : std::min(FJobs.size(), static_cast<size_t>(FOptions.Jobs + ended));
  std::vector<TFileProgress> running;
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (size_t i = 0; i < FProgress.size(); ++i)
      if (!FEnded[i] && (FProgress[i].Reported || i < started))
        running.push_back(FProgress[i]);
  }
  FView.Update(running);
}

void TConvertRun::Convert() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FProgress.resize(FJobs.size());
    FErrors.resize(FJobs.size());
    for (size_t i = 0; i < FJobs.size(); ++i) {
      // Numbered through the whole run: the view tells tasks of all rounds apart.
      FProgress[i].Task = FPlanned + static_cast<int>(i);
      // Files of the same name are told apart by their place on the command line.
      const std::string name = fs::path(FJobs[i].Input).filename().string();
      const size_t number = static_cast<size_t>(FPlanned) + i + 1;
      FProgress[i].Name =
          FSharedNames.count(name) > 0 ? "#" + std::to_string(number) + " " + name : name;
      FProgress[i].File = FJobs[i].Input;
      FProgress[i].Output = FJobs[i].Output;
      FSenders[static_cast<const TCustomFFmpeg *>(FVCL->Tasks(static_cast<int>(i)))] =
          static_cast<int>(i);
    }
  }
  FEnded.assign(FJobs.size(), false);
  FVCL->Start(FOptions.Jobs);
  for (;;) {
    pollfd fds[2] = {{FSignals.Fd(), POLLIN, 0}, {FWake.Fd(), POLLIN, 0}};
    poll(fds, 2, FView.Terminal() ? 200 : 250);
    FWake.Reset();
    // Read on every round: a pending signal keeps the descriptor readable.
    if (const int signal = FSignals.Received(); signal != 0 && FSignal == 0) {
      FSignal = signal;
      FView.Message(Program("stopping: the files being converted are closed where they are"), true);
      FVCL->Stop(false);
    }
    PrintLog();
    if (ReportTerminations())
      break;
    ShowProgress();
  }
  FView.Clear();
  FConverting = true;
  FPlanned += static_cast<int>(FJobs.size());
  // The round's tasks, their threads and their records go; what was learnt of a thread's task
  // means nothing to the next round.
  FVCL->ClearTasks();
  std::lock_guard<std::mutex> lock(FLock);
  FJobs.clear();
  FEnded.clear();
  std::vector<TFileProgress>().swap(FProgress);
  std::vector<std::deque<std::string>>().swap(FErrors);
  FSenders.clear();
  FThreadTasks.clear();
  FThreadErrors.clear();
}

int TConvertRun::Finish(const std::vector<TInput> &AInputs, size_t ANext) {
  // Joins every thread of the run and closes its files; outputs of tasks that never ran go.
  FVCL.reset();
  PrintLog();
  int partial = 0;
  // A stop ends one round: its files in the order of the command line, however they ended.
  for (const auto &[task, job] : FStopped) {
    // Kept under its ".part" name: it plays, but is not the whole file.
    if (!job.Written.empty()) {
      ++partial;
      FView.Message("stopped: " + job.Input + " -> " + job.Written +
                    " (closed where it stopped, playable)");
      FileRecord(job.Input, job.Written, "stopped", "stopped; closed where it stopped, playable");
    } else {
      FileRecord(job.Input, std::string(), "stopped", "stopped before it was converted");
    }
  }
  if (FSignal != 0) {
    for (size_t i = ANext; i < AInputs.size(); ++i)
      FileRecord(AInputs[i].File, std::string(), "stopped", "stopped before it was converted");
    FStoppedEarly += static_cast<int>(AInputs.size() - ANext);
  }
  const int notConverted = static_cast<int>(FStopped.size()) - partial + FStoppedEarly;
  std::string summary =
      std::to_string(FConverted) + " converted, " + std::to_string(FFailed) + " failed";
  if (!FStopped.empty() || FStoppedEarly > 0)
    summary += ", " + std::to_string(partial) + " stopped, " + std::to_string(notConverted) +
               " not converted";
  if (FSkipped > 0)
    summary += ", " + std::to_string(FSkipped) + " skipped";
  if (FWarned > 0)
    summary +=
        ", " + std::to_string(FWarned) + (FWarned == 1 ? " with a warning" : " with warnings");
  FView.Message((FSignal != 0 ? "Stopped: " : "Done: ") + summary + ".");
  if (FSignal != 0)
    return Summary(128 + FSignal);
  return Summary(FFailed > 0 ? ExitFailed : ExitConverted);
}

int TConvertRun::StopBeforeRound(const std::vector<TInput> &AInputs, size_t ANext, int ASignal) {
  FSignal = ASignal;
  // Planned tasks that never ran report nothing once the component is gone: they end here.
  FVCL->ClearTasks();
  for (const TJob &job : FJobs)
    FileRecord(job.Input, std::string(), "stopped", "stopped before it was converted");
  FStoppedEarly += static_cast<int>(FJobs.size());
  FJobs.clear();
  if (FConverting)
    return Finish(AInputs, ANext);
  for (size_t i = ANext; i < AInputs.size(); ++i)
    FileRecord(AInputs[i].File, std::string(), "stopped", "stopped before it was converted");
  FStoppedEarly += static_cast<int>(AInputs.size() - ANext);
  FVCL.reset();
  FView.Message("Stopped before converting; nothing was written.");
  return Summary(128 + ASignal);
}

int TConvertRun::Run() {
  if (!FVCL->LoadAVLib(ApplicationFolder() + "LibAV")) {
    FView.Message(Program(FVCL->LastErrMsg()), true);
    return Summary(ExitFailed);
  }
  const std::vector<TInput> inputs = Inputs();
  {
    std::map<std::string, int> names;
    for (const TInput &input : inputs) {
      FReserved.insert(PathKey(input.File));
      if (++names[fs::path(input.File).filename().string()] == 2)
        FSharedNames.insert(fs::path(input.File).filename().string());
    }
  }
  size_t next = 0;
  for (;;) {
    while (FJobs.size() < FilesPerRound && next < inputs.size()) {
      if (const int signal = FSignals.Received(); signal != 0)
        return StopBeforeRound(inputs, next, signal);
      AddFile(inputs[next++]);
      PrintLog();
    }
    if (const int signal = FSignals.Received(); signal != 0)
      return StopBeforeRound(inputs, next, signal);
    if (FJobs.empty())
      break;
    Convert();
    if (FSignal != 0)
      break;
  }
  return Finish(inputs, next);
}

} // namespace

int RunConvert(const TCliOptions &AOptions, TSignalWatch &ASignals) {
  const TProfile *profile = FindProfile(AOptions.Category, AOptions.Profile);
  if (profile == nullptr)
    throw EUsageError("unknown profile");
  const TChoiceSelection selection = ResolveChoices(AOptions, *profile);
  std::vector<std::string> listed;
  if (AOptions.FilesFrom) {
    std::string text;
    if (const int signal = ReadFileListText(*AOptions.FilesFrom, ASignals, text); signal != 0) {
      // The files given as arguments end stopped; the list's were never known.
      if (AOptions.Json) {
        for (const std::string &file : AOptions.Files)
          std::printf("%s\n", FileRecordText(file, std::string(), "stopped",
                                             "stopped before it was converted", std::string())
                                  .c_str());
        std::printf("%s\n", TJsonRecord("summary")
                                .Add("converted", 0)
                                .Add("failed", 0)
                                .Add("stopped", static_cast<int>(AOptions.Files.size()))
                                .Add("skipped", 0)
                                .Add("warnings", 0)
                                .Add("status", 128 + signal)
                                .Text()
                                .c_str());
      } else {
        std::printf("Stopped before converting; nothing was written.\n");
      }
      std::fflush(stdout);
      return 128 + signal;
    }
    listed = ParseFileList(text);
  }
  PrepareOutputFolder(AOptions.OutputFolder);
  TConvertRun run(AOptions, *profile, selection, std::move(listed), ASignals);
  return run.Run();
}

int RunInfo(const std::string &AFile) {
  struct stat st {};
  if (::stat(AFile.c_str(), &st) != 0) {
    std::fprintf(stderr, "%s\n", Program(AFile + ": " + std::strerror(errno)).c_str());
    return ExitFailed;
  }
  if (S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "%s\n", Program(AFile + ": is a folder, not a file").c_str());
    return ExitFailed;
  }
  TFFmpegVCL vcl;
  if (!vcl.LoadAVLib(ApplicationFolder() + "LibAV")) {
    std::fprintf(stderr, "%s\n", Program(vcl.LastErrMsg()).c_str());
    return ExitFailed;
  }
  TAVProbe &probe = *vcl.AVProbe();
  bool loaded = false;
  std::string reason;
  try {
    loaded = probe.LoadFile(AFile);
    reason = probe.LastErrMsg();
  } catch (const std::exception &e) {
    reason = e.what();
  }
  if (!loaded) {
    std::fprintf(stderr, "%s\n", Program(AFile + ": " + reason).c_str());
    return ExitFailed;
  }
  std::string text = probe.FileInfoText();
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  if (!text.empty() && text.back() != '\n')
    text += '\n';
  std::fputs(text.c_str(), stdout);
  probe.CloseFile();
  return ExitConverted;
}
