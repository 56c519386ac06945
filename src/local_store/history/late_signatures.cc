#include "local_store/history/late_signatures.h"

#include <algorithm>

#include "tasks/thread_pool.h"

namespace local_store {

LateSignatures::LateSignatures(const std::vector<std::shared_ptr<TransactionRecord>>& records,
                               Sign sign)
    : sign_(sign),
      size_(records.size()),
      entries_(std::make_unique<Entry[]>(records.size())),
      left_(records.size()) {
  for (std::size_t i = 0; i < size_; ++i) entries_[i].record = records[i];
}

void LateSignatures::settle(const TransactionRecord& record) const {
  if (allSigned()) return;
  const std::uint64_t id = record.transaction.id;
  Entry* const end = entries_.get() + size_;
  Entry* const entry = std::lower_bound(
      entries_.get(), end, id,
      [](const Entry& e, std::uint64_t at) { return e.record->transaction.id < at; });
  // A record made since, under an id of these, is signed already.
  if (entry == end || entry->record.get() != &record) return;
  signEntry(*entry);
}

void LateSignatures::signEntry(Entry& entry) const {
  if (entry.done.load(std::memory_order_acquire)) return;
  std::lock_guard lock(entry.mutex);
  if (entry.done.load(std::memory_order_relaxed)) return;
  sign_(*entry.record);
  entry.done.store(true, std::memory_order_release);
  left_.fetch_sub(1, std::memory_order_acq_rel);
}

void LateSignatures::signInBackground() {
  auto& pool = tasks::ThreadPool::shared();
  for (std::size_t i = 0; i < pool.size() && i * kChunk < size_; ++i) {
    try {
      pool.submit([self = shared_from_this()] { self->signNextChunk(); });
    } catch (...) {
      return;  // the rest are signed as they are asked for
    }
  }
}

void LateSignatures::signNextChunk() {
  const std::size_t first = nextChunk_.fetch_add(1, std::memory_order_relaxed) * kChunk;
  if (first >= size_) return;
  try {
    for (std::size_t i = first; i < std::min(size_, first + kChunk); ++i) signEntry(entries_[i]);
    tasks::ThreadPool::shared().submit([self = shared_from_this()] { self->signNextChunk(); });
  } catch (...) {
    // Left to be signed as they are asked for.
  }
}

}  // namespace local_store
