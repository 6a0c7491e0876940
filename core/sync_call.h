// Calls onto the main thread, and waits on the main thread that keep serving such calls.
#pragma once

#include "ff_event.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

// True on the thread that runs the application's event loop (or when there is no application
// object, on every thread: then there is no loop to hand calls to).
bool IsMainThread();

// True on the thread that runs the application's event loop; false when there is no application.
bool OnEventLoopThread();

// Runs AMethod on the main thread and returns after it has run. On the main thread, or when no
// application object exists, calls it directly.
void SyncCall(const std::function<void()> &AMethod);

// Dispatches every pending event of the calling thread's loop, queued calls included.
void ProcessPendingMessages();

// Waits until ADone() holds or ATimeout passes. On the main thread the wait goes in short slices
// and serves queued calls between them, so that workers blocked in SyncCall can finish.
// Returns ADone() at the end.
bool WaitServing(const std::function<bool()> &ADone,
                 std::chrono::milliseconds ATimeout = std::chrono::milliseconds::max());

// WaitServing that serves only the calls handed to the main thread, not its other events (no
// painting, no input): for a wait that ends often and soon, where repainting every time would
// cost more than the wait.
bool WaitServingCalls(const std::function<bool()> &ADone, std::chrono::milliseconds ATimeout);

// Waits up to ATimeout for AEvent: on the main thread as WaitServing does, elsewhere in the
// event itself. True when it was set.
bool WaitServing(TEvent &AEvent,
                 std::chrono::milliseconds ATimeout = std::chrono::milliseconds::max());

// Takes the mutex of ALock. Off the main thread it simply locks (with a timeout: tries every
// ASlice). On the main thread it tries every ASlice and serves queued calls between the tries,
// since the holder may be waiting for the main thread. A timed mutex is waited on within each
// slice rather than slept beside, so that busy holders cannot starve the caller; those waits run
// to a system-clock time, the kind the thread checker follows. True when the lock is held.
template <class TMutex>
bool LockServing(std::unique_lock<TMutex> &ALock,
                 std::chrono::milliseconds ATimeout = std::chrono::milliseconds::max(),
                 std::chrono::milliseconds ASlice = std::chrono::milliseconds(1)) {
  constexpr bool timed = requires(TMutex & m) {
    m.try_lock_until(std::chrono::system_clock::now());
  };
  const bool serve = OnEventLoopThread();
  const bool bounded = ATimeout != std::chrono::milliseconds::max();
  if (!serve && !bounded) {
    ALock.lock();
    return true;
  }
  const auto until = std::chrono::steady_clock::now() + (bounded ? ATimeout : ASlice);
  for (;;) {
    if constexpr (timed) {
      if (ALock.try_lock_until(std::chrono::system_clock::now() + ASlice))
        return true;
    } else if (ALock.try_lock()) {
      return true;
    }
    if (bounded && std::chrono::steady_clock::now() >= until)
      return false;
    if (serve)
      ProcessPendingMessages();
    if constexpr (!timed)
      std::this_thread::sleep_for(ASlice);
  }
}
