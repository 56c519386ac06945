// Turns readings into the system level (1 normal, 2 moderate, 4 critical), with the memory of
// the past that the level needs: PSI samples for the 2-second stall, the oom counters, and when
// the raised level's condition last held.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

#include "memory_pressure/linux/memory_snapshot.h"

namespace memory_pressure {

// PSI triggers that fired (and passed the first-event filter) since the last evaluation: the
// kernel measured the stall threshold within the trigger window.
struct Triggered {
  bool some = false;
  bool full = false;
};

inline constexpr std::chrono::microseconds kStallThreshold{200'000};
inline constexpr std::chrono::microseconds kStallWindow{2'000'000};
inline constexpr std::chrono::seconds kStepDownDelay{10};
// Available memory, in percent of what this process may use, at or below which the level is
// moderate, and critical.
inline constexpr unsigned kModeratePercent = 25;
inline constexpr unsigned kCriticalPercent = 15;

class LevelEvaluator {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  int evaluate(const MemorySnapshot& snapshot, TimePoint now, Triggered triggered = {});
  int level() const { return level_; }
  // What the last evaluation found available, as a fraction of what this process may use.
  double availableShare() const { return availableShare_; }

 private:
  struct Stall {
    uint64_t some = 0;  // microseconds in the last 2 s
    uint64_t full = 0;
  };
  struct Sample {
    TimePoint at;
    uint64_t some;
    uint64_t full;
  };

  Stall estimateStall(const PressureTotals& totals, TimePoint now);
  int conditionLevel(const MemorySnapshot& snapshot, TimePoint now, Triggered triggered);

  std::deque<Sample> history_;  // oldest first; at most one sample older than the window
  std::optional<uint64_t> oomEvents_;
  int level_ = 1;
  double availableShare_ = 1;
  TimePoint heldAt_{};  // when the current level's condition last held (or the level was entered)
};

}  // namespace memory_pressure
