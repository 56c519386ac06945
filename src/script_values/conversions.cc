#include "script_values/conversions.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "napi/values.h"

namespace corvane {

double Number::doubleValue() const {
  return std::visit([](auto v) { return static_cast<double>(v); }, value_);
}

std::int64_t Number::int64Value() const {
  return std::visit(
      [](auto v) -> std::int64_t {
        if constexpr (std::is_same_v<decltype(v), double>) {
          if (std::isnan(v)) return 0;
          if (v >= 0x1p63) return std::numeric_limits<std::int64_t>::max();
          if (v < -0x1p63) return std::numeric_limits<std::int64_t>::min();
        }
        return static_cast<std::int64_t>(v);
      },
      value_);
}

bool Number::boolValue() const {
  return std::visit([](auto v) { return v != 0; }, value_);
}

namespace {

// Whether every byte is below 0x80, eight at a time: most answer texts (JSON, JWS, identifiers)
// are ASCII, and an ASCII text is the same string read as Latin-1, which the engine copies
// instead of decoding.
bool IsAscii(const char* bytes, std::size_t length) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + sizeof high <= length; i += sizeof high) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, sizeof word);
    high |= word;
  }
  for (; i < length; ++i) high |= static_cast<unsigned char>(bytes[i]);
  return (high & 0x8080808080808080u) == 0;
}

// Its bytes bound its length in UTF-16 units, which the engine's limit counts.
void CheckScriptLength(std::string_view text) {
  if (text.size() > nodeapi::kLongestScriptString)
    throw std::length_error("the answer is too large for the script engine");
}

}  // namespace

ScriptStringForm ScriptStringFormOf(std::string_view text) {
  const char* bytes = text.data();
  const void* nul = std::memchr(bytes, '\0', text.size());
  const std::size_t length =
      nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - bytes) : text.size();
  return {length, IsAscii(bytes, length)};
}

napi_value StringToNapiValue(napi_env env, std::string_view text, ScriptStringForm form) {
  CheckScriptLength(text);
  napi_value result = nullptr;
  if (form.ascii) {
    napi_create_string_latin1(env, text.data(), form.length, &result);
  } else {
    napi_create_string_utf8(env, text.data(), form.length, &result);
  }
  return result;
}

napi_value StringToNapiValue(napi_env env, std::string_view text) {
  return StringToNapiValue(env, text, ScriptStringFormOf(text));
}

ScriptText::ScriptText(std::string text, std::u16string utf16) : text_(std::move(text)) {
  if (IsAscii(text_.data(), text_.size())) return;  // copied as Latin-1 anyway
  utf16_ = std::move(utf16);
  utf16_.resize(std::char_traits<char16_t>::length(utf16_.c_str()));
  decoded_ = true;
}

napi_value ScriptText::toNapiValue(napi_env env) const {
  if (!decoded_) return StringToNapiValue(env, text_);
  CheckScriptLength(text_);
  napi_value result = nullptr;
  napi_create_string_utf16(env, utf16_.data(), utf16_.size(), &result);
  return result;
}

napi_value NumberToNapiValue(napi_env env, const Number& number) {
  const double d = number.doubleValue();
  // An unsigned value above the signed range reads back negative as int64, so it goes out as
  // the nearest double.
  const std::int64_t i = number.int64Value();
  napi_value result = nullptr;
  if (d == static_cast<double>(i)) {
    napi_create_int64(env, i, &result);
  } else {
    napi_create_double(env, d, &result);
  }
  return result;
}

void BooleanToNapiValueWithEnv(bool value, napi_env env, napi_value* result) {
  napi_get_boolean(env, value, result);
}

std::optional<std::string> StringFromNapiValue(napi_env env, napi_value value) {
  std::size_t length = 0;
  if (napi_get_value_string_utf8(env, value, nullptr, 0, &length) != napi_ok) return std::nullopt;
  // Read in place: the engine writes the text and its terminating NUL over the string's own.
  std::string text(length, '\0');
  napi_get_value_string_utf8(env, value, text.data(), length + 1, &length);
  text.resize(std::strlen(text.c_str()));  // ends at the first NUL
  return text;
}

std::optional<std::int64_t> Int64FromNapiValue(napi_env env, napi_value value) {
  std::int64_t result = 0;
  if (napi_get_value_int64(env, value, &result) != napi_ok) return std::nullopt;
  return result;
}

std::optional<bool> BoolFromNapiValue(napi_env env, napi_value value) {
  bool result = false;
  if (napi_get_value_bool(env, value, &result) != napi_ok) return std::nullopt;
  return result;
}

bool IsUndefined(napi_env env, napi_value value) {
  bool equal = false;
  napi_strict_equals(env, value, Undefined(env), &equal);
  return equal;
}

napi_value Undefined(napi_env env) {
  napi_value undefined = nullptr;
  napi_get_undefined(env, &undefined);
  return undefined;
}

napi_value GetNamedProperty(napi_env env, napi_value object, const char* name) {
  napi_value value = nullptr;
  if (napi_get_named_property(env, object, name, &value) != napi_ok) return Undefined(env);
  return value;
}

std::optional<std::string> NSStringToOptionalStdString(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::string(text->c_str());
}

}  // namespace corvane
