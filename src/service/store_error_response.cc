#include "service/store_error_response.h"

#include <optional>

#include "messages/response_messages.h"

namespace corvane {
namespace {

// The error record around the error, then the response in its error arm.
template <class Record, auto initWithError>
std::shared_ptr<const ToNapiConvertibleObject> ErrorArm(
    std::shared_ptr<const CorvaneHostServiceError> error) {
  auto record = TryMake<Record>(std::move(error));
  if (!record) return nullptr;
  return initWithError(std::move(record));
}

}  // namespace

void CompleteWithStoreError(const Completion& completion, const std::string& description,
                            const StoreErrorAnswer& answer) {
  auto storeKitError = TryMake<StoreKitError>(StoreKitErrorCode{6}, description, std::nullopt);
  if (!storeKitError) return completion(nullptr, "StoreKitError is nil");
  auto hostServiceError = CorvaneHostServiceError::initWithStoreKitError(std::move(storeKitError));
  if (!hostServiceError) return completion(nullptr, answer.hostServiceErrorNilText);
  auto response = answer.makeResponse(std::move(hostServiceError));
  if (!response) return completion(nullptr, answer.errorRecordNilText);
  completion(std::move(response), std::nullopt);
}

constinit const StoreErrorAnswer kFetchProductsErrorAnswer{
    "CorvaneHostServiceError is nil", "FetchProductsResponseError is nil",
    ErrorArm<FetchProductsResponseError, &FetchProductsResponse::initWithError>};

constinit const StoreErrorAnswer kPurchaseErrorAnswer{
    "CorvaneHostServiceError is nil", "PurchaseResponseError is nil",
    ErrorArm<PurchaseResponseError, &PurchaseResponse::initWithErrorResponse>};

constinit const StoreErrorAnswer kFinishTransactionErrorAnswer{
    "CorvaneHostServiceError is nil", "FinishTransactionResponseError is nil",
    ErrorArm<FinishTransactionResponseError, &FinishTransactionResponse::initWithError>};

constinit const StoreErrorAnswer kGroupIntroOfferEligibilityErrorAnswer{
    "CorvaneHostServiceError is nil", "GetIntroOfferEligibilityResponseError is nil",
    ErrorArm<GetIntroOfferEligibilityResponseError,
             &GetIntroOfferEligibilityResponse::initWithError>};

// The product branch names the union in lower camel case.
constinit const StoreErrorAnswer kProductIntroOfferEligibilityErrorAnswer{
    "corvaneHostServiceError is nil", "GetIntroOfferEligibilityResponseError is nil",
    ErrorArm<GetIntroOfferEligibilityResponseError,
             &GetIntroOfferEligibilityResponse::initWithError>};

}  // namespace corvane
