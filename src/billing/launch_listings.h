#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "billing/store_kit.h"

namespace corvane {

// A billing manager's two observers both begin with the transactions still unfinished: the
// unfinished stream lists them, and the updates stream replays them before its live updates,
// as Transaction.updates does at launch. This decides which results read from either stream are
// new, so each enters the cache, and reaches the manager's listeners, once: a result that the
// other observer already took in (the same transaction id, signed text and verification outcome)
// is a repeat. A result finished after one stream delivered it is not brought back by the other.
// It also holds back the listings asked for before the unfinished stream has delivered what the
// store held at launch, so that a query made at once lists a transaction left unfinished by an
// earlier run.
class LaunchListings {
 public:
  enum class Source { updates, unfinished };

  // Hands `result`, read from `source`, to `takeIn` unless it is a repeat, in the same turn:
  // results admitted one after the other are taken in in that order, whichever observer read
  // them.
  template <class TakeIn>
  void takeInOnce(storekit::VerificationResult result, Source source, TakeIn&& takeIn) {
    std::lock_guard lock(mutex_);
    if (admitLocked(result, source)) takeIn(std::move(result));
  }
  // The unfinished stream has ended: what updates delivers from then on is not compared with it,
  // and what waited for its end runs now, on this thread.
  void unfinishedEnded();
  // Runs `then` on a pool worker once the unfinished stream has ended, when everything the store
  // held unfinished as the manager was made has reached the cache: at once if it has ended, else
  // from the observer that reads its end. Nothing waits meanwhile; `then` is only queued.
  void afterUnfinished(std::function<void()> then);

 private:
  bool admitLocked(const storekit::VerificationResult& result, Source source);

  using Seen = std::unordered_multimap<std::uint64_t, storekit::VerificationResult>;

  std::mutex mutex_;
  Seen fromUnfinished_;  // awaiting their copy in the updates replay
  Seen fromUpdates_;     // while the unfinished stream may still list them
  bool unfinishedOpen_ = true;
  std::vector<std::function<void()>> afterUnfinished_;
};

}  // namespace corvane
