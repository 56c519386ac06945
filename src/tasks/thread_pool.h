#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tasks {

// The process-wide, bounded pool that runs every background task. A task that waits for a stream
// element holds no worker: it leaves a continuation behind instead (see AsyncStream).
class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The shared pool, started at first use with max(4, hardware threads) workers.
  static ThreadPool& shared();

  void submit(std::function<void()> job);
  // Queues a job for a worker that is up (busy, spinning for the next job, or woken already),
  // which looks for jobs before it sleeps; wakes none. False, and the job not taken, when every
  // worker sleeps: for work the caller may as well do itself rather than pay a wake for it.
  bool submitIfAwake(std::function<void()>& job);
  std::size_t size() const { return workers_.size(); }

 private:
  void run();
  // Spins a moment, the lock let go, unless another worker is spinning; gives whether a job came.
  bool spinForJob(std::unique_lock<std::mutex>& lock);

  static constexpr std::chrono::microseconds kSpin{50};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;                // workers waiting for a job
  std::size_t spinning_ = 0;            // workers spinning for the next job (one at most)
  std::atomic<std::size_t> queued_{0};  // jobs_.size(), for the spinning worker
  std::size_t wakesPending_ = 0;        // of those, how many a submit or a worker has woken already
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tasks
