#pragma once

#include <functional>
#include <memory>

#include "billing/transaction_intake.h"
#include "messages/transaction_messages.h"

namespace corvane {

// What a service hands to someone following the transactions it takes in from the store's
// streams: each as the message queryTransactions lists it, on the stream's thread.
struct TransactionObserver {
  std::function<void(std::shared_ptr<const TransactionVerificationResult>)> taken;
  // The service's billing manager is gone: nothing more will come.
  std::function<void()> ended;
};

// One observer's registration. `stop` returns once no call to the observer is in progress, and
// none follows; it may be called more than once, and after the service is gone.
class TransactionObservation {
 public:
  TransactionObservation(std::shared_ptr<TransactionIntake> intake, TransactionIntake::Id id)
      : intake_(std::move(intake)), id_(id) {}
  void stop() { intake_->remove(id_); }

 private:
  std::shared_ptr<TransactionIntake> intake_;
  TransactionIntake::Id id_;
};

}  // namespace corvane
