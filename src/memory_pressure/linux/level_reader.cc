#include "memory_pressure/linux/level_reader.h"

#include <stdexcept>

namespace memory_pressure {

LevelReader::LevelReader(Roots roots, Clock clock)
    : layout_(Layout::Resolve(roots)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

std::shared_ptr<LevelReader> LevelReader::System() {
  // Never destroyed: the event thread reads it while exit handlers run.
  static const auto& reader = *new std::shared_ptr<LevelReader>(std::make_shared<LevelReader>());
  return reader;
}

LevelReader::Reading LevelReader::evaluate(Triggered triggered, Depth depth) {
  last_ = depth == Depth::kMoving && last_ ? MemorySnapshot::ReadMoving(layout_, files_, *last_)
                                           : MemorySnapshot::Read(layout_, files_);
  return {evaluator_.evaluate(*last_, clock_(), triggered), evaluator_.availableShare()};
}

LevelReader::Reading LevelReader::sample(Triggered triggered, Depth depth) {
  // One reading at a time, in clock order, so the stall history only moves forward and changes
  // reach the watcher in the order they were found.
  std::lock_guard lock(mutex_);
  const int previous = evaluator_.level();
  const auto reading = evaluate(triggered, depth);
  if (reading.level != previous && onChange_) {
    try {
      onChange_(reading.level, previous);
    } catch (...) {
      // The reading stands; the watcher's failure is its own.
    }
  }
  return reading;
}

LevelReader::Reading LevelReader::watch(ChangeHandler onChange) {
  std::lock_guard lock(mutex_);
  if (onChange_) throw std::logic_error("the level already has a watcher");
  const auto reading = evaluate({}, Depth::kFull);
  onChange_ = std::move(onChange);
  return reading;
}

void LevelReader::unwatch() {
  std::lock_guard lock(mutex_);
  onChange_ = nullptr;
}

}  // namespace memory_pressure
