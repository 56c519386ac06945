// The billing manager against the local store, driven through its control API.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>

#include "billing/billing_manager_v2.h"
#include "local_store/local_store.h"
#include "test_support.h"

namespace corvane {
namespace {

using namespace testing;
using local_store::LocalStore;
using local_store::StoreApi;
using local_store::StreamKind;
using V = std::vector<std::uint64_t>;

class BillingManagerLocalStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LocalStore::shared().resetToDefaultState();
    LocalStore::shared().clearTransactions();
  }
  void TearDown() override { LocalStore::shared().resetToDefaultState(); }

  static void deliver(const storekit::VerificationResult& result) {
    LocalStore::shared().deliverTransaction(result, StreamKind::updates);
  }
};

TEST_F(BillingManagerLocalStoreTest, ANewManagerOnAnEmptyStoreListsNothing) {
  auto manager = BillingManagerV2::create();
  EXPECT_TRUE(Query(*manager).empty());
}

TEST_F(BillingManagerLocalStoreTest, UpdatesEnterTheCacheInOrderAndAReplacedOneMovesToTheEnd) {
  auto manager = BillingManagerV2::create();
  for (std::uint64_t id : {1, 2, 3}) deliver(Verified(id));
  ASSERT_TRUE(CacheBecomes(*manager, {1, 2, 3}));
  deliver(Unverified(2));
  ASSERT_TRUE(CacheBecomes(*manager, {1, 3, 2}));
  EXPECT_FALSE(Query(*manager).back().isVerified());
  deliver(Verified(2));
  ASSERT_TRUE(CacheBecomes(*manager, {1, 3, 2}));
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       !Query(*manager).back().isVerified() && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(Query(*manager).back().isVerified());
}

TEST_F(BillingManagerLocalStoreTest, OfTwoConcurrentFinishesForOneIdExactlyOneSucceeds) {
  auto manager = BillingManagerV2::create();
  for (std::uint64_t round = 1; round <= 20; ++round) {
    deliver(Verified(round));
    ASSERT_TRUE(CacheBecomes(*manager, {round}));
    ResultRecorder<std::monostate> first(&manager->transactionVerificationResults());
    ResultRecorder<std::monostate> second(&manager->transactionVerificationResults());
    manager->finishTransaction(round, first.callback());
    manager->finishTransaction(round, second.callback());
    const auto a = first.take(), b = second.take();
    const std::string missing = "failedToFindTransaction: " + std::to_string(round);
    EXPECT_NE(a.index(), b.index());
    EXPECT_EQ(std::holds_alternative<std::monostate>(a) ? FailureText(b) : FailureText(a), missing);
    EXPECT_TRUE(Query(*manager).empty());
  }
}

TEST_F(BillingManagerLocalStoreTest, FinishingAnUnknownIdNamesItInFullDecimal) {
  auto manager = BillingManagerV2::create();
  deliver(Verified(5));
  ASSERT_TRUE(CacheBecomes(*manager, {5}));
  struct Case {
    std::uint64_t id;
    std::string text;
  } cases[] = {
      {std::numeric_limits<std::uint64_t>::max(), "failedToFindTransaction: 18446744073709551615"},
      {0, "failedToFindTransaction: 0"},
      {1ull << 53, "failedToFindTransaction: 9007199254740992"},
  };
  for (const auto& c : cases) {
    ResultRecorder<std::monostate> finish(&manager->transactionVerificationResults());
    manager->finishTransaction(c.id, finish.callback());
    EXPECT_EQ(FailureText(finish.take()), c.text);
  }
  EXPECT_EQ(Ids(Query(*manager)), (V{5}));
}

TEST_F(BillingManagerLocalStoreTest, AFinishedTransactionDeliveredAgainIsCachedAgain) {
  auto manager = BillingManagerV2::create();
  deliver(Verified(1));
  deliver(Verified(2));
  ASSERT_TRUE(CacheBecomes(*manager, {1, 2}));
  ResultRecorder<std::monostate> finish(&manager->transactionVerificationResults());
  manager->finishTransaction(1, finish.callback());
  Success(finish.take());
  EXPECT_EQ(Ids(Query(*manager)), (V{2}));
  deliver(Verified(1));
  EXPECT_TRUE(CacheBecomes(*manager, {2, 1}));
}

TEST_F(BillingManagerLocalStoreTest, StoreFailuresArriveAsSKErrorWithTheStoreText) {
  auto manager = BillingManagerV2::create();
  // (An empty description is the store double's case: the local store always words its errors.)
  const std::string description = "Cannot connect to iTunes Store";
  LocalStore::shared().settings().setSimulatedError(
      StoreApi::loadProducts,
      storekit::StoreError(storekit::StoreError::Domain::storeKit,
                           storekit::StoreError::networkError, description));
  ResultRecorder<std::vector<storekit::Product>> fetch;
  manager->fetchProducts({"com.corvane.gems"}, fetch.callback());
  EXPECT_EQ(FailureText(fetch.take()), "SKError: " + description);
  ResultRecorder<storekit::PurchaseResult> purchase(&manager->transactionVerificationResults());
  manager->purchase("com.corvane.gems", {}, purchase.callback());
  EXPECT_EQ(FailureText(purchase.take()), "SKError: " + description);
}

TEST_F(BillingManagerLocalStoreTest, AProductTheStoreDoesNotKnowIsNamedInTheFailure) {
  auto manager = BillingManagerV2::create();
  ResultRecorder<storekit::PurchaseResult> purchase(&manager->transactionVerificationResults());
  manager->purchase("com.corvane.unknown", {}, purchase.callback());
  EXPECT_EQ(FailureText(purchase.take()), "failedToFindProduct: com.corvane.unknown");
  ResultRecorder<bool> eligibility;
  manager->getIntroOfferEligibilityForProduct("com.corvane.unknown", eligibility.callback());
  EXPECT_EQ(FailureText(eligibility.take()), "failedToFindProduct: com.corvane.unknown");
  EXPECT_TRUE(Query(*manager).empty());
}

TEST_F(BillingManagerLocalStoreTest, EachManagerKeepsItsOwnCacheAndAReleasedOneStopsObserving) {
  auto kept = BillingManagerV2::create();
  auto released = BillingManagerV2::create();
  deliver(Verified(1));
  ASSERT_TRUE(CacheBecomes(*kept, {1}));
  ASSERT_TRUE(CacheBecomes(*released, {1}));
  ResultRecorder<std::monostate> finish(&kept->transactionVerificationResults());
  kept->finishTransaction(1, finish.callback());
  Success(finish.take());
  EXPECT_TRUE(Query(*kept).empty());
  EXPECT_EQ(Ids(Query(*released)), (V{1}));

  std::weak_ptr<BillingManagerV2> weak = released;
  released.reset();
  EXPECT_TRUE(weak.expired());
  deliver(Verified(2));
  EXPECT_TRUE(CacheBecomes(*kept, {2}));
}

// A store of its own per test, with the example catalogue: purchases, Ask to Buy, entitlements.
class BillingManagerPurchaseTest : public ::testing::Test {
 protected:
  static constexpr const char* kCoins = "com.example.app.coins100";
  static constexpr const char* kFilters = "com.example.app.filters";
  static constexpr const char* kMonthly = "com.example.app.pro.monthly";

  void SetUp() override {
    std::ifstream file(CORVANE_EXAMPLES_DIR "/Products.storekit");
    store->loadConfiguration(nlohmann::json::parse(file));
  }

  storekit::PurchaseResult purchase(BillingManagerV2& manager, const std::string& productID) {
    ResultRecorder<storekit::PurchaseResult> purchase(&manager.transactionVerificationResults());
    manager.purchase(productID, {}, purchase.callback());
    return Success(purchase.take());
  }
  std::uint64_t bought(BillingManagerV2& manager, const std::string& productID) {
    auto result = purchase(manager, productID);
    EXPECT_EQ(result.kind, storekit::PurchaseResult::Kind::success);
    return result.verification ? result.verification->transaction.id : 0;
  }
  bool finishedInStore(std::uint64_t id) {
    for (const auto& record : store->transactionRecords())
      if (record.transaction.id == id) return record.finished;
    ADD_FAILURE() << "no record " << id;
    return false;
  }

  std::unique_ptr<LocalStore> store = std::make_unique<LocalStore>();
};

TEST_F(BillingManagerPurchaseTest, APurchaseIsCachedUntilFinishedAndTheStoreRecordsTheFinish) {
  auto manager = BillingManagerV2::create(*store);
  const auto coins = bought(*manager, kCoins);
  const auto filters = bought(*manager, kFilters);
  EXPECT_EQ(Ids(Query(*manager)), (V{coins, filters}));
  EXPECT_FALSE(finishedInStore(coins));

  ResultRecorder<std::monostate> finish(&manager->transactionVerificationResults());
  manager->finishTransaction(coins, finish.callback());
  Success(finish.take());
  EXPECT_TRUE(finishedInStore(coins));
  EXPECT_EQ(Ids(Query(*manager)), (V{filters}));

  // A new manager learns of the unfinished purchase from the store, not of the finished one.
  auto next = BillingManagerV2::create(*store);
  EXPECT_TRUE(CacheBecomes(*next, {filters}));
}

TEST_F(BillingManagerPurchaseTest, AnAskToBuyPurchaseIsPendingUntilTheApprovalArrivesOnUpdates) {
  store->settings().setAskToBuyEnabled(true);
  auto manager = BillingManagerV2::create(*store);
  EXPECT_EQ(purchase(*manager, kFilters).kind, storekit::PurchaseResult::Kind::pending);
  EXPECT_TRUE(Query(*manager).empty());
  std::optional<std::uint64_t> request;
  for (const auto& record : store->transactionRecords())
    if (record.pendingAskToBuyConfirmation) request = record.transaction.id;
  ASSERT_TRUE(request);
  store->approveAskToBuyTransaction(*request);
  ASSERT_TRUE(CacheBecomes(*manager, {*request}));
  EXPECT_TRUE(Query(*manager).front().isVerified());
}

TEST_F(BillingManagerPurchaseTest, EntitlementsAndIntroOfferEligibilityFollowThePurchases) {
  auto manager = BillingManagerV2::create(*store);
  auto eligible = [&](const std::string& productID) {
    ResultRecorder<bool> eligibility;
    manager->getIntroOfferEligibilityForProduct(productID, eligibility.callback());
    return Success(eligibility.take());
  };
  auto entitlements = [&] {
    Recorder<std::vector<storekit::VerificationResult>> read(
        &manager->transactionVerificationResults());
    manager->getEntitlementTransactions(read.callback());
    return Ids(read.take());
  };
  EXPECT_FALSE(eligible(kCoins));  // no subscription
  EXPECT_TRUE(eligible(kMonthly));
  EXPECT_TRUE(entitlements().empty());

  bought(*manager, kCoins);
  const auto filters = bought(*manager, kFilters);
  const auto monthly = bought(*manager, kMonthly);
  EXPECT_FALSE(eligible(kMonthly));
  auto owned = entitlements();
  std::sort(owned.begin(), owned.end());
  EXPECT_EQ(owned, (V{filters, monthly}));  // a consumable entitles to nothing
}

}  // namespace
}  // namespace corvane
