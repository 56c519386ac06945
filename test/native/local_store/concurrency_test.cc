#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "store_fixture.h"

namespace local_store::testing {
namespace {

using namespace std::chrono_literals;

// Purchases on several threads while several readers follow updates: every reader sees every
// delivered transaction once, and the history holds every purchase.
TEST_F(StoreTest, PurchasesAndReadersOnSeveralThreads) {
  constexpr int kBuyers = 4;
  constexpr int kPerBuyer = 25;
  constexpr int kReaders = 3;
  std::vector<std::shared_ptr<storekit::TransactionStream>> streams;
  for (int i = 0; i < kReaders; ++i) streams.push_back(store->updates());

  std::vector<std::set<std::uint64_t>> seen(kReaders);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i)
    readers.emplace_back([&, i] {
      auto cancellation = std::make_shared<tasks::Cancellation>();
      while (seen[i].size() < kBuyers * kPerBuyer) {
        auto next = tasks::NextBlocking(*streams[i], cancellation);
        if (!next) return;
        seen[i].insert(next->transaction.id);
      }
    });

  std::atomic<int> inApp{0};
  std::vector<std::thread> buyers;
  for (int b = 0; b < kBuyers; ++b)
    buyers.emplace_back([&, b] {
      auto coins = store->products({kCoins}).at(0);
      for (int i = 0; i < kPerBuyer; ++i) {
        store->buyProduct(kCoins);  // delivered on updates
        if (store->purchase(coins, {}).kind == storekit::PurchaseResult::Kind::success) ++inApp;
        if (b == 0) {
          drain(store->unfinished());
          drain(store->currentEntitlements());
          store->updates();  // a reader that goes away at once
        }
      }
    });
  for (auto& t : buyers) t.join();
  for (auto& t : readers) t.join();

  EXPECT_EQ(inApp.load(), kBuyers * kPerBuyer);
  EXPECT_EQ(store->allTransactions().size(), 2u * kBuyers * kPerBuyer);
  for (const auto& ids : seen) EXPECT_EQ(ids.size(), static_cast<std::size_t>(kBuyers * kPerBuyer));
  std::set<std::uint64_t> unique;
  for (const auto& r : store->allTransactions()) unique.insert(r.transaction.id);
  EXPECT_EQ(unique.size(), 2u * kBuyers * kPerBuyer);
}

// Purchases are signed outside the store's lock while subscription purchases (which wait for
// them) and readers run: the history and updates still take ids in order, every record a reader
// sees is signed, and each signature is of its own transaction.
TEST_F(StoreTest, PurchasesSignedInParallelKeepIdOrder) {
  constexpr int kBuyers = 4;
  constexpr int kPerBuyer = 40;
  auto updates = store->updates();
  std::atomic<bool> done{false};
  std::vector<std::string> faults;
  std::mutex faultsMutex;
  const auto fault = [&](std::string text) {
    std::lock_guard lock(faultsMutex);
    faults.push_back(std::move(text));
  };
  const auto checkSigned = [&](const storekit::Transaction& t, const std::string& jws) {
    const auto payload = nlohmann::json::parse(t.jsonRepresentation);
    if (jws.empty() || payload.at("transactionId") != std::to_string(t.id))
      fault("transaction " + std::to_string(t.id) + " is not signed as itself");
  };

  std::vector<std::uint64_t> published;  // new transactions on updates, in delivery order
  std::thread follower([&] {
    auto cancellation = std::make_shared<tasks::Cancellation>();
    while (published.size() < kBuyers * kPerBuyer) {
      auto next = tasks::NextBlocking(*updates, cancellation);
      if (!next) return;
      if (!next->transaction.isUpgraded) published.push_back(next->transaction.id);
    }
  });
  std::thread reader([&] {
    while (!done) {
      std::uint64_t last = 0;
      for (const auto& record : store->transactionRecords()) {
        if (record.transaction.id <= last) fault("history out of id order");
        last = record.transaction.id;
        checkSigned(record.transaction, record.jwsRepresentation);
      }
    }
  });
  std::thread subscriber([&] {
    for (int i = 0; !done; ++i) bought(i % 2 ? kMonthly : kYearly);
  });
  std::vector<std::thread> buyers;
  for (int b = 0; b < kBuyers; ++b)
    buyers.emplace_back([&, b] {
      const auto coins = product(kCoins);
      for (int i = 0; i < kPerBuyer; ++i) {
        if (b % 2) {
          const auto record = store->buyProduct(kCoins);
          checkSigned(record.transaction, record.jwsRepresentation);
        } else {
          const auto result = store->purchase(coins, {});
          checkSigned(result.verification->transaction, result.verification->jwsRepresentation);
        }
      }
    });
  for (auto& t : buyers) t.join();
  done = true;
  subscriber.join();
  reader.join();
  // Only half the buyers buy outside the app; what the follower waits for beyond them comes from
  // one more round of those.
  for (int i = 0; i < kBuyers / 2 * kPerBuyer; ++i) store->buyProduct(kCoins);
  follower.join();

  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_TRUE(std::is_sorted(published.begin(), published.end()) &&
              std::adjacent_find(published.begin(), published.end()) == published.end());
}

// Renewals, made by a thread that moves the manual clock on, race with purchases and reads on
// others.
TEST_F(StoreTest, RenewalsRaceWithCallsFromOtherThreads) {
  constexpr int kMonths = 40;
  store->setClock(StoreClock::Kind::manual);
  store->settings().setTimeRate(*TimeRate::accelerated(kLargestAccelerationFactor));
  auto updates = store->updates();
  bought(kMonthly);  // a free week of 7 s, then months of 30 s
  std::atomic<bool> renewing{true};
  std::thread renewer([&] {
    for (int i = 0; i < kMonths; ++i) store->advanceTime(StoreDuration::milliseconds(30'000));
    renewing = false;
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i)
    threads.emplace_back([&] {
      while (renewing) {
        drain(store->currentEntitlements());
        store->isEligibleForIntroOffer(kGroup);
        store->buyProduct(kCoins);
      }
    });
  renewer.join();
  for (auto& t : threads) t.join();
  store->expireSubscription(kMonthly);
  int renewals = 0;
  for (const auto& record : store->transactionRecords())
    renewals += record.transactionReason == "RENEWAL";
  EXPECT_EQ(renewals, kMonths);
}

// Purchases that read no history decide side by side, yet take their ids and dates together: in id
// order no purchase is dated before the one ahead of it, across many millisecond ticks.
TEST_F(StoreTest, PurchasesDecidedSideBySideAreDatedInIdOrder) {
  constexpr int kBuyers = 4;
  constexpr int kPerBuyer = 250;
  std::vector<std::thread> buyers;
  for (int b = 0; b < kBuyers; ++b)
    buyers.emplace_back([&] {
      const auto coins = product(kCoins);
      for (int i = 0; i < kPerBuyer; ++i) store->purchase(coins, {});
    });
  for (auto& t : buyers) t.join();
  const auto records = store->transactionRecords();
  ASSERT_EQ(records.size(), std::size_t{kBuyers * kPerBuyer});
  for (std::size_t i = 1; i < records.size(); ++i) {
    const auto& before = records[i - 1].transaction;
    const auto& t = records[i].transaction;
    ASSERT_LT(before.id, t.id);
    ASSERT_LE(before.purchaseDate, t.purchaseDate) << t.id;
    ASSERT_EQ(t.signedDate, t.purchaseDate) << t.id;
  }
}

// Purchases answered later: the thread that stores each answers it once, with its own transaction,
// after its record is in the history, while other buyers wait for theirs the old way.
TEST_F(StoreTest, PurchasesAnsweredLaterAreAnsweredOnceEachOnceStored) {
  constexpr int kBuyers = 4;
  constexpr int kPerBuyer = 50;
  constexpr int kLater = kBuyers * kPerBuyer;
  std::mutex mutex;
  std::condition_variable allAnswered;
  std::map<std::uint64_t, int> answers;  // by transaction id
  std::vector<std::string> faults;
  const auto answer = [&](storekit::Store::PurchaseOutcome outcome) {
    const auto* result = std::get_if<storekit::PurchaseResult>(&outcome);
    std::uint64_t id = 0;
    bool inHistory = false;
    bool signedAsItself = false;
    if (result && result->verification) {
      const auto& t = result->verification->transaction;
      id = t.id;
      for (const auto& record : store->transactionRecords())
        inHistory = inHistory || record.transaction.id == id;
      signedAsItself =
          !result->verification->jwsRepresentation.empty() &&
          nlohmann::json::parse(t.jsonRepresentation).at("transactionId") == std::to_string(id);
    }
    std::lock_guard lock(mutex);
    if (!result || result->kind != storekit::PurchaseResult::Kind::success)
      faults.push_back("not a success");
    if (!inHistory) faults.push_back("answered before stored: " + std::to_string(id));
    if (!signedAsItself) faults.push_back("not signed as itself: " + std::to_string(id));
    ++answers[id];
    if (answers.size() == kLater || answers[id] > 1) allAnswered.notify_all();
  };
  std::vector<std::thread> buyers;
  for (int b = 0; b < kBuyers; ++b)
    buyers.emplace_back([&, b] {
      const auto coins = product(kCoins);
      for (int i = 0; i < kPerBuyer; ++i) {
        store->purchaseThen(coins, {}, answer);
        if (b == 0 && i % 5 == 0) bought(kMonthly);  // waits for those being signed
        if (b == 1) store->buyProduct(kCoins);
      }
    });
  for (auto& t : buyers) t.join();
  std::unique_lock lock(mutex);
  ASSERT_TRUE(allAnswered.wait_for(lock, 30s, [&] { return answers.size() >= kLater; }));
  lock.unlock();
  std::this_thread::sleep_for(20ms);  // a second answer would show by now
  lock.lock();
  EXPECT_TRUE(faults.empty()) << faults.front();
  EXPECT_EQ(answers.size(), static_cast<std::size_t>(kLater));
  for (const auto& [id, count] : answers) EXPECT_EQ(count, 1) << "transaction " << id;
  std::uint64_t last = 0;
  for (const auto& record : store->transactionRecords()) {
    EXPECT_GT(record.transaction.id, last);
    last = record.transaction.id;
  }
}

// Purchases of one non-consumable, or of one subscription group, made at once on many threads
// while consumables are being signed: each is decided on what the ones before it stored. The
// non-consumable is owned once, every buyer answered with that one transaction; the group holds
// one subscription that renews, started by its first purchase and upgraded at most once.
TEST_F(StoreTest, PurchasesOfOneScopeAtOnceAreDecidedOnWhatIsStored) {
  constexpr int kBuyers = 8;
  constexpr int kRounds = 40;
  const auto coins = product(kCoins);
  const auto filters = product(kFilters);
  const storekit::Product subscriptions[] = {product(kMonthly), product(kYearly)};
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    store->clearTransactions();
    std::latch start(kBuyers);
    std::vector<storekit::PurchaseResult> owned(kBuyers);
    std::vector<storekit::PurchaseResult> subscribed(kBuyers);
    std::vector<std::thread> buyers;
    for (int b = 0; b < kBuyers; ++b)
      buyers.emplace_back([&, b] {
        start.arrive_and_wait();
        store->purchase(coins, {});
        owned[b] = store->purchase(filters, {});
        store->purchase(coins, {});
        subscribed[b] = store->purchase(subscriptions[(b + round) % 2], {});
      });
    for (auto& t : buyers) t.join();

    std::vector<TransactionRecord> nonConsumables;
    std::vector<TransactionRecord> group;
    for (const auto& record : store->transactionRecords()) {
      if (record.transaction.productID == kFilters) nonConsumables.push_back(record);
      if (record.transaction.subscriptionGroupID == kGroup) group.push_back(record);
    }
    ASSERT_EQ(nonConsumables.size(), 1u);
    for (const auto& answer : owned) {
      ASSERT_EQ(answer.kind, storekit::PurchaseResult::Kind::success);
      EXPECT_EQ(answer.verification->transaction.id, nonConsumables[0].transaction.id);
    }
    ASSERT_TRUE(group.size() == 1 || group.size() == 2) << group.size();
    int renewing = 0;
    for (const auto& record : group) {
      renewing += record.autoRenewEnabled;
      EXPECT_EQ(record.transaction.originalID, group[0].transaction.id);
    }
    EXPECT_EQ(renewing, 1);
    if (group.size() == 2) {
      EXPECT_EQ(group[0].transaction.productID, kMonthly);
      EXPECT_TRUE(group[0].transaction.isUpgraded);
      EXPECT_EQ(group[1].transaction.productID, kYearly);
    }
    for (const auto& answer : subscribed) {
      ASSERT_EQ(answer.kind, storekit::PurchaseResult::Kind::success);
      EXPECT_TRUE(std::any_of(group.begin(), group.end(), [&](const TransactionRecord& record) {
        return record.transaction.id == answer.verification->transaction.id;
      }));
    }
  }
}

// The running subscription is finished while an upgrade of it is decided, signed and stored:
// the state it is replaced with is finished too. The finish comes a microsecond later each round,
// so that the rounds cover the upgrade from its start to its end.
TEST_F(StoreTest, AFinishDuringAnUpgradeStays) {
  constexpr int kRounds = 300;
  const auto yearly = product(kYearly);
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    store->clearTransactions();
    const auto monthly = bought(kMonthly);
    std::latch start(2);
    std::thread upgrader([&] {
      start.arrive_and_wait();
      store->purchase(yearly, {});
    });
    start.arrive_and_wait();
    const auto finishAt = std::chrono::steady_clock::now() + std::chrono::microseconds(round);
    while (std::chrono::steady_clock::now() < finishAt) {
    }
    store->finish(monthly);
    upgrader.join();
    const auto records = store->transactionRecords();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].transaction.isUpgraded);
    ASSERT_TRUE(records[0].finished);
  }
}

}  // namespace
}  // namespace local_store::testing
