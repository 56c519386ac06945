#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "billing/store_kit.h"
#include "billing/transaction_verification_results.h"

namespace corvane {

// Who hears of the verification results that a billing manager's observers take in from the
// store's streams. A listener is called on the observer's thread once the cache holds the result,
// in the order the cache took them, and never again once `remove` has returned.
class TransactionIntake {
 public:
  struct Listener {
    std::function<void(const storekit::VerificationResult&)> taken;
    // The manager is gone: nothing more will be taken in.
    std::function<void()> ended;
  };
  using Id = std::uint64_t;

  // Registers `listener`; one added after `end` hears `ended` at once.
  Id add(Listener listener);
  // Unregisters; waits for a call to the listener in progress on another thread.
  void remove(Id id);
  // Hands `result` to `cache`, then to every listener, as one step: two observers that take in
  // results at once are heard in the order the cache took them.
  void takeIn(storekit::VerificationResult result, TransactionVerificationResults& cache);
  // Tells every listener that the manager is gone and forgets them.
  void end();

 private:
  std::mutex mutex_;
  std::map<Id, Listener> listeners_;
  Id nextId_ = 1;
  bool ended_ = false;
};

}  // namespace corvane
