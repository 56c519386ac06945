// purchase: options from the request, then the store's answer as a PurchaseResponse. A cancelled,
// pending or failed purchase resolves the promise; none of them rejects it.

#include <utility>

#include "messages/response_messages.h"
#include "service/purchase_options.h"
#include "service/service_server.h"
#include "service/service_server_error.h"
#include "service/store_error_response.h"
#include "service/transaction_mapping.h"

namespace corvane {
namespace {

std::shared_ptr<const PurchaseResponse> SuccessResponse(
    const storekit::VerificationResult& verification) {
  auto result = mapTransactionVerificationResult(verification);
  auto success = TryMake<PurchaseResponseSuccess>(std::move(result));
  if (!success) throw ServiceServerException(ServiceServerError::messageObjectIsNil);
  return PurchaseResponse::initWithSuccessResponse(std::move(success));
}

}  // namespace

void ServiceServer::purchase(std::shared_ptr<const PurchaseRequest> request,
                             Completion completion) {
  auto options = toPurchaseOptions(*request);
  billingManager_->purchase(
      request->productId(), std::move(options),
      [completion =
           std::move(completion)](BillingManagerV2::Result<storekit::PurchaseResult> answer) {
        Answering(completion, {&kPurchaseErrorAnswer, nullptr}, [&] {
          if (const auto* error = std::get_if<BillingManagerV2::Error>(&answer)) {
            return CompleteWithStoreError(completion, error->localizedDescription(),
                                          kPurchaseErrorAnswer);
          }
          const auto& outcome = std::get<storekit::PurchaseResult>(answer);
          std::shared_ptr<const PurchaseResponse> response;
          try {
            switch (outcome.kind) {
              case storekit::PurchaseResult::Kind::success:
                if (!outcome.verification) {
                  throw ServiceServerException(ServiceServerError::invalidPurchaseResultType);
                }
                response = SuccessResponse(*outcome.verification);
                break;
              case storekit::PurchaseResult::Kind::userCancelled:
                response = PurchaseResponse::initWithUserCancelledResponse(
                    std::make_shared<const PurchaseResponseUserCancelled>());
                break;
              case storekit::PurchaseResult::Kind::pending:
                response = PurchaseResponse::initWithPendingResponse(
                    std::make_shared<const PurchaseResponsePending>());
                break;
              default:
                throw ServiceServerException(ServiceServerError::invalidPurchaseResultType);
            }
          } catch (const ServiceServerException& failure) {
            return CompleteWithStoreError(completion, GenericDescription(failure.error()),
                                          kPurchaseErrorAnswer);
          }
          completion(std::move(response), std::nullopt);
        });
      });
}

}  // namespace corvane
