// The operations that the billing manager serves: each reads its request on the calling thread,
// hands the work to the manager and converts the manager's answer on the manager's task.

#include <optional>
#include <utility>
#include <vector>

#include "messages/response_messages.h"
#include "service/product_mapping.h"
#include "service/service_server.h"
#include "service/service_server_error.h"
#include "service/store_error_response.h"
#include "service/transaction_mapping.h"

namespace corvane {
namespace {

// The rejection texts of the two listings whose conversion fails.
constexpr const char* kCannotConvertTransactions = "Can not convert transactions";
constexpr const char* kEntitlementsNotConverted = "transactionVerificationResults is nil";

// Converts every result in order; the first that fails to convert fails them all.
std::optional<TransactionVerificationResultList> MapAll(
    const std::vector<storekit::VerificationResult>& results) {
  TransactionVerificationResultList messages;
  messages.reserve(results.size());
  try {
    for (const auto& result : results) messages.push_back(mapTransactionVerificationResult(result));
  } catch (const ServiceServerException&) {
    return std::nullopt;
  }
  return messages;
}

void CompleteWithEligibility(const Completion& completion, bool eligible,
                             const StoreErrorAnswer& errorAnswer) {
  auto result = TryMake<GetIntroOfferEligibilityResponseResult>(eligible);
  if (!result) {
    return CompleteWithStoreError(
        completion, GenericDescription(ServiceServerError::messageObjectIsNil), errorAnswer);
  }
  completion(GetIntroOfferEligibilityResponse::initWithResult(std::move(result)), std::nullopt);
}

}  // namespace

void ServiceServer::fetchProducts(std::shared_ptr<const FetchProductsRequest> request,
                                  Completion completion) {
  billingManager_->fetchProducts(
      request->identifiers(), [completion = std::move(completion)](
                                  BillingManagerV2::Result<std::vector<storekit::Product>> answer) {
        Answering(completion, {&kFetchProductsErrorAnswer, nullptr}, [&] {
          if (const auto* error = std::get_if<BillingManagerV2::Error>(&answer)) {
            return CompleteWithStoreError(completion, error->localizedDescription(),
                                          kFetchProductsErrorAnswer);
          }
          std::vector<std::shared_ptr<const Product>> products;
          try {
            for (const auto& product : std::get<0>(answer)) products.push_back(mapProduct(product));
          } catch (const ServiceServerException& failure) {
            return CompleteWithStoreError(completion, GenericDescription(failure.error()),
                                          kFetchProductsErrorAnswer);
          }
          auto result = TryMake<FetchProductsResponseResult>(std::move(products));
          auto response =
              result ? FetchProductsResponse::initWithResult(std::move(result)) : nullptr;
          if (!response) {
            return CompleteWithStoreError(
                completion, GenericDescription(ServiceServerError::messageObjectIsNil),
                kFetchProductsErrorAnswer);
          }
          completion(std::move(response), std::nullopt);
        });
      });
}

void ServiceServer::queryTransactions(std::shared_ptr<const QueryTransactionsRequest>,
                                      Completion completion) {
  billingManager_->queryTransactionListing(
      [completion = std::move(completion), listingMessages = listingMessages_](
          std::shared_ptr<const TransactionVerificationResults::Listing> listing) {
        Answering(completion, {nullptr, kCannotConvertTransactions}, [&] {
          auto messages = listingMessages->messagesFor(listing);
          if (!messages) return completion(nullptr, kCannotConvertTransactions);
          completion(std::make_shared<const QueryTransactionsResponse>(std::move(messages)),
                     std::nullopt);
        });
      });
}

void ServiceServer::getEntitlementTransactions(
    std::shared_ptr<const GetEntitlementTransactionsRequest>, Completion completion) {
  billingManager_->getEntitlementTransactions(
      [completion = std::move(completion)](std::vector<storekit::VerificationResult> results) {
        Answering(completion, {nullptr, kEntitlementsNotConverted}, [&] {
          auto messages = MapAll(results);
          if (!messages) return completion(nullptr, kEntitlementsNotConverted);
          completion(
              std::make_shared<const GetEntitlementTransactionsResponse>(std::move(*messages)),
              std::nullopt);
        });
      });
}

void ServiceServer::finishTransaction(std::shared_ptr<const FinishTransactionRequest> request,
                                      Completion completion) {
  if (!request) return completion(nullptr, "request.identifier.unit64Value is nil");
  billingManager_->finishTransaction(
      request->identifier().uint64Value(),
      [completion = std::move(completion)](BillingManagerV2::Result<std::monostate> answer) {
        Answering(completion, {&kFinishTransactionErrorAnswer, nullptr}, [&] {
          if (const auto* error = std::get_if<BillingManagerV2::Error>(&answer)) {
            return CompleteWithStoreError(completion, error->localizedDescription(),
                                          kFinishTransactionErrorAnswer);
          }
          completion(FinishTransactionResponse::initWithResult(
                         std::make_shared<const FinishTransactionResponseSuccess>()),
                     std::nullopt);
        });
      });
}

void ServiceServer::getIntroOfferEligibility(
    std::shared_ptr<const GetIntroOfferEligibilityRequest> request, Completion completion) {
  if (request->requestType() == GetIntroOfferEligibilityRequestTypeGroup) {
    const auto& group = request->getGroupIntroOfferEligibilityRequest();
    if (!group) return completion(nullptr, "getGroupIntroOfferEligibilityRequest");
    // Asking by group never fails.
    return billingManager_->getIntroOfferEligibilityForGroup(
        group->identifier(), [completion = std::move(completion)](bool eligible) {
          Answering(completion, {&kGroupIntroOfferEligibilityErrorAnswer, nullptr}, [&] {
            CompleteWithEligibility(completion, eligible, kGroupIntroOfferEligibilityErrorAnswer);
          });
        });
  }
  const auto& product = request->getProductIntroOfferEligibilityRequest();
  if (!product) return completion(nullptr, "getProductIntroOfferEligibilityRequest is nil");
  billingManager_->getIntroOfferEligibilityForProduct(
      product->identifier(),
      [completion = std::move(completion)](BillingManagerV2::Result<bool> answer) {
        Answering(completion, {&kProductIntroOfferEligibilityErrorAnswer, nullptr}, [&] {
          if (const auto* error = std::get_if<BillingManagerV2::Error>(&answer)) {
            return CompleteWithStoreError(completion, error->localizedDescription(),
                                          kProductIntroOfferEligibilityErrorAnswer);
          }
          CompleteWithEligibility(completion, std::get<bool>(answer),
                                  kProductIntroOfferEligibilityErrorAnswer);
        });
      });
}

}  // namespace corvane
