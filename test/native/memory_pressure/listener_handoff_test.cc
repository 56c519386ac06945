#include "memory_pressure/listener_handoff.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <string>
#include <thread>

namespace memory_pressure {
namespace {

TEST(ListenerHandoff, CoalescedWakeUpsDeliverTheLastPairOnce) {
  int wakes = 0;
  ListenerHandoff handoff([&] { ++wakes; });
  handoff.offer({"moderate", "normal"});
  handoff.offer({"critical", "moderate"});
  EXPECT_EQ(wakes, 2);
  const auto pair = handoff.take();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->current, "critical");
  EXPECT_EQ(pair->previous, "moderate");
  EXPECT_FALSE(handoff.take());  // the second wake-up finds nothing new
}

TEST(ListenerHandoff, DropsOffersOnceClosed) {
  int wakes = 0;
  ListenerHandoff handoff([&] { ++wakes; });
  handoff.close();
  handoff.offer({"moderate", "normal"});
  EXPECT_EQ(wakes, 0);
  EXPECT_FALSE(handoff.take());
}

TEST(ListenerHandoff, PairsCrossThreadsWhole) {
  // The script side takes while the event side offers; every pair taken must be one offered,
  // never the halves of two, and the last offered must arrive.
  std::mutex mutex;
  std::condition_variable woken;
  bool pending = false;
  ListenerHandoff handoff([&] {
    {
      std::lock_guard lock(mutex);
      pending = true;
    }
    woken.notify_one();
  });
  constexpr int kOffers = 20000;
  bool done = false;
  std::thread events([&] {
    for (int i = 1; i <= kOffers; ++i) handoff.offer({std::to_string(i), std::to_string(i - 1)});
    {
      // Set under the lock: between the waiter's check and its sleep a bare store and notify
      // would be lost, and the waiter would sleep for good.
      std::lock_guard lock(mutex);
      done = true;
    }
    woken.notify_one();
  });
  std::string last;
  for (;;) {
    bool finished;
    {
      std::unique_lock lock(mutex);
      woken.wait(lock, [&] { return pending || done; });
      pending = false;
      finished = done;
    }
    while (const auto pair = handoff.take()) {
      ASSERT_EQ(std::stoi(pair->current) - 1, std::stoi(pair->previous));
      last = pair->current;
    }
    if (finished && last == std::to_string(kOffers)) break;
  }
  events.join();
}

}  // namespace
}  // namespace memory_pressure
