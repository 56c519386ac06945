// The memory-pressure level of the system: its names and the direct query.
#pragma once

#include <string>

namespace memory_pressure {

class PressureBackend;

// System levels, as the kernel's memory-pressure source numbers them.
inline constexpr int kLevelNormal = 1;
inline constexpr int kLevelModerate = 2;
inline constexpr int kLevelCritical = 4;

// "normal", "moderate" or "critical"; any other level throws std::domain_error
// "Unknown memory pressure<level>".
std::string LevelName(int level);

// The current level name of this process's system, read through its backend (SystemBackend()).
std::string GetMemoryPressure();
// The same query through a given backend.
std::string GetMemoryPressure(PressureBackend& backend);

// The argument of a listener call: the level just read and the one held before it.
struct OnMemoryPressureChangedOpts {
  std::string current;
  std::string previous;
};

}  // namespace memory_pressure
