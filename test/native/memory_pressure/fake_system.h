// A /proc and cgroup tree written into a temporary directory, and a clock the test moves.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "memory_pressure/linux/level_reader.h"

namespace memory_pressure::testing {

class FakeSystem {
 public:
  FakeSystem();
  ~FakeSystem();

  Roots roots() const { return {dir_ + "/proc", dir_ + "/cgroup"}; }
  std::string path(const std::string& relative) const { return dir_ + "/" + relative; }
  // Writes `text` to `relative`, making its directories.
  void write(const std::string& relative, const std::string& text) const;
  // The same without replacing the file, which keeps inotify watches on it.
  void writeInPlace(const std::string& relative, const std::string& text) const;
  void remove(const std::string& relative) const;

  void meminfo(uint64_t totalKb, uint64_t availableKb) const;
  // /proc/pressure/memory, or the file at `relative`.
  void pressure(uint64_t someUs, uint64_t fullUs, double someAvg10 = 0, double fullAvg10 = 0,
                const std::string& relative = "proc/pressure/memory") const;
  // Puts the process in the cgroup `path` ("/a/b") of a v2 or v1 memory hierarchy; returns the
  // path of the cgroup's directory relative to the tree.
  std::string cgroupV2(const std::string& path) const;
  std::string cgroupV1(const std::string& path) const;
  // Rewrites the v2 cgroup's memory.events unchanged: a wake-up that changes no reading.
  void poke() const;

 private:
  std::string dir_;
  mutable std::string events_;  // relative path of the leaf's memory.events
};

// A steady clock that moves only when told to.
class FakeClock {
 public:
  Clock clock() {
    return [this] {
      return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now_.load()));
    };
  }
  void advance(std::chrono::milliseconds by) { now_ += std::chrono::nanoseconds(by).count(); }

 private:
  std::atomic<int64_t> now_{std::chrono::nanoseconds(std::chrono::hours(1)).count()};
};

}  // namespace memory_pressure::testing
