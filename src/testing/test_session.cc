// The testing addon: TestSession, script control of the process-wide local store in the manner of
// StoreKit Testing's SKTestSession. Every TestSession drives the one store of the process.

#include <node_api.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sstream>

#include "foundation/base64.h"
#include "napi/resident_module.h"
#include "foundation/uuid.h"
#include "local_store/json_text.h"
#include "local_store/local_store.h"
#include "napi/descriptors.h"
#include "testing/napi_helpers.h"

namespace testing_addon {
namespace {

using local_store::LocalStore;
using local_store::StoreApi;
using nlohmann::json;
using nlohmann::ordered_json;

LocalStore& Store() { return LocalStore::shared(); }

[[noreturn]] void Fail(const std::string& message) {
  throw ScriptError(ScriptError::Kind::plain, message);
}

// Transaction ids cross as decimal strings (they may exceed 2^53), safe integers or BigInts.
std::uint64_t ReadTransactionID(napi_env env, napi_value value) {
  switch (TypeOf(env, value)) {
    case napi_string: {
      const std::string text = ReadString(env, value, "transaction id");
      std::uint64_t id = 0;
      const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
      if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
          text[0] == '+')
        throw RangeError("transaction id \"" + text +
                         "\" is not a decimal unsigned 64-bit integer");
      return id;
    }
    case napi_number: {
      const double number = ReadNumber(env, value, "transaction id");
      if (!(number >= 0 && number <= 9007199254740991.0) ||
          number != static_cast<double>(static_cast<std::uint64_t>(number)))
        throw RangeError("transaction id " + json(number).dump() +
                         " is not a safe non-negative integer; pass it as a decimal string");
      return static_cast<std::uint64_t>(number);
    }
    case napi_bigint: {
      std::uint64_t id = 0;
      bool lossless = false;
      Check(env, napi_get_value_bigint_uint64(env, value, &id, &lossless));
      if (!lossless) throw RangeError("transaction id is not an unsigned 64-bit integer");
      return id;
    }
    default:
      throw TypeError("transaction id must be a decimal string, a number or a BigInt");
  }
}

std::string ReadProductID(napi_env env, napi_value value) {
  std::string id = ReadString(env, value, "productId");
  if (id.empty()) throw TypeError("productId must not be empty");
  return id;
}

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
  const auto now = storekit::Date::now();
  storekit::Transaction t;
  const auto id = read.id("id");
  const auto originalID = read.id("originalId");
  t.webOrderLineItemID = read.text("webOrderLineItemId");
  auto product = read.text("productId");
  if (!product) throw TypeError("fields.productId must be a string");
  t.productID = *product;
  t.subscriptionGroupID = read.text("subscriptionGroupId");
  t.appBundleID = read.text("appBundleId").value_or(Store().appBundleID());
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
  t.id = id ? *id : Store().newTransactionID();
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

StoreApi ReadApi(napi_env env, napi_value value) {
  const std::string api = ReadString(env, value, "api");
  if (api == "loadProducts") return StoreApi::loadProducts;
  if (api == "purchase") return StoreApi::purchase;
  if (api == "verification") return StoreApi::verification;
  throw RangeError("api must be \"loadProducts\", \"purchase\" or \"verification\", not \"" + api +
                   "\"");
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

// A configuration's JSON text; a refusal is a configuration error of `source`, at its place.
nlohmann::json ParseConfigurationText(const std::string& text, const std::string& source) {
  try {
    return local_store::ParseJsonText(text);
  } catch (const local_store::JsonTextError& error) {
    if (error.kind == local_store::JsonTextError::Kind::syntax)
      Fail(source + ": not JSON: " + error.what());
    Fail(source + ": " + error.pointer() + ": " + error.what());
  }
}

// A configuration named by path or given as parsed JSON; every fault names its source.
nlohmann::json ReadConfigurationArgument(napi_env env, napi_value value, std::string& source) {
  if (TypeOf(env, value) == napi_string) {
    const std::string path = ReadString(env, value, "configuration");
    source = "StoreKit configuration " + path;
    std::ifstream file(path, std::ios::binary);
    if (!file) Fail("Cannot read " + source + ": " + std::strerror(errno));
    std::stringstream text;
    text << file.rdbuf();
    return ParseConfigurationText(text.str(), source);
  }
  if (TypeOf(env, value) != napi_object)
    throw TypeError("configuration must be a path to a .storekit file or its parsed JSON");
  source = "StoreKit configuration";
  return ParseConfigurationText(JsonText(env, value, "configuration"), source);
}

// ---- Callbacks --------------------------------------------------------------------------------

napi_value Construct(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    if (!call.newTarget)
      throw TypeError("Class constructor TestSession cannot be invoked without 'new'");
    nlohmann::json configuration = {{"version", {{"major", 4}, {"minor", 0}}}};
    std::string source = "StoreKit configuration";
    if (!IsNullish(env, call.arg(0)))
      configuration = ReadConfigurationArgument(env, call.arg(0), source);
    try {
      Store().loadConfiguration(configuration);
    } catch (const std::invalid_argument& error) {
      Fail(source + ": " + error.what());
    }
    return call.self;
  });
}

template <class Action>
napi_value WithId(napi_env env, napi_callback_info info, Action&& action) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    action(ReadTransactionID(env, call.arg(0)), call);
    return Undefined(env);
  });
}

template <class Action>
napi_value WithProduct(napi_env env, napi_callback_info info, Action&& action) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    action(ReadProductID(env, call.arg(0)));
    return Undefined(env);
  });
}

napi_value ResetToDefaultState(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    Store().resetToDefaultState();
    return Undefined(env);
  });
}

napi_value ClearTransactions(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    Store().clearTransactions();
    return Undefined(env);
  });
}

napi_value AllTransactions(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    ordered_json list = ordered_json::array();
    for (const auto& record : Store().transactionRecords()) list.push_back(RecordObject(record));
    return FromJson(env, list);
  });
}

napi_value DeleteTransaction(napi_env env, napi_callback_info info) {
  return WithId(env, info,
                [](std::uint64_t id, const CallInfo&) { Store().deleteTransaction(id); });
}
napi_value ApproveAskToBuy(napi_env env, napi_callback_info info) {
  return WithId(env, info,
                [](std::uint64_t id, const CallInfo&) { Store().approveAskToBuyTransaction(id); });
}
napi_value DeclineAskToBuy(napi_env env, napi_callback_info info) {
  return WithId(env, info,
                [](std::uint64_t id, const CallInfo&) { Store().declineAskToBuyTransaction(id); });
}
napi_value ResolveIssue(napi_env env, napi_callback_info info) {
  return WithId(env, info,
                [](std::uint64_t id, const CallInfo&) { Store().resolveIssueForTransaction(id); });
}

napi_value RefundTransaction(napi_env env, napi_callback_info info) {
  return WithId(env, info, [env](std::uint64_t id, const CallInfo& call) {
    storekit::RevocationReason reason = storekit::RevocationReason::other();
    if (!IsNullish(env, call.arg(1))) {
      const json options = ToJson(env, call.arg(1), "options");
      if (!options.is_object()) throw TypeError("options must be an object");
      if (auto it = options.find("reason"); it != options.end() && !it->is_null()) {
        if (it->is_number())
          reason = storekit::RevocationReason{{JsonInteger(*it, "options.reason")}};
        else if (*it == "developerIssue")
          reason = storekit::RevocationReason::developerIssue();
        else if (*it == "other")
          reason = storekit::RevocationReason::other();
        else
          throw RangeError("options.reason must be \"developerIssue\", \"other\" or an integer");
      }
    }
    Store().refundTransaction(id, reason);
  });
}

napi_value ExpireSubscription(napi_env env, napi_callback_info info) {
  return WithProduct(env, info, [](const std::string& id) { Store().expireSubscription(id); });
}
napi_value ForceRenewal(napi_env env, napi_callback_info info) {
  return WithProduct(env, info,
                     [](const std::string& id) { Store().forceRenewalOfSubscription(id); });
}

napi_value BuyProduct(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    const std::string productID = ReadProductID(env, call.arg(0));
    local_store::ExternalPurchase purchase;
    if (!IsNullish(env, call.arg(1))) {
      const json options = ToJson(env, call.arg(1), "options");
      if (!options.is_object()) throw TypeError("options must be an object");
      if (auto quantity = options.find("quantity");
          quantity != options.end() && !quantity->is_null()) {
        purchase.quantity = JsonInteger(*quantity, "options.quantity");
      }
      purchase.appAccountToken = ReadUuidField(options, "appAccountToken");
      if (auto shared = options.find("familyShared");
          shared != options.end() && !shared->is_null()) {
        if (!shared->is_boolean()) throw TypeError("options.familyShared must be a boolean");
        purchase.familyShared = shared->get<bool>();
      }
    }
    try {
      return FromJson(env, RecordObject(Store().buyProduct(productID, purchase)));
    } catch (const storekit::StoreError& error) {
      Fail("Cannot buy \"" + productID + "\": " + error.localizedDescription());
    }
  });
}

napi_value SetSimulatedError(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    const StoreApi api = ReadApi(env, call.arg(1));
    const json error = IsNullish(env, call.arg(0)) ? json() : ToJson(env, call.arg(0), "error");
    if (api == StoreApi::verification) {
      json verification = error;
      if (error.is_object() && error.contains("domain")) {
        if (error["domain"] != "verification")
          throw RangeError("a verification error has the domain \"verification\"");
        verification.erase("domain");
      }
      Store().setSimulatedVerificationError(ReadVerificationError(verification, "error"));
    } else {
      Store().setSimulatedError(api, ReadStoreError(error));
    }
    return Undefined(env);
  });
}

napi_value SimulatedError(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    const StoreApi api = ReadApi(env, call.arg(0));
    if (api == StoreApi::verification) {
      auto error = Store().simulatedVerificationError();
      if (!error) return Null(env);
      return FromJson(env, ordered_json{{"domain", "verification"},
                                        {"code", error->rawValue},
                                        {"localizedDescription", error->localizedDescription}});
    }
    auto error = Store().simulatedError(api);
    if (!error) return Null(env);
    const bool storeKit = error->domain() == storekit::StoreError::Domain::storeKit;
    return FromJson(env, ordered_json{{"domain", storeKit ? "storeKit" : "purchase"},
                                      {"code", error->code()},
                                      {"localizedDescription", error->localizedDescription()}});
  });
}

napi_value DeliverTransaction(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    if (TypeOf(env, call.arg(0)) != napi_object) throw TypeError("fields must be an object");
    const json fields = ToJson(env, call.arg(0), "fields");
    local_store::StreamKind stream = local_store::StreamKind::updates;
    std::optional<storekit::VerificationError> verificationError;
    std::optional<std::string> jws;
    if (!IsNullish(env, call.arg(1))) {
      const json options = ToJson(env, call.arg(1), "options");
      if (!options.is_object()) throw TypeError("options must be an object");
      if (auto it = options.find("stream"); it != options.end() && !it->is_null()) {
        if (*it == "updates")
          stream = local_store::StreamKind::updates;
        else if (*it == "unfinished")
          stream = local_store::StreamKind::unfinished;
        else if (*it == "currentEntitlements")
          stream = local_store::StreamKind::currentEntitlements;
        else
          throw RangeError(
              "options.stream must be \"updates\", \"unfinished\" or \"currentEntitlements\"");
      }
      if (auto it = options.find("verificationError"); it != options.end())
        verificationError = ReadVerificationError(*it, "options.verificationError");
      if (auto it = options.find("jwsRepresentation"); it != options.end() && !it->is_null()) {
        if (!it->is_string()) throw TypeError("options.jwsRepresentation must be a string");
        jws = it->get<std::string>();
      }
    }
    // Read last, once the options have passed: it may count out a new transaction id.
    storekit::Transaction transaction = ReadTransactionFields(fields);
    auto result = Store().signedResult(std::move(transaction), std::move(verificationError));
    if (jws) result.jwsRepresentation = *jws;
    Store().deliverTransaction(result, stream);
    ordered_json delivered = TransactionFields(result.transaction);
    delivered["jwsRepresentation"] = result.jwsRepresentation;
    return FromJson(env, delivered);
  });
}

napi_value SetReceipt(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    napi_value value = call.arg(0);
    if (IsNullish(env, value)) {
      Store().setReceipt(std::nullopt);
      return Undefined(env);
    }
    storekit::Bytes bytes;
    bool isTypedArray = false, isArrayBuffer = false;
    Check(env, napi_is_typedarray(env, value, &isTypedArray));
    Check(env, napi_is_arraybuffer(env, value, &isArrayBuffer));
    if (isTypedArray) {
      napi_typedarray_type type;
      std::size_t length = 0, offset = 0;
      void* data = nullptr;
      napi_value buffer;
      Check(env, napi_get_typedarray_info(env, value, &type, &length, &data, &buffer, &offset));
      if (type != napi_uint8_array && type != napi_uint8_clamped_array && type != napi_int8_array)
        throw TypeError("receipt data must be bytes (Buffer, Uint8Array or ArrayBuffer)");
      const auto* begin = static_cast<const std::uint8_t*>(data);
      bytes.assign(begin, begin + length);
    } else if (isArrayBuffer) {
      void* data = nullptr;
      std::size_t length = 0;
      Check(env, napi_get_arraybuffer_info(env, value, &data, &length));
      const auto* begin = static_cast<const std::uint8_t*>(data);
      bytes.assign(begin, begin + length);
    } else if (TypeOf(env, value) == napi_string) {
      const std::string text = ReadString(env, value, "receipt data");
      bytes.assign(text.begin(), text.end());
    } else {
      throw TypeError(
          "receipt data must be a Buffer, a Uint8Array, an ArrayBuffer, a string or null");
    }
    Store().setReceipt(bytes);
    return Undefined(env);
  });
}

// ---- Accessors --------------------------------------------------------------------------------

napi_value SetterValue(napi_env env, napi_callback_info info) {
  auto call = GetCallInfo(env, info);
  return call.arg(0);
}

napi_value GetStorefront(napi_env env, napi_callback_info) {
  return Guarded(env, [&] { return String(env, Store().storefront()); });
}
// A text setting; the store's refusal of a value becomes a RangeError naming the setting.
template <class Set>
napi_value SetTextSetting(napi_env env, napi_callback_info info, const char* name, Set set) {
  return Guarded(env, [&] {
    try {
      set(ReadString(env, SetterValue(env, info), name));
    } catch (const std::invalid_argument& error) {
      throw RangeError(std::string(name) + " " + error.what());
    }
    return Undefined(env);
  });
}

napi_value SetStorefront(napi_env env, napi_callback_info info) {
  return SetTextSetting(env, info, "storefront",
                        [](const std::string& value) { Store().setStorefront(value); });
}
napi_value GetLocale(napi_env env, napi_callback_info) {
  return Guarded(env, [&] { return String(env, Store().locale()); });
}
napi_value SetLocale(napi_env env, napi_callback_info info) {
  return SetTextSetting(env, info, "locale",
                        [](const std::string& value) { Store().setLocale(value); });
}
napi_value GetAskToBuy(napi_env env, napi_callback_info) {
  return Guarded(env, [&] { return Boolean(env, Store().askToBuyEnabled()); });
}
napi_value SetAskToBuy(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    Store().setAskToBuyEnabled(ReadBool(env, SetterValue(env, info), "askToBuyEnabled"));
    return Undefined(env);
  });
}
napi_value GetInterrupted(napi_env env, napi_callback_info) {
  return Guarded(env, [&] { return Boolean(env, Store().interruptedPurchasesEnabled()); });
}
napi_value SetInterrupted(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    Store().setInterruptedPurchasesEnabled(
        ReadBool(env, SetterValue(env, info), "interruptedPurchasesEnabled"));
    return Undefined(env);
  });
}
napi_value GetTimeRate(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    const auto rate = Store().timeRate();
    if (rate.name()) return String(env, *rate.name());
    napi_value value;
    Check(env, napi_create_double(env, rate.factor(), &value));
    return value;
  });
}
napi_value SetTimeRate(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    napi_value value = SetterValue(env, info);
    std::optional<local_store::TimeRate> rate;
    if (TypeOf(env, value) == napi_string) {
      const std::string name = ReadString(env, value, "timeRate");
      rate = local_store::TimeRate::named(name);
      if (!rate) throw RangeError("timeRate \"" + name + "\" is not a known time rate");
    } else if (TypeOf(env, value) == napi_number) {
      rate = local_store::TimeRate::accelerated(ReadNumber(env, value, "timeRate"));
      if (!rate) throw RangeError("timeRate as a number is an acceleration factor of at least 1");
    } else {
      throw TypeError("timeRate must be a time rate name or an acceleration factor");
    }
    Store().setTimeRate(*rate);
    return Undefined(env);
  });
}
napi_value GetDialogAnswer(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    return String(env, Store().purchaseDialogAnswer() == local_store::PurchaseDialogAnswer::cancel
                           ? "cancel"
                           : "confirm");
  });
}
napi_value SetDialogAnswer(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    const std::string answer = ReadString(env, SetterValue(env, info), "purchaseDialogAnswer");
    if (answer == "confirm")
      Store().setPurchaseDialogAnswer(local_store::PurchaseDialogAnswer::confirm);
    else if (answer == "cancel")
      Store().setPurchaseDialogAnswer(local_store::PurchaseDialogAnswer::cancel);
    else
      throw RangeError("purchaseDialogAnswer must be \"confirm\" or \"cancel\", not \"" + answer +
                       "\"");
    return Undefined(env);
  });
}
napi_value GetEnvironment(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    return String(env, std::string(local_store::EnvironmentName(Store().environment())));
  });
}
napi_value SetEnvironment(napi_env env, napi_callback_info info) {
  return SetTextSetting(env, info, "environment", [](const std::string& value) {
    const auto environment = local_store::EnvironmentNamed(value);
    if (!environment)
      throw std::invalid_argument("must be \"Xcode\" or \"Sandbox\", not \"" + value + "\"");
    Store().setEnvironment(*environment);
  });
}
napi_value GetRootCertificate(napi_env env, napi_callback_info) {
  return Guarded(env, [&] { return String(env, Store().rootCertificatePem()); });
}

// TestSession's members have the attributes of a script class's: methods writable and
// configurable, accessors configurable.
napi_property_descriptor Method(const char* name, napi_callback callback) {
  return nodeapi::Method(name, callback, napi_default_method);
}

napi_property_descriptor Accessor(const char* name, napi_callback getter, napi_callback setter) {
  return nodeapi::Accessor(name, getter, setter, napi_configurable);
}

}  // namespace
}  // namespace testing_addon

NAPI_MODULE_INIT() {
  using namespace testing_addon;
  return Guarded(env, [&] {
    // The store's threads may run this addon's code after a Worker that loaded it has ended.
    if (!nodeapi::KeepModuleLoaded(reinterpret_cast<const void*>(&ResetToDefaultState)))
      Fail("cannot keep the addon loaded for the life of the process");
    const napi_property_descriptor properties[] = {
        Method("resetToDefaultState", ResetToDefaultState),
        Method("clearTransactions", ClearTransactions),
        Method("allTransactions", AllTransactions),
        Method("deleteTransaction", DeleteTransaction),
        Method("approveAskToBuyTransaction", ApproveAskToBuy),
        Method("declineAskToBuyTransaction", DeclineAskToBuy),
        Method("resolveIssueForTransaction", ResolveIssue),
        Method("setSimulatedError", SetSimulatedError),
        Method("simulatedError", SimulatedError),
        Method("buyProduct", BuyProduct),
        Method("refundTransaction", RefundTransaction),
        Method("expireSubscription", ExpireSubscription),
        Method("forceRenewalOfSubscription", ForceRenewal),
        Method("setReceipt", SetReceipt),
        Method("deliverTransaction", DeliverTransaction),
        Accessor("storefront", GetStorefront, SetStorefront),
        Accessor("locale", GetLocale, SetLocale),
        Accessor("askToBuyEnabled", GetAskToBuy, SetAskToBuy),
        Accessor("interruptedPurchasesEnabled", GetInterrupted, SetInterrupted),
        Accessor("timeRate", GetTimeRate, SetTimeRate),
        Accessor("purchaseDialogAnswer", GetDialogAnswer, SetDialogAnswer),
        Accessor("environment", GetEnvironment, SetEnvironment),
        Accessor("rootCertificate", GetRootCertificate, nullptr),
    };
    napi_value constructor;
    Check(env,
          napi_define_class(env, "TestSession", NAPI_AUTO_LENGTH, Construct, nullptr,
                            sizeof(properties) / sizeof(properties[0]), properties, &constructor));
    Check(env, napi_set_named_property(env, exports, "TestSession", constructor));
    return exports;
  });
}
