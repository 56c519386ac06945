// The billing manager against a store double: for answers the local store cannot be made to
// give (an empty error description, calls held open until the test releases them).

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>

#include "billing/billing_manager_v2.h"
#include "test_support.h"

namespace corvane {
namespace {

using namespace testing;
using Error = BillingManagerV2::Error;
using Results = std::vector<storekit::VerificationResult>;
using V = std::vector<std::uint64_t>;

storekit::Product MakeProduct(std::string id, std::optional<std::string> group = std::nullopt) {
  storekit::Product product;
  product.id = std::move(id);
  if (group) {
    product.type = storekit::ProductType::autoRenewable();
    product.subscription.emplace();
    product.subscription->subscriptionGroupID = *group;
  } else {
    product.type = storekit::ProductType::consumable();
  }
  return product;
}

storekit::StoreError NetworkError(std::string description) {
  return storekit::StoreError(storekit::StoreError::Domain::storeKit,
                              storekit::StoreError::networkError, std::move(description));
}

TEST(BillingManagerErrorTest, DescriptionsAreTheLiteralAndTheValueUnchanged) {
  struct Case {
    Error error;
    std::string text;
  } cases[] = {
      {Error::failedToFindProduct("com.corvane.gems"), "failedToFindProduct: com.corvane.gems"},
      {Error::failedToFindProduct(" a b "), "failedToFindProduct:  a b "},
      {Error::failedToFindTransaction("18446744073709551615"),
       "failedToFindTransaction: 18446744073709551615"},
      {Error::SKError(NetworkError("The network is down.")), "SKError: The network is down."},
      {Error::SKError(NetworkError("")), "SKError: "},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.localizedDescription(), c.text);
}

TEST(BillingManagerErrorTest, CopiesOfAnSKErrorShareTheStoreError) {
  const Error original = Error::SKError(NetworkError("down"));
  const Error copy = original;
  EXPECT_EQ(copy.kind(), Error::Kind::SKError);
  EXPECT_EQ(copy.underlyingError().get(), original.underlyingError().get());
  EXPECT_EQ(copy.underlyingError()->code(), storekit::StoreError::networkError);
  EXPECT_EQ(Error::failedToFindProduct("x").underlyingError(), nullptr);
}

class BillingManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store.catalog = {MakeProduct("gems"), MakeProduct("monthly", "eligible-group"),
                     MakeProduct("yearly", "used-group")};
  }
  std::shared_ptr<BillingManagerV2> makeManager() { return BillingManagerV2::create(store); }

  FakeStore store;
};

TEST_F(BillingManagerTest, FetchProductsGivesTheStoreAnswerOrItsErrorAsSKError) {
  auto manager = makeManager();
  {
    ResultRecorder<std::vector<storekit::Product>> fetch;
    manager->fetchProducts({"yearly", "nope", "gems"}, fetch.callback());
    const auto products = Success(fetch.take());
    ASSERT_EQ(products.size(), 2u);
    EXPECT_EQ(products[0].id, "yearly");
    EXPECT_EQ(products[1].id, "gems");
  }
  {
    ResultRecorder<std::vector<storekit::Product>> fetch;
    manager->fetchProducts({}, fetch.callback());
    EXPECT_TRUE(Success(fetch.take()).empty());
  }
  for (const char* description : {"The network is down.", ""}) {
    store.productsError = NetworkError(description);
    ResultRecorder<std::vector<storekit::Product>> fetch;
    manager->fetchProducts({"gems"}, fetch.callback());
    const auto result = fetch.take();
    EXPECT_EQ(FailureText(result), std::string("SKError: ") + description);
    EXPECT_EQ(std::get<Error>(result).underlyingError()->code(),
              storekit::StoreError::networkError);
  }
}

TEST_F(BillingManagerTest, AnythingElseAStoreCallThrowsStillArrivesAsSKError) {
  auto manager = makeManager();
  store.purchaseAnswer = [](const storekit::Product&) -> storekit::PurchaseResult {
    throw std::runtime_error("socket closed");
  };
  ResultRecorder<storekit::PurchaseResult> purchase(&manager->transactionVerificationResults());
  manager->purchase("gems", {}, purchase.callback());
  EXPECT_EQ(FailureText(purchase.take()), "SKError: socket closed");
}

TEST_F(BillingManagerTest, PurchaseOutcomesAndWhatTheyLeaveInTheCache) {
  using Kind = storekit::PurchaseResult::Kind;
  struct Case {
    std::string productID;
    storekit::PurchaseResult answer;
    std::string failure;  // empty for success
    V cached;
  } cases[] = {
      {"gems", storekit::PurchaseResult::success(Verified(11)), "", {11}},
      {"gems", storekit::PurchaseResult::success(Unverified(12)), "", {12}},
      {"gems", storekit::PurchaseResult::pending(), "", {}},
      {"gems", storekit::PurchaseResult::userCancelled(), "", {}},
      {"unknown.product",
       storekit::PurchaseResult::pending(),
       "failedToFindProduct: unknown.product",
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.productID + " " + std::to_string(static_cast<int>(c.answer.kind)));
    auto manager = makeManager();
    int purchases = 0;
    store.purchaseAnswer = [&](const storekit::Product& product) {
      ++purchases;
      EXPECT_EQ(product.id, c.productID);
      return c.answer;
    };
    ResultRecorder<storekit::PurchaseResult> purchase(&manager->transactionVerificationResults());
    // What a query made from the completion would see.
    V cachedAtCompletion;
    manager->purchase(c.productID, {storekit::QuantityOption{2}},
                      [&, record = purchase.callback()](auto result) {
                        cachedAtCompletion = Ids(manager->transactionVerificationResults().value());
                        record(std::move(result));
                      });
    const auto result = purchase.take();
    EXPECT_EQ(cachedAtCompletion, c.cached);
    if (c.failure.empty()) {
      EXPECT_EQ(Success(result).kind, c.answer.kind);
      EXPECT_EQ(purchases, 1);
    } else {
      EXPECT_EQ(FailureText(result), c.failure);
      EXPECT_EQ(purchases, 0);
    }
    EXPECT_EQ(Ids(Query(*manager)), c.cached);
    if (c.answer.kind == Kind::success) {
      EXPECT_EQ(Query(*manager).front().isVerified(), c.answer.verification->isVerified());
    }
  }
}

TEST_F(BillingManagerTest, APurchaseOfATransactionTheStreamsDeliveredReplacesTheirEntry) {
  store.unfinishedAtOpen = {Verified(7, "from-stream")};
  auto manager = makeManager();
  // The two observers run independently: let the first element in before the second comes.
  ASSERT_TRUE(CacheBecomes(*manager, {7}));
  store.updateStream()->yield(Verified(8, "from-stream"));
  ASSERT_TRUE(CacheBecomes(*manager, {7, 8}));
  store.purchaseAnswer = [](const storekit::Product&) {
    return storekit::PurchaseResult::success(Unverified(7, "from-purchase"));
  };
  ResultRecorder<storekit::PurchaseResult> purchase(&manager->transactionVerificationResults());
  manager->purchase("gems", {}, purchase.callback());
  purchase.take();
  const auto cached = Query(*manager);
  EXPECT_EQ(Ids(cached), (V{8, 7}));
  EXPECT_EQ(cached.back().transaction.productID, "from-purchase");
}

// A listing asked for at launch waits for what the store held unfinished then, however late its
// stream delivers it; one asked for later answers at once.
TEST_F(BillingManagerTest, ListingsAtLaunchWaitForTheUnfinishedStream) {
  store.heldUnfinished = storekit::TransactionStream::make();
  auto manager = makeManager();
  Recorder<Results> copy(&manager->transactionVerificationResults());
  Recorder<std::shared_ptr<const TransactionVerificationResults::Listing>> listing(
      &manager->transactionVerificationResults());
  manager->queryTransactions(copy.callback());
  manager->queryTransactionListing(listing.callback());
  store.heldUnfinished->yield(Verified(7));
  store.heldUnfinished->yield(Verified(8));
  store.heldUnfinished->finish();
  EXPECT_EQ(Ids(copy.take()), (V{7, 8}));
  const auto shared = listing.take();
  ASSERT_EQ(shared->size(), 2u);
  EXPECT_EQ((*shared)[1]->transaction.id, 8u);
  EXPECT_EQ(Ids(Query(*manager)), (V{7, 8}));
}

TEST_F(BillingManagerTest, TheReplayOfAFinishedTransactionDoesNotBringItBack) {
  store.unfinishedAtOpen = {Verified(7)};
  auto manager = makeManager();
  ASSERT_TRUE(CacheBecomes(*manager, {7}));
  std::vector<std::uint64_t> heard;
  std::mutex heardMutex;
  manager->transactionIntake()->add({[&](const storekit::VerificationResult& result) {
                                       std::lock_guard lock(heardMutex);
                                       heard.push_back(result.transaction.id);
                                     },
                                     [] {}});
  ResultRecorder<std::monostate> finish(&manager->transactionVerificationResults());
  manager->finishTransaction(7, finish.callback());
  Success(finish.take());
  // The updates stream's replay of the unfinished transaction comes after the finish.
  store.updateStream()->yield(Verified(7));
  store.updateStream()->yield(Verified(8));
  ASSERT_TRUE(CacheBecomes(*manager, {8}));
  std::lock_guard lock(heardMutex);
  EXPECT_EQ(heard, (V{8}));
}

TEST_F(BillingManagerTest, OnlyTheOperationsOnTheCacheKeepTheManagerAlive) {
  struct Case {
    std::string name;
    bool keepsManager;
    std::function<std::function<bool()>(BillingManagerV2&)> start;  // gives "was called"
  };
  auto* fake = &store;
  Case cases[] = {
      {"purchase", true,
       [fake](BillingManagerV2& m) {
         fake->productsGate = std::make_shared<Gate>();
         auto r = std::make_shared<ResultRecorder<storekit::PurchaseResult>>();
         m.purchase("gems", {}, r->callback());
         return [r] { return r->waitCalled(); };
       }},
      {"finishTransaction", true,
       [fake](BillingManagerV2& m) {
         fake->finishGate = std::make_shared<Gate>();
         auto r = std::make_shared<ResultRecorder<std::monostate>>();
         m.finishTransaction(7, r->callback());
         return [r] { return r->waitCalled(); };
       }},
      {"fetchProducts", false,
       [fake](BillingManagerV2& m) {
         fake->productsGate = std::make_shared<Gate>();
         auto r = std::make_shared<ResultRecorder<std::vector<storekit::Product>>>();
         m.fetchProducts({"gems"}, r->callback());
         return [r] { return r->waitCalled(); };
       }},
      {"getIntroOfferEligibilityForProduct", false,
       [fake](BillingManagerV2& m) {
         fake->productsGate = std::make_shared<Gate>();
         auto r = std::make_shared<ResultRecorder<bool>>();
         m.getIntroOfferEligibilityForProduct("monthly", r->callback());
         return [r] { return r->waitCalled(); };
       }},
      {"getEntitlementTransactions", false,
       [fake](BillingManagerV2& m) {
         auto r = std::make_shared<Recorder<Results>>();
         std::size_t opened;
         {
           std::lock_guard lock(fake->mutex_);
           opened = fake->entitlementStreams.size();
         }
         m.getEntitlementTransactions(r->callback());
         fake->awaitEntitlementStream(opened);
         return [r] { return r->waitCalled(); };
       }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    store.productsGate.reset();
    store.finishGate.reset();
    store.unfinishedAtOpen = {Verified(7)};
    store.purchaseAnswer = [](const storekit::Product&) {
      return storekit::PurchaseResult::pending();
    };
    auto manager = makeManager();
    ASSERT_TRUE(CacheBecomes(*manager, {7}));
    std::weak_ptr<BillingManagerV2> weak = manager;
    auto called = c.start(*manager);
    auto gate = store.productsGate ? store.productsGate : store.finishGate;
    if (gate) {
      ASSERT_TRUE(gate->awaitWaiting(1));
    }
    manager.reset();
    EXPECT_EQ(weak.expired(), !c.keepsManager);
    if (gate) gate->open();
    {
      std::lock_guard lock(store.mutex_);
      for (auto& stream : store.entitlementStreams) stream->finish();
    }
    EXPECT_TRUE(called());
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         !weak.expired() && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(weak.expired()) << "the operation kept the manager after it ended";
  }
}

TEST_F(BillingManagerTest, FinishSucceedsOnlyOnceTheStoreHasTakenTheFinish) {
  store.unfinishedAtOpen = {Verified(1), Unverified(2), Verified(3)};
  auto manager = makeManager();
  ASSERT_TRUE(CacheBecomes(*manager, {1, 2, 3}));
  store.finishGate = std::make_shared<Gate>();
  ResultRecorder<std::monostate> finish(&manager->transactionVerificationResults());
  manager->finishTransaction(2, finish.callback());
  ASSERT_TRUE(store.finishGate->awaitWaiting(1));
  // The entry left the cache before the store was told.
  EXPECT_EQ(Ids(Query(*manager)), (V{1, 3}));
  EXPECT_FALSE(finish.waitCalled(50ms));
  store.finishGate->open();
  Success(finish.take());
  EXPECT_EQ(store.finishedIds(), (V{2}));
}

TEST_F(BillingManagerTest, AFinishTheStoreRefusesLeavesTheEntryForARetry) {
  store.unfinishedAtOpen = {Verified(1), Verified(2)};
  auto manager = makeManager();
  ASSERT_TRUE(CacheBecomes(*manager, {1, 2}));
  store.finishAnswer = [](const storekit::Transaction&) { throw NetworkError("offline"); };
  ResultRecorder<std::monostate> failed(&manager->transactionVerificationResults());
  manager->finishTransaction(1, failed.callback());
  EXPECT_EQ(FailureText(failed.take()), "SKError: offline");
  EXPECT_EQ(Ids(Query(*manager)), (V{2, 1}));
  store.finishAnswer = nullptr;
  ResultRecorder<std::monostate> retried(&manager->transactionVerificationResults());
  manager->finishTransaction(1, retried.callback());
  Success(retried.take());
  EXPECT_EQ(Ids(Query(*manager)), (V{2}));
}

TEST_F(BillingManagerTest, IntroOfferEligibility) {
  auto manager = makeManager();
  struct Case {
    std::string productID;
    std::string answer;  // "true", "false" or the failure text
    std::vector<std::string> asked;
  } cases[] = {
      {"gems", "false", {}},  // no subscription: the store is not asked
      {"monthly", "true", {"eligible-group"}},
      {"yearly", "false", {"used-group"}},
      {"nope", "failedToFindProduct: nope", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.productID);
    store.eligibilityAsked.clear();
    ResultRecorder<bool> eligibility;
    manager->getIntroOfferEligibilityForProduct(c.productID, eligibility.callback());
    const auto result = eligibility.take();
    if (auto* eligible = std::get_if<bool>(&result)) {
      EXPECT_EQ(*eligible ? "true" : "false", c.answer);
    } else {
      EXPECT_EQ(FailureText(result), c.answer);
    }
    EXPECT_EQ(store.eligibilityAsked, c.asked);
  }
  store.productsError = NetworkError("down");
  ResultRecorder<bool> failed;
  manager->getIntroOfferEligibilityForProduct("monthly", failed.callback());
  EXPECT_EQ(FailureText(failed.take()), "SKError: down");
  for (auto [group, eligible] : {std::pair{"eligible-group", true}, {"used-group", false}}) {
    Recorder<bool> byGroup;
    manager->getIntroOfferEligibilityForGroup(group, byGroup.callback());
    EXPECT_EQ(byGroup.take(), eligible);
  }
}

TEST_F(BillingManagerTest, EntitlementsAreTheStreamReadToItsEndAndLeaveTheCacheAlone) {
  store.unfinishedAtOpen = {Verified(1)};
  auto manager = makeManager();
  ASSERT_TRUE(CacheBecomes(*manager, {1}));
  Recorder<Results> entitlements(&manager->transactionVerificationResults());
  manager->getEntitlementTransactions(entitlements.callback());
  auto stream = store.awaitEntitlementStream(0);
  stream->yield(Unverified(30));
  stream->yield(Verified(20));
  EXPECT_FALSE(entitlements.waitCalled(50ms));
  stream->finish();
  const auto results = entitlements.take();
  EXPECT_EQ(Ids(results), (V{30, 20}));
  EXPECT_FALSE(results[0].isVerified());
  EXPECT_EQ(Ids(Query(*manager)), (V{1}));
}

// Waits until nothing but the store holds `stream`: no observer is left reading it.
::testing::AssertionResult Abandoned(const std::shared_ptr<storekit::TransactionStream>& stream) {
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(1ms)) {
    if (stream.use_count() == 2) return ::testing::AssertionSuccess();  // the store's and ours
  }
  return ::testing::AssertionFailure() << "still held " << stream.use_count() << " times";
}

TEST_F(BillingManagerTest, AManagerReleasedWhileItsObserversWaitIsDestroyedAtOnce) {
  auto manager = makeManager();
  std::weak_ptr<BillingManagerV2> weak = manager;
  auto updates = store.updateStream();
  EXPECT_FALSE(updates->isTerminated());
  manager.reset();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(updates->isTerminated());
  EXPECT_TRUE(Abandoned(updates));
}

TEST_F(BillingManagerTest, AnElementArrivingAfterTheManagerIsGoneIsDropped) {
  auto manager = makeManager();
  std::weak_ptr<BillingManagerV2> weak = manager;
  auto updates = store.updateStream();
  // With every worker busy, the element's continuation is queued but cannot run yet.
  auto busy = SaturatePool();
  updates->yield(Verified(1));
  manager.reset();
  EXPECT_TRUE(weak.expired());
  busy->open();
  EXPECT_TRUE(Abandoned(updates));
}

}  // namespace
}  // namespace corvane
