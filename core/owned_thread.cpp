/*
 * Keeps each owner's std::thread, its id and a shared end event under one mutex, and moves threads
 * an owner cannot join into a process-wide retired list. The thread sets its end event after its
 * function returns. That lets Reap join only threads that have ended, and lets Join wait while
 * serving queued calls before the blocking join.
 */
#include "owned_thread.h"

#include "sync_call.h"

#include <utility>
#include <vector>

namespace {

// Threads whose owner was destroyed on the thread itself, until somebody joins them.
class TRetiredThreads {
public:
  // The list is a function static, so its destructor joins whatever is still retired when the
  // process exits.
  ~TRetiredThreads() { JoinAll(); }

  void Add(std::thread AThread, std::shared_ptr<TEvent> ADone) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      FThreads.push_back({std::move(AThread), std::move(ADone)});
    }
    Reap();
  }

  // Joins the retired threads that have ended, except the calling one.
  void Reap() {
    std::vector<TRetired> ended = Take(false);
    for (TRetired &r : ended)
      r.Thread.join();
  }

  // Joins every retired thread except the calling one, waiting for each to end.
  void JoinAll() {
    std::vector<TRetired> all = Take(true);
    for (TRetired &r : all) {
      WaitServing(*r.Done);
      r.Thread.join();
    }
  }

private:
  struct TRetired {
    std::thread Thread;
    std::shared_ptr<TEvent> Done;
  };

  // Skips the calling thread, which cannot join itself. With AAll false it takes only threads
  // whose end event is set, so Reap never blocks.
  std::vector<TRetired> Take(bool AAll) {
    const std::thread::id self = std::this_thread::get_id();
    std::vector<TRetired> taken;
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FThreads.begin(); it != FThreads.end();) {
      if (it->Thread.get_id() != self && (AAll || it->Done->IsSet())) {
        taken.push_back(std::move(*it));
        it = FThreads.erase(it);
      } else {
        ++it;
      }
    }
    return taken;
  }

  std::mutex FLock; // protects FThreads
  std::vector<TRetired> FThreads;
};

TRetiredThreads &RetiredThreads() {
  static TRetiredThreads threads;
  return threads;
}

} // namespace

TOwnedThread::~TOwnedThread() {
  if (IsCurrent())
    Retire();
  else
    Join();
}

void TOwnedThread::Retire() {
  std::thread thread;
  std::shared_ptr<TEvent> done;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (!FThread.joinable())
      return;
    thread = std::move(FThread);
    done = FDone;
    // Clearing the id makes Joinable and IsCurrent false, so a later Join or destructor on another
    // thread returns without touching the retired thread.
    FId = std::thread::id();
  }
  RetiredThreads().Add(std::move(thread), std::move(done));
}

void TOwnedThread::Start(std::function<void()> AFunc) {
  Join();
  // Joining ended retired threads here keeps the list from growing between calls.
  RetiredThreads().Reap();
  auto done = std::make_shared<TEvent>();
  std::lock_guard<std::mutex> lock(FLock);
  FDone = done;
  // The thread owns its function and its end event: both outlive this object if it is
  // destroyed on the thread.
  FThread = std::thread([done, f = std::move(AFunc)] {
    f();
    done->Set();
  });
  FId = FThread.get_id();
}

bool TOwnedThread::Joinable() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FId != std::thread::id();
}

bool TOwnedThread::Finished() const {
  std::lock_guard<std::mutex> lock(FLock);
  // Without an end event no thread was ever started, which counts as finished.
  return !FDone || FDone->IsSet();
}

bool TOwnedThread::IsCurrent() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FId != std::thread::id() && FId == std::this_thread::get_id();
}

void TOwnedThread::Join() {
  std::shared_ptr<TEvent> done;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FId == std::thread::id() || FId == std::this_thread::get_id())
      return;
    done = FDone;
  }
  WaitServing(*done);
  JoinWithoutServing();
}

void TOwnedThread::JoinWithoutServing() {
  std::thread ended;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FId == std::thread::id() || FId == std::this_thread::get_id())
      return;
    ended = std::move(FThread); // empty when another caller joins it
  }
  if (ended.joinable())
    ended.join();
  // The id is cleared only if no new thread was started meanwhile, since that thread's id is now
  // stored.
  std::lock_guard<std::mutex> lock(FLock);
  if (!FThread.joinable())
    FId = std::thread::id();
}

void JoinRetiredThreads() {
  RetiredThreads().JoinAll();
}

void RunServing(const std::function<void()> &AWork) {
  if (!OnEventLoopThread()) {
    AWork();
    return;
  }
  TOwnedThread helper;
  // Capturing AWork by reference holds because Join returns only after the helper ends.
  helper.Start([&AWork] { AWork(); });
  helper.Join();
}
