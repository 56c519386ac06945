#include "service/product_mapping.h"

#include <gtest/gtest.h>

#include "mapping_fixtures.h"

namespace corvane {
namespace {

using namespace testing;
using E = ServiceServerError;
namespace sk = storekit;

TEST(ProductMappingTest, EnumerationsMapEveryStoreCaseAndRaiseOnOthers) {
  EXPECT_EQ(mapProductType(sk::ProductType::consumable()), ProductType::consumable);
  EXPECT_EQ(mapProductType(sk::ProductType::nonConsumable()), ProductType::nonConsumable);
  EXPECT_EQ(mapProductType(sk::ProductType::nonRenewable()), ProductType::nonRenewable);
  EXPECT_EQ(mapProductType(sk::ProductType::autoRenewable()), ProductType::autoRenewable);
  // Raw values compare exactly: a case name is not a raw value.
  EXPECT_EQ(RaisedBy([] { mapProductType({{"consumable"}}); }), E::invalidProductType);

  EXPECT_EQ(mapSubscriptionOfferType(sk::SubscriptionOfferType::introductory()),
            SubscriptionOfferType::introductory);
  EXPECT_EQ(mapSubscriptionOfferType(sk::SubscriptionOfferType::promotional()),
            SubscriptionOfferType::promotional);
  EXPECT_EQ(mapSubscriptionOfferType(sk::SubscriptionOfferType::winBack()),
            SubscriptionOfferType::promotional);
  EXPECT_EQ(RaisedBy([] { mapSubscriptionOfferType({{"code"}}); }),
            E::invalidSubscriptionOfferType);

  EXPECT_EQ(mapSubscriptionOfferPaymentMode(sk::PaymentMode::freeTrial()),
            SubscriptionOfferPaymentType::freeTrial);
  EXPECT_EQ(mapSubscriptionOfferPaymentMode(sk::PaymentMode::payAsYouGo()),
            SubscriptionOfferPaymentType::payAsYouGo);
  EXPECT_EQ(mapSubscriptionOfferPaymentMode(sk::PaymentMode::payUpFront()),
            SubscriptionOfferPaymentType::payUpFront);
  EXPECT_EQ(RaisedBy([] { mapSubscriptionOfferPaymentMode({{"PayLater"}}); }),
            E::invalidSubscriptionPaymentMode);
}

TEST(ProductMappingTest, PeriodsMapEveryUnitAndKeepTheirValue) {
  const struct {
    sk::PeriodUnit unit;
    SubscriptionPeriodUnit expected;
  } cases[] = {{sk::PeriodUnit::day(), SubscriptionPeriodUnit::day},
               {sk::PeriodUnit::week(), SubscriptionPeriodUnit::week},
               {sk::PeriodUnit::month(), SubscriptionPeriodUnit::month},
               {sk::PeriodUnit::year(), SubscriptionPeriodUnit::year}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unit.rawValue);
    const auto period = mapSubscriptionPeriod({c.unit, 6});
    EXPECT_EQ(period->unit(), c.expected);
    EXPECT_EQ(period->value(), Number::integer(6));
  }
  EXPECT_EQ(RaisedBy([] {
              mapSubscriptionPeriod({{{"fortnight"}}, 1});
            }),
            E::invalidSubscriptionPeriodUnit);
}

TEST(ProductMappingTest, SubscriptionProductCarriesEveryField) {
  const auto product = mapProduct(StoreSubscription());
  // The store's JSON bytes as base64, never the JSON text itself.
  EXPECT_EQ(product->jsonRepresentation(), "eyJpZCI6ImNvbS5leGFtcGxlLmNvaW5zIn0=");
  EXPECT_EQ(product->productId(), "com.example.pro.monthly");
  EXPECT_EQ(product->productType(), ProductType::autoRenewable);
  EXPECT_EQ(product->displayName(), "Coins");
  EXPECT_EQ(product->productDescription(), "A bag of coins");
  EXPECT_DOUBLE_EQ(product->price().doubleValue(), 9.99);
  EXPECT_EQ(product->displayPrice(), "$5.00");
  ASSERT_TRUE(product->priceFormatStyle());
  EXPECT_EQ(product->priceFormatStyle()->currencyCode(), "USD");
  EXPECT_EQ(product->priceFormatStyle()->localeIdentifier(), "en_US");
  EXPECT_TRUE(product->isFamilyShareable());

  const auto& info = product->subscriptionInfo();
  ASSERT_TRUE(info);
  EXPECT_EQ(info->subscriptionGroupId(), "21000001");
  EXPECT_EQ(info->subscriptionPeriod()->unit(), SubscriptionPeriodUnit::month);
  EXPECT_EQ(info->subscriptionPeriod()->value(), Number::integer(1));

  const auto& intro = info->introductoryOffer();
  ASSERT_TRUE(intro);
  EXPECT_EQ(intro->subscriptionOfferId(), std::nullopt);
  EXPECT_EQ(intro->subscriptionOfferType(), SubscriptionOfferType::introductory);
  EXPECT_DOUBLE_EQ(intro->price().doubleValue(), 0.99);
  EXPECT_EQ(intro->displayPrice(), "$0.99");
  EXPECT_EQ(intro->period()->unit(), SubscriptionPeriodUnit::week);
  EXPECT_EQ(intro->periodCount(), Number::integer(3));
  EXPECT_EQ(intro->subscriptionOfferPaymentType(), SubscriptionOfferPaymentType::freeTrial);

  ASSERT_EQ(info->promotionalOffers().size(), 2u);
  EXPECT_EQ(info->promotionalOffers()[0]->subscriptionOfferId(), "promo.a");
  EXPECT_EQ(info->promotionalOffers()[1]->subscriptionOfferId(), "promo.b");
  EXPECT_EQ(info->promotionalOffers()[1]->subscriptionOfferPaymentType(),
            SubscriptionOfferPaymentType::payAsYouGo);
}

TEST(ProductMappingTest, AbsentStoreValuesGiveAbsentFields) {
  const auto consumable = mapProduct(StoreConsumable());
  EXPECT_EQ(consumable->productType(), ProductType::consumable);
  EXPECT_EQ(consumable->subscriptionInfo(), nullptr);
  EXPECT_EQ(consumable->price().doubleValue(), 5.0);

  auto bare = StoreSubscription();
  bare.subscription->introductoryOffer.reset();
  bare.subscription->promotionalOffers.clear();
  bare.priceFormatStyle = {"", "en_001"};
  const auto product = mapProduct(bare);
  EXPECT_EQ(product->subscriptionInfo()->introductoryOffer(), nullptr);
  EXPECT_TRUE(product->subscriptionInfo()->promotionalOffers().empty());
  EXPECT_EQ(product->priceFormatStyle()->currencyCode(), "");
}

TEST(ProductMappingTest, FirstUnrecognisedValueInProductOrderIsReported) {
  const sk::SubscriptionOfferType badOfferType{{"mystery"}};
  const sk::PaymentMode badMode{{"PayLater"}};
  const sk::PeriodUnit badUnit{{"fortnight"}};
  const struct {
    const char* name;
    std::function<void(sk::Product&)> spoil;
    E expected;
  } cases[] = {
      {"type before an offer's type",
       [&](sk::Product& p) {
         p.type = {{"Bundle"}};
         p.subscription->introductoryOffer->type = badOfferType;
       },
       E::invalidProductType},
      {"introductory offer before promotional offers",
       [&](sk::Product& p) {
         p.subscription->introductoryOffer->paymentMode = badMode;
         p.subscription->promotionalOffers[0].type = badOfferType;
       },
       E::invalidSubscriptionPaymentMode},
      {"promotional offers in order",
       [&](sk::Product& p) {
         p.subscription->promotionalOffers[0].period.unit = badUnit;
         p.subscription->promotionalOffers[1].type = badOfferType;
       },
       E::invalidSubscriptionPeriodUnit},
      {"offers before the renewal period",
       [&](sk::Product& p) {
         p.subscription->subscriptionPeriod.unit = badUnit;
         p.subscription->promotionalOffers[1].paymentMode = badMode;
       },
       E::invalidSubscriptionPaymentMode},
      {"within an offer: type, then unit, then payment mode",
       [&](sk::Product& p) {
         auto& offer = p.subscription->promotionalOffers[0];
         offer.type = badOfferType;
         offer.period.unit = badUnit;
         offer.paymentMode = badMode;
       },
       E::invalidSubscriptionOfferType},
      {"within an offer: unit before payment mode",
       [&](sk::Product& p) {
         auto& offer = p.subscription->promotionalOffers[0];
         offer.period.unit = badUnit;
         offer.paymentMode = badMode;
       },
       E::invalidSubscriptionPeriodUnit},
      {"only the renewal period",
       [&](sk::Product& p) { p.subscription->subscriptionPeriod.unit = badUnit; },
       E::invalidSubscriptionPeriodUnit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto product = StoreSubscription();
    c.spoil(product);
    EXPECT_EQ(RaisedBy([&] { mapProduct(product); }), c.expected);
  }
}

TEST(ProductMappingTest, ConversionsOfOneCatalogueProductShareItsJsonWhileOneOfThemLives) {
  const sk::Product stored = StoreSubscription();
  auto first = mapProduct(stored);
  EXPECT_EQ(mapProduct(stored)->jsonRepresentation().data(), first->jsonRepresentation().data());
  // Another catalogue's product with the same JSON is not the same text.
  sk::Product rebuilt = stored;
  rebuilt.jsonRepresentation = stored.jsonRepresentation.value();
  EXPECT_NE(mapProduct(rebuilt)->jsonRepresentation().data(), first->jsonRepresentation().data());
  // Once none holds it, the next conversion makes it again, equal.
  first.reset();
  EXPECT_EQ(mapProduct(stored)->jsonRepresentation(), "eyJpZCI6ImNvbS5leGFtcGxlLmNvaW5zIn0=");
}

}  // namespace
}  // namespace corvane
