#include "local_store/purchase/renewal_timer.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "foundation/log.h"
#include "tasks/thread_pool.h"

namespace local_store {

void RenewalTimer::wakeLocked() {
  if (nextDue_ && !thread_.joinable()) {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::exception& error) {
      // Out of threads or memory. The change that woke the timer is made, and its caller must
      // hear that it was: the renewals due wait for the next store call, which tries again.
      foundation::LogWithoutAllocating("local store: renewal timer not started: ", error.what());
    }
  }
  // Waiting already for the real time the next renewal falls due at, by the clock as it is now,
  // the thread would only take the store's lock to find nothing due and wait again. A purchase or
  // a stored record asks after every change, and each such turn held purchases back.
  if (waitingFor_ && nextDue_ && clock_.realTimeAt(*nextDue_) == waitingFor_) return;
  wake_.notify_all();
}

void RenewalTimer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RenewalTimer::run() {
  tasks::TakeThreadStorage();
  Lock lock(mutex_);
  while (!stopping_) {
    // Under the manual clock nothing falls due by itself: only a move of the clock, which wakes
    // this thread.
    const auto dueAt = nextDue_ ? clock_.realTimeAt(*nextDue_) : std::nullopt;
    if (dueAt) {
      // The clock counts nanoseconds in 64 bits, up to the year 2262; a renewal due later than
      // a day from now is waited for a day at a time.
      const auto dayAway = std::chrono::time_point_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now() + std::chrono::hours(24));
      waitingFor_ = *dueAt;
      wake_.wait_until(lock, std::min(*dueAt, dayAway));
      waitingFor_.reset();
    } else {
      wake_.wait(lock);
    }
    if (stopping_) break;
    try {
      catchUpLocked_(lock);
    } catch (const std::exception& error) {
      // No one waits on this thread to hear of it. The renewals that are due wait for the next
      // store call, which catches up and hands the failure to its caller. Often memory ran out:
      // the report needs none.
      nextDue_.reset();
      foundation::LogWithoutAllocating("local store: renewals failed: ", error.what());
    } catch (...) {
      nextDue_.reset();
      foundation::LogWithoutAllocating("local store: renewals failed");
    }
  }
}

}  // namespace local_store
