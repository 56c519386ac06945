#include "foundation/base64.h"

#include <openssl/evp.h>

#include <algorithm>

namespace foundation {
namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string Base64Encode(std::string_view bytes) {
  return Base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::optional<Bytes> Base64DecodeStrict(std::string_view text) {
  // EVP_DecodeBlock skips leading and trailing whitespace, so the alphabet is checked first.
  if (text.size() % 4 != 0) return std::nullopt;
  const std::size_t padding = text.ends_with("==") ? 2 : text.ends_with('=') ? 1 : 0;
  const std::string_view body = text.substr(0, text.size() - padding);
  if (!std::all_of(body.begin(), body.end(),
                   [](char c) { return kAlphabet.find(c) != std::string_view::npos; })) {
    return std::nullopt;
  }
  Bytes out(3 * (text.size() / 4));
  const int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

std::string Base64UrlEncode(std::span<const std::uint8_t> bytes) {
  std::string text;
  AppendBase64Url(text, bytes);
  return text;
}

std::string Base64UrlEncode(std::string_view bytes) {
  return Base64UrlEncode(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void AppendBase64Url(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  out.resize(start + 4 * ((bytes.size() + 2) / 3));
  auto* const begin = reinterpret_cast<unsigned char*>(out.data() + start);
  EVP_EncodeBlock(begin, bytes.data(), static_cast<int>(bytes.size()));
  out.resize(start + Base64UrlLength(bytes.size()));  // drops the padding
  std::replace(out.begin() + start, out.end(), '+', '-');
  std::replace(out.begin() + start, out.end(), '/', '_');
}

void AppendBase64Url(std::string& out, std::string_view bytes) {
  AppendBase64Url(out,
                  std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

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
