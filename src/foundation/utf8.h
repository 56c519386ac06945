#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace foundation {

// Decodes bytes as UTF-8, replacing every ill-formed sequence with U+FFFD, and returns the text as
// well-formed UTF-8.
std::string DecodeUtf8Replacing(std::span<const std::uint8_t> bytes);
// The same text as UTF-16, for a script engine that would otherwise decode the UTF-8 itself.
std::u16string DecodeUtf8ReplacingToUtf16(std::span<const std::uint8_t> bytes);

}  // namespace foundation
