#pragma once

// New records whose ids are taken, signed outside the store's lock and stored in id order. A
// record enters the queue as its id is taken (under the store's lock); its signer signs it with
// no lock held and hands it back; the first signer that finds no one storing becomes the one
// that stores: it takes the store's exclusive lock once for every record signed at the front
// and hands each its answer. Signers that each took the lock again, every one behind a slow one
// at once, would queue in the kernel (a lock convoy). The records stored in one such turn are
// committed to the store file together, and answered only once committed. Used by LocalStore
// alone.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "billing/store_kit.h"
#include "local_store/history/transaction_history.h"
#include "local_store/history/transaction_record.h"

namespace local_store {

class SigningQueue {
 public:
  // One record in the queue.
  struct Entry {
    // Once signed (under the queue's own mutex); made shared by its signer, so that the one
    // storing, which holds the store's lock, only links it in, and the answer reads the stored
    // record itself.
    TransactionHistory::RecordPtr record;
    std::optional<storekit::VerificationError> verificationError;  // the answer's, once stored
    bool publish = false;
    // A purchase that takes its place in a subscription group changes records of it besides its
    // own: a lapsed one that renews no more (`ended`) and the running one it replaces
    // (`replaced`), which an upgrade (`upgrades`) has signed again beside the record. Made with
    // the entry under the store's lock, stored with the record, and no one else's until then.
    std::shared_ptr<TransactionRecord> ended;
    std::shared_ptr<TransactionRecord> replaced;
    bool upgrades = false;
    // The stored states those took the place of, kept by the one storing to put them back.
    std::vector<TransactionHistory::RecordPtr> before;
    // The part of the history that later purchases read to decide (purchase_terms.h): they wait
    // until this record is stored. Empty for a record no purchase reads.
    std::string scope;
    std::exception_ptr failure;  // why it could not be stored (the store file refused it)
    // Set for a purchase whose signer does not wait: the one storing answers it.
    storekit::Store::PurchaseAnswer purchaseAnswer;
    // 0 until stored; a word, which the kernel waits on by its own address (a bool would share a
    // wait slot, and its wake-ups, with unrelated waiters).
    std::atomic<std::uint32_t> stored{0};
  };
  using StoredRecord =
      std::pair<TransactionHistory::RecordPtr, std::optional<storekit::VerificationError>>;

  // What the queue needs of the store.
  class Owner {
   public:
    // The payload JSON and its JWS, from the record alone; with no lock held.
    virtual void signRecord(TransactionRecord& record) = 0;
    // Runs `locked` under the store's exclusive lock, taken without waiting for this queue.
    virtual void withExclusiveLock(const std::function<void()>& locked) = 0;
    // Under that lock: the signed record enters the history; gives the answer's verification
    // error. Throws when it cannot be stored.
    virtual std::optional<storekit::VerificationError> storeLocked(Entry& entry) = 0;
    // Under that lock: what was stored since the last commit, up to the id `last`, is made
    // durable together, before any of it is answered. Throws when it cannot be, the store file
    // as it was; the queue then takes each record back (unstoreLocked).
    virtual void commitLocked(std::uint64_t last) = 0;
    virtual void unstoreLocked(Entry& entry) noexcept = 0;
    // Under that lock, once committed: the stored record is told to whoever listens.
    virtual void announceLocked(const Entry& entry) = 0;
    // Under that lock, when storing emptied the queue.
    virtual void emptiedLocked() = 0;

   protected:
    ~Owner() = default;
  };

  explicit SigningQueue(Owner& owner) : owner_(owner) {}

  // The record `id` takes its place; under the store's exclusive lock, or under the shared lock
  // by one thread at a time.
  void enterLocked(std::uint64_t id, std::shared_ptr<Entry> entry) {
    const bool scoped = !entry->scope.empty();
    entries_.emplace(id, std::move(entry));
    if (scoped) ++scopedEntries_;  // only in the exclusive turn
  }
  bool emptyLocked() const { return entries_.empty(); }

  // A change other than a purchase waits, under the store's exclusive lock, until every record
  // in the queue is stored, and holds new purchases back meanwhile.
  template <class Lock>
  void waitUntilEmptyLocked(Lock& lock) {
    if (entries_.empty()) return;
    ++changesWaiting_;
    done_.wait(lock, [this] { return entries_.empty(); });
    --changesWaiting_;
    done_.notify_all();  // purchases held back for this change
  }
  // A purchase waits, under the store's exclusive lock, until no record of `scope` is in the
  // queue, so that it decides on what is stored; records of other parts of the history go on
  // being signed and stored meanwhile.
  template <class Lock>
  void waitForScopeLocked(Lock& lock, const std::string& scope) {
    if (!holdsScopeLocked(scope)) return;
    ++scopesWaiting_;
    done_.wait(lock, [&] { return !holdsScopeLocked(scope); });
    --scopesWaiting_;
  }
  // A purchase lets a change that waits for the queue go first, or a stream of them would
  // starve it; under the store's lock, shared or not.
  template <class Lock>
  void waitForChangesLocked(Lock& lock) {
    done_.wait(lock, [this] { return changesWaiting_ == 0; });
  }

  // Signs the entry's record with no lock held, then stores it once every earlier id is in.
  // None when the entry has a purchase answer: the one storing gives it (or this call, when
  // signing failed).
  std::optional<StoredRecord> signAndStore(std::shared_ptr<Entry> entry, TransactionRecord record);

 private:
  using Entries = std::map<std::uint64_t, std::shared_ptr<Entry>>;
  // Stores the signed records at the front, under the store's lock, and tells their signers, or
  // answers their purchases, once it is let go; one of those answers here when `answerHere`.
  // Never fails: an entry it took that no one heard of would hold its signer, or its purchase,
  // for ever.
  void storeSigned(bool answerHere) noexcept;
  // What storeSigned does under the lock; gives the entries stored.
  void storeSignedLocked(Entries& stored) noexcept;
  // Answers a purchase with its stored record, or with why there is none.
  static void AnswerStored(Entry& entry);
  bool holdsScopeLocked(const std::string& scope) const;
  // The entry of a record that could not be signed leaves the queue.
  void withdrawLocked(std::uint64_t id);
  // The entry has left the queue (under the store's exclusive lock): purchases waiting for its
  // scope look again.
  void leftLocked(const Entry& entry);

  Owner& owner_;
  // By id, until stored; erased under the store's exclusive lock only.
  Entries entries_;
  std::mutex signedMutex_;  // an entry's record before it is stored, and storing_
  bool storing_ = false;
  int changesWaiting_ = 0;  // under the store's lock
  // Under the store's lock: entries with a scope, and purchases waiting for one.
  int scopedEntries_ = 0;
  int scopesWaiting_ = 0;
  std::condition_variable_any done_;
};

// The answer to the app of a purchase signed outside the lock, once stored.
storekit::PurchaseResult AnswerOf(const TransactionRecord& stored,
                                  std::optional<storekit::VerificationError> error);

}  // namespace local_store
