#include "service/store_error_response.h"

#include <new>
#include <optional>
#include <string>

#include "messages/response_messages.h"
#include "service/service_server_error.h"

namespace corvane {
namespace {

// The description of a failure that is no exception of the standard library's.
constexpr const char* kUnknownFailure = "unknown native exception";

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

void CompleteWithFailure(const Completion& completion, std::exception_ptr thrown,
                         const AnswerFailure& failure) noexcept {
  try {
    std::optional<std::string> description;
    try {
      std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
      if (!failure.storeError) return completion(nullptr, kOutOfMemory);
      description = kOutOfMemory;
    } catch (const ServiceServerException& error) {
      if (failure.storeError) description = GenericDescription(error.error());
    } catch (const std::exception& error) {
      if (failure.storeError) description = error.what();
    } catch (...) {
      if (failure.storeError) description = kUnknownFailure;
    }
    if (!failure.storeError) return completion(nullptr, failure.conversionFailedText);
    CompleteWithStoreError(completion, *description, *failure.storeError);
  } catch (...) {
    completion(nullptr, kOutOfMemory);
  }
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
