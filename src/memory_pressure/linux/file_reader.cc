#include "memory_pressure/linux/file_reader.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>

namespace memory_pressure {
namespace {

// The files read here are a few kilobytes; anything longer (a device put where one belongs) is
// not one of them.
constexpr size_t kMaxFileSize = 64 * 1024;
// Descriptors kept at most: a few files per cgroup of the path.
constexpr size_t kMaxKept = 64;

bool IsKernelPseudoFile(int fd) {
  struct statfs fs {};
  if (fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

// Reads from the start: at the descriptor's own offset when it was just opened (which also suits
// what cannot seek, like a FIFO put where a pressure file belongs; the descriptor does not
// block), or from offset 0 on. A file gives as much of a read as it has, so a short read is the
// end without asking again.
std::optional<std::string> ReadFrom(int fd, bool positioned) {
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = positioned ? pread(fd, buffer, sizeof buffer, static_cast<off_t>(text.size()))
                                 : ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return std::nullopt;
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
    if (static_cast<size_t>(n) < sizeof buffer) return text;
    if (text.size() > kMaxFileSize) return std::nullopt;
  }
}

}  // namespace

FileReader::~FileReader() {
  for (const auto& [path, fd] : kept_) close(fd);
}

std::optional<std::string> FileReader::read(const std::string& path) {
  if (const auto kept = kept_.find(path); kept != kept_.end()) {
    if (auto text = ReadFrom(kept->second, true)) return text;
    // Its cgroup went away, say: open it again below, in case the path names a new one.
    close(kept->second);
    kept_.erase(kept);
  }
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto text = ReadFrom(fd, false);
  if (text && kept_.size() < kMaxKept && IsKernelPseudoFile(fd)) {
    kept_.emplace(path, fd);
  } else {
    close(fd);
  }
  return text;
}

}  // namespace memory_pressure
