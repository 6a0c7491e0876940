// Examining the files of an add ahead of the window, on every core: the window takes the results
// one by one in the add's order, so rows still appear in that order.
#pragma once

#include "ff_logger.h"
#include "job_builder.h"
#include "owned_thread.h"

#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class TAVProbe;

// What examining one added file found. The prober's facts are read before the job is checked.
struct TFileExamination {
  enum TOutcome { eoUnreadable, eoInputRefused, eoOutputRefused, eoAccepted };
  TOutcome Outcome = eoUnreadable;
  QString Reason; // why the file was not read, or its job refused
  QString Info;   // the prober's description of the file
  int64_t Duration_us = 0;
  int64_t Size = 0;
  // The job its output was checked with; off the main thread built without the names other
  // rows hold, so its output name is not yet the row's.
  std::optional<TBuiltJob> Job;
  // The log lines the examining made on a worker, for the window to log with the file.
  std::vector<TLogInfo> Log;
};

class TFileExaminer {
public:
  // Examines file AIndex of the add with a prober of the calling worker's own.
  using TExamine = std::function<TFileExamination(qsizetype AIndex, TAVProbe &AProbe)>;
  // Serves the window while the next file is not examined yet.
  using TServe = std::function<void()>;
  // Starts AThreads workers over AFiles, each at most ALookAhead files ahead of the taking.
  TFileExaminer(QStringList AFiles, TExamine AExamine, TServe AServe, unsigned AThreads,
                qsizetype ALookAhead);
  // Lets the workers finish the file in hand and joins them.
  ~TFileExaminer();
  TFileExaminer(const TFileExaminer &) = delete;
  TFileExaminer &operator=(const TFileExaminer &) = delete;

  // The examination of AFile when it is the next file of the add, waited for: on the main
  // thread serving the calls handed to it, and the window through the serve function every 20 ms;
  // nothing for any other file.
  std::optional<TFileExamination> Take(const QString &AFile);

private:
  void Work();

  const QStringList FFiles;
  const TExamine FExamine;
  const TServe FServe;
  const qsizetype FLookAhead;
  std::mutex FLock;              // protects the fields below
  std::condition_variable FMore; // a file may be handed out, or the workers are to end
  qsizetype FHandedOut = 0;      // files given to workers
  qsizetype FTaken = 0;          // files the window took
  bool FEnding = false;
  std::vector<std::optional<TFileExamination>> FResults; // by index; emptied once taken
  std::vector<std::unique_ptr<TOwnedThread>> FWorkers;
};
