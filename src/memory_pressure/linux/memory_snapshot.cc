#include "memory_pressure/linux/memory_snapshot.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "memory_pressure/linux/file_reader.h"

namespace memory_pressure {
namespace {

std::optional<std::string> ReadFile(const std::string& path) { return FileReader().read(path); }

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::optional<uint64_t> ParseUnsigned(std::string_view s) {
  s = Trim(s);
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || s.empty()) return std::nullopt;
  return value;
}

// Calls fn(line) for each line of `text`.
template <class Fn>
void ForEachLine(std::string_view text, Fn fn) {
  while (!text.empty()) {
    const size_t end = text.find('\n');
    fn(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// The value of `key` in a "key value" file (memory.stat, memory.events, memory.oom_control).
std::optional<uint64_t> KeyedValue(const std::optional<std::string>& text, std::string_view key) {
  if (!text) return std::nullopt;
  std::optional<uint64_t> found;
  ForEachLine(*text, [&](std::string_view line) {
    if (line.size() > key.size() && line.substr(0, key.size()) == key && line[key.size()] == ' ') {
      found = ParseUnsigned(line.substr(key.size() + 1));
    }
  });
  return found;
}

// memory.max / memory.high: a byte count, or "max" for none.
std::optional<uint64_t> ReadLimit(FileReader& files, const std::string& path) {
  const auto text = files.read(path);
  if (!text || Trim(*text) == "max") return std::nullopt;
  return ParseUnsigned(*text);
}

std::string Join(const std::string& root, std::string_view path) {
  std::string joined = root;
  while (!joined.empty() && joined.back() == '/') joined.pop_back();
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (!path.empty() && path.front() != '/') joined += '/';
  joined += path;
  return joined.empty() ? "/" : joined;
}

// The directory `path` names under `base` and each parent up to `base` itself. A path that does
// not exist under `base` means a cgroup namespace whose root is mounted at `base`; one with ".."
// (a cgroup outside this namespace) is not followed out of the mount.
std::vector<std::string> PathUpTo(const std::string& base, std::string_view path) {
  std::vector<std::string> dirs;
  const std::string padded = std::string(path) + "/";
  if (padded.find("/../") != std::string::npos || !IsDirectory(Join(base, path))) return {base};
  while (!path.empty() && path != "/") {
    dirs.push_back(Join(base, path));
    const size_t slash = path.rfind('/');
    path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  }
  dirs.push_back(base);
  return dirs;
}

bool HasControllerList(const std::string& dir) {
  struct stat st;
  return stat((dir + "/cgroup.controllers").c_str(), &st) == 0;
}

}  // namespace

Layout Layout::Resolve(const Roots& roots) {
  Layout layout;
  layout.meminfo = roots.proc + "/meminfo";

  std::optional<std::string> v1MemoryPath;
  std::optional<std::string> v2Path;
  if (const auto cgroups = ReadFile(roots.proc + "/self/cgroup")) {
    ForEachLine(*cgroups, [&](std::string_view line) {
      const size_t first = line.find(':');
      const size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
      if (second == std::string_view::npos) return;
      const std::string_view controllers = line.substr(first + 1, second - first - 1);
      const std::string path(line.substr(second + 1));
      if (line.substr(0, first) == "0" && controllers.empty()) {
        v2Path = path;
        return;
      }
      for (std::string_view rest = controllers; !rest.empty();) {
        const size_t comma = rest.find(',');
        if (rest.substr(0, comma) == "memory") v1MemoryPath = path;
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      }
    });
  }

  // A hybrid system mounts the unified hierarchy beside the v1 controllers.
  std::optional<std::string> v2Base;
  if (v2Path) {
    if (HasControllerList(roots.cgroup)) {
      v2Base = roots.cgroup;
    } else if (HasControllerList(roots.cgroup + "/unified")) {
      v2Base = roots.cgroup + "/unified";
    }
  }

  if (v1MemoryPath && IsDirectory(roots.cgroup + "/memory")) {
    layout.memoryCgroup = Cgroup::kV1;
    layout.memoryDirs = PathUpTo(roots.cgroup + "/memory", *v1MemoryPath);
  } else if (v2Base) {
    layout.memoryCgroup = Cgroup::kV2;
    layout.memoryDirs = PathUpTo(*v2Base, *v2Path);
  }
  if (v2Base) {
    layout.pressureFiles.push_back(PathUpTo(*v2Base, *v2Path).front() + "/memory.pressure");
  }
  layout.pressureFiles.push_back(roots.proc + "/pressure/memory");
  return layout;
}

std::optional<PressureTotals> ParsePressure(const std::string& text) {
  PressureTotals totals;
  bool some = false;
  ForEachLine(text, [&](std::string_view line) {
    const bool isSome = line.substr(0, 5) == "some ";
    const bool isFull = line.substr(0, 5) == "full ";
    if (!isSome && !isFull) return;
    std::optional<uint64_t> total;
    double avg10 = 0;
    for (std::string_view rest = line.substr(5); !rest.empty();) {
      const size_t space = rest.find(' ');
      const std::string_view field = rest.substr(0, space);
      if (field.substr(0, 6) == "total=") total = ParseUnsigned(field.substr(6));
      if (field.substr(0, 6) == "avg10=") {
        const std::string number(field.substr(6));
        avg10 = std::strtod(number.c_str(), nullptr);
      }
      rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    }
    if (!total) return;
    (isSome ? totals.some : totals.full) = *total;
    (isSome ? totals.someAvg10 : totals.fullAvg10) = avg10;
    some = some || isSome;
  });
  // Without a "some" line this is no pressure file (say, one a trigger was written over).
  if (!some) return std::nullopt;
  return totals;
}

std::optional<PressureTotals> ReadPressure(const std::vector<std::string>& paths) {
  FileReader files;
  return ReadPressure(paths, files);
}

std::optional<PressureTotals> ReadPressure(const std::vector<std::string>& paths,
                                           FileReader& files) {
  for (const auto& file : paths) {
    if (const auto text = files.read(file)) {
      if (auto totals = ParsePressure(*text)) return totals;
    }
  }
  return std::nullopt;
}

MemorySnapshot MemorySnapshot::Read(const Layout& layout) {
  FileReader files;
  return Read(layout, files);
}

namespace {

// MemTotal and MemAvailable, or the error without which there is no level.
void ReadMeminfo(const Layout& layout, FileReader& files, MemorySnapshot& snapshot) {
  const auto meminfo = files.read(layout.meminfo);
  std::optional<uint64_t> total;
  std::optional<uint64_t> available;
  if (meminfo) {
    ForEachLine(*meminfo, [&](std::string_view line) {
      const auto kib = [&](std::string_view key) -> std::optional<uint64_t> {
        if (line.substr(0, key.size()) != key) return std::nullopt;
        std::string_view rest = Trim(line.substr(key.size()));
        if (rest.size() > 3 && rest.substr(rest.size() - 3) == " kB") rest.remove_suffix(3);
        const auto value = ParseUnsigned(rest);
        return value ? std::optional<uint64_t>(*value * 1024) : std::nullopt;
      };
      if (auto v = kib("MemTotal:")) total = v;
      if (auto v = kib("MemAvailable:")) available = v;
    });
  }
  if (!total || !available || *total == 0) {
    throw std::domain_error(
        "Memory pressure unavailable: cannot read MemTotal and MemAvailable from " +
        layout.meminfo);
  }
  snapshot.memTotal = *total;
  snapshot.memAvailable = std::min(*available, *total);
}

// Usage minus inactive file pages, or none when the usage cannot be read.
std::optional<uint64_t> ReadWorkingSet(FileReader& files, const std::string& dir, bool v2) {
  const auto text = files.read(dir + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
  const auto usage = text ? ParseUnsigned(*text) : std::nullopt;
  if (!usage) return std::nullopt;
  const auto inactive =
      KeyedValue(files.read(dir + "/memory.stat"), v2 ? "inactive_file" : "total_inactive_file");
  return *usage - std::min(*usage, inactive.value_or(0));
}

}  // namespace

MemorySnapshot MemorySnapshot::Read(const Layout& layout, FileReader& files) {
  MemorySnapshot snapshot;
  ReadMeminfo(layout, files, snapshot);
  const bool v2 = layout.memoryCgroup == Layout::Cgroup::kV2;
  for (const auto& dir : layout.memoryDirs) {
    std::optional<uint64_t> limit;
    if (v2) {
      const auto max = ReadLimit(files, dir + "/memory.max");
      const auto high = ReadLimit(files, dir + "/memory.high");
      if (max || high) limit = std::min(max.value_or(UINT64_MAX), high.value_or(UINT64_MAX));
      const auto events = files.read(dir + "/memory.events");
      snapshot.oomEvents += KeyedValue(events, "oom").value_or(0);
      snapshot.oomEvents += KeyedValue(events, "oom_kill").value_or(0);
    } else {
      limit = ReadLimit(files, dir + "/memory.limit_in_bytes");
      snapshot.oomEvents +=
          KeyedValue(files.read(dir + "/memory.oom_control"), "oom_kill").value_or(0);
    }
    // A limit at or above the machine's memory (v1 writes "no limit" as a huge number) limits
    // nothing that MemAvailable does not already.
    if (!limit || *limit >= snapshot.memTotal) continue;
    if (const auto workingSet = ReadWorkingSet(files, dir, v2)) {
      snapshot.limits.push_back({*limit, *workingSet, dir});
    }
  }
  snapshot.pressure = ReadPressure(layout.pressureFiles, files);
  return snapshot;
}

MemorySnapshot MemorySnapshot::ReadMoving(const Layout& layout, FileReader& files,
                                          const MemorySnapshot& last) {
  MemorySnapshot snapshot;
  ReadMeminfo(layout, files, snapshot);
  const bool v2 = layout.memoryCgroup == Layout::Cgroup::kV2;
  for (const auto& cgroup : last.limits) {
    if (cgroup.limit >= snapshot.memTotal) continue;
    if (const auto workingSet = ReadWorkingSet(files, cgroup.dir, v2)) {
      snapshot.limits.push_back({cgroup.limit, *workingSet, cgroup.dir});
    }
  }
  snapshot.oomEvents = last.oomEvents;
  snapshot.pressure = ReadPressure(layout.pressureFiles, files);
  return snapshot;
}

}  // namespace memory_pressure
