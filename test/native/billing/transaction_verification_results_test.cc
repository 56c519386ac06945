#include "billing/transaction_verification_results.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <set>
#include <thread>

#include "test_support.h"

namespace corvane {
namespace {

using testing::Ids;
using testing::Unverified;
using testing::Verified;
using V = std::vector<std::uint64_t>;

TEST(TransactionVerificationResultsTest, AReplacedEntryMovesToTheEndAndIsTheNewerOne) {
  TransactionVerificationResults cache;
  EXPECT_TRUE(cache.value().empty());
  for (std::uint64_t id : {1, 2, 3}) cache.appendUnique(Verified(id, "old"));
  EXPECT_EQ(Ids(cache.value()), (V{1, 2, 3}));
  cache.appendUnique(Verified(2, "new"));
  const auto value = cache.value();
  EXPECT_EQ(Ids(value), (V{1, 3, 2}));
  EXPECT_EQ(value.back().transaction.productID, "new");
}

TEST(TransactionVerificationResultsTest, TheLastResultForAnIdWinsWhateverItsVerification) {
  struct Case {
    storekit::VerificationResult first, second;
    bool keepsVerified;
  } cases[] = {{Unverified(5), Verified(5), true}, {Verified(5), Unverified(5), false}};
  for (const auto& c : cases) {
    TransactionVerificationResults cache;
    cache.appendUnique(c.first);
    cache.appendUnique(c.second);
    const auto value = cache.value();
    ASSERT_EQ(value.size(), 1u);
    EXPECT_EQ(value.front().isVerified(), c.keepsVerified);
  }
}

TEST(TransactionVerificationResultsTest, RemoveTakesOnlyTheMatchingEntry) {
  TransactionVerificationResults cache;
  EXPECT_EQ(cache.remove(1), nullptr);
  for (std::uint64_t id : {1, 2, 3}) cache.appendUnique(Unverified(id));
  EXPECT_EQ(cache.remove(9), nullptr);
  auto removed = cache.remove(2);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->result.transaction.id, 2u);
  EXPECT_FALSE(removed->result.isVerified());
  EXPECT_EQ(Ids(cache.value()), (V{1, 3}));
  EXPECT_EQ(cache.remove(2), nullptr);
  // Delivered again after it was removed: a new entry at the end.
  cache.appendUnique(Verified(2));
  cache.appendUnique(Verified(4));
  EXPECT_EQ(Ids(cache.value()), (V{1, 3, 2, 4}));
  EXPECT_TRUE(cache.remove(1));
  EXPECT_TRUE(cache.remove(4));
  EXPECT_EQ(Ids(cache.value()), (V{3, 2}));
}

TEST(TransactionVerificationResultsTest, RestoreNeverDisplacesANewerEntry) {
  TransactionVerificationResults cache;
  cache.appendUnique(Verified(1, "newer"));
  cache.restore(Verified(1, "older"));
  cache.restore(Verified(2));
  const auto value = cache.value();
  EXPECT_EQ(Ids(value), (V{1, 2}));
  EXPECT_EQ(value.front().transaction.productID, "newer");
}

TEST(TransactionVerificationResultsTest, TheCopyIsUnaffectedByLaterChanges) {
  TransactionVerificationResults cache;
  cache.appendUnique(Verified(1));
  const auto copy = cache.value();
  cache.remove(1);
  cache.appendUnique(Verified(2));
  EXPECT_EQ(Ids(copy), (V{1}));
}

// A long random run of insertions, replacements, restores and removals against a plain list
// that follows the rules word for word: the cache must agree with it at every step.
TEST(TransactionVerificationResultsTest, AgreesWithAPlainListOverARandomRun) {
  TransactionVerificationResults cache;
  std::vector<storekit::VerificationResult> model;
  auto find = [&](std::uint64_t id) {
    return std::find_if(model.begin(), model.end(),
                        [&](const auto& r) { return r.transaction.id == id; });
  };
  std::mt19937_64 random(7);
  for (int step = 0; step < 40000; ++step) {
    // Ids from a range that first grows the cache through several index sizes, then churns.
    const std::uint64_t id = random() % (step < 20000 ? 3000 : 600) * 0x9E3779B97F4A7C15ULL;
    auto result = Verified(id, std::to_string(step));
    switch (random() % 4) {
      case 0:
      case 1:
        if (auto it = find(id); it != model.end()) model.erase(it);
        model.push_back(result);
        cache.appendUnique(result);
        break;
      case 2:
        if (find(id) == model.end()) model.push_back(result);
        cache.restore(result);
        break;
      case 3: {
        auto it = find(id);
        auto removed = cache.remove(id);
        ASSERT_EQ(removed != nullptr, it != model.end()) << "step " << step;
        if (removed) {
          EXPECT_EQ(removed->result.transaction.productID, it->transaction.productID);
          model.erase(it);
        }
        break;
      }
    }
    if (step % 997 == 0 || step == 39999) {
      const auto value = cache.value();
      ASSERT_EQ(value.size(), model.size()) << "step " << step;
      for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(value[i].transaction.id, model[i].transaction.id) << "step " << step;
        ASSERT_EQ(value[i].transaction.productID, model[i].transaction.productID);
      }
    }
  }
}

// Large enough for the table to leave the ordinary heap for huge-page-aligned memory, and to be
// rebuilt there several times while entries come and go.
TEST(TransactionVerificationResultsTest, ALargeCacheKeepsItsOrderThroughRebuilds) {
  constexpr std::uint64_t kCount = 200000;
  TransactionVerificationResults cache;
  for (std::uint64_t id = 0; id < kCount; ++id) cache.appendUnique(Unverified(id));
  for (std::uint64_t id = 0; id < kCount; id += 2) ASSERT_TRUE(cache.remove(id));
  for (std::uint64_t id = 1; id < kCount; id += 4) cache.appendUnique(Verified(id));
  const auto value = cache.value();
  ASSERT_EQ(value.size(), kCount / 2);
  // The ids left alone keep their order ahead of the ones delivered again.
  const std::size_t stayed = kCount / 4;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const std::uint64_t expected = i < stayed ? 4 * i + 3 : 4 * (i - stayed) + 1;
    ASSERT_EQ(value[i].transaction.id, expected) << "at " << i;
    ASSERT_EQ(value[i].isVerified(), i >= stayed);
  }
  for (std::uint64_t id = 1; id < kCount; id += 2) ASSERT_TRUE(cache.remove(id));
  EXPECT_EQ(cache.size(), 0u);
}

// Inserters with overlapping ids, removers and readers at once: afterwards the list and the
// index agree (every listed id is removable once, nothing else is).
TEST(TransactionVerificationResultsTest, ConcurrentUseKeepsOneEntryPerId) {
  TransactionVerificationResults cache;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&cache, t] {
      for (std::uint64_t i = 0; i < 2000; ++i) {
        cache.appendUnique(t % 2 ? Verified(i % 300) : Unverified(i % 300));
        if (i % 3 == 0) cache.remove((i * 7) % 300);
        if (i % 100 == 0) cache.value();
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto ids = Ids(cache.value());
  EXPECT_EQ(std::set<std::uint64_t>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(cache.size(), ids.size());
  for (auto id : ids) EXPECT_TRUE(cache.remove(id));
  for (std::uint64_t id = 0; id < 300; ++id) EXPECT_FALSE(cache.remove(id));
  EXPECT_TRUE(cache.value().empty());
}

// Listings of one state are one shared list; a change makes the next listing anew and leaves the
// ones already given as they were.
TEST(TransactionVerificationResultsTest, ListingsOfOneStateAreSharedAndNeverChange) {
  TransactionVerificationResults cache;
  cache.appendUnique(Verified(1));
  cache.appendUnique(Verified(2));
  const auto first = cache.listing();
  EXPECT_EQ(cache.listing(), first);
  const struct {
    const char* change;
    std::function<void()> apply;
    V expected;
  } cases[] = {
      {"append", [&] { cache.appendUnique(Verified(3)); }, V{1, 2, 3}},
      {"replace", [&] { cache.appendUnique(Unverified(1)); }, V{2, 3, 1}},
      {"remove", [&] { cache.remove(2); }, V{3, 1}},
      {"restore", [&] { cache.restore(Verified(2)); }, V{3, 1, 2}},
  };
  auto before = first;
  for (const auto& c : cases) {
    c.apply();
    const auto after = cache.listing();
    EXPECT_NE(after, before) << c.change;
    V ids;
    for (const auto& result : *after) ids.push_back(result->transaction.id);
    EXPECT_EQ(ids, c.expected) << c.change;
    EXPECT_EQ(cache.listing(), after) << c.change;
    before = after;
  }
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0]->transaction.id, 1u);
  EXPECT_TRUE((*first)[0]->isVerified());
  EXPECT_EQ((*first)[1]->transaction.id, 2u);
  // A restore refused for a newer entry changes nothing.
  cache.restore(Verified(3));
  EXPECT_EQ(cache.listing(), before);
}

}  // namespace
}  // namespace corvane
