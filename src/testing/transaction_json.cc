#include "testing/transaction_json.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <utility>
#include <vector>

#include "foundation/base64.h"
#include "foundation/uuid.h"
#include "local_store/server/transaction_query.h"
#include "napi/guard.h"
#include "testing/script_json.h"

namespace testing_addon {

using nlohmann::json;
using nlohmann::ordered_json;
using nodeapi::RangeError;
using nodeapi::TypeError;

// Store errors by domain and case name, as the store interface numbers them.
const std::vector<std::pair<std::string, int>>& StoreKitCases() {
  // Tables are never destroyed, so no exit handler frees one that a thread still reads.
  static const auto& cases =
      *new std::vector<std::pair<std::string, int>>{{"unknown", 0},
                                                    {"userCancelled", 1},
                                                    {"networkError", 2},
                                                    {"systemError", 3},
                                                    {"notAvailableInStorefront", 4},
                                                    {"notEntitled", 5},
                                                    {"unsupported", 6}};
  return cases;
}
const std::vector<std::pair<std::string, int>>& PurchaseCases() {
  static const auto& cases = *new std::vector<std::pair<std::string, int>>{
      {"invalidQuantity", 0},       {"productUnavailable", 1},     {"purchaseNotAllowed", 2},
      {"ineligibleForOffer", 3},    {"invalidOfferIdentifier", 4}, {"invalidOfferPrice", 5},
      {"invalidOfferSignature", 6}, {"missingOfferParameters", 7}};
  return cases;
}

// An integer of plain data: a number without a fraction (JSON.stringify writes 5.0 as 5, and
// 1e21 and beyond with an exponent), within 64 bits.
std::int64_t JsonInteger(const json& value, const std::string& what) {
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
      throw RangeError(what + " " + value.dump() + " is out of range");
    return value.get<std::int64_t>();
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_number_float() || std::trunc(value.get<double>()) != value.get<double>())
    throw TypeError(what + " must be an integer");
  const double number = value.get<double>();
  if (!(number >= -0x1p63 && number < 0x1p63))
    throw RangeError(what + " " + value.dump() + " is out of range");
  return static_cast<std::int64_t>(number);
}

std::optional<storekit::Uuid> ReadUuidField(const json& fields, const char* key) {
  auto it = fields.find(key);
  if (it == fields.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw TypeError(std::string(key) + " must be a UUID string");
  auto uuid = foundation::ParseUuid(it->get<std::string>());
  if (!uuid)
    throw RangeError(std::string(key) + " \"" + it->get<std::string>() + "\" is not a UUID");
  return uuid;
}

// ---- Records to script ------------------------------------------------------------------------

ordered_json Optional(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json();
}

ordered_json OptionalDate(const std::optional<storekit::Date>& date) {
  return date ? ordered_json(date->millisecondsSince1970()) : ordered_json();
}

ordered_json TransactionFields(const storekit::Transaction& t) {
  ordered_json o;
  o["id"] = std::to_string(t.id);
  o["originalId"] = std::to_string(t.originalID);
  o["webOrderLineItemId"] = Optional(t.webOrderLineItemID);
  o["productId"] = t.productID;
  o["productType"] = t.productType.rawValue;
  o["subscriptionGroupId"] = Optional(t.subscriptionGroupID);
  o["appBundleId"] = t.appBundleID;
  o["purchaseDate"] = t.purchaseDate.millisecondsSince1970();
  o["originalPurchaseDate"] = t.originalPurchaseDate.millisecondsSince1970();
  o["expirationDate"] = OptionalDate(t.expirationDate);
  o["purchasedQuantity"] = t.purchasedQuantity;
  o["isUpgraded"] = t.isUpgraded;
  o["ownershipType"] = t.ownershipType.rawValue;
  o["signedDate"] = t.signedDate.millisecondsSince1970();
  o["revocationDate"] = OptionalDate(t.revocationDate);
  o["revocationReason"] =
      t.revocationReason ? ordered_json(t.revocationReason->rawValue) : ordered_json();
  o["appAccountToken"] =
      t.appAccountToken ? ordered_json(foundation::FormatUuid(*t.appAccountToken)) : ordered_json();
  o["offerType"] = t.offerType ? ordered_json(t.offerType->rawValue) : ordered_json();
  o["offerId"] = Optional(t.offerID);
  o["deviceVerification"] = foundation::Base64Encode(t.deviceVerification);
  o["deviceVerificationNonce"] = foundation::FormatUuid(t.deviceVerificationNonce);
  o["jsonRepresentation"] = std::string(t.jsonRepresentation.begin(), t.jsonRepresentation.end());
  return o;
}

ordered_json RecordObject(const local_store::TransactionRecord& record) {
  ordered_json o = TransactionFields(record.transaction);
  o["jwsRepresentation"] = record.jwsRepresentation;
  o["transactionReason"] = record.transactionReason;
  o["finished"] = record.finished;
  o["pendingAskToBuyConfirmation"] = record.pendingAskToBuyConfirmation;
  o["hasPurchaseIssue"] = record.hasPurchaseIssue;
  o["autoRenewEnabled"] = record.autoRenewEnabled;
  o["renewalProductId"] = Optional(record.renewalProductID);
  o["isInBillingRetry"] = record.billingRetryEndDate.has_value();
  o["billingRetryEndDate"] = OptionalDate(record.billingRetryEndDate);
  o["gracePeriodExpirationDate"] = OptionalDate(record.gracePeriodExpirationDate);
  o["expirationReason"] =
      record.expirationReason ? ordered_json(*record.expirationReason) : ordered_json();
  o["priceIncrease"] =
      record.priceIncrease ? ordered_json(record.priceIncrease->stringValue()) : ordered_json();
  o["priceIncreaseConsented"] = record.priceIncreaseConsented;
  o["price"] = record.price.stringValue();
  // The order id of the customer's invoice, which Look Up Order ID takes.
  o["orderId"] = local_store::OrderIDOf(record.transaction.id);
  return o;
}

ordered_json RenewalInfoObject(const local_store::RenewalInfo& info) {
  ordered_json o;
  o["originalTransactionId"] = std::to_string(info.originalTransactionID);
  o["transactionId"] = std::to_string(info.transactionID);
  o["currentProductId"] = info.currentProductID;
  o["state"] = static_cast<std::int64_t>(info.state);
  o["willAutoRenew"] = info.willAutoRenew;
  o["autoRenewPreference"] = info.autoRenewPreference;
  o["expirationReason"] =
      info.expirationReason ? ordered_json(*info.expirationReason) : ordered_json();
  o["isInBillingRetry"] = info.isInBillingRetry;
  o["gracePeriodExpirationDate"] = OptionalDate(info.gracePeriodExpirationDate);
  o["priceIncreaseStatus"] =
      info.priceIncreaseStatus ? ordered_json(*info.priceIncreaseStatus) : ordered_json();
  o["renewalDate"] = OptionalDate(info.renewalDate);
  return o;
}

// ---- Script fields to a store transaction -----------------------------------------------------

struct FieldReader {
  const json& fields;

  const json* find(const char* key) const {
    auto it = fields.find(key);
    return it == fields.end() || it->is_null() ? nullptr : &*it;
  }
  std::optional<std::string> text(const char* key) const {
    const json* value = find(key);
    if (!value) return std::nullopt;
    if (!value->is_string()) throw TypeError(std::string("fields.") + key + " must be a string");
    return value->get<std::string>();
  }
  std::optional<std::int64_t> integer(const char* key) const {
    const json* value = find(key);
    if (!value) return std::nullopt;
    return JsonInteger(*value, std::string("fields.") + key);
  }
  std::optional<bool> boolean(const char* key) const {
    const json* value = find(key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) throw TypeError(std::string("fields.") + key + " must be a boolean");
    return value->get<bool>();
  }
  std::optional<storekit::Date> date(const char* key) const {
    auto millis = integer(key);
    if (!millis) return std::nullopt;
    return storekit::Date::fromMilliseconds(*millis);
  }
  std::optional<std::uint64_t> id(const char* key) const {
    const json* value = find(key);
    if (!value) return std::nullopt;
    if (value->is_string()) {
      const std::string text = value->get<std::string>();
      std::uint64_t id = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
      if (text.empty() || error != std::errc() || end != text.data() + text.size())
        throw RangeError(std::string("fields.") + key + " \"" + text +
                         "\" is not a decimal unsigned 64-bit integer");
      return id;
    }
    if (value->is_number_unsigned() && value->get<std::uint64_t>() <= 9007199254740991ull)
      return value->get<std::uint64_t>();
    throw RangeError(std::string("fields.") + key +
                     " must be a decimal string or a safe non-negative integer");
  }
};

storekit::Transaction ReadTransactionFields(const json& fields) {
  if (!fields.is_object()) throw TypeError("fields must be an object");
  FieldReader read{fields};
  const auto now = local_store::LocalStore::shared().now();
  storekit::Transaction t;
  const auto id = read.id("id");
  const auto originalID = read.id("originalId");
  t.webOrderLineItemID = read.text("webOrderLineItemId");
  auto product = read.text("productId");
  if (!product) throw TypeError("fields.productId must be a string");
  t.productID = *product;
  t.subscriptionGroupID = read.text("subscriptionGroupId");
  t.appBundleID =
      read.text("appBundleId").value_or(local_store::LocalStore::shared().appBundleID());
  t.purchaseDate = read.date("purchaseDate").value_or(now);
  t.originalPurchaseDate = read.date("originalPurchaseDate").value_or(t.purchaseDate);
  t.expirationDate = read.date("expirationDate");
  t.purchasedQuantity = read.integer("purchasedQuantity").value_or(1);
  t.isUpgraded = read.boolean("isUpgraded").value_or(false);
  t.ownershipType = {{read.text("ownershipType").value_or("PURCHASED")}};
  t.signedDate = read.date("signedDate").value_or(now);
  t.revocationDate = read.date("revocationDate");
  if (auto reason = read.integer("revocationReason"))
    t.revocationReason = storekit::RevocationReason{{*reason}};
  t.productType = {{read.text("productType").value_or("Consumable")}};
  t.appAccountToken = ReadUuidField(fields, "appAccountToken");
  if (auto offer = read.integer("offerType"))
    t.offerType = storekit::TransactionOfferType{{*offer}};
  t.offerID = read.text("offerId");
  if (const json* bytes = read.find("deviceVerification")) {
    if (bytes->is_string()) {
      const std::string text = bytes->get<std::string>();
      t.deviceVerification.assign(text.begin(), text.end());
    } else if (bytes->is_array()) {
      for (const auto& byte : *bytes) {
        if (!byte.is_number_integer() || byte.get<std::int64_t>() < 0 ||
            byte.get<std::int64_t>() > 255)
          throw TypeError("fields.deviceVerification must be a string or an array of bytes");
        t.deviceVerification.push_back(static_cast<std::uint8_t>(byte.get<std::int64_t>()));
      }
    } else {
      throw TypeError("fields.deviceVerification must be a string or an array of bytes");
    }
  }
  t.deviceVerificationNonce =
      ReadUuidField(fields, "deviceVerificationNonce").value_or(foundation::RandomUuid());
  if (auto text = read.text("jsonRepresentation"))
    t.jsonRepresentation.assign(text->begin(), text->end());
  // Every field has been read: only now may the store count out a new id.
  t.id = id ? *id : local_store::LocalStore::shared().newTransactionID();
  t.originalID = originalID.value_or(t.id);
  return t;
}

std::optional<storekit::VerificationError> ReadVerificationError(const json& value,
                                                                 const std::string& what) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return storekit::VerificationError{{value.get<std::string>()}, ""};
  if (!value.is_object())
    throw TypeError(what +
                    " must be a verification error case name or { code, localizedDescription }");
  auto code = value.find("code");
  if (code == value.end() || !code->is_string())
    throw TypeError(what + ".code must be a case name string");
  std::string description;
  if (auto text = value.find("localizedDescription"); text != value.end() && !text->is_null()) {
    if (!text->is_string()) throw TypeError(what + ".localizedDescription must be a string");
    description = text->get<std::string>();
  }
  return storekit::VerificationError{{code->get<std::string>()}, description};
}

std::optional<storekit::StoreError> ReadStoreError(const json& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_object())
    throw TypeError("error must be { domain, code, localizedDescription } or null");
  auto domainIt = value.find("domain");
  if (domainIt == value.end() || !domainIt->is_string())
    throw TypeError("error.domain must be \"storeKit\" or \"purchase\"");
  const std::string domain = domainIt->get<std::string>();
  if (domain != "storeKit" && domain != "purchase")
    throw RangeError("error.domain must be \"storeKit\" or \"purchase\", not \"" + domain + "\"");
  const auto& cases = domain == "storeKit" ? StoreKitCases() : PurchaseCases();
  auto codeIt = value.find("code");
  int code = 0;
  if (codeIt == value.end() || codeIt->is_null()) {
    throw TypeError("error.code must be a case name or an integer");
  } else if (codeIt->is_string()) {
    const std::string name = codeIt->get<std::string>();
    auto found =
        std::find_if(cases.begin(), cases.end(), [&](const auto& c) { return c.first == name; });
    if (found == cases.end())
      throw RangeError("error.code \"" + name + "\" is no " + domain + " error case");
    code = found->second;
  } else if (codeIt->is_number()) {
    const std::int64_t number = JsonInteger(*codeIt, "error.code");
    if (number < INT_MIN || number > INT_MAX)
      throw RangeError("error.code " + std::to_string(number) + " is out of range");
    code = static_cast<int>(number);
  } else {
    throw TypeError("error.code must be a case name or an integer");
  }
  std::string description;
  if (auto text = value.find("localizedDescription"); text != value.end() && !text->is_null()) {
    if (!text->is_string()) throw TypeError("error.localizedDescription must be a string");
    description = text->get<std::string>();
  }
  return storekit::StoreError(domain == "storeKit" ? storekit::StoreError::Domain::storeKit
                                                   : storekit::StoreError::Domain::purchase,
                              code, description);
}

}  // namespace testing_addon
