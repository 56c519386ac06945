// The commit of a purchase's decision: the new transaction's ids, its dates and its place in its
// subscription group, or the renewal state of the running subscription that it changes.

#include "local_store/local_store.h"
#include "local_store/purchase/purchase_decision.h"
#include "local_store/signing/signing.h"
#include "local_store/store_errors.h"

namespace local_store {

using storekit::Date;

PurchaseDecision LocalStore::decidePurchaseLocked(const ProductDefinition& definition,
                                                  const PurchaseTerms& terms) const {
  const Date at = terms.purchaseDate.value_or(clock_.now());
  const PurchaseInputs inputs{history_,         *catalogue_, settings_, dialogAnswer_,
                              offerSigningKey_, bundleID_,   at};
  return DecidePurchase(inputs, definition, terms);
}

storekit::PurchaseResult LocalStore::commitPurchaseLocked(PurchaseDecision decision,
                                                          const ProductDefinition& definition,
                                                          const PurchaseTerms& terms) {
  using namespace purchase_decision;
  if (std::holds_alternative<Cancelled>(decision)) return storekit::PurchaseResult::userCancelled();
  if (const auto* owned = std::get_if<AlreadyOwned>(&decision)) {
    noteReachedAppLocked(owned->id);
    return storekit::PurchaseResult::success(resultLocked(*history_.find(owned->id)));
  }
  if (const auto* renews = std::get_if<RenewsAs>(&decision)) {
    if (terms.inApp) noteReachedAppLocked(renews->id);
    return resubscribeLocked(*history_.find(renews->id), renews->productID);
  }
  TransactionRecord record = std::get<NewRecord>(std::move(decision)).record;
  storekit::Transaction& t = record.transaction;
  const std::uint64_t id = t.id = t.originalID = takeTransactionIDLocked();
  if (definition.type == storekit::ProductType::autoRenewable() && definition.subscriptionPeriod &&
      definition.subscriptionGroupID)
    t.webOrderLineItemID = std::to_string(takeWebOrderLineItemIDLocked());
  const Date now = t.purchaseDate;
  if (!IsEffective(record)) {
    signLocked(record, now);
    history_.append(std::move(record));
    return storekit::PurchaseResult::pending();
  }
  history_.append(std::move(record));
  try {
    // A purchase dated in the past is signed now: its signature is of now.
    activateLocked(id, now, terms.purchaseDate ? clock_.now() : now);
  } catch (...) {
    // Unsigned, it would reach the app without its signature: the purchase fails as a whole.
    history_.erase(id);
    throw;
  }
  reportPurchaseLocked(id);
  auto result = resultLocked(*history_.find(id));
  if (terms.inApp) {
    noteReachedAppLocked(id);
  } else {
    publishLocked(result);
  }
  return storekit::PurchaseResult::success(std::move(result));
}

// The running subscription renews next as `productID` (its own product: a pending change is
// taken back), with auto-renew on again if it was turned off.
storekit::PurchaseResult LocalStore::resubscribeLocked(const TransactionRecord& running,
                                                       const std::string& productID) {
  const bool same = productID == running.transaction.productID;
  const TransactionRecord* record = &running;
  const bool preferenceChanges =
      running.renewalProductID.value_or(running.transaction.productID) != productID;
  const bool renewsAgain = !running.autoRenewEnabled && !running.billingRetryEndDate;
  const std::uint64_t runningID = running.transaction.id;
  if (preferenceChanges || !running.autoRenewEnabled)
    record = &history_.update(running.transaction.id, [&](TransactionRecord& r) {
      if (same)
        r.renewalProductID.reset();
      else
        r.renewalProductID = productID;
      if (!r.autoRenewEnabled && !r.billingRetryEndDate) {
        r.autoRenewEnabled = true;
        r.expirationReason.reset();
      }
    });
  // A change to a product of the group's lower rank (or back to its own) waits for the renewal.
  if (preferenceChanges)
    reportLocked("DID_CHANGE_RENEWAL_PREF",
                 same ? std::nullopt : std::optional<std::string>("DOWNGRADE"), runningID);
  if (renewsAgain) reportLocked("DID_CHANGE_RENEWAL_STATUS", "AUTO_RENEW_ENABLED", runningID);
  return storekit::PurchaseResult::success(resultLocked(*record));
}

// Makes the transaction `id` take effect now: its dates, its place in its subscription group (a
// subscription to another product of the group is upgraded), and its signature.
void LocalStore::activateLocked(std::uint64_t id, Date now, std::optional<Date> signedAt) {
  const storekit::Transaction& t = history_.find(id)->transaction;
  const ProductDefinition* definition = catalogue_->definition(t.productID);
  const bool renewing = definition && definition->subscriptionPeriod && t.subscriptionGroupID &&
                        t.productType == storekit::ProductType::autoRenewable();
  if (!renewing) {
    history_.update(id, [&](TransactionRecord& record) {
      record.transaction.purchaseDate = now;
      if (record.transaction.originalID == id) record.transaction.originalPurchaseDate = now;
      signLocked(record, signedAt.value_or(now));
    });
    return;
  }
  const std::string group = *t.subscriptionGroupID;
  const std::string productID = t.productID;
  // A subscription in billing retry without access renews no more once another is bought.
  if (const TransactionRecord* lapsed = history_.latestSubscription(group, id);
      lapsed && lapsed->billingRetryEndDate && *AccessEnd(*lapsed) <= now)
    endSubscriptionLocked(lapsed->transaction.id, expiration_reason::billingError);
  if (const TransactionRecord* active = history_.runningSubscription(group, now);
      active && active->transaction.id != id) {
    const bool upgraded = active->transaction.productID != productID;
    const auto& previous = history_.update(active->transaction.id, [&](TransactionRecord& record) {
      record.autoRenewEnabled = false;
      // Its renewal state ends with it: the new subscription starts afresh.
      record.billingRetryEndDate.reset();
      record.gracePeriodExpirationDate.reset();
      record.renewalProductID.reset();
      record.priceIncrease.reset();
      record.priceIncreaseConsented = false;
      if (upgraded) {
        record.transaction.isUpgraded = true;
        signLocked(record, now);
      }
    });
    if (upgraded) publishLocked(resultLocked(previous));
  }
  // A subscription group keeps one original transaction per customer.
  const TransactionRecord* first = history_.firstInGroup(group, id);
  const std::optional<std::uint64_t> originalID =
      first ? std::optional(first->transaction.originalID) : std::nullopt;
  const Date originalDate = first ? first->transaction.originalPurchaseDate : now;
  history_.update(id, [&](TransactionRecord& record) {
    storekit::Transaction& transaction = record.transaction;
    transaction.purchaseDate = now;
    if (transaction.originalID == id) transaction.originalPurchaseDate = now;
    if (originalID) {
      transaction.originalID = *originalID;
      transaction.originalPurchaseDate = originalDate;
    }
    const auto& offer = record.offer;
    const auto& timeRate = settings_.timeRate;
    if (offer && offer->paymentMode == storekit::PaymentMode::payUpFront()) {
      transaction.expirationDate =
          Date::fromMilliseconds(now.millisecondsSince1970() +
                                 timeRate.durationMillis(offer->period, offer->periodCount, now));
      record.offerPeriodsLeft = 0;
    } else if (offer) {
      transaction.expirationDate = Date::fromMilliseconds(
          now.millisecondsSince1970() + timeRate.durationMillis(offer->period, 1, now));
      record.offerPeriodsLeft = offer->periodCount - 1;
    } else {
      transaction.expirationDate =
          Date::fromMilliseconds(now.millisecondsSince1970() +
                                 timeRate.durationMillis(*definition->subscriptionPeriod, 1, now));
    }
    record.autoRenewEnabled = true;
    signLocked(record, signedAt.value_or(now));
  });
}

const TransactionRecord& LocalStore::completeWaitingLocked(
    std::uint64_t id, Date now, const std::function<void(TransactionRecord&)>& complete) {
  const TransactionRecord& waiting = *history_.find(id);
  const auto& group = waiting.transaction.subscriptionGroupID;
  // The group's renewal state is kept on its latest transaction, and ids are history order.
  if (const TransactionRecord* latest = group ? history_.latestSubscription(*group) : nullptr;
      latest && latest->transaction.id > id) {
    TransactionRecord moved = waiting;
    moved.transaction.id = takeTransactionIDLocked();
    if (moved.transaction.originalID == id) moved.transaction.originalID = moved.transaction.id;
    history_.erase(id);
    reachedApp_.erase(id);
    id = history_.append(std::move(moved)).transaction.id;
  }
  activateLocked(id, now);
  return history_.update(id, complete);
}

}  // namespace local_store
