/*
 * Runs one conversion function on a TOwnedThread that starts only on the first Resume, at the
 * priority given at construction. FLock guards the suspend and start flags, and FResumed wakes a
 * worker parked in HoldWhileSuspended.
 */
#include "convert_thread.h"

#include <cerrno>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

bool SetCurrentThreadPriority(TThreadPriority APriority) {
  if (APriority == tpIdle) {
    sched_param param{};
    param.sched_priority = 0;
    return pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
  }
  // Indexed by the enum value. Slot 0 is never read, because tpIdle returns above. E.g. tpHigher
  // (4) gives nice -5.
  static const int nice[] = {0, 10, 5, 0, -5, -10, -15};
  // On Linux the nice value is per thread, addressed by the thread's id.
  const auto tid = static_cast<id_t>(syscall(SYS_gettid));
  return setpriority(PRIO_PROCESS, tid, nice[APriority]) == 0;
}

TConvertThread::TConvertThread(std::function<void()> AExecute, TThreadPriority APriority)
    : FExecute(std::move(AExecute)), FPriority(APriority) {}

TConvertThread::~TConvertThread() {
  // The owner has already waited for the work's end where it had to serve queued calls.
  FThread.JoinWithoutServing();
}

void TConvertThread::Resume() {
  std::lock_guard<std::mutex> lock(FLock);
  FSuspended = false;
  if (!FStarted) {
    FStarted = true;
    // FExecute is moved into the thread and is empty from here on. The start happens under FLock,
    // so Started sees true only once it has been issued.
    FThread.Start([execute = std::move(FExecute), priority = FPriority] {
      SetCurrentThreadPriority(priority);
      execute();
    });
    return;
  }
  // Suspend does not notify; a held worker wakes only here.
  FResumed.notify_all();
}

void TConvertThread::Suspend() {
  std::lock_guard<std::mutex> lock(FLock);
  FSuspended = true;
}

bool TConvertThread::Suspended() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FSuspended;
}

bool TConvertThread::Started() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FStarted;
}

void TConvertThread::HoldWhileSuspended() {
  std::unique_lock<std::mutex> lock(FLock);
  FResumed.wait(lock, [this] { return !FSuspended; });
}

bool TConvertThread::IsCurrentThread() const {
  return FThread.IsCurrent();
}

void TConvertThread::Join() {
  FThread.JoinWithoutServing();
}
