// What the level is computed from: one reading of /proc and of the process's memory cgroup.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace memory_pressure {

class FileReader;

// Where the readings come from. Both roots are parameters so that tests can point them at
// trees they write.
struct Roots {
  std::string proc = "/proc";
  std::string cgroup = "/sys/fs/cgroup";
};

// The files of one system, resolved once from /proc/self/cgroup.
struct Layout {
  enum class Cgroup { kNone, kV1, kV2 };

  std::string meminfo;
  Cgroup memoryCgroup = Cgroup::kNone;
  // The memory cgroup's directories, the process's own first, then each parent up to and
  // including the hierarchy's mount directory (which is a real cgroup inside a namespace).
  std::vector<std::string> memoryDirs;
  // PSI files in order of preference: the process's own cgroup, then the system's.
  std::vector<std::string> pressureFiles;

  static Layout Resolve(const Roots& roots);
};

// Cumulative stall totals (microseconds) and the kernel's own 10-second averages (percent).
struct PressureTotals {
  uint64_t some = 0;
  uint64_t full = 0;
  double someAvg10 = 0;
  double fullAvg10 = 0;
};

struct CgroupLimit {
  uint64_t limit = 0;       // tightest of memory.max/memory.high (or memory.limit_in_bytes)
  uint64_t workingSet = 0;  // usage minus inactive file pages
  std::string dir;          // the cgroup's directory
};

struct MemorySnapshot {
  uint64_t memTotal = 0;      // bytes
  uint64_t memAvailable = 0;  // bytes
  std::vector<CgroupLimit> limits;
  uint64_t oomEvents = 0;  // oom + oom_kill summed over the cgroup path
  std::optional<PressureTotals> pressure;

  // Throws std::domain_error when /proc/meminfo cannot be read: without it there is no level.
  static MemorySnapshot Read(const Layout& layout);
  // The same through `files`, which keeps the kernel's files open for the next reading.
  static MemorySnapshot Read(const Layout& layout, FileReader& files);
  // Only what moves from one moment to the next (available memory, working sets, PSI totals),
  // with the limits and oom counters of `last`: a fraction of the files, for frequent samples
  // between full readings.
  static MemorySnapshot ReadMoving(const Layout& layout, FileReader& files,
                                   const MemorySnapshot& last);
};

// The first PSI file of `files` that parses, or none.
std::optional<PressureTotals> ReadPressure(const std::vector<std::string>& paths);
std::optional<PressureTotals> ReadPressure(const std::vector<std::string>& paths,
                                           FileReader& files);
std::optional<PressureTotals> ParsePressure(const std::string& text);

}  // namespace memory_pressure
