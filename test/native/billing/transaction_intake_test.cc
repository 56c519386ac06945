#include "billing/transaction_intake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "test_support.h"

namespace corvane::testing {
namespace {

// Records what a listener heard; `taken` may run on any thread.
struct Heard {
  std::mutex mutex;
  std::vector<std::uint64_t> ids;
  int ended = 0;

  TransactionIntake::Listener listener() {
    return {[this](const storekit::VerificationResult& result) {
              std::lock_guard lock(mutex);
              ids.push_back(result.unsafePayloadValue().id);
            },
            [this] {
              std::lock_guard lock(mutex);
              ++ended;
            }};
  }
};

TEST(TransactionIntakeTest, ListenersHearWhatTheCacheTookInTheOrderItTookThem) {
  TransactionIntake intake;
  TransactionVerificationResults cache;
  Heard first, second;
  intake.add(first.listener());
  intake.add(second.listener());

  // Two observers at once, as the update and unfinished streams are; ids repeat across them.
  constexpr std::uint64_t kPerThread = 2000;
  auto observe = [&](std::uint64_t offset) {
    for (std::uint64_t i = 0; i < kPerThread; ++i) intake.takeIn(Verified(offset + i % 500), cache);
  };
  std::thread a(observe, 0), b(observe, 250);
  a.join();
  b.join();

  ASSERT_EQ(first.ids.size(), 2 * kPerThread);
  EXPECT_EQ(first.ids, second.ids);
  // The cache keeps each id at the place of its last insertion: the order the listeners heard.
  std::vector<std::uint64_t> lastOrder;
  for (auto it = first.ids.rbegin(); it != first.ids.rend(); ++it) {
    if (std::find(lastOrder.begin(), lastOrder.end(), *it) == lastOrder.end())
      lastOrder.push_back(*it);
  }
  std::reverse(lastOrder.begin(), lastOrder.end());
  EXPECT_EQ(Ids(cache.value()), lastOrder);
}

TEST(TransactionIntakeTest, WithoutListenersTheCacheStillTakesEverything) {
  TransactionIntake intake;
  TransactionVerificationResults cache;
  for (std::uint64_t id : {1, 2, 3, 2}) intake.takeIn(Verified(id), cache);
  EXPECT_EQ(Ids(cache.value()), (std::vector<std::uint64_t>{1, 3, 2}));
}

TEST(TransactionIntakeTest, RemoveWaitsForACallInProgressAndNoneFollows) {
  TransactionIntake intake;
  TransactionVerificationResults cache;
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> removed{false};
  std::atomic<int> callsAfterRemove{0};
  std::atomic<int> calls{0};
  const auto id = intake.add({[&](const storekit::VerificationResult&) {
                                if (removed) ++callsAfterRemove;
                                if (calls++ == 0) {
                                  entered.set_value();
                                  release.get_future().wait();
                                }
                              },
                              [] {}});
  std::thread observer([&] { intake.takeIn(Verified(1), cache); });
  entered.get_future().wait();
  auto removing = std::async(std::launch::async, [&] {
    intake.remove(id);
    removed = true;
  });
  EXPECT_EQ(removing.wait_for(50ms), std::future_status::timeout);
  release.set_value();
  removing.get();
  observer.join();
  intake.takeIn(Verified(2), cache);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(callsAfterRemove, 0);
  intake.remove(id);  // again: nothing
}

TEST(TransactionIntakeTest, EndTellsEveryListenerOnceAndLateListenersAtOnce) {
  TransactionIntake intake;
  TransactionVerificationResults cache;
  Heard early, removed, late;
  intake.add(early.listener());
  intake.remove(intake.add(removed.listener()));
  intake.end();
  intake.takeIn(Verified(1), cache);
  intake.add(late.listener());
  EXPECT_EQ(early.ended, 1);
  EXPECT_EQ(removed.ended, 0);
  EXPECT_EQ(late.ended, 1);
  EXPECT_TRUE(early.ids.empty());
}

TEST(TransactionIntakeTest, TheManagerEndsItsIntakeWhenItGoes) {
  Heard heard;
  std::shared_ptr<TransactionIntake> intake;
  {
    auto manager = BillingManagerV2::create();
    intake = manager->transactionIntake();
    intake->add(heard.listener());
  }
  EXPECT_EQ(heard.ended, 1);
}

}  // namespace
}  // namespace corvane::testing
