#include "local_store/history/transaction_history.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "tasks/thread_pool.h"

namespace local_store {
namespace {

using storekit::Date;
using storekit::ProductType;

bool IsRenewing(const TransactionRecord& record) {
  return record.autoRenewEnabled && IsEffective(record) && !IsRevoked(record) &&
         record.transaction.expirationDate.has_value();
}

// Made once: the indexes ask on every change, and one that only leaves indexes takes no memory.
const ProductType kAutoRenewable = ProductType::autoRenewable();

bool IsSubscription(const TransactionRecord& record) {
  return record.transaction.productType == kAutoRenewable &&
         record.transaction.subscriptionGroupID.has_value();
}

// What a running subscription is, apart from the dates.
bool MayRun(const TransactionRecord& record) {
  return IsSubscription(record) && IsEffective(record) && !IsRevoked(record) &&
         !record.transaction.isUpgraded && record.transaction.expirationDate.has_value();
}

bool IsCodeRedemption(const TransactionRecord& record) {
  return record.transaction.offerType == storekit::TransactionOfferType::code() &&
         record.transaction.offerID.has_value();
}

std::int64_t Millis(const std::optional<Date>& date) { return date->millisecondsSince1970(); }

template <class Map, class Key>
void EraseFrom(Map& map, const Key& key, std::uint64_t id) {
  auto it = map.find(key);
  if (it == map.end()) return;
  it->second.erase(id);
  if (it->second.empty()) map.erase(it);
}

// Each record made shared, on the shared pool a range at a time with this thread taking ranges
// too: a long history's records take fresh memory, whose page faults were most of a restore on
// one thread.
std::vector<std::shared_ptr<TransactionRecord>> MadeShared(
    std::vector<TransactionRecord>& records) {
  constexpr std::size_t kRange = 1024;
  struct Work {
    explicit Work(std::vector<TransactionRecord>& from)
        : records(from), made(from.size()), ranges((from.size() + kRange - 1) / kRange) {}

    std::vector<TransactionRecord>& records;
    std::vector<std::shared_ptr<TransactionRecord>> made;
    const std::size_t ranges;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable ended;
    std::size_t done = 0;  // ranges
    std::exception_ptr failure;

    // Makes ranges until none is left to take; every range is taken before `records` goes.
    void take() {
      for (std::size_t range; (range = next.fetch_add(1)) < ranges;) {
        std::exception_ptr failed;
        try {
          const std::size_t end = std::min(records.size(), (range + 1) * kRange);
          for (std::size_t i = range * kRange; i < end; ++i)
            made[i] = std::make_shared<TransactionRecord>(std::move(records[i]));
        } catch (...) {
          failed = std::current_exception();
        }
        std::lock_guard lock(mutex);
        if (failed && !failure) failure = failed;
        if (++done == ranges) ended.notify_all();
      }
    }
  };
  auto work = std::make_shared<Work>(records);
  auto& pool = tasks::ThreadPool::shared();
  for (std::size_t i = 1; i < std::min(pool.size() + 1, work->ranges); ++i) {
    try {
      pool.submit([work] { work->take(); });
    } catch (...) {
      break;  // this thread takes the ranges instead
    }
  }
  work->take();
  std::unique_lock lock(work->mutex);
  work->ended.wait(lock, [&] { return work->done == work->ranges; });
  if (work->failure) std::rethrow_exception(work->failure);
  return std::move(work->made);
}

}  // namespace

const TransactionRecord* TransactionHistory::settled(const TransactionRecord* record) const {
  if (record && late_) late_->settle(*record);
  return record;
}

const TransactionHistory::RecordPtr& TransactionHistory::settled(const RecordPtr& record) const {
  settled(record.get());
  return record;
}

const TransactionRecord* TransactionHistory::find(std::uint64_t id) const {
  auto it = records_.find(id);
  return it == records_.end() ? nullptr : settled(it->second.get());
}

void TransactionHistory::restore(std::vector<TransactionRecord> records,
                                 LateSignatures::Sign sign) {
  if (!records_.empty() || journal_)
    throw std::logic_error("TransactionHistory::restore: into a history in use");
  try {
    const auto restored = MadeShared(records);
    for (const auto& record : restored) append(RecordPtr(record));
    if (!restored.empty()) late_ = std::make_shared<LateSignatures>(restored, sign);
  } catch (...) {
    *this = TransactionHistory();
    throw;
  }
}

void TransactionHistory::signRestoredInBackground() const {
  if (late_) late_->signInBackground();
}

const TransactionRecord& TransactionHistory::append(TransactionRecord record) {
  return append(std::make_shared<const TransactionRecord>(std::move(record)));
}

const TransactionRecord& TransactionHistory::append(RecordPtr record) {
  const std::uint64_t id = record->transaction.id;
  if (records_.contains(id)) return replace(std::move(record));
  const auto slot = records_.try_emplace(records_.end(), id, record);
  try {
    link(*record, nullptr);
    if (journal_) journal_->put(*record);
  } catch (...) {
    unlink(*record, nullptr);
    records_.erase(slot);
    throw;
  }
  return *slot->second;
}

const TransactionRecord& TransactionHistory::update(
    std::uint64_t id, const std::function<void(TransactionRecord&)>& change) {
  auto changed = std::make_shared<TransactionRecord>(*settled(records_.at(id)));
  change(*changed);
  return replace(std::move(changed));
}

const TransactionRecord& TransactionHistory::replace(RecordPtr record) {
  RecordPtr& slot = records_.at(record->transaction.id);
  // Entered under its new state before it leaves the old one's indexes: what both states share
  // is left in place, so a change that leaves indexes takes no memory for them.
  try {
    link(*record, slot.get());
    if (journal_) journal_->put(*record);
  } catch (...) {
    unlink(*record, slot.get());
    throw;
  }
  unlink(*slot, record.get());
  slot = std::move(record);
  return *slot;
}

TransactionHistory::RecordPtr TransactionHistory::shared(std::uint64_t id) const {
  auto it = records_.find(id);
  return it == records_.end() ? nullptr : settled(it->second);
}

void TransactionHistory::erase(std::uint64_t id) {
  auto it = records_.find(id);
  if (it == records_.end()) return;
  if (journal_) journal_->erase(id);
  unlink(*it->second, nullptr);
  records_.erase(it);
}

void TransactionHistory::clear() {
  if (journal_) journal_->clear();
  auto journal = std::move(journal_);
  *this = TransactionHistory();
  journal_ = std::move(journal);
}

namespace {

// The indexes a record belongs to beside its product's, under its keys (product, group, offer).
struct Memberships {
  bool unfinished = false;
  bool code = false;
  bool owned = false;
  bool inGroup = false;  // a group's effective transactions
  bool subscription = false;
  bool entitling = false;
  bool mayRun = false;
  bool renewing = false;
};

Memberships MembershipsOf(const TransactionRecord& record) {
  const auto& t = record.transaction;
  Memberships m;
  if (!IsEffective(record)) return m;
  m.unfinished = !record.finished;
  m.code = IsCodeRedemption(record);
  m.owned = !IsRevoked(record) && (t.productType == ProductType::nonConsumable() ||
                                   t.productType == ProductType::nonRenewable());
  if (t.subscriptionGroupID) {
    m.inGroup = true;
    m.subscription = IsSubscription(record);
    m.entitling = m.subscription && !IsRevoked(record);
    m.mayRun = MayRun(record);
  }
  m.renewing = IsRenewing(record);
  return m;
}

}  // namespace

void TransactionHistory::link(const TransactionRecord& record, const TransactionRecord* before) {
  const auto& t = record.transaction;
  const Memberships m = MembershipsOf(record);
  byProduct_[t.productID].insert(t.id);
  if (m.unfinished) unfinished_.insert(t.id);
  if (m.code) codeRedemptions_[{t.productID, *t.offerID}].insert(t.id);
  if (m.owned) owned_[t.productID].insert(t.id);
  if (m.inGroup) {
    Group& group = groups_[*t.subscriptionGroupID];
    group.effective.insert(t.id);
    if (m.subscription) group.subscriptions.insert(t.id);
    if (m.entitling) group.entitling.insert(t.id);
    // One that ran until the same end keeps its place, pruned or not, and its queued end. Any
    // other is queued: an ended subscription may come back into the set with this change.
    if (m.mayRun && !(before && MayRun(*before) &&
                      before->transaction.subscriptionGroupID == t.subscriptionGroupID &&
                      Millis(AccessEnd(*before)) == Millis(AccessEnd(record)))) {
      group.running.insert(t.id);
      expiries_.emplace(Millis(AccessEnd(record)), t.id);
    }
  }
  if (m.renewing) {
    renewing_[t.productID].insert(t.id);
    if (!before || !IsRenewing(*before) ||
        Millis(RenewalDue(*before)) != Millis(RenewalDue(record)))
      renewals_.emplace(Millis(RenewalDue(record)), t.id);
  }
  noteEarliestDue();
}

void TransactionHistory::unlink(const TransactionRecord& record, const TransactionRecord* keep) {
  const auto& t = record.transaction;
  // What the state that stays, `keep`, belongs to under the same keys is left in place.
  const Memberships k = keep ? MembershipsOf(*keep) : Memberships{};
  const bool sameProduct = keep && keep->transaction.productID == t.productID;
  const bool sameGroup = keep && keep->transaction.subscriptionGroupID == t.subscriptionGroupID;
  if (!sameProduct) EraseFrom(byProduct_, t.productID, t.id);
  if (!(sameProduct && k.owned)) EraseFrom(owned_, t.productID, t.id);
  if (!(sameProduct && k.renewing)) EraseFrom(renewing_, t.productID, t.id);
  if (!k.unfinished) unfinished_.erase(t.id);
  if (IsCodeRedemption(record) &&
      !(sameProduct && k.code && keep->transaction.offerID == t.offerID))
    EraseFrom(codeRedemptions_, std::pair(t.productID, *t.offerID), t.id);
  if (t.subscriptionGroupID) {
    auto it = groups_.find(*t.subscriptionGroupID);
    if (it != groups_.end()) {
      Group& group = it->second;
      if (!(sameGroup && k.inGroup)) group.effective.erase(t.id);
      if (!(sameGroup && k.subscription)) group.subscriptions.erase(t.id);
      if (!(sameGroup && k.entitling)) group.entitling.erase(t.id);
      if (!(sameGroup && k.mayRun)) group.running.erase(t.id);
      if (group.effective.empty()) groups_.erase(it);
    }
  }
}

std::vector<TransactionHistory::RecordPtr> TransactionHistory::all() const {
  std::vector<RecordPtr> result;
  result.reserve(records_.size());
  for (const auto& [id, record] : records_) result.push_back(settled(record));
  return result;
}

std::vector<TransactionHistory::RecordPtr> TransactionHistory::unfinished() const {
  std::vector<RecordPtr> result;
  result.reserve(unfinished_.size());
  for (std::uint64_t id : unfinished_) result.push_back(settled(records_.at(id)));
  return result;
}

std::vector<TransactionHistory::RecordPtr> TransactionHistory::entitlements(Date now) const {
  // Each entitlement stands where the history first shows what it stands for: a group where its
  // first subscription that is not revoked is.
  std::vector<std::pair<std::uint64_t, RecordPtr>> found;
  for (const auto& [product, ids] : owned_)
    found.emplace_back(*ids.rbegin(), records_.at(*ids.rbegin()));
  for (const auto& [groupID, group] : groups_) {
    if (group.entitling.empty()) continue;
    if (const TransactionRecord* running = runningSubscription(groupID, now))
      found.emplace_back(*group.entitling.begin(), records_.at(running->transaction.id));
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<RecordPtr> result;
  result.reserve(found.size());
  for (auto& [key, record] : found) {
    settled(record);
    result.push_back(std::move(record));
  }
  return result;
}

const TransactionRecord* TransactionHistory::runningSubscription(const std::string& groupID,
                                                                 Date now) const {
  auto it = groups_.find(groupID);
  if (it == groups_.end()) return nullptr;
  const auto& running = it->second.running;
  // Ended subscriptions leave this set at the next exclusive turn; until then they are passed over.
  for (auto id = running.rbegin(); id != running.rend(); ++id) {
    const TransactionRecord& record = *records_.at(*id);
    if (*AccessEnd(record) > now && record.transaction.purchaseDate <= now) return settled(&record);
  }
  return nullptr;
}

const TransactionRecord* TransactionHistory::firstInGroup(const std::string& groupID,
                                                          std::uint64_t except) const {
  auto it = groups_.find(groupID);
  if (it == groups_.end()) return nullptr;
  for (std::uint64_t id : it->second.effective)
    if (id != except) return find(id);
  return nullptr;
}

bool TransactionHistory::hasSubscribed(const std::string& groupID) const {
  auto it = groups_.find(groupID);
  return it != groups_.end() && !it->second.subscriptions.empty();
}

const TransactionRecord* TransactionHistory::latestSubscription(const std::string& groupID,
                                                                std::uint64_t except) const {
  auto it = groups_.find(groupID);
  if (it == groups_.end()) return nullptr;
  const auto& ids = it->second.subscriptions;
  for (auto id = ids.rbegin(); id != ids.rend(); ++id)
    if (*id != except) return find(*id);
  return nullptr;
}

const TransactionRecord* TransactionHistory::latestOwned(const std::string& productID) const {
  auto it = owned_.find(productID);
  return it == owned_.end() ? nullptr : find(*it->second.rbegin());
}

bool TransactionHistory::hasRedeemedCode(const std::string& productID,
                                         const std::string& referenceName) const {
  return codeRedemptions_.contains({productID, referenceName});
}

const TransactionRecord* TransactionHistory::findLatest(
    const std::string& productID,
    const std::function<bool(const TransactionRecord&)>& visit) const {
  auto it = byProduct_.find(productID);
  if (it == byProduct_.end()) return nullptr;
  for (auto id = it->second.rbegin(); id != it->second.rend(); ++id) {
    const TransactionRecord& record = *settled(records_.at(*id));
    if (visit(record)) return &record;
  }
  return nullptr;
}

const TransactionRecord* TransactionHistory::latestRenewing(const std::string& productID) const {
  auto it = renewing_.find(productID);
  return it == renewing_.end() ? nullptr : find(*it->second.rbegin());
}

bool TransactionHistory::isCurrent(const Due& due, bool renewals) const {
  const TransactionRecord* record = find(due.second);
  if (!record) return false;
  if (renewals) return IsRenewing(*record) && Millis(RenewalDue(*record)) == due.first;
  return MayRun(*record) && Millis(AccessEnd(*record)) == due.first;
}

void TransactionHistory::dropStale(DueQueue& queue, bool renewals) {
  while (!queue.empty() && !isCurrent(queue.top(), renewals)) queue.pop();
  noteEarliestDue();
}

void TransactionHistory::noteEarliestDue() {
  std::int64_t earliest = EarliestDue::kNever;
  if (!renewals_.empty()) earliest = renewals_.top().first;
  if (!expiries_.empty()) earliest = std::min(earliest, expiries_.top().first);
  earliestDue_.millis.store(earliest, std::memory_order_release);
}

std::optional<Date> TransactionHistory::nextEvent() {
  dropStale(renewals_, true);
  dropStale(expiries_, false);
  if (renewals_.empty() && expiries_.empty()) return std::nullopt;
  return Date::fromMilliseconds(earliestDue_.millis.load(std::memory_order_relaxed));
}

bool TransactionHistory::hasEventDue(Date now) const {
  return earliestDue_.millis.load(std::memory_order_acquire) <= now.millisecondsSince1970();
}

void TransactionHistory::putBackDue(std::uint64_t id) {
  const TransactionRecord* record = find(id);
  if (!record || !IsRenewing(*record)) return;
  renewals_.emplace(Millis(RenewalDue(*record)), id);
  noteEarliestDue();
}

std::vector<std::uint64_t> TransactionHistory::takeDue(Date now) {
  const std::int64_t millis = now.millisecondsSince1970();
  std::vector<std::uint64_t> due;
  while (!renewals_.empty() && renewals_.top().first <= millis) {
    if (isCurrent(renewals_.top(), true)) due.push_back(renewals_.top().second);
    renewals_.pop();
  }
  noteEarliestDue();
  std::sort(due.begin(), due.end());
  due.erase(std::unique(due.begin(), due.end()), due.end());
  return due;
}

std::vector<std::uint64_t> TransactionHistory::takeEnded(Date since, Date now) {
  const std::int64_t millis = now.millisecondsSince1970();
  std::vector<std::uint64_t> ended;
  while (!expiries_.empty() && expiries_.top().first <= millis) {
    const Due top = expiries_.top();
    expiries_.pop();
    if (!isCurrent(top, false)) continue;
    auto& running = groups_.at(*find(top.second)->transaction.subscriptionGroupID).running;
    // A record queued twice at one end is in the set for the first entry only.
    if (running.erase(top.second) && top.first > since.millisecondsSince1970())
      ended.push_back(top.second);
  }
  noteEarliestDue();
  return ended;
}

}  // namespace local_store
