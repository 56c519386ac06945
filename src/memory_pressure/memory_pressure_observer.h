// Follows the system's memory-pressure level and calls one listener with the current and the
// previous level name each time it changes.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "memory_pressure/memory_pressure.h"
#include "memory_pressure/pressure_backend.h"

namespace memory_pressure {

class MemoryPressureObserver {
 public:
  using Listener = std::function<void(const OnMemoryPressureChangedOpts&)>;

  // Watches this process's own system.
  MemoryPressureObserver();
  // Watches the level of `backend`: a change found by any reading through it, the monitor's own
  // or a direct query's, reaches the listener before that reading returns. Reads the level
  // first: throws as GetMemoryPressure does, and then starts nothing.
  explicit MemoryPressureObserver(std::shared_ptr<PressureBackend> backend);
  ~MemoryPressureObserver();

  MemoryPressureObserver(const MemoryPressureObserver&) = delete;
  MemoryPressureObserver& operator=(const MemoryPressureObserver&) = delete;

  // Throws std::logic_error "onMemoryPressureChanges handler can be set only once" when a
  // listener is already set; the first one stays.
  void setListener(const Listener& listener);
  bool hasListener() const;

 private:
  void onMemoryPressureChanged(int level, int previous);

  mutable std::mutex mutex_;  // guards listener_
  std::optional<Listener> listener_;
  const std::shared_ptr<PressureBackend> backend_;
  // Last, so that it is destroyed first: no event runs once the rest starts going away.
  std::unique_ptr<PressureBackend::Subscription> source_;
};

}  // namespace memory_pressure
