#include "local_store/history/transaction_history.h"

#include <algorithm>

namespace local_store {
namespace {

using storekit::Date;
using storekit::ProductType;

bool IsRenewing(const TransactionRecord& record) {
  return record.autoRenewEnabled && IsEffective(record) && !IsRevoked(record) &&
         record.transaction.expirationDate.has_value();
}

bool IsSubscription(const TransactionRecord& record) {
  return record.transaction.productType == ProductType::autoRenewable() &&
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

}  // namespace

const TransactionRecord* TransactionHistory::find(std::uint64_t id) const {
  auto it = records_.find(id);
  return it == records_.end() ? nullptr : it->second.get();
}

const TransactionRecord& TransactionHistory::append(TransactionRecord record) {
  return append(std::make_shared<const TransactionRecord>(std::move(record)));
}

const TransactionRecord& TransactionHistory::append(RecordPtr record) {
  const std::uint64_t id = record->transaction.id;
  if (journal_) journal_->put(*record);
  link(*record, nullptr);
  return *records_.insert_or_assign(records_.end(), id, std::move(record))->second;
}

const TransactionRecord& TransactionHistory::update(
    std::uint64_t id, const std::function<void(TransactionRecord&)>& change) {
  RecordPtr& slot = records_.at(id);
  auto changed = std::make_shared<TransactionRecord>(*slot);
  change(*changed);
  if (journal_) journal_->put(*changed);
  unlink(*slot);
  link(*changed, slot.get());
  slot = std::move(changed);
  return *slot;
}

void TransactionHistory::erase(std::uint64_t id) {
  auto it = records_.find(id);
  if (it == records_.end()) return;
  if (journal_) journal_->erase(id);
  unlink(*it->second);
  records_.erase(it);
}

void TransactionHistory::clear() {
  if (journal_) journal_->clear();
  auto journal = std::move(journal_);
  *this = TransactionHistory();
  journal_ = std::move(journal);
}

void TransactionHistory::link(const TransactionRecord& record, const TransactionRecord* before) {
  const auto& t = record.transaction;
  byProduct_[t.productID].insert(t.id);
  if (!IsEffective(record)) return;
  if (!record.finished) unfinished_.insert(t.id);
  if (IsCodeRedemption(record)) codeRedemptions_[{t.productID, *t.offerID}].insert(t.id);
  if (!IsRevoked(record)) {
    if (t.productType == ProductType::nonConsumable() ||
        t.productType == ProductType::nonRenewable())
      owned_[t.productID].insert(t.id);
  }
  if (t.subscriptionGroupID) {
    Group& group = groups_[*t.subscriptionGroupID];
    group.effective.insert(t.id);
    if (IsSubscription(record)) {
      group.subscriptions.insert(t.id);
      if (!IsRevoked(record)) group.entitling.insert(t.id);
    }
    if (MayRun(record)) {
      // Always queued: an ended subscription may come back into the set with this change.
      group.running.insert(t.id);
      expiries_.emplace(Millis(AccessEnd(record)), t.id);
    }
  }
  if (IsRenewing(record)) {
    renewing_[t.productID].insert(t.id);
    if (!before || !IsRenewing(*before) ||
        Millis(RenewalDue(*before)) != Millis(RenewalDue(record)))
      renewals_.emplace(Millis(RenewalDue(record)), t.id);
  }
  noteEarliestDue();
}

void TransactionHistory::unlink(const TransactionRecord& record) {
  const auto& t = record.transaction;
  EraseFrom(byProduct_, t.productID, t.id);
  EraseFrom(owned_, t.productID, t.id);
  EraseFrom(renewing_, t.productID, t.id);
  unfinished_.erase(t.id);
  if (IsCodeRedemption(record))
    EraseFrom(codeRedemptions_, std::pair(t.productID, *t.offerID), t.id);
  if (t.subscriptionGroupID) {
    auto it = groups_.find(*t.subscriptionGroupID);
    if (it != groups_.end()) {
      Group& group = it->second;
      group.effective.erase(t.id);
      group.subscriptions.erase(t.id);
      group.entitling.erase(t.id);
      group.running.erase(t.id);
      if (group.effective.empty()) groups_.erase(it);
    }
  }
}

std::vector<TransactionHistory::RecordPtr> TransactionHistory::all() const {
  std::vector<RecordPtr> result;
  result.reserve(records_.size());
  for (const auto& [id, record] : records_) result.push_back(record);
  return result;
}

std::vector<TransactionHistory::RecordPtr> TransactionHistory::unfinished() const {
  std::vector<RecordPtr> result;
  result.reserve(unfinished_.size());
  for (std::uint64_t id : unfinished_) result.push_back(records_.at(id));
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
  for (auto& [key, record] : found) result.push_back(std::move(record));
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
    if (*AccessEnd(record) > now && record.transaction.purchaseDate <= now) return &record;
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
    const TransactionRecord& record = *records_.at(*id);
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
