#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "billing/store_kit.h"

namespace corvane {

// The verification results of the transactions the app has not finished yet, oldest insertion
// first, at most one per transaction id. Each operation holds the lock of a serialized object
// once. Entries are found through an index by transaction id, so an insertion or a removal costs
// O(1) expected time whatever the cache's size, and no entry is made or freed under the lock.
class TransactionVerificationResults {
 public:
  // The entries of one state of the cache, oldest first. It never changes once made, and every
  // listing of that same state shares it.
  using Listing = std::vector<std::shared_ptr<const storekit::VerificationResult>>;

  // A result as the cache keeps it: shared with the listings that show it, never copied.
  class Entry {
    std::shared_ptr<const storekit::VerificationResult> shared_;

   public:
    explicit Entry(storekit::VerificationResult result)
        : shared_(std::make_shared<const storekit::VerificationResult>(std::move(result))) {}
    const storekit::VerificationResult& result = *shared_;

   private:
    friend class TransactionVerificationResults;
  };

  TransactionVerificationResults();
  ~TransactionVerificationResults();
  TransactionVerificationResults(const TransactionVerificationResults&) = delete;
  TransactionVerificationResults& operator=(const TransactionVerificationResults&) = delete;

  // Drops any entry for the same transaction id, then appends `result` at the end.
  void appendUnique(storekit::VerificationResult result);
  // Removes the entry for `transactionID`, if there is one, and hands it over as it is: the
  // entry is neither copied nor moved, so a removal touches only the cache's own bookkeeping.
  std::unique_ptr<Entry> remove(std::uint64_t transactionID);
  // Appends `result` unless an entry for its transaction id exists: a newer result that arrived
  // meanwhile wins over the one being put back.
  void restore(storekit::VerificationResult result);
  // The same for an entry that `remove` handed over, put back as it is.
  void restore(std::unique_ptr<Entry> entry);
  // The entries now, oldest first. Under the lock it copies only pointers, and only for the first
  // listing after a change.
  std::shared_ptr<const Listing> listing() const;
  // A copy of the entries, oldest first, made once the lock is let go.
  std::vector<storekit::VerificationResult> value() const;
  std::size_t size() const;

  bool isHeldByCurrentThread() const;

 private:
  struct Entries;
  const std::unique_ptr<Entries> entries_;
};

}  // namespace corvane
