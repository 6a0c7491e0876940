/*
 * Routes log lines from the libraries and from the engine to one process-wide logger, which
 * filters them by level and hands them to an OnLog handler. Library output arrives in fragments
 * per thread: the callback prefixes the start of each line with its context, collects fragments in
 * the process TLogList until a line feed completes them, then delivers each complete line. Deliver
 * names a line after the thread's innermost TLogSource, holds it in the innermost TLogCapture if
 * there is one, and otherwise calls the handler outside any lock. The library level lives in an
 * atomic, so the callback can read it without the logger.
 */
#include "ff_logger.h"

#include "ff_error.h"
#include "ff_utils.h"
#include "sync_call.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <memory>
#include <utility>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Mirror of the level given to av_log_set_level; the callback reads it on every message.
std::atomic<int> GLibraryLogLevel{AV_LOG_INFO};

// protects GLogger and GOwnedLogger; recursive because GetLogger constructs under it
std::recursive_mutex GLoggerLock;
TFFLogger *GLogger = nullptr;
std::unique_ptr<TFFLogger> GOwnedLogger; // the logger GetLogger created, if any

} // namespace

TLogLevel LogLevelFromLibrary(int ALevel) {
  // Example: 32 / 8 + 1 = 5, llInfo; -8 gives 0, llQuiet; 56 gives 8, limited to llDebug; 20 gives
  // 3, llError, since the division truncates.
  int n = ALevel / 8 + 1;
  return static_cast<TLogLevel>(
      std::clamp(n, static_cast<int>(llQuiet), static_cast<int>(llDebug)));
}

int LibraryLevelFromLogLevel(TLogLevel ALevel) {
  // The inverse holds only for multiples of 8: llInfo (5) gives 32.
  return (static_cast<int>(ALevel) - 1) * 8;
}

int LibraryLogLevel() {
  return GLibraryLogLevel.load();
}

TLogList &ProcessLogList() {
  static TLogList list;
  return list;
}

void TLogList::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  FItems.clear();
}

std::vector<std::string> TLogList::Append(uint32_t AThreadID, const std::string &AText) {
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> lock(FLock);
  // Example: with "abc" unfinished, appending "de\nfg" returns {"abcde"} and keeps "fg". An entry
  // left empty is removed, so HasText answers false at the start of each line.
  std::string &text = FItems[AThreadID];
  text += AText;
  size_t start = 0, lf;
  while ((lf = text.find('\n', start)) != std::string::npos) {
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  text.erase(0, start);
  if (text.empty())
    FItems.erase(AThreadID);
  return lines;
}

bool TLogList::HasText(uint32_t AThreadID) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FItems.find(AThreadID);
  return it != FItems.end() && !it->second.empty();
}

std::string TLogList::ForThread(uint32_t AThreadID) {
  std::lock_guard<std::mutex> lock(FLock);
  auto it = FItems.find(AThreadID);
  return it == FItems.end() ? std::string() : it->second;
}

TFFLogger::TFFLogger(void *AOwner) : TFFBaseComponent(AOwner) {
  std::lock_guard<std::recursive_mutex> lock(GLoggerLock);
  if (GLogger != nullptr)
    throw std::runtime_error("Allow creating only one instance of TFFLogger.");
  // The starting level comes from the library level, which is 32 (llInfo) until a logger changes
  // it.
  FLogLevel = LogLevelFromLibrary(GLibraryLogLevel.load());
  GLogger = this;
}

TFFLogger::~TFFLogger() {
  std::lock_guard<std::recursive_mutex> lock(GLoggerLock);
  if (GLogger == this)
    GLogger = nullptr;
}

TFFLogger *GetLogger() {
  std::lock_guard<std::recursive_mutex> lock(GLoggerLock);
  // The constructor registers itself in GLogger while this thread already holds the lock, which is
  // why the lock is recursive; GOwnedLogger then keeps it alive.
  if (GLogger == nullptr)
    GOwnedLogger = std::make_unique<TFFLogger>();
  return GLogger;
}

void TFFLogger::InstallAVLogCallback() {
  av_log_set_callback(LibraryLogCallback);
  // The library and the mirror get the same level, so the callback filters as the library was told
  // to.
  av_log_set_level(LibraryLevelFromLogLevel(LogLevel()));
  GLibraryLogLevel = LibraryLevelFromLogLevel(LogLevel());
}

TLogLevel TFFLogger::LogLevel() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLogLevel;
}

void TFFLogger::SetLogLevel(TLogLevel AValue) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    // An unchanged level returns early without touching the library; otherwise the library is told
    // after the lock is released.
    if (FLogLevel == AValue)
      return;
    FLogLevel = AValue;
  }
  GLibraryLogLevel = LibraryLevelFromLogLevel(AValue);
  av_log_set_level(GLibraryLogLevel.load());
}

void TFFLogger::OptLogLevel(const std::string &AValue) {
  static const struct {
    const char *Name;
    int Level;
  } words[] = {{"quiet", -8},   {"panic", 0}, {"fatal", 8},    {"error", 16},
               {"warning", 24}, {"info", 32}, {"verbose", 40}, {"debug", 48}};
  std::string lower = AValue;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto &w : words)
    if (lower == w.Name) {
      SetLogLevel(LogLevelFromLibrary(w.Level));
      return;
    }
  // Anything else must be a number StrToInt accepts, e.g. "40" gives llVerbose; other text raises
  // EConvertError.
  SetLogLevel(LogLevelFromLibrary(StrToInt(AValue)));
}

bool TFFLogger::TriggerEventInMainThread() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FTriggerEventInMainThread;
}

void TFFLogger::SetTriggerEventInMainThread(bool AValue) {
  std::lock_guard<std::mutex> lock(FLock);
  FTriggerEventInMainThread = AValue;
}

void TFFLogger::SetOnLog(TLogEvent AHandler) {
  std::lock_guard<std::mutex> lock(FLock);
  FOnLog = std::move(AHandler);
}

bool TFFLogger::HasOnLog() const {
  std::lock_guard<std::mutex> lock(FLock);
  return static_cast<bool>(FOnLog);
}

// Each line travels in its own record, so lines logged at once by several threads never share
// one; no lock is held while the handler runs, so the main thread may log from inside it.
namespace {
thread_local TLogCapture *GCapture = nullptr; // the innermost capture of this thread
thread_local TLogSource *GSource = nullptr;   // the innermost source of this thread
} // namespace

TLogSource::TLogSource(std::string AName) : FOuter(GSource), FPrefix(std::move(AName) + ": ") {
  // Sources and captures form per-thread stacks through FOuter, so they must be destroyed in the
  // reverse order they were made, on the thread that made them.
  GSource = this;
}

TLogSource::~TLogSource() {
  GSource = FOuter;
}

TLogCapture::TLogCapture() : FOuter(GCapture) {
  GCapture = this;
}

TLogCapture::~TLogCapture() {
  GCapture = FOuter;
}

std::vector<TLogInfo> TLogCapture::Take() {
  return std::exchange(FLines, {});
}

void TFFLogger::Replay(const std::vector<TLogInfo> &ALines) {
  for (const TLogInfo &line : ALines)
    Deliver(line);
}

void TFFLogger::Deliver(const TLogInfo &AInfo) {
  // A line without the prefix is copied with it and delivered again; the copy starts with the
  // prefix, so the second call goes on past this step, and a line already named is not named
  // twice.
  if (GSource != nullptr && FNameSources && !AInfo.LogMsg.starts_with(GSource->FPrefix)) {
    TLogInfo named = AInfo;
    named.LogMsg.insert(0, GSource->FPrefix);
    Deliver(named);
    return;
  }
  // A capture takes the line before any handler is looked up, so captured lines reach the handler
  // only through Replay.
  if (GCapture != nullptr) {
    GCapture->FLines.push_back(AInfo);
    return;
  }
  TLogEvent handler;
  bool mainThread;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // The handler is copied under the lock and called after it is released, so the handler may
    // itself log or change settings.
    handler = FOnLog;
    mainThread = FTriggerEventInMainThread;
  }
  if (!handler)
    return;
  auto call = [&] { handler(AInfo.Sender, AInfo.ThreadID, AInfo.LogLevel, AInfo.LogMsg); };
  if (mainThread)
    SyncCall(call);
  else
    call();
}

void TFFLogger::Log(const void *Sender, TLogLevel ALogLevel, const std::string &ALogMsg) {
  const TLogLevel level = LogLevel();
  // A message passes when its level is at or below the logger's; llVerbose messages also pass at
  // every level except llQuiet.
  if (!(ALogLevel <= level || (ALogLevel == llVerbose && level != llQuiet)))
    return;
  Deliver(TLogInfo{Sender, CurrentThreadID(), ALogLevel, ALogMsg});
}

void TFFLogger::LogFmt(const void *Sender, TLogLevel ALogLevel, const char *AFormat, ...) {
  va_list ap;
  va_start(ap, AFormat);
  char small[512];
  va_list ap2;
  va_copy(ap2, ap);
  // The message is first tried in a 512-byte buffer; a longer one is formatted again from the
  // copied list into a string of the measured size, whose terminator slot takes the extra byte.
  int n = std::vsnprintf(small, sizeof(small), AFormat, ap);
  std::string msg;
  if (n >= 0 && static_cast<size_t>(n) < sizeof(small)) {
    msg.assign(small, static_cast<size_t>(n));
  } else if (n > 0) {
    msg.resize(static_cast<size_t>(n));
    std::vsnprintf(msg.data(), msg.size() + 1, AFormat, ap2);
  }
  va_end(ap2);
  va_end(ap);
  Log(Sender, ALogLevel, msg);
}

void TFFLogger::DeliverLibraryLine(uint32_t AThreadID, int ALibraryLevel,
                                   const std::string &ALine) {
  Deliver(TLogInfo{this, AThreadID, LogLevelFromLibrary(ALibraryLevel), ALine});
}

void LibraryLogCallback(void *AContext, int ALevel, const char *AFormat, va_list AArgs) {
  // Output above the mirrored level is dropped before any formatting.
  if (ALevel > GLibraryLogLevel.load())
    return;
  const uint32_t tid = CurrentThreadID();
  TLogList &list = ProcessLogList();

  std::string text;
  // The context prefix is added only when the thread has no unfinished text, that is, at the start
  // of a line; the context's first member is read as its AVClass pointer.
  if (AContext != nullptr && !list.HasText(tid)) {
    const AVClass *cls = *static_cast<AVClass **>(AContext);
    const char *name = "NULL";
    if (cls != nullptr)
      name = cls->item_name ? cls->item_name(AContext) : cls->class_name;
    char prefix[256];
    std::snprintf(prefix, sizeof(prefix), "[%s @ %p]", name ? name : "NULL", AContext);
    text = prefix;
  }
  // The whole message is kept, however long: it is measured first, then formatted.
  char small[2048];
  va_list args2;
  va_copy(args2, AArgs);
  int n = std::vsnprintf(small, sizeof(small), AFormat, AArgs);
  if (n >= 0 && static_cast<size_t>(n) < sizeof(small)) {
    text.append(small, static_cast<size_t>(n));
  } else if (n > 0) {
    std::string big(static_cast<size_t>(n), '\0');
    std::vsnprintf(big.data(), big.size() + 1, AFormat, args2);
    text += big;
  }
  va_end(args2);

  // Fragments without a line feed return nothing yet and wait in the list for the rest of their
  // line.
  std::vector<std::string> lines = list.Append(tid, text);
  if (lines.empty())
    return;
  TFFLogger *logger;
  {
    std::lock_guard<std::recursive_mutex> lock(GLoggerLock);
    // The logger pointer is read under the lock; with no logger, the completed lines are dropped.
    logger = GLogger;
  }
  if (logger == nullptr)
    return;
  for (const std::string &line : lines)
    logger->DeliverLibraryLine(tid, ALevel, line);
}
