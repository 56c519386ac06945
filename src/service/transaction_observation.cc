#include "service/transaction_observation.h"

#include <exception>
#include <utility>

#include "foundation/log.h"
#include "service/service_server.h"
#include "service/transaction_mapping.h"

namespace corvane {

TransactionObservation ServiceServer::observeTransactions(TransactionObserver observer) {
  const auto& intake = billingManager_->transactionIntake();
  TransactionIntake::Listener listener{
      [taken = std::move(observer.taken)](const storekit::VerificationResult& result) {
        try {
          taken(mapTransactionVerificationResult(result));
        } catch (const ServiceServerException&) {
          // Not representable: queryTransactions refuses the list while it stays unfinished,
          // which is where the app hears of it.
        } catch (const std::exception& error) {
          // No memory to make or queue the event: this observer misses it, the others and the
          // cache do not, and queryTransactions lists it while it stays unfinished.
          foundation::LogWithoutAllocating("transaction event dropped: ", error.what());
        }
      },
      std::move(observer.ended)};
  return TransactionObservation(intake, intake->add(std::move(listener)));
}

}  // namespace corvane
