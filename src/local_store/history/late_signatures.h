#pragma once

// The records of a history read back from its store file, signed anew in this process only when
// first handed out: a long history opens without making every signature first. Each is signed
// once, by whichever thread asks for it first (another asking meanwhile waits for that one), and
// the shared pool signs the rest a chunk at a time once the history is up. Signing writes the
// record's signed texts alone, which no one reads before it ends. Used by TransactionHistory.

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "local_store/history/transaction_record.h"

namespace local_store {

class LateSignatures : public std::enable_shared_from_this<LateSignatures> {
 public:
  // Sets the record's signed texts from the rest of it; safe on any thread.
  using Sign = void (*)(TransactionRecord& record);

  // `records` ascending by id, not yet shared with anyone else.
  LateSignatures(const std::vector<std::shared_ptr<TransactionRecord>>& records, Sign sign);
  LateSignatures(const LateSignatures&) = delete;
  LateSignatures& operator=(const LateSignatures&) = delete;

  // Signs `record` if it is one of these and not signed yet; rethrows what signing threw, leaving
  // it to the next ask.
  void settle(const TransactionRecord& record) const;
  // Starts signing the rest on the shared pool; a few chunks are queued at a time, so that store
  // calls queued meanwhile wait for one chunk at most.
  void signInBackground();
  bool allSigned() const { return left_.load(std::memory_order_acquire) == 0; }

 private:
  struct Entry {
    std::shared_ptr<TransactionRecord> record;
    std::atomic<bool> done{false};
    std::mutex mutex;
  };
  static constexpr std::size_t kChunk = 64;

  void signEntry(Entry& entry) const;
  // Signs the next chunk not taken yet, then queues the one after it; stops at the end.
  void signNextChunk();

  const Sign sign_;
  const std::size_t size_;
  const std::unique_ptr<Entry[]> entries_;
  mutable std::atomic<std::size_t> left_;
  std::atomic<std::size_t> nextChunk_{0};
};

}  // namespace local_store
