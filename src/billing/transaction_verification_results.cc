#include "billing/transaction_verification_results.h"

#include <algorithm>
#include <utility>

#include "billing/huge_page_allocator.h"
#include "tasks/serialized.h"

namespace corvane {

namespace {

std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

}  // namespace

using Entry = TransactionVerificationResults::Entry;

// One flat table of transaction ids and entry pointers, open addressing with linear probing.
//
// A removal leaves a tombstone rather than shifting the rest of its probe run back: it writes only
// the cell it found, with no loop whose length depends on what the cells after it hold, which in a
// large cache is a branch the processor cannot predict before those cells arrive from memory.
// Live cells and tombstones together fill at most half the table. Before they would fill more, the
// live cells move to a fresh table at least 2.5 times their number, which leaves room for a quarter
// as many again before the next move: O(1) amortized per insertion.
struct TransactionVerificationResults::Entries {
  struct Table {
    struct Cell {
      std::uint64_t id = 0;
      Entry* entry = nullptr;  // null: free; &removed: a tombstone; otherwise owned
    };
    // Marks a tombstone by its address; it is never read.
    inline static Entry removed{storekit::VerificationResult{}};

    std::vector<Cell, HugePageAllocator<Cell>> cells;
    std::size_t count = 0;  // live cells
    std::size_t used = 0;   // live cells and tombstones
    std::uint64_t nextOrder = 0;

    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table() {
      for (const Cell& cell : cells)
        if (isLive(cell)) delete cell.entry;
    }

    static bool isLive(const Cell& cell) { return cell.entry && cell.entry != &removed; }
    std::size_t mask() const { return cells.size() - 1; }
    std::size_t home(std::uint64_t id) const { return Mix(id) & mask(); }

    Cell* find(std::uint64_t id) {
      if (cells.empty()) return nullptr;
      for (std::size_t i = home(id);; i = (i + 1) & mask()) {
        Cell& cell = cells[i];
        if (cell.id == id && isLive(cell)) return &cell;
        if (!cell.entry) return nullptr;
      }
    }

    // Puts `entry` at the end of the order unless its id is present; gives back what the table
    // let go of.
    std::unique_ptr<Entry> insert(std::unique_ptr<Entry> entry, bool replace) {
      const std::uint64_t id = entry->result.unsafePayloadValue().id;
      Cell* cell = find(id);
      if (cell && !replace) return entry;
      entry->order_ = nextOrder++;
      if (cell) return std::unique_ptr<Entry>(std::exchange(cell->entry, entry.release()));
      if ((used + 1) * 2 > cells.size()) rebuild();
      Cell& target = firstWithoutEntry(id);
      if (!target.entry) ++used;
      target = {id, entry.release()};
      ++count;
      return nullptr;
    }

    std::unique_ptr<Entry> erase(std::uint64_t id) {
      Cell* cell = find(id);
      if (!cell) return nullptr;
      --count;
      return std::unique_ptr<Entry>(std::exchange(cell->entry, &removed));
    }

    Cell& firstWithoutEntry(std::uint64_t id) {
      std::size_t i = home(id);
      while (isLive(cells[i])) i = (i + 1) & mask();
      return cells[i];
    }

    void rebuild() {
      std::size_t size = 16;
      while (size * 2 < (count + 1) * 5) size *= 2;
      std::vector<Cell, HugePageAllocator<Cell>> old(size);
      old.swap(cells);
      for (const Cell& cell : old)
        if (isLive(cell)) firstWithoutEntry(cell.id) = cell;
      used = count;
    }
  };

  tasks::Serialized<Table> table;
};

TransactionVerificationResults::TransactionVerificationResults()
    : entries_(std::make_unique<Entries>()) {}

TransactionVerificationResults::~TransactionVerificationResults() = default;

// Entries are made before the turn and let go of after it: inside it only pointers move.

void TransactionVerificationResults::appendUnique(storekit::VerificationResult result) {
  auto entry = std::make_unique<Entry>(std::move(result));
  auto replaced = entries_->table.withLock(
      [&](Entries::Table& table) { return table.insert(std::move(entry), true); });
}

void TransactionVerificationResults::restore(storekit::VerificationResult result) {
  restore(std::make_unique<Entry>(std::move(result)));
}

void TransactionVerificationResults::restore(std::unique_ptr<Entry> entry) {
  auto refused = entries_->table.withLock(
      [&](Entries::Table& table) { return table.insert(std::move(entry), false); });
}

std::unique_ptr<Entry> TransactionVerificationResults::remove(std::uint64_t transactionID) {
  return entries_->table.withLock(
      [&](Entries::Table& table) { return table.erase(transactionID); });
}

std::vector<storekit::VerificationResult> TransactionVerificationResults::value() const {
  return entries_->table.withLock([](const Entries::Table& table) {
    std::vector<const Entry*> live;
    live.reserve(table.count);
    for (const auto& cell : table.cells)
      if (Entries::Table::isLive(cell)) live.push_back(cell.entry);
    std::sort(live.begin(), live.end(),
              [](const Entry* a, const Entry* b) { return a->order_ < b->order_; });
    std::vector<storekit::VerificationResult> copy;
    copy.reserve(live.size());
    for (const Entry* entry : live) copy.push_back(entry->result);
    return copy;
  });
}

std::size_t TransactionVerificationResults::size() const {
  return entries_->table.withLock([](const Entries::Table& table) { return table.count; });
}

bool TransactionVerificationResults::isHeldByCurrentThread() const {
  return entries_->table.isHeldByCurrentThread();
}

}  // namespace corvane
