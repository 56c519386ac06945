// A subscription's life after its purchase, as StoreKit Testing drives it: auto-renew on and off,
// billing retry and its grace period, and price increases that need the customer's consent. The
// state lives on the subscription's latest transaction; renewal_schedule.cc acts on it when a
// renewal falls due.

#include "local_store/catalogue/price_format.h"
#include "local_store/history/renewal_info.h"
#include "local_store/local_store.h"
#include "local_store/store_errors.h"

namespace local_store {

using storekit::Date;

void LocalStore::enterBillingRetryLocked(std::uint64_t id, Date at) {
  const ProductDefinition* definition =
      catalogue_->definition(history_.find(id)->transaction.productID);
  const storekit::SubscriptionPeriod period =
      definition && definition->subscriptionPeriod
          ? *definition->subscriptionPeriod
          : storekit::SubscriptionPeriod{storekit::PeriodUnit::month(), 1};
  const std::int64_t start = at.millisecondsSince1970();
  history_.update(id, [&](TransactionRecord& record) {
    if (*record.transaction.expirationDate > at) {
      // A renewal forced early: the paid period ends now.
      record.transaction.expirationDate = at;
      signLocked(record, clock_.now());
    }
    record.billingRetryEndDate =
        Date::fromMilliseconds(start + settings_.timeRate.billingRetryMillis());
    if (settings_.billingGracePeriodEnabled)
      record.gracePeriodExpirationDate =
          Date::fromMilliseconds(start + settings_.timeRate.gracePeriodMillis(period));
  });
  reportLocked("DID_FAIL_TO_RENEW",
               settings_.billingGracePeriodEnabled ? std::optional<std::string>("GRACE_PERIOD")
                                                   : std::nullopt,
               id);
}

void LocalStore::endSubscriptionLocked(std::uint64_t id, std::int64_t reason) {
  history_.update(id, [&](TransactionRecord& record) { EndRenewals(record, reason); });
  reportExpiredIfOverLocked(id);
}

void LocalStore::EndRenewals(TransactionRecord& record, std::int64_t reason) {
  record.autoRenewEnabled = false;
  record.expirationReason = reason;
  record.billingRetryEndDate.reset();
  record.gracePeriodExpirationDate.reset();
  record.priceIncrease.reset();
  record.priceIncreaseConsented = false;
}

void LocalStore::reportExpiredIfOverLocked(std::uint64_t id) {
  // Ended with its access now; one that ends ahead of its period's end (a declined increase) is
  // reported when the period ends (reportEndLocked).
  if (const auto end = AccessEnd(*history_.find(id)); end && *end <= clock_.now())
    reportExpiredLocked(id);
}

void LocalStore::reportExpiredLocked(std::uint64_t id) {
  static constexpr const char* kSubtypes[] = {"VOLUNTARY", "BILLING_RETRY", "PRICE_INCREASE",
                                              "PRODUCT_NOT_FOR_SALE"};
  const auto reason = history_.find(id)->expirationReason.value_or(0);
  reportLocked(
      "EXPIRED",
      reason >= 1 && reason <= 4 ? std::optional<std::string>(kSubtypes[reason - 1]) : std::nullopt,
      id);
}

void LocalStore::reportEndLocked(std::uint64_t id) {
  const TransactionRecord& record = *history_.find(id);
  // An earlier period of a subscription that renewed early (forced) ends with no news.
  if (history_.latestSubscription(*record.transaction.subscriptionGroupID) != &record) return;
  if (!record.autoRenewEnabled) return reportExpiredLocked(id);
  // In billing retry the grace period ends access; the retry goes on until its own end.
  if (record.billingRetryEndDate && record.gracePeriodExpirationDate &&
      AccessEnd(record) == record.gracePeriodExpirationDate)
    reportLocked("GRACE_PERIOD_EXPIRED", std::nullopt, id);
  // Otherwise it renews at this end: the renewal reports what comes of it.
}

const TransactionRecord& LocalStore::latestSubscriptionLocked(std::uint64_t id,
                                                              const char* action) const {
  const TransactionRecord& record = recordLocked(id, action);
  const auto& t = record.transaction;
  if (t.productType != storekit::ProductType::autoRenewable() || !t.subscriptionGroupID ||
      !IsEffective(record))
    throw std::invalid_argument("Cannot " + std::string(action) + ": transaction " +
                                std::to_string(id) + " is not of a subscription");
  return *history_.latestSubscription(*t.subscriptionGroupID);
}

// --- Control API -------------------------------------------------------------------------------

void LocalStore::setAutoRenew(std::uint64_t id, bool enabled) {
  auto lock = exclusiveTurn();
  const Date now = clock_.now();
  advanceLocked(now);
  const TransactionRecord& latest =
      latestSubscriptionLocked(id, enabled ? "enable auto-renew" : "disable auto-renew");
  if (IsRevoked(latest))
    throw std::invalid_argument("Transaction " + std::to_string(latest.transaction.id) +
                                " is refunded");
  if (enabled && !latest.autoRenewEnabled && *AccessEnd(latest) <= now)
    throw std::invalid_argument("The subscription of transaction " + std::to_string(id) +
                                " has expired");
  const std::uint64_t latestID = latest.transaction.id;
  const bool changes = latest.autoRenewEnabled != enabled;
  history_.update(latestID, [&](TransactionRecord& record) {
    record.autoRenewEnabled = enabled;
    if (enabled) {
      record.expirationReason.reset();
    } else {
      record.expirationReason = expiration_reason::autoRenewDisabled;
      // Cancelling also answers a pending price increase.
      record.priceIncrease.reset();
      record.priceIncreaseConsented = false;
    }
  });
  if (changes)
    reportLocked("DID_CHANGE_RENEWAL_STATUS",
                 enabled ? "AUTO_RENEW_ENABLED" : "AUTO_RENEW_DISABLED", latestID);
  scheduleLocked();
}

void LocalStore::requestPriceIncreaseConsent(std::uint64_t id,
                                             std::optional<foundation::Decimal> price) {
  // Signed payloads carry prices in thousandths, in 64 bits.
  if (price && !PriceInMilliunits(*price))
    throw std::invalid_argument("The price " + price->stringValue() + " is out of range");
  auto lock = exclusiveTurn();
  advanceLocked(clock_.now());
  const TransactionRecord& latest = latestSubscriptionLocked(id, "request price increase consent");
  if (!latest.autoRenewEnabled || IsRevoked(latest))
    throw std::invalid_argument("The subscription of transaction " + std::to_string(id) +
                                " does not renew");
  const ProductDefinition* definition =
      catalogue_->definition(latest.renewalProductID.value_or(latest.transaction.productID));
  const std::uint64_t latestID = latest.transaction.id;
  history_.update(latestID, [&](TransactionRecord& record) {
    // Without a new price the increase keeps the price it renews at, as StoreKit Testing allows.
    record.priceIncrease =
        price ? *price
              : record.regularPrice.value_or(definition ? definition->price : record.price);
    record.priceIncreaseConsented = false;
  });
  reportLocked("PRICE_INCREASE", "PENDING", latestID);
}

const TransactionRecord& LocalStore::pendingPriceIncreaseLocked(std::uint64_t id,
                                                                const char* action) const {
  const TransactionRecord& latest = latestSubscriptionLocked(id, action);
  if (!latest.priceIncrease)
    throw std::invalid_argument("Transaction " + std::to_string(id) +
                                " has no pending price increase");
  return latest;
}

void LocalStore::consentToPriceIncrease(std::uint64_t id) {
  auto lock = exclusiveTurn();
  advanceLocked(clock_.now());
  const std::uint64_t latestID =
      pendingPriceIncreaseLocked(id, "consent to a price increase").transaction.id;
  history_.update(latestID,
                  [](TransactionRecord& record) { record.priceIncreaseConsented = true; });
  reportLocked("PRICE_INCREASE", "ACCEPTED", latestID);
}

void LocalStore::declinePriceIncrease(std::uint64_t id) {
  auto lock = exclusiveTurn();
  advanceLocked(clock_.now());
  const std::uint64_t latestID =
      pendingPriceIncreaseLocked(id, "decline a price increase").transaction.id;
  // Declining cancels: auto-renew is off and the subscription ends with its period.
  endSubscriptionLocked(latestID, expiration_reason::didNotConsentToPriceIncrease);
  reportLocked("DID_CHANGE_RENEWAL_STATUS", "AUTO_RENEW_DISABLED", latestID);
  scheduleLocked();
}

bool LocalStore::hasProduct(const std::string& productID) const {
  std::shared_lock lock(mutex_);
  return catalogue_->definition(productID) != nullptr;
}

std::vector<ProductDefinition> LocalStore::productDefinitions() const {
  std::shared_lock lock(mutex_);
  return *catalogue_->definitions();
}

RenewalInfo LocalStore::renewalInfo(std::uint64_t id) {
  catchUp();
  std::shared_lock lock(mutex_);
  return RenewalInfoOf(latestSubscriptionLocked(id, "read renewal info"), clock_.now());
}

RenewalInfo LocalStore::renewalInfo(const std::string& productID) {
  catchUp();
  std::shared_lock lock(mutex_);
  const ProductDefinition& definition = definitionLocked(productID);
  const TransactionRecord* latest =
      definition.subscriptionGroupID ? history_.latestSubscription(*definition.subscriptionGroupID)
                                     : nullptr;
  if (!latest) throw std::invalid_argument("No subscription to " + Quoted(productID));
  return RenewalInfoOf(*latest, clock_.now());
}

}  // namespace local_store
