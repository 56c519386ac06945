#include "memory_pressure/memory_pressure.h"

#include <stdexcept>

#include "memory_pressure/pressure_backend.h"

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

std::string GetMemoryPressure(PressureBackend& backend) { return LevelName(backend.readLevel()); }

}  // namespace memory_pressure
