#pragma once

// What a purchase asks for, whoever made it: the app through purchase() or a test through
// buyProduct. Read by the purchase decision; made by the store's purchase calls.

#include <cstdint>
#include <optional>
#include <string>

#include "billing/store_kit.h"
#include "local_store/catalogue/configuration.h"

namespace local_store {

struct PurchaseTerms {
  std::int64_t quantity = 1;
  std::optional<storekit::PromotionalOfferOption> promotionalOffer;
  std::optional<std::string> codeOffer;  // the reference name of an offer code being redeemed
  // A promotional or win-back offer that a test names through buyProduct. Bought outside the
  // app, as SKTestSession buys, it needs no signature; its eligibility is the app's.
  struct NamedOffer {
    storekit::SubscriptionOfferType type;
    std::string id;
  };
  std::optional<NamedOffer> namedOffer;
  std::optional<storekit::Uuid> appAccountToken;
  bool askToBuy = false;
  bool inApp = true;  // made through purchase(): answered to the app, not repeated on updates
  bool familyShared = false;
  // A purchase dated in the past (buyProduct's purchaseDate); none: now.
  std::optional<storekit::Date> purchaseDate;
  // The new transaction's, made before the store's lock is taken: they depend on nothing in it.
  storekit::Uuid deviceVerificationNonce = foundation::RandomUuid();
  storekit::Bytes deviceVerification;
};

// A purchase that reads nothing of the history and changes nothing in it but its new record (a
// consumable, or a non-renewing subscription outside any group), so it may be signed while later
// purchases are decided.
inline bool PurchaseReadsNoHistory(const ProductDefinition& definition) {
  return (definition.type == storekit::ProductType::consumable() ||
          definition.type == storekit::ProductType::nonRenewable()) &&
         !definition.subscriptionGroupID;
}

// The part of the history that a purchase of the product reads to decide and changes as it takes
// effect: its subscription group (whose records each other's original ids, offers and renewals
// depend on), or else the product alone (a non-consumable owned once). Purchases of one scope are
// decided on what is stored, one after another; those of different scopes pass each other.
inline std::string HistoryScope(const ProductDefinition& definition) {
  if (definition.subscriptionGroupID) return "group " + *definition.subscriptionGroupID;
  return "product " + definition.id;
}

}  // namespace local_store
