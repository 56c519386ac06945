#pragma once

// The App Store environment named in the payloads the local store signs. "Xcode" is what StoreKit
// Testing in Xcode signs, and server libraries accept it without checking the chain; under
// "Sandbox" they verify the chain and the signature, so a server's real path runs.
// Used by the settings, the store and the testing addon.

#include <optional>
#include <string_view>

namespace local_store {

enum class StoreEnvironment { xcode, sandbox };

inline std::string_view EnvironmentName(StoreEnvironment environment) {
  return environment == StoreEnvironment::sandbox ? "Sandbox" : "Xcode";
}

inline std::optional<StoreEnvironment> EnvironmentNamed(std::string_view name) {
  if (name == "Xcode") return StoreEnvironment::xcode;
  if (name == "Sandbox") return StoreEnvironment::sandbox;
  return std::nullopt;
}

}  // namespace local_store
