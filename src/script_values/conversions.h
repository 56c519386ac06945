#pragma once

// The primitives that every message uses to cross between native and script values.

#include <node_api.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace corvane {

// A number box: a signed or unsigned 64-bit integer, a double or a truth value.
class Number {
 public:
  static Number integer(std::int64_t value) { return Number(value); }
  // Transaction identifiers are unsigned: one above 2^63 stays positive.
  static Number unsignedInteger(std::uint64_t value) { return Number(value); }
  static Number real(double value) { return Number(value); }
  static Number boolean(bool value) { return Number(value); }

  double doubleValue() const;
  // A double is truncated toward zero and saturates at the ends of the range; NaN gives 0.
  std::int64_t int64Value() const;
  // The two's-complement reading of the integer: -1 reads as 2^64 - 1.
  std::uint64_t uint64Value() const { return static_cast<std::uint64_t>(int64Value()); }
  bool boolValue() const;

  bool operator==(const Number&) const = default;

 private:
  using Value = std::variant<std::int64_t, std::uint64_t, double, bool>;
  explicit Number(Value value) : value_(value) {}
  Value value_;
};

// Text converter: a script string that ends at the text's first NUL. A text longer than the
// engine's longest string throws std::length_error, and the answer it belongs to rejects.
napi_value StringToNapiValue(napi_env env, std::string_view text);

// What writing a text as a script string looks for first: where the string ends (the text's
// first NUL) and whether the bytes up to there are ASCII. A long text made on a worker has it
// worked out there, so that the script thread only copies the text.
struct ScriptStringForm {
  std::size_t length = 0;
  bool ascii = true;
};
ScriptStringForm ScriptStringFormOf(std::string_view text);
// StringToNapiValue of `text`, whose form is `form`.
napi_value StringToNapiValue(napi_env env, std::string_view text, ScriptStringForm form);

// A text with its UTF-16 form, which whoever made it (a worker, for an answer) decoded ahead when
// it is not ASCII: the engine's UTF-8 decoding costs the script thread several times the copy of
// UTF-16 text. It writes the same string as StringToNapiValue of the text.
class ScriptText {
 public:
  // Implicit: a text as it is, decoded on the script thread.
  ScriptText(std::string text) : text_(std::move(text)) {}
  ScriptText(const char* text) : text_(text) {}
  // `utf16` is the same text as UTF-16.
  ScriptText(std::string text, std::u16string utf16);

  const std::string& text() const { return text_; }
  napi_value toNapiValue(napi_env env) const;

 private:
  std::string text_;
  std::u16string utf16_;  // up to the first NUL; empty when the text is ASCII or not given
  bool decoded_ = false;
};

// Number converter: an integral value through napi_create_int64, any other through
// napi_create_double. Never a BigInt.
napi_value NumberToNapiValue(napi_env env, const Number& number);
void BooleanToNapiValueWithEnv(bool value, napi_env env, napi_value* result);

// Request readers. A value of the wrong script type (undefined and null included) gives none;
// the parser then gives none and the call fails with "failed to parse request".
// Text reader: the string up to its first U+0000.
std::optional<std::string> StringFromNapiValue(napi_env env, napi_value value);
// Integers: a fraction is truncated toward zero; NaN and the infinities give 0.
std::optional<std::int64_t> Int64FromNapiValue(napi_env env, napi_value value);
std::optional<bool> BoolFromNapiValue(napi_env env, napi_value value);

bool IsUndefined(napi_env env, napi_value value);
napi_value Undefined(napi_env env);
napi_value GetNamedProperty(napi_env env, napi_value object, const char* name);

// An optional text as owned UTF-8 bytes, up to the first NUL.
std::optional<std::string> NSStringToOptionalStdString(const std::optional<std::string>& text);

}  // namespace corvane
