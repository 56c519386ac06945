#include "tasks/thread_pool.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

#include "foundation/log.h"

namespace tasks {

ThreadPool::ThreadPool(std::size_t threads) {
  workers_.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i) workers_.emplace_back([this] { run(); });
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
  static ThreadPool* pool =
      new ThreadPool(std::max<std::size_t>(4, std::thread::hardware_concurrency()));
  return *pool;
}

void ThreadPool::submit(std::function<void()> job) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    queued_.store(jobs_.size(), std::memory_order_relaxed);
    // A busy worker takes the job when it is done; a wake costs the caller a system call, so it
    // goes only to an idle worker, and only when no worker is looking for jobs already (spinning,
    // or being woken, which wakes the next as it takes its job): a burst of submits costs the
    // caller one wake at most.
    if (idle_ > 0 && spinning_ == 0 && wakesPending_ == 0) {
      ++wakesPending_;
      wake = true;
    }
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

bool ThreadPool::spinForJob(std::unique_lock<std::mutex>& lock) {
  if (spinning_ > 0 || stopping_) return false;
  ++spinning_;
  lock.unlock();
  const auto deadline = std::chrono::steady_clock::now() + kSpin;
  while (queued_.load(std::memory_order_relaxed) == 0 &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  lock.lock();
  --spinning_;
  return !jobs_.empty();
}

void ThreadPool::run() {
  for (;;) {
    std::function<void()> job;
    bool wake = false;
    {
      std::unique_lock lock(mutex_);
      // One worker at a time stays up a moment for the next job: jobs come one by one from the
      // script thread, and each would otherwise wake a sleeping worker, at the cost of a system
      // call to the submitter and a scheduling delay to the job.
      if (jobs_.empty() && !stopping_) spinForJob(lock);
      while (!stopping_ && jobs_.empty()) {
        ++idle_;
        wake_.wait(lock);
        --idle_;
        if (wakesPending_ > 0) --wakesPending_;
      }
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      queued_.store(jobs_.size(), std::memory_order_relaxed);
      // Jobs left beyond the workers already coming for them: one more idle worker comes.
      wake = idle_ > wakesPending_ && jobs_.size() > wakesPending_ + spinning_;
      if (wake) ++wakesPending_;
    }
    if (wake) wake_.notify_one();
    // A job that throws has failed on a thread no caller waits on: the worker says so and goes
    // on, instead of taking the process down.
    try {
      job();
    } catch (const std::exception& error) {
      foundation::Log(std::string("background task failed: ") + error.what());
    } catch (...) {
      foundation::Log("background task failed");
    }
  }
}

}  // namespace tasks
