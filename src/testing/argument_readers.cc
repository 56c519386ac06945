#include "testing/argument_readers.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>

#include "local_store/catalogue/json_text.h"
#include "testing/script_json.h"

namespace testing_addon {

using local_store::StoreApi;
using nlohmann::json;

std::uint64_t ReadTransactionID(napi_env env, napi_value value) {
  switch (TypeOf(env, value)) {
    case napi_string: {
      const std::string text = ReadString(env, value, "transaction id");
      std::uint64_t id = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
      if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
          text[0] == '+')
        throw RangeError("transaction id \"" + text +
                         "\" is not a decimal unsigned 64-bit integer");
      return id;
    }
    case napi_number: {
      const double number = ReadNumber(env, value, "transaction id");
      if (!(number >= 0 && number <= 9007199254740991.0) ||
          number != static_cast<double>(static_cast<std::uint64_t>(number)))
        throw RangeError("transaction id " + json(number).dump() +
                         " is not a safe non-negative integer; pass it as a decimal string");
      return static_cast<std::uint64_t>(number);
    }
    case napi_bigint: {
      std::uint64_t id = 0;
      bool lossless = false;
      Check(env, napi_get_value_bigint_uint64(env, value, &id, &lossless));
      if (!lossless) throw RangeError("transaction id is not an unsigned 64-bit integer");
      return id;
    }
    default:
      throw TypeError("transaction id must be a decimal string, a number or a BigInt");
  }
}

std::string ReadPath(napi_env env, napi_value value, const std::string& what) {
  std::string path = ReadString(env, value, what);
  // The system would read the name only up to it, a file other than the one named.
  if (path.find('\0') != std::string::npos)
    throw TypeError(what + " must be a path without a NUL character");
  return path;
}

std::string ReadProductID(napi_env env, napi_value value) {
  std::string id = ReadString(env, value, "productId");
  if (id.empty()) throw TypeError("productId must not be empty");
  return id;
}

StoreApi ReadApi(napi_env env, napi_value value) {
  const std::string api = ReadString(env, value, "api");
  if (auto named = local_store::StoreApiNamed(api)) return *named;
  throw RangeError("api must be a case of SKTestSession.StoreKitAPI, such as \"purchase\", not \"" +
                   api + "\"");
}

namespace {

// A configuration's JSON text; a refusal is a configuration error of `source`, at its place.
nlohmann::json ParseConfigurationText(const std::string& text, const std::string& source) {
  try {
    return local_store::ParseJsonText(text);
  } catch (const local_store::JsonTextError& error) {
    if (error.kind == local_store::JsonTextError::Kind::syntax)
      Fail(source + ": not JSON: " + error.what());
    Fail(source + ": " + error.pointer() + ": " + error.what());
  }
}

}  // namespace

nlohmann::json ReadConfigurationArgument(napi_env env, napi_value value, std::string& source) {
  if (TypeOf(env, value) == napi_string) {
    const std::string path = ReadPath(env, value, "configuration");
    source = "StoreKit configuration " + path;
    std::string text;
    try {
      text = local_store::ReadConfigurationFile(path);
    } catch (const std::runtime_error& error) {
      Fail("Cannot read " + source + ": " + error.what());
    }
    return ParseConfigurationText(text, source);
  }
  if (TypeOf(env, value) != napi_object)
    throw TypeError("configuration must be a path to a .storekit file or its parsed JSON");
  source = "StoreKit configuration";
  return ParseConfigurationText(JsonText(env, value, "configuration"), source);
}

}  // namespace testing_addon
