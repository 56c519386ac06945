#include "service/transaction_observation.h"

#include <utility>

#include "service/service_server.h"
#include "service/transaction_mapping.h"

namespace corvane {

TransactionObservation ServiceServer::observeTransactions(TransactionObserver observer) {
  const auto& intake = billingManager_->transactionIntake();
  TransactionIntake::Listener listener{
      [taken = std::move(observer.taken)](const storekit::VerificationResult& result) {
        std::shared_ptr<const TransactionVerificationResult> message;
        try {
          message = mapTransactionVerificationResult(result);
        } catch (const ServiceServerException&) {
          // Not representable: queryTransactions refuses the list while it stays unfinished,
          // which is where the app hears of it.
          return;
        }
        taken(std::move(message));
      },
      std::move(observer.ended)};
  return TransactionObservation(intake, intake->add(std::move(listener)));
}

}  // namespace corvane
