#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace foundation {

// Bytes decoded as UTF-8, every ill-formed sequence replaced with U+FFFD: the text as well-formed
// UTF-8, and as UTF-16 for a script engine that would otherwise decode the UTF-8 itself.
struct DecodedText {
  std::string utf8;
  std::u16string utf16;
};
DecodedText DecodeUtf8Replacing(std::span<const std::uint8_t> bytes);

}  // namespace foundation
