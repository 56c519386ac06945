// The store answers from indexes it keeps as the history changes. These runs drive it with
// random purchases, plan changes, renewals, billing retry and grace, auto-renew and price
// increases, refunds, revocations, finishes and resets, with store time moved by the test, and
// after every step compare each answer with the same question asked of the plain history, oldest
// record first.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "store_fixture.h"

namespace local_store::testing {
namespace {

using storekit::Date;
using storekit::ProductType;
using Records = std::vector<TransactionRecord>;

constexpr std::int64_t kDay = 24 * 3600 * 1000LL;

// --- The questions, asked of the history itself --------------------------------------------------

std::optional<std::size_t> RunningIn(const Records& history, const std::string& group, Date now) {
  for (std::size_t i = history.size(); i-- > 0;) {
    const auto& r = history[i];
    const auto& t = r.transaction;
    if (t.subscriptionGroupID != group || t.productType != ProductType::autoRenewable() ||
        !IsEffective(r) || IsRevoked(r) || t.isUpgraded || !t.expirationDate)
      continue;
    // Access runs to the expiration, or to the end of a grace period in billing retry.
    auto end = *t.expirationDate;
    if (r.gracePeriodExpirationDate && *r.gracePeriodExpirationDate > end)
      end = *r.gracePeriodExpirationDate;
    if (end > now && t.purchaseDate <= now) return i;
  }
  return std::nullopt;
}

std::vector<std::uint64_t> Unfinished(const Records& history) {
  std::vector<std::uint64_t> ids;
  for (const auto& r : history)
    if (!r.finished && IsEffective(r)) ids.push_back(r.transaction.id);
  return ids;
}

std::vector<std::uint64_t> Entitlements(const Records& history, Date now) {
  std::vector<std::uint64_t> ids;
  std::vector<std::string> groupsDone;
  for (std::size_t i = 0; i < history.size(); ++i) {
    const auto& r = history[i];
    const auto& t = r.transaction;
    if (!IsEffective(r) || IsRevoked(r)) continue;
    if (t.productType == ProductType::nonConsumable() ||
        t.productType == ProductType::nonRenewable()) {
      const bool later = std::any_of(history.begin() + i + 1, history.end(), [&](const auto& o) {
        return o.transaction.productID == t.productID && IsEffective(o) && !IsRevoked(o);
      });
      if (!later) ids.push_back(t.id);
    } else if (t.productType == ProductType::autoRenewable() && t.subscriptionGroupID) {
      const std::string& group = *t.subscriptionGroupID;
      if (std::find(groupsDone.begin(), groupsDone.end(), group) != groupsDone.end()) continue;
      groupsDone.push_back(group);
      if (auto running = RunningIn(history, group, now))
        ids.push_back(history[*running].transaction.id);
    }
  }
  return ids;
}

bool Eligible(const Records& history, const std::string& group) {
  return std::none_of(history.begin(), history.end(), [&](const auto& r) {
    return IsEffective(r) && r.transaction.subscriptionGroupID == group &&
           r.transaction.productType == ProductType::autoRenewable();
  });
}

bool RedeemedCode(const Records& history, const std::string& productID, const std::string& code) {
  return std::any_of(history.begin(), history.end(), [&](const auto& r) {
    const auto& t = r.transaction;
    return t.productID == productID && IsEffective(r) &&
           t.offerType == storekit::TransactionOfferType::code() && t.offerID == code;
  });
}

bool Renews(const Records& history, const std::string& productID) {
  return std::any_of(history.begin(), history.end(), [&](const auto& r) {
    return r.transaction.productID == productID && r.autoRenewEnabled && IsEffective(r) &&
           !IsRevoked(r);
  });
}

bool Expirable(const Records& history, const std::string& productID, Date now) {
  return std::any_of(history.begin(), history.end(), [&](const auto& r) {
    const auto& t = r.transaction;
    return t.productID == productID && IsEffective(r) && !IsRevoked(r) && t.expirationDate &&
           (r.autoRenewEnabled || *t.expirationDate > now);
  });
}

// --- The runs
// -------------------------------------------------------------------------------------

constexpr const char* kCode = "Everyone Half Price";

class HistoryModelTest : public StoreTest, public ::testing::WithParamInterface<unsigned> {
 protected:
  // The example catalogue with an offer code anyone may redeem, once.
  void SetUp() override {
    auto configuration = ExampleConfiguration();
    configuration["subscriptionGroups"][0]["subscriptions"][0]["codeOffers"] = {
        {{"referenceName", kCode}, {"paymentMode", "payAsYouGo"}, {"displayPrice", "1.49"}}};
    store->loadConfiguration(configuration);
    store->setClock(StoreClock::Kind::manual);
  }

  std::vector<std::uint64_t> pick(const std::function<bool(const TransactionRecord&)>& which) {
    std::vector<std::uint64_t> ids;
    for (const auto& r : store->transactionRecords())
      if (which(r)) ids.push_back(r.transaction.id);
    return ids;
  }

  // One random step; the store may refuse it, as it would refuse a test.
  void step(std::mt19937& random) {
    const char* products[] = {kCoins, kFilters, kBackupPass, kMonthly, kYearly};
    const std::string product = products[random() % 5];
    auto any = [&](const std::vector<std::uint64_t>& ids) { return ids[random() % ids.size()]; };
    auto subscription = [](const TransactionRecord& r) {
      return IsEffective(r) && r.transaction.productType == ProductType::autoRenewable();
    };
    switch (random() % 22) {
      case 0:
      case 1:
      case 2:
        store->buyProduct(product);
        break;
      case 3:
      case 4:
        store->settings().setAskToBuyEnabled(random() % 4 == 0);
        store->settings().setInterruptedPurchasesEnabled(random() % 4 == 0);
        buy(product);
        store->settings().setAskToBuyEnabled(false);
        store->settings().setInterruptedPurchasesEnabled(false);
        break;
      case 5:
        if (auto ids = pick([](auto& r) { return r.pendingAskToBuyConfirmation; }); !ids.empty())
          random() % 3 ? store->approveAskToBuyTransaction(any(ids))
                       : store->declineAskToBuyTransaction(any(ids));
        break;
      case 6:
        if (auto ids = pick([](auto& r) { return r.hasPurchaseIssue; }); !ids.empty())
          store->resolveIssueForTransaction(any(ids));
        break;
      case 7:
      case 8:
        if (auto ids = pick([](auto& r) { return IsEffective(r) && !IsRevoked(r); }); !ids.empty())
          store->refundTransaction(any(ids));
        break;
      case 9:
      case 10:
        if (auto ids = pick([](auto& r) { return !r.finished; }); !ids.empty()) {
          storekit::Transaction t;
          t.id = any(ids);
          store->finish(t);
        }
        break;
      case 11: {
        const auto history = store->transactionRecords();
        const bool renews = Renews(history, product);
        bool renewed = true;
        try {
          store->forceRenewalOfSubscription(product);
        } catch (const std::invalid_argument&) {
          renewed = false;
        }
        EXPECT_EQ(renewed, renews) << product;
        break;
      }
      case 12: {
        const auto history = store->transactionRecords();
        const bool expirable = Expirable(history, product, store->now());
        bool expired = true;
        try {
          store->expireSubscription(product);
        } catch (const std::invalid_argument&) {
          expired = false;
        }
        EXPECT_EQ(expired, expirable) << product;
        break;
      }
      case 13:
        if (auto ids = pick([](auto&) { return true; }); !ids.empty() && random() % 3 == 0)
          store->deleteTransaction(any(ids));
        break;
      case 14:
        if (random() % 8 == 0) {
          random() % 2 ? store->resetToDefaultState() : store->clearTransactions();
          store->setClock(StoreClock::Kind::manual);
        }
        break;
      case 15:
        if (random() % 4 == 0) catchUpFast(product);
        break;
      case 16:
        store->settings().setBillingRetryOnRenewal(random() % 3 == 0);
        store->settings().setBillingGracePeriodEnabled(random() % 2 == 0);
        break;
      case 17:
        if (auto ids = pick(subscription); !ids.empty()) {
          try {
            store->setAutoRenew(any(ids), random() % 2 == 0);
          } catch (const std::invalid_argument&) {
          }
        }
        break;
      case 18:
        if (auto ids = pick(subscription); !ids.empty()) {
          const auto id = any(ids);
          try {
            switch (random() % 3) {
              case 0:
                store->requestPriceIncreaseConsent(id, std::nullopt);
                break;
              case 1:
                store->consentToPriceIncrease(id);
                break;
              case 2:
                store->declinePriceIncrease(id);
                break;
            }
          } catch (const std::invalid_argument&) {
          }
        }
        break;
      case 19:
        if (auto ids = pick([](auto& r) { return r.billingRetryEndDate.has_value(); });
            !ids.empty())
          store->resolveIssueForTransaction(any(ids));
        break;
      case 20: {
        const bool redeemed = RedeemedCode(store->transactionRecords(), kMonthly, kCode);
        bool refused = false;
        try {
          ExternalPurchase redemption;
          redemption.codeOffer = kCode;
          store->buyProduct(kMonthly, redemption);
        } catch (const storekit::StoreError& error) {
          EXPECT_EQ(error.code(), storekit::StoreError::ineligibleForOffer);
          refused = true;
        }
        EXPECT_EQ(refused, redeemed);
        break;
      }
      case 21:
        // From a moment to past a renewal, so that renewals, retry steps and ends fall between
        // the other steps.
        store->advanceTime(StoreDuration::milliseconds(
            std::uniform_int_distribution<std::int64_t>(0, 40 * kDay)(random)));
        break;
    }
  }

  // A few renewals at an accelerated rate, then real time again.
  void catchUpFast(const std::string& product) {
    store->settings().setTimeRate(
        *TimeRate::accelerated(kLargestAccelerationFactor));  // a month in 30 s
    store->buyProduct(product);
    store->advanceTime(StoreDuration::milliseconds(65'000));
    store->settings().setTimeRate(TimeRate());
    // The period under way when time slowed down ends in a few seconds; its renewal is a month
    // long.
    store->advanceTime(StoreDuration::milliseconds(35'000));
    drain(store->unfinished());
  }

  void expectAnswersAgreeWithHistory() {
    const auto unfinished = ids(drain(store->unfinished()));
    const auto entitlements = ids(drain(store->currentEntitlements()));
    const bool eligible = store->isEligibleForIntroOffer(kGroup);
    const auto history = store->transactionRecords();
    const Date now = store->now();
    EXPECT_EQ(unfinished, Unfinished(history));
    EXPECT_EQ(entitlements, Entitlements(history, now));
    EXPECT_EQ(eligible, Eligible(history, kGroup));
    EXPECT_TRUE(std::is_sorted(history.begin(), history.end(), [](const auto& a, const auto& b) {
      return a.transaction.id < b.transaction.id;
    }));
  }
};

TEST_P(HistoryModelTest, AnswersAgreeWithTheHistoryOverRandomRuns) {
  std::mt19937 random(GetParam());
  for (int i = 0; i < 250; ++i) {
    step(random);
    expectAnswersAgreeWithHistory();
    if (HasFailure()) FAIL() << "seed " << GetParam() << ", step " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, HistoryModelTest, ::testing::Range(1u, 13u));

}  // namespace
}  // namespace local_store::testing
