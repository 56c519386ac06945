#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "billing/store_kit.h"

namespace corvane {

// The verification results of the transactions the app has not finished yet, oldest insertion
// first, at most one per transaction id. Each operation is one turn of a serialized object.
// Entries are found through an index by transaction id, so an insertion or a removal costs O(1)
// expected time whatever the cache's size, and the turn never makes or frees an entry.
class TransactionVerificationResults {
 public:
  // A result as the cache keeps it. The cache numbers its entries in insertion order inside the
  // entry itself, so that its index needs nothing but an id and a pointer per transaction.
  class Entry {
   public:
    explicit Entry(storekit::VerificationResult result) : result(std::move(result)) {}
    storekit::VerificationResult result;

   private:
    friend class TransactionVerificationResults;
    std::uint64_t order_ = 0;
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
  // A copy of the entries, oldest first.
  std::vector<storekit::VerificationResult> value() const;
  std::size_t size() const;

  bool isHeldByCurrentThread() const;

 private:
  struct Entries;
  const std::unique_ptr<Entries> entries_;
};

}  // namespace corvane
