#include "billing/transaction_intake.h"

#include <utility>

namespace corvane {

TransactionIntake::Id TransactionIntake::add(Listener listener) {
  std::lock_guard lock(mutex_);
  const Id id = nextId_++;
  if (ended_) {
    listener.ended();
  } else {
    listeners_.emplace(id, std::move(listener));
  }
  return id;
}

void TransactionIntake::remove(Id id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void TransactionIntake::takeIn(storekit::VerificationResult result,
                               TransactionVerificationResults& cache) {
  std::lock_guard lock(mutex_);
  if (listeners_.empty()) return cache.appendUnique(std::move(result));
  // With listeners the cache takes a copy, and they read the original once the copy is in.
  cache.appendUnique(result);
  for (const auto& [id, listener] : listeners_) listener.taken(result);
}

void TransactionIntake::end() {
  std::lock_guard lock(mutex_);
  ended_ = true;
  for (const auto& [id, listener] : listeners_) listener.ended();
  listeners_.clear();
}

}  // namespace corvane
