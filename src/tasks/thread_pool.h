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

// The cores this process may run on: its affinity mask (taskset, a container's cpuset), which can
// be far fewer than the machine has.
std::size_t UsableCores();

// The process-wide, bounded pool that runs every background task. A task that waits for a stream
// element holds no worker: it leaves a continuation behind instead (see AsyncStream).
// Runs `job` as the pool runs each of its jobs. One that throws has failed on a thread that no
// caller waits on: the failure is logged, without allocating, and the thread goes on, instead of
// taking the process down. Whoever waited on the job learns of it from what the job held (a
// completion that settles when it is dropped uncalled).
void RunBackgroundJob(const std::function<void()>& job) noexcept;

// Takes the calling thread's block of this library's thread-local storage. glibc allocates it at
// the thread's first use of any of it and ends the process when that finds no memory, so each
// thread the library starts takes it as it starts, not in the middle of work that memory ran out
// for.
void TakeThreadStorage() noexcept;

class ThreadPool {
 public:
  explicit ThreadPool(std::size_t threads);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The shared pool, started at first use with max(4, usable cores) workers.
  static ThreadPool& shared();

  void submit(std::function<void()> job);
  // Queues a job for a worker that is up (busy, spinning for the next job, or woken already),
  // which looks for jobs before it sleeps; wakes none. False, and the job not taken, when every
  // worker sleeps: for work the caller may as well do itself rather than pay a wake for it.
  bool submitIfAwake(std::function<void()>& job);
  std::size_t size() const { return workers_.size(); }

 private:
  void run();
  // Spins up to kSpin for a job, the lock let go; gives whether one is queued.
  bool spinForJob(std::unique_lock<std::mutex>& lock);
  // Takes an idle worker that no wake is for yet as woken to look for jobs, the lock held; gives
  // whether there was one, for the caller to notify once it lets the lock go.
  bool wakeLooker();

  static constexpr std::chrono::microseconds kSpin{50};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::size_t idle_ = 0;     // workers waiting for a job
  std::size_t looking_ = 0;  // workers that look at the queue before they sleep: spinning, or woken
  std::size_t wakesPending_ = 0;  // of the idle, how many a submit or a worker has woken already
  // Spinning costs a core each; on two cores a second spinner takes the core the caller or the
  // running job needs.
  const std::size_t maxLooking_ = UsableCores() > 2 ? 2 : 1;
  std::atomic<std::size_t> queued_{0};  // jobs_.size(), for the spinning workers
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tasks
