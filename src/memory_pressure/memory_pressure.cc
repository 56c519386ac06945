#include "memory_pressure/memory_pressure.h"

#include <stdexcept>

#include "memory_pressure/linux/level_reader.h"

namespace memory_pressure {

std::string LevelName(int level) {
  switch (level) {
    case kLevelCritical:
      return "critical";
    case kLevelModerate:
      return "moderate";
    case kLevelNormal:
      return "normal";
    default:
      throw std::domain_error("Unknown memory pressure" + std::to_string(level));
  }
}

std::string GetMemoryPressure() { return GetMemoryPressure(*LevelReader::System()); }

std::string GetMemoryPressure(LevelReader& reader) { return LevelName(reader.read()); }

}  // namespace memory_pressure
