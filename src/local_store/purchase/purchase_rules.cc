// How a purchase becomes a transaction: quantities, offers and their eligibility, what is already
// owned, Ask to Buy and interrupted purchases, and a subscription's place in its group.

#include "local_store/catalogue/price_format.h"
#include "local_store/local_store.h"
#include "local_store/purchase/purchase_request.h"
#include "local_store/signing/signing.h"
#include "local_store/store_errors.h"

namespace local_store {
namespace {

using storekit::Date;
using storekit::StoreError;

storekit::TransactionOfferType OfferTypeOf(const OfferDefinition& offer) {
  if (offer.codeEligibility) return storekit::TransactionOfferType::code();
  if (offer.type == storekit::SubscriptionOfferType::introductory())
    return storekit::TransactionOfferType::introductory();
  if (offer.type == storekit::SubscriptionOfferType::winBack())
    return storekit::TransactionOfferType::winBack();
  return storekit::TransactionOfferType::promotional();
}

// Within a group a change to a higher level (a lower group number), or to the same level and
// the same duration, takes effect at once; a lower level, or the same level with another
// duration, at the next renewal.
bool TakesEffectAtRenewal(const ProductDefinition& from, const ProductDefinition& to) {
  if (to.groupNumber != from.groupNumber) return to.groupNumber > from.groupNumber;
  if (!from.subscriptionPeriod || !to.subscriptionPeriod) return false;
  return from.subscriptionPeriod->unit != to.subscriptionPeriod->unit ||
         from.subscriptionPeriod->value != to.subscriptionPeriod->value;
}

}  // namespace

LocalStore::PurchaseDecision LocalStore::purchaseLocked(const ProductDefinition& definition,
                                                        const PurchaseRequest& request) {
  const Date now = clock_.now();
  const bool consumable = definition.type == storekit::ProductType::consumable();
  if (request.quantity < 1 || request.quantity > (consumable ? kMostItemsPerPurchase : 1))
    throw PurchaseError(StoreError::invalidQuantity,
                        "The quantity " + std::to_string(request.quantity) + " is not valid for " +
                            Quoted(definition.id) + ".");
  if (request.inApp && dialogAnswer_ == PurchaseDialogAnswer::cancel)
    return storekit::PurchaseResult::userCancelled();

  const bool renewing = definition.type == storekit::ProductType::autoRenewable() &&
                        definition.subscriptionPeriod && definition.subscriptionGroupID;
  const std::string group = definition.subscriptionGroupID.value_or("");
  // The subscription now running in the group, if any (what an offer's eligibility depends on).
  const TransactionRecord* active = renewing ? history_.runningSubscription(group, now) : nullptr;
  const storekit::Transaction* current = active ? &active->transaction : nullptr;
  const bool subscribedBefore = renewing && history_.firstInGroup(group) != nullptr;

  std::optional<OfferDefinition> offer;
  if (request.promotionalOffer) {
    const auto& option = *request.promotionalOffer;
    if (option.offerID.empty() || option.keyID.empty() || option.signature.empty())
      throw PurchaseError(
          StoreError::missingOfferParameters,
          "The promotional offer lacks its identifier, key identifier or signature.");
    for (const auto& o : definition.promotionalOffers)
      if (o.id == option.offerID) offer = o;
    for (const auto& o : definition.winBackOffers)
      if (!offer && o.id == option.offerID) offer = o;
    if (!offer)
      throw PurchaseError(StoreError::invalidOfferIdentifier,
                          Quoted(definition.id) + " has no offer " + Quoted(option.offerID) + ".");
    if (const auto& key = offerSigningKey_;
        key && !key->verifies(option, bundleID_, definition.id, request.appAccountToken, now))
      throw PurchaseError(
          StoreError::invalidOfferSignature,
          "The signature of the offer " + Quoted(option.offerID) + " is not valid.");
    bool eligible = true;
    if (offer->type == storekit::SubscriptionOfferType::winBack()) {
      eligible = subscribedBefore && !current;  // only for subscribers who have lapsed
    } else if (current) {
      eligible = !(current->productID == definition.id && current->offerID == option.offerID);
    }
    if (!eligible)
      throw PurchaseError(
          StoreError::ineligibleForOffer,
          "The customer is not eligible for the offer " + Quoted(option.offerID) + ".");
  } else if (request.codeOffer) {
    offer = codeOfferLocked(definition, *request.codeOffer, subscribedBefore, current != nullptr);
  } else if (renewing && definition.introductoryOffer && !subscribedBefore) {
    offer = definition.introductoryOffer;
  }

  // What StoreKit answers with the transaction already owned.
  if (request.inApp && definition.type == storekit::ProductType::nonConsumable()) {
    if (const TransactionRecord* owned = history_.latestOwned(definition.id)) {
      noteReachedAppLocked(owned->transaction.id);
      return storekit::PurchaseResult::success(resultLocked(*owned));
    }
  }
  // Renewal state is kept on the group's latest transaction; an older one that runs again (a
  // later one was expired) has none to change.
  const bool activeIsLatest = active && history_.latestSubscription(group) == active;
  if (request.inApp && current && !request.promotionalOffer &&
      current->productID == definition.id) {
    noteReachedAppLocked(active->transaction.id);
    return activeIsLatest ? resubscribeLocked(*active, definition.id)
                          : storekit::PurchaseResult::success(resultLocked(*active));
  }
  // A downgrade or a crossgrade to another duration waits for the running period to end (Ask to
  // Buy requests and interrupted purchases take effect when they complete; a redeemed offer code
  // at once).
  const bool completesNow = !request.inApp || (!request.askToBuy && !settings_.askToBuyEnabled &&
                                               !settings_.interruptedPurchasesEnabled);
  if (activeIsLatest && !request.promotionalOffer && !request.codeOffer && completesNow &&
      current->productID != definition.id) {
    if (const ProductDefinition* from = catalogue_->definition(current->productID);
        from && TakesEffectAtRenewal(*from, definition)) {
      if (request.inApp) noteReachedAppLocked(active->transaction.id);
      return resubscribeLocked(*active, definition.id);
    }
  }

  const bool standsAlone = PurchaseStandsAlone(definition);
  TransactionRecord record;
  storekit::Transaction& t = record.transaction;
  if (!standsAlone) t.id = t.originalID = takeTransactionIDLocked();
  t.productID = definition.id;
  t.productType = definition.type;
  t.subscriptionGroupID = definition.subscriptionGroupID;
  t.appBundleID = bundleID_;
  t.purchaseDate = now;
  t.originalPurchaseDate = now;
  t.purchasedQuantity = request.quantity;
  t.ownershipType = request.familyShared ? storekit::OwnershipType::familyShared()
                                         : storekit::OwnershipType::purchased();
  t.appAccountToken = request.appAccountToken;
  t.deviceVerificationNonce = request.deviceVerificationNonce;
  t.deviceVerification = request.deviceVerification;
  if (renewing) t.webOrderLineItemID = std::to_string(takeWebOrderLineItemIDLocked());
  if (offer) {
    t.offerType = OfferTypeOf(*offer);
    if (offer->type != storekit::SubscriptionOfferType::introductory()) t.offerID = offer->id;
  }
  record.offer = offer;
  record.price = offer ? offer->price : definition.price;
  record.currencyCode = StorefrontCurrency(settings_.storefront).value_or("USD");
  record.storefront = settings_.storefront;
  record.transactionReason = "PURCHASE";
  record.pendingAskToBuyConfirmation =
      request.inApp && (request.askToBuy || settings_.askToBuyEnabled);
  record.hasPurchaseIssue =
      request.inApp && !record.pendingAskToBuyConfirmation && settings_.interruptedPurchasesEnabled;
  // Its id and dates are given as it takes its place among the records being signed.
  if (standsAlone) return record;
  const std::uint64_t id = t.id;
  if (!IsEffective(record)) {
    signLocked(record, now);
    history_.append(std::move(record));
    return storekit::PurchaseResult::pending();
  }
  history_.append(std::move(record));
  activateLocked(id, now);
  auto result = resultLocked(*history_.find(id));
  if (request.inApp) {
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
  if (running.renewalProductID.value_or(running.transaction.productID) != productID ||
      !running.autoRenewEnabled)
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
  return storekit::PurchaseResult::success(resultLocked(*record));
}

// The product's offer code of that reference name, if the customer may redeem it: eligible as
// the offer names (new, subscribed or lapsed in the group), and not redeemed before.
OfferDefinition LocalStore::codeOfferLocked(const ProductDefinition& definition,
                                            const std::string& referenceName, bool subscribedBefore,
                                            bool subscribed) const {
  const OfferDefinition* offer = nullptr;
  for (const auto& o : definition.codeOffers)
    if (o.id == referenceName) offer = &o;
  if (!offer || !definition.subscriptionPeriod || !definition.subscriptionGroupID)
    throw std::invalid_argument(Quoted(definition.id) + " has no offer code " +
                                Quoted(referenceName));
  const CodeEligibility& who = *offer->codeEligibility;
  const bool eligible = subscribed         ? who.existingSubscribers
                        : subscribedBefore ? who.expiredSubscribers
                                           : who.newCustomers;
  if (!eligible || history_.hasRedeemedCode(definition.id, referenceName))
    throw PurchaseError(
        StoreError::ineligibleForOffer,
        "The customer is not eligible for the offer code " + Quoted(referenceName) + ".");
  return *offer;
}

// Makes the transaction `id` take effect now: its dates, its place in its subscription group (a
// subscription to another product of the group is upgraded), and its signature.
void LocalStore::activateLocked(std::uint64_t id, Date now) {
  const storekit::Transaction& t = history_.find(id)->transaction;
  const ProductDefinition* definition = catalogue_->definition(t.productID);
  const bool renewing = definition && definition->subscriptionPeriod && t.subscriptionGroupID &&
                        t.productType == storekit::ProductType::autoRenewable();
  if (!renewing) {
    history_.update(id, [&](TransactionRecord& record) {
      record.transaction.purchaseDate = now;
      if (record.transaction.originalID == id) record.transaction.originalPurchaseDate = now;
      signLocked(record, now);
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
    signLocked(record, now);
  });
}

}  // namespace local_store
