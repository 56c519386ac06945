#include "tasks/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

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

// Submits wake only idle workers that no earlier submit is waking, so these runs would stall if a
// wake were lost: each round needs every worker at once, and the jobs arrive in bursts, one at a
// time and from the workers themselves.
TEST(ThreadPoolTest, JobsThatNeedEveryWorkerAtOnceAllRun) {
  constexpr int kWorkers = 4;
  ThreadPool pool(kWorkers);
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> arrived{0};
    std::promise<void> done;
    std::atomic<int> finished{0};
    auto job = [&] {
      ++arrived;
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (arrived.load() < kWorkers && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      if (++finished == kWorkers) done.set_value();
    };
    if (round % 3 == 2) {
      pool.submit([&] {
        for (int i = 1; i < kWorkers; ++i) pool.submit(job);
        job();
      });
    } else {
      for (int i = 0; i < kWorkers; ++i) {
        pool.submit(job);
        if (round % 3 == 1) std::this_thread::sleep_for(100us);
      }
    }
    ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_EQ(arrived.load(), kWorkers) << "round " << round;
  }
}

// A job for a worker that is up wakes no one, so it is taken only while one is (busy, or woken
// for a job and not yet running): never left in the queue with every worker asleep.
TEST(ThreadPoolTest, AJobForAnAwakeWorkerIsTakenOnlyWhileOneIsUp) {
  ThreadPool pool(2);
  struct Case {
    const char* workers;
    std::function<void()> before;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"asleep", [] { std::this_thread::sleep_for(20ms); }, false},
      {"busy",
       [&] {
         for (int i = 0; i < 2; ++i) pool.submit([] { std::this_thread::sleep_for(20ms); });
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workers);
    c.before();
    auto ran = std::make_shared<std::promise<void>>();
    auto future = ran->get_future();
    std::function<void()> job = [ran] { ran->set_value(); };
    EXPECT_EQ(pool.submitIfAwake(job), c.taken);
    if (c.taken) {
      EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    } else {
      EXPECT_TRUE(static_cast<bool>(job));  // left to the caller
      EXPECT_EQ(future.wait_for(20ms), std::future_status::timeout);
    }
  }
}

}  // namespace
}  // namespace tasks
