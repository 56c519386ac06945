#pragma once

#include <memory>

#include "billing/billing_manager_v2.h"
#include "messages/receipt_messages.h"
#include "messages/request_messages.h"
#include "service/completion.h"
#include "service/transaction_listing_messages.h"
#include "service/transaction_observation.h"

namespace corvane {

// The native service behind one script service object. Each operation reads its request on the
// calling thread (the script thread), returns promptly and calls its completion exactly once.
class ServiceServer {
 public:
  // Serves `store`: the platform's store unless a test gives another.
  explicit ServiceServer(storekit::Store& store = storekit::Store::shared());
  ~ServiceServer();
  ServiceServer(const ServiceServer&) = delete;
  ServiceServer& operator=(const ServiceServer&) = delete;

  void fetchProducts(std::shared_ptr<const FetchProductsRequest> request, Completion completion);
  void purchase(std::shared_ptr<const PurchaseRequest> request, Completion completion);
  void queryTransactions(std::shared_ptr<const QueryTransactionsRequest> request,
                         Completion completion);
  void finishTransaction(std::shared_ptr<const FinishTransactionRequest> request,
                         Completion completion);
  // Reads the App Store receipt on the calling thread and completes before returning; never fails.
  void getReceipt(std::shared_ptr<const GetReceiptRequest> request, Completion completion);
  void getIntroOfferEligibility(std::shared_ptr<const GetIntroOfferEligibilityRequest> request,
                                Completion completion);
  void getEntitlementTransactions(std::shared_ptr<const GetEntitlementTransactionsRequest> request,
                                  Completion completion);

  // Follows what the billing manager's observers take in from the store's streams, in the order
  // its cache took them; an in-app purchase is not among them, its promise reports it.
  TransactionObservation observeTransactions(TransactionObserver observer);

 private:
  storekit::Store& store_;
  // Serves every operation of this server. Operations in flight that work on its cache keep it
  // alive themselves, so a server released with calls pending leaves them to finish.
  const std::shared_ptr<BillingManagerV2> billingManager_;
  // Shared with the queries in flight, which may outlive the server.
  const std::shared_ptr<TransactionListingMessages> listingMessages_ =
      std::make_shared<TransactionListingMessages>();
};

}  // namespace corvane
