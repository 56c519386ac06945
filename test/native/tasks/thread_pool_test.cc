#include "tasks/thread_pool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "failing_allocation.h"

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

TEST(ThreadPoolTest, UsableCoresFollowTheAffinityMask) {
  // On a thread kept to one core, as under taskset or a container's cpuset, one core is usable
  // however many the machine has.
  std::size_t cores = 0;
  std::thread([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    cores = UsableCores();
  }).join();
  EXPECT_EQ(cores, 1u);
  EXPECT_GE(UsableCores(), 1u);
}

TEST(ThreadPoolTest, DestroyingAPoolRunsTheJobsStillQueued) {
  std::atomic<int> ran{0};
  {
    ThreadPool pool(2);
    for (int i = 0; i < 100; ++i) pool.submit([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 100);
}

// A worker that cannot be started (no memory for its thread) leaves the pool with those started
// before it, instead of a joinable thread that ends the process as the constructor unwinds.
TEST(ThreadPoolTest, APoolShortOfMemoryRunsWithTheWorkersItStarted) {
  // The job queue and the worker list take three, the first two workers one each; the third's
  // thread fails.
  corvane::testing::FailNextAllocationsOnThisThread(1, 5);
  ThreadPool pool(4);
  corvane::testing::FailNextAllocationsOnThisThread(0);
  EXPECT_GE(pool.size(), 1u);
  EXPECT_LT(pool.size(), 4u);
  std::promise<void> ran;
  pool.submit([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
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

// The report of a job that ran out of memory is written while memory is still out; a report that
// allocated would throw inside the handler and end the process.
TEST(ThreadPoolTest, AJobThatRanOutOfMemoryIsReportedWhileMemoryIsStillOut) {
  char path[] = "/tmp/thread_pool_test_XXXXXX";
  const int file = mkstemp(path);
  ASSERT_GE(file, 0);
  const int saved = dup(STDERR_FILENO);
  dup2(file, STDERR_FILENO);
  RunBackgroundJob([] {
    corvane::testing::FailAllocationsOnThisThread();
    throw std::bad_alloc();
  });
  corvane::testing::LetAllocationsSucceed();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(file);
  std::ifstream written(path);
  std::stringstream text;
  text << written.rdbuf();
  unlink(path);
  EXPECT_NE(text.str().find("] background task failed: std::bad_alloc\n"), std::string::npos)
      << text.str();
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

std::set<pid_t> WorkerIds(ThreadPool& pool);

// Returns once the kernel has each of `threads` blocked (S) at two readings in a row: asleep on
// the pool's condition, as nothing else takes the pool's lock meanwhile; a spinning worker runs.
void WaitUntilBlocked(const std::set<pid_t>& threads) {
  const auto blocked = [&] {
    for (pid_t id : threads) {
      std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
      std::string line;
      std::getline(stat, line);
      if (line.compare(line.rfind(')') + 2, 1, "S") != 0) return false;
    }
    return true;
  };
  for (int inARow = 0; inARow < 2; std::this_thread::sleep_for(1ms))
    inARow = blocked() ? inARow + 1 : 0;
}

// A job for a worker that is up wakes no one, so it is taken only while one is (busy, or woken
// for a job and not yet running): never left in the queue with every worker asleep.
TEST(ThreadPoolTest, AJobForAnAwakeWorkerIsTakenOnlyWhileOneIsUp) {
  ThreadPool pool(2);
  const std::set<pid_t> workers = WorkerIds(pool);
  ASSERT_EQ(workers.size(), pool.size());
  struct Case {
    const char* workers;
    std::function<void()> before;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"asleep", [&] { WaitUntilBlocked(workers); }, false},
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

// A fixed number of jobs that says when the last has run.
struct Countdown {
  explicit Countdown(std::size_t jobs) : left(jobs) {}
  void done() {
    if (--left == 0) all.set_value();
  }
  bool allDone() { return all.get_future().wait_for(10s) == std::future_status::ready; }
  std::atomic<std::size_t> left;
  std::promise<void> all;
};

// The pool's threads, from one job on each: every job waits for all to have started.
std::set<pid_t> WorkerIds(ThreadPool& pool) {
  struct Gathering {
    explicit Gathering(std::size_t workers) : workers(workers), countdown(workers) {}
    const std::size_t workers;
    std::mutex mutex;
    std::set<pid_t> ids;
    std::atomic<std::size_t> arrived{0};
    Countdown countdown;
  };
  auto gathering = std::make_shared<Gathering>(pool.size());
  for (std::size_t i = 0; i < pool.size(); ++i) {
    pool.submit([gathering] {
      {
        std::lock_guard lock(gathering->mutex);
        gathering->ids.insert(gettid());
      }
      ++gathering->arrived;
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (gathering->arrived.load() < gathering->workers &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      gathering->countdown.done();
    });
  }
  if (!gathering->countdown.allDone()) return {};
  return gathering->ids;
}

// User and system clock ticks the threads have used.
long CpuTicks(const std::set<pid_t>& threads) {
  long ticks = 0;
  for (pid_t id : threads) {
    std::ifstream stat("/proc/self/task/" + std::to_string(id) + "/stat");
    std::string line;
    std::getline(stat, line);
    // Fields after the command, which may hold spaces: state first, utime and stime 12th and 13th.
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
      if (i >= 12) ticks += std::stol(field);
    }
  }
  return ticks;
}

// Bursts from several threads, with gaps both shorter and longer than any worker's spin, so that
// submits meet workers in every state: busy, spinning, woken and not yet up, just asleep. Each
// submitter waits for its burst before the next: a job left in the queue with every worker
// asleep would never run, as a lost wake or a job taken for a worker that was not up would leave
// it. Jobs come from the workers too, and some through submitIfAwake, run by the caller when
// refused. Each pool is destroyed while its workers may still be spinning, and joins them.
TEST(ThreadPoolTest, JobsSubmittedInBurstsWithGapsAllRun) {
  struct Case {
    std::size_t workers;
    int submitters;
    int bursts;
  };
  const Case cases[] = {{1, 1, 300}, {2, 1, 300}, {2, 4, 150}, {6, 1, 300}, {6, 4, 150}};
  const std::chrono::microseconds gaps[] = {0us, 10us, 100us, 1000us};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.workers) + " workers, " + std::to_string(c.submitters) +
                 " submitters");
    ThreadPool pool(c.workers);
    std::atomic<int> stranded{0};
    std::vector<std::thread> submitters;
    for (int s = 0; s < c.submitters; ++s) {
      submitters.emplace_back([&, s] {
        for (int burst = 0; burst < c.bursts; ++burst) {
          const int size = 1 + (burst + s) % 5;
          // Every job but the first brings a follow-up it submits itself.
          auto countdown = std::make_shared<Countdown>(2 * size - 1);
          for (int i = 0; i < size; ++i) {
            std::function<void()> job = [&pool, countdown, followUp = i > 0] {
              if (followUp) pool.submit([countdown] { countdown->done(); });
              countdown->done();
            };
            if ((i + burst) % 2 == 1) {
              if (!pool.submitIfAwake(job)) job();
            } else {
              pool.submit(std::move(job));
            }
          }
          if (!countdown->allDone()) {
            ++stranded;
            return;
          }
          std::this_thread::sleep_for(gaps[(burst / 2 + s) % std::size(gaps)]);
        }
      });
    }
    for (auto& submitter : submitters) submitter.join();
    ASSERT_EQ(stranded.load(), 0);
  }
}

// Spinning for the next job is for a stream of jobs; once they stop, every worker sleeps and uses
// no CPU, however the jobs came.
TEST(ThreadPoolTest, AfterBurstsOfJobsThePoolUsesNoCpu) {
  ThreadPool pool(4);
  const std::set<pid_t> workers = WorkerIds(pool);
  ASSERT_EQ(workers.size(), pool.size());
  for (int burst = 0; burst < 200; ++burst) {
    Countdown countdown(1 + burst % 8);
    for (int i = 0; i < 1 + burst % 8; ++i) pool.submit([&] { countdown.done(); });
    ASSERT_TRUE(countdown.allDone());
    if (burst % 4 == 0) std::this_thread::sleep_for(200us);
  }
  // Clock ticks come every 10 ms or so: a worker still spinning would show within 200 ms. Busy
  // machines may need a few windows before the workers' last ticks are in.
  bool quiet = false;
  for (int window = 0; window < 20 && !quiet; ++window) {
    const long ticks = CpuTicks(workers);
    std::this_thread::sleep_for(200ms);
    quiet = CpuTicks(workers) == ticks;
  }
  EXPECT_TRUE(quiet);
}

}  // namespace
}  // namespace tasks
