#include "service/product_mapping.h"

#include <utility>
#include <vector>

#include "foundation/base64.h"

namespace corvane {
namespace {

// Prices reach the script as the nearest double; an integral price is written as an integer.
Number PriceNumber(const foundation::Decimal& price) { return Number::real(price.doubleValue()); }

}  // namespace

ProductType mapProductType(const storekit::ProductType& type) {
  if (type == storekit::ProductType::consumable()) return ProductType::consumable;
  if (type == storekit::ProductType::nonConsumable()) return ProductType::nonConsumable;
  if (type == storekit::ProductType::nonRenewable()) return ProductType::nonRenewable;
  if (type == storekit::ProductType::autoRenewable()) return ProductType::autoRenewable;
  throw ServiceServerException(ServiceServerError::invalidProductType);
}

SubscriptionOfferType mapSubscriptionOfferType(const storekit::SubscriptionOfferType& type) {
  if (type == storekit::SubscriptionOfferType::introductory()) {
    return SubscriptionOfferType::introductory;
  }
  if (type == storekit::SubscriptionOfferType::promotional()) {
    return SubscriptionOfferType::promotional;
  }
  // Win-back offers exist on every system this store runs on.
  if (type.rawValue == storekit::SubscriptionOfferType::winBack().rawValue) {
    return SubscriptionOfferType::promotional;
  }
  throw ServiceServerException(ServiceServerError::invalidSubscriptionOfferType);
}

SubscriptionOfferPaymentType mapSubscriptionOfferPaymentMode(const storekit::PaymentMode& mode) {
  if (mode == storekit::PaymentMode::freeTrial()) return SubscriptionOfferPaymentType::freeTrial;
  if (mode == storekit::PaymentMode::payAsYouGo()) return SubscriptionOfferPaymentType::payAsYouGo;
  if (mode == storekit::PaymentMode::payUpFront()) return SubscriptionOfferPaymentType::payUpFront;
  throw ServiceServerException(ServiceServerError::invalidSubscriptionPaymentMode);
}

std::shared_ptr<const SubscriptionPeriod> mapSubscriptionPeriod(
    const storekit::SubscriptionPeriod& period) {
  SubscriptionPeriodUnit unit;
  if (period.unit == storekit::PeriodUnit::day()) {
    unit = SubscriptionPeriodUnit::day;
  } else if (period.unit == storekit::PeriodUnit::week()) {
    unit = SubscriptionPeriodUnit::week;
  } else if (period.unit == storekit::PeriodUnit::month()) {
    unit = SubscriptionPeriodUnit::month;
  } else if (period.unit == storekit::PeriodUnit::year()) {
    unit = SubscriptionPeriodUnit::year;
  } else {
    throw ServiceServerException(ServiceServerError::invalidSubscriptionPeriodUnit);
  }
  return std::make_shared<const SubscriptionPeriod>(unit, Number::integer(period.value));
}

std::shared_ptr<const SubscriptionOffer> mapSubscriptionOffer(
    const storekit::SubscriptionOffer& offer) {
  const SubscriptionOfferType type = mapSubscriptionOfferType(offer.type);
  auto period = mapSubscriptionPeriod(offer.period);
  const SubscriptionOfferPaymentType paymentType =
      mapSubscriptionOfferPaymentMode(offer.paymentMode);
  return std::make_shared<const SubscriptionOffer>(offer.id, type, PriceNumber(offer.price),
                                                   offer.displayPrice, std::move(period),
                                                   Number::integer(offer.periodCount), paymentType);
}

std::shared_ptr<const SubscriptionInfo> mapSubscriptionInfo(
    const storekit::SubscriptionInfo& info) {
  std::shared_ptr<const SubscriptionOffer> introductory;
  if (info.introductoryOffer) introductory = mapSubscriptionOffer(*info.introductoryOffer);
  std::vector<std::shared_ptr<const SubscriptionOffer>> promotional;
  promotional.reserve(info.promotionalOffers.size());
  for (const auto& offer : info.promotionalOffers)
    promotional.push_back(mapSubscriptionOffer(offer));
  auto period = mapSubscriptionPeriod(info.subscriptionPeriod);
  return std::make_shared<const SubscriptionInfo>(std::move(introductory), std::move(promotional),
                                                  info.subscriptionGroupID, std::move(period));
}

std::shared_ptr<const Product> mapProduct(const storekit::Product& product) {
  // The catalogue keeps each product's JSON: its base64 form is made once for every answer
  // that holds it, as a transaction's is.
  const auto& bytes = product.jsonRepresentation;
  SharedText json = SharedText::MadeFrom(bytes.owner(), bytes.data(),
                                         [&bytes] { return foundation::Base64Encode(bytes); });
  const ProductType type = mapProductType(product.type);
  auto style = std::make_shared<const PriceFormatStyle>(product.priceFormatStyle.currencyCode,
                                                        product.priceFormatStyle.localeIdentifier);
  std::shared_ptr<const SubscriptionInfo> subscription;
  if (product.subscription) subscription = mapSubscriptionInfo(*product.subscription);
  return std::make_shared<const Product>(std::move(json), product.id, type, product.displayName,
                                         product.description, PriceNumber(product.price),
                                         product.displayPrice, std::move(style),
                                         product.isFamilyShareable, std::move(subscription));
}

}  // namespace corvane
