#pragma once

// The texts and errors with which the local store refuses a call.

#include <stdexcept>
#include <string>

#include "billing/store_kit.h"
#include "foundation/error_description.h"

namespace local_store {

inline std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

[[noreturn]] inline void Unknown(const char* what, const std::string& id) {
  throw std::invalid_argument("Unknown " + std::string(what) + " " + Quoted(id));
}

inline storekit::StoreError PurchaseError(storekit::StoreError::PurchaseCode code,
                                          std::string description) {
  return storekit::StoreError(storekit::StoreError::Domain::purchase, code, std::move(description));
}

// A store error without a text of its own reads as Apple platforms word it.
inline storekit::StoreError WithDescription(const storekit::StoreError& error) {
  const bool storeKit = error.domain() == storekit::StoreError::Domain::storeKit;
  return storekit::StoreError(
      error.domain(), error.code(),
      foundation::GenericErrorDescription(
          storeKit ? "StoreKit.StoreKitError" : "StoreKit.Product.PurchaseError", error.code()));
}

inline std::string VerificationDescription(const std::string& caseName) {
  return "The transaction failed verification (" + caseName + ").";
}

}  // namespace local_store
