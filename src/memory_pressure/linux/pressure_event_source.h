// The Linux source of memory-pressure events: one thread blocked in epoll_wait on PSI triggers,
// the cgroup's memory.events (v2) or cgroup.event_control notifications (v1), a timer and a stop
// descriptor. A wake-up only means "evaluate now". The handler runs once per change of level, on
// whichever thread's reading found it: this one, or a direct query through the same reader.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "memory_pressure/linux/cgroup_v1_events.h"
#include "memory_pressure/linux/level_reader.h"

namespace memory_pressure {

// The monitor's two sampling intervals. A change nothing notifies is found within the longer.
inline constexpr std::chrono::milliseconds kNearInterval{500};
inline constexpr std::chrono::milliseconds kFarInterval{900};
// Timer samples read only what moves. The limits and oom counters, which change rarely and
// whose oom growth the kernel notifies, are read in full after every notification and at least
// this often.
inline constexpr std::chrono::milliseconds kFullReadingInterval{4000};

struct SourceOptions {
  // How often to evaluate while the level is raised or available memory is near a threshold:
  // available memory can fall without any stall to trigger on, and a raised level must see its
  // condition end.
  std::chrono::milliseconds nearInterval = kNearInterval;
  // How often to evaluate when far from every threshold.
  std::chrono::milliseconds farInterval = kFarInterval;
  // CPU the sampling may use per minute: where a sample costs more than that allows at the
  // interval above, the interval grows to fit. Zero: no limit (tests of the rates themselves).
  // 8 ms leaves room under the 10 ms idle budget for what a running average misses.
  std::chrono::microseconds cpuBudgetPerMinute{8000};
  // Called on the event thread after every evaluation, with its level.
  std::function<void(int level)> onEvaluated;
};

// Available memory within this many percentage points above the moderate share is near it.
inline constexpr unsigned kNearMarginPercent = 10;

// The wait before the next evaluation after one that found `reading`, when a wake-up with its
// evaluation costs `sampleCpu`.
std::chrono::milliseconds SampleDelay(const SourceOptions& options,
                                      const LevelReader::Reading& reading,
                                      std::chrono::nanoseconds sampleCpu);

// Some kernels report one event from a freshly armed trigger whatever the stall. The kernel
// measures a trigger's first window from the moment it was armed, so a genuine first event
// implies that much growth of the total since then.
class TriggerFilter {
 public:
  explicit TriggerFilter(uint64_t totalAtArm) : totalAtArm_(totalAtArm) {}
  bool accept(uint64_t totalNow);

 private:
  uint64_t totalAtArm_;
  bool first_ = true;
};

class PressureEventSource {
 public:
  using Handler = LevelReader::ChangeHandler;

  // Watches `reader` (reading the level first, which throws as LevelReader::read does), arms
  // what it can and starts the thread. Throws std::system_error when the thread's descriptors
  // cannot be made; nothing stays watched or running after a throw.
  PressureEventSource(std::shared_ptr<LevelReader> reader, Handler handler,
                      SourceOptions options = {});
  // Stops the thread and waits for it; no handler call runs after this returns.
  ~PressureEventSource();

  PressureEventSource(const PressureEventSource&) = delete;
  PressureEventSource& operator=(const PressureEventSource&) = delete;

  // The level read when watching began.
  int initialLevel() const { return initial_.level; }
  // The PSI file whose stalls the kernel notifies, while its triggers stay armed; else empty.
  std::string armedFile() const { return triggersArmed_.load() ? armedFile_ : std::string(); }
  // What of the cgroup's own notifications wakes the thread: "memory.events" (v2), "usage and
  // oom" or "oom" (v1 registrations), or empty for none.
  std::string cgroupEvents() const;
  // The wait before the next evaluation that the thread set last.
  std::chrono::milliseconds samplingInterval() const {
    return std::chrono::milliseconds(interval_.load());
  }

 private:
  struct Trigger {
    int fd;
    bool full;
    std::string file;
    TriggerFilter filter;
  };

  void armNotifications();
  bool armTriggers(const std::string& file);
  void closeAll();
  void dropTriggers();
  void run();

  const std::shared_ptr<LevelReader> reader_;
  const SourceOptions options_;
  LevelReader::Reading initial_{};
  int epoll_ = -1;
  int stop_ = -1;
  int timer_ = -1;
  int inotify_ = -1;
  CgroupV1Events cgroupV1_;
  std::vector<Trigger> triggers_;  // event thread only, once started
  std::string armedFile_;          // set before the thread starts
  std::atomic<bool> triggersArmed_{false};
  std::atomic<int64_t> interval_{0};  // milliseconds
  std::thread thread_;
};

}  // namespace memory_pressure
