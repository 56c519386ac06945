#pragma once

// The testing addon's Node-API value helpers, on the shared guard and argument checks: each
// failure becomes a C++ exception inside a callback and a script error at its boundary.

#include <node_api.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "local_store/catalogue/json_text.h"
#include "napi/arguments.h"
#include "napi/guard.h"
#include "script_values/script_limits.h"

namespace testing_addon {

using nodeapi::Check;
using nodeapi::Guarded;
using nodeapi::PendingException;
using nodeapi::RangeError;
using nodeapi::ScriptError;
using nodeapi::TypeError;
using nodeapi::TypeOf;

[[noreturn]] inline void Fail(const std::string& message) { throw nodeapi::PlainError(message); }

// `this`, the first four arguments and new.target.
using CallInfo = nodeapi::Arguments<4>;
inline CallInfo GetCallInfo(napi_env env, napi_callback_info info) {
  return nodeapi::ReadArguments<4>(env, info);
}

inline bool IsNullish(napi_env env, napi_value value) {
  const auto type = TypeOf(env, value);
  return type == napi_undefined || type == napi_null;
}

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

inline napi_value String(napi_env env, const std::string& text) {
  if (text.size() > corvane::kLongestScriptString)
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

// The global JSON object's `method` applied to `argument`.
inline napi_value CallJson(napi_env env, const char* method, napi_value argument) {
  napi_value global;
  Check(env, napi_get_global(env, &global));
  napi_value json = GetProperty(env, global, "JSON");
  napi_value function = GetProperty(env, json, method);
  napi_value result;
  Check(env, napi_call_function(env, json, function, 1, &argument, &result));
  return result;
}

// A script value's JSON text (through JSON.stringify, so plain data only).
inline std::string JsonText(napi_env env, napi_value value, const std::string& what) {
  napi_value text = CallJson(env, "stringify", value);
  if (TypeOf(env, text) != napi_string) throw TypeError(what + " must be plain data");
  return ReadString(env, text, what);
}

// A script value as JSON. Script strings may hold lone surrogates, which JSON.stringify escapes
// and which are no Unicode text: such a value is of the wrong type.
inline nlohmann::json ToJson(napi_env env, napi_value value, const std::string& what) {
  try {
    return local_store::ParseJsonText(JsonText(env, value, what));
  } catch (const local_store::JsonTextError& error) {
    if (error.kind == local_store::JsonTextError::Kind::numberRange)
      throw RangeError(error.scriptPath(what) + ": " + error.what());
    throw TypeError(error.scriptPath(what) + " " + error.what());
  }
}

// JSON as a fresh plain script value (through JSON.parse): enumerable, writable properties.
template <class Json>
napi_value FromJson(napi_env env, const Json& json) {
  return CallJson(env, "parse", String(env, json.dump()));
}

}  // namespace testing_addon
