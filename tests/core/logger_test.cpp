/*
 * Tests the process-wide logger: how library levels map to its own, refusal of a second instance,
 * how library output is assembled into lines, filtering by level, per-thread capture and replay,
 * file-name prefixes, level parsing, and long, concurrent and main-thread delivery. The fixture
 * installs a handler that appends each delivered line under a mutex, and tests read a snapshot
 * through Lines(). SetUp routes library output into the logger at level info. TearDown detaches
 * the handler and restores info, since the same logger outlives each test.
 */
#include "ff_error.h"
#include "ff_logger.h"
#include "ff_utils.h"
#include "sync_call.h"

#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

// One delivered line, holding the four values the handler receives, so tests can compare each of
// them.
struct TLine {
  const void *Sender;
  uint32_t ThreadID;
  TLogLevel Level;
  std::string Msg;
};

// Collects every line the process logger delivers while the fixture lives.
class LoggerTest : public ::testing::Test {
protected:
  void SetUp() override {
    FLogger = GetLogger();
    FLogger->SetTriggerEventInMainThread(true);
    // At llInfo the library level is 32, so library output at verbose (40) or above is dropped, as
    // tested below.
    FLogger->SetLogLevel(llInfo);
    // Without this, av_log output would not reach the logger and the library-line tests would see
    // nothing.
    FLogger->InstallAVLogCallback();
    // The lock is needed because ConcurrentLinesKeepTheirOwnValues delivers lines from several
    // threads at once.
    FLogger->SetOnLog([this](const void *s, uint32_t t, TLogLevel l, const std::string &m) {
      std::lock_guard<std::mutex> lock(FLock);
      FLines.push_back({s, t, l, m});
    });
  }
  void TearDown() override {
    // The handler captures this, so it must be detached before the fixture is destroyed or a later
    // line would call into freed memory.
    FLogger->SetOnLog(nullptr);
    FLogger->SetLogLevel(llInfo);
  }
  // Returns a copy taken under the lock, so callers can iterate while workers still append.
  std::vector<TLine> Lines() {
    std::lock_guard<std::mutex> lock(FLock);
    return FLines;
  }

  TFFLogger *FLogger = nullptr;
  std::mutex FLock; // protects FLines
  std::vector<TLine> FLines;
};

// Library levels map by range: for example 20 lies between 16 and 24 and becomes llError, anything
// at or below -8 is quiet, and anything from 48 up is debug. The reverse gives one value per
// level, for example llInfo gives 32.
TEST(LogLevelMap, LibraryLevelsMapBothWays) {
  const struct {
    int Library;
    TLogLevel Level;
  } cases[] = {{-100, llQuiet}, {-8, llQuiet}, {-7, llPanic}, {0, llPanic},    {7, llPanic},
               {8, llFatal},    {16, llError}, {20, llError}, {24, llWarning}, {32, llInfo},
               {40, llVerbose}, {48, llDebug}, {56, llDebug}, {1000, llDebug}};
  for (const auto &c : cases)
    EXPECT_EQ(LogLevelFromLibrary(c.Library), c.Level) << c.Library;
  EXPECT_EQ(LibraryLevelFromLogLevel(llQuiet), -8);
  EXPECT_EQ(LibraryLevelFromLogLevel(llInfo), 32);
  EXPECT_EQ(LibraryLevelFromLogLevel(llDebug), 48);
}

// Constructing a second TFFLogger must throw this exact text and leave GetLogger() returning the
// fixture's logger.
TEST_F(LoggerTest, SecondInstanceIsRefused) {
  try {
    TFFLogger second;
    FAIL() << "a second logger was created";
  } catch (const std::exception &e) {
    EXPECT_STREQ(e.what(), "Allow creating only one instance of TFFLogger.");
  }
  EXPECT_EQ(GetLogger(), FLogger);
}

TEST_F(LoggerTest, LibraryLinesAreAssembledAcrossCalls) {
  // Text without a newline is held back, so "abc" alone delivers nothing. "def\nghi\n" then
  // completes "abcdef" and a second line "ghi".
  av_log(nullptr, AV_LOG_INFO, "abc");
  EXPECT_TRUE(Lines().empty());
  av_log(nullptr, AV_LOG_INFO, "def\nghi\n");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Msg, "abcdef");
  EXPECT_EQ(lines[1].Msg, "ghi");
  // Library lines carry the logger itself as sender and the id of the thread that called av_log.
  EXPECT_EQ(lines[0].Sender, FLogger);
  EXPECT_EQ(lines[0].ThreadID, CurrentThreadID());
  EXPECT_EQ(lines[0].Level, llInfo);
}

TEST_F(LoggerTest, ContextPrefixOnlyStartsALine) {
  AVCodecContext *ctx = avcodec_alloc_context3(nullptr);
  ASSERT_NE(ctx, nullptr);
  // The context prefix is added only before the first piece, so "def" joins the line without a
  // second prefix.
  av_log(ctx, AV_LOG_WARNING, "abc");
  av_log(ctx, AV_LOG_WARNING, "def\n");
  char expected[128];
  std::snprintf(expected, sizeof(expected), "[NULL @ %p]abcdef", static_cast<void *>(ctx));
  // The expected text already holds the pointer, so the context can be freed before the lines are
  // checked.
  avcodec_free_context(&ctx);
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Msg, expected);
  EXPECT_EQ(lines[0].Level, llWarning);
}

TEST_F(LoggerTest, LibraryOutputAboveTheLibraryLevelIsDropped) {
  av_log(nullptr, AV_LOG_VERBOSE, "hidden\n");
  av_log(nullptr, AV_LOG_ERROR, "shown\n");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Msg, "shown");
  EXPECT_EQ(lines[0].Level, llError);
}

// At llInfo, verbose and error messages pass and debug is dropped. At llQuiet only llQuiet
// messages pass, panic included among the dropped.
TEST_F(LoggerTest, EngineMessagesAreFilteredByLevel) {
  int sender = 0;
  FLogger->Log(&sender, llVerbose, "verbose passes at info");
  FLogger->Log(&sender, llDebug, "debug does not");
  FLogger->Log(&sender, llError, "error passes");
  FLogger->SetLogLevel(llQuiet);
  FLogger->Log(&sender, llVerbose, "verbose does not pass at quiet");
  FLogger->Log(&sender, llPanic, "panic does not pass at quiet");
  FLogger->Log(&sender, llQuiet, "quiet passes");
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].Msg, "verbose passes at info");
  EXPECT_EQ(lines[0].Sender, &sender);
  EXPECT_EQ(lines[1].Msg, "error passes");
  EXPECT_EQ(lines[2].Msg, "quiet passes");
}

// A capture holds the lines of its own thread instead of delivering them. A nested capture takes
// its lines away from the outer one, so outer ends with only two. Lines from other threads are
// delivered as usual.
TEST_F(LoggerTest, ACaptureHoldsItsThreadsLinesUntilTheyAreReplayed) {
  std::vector<TLogInfo> held;
  std::thread worker([&] {
    TLogCapture outer;
    FLogger->Log(nullptr, llError, "outer 1");
    {
      TLogCapture inner;
      av_log(nullptr, AV_LOG_ERROR, "inner library line\n");
      EXPECT_EQ(inner.Take().size(), 1u);
    }
    FLogger->Log(nullptr, llDebug, "filtered before it is held");
    FLogger->Log(nullptr, llError, "outer 2");
    held = outer.Take();
  });
  FLogger->Log(nullptr, llError, "main, not held");
  worker.join();
  // Only the main thread's line has been delivered before the replay.
  ASSERT_EQ(Lines().size(), 1u);
  ASSERT_EQ(held.size(), 2u);
  FLogger->Replay(held);
  const std::vector<TLine> lines = Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].Msg, "outer 1");
  EXPECT_EQ(lines[2].Msg, "outer 2");
  // A replayed line keeps the worker's thread id, not that of the thread calling Replay.
  EXPECT_EQ(lines[1].ThreadID, held[0].ThreadID);
  EXPECT_NE(lines[1].ThreadID, CurrentThreadID());
}

TEST_F(LoggerTest, LinesOfAFileStartWithItsNameOnItsThreadOnly) {
  std::vector<TLogInfo> held;
  std::thread worker([&] {
    const TLogSource file("a.mp4");
    FLogger->Log(nullptr, llError, "engine line");
    av_log(nullptr, AV_LOG_ERROR, "library line\n");
    {
      // The innermost source names the lines, once.
      const TLogSource inner("b.mp4");
      // A repeated name does not double the prefix: the line is "b.mp4: inner".
      const TLogSource again("b.mp4");
      FLogger->Log(nullptr, llError, "inner");
    }
    // A capture holds them named, as they are replayed.
    TLogCapture capture;
    FLogger->Log(nullptr, llError, "held");
    held = capture.Take();
  });
  worker.join();
  FLogger->Log(nullptr, llError, "main thread");
  FLogger->Replay(held);
  {
    // An owner that groups lines by file itself has them as they are.
    const TLogSource file("c.mp4");
    // Turned back on before the scope ends, because the setting belongs to the shared logger.
    FLogger->SetNameSources(false);
    FLogger->Log(nullptr, llError, "unnamed");
    FLogger->SetNameSources(true);
  }
  std::vector<std::string> messages;
  for (const TLine &line : Lines())
    messages.push_back(line.Msg);
  EXPECT_EQ(messages,
            (std::vector<std::string>{"a.mp4: engine line", "a.mp4: library line", "b.mp4: inner",
                                      "main thread", "a.mp4: held", "unnamed"}));
}

// OptLogLevel takes level words in any case, or library numbers mapped by range ("20" gives
// llError). The last case, "32", leaves llInfo, so the library level is 32. A bad word throws
// EConvertError and keeps the level.
TEST_F(LoggerTest, OptLogLevelTakesWordsAndNumbers) {
  const struct {
    const char *Text;
    TLogLevel Level;
  } cases[] = {{"WARNING", llWarning}, {"quiet", llQuiet}, {"Debug", llDebug},
               {"20", llError},        {"-8", llQuiet},    {"32", llInfo}};
  for (const auto &c : cases) {
    FLogger->OptLogLevel(c.Text);
    EXPECT_EQ(FLogger->LogLevel(), c.Level) << c.Text;
  }
  EXPECT_EQ(LibraryLogLevel(), 32);
  EXPECT_THROW(FLogger->OptLogLevel("loud"), EConvertError);
  EXPECT_EQ(FLogger->LogLevel(), llInfo);
}

TEST_F(LoggerTest, LongMessagesArriveWhole) {
  std::string big(10000, 'x');
  // 10003 bytes in all: the line must arrive whole, with neither a cut at some buffer size nor a
  // split inside the character.
  big += "\xe4\xb8\xad"; // a multi-byte character at the end
  av_log(nullptr, AV_LOG_ERROR, "%s\n", big.c_str());
  auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].Msg, big);
}

TEST_F(LoggerTest, ConcurrentLinesKeepTheirOwnValues) {
  // 8 threads times 300 iterations each give one library line in two pieces and one engine line,
  // so 4800 lines.
  constexpr int threads = 8, perThread = 300;
  std::vector<std::thread> workers;
  std::map<int, uint32_t> tids; // worker number -> its thread id
  std::mutex tidLock;           // protects tids
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      {
        std::lock_guard<std::mutex> lock(tidLock);
        tids[t] = CurrentThreadID();
      }
      for (int i = 0; i < perThread; ++i) {
        // Library lines in two pieces, and engine lines, interleaved with the other threads.
        av_log(nullptr, AV_LOG_WARNING, "lib %d ", t);
        av_log(nullptr, AV_LOG_WARNING, "%d\n", i);
        FLogger->LogFmt(&tids, t % 2 ? llError : llInfo, "eng %d %d", t, i);
      }
    });
  for (auto &w : workers)
    w.join();
  auto lines = Lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>(threads * perThread * 2));
  std::map<int, int> nextLib, nextEng;
  for (const TLine &l : lines) {
    int t = -1, i = -1;
    if (std::sscanf(l.Msg.c_str(), "lib %d %d", &t, &i) == 2) {
      EXPECT_EQ(l.Sender, FLogger);
      EXPECT_EQ(l.Level, llWarning);
      // nextLib[t] starts at 0, so each thread's lines must arrive in order with no gaps.
      EXPECT_EQ(i, nextLib[t]++) << l.Msg;
    } else {
      ASSERT_EQ(std::sscanf(l.Msg.c_str(), "eng %d %d", &t, &i), 2) << l.Msg;
      EXPECT_EQ(l.Sender, &tids);
      EXPECT_EQ(l.Level, t % 2 ? llError : llInfo);
      EXPECT_EQ(i, nextEng[t]++) << l.Msg;
    }
    ASSERT_GE(t, 0);
    // The recorded thread id must be the one of the worker that logged the line.
    EXPECT_EQ(l.ThreadID, tids[t]) << l.Msg;
  }
}

// With an application object, worker lines are handed to the main thread, which serves them
// while it waits.
TEST_F(LoggerTest, WorkerLinesRunOnTheMainThread) {
  int argc = 1;
  char name[] = "core_tests";
  char *argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  std::vector<QThread *> handlerThreads;
  FLogger->SetOnLog([&](const void *, uint32_t, TLogLevel, const std::string &) {
    handlerThreads.push_back(QThread::currentThread()); // main thread only: no lock needed
  });
  std::atomic<bool> done{false};
  std::thread worker([&] {
    for (int i = 0; i < 20; ++i)
      av_log(nullptr, AV_LOG_ERROR, "line %d\n", i);
    done = true;
  });
  // While waiting for the worker, the main thread serves the queued lines, so all 20 handler calls
  // are recorded on app.thread().
  EXPECT_TRUE(WaitServing([&] { return done.load(); }, std::chrono::seconds(10)));
  worker.join();
  ASSERT_EQ(handlerThreads.size(), 20u);
  for (QThread *t : handlerThreads)
    EXPECT_EQ(t, app.thread());
}

} // namespace
