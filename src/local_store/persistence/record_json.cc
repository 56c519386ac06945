#include "local_store/persistence/record_json.h"

#include <algorithm>
#include <cctype>

#include "foundation/base64.h"
#include "foundation/uuid.h"
#include "local_store/catalogue/price_format.h"
#include "local_store/catalogue/storefront_id.h"
#include "local_store/local_store.h"
#include "local_store/signing/json_disposal.h"

namespace local_store {
namespace {

// The payload's "type" names; a raw type no mapping knows is written as it is.
std::string PayloadType(const storekit::ProductType& type) {
  if (type == storekit::ProductType::nonRenewable()) return "Non-Renewing Subscription";
  return type.rawValue;
}

std::optional<std::string> OfferDiscountType(const storekit::PaymentMode& mode) {
  if (mode == storekit::PaymentMode::freeTrial()) return "FREE_TRIAL";
  if (mode == storekit::PaymentMode::payAsYouGo()) return "PAY_AS_YOU_GO";
  if (mode == storekit::PaymentMode::payUpFront()) return "PAY_UP_FRONT";
  return std::nullopt;
}

nlohmann::ordered_json OfferPayload(const storekit::SubscriptionOffer& offer) {
  nlohmann::ordered_json json;
  if (offer.id) json["offerId"] = *offer.id;
  json["type"] = offer.type.rawValue;
  json["price"] = offer.price.stringValue();
  json["priceFormatted"] = offer.displayPrice;
  json["modeType"] = offer.paymentMode.rawValue;
  json["recurringSubscriptionPeriod"] = FormatPeriod(offer.period);
  json["numOfPeriods"] = offer.periodCount;
  return json;
}

}  // namespace

nlohmann::ordered_json TransactionPayload(const TransactionRecord& record) {
  const storekit::Transaction& t = record.transaction;
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  const DisposedWithoutAllocating disposal(json, true);
  json["transactionId"] = std::to_string(t.id);
  json["originalTransactionId"] = std::to_string(t.originalID);
  if (t.webOrderLineItemID) json["webOrderLineItemId"] = *t.webOrderLineItemID;
  json["bundleId"] = t.appBundleID;
  json["productId"] = t.productID;
  if (t.subscriptionGroupID) json["subscriptionGroupIdentifier"] = *t.subscriptionGroupID;
  json["purchaseDate"] = t.purchaseDate.millisecondsSince1970();
  json["originalPurchaseDate"] = t.originalPurchaseDate.millisecondsSince1970();
  if (t.expirationDate) json["expiresDate"] = t.expirationDate->millisecondsSince1970();
  json["quantity"] = t.purchasedQuantity;
  json["type"] = PayloadType(t.productType);
  if (t.appAccountToken)
    json["appAccountToken"] = foundation::FormatUuidLowercase(*t.appAccountToken);
  json["deviceVerification"] = foundation::Base64Encode(t.deviceVerification);
  json["deviceVerificationNonce"] = foundation::FormatUuidLowercase(t.deviceVerificationNonce);
  json["inAppOwnershipType"] = t.ownershipType.rawValue;
  json["signedDate"] = t.signedDate.millisecondsSince1970();
  if (t.revocationDate) json["revocationDate"] = t.revocationDate->millisecondsSince1970();
  if (t.revocationReason) json["revocationReason"] = t.revocationReason->rawValue;
  if (t.isUpgraded) json["isUpgraded"] = true;
  if (t.offerType) json["offerType"] = t.offerType->rawValue;
  if (t.offerID) json["offerIdentifier"] = *t.offerID;
  if (record.offer) {
    if (auto discount = OfferDiscountType(record.offer->paymentMode))
      json["offerDiscountType"] = *discount;
    // The whole offer: two periods of one month are "P2M".
    json["offerPeriod"] = FormatPeriod(
        {record.offer->period.unit, record.offer->period.value * record.offer->periodCount});
  }
  json["environment"] = EnvironmentName(record.environment);
  json["transactionReason"] = record.transactionReason;
  json["storefront"] = record.storefront;
  if (auto id = StorefrontID(record.storefront)) json["storefrontId"] = *id;
  if (!record.appTransactionID.empty()) json["appTransactionId"] = record.appTransactionID;
  // Loaded prices fit for every quantity the store sells (delivered transactions cost nothing), so
  // this always holds; an amount that could not be written would be left out, never wrapped.
  if (auto price = PriceInMilliunits(record.price, t.purchasedQuantity)) json["price"] = *price;
  json["currency"] = record.currencyCode;
  return json;
}

nlohmann::ordered_json ProductPayload(const ProductDefinition& definition,
                                      const storekit::Product& product, const Settings& settings) {
  nlohmann::ordered_json offer;
  offer["currencyCode"] = product.priceFormatStyle.currencyCode;
  offer["price"] = product.price.stringValue();
  offer["priceFormatted"] = product.displayPrice;
  nlohmann::ordered_json attributes;
  attributes["description"] = {{"standard", product.description}};
  attributes["icuLocale"] = settings.locale + "@currency=" + product.priceFormatStyle.currencyCode;
  attributes["isFamilyShareable"] = product.isFamilyShareable ? 1 : 0;
  attributes["kind"] = PayloadType(product.type);
  attributes["name"] = product.displayName;
  attributes["offerName"] = product.id;
  if (product.subscription) {
    const auto& info = *product.subscription;
    offer["recurringSubscriptionPeriod"] = FormatPeriod(info.subscriptionPeriod);
    auto discounts = nlohmann::ordered_json::array();
    if (info.introductoryOffer) discounts.push_back(OfferPayload(*info.introductoryOffer));
    for (const auto& promotional : info.promotionalOffers)
      discounts.push_back(OfferPayload(promotional));
    for (const auto& winBack : info.winBackOffers) discounts.push_back(OfferPayload(winBack));
    offer["discounts"] = discounts;
    attributes["subscriptionFamilyId"] = info.subscriptionGroupID;
    attributes["subscriptionFamilyName"] =
        definition.subscriptionGroupName.value_or(info.subscriptionGroupID);
    attributes["subscriptionFamilyRank"] = definition.groupNumber;
  }
  attributes["offers"] = nlohmann::ordered_json::array({offer});
  nlohmann::ordered_json json;
  json["attributes"] = attributes;
  std::string storefront = settings.storefront;
  std::transform(storefront.begin(), storefront.end(), storefront.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  json["href"] = "/v1/catalog/" + storefront + "/in-apps/" + product.id;
  json["id"] = product.id;
  json["type"] = "in-apps";
  return json;
}

}  // namespace local_store
