// What the app asks of the App Store besides purchases and listings: a sync, a refund request,
// the manage-subscriptions sheet. Each fails with the simulated error of its StoreKit API.

#include <algorithm>
#include <cstdint>
#include <unordered_set>

#include "local_store/local_store.h"
#include "local_store/store_errors.h"

namespace local_store {

using storekit::Date;

void LocalStore::sync() {
  auto lock = exclusiveTurn();
  if (const auto& error = settings_.storeErrors[Index(StoreApi::appStoreSync)]) throw *error;
  advanceLocked(clock_.now());
  // What the App Store holds reaches the app again: each unfinished transaction once, as it is
  // now, the store's own before one a test delivered under the same id (as a new listener on
  // updates hears them). Finished ones stay finished; the listings read the store as it is anyway.
  std::unordered_set<std::uint64_t> synced;
  for (const auto& record : history_.unfinished()) {
    synced.insert(record->transaction.id);
    publishLocked(resultLocked(*record));
  }
  for (const auto& result : deliveredUnfinished_.all()) {
    if (synced.insert(result->transaction.id).second) publishLocked(*result);
  }
  scheduleLocked();
}

void LocalStore::requestRefund(std::uint64_t id, bool submit) {
  auto lock = exclusiveTurn();
  if (const auto& error = settings_.storeErrors[Index(StoreApi::refundRequest)]) throw *error;
  const Date now = clock_.now();
  advanceLocked(now);
  const std::string transaction = "transaction " + std::to_string(id);
  const TransactionRecord* record = history_.find(id);
  if (!record || !IsEffective(*record))
    throw RefundRequestError(RefundRequestError::Code::failed,
                             "The refund request failed: " + transaction +
                                 (record ? " is not complete" : " is unknown"));
  const bool asked = std::any_of(refundRequests_.begin(), refundRequests_.end(),
                                 [&](const RefundRequest& r) { return r.transactionID == id; });
  if (asked || IsRevoked(*record))
    throw RefundRequestError(RefundRequestError::Code::duplicateRequest,
                             "The App Store has already received a refund request for " +
                                 transaction + (asked ? "" : ", which is refunded"));
  if (submit) refundRequests_.push_back({id, now});
}

void LocalStore::showManageSubscriptions() {
  auto lock = exclusiveTurn();
  if (const auto& error = settings_.storeErrors[Index(StoreApi::manageSubscriptions)]) throw *error;
  manageSubscriptionsRequests_.push_back(clock_.now());
}

std::vector<LocalStore::RefundRequest> LocalStore::refundRequests() const {
  std::shared_lock lock(mutex_);
  return refundRequests_;
}

std::vector<Date> LocalStore::manageSubscriptionsRequests() const {
  std::shared_lock lock(mutex_);
  return manageSubscriptionsRequests_;
}

}  // namespace local_store
