#include "file_examiner.h"

#include "av_probe.h"
#include "sync_call.h"

#include <algorithm>

#include <sys/resource.h>
#include <unistd.h>

namespace {
constexpr int KWorkerNice = 10;
}

TFileExaminer::TFileExaminer(QStringList AFiles, TExamine AExamine, TServe AServe,
                             unsigned AThreads, qsizetype ALookAhead)
    : FFiles(std::move(AFiles)), FExamine(std::move(AExamine)), FServe(std::move(AServe)),
      FLookAhead(std::max<qsizetype>(ALookAhead, 1)), FResults(static_cast<size_t>(FFiles.size())) {
  const qsizetype threads = std::min<qsizetype>(std::max(AThreads, 1U), FFiles.size());
  for (qsizetype i = 0; i < threads; ++i) {
    FWorkers.push_back(std::make_unique<TOwnedThread>());
    FWorkers.back()->Start([this] { Work(); });
  }
}

TFileExaminer::~TFileExaminer() {
  {
    std::lock_guard<std::mutex> lock(FLock);
    FEnding = true;
  }
  FMore.notify_all();
  // A worker may be handing a log line to the main thread: its calls are served meanwhile, and
  // nothing else, so that no click starts anything while the add ends.
  WaitServingCalls(
      [&] {
        return std::all_of(FWorkers.begin(), FWorkers.end(),
                           [](const auto &AWorker) { return AWorker->Finished(); });
      },
      std::chrono::milliseconds::max());
  for (auto &worker : FWorkers)
    worker->Join();
}

void TFileExaminer::Work() {
  // Below the window's thread: the examining takes every core, and the window must still answer
  // at once (a thread's own nice value, on Linux).
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), KWorkerNice);
  TAVProbe probe;
  for (;;) {
    qsizetype index;
    {
      std::unique_lock<std::mutex> lock(FLock);
      FMore.wait(lock, [&] {
        return FEnding || (FHandedOut < FFiles.size() && FHandedOut < FTaken + FLookAhead);
      });
      if (FEnding)
        return;
      index = FHandedOut++;
    }
    TFileExamination result;
    TLogCapture capture;
    try {
      result = FExamine(index, probe);
    } catch (const std::exception &e) {
      result.Outcome = TFileExamination::eoUnreadable;
      result.Reason = QString::fromStdString(e.what());
    }
    result.Log = capture.Take();
    std::lock_guard<std::mutex> lock(FLock);
    FResults[static_cast<size_t>(index)] = std::move(result);
  }
}

std::optional<TFileExamination> TFileExaminer::Take(const QString &AFile) {
  qsizetype index;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FTaken >= FFiles.size() || FFiles[FTaken] != AFile)
      return std::nullopt;
    index = FTaken;
  }
  const auto ready = [&] {
    std::lock_guard<std::mutex> lock(FLock);
    return FResults[static_cast<size_t>(index)].has_value();
  };
  // The rows ahead are usually ready; while one is not, only the log's calls are served, and
  // the whole window now and then, so that it is not repainted for every row.
  while (!WaitServingCalls(ready, std::chrono::milliseconds(20)))
    if (FServe)
      FServe();
  std::optional<TFileExamination> result;
  {
    std::lock_guard<std::mutex> lock(FLock);
    result = std::move(FResults[static_cast<size_t>(index)]);
    FResults[static_cast<size_t>(index)].reset();
    ++FTaken;
  }
  FMore.notify_all();
  return result;
}
