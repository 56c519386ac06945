#pragma once

// The requests of the service methods, read from the script object each method receives. A
// reader gives none when a field has the wrong script type (a missing required field and null
// included); the method then throws "failed to parse request".

#include <node_api.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "script_values/conversions.h"

namespace corvane {

class FetchProductsRequest {
 public:
  explicit FetchProductsRequest(std::vector<std::string> identifiers);
  // `identifiers` that is not an array reads as an empty list.
  static std::shared_ptr<const FetchProductsRequest> fromNapiValue(napi_env env, napi_value value);

  const std::vector<std::string>& identifiers() const { return identifiers_; }

 private:
  std::vector<std::string> identifiers_;
};

class PurchaseRequestPromotionalOffer {
 public:
  PurchaseRequestPromotionalOffer(std::string offerId, std::string keyId, std::string nonce,
                                  std::string signature, Number timestamp);
  // Reads "id" (not "offerId"), "keyId", "nonce", "signature" and "timestamp".
  static std::shared_ptr<const PurchaseRequestPromotionalOffer> fromNapiValue(napi_env env,
                                                                              napi_value value);

  const std::string& offerId() const { return offerId_; }
  const std::string& keyId() const { return keyId_; }
  const std::string& nonce() const { return nonce_; }
  const std::string& signature() const { return signature_; }
  const Number& timestamp() const { return timestamp_; }

 private:
  std::string offerId_;
  std::string keyId_;
  std::string nonce_;
  std::string signature_;
  Number timestamp_;
};

class PurchaseRequest {
 public:
  PurchaseRequest(std::string productId, std::optional<Number> quantity,
                  std::shared_ptr<const PurchaseRequestPromotionalOffer> promotionalOffer,
                  std::optional<std::string> appAccountToken,
                  std::optional<Number> simulateAskToBuy);
  // Only undefined makes an optional field absent; 0, "" and false are present.
  static std::shared_ptr<const PurchaseRequest> fromNapiValue(napi_env env, napi_value value);

  const std::string& productId() const { return productId_; }
  const std::optional<Number>& quantity() const { return quantity_; }
  const std::shared_ptr<const PurchaseRequestPromotionalOffer>& promotionalOffer() const {
    return promotionalOffer_;
  }
  const std::optional<std::string>& appAccountToken() const { return appAccountToken_; }
  const std::optional<Number>& simulateAskToBuy() const { return simulateAskToBuy_; }

 private:
  std::string productId_;
  std::optional<Number> quantity_;
  std::shared_ptr<const PurchaseRequestPromotionalOffer> promotionalOffer_;
  std::optional<std::string> appAccountToken_;
  std::optional<Number> simulateAskToBuy_;
};

class QueryTransactionsRequest {
 public:
  // Any object: its content is ignored.
  static std::shared_ptr<const QueryTransactionsRequest> fromNapiValue(napi_env env,
                                                                       napi_value value);
};

class FinishTransactionRequest {
 public:
  explicit FinishTransactionRequest(Number identifier);
  static std::shared_ptr<const FinishTransactionRequest> fromNapiValue(napi_env env,
                                                                       napi_value value);

  // Signed as read; the service takes it as an unsigned transaction id.
  const Number& identifier() const { return identifier_; }

 private:
  Number identifier_;
};

class GetGroupIntroOfferEligibilityRequest {
 public:
  explicit GetGroupIntroOfferEligibilityRequest(std::string identifier);
  static std::shared_ptr<const GetGroupIntroOfferEligibilityRequest> fromNapiValue(
      napi_env env, napi_value value);

  // A subscription group identifier.
  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

class GetProductIntroOfferEligibilityRequest {
 public:
  explicit GetProductIntroOfferEligibilityRequest(std::string identifier);
  static std::shared_ptr<const GetProductIntroOfferEligibilityRequest> fromNapiValue(
      napi_env env, napi_value value);

  // A product identifier.
  const std::string& identifier() const { return identifier_; }

 private:
  std::string identifier_;
};

enum GetIntroOfferEligibilityRequestType : std::int64_t {
  GetIntroOfferEligibilityRequestTypeGroup = 1,
  GetIntroOfferEligibilityRequestTypeProduct = 2,
};

// Either a group or a product question, read from one flat object: {type, identifier}.
class GetIntroOfferEligibilityRequest {
 public:
  explicit GetIntroOfferEligibilityRequest(
      std::shared_ptr<const GetGroupIntroOfferEligibilityRequest>
          getGroupIntroOfferEligibilityRequest);
  explicit GetIntroOfferEligibilityRequest(
      std::shared_ptr<const GetProductIntroOfferEligibilityRequest>
          getProductIntroOfferEligibilityRequest);
  // "type" must be exactly "GROUP" or "PRODUCT"; any other value gives none.
  static std::shared_ptr<const GetIntroOfferEligibilityRequest> fromNapiValue(napi_env env,
                                                                              napi_value value);

  GetIntroOfferEligibilityRequestType requestType() const { return requestType_; }
  // Exactly one of the two is set, the one that matches requestType().
  const std::shared_ptr<const GetGroupIntroOfferEligibilityRequest>&
  getGroupIntroOfferEligibilityRequest() const {
    return group_;
  }
  const std::shared_ptr<const GetProductIntroOfferEligibilityRequest>&
  getProductIntroOfferEligibilityRequest() const {
    return product_;
  }

 private:
  GetIntroOfferEligibilityRequestType requestType_;
  std::shared_ptr<const GetGroupIntroOfferEligibilityRequest> group_;
  std::shared_ptr<const GetProductIntroOfferEligibilityRequest> product_;
};

class GetEntitlementTransactionsRequest {
 public:
  // Any object: its content is ignored.
  static std::shared_ptr<const GetEntitlementTransactionsRequest> fromNapiValue(napi_env env,
                                                                                napi_value value);
};

}  // namespace corvane
