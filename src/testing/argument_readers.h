#pragma once

// The TestSession arguments that are not plain data: transaction and product identifiers, store
// API names and StoreKit configurations. Each refusal is a script error naming the argument.

#include <node_api.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "local_store/local_store.h"

namespace testing_addon {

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
