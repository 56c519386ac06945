// Memory that runs out in the store's own work: a purchase signed side by side or in the exclusive
// turn, a renewal on the store's timer thread, and the server side's HTTP threads. Every purchase
// is answered, the store stays whole for the purchases after, and the process goes on. Memory runs
// out through the replacement operator new linked into this executable, which the platform
// library's allocations reach too.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <thread>

#include "failing_allocation.h"
#include "local_store/persistence/record_storage.h"
#include "local_store/server/http/http_server.h"
#include "local_store/store_events.h"
#include "loopback_http.h"
#include "store_fixture.h"

namespace local_store::testing {
namespace {

using namespace std::chrono_literals;
using corvane::testing::FailAllocationsOnThisThread;
using corvane::testing::FailedAllocations;
using corvane::testing::FailNextAllocationsOnThisThread;
using corvane::testing::LetAllocationsSucceed;
using corvane::testing::NextAllocationsFailedOnThisThread;
using Outcome = storekit::Store::PurchaseOutcome;

class OutOfMemoryTest : public StoreTest {
 protected:
  void TearDown() override { LetAllocationsSucceed(); }

  // A purchase through purchaseThen, as billing makes it, with the allocations of this thread
  // failing as `shortage` sets; gives its answer, none when none came. Sets `failed` to whether
  // an allocation failed.
  std::optional<Outcome> purchaseShort(const storekit::Product& product,
                                       const std::function<void()>& shortage, bool* failed) {
    // Ready before memory runs out: taking the answer allocates nothing.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    storekit::Store::PurchaseAnswer answer = [promise](Outcome outcome) {
      promise->set_value(std::move(outcome));
    };
    shortage();
    store->purchaseThen(product, {}, std::move(answer));
    *failed = NextAllocationsFailedOnThisThread();
    FailNextAllocationsOnThisThread(0);
    if (future.wait_for(10s) != std::future_status::ready) return std::nullopt;
    return future.get();
  }

  // Every record the store keeps is signed: none reaches the app without its signature.
  void expectEveryRecordSigned() {
    for (const auto& record : store->transactionRecords()) {
      EXPECT_FALSE(record.transaction.jsonRepresentation.empty()) << record.transaction.id;
      EXPECT_FALSE(std::string_view(record.jwsRepresentation).empty()) << record.transaction.id;
    }
  }
};

// The n-th allocation of the purchase fails, for each n in turn, once or with memory staying
// out for the rest of the call on its thread: through the decision, the id, the signing, the
// store and the answer.
TEST_F(OutOfMemoryTest, EveryPurchaseIsAnsweredAndLaterOnesGoThrough) {
  struct Case {
    const char* path;
    const char* productID;
    int failures;
  };
  const Case cases[] = {
      {"side by side", kCoins, 1},
      {"side by side", kCoins, INT_MAX},
      {"in the exclusive turn", kFilters, 1},
      {"in the exclusive turn", kFilters, INT_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.failures == 1 ? ", once" : ", staying out"));
    const auto product = this->product(c.productID);
    int failedRuns = 0;
    for (int after = 0;; ++after) {
      ASSERT_LT(after, 100'000) << "the purchase never ran out of memory";
      SCOPED_TRACE("allocation " + std::to_string(after));
      bool failed = false;
      const auto outcome = purchaseShort(
          product, [&] { FailNextAllocationsOnThisThread(c.failures, after); }, &failed);
      ASSERT_TRUE(outcome) << "the purchase was never answered";
      if (const auto* thrown = std::get_if<std::exception_ptr>(&*outcome)) {
        EXPECT_THROW(std::rethrow_exception(*thrown), std::bad_alloc);
      } else {
        const auto& result = std::get<storekit::PurchaseResult>(*outcome);
        ASSERT_EQ(result.kind, storekit::PurchaseResult::Kind::success);
        EXPECT_FALSE(result.verification->jwsRepresentation.empty());
      }
      expectEveryRecordSigned();
      // The store is whole: the next purchase, with memory enough, is made and answered.
      store->clearTransactions();
      bool none = false;
      const auto next = purchaseShort(
          product, [] {}, &none);
      ASSERT_TRUE(next) << "a later purchase was never answered";
      ASSERT_TRUE(std::holds_alternative<storekit::PurchaseResult>(*next));
      EXPECT_EQ(std::get<storekit::PurchaseResult>(*next).kind,
                storekit::PurchaseResult::Kind::success);
      store->clearTransactions();
      if (!failed) break;
      ++failedRuns;
    }
    EXPECT_GT(failedRuns, 10);
  }
}

// A purchase that changes other subscriptions of its group runs out of memory at each allocation
// in turn, once or for the rest of the call. Either it fails as a whole, leaving every record as
// it was and telling the app nothing, or it is made in full (though its answer may fail).
TEST_F(OutOfMemoryTest, ASubscriptionPurchaseChangesItsGroupInFullOrNotAtAll) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
  };
  const Case cases[] = {
      {"an upgrade of the running subscription", [&] { bought(kMonthly); }},
      {"a subscription after one lapsed in billing retry",
       [&] {
         store->settings().setBillingRetryOnRenewal(true);
         bought(kMonthly);
         store->forceRenewalOfSubscription(kMonthly);  // no grace: access ends at once
         store->settings().setBillingRetryOnRenewal(false);
       }},
  };
  const auto stored = [&] {
    std::vector<nlohmann::json> all;
    for (const auto& record : store->transactionRecords()) all.push_back(StoredRecord(record));
    return all;
  };
  store->setClock(StoreClock::Kind::manual);
  const auto yearly = product(kYearly);
  for (const auto& c : cases)
    for (const int failures : {1, INT_MAX}) {
      SCOPED_TRACE(std::string(c.name) + (failures == 1 ? ", once" : ", staying out"));
      int failedWhole = 0;
      for (int after = 0;; ++after) {
        ASSERT_LT(after, 100'000) << "the purchase never ran out of memory";
        SCOPED_TRACE("allocation " + std::to_string(after));
        store->clearTransactions();
        c.setUp();
        const auto before = stored();
        auto updates = store->updates();
        bool failed = false;
        const auto outcome = purchaseShort(
            yearly, [&] { FailNextAllocationsOnThisThread(failures, after); }, &failed);
        ASSERT_TRUE(outcome) << "the purchase was never answered";
        const auto now = stored();
        // A purchase made outside the app comes next on updates, unless the purchase told the
        // app of a subscription it upgraded.
        const auto marker = store->buyProduct(kCoins).transaction.id;
        const auto next = NextWithin(updates, 10s);
        ASSERT_TRUE(next);
        if (now == before) {
          EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(*outcome));
          EXPECT_EQ(next->transaction.id, marker) << "the app heard of a purchase that failed";
          ++failedWhole;
        } else {
          ASSERT_EQ(now.size(), before.size() + 1);
          EXPECT_EQ(now.back()["transaction"]["productID"], kYearly);
          EXPECT_EQ(now.front()["autoRenewEnabled"], false) << "the older one renews on";
          EXPECT_EQ(drain(store->currentEntitlements()).size(), 1u);
        }
        expectEveryRecordSigned();
        if (!failed) break;
      }
      EXPECT_GT(failedWhole, 10);
    }
}

// Memory runs out on the timer's thread as it renews; once it is back, the subscription renews
// on, and purchases go through.
TEST_F(OutOfMemoryTest, ARenewalOnTheTimerThreadFailsAndTheSubscriptionRenewsOn) {
  // Memory runs out on the timer's thread after its first renewal, and stays out.
  class RunOutOnRenewal final : public StoreEventObserver {
   public:
    explicit RunOutOnRenewal(std::thread::id testThread) : testThread_(testThread) {}
    void storeEvent(StoreEvent event) override {
      if (event.type != "DID_RENEW" || std::this_thread::get_id() == testThread_) return;
      if (!ranOut.exchange(true)) FailAllocationsOnThisThread();
    }
    std::atomic<bool> ranOut{false};

   private:
    const std::thread::id testThread_;
  };
  auto observer = std::make_shared<RunOutOnRenewal>(std::this_thread::get_id());
  store->setEventObserver(observer);
  auto updates = store->updates();
  const unsigned failedBefore = FailedAllocations();
  // The subscription's latest transaction, and when it renews.
  const auto latest = [&] {
    std::pair<std::uint64_t, storekit::Date> found;
    for (const auto& record : store->transactionRecords()) {
      found.first = std::max(found.first, record.transaction.id);
      if (record.transaction.productID == kMonthly)
        found.second = *record.transaction.expirationDate;
    }
    return found;
  };
  bringDueSoon(*bought(kMonthly).expirationDate);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!observer->ranOut && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_TRUE(observer->ranOut) << "the timer's thread never renewed";

  // The timer's thread fails its next renewal and reports it, under the store's lock: a store
  // call that takes the lock comes after that.
  bringDueSoon(latest().second);
  while (FailedAllocations() == failedBefore && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_GT(FailedAllocations(), failedBefore) << "the timer's thread never ran out of memory";
  store->setEventObserver(nullptr);
  LetAllocationsSucceed();

  bought(kCoins);
  const auto [latestID, due] = latest();
  bringDueSoon(due);
  bool renewedOn = false;
  while (auto next = NextWithin(updates, 10s)) {
    if (next->transaction.productID == kMonthly && next->transaction.id > latestID) {
      renewedOn = true;
      break;
    }
  }
  store->expireSubscription(kMonthly);
  EXPECT_TRUE(renewedOn) << "the subscription stopped renewing";
  expectEveryRecordSigned();
  EXPECT_EQ(bought(kCoins).productID, kCoins);
}

// Memory runs out on the server's one thread at each allocation in turn from a handler on,
// through the answer and the next connections' steps: what was in hand may go unanswered, at once
// (not once it times out), and the server answers the requests after.
TEST(ServerOutOfMemoryTest, TheServerGoesOnAnswering) {
  http::Server server({.threads = 1, .timeout = 60s});
  std::atomic<int> after{0};
  server.get("/run-out", [&](const http::Request&, http::Response& response) {
    FailNextAllocationsOnThisThread(1, after.load());
    response.setContent(std::string(100, 'x'), "text/plain");
  });
  server.get("/ok", [](const http::Request&, http::Response& response) {
    response.setContent("ok", "text/plain");
  });
  const auto port = server.listen("127.0.0.1", 0);
  ASSERT_TRUE(port);
  const unsigned failedBefore = FailedAllocations();
  const auto start = std::chrono::steady_clock::now();
  for (int n = 0; n < 80; ++n) {
    after = n;
    LoopbackRequest(*port, "GET", "/run-out");
    bool answered = false;
    for (int attempt = 0; attempt < 3 && !answered; ++attempt)
      answered = LoopbackRequest(*port, "GET", "/ok").body == "ok";
    EXPECT_TRUE(answered) << "memory ran out after " << n << " allocations";
  }
  EXPECT_GT(FailedAllocations(), failedBefore);
  // A connection left open would hold its client for the 30 s it waits.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  LetAllocationsSucceed();
}

}  // namespace
}  // namespace local_store::testing
