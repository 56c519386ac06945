// What the monitor needs of a platform: the level now, and events that say when it changed. The
// platform's backend implements it (memory_pressure/linux/ on Linux); nothing above it sees a
// platform type.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace memory_pressure {

// Where a backend's level comes from, as the testing entry reports it. Empty texts and absent
// values: the platform has no such thing, or the monitor is not running.
struct SourceDescription {
  // The stall file the level reads, and whether it is a cgroup's or the system's.
  std::string pressureFile;
  std::string pressureScope;  // "cgroup", "system" or empty
  // Whether the kernel notifies stalls in that file, or the monitor has to sample it.
  bool triggersArmed = false;
  // The memory cgroup the available memory is measured against.
  int cgroupVersion = 0;  // 1, 2, or 0 for none
  std::string cgroupPath;
  std::optional<uint64_t> cgroupLimit;  // bytes; none when no limit applies
  // What of the cgroup's own notifications wakes the monitor (the platform names it).
  std::string cgroupEvents;
  // The wait before the monitor's next sample, while it runs.
  std::optional<std::chrono::milliseconds> samplingInterval;
  // The level the testing entry set, while one is set.
  std::optional<int> simulatedLevel;
};

class PressureBackend {
 public:
  // A change of level: the level just read and the one before it, as system levels.
  using ChangeHandler = std::function<void(int level, int previous)>;

  // While it exists, changes reach the handler; no call runs once its destructor returns.
  class Subscription {
   public:
    virtual ~Subscription() = default;
  };
  struct Watching {
    int level;  // read when watching began
    std::unique_ptr<Subscription> subscription;
  };

  virtual ~PressureBackend() = default;

  // Reads the level now; throws std::domain_error when there is none to read.
  virtual int readLevel() = 0;
  // Reads the level and from then on calls `onChange` once per change, never two calls at a time,
  // on a background thread or on the thread of a readLevel() that found the change (before that
  // returns). Throws as readLevel() does, and then watches nothing. One watcher at a time.
  virtual Watching watch(ChangeHandler onChange) = 0;
  virtual SourceDescription describe() const = 0;
};

// The backend of this process's own system, shared by every user in the process. Each platform's
// backend defines it.
std::shared_ptr<PressureBackend> SystemBackend();

}  // namespace memory_pressure
