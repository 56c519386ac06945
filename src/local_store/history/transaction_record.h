#pragma once

// A transaction record and the questions every part asks of one. Used by every part of the store
// and by the testing addon.

#include <cstdint>
#include <optional>
#include <string>

#include "billing/store_kit.h"
#include "local_store/catalogue/configuration.h"

namespace local_store {

// One transaction of the store's history with the state a test can see, after SKTestTransaction.
struct TransactionRecord {
  storekit::Transaction transaction;  // jsonRepresentation set
  storekit::SharedString jwsRepresentation;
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
  std::string appTransactionID;  // the app download's, as last signed (none: left out)

  // Renewal state, kept on the latest transaction of a subscription (none of it is signed).
  std::optional<std::string> renewalProductID;        // the next renewal's product when another one
  std::optional<storekit::Date> billingRetryEndDate;  // a renewal failed: billing retry until then
  std::optional<storekit::Date> gracePeriodExpirationDate;  // access kept until then in retry
  std::optional<std::int64_t> expirationReason;      // raw RenewalInfo.ExpirationReason, once known
  std::optional<foundation::Decimal> priceIncrease;  // the price a pending increase asks for
  bool priceIncreaseConsented = false;               // ... and the customer agreed to it
  std::optional<foundation::Decimal> regularPrice;   // agreed in an increase; else the catalogue's
};

inline bool IsRevoked(const TransactionRecord& record) {
  return record.transaction.revocationDate.has_value();
}

// The end of access: the expiration, or the end of a billing grace period after it.
inline std::optional<storekit::Date> AccessEnd(const TransactionRecord& record) {
  const auto& expiration = record.transaction.expirationDate;
  const auto& grace = record.gracePeriodExpirationDate;
  if (expiration && grace && *grace > *expiration) return grace;
  return expiration;
}

// When the store next acts on a renewing subscription: at its expiration, or in billing retry at
// the end of the retry period.
inline std::optional<storekit::Date> RenewalDue(const TransactionRecord& record) {
  if (record.billingRetryEndDate) return record.billingRetryEndDate;
  return record.transaction.expirationDate;
}

// Counts as bought: not waiting for approval and not interrupted.
inline bool IsEffective(const TransactionRecord& record) {
  return !record.pendingAskToBuyConfirmation && !record.hasPurchaseIssue;
}

}  // namespace local_store
