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

}  // namespace foundation
