// Strict base64 against any text: what decodes is exactly the bytes that encode to a text of the
// same length, and any bytes come back unchanged through either alphabet.
#include <cstdlib>
#include <string_view>

#include "foundation/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace foundation;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto bytes = Base64DecodeStrict(text)) {
    const std::string again = Base64Encode(*bytes);
    if (again.size() != text.size() || Base64DecodeStrict(again) != bytes) std::abort();
    if (text.find_first_of(" \t\r\n") != std::string_view::npos) std::abort();
  }
  if (const auto bytes = Base64UrlDecode(text)) {
    if (Base64UrlDecode(Base64UrlEncode(*bytes)) != bytes) std::abort();
  }
  const std::span<const std::uint8_t> raw(data, size);
  const Bytes original(raw.begin(), raw.end());
  if (Base64DecodeStrict(Base64Encode(raw)) != original) std::abort();
  if (Base64UrlDecode(Base64UrlEncode(raw)) != original) std::abort();
  return 0;
}
