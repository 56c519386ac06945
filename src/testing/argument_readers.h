#pragma once

// The TestSession arguments that are not plain data: transaction and product identifiers, store
// API names and StoreKit configurations. Each refusal is a script error naming the argument.

#include <node_api.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "local_store/local_store.h"
#include "napi/arguments.h"
#include "napi/guard.h"
#include "napi/values.h"

namespace testing_addon {

// The shared Node-API checks, by their short names: each failure becomes a C++ exception inside
// a callback and a script error at its boundary.
using nodeapi::Boolean;
using nodeapi::Check;
using nodeapi::GetProperty;
using nodeapi::Guarded;
using nodeapi::IsNullish;
using nodeapi::Null;
using nodeapi::PendingException;
using nodeapi::RangeError;
using nodeapi::ReadBool;
using nodeapi::ReadNumber;
using nodeapi::ReadString;
using nodeapi::ScriptError;
using nodeapi::String;
using nodeapi::TypeError;
using nodeapi::TypeOf;
using nodeapi::Undefined;

// A refusal of the session: a plain Error with `message`.
[[noreturn]] inline void Fail(const std::string& message) { throw nodeapi::PlainError(message); }

// `this`, the first four arguments and new.target.
using CallInfo = nodeapi::Arguments<4>;
inline CallInfo GetCallInfo(napi_env env, napi_callback_info info) {
  return nodeapi::ReadArguments<4>(env, info);
}

// Transaction ids cross as decimal strings (they may exceed 2^53), safe integers or BigInts.
std::uint64_t ReadTransactionID(napi_env env, napi_value value);
// A file's path: a string without a NUL character.
std::string ReadPath(napi_env env, napi_value value, const std::string& what);
std::string ReadProductID(napi_env env, napi_value value);
local_store::StoreApi ReadApi(napi_env env, napi_value value);
// A configuration named by path or given as parsed JSON; every fault names its `source`, which
// this sets.
nlohmann::json ReadConfigurationArgument(napi_env env, napi_value value, std::string& source);

}  // namespace testing_addon
