#pragma once

// Whole-file reads, the stand-in for Data(contentsOf:).

#include <optional>
#include <string>

namespace foundation {

// The whole file at `path`, or none when it cannot be read. Only regular files are read, so a
// path that names a FIFO or a device cannot block the caller.
std::optional<std::string> ReadWholeFile(const std::string& path);

}  // namespace foundation
