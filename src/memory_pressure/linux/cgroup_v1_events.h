// What a cgroup v1 memory controller can notify through cgroup.event_control: usage crossing a
// threshold (either way) and oom. Every registration signals one eventfd, which only means
// "evaluate now".
#pragma once

#include <cstdint>
#include <vector>

#include "memory_pressure/linux/memory_snapshot.h"

namespace memory_pressure {

class CgroupV1Events {
 public:
  CgroupV1Events() = default;
  ~CgroupV1Events();
  CgroupV1Events(const CgroupV1Events&) = delete;
  CgroupV1Events& operator=(const CgroupV1Events&) = delete;

  // Registers, for each limited cgroup of `snapshot`, the usages at which its available memory
  // would reach the moderate and critical shares with no inactive file pages (the earliest the
  // working set can get there), and oom in every cgroup of `layout`. Returns the eventfd to poll,
  // or -1 when nothing could be registered.
  int arm(const Layout& layout, const MemorySnapshot& snapshot);
  int fd() const { return eventfd_; }
  // Usage thresholds registered so far.
  size_t thresholds() const { return thresholds_; }

 private:
  bool add(const std::string& dir, int targetFd, const std::string& argument);

  int eventfd_ = -1;
  std::vector<int> targets_;  // the watched files, open for as long as their registrations
  size_t thresholds_ = 0;
};

// The usages, in bytes, at which a cgroup limited to `limit` has the moderate and the critical
// share left: the highest first crossing is the moderate one.
std::vector<uint64_t> UsageThresholds(uint64_t limit);

}  // namespace memory_pressure
