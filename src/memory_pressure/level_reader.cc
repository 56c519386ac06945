#include "memory_pressure/level_reader.h"

namespace memory_pressure {

LevelReader::LevelReader(Roots roots, Clock clock)
    : layout_(Layout::Resolve(roots)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })) {}

std::shared_ptr<LevelReader> LevelReader::System() {
  // Never destroyed: the event thread reads it while exit handlers run.
  static const auto& reader = *new std::shared_ptr<LevelReader>(std::make_shared<LevelReader>());
  return reader;
}

int LevelReader::read(Triggered triggered) {
  // One reading at a time, in clock order, so the stall history only moves forward.
  std::lock_guard lock(mutex_);
  const auto snapshot = MemorySnapshot::Read(layout_);
  return evaluator_.evaluate(snapshot, clock_(), triggered);
}

}  // namespace memory_pressure
