#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace foundation {

using Bytes = std::vector<std::uint8_t>;

// Standard base64 (RFC 4648 section 4) with "=" padding, as one line.
std::string Base64Encode(std::span<const std::uint8_t> bytes);
std::string Base64Encode(std::string_view bytes);

// Strict decoding: any character outside the alphabet (whitespace and line breaks included), a
// misplaced "=" or a length that is not a multiple of four gives none.
std::optional<Bytes> Base64DecodeStrict(std::string_view text);

// The URL-safe alphabet without padding (RFC 4648 section 5), as JWS uses it.
std::string Base64UrlEncode(std::span<const std::uint8_t> bytes);
std::string Base64UrlEncode(std::string_view bytes);
// Appends the URL-safe form to `out`, so that a text made of several parts (a JWS) is built in
// one allocation; `Base64UrlLength` is what it adds.
void AppendBase64Url(std::string& out, std::span<const std::uint8_t> bytes);
void AppendBase64Url(std::string& out, std::string_view bytes);
constexpr std::size_t Base64UrlLength(std::size_t bytes) { return (4 * bytes + 2) / 3; }
// The URL-safe alphabet without padding (RFC 4648 section 5), as a JWS's parts and the Server
// API's paging tokens carry it; a standard-alphabet character, a "=" or a length that leaves a
// single character over gives none.
std::optional<Bytes> Base64UrlDecode(std::string_view text);

}  // namespace foundation
