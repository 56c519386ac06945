// The commit of a purchase's decision: the new transaction's ids, its dates and its place in its
// subscription group, or the renewal state of the running subscription that it changes.

#include "foundation/log.h"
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
  // A purchase dated in the past is signed now: its signature is of now.
  const Activation activation =
      activationLocked(std::move(record), now, terms.purchaseDate ? clock_.now() : now);
  commitActivationLocked(activation);
  announceActivationLocked(activation.ended.get(),
                           activation.upgrades ? activation.replaced.get() : nullptr);
  reportPurchaseLocked(id);
  auto result = resultLocked(*history_.find(id));
  if (terms.inApp) {
    noteReachedAppLocked(id);
  } else {
    publishLocked(result);
  }
  return storekit::PurchaseResult::success(std::move(result));
}

std::optional<storekit::PurchaseResult> LocalStore::commitOutside(
    ExclusiveLock& lock, TransactionRecord record, const ProductDefinition& definition,
    PurchaseAnswer* later, bool* answersLater) {
  auto entry = std::make_shared<SigningQueue::Entry>();
  entry->scope = HistoryScope(definition);
  storekit::Transaction& t = record.transaction;
  // From memory, as takeEffectLocked takes it: the file's counter follows with the commit.
  t.id = t.originalID = nextTransactionID_++;
  if (definition.type == storekit::ProductType::autoRenewable() && definition.subscriptionPeriod &&
      definition.subscriptionGroupID)
    t.webOrderLineItemID = std::to_string(takeWebOrderLineItemIDLocked());
  const Date now = t.purchaseDate;
  if (IsEffective(record)) {
    Activation activation = activationLocked(std::move(record), now, now, false);
    record = std::move(*activation.record);
    entry->ended = std::move(activation.ended);
    entry->replaced = std::move(activation.replaced);
    entry->upgrades = activation.upgrades;
  } else {
    stampLocked(record, now);
  }
  // Nothing may fail from here until its signer has it: a record in the queue that no one signs
  // would hold every later one back.
  signing_.enterLocked(record.transaction.id, entry);
  lock.unlock();
  return signAndAnswer(std::move(entry), std::move(record), later, answersLater);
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

LocalStore::Activation LocalStore::activationLocked(TransactionRecord record, Date now,
                                                    std::optional<Date> signedAt,
                                                    bool signNow) const {
  const auto sign = [&](TransactionRecord& signing, Date at) {
    if (signNow) {
      signLocked(signing, at);
    } else {
      stampLocked(signing, at);
    }
  };
  Activation activation;
  storekit::Transaction& t = record.transaction;
  const std::uint64_t id = t.id;
  const ProductDefinition* definition = catalogue_->definition(t.productID);
  const bool renewing = definition && definition->subscriptionPeriod && t.subscriptionGroupID &&
                        t.productType == storekit::ProductType::autoRenewable();
  t.purchaseDate = now;
  if (t.originalID == id) t.originalPurchaseDate = now;
  if (!renewing) {
    sign(record, signedAt.value_or(now));
    activation.record = std::make_shared<TransactionRecord>(std::move(record));
    return activation;
  }
  const std::string& group = *t.subscriptionGroupID;
  // A subscription in billing retry without access renews no more once another is bought.
  if (const TransactionRecord* lapsed = history_.latestSubscription(group, id);
      lapsed && lapsed->billingRetryEndDate && *AccessEnd(*lapsed) <= now) {
    TransactionRecord ended = *lapsed;
    EndRenewals(ended, expiration_reason::billingError);
    activation.ended = std::make_shared<TransactionRecord>(std::move(ended));
  }
  if (const TransactionRecord* active = history_.runningSubscription(group, now);
      active && active->transaction.id != id) {
    TransactionRecord replaced = *active;
    replaced.autoRenewEnabled = false;
    // Its renewal state ends with it: the new subscription starts afresh.
    replaced.billingRetryEndDate.reset();
    replaced.gracePeriodExpirationDate.reset();
    replaced.renewalProductID.reset();
    replaced.priceIncrease.reset();
    replaced.priceIncreaseConsented = false;
    activation.upgrades = replaced.transaction.productID != t.productID;
    if (activation.upgrades) {
      replaced.transaction.isUpgraded = true;
      sign(replaced, now);
    }
    activation.replaced = std::make_shared<TransactionRecord>(std::move(replaced));
  }
  // A subscription group keeps one original transaction per customer.
  if (const TransactionRecord* first = history_.firstInGroup(group, id)) {
    t.originalID = first->transaction.originalID;
    t.originalPurchaseDate = first->transaction.originalPurchaseDate;
  }
  const auto& offer = record.offer;
  const auto& timeRate = settings_.timeRate;
  if (offer && offer->paymentMode == storekit::PaymentMode::payUpFront()) {
    t.expirationDate =
        Date::fromMilliseconds(now.millisecondsSince1970() +
                               timeRate.durationMillis(offer->period, offer->periodCount, now));
    record.offerPeriodsLeft = 0;
  } else if (offer) {
    t.expirationDate = Date::fromMilliseconds(now.millisecondsSince1970() +
                                              timeRate.durationMillis(offer->period, 1, now));
    record.offerPeriodsLeft = offer->periodCount - 1;
  } else {
    t.expirationDate =
        Date::fromMilliseconds(now.millisecondsSince1970() +
                               timeRate.durationMillis(*definition->subscriptionPeriod, 1, now));
  }
  record.autoRenewEnabled = true;
  sign(record, signedAt.value_or(now));
  activation.record = std::make_shared<TransactionRecord>(std::move(record));
  return activation;
}

void LocalStore::commitActivationLocked(const Activation& activation,
                                        std::optional<std::uint64_t> movedFrom) {
  std::vector<TransactionHistory::RecordPtr> before;
  commitActivationLocked(activation.record, activation.ended, activation.replaced, movedFrom,
                         before);
}

void LocalStore::commitActivationLocked(const TransactionHistory::RecordPtr& record,
                                        const TransactionHistory::RecordPtr& ended,
                                        const TransactionHistory::RecordPtr& replaced,
                                        std::optional<std::uint64_t> movedFrom,
                                        std::vector<TransactionHistory::RecordPtr>& before) {
  const std::uint64_t id = record->transaction.id;
  const bool appended = !history_.find(id);
  // The purchase goes first: it is what joins indexes. The rest only leave them, so putting
  // them back after a failure takes no memory.
  before.clear();  // as they were, in the order changed
  try {
    before.reserve(3);
    if (appended) {
      history_.append(record);
    } else {
      before.push_back(history_.shared(id));
      history_.replace(record);
    }
    for (const auto* changed : {&ended, &replaced}) {
      if (!*changed) continue;
      before.push_back(history_.shared((*changed)->transaction.id));
      history_.replace(*changed);
    }
    if (movedFrom) history_.erase(*movedFrom);
  } catch (...) {
    for (auto it = before.rbegin(); it != before.rend(); ++it) history_.replace(*it);
    if (appended) history_.erase(id);
    before.clear();
    throw;
  }
}

void LocalStore::uncommitActivationLocked(
    std::uint64_t id, const std::vector<TransactionHistory::RecordPtr>& before) noexcept {
  // Out of memory alone: the file took it back with its turn.
  history_.setJournal(nullptr);
  try {
    for (auto it = before.rbegin(); it != before.rend(); ++it) history_.replace(*it);
  } catch (const std::exception& error) {
    // Back in the indexes it left, a state may need memory that is not there: the file is right,
    // and the next open reads it so.
    foundation::LogWithoutAllocating(
        "local store: a purchase not committed left its group changed in memory: ", error.what());
  }
  history_.erase(id);
  history_.setJournal(storeFile_);
}

void LocalStore::announceActivationLocked(const TransactionRecord* ended,
                                          const TransactionRecord* upgraded) {
  if (ended) reportExpiredIfOverLocked(ended->transaction.id);
  if (upgraded) publishLocked(resultLocked(*upgraded));
}

const TransactionRecord& LocalStore::completeWaitingLocked(
    std::uint64_t id, Date now, const std::function<void(TransactionRecord&)>& complete) {
  TransactionRecord record = *history_.find(id);
  complete(record);
  const auto& group = record.transaction.subscriptionGroupID;
  std::optional<std::uint64_t> movedFrom;
  // The group's renewal state is kept on its latest transaction, and ids are history order.
  if (const TransactionRecord* latest = group ? history_.latestSubscription(*group) : nullptr;
      latest && latest->transaction.id > id) {
    movedFrom = id;
    record.transaction.id = takeTransactionIDLocked();
    if (record.transaction.originalID == id) record.transaction.originalID = record.transaction.id;
  }
  const Activation activation = activationLocked(std::move(record), now);
  commitActivationLocked(activation, movedFrom);
  if (movedFrom) reachedApp_.erase(*movedFrom);
  announceActivationLocked(activation.ended.get(),
                           activation.upgrades ? activation.replaced.get() : nullptr);
  return *history_.find(activation.record->transaction.id);
}

}  // namespace local_store
