#pragma once

#include <cstddef>

namespace corvane {

// The longest string the script engine makes: V8's String::kMaxLength on 64-bit hosts, Node's
// buffer.constants.MAX_STRING_LENGTH. Node-API offers no way to ask, and asking it for a longer
// one aborts the process instead of failing. A UTF-8 text of at most this many bytes always fits.
inline constexpr std::size_t kLongestScriptString = (std::size_t{1} << 29) - 24;

}  // namespace corvane
