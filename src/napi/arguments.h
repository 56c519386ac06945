#pragma once

// The arguments of a callback, and the checks every binding makes of them. Each check throws
// one fixed text, given by its caller, as a ScriptError.

#include <node_api.h>

#include <algorithm>
#include <array>
#include <cstddef>

#include "napi/guard.h"

namespace nodeapi {

// `this`, the first Count arguments (a missing one is null) and new.target.
template <std::size_t Count>
struct Arguments {
  napi_value self = nullptr;
  std::array<napi_value, Count> values{};
  std::size_t count = 0;  // how many the caller passed, up to Count
  napi_value newTarget = nullptr;

  napi_value arg(std::size_t i) const { return i < Count ? values[i] : nullptr; }
};

template <std::size_t Count>
Arguments<Count> ReadArguments(napi_env env, napi_callback_info info) {
  Arguments<Count> arguments;
  std::size_t count = Count;
  napi_get_cb_info(env, info, &count, arguments.values.data(), &arguments.self, nullptr);
  arguments.count = std::min(count, Count);
  napi_get_new_target(env, info, &arguments.newTarget);
  return arguments;
}

// The script type of `value`; a missing value (null) is undefined.
inline napi_valuetype TypeOf(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (value) napi_typeof(env, value, &type);
  return type;
}

// Throws `error` unless `value` is of script type `type`; gives `value`.
inline napi_value Expect(napi_env env, napi_value value, napi_valuetype type,
                         const ScriptError& error) {
  if (TypeOf(env, value) != type) throw error;
  return value;
}

}  // namespace nodeapi
