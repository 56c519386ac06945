// The monitor's backend on Linux: the level of a LevelReader and the events of a
// PressureEventSource over it.
#pragma once

#include <memory>
#include <mutex>

#include "memory_pressure/linux/level_reader.h"
#include "memory_pressure/linux/pressure_event_source.h"
#include "memory_pressure/pressure_backend.h"

namespace memory_pressure {

class LinuxBackend final : public PressureBackend {
 public:
  explicit LinuxBackend(std::shared_ptr<LevelReader> reader, SourceOptions options = {});

  int readLevel() override { return reader_->read(); }
  Watching watch(ChangeHandler onChange) override;
  SourceDescription describe() const override;

  LevelReader& reader() { return *reader_; }

 private:
  class Events;

  const std::shared_ptr<LevelReader> reader_;
  const SourceOptions options_;
  mutable std::mutex mutex_;
  const PressureEventSource* source_ = nullptr;  // guarded by mutex_; the watch's, while it lasts
};

}  // namespace memory_pressure
