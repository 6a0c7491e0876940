#include "sync_call.h"

#include "ff_event.h"

#include "sync_call_receiver.h"

#include <QCoreApplication>
#include <QThread>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Calls waiting for the main thread. The queue is ours rather than Qt's blocking call so that
// every hand-over between threads goes through a lock the thread checkers can see.
struct TPendingCall {
  const std::function<void()> *Method;
  TEvent *Done;
};

std::mutex GPendingLock; // protects GPending and GReceiver
std::deque<TPendingCall> GPending;
std::condition_variable GPosted; // a call was queued
std::unique_ptr<TSyncCallReceiver> GReceiver;

// Made on the main thread as soon as the application object exists, so that a worker's first
// call finds it: made by a worker and first used by the main thread, its creation would be
// ordered only through the library's event queue, which the thread checker cannot see.
void MakeReceiver() {
  std::lock_guard<std::mutex> lock(GPendingLock);
  GReceiver = std::make_unique<TSyncCallReceiver>();
}
Q_COREAPP_STARTUP_FUNCTION(MakeReceiver)

// Sleeps up to AMax on the main thread, less when a call is queued meanwhile: a worker waiting
// for its call then waits microseconds, not a whole tick (thousands of tasks that end at once,
// as on a stop, each hand one call over in turn).
void WaitForCall(std::chrono::milliseconds AMax) {
  std::unique_lock<std::mutex> lock(GPendingLock);
  GPosted.wait_for(lock, AMax, [] { return !GPending.empty(); });
}

} // namespace

void RunPendingSyncCalls() {
  for (;;) {
    TPendingCall call;
    {
      std::lock_guard<std::mutex> lock(GPendingLock);
      if (GPending.empty())
        return;
      call = GPending.front();
      GPending.pop_front();
    }
    (*call.Method)();
    call.Done->Set();
  }
}

void TSyncCallReceiver::RunPending() {
  RunPendingSyncCalls();
}

bool IsMainThread() {
  QCoreApplication *app = QCoreApplication::instance();
  return app == nullptr || QThread::currentThread() == app->thread();
}

bool OnEventLoopThread() {
  QCoreApplication *app = QCoreApplication::instance();
  return app != nullptr && QThread::currentThread() == app->thread();
}

void SyncCall(const std::function<void()> &AMethod) {
  if (IsMainThread()) {
    AMethod();
    return;
  }
  TEvent done;
  {
    std::lock_guard<std::mutex> lock(GPendingLock);
    GPending.push_back({&AMethod, &done});
    // The wake-up is posted by name, so the library builds and frees the queued call itself and
    // everything we hand over passes through GPendingLock, where thread checkers can see it.
    QThread *mainThread = QCoreApplication::instance()->thread();
    if (!GReceiver || GReceiver->thread() != mainThread) {
      GReceiver = std::make_unique<TSyncCallReceiver>();
      GReceiver->moveToThread(mainThread);
    }
    QMetaObject::invokeMethod(GReceiver.get(), "RunPending", Qt::QueuedConnection);
  }
  GPosted.notify_all();
  done.Wait();
}

void ProcessPendingMessages() {
  if (!OnEventLoopThread())
    return;
  RunPendingSyncCalls();
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

bool WaitServing(const std::function<bool()> &ADone, std::chrono::milliseconds ATimeout) {
  using clock = std::chrono::steady_clock;
  const bool serve = OnEventLoopThread();
  const auto start = clock::now();
  while (!ADone()) {
    if (ATimeout != std::chrono::milliseconds::max() && clock::now() - start >= ATimeout)
      return ADone();
    if (serve) {
      ProcessPendingMessages();
      WaitForCall(std::chrono::milliseconds(2));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

bool WaitServingCalls(const std::function<bool()> &ADone, std::chrono::milliseconds ATimeout) {
  if (!OnEventLoopThread())
    return WaitServing(ADone, ATimeout);
  using clock = std::chrono::steady_clock;
  const bool bounded = ATimeout != std::chrono::milliseconds::max();
  const auto until = bounded ? clock::now() + ATimeout : clock::time_point::max();
  for (;;) {
    RunPendingSyncCalls();
    if (ADone())
      return true;
    const auto now = clock::now();
    if (now >= until)
      return false;
    auto slice = std::chrono::milliseconds(2);
    if (bounded)
      slice = std::min(slice, std::chrono::ceil<std::chrono::milliseconds>(until - now));
    WaitForCall(slice);
  }
}

bool WaitServing(TEvent &AEvent, std::chrono::milliseconds ATimeout) {
  if (OnEventLoopThread())
    return WaitServing([&AEvent] { return AEvent.IsSet(); }, ATimeout);
  if (ATimeout == std::chrono::milliseconds::max()) {
    AEvent.Wait();
    return true;
  }
  return AEvent.WaitFor(ATimeout);
}
