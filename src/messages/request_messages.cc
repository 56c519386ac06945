#include "messages/request_messages.h"

#include <utility>

namespace corvane {
namespace {

// --- Reading --------------------------------------------------------------------------------

// A required text field; none when the property is not a string.
std::optional<std::string> ReadText(napi_env env, napi_value object, const char* name) {
  return StringFromNapiValue(env, GetNamedProperty(env, object, name));
}

std::optional<Number> ReadInteger(napi_env env, napi_value object, const char* name) {
  const auto value = Int64FromNapiValue(env, GetNamedProperty(env, object, name));
  if (!value) return std::nullopt;
  return Number::integer(*value);
}

// Whether properties can be read from `value` as from an object: objects and functions.
bool HasProperties(napi_env env, napi_value value) {
  napi_valuetype type = napi_undefined;
  if (napi_typeof(env, value, &type) != napi_ok) return false;
  return type == napi_object || type == napi_function;
}

// An optional field's value: only undefined is absent. A present value that `read` refuses fails
// the whole request (returns false); otherwise `out` holds the value, or stays none when absent.
template <class T, class Read>
bool ReadOptional(napi_env env, napi_value value, Read read, std::optional<T>& out) {
  if (IsUndefined(env, value)) return true;
  auto parsed = read(env, value);
  if (!parsed) return false;
  out = std::move(*parsed);
  return true;
}

}  // namespace

// --- FetchProductsRequest --------------------------------------------------------------------

FetchProductsRequest::FetchProductsRequest(std::vector<std::string> identifiers)
    : identifiers_(std::move(identifiers)) {}

std::shared_ptr<const FetchProductsRequest> FetchProductsRequest::fromNapiValue(napi_env env,
                                                                                napi_value value) {
  const napi_value list = GetNamedProperty(env, value, "identifiers");
  std::vector<std::string> identifiers;
  bool isArray = false;
  napi_is_array(env, list, &isArray);
  if (isArray) {
    uint32_t length = 0;
    napi_get_array_length(env, list, &length);
    // No reserve by the length: a sparse array may claim four billion elements and hold none.
    // The first hole reads as undefined and fails the request before anything grows.
    for (uint32_t i = 0; i < length; ++i) {
      napi_value element = nullptr;
      if (napi_get_element(env, list, i, &element) != napi_ok) return nullptr;
      auto identifier = StringFromNapiValue(env, element);
      if (!identifier) return nullptr;
      identifiers.push_back(std::move(*identifier));
    }
  }
  return std::make_shared<const FetchProductsRequest>(std::move(identifiers));
}

// --- PurchaseRequestPromotionalOffer ---------------------------------------------------------

PurchaseRequestPromotionalOffer::PurchaseRequestPromotionalOffer(std::string offerId,
                                                                 std::string keyId,
                                                                 std::string nonce,
                                                                 std::string signature,
                                                                 Number timestamp)
    : offerId_(std::move(offerId)),
      keyId_(std::move(keyId)),
      nonce_(std::move(nonce)),
      signature_(std::move(signature)),
      timestamp_(timestamp) {}

std::shared_ptr<const PurchaseRequestPromotionalOffer>
PurchaseRequestPromotionalOffer::fromNapiValue(napi_env env, napi_value value) {
  // Reading a property of null or of another primitive is no read of an offer, so those fail.
  if (!HasProperties(env, value)) return nullptr;
  auto offerId = ReadText(env, value, "id");
  if (!offerId) return nullptr;
  auto keyId = ReadText(env, value, "keyId");
  if (!keyId) return nullptr;
  auto nonce = ReadText(env, value, "nonce");
  if (!nonce) return nullptr;
  auto signature = ReadText(env, value, "signature");
  if (!signature) return nullptr;
  const auto timestamp = ReadInteger(env, value, "timestamp");
  if (!timestamp) return nullptr;
  return std::make_shared<const PurchaseRequestPromotionalOffer>(
      std::move(*offerId), std::move(*keyId), std::move(*nonce), std::move(*signature), *timestamp);
}

// --- PurchaseRequest -------------------------------------------------------------------------

PurchaseRequest::PurchaseRequest(
    std::string productId, std::optional<Number> quantity,
    std::shared_ptr<const PurchaseRequestPromotionalOffer> promotionalOffer,
    std::optional<std::string> appAccountToken, std::optional<Number> simulateAskToBuy)
    : productId_(std::move(productId)),
      quantity_(quantity),
      promotionalOffer_(std::move(promotionalOffer)),
      appAccountToken_(std::move(appAccountToken)),
      simulateAskToBuy_(simulateAskToBuy) {}

std::shared_ptr<const PurchaseRequest> PurchaseRequest::fromNapiValue(napi_env env,
                                                                      napi_value value) {
  // The five properties are read before any is converted, and the nested offer's after all of
  // them: the order a getter or a Proxy of the request sees.
  const napi_value productIdValue = GetNamedProperty(env, value, "productId");
  const napi_value quantityValue = GetNamedProperty(env, value, "quantity");
  const napi_value offerValue = GetNamedProperty(env, value, "promotionalOffer");
  const napi_value tokenValue = GetNamedProperty(env, value, "appAccountToken");
  const napi_value askToBuyValue = GetNamedProperty(env, value, "simulateAskToBuy");

  auto productId = StringFromNapiValue(env, productIdValue);
  if (!productId) return nullptr;

  std::optional<Number> quantity;
  const auto readInteger = [](napi_env env, napi_value v) -> std::optional<Number> {
    const auto integer = Int64FromNapiValue(env, v);
    if (!integer) return std::nullopt;
    return Number::integer(*integer);
  };
  if (!ReadOptional(env, quantityValue, readInteger, quantity)) return nullptr;

  std::optional<std::shared_ptr<const PurchaseRequestPromotionalOffer>> promotionalOffer;
  const auto readOffer = [](napi_env env, napi_value v) {
    auto offer = PurchaseRequestPromotionalOffer::fromNapiValue(env, v);
    return offer ? std::optional(std::move(offer)) : std::nullopt;
  };
  if (!ReadOptional(env, offerValue, readOffer, promotionalOffer)) return nullptr;

  std::optional<std::string> appAccountToken;
  if (!ReadOptional(env, tokenValue, StringFromNapiValue, appAccountToken)) return nullptr;

  std::optional<Number> simulateAskToBuy;
  const auto readBoolean = [](napi_env env, napi_value v) -> std::optional<Number> {
    const auto flag = BoolFromNapiValue(env, v);
    if (!flag) return std::nullopt;
    return Number::boolean(*flag);
  };
  if (!ReadOptional(env, askToBuyValue, readBoolean, simulateAskToBuy)) return nullptr;

  return std::make_shared<const PurchaseRequest>(
      std::move(*productId), quantity, promotionalOffer ? std::move(*promotionalOffer) : nullptr,
      std::move(appAccountToken), simulateAskToBuy);
}

// --- QueryTransactionsRequest ----------------------------------------------------------------

std::shared_ptr<const QueryTransactionsRequest> QueryTransactionsRequest::fromNapiValue(
    napi_env, napi_value) {
  return std::make_shared<const QueryTransactionsRequest>();
}

// --- FinishTransactionRequest ----------------------------------------------------------------

FinishTransactionRequest::FinishTransactionRequest(Number identifier) : identifier_(identifier) {}

std::shared_ptr<const FinishTransactionRequest> FinishTransactionRequest::fromNapiValue(
    napi_env env, napi_value value) {
  const auto identifier = ReadInteger(env, value, "identifier");
  if (!identifier) return nullptr;
  return std::make_shared<const FinishTransactionRequest>(*identifier);
}

// --- Introductory offer eligibility ----------------------------------------------------------

GetGroupIntroOfferEligibilityRequest::GetGroupIntroOfferEligibilityRequest(std::string identifier)
    : identifier_(std::move(identifier)) {}

std::shared_ptr<const GetGroupIntroOfferEligibilityRequest>
GetGroupIntroOfferEligibilityRequest::fromNapiValue(napi_env env, napi_value value) {
  auto identifier = ReadText(env, value, "identifier");
  if (!identifier) return nullptr;
  return std::make_shared<const GetGroupIntroOfferEligibilityRequest>(std::move(*identifier));
}

GetProductIntroOfferEligibilityRequest::GetProductIntroOfferEligibilityRequest(
    std::string identifier)
    : identifier_(std::move(identifier)) {}

std::shared_ptr<const GetProductIntroOfferEligibilityRequest>
GetProductIntroOfferEligibilityRequest::fromNapiValue(napi_env env, napi_value value) {
  auto identifier = ReadText(env, value, "identifier");
  if (!identifier) return nullptr;
  return std::make_shared<const GetProductIntroOfferEligibilityRequest>(std::move(*identifier));
}

GetIntroOfferEligibilityRequest::GetIntroOfferEligibilityRequest(
    std::shared_ptr<const GetGroupIntroOfferEligibilityRequest>
        getGroupIntroOfferEligibilityRequest)
    : requestType_(GetIntroOfferEligibilityRequestTypeGroup),
      group_(std::move(getGroupIntroOfferEligibilityRequest)) {}

GetIntroOfferEligibilityRequest::GetIntroOfferEligibilityRequest(
    std::shared_ptr<const GetProductIntroOfferEligibilityRequest>
        getProductIntroOfferEligibilityRequest)
    : requestType_(GetIntroOfferEligibilityRequestTypeProduct),
      product_(std::move(getProductIntroOfferEligibilityRequest)) {}

std::shared_ptr<const GetIntroOfferEligibilityRequest>
GetIntroOfferEligibilityRequest::fromNapiValue(napi_env env, napi_value value) {
  const auto type = ReadText(env, value, "type");
  if (!type) return nullptr;
  // The identifier sits beside "type" in the same object, not in a nested one.
  if (*type == "GROUP") {
    auto group = GetGroupIntroOfferEligibilityRequest::fromNapiValue(env, value);
    if (!group) return nullptr;
    return std::make_shared<const GetIntroOfferEligibilityRequest>(std::move(group));
  }
  if (*type == "PRODUCT") {
    auto product = GetProductIntroOfferEligibilityRequest::fromNapiValue(env, value);
    if (!product) return nullptr;
    return std::make_shared<const GetIntroOfferEligibilityRequest>(std::move(product));
  }
  return nullptr;
}

// --- GetEntitlementTransactionsRequest -------------------------------------------------------

std::shared_ptr<const GetEntitlementTransactionsRequest>
GetEntitlementTransactionsRequest::fromNapiValue(napi_env, napi_value) {
  return std::make_shared<const GetEntitlementTransactionsRequest>();
}

}  // namespace corvane
