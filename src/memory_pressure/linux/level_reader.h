// The level of one system: reads its files and evaluates them, one reading at a time. Every
// reading, whoever makes it, moves the one level, and a change is reported as it is found.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "memory_pressure/linux/file_reader.h"
#include "memory_pressure/linux/level_evaluator.h"
#include "memory_pressure/linux/memory_snapshot.h"

namespace memory_pressure {

using Clock = std::function<std::chrono::steady_clock::time_point()>;

class LevelReader {
 public:
  struct Reading {
    int level;
    double availableShare;  // of what this process may use, 0 to 1
  };
  using ChangeHandler = std::function<void(int level, int previous)>;
  // What a reading reads: every file, or only what moves, the limits and oom counters taken
  // from the last full reading (MemorySnapshot::ReadMoving).
  enum class Depth { kFull, kMoving };

  explicit LevelReader(Roots roots = {}, Clock clock = nullptr);

  // The reader of this process's own system. The direct query and the default observer share
  // it, so both see one level with one step-down timer.
  static std::shared_ptr<LevelReader> System();

  // Reads and evaluates now; throws std::domain_error when the level cannot be read.
  int read(Triggered triggered = {}) { return sample(triggered).level; }
  Reading sample(Triggered triggered = {}, Depth depth = Depth::kFull);

  // Reads now and returns the reading; from then on `onChange` is called by every reading that
  // changes the level, on the reading's thread and before that reading returns, so the query
  // never reports a level the watcher has not been given. Calls are in reading order. The
  // handler must not read through this reader. Throws as read() does (and then watches
  // nothing), or std::logic_error when a watcher is already set.
  Reading watch(ChangeHandler onChange);
  // No call starts or runs once this returns.
  void unwatch();

  const Layout& layout() const { return layout_; }
  std::chrono::steady_clock::time_point now() const { return clock_(); }

 private:
  Reading evaluate(Triggered triggered, Depth depth);  // mutex_ held

  const Layout layout_;
  const Clock clock_;
  std::mutex mutex_;
  FileReader files_;                    // guarded by mutex_
  std::optional<MemorySnapshot> last_;  // guarded by mutex_
  LevelEvaluator evaluator_;            // guarded by mutex_
  ChangeHandler onChange_;              // guarded by mutex_
};

}  // namespace memory_pressure
