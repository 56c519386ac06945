#include "local_store/store_clock.h"

#include <algorithm>

namespace local_store {

using storekit::Date;

Date SystemClock::now() const {
  return Date::fromMilliseconds(Date::now().millisecondsSince1970() +
                                offsetMillis_.load(std::memory_order_relaxed));
}

std::optional<Clock::RealTime> SystemClock::realTimeAt(Date at) const {
  return RealTime(std::chrono::milliseconds(at.millisecondsSince1970() -
                                            offsetMillis_.load(std::memory_order_relaxed)));
}

void SystemClock::continueFrom(Date storeTime) {
  offsetMillis_.store(storeTime.millisecondsSince1970() - Date::now().millisecondsSince1970(),
                      std::memory_order_relaxed);
}

Date ManualClock::now() const {
  return Date::fromMilliseconds(millis_.load(std::memory_order_relaxed));
}

void ManualClock::set(Date at) {
  millis_.store(at.millisecondsSince1970(), std::memory_order_relaxed);
}

void StoreClock::use(Kind kind) {
  if (kind == this->kind()) return;
  const Date storeTime = now();
  if (kind == Kind::manual) {
    manual_.set(storeTime);
    current_.store(&manual_, std::memory_order_release);
  } else {
    system_.continueFrom(storeTime);
    current_.store(&system_, std::memory_order_release);
  }
}

void StoreClock::moveTo(Date at) { manual_.set(std::max(at, manual_.now())); }

}  // namespace local_store
