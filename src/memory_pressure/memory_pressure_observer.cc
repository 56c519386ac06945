#include "memory_pressure/memory_pressure_observer.h"

#include <stdexcept>

namespace memory_pressure {

MemoryPressureObserver::MemoryPressureObserver() : MemoryPressureObserver(SystemBackend()) {}

MemoryPressureObserver::MemoryPressureObserver(std::shared_ptr<PressureBackend> backend)
    : backend_(std::move(backend)),
      source_(
          backend_
              ->watch([this](int level, int previous) { onMemoryPressureChanged(level, previous); })
              .subscription) {}

MemoryPressureObserver::~MemoryPressureObserver() { source_.reset(); }

void MemoryPressureObserver::setListener(const Listener& listener) {
  std::lock_guard lock(mutex_);
  if (listener_) throw std::logic_error("onMemoryPressureChanges handler can be set only once");
  listener_ = listener;
}

bool MemoryPressureObserver::hasListener() const {
  std::lock_guard lock(mutex_);
  return listener_.has_value();
}

void MemoryPressureObserver::onMemoryPressureChanged(int level, int previous) {
  OnMemoryPressureChangedOpts opts;
  const Listener* listener = nullptr;
  try {
    opts.current = LevelName(level);
    opts.previous = LevelName(previous);
  } catch (const std::exception&) {
    return;  // not a level: skip the event
  }
  {
    std::lock_guard lock(mutex_);
    // A listener once set is never replaced, so it can be called after the lock is released.
    if (listener_) listener = &*listener_;
  }
  if (!listener) return;
  try {
    (*listener)(opts);
  } catch (...) {
    // A failing listener loses this one call; the observer goes on.
  }
}

}  // namespace memory_pressure
