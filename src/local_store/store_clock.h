#pragma once

// Store time: what every part of the local store reads as "now", from one clock. The system clock
// runs with real time, from wherever store time stood when it took over; the manual clock stands
// still until a test moves it. A time rate changes how long periods last, never how store time
// runs. Read by every part; switched and moved only by the store's control API.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>

#include "billing/store_kit.h"

namespace local_store {

class Clock {
 public:
  // In milliseconds, as store dates are: any date the store holds fits (nanoseconds since 1970
  // do not, past the year 2262).
  using RealTime = std::chrono::sys_time<std::chrono::milliseconds>;

  virtual ~Clock() = default;
  virtual storekit::Date now() const = 0;
  // The real time at which this clock reads `at`; none when only a test moves it.
  virtual std::optional<RealTime> realTimeAt(storekit::Date at) const = 0;
};

// Real time, shifted by how far a manual clock was moved before this one took over.
class SystemClock final : public Clock {
 public:
  storekit::Date now() const override;
  std::optional<RealTime> realTimeAt(storekit::Date at) const override;
  // From now on reads `storeTime` and runs on from there.
  void continueFrom(storekit::Date storeTime);

 private:
  std::atomic<std::int64_t> offsetMillis_{0};
};

class ManualClock final : public Clock {
 public:
  storekit::Date now() const override;
  std::optional<RealTime> realTimeAt(storekit::Date) const override { return std::nullopt; }
  void set(storekit::Date at);

 private:
  std::atomic<std::int64_t> millis_{0};
};

// The store's clock: the system clock, or in its place the manual clock of a test. Each reading
// is one atomic load and one of the clock's own, so that no store call waits for another to read
// the time.
class StoreClock final : public Clock {
 public:
  enum class Kind { system, manual };

  storekit::Date now() const override { return current()->now(); }
  std::optional<RealTime> realTimeAt(storekit::Date at) const override {
    return current()->realTimeAt(at);
  }

  Kind kind() const { return current() == &manual_ ? Kind::manual : Kind::system; }
  // Store time goes on from where it stands: the manual clock stops at it, the system clock runs
  // on from it. Callers serialize switches and moves (the store's exclusive turn).
  void use(Kind kind);
  // Moves the manual clock to `at`, never back.
  void moveTo(storekit::Date at);

 private:
  const Clock* current() const { return current_.load(std::memory_order_acquire); }

  SystemClock system_;
  ManualClock manual_;
  std::atomic<const Clock*> current_{&system_};
};

}  // namespace local_store
