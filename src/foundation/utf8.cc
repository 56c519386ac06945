#include "foundation/utf8.h"

#include <unicode/unistr.h>

namespace foundation {
namespace {

icu::UnicodeString Decode(std::span<const std::uint8_t> bytes) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<int32_t>(bytes.size())));
}

}  // namespace

std::string DecodeUtf8Replacing(std::span<const std::uint8_t> bytes) {
  std::string out;
  Decode(bytes).toUTF8String(out);
  return out;
}

std::u16string DecodeUtf8ReplacingToUtf16(std::span<const std::uint8_t> bytes) {
  const icu::UnicodeString text = Decode(bytes);
  return std::u16string(text.getBuffer(), static_cast<std::size_t>(text.length()));
}

}  // namespace foundation
