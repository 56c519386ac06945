#include "tasks/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>

namespace tasks {
namespace {

using namespace std::chrono_literals;

int ThreadCount() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  }
  return -1;
}

TEST(ThreadPoolTest, TenThousandJobsInFlightStartNoThreadBeyondThePool) {
  ThreadPool& pool = ThreadPool::shared();
  const int before = ThreadCount();
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::atomic<int> done{0};
  std::promise<void> all;
  constexpr int kJobs = 10000;
  for (int i = 0; i < kJobs; ++i) {
    pool.submit([&, gate] {
      gate.wait();
      if (++done == kJobs) all.set_value();
    });
  }
  // The shared pool is already running, so no job may add a thread.
  EXPECT_LE(ThreadCount(), before);
  release.set_value();
  ASSERT_EQ(all.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_LE(ThreadCount(), before);
}

TEST(ThreadPoolTest, DestroyingAPoolRunsTheJobsStillQueued) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(2);
    for (int i = 0; i < 100; ++i) pool.submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 100);
}

TEST(ThreadPoolTest, AJobThatThrowsLeavesItsWorkerRunning) {
  ThreadPool& pool = ThreadPool::shared();
  // More failures than workers: each worker meets at least one.
  for (std::size_t i = 0; i < 2 * pool.size(); ++i)
    pool.submit([] { throw std::runtime_error("a failed job"); });
  std::promise<void> ran;
  std::atomic<std::size_t> count{0};
  for (std::size_t i = 0; i < 2 * pool.size(); ++i)
    pool.submit([&] {
      if (++count == 2 * pool.size()) ran.set_value();
    });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
}

}  // namespace
}  // namespace tasks
