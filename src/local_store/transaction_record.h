#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "billing/store_kit.h"
#include "local_store/configuration.h"

namespace local_store {

// One transaction of the store's history with the state a test can see, after SKTestTransaction.
struct TransactionRecord {
  storekit::Transaction transaction;  // jsonRepresentation set
  std::string jwsRepresentation;
  std::string transactionReason;  // "PURCHASE" or "RENEWAL"
  foundation::Decimal price;      // what was charged per item (the offer's price under an offer)
  std::string currencyCode;
  std::string storefront;
  bool finished = false;
  bool pendingAskToBuyConfirmation = false;
  bool hasPurchaseIssue = false;         // an interrupted purchase not yet resolved
  bool autoRenewEnabled = false;         // set on the latest transaction of a renewing subscription
  std::optional<OfferDefinition> offer;  // the offer it was bought or renewed under
  std::int64_t offerPeriodsLeft = 0;     // renewals that still carry this transaction's offer
  StoreEnvironment environment = StoreEnvironment::xcode;  // as last signed
};

inline bool IsRevoked(const TransactionRecord& record) {
  return record.transaction.revocationDate.has_value();
}

// Counts as bought: not waiting for approval and not interrupted.
inline bool IsEffective(const TransactionRecord& record) {
  return !record.pendingAskToBuyConfirmation && !record.hasPurchaseIssue;
}

}  // namespace local_store
