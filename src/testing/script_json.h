#pragma once

// Plain data between script values and JSON, through the engine's own JSON object, so that a
// TestSession argument or answer has exactly the shape JSON.parse and JSON.stringify give it.

#include <node_api.h>

#include <nlohmann/json.hpp>
#include <string>

#include "local_store/catalogue/json_text.h"
#include "napi/arguments.h"
#include "napi/guard.h"
#include "napi/values.h"

namespace testing_addon {

// The global JSON object's `method` applied to `argument`.
inline napi_value CallJson(napi_env env, const char* method, napi_value argument) {
  napi_value global;
  nodeapi::Check(env, napi_get_global(env, &global));
  napi_value json = nodeapi::GetProperty(env, global, "JSON");
  napi_value function = nodeapi::GetProperty(env, json, method);
  napi_value result;
  nodeapi::Check(env, napi_call_function(env, json, function, 1, &argument, &result));
  return result;
}

// A script value's JSON text (through JSON.stringify, so plain data only).
inline std::string JsonText(napi_env env, napi_value value, const std::string& what) {
  napi_value text = CallJson(env, "stringify", value);
  if (nodeapi::TypeOf(env, text) != napi_string)
    throw nodeapi::TypeError(what + " must be plain data");
  return nodeapi::ReadString(env, text, what);
}

// A script value as JSON. Script strings may hold lone surrogates, which JSON.stringify escapes
// and which are no Unicode text: such a value is of the wrong type.
inline nlohmann::json ToJson(napi_env env, napi_value value, const std::string& what) {
  try {
    return local_store::ParseJsonText(JsonText(env, value, what));
  } catch (const local_store::JsonTextError& error) {
    if (error.kind == local_store::JsonTextError::Kind::numberRange)
      throw nodeapi::RangeError(error.scriptPath(what) + ": " + error.what());
    throw nodeapi::TypeError(error.scriptPath(what) + " " + error.what());
  }
}

// JSON as a fresh plain script value (through JSON.parse): enumerable, writable properties.
template <class Json>
napi_value FromJson(napi_env env, const Json& json) {
  return CallJson(env, "parse", nodeapi::String(env, json.dump()));
}

}  // namespace testing_addon
