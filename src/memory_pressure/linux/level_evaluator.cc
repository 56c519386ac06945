#include "memory_pressure/linux/level_evaluator.h"

#include <algorithm>

#include "memory_pressure/memory_pressure.h"

namespace memory_pressure {
namespace {

// Samples closer together than this add nothing to a 2-second window; skipping them bounds the
// history however often the level is read.
constexpr std::chrono::milliseconds kSampleSpacing{250};

uint64_t Delta(uint64_t now, uint64_t then) { return now > then ? now - then : 0; }

int StepDown(int level) { return level == kLevelCritical ? kLevelModerate : kLevelNormal; }

}  // namespace

LevelEvaluator::Stall LevelEvaluator::estimateStall(const PressureTotals& totals, TimePoint now) {
  Stall stall;
  const auto windowStart = now - kStallWindow;
  const auto baseline = std::find_if(history_.rbegin(), history_.rend(),
                                     [&](const Sample& s) { return s.at <= windowStart; });
  if (baseline != history_.rend()) {
    // Growth over a longer span is scaled to 2 s: an average, never more than happened.
    const double scale = std::chrono::duration<double>(kStallWindow) /
                         std::chrono::duration<double>(now - baseline->at);
    stall.some = static_cast<uint64_t>(Delta(totals.some, baseline->some) * scale);
    stall.full = static_cast<uint64_t>(Delta(totals.full, baseline->full) * scale);
    history_.erase(history_.begin(), std::prev(baseline.base()));
  } else {
    // Less than 2 s of history: growth so far is a lower bound, and the kernel's 10-second
    // average stands in for the rest (avg10 percent of 2 s, in microseconds).
    const uint64_t windowUs = kStallWindow.count();
    stall.some = static_cast<uint64_t>(totals.someAvg10 / 100 * windowUs);
    stall.full = static_cast<uint64_t>(totals.fullAvg10 / 100 * windowUs);
    if (!history_.empty()) {
      stall.some = std::max(stall.some, Delta(totals.some, history_.front().some));
      stall.full = std::max(stall.full, Delta(totals.full, history_.front().full));
    }
  }
  if (history_.empty() || now - history_.back().at >= kSampleSpacing) {
    history_.push_back({now, totals.some, totals.full});
  }
  return stall;
}

int LevelEvaluator::conditionLevel(const MemorySnapshot& snapshot, TimePoint now,
                                   Triggered triggered) {
  // Available memory as a fraction of what this process may use: the machine's, or that of the
  // cgroup on its path with the least room left.
  uint64_t available = snapshot.memAvailable;
  uint64_t total = snapshot.memTotal;
  for (const auto& cgroup : snapshot.limits) {
    const uint64_t room =
        std::min(cgroup.limit - std::min(cgroup.limit, cgroup.workingSet), snapshot.memAvailable);
    const uint64_t size = std::min(cgroup.limit, snapshot.memTotal);
    // room/size < available/total, without overflow or division.
    if (static_cast<__uint128_t>(room) * total < static_cast<__uint128_t>(available) * size) {
      available = room;
      total = size;
    }
  }
  const auto percentAvailableAtMost = [&](unsigned percent) {
    return static_cast<__uint128_t>(available) * 100 <= static_cast<__uint128_t>(total) * percent;
  };
  const bool plentiful = static_cast<__uint128_t>(available) * 2 > total;
  availableShare_ = static_cast<double>(available) / static_cast<double>(total);

  Stall stall;
  if (snapshot.pressure) {
    stall = estimateStall(*snapshot.pressure, now);
  } else {
    history_.clear();
  }
  const auto threshold = static_cast<uint64_t>(kStallThreshold.count());

  const bool oomGrew = oomEvents_ && snapshot.oomEvents > *oomEvents_;
  oomEvents_ = snapshot.oomEvents;

  if (triggered.full || stall.full >= threshold || percentAvailableAtMost(kCriticalPercent) ||
      oomGrew) {
    return kLevelCritical;
  }
  // Reclaim stalls while memory is plentiful are page-cache churn, not a shortage.
  const bool someStall = (triggered.some || stall.some >= threshold) && !plentiful;
  if (someStall || percentAvailableAtMost(kModeratePercent)) return kLevelModerate;
  return kLevelNormal;
}

int LevelEvaluator::evaluate(const MemorySnapshot& snapshot, TimePoint now, Triggered triggered) {
  const int condition = conditionLevel(snapshot, now, triggered);
  if (condition >= level_) {
    level_ = condition;
    heldAt_ = now;
    return level_;
  }
  // Each step down needs 10 s without the condition of the level it leaves; a long gap between
  // readings takes every step that fell due within it.
  while (level_ > condition && now - heldAt_ >= kStepDownDelay) {
    level_ = StepDown(level_);
    heldAt_ += kStepDownDelay;
  }
  if (condition >= level_) heldAt_ = now;
  return level_;
}

}  // namespace memory_pressure
