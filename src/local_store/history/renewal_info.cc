#include "local_store/history/renewal_info.h"

namespace local_store {

RenewalInfo RenewalInfoOf(const TransactionRecord& latest, storekit::Date now) {
  const storekit::Transaction& t = latest.transaction;
  RenewalInfo info;
  info.originalTransactionID = t.originalID;
  info.transactionID = t.id;
  info.currentProductID = t.productID;
  info.willAutoRenew = latest.autoRenewEnabled && !IsRevoked(latest);
  info.autoRenewPreference = latest.renewalProductID.value_or(t.productID);
  info.isInBillingRetry = latest.billingRetryEndDate.has_value();
  if (latest.gracePeriodExpirationDate && *latest.gracePeriodExpirationDate > now)
    info.gracePeriodExpirationDate = latest.gracePeriodExpirationDate;
  if (latest.priceIncrease) info.priceIncreaseStatus = latest.priceIncreaseConsented ? 1 : 0;
  if (info.willAutoRenew && !info.isInBillingRetry) info.renewalDate = t.expirationDate;

  const bool expired = !t.expirationDate || *t.expirationDate <= now;
  if (IsRevoked(latest)) {
    info.state = RenewalState::revoked;
  } else if (info.isInBillingRetry) {
    info.state = info.gracePeriodExpirationDate ? RenewalState::inGracePeriod
                                                : RenewalState::inBillingRetryPeriod;
  } else if (expired) {
    info.state = RenewalState::expired;
    info.expirationReason = latest.expirationReason;
  }
  return info;
}

}  // namespace local_store
