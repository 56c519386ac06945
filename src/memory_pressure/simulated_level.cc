#include "memory_pressure/simulated_level.h"

#include <stdexcept>

namespace memory_pressure {

// The real backend's subscription; once it is gone, no simulated change reaches the watcher
// either.
class SimulatedLevel::Watch final : public PressureBackend::Subscription {
 public:
  Watch(SimulatedLevel& owner, std::unique_ptr<Subscription> real)
      : owner_(owner), real_(std::move(real)) {}
  ~Watch() override {
    real_.reset();
    std::lock_guard lock(owner_.mutex_);
    owner_.onChange_ = nullptr;
    owner_.realLevel_.reset();
  }

 private:
  SimulatedLevel& owner_;
  std::unique_ptr<Subscription> real_;
};

SimulatedLevel::SimulatedLevel(std::shared_ptr<PressureBackend> real) : real_(std::move(real)) {}

int SimulatedLevel::readLevel() {
  {
    std::lock_guard lock(mutex_);
    if (simulated_) return *simulated_;
  }
  // Unlocked: a change this reading finds comes back through realChanged().
  return real_->readLevel();
}

PressureBackend::Watching SimulatedLevel::watch(ChangeHandler onChange) {
  {
    std::lock_guard lock(mutex_);
    if (onChange_) throw std::logic_error("the level already has a watcher");
    onChange_ = std::move(onChange);
  }
  Watching real;
  try {
    real = real_->watch([this](int level, int previous) { realChanged(level, previous); });
  } catch (...) {
    std::lock_guard lock(mutex_);
    onChange_ = nullptr;
    throw;
  }
  std::lock_guard lock(mutex_);
  // A change found since the real watch began is already known here.
  if (!realLevel_) realLevel_ = real.level;
  return {simulated_.value_or(real.level),
          std::make_unique<Watch>(*this, std::move(real.subscription))};
}

void SimulatedLevel::realChanged(int level, int previous) {
  std::lock_guard lock(mutex_);
  realLevel_ = level;
  if (simulated_ || !onChange_) return;
  onChange_(level, previous);
}

void SimulatedLevel::simulate(std::optional<int> level) {
  if (!level) {
    // A fresh reading while the simulated level still stands: it updates the real level
    // without reaching the watcher.
    try {
      real_->readLevel();
    } catch (const std::exception&) {
      // No reading now: return to the last one the monitor had.
    }
  }
  std::lock_guard lock(mutex_);
  const std::optional<int> before = simulated_ ? simulated_ : realLevel_;
  simulated_ = level;
  const std::optional<int> after = simulated_ ? simulated_ : realLevel_;
  if (!onChange_ || !before || !after || *before == *after) return;
  try {
    onChange_(*after, *before);
  } catch (...) {
    // The level is set; the watcher's failure is its own.
  }
}

SourceDescription SimulatedLevel::describe() const {
  SourceDescription description = real_->describe();
  std::lock_guard lock(mutex_);
  description.simulatedLevel = simulated_;
  return description;
}

}  // namespace memory_pressure
