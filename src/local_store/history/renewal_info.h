#pragma once

// A subscription's renewal state as StoreKit's Product.SubscriptionInfo.Status and RenewalInfo
// give it, read from the latest transaction of the subscription.
// Used by the store and the testing addon.

#include <cstdint>
#include <optional>
#include <string>

#include "local_store/history/transaction_record.h"

namespace local_store {

// Raw values of RenewalInfo.ExpirationReason (as the App Store's expirationIntent).
namespace expiration_reason {
inline constexpr std::int64_t autoRenewDisabled = 1;
inline constexpr std::int64_t billingError = 2;
inline constexpr std::int64_t didNotConsentToPriceIncrease = 3;
inline constexpr std::int64_t productUnavailable = 4;
}  // namespace expiration_reason

// Raw values of Product.SubscriptionInfo.RenewalState.
enum class RenewalState : std::int64_t {
  subscribed = 1,
  expired = 2,
  inBillingRetryPeriod = 3,
  inGracePeriod = 4,
  revoked = 5,
};

struct RenewalInfo {
  std::uint64_t originalTransactionID = 0;
  std::uint64_t transactionID = 0;  // the latest transaction
  std::string currentProductID;
  RenewalState state = RenewalState::subscribed;
  bool willAutoRenew = false;
  std::string autoRenewPreference;               // the product the next renewal is of
  std::optional<std::int64_t> expirationReason;  // once expired
  bool isInBillingRetry = false;
  std::optional<storekit::Date> gracePeriodExpirationDate;
  std::optional<std::int64_t> priceIncreaseStatus;  // 0 awaiting consent, 1 agreed
  std::optional<storekit::Date> renewalDate;        // while it renews
};

RenewalInfo RenewalInfoOf(const TransactionRecord& latest, storekit::Date now);

}  // namespace local_store
