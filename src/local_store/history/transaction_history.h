#pragma once

// The store's transaction history with the indexes its questions need, so that each question
// costs what its answer costs, not what the history holds. Records are immutable once stored and
// shared: a reader copies pointers under the store's lock and builds its answer after it.
// Every record it hands out is signed: one read back from the store file is signed then at the
// latest (LateSignatures).
// Used by the store, under its lock, and by the purchase decision, which only reads it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <queue>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "local_store/history/late_signatures.h"
#include "local_store/history/transaction_record.h"

namespace local_store {

// Where the history keeps a durable copy (the store file). It hears of each change as the history
// makes it: a change the copy refuses (it throws) is not made.
class HistoryJournal {
 public:
  virtual ~HistoryJournal() = default;
  virtual void put(const TransactionRecord& record) = 0;
  virtual void erase(std::uint64_t id) = 0;
  virtual void clear() = 0;
};

class TransactionHistory {
 public:
  using RecordPtr = std::shared_ptr<const TransactionRecord>;

  // Changes from now on go to `journal` first; none keeps the history in memory alone.
  void setJournal(std::shared_ptr<HistoryJournal> journal) { journal_ = std::move(journal); }

  // Ids grow with the history, so id order is history order. A change that fails (memory or the
  // journal ran out) leaves the history and its journal as they were.
  const TransactionRecord* find(std::uint64_t id) const;
  // Appends a record whose id is larger than any before it. A record made shared beforehand
  // costs the caller's lock no allocation for it, and the caller may keep it: it never changes.
  const TransactionRecord& append(TransactionRecord record);
  const TransactionRecord& append(RecordPtr record);
  // Appends the records read back from the journal, oldest first, without writing them to it
  // again; their signed texts are made by `sign` when first handed out. Only into an empty
  // history, before a journal is set.
  void restore(std::vector<TransactionRecord> records, LateSignatures::Sign sign);
  // Has the shared pool sign the restored records not handed out yet.
  void signRestoredInBackground() const;
  // Changes the record through `change`, keeping every index in step.
  const TransactionRecord& update(std::uint64_t id,
                                  const std::function<void(TransactionRecord&)>& change);
  // The record of its id becomes `record` (a state made beforehand, or one kept from shared() to
  // put back); one that leaves indexes and joins none takes no memory.
  const TransactionRecord& replace(RecordPtr record);
  // The stored record itself, which a later replace() can put back; none when unknown.
  RecordPtr shared(std::uint64_t id) const;
  void erase(std::uint64_t id);
  void clear();
  bool empty() const { return records_.empty(); }
  std::size_t size() const { return records_.size(); }

  std::vector<RecordPtr> all() const;
  // Effective and not finished, oldest first.
  std::vector<RecordPtr> unfinished() const;
  // Each non-consumable and non-renewing subscription (its latest purchase not revoked), and per
  // subscription group its running subscription, in the order the history first shows them.
  std::vector<RecordPtr> entitlements(storekit::Date now) const;

  // The latest subscription of the group that runs at `now`: effective, not revoked, not upgraded.
  const TransactionRecord* runningSubscription(const std::string& groupID,
                                               storekit::Date now) const;
  // The earliest effective transaction of the group other than `except`: the one whose original id
  // the group keeps.
  const TransactionRecord* firstInGroup(const std::string& groupID, std::uint64_t except = 0) const;
  // The group's latest effective auto-renewable transaction other than `except`: the one its
  // renewal state is kept on.
  const TransactionRecord* latestSubscription(const std::string& groupID,
                                              std::uint64_t except = 0) const;
  // Whether an effective auto-renewable subscription of the group was ever bought.
  bool hasSubscribed(const std::string& groupID) const;
  // The latest effective purchase of the non-consumable (or non-renewing subscription) that is
  // not revoked.
  const TransactionRecord* latestOwned(const std::string& productID) const;
  // Whether the customer redeemed the product's offer code of that reference name (any effective
  // transaction under it, refunded or not): a customer redeems one code per offer.
  bool hasRedeemedCode(const std::string& productID, const std::string& referenceName) const;
  // The product's transactions, latest first, until `visit` returns true; gives that one.
  const TransactionRecord* findLatest(
      const std::string& productID,
      const std::function<bool(const TransactionRecord&)>& visit) const;
  // The latest renewing transaction of the product.
  const TransactionRecord* latestRenewing(const std::string& productID) const;

  // When the store next acts: the earliest renewal (or end of billing retry), or the end of a
  // running subscription's access; none when nothing renews or runs.
  std::optional<storekit::Date> nextEvent();
  // Whether a renewal or the end of a running subscription is due at `now`, so the indexes need
  // the exclusive turn. The one question that may be asked without the store's lock: every store
  // call asks it first, and a lock taken only to hear "no" makes the calls queue on each other.
  bool hasEventDue(storekit::Date now) const;
  // Takes the renewals due at `now` out of the queue, oldest first.
  std::vector<std::uint64_t> takeDue(storekit::Date now);
  // Forgets the subscriptions whose access ended by `now`, and gives those of them that ended
  // after `since`, each once, in the order they ended. A record changed after its end is queued
  // again at that end, so `since` tells an end already heard of from a new one.
  std::vector<std::uint64_t> takeEnded(storekit::Date since, storekit::Date now);
  // Puts a subscription taken by takeDue back in the queue when it still renews: its renewal
  // failed, and is due again. Takes no memory for one that takeDue took.
  void putBackDue(std::uint64_t id);

 private:
  struct Group {
    std::set<std::uint64_t> effective;      // any type
    std::set<std::uint64_t> subscriptions;  // effective auto-renewable
    std::set<std::uint64_t> entitling;      // ... not revoked
    std::set<std::uint64_t> running;        // ... not upgraded, dated; pruned once expired
  };
  using Due = std::pair<std::int64_t, std::uint64_t>;  // milliseconds, id
  using DueQueue = std::priority_queue<Due, std::vector<Due>, std::greater<Due>>;

  // Enters the record in every index it belongs to; `before` is its previous state, still
  // entered, whose queued dates hold when they have not moved.
  void link(const TransactionRecord& record, const TransactionRecord* before);
  // Takes the record out of its indexes, but those that `keep`, the state of the same
  // transaction that stays, belongs to as well.
  void unlink(const TransactionRecord& record, const TransactionRecord* keep);
  // Pops the entries whose record no longer renews, or no longer runs, at that date.
  void dropStale(DueQueue& queue, bool renewals);
  bool isCurrent(const Due& due, bool renewals) const;
  // The record, signed; each way out of the history passes through here.
  const TransactionRecord* settled(const TransactionRecord* record) const;
  const RecordPtr& settled(const RecordPtr& record) const;
  // Mirrors the earliest date of either queue into earliestDue_; called after each change of them.
  void noteEarliestDue();

  // The earliest date in either queue, stale entries included, as hasEventDue reads it. Copied
  // with the history, so that clear() can start from a new one.
  struct EarliestDue {
    static constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();
    std::atomic<std::int64_t> millis{kNever};
    EarliestDue() = default;
    EarliestDue(const EarliestDue& other) : millis(other.millis.load()) {}
    EarliestDue& operator=(const EarliestDue& other) {
      millis.store(other.millis.load(), std::memory_order_release);
      return *this;
    }
  };

  std::shared_ptr<HistoryJournal> journal_;
  std::shared_ptr<LateSignatures> late_;  // of the records restored, if any
  std::map<std::uint64_t, RecordPtr> records_;
  std::unordered_map<std::string, std::set<std::uint64_t>> byProduct_;
  // Non-consumables and non-renewing subscriptions, effective and not revoked, by product: each
  // entitles by its latest purchase.
  std::unordered_map<std::string, std::set<std::uint64_t>> owned_;
  std::unordered_map<std::string, std::set<std::uint64_t>> renewing_;  // by product
  std::unordered_map<std::string, Group> groups_;
  std::set<std::uint64_t> unfinished_;
  // Effective transactions under an offer code, by product and reference name.
  std::map<std::pair<std::string, std::string>, std::set<std::uint64_t>> codeRedemptions_;
  // Entries go stale when their record changes; they are checked when they reach the top.
  DueQueue renewals_;
  DueQueue expiries_;
  EarliestDue earliestDue_;
};

}  // namespace local_store
