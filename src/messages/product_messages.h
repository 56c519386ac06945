#pragma once

// A store product as script code receives it from fetchProducts. Built once by the product
// mapping, then only written.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "messages/enumerations.h"
#include "messages/message.h"
#include "script_values/conversions.h"
#include "script_values/shared_text.h"

namespace corvane {

// {currencyCode, localeIdentifier}
class PriceFormatStyle : public ToNapiConvertibleObject {
 public:
  PriceFormatStyle(std::string currencyCode, std::string localeIdentifier);

  const std::string& currencyCode() const { return currencyCode_; }
  const std::string& localeIdentifier() const { return localeIdentifier_; }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "PriceFormatStyle"; }

 private:
  std::string currencyCode_;
  std::string localeIdentifier_;
};

// {unit, value}
class SubscriptionPeriod : public ToNapiConvertibleObject {
 public:
  SubscriptionPeriod(SubscriptionPeriodUnit unit, Number value);

  SubscriptionPeriodUnit unit() const { return unit_; }
  const Number& value() const { return value_; }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "SubscriptionPeriod"; }

 private:
  SubscriptionPeriodUnit unit_;
  Number value_;
};

// {id, type, price, displayPrice, period, periodCount, paymentMode}
class SubscriptionOffer : public ToNapiConvertibleObject {
 public:
  SubscriptionOffer(std::optional<std::string> subscriptionOfferId,
                    SubscriptionOfferType subscriptionOfferType, Number price,
                    std::string displayPrice,
                    std::shared_ptr<const SubscriptionPeriod> subscriptionPeriod,
                    Number periodCount, SubscriptionOfferPaymentType subscriptionOfferPaymentType);

  const std::optional<std::string>& subscriptionOfferId() const { return subscriptionOfferId_; }
  SubscriptionOfferType subscriptionOfferType() const { return subscriptionOfferType_; }
  const Number& price() const { return price_; }
  const std::string& displayPrice() const { return displayPrice_; }
  const std::shared_ptr<const SubscriptionPeriod>& period() const { return period_; }
  const Number& periodCount() const { return periodCount_; }
  SubscriptionOfferPaymentType subscriptionOfferPaymentType() const {
    return subscriptionOfferPaymentType_;
  }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "SubscriptionOffer"; }

 private:
  std::optional<std::string> subscriptionOfferId_;
  SubscriptionOfferType subscriptionOfferType_;
  Number price_;
  std::string displayPrice_;
  std::shared_ptr<const SubscriptionPeriod> period_;
  Number periodCount_;
  SubscriptionOfferPaymentType subscriptionOfferPaymentType_;
};

// {introductoryOffer, promotionalOffers, subscriptionGroupId, subscriptionPeriod}
class SubscriptionInfo : public ToNapiConvertibleObject {
 public:
  SubscriptionInfo(std::shared_ptr<const SubscriptionOffer> introductoryOffer,
                   std::vector<std::shared_ptr<const SubscriptionOffer>> promotionalOffers,
                   std::string subscriptionGroupId,
                   std::shared_ptr<const SubscriptionPeriod> subscriptionPeriod);

  const std::shared_ptr<const SubscriptionOffer>& introductoryOffer() const {
    return introductoryOffer_;
  }
  const std::vector<std::shared_ptr<const SubscriptionOffer>>& promotionalOffers() const {
    return promotionalOffers_;
  }
  const std::string& subscriptionGroupId() const { return subscriptionGroupId_; }
  const std::shared_ptr<const SubscriptionPeriod>& subscriptionPeriod() const {
    return subscriptionPeriod_;
  }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "SubscriptionInfo"; }

 private:
  std::shared_ptr<const SubscriptionOffer> introductoryOffer_;
  std::vector<std::shared_ptr<const SubscriptionOffer>> promotionalOffers_;
  std::string subscriptionGroupId_;
  std::shared_ptr<const SubscriptionPeriod> subscriptionPeriod_;
};

// {jsonRepresentation, id, type, displayName, description, price, displayPrice,
//  priceFormatStyle, isFamilyShareable, subscription}
class Product : public ToNapiConvertibleObject {
 public:
  Product(SharedText jsonRepresentation, std::string productId, ProductType productType,
          std::string displayName, std::string productDescription, Number price,
          std::string displayPrice, std::shared_ptr<const PriceFormatStyle> priceFormatStyle,
          bool isFamilyShareable, std::shared_ptr<const SubscriptionInfo> subscription);

  std::string_view jsonRepresentation() const { return jsonRepresentation_.view(); }
  const std::string& productId() const { return productId_; }
  ProductType productType() const { return productType_; }
  const std::string& displayName() const { return displayName_; }
  const std::string& productDescription() const { return productDescription_; }
  const Number& price() const { return price_; }
  const std::string& displayPrice() const { return displayPrice_; }
  const std::shared_ptr<const PriceFormatStyle>& priceFormatStyle() const {
    return priceFormatStyle_;
  }
  bool isFamilyShareable() const { return isFamilyShareable_; }
  const std::shared_ptr<const SubscriptionInfo>& subscriptionInfo() const {
    return subscriptionInfo_;
  }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "Product"; }

 private:
  SharedText jsonRepresentation_;  // the same for every answer of one catalogue product
  std::string productId_;
  ProductType productType_;
  std::string displayName_;
  std::string productDescription_;
  Number price_;
  std::string displayPrice_;
  std::shared_ptr<const PriceFormatStyle> priceFormatStyle_;
  bool isFamilyShareable_;
  std::shared_ptr<const SubscriptionInfo> subscriptionInfo_;
};

}  // namespace corvane
