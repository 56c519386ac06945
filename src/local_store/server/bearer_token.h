#pragma once

// The store's server side (see signed_payloads.h). This file: how the App Store Server API
// authorises a request: an ES256 JWT bearer token of a registered API key, for the app's bundle
// id, with the audience "appstoreconnect-v1", not expired.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace local_store {

// An API key of App Store Connect, by its public half.
class ServerApiKey {
 public:
  // Throws std::invalid_argument when `publicKeyPem` is not a P-256 public key (PEM).
  ServerApiKey(std::string keyID, std::string issuerID, const std::string& publicKeyPem);
  ~ServerApiKey();
  ServerApiKey(const ServerApiKey&) = delete;
  ServerApiKey& operator=(const ServerApiKey&) = delete;

  const std::string& keyID() const { return keyID_; }
  const std::string& issuerID() const { return issuerID_; }
  // Whether the 64-byte R || S signature is this key's ECDSA signature of SHA-256(`signed`).
  bool verifies(std::string_view signed_, const std::vector<std::uint8_t>& signature) const;

 private:
  std::string keyID_;
  std::string issuerID_;
  struct Key;
  std::unique_ptr<Key> key_;
};

// The keys registered for the process's store; a key id registered again replaces its key.
class ServerApiKeys {
 public:
  static ServerApiKeys& shared();
  void add(std::shared_ptr<const ServerApiKey> key);
  std::shared_ptr<const ServerApiKey> find(const std::string& keyID) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<const ServerApiKey>> keys_;
};

// Why a token was refused; none when it authorises the request.
std::optional<std::string> RefuseBearerToken(std::string_view authorization,
                                             const ServerApiKeys& keys, const std::string& bundleID,
                                             std::int64_t nowSeconds);

}  // namespace local_store
