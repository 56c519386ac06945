#pragma once

// Reading back what the platform library writes in the URL-safe base64 alphabet (the parts of a
// JWS), as a verifier on the other side does.

#include <optional>
#include <string_view>

#include "foundation/base64.h"

namespace foundation {

// The URL-safe alphabet without padding (RFC 4648 section 5); a standard-alphabet character, a
// "=" or a length that leaves a single character over gives none.
std::optional<Bytes> Base64UrlDecode(std::string_view text);

}  // namespace foundation
