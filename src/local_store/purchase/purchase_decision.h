#pragma once

// The decision of a purchase: from the history, the catalogue, the settings and a time, what the
// purchase answers or the new record it makes. A pure, const step: it changes nothing, so it may
// run under the store's shared lock, side by side with other decisions, and be tested without a
// store. The store commits what it decides (purchase_commit.cc). Called by the store's purchase
// calls and by tests.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "local_store/catalogue/configuration.h"
#include "local_store/catalogue/product_catalogue.h"
#include "local_store/history/transaction_history.h"
#include "local_store/history/transaction_record.h"
#include "local_store/purchase/purchase_terms.h"

namespace local_store {

// What the simulated purchase sheet answers.
enum class PurchaseDialogAnswer { confirm, cancel };

// What a decision reads; every part is the caller's and stays still while it decides.
struct PurchaseInputs {
  const TransactionHistory& history;
  const ProductCatalogue& catalogue;
  const Settings& settings;
  PurchaseDialogAnswer dialogAnswer = PurchaseDialogAnswer::confirm;
  const std::optional<OfferSigningKey>& offerSigningKey;
  const std::string& bundleID;
  storekit::Date now;
};

namespace purchase_decision {
// The customer cancelled the purchase sheet.
struct Cancelled {};
// StoreKit answers with a transaction the customer already has: a non-consumable owned, or a
// subscription to the product that runs from an earlier transaction than the group's latest.
struct AlreadyOwned {
  std::uint64_t id;
};
// The running subscription of the group (its latest transaction `id`) renews next as
// `productID`: the same product bought again, or a downgrade or crossgrade that waits for the
// period to end.
struct RenewsAs {
  std::uint64_t id;
  std::string productID;
};
// A new transaction. Its id, web order line item id and signature are the commit's to give.
struct NewRecord {
  TransactionRecord record;
};
}  // namespace purchase_decision

using PurchaseDecision = std::variant<purchase_decision::Cancelled, purchase_decision::AlreadyOwned,
                                      purchase_decision::RenewsAs, purchase_decision::NewRecord>;

// Throws the store's purchase errors (a bad quantity, an unknown or ineligible offer, a bad offer
// signature) and std::invalid_argument for an offer code the product does not have.
PurchaseDecision DecidePurchase(const PurchaseInputs& inputs, const ProductDefinition& definition,
                                const PurchaseTerms& terms);

}  // namespace local_store
