#include "billing/launch_listings.h"

#include <utility>

#include "tasks/task.h"

namespace corvane {
namespace {

bool SameResult(const storekit::VerificationResult& a, const storekit::VerificationResult& b) {
  return a.jwsRepresentation == b.jwsRepresentation &&
         a.transaction.jsonRepresentation == b.transaction.jsonRepresentation &&
         a.verificationError == b.verificationError;
}

// Takes a result equal to `result` out of `seen`; whether there was one.
template <class Seen>
bool TakeOut(Seen& seen, const storekit::VerificationResult& result) {
  auto [first, last] = seen.equal_range(result.transaction.id);
  for (auto it = first; it != last; ++it) {
    if (SameResult(it->second, result)) {
      // Erases a single match, so two equal sightings need two copies to cancel them.
      seen.erase(it);
      return true;
    }
  }
  return false;
}

}  // namespace

// The caller must already hold mutex_, which cannot be locked twice by one thread.
bool LaunchListings::admitLocked(const storekit::VerificationResult& result, Source source) {
  if (source == Source::updates) {
    // If unfinished listed id 7 first, its replay here gives false; another equal update then
    // gives true.
    if (TakeOut(fromUnfinished_, result)) return false;
    if (unfinishedOpen_) fromUpdates_.emplace(result.transaction.id, result);
    return true;
  }
  if (TakeOut(fromUpdates_, result)) return false;
  fromUnfinished_.emplace(result.transaction.id, result);
  return true;
}

void LaunchListings::unfinishedEnded() {
  std::vector<std::function<void()>> waiting;
  {
    std::lock_guard lock(mutex_);
    unfinishedOpen_ = false;
    fromUpdates_.clear();
    waiting.swap(afterUnfinished_);
  }
  for (const auto& then : waiting) tasks::RunBackgroundJob(then);
}

void LaunchListings::afterUnfinished(std::function<void()> then) {
  {
    std::lock_guard lock(mutex_);
    if (unfinishedOpen_) {
      afterUnfinished_.push_back(std::move(then));
      return;
    }
  }
  tasks::Detached(std::move(then));
}

}  // namespace corvane
