// A std::thread with an owner that joins it. The end of the thread can be awaited on the main
// thread without stopping its queued calls, since the thread may be waiting for one of them.
//
// An owner destroyed on its own thread (a handler freeing the object that runs it) cannot join
// itself: it hands the thread to a process-wide list of retired threads instead (Retire does
// the same on request). A retired
// thread is joined by the next Start or retirement on another thread once it has ended, by
// JoinRetiredThreads, and at the latest when the process exits. What the thread does after its
// owner is gone must touch nothing of that owner: the function it runs is its own copy.
#pragma once

#include "ff_event.h"

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TOwnedThread {
public:
  TOwnedThread() = default;
  TOwnedThread(const TOwnedThread &) = delete;
  TOwnedThread &operator=(const TOwnedThread &) = delete;
  // Joins the thread; on the thread itself, retires it.
  ~TOwnedThread();

  // Runs AFunc on a new thread, after joining the one before.
  void Start(std::function<void()> AFunc);
  bool Joinable() const;
  // True once the function has returned, and while no thread was started.
  bool Finished() const;
  bool IsCurrent() const;
  // Waits for the end (serving queued calls on the main thread) and joins. Returns at once on
  // the thread itself.
  void Join();
  // Joins without serving queued calls, for a caller holding locks that such a call may take;
  // meant for a thread whose work is known to be ending. Returns at once on the thread itself.
  void JoinWithoutServing();
  // Hands the thread to the retired threads without waiting for it; its owner lets it run on
  // when it cannot wait (the thread may be waiting for the caller).
  void Retire();

private:
  mutable std::mutex FLock; // protects FThread, FId, FDone
  std::thread FThread;
  std::thread::id FId; // of FThread, kept while it is joined so that IsCurrent stays true
  std::shared_ptr<TEvent> FDone;
};

// Joins every retired thread but the calling one, waiting for those still running.
void JoinRetiredThreads();

// Runs AWork off the main thread while the main thread keeps serving queued calls; off the main
// thread it runs AWork directly.
void RunServing(const std::function<void()> &AWork);
