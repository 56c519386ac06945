#include "messages/product_messages.h"

#include <utility>

#include "messages/object_builder.h"

namespace corvane {

PriceFormatStyle::PriceFormatStyle(std::string currencyCode, std::string localeIdentifier)
    : currencyCode_(std::move(currencyCode)), localeIdentifier_(std::move(localeIdentifier)) {}

void PriceFormatStyle::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env)
      .string("currencyCode", currencyCode_)
      .string("localeIdentifier", localeIdentifier_)
      .build(result);
}

SubscriptionPeriod::SubscriptionPeriod(SubscriptionPeriodUnit unit, Number value)
    : unit_(unit), value_(value) {}

void SubscriptionPeriod::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env)
      .enumeration("unit", unit_, SubscriptionPeriodUnitToNapiValueWithEnv)
      .number("value", value_)
      .build(result);
}

SubscriptionOffer::SubscriptionOffer(std::optional<std::string> subscriptionOfferId,
                                     SubscriptionOfferType subscriptionOfferType, Number price,
                                     std::string displayPrice,
                                     std::shared_ptr<const SubscriptionPeriod> subscriptionPeriod,
                                     Number periodCount,
                                     SubscriptionOfferPaymentType subscriptionOfferPaymentType)
    : subscriptionOfferId_(std::move(subscriptionOfferId)),
      subscriptionOfferType_(subscriptionOfferType),
      price_(price),
      displayPrice_(std::move(displayPrice)),
      period_(std::move(subscriptionPeriod)),
      periodCount_(periodCount),
      subscriptionOfferPaymentType_(subscriptionOfferPaymentType) {}

void SubscriptionOffer::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env)
      .string("id", subscriptionOfferId_)
      .enumeration("type", subscriptionOfferType_, SubscriptionOfferTypeToNapiValueWithEnv)
      .number("price", price_)
      .string("displayPrice", displayPrice_)
      .object("period", period_)
      .number("periodCount", periodCount_)
      .enumeration("paymentMode", subscriptionOfferPaymentType_,
                   SubscriptionOfferPaymentTypeToNapiValueWithEnv)
      .build(result);
}

SubscriptionInfo::SubscriptionInfo(
    std::shared_ptr<const SubscriptionOffer> introductoryOffer,
    std::vector<std::shared_ptr<const SubscriptionOffer>> promotionalOffers,
    std::string subscriptionGroupId, std::shared_ptr<const SubscriptionPeriod> subscriptionPeriod)
    : introductoryOffer_(std::move(introductoryOffer)),
      promotionalOffers_(std::move(promotionalOffers)),
      subscriptionGroupId_(std::move(subscriptionGroupId)),
      subscriptionPeriod_(std::move(subscriptionPeriod)) {}

void SubscriptionInfo::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env)
      .object("introductoryOffer", introductoryOffer_)
      .list("promotionalOffers", promotionalOffers_)
      .string("subscriptionGroupId", subscriptionGroupId_)
      .object("subscriptionPeriod", subscriptionPeriod_)
      .build(result);
}

Product::Product(SharedText jsonRepresentation, std::string productId, ProductType productType,
                 std::string displayName, std::string productDescription, Number price,
                 std::string displayPrice, std::shared_ptr<const PriceFormatStyle> priceFormatStyle,
                 bool isFamilyShareable, std::shared_ptr<const SubscriptionInfo> subscription)
    : jsonRepresentation_(std::move(jsonRepresentation)),
      productId_(std::move(productId)),
      productType_(productType),
      displayName_(std::move(displayName)),
      productDescription_(std::move(productDescription)),
      price_(price),
      displayPrice_(std::move(displayPrice)),
      priceFormatStyle_(std::move(priceFormatStyle)),
      isFamilyShareable_(isFamilyShareable),
      subscriptionInfo_(std::move(subscription)) {}

void Product::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env)
      .string("jsonRepresentation", jsonRepresentation_)
      .string("id", productId_)
      .enumeration("type", productType_, ProductTypeToNapiValueWithEnv)
      .string("displayName", displayName_)
      .string("description", productDescription_)
      .number("price", price_)
      .string("displayPrice", displayPrice_)
      .object("priceFormatStyle", priceFormatStyle_)
      .boolean("isFamilyShareable", isFamilyShareable_)
      .object("subscription", subscriptionInfo_)
      .build(result);
}

}  // namespace corvane
