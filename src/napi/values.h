#pragma once

// Script values made and read with their statuses checked, for callbacks that run in
// `Guarded`: a failed call throws (PendingException when the engine has an error pending), and a
// value of the wrong type is a TypeError naming `what`.

#include <node_api.h>

#include <cstddef>
#include <string>

#include "napi/arguments.h"
#include "napi/guard.h"

namespace nodeapi {

// The longest string the script engine makes: V8's String::kMaxLength on 64-bit hosts, Node's
// buffer.constants.MAX_STRING_LENGTH. Node-API offers no way to ask, and asking it for a longer
// one aborts the process instead of failing. A UTF-8 text of at most this many bytes always fits.
inline constexpr std::size_t kLongestScriptString = (std::size_t{1} << 29) - 24;

inline bool IsNullish(napi_env env, napi_value value) {
  const auto type = TypeOf(env, value);
  return type == napi_undefined || type == napi_null;
}

// The whole text, embedded NULs included.
inline std::string ReadString(napi_env env, napi_value value, const std::string& what) {
  if (TypeOf(env, value) != napi_string) throw TypeError(what + " must be a string");
  std::size_t length = 0;
  Check(env, napi_get_value_string_utf8(env, value, nullptr, 0, &length));
  std::string text(length, '\0');
  Check(env, napi_get_value_string_utf8(env, value, text.data(), length + 1, &length));
  return text;
}

inline bool ReadBool(napi_env env, napi_value value, const std::string& what) {
  if (TypeOf(env, value) != napi_boolean) throw TypeError(what + " must be a boolean");
  bool result = false;
  Check(env, napi_get_value_bool(env, value, &result));
  return result;
}

inline double ReadNumber(napi_env env, napi_value value, const std::string& what) {
  if (TypeOf(env, value) != napi_number) throw TypeError(what + " must be a number");
  double result = 0;
  Check(env, napi_get_value_double(env, value, &result));
  return result;
}

// A text longer than the engine makes is a RangeError, not an abort.
inline napi_value String(napi_env env, const std::string& text) {
  if (text.size() > kLongestScriptString)
    throw RangeError("the answer is too large for the script engine");
  napi_value value;
  Check(env, napi_create_string_utf8(env, text.data(), text.size(), &value));
  return value;
}

inline napi_value Boolean(napi_env env, bool flag) {
  napi_value value;
  Check(env, napi_get_boolean(env, flag, &value));
  return value;
}

inline napi_value Undefined(napi_env env) {
  napi_value value;
  Check(env, napi_get_undefined(env, &value));
  return value;
}

inline napi_value Null(napi_env env) {
  napi_value value;
  Check(env, napi_get_null(env, &value));
  return value;
}

inline napi_value GetProperty(napi_env env, napi_value object, const char* name) {
  napi_value value;
  Check(env, napi_get_named_property(env, object, name, &value));
  return value;
}

}  // namespace nodeapi
