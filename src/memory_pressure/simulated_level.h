// A backend that answers a level set from outside in place of the one beneath it, for an app's
// own tests: while a level is set, it is what readLevel() and the watcher see, and the real
// changes beneath update only what the level returns to.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

#include "memory_pressure/pressure_backend.h"

namespace memory_pressure {

class SimulatedLevel final : public PressureBackend {
 public:
  explicit SimulatedLevel(std::shared_ptr<PressureBackend> real);

  int readLevel() override;
  Watching watch(ChangeHandler onChange) override;
  SourceDescription describe() const override;

  // Sets the level (a system level, checked by the caller), or with none returns to the real
  // one, read afresh. The watcher sees the change, if it is one, before this returns.
  void simulate(std::optional<int> level);

 private:
  class Watch;

  void realChanged(int level, int previous);

  const std::shared_ptr<PressureBackend> real_;
  // Held while a call to the watcher runs, so that calls never overlap and keep their order.
  mutable std::mutex mutex_;
  std::optional<int> simulated_;  // guarded by mutex_
  std::optional<int> realLevel_;  // guarded by mutex_; while watched, the real level
  ChangeHandler onChange_;        // guarded by mutex_
};

}  // namespace memory_pressure
