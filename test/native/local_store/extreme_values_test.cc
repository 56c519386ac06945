// Numbers from configurations and callers at the ends of their ranges: refused where they enter,
// and never overflowing where the store computes with them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <thread>

#include "local_store/catalogue/json_text.h"
#include "local_store/catalogue/price_format.h"
#include "store_fixture.h"

namespace local_store::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::int64_t kDay = 24 * 3600 * 1000LL;
constexpr std::int64_t kLongestMillis = kLongestSpanYears * 366 * kDay;

TEST(PriceInMilliunits, CountsThousandthsOrGivesNoneBeyond64Bits) {
  struct Case {
    const char* price;
    std::int64_t quantity;
    std::optional<std::int64_t> milliunits;
  };
  const Case cases[] = {
      {"4.99", 2, 9980},
      {"0.5", 1, 500},
      {"1.23456", 1, 1234},  // past the thousandths is dropped
      {"-2.5", 3, -7500},
      {"0", 1'000'000'000'000, 0},
      {"9223372036854775.807", 1, std::numeric_limits<std::int64_t>::max()},
      {"9223372036854775.807", 2, std::nullopt},
      {"9223372036854775.808", 1, std::nullopt},
      {"12345678901234567", 1, std::nullopt},     // 17 digits: the thousandths overflow
      {"12345678901234567890", 1, std::nullopt},  // 20 digits: the whole part overflows
  };
  for (const auto& c : cases)
    EXPECT_EQ(PriceInMilliunits(foundation::Decimal::fromString(c.price), c.quantity), c.milliunits)
        << c.price << " x " << c.quantity;
}

TEST(TimeRates, ExtremeCountsStayWithinTheLongestSpan) {
  const auto now = storekit::Date::fromMilliseconds(1769817600000);
  const storekit::SubscriptionPeriod periods[] = {
      {storekit::PeriodUnit::month(), 1},
      {storekit::PeriodUnit::year(), 9'999'999},
      {storekit::PeriodUnit::day(), 1},
      {{{"Q"}}, 3},
  };
  const TimeRate rates[] = {TimeRate(), *TimeRate::named("monthlyRenewalEveryHour"),
                            *TimeRate::named("oneRenewalEveryMinute"), *TimeRate::accelerated(1.5),
                            *TimeRate::accelerated(kLargestAccelerationFactor)};
  for (const auto& rate : rates)
    for (const auto& period : periods)
      for (const std::int64_t count :
           {std::int64_t{1}, std::int64_t{1} << 62, std::numeric_limits<std::int64_t>::max()}) {
        const auto millis = rate.durationMillis(period, count, now);
        EXPECT_GE(millis, 1);
        EXPECT_LE(millis, kLongestMillis) << period.unit.rawValue << " x " << count;
      }

  const storekit::SubscriptionPeriod month{storekit::PeriodUnit::month(), 1};
  const storekit::SubscriptionPeriod year{storekit::PeriodUnit::year(), 1};
  EXPECT_TRUE(WithinLongestSpan(month, 12 * 9000));
  EXPECT_TRUE(WithinLongestSpan(year, kLongestSpanYears));
  EXPECT_FALSE(WithinLongestSpan(year, kLongestSpanYears + 1));
  EXPECT_FALSE(WithinLongestSpan(month, std::int64_t{1} << 62));
  EXPECT_FALSE(WithinLongestSpan({storekit::PeriodUnit::year(), 9'999'999}, 1));
  EXPECT_FALSE(WithinLongestSpan(month, 0));
}

TEST_F(StoreTest, RefusesNumbersBeyondRangeNamingThePlaceAndKeepsTheStore) {
  const auto base = ExampleConfiguration();
  const std::string yearly = "/subscriptionGroups/0/subscriptions/1";
  struct Case {
    std::string pointer;
    nlohmann::json value;
    std::string fault;
  };
  const Case cases[] = {
      {"/products/0/displayPrice", "12345678901234567890", "/products/0/displayPrice: price"},
      {"/products/0/displayPrice", "12345678901234567", "/products/0/displayPrice: price"},
      {"/products/0/displayPrice", 1e300, "/products/0/displayPrice"},
      {yearly + "/displayPrice", "-99999999999999999", yearly + "/displayPrice"},
      {yearly + "/introductoryOffer/numberOfPeriods", std::int64_t{1} << 62,
       yearly + "/introductoryOffer/numberOfPeriods: 4611686018427387904 periods of P1M"},
      {yearly + "/introductoryOffer/numberOfPeriods", std::numeric_limits<std::uint64_t>::max(),
       yearly + "/introductoryOffer/numberOfPeriods: 18446744073709551615 is out of range"},
      {yearly + "/introductoryOffer/displayPrice", "99999999999999999999",
       yearly + "/introductoryOffer/displayPrice"},
      {yearly + "/recurringSubscriptionPeriod", "P999999Y",
       yearly + "/recurringSubscriptionPeriod: \"P999999Y\" is longer than 10000 years"},
      {"/settings/_storeKitErrors",
       nlohmann::json::array({{{"name", "Purchase"},
                               {"enabled", true},
                               {"current", {{"domain", "purchase"}, {"code", 1LL << 40}}}}}),
       "/settings/_storeKitErrors/0/current/code: 1099511627776 is out of range"},
  };
  for (const auto& c : cases) {
    auto configuration = base;
    configuration[nlohmann::json::json_pointer(c.pointer)] = c.value;
    try {
      store->loadConfiguration(configuration);
      ADD_FAILURE() << "accepted " << c.value << " at " << c.pointer;
    } catch (const std::invalid_argument& error) {
      EXPECT_THAT(error.what(), StartsWith(c.fault));
    }
  }
  EXPECT_EQ(store->products({kCoins, kMonthly}).size(), 2u);
}

TEST_F(StoreTest, TheLargestPricesSignExactlyForEveryQuantityAndOnRenewal) {
  auto configuration = ExampleConfiguration();
  configuration["products"][0]["displayPrice"] = "99999999999999.999";
  configuration["subscriptionGroups"][0]["subscriptions"][0]["displayPrice"] =
      "-99999999999999.999";
  configuration["subscriptionGroups"][0]["subscriptions"][0].erase("introductoryOffer");
  store->loadConfiguration(configuration);

  auto coins = bought(kCoins, {storekit::QuantityOption{kMostItemsPerPurchase}});
  EXPECT_EQ(nlohmann::json::parse(coins.jsonRepresentation)["price"], 999999999999999990);

  // Renewals are signed on the store's timer thread.
  auto updates = store->updates();
  bringDueSoon(*bought(kMonthly).expirationDate);
  auto renewal = NextWithin(updates, std::chrono::seconds(10));
  ASSERT_TRUE(renewal);
  EXPECT_EQ(nlohmann::json::parse(renewal->transaction.jsonRepresentation)["price"],
            -99999999999999999);
  store->expireSubscription(kMonthly);
}

TEST_F(StoreTest, ARenewalCenturiesAwayLeavesTheTimerAsleep) {
  // Due in the year 12000 or so: past the clock's 64 bits of nanoseconds. The wait's conversion
  // once overflowed (the sanitized build stops there); wrapped into the past it would spin.
  auto configuration = ExampleConfiguration();
  auto& intro = configuration["subscriptionGroups"][0]["subscriptions"][0]["introductoryOffer"];
  intro["paymentMode"] = "payUpFront";
  intro["subscriptionPeriod"] = "P1Y";
  intro["numberOfPeriods"] = 9999;
  store->loadConfiguration(configuration);
  const auto t = bought(kMonthly);
  EXPECT_GT(t.expirationDate->millisecondsSince1970(), 300'000'000'000'000);
  const std::clock_t before = std::clock();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(std::clock() - before, CLOCKS_PER_SEC / 10) << "the process kept a core busy";
}

TEST(JsonText, NamesWhereARefusedValueBegins) {
  struct Case {
    const char* text;
    JsonTextError::Kind kind;
    const char* pointer;
    const char* scriptPath;
    const char* fault;
  };
  using Kind = JsonTextError::Kind;
  const Case cases[] = {
      {R"({"products": [{"displayPrice": 1e400}]})", Kind::numberRange, "/products/0/displayPrice",
       "c.products[0].displayPrice", "the number 1e400 is out of range"},
      {R"([1, 2, -1e999])", Kind::numberRange, "/2", "c[2]", "the number -1e999 is out of range"},
      {R"({"a": [true, {"b": "x\ud800"}]})", Kind::loneSurrogate, "/a/1/b", "c.a[1].b",
       "holds a lone surrogate"},
      {R"({"ok": 1, "\udc00": 2})", Kind::loneSurrogate, "/", "c", "holds a lone surrogate"},
      {"{\n  \"a\": [\n    oops", Kind::syntax, "/a/0", "c.a[0]", "line 3"},
      {"", Kind::syntax, "/", "c", "syntax error"},
  };
  for (const auto& c : cases) {
    try {
      ParseJsonText(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const JsonTextError& error) {
      EXPECT_EQ(error.kind, c.kind) << c.text;
      EXPECT_EQ(error.pointer(), c.pointer) << c.text;
      EXPECT_EQ(error.scriptPath("c"), c.scriptPath) << c.text;
      EXPECT_THAT(error.what(), HasSubstr(c.fault)) << c.text;
    }
  }
  EXPECT_EQ(ParseJsonText(R"({"price": 1e308, "s": "\ud83d\ude00"})")["s"], "\U0001F600");
}

}  // namespace
}  // namespace local_store::testing
