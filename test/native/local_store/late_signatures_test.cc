// Records restored into the history from its store file are signed when first handed out: by
// every way out of the history, once, whichever threads ask together, and not at all once a
// change has replaced them.

#include "local_store/history/late_signatures.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "local_store/history/transaction_history.h"

namespace local_store::testing {
namespace {

using storekit::Date;
using storekit::ProductType;

// How often each id was signed, by the signer below.
std::mutex signingsMutex;
std::map<std::uint64_t, int> signings;

void CountingSign(TransactionRecord& record) {
  const std::string id = std::to_string(record.transaction.id);
  record.jwsRepresentation = "signed." + id;
  record.transaction.jsonRepresentation = storekit::Bytes(id.begin(), id.end());
  std::lock_guard lock(signingsMutex);
  ++signings[record.transaction.id];
}

int SigningsOf(std::uint64_t id) {
  std::lock_guard lock(signingsMutex);
  return signings[id];
}

TransactionRecord Record(std::uint64_t id, ProductType type, bool finished) {
  TransactionRecord record;
  record.transaction.id = id;
  record.transaction.originalID = id;
  record.transaction.productID = "product." + type.rawValue;
  record.transaction.productType = type;
  record.transaction.purchaseDate = Date::fromMilliseconds(1000 * id);
  record.finished = finished;
  return record;
}

// Ids 1 to `count`: consumables, but 2, a non-consumable, and every third unfinished.
TransactionHistory Restored(std::uint64_t count) {
  {
    std::lock_guard lock(signingsMutex);
    signings.clear();
  }
  std::vector<TransactionRecord> records;
  for (std::uint64_t id = 1; id <= count; ++id)
    records.push_back(
        Record(id, id == 2 ? ProductType::nonConsumable() : ProductType::consumable(), id % 3));
  TransactionHistory history;
  history.restore(std::move(records), &CountingSign);
  return history;
}

// Keeps what a change writes, as the store file does.
struct Journal : HistoryJournal {
  std::vector<TransactionRecord> put_;
  void put(const TransactionRecord& record) override { put_.push_back(record); }
  void erase(std::uint64_t) override {}
  void clear() override {}
};

TEST(LateSignatures, EveryWayOutOfTheHistoryHandsOutARecordSignedOnce) {
  using Out = std::function<const TransactionRecord*(TransactionHistory&)>;
  const Date now = Date::fromMilliseconds(1'000'000);
  const std::vector<std::pair<const char*, Out>> ways = {
      {"find", [](auto& h) { return h.find(3); }},
      {"shared", [](auto& h) { return h.shared(3).get(); }},
      {"all", [](auto& h) { return h.all()[2].get(); }},
      {"unfinished", [](auto& h) { return h.unfinished()[0].get(); }},
      {"entitlements", [&](auto& h) { return h.entitlements(now)[0].get(); }},
      {"latestOwned", [](auto& h) { return h.latestOwned("product.Non-Consumable"); }},
      {"findLatest",
       [](auto& h) {
         return h.findLatest("product.Consumable",
                             [](const TransactionRecord& r) { return r.transaction.id == 4; });
       }},
      {"update",
       [](auto& h) {
         auto journal = std::make_shared<Journal>();
         h.setJournal(journal);
         const auto& changed = h.update(3, [](TransactionRecord& r) { r.finished = true; });
         EXPECT_EQ(journal->put_.at(0).jwsRepresentation, "signed.3") << "written unsigned";
         return &changed;
       }},
  };
  for (const auto& [way, out] : ways) {
    TransactionHistory history = Restored(6);
    const TransactionRecord* record = out(history);
    ASSERT_NE(record, nullptr) << way;
    const std::uint64_t id = record->transaction.id;
    EXPECT_EQ(record->jwsRepresentation, "signed." + std::to_string(id)) << way;
    EXPECT_FALSE(record->transaction.jsonRepresentation.empty()) << way;
    out(history);
    history.find(id);
    EXPECT_EQ(SigningsOf(id), 1) << way;
  }
}

TEST(LateSignatures, ARecordAChangeReplacedIsNotSignedAgain) {
  TransactionHistory history = Restored(3);
  TransactionRecord changed = Record(1, ProductType::consumable(), true);
  changed.jwsRepresentation = "changed";
  history.append(std::move(changed));
  EXPECT_EQ(history.find(1)->jwsRepresentation, "changed");
  EXPECT_EQ(history.all()[0]->jwsRepresentation, "changed");
  EXPECT_EQ(SigningsOf(1), 0);
}

// Readers on several threads and the pool ask for the same records together: each is signed once,
// and every reader sees its texts whole (ThreadSanitizer sees the rest). Enough records that the
// pool makes them shared a range at a time in the restore.
TEST(LateSignatures, ThreadsAndThePoolAskingTogetherSignEachOnce) {
  constexpr std::uint64_t kCount = 5000;
  const TransactionHistory history = Restored(kCount);
  history.signRestoredInBackground();
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&history, i] {
      for (std::uint64_t n = 0; n < kCount; ++n) {
        const std::uint64_t id = i % 2 ? kCount - n : n + 1;
        EXPECT_EQ(history.find(id)->jwsRepresentation, "signed." + std::to_string(id));
      }
    });
  }
  for (auto& reader : readers) reader.join();
  for (std::uint64_t id = 1; id <= kCount; ++id) EXPECT_EQ(SigningsOf(id), 1) << id;
}

}  // namespace
}  // namespace local_store::testing
