#pragma once

#include <string_view>

namespace foundation {

// The platform log (NSLog on Apple platforms): writes `message` to stderr as one line, prefixed
// with the local time, the process name, the pid and the thread id. Each line is written whole
// by one write(2), so lines from several threads never interleave. Lines held by HoldLog are
// written first, in the same write.
void Log(std::string_view message);

// Stamps the line of `message` now and holds it, to be written with every line held by then in
// one write by the next Log or WriteHeldLog, whichever comes first. For a thread that logs many
// lines in a row and knows when they must be out: a write per line costs more than the line.
// Held lines are written before any later line, when they grow past a bound, and at exit; a
// forked child drops those of its parent, which writes them.
void HoldLog(std::string_view message);

// Writes the held lines, if any, in one write.
void WriteHeldLog();

// The same line as Log of `first` followed by `second`, made in a fixed buffer on the stack and
// written by one write(2): for reporting a failure where memory may have run out, so the report
// cannot fail in turn. A line longer than the buffer (about 1 KB) is cut short. Lines held by
// then are written first.
void LogWithoutAllocating(std::string_view first, std::string_view second = {}) noexcept;

}  // namespace foundation
