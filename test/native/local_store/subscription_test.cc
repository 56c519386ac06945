#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

#include "store_fixture.h"

namespace local_store::testing {
namespace {

using ::testing::ElementsAre;

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kDay = 24 * 3600 * kSecond;
// A day of store time in a second, a month in 30 s.
const TimeRate kFast = *TimeRate::accelerated(kLargestAccelerationFactor);

TEST(TimeRates, GiveTheRealLengthOfPeriods) {
  const auto month = storekit::SubscriptionPeriod{storekit::PeriodUnit::month(), 1};
  const auto week = storekit::SubscriptionPeriod{storekit::PeriodUnit::week(), 1};
  const auto year = storekit::SubscriptionPeriod{storekit::PeriodUnit::year(), 1};
  const auto days = storekit::SubscriptionPeriod{storekit::PeriodUnit::day(), 3};
  const auto jan31 = storekit::Date::fromMilliseconds(1769817600000);  // 2026-01-31 00:00 UTC
  struct Case {
    TimeRate rate;
    storekit::SubscriptionPeriod period;
    std::int64_t count;
    std::int64_t millis;
  };
  const Case cases[] = {
      {TimeRate(), month, 1, 28 * kDay},  // to the end of February
      {TimeRate(), year, 1, 365 * kDay},
      {TimeRate(), days, 1, 3 * kDay},
      {*TimeRate::named("oneSecondIsOneDay"), days, 1, 3000},
      {*TimeRate::named("monthlyRenewalEveryThirtySeconds"), month, 1, 30000},
      {*TimeRate::named("monthlyRenewalEveryThirtySeconds"), week, 1, 10000},
      {*TimeRate::named("monthlyRenewalEveryThirtySeconds"), year, 1, 360000},
      {*TimeRate::named("oneRenewalEveryMinute"), year, 1, 60000},
      {*TimeRate::named("oneRenewalEveryMinute"), month, 3, 180000},
      {*TimeRate::accelerated(kLargestAccelerationFactor), days, 2, 6000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.rate.durationMillis(c.period, c.count, jan31), c.millis)
        << c.rate.name().value_or("accelerated") << " " << c.period.unit.rawValue;
  EXPECT_FALSE(TimeRate::named("twiceAsFast"));
  for (const double factor :
       {0.5, kLargestAccelerationFactor * 1.0001, 1e300, HUGE_VAL, double(NAN)})
    EXPECT_FALSE(TimeRate::accelerated(factor)) << factor;
  EXPECT_TRUE(TimeRate::accelerated(kLargestAccelerationFactor));
}

TEST_F(StoreTest, SubscriptionsRenewOnTimeAtAnAcceleratedRate) {
  store->settings().setTimeRate(kFast);
  auto updates = store->updates();
  auto first = bought(kMonthly);  // a free week first, then the monthly price
  ASSERT_TRUE(first.expirationDate);

  bringDueSoon(*first.expirationDate);
  auto renewal = NextWithin(updates, std::chrono::seconds(10));
  ASSERT_TRUE(renewal);
  const auto& t = renewal->transaction;
  EXPECT_NE(t.id, first.id);
  EXPECT_EQ(t.originalID, first.id);
  EXPECT_EQ(t.purchaseDate, *first.expirationDate);
  EXPECT_FALSE(t.offerType);
  EXPECT_NE(t.webOrderLineItemID, first.webOrderLineItemID);
  EXPECT_EQ(t.expirationDate->millisecondsSince1970() - t.purchaseDate.millisecondsSince1970(),
            30 * kSecond);
  auto payload = nlohmann::json::parse(t.jsonRepresentation);
  EXPECT_EQ(payload["transactionReason"], "RENEWAL");
  EXPECT_EQ(payload["price"], 2990);

  bringDueSoon(*t.expirationDate);
  auto next = NextWithin(updates, std::chrono::seconds(10));
  ASSERT_TRUE(next);
  EXPECT_EQ(next->transaction.purchaseDate, *t.expirationDate);

  // Expiring stops the renewals, and the entitlement goes.
  store->expireSubscription(kMonthly);
  const auto count = store->allTransactions().size();
  store->setClock(StoreClock::Kind::manual);
  store->advanceTime(StoreDuration::milliseconds(150 * kSecond));  // five months at this rate
  EXPECT_EQ(store->allTransactions().size(), count);
  EXPECT_TRUE(drain(store->currentEntitlements()).empty());
}

// The ends of a subscription's access happen on time with no store call to catch them up: the
// timer wakes for them as for renewals, and each is reported with the state it left.
TEST_F(StoreTest, TheTimerActsWhenAccessEndsWithoutAStoreCall) {
  class Heard final : public StoreEventObserver {
   public:
    void storeEvent(StoreEvent event) override {
      std::lock_guard lock(mutex);
      events.push_back(std::move(event));
      changed.notify_all();
    }
    // The events once `count` are in (fewer after 10 s).
    std::vector<StoreEvent> first(std::size_t count) {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return events.size() >= count; });
      return events;
    }
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<StoreEvent> events;
  };
  // The next moment the subscription changes by itself, as of `event`: the end of its grace
  // period, of its billing retry, or of its period.
  const auto nextMoment = [](const StoreEvent& event) {
    const TransactionRecord& s = *event.subscription;
    if (s.gracePeriodExpirationDate && *s.gracePeriodExpirationDate > event.at)
      return *s.gracePeriodExpirationDate;
    if (s.billingRetryEndDate) return *s.billingRetryEndDate;
    return *s.transaction.expirationDate;
  };
  struct Case {
    const char* name;
    TimeRate rate;
    bool billingRetry;
    bool gracePeriod;
    std::vector<std::pair<std::string, std::optional<std::string>>> expected;
  };
  const Case cases[] = {
      {"auto-renew off",
       kFast,
       false,
       false,
       {{"SUBSCRIBED", "INITIAL_BUY"},
        {"DID_CHANGE_RENEWAL_STATUS", "AUTO_RENEW_DISABLED"},
        {"EXPIRED", "VOLUNTARY"}}},
      {"billing retry with grace",
       kFast,
       true,
       true,
       {{"SUBSCRIBED", "INITIAL_BUY"},
        {"DID_FAIL_TO_RENEW", "GRACE_PERIOD"},
        {"GRACE_PERIOD_EXPIRED", std::nullopt},
        {"EXPIRED", "BILLING_RETRY"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store->resetToDefaultState();
    store->settings().setTimeRate(c.rate);
    store->settings().setBillingRetryOnRenewal(c.billingRetry);
    store->settings().setBillingGracePeriodEnabled(c.gracePeriod);
    auto heard = std::make_shared<Heard>();
    store->setEventObserver(heard);
    const auto first = bought(kMonthly);
    if (!c.billingRetry) store->setAutoRenew(first.id, false);
    // Each moment is brought a few milliseconds ahead, for the timer to reach on its own.
    auto events = heard->first(1);
    while (!events.empty() && events.size() < c.expected.size()) {
      const std::size_t had = events.size();
      bringDueSoon(nextMoment(events.back()));
      events = heard->first(had + 1);
      if (events.size() == had) break;
    }
    store->setEventObserver(nullptr);
    ASSERT_EQ(events.size(), c.expected.size());
    std::optional<storekit::Date> graceEnd;
    for (std::size_t i = 0; i < events.size(); ++i) {
      const auto& event = events[i];
      EXPECT_EQ(std::pair(event.type, event.subtype), c.expected[i]);
      ASSERT_TRUE(event.subscription);
      const auto info = RenewalInfoOf(*event.subscription, event.at);
      if (event.type == "DID_FAIL_TO_RENEW") {
        EXPECT_EQ(info.state, RenewalState::inGracePeriod);
        graceEnd = info.gracePeriodExpirationDate;
      } else if (event.type == "GRACE_PERIOD_EXPIRED") {
        ASSERT_TRUE(graceEnd);
        EXPECT_GE(event.at, *graceEnd);
        EXPECT_EQ(info.state, RenewalState::inBillingRetryPeriod);
      } else if (event.type == "EXPIRED") {
        EXPECT_GE(event.at, *first.expirationDate);
        EXPECT_EQ(info.state, RenewalState::expired);
        EXPECT_EQ(info.expirationReason, c.billingRetry ? expiration_reason::billingError
                                                        : expiration_reason::autoRenewDisabled);
      }
    }
  }
}

TEST_F(StoreTest, PayAsYouGoIntroductoryPeriodsCarryTheOfferThenTheRegularPrice) {
  store->setClock(StoreClock::Kind::manual);
  auto updates = store->updates();
  auto first = bought(kYearly);
  EXPECT_EQ(first.offerType, storekit::TransactionOfferType::introductory());
  store->advanceTime(*StoreDuration::parse("P3M"));
  // All three are on updates once the clock has moved.
  std::vector<storekit::Transaction> renewals;
  while (renewals.size() < 3) {
    auto next = NextWithin(updates, std::chrono::seconds(10));
    ASSERT_TRUE(next);
    renewals.push_back(next->transaction);
  }
  EXPECT_EQ(store->allTransactions().size(), 4u);
  EXPECT_EQ(renewals[0].offerType, storekit::TransactionOfferType::introductory());
  EXPECT_EQ(renewals[1].offerType, storekit::TransactionOfferType::introductory());
  EXPECT_FALSE(renewals[2].offerType);  // the fourth period is a regular year
  EXPECT_EQ(nlohmann::json::parse(renewals[1].jsonRepresentation)["price"], 990);
  EXPECT_EQ(nlohmann::json::parse(renewals[2].jsonRepresentation)["price"], 29990);
  store->expireSubscription(kYearly);
}

TEST_F(StoreTest, ForcedRenewalHappensNow) {
  auto updates = store->updates();
  auto first = bought(kMonthly);
  store->finish(first);
  store->forceRenewalOfSubscription(kMonthly);
  auto renewal = NextWithin(updates, std::chrono::seconds(5));
  ASSERT_TRUE(renewal);
  EXPECT_EQ(renewal->transaction.originalID, first.id);
  EXPECT_THAT(ids(drain(store->unfinished())), ElementsAre(renewal->transaction.id));
  EXPECT_THAT(ids(drain(store->currentEntitlements())), ElementsAre(renewal->transaction.id));
  EXPECT_THROW(store->forceRenewalOfSubscription(kCoins), std::invalid_argument);
}

TEST_F(StoreTest, ARefundedSubscriptionStopsRenewing) {
  store->setClock(StoreClock::Kind::manual);
  auto first = bought(kYearly);
  store->refundTransaction(first.id);
  store->advanceTime(*StoreDuration::parse("P2Y"));
  EXPECT_EQ(store->allTransactions().size(), 1u);
  EXPECT_TRUE(drain(store->currentEntitlements()).empty());
}

}  // namespace
}  // namespace local_store::testing
