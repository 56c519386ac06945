// Renewals on time: due renewals and the ends of access wait in queues by date, a timer thread
// sleeps until the first, and every store call lets those already due happen first. A renewal
// that falls due may instead fail into billing retry, or end the subscription (retry run out, a
// price increase unanswered); an end of access that no renewal follows is notified as it comes.

#include <algorithm>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <string>

#include "foundation/log.h"
#include "local_store/history/renewal_info.h"
#include "local_store/local_store.h"
#include "local_store/signing/signing.h"

namespace local_store {
namespace {

using storekit::Date;

// Renewals caught up in one step at most; a subscription further behind resumes from now.
constexpr int kMaxCatchUpRenewals = 100;

}  // namespace

std::optional<std::uint64_t> LocalStore::renewLocked(std::uint64_t id, Date start) {
  const TransactionRecord& current = *history_.find(id);
  // A downgrade or crossgrade waits for this renewal: it is of the product chosen then.
  const std::string productID = current.renewalProductID.value_or(current.transaction.productID);
  const ProductDefinition* definition = catalogue_->definition(productID);
  if (!definition || !definition->subscriptionPeriod) {
    endSubscriptionLocked(id, expiration_reason::productUnavailable);
    return std::nullopt;
  }
  const bool recovering = current.billingRetryEndDate.has_value();
  const auto endPeriod = [](TransactionRecord& record) {
    record.autoRenewEnabled = false;
    record.billingRetryEndDate.reset();
    record.gracePeriodExpirationDate.reset();
  };
  // The period ends once its renewal is signed: a renewal that fails on the way (out of
  // memory) leaves the subscription as it was, due again.
  TransactionRecord next = current;
  endPeriod(next);

  storekit::Transaction& t = next.transaction;
  const bool otherProduct = t.productID != productID;
  t.id = takeTransactionIDLocked();
  t.productID = productID;
  t.webOrderLineItemID = std::to_string(takeWebOrderLineItemIDLocked());
  t.purchaseDate = start;
  t.revocationDate.reset();
  t.revocationReason.reset();
  t.isUpgraded = false;
  t.deviceVerificationNonce = foundation::RandomUuid();
  t.deviceVerification = DeviceVerification(deviceIdentifier_, t.deviceVerificationNonce);
  next.finished = false;
  next.transactionReason = "RENEWAL";
  next.renewalProductID.reset();
  next.expirationReason.reset();
  if (otherProduct) next.regularPrice.reset();
  if (next.priceIncrease && next.priceIncreaseConsented) next.regularPrice = next.priceIncrease;
  next.priceIncrease.reset();
  next.priceIncreaseConsented = false;
  storekit::SubscriptionPeriod period = *definition->subscriptionPeriod;
  if (!otherProduct && next.offer && next.offerPeriodsLeft > 0) {
    --next.offerPeriodsLeft;
    period = next.offer->period;
  } else {
    next.offer.reset();
    next.offerPeriodsLeft = 0;
    t.offerType.reset();
    t.offerID.reset();
    next.price = next.regularPrice.value_or(definition->price);
  }
  t.expirationDate = Date::fromMilliseconds(start.millisecondsSince1970() +
                                            settings_.timeRate.durationMillis(period, 1, start));
  next.autoRenewEnabled = true;
  signLocked(next, std::max(start, clock_.now()));
  history_.update(id, endPeriod);
  const TransactionRecord& renewal = history_.append(std::move(next));
  publishLocked(resultLocked(renewal));
  reportLocked("DID_RENEW",
               recovering ? std::optional<std::string>("BILLING_RECOVERY") : std::nullopt,
               renewal.transaction.id);
  return renewal.transaction.id;
}

std::optional<std::uint64_t> LocalStore::attemptRenewalLocked(std::uint64_t id, Date at) {
  const TransactionRecord& record = *history_.find(id);
  if (record.billingRetryEndDate) {
    if (*record.billingRetryEndDate <= at) {
      endSubscriptionLocked(id, expiration_reason::billingError);
      return std::nullopt;
    }
    if (settings_.billingRetryOnRenewal) return std::nullopt;  // the billing issue remains
    return renewLocked(id, at);
  }
  if (record.priceIncrease && !record.priceIncreaseConsented) {
    // The customer let the increase go unanswered: the subscription ends with this period.
    endSubscriptionLocked(id, expiration_reason::didNotConsentToPriceIncrease);
    return std::nullopt;
  }
  if (settings_.billingRetryOnRenewal) {
    enterBillingRetryLocked(id, at);
    return std::nullopt;
  }
  return renewLocked(id, at);
}

void LocalStore::advanceLocked(Date now) {
  // Ends first, as they stood before any renewal due with them: a subscription that renews at
  // its end has not ended.
  for (const std::uint64_t id : history_.takeEnded(endsHeardUntil_, now)) reportEndLocked(id);
  // Each subscription due catches up on its own, oldest first, as far as `now`.
  const std::vector<std::uint64_t> due = history_.takeDue(now);
  for (std::size_t i = 0; i < due.size(); ++i) {
    std::uint64_t current = due[i];
    try {
      for (int round = 0;; ++round) {
        const TransactionRecord* record = history_.find(current);
        if (!record || !record->autoRenewEnabled || !IsEffective(*record) || IsRevoked(*record))
          break;
        const auto dueDate = RenewalDue(*record);
        if (!dueDate || *dueDate > now) break;
        const Date start = round < kMaxCatchUpRenewals ? *dueDate : now;
        const auto renewal = attemptRenewalLocked(current, start);
        if (!renewal) break;
        current = *renewal;
      }
    } catch (...) {
      // Those not caught up stay due, for the next store call.
      history_.putBackDue(current);
      for (std::size_t rest = i + 1; rest < due.size(); ++rest) history_.putBackDue(due[rest]);
      throw;
    }
  }
  // What the renewals ended (the periods renewed, a retry run out) they have reported.
  history_.takeEnded(now, now);
  endsHeardUntil_ = std::max(endsHeardUntil_, now);
  renewalTimer_.setNextDueLocked(history_.nextEvent());
}

void LocalStore::setClock(StoreClock::Kind kind) {
  auto lock = exclusiveTurn();
  advanceLocked(clock_.now());
  clock_.use(kind);
  scheduleLocked();  // the timer waits by the new clock
}

void LocalStore::advanceTime(const StoreDuration& duration) {
  auto lock = exclusiveTurn();
  if (clock_.kind() != StoreClock::Kind::manual)
    throw std::logic_error("Cannot advance time: the store's clock is the system clock");
  const Date end = duration.after(clock_.now());
  // One due date at a time, so that renewals of different subscriptions happen, and reach
  // updates, in date order, each dated when it fell due.
  advanceLocked(clock_.now());
  for (auto due = renewalTimer_.nextDueLocked(); due && *due <= end && *due > clock_.now();
       due = renewalTimer_.nextDueLocked()) {
    clock_.moveTo(*due);
    advanceLocked(*due);
  }
  clock_.moveTo(end);
  scheduleLocked();
}

void LocalStore::scheduleLocked() {
  advanceLocked(clock_.now());
  renewalTimer_.wakeLocked();
}

void LocalStore::renewOnTimeLocked(ExclusiveLock& lock) {
  settleLocked(lock);
  advanceLocked(clock_.now());
}

}  // namespace local_store
