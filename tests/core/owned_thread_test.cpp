// The owned thread and the waits that serve the main thread: a thread knows itself from its
// first instruction, an owner freed on its own thread retires it instead of ending the process,
// and the main thread keeps serving queued calls while it joins or takes a lock.
#include "owned_thread.h"
#include "sync_call.h"
#include "thread_count.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>

namespace {

using namespace std::chrono_literals;

TEST(OwnedThread, KnowsItselfFromItsFirstInstructionAndJoinsOnDestruction) {
  const int before = ThreadCount();
  std::atomic<bool> current{false};
  {
    TOwnedThread t;
    EXPECT_TRUE(t.Finished()); // nothing started
    t.Start([&] { current = t.IsCurrent(); });
    EXPECT_FALSE(t.IsCurrent());
  }
  EXPECT_TRUE(current);
  EXPECT_EQ(SettledThreadCount(before), before);
}

// Freed by its own function, the owner hands the thread on; whatever the thread does after
// that is still awaited, and no thread is left.
TEST(OwnedThread, DestroyedOnItsOwnThreadIsRetiredAndJoinedLater) {
  const int before = ThreadCount();
  auto owner = std::make_unique<TOwnedThread>();
  TEvent freed, goOn;
  std::atomic<bool> tailDone{false};
  owner->Start([&] {
    owner.reset();
    freed.Set();
    goOn.Wait();
    std::this_thread::sleep_for(50ms); // a tail the join below must wait for
    tailDone = true;
  });
  ASSERT_TRUE(freed.WaitFor(10s));
  goOn.Set();
  JoinRetiredThreads();
  EXPECT_TRUE(tailDone);
  EXPECT_EQ(SettledThreadCount(before), before);
}

// A retired thread that has ended is joined by the next thread started anywhere.
TEST(OwnedThread, AnEndedRetiredThreadIsJoinedByTheNextStart) {
  const int before = ThreadCount();
  auto owner = std::make_unique<TOwnedThread>();
  TEvent goOn;
  owner->Start([&] { goOn.Wait(); });
  owner->Retire();
  EXPECT_FALSE(owner->Joinable());
  owner.reset(); // nothing left to join here
  goOn.Set();
  // Ended only when the function has returned; the count is exact once it is joined.
  TOwnedThread next;
  for (int i = 0; i < 1000 && ThreadCount() != before; ++i) {
    next.Start([] {});
    next.Join();
  }
  EXPECT_EQ(SettledThreadCount(before), before);
}

// On the main thread, Join and RunServing keep serving calls that the thread waits for.
TEST(OwnedThread, TheMainThreadServesQueuedCallsWhileItJoins) {
  int argc = 1;
  char name[] = "core_tests";
  char *argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  int served = 0; // main thread only
  {
    TOwnedThread t;
    t.Start([&] { SyncCall([&] { ++served; }); });
    t.Join();
  }
  RunServing([&] { SyncCall([&] { ++served; }); });
  EXPECT_EQ(served, 2);
}

// One case per kind of mutex the program waits on from the main thread.
template <class TMutex> class LockServingTest : public ::testing::Test {};
using MutexKinds = ::testing::Types<std::mutex, std::recursive_mutex, std::timed_mutex>;
TYPED_TEST_SUITE(LockServingTest, MutexKinds);

// The holder waits for the main thread before it lets go: the main thread gets the lock only
// because it serves that call while it waits.
TYPED_TEST(LockServingTest, TheMainThreadServesTheHolderUntilItGetsTheLock) {
  int argc = 1;
  char name[] = "core_tests";
  char *argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  TypeParam mutex;
  TEvent held;
  bool served = false;
  TOwnedThread holder;
  holder.Start([&] {
    std::lock_guard<TypeParam> lock(mutex);
    held.Set();
    SyncCall([&] { served = true; });
  });
  ASSERT_TRUE(held.WaitFor(10s));
  std::unique_lock<TypeParam> lock(mutex, std::defer_lock);
  EXPECT_TRUE(LockServing(lock, std::chrono::milliseconds::max(), 10ms));
  EXPECT_TRUE(lock.owns_lock());
  EXPECT_TRUE(served);
}

// With a timeout it gives up, and takes the lock once it is let go.
TYPED_TEST(LockServingTest, GivesUpAfterItsTimeout) {
  TypeParam mutex;
  TEvent held, release;
  TOwnedThread holder;
  holder.Start([&] {
    std::lock_guard<TypeParam> lock(mutex);
    held.Set();
    release.Wait();
  });
  ASSERT_TRUE(held.WaitFor(10s));
  const auto start = std::chrono::steady_clock::now();
  std::unique_lock<TypeParam> lock(mutex, std::defer_lock);
  EXPECT_FALSE(LockServing(lock, 50ms, 1ms));
  EXPECT_FALSE(lock.owns_lock());
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  release.Set();
  EXPECT_TRUE(LockServing(lock, 10s, 1ms));
}

} // namespace
