// Reads the small text files the level comes from. Kernel pseudo-files (procfs, sysfs, cgroupfs)
// are generated afresh by every read from their start, so their descriptors are kept between
// readings and each reading of one is a single pread: far fewer system calls, and far less CPU
// when the monitor samples often. Any other file (say, one of a tree a test replaces by rename)
// is opened afresh every time.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

namespace memory_pressure {

class FileReader {
 public:
  FileReader() = default;
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // The whole text, or none when the file cannot be opened or read. Not thread-safe.
  std::optional<std::string> read(const std::string& path);

 private:
  std::unordered_map<std::string, int> kept_;  // path -> descriptor of a kernel pseudo-file
};

}  // namespace memory_pressure
