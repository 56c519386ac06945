// A new updates stream begins with the unfinished transactions that have not reached the app in
// this launch of the store, then carries what happens from then on.

#include <gmock/gmock.h>

#include "store_fixture.h"

namespace local_store::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// What the stream holds now, and what arrives within a short while.
std::vector<std::uint64_t> Arrived(const std::shared_ptr<storekit::TransactionStream>& stream) {
  std::vector<std::uint64_t> ids;
  while (auto next = NextWithin(stream, std::chrono::milliseconds(100)))
    ids.push_back(next->transaction.id);
  return ids;
}

void Finish(LocalStore& store, std::uint64_t id) {
  storekit::Transaction t;
  t.id = id;
  store.finish(t);
}

TEST_F(StoreTest, ANewStreamFirstReplaysTheUnfinishedTransactionsNotYetHeardThenLiveOnes) {
  // Bought outside the app while no one listened: they wait for the app's listener.
  const auto coins = store->buyProduct(kCoins).transaction.id;
  const auto filters = store->buyProduct(kFilters).transaction.id;
  const auto finished = store->buyProduct(kBackupPass).transaction.id;
  Finish(*store, finished);
  // The app had this one as its purchase's answer.
  bought(kCoins);
  storekit::Transaction odd;
  odd.id = store->newTransactionID();
  odd.productID = "com.example.elsewhere";
  store->deliverTransaction(store->signedResult(odd, std::nullopt), StreamKind::unfinished);

  auto updates = store->updates();
  const auto live = store->buyProduct(kCoins).transaction.id;
  EXPECT_THAT(Arrived(updates), ElementsAre(coins, filters, odd.id, live));
}

TEST_F(StoreTest, EachStateOfATransactionReachesTheAppOnUpdatesOncePerLaunch) {
  using std::chrono::seconds;
  const auto coins = store->buyProduct(kCoins).transaction.id;
  auto first = store->updates();
  auto replayed = NextWithin(first, seconds(5));
  ASSERT_TRUE(replayed);
  EXPECT_EQ(replayed->transaction.id, coins);
  const auto filters = store->buyProduct(kFilters).transaction.id;
  auto live = NextWithin(first, seconds(5));
  ASSERT_TRUE(live);
  EXPECT_EQ(live->transaction.id, filters);
  // Replayed or heard live, a transaction is not given to a later listener again.
  EXPECT_THAT(Arrived(store->updates()), IsEmpty());

  // A change that no listener heard goes to the next one, in its new state.
  first.reset();
  store->refundTransaction(coins);
  auto next = store->updates();
  auto refunded = NextWithin(next, seconds(5));
  ASSERT_TRUE(refunded);
  EXPECT_EQ(refunded->transaction.id, coins);
  EXPECT_TRUE(refunded->transaction.revocationDate);
  next.reset();

  // Finished, it is not replayed; cleared, nothing is.
  store->refundTransaction(filters);
  Finish(*store, filters);
  EXPECT_THAT(Arrived(store->updates()), IsEmpty());
  store->buyProduct(kFilters);
  store->clearTransactions();
  EXPECT_THAT(Arrived(store->updates()), IsEmpty());
}

}  // namespace
}  // namespace local_store::testing
