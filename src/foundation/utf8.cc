#include "foundation/utf8.h"

#include <unicode/unistr.h>

namespace foundation {

DecodedText DecodeUtf8Replacing(std::span<const std::uint8_t> bytes) {
  const icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(
      reinterpret_cast<const char*>(bytes.data()), static_cast<int32_t>(bytes.size())));
  DecodedText decoded;
  text.toUTF8String(decoded.utf8);
  decoded.utf16.assign(text.getBuffer(), static_cast<std::size_t>(text.length()));
  return decoded;
}

}  // namespace foundation
