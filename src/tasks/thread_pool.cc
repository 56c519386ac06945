#include "tasks/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "foundation/log.h"

#ifdef __linux__
#include <sched.h>
#endif

namespace tasks {

std::size_t UsableCores() {
#ifdef __linux__
  cpu_set_t cores;
  if (sched_getaffinity(0, sizeof cores, &cores) == 0) {
    return std::max(1, CPU_COUNT(&cores));
  }
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

void RunBackgroundJob(const std::function<void()>& job) noexcept {
  try {
    job();
  } catch (const std::exception& error) {
    // Often a job that ran out of memory: the report must not need any.
    foundation::LogWithoutAllocating("background task failed: ", error.what());
  } catch (...) {
    foundation::LogWithoutAllocating("background task failed");
  }
}

ThreadPool::ThreadPool(std::size_t threads) {
  workers_.reserve(threads);
  try {
    for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
  } catch (const std::exception& error) {
    // Out of memory or threads: the pool runs with the workers it has (a joinable thread left to
    // the unwinding would end the process); with none it cannot run at all.
    if (workers_.empty()) throw;
    foundation::LogWithoutAllocating("thread pool started with fewer workers: ", error.what());
  }
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& worker : workers_) worker.join();
}

ThreadPool& ThreadPool::shared() {
  // Never destroyed: jobs may still be queued by other static destructors at process exit, and
  // joining workers from a static destructor inside a dlopen'ed library can deadlock.
  static ThreadPool* pool = new ThreadPool(std::max<std::size_t>(4, UsableCores()));
  return *pool;
}

void ThreadPool::submit(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    // A wake costs the caller a system call, so it goes only when no worker is looking for jobs.
    // A busy worker takes the job when it is done; a looking one hands the looking on as it takes
    // a job (see run()), so that a steady stream of submits wakes no one from here.
    if (looking_ == 0) wake = wakeLooker();
  }
  if (wake) wake_.notify_one();
}

bool ThreadPool::submitIfAwake(std::function<void()>& job) {
  std::lock_guard lock(mutex_);
  // Up: not waiting, or woken already and coming for jobs.
  if (workers_.size() - idle_ + wakesPending_ == 0 || stopping_) return false;
  jobs_.push_back(std::move(job));
  queued_.store(jobs_.size(), std::memory_order_relaxed);
  return true;
}

bool ThreadPool::wakeLooker() {
  if (idle_ == wakesPending_) return false;
  ++wakesPending_;
  ++looking_;
  return true;
}

bool ThreadPool::spinForJob(std::unique_lock<std::mutex>& lock) {
  const auto deadline = std::chrono::steady_clock::now() + kSpin;
  do {
    lock.unlock();
    while (queued_.load(std::memory_order_relaxed) == 0 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    lock.lock();
    if (!jobs_.empty()) return true;
    // Another worker took it first: the stream may go on, so this one looks until its time is up.
  } while (!stopping_ && std::chrono::steady_clock::now() < deadline);
  return false;
}

namespace {
thread_local volatile bool tookThreadStorage = false;
}  // namespace

void TakeThreadStorage() noexcept { tookThreadStorage = true; }

void ThreadPool::run() {
  TakeThreadStorage();
  for (;;) {
    std::function<void()> job;
    bool wake = false;
    {
      std::unique_lock lock(mutex_);
      // A worker done with a job looks a moment for the next, if few others look already: jobs
      // come one by one from the script thread, and each would otherwise wake a sleeping worker,
      // at the cost of a system call to the submitter and a scheduling delay to the job. A woken
      // worker looks too; its waker counted it. Every looker checks the queue, locked, before it
      // stops looking, so a submit that saw one looking needs no wake.
      bool looking = jobs_.empty() && !stopping_ && looking_ < maxLooking_;
      if (looking) ++looking_;
      bool spun = false;  // found the job spinning: jobs are coming in a stream
      while (jobs_.empty() && !stopping_) {
        // More woken than may spin (after a burst of chained wakes): the extra ones sleep again.
        if (looking && looking_ <= maxLooking_ && spinForJob(lock)) {
          spun = true;
          break;
        }
        if (looking) {
          --looking_;
          looking = false;
          continue;
        }
        ++idle_;
        wake_.wait(lock);
        --idle_;
        if (wakesPending_ > 0) {
          --wakesPending_;
          looking = true;
        }
      }
      if (looking) --looking_;
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      queued_.store(jobs_.size(), std::memory_order_relaxed);
      // The last looker has found a job in a stream: another takes over the looking, woken from
      // here rather than by the next submit. (A worker woken for a lone job hands nothing on,
      // which would cost a wake and a spin per job.) Jobs left beyond the lookers: one more comes.
      if ((spun && looking_ == 0) || jobs_.size() > looking_) wake = wakeLooker();
    }
    if (wake) wake_.notify_one();
    RunBackgroundJob(job);
  }
}

}  // namespace tasks
