// How a purchase becomes a transaction: quantities, offers and their eligibility, what is already
// owned, Ask to Buy and interrupted purchases, and a subscription's place in its group.

#include "local_store/purchase/purchase_decision.h"

#include "local_store/catalogue/price_format.h"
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

// The product's offer code of that reference name, if the customer may redeem it: eligible as
// the offer names (new, subscribed or lapsed in the group), and not redeemed before.
OfferDefinition CodeOffer(const TransactionHistory& history, const ProductDefinition& definition,
                          const std::string& referenceName, bool subscribedBefore,
                          bool subscribed) {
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
  if (!eligible || history.hasRedeemedCode(definition.id, referenceName))
    throw PurchaseError(
        StoreError::ineligibleForOffer,
        "The customer is not eligible for the offer code " + Quoted(referenceName) + ".");
  return *offer;
}

}  // namespace

PurchaseDecision DecidePurchase(const PurchaseInputs& inputs, const ProductDefinition& definition,
                                const PurchaseTerms& terms) {
  const TransactionHistory& history = inputs.history;
  const Settings& settings = inputs.settings;
  const Date now = inputs.now;
  const bool consumable = definition.type == storekit::ProductType::consumable();
  if (terms.quantity < 1 || terms.quantity > (consumable ? kMostItemsPerPurchase : 1))
    throw PurchaseError(StoreError::invalidQuantity,
                        "The quantity " + std::to_string(terms.quantity) + " is not valid for " +
                            Quoted(definition.id) + ".");
  if (terms.inApp && inputs.dialogAnswer == PurchaseDialogAnswer::cancel)
    return purchase_decision::Cancelled{};

  const bool renewing = definition.type == storekit::ProductType::autoRenewable() &&
                        definition.subscriptionPeriod && definition.subscriptionGroupID;
  const std::string group = definition.subscriptionGroupID.value_or("");
  // The subscription now running in the group, if any (what an offer's eligibility depends on).
  const TransactionRecord* active = renewing ? history.runningSubscription(group, now) : nullptr;
  const storekit::Transaction* current = active ? &active->transaction : nullptr;
  const bool subscribedBefore = renewing && history.firstInGroup(group) != nullptr;

  std::optional<OfferDefinition> offer;
  const bool offerNamed = terms.promotionalOffer || terms.namedOffer;
  if (offerNamed) {
    std::string offerID;
    if (terms.promotionalOffer) {
      const auto& option = *terms.promotionalOffer;
      if (option.offerID.empty() || option.keyID.empty() || option.signature.empty())
        throw PurchaseError(
            StoreError::missingOfferParameters,
            "The promotional offer lacks its identifier, key identifier or signature.");
      offerID = option.offerID;
    } else {
      offerID = terms.namedOffer->id;
    }
    // A signed offer may be either kind, as StoreKit's promotionalOffer option takes both; a
    // named one is of the kind it names.
    auto named = [&](const storekit::SubscriptionOfferType& type) {
      return !terms.namedOffer || terms.namedOffer->type == type;
    };
    if (named(storekit::SubscriptionOfferType::promotional()))
      for (const auto& o : definition.promotionalOffers)
        if (o.id == offerID) offer = o;
    if (named(storekit::SubscriptionOfferType::winBack()))
      for (const auto& o : definition.winBackOffers)
        if (!offer && o.id == offerID) offer = o;
    if (!offer)
      throw PurchaseError(StoreError::invalidOfferIdentifier,
                          Quoted(definition.id) + " has no offer " + Quoted(offerID) + ".");
    if (const auto& key = inputs.offerSigningKey;
        key && terms.promotionalOffer &&
        !key->verifies(*terms.promotionalOffer, inputs.bundleID, definition.id,
                       terms.appAccountToken, now))
      throw PurchaseError(StoreError::invalidOfferSignature,
                          "The signature of the offer " + Quoted(offerID) + " is not valid.");
    bool eligible = true;
    if (offer->type == storekit::SubscriptionOfferType::winBack()) {
      eligible = subscribedBefore && !current;  // only for subscribers who have lapsed
    } else if (current) {
      eligible = !(current->productID == definition.id && current->offerID == offerID);
    }
    if (!eligible)
      throw PurchaseError(StoreError::ineligibleForOffer,
                          "The customer is not eligible for the offer " + Quoted(offerID) + ".");
  } else if (terms.codeOffer) {
    offer = CodeOffer(history, definition, *terms.codeOffer, subscribedBefore, current != nullptr);
  } else if (renewing && definition.introductoryOffer && !subscribedBefore) {
    offer = definition.introductoryOffer;
  }

  // What StoreKit answers with the transaction already owned.
  if (terms.inApp && definition.type == storekit::ProductType::nonConsumable()) {
    if (const TransactionRecord* owned = history.latestOwned(definition.id))
      return purchase_decision::AlreadyOwned{owned->transaction.id};
  }
  // Renewal state is kept on the group's latest transaction; an older one that runs again (a
  // later one was expired) has none to change.
  const bool activeIsLatest = active && history.latestSubscription(group) == active;
  // Bought again, in the app or outside it, the running product makes no second subscription.
  // Outside the app an older one that runs again is subscribed anew, as before.
  if (current && !offerNamed && current->productID == definition.id &&
      (terms.inApp || activeIsLatest)) {
    if (!activeIsLatest) return purchase_decision::AlreadyOwned{current->id};
    return purchase_decision::RenewsAs{current->id, definition.id};
  }
  // A downgrade or a crossgrade to another duration waits for the running period to end (Ask to
  // Buy requests and interrupted purchases take effect when they complete; a redeemed offer code
  // at once).
  const bool completesNow = !terms.inApp || (!terms.askToBuy && !settings.askToBuyEnabled &&
                                             !settings.interruptedPurchasesEnabled);
  if (activeIsLatest && !offerNamed && !terms.codeOffer && completesNow &&
      current->productID != definition.id) {
    if (const ProductDefinition* from = inputs.catalogue.definition(current->productID);
        from && TakesEffectAtRenewal(*from, definition))
      return purchase_decision::RenewsAs{current->id, definition.id};
  }

  TransactionRecord record;
  storekit::Transaction& t = record.transaction;
  t.productID = definition.id;
  t.productType = definition.type;
  t.subscriptionGroupID = definition.subscriptionGroupID;
  t.appBundleID = inputs.bundleID;
  t.purchaseDate = now;
  t.originalPurchaseDate = now;
  t.purchasedQuantity = terms.quantity;
  t.ownershipType = terms.familyShared ? storekit::OwnershipType::familyShared()
                                       : storekit::OwnershipType::purchased();
  t.appAccountToken = terms.appAccountToken;
  t.deviceVerificationNonce = terms.deviceVerificationNonce;
  t.deviceVerification = terms.deviceVerification;
  if (offer) {
    t.offerType = OfferTypeOf(*offer);
    if (offer->type != storekit::SubscriptionOfferType::introductory()) t.offerID = offer->id;
  }
  record.offer = offer;
  record.price = offer ? offer->price : definition.price;
  record.currencyCode = StorefrontCurrency(settings.storefront).value_or("USD");
  record.storefront = settings.storefront;
  record.transactionReason = "PURCHASE";
  record.pendingAskToBuyConfirmation = terms.inApp && (terms.askToBuy || settings.askToBuyEnabled);
  record.hasPurchaseIssue =
      terms.inApp && !record.pendingAskToBuyConfirmation && settings.interruptedPurchasesEnabled;
  return purchase_decision::NewRecord{std::move(record)};
}

}  // namespace local_store
