#pragma once

// Promotional offer signatures as the App Store checks them: ECDSA with SHA-256 by the
// developer's In-App Purchase key, DER-encoded, over the UTF-8 text of the app bundle id, key id,
// product id, offer id, app account token (empty when none), nonce and timestamp joined by
// U+2063 INVISIBLE SEPARATOR, with the token and the nonce in lower case. A signature keeps its
// offer open for 24 hours from its timestamp.
// Used by the catalogue (a configuration's key) and the purchase decision.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "billing/store_kit.h"

struct evp_pkey_st;

namespace local_store {

class OfferSigningKey {
 public:
  // The key named `keyID` from a P-256 private key in PKCS#8, as the PEM text of a .p8 file or
  // the base64 of its DER; none when the text is no such key. Only its public half is used.
  static std::optional<OfferSigningKey> fromPrivateKey(std::string keyID, std::string_view text);

  const std::string& keyID() const { return keyID_; }

  // Whether `offer` is signed by this key for `productID` of the app `bundleID`, bought by the
  // account `appAccountToken` at `now`.
  bool verifies(const storekit::PromotionalOfferOption& offer, const std::string& bundleID,
                const std::string& productID, const std::optional<storekit::Uuid>& appAccountToken,
                storekit::Date now) const;

 private:
  OfferSigningKey(std::string keyID, std::shared_ptr<evp_pkey_st> key)
      : keyID_(std::move(keyID)), key_(std::move(key)) {}

  std::string keyID_;
  std::shared_ptr<evp_pkey_st> key_;
};

}  // namespace local_store
