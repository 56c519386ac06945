#pragma once

// What the store reports of each change that the App Store notifies an app's server of (Server
// Notifications V2): the notification's type and subtype and the transaction it is about, as
// stored. The store's server side observes it; other parts of the store only report.

#include <optional>
#include <string>

#include "local_store/history/transaction_record.h"

namespace local_store {

struct StoreEvent {
  std::string type;                    // "SUBSCRIBED", "DID_RENEW", "REFUND", ...
  std::optional<std::string> subtype;  // "INITIAL_BUY", "BILLING_RECOVERY", ...
  TransactionRecord record;            // signed as of the change
  // Of a subscription: its latest transaction, which holds its renewal state, as of the change,
  // and the store time of the change, so that the renewal info tells the state the event made
  // however much later it is signed.
  std::optional<TransactionRecord> subscription;
  storekit::Date at;
};

class StoreEventObserver {
 public:
  virtual ~StoreEventObserver() = default;
  // Called in the store's exclusive turn once the change is made: it must not call the store, and
  // must return at once (it queues).
  virtual void storeEvent(StoreEvent event) = 0;
};

}  // namespace local_store
