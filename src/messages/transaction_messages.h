#pragma once

// A store transaction and the outcome of the store's signature check on it, as script code
// receives them from purchase, queryTransactions and getEntitlementTransactions.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "messages/enumerations.h"
#include "messages/message.h"
#include "script_values/conversions.h"
#include "script_values/shared_text.h"

namespace corvane {

// The 22 properties of a transaction. Dates are seconds since 1970 with their fraction; the
// offer type and revocation reason are numbers holding TransactionOfferType and RevocationReason
// values.
class Transaction : public ToNapiConvertibleObject {
 public:
  Transaction(SharedText jsonRepresentation, Number transactionId, Number originalId,
              std::optional<std::string> webOrderLineItemId, std::string productId,
              std::optional<std::string> subscriptionGroupId, std::string appBundleId,
              Number purchaseDate, Number originalPurchaseDate,
              std::optional<Number> expirationDate, Number purchasedQuantity, bool isUpgraded,
              std::optional<Number> transactionOfferType, std::optional<std::string> offerId,
              std::optional<Number> revocationDate, std::optional<Number> revocationReason,
              ProductType productType, std::optional<std::string> appAccountToken,
              ScriptText deviceVerification, std::string deviceVerificationNonce,
              TransactionOwnershipType transactionOwnershipType, Number signedDate);

  std::string_view jsonRepresentation() const { return jsonRepresentation_.view(); }
  const Number& transactionId() const { return transactionId_; }
  const Number& originalId() const { return originalId_; }
  const std::optional<std::string>& webOrderLineItemId() const { return webOrderLineItemId_; }
  const std::string& productId() const { return productId_; }
  const std::optional<std::string>& subscriptionGroupId() const { return subscriptionGroupId_; }
  const std::string& appBundleId() const { return appBundleId_; }
  const Number& purchaseDate() const { return purchaseDate_; }
  const Number& originalPurchaseDate() const { return originalPurchaseDate_; }
  const std::optional<Number>& expirationDate() const { return expirationDate_; }
  const Number& purchasedQuantity() const { return purchasedQuantity_; }
  bool isUpgraded() const { return isUpgraded_; }
  const std::optional<Number>& transactionOfferType() const { return transactionOfferType_; }
  const std::optional<std::string>& offerId() const { return offerId_; }
  const std::optional<Number>& revocationDate() const { return revocationDate_; }
  const std::optional<Number>& revocationReason() const { return revocationReason_; }
  ProductType productType() const { return productType_; }
  const std::optional<std::string>& appAccountToken() const { return appAccountToken_; }
  const std::string& deviceVerification() const { return deviceVerification_.text(); }
  const std::string& deviceVerificationNonce() const { return deviceVerificationNonce_; }
  TransactionOwnershipType transactionOwnershipType() const { return transactionOwnershipType_; }
  const Number& signedDate() const { return signedDate_; }

  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "Transaction"; }

 private:
  SharedText jsonRepresentation_;  // the same for every answer of one record
  Number transactionId_;
  Number originalId_;
  std::optional<std::string> webOrderLineItemId_;
  std::string productId_;
  std::optional<std::string> subscriptionGroupId_;
  std::string appBundleId_;
  Number purchaseDate_;
  Number originalPurchaseDate_;
  std::optional<Number> expirationDate_;
  Number purchasedQuantity_;
  bool isUpgraded_;
  std::optional<Number> transactionOfferType_;
  std::optional<std::string> offerId_;
  std::optional<Number> revocationDate_;
  std::optional<Number> revocationReason_;
  ProductType productType_;
  std::optional<std::string> appAccountToken_;
  ScriptText deviceVerification_;  // mostly not ASCII: a digest's bytes read as UTF-8
  std::string deviceVerificationNonce_;
  TransactionOwnershipType transactionOwnershipType_;
  Number signedDate_;
};

// {code, localizedDescription, debugDescription}
class VerificationError : public ToNapiConvertibleObject {
 public:
  VerificationError(VerificationErrorCode verificationErrorCode, std::string localizedDescription,
                    std::optional<std::string> protoDebugDescription);

  VerificationErrorCode verificationErrorCode() const { return verificationErrorCode_; }
  const std::string& localizedDescription() const { return localizedDescription_; }
  const std::optional<std::string>& protoDebugDescription() const { return protoDebugDescription_; }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "VerificationError"; }

 private:
  VerificationErrorCode verificationErrorCode_;
  std::string localizedDescription_;
  std::optional<std::string> protoDebugDescription_;
};

// {type: "VERIFIED", jwsRepresentation, transaction}
class TransactionVerificationResultVerified : public ToNapiConvertibleObject {
 public:
  TransactionVerificationResultVerified(std::optional<SharedText> jwsRepresentation,
                                        std::shared_ptr<const Transaction> transaction);

  const std::optional<SharedText>& jwsRepresentation() const { return jwsRepresentation_; }
  const std::shared_ptr<const Transaction>& transaction() const { return transaction_; }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "TransactionVerificationResultVerified"; }

 private:
  std::optional<SharedText> jwsRepresentation_;
  std::shared_ptr<const Transaction> transaction_;
};

// {type: "UNVERIFIED", jwsRepresentation, transaction, verificationError}
class TransactionVerificationResultUnverified : public ToNapiConvertibleObject {
 public:
  TransactionVerificationResultUnverified(
      std::optional<SharedText> jwsRepresentation, std::shared_ptr<const Transaction> transaction,
      std::shared_ptr<const VerificationError> verificationError);

  const std::optional<SharedText>& jwsRepresentation() const { return jwsRepresentation_; }
  const std::shared_ptr<const Transaction>& transaction() const { return transaction_; }
  const std::shared_ptr<const VerificationError>& verificationError() const {
    return verificationError_;
  }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "TransactionVerificationResultUnverified"; }

 private:
  std::optional<SharedText> jwsRepresentation_;
  std::shared_ptr<const Transaction> transaction_;
  std::shared_ptr<const VerificationError> verificationError_;
};

// Verified (1) or unverified (2). Writes the set arm's object in its own place; a type outside
// 1 and 2, or a missing arm, writes undefined.
class TransactionVerificationResult : public ToNapiConvertibleObject {
 public:
  static std::shared_ptr<const TransactionVerificationResult>
  initWithTransactionVerificationVerifiedResult(
      std::shared_ptr<const TransactionVerificationResultVerified> verified);
  static std::shared_ptr<const TransactionVerificationResult>
  initWithTransactionVerificationUnverifiedResult(
      std::shared_ptr<const TransactionVerificationResultUnverified> unverified);

  TransactionVerificationResult(
      std::int64_t transactionVerificationResultType,
      std::shared_ptr<const TransactionVerificationResultVerified> verified,
      std::shared_ptr<const TransactionVerificationResultUnverified> unverified);

  std::int64_t transactionVerificationResultType() const { return type_; }
  const std::shared_ptr<const TransactionVerificationResultVerified>&
  transactionVerificationVerifiedResult() const {
    return verified_;
  }
  const std::shared_ptr<const TransactionVerificationResultUnverified>&
  transactionVerificationUnverifiedResult() const {
    return unverified_;
  }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "TransactionVerificationResult"; }

 private:
  std::int64_t type_;
  std::shared_ptr<const TransactionVerificationResultVerified> verified_;
  std::shared_ptr<const TransactionVerificationResultUnverified> unverified_;
};

}  // namespace corvane
