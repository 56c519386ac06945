#include "local_store/signing/signing_queue.h"

#include "foundation/log.h"
#include "tasks/thread_pool.h"

namespace local_store {

storekit::PurchaseResult AnswerOf(const TransactionRecord& stored,
                                  std::optional<storekit::VerificationError> error) {
  if (!IsEffective(stored)) return storekit::PurchaseResult::pending();
  return storekit::PurchaseResult::success(
      {stored.transaction, std::move(error), stored.jwsRepresentation});
}

std::optional<SigningQueue::StoredRecord> SigningQueue::signAndStore(std::shared_ptr<Entry> entry,
                                                                     TransactionRecord record) {
  const std::uint64_t id = record.transaction.id;
  std::shared_ptr<const TransactionRecord> shared;
  try {
    owner_.signRecord(record);
    // Upgraded, the subscription it replaces is signed again as of the same moment.
    if (entry->upgrades) owner_.signRecord(*entry->replaced);
    shared = std::make_shared<const TransactionRecord>(std::move(record));
  } catch (...) {
    // Out of the queue before anything else, or it would hold every later record back.
    // Two references: held in the function itself, where no memory may be left to take.
    owner_.withExclusiveLock([&] { withdrawLocked(id); });
    bool storer = false;
    {
      std::lock_guard guard(signedMutex_);
      storer = !std::exchange(storing_, true);
    }
    if (storer) storeSigned(false);  // those behind it
    if (!entry->purchaseAnswer) throw;
    entry->purchaseAnswer(std::current_exception());
    return std::nullopt;
  }
  // Once the record is handed over, the one storing may answer and drop the entry at any moment.
  const bool answeredByStorer = static_cast<bool>(entry->purchaseAnswer);
  bool storer = false;
  {
    std::lock_guard guard(signedMutex_);
    entry->record = std::move(shared);
    storer = !std::exchange(storing_, true);
  }
  if (storer) storeSigned(answeredByStorer);
  if (answeredByStorer) return std::nullopt;
  entry->stored.wait(0, std::memory_order_acquire);
  if (entry->failure) std::rethrow_exception(entry->failure);
  return StoredRecord{std::move(entry->record), std::move(entry->verificationError)};
}

void SigningQueue::storeSigned(bool answerHere) noexcept {
  Entries stored;
  owner_.withExclusiveLock([&] { storeSignedLocked(stored); });
  // Their signers wake, and their answers go, once the lock is free rather than while it is
  // held. An answer (the app's completion: its cache, its message, its log line) is a few
  // microseconds of work. When this thread is a signer whose own answer the one storing gives,
  // its caller does not wait for it: it gives the answers itself, but for those a worker that is
  // up takes, since waking a sleeping one for such a job costs both threads more than the job.
  // Any other caller (a test session on the script thread, say) must not run an app's
  // completion: every answer then goes to a worker.
  const auto answerOnWorker = [](std::shared_ptr<Entry> entry) noexcept {
    try {
      tasks::ThreadPool::shared().submit([entry] { AnswerStored(*entry); });
    } catch (const std::exception& error) {
      // Dropped unanswered, the answer still settles its call, with a fixed failure.
      foundation::LogWithoutAllocating("purchase answered without its result: ", error.what());
    } catch (...) {
      foundation::LogWithoutAllocating("purchase answered without its result");
    }
  };
  // As on a worker, since this thread's own caller is not the one to hear of a failure.
  const auto answerHereAsOnWorker = [](const std::shared_ptr<Entry>& entry) noexcept {
    tasks::RunBackgroundJob([&entry] { AnswerStored(*entry); });
  };
  const auto answerByAnAwakeWorker = [](std::shared_ptr<Entry>& entry) noexcept {
    try {
      std::function<void()> job = [entry] { AnswerStored(*entry); };
      return tasks::ThreadPool::shared().submitIfAwake(job);
    } catch (...) {
      return false;  // no memory for the job: answered here
    }
  };
  std::shared_ptr<Entry> last;
  for (auto& [id, entry] : stored) {
    if (!entry->purchaseAnswer) {
      entry->stored.store(1, std::memory_order_release);
      entry->stored.notify_one();
      continue;
    }
    if (last) {
      if (!answerHere) {
        answerOnWorker(std::move(last));
      } else if (!answerByAnAwakeWorker(last)) {
        answerHereAsOnWorker(last);
      }
    }
    last = std::move(entry);
  }
  if (!last) return;
  if (!answerHere) return answerOnWorker(std::move(last));
  answerHereAsOnWorker(last);
}

void SigningQueue::AnswerStored(Entry& entry) {
  storekit::Store::PurchaseAnswer answer = std::move(entry.purchaseAnswer);
  std::optional<storekit::Store::PurchaseOutcome> outcome;
  try {
    if (entry.failure) std::rethrow_exception(entry.failure);
    outcome.emplace(AnswerOf(*entry.record, std::move(entry.verificationError)));
  } catch (...) {
    outcome.emplace(std::current_exception());
  }
  answer(std::move(*outcome));
}

bool SigningQueue::holdsScopeLocked(const std::string& scope) const {
  if (scopedEntries_ == 0) return false;
  for (const auto& [id, entry] : entries_)
    if (entry->scope == scope) return true;
  return false;
}

void SigningQueue::withdrawLocked(std::uint64_t id) {
  const auto it = entries_.find(id);
  if (it == entries_.end()) return;
  leftLocked(*it->second);
  entries_.erase(it);
}

void SigningQueue::leftLocked(const Entry& entry) {
  if (entry.scope.empty()) return;
  --scopedEntries_;
  if (scopesWaiting_ > 0) done_.notify_all();
}

void SigningQueue::storeSignedLocked(Entries& stored) noexcept {
  for (;;) {
    Entries group;
    {
      // Checked and given up together: a record signed after this finds no one storing and
      // stores. Moved as nodes, which take no memory: nothing here can leave an entry behind.
      std::lock_guard guard(signedMutex_);
      while (!entries_.empty() && entries_.begin()->second->record) {
        leftLocked(*entries_.begin()->second);
        group.insert(entries_.extract(entries_.begin()));
      }
      if (group.empty()) {
        storing_ = false;
        break;
      }
    }
    for (auto& [id, entry] : group) {
      try {
        entry->verificationError = owner_.storeLocked(*entry);
      } catch (...) {
        entry->failure = std::current_exception();
      }
    }
    try {
      owner_.commitLocked(group.rbegin()->first);
    } catch (...) {
      // Not one of the group is durable: each fails, and the store is as it was before it.
      const std::exception_ptr failure = std::current_exception();
      for (auto& [id, entry] : group) {
        if (!entry->failure) owner_.unstoreLocked(*entry);
        entry->failure = failure;
      }
    }
    for (auto& [id, entry] : group) {
      if (entry->failure) continue;
      try {
        owner_.announceLocked(*entry);
      } catch (...) {
        entry->failure = std::current_exception();
      }
    }
    stored.merge(group);
  }
  if (!entries_.empty()) return;
  if (changesWaiting_ > 0) done_.notify_all();
  try {
    owner_.emptiedLocked();
  } catch (const std::exception& error) {
    // The renewals due wait for the next store call, which hands their failure to its caller.
    foundation::LogWithoutAllocating("local store: renewals failed: ", error.what());
  } catch (...) {
    foundation::LogWithoutAllocating("local store: renewals failed");
  }
}

}  // namespace local_store
