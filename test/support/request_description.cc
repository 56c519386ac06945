#include "request_description.h"

#include <cinttypes>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>

namespace corvane {
namespace {

std::string Quoted(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + '"';
}

std::string Described(const Number& number) { return std::to_string(number.int64Value()); }

std::string Described(const std::optional<Number>& number) {
  return number ? Described(*number) : "(null)";
}

std::string Described(const std::optional<std::string>& text) {
  return text ? Quoted(*text) : "(null)";
}

template <class M>
std::string Described(const std::shared_ptr<const M>& message) {
  return message ? Description(*message) : "(null)";
}

// "<Class: address, {key = value; ...}>", the fields in their listed order.
std::string Describe(const char* className, const void* self,
                     std::initializer_list<std::pair<const char*, std::string>> fields) {
  char head[128];
  std::snprintf(head, sizeof head, "<%s: %p, {", className, self);
  std::string text = head;
  for (const auto& [key, value] : fields) text.append(key).append(" = ").append(value).append("; ");
  if (fields.size() > 0) text.pop_back();
  return text + "}>";
}

}  // namespace

std::string Description(const FetchProductsRequest& request) {
  const auto& identifiers = request.identifiers();
  std::string list = "(";
  for (std::size_t i = 0; i < identifiers.size(); ++i) {
    if (i > 0) list += ", ";
    list += Quoted(identifiers[i]);
  }
  list += ")";
  return Describe("FetchProductsRequest", &request, {{"identifiers", list}});
}

std::string Description(const PurchaseRequestPromotionalOffer& request) {
  return Describe("PurchaseRequestPromotionalOffer", &request,
                  {{"offerId", Quoted(request.offerId())},
                   {"keyId", Quoted(request.keyId())},
                   {"nonce", Quoted(request.nonce())},
                   {"signature", Quoted(request.signature())},
                   {"timestamp", Described(request.timestamp())}});
}

std::string Description(const PurchaseRequest& request) {
  const auto& simulateAskToBuy = request.simulateAskToBuy();
  std::string askToBuy = "(null)";
  if (simulateAskToBuy) askToBuy = simulateAskToBuy->boolValue() ? "true" : "false";
  return Describe("PurchaseRequest", &request,
                  {{"productId", Quoted(request.productId())},
                   {"quantity", Described(request.quantity())},
                   {"promotionalOffer", Described(request.promotionalOffer())},
                   {"appAccountToken", Described(request.appAccountToken())},
                   {"simulateAskToBuy", askToBuy}});
}

std::string Description(const FinishTransactionRequest& request) {
  return Describe("FinishTransactionRequest", &request,
                  {{"identifier", Described(request.identifier())}});
}

std::string Description(const GetGroupIntroOfferEligibilityRequest& request) {
  return Describe("GetGroupIntroOfferEligibilityRequest", &request,
                  {{"identifier", Quoted(request.identifier())}});
}

std::string Description(const GetProductIntroOfferEligibilityRequest& request) {
  return Describe("GetProductIntroOfferEligibilityRequest", &request,
                  {{"identifier", Quoted(request.identifier())}});
}

std::string Description(const GetIntroOfferEligibilityRequest& request) {
  return Describe(
      "GetIntroOfferEligibilityRequest", &request,
      {{"requestType", std::to_string(static_cast<std::int64_t>(request.requestType()))},
       {"getGroupIntroOfferEligibilityRequest",
        Described(request.getGroupIntroOfferEligibilityRequest())},
       {"getProductIntroOfferEligibilityRequest",
        Described(request.getProductIntroOfferEligibilityRequest())}});
}

}  // namespace corvane
