// A subscription's life after its purchase: changes of plan within its group, billing retry and
// grace, auto-renew and price increases, read back through the renewal state.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "store_fixture.h"

namespace local_store::testing {
namespace {

using storekit::Date;
using ::testing::Contains;
using ::testing::ElementsAre;

constexpr std::int64_t kSecond = 1000;
constexpr std::int64_t kMinute = 60 * kSecond;
constexpr std::int64_t kDay = 24 * 3600 * kSecond;
constexpr const char* kTeamYearly = "com.example.app.pro.team.yearly";  // level 1, a year
constexpr const char* kQuarterly = "com.example.app.pro.quarterly";     // level 1, three months

TEST(TimeRates, GracePeriodsAndBillingRetryFollowEachRate) {
  const auto week = storekit::SubscriptionPeriod{storekit::PeriodUnit::week(), 1};
  const auto month = storekit::SubscriptionPeriod{storekit::PeriodUnit::month(), 1};
  struct Case {
    TimeRate rate;
    std::int64_t weeklyGrace, grace, retry;
  };
  const Case cases[] = {
      {TimeRate(), 6 * kDay, 16 * kDay, 60 * kDay},
      {*TimeRate::named("monthlyRenewalEveryThirtySeconds"), 9 * kSecond, 15 * kSecond, kMinute},
      {*TimeRate::named("monthlyRenewalEveryHour"), 18 * kMinute, 30 * kMinute, 120 * kMinute},
      {*TimeRate::named("monthlyRenewalEveryFifteenMinutes"), 4 * kMinute + 17 * kSecond,
       7 * kMinute + 30 * kSecond, 30 * kMinute},
      {*TimeRate::named("monthlyRenewalEveryThirtyMinutes"), 8 * kMinute + 34 * kSecond,
       15 * kMinute, 60 * kMinute},
      {*TimeRate::named("thirtySecondsIsOneDay"), 6 * 30 * kSecond, 16 * 30 * kSecond,
       60 * 30 * kSecond},
      {*TimeRate::named("oneRenewalEveryTwoSeconds"), 2 * kSecond, 2 * kSecond, 4 * kSecond},
      {*TimeRate::named("oneRenewalEveryTenSeconds"), 10 * kSecond, 10 * kSecond, 20 * kSecond},
      {*TimeRate::named("oneRenewalEveryFifteenMinutes"), 15 * kMinute, 15 * kMinute, 30 * kMinute},
      {*TimeRate::named("oneHourIsOneDay"), 6 * 3600 * kSecond, 16 * 3600 * kSecond,
       60 * 3600 * kSecond},
      {*TimeRate::accelerated(kLargestAccelerationFactor), 6 * kSecond, 16 * kSecond, 60 * kSecond},
  };
  for (const auto& c : cases) {
    const std::string name = c.rate.name().value_or("accelerated");
    EXPECT_EQ(c.rate.gracePeriodMillis(week), c.weeklyGrace) << name;
    EXPECT_EQ(c.rate.gracePeriodMillis(month), c.grace) << name;
    EXPECT_EQ(c.rate.billingRetryMillis(), c.retry) << name;
  }
}

// The example catalogue with two more plans at the highest level of its group.
nlohmann::json LevelsConfiguration() {
  auto json = ExampleConfiguration();
  auto& subscriptions = json["subscriptionGroups"][0]["subscriptions"];
  auto plan = subscriptions[1];  // the yearly plan, level 1
  plan.erase("introductoryOffer");
  plan["adHocOffers"] = nlohmann::json::array();
  plan["productID"] = kTeamYearly;
  plan["displayPrice"] = "49.99";
  subscriptions.push_back(plan);
  plan["productID"] = kQuarterly;
  plan["displayPrice"] = "8.99";
  plan["recurringSubscriptionPeriod"] = "P3M";
  subscriptions.push_back(plan);
  return json;
}

class LifecycleTest : public StoreTest {
 protected:
  void SetUp() override {
    store->loadConfiguration(LevelsConfiguration());
    store->setClock(StoreClock::Kind::manual);
  }

  std::vector<TransactionRecord> renewals() {
    std::vector<TransactionRecord> found;
    for (auto& record : store->transactionRecords())
      if (record.transactionReason == "RENEWAL") found.push_back(record);
    return found;
  }
  // Moves store time on a second at a time (a day at the largest factor) until the renewal state
  // of the subscription of `id` is `done`, for up to 200 s of store time.
  RenewalInfo waitFor(std::uint64_t id, const std::function<bool(const RenewalInfo&)>& done) {
    auto info = store->renewalInfo(id);
    for (int seconds = 0; seconds < 200 && !done(info); ++seconds) {
      store->advanceTime(StoreDuration::milliseconds(kSecond));
      info = store->renewalInfo(id);
    }
    return info;
  }
};

TEST_F(LifecycleTest, PlanChangesTakeEffectAsTheirLevelsSay) {
  struct Case {
    const char* from;
    const char* to;
    bool atOnce;
  } const cases[] = {
      {kMonthly, kYearly, true},     // upgrade
      {kYearly, kTeamYearly, true},  // same level, same duration
      {kYearly, kMonthly, false},    // downgrade
      {kYearly, kQuarterly, false},  // same level, another duration
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    store->clearTransactions();
    const auto first = bought(c.from);
    const auto answer = bought(c.to);
    const auto records = store->transactionRecords();
    if (c.atOnce) {
      ASSERT_EQ(records.size(), 2u);
      EXPECT_TRUE(records[0].transaction.isUpgraded);
      EXPECT_EQ(answer.productID, c.to);
      EXPECT_EQ(answer.originalID, first.id);
      continue;
    }
    // The running plan keeps access to the end of its period, and renews as the new one.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(answer.id, first.id);
    EXPECT_FALSE(records[0].transaction.isUpgraded);
    EXPECT_EQ(store->renewalInfo(first.id).autoRenewPreference, c.to);
    EXPECT_THAT(ids(drain(store->currentEntitlements())), ElementsAre(first.id));
    store->forceRenewalOfSubscription(c.from);
    const auto renewed = renewals();
    ASSERT_EQ(renewed.size(), 1u);
    EXPECT_EQ(renewed[0].transaction.productID, c.to);
    EXPECT_EQ(renewed[0].transaction.originalID, first.id);
    EXPECT_FALSE(renewed[0].transaction.offerType);
    EXPECT_EQ(store->renewalInfo(first.id).autoRenewPreference, c.to);
    EXPECT_THAT(ids(drain(store->currentEntitlements())), ElementsAre(renewed[0].transaction.id));
  }
}

TEST_F(LifecycleTest, BuyingTheRunningPlanAgainTakesBackAPendingChange) {
  const auto yearly = bought(kYearly);
  bought(kMonthly);
  EXPECT_EQ(bought(kYearly).id, yearly.id);
  EXPECT_EQ(store->renewalInfo(kYearly).autoRenewPreference, kYearly);
  store->setAutoRenew(yearly.id, false);
  EXPECT_FALSE(store->renewalInfo(kYearly).willAutoRenew);
  bought(kYearly);  // subscribing again turns auto-renew back on
  EXPECT_TRUE(store->renewalInfo(kYearly).willAutoRenew);
  store->forceRenewalOfSubscription(kYearly);
  EXPECT_EQ(renewals().at(0).transaction.productID, kYearly);
}

TEST_F(LifecycleTest, AFailedRenewalKeepsAccessThroughGraceThenRetriesUntilResolved) {
  auto first = bought(kQuarterly);
  store->forceRenewalOfSubscription(kQuarterly);
  const auto renewed = renewals().at(0).transaction;
  store->settings().setBillingRetryOnRenewal(true);
  store->settings().setBillingGracePeriodEnabled(true);
  store->forceRenewalOfSubscription(kQuarterly);
  store->forceRenewalOfSubscription(kQuarterly);  // still failing
  EXPECT_EQ(renewals().size(), 1u);
  auto info = store->renewalInfo(first.id);
  EXPECT_EQ(info.transactionID, renewed.id);
  EXPECT_EQ(info.state, RenewalState::inGracePeriod);
  EXPECT_TRUE(info.isInBillingRetry);
  EXPECT_TRUE(info.willAutoRenew);
  ASSERT_TRUE(info.gracePeriodExpirationDate);
  EXPECT_EQ(info.gracePeriodExpirationDate->millisecondsSince1970() -
                store->now().millisecondsSince1970(),
            16 * kDay);
  EXPECT_THAT(ids(drain(store->currentEntitlements())), ElementsAre(renewed.id));

  // Resolving the billing issue, named by any transaction of the subscription, renews now; later
  // periods count from then.
  auto updates = store->updates();
  store->resolveIssueForTransaction(first.id);
  // A new stream first replays what has not reached the app: the purchase and the renewal.
  auto renewal = NextWithin(updates, std::chrono::seconds(5));
  while (renewal && renewal->transaction.id <= renewed.id)
    renewal = NextWithin(updates, std::chrono::seconds(5));
  ASSERT_TRUE(renewal);
  EXPECT_EQ(renewal->transaction.originalID, first.id);
  EXPECT_EQ(renewal->transaction.purchaseDate, store->now());
  info = store->renewalInfo(first.id);
  EXPECT_EQ(info.state, RenewalState::subscribed);
  EXPECT_FALSE(info.isInBillingRetry);
  EXPECT_FALSE(info.gracePeriodExpirationDate);
  EXPECT_THAT(ids(drain(store->currentEntitlements())), ElementsAre(renewal->transaction.id));
  EXPECT_THROW(store->resolveIssueForTransaction(first.id), std::invalid_argument);
}

// The ids of the transactions that store events name, in order.
class HeardEvents final : public StoreEventObserver {
 public:
  void storeEvent(StoreEvent event) override {
    std::lock_guard lock(mutex_);
    ids_.push_back(event.record.transaction.id);
  }
  std::vector<std::uint64_t> ids() {
    std::lock_guard lock(mutex_);
    return ids_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::uint64_t> ids_;
};

// A purchase that waited while a later one in its group was bought is, once completed, the
// group's latest subscription: its renewal state is the one read and resolved.
TEST_F(LifecycleTest, AWaitingPurchaseCompletedAfterALaterOneRunsAsTheLatest) {
  struct Case {
    const char* name;
    std::function<void(bool)> waitOnPurchases;
    std::function<void(std::uint64_t)> complete;
  } const cases[] = {
      {"Ask to Buy", [&](bool on) { store->settings().setAskToBuyEnabled(on); },
       [&](std::uint64_t id) { store->approveAskToBuyTransaction(id); }},
      {"interrupted", [&](bool on) { store->settings().setInterruptedPurchasesEnabled(on); },
       [&](std::uint64_t id) { store->resolveIssueForTransaction(id); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    store->resetToDefaultState();
    store->setClock(StoreClock::Kind::manual);
    c.waitOnPurchases(true);
    ASSERT_EQ(buy(kQuarterly).kind, storekit::PurchaseResult::Kind::pending);
    const auto waiting = store->transactionRecords().at(0).transaction.id;
    c.waitOnPurchases(false);
    const auto later = bought(kYearly);
    store->advanceTime(StoreDuration::milliseconds(kMinute));

    auto heard = std::make_shared<HeardEvents>();
    store->setEventObserver(heard);
    auto updates = store->updates();
    c.complete(waiting);
    store->setEventObserver(nullptr);
    // The later one, upgraded, comes first.
    auto completed = NextWithin(updates, std::chrono::seconds(5));
    while (completed && completed->transaction.productID != kQuarterly)
      completed = NextWithin(updates, std::chrono::seconds(5));
    ASSERT_TRUE(completed);
    EXPECT_GT(completed->transaction.id, later.id);
    EXPECT_EQ(completed->transaction.originalID, later.originalID);
    EXPECT_EQ(completed->transaction.purchaseDate, store->now());
    EXPECT_THAT(ids(drain(store->currentEntitlements())), ElementsAre(completed->transaction.id));
    // The app's server hears of the purchase under the id it now has.
    EXPECT_THAT(heard->ids(), Contains(completed->transaction.id));

    store->settings().setBillingRetryOnRenewal(true);
    store->forceRenewalOfSubscription(kQuarterly);
    EXPECT_TRUE(store->renewalInfo(completed->transaction.id).isInBillingRetry);
    store->settings().setBillingRetryOnRenewal(false);
    store->resolveIssueForTransaction(completed->transaction.id);
    EXPECT_EQ(renewals().at(0).transaction.productID, kQuarterly);
    EXPECT_FALSE(store->renewalInfo(later.id).isInBillingRetry);
  }
}

TEST_F(LifecycleTest, BillingRetryRunsOutIntoExpiryForABillingError) {
  // A day a second: sixteen days of grace in 16 s, sixty days of retry in 60 s.
  store->settings().setTimeRate(*TimeRate::accelerated(kLargestAccelerationFactor));
  store->settings().setBillingRetryOnRenewal(true);
  store->settings().setBillingGracePeriodEnabled(true);
  const auto first = bought(kQuarterly);  // renews in 90 s
  // Grace over, still in retry: no access.
  auto info = waitFor(first.id, [](auto& i) {
    return i.isInBillingRetry && i.state != RenewalState::inGracePeriod;
  });
  EXPECT_EQ(info.state, RenewalState::inBillingRetryPeriod);
  EXPECT_TRUE(drain(store->currentEntitlements()).empty());
  info = waitFor(first.id, [](auto& i) { return !i.isInBillingRetry; });
  EXPECT_EQ(info.state, RenewalState::expired);
  EXPECT_EQ(info.expirationReason, expiration_reason::billingError);
  EXPECT_FALSE(info.willAutoRenew);
  EXPECT_TRUE(renewals().empty());
  EXPECT_THROW(store->resolveIssueForTransaction(first.id), std::invalid_argument);
}

TEST_F(LifecycleTest, WithoutGraceABillingIssueTakesAccessAwayAtOnce) {
  store->settings().setBillingRetryOnRenewal(true);
  const auto first = bought(kQuarterly);
  store->forceRenewalOfSubscription(kQuarterly);
  const auto info = store->renewalInfo(first.id);
  EXPECT_EQ(info.state, RenewalState::inBillingRetryPeriod);
  EXPECT_FALSE(info.gracePeriodExpirationDate);
  EXPECT_TRUE(drain(store->currentEntitlements()).empty());

  // Subscribing again in the group ends the lapsed one: it can no longer renew beside the new.
  store->settings().setBillingRetryOnRenewal(false);
  const auto again = bought(kYearly);
  EXPECT_EQ(again.originalID, first.id);
  EXPECT_THROW(store->forceRenewalOfSubscription(kQuarterly), std::invalid_argument);
  EXPECT_EQ(store->renewalInfo(first.id).transactionID, again.id);
  EXPECT_EQ(store->renewalInfo(first.id).state, RenewalState::subscribed);
}

TEST_F(LifecycleTest, AutoRenewOffLetsThePeriodRunOutForTheDocumentedReason) {
  // A quarter in 90 s of store time.
  store->settings().setTimeRate(*TimeRate::accelerated(kLargestAccelerationFactor));
  const auto first = bought(kQuarterly);
  store->setAutoRenew(first.id, false);
  auto info = store->renewalInfo(first.id);
  EXPECT_EQ(info.state, RenewalState::subscribed);
  EXPECT_FALSE(info.willAutoRenew);
  EXPECT_FALSE(info.expirationReason) << "told only once it has expired";
  info = waitFor(first.id, [](auto& i) { return i.state == RenewalState::expired; });
  EXPECT_EQ(info.state, RenewalState::expired);
  EXPECT_EQ(info.expirationReason, expiration_reason::autoRenewDisabled);
  EXPECT_TRUE(renewals().empty());
  EXPECT_THROW(store->setAutoRenew(first.id, true), std::invalid_argument);
  EXPECT_THROW(store->setAutoRenew(bought(kCoins).id, false), std::invalid_argument);

  // Turned on again before the period ends, it renews.
  store->clearTransactions();
  const auto second = bought(kQuarterly);
  store->setAutoRenew(second.id, false);
  store->setAutoRenew(second.id, true);
  info = waitFor(second.id, [&](auto& i) { return i.transactionID != second.id; });
  EXPECT_NE(info.transactionID, second.id);
  EXPECT_EQ(info.state, RenewalState::subscribed);
  store->setAutoRenew(second.id, false);
}

TEST_F(LifecycleTest, APriceIncreaseRenewsAtTheNewPriceOnlyWithConsent) {
  const auto first = bought(kQuarterly);
  store->requestPriceIncreaseConsent(first.id, foundation::Decimal::fromString("10.99"));
  EXPECT_EQ(store->renewalInfo(first.id).priceIncreaseStatus, 0);
  store->consentToPriceIncrease(first.id);
  EXPECT_EQ(store->renewalInfo(first.id).priceIncreaseStatus, 1);
  store->forceRenewalOfSubscription(kQuarterly);
  store->forceRenewalOfSubscription(kQuarterly);
  const auto renewed = renewals();
  ASSERT_EQ(renewed.size(), 2u);
  for (const auto& r : renewed)
    EXPECT_EQ(nlohmann::json::parse(r.transaction.jsonRepresentation)["price"], 10990);
  EXPECT_FALSE(store->renewalInfo(first.id).priceIncreaseStatus);

  // Declined, or left unanswered at the renewal, the subscription ends for the increase.
  for (bool decline : {true, false}) {
    store->clearTransactions();
    const auto t = bought(kQuarterly);
    store->requestPriceIncreaseConsent(t.id, std::nullopt);
    if (decline) {
      store->declinePriceIncrease(t.id);
      EXPECT_FALSE(store->renewalInfo(t.id).willAutoRenew);
      EXPECT_THROW(store->forceRenewalOfSubscription(kQuarterly), std::invalid_argument);
    } else {
      store->forceRenewalOfSubscription(kQuarterly);
    }
    EXPECT_TRUE(renewals().empty());
    store->expireSubscription(kQuarterly);
    const auto info = store->renewalInfo(t.id);
    EXPECT_EQ(info.state, RenewalState::expired);
    EXPECT_EQ(info.expirationReason, expiration_reason::didNotConsentToPriceIncrease);
  }
  EXPECT_THROW(store->consentToPriceIncrease(424242), std::invalid_argument);
}

}  // namespace
}  // namespace local_store::testing
