// The task worker freed by its own work: it is neither joined on itself (which ends the process)
// nor left running unowned; its end is still awaited.
#include "convert_thread.h"
#include "thread_count.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>

namespace {

using namespace std::chrono_literals;

TEST(ConvertThread, FreedFromItsOwnWorkIsJoinedOnceTheWorkEnds) {
  const int before = ThreadCount();
  std::unique_ptr<TConvertThread> worker;
  TEvent resumed, freed, goOn;
  std::atomic<bool> wasCurrent{false}, tailDone{false};
  worker = std::make_unique<TConvertThread>(
      [&] {
        resumed.Wait(); // Resume has returned
        wasCurrent = worker->IsCurrentThread();
        worker.reset(); // as an event handler freeing its task would
        freed.Set();
        goOn.Wait();
        std::this_thread::sleep_for(50ms); // a tail the join below must wait for
        tailDone = true;
      },
      tpNormal);
  worker->Resume();
  resumed.Set();
  ASSERT_TRUE(freed.WaitFor(10s));
  EXPECT_TRUE(wasCurrent);
  goOn.Set();
  JoinRetiredThreads();
  EXPECT_TRUE(tailDone);
  EXPECT_EQ(SettledThreadCount(before), before);
}

} // namespace
