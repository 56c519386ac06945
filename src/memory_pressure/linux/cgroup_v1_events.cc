#include "memory_pressure/linux/cgroup_v1_events.h"

#include <fcntl.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <string>

#include "memory_pressure/linux/level_evaluator.h"

namespace memory_pressure {

std::vector<uint64_t> UsageThresholds(uint64_t limit) {
  std::vector<uint64_t> usages;
  for (const unsigned percent : {kModeratePercent, kCriticalPercent}) {
    // At or below `percent` available means a usage of at least limit - limit * percent / 100.
    const auto room = static_cast<uint64_t>(static_cast<__uint128_t>(limit) * percent / 100);
    usages.push_back(limit - room);
  }
  return usages;
}

CgroupV1Events::~CgroupV1Events() {
  // Closing the eventfd ends its registrations.
  if (eventfd_ >= 0) close(eventfd_);
  for (const int fd : targets_) close(fd);
}

bool CgroupV1Events::add(const std::string& dir, int targetFd, const std::string& argument) {
  const int control = open((dir + "/cgroup.event_control").c_str(), O_WRONLY | O_CLOEXEC);
  if (control < 0) return false;
  // "<event fd> <target fd> [argument]"
  std::string line = std::to_string(eventfd_) + " " + std::to_string(targetFd);
  if (!argument.empty()) line += " " + argument;
  const bool ok = write(control, line.c_str(), line.size()) == static_cast<ssize_t>(line.size());
  close(control);
  return ok;
}

int CgroupV1Events::arm(const Layout& layout, const MemorySnapshot& snapshot) {
  if (layout.memoryCgroup != Layout::Cgroup::kV1) return -1;
  eventfd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (eventfd_ < 0) return -1;
  bool armed = false;
  const auto target = [&](const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) targets_.push_back(fd);
    return fd;
  };
  for (const auto& cgroup : snapshot.limits) {
    const int usage = target(cgroup.dir + "/memory.usage_in_bytes");
    if (usage < 0) continue;
    for (const uint64_t threshold : UsageThresholds(cgroup.limit)) {
      if (add(cgroup.dir, usage, std::to_string(threshold))) {
        ++thresholds_;
        armed = true;
      }
    }
  }
  for (const auto& dir : layout.memoryDirs) {
    const int oom = target(dir + "/memory.oom_control");
    if (oom >= 0) armed |= add(dir, oom, "");
  }
  if (!armed) {
    close(eventfd_);
    eventfd_ = -1;
  }
  return eventfd_;
}

}  // namespace memory_pressure
