#include "tasks/cancellation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "tasks/thread_pool.h"

namespace tasks {
namespace {

TEST(CancellationTest, HandlersRunOnceAtCancelAndAtOnceWhenRegisteredLate) {
  Cancellation cancellation;
  int early = 0, late = 0;
  cancellation.onCancel([&] { ++early; });
  EXPECT_FALSE(cancellation.isCancelled());
  cancellation.cancel();
  cancellation.cancel();
  EXPECT_TRUE(cancellation.isCancelled());
  EXPECT_EQ(cancellation.onCancel([&] { ++late; }), 0u);
  EXPECT_EQ(early, 1);
  EXPECT_EQ(late, 1);
}

TEST(CancellationTest, ConcurrentCancelsAndRegistrationsRunEveryHandlerExactlyOnce) {
  Cancellation cancellation;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 100; ++i) cancellation.onCancel([&] { ++runs; });
    });
  }
  threads.emplace_back([&] { cancellation.cancel(); });
  threads.emplace_back([&] { cancellation.cancel(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 400);
}

// A task started on the pool with a cancellation, as the billing manager starts its observers.
TEST(TaskTest, StartedTaskSeesTheCancellationOfItsHandle) {
  std::promise<void> started;
  std::promise<bool> seen;
  auto release = std::make_shared<std::promise<void>>();
  auto cancellation = std::make_shared<Cancellation>();
  ThreadPool::shared().submit([&, cancellation, gate = release->get_future().share()] {
    started.set_value();
    gate.wait();
    seen.set_value(cancellation->isCancelled());
  });
  const TaskHandle handle(cancellation);
  started.get_future().wait();
  handle.cancel();
  release->set_value();
  EXPECT_TRUE(seen.get_future().get());
}

}  // namespace
}  // namespace tasks
