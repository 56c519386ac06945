#include "messages/transaction_messages.h"

#include <utility>

#include "messages/object_builder.h"

namespace corvane {

Transaction::Transaction(SharedText jsonRepresentation, Number transactionId, Number originalId,
                         std::optional<std::string> webOrderLineItemId, std::string productId,
                         std::optional<std::string> subscriptionGroupId, std::string appBundleId,
                         Number purchaseDate, Number originalPurchaseDate,
                         std::optional<Number> expirationDate, Number purchasedQuantity,
                         bool isUpgraded, std::optional<Number> transactionOfferType,
                         std::optional<std::string> offerId, std::optional<Number> revocationDate,
                         std::optional<Number> revocationReason, ProductType productType,
                         std::optional<std::string> appAccountToken, ScriptText deviceVerification,
                         std::string deviceVerificationNonce,
                         TransactionOwnershipType transactionOwnershipType, Number signedDate)
    : jsonRepresentation_(std::move(jsonRepresentation)),
      transactionId_(transactionId),
      originalId_(originalId),
      webOrderLineItemId_(std::move(webOrderLineItemId)),
      productId_(std::move(productId)),
      subscriptionGroupId_(std::move(subscriptionGroupId)),
      appBundleId_(std::move(appBundleId)),
      purchaseDate_(purchaseDate),
      originalPurchaseDate_(originalPurchaseDate),
      expirationDate_(expirationDate),
      purchasedQuantity_(purchasedQuantity),
      isUpgraded_(isUpgraded),
      transactionOfferType_(transactionOfferType),
      offerId_(std::move(offerId)),
      revocationDate_(revocationDate),
      revocationReason_(revocationReason),
      productType_(productType),
      appAccountToken_(std::move(appAccountToken)),
      deviceVerification_(std::move(deviceVerification)),
      deviceVerificationNonce_(std::move(deviceVerificationNonce)),
      transactionOwnershipType_(transactionOwnershipType),
      signedDate_(signedDate) {}

void Transaction::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env)
      .string("jsonRepresentation", jsonRepresentation_)
      .number("id", transactionId_)
      .number("originalId", originalId_)
      .string("webOrderLineItemId", webOrderLineItemId_)
      .string("productId", productId_)
      .string("subscriptionGroupId", subscriptionGroupId_)
      .string("appBundleId", appBundleId_)
      .number("purchaseDate", purchaseDate_)
      .number("originalPurchaseDate", originalPurchaseDate_)
      .number("expirationDate", expirationDate_)
      .number("purchasedQuantity", purchasedQuantity_)
      .boolean("isUpgraded", isUpgraded_)
      .number("offerType", transactionOfferType_)
      .string("offerId", offerId_)
      .number("revocationDate", revocationDate_)
      .number("revocationReason", revocationReason_)
      .enumeration("productType", productType_, ProductTypeToNapiValueWithEnv)
      .string("appAccountToken", appAccountToken_)
      .value("deviceVerification", deviceVerification_.toNapiValue(env))
      .string("deviceVerificationNonce", deviceVerificationNonce_)
      .enumeration("ownershipType", transactionOwnershipType_,
                   TransactionOwnershipTypeToNapiValueWithEnv)
      .number("signedDate", signedDate_)
      .build(result);
}

VerificationError::VerificationError(VerificationErrorCode verificationErrorCode,
                                     std::string localizedDescription,
                                     std::optional<std::string> protoDebugDescription)
    : verificationErrorCode_(verificationErrorCode),
      localizedDescription_(std::move(localizedDescription)),
      protoDebugDescription_(std::move(protoDebugDescription)) {}

void VerificationError::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env)
      .enumeration("code", verificationErrorCode_, VerificationErrorCodeToNapiValueWithEnv)
      .string("localizedDescription", localizedDescription_)
      .string("debugDescription", protoDebugDescription_)
      .build(result);
}

TransactionVerificationResultVerified::TransactionVerificationResultVerified(
    std::optional<SharedText> jwsRepresentation, std::shared_ptr<const Transaction> transaction)
    : jwsRepresentation_(std::move(jwsRepresentation)), transaction_(std::move(transaction)) {}

void TransactionVerificationResultVerified::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env)
      .string("type", "VERIFIED")
      .string("jwsRepresentation", jwsRepresentation_)
      .object("transaction", transaction_)
      .build(result);
}

TransactionVerificationResultUnverified::TransactionVerificationResultUnverified(
    std::optional<SharedText> jwsRepresentation, std::shared_ptr<const Transaction> transaction,
    std::shared_ptr<const VerificationError> verificationError)
    : jwsRepresentation_(std::move(jwsRepresentation)),
      transaction_(std::move(transaction)),
      verificationError_(std::move(verificationError)) {}

void TransactionVerificationResultUnverified::toNapiValue(napi_env env, napi_value* result) const {
  ObjectBuilder(env)
      .string("type", "UNVERIFIED")
      .string("jwsRepresentation", jwsRepresentation_)
      .object("transaction", transaction_)
      .object("verificationError", verificationError_)
      .build(result);
}

std::shared_ptr<const TransactionVerificationResult>
TransactionVerificationResult::initWithTransactionVerificationVerifiedResult(
    std::shared_ptr<const TransactionVerificationResultVerified> verified) {
  return std::make_shared<const TransactionVerificationResult>(1, std::move(verified), nullptr);
}

std::shared_ptr<const TransactionVerificationResult>
TransactionVerificationResult::initWithTransactionVerificationUnverifiedResult(
    std::shared_ptr<const TransactionVerificationResultUnverified> unverified) {
  return std::make_shared<const TransactionVerificationResult>(2, nullptr, std::move(unverified));
}

TransactionVerificationResult::TransactionVerificationResult(
    std::int64_t transactionVerificationResultType,
    std::shared_ptr<const TransactionVerificationResultVerified> verified,
    std::shared_ptr<const TransactionVerificationResultUnverified> unverified)
    : type_(transactionVerificationResultType),
      verified_(std::move(verified)),
      unverified_(std::move(unverified)) {}

void TransactionVerificationResult::toNapiValue(napi_env env, napi_value* result) const {
  WriteUnionArm(env, result, type_, {{2, unverified_.get()}, {1, verified_.get()}});
}

}  // namespace corvane
