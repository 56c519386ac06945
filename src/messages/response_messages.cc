#include "messages/response_messages.h"

#include <utility>

#include "messages/object_builder.h"

namespace corvane {

FetchProductsResponseResult::FetchProductsResponseResult(
    std::vector<std::shared_ptr<const Product>> products)
    : products_(std::move(products)) {}

void FetchProductsResponseResult::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env).string("type", "RESULT").list("products", products_).build(result);
}

FetchProductsResponseError::FetchProductsResponseError(
    std::shared_ptr<const CorvaneHostServiceError> error)
    : error_(std::move(error)) {}

void FetchProductsResponseError::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env).string("type", "ERROR").object("error", error_).build(result);
}

std::shared_ptr<const FetchProductsResponse> FetchProductsResponse::initWithResult(
    std::shared_ptr<const FetchProductsResponseResult> result) {
  return std::make_shared<const FetchProductsResponse>(1, std::move(result), nullptr);
}

std::shared_ptr<const FetchProductsResponse> FetchProductsResponse::initWithError(
    std::shared_ptr<const FetchProductsResponseError> error) {
  return std::make_shared<const FetchProductsResponse>(2, nullptr, std::move(error));
}

FetchProductsResponse::FetchProductsResponse(
    std::int64_t responseType, std::shared_ptr<const FetchProductsResponseResult> result,
    std::shared_ptr<const FetchProductsResponseError> error)
    : responseType_(responseType), result_(std::move(result)), error_(std::move(error)) {}

void FetchProductsResponse::toNapiValue(napi_env env, napi_value* result) const {
  WriteUnionArm(env, result, responseType_, {{1, result_.get()}, {2, error_.get()}});
}

PurchaseResponseSuccess::PurchaseResponseSuccess(
    std::shared_ptr<const TransactionVerificationResult> transactionVerificationResult)
    : transactionVerificationResult_(std::move(transactionVerificationResult)) {}

void PurchaseResponseSuccess::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env)
      .string("type", "SUCCESS")
      .object("result", transactionVerificationResult_)
      .build(result);
}

void PurchaseResponsePending::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env).string("type", "PENDING").build(result);
}

void PurchaseResponseUserCancelled::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env).string("type", "USER_CANCELLED").build(result);
}

PurchaseResponseError::PurchaseResponseError(
    std::shared_ptr<const CorvaneHostServiceError> corvaneHostServiceError)
    : corvaneHostServiceError_(std::move(corvaneHostServiceError)) {}

void PurchaseResponseError::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env)
      .string("type", "ERROR")
      .object("error", corvaneHostServiceError_)
      .build(result);
}

std::shared_ptr<const PurchaseResponse> PurchaseResponse::initWithSuccessResponse(
    std::shared_ptr<const PurchaseResponseSuccess> success) {
  return std::make_shared<const PurchaseResponse>(1, std::move(success), nullptr, nullptr, nullptr);
}

std::shared_ptr<const PurchaseResponse> PurchaseResponse::initWithPendingResponse(
    std::shared_ptr<const PurchaseResponsePending> pending) {
  return std::make_shared<const PurchaseResponse>(2, nullptr, std::move(pending), nullptr, nullptr);
}

std::shared_ptr<const PurchaseResponse> PurchaseResponse::initWithUserCancelledResponse(
    std::shared_ptr<const PurchaseResponseUserCancelled> userCancelled) {
  return std::make_shared<const PurchaseResponse>(3, nullptr, nullptr, std::move(userCancelled),
                                                  nullptr);
}

std::shared_ptr<const PurchaseResponse> PurchaseResponse::initWithErrorResponse(
    std::shared_ptr<const PurchaseResponseError> error) {
  return std::make_shared<const PurchaseResponse>(4, nullptr, nullptr, nullptr, std::move(error));
}

PurchaseResponse::PurchaseResponse(
    std::int64_t responseType, std::shared_ptr<const PurchaseResponseSuccess> success,
    std::shared_ptr<const PurchaseResponsePending> pending,
    std::shared_ptr<const PurchaseResponseUserCancelled> userCancelled,
    std::shared_ptr<const PurchaseResponseError> error)
    : responseType_(responseType),
      success_(std::move(success)),
      pending_(std::move(pending)),
      userCancelled_(std::move(userCancelled)),
      error_(std::move(error)) {}

void PurchaseResponse::toNapiValue(napi_env env, napi_value* result) const {
  WriteUnionArm(
      env, result, responseType_,
      {{4, error_.get()}, {2, pending_.get()}, {1, success_.get()}, {3, userCancelled_.get()}});
}

QueryTransactionsResponse::QueryTransactionsResponse(TransactionVerificationResultList results)
    : results_(std::make_shared<const TransactionVerificationResultList>(std::move(results))) {}

QueryTransactionsResponse::QueryTransactionsResponse(
    std::shared_ptr<const TransactionVerificationResultList> results)
    : results_(std::move(results)) {}

void QueryTransactionsResponse::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env).list("results", *results_).build(result);
}

void FinishTransactionResponseSuccess::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env).string("type", "SUCCESS").build(result);
}

FinishTransactionResponseError::FinishTransactionResponseError(
    std::shared_ptr<const CorvaneHostServiceError> error)
    : error_(std::move(error)) {}

void FinishTransactionResponseError::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env).string("type", "ERROR").object("error", error_).build(result);
}

std::shared_ptr<const FinishTransactionResponse> FinishTransactionResponse::initWithResult(
    std::shared_ptr<const FinishTransactionResponseSuccess> result) {
  return std::make_shared<const FinishTransactionResponse>(1, std::move(result), nullptr);
}

std::shared_ptr<const FinishTransactionResponse> FinishTransactionResponse::initWithError(
    std::shared_ptr<const FinishTransactionResponseError> error) {
  return std::make_shared<const FinishTransactionResponse>(2, nullptr, std::move(error));
}

FinishTransactionResponse::FinishTransactionResponse(
    std::int64_t responseType, std::shared_ptr<const FinishTransactionResponseSuccess> result,
    std::shared_ptr<const FinishTransactionResponseError> error)
    : responseType_(responseType), result_(std::move(result)), error_(std::move(error)) {}

void FinishTransactionResponse::toNapiValue(napi_env env, napi_value* result) const {
  WriteUnionArm(env, result, responseType_, {{1, result_.get()}, {2, error_.get()}});
}

GetIntroOfferEligibilityResponseResult::GetIntroOfferEligibilityResponseResult(bool eligible)
    : eligible_(eligible) {}

void GetIntroOfferEligibilityResponseResult::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env).string("type", "RESULT").boolean("eligible", eligible_).build(result);
}

GetIntroOfferEligibilityResponseError::GetIntroOfferEligibilityResponseError(
    std::shared_ptr<const CorvaneHostServiceError> error)
    : error_(std::move(error)) {}

void GetIntroOfferEligibilityResponseError::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env).string("type", "ERROR").object("error", error_).build(result);
}

std::shared_ptr<const GetIntroOfferEligibilityResponse>
GetIntroOfferEligibilityResponse::initWithResult(
    std::shared_ptr<const GetIntroOfferEligibilityResponseResult> result) {
  return std::make_shared<const GetIntroOfferEligibilityResponse>(1, std::move(result), nullptr);
}

std::shared_ptr<const GetIntroOfferEligibilityResponse>
GetIntroOfferEligibilityResponse::initWithError(
    std::shared_ptr<const GetIntroOfferEligibilityResponseError> error) {
  return std::make_shared<const GetIntroOfferEligibilityResponse>(2, nullptr, std::move(error));
}

GetIntroOfferEligibilityResponse::GetIntroOfferEligibilityResponse(
    std::int64_t responseType, std::shared_ptr<const GetIntroOfferEligibilityResponseResult> result,
    std::shared_ptr<const GetIntroOfferEligibilityResponseError> error)
    : responseType_(responseType), result_(std::move(result)), error_(std::move(error)) {}

void GetIntroOfferEligibilityResponse::toNapiValue(napi_env env, napi_value* result) const {
  WriteUnionArm(env, result, responseType_, {{2, error_.get()}, {1, result_.get()}});
}

GetEntitlementTransactionsResponse::GetEntitlementTransactionsResponse(
    TransactionVerificationResultList result)
    : result_(std::move(result)) {}

void GetEntitlementTransactionsResponse::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env).list("result", result_).build(result);
}

}  // namespace corvane
