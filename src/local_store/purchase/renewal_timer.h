#pragma once

// The thread that makes renewals (and the ends of subscriptions) happen on time: it sleeps until
// the next falls due by the store's clock (under the manual clock, until told), then has the
// store catch up under its exclusive lock. Used by LocalStore alone; everything but the
// constructor and stop() is called under the store's exclusive lock.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "billing/store_kit.h"
#include "local_store/persistence/store_file.h"
#include "local_store/store_clock.h"

namespace local_store {

class RenewalTimer {
 public:
  using Lock = std::unique_lock<StoreMutex>;
  // Lets every renewal due by now happen, under the lock it is given (held); it sets the next
  // due date. What it throws is logged: the renewals wait for the next store call.
  using CatchUpLocked = std::function<void(Lock&)>;

  RenewalTimer(StoreMutex& mutex, const Clock& clock, CatchUpLocked catchUpLocked)
      : mutex_(mutex), clock_(clock), catchUpLocked_(std::move(catchUpLocked)) {}
  ~RenewalTimer() { stop(); }
  RenewalTimer(const RenewalTimer&) = delete;
  RenewalTimer& operator=(const RenewalTimer&) = delete;

  // When the earliest renewal or end is due; none when nothing renews or runs.
  const std::optional<storekit::Date>& nextDueLocked() const { return nextDue_; }
  void setNextDueLocked(std::optional<storekit::Date> due) { nextDue_ = due; }
  // The thread waits for the next due date afresh (by a clock that may have changed), and starts
  // at the first renewal there is.
  void wakeLocked();
  // Ends the thread; with the store's lock not held.
  void stop();

 private:
  void run();

  StoreMutex& mutex_;
  const Clock& clock_;
  CatchUpLocked catchUpLocked_;
  std::optional<storekit::Date> nextDue_;
  // The real time of the due date that the thread waits for (a day at a time when it is further
  // off); none while it runs, or waits for a move of the manual clock.
  std::optional<Clock::RealTime> waitingFor_;
  bool stopping_ = false;
  std::condition_variable_any wake_;
  std::thread thread_;
};

}  // namespace local_store
