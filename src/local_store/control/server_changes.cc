// What the store's server side takes part in: the events it reports to its observer, the
// changes that the App Store Server API makes for a server's request, and what the App Store's
// server can do that Xcode cannot (refund decisions, consumption requests).

#include "local_store/local_store.h"

namespace local_store {

using storekit::Date;

void LocalStore::setEventObserver(std::shared_ptr<StoreEventObserver> observer) {
  auto lock = exclusiveTurn();
  eventObserver_ = std::move(observer);
}

void LocalStore::reportLocked(const char* type, std::optional<std::string> subtype,
                              std::uint64_t id) {
  if (!eventObserver_) return;
  const TransactionRecord* record = history_.find(id);
  if (!record) return;
  std::optional<TransactionRecord> subscription;
  if (const auto& group = record->transaction.subscriptionGroupID;
      group && record->transaction.productType == storekit::ProductType::autoRenewable())
    if (const TransactionRecord* latest = history_.latestSubscription(*group))
      subscription = *latest;
  eventObserver_->storeEvent(
      {type, std::move(subtype), *record, std::move(subscription), clock_.now()});
}

void LocalStore::reportPurchaseLocked(std::uint64_t id) {
  if (!eventObserver_) return;
  const TransactionRecord* record = history_.find(id);
  if (!record || !IsEffective(*record)) return;
  const storekit::Transaction& t = record->transaction;
  if (t.productType != storekit::ProductType::autoRenewable() || !t.subscriptionGroupID)
    return reportLocked("ONE_TIME_CHARGE", std::nullopt, id);
  // An upgrade takes effect at once: the subscription it replaces is marked upgraded and signed
  // as of that moment.
  for (const auto& other : history_.all()) {
    const auto& o = other->transaction;
    if (o.id != id && o.subscriptionGroupID == t.subscriptionGroupID && o.isUpgraded &&
        o.signedDate == t.purchaseDate)
      return reportLocked("DID_CHANGE_RENEWAL_PREF", "UPGRADE", id);
  }
  const char* subtype = t.originalID == t.id ? "INITIAL_BUY" : "RESUBSCRIBE";
  // Redeemed offer codes (offer type 3) are their own notification.
  if (t.offerType == storekit::TransactionOfferType::code())
    return reportLocked("OFFER_REDEEMED", subtype, id);
  reportLocked("SUBSCRIBED", subtype, id);
}

void LocalStore::declineRefund(std::uint64_t id) {
  auto lock = exclusiveTurn();
  const TransactionRecord& record = recordLocked(id, "decline a refund of");
  if (IsRevoked(record))
    throw std::invalid_argument("Transaction " + std::to_string(id) + " is already refunded");
  reportLocked("REFUND_DECLINED", std::nullopt, id);
}

void LocalStore::reverseRefund(std::uint64_t id) {
  auto lock = exclusiveTurn();
  const Date now = clock_.now();
  if (!IsRevoked(recordLocked(id, "reverse a refund of")))
    throw std::invalid_argument("Transaction " + std::to_string(id) + " is not refunded");
  const auto& reversed = history_.update(id, [&](TransactionRecord& r) {
    r.transaction.revocationDate.reset();
    r.transaction.revocationReason.reset();
    signLocked(r, now);
  });
  publishLocked(resultLocked(reversed));
  reportLocked("REFUND_REVERSED", std::nullopt, id);
}

void LocalStore::requestConsumptionInformation(std::uint64_t id) {
  auto lock = exclusiveTurn();
  const TransactionRecord& record = recordLocked(id, "request consumption information for");
  if (record.transaction.productType != storekit::ProductType::consumable() &&
      record.transaction.productType != storekit::ProductType::autoRenewable())
    throw std::invalid_argument("Transaction " + std::to_string(id) +
                                " is neither a consumable nor a subscription");
  reportLocked("CONSUMPTION_REQUEST", std::nullopt, id);
}

void LocalStore::setConsumptionInformation(std::uint64_t id, nlohmann::ordered_json information) {
  auto lock = exclusiveTurn();
  recordLocked(id, "keep consumption information for");
  consumptionInformation_.insert_or_assign(id, std::move(information));
}

std::optional<nlohmann::ordered_json> LocalStore::consumptionInformation(std::uint64_t id) const {
  std::shared_lock lock(mutex_);
  recordLocked(id, "read consumption information of");
  const auto it = consumptionInformation_.find(id);
  if (it == consumptionInformation_.end()) return std::nullopt;
  return it->second;
}

void LocalStore::setAppAccountToken(std::uint64_t originalID, std::optional<storekit::Uuid> token) {
  auto lock = exclusiveTurn();
  const Date now = clock_.now();
  std::vector<std::uint64_t> ids;
  for (const auto& record : history_.all())
    if (record->transaction.originalID == originalID) ids.push_back(record->transaction.id);
  if (ids.empty())
    throw std::invalid_argument("unknown original transaction " + std::to_string(originalID));
  for (const auto id : ids)
    history_.update(id, [&](TransactionRecord& record) {
      record.transaction.appAccountToken = token;
      signLocked(record, now);
    });
}

TransactionRecord LocalStore::extendRenewalDate(std::uint64_t id, std::int64_t millis) {
  auto lock = exclusiveTurn();
  const Date now = clock_.now();
  advanceLocked(now);
  const TransactionRecord& latest = latestSubscriptionLocked(id, "extend the renewal date");
  if (IsRevoked(latest) || !latest.transaction.expirationDate ||
      *latest.transaction.expirationDate <= now || latest.billingRetryEndDate)
    throw std::invalid_argument("The subscription of transaction " + std::to_string(id) +
                                " is not active");
  TransactionRecord extended = history_.update(latest.transaction.id, [&](TransactionRecord& r) {
    r.transaction.expirationDate =
        Date::fromMilliseconds(r.transaction.expirationDate->millisecondsSince1970() + millis);
    signLocked(r, now);
  });
  reportLocked("RENEWAL_EXTENDED", std::nullopt, extended.transaction.id);
  scheduleLocked();
  return extended;
}

}  // namespace local_store
