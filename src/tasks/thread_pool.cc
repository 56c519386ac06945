#include "tasks/thread_pool.h"

#include <algorithm>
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
    // A busy worker takes the job when it is done; a wake costs the caller a system call, so it
    // goes only to an idle worker that no earlier submit is already waking.
    if (idle_ > wakesPending_) {
      ++wakesPending_;
      wake = true;
    }
  }
  if (wake) wake_.notify_one();
}

void ThreadPool::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      while (!stopping_ && jobs_.empty()) {
        ++idle_;
        wake_.wait(lock);
        --idle_;
        if (wakesPending_ > 0) --wakesPending_;
      }
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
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
