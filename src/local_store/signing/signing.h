#pragma once

// The local store's signing identity: a root, an intermediate and a leaf certificate with P-256
// keys, made at first use, and the ES256 compact JWS of the records it signs, as the App Store
// signs transactions (header "alg" ES256 and the "x5c" chain leaf first).
// Used by the store and its signing queue; tests verify tokens against its root.

#include <string>
#include <string_view>

#include "billing/store_kit.h"

namespace local_store {

// SHA-384 of the lower-case nonce text followed by the device identifier's text, as the App Store
// computes deviceVerification.
storekit::Bytes DeviceVerification(const storekit::Uuid& device, const storekit::Uuid& nonce);

class SigningIdentity {
 public:
  // The process-wide identity; its keys are made on the first call and never leave the process.
  static SigningIdentity& shared();

  // The compact JWS of `payload` (the JSON text): header.payload.signature, base64url, with the
  // signature as the 64-byte R || S of ECDSA over SHA-256.
  std::string sign(std::string_view payload) const;
  // The root certificate, PEM, for verifying the chain.
  const std::string& rootCertificatePem() const { return rootPem_; }

  ~SigningIdentity();
  SigningIdentity(const SigningIdentity&) = delete;
  SigningIdentity& operator=(const SigningIdentity&) = delete;

 private:
  SigningIdentity();
  struct Keys;
  Keys* keys_;
  std::string header_;  // base64url of the header JSON
  std::string rootPem_;
};

}  // namespace local_store
