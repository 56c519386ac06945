#include "memory_pressure/linux/linux_backend.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "memory_pressure/memory_pressure.h"

namespace memory_pressure {

// The watch: its event source, known to the backend's description while it runs.
class LinuxBackend::Events final : public PressureBackend::Subscription {
 public:
  Events(LinuxBackend& backend, ChangeHandler onChange)
      : backend_(backend), source_(backend.reader_, std::move(onChange), backend.options_) {
    std::lock_guard lock(backend_.mutex_);
    backend_.source_ = &source_;
  }
  ~Events() override {
    std::lock_guard lock(backend_.mutex_);
    backend_.source_ = nullptr;
  }
  int initialLevel() const { return source_.initialLevel(); }

 private:
  LinuxBackend& backend_;
  PressureEventSource source_;
};

LinuxBackend::LinuxBackend(std::shared_ptr<LevelReader> reader, SourceOptions options)
    : reader_(std::move(reader)), options_(std::move(options)) {}

PressureBackend::Watching LinuxBackend::watch(ChangeHandler onChange) {
  // The reader refuses a second watcher.
  auto events = std::make_unique<Events>(*this, std::move(onChange));
  const int level = events->initialLevel();
  return {level, std::move(events)};
}

SourceDescription LinuxBackend::describe() const {
  const Layout& layout = reader_->layout();
  SourceDescription description;
  {
    std::lock_guard lock(mutex_);
    if (source_) {
      description.pressureFile = source_->armedFile();
      description.triggersArmed = !description.pressureFile.empty();
      description.cgroupEvents = source_->cgroupEvents();
      description.samplingInterval = source_->samplingInterval();
    }
  }
  // Unarmed, the readings take the first stall file that parses.
  if (description.pressureFile.empty()) {
    const auto readable =
        std::find_if(layout.pressureFiles.begin(), layout.pressureFiles.end(),
                     [](const std::string& file) { return ReadPressure({file}).has_value(); });
    if (readable != layout.pressureFiles.end()) description.pressureFile = *readable;
  }
  if (!description.pressureFile.empty()) {
    // The system's file is always the last choice.
    description.pressureScope =
        description.pressureFile == layout.pressureFiles.back() ? "system" : "cgroup";
  }

  description.cgroupVersion = layout.memoryCgroup == Layout::Cgroup::kV1   ? 1
                              : layout.memoryCgroup == Layout::Cgroup::kV2 ? 2
                                                                           : 0;
  if (!layout.memoryDirs.empty()) description.cgroupPath = layout.memoryDirs.front();
  try {
    // The tightest limit on the way up is the one available memory is measured against.
    const auto snapshot = MemorySnapshot::Read(layout);
    const auto tightest = std::min_element(
        snapshot.limits.begin(), snapshot.limits.end(),
        [](const CgroupLimit& a, const CgroupLimit& b) { return a.limit < b.limit; });
    if (tightest != snapshot.limits.end()) {
      description.cgroupPath = tightest->dir;
      description.cgroupLimit = tightest->limit;
    }
  } catch (const std::domain_error&) {
    // No reading: the level cannot be read either, and nothing limits it.
  }
  return description;
}

std::shared_ptr<PressureBackend> SystemBackend() {
  // Never destroyed: the event thread reads it while exit handlers run.
  static const auto& backend =
      *new std::shared_ptr<PressureBackend>(std::make_shared<LinuxBackend>(LevelReader::System()));
  return backend;
}

std::string GetMemoryPressure() { return GetMemoryPressure(*SystemBackend()); }

}  // namespace memory_pressure
