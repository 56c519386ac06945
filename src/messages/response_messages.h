#pragma once

// The answers of the service operations. A union response adds nothing of its own: the promise
// resolves with the chosen arm's object, which names its outcome in "type". The two list
// responses have no "type". The response class of each operation holds `kLogPrefix`, the start of
// the line its completion logs: "[native] -<Response> response is: ", then the response's
// description, or "nil" when the completion carries none.

#include <cstdint>
#include <memory>
#include <vector>

#include "messages/error_messages.h"
#include "messages/message.h"
#include "messages/product_messages.h"
#include "messages/transaction_messages.h"

namespace corvane {

using TransactionVerificationResultList =
    std::vector<std::shared_ptr<const TransactionVerificationResult>>;

// {type: "RESULT", products}
class FetchProductsResponseResult : public ToNapiConvertibleObject {
 public:
  explicit FetchProductsResponseResult(std::vector<std::shared_ptr<const Product>> products);

  const std::vector<std::shared_ptr<const Product>>& products() const { return products_; }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "FetchProductsResponseResult"; }

 private:
  std::vector<std::shared_ptr<const Product>> products_;
};

// {type: "ERROR", error}
class FetchProductsResponseError : public ToNapiConvertibleObject {
 public:
  explicit FetchProductsResponseError(std::shared_ptr<const CorvaneHostServiceError> error);

  const std::shared_ptr<const CorvaneHostServiceError>& error() const { return error_; }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "FetchProductsResponseError"; }

 private:
  std::shared_ptr<const CorvaneHostServiceError> error_;
};

// Result (1) or error (2).
class FetchProductsResponse : public ToNapiConvertibleObject {
 public:
  // U+FE0F follows the hyphen; every other operation's line is plain ASCII.
  static constexpr const char* kLogPrefix =
      "[native] -\xEF\xB8\x8F"
      "FetchProductsResponse response is: ";

  static std::shared_ptr<const FetchProductsResponse> initWithResult(
      std::shared_ptr<const FetchProductsResponseResult> result);
  static std::shared_ptr<const FetchProductsResponse> initWithError(
      std::shared_ptr<const FetchProductsResponseError> error);

  FetchProductsResponse(std::int64_t responseType,
                        std::shared_ptr<const FetchProductsResponseResult> result,
                        std::shared_ptr<const FetchProductsResponseError> error);

  std::int64_t responseType() const { return responseType_; }
  const std::shared_ptr<const FetchProductsResponseResult>& result() const { return result_; }
  const std::shared_ptr<const FetchProductsResponseError>& error() const { return error_; }
  // Products: a dozen objects and their texts for each one with a subscription, made on the
  // workers.
  bool releasedOnPool() const override {
    return result_ != nullptr && !result_->products().empty();
  }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "FetchProductsResponse"; }

 private:
  std::int64_t responseType_;
  std::shared_ptr<const FetchProductsResponseResult> result_;
  std::shared_ptr<const FetchProductsResponseError> error_;
};

// {type: "SUCCESS", result}
class PurchaseResponseSuccess : public ToNapiConvertibleObject {
 public:
  explicit PurchaseResponseSuccess(
      std::shared_ptr<const TransactionVerificationResult> transactionVerificationResult);

  const std::shared_ptr<const TransactionVerificationResult>& transactionVerificationResult()
      const {
    return transactionVerificationResult_;
  }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "PurchaseResponseSuccess"; }

 private:
  std::shared_ptr<const TransactionVerificationResult> transactionVerificationResult_;
};

// {type: "PENDING"}
class PurchaseResponsePending : public ToNapiConvertibleObject {
 public:
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "PurchaseResponsePending"; }
};

// {type: "USER_CANCELLED"}
class PurchaseResponseUserCancelled : public ToNapiConvertibleObject {
 public:
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "PurchaseResponseUserCancelled"; }
};

// {type: "ERROR", error}
class PurchaseResponseError : public ToNapiConvertibleObject {
 public:
  explicit PurchaseResponseError(
      std::shared_ptr<const CorvaneHostServiceError> corvaneHostServiceError);

  const std::shared_ptr<const CorvaneHostServiceError>& corvaneHostServiceError() const {
    return corvaneHostServiceError_;
  }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "PurchaseResponseError"; }

 private:
  std::shared_ptr<const CorvaneHostServiceError> corvaneHostServiceError_;
};

// Success (1), pending (2), user cancelled (3) or error (4).
class PurchaseResponse : public ToNapiConvertibleObject {
 public:
  static constexpr const char* kLogPrefix = "[native] -PurchaseResponse response is: ";

  static std::shared_ptr<const PurchaseResponse> initWithSuccessResponse(
      std::shared_ptr<const PurchaseResponseSuccess> success);
  static std::shared_ptr<const PurchaseResponse> initWithPendingResponse(
      std::shared_ptr<const PurchaseResponsePending> pending);
  static std::shared_ptr<const PurchaseResponse> initWithUserCancelledResponse(
      std::shared_ptr<const PurchaseResponseUserCancelled> userCancelled);
  static std::shared_ptr<const PurchaseResponse> initWithErrorResponse(
      std::shared_ptr<const PurchaseResponseError> error);

  PurchaseResponse(std::int64_t responseType,
                   std::shared_ptr<const PurchaseResponseSuccess> success,
                   std::shared_ptr<const PurchaseResponsePending> pending,
                   std::shared_ptr<const PurchaseResponseUserCancelled> userCancelled,
                   std::shared_ptr<const PurchaseResponseError> error);

  std::int64_t responseType() const { return responseType_; }
  const std::shared_ptr<const PurchaseResponseSuccess>& purchaseResponseSuccess() const {
    return success_;
  }
  const std::shared_ptr<const PurchaseResponsePending>& purchaseResponsePending() const {
    return pending_;
  }
  const std::shared_ptr<const PurchaseResponseUserCancelled>& purchaseResponseUserCancelled()
      const {
    return userCancelled_;
  }
  const std::shared_ptr<const PurchaseResponseError>& purchaseResponseError() const {
    return error_;
  }
  // A new transaction: its JWS and JSON texts.
  bool releasedOnPool() const override { return success_ != nullptr; }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "PurchaseResponse"; }

 private:
  std::int64_t responseType_;
  std::shared_ptr<const PurchaseResponseSuccess> success_;
  std::shared_ptr<const PurchaseResponsePending> pending_;
  std::shared_ptr<const PurchaseResponseUserCancelled> userCancelled_;
  std::shared_ptr<const PurchaseResponseError> error_;
};

// {results}
class QueryTransactionsResponse : public ToNapiConvertibleObject {
 public:
  static constexpr const char* kLogPrefix = "[native] -QueryTransactionsResponse response is: ";

  explicit QueryTransactionsResponse(TransactionVerificationResultList results);
  // Answers in flight for the same state share one list.
  explicit QueryTransactionsResponse(
      std::shared_ptr<const TransactionVerificationResultList> results);

  const TransactionVerificationResultList& results() const { return *results_; }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "QueryTransactionsResponse"; }

 private:
  std::shared_ptr<const TransactionVerificationResultList> results_;
};

// {type: "SUCCESS"}
class FinishTransactionResponseSuccess : public ToNapiConvertibleObject {
 public:
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "FinishTransactionResponseSuccess"; }
};

// {type: "ERROR", error}
class FinishTransactionResponseError : public ToNapiConvertibleObject {
 public:
  explicit FinishTransactionResponseError(std::shared_ptr<const CorvaneHostServiceError> error);

  const std::shared_ptr<const CorvaneHostServiceError>& error() const { return error_; }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "FinishTransactionResponseError"; }

 private:
  std::shared_ptr<const CorvaneHostServiceError> error_;
};

// Result (1) or error (2).
class FinishTransactionResponse : public ToNapiConvertibleObject {
 public:
  static constexpr const char* kLogPrefix = "[native] -FinishTransactionResponse response is: ";

  static std::shared_ptr<const FinishTransactionResponse> initWithResult(
      std::shared_ptr<const FinishTransactionResponseSuccess> result);
  static std::shared_ptr<const FinishTransactionResponse> initWithError(
      std::shared_ptr<const FinishTransactionResponseError> error);

  FinishTransactionResponse(std::int64_t responseType,
                            std::shared_ptr<const FinishTransactionResponseSuccess> result,
                            std::shared_ptr<const FinishTransactionResponseError> error);

  std::int64_t responseType() const { return responseType_; }
  const std::shared_ptr<const FinishTransactionResponseSuccess>& result() const { return result_; }
  const std::shared_ptr<const FinishTransactionResponseError>& error() const { return error_; }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "FinishTransactionResponse"; }

 private:
  std::int64_t responseType_;
  std::shared_ptr<const FinishTransactionResponseSuccess> result_;
  std::shared_ptr<const FinishTransactionResponseError> error_;
};

// {type: "RESULT", eligible}
class GetIntroOfferEligibilityResponseResult : public ToNapiConvertibleObject {
 public:
  explicit GetIntroOfferEligibilityResponseResult(bool eligible);

  bool eligible() const { return eligible_; }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "GetIntroOfferEligibilityResponseResult"; }

 private:
  bool eligible_;
};

// {type: "ERROR", error}
class GetIntroOfferEligibilityResponseError : public ToNapiConvertibleObject {
 public:
  explicit GetIntroOfferEligibilityResponseError(
      std::shared_ptr<const CorvaneHostServiceError> error);

  const std::shared_ptr<const CorvaneHostServiceError>& error() const { return error_; }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "GetIntroOfferEligibilityResponseError"; }

 private:
  std::shared_ptr<const CorvaneHostServiceError> error_;
};

// Result (1) or error (2).
class GetIntroOfferEligibilityResponse : public ToNapiConvertibleObject {
 public:
  static constexpr const char* kLogPrefix =
      "[native] -GetIntroOfferEligibilityResponse response is: ";

  static std::shared_ptr<const GetIntroOfferEligibilityResponse> initWithResult(
      std::shared_ptr<const GetIntroOfferEligibilityResponseResult> result);
  static std::shared_ptr<const GetIntroOfferEligibilityResponse> initWithError(
      std::shared_ptr<const GetIntroOfferEligibilityResponseError> error);

  GetIntroOfferEligibilityResponse(
      std::int64_t responseType,
      std::shared_ptr<const GetIntroOfferEligibilityResponseResult> result,
      std::shared_ptr<const GetIntroOfferEligibilityResponseError> error);

  std::int64_t responseType() const { return responseType_; }
  const std::shared_ptr<const GetIntroOfferEligibilityResponseResult>& result() const {
    return result_;
  }
  const std::shared_ptr<const GetIntroOfferEligibilityResponseError>& error() const {
    return error_;
  }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "GetIntroOfferEligibilityResponse"; }

 private:
  std::int64_t responseType_;
  std::shared_ptr<const GetIntroOfferEligibilityResponseResult> result_;
  std::shared_ptr<const GetIntroOfferEligibilityResponseError> error_;
};

// {result}
class GetEntitlementTransactionsResponse : public ToNapiConvertibleObject {
 public:
  static constexpr const char* kLogPrefix =
      "[native] -GetEntitlementTransactionsResponse response is: ";

  explicit GetEntitlementTransactionsResponse(TransactionVerificationResultList result);

  const TransactionVerificationResultList& result() const { return result_; }
  void toNapiValue(napi_env env, napi_value* result) const override;
  const char* className() const override { return "GetEntitlementTransactionsResponse"; }

 private:
  TransactionVerificationResultList result_;
};

}  // namespace corvane
