#include "local_store/catalogue/configuration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "store_fixture.h"

namespace local_store::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST_F(StoreTest, ReadsEveryProductKindOfTheCatalogue) {
  auto products =
      store->products({kCoins, kFilters, kBackupPass, kMonthly, kYearly, "com.example.nothing"});
  ASSERT_EQ(products.size(), 5u);
  EXPECT_EQ(products[0].type, storekit::ProductType::consumable());
  EXPECT_EQ(products[1].type, storekit::ProductType::nonConsumable());
  EXPECT_EQ(products[2].type, storekit::ProductType::nonRenewable());
  EXPECT_EQ(products[3].type, storekit::ProductType::autoRenewable());

  const auto& coins = products[0];
  EXPECT_EQ(coins.displayName, "100 Coins");
  EXPECT_EQ(coins.price.stringValue(), "0.99");
  EXPECT_EQ(coins.displayPrice, "$0.99");
  EXPECT_EQ(coins.priceFormatStyle.currencyCode, "USD");
  EXPECT_EQ(coins.priceFormatStyle.localeIdentifier, "en_US");
  EXPECT_FALSE(coins.subscription);
  EXPECT_TRUE(products[1].isFamilyShareable);

  const auto& monthly = products[3];
  ASSERT_TRUE(monthly.subscription);
  EXPECT_EQ(monthly.subscription->subscriptionGroupID, kGroup);
  EXPECT_EQ(monthly.subscription->subscriptionPeriod.unit, storekit::PeriodUnit::month());
  ASSERT_TRUE(monthly.subscription->introductoryOffer);
  const auto& intro = *monthly.subscription->introductoryOffer;
  EXPECT_EQ(intro.paymentMode, storekit::PaymentMode::freeTrial());
  EXPECT_EQ(intro.period.unit, storekit::PeriodUnit::week());
  EXPECT_EQ(intro.displayPrice, "$0.00");
  EXPECT_FALSE(intro.id);
  ASSERT_EQ(monthly.subscription->promotionalOffers.size(), 1u);
  EXPECT_EQ(monthly.subscription->promotionalOffers[0].id, "com.example.app.pro.monthly.comeback");
  EXPECT_EQ(monthly.subscription->promotionalOffers[0].periodCount, 3);
  ASSERT_EQ(monthly.subscription->winBackOffers.size(), 1u);
  EXPECT_EQ(monthly.subscription->winBackOffers[0].type,
            storekit::SubscriptionOfferType::winBack());

  auto json = nlohmann::json::parse(monthly.jsonRepresentation);
  EXPECT_EQ(json["id"], kMonthly);
  EXPECT_EQ(json["attributes"]["kind"], "Auto-Renewable Subscription");
  EXPECT_EQ(json["attributes"]["offers"][0]["priceFormatted"], "$2.99");
  EXPECT_EQ(json["attributes"]["subscriptionFamilyId"], kGroup);
}

TEST_F(StoreTest, FormatsPricesAndPicksLocalizationsForStorefrontAndLocale) {
  store->settings().setStorefront("FRA");
  store->settings().setLocale("fr_FR");
  auto coins = product(kCoins);
  EXPECT_EQ(coins.displayName, "100 pièces");
  EXPECT_EQ(coins.priceFormatStyle.currencyCode, "EUR");
  EXPECT_THAT(coins.displayPrice, StartsWith("0,99"));
  EXPECT_THAT(coins.displayPrice, HasSubstr("€"));
  // No French localization: the first one stands in.
  EXPECT_EQ(product(kFilters).displayName, "Film Filters Pack");

  store->settings().setStorefront("JPN");
  store->settings().setLocale("ja_JP");
  EXPECT_EQ(product(kFilters).displayPrice, "￥5");  // yen has no minor unit

  EXPECT_THROW(store->settings().setStorefront("XYZ"), std::invalid_argument);
  EXPECT_THROW(store->settings().setLocale("en US"), std::invalid_argument);
}

// Products are built once and kept, so every change of what they show must reach the next fetch:
// the storefront, the locale, and a reset or load that brings the configuration's back.
TEST_F(StoreTest, ProductsFollowEachChangeOfStorefrontAndLocale) {
  const struct {
    const char* change;
    std::function<void()> apply;
    const char* currency;
    const char* priceFormatted;
  } cases[] = {
      {"loaded", [] {}, "USD", "$4.99"},
      {"storefront", [&] { store->settings().setStorefront("JPN"); }, "JPY",
       nullptr},  // en_US's yen sign
      {"locale", [&] { store->settings().setLocale("ja_JP"); }, "JPY", "￥5"},
      {"storefront again", [&] { store->settings().setStorefront("USA"); }, "USD", "$4.99"},
      {"reset",
       [&] {
         store->settings().setStorefront("FRA");
         product(kFilters);
         store->resetToDefaultState();
       },
       "USD", "$4.99"},
      {"load",
       [&] {
         store->settings().setStorefront("JPN");
         product(kFilters);
         store->loadConfiguration(ExampleConfiguration());
       },
       "USD", "$4.99"},
  };
  for (const auto& c : cases) {
    c.apply();
    const auto filters = product(kFilters);
    EXPECT_EQ(filters.priceFormatStyle.currencyCode, c.currency) << c.change;
    const auto json = nlohmann::json::parse(filters.jsonRepresentation);
    EXPECT_EQ(json["attributes"]["offers"][0]["currencyCode"], c.currency) << c.change;
    EXPECT_EQ(json["attributes"]["offers"][0]["priceFormatted"], filters.displayPrice) << c.change;
    if (c.priceFormatted) {
      EXPECT_EQ(filters.displayPrice, c.priceFormatted) << c.change;
    }
  }
}

TEST_F(StoreTest, PassesUnknownTypesThroughAsRawValues) {
  auto configuration = ExampleConfiguration();
  configuration["products"][0]["type"] = "Tip";
  auto& monthly = configuration["subscriptionGroups"][0]["subscriptions"][0];
  monthly["introductoryOffer"]["paymentMode"] = "payLater";
  monthly["recurringSubscriptionPeriod"] = "P1Q";
  store->loadConfiguration(configuration);
  EXPECT_EQ(product(kCoins).type.rawValue, "Tip");
  auto subscription = *product(kMonthly).subscription;
  EXPECT_EQ(subscription.introductoryOffer->paymentMode.rawValue, "payLater");
  EXPECT_EQ(subscription.subscriptionPeriod.unit.rawValue, "Q");
}

// Strict reading refuses each value that passes through above, at its place, and keeps the store.
TEST_F(StoreTest, StrictReadingRefusesUnknownTypesAndPeriods) {
  const auto example = ExampleConfiguration();
  EXPECT_NO_THROW(store->loadConfiguration(example, std::nullopt, {.strict = true}));
  const std::string monthly = "/subscriptionGroups/0/subscriptions/0";
  const struct {
    nlohmann::json::json_pointer at;
    const char* value;
    std::string place;
  } cases[] = {
      {"/products/0/type"_json_pointer, "Tip", "/products/0/type: unknown product type \"Tip\""},
      {nlohmann::json::json_pointer(monthly + "/recurringSubscriptionPeriod"), "P1Q",
       monthly + "/recurringSubscriptionPeriod: \"P1Q\""},
      {nlohmann::json::json_pointer(monthly + "/introductoryOffer/subscriptionPeriod"), "P2F",
       monthly + "/introductoryOffer/subscriptionPeriod"},
      {nlohmann::json::json_pointer(monthly + "/winbackOffers/0/subscriptionPeriod"), "P1X",
       monthly + "/winbackOffers/0/subscriptionPeriod"},
  };
  for (const auto& c : cases) {
    auto configuration = example;
    configuration[c.at] = c.value;
    store->loadConfiguration(configuration);  // passed through when not strict
    store->loadConfiguration(example);
    try {
      store->loadConfiguration(configuration, std::nullopt, {.strict = true});
      ADD_FAILURE() << "accepted " << c.value;
    } catch (const std::invalid_argument& error) {
      EXPECT_THAT(error.what(), StartsWith(c.place));
    }
    EXPECT_EQ(product(kCoins).type, storekit::ProductType::consumable()) << c.value;
  }
}

TEST_F(StoreTest, RejectsAConfigurationOfTheWrongShapeNamingThePlaceAndKeepsTheStore) {
  auto subscription = [](nlohmann::json c, const char* key, nlohmann::json value) {
    c["subscriptionGroups"][0]["subscriptions"][1][key] = std::move(value);
    return c;
  };
  const auto base = ExampleConfiguration();
  struct Case {
    nlohmann::json configuration;
    std::string place;
  };
  std::vector<Case> cases = {
      {nlohmann::json::array(), "/: expected an object"},
      {[&] {
         auto c = base;
         c.erase("version");
         return c;
       }(),
       "/version"},
      {[&] {
         auto c = base;
         c["version"]["major"] = 6;
         return c;
       }(),
       "/version/major"},
      {[&] {
         auto c = base;
         c["products"] = "none";
         return c;
       }(),
       "/products: expected an array"},
      {[&] {
         auto c = base;
         c["products"][1].erase("productID");
         return c;
       }(),
       "/products/1/productID"},
      {[&] {
         auto c = base;
         c["products"][0]["displayPrice"] = "cheap";
         return c;
       }(),
       "/products/0/displayPrice"},
      {[&] {
         auto c = base;
         c["products"][0]["familyShareable"] = "yes";
         return c;
       }(),
       "/products/0/familyShareable"},
      {[&] {
         auto c = base;
         c["products"][1]["productID"] = kCoins;
         return c;
       }(),
       "/products/1/productID: duplicate"},
      {subscription(base, "recurringSubscriptionPeriod", "monthly"),
       "/subscriptionGroups/0/subscriptions/1/recurringSubscriptionPeriod"},
      {subscription(base, "adHocOffers", nlohmann::json::array({{{"paymentMode", "free"}}})),
       "/subscriptionGroups/0/subscriptions/1/adHocOffers/0/offerID"},
      {[&] {
         auto c = base;
         c["settings"]["_storefront"] = "Narnia";
         return c;
       }(),
       "/settings/_storefront"},
      {[&] {
         auto c = base;
         c["settings"]["_askToBuyEnabled"] = 1;
         return c;
       }(),
       "/settings/_askToBuyEnabled"},
      {[&] {
         auto c = base;
         c["settings"]["_locale"] = "fr_F" + std::string(300, 'P') + "R";  // no locale ICU can open
         return c;
       }(),
       "/settings/_locale"},
  };
  for (const auto& c : cases) {
    try {
      store->loadConfiguration(c.configuration);
      ADD_FAILURE() << "accepted, expected a fault at " << c.place;
    } catch (const std::invalid_argument& error) {
      EXPECT_THAT(error.what(), StartsWith(c.place));
    }
  }
  EXPECT_EQ(store->products({kCoins, kMonthly}).size(), 2u);
}

TEST_F(StoreTest, ReadsSettingsAndResetReturnsToThem) {
  auto configuration = ExampleConfiguration();
  configuration["settings"]["_askToBuyEnabled"] = true;
  configuration["settings"]["_storefront"] = "GBR";
  configuration["settings"]["_storeKitErrors"][0] = {
      {"name", "Load Products"},
      {"enabled", true},
      {"current", {{"domain", "storeKit"}, {"code", 2}, {"localizedDescription", "offline"}}}};
  store->loadConfiguration(configuration);
  EXPECT_TRUE(store->settings().askToBuyEnabled());
  EXPECT_EQ(store->settings().storefront(), "GBR");
  try {
    store->products({kCoins});
    ADD_FAILURE() << "expected the configured failure";
  } catch (const storekit::StoreError& error) {
    EXPECT_EQ(error.code(), storekit::StoreError::networkError);
    EXPECT_EQ(error.localizedDescription(), "offline");
  }
  store->settings().setSimulatedError(StoreApi::loadProducts, std::nullopt);
  store->settings().setAskToBuyEnabled(false);
  EXPECT_EQ(product(kCoins).displayPrice, "£0.99");
  store->resetToDefaultState();
  EXPECT_TRUE(store->settings().askToBuyEnabled());
  EXPECT_THROW(store->products({kCoins}), storekit::StoreError);
}

nlohmann::json FixtureConfiguration(const char* name) {
  std::ifstream file(std::string(CORVANE_LOCAL_STORE_FIXTURES_DIR "/") + name);
  return nlohmann::json::parse(file);
}

TEST_F(StoreTest, ReadsXcodesSettingsKeysAndRawTimeRates) {
  const auto file = FixtureConfiguration("xcode_settings.storekit");
  store->loadConfiguration(file);
  EXPECT_TRUE(store->settings().billingRetryOnRenewal());
  EXPECT_TRUE(store->configurationDisablesDialogs());
  EXPECT_EQ(store->settings().timeRate().name(), "monthlyRenewalEveryFiveMinutes");
  auto without = file;
  without["settings"].erase("_billingIssuesEnabled");
  without["settings"].erase("_disableDialogs");
  store->loadConfiguration(without);
  EXPECT_FALSE(store->settings().billingRetryOnRenewal());
  EXPECT_FALSE(store->configurationDisablesDialogs());

  // The raw values of SKTestSession.TimeRate, as Xcode writes them.
  const std::pair<std::int64_t, const char*> rates[] = {
      {0, "realTime"},
      {1, "oneHourIsOneDay"},
      {5, "thirtySecondsIsOneDay"},
      {6, "oneSecondIsOneDay"},
      {10, "monthlyRenewalEveryHour"},
      {11, "monthlyRenewalEveryThirtyMinutes"},
      {12, "monthlyRenewalEveryFifteenMinutes"},
      {15, "monthlyRenewalEveryThirtySeconds"},
      {1000, "oneRenewalEveryFifteenMinutes"},
      {1005, "oneRenewalEveryTwoSeconds"},
  };
  for (const auto& [raw, name] : rates) {
    auto c = file;
    c["settings"]["_timeRate"] = raw;
    store->loadConfiguration(c);
    EXPECT_EQ(store->settings().timeRate().name(), name) << raw;
  }
  // Numbers that are no case are refused, not read as real time.
  for (std::int64_t raw : {-1, 7, 14, 999, 1006}) {
    auto c = file;
    c["settings"]["_timeRate"] = raw;
    EXPECT_THAT([&] { store->loadConfiguration(c); },
                ::testing::ThrowsMessage<std::invalid_argument>(
                    StartsWith("/settings/_timeRate: unknown time rate " + std::to_string(raw))));
  }
}

// Everything a product shows, offers included, as one value that a failure prints whole.
nlohmann::json Shown(const storekit::Product& product) {
  auto offer = [](const storekit::SubscriptionOffer& o) {
    return nlohmann::json{{"id", o.id.value_or("")},          {"type", o.type.rawValue},
                          {"price", o.price.stringValue()},   {"displayPrice", o.displayPrice},
                          {"period", FormatPeriod(o.period)}, {"count", o.periodCount},
                          {"mode", o.paymentMode.rawValue}};
  };
  nlohmann::json shown = {{"payload", nlohmann::json::parse(product.jsonRepresentation)},
                          {"displayName", product.displayName},
                          {"description", product.description},
                          {"displayPrice", product.displayPrice},
                          {"familyShareable", product.isFamilyShareable}};
  if (const auto& s = product.subscription) {
    shown["group"] = s->subscriptionGroupID;
    shown["period"] = FormatPeriod(s->subscriptionPeriod);
    if (s->introductoryOffer) shown["intro"] = offer(*s->introductoryOffer);
    for (const auto& o : s->promotionalOffers) shown["promotional"].push_back(offer(o));
    for (const auto& o : s->winBackOffers) shown["winBack"].push_back(offer(o));
  }
  return shown;
}

// Each format version Xcode writes or still opens gives the example's catalogue. Version 1 knows
// no win-back offers, so its file is compared with the example without them.
TEST_F(StoreTest, ReadsEveryConfigurationVersionAsTheExampleCatalogue) {
  auto withVersion = [](nlohmann::json c, int major) {
    c["version"] = {{"major", major}, {"minor", 0}};
    return c;
  };
  auto withoutWinBack = [](nlohmann::json c) {
    for (auto& s : c["subscriptionGroups"][0]["subscriptions"]) s.erase("winbackOffers");
    return c;
  };
  // A version 5 subscription whose introductory offer is given by the list alone.
  auto introductoryListOnly = [](nlohmann::json c) {
    for (auto& s : c["subscriptionGroups"][0]["subscriptions"]) s.erase("introductoryOffer");
    return c;
  };
  const auto example = ExampleConfiguration();
  const struct {
    const char* name;
    nlohmann::json file;
    nlohmann::json expected;
  } cases[] = {
      {"version 1", FixtureConfiguration("version1.storekit"), withoutWinBack(example)},
      {"version 2", withVersion(example, 2), example},
      {"version 3", withVersion(example, 3), example},
      {"version 4", example, example},
      {"version 5", FixtureConfiguration("version5.storekit"), example},
      {"version 5, introductory list alone",
       introductoryListOnly(FixtureConfiguration("version5.storekit")), example},
  };
  const std::vector<std::string> ids = {kCoins, kFilters, kBackupPass, kMonthly, kYearly};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store->loadConfiguration(c.expected);
    const auto expected = store->products(ids);
    store->loadConfiguration(c.file);
    const auto products = store->products(ids);
    ASSERT_EQ(products.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(Shown(products[i]), Shown(expected[i]));
  }
  for (int major : {0, 6}) {
    EXPECT_THROW(store->loadConfiguration(withVersion(example, major)), std::invalid_argument)
        << major;
  }
}

TEST(Periods, ParseAndFormat) {
  struct Case {
    const char* text;
    std::optional<std::string> unit;
    std::int64_t value;
  };
  const Case cases[] = {{"P1M", "month", 1},     {"P7D", "day", 7},       {"P2W", "week", 2},
                        {"P1Y", "year", 1},      {"P3Q", "Q", 3},         {"P0M", std::nullopt, 0},
                        {"1M", std::nullopt, 0}, {"PM", std::nullopt, 0}, {"P1m", std::nullopt, 0}};
  for (const auto& c : cases) {
    auto period = ParsePeriod(c.text);
    ASSERT_EQ(period.has_value(), c.unit.has_value()) << c.text;
    if (!period) continue;
    EXPECT_EQ(period->unit.rawValue, *c.unit) << c.text;
    EXPECT_EQ(period->value, c.value) << c.text;
    EXPECT_EQ(FormatPeriod(*period), c.text);
  }
}

}  // namespace
}  // namespace local_store::testing
