#include "messages/error_messages.h"

#include <utility>

#include "messages/object_builder.h"

namespace corvane {

CorvaneHostServiceInternalError::CorvaneHostServiceInternalError(
    CorvaneHostServiceInternalErrorCode code)
    : code_(code) {}

void CorvaneHostServiceInternalError::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env)
      .string("type", "INTERNAL_ERROR")
      .enumeration("code", code_, CorvaneHostServiceInternalErrorCodeToNapiValueWithEnv)
      .build(result);
}

StoreKitError::StoreKitError(StoreKitErrorCode code, std::string localizedDescription,
                             std::optional<std::string> protoDebugDescription)
    : code_(code),
      localizedDescription_(std::move(localizedDescription)),
      protoDebugDescription_(std::move(protoDebugDescription)) {}

void StoreKitError::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env)
      .string("type", "STORE_KIT_ERROR")
      .enumeration("code", code_, StoreKitErrorCodeToNapiValueWithEnv)
      .string("localizedDescription", localizedDescription_)
      .string("debugDescription", protoDebugDescription_)
      .build(result);
}

PurchaseError::PurchaseError(PurchaseErrorCode code, std::string localizedDescription,
                             std::optional<std::string> protoDebugDescription)
    : code_(code),
      localizedDescription_(std::move(localizedDescription)),
      protoDebugDescription_(std::move(protoDebugDescription)) {}

void PurchaseError::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env)
      .string("type", "PURCHASE_ERROR")
      .enumeration("code", code_, PurchaseErrorCodeToNapiValueWithEnv)
      .string("localizedDescription", localizedDescription_)
      .string("debugDescription", protoDebugDescription_)
      .build(result);
}

std::shared_ptr<const CorvaneHostServiceError>
CorvaneHostServiceError::initWithCorvaneHostServiceInternalError(
    std::shared_ptr<const CorvaneHostServiceInternalError> error) {
  return std::make_shared<const CorvaneHostServiceError>(1, std::move(error), nullptr, nullptr);
}

std::shared_ptr<const CorvaneHostServiceError> CorvaneHostServiceError::initWithStoreKitError(
    std::shared_ptr<const StoreKitError> error) {
  return std::make_shared<const CorvaneHostServiceError>(2, nullptr, std::move(error), nullptr);
}

std::shared_ptr<const CorvaneHostServiceError> CorvaneHostServiceError::initWithPurchaseError(
    std::shared_ptr<const PurchaseError> error) {
  return std::make_shared<const CorvaneHostServiceError>(3, nullptr, nullptr, std::move(error));
}

CorvaneHostServiceError::CorvaneHostServiceError(
    std::int64_t errorType, std::shared_ptr<const CorvaneHostServiceInternalError> internalError,
    std::shared_ptr<const StoreKitError> storeKitError,
    std::shared_ptr<const PurchaseError> purchaseError)
    : errorType_(errorType),
      internalError_(std::move(internalError)),
      storeKitError_(std::move(storeKitError)),
      purchaseError_(std::move(purchaseError)) {}

void CorvaneHostServiceError::toNapiValue(napi_env env, napi_value* result) const {
  WriteUnionArm(env, result, errorType_,
                {{1, internalError_.get()}, {3, purchaseError_.get()}, {2, storeKitError_.get()}});
}

}  // namespace corvane
