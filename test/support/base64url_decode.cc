#include "base64url_decode.h"

#include <algorithm>
#include <string>

namespace foundation {

std::optional<Bytes> Base64UrlDecode(std::string_view text) {
  if (text.find_first_of("+/=") != std::string_view::npos) return std::nullopt;
  std::string standard(text);
  std::replace(standard.begin(), standard.end(), '-', '+');
  std::replace(standard.begin(), standard.end(), '_', '/');
  if (standard.size() % 4 == 1) return std::nullopt;
  standard.append((4 - standard.size() % 4) % 4, '=');
  return Base64DecodeStrict(standard);
}

}  // namespace foundation
