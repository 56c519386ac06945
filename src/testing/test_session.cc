// The testing addon: TestSession, script control of the process-wide local store in the manner of
// StoreKit Testing's SKTestSession. Every TestSession drives the one store of the process.

#include <node_api.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <memory>

#include "local_store/control/store_duration.h"
#include "local_store/local_store.h"
#include "local_store/server/bearer_token.h"
#include "local_store/server/notification_sender.h"
#include "local_store/server/server_api.h"
#include "local_store/server/signed_payloads.h"
#include "napi/descriptors.h"
#include "napi/resident_module.h"
#include "testing/argument_readers.h"
#include "testing/script_json.h"
#include "testing/transaction_json.h"

namespace testing_addon {
namespace {

using local_store::LocalStore;
using local_store::StoreApi;
using nlohmann::json;
using nlohmann::ordered_json;

LocalStore& Store() { return LocalStore::shared(); }

// The constructor's options: `storeFile`, the path of the store file to keep the store in.
std::optional<std::string> ReadStoreFileOption(napi_env env, napi_value options) {
  if (IsNullish(env, options)) return std::nullopt;
  if (TypeOf(env, options) != napi_object) throw TypeError("options must be an object");
  bool present = false;
  Check(env, napi_has_named_property(env, options, "storeFile", &present));
  if (!present) return std::nullopt;
  napi_value path = GetProperty(env, options, "storeFile");
  if (IsNullish(env, path)) return std::nullopt;
  return ReadPath(env, path, "options.storeFile");
}

// The app the session's payloads are signed for: `bundleId` (com.example.app by default) and
// `appAppleId` (none by default), read before anything changes so that a refusal loses nothing.
struct AppIdentity {
  std::string bundleID = "com.example.app";
  std::optional<std::int64_t> appAppleID;
};

std::string CheckedBundleID(const std::string& bundleID) {
  if (bundleID.empty()) throw RangeError("bundleId must not be empty");
  return bundleID;
}

std::optional<std::int64_t> CheckedAppAppleID(napi_env env, napi_value value) {
  if (IsNullish(env, value)) return std::nullopt;
  if (TypeOf(env, value) != napi_number) throw TypeError("appAppleId must be a number or null");
  const double number = ReadNumber(env, value, "appAppleId");
  if (!(number >= 1 && number <= 9007199254740991.0) || number != std::floor(number))
    throw RangeError("appAppleId must be a positive safe integer");
  return static_cast<std::int64_t>(number);
}

AppIdentity ReadAppIdentity(napi_env env, napi_value options) {
  AppIdentity identity;
  if (IsNullish(env, options)) return identity;
  napi_value bundleID = GetProperty(env, options, "bundleId");
  if (!IsNullish(env, bundleID))
    identity.bundleID = CheckedBundleID(ReadString(env, bundleID, "options.bundleId"));
  identity.appAppleID = CheckedAppAppleID(env, GetProperty(env, options, "appAppleId"));
  return identity;
}

// `strict`: refuse a product type or period unit that no mapping knows instead of passing it
// through.
local_store::ReadOptions ReadConfigurationOptions(napi_env env, napi_value options) {
  local_store::ReadOptions read;
  if (IsNullish(env, options)) return read;
  napi_value strict = GetProperty(env, options, "strict");
  if (!IsNullish(env, strict)) read.strict = ReadBool(env, strict, "options.strict");
  return read;
}

// ---- Callbacks --------------------------------------------------------------------------------

// What a session holds of its own, as an SKTestSession does: the error that
// `failTransactionsEnabled` fails purchases with, and whether its dialogs are off. The store's
// settings are shared by every session; these are not.
struct SessionState {
  std::optional<storekit::StoreError> failureError;  // none: StoreKitError unknown
  bool disableDialogs = false;
};

SessionState& State(napi_env env, napi_value self) {
  void* state = nullptr;
  if (napi_unwrap(env, self, &state) != napi_ok || !state)
    throw TypeError("the receiver is not a TestSession");
  return *static_cast<SessionState*>(state);
}

// The names in `known` are the options of `what`; any other present key is a TypeError naming
// it, so that a misspelt or unsupported option cannot pass unnoticed.
void RefuseUnknownOptions(const json& options, std::initializer_list<const char*> known,
                          const char* what) {
  for (const auto& [key, value] : options.items()) {
    bool found = false;
    for (const char* name : known) found = found || key == name;
    if (found) continue;
    std::string names;
    for (const char* name : known) names += std::string(names.empty() ? "" : ", ") + name;
    throw TypeError(std::string(what) + " has no option \"" + key + "\" (the options are " + names +
                    ")");
  }
}

// A store error as simulatedError and failureError give it back: numbers for codes.
ordered_json StoreErrorJson(const storekit::StoreError& error) {
  const bool storeKit = error.domain() == storekit::StoreError::Domain::storeKit;
  return ordered_json{{"domain", storeKit ? "storeKit" : "purchase"},
                      {"code", error.code()},
                      {"localizedDescription", error.localizedDescription()}};
}

// What a session starts from: the constructor's arguments, read on the script thread.
struct SessionStart {
  nlohmann::json configuration = {{"version", {{"major", 4}, {"minor", 0}}}};
  std::string source = "StoreKit configuration";
  std::optional<std::string> storeFile;
  AppIdentity identity;
  local_store::ReadOptions readOptions;
};

SessionStart ReadSessionStart(napi_env env, napi_value configuration, napi_value options) {
  SessionStart start;
  start.storeFile = ReadStoreFileOption(env, options);
  start.identity = ReadAppIdentity(env, options);
  start.readOptions = ReadConfigurationOptions(env, options);
  if (!IsNullish(env, configuration))
    start.configuration = ReadConfigurationArgument(env, configuration, start.source);
  return start;
}

// The store loads the configuration and opens the store file; on any thread.
void StartSession(const SessionStart& start,
                  const LocalStore::OpenProgress& progress = LocalStore::OpenProgress()) {
  try {
    Store().loadConfiguration(start.configuration, start.storeFile, start.readOptions, progress);
    Store().setAppBundleID(start.identity.bundleID);
    Store().setAppAppleID(start.identity.appAppleID);
    local_store::NotificationSender::shared().setURL(Store(), std::nullopt);
  } catch (const std::invalid_argument& error) {
    Fail(start.source + ": " + error.what());
  }
}

// Set while open() makes the session of a store it has already started.
thread_local bool startedAlready = false;

napi_value Construct(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    if (!call.newTarget)
      throw TypeError("Class constructor TestSession cannot be invoked without 'new'");
    if (!startedAlready) StartSession(ReadSessionStart(env, call.arg(0), call.arg(1)));
    auto state = std::make_unique<SessionState>();
    state->disableDialogs = Store().configurationDisablesDialogs();
    Check(env, napi_wrap(
                   env, call.self, state.get(),
                   [](napi_env, void* data, void*) { delete static_cast<SessionState*>(data); },
                   nullptr, nullptr));
    state.release();
    // Sealed, an assignment to a member that the session does not have throws (in strict code)
    // instead of making a property that does nothing.
    Check(env, napi_object_seal(env, call.self));
    return call.self;
  });
}

// The calls that stand in for a StoreKit API in the app fail as that API would while its
// simulated error is set: an Error with the error's description.
void FailIfSimulated(StoreApi api, const std::string& what) {
  if (const auto error = Store().settings().simulatedError(api))
    Fail(what + ": " + error->localizedDescription());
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

napi_value ResetToDefaultState(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    SessionState& state = State(env, call.self);
    Store().resetToDefaultState();
    state.disableDialogs = Store().configurationDisablesDialogs();
    return Undefined(env);
  });
}

napi_value ClearTransactions(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    Store().clearTransactions();
    return Undefined(env);
  });
}

// The history in order, or one page of it: `{ offset, limit }`. Each transaction becomes a script
// value of its own, so no one text holds the whole history (a V8 string holds at most 512 MiB,
// about 140,000 signed transactions).
napi_value AllTransactions(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    std::uint64_t offset = 0;
    std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
    if (!IsNullish(env, call.arg(0))) {
      const json options = ToJson(env, call.arg(0), "options");
      if (!options.is_object()) throw TypeError("options must be an object");
      RefuseUnknownOptions(options, {"offset", "limit"}, "allTransactions");
      auto count = [&](const char* key, std::uint64_t& into) {
        auto it = options.find(key);
        if (it == options.end() || it->is_null()) return;
        const std::int64_t value = JsonInteger(*it, std::string("options.") + key);
        if (value < 0) throw RangeError(std::string("options.") + key + " must not be negative");
        into = static_cast<std::uint64_t>(value);
      };
      count("offset", offset);
      count("limit", limit);
    }
    const auto records = Store().transactionRecords();
    const std::size_t begin = std::min<std::uint64_t>(offset, records.size());
    const std::size_t end = begin + std::min<std::uint64_t>(limit, records.size() - begin);
    napi_value list;
    Check(env, napi_create_array_with_length(env, end - begin, &list));
    for (std::size_t i = begin; i < end; ++i)
      Check(env, napi_set_element(env, list, static_cast<std::uint32_t>(i - begin),
                                  FromJson(env, RecordObject(records[i]))));
    return list;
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

napi_value DeclineRefund(napi_env env, napi_callback_info info) {
  return WithId(env, info, [](std::uint64_t id, const CallInfo&) { Store().declineRefund(id); });
}
napi_value ReverseRefund(napi_env env, napi_callback_info info) {
  return WithId(env, info, [](std::uint64_t id, const CallInfo&) { Store().reverseRefund(id); });
}
napi_value RequestConsumptionInfo(napi_env env, napi_callback_info info) {
  return WithId(env, info, [](std::uint64_t id, const CallInfo&) {
    Store().requestConsumptionInformation(id);
  });
}

// What the app's server sent for the transaction with Send Consumption Information, or null.
napi_value ConsumptionInfo(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    const auto information = Store().consumptionInformation(ReadTransactionID(env, call.arg(0)));
    return information ? FromJson(env, *information) : Null(env);
  });
}

napi_value ExpireSubscription(napi_env env, napi_callback_info info) {
  return WithProduct(env, info, [](const std::string& id) { Store().expireSubscription(id); });
}
napi_value ForceRenewal(napi_env env, napi_callback_info info) {
  return WithProduct(env, info,
                     [](const std::string& id) { Store().forceRenewalOfSubscription(id); });
}

// buyProduct's offers by name: `codeOffer`, the reference name of the offer code to redeem, as
// StoreKit Testing's Product.PurchaseOption.codeOffer(referenceName:) names it;
// `promotionalOffer` and `winBackOffer`, the offer's id.
std::optional<std::string> ReadOfferName(const json& options, const char* key) {
  auto name = options.find(key);
  if (name == options.end() || name->is_null()) return std::nullopt;
  if (!name->is_string()) throw TypeError(std::string("options.") + key + " must be a string");
  return name->get<std::string>();
}

// buyProduct's `purchaseDate`: a Date or a whole number of milliseconds since 1970. The store
// refuses one later than store time.
storekit::Date ReadPurchaseDate(napi_env env, napi_value value) {
  const std::string accepted =
      "options.purchaseDate must be a Date or a non-negative whole number of milliseconds since "
      "1970";
  bool isDate = false;
  Check(env, napi_is_date(env, value, &isDate));
  double millis = 0;
  if (isDate)
    Check(env, napi_get_date_value(env, value, &millis));
  else if (TypeOf(env, value) == napi_number)
    millis = ReadNumber(env, value, "options.purchaseDate");
  else
    throw TypeError(accepted);
  // Within the longest span the store dates.
  constexpr double kLatest = 10000.0 * 366 * 24 * 3600 * 1000;
  if (!(millis >= 0 && millis <= kLatest) || millis != std::floor(millis))
    throw RangeError(accepted + ", not " + (isDate ? "an invalid Date" : json(millis).dump()));
  return storekit::Date::fromMilliseconds(static_cast<std::int64_t>(millis));
}

// The renewal behaviour of a back-dated subscription, SubscriptionRenewalBehavior's two cases:
// `renewUntilNow` (the default) or `cancelImmediately`, each a boolean.
bool ReadCancelImmediately(const json& options, bool dated) {
  auto flag = [&](const char* key) -> std::optional<bool> {
    auto it = options.find(key);
    if (it == options.end() || it->is_null()) return std::nullopt;
    if (!it->is_boolean()) throw TypeError(std::string("options.") + key + " must be a boolean");
    return it->get<bool>();
  };
  const auto renew = flag("renewUntilNow");
  const auto cancel = flag("cancelImmediately");
  if ((renew || cancel) && !dated)
    throw TypeError(
        "options.renewUntilNow and options.cancelImmediately are the renewal behaviour of a "
        "purchase with options.purchaseDate");
  if (renew && cancel && *renew == *cancel)
    throw TypeError(
        "options.renewUntilNow and options.cancelImmediately conflict: a back-dated "
        "subscription either renews until now or is cancelled after its first period");
  return cancel ? *cancel : renew && !*renew;
}

napi_value BuyProduct(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    const std::string productID = ReadProductID(env, call.arg(0));
    local_store::ExternalPurchase purchase;
    if (!IsNullish(env, call.arg(1))) {
      if (TypeOf(env, call.arg(1)) == napi_object) {
        napi_value date = GetProperty(env, call.arg(1), "purchaseDate");
        if (!IsNullish(env, date)) purchase.purchaseDate = ReadPurchaseDate(env, date);
      }
      const json options = ToJson(env, call.arg(1), "options");
      if (!options.is_object()) throw TypeError("options must be an object");
      RefuseUnknownOptions(
          options,
          {"quantity", "appAccountToken", "familyShared", "codeOffer", "promotionalOffer",
           "winBackOffer", "purchaseDate", "renewUntilNow", "cancelImmediately"},
          "buyProduct");
      purchase.cancelImmediately =
          ReadCancelImmediately(options, purchase.purchaseDate.has_value());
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
      purchase.codeOffer = ReadOfferName(options, "codeOffer");
      purchase.promotionalOffer = ReadOfferName(options, "promotionalOffer");
      purchase.winBackOffer = ReadOfferName(options, "winBackOffer");
    }
    try {
      return FromJson(env, RecordObject(Store().buyProduct(productID, purchase)));
    } catch (const storekit::StoreError& error) {
      Fail("Cannot buy \"" + productID + "\": " + error.localizedDescription());
    } catch (const std::out_of_range& error) {
      throw RangeError(std::string("options.purchaseDate: ") + error.what());
    }
  });
}

// ---- What the app asks of the App Store besides purchases --------------------------------------

// AppStore.sync(): the unfinished transactions reach the app's updates listeners again.
napi_value AppStoreSync(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    try {
      Store().sync();
    } catch (const storekit::StoreError& error) {
      Fail("Cannot sync with the App Store: " + error.localizedDescription());
    }
    return Undefined(env);
  });
}

// Transaction.beginRefundRequest: the refund sheet for the transaction, which the customer
// submits (`answer: 'submit'`, the default) or cancels ('cancel'); the RefundRequestStatus.
napi_value BeginRefundRequest(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    const std::uint64_t id = ReadTransactionID(env, call.arg(0));
    bool submit = true;
    if (!IsNullish(env, call.arg(1))) {
      const json options = ToJson(env, call.arg(1), "options");
      if (!options.is_object()) throw TypeError("options must be an object");
      RefuseUnknownOptions(options, {"answer"}, "beginRefundRequest");
      if (auto it = options.find("answer"); it != options.end() && !it->is_null()) {
        if (*it != "submit" && *it != "cancel")
          throw RangeError("options.answer must be \"submit\" or \"cancel\"");
        submit = *it == "submit";
      }
    }
    try {
      Store().requestRefund(id, submit);
    } catch (const storekit::StoreError& error) {
      Fail("Cannot begin a refund request: " + error.localizedDescription());
    } catch (const local_store::RefundRequestError& error) {
      Fail(std::string("Refund request refused (") + error.caseName() + "): " + error.what());
    }
    return String(env, submit ? "success" : "userCancelled");
  });
}

// AppStore.showManageSubscriptions(in:): the sheet is shown.
napi_value ShowManageSubscriptions(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    try {
      Store().showManageSubscriptions();
    } catch (const storekit::StoreError& error) {
      Fail("Cannot show the manage-subscriptions sheet: " + error.localizedDescription());
    }
    return Undefined(env);
  });
}

napi_value RefundRequests(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    ordered_json list = ordered_json::array();
    for (const auto& request : Store().refundRequests())
      list.push_back({{"transactionId", std::to_string(request.transactionID)},
                      {"requestDate", request.requestDate.millisecondsSince1970()}});
    return FromJson(env, list);
  });
}

napi_value ManageSubscriptionsRequests(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    ordered_json list = ordered_json::array();
    for (const auto& date : Store().manageSubscriptionsRequests())
      list.push_back({{"requestDate", date.millisecondsSince1970()}});
    return FromJson(env, list);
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
      Store().settings().setSimulatedVerificationError(
          ReadVerificationError(verification, "error"));
    } else {
      Store().settings().setSimulatedError(api, ReadStoreError(error));
    }
    return Undefined(env);
  });
}

napi_value SimulatedError(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    const StoreApi api = ReadApi(env, call.arg(0));
    if (api == StoreApi::verification) {
      auto error = Store().settings().simulatedVerificationError();
      if (!error) return Null(env);
      return FromJson(env, ordered_json{{"domain", "verification"},
                                        {"code", error->rawValue},
                                        {"localizedDescription", error->localizedDescription}});
    }
    auto error = Store().settings().simulatedError(api);
    if (!error) return Null(env);
    return FromJson(env, StoreErrorJson(*error));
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

// ---- The store's server side ------------------------------------------------------------------

std::string RequiredText(const json& options, const char* key) {
  auto it = options.find(key);
  if (it == options.end() || !it->is_string() || it->get<std::string>().empty())
    throw TypeError(std::string("options.") + key + " must be a non-empty string");
  return it->get<std::string>();
}

napi_value AddServerAPIKey(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    if (TypeOf(env, call.arg(0)) != napi_object) throw TypeError("options must be an object");
    const json options = ToJson(env, call.arg(0), "options");
    auto keyID = RequiredText(options, "keyId");
    auto issuerID = RequiredText(options, "issuerId");
    const auto pem = RequiredText(options, "publicKey");
    try {
      local_store::ServerApiKeys::shared().add(std::make_shared<const local_store::ServerApiKey>(
          std::move(keyID), std::move(issuerID), pem));
    } catch (const std::invalid_argument& error) {
      throw RangeError(std::string("options.") + error.what());
    }
    return Undefined(env);
  });
}

napi_value ResolvedPromise(napi_env env, napi_value value) {
  napi_deferred deferred;
  napi_value promise;
  Check(env, napi_create_promise(env, &deferred, &promise));
  Check(env, napi_resolve_deferred(env, deferred, value));
  return promise;
}

using ServerHandle = std::shared_ptr<local_store::ServerApi>;

napi_value CloseServer(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    void* data = nullptr;
    Check(env, napi_get_cb_info(env, info, nullptr, nullptr, nullptr, &data));
    static_cast<ServerHandle*>(data)->get()->close();
    return ResolvedPromise(env, Undefined(env));
  });
}

// serve({ port }): the App Store Server API on 127.0.0.1, until close() (or until the answer's
// close function is collected).
napi_value Serve(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    std::int64_t port = 0;
    if (!IsNullish(env, call.arg(0))) {
      if (TypeOf(env, call.arg(0)) != napi_object) throw TypeError("options must be an object");
      const json options = ToJson(env, call.arg(0), "options");
      if (auto it = options.find("port"); it != options.end() && !it->is_null()) {
        if (!it->is_number()) throw TypeError("options.port must be a number");
        if (!it->is_number_integer() || *it < 0 || *it > 65535)
          throw RangeError("options.port must be an integer from 0 to 65535");
        port = it->get<std::int64_t>();
      }
    }
    ServerHandle server;
    try {
      server = local_store::ServerApi::start(Store(), static_cast<int>(port));
    } catch (const std::runtime_error& error) {
      Fail(error.what());
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(server->port());
    const std::string managerURL = server->managerURL();
    auto* handle = new ServerHandle(std::move(server));
    napi_value close;
    if (napi_create_function(env, "close", NAPI_AUTO_LENGTH, CloseServer, handle, &close) !=
        napi_ok) {
      delete handle;
      Fail("cannot make close()");
    }
    Check(env, napi_add_finalizer(
                   env, close, handle,
                   [](napi_env, void* data, void*) { delete static_cast<ServerHandle*>(data); },
                   nullptr, nullptr));
    napi_value answer;
    Check(env, napi_create_object(env, &answer));
    Check(env, napi_set_named_property(env, answer, "url", String(env, url)));
    Check(env, napi_set_named_property(env, answer, "managerURL", String(env, managerURL)));
    Check(env, napi_set_named_property(env, answer, "close", close));
    return ResolvedPromise(env, answer);
  });
}

// ---- open(): the constructor's work off the script thread -----------------------------------

// One open() under way. Its promise settles once the last progress call has run.
struct Opening {
  SessionStart start;
  napi_ref constructor = nullptr;
  napi_deferred deferred = nullptr;
  napi_async_work work = nullptr;
  napi_threadsafe_function progress = nullptr;  // none without onProgress
  std::exception_ptr failure;
};

struct OpenProgressCall {
  std::uint64_t read;
  std::uint64_t total;
};

// Settles the promise: the new session, or the error the constructor would have thrown.
void Settle(napi_env env, Opening* opening) {
  const std::unique_ptr<Opening> owned(opening);
  if (!opening->deferred) return;
  napi_value outcome = nullptr;
  bool resolved = false;
  Guarded(env, [&]() -> napi_value {
    if (opening->failure) std::rethrow_exception(opening->failure);
    napi_value constructor;
    Check(env, napi_get_reference_value(env, opening->constructor, &constructor));
    startedAlready = true;
    const napi_status made = napi_new_instance(env, constructor, 0, nullptr, &outcome);
    startedAlready = false;
    Check(env, made);
    resolved = true;
    return nullptr;
  });
  if (!resolved) napi_get_and_clear_last_exception(env, &outcome);
  (resolved ? napi_resolve_deferred : napi_reject_deferred)(env, opening->deferred, outcome);
  napi_delete_async_work(env, opening->work);
}

void CallOnProgress(napi_env env, napi_value onProgress, void*, void* data) {
  const std::unique_ptr<OpenProgressCall> call(static_cast<OpenProgressCall*>(data));
  if (!env) return;  // the environment is going
  napi_value argument, ignored;
  napi_value global;
  if (napi_create_object(env, &argument) != napi_ok || napi_get_global(env, &global) != napi_ok)
    return;
  napi_value read, total;
  napi_create_double(env, static_cast<double>(call->read), &read);
  napi_create_double(env, static_cast<double>(call->total), &total);
  napi_set_named_property(env, argument, "read", read);
  napi_set_named_property(env, argument, "total", total);
  napi_call_function(env, global, onProgress, 1, &argument, &ignored);
}

napi_value Open(napi_env env, napi_callback_info info) {
  void* data = nullptr;
  napi_value promise;
  auto opening = std::make_unique<Opening>();
  if (napi_get_cb_info(env, info, nullptr, nullptr, nullptr, &data) != napi_ok ||
      napi_create_promise(env, &opening->deferred, &promise) != napi_ok)
    return nullptr;
  opening->constructor = static_cast<napi_ref>(data);
  const bool started =
      Guarded(env, [&]() -> napi_value {
        auto call = GetCallInfo(env, info);
        opening->start = ReadSessionStart(env, call.arg(0), call.arg(1));
        napi_value onProgress = IsNullish(env, call.arg(1))
                                    ? Undefined(env)
                                    : GetProperty(env, call.arg(1), "onProgress");
        if (!IsNullish(env, onProgress)) {
          if (TypeOf(env, onProgress) != napi_function)
            throw TypeError("options.onProgress must be a function");
          Check(env, napi_create_threadsafe_function(
                         env, onProgress, nullptr, String(env, "TestSession.open progress"), 0, 1,
                         opening.get(),
                         [](napi_env env, void* finalizeData, void*) {
                           Settle(env, static_cast<Opening*>(finalizeData));
                         },
                         nullptr, CallOnProgress, &opening->progress));
        }
        Check(env, napi_create_async_work(
                       env, nullptr, String(env, "TestSession.open"),
                       [](napi_env, void* data) {
                         auto* opening = static_cast<Opening*>(data);
                         try {
                           StartSession(
                               opening->start, [opening](std::uint64_t read, std::uint64_t total) {
                                 if (!opening->progress) return;
                                 auto* call = new OpenProgressCall{read, total};
                                 if (napi_call_threadsafe_function(
                                         opening->progress, call, napi_tsfn_nonblocking) != napi_ok)
                                   delete call;
                               });
                         } catch (...) {
                           opening->failure = std::current_exception();
                         }
                       },
                       [](napi_env env, napi_status, void* data) {
                         auto* opening = static_cast<Opening*>(data);
                         // Settled by the progress function's end, after its last call, if it has
                         // one.
                         if (opening->progress)
                           napi_release_threadsafe_function(opening->progress, napi_tsfn_release);
                         else
                           Settle(env, opening);
                       },
                       opening.get(), &opening->work));
        Check(env, napi_queue_async_work(env, opening->work));
        return Undefined(env);
      }) != nullptr;
  if (started) {
    opening.release();
    return promise;
  }
  napi_value error;
  napi_get_and_clear_last_exception(env, &error);
  napi_reject_deferred(env, opening->deferred, error);
  if (opening->work) napi_delete_async_work(env, opening->work);
  opening->work = nullptr;
  if (opening->progress) {
    // Its end deletes the opening and settles nothing: the promise is rejected already.
    opening->deferred = nullptr;
    napi_release_threadsafe_function(opening->progress, napi_tsfn_abort);
    opening.release();
  }
  return promise;
}

// ---- Accessors --------------------------------------------------------------------------------

napi_value SetterValue(napi_env env, napi_callback_info info) {
  auto call = GetCallInfo(env, info);
  return call.arg(0);
}

napi_value GetStorefront(napi_env env, napi_callback_info) {
  return Guarded(env, [&] { return String(env, Store().settings().storefront()); });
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
                        [](const std::string& value) { Store().settings().setStorefront(value); });
}
napi_value GetLocale(napi_env env, napi_callback_info) {
  return Guarded(env, [&] { return String(env, Store().settings().locale()); });
}
napi_value SetLocale(napi_env env, napi_callback_info info) {
  return SetTextSetting(env, info, "locale",
                        [](const std::string& value) { Store().settings().setLocale(value); });
}
napi_value GetAskToBuy(napi_env env, napi_callback_info) {
  return Guarded(env, [&] { return Boolean(env, Store().settings().askToBuyEnabled()); });
}
napi_value SetAskToBuy(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    Store().settings().setAskToBuyEnabled(ReadBool(env, SetterValue(env, info), "askToBuyEnabled"));
    return Undefined(env);
  });
}
napi_value GetInterrupted(napi_env env, napi_callback_info) {
  return Guarded(env,
                 [&] { return Boolean(env, Store().settings().interruptedPurchasesEnabled()); });
}
napi_value SetInterrupted(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    Store().settings().setInterruptedPurchasesEnabled(
        ReadBool(env, SetterValue(env, info), "interruptedPurchasesEnabled"));
    return Undefined(env);
  });
}
napi_value GetTimeRate(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    const auto rate = Store().settings().timeRate();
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
      if (!rate)
        throw RangeError(
            "timeRate as a number is an acceleration factor from 1 to " +
            std::to_string(static_cast<std::int64_t>(local_store::kLargestAccelerationFactor)));
    } else {
      throw TypeError("timeRate must be a time rate name or an acceleration factor");
    }
    Store().settings().setTimeRate(*rate);
    return Undefined(env);
  });
}
napi_value GetDialogAnswer(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    return String(
        env, Store().settings().purchaseDialogAnswer() == local_store::PurchaseDialogAnswer::cancel
                 ? "cancel"
                 : "confirm");
  });
}
napi_value SetDialogAnswer(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    const std::string answer = ReadString(env, SetterValue(env, info), "purchaseDialogAnswer");
    if (answer == "confirm")
      Store().settings().setPurchaseDialogAnswer(local_store::PurchaseDialogAnswer::confirm);
    else if (answer == "cancel")
      Store().settings().setPurchaseDialogAnswer(local_store::PurchaseDialogAnswer::cancel);
    else
      throw RangeError("purchaseDialogAnswer must be \"confirm\" or \"cancel\", not \"" + answer +
                       "\"");
    return Undefined(env);
  });
}
napi_value GetEnvironment(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    return String(env, std::string(local_store::EnvironmentName(Store().settings().environment())));
  });
}
napi_value SetEnvironment(napi_env env, napi_callback_info info) {
  return SetTextSetting(env, info, "environment", [](const std::string& value) {
    const auto environment = local_store::EnvironmentNamed(value);
    if (!environment)
      throw std::invalid_argument("must be \"Xcode\" or \"Sandbox\", not \"" + value + "\"");
    Store().settings().setEnvironment(*environment);
  });
}
napi_value GetBundleID(napi_env env, napi_callback_info) {
  return Guarded(env, [&] { return String(env, Store().appBundleID()); });
}
napi_value SetBundleID(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    Store().setAppBundleID(CheckedBundleID(ReadString(env, SetterValue(env, info), "bundleId")));
    return Undefined(env);
  });
}
napi_value GetAppAppleID(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    const auto id = Store().appAppleID();
    if (!id) return Null(env);
    napi_value value;
    Check(env, napi_create_int64(env, *id, &value));
    return value;
  });
}
napi_value SetAppAppleID(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    Store().setAppAppleID(CheckedAppAppleID(env, SetterValue(env, info)));
    return Undefined(env);
  });
}
napi_value GetNotificationURL(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    const auto url = local_store::NotificationSender::shared().url();
    return url ? String(env, *url) : Null(env);
  });
}
napi_value SetNotificationURL(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    napi_value value = SetterValue(env, info);
    if (IsNullish(env, value)) {
      local_store::NotificationSender::shared().setURL(Store(), std::nullopt);
      return Undefined(env);
    }
    if (TypeOf(env, value) != napi_string)
      throw TypeError("serverNotificationURL must be a string or null");
    const std::string url = ReadString(env, value, "serverNotificationURL");
    if (auto refusal = local_store::RefuseNotificationURL(url))
      throw RangeError("serverNotificationURL " + *refusal + ", not \"" + url + "\"");
    local_store::NotificationSender::shared().setURL(Store(), url);
    return Undefined(env);
  });
}
napi_value GetRootCertificate(napi_env env, napi_callback_info) {
  return Guarded(env, [&] { return String(env, Store().rootCertificatePem()); });
}

// ---- Store time --------------------------------------------------------------------------------

napi_value GetClock(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    return String(env,
                  Store().clock() == local_store::StoreClock::Kind::manual ? "manual" : "system");
  });
}
napi_value SetClock(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    const std::string clock = ReadString(env, SetterValue(env, info), "clock");
    if (clock == "system")
      Store().setClock(local_store::StoreClock::Kind::system);
    else if (clock == "manual")
      Store().setClock(local_store::StoreClock::Kind::manual);
    else
      throw RangeError("clock must be \"system\" or \"manual\", not \"" + clock + "\"");
    return Undefined(env);
  });
}

// An ISO 8601 duration, or a whole number of milliseconds.
local_store::StoreDuration ReadDuration(napi_env env, napi_value value) {
  constexpr const char* kAccepted =
      "duration must be an ISO 8601 duration such as \"P1M\" or \"PT30S\", or a non-negative "
      "whole number of milliseconds";
  if (TypeOf(env, value) == napi_string) {
    const std::string text = ReadString(env, value, "duration");
    if (auto duration = local_store::StoreDuration::parse(text)) return *duration;
    throw RangeError(std::string(kAccepted) + ", not \"" + text + "\"");
  }
  if (TypeOf(env, value) != napi_number) throw TypeError(kAccepted);
  const double millis = ReadNumber(env, value, "duration");
  // Within the longest span the store dates.
  constexpr double kMost = 10000.0 * 366 * 24 * 3600 * 1000;
  if (!(millis >= 0 && millis <= kMost) ||
      millis != static_cast<double>(static_cast<std::int64_t>(millis)))
    throw RangeError(kAccepted);
  return local_store::StoreDuration::milliseconds(static_cast<std::int64_t>(millis));
}

napi_value AdvanceTime(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    const local_store::StoreDuration duration = ReadDuration(env, call.arg(0));
    if (Store().clock() != local_store::StoreClock::Kind::manual)
      Fail("advanceTime needs the manual clock: set session.clock = \"manual\" first");
    Store().advanceTime(duration);
    return Undefined(env);
  });
}

// ---- Subscription lifecycle ------------------------------------------------------------------

napi_value DisableAutoRenew(napi_env env, napi_callback_info info) {
  return WithId(env, info,
                [](std::uint64_t id, const CallInfo&) { Store().setAutoRenew(id, false); });
}
napi_value EnableAutoRenew(napi_env env, napi_callback_info info) {
  return WithId(env, info,
                [](std::uint64_t id, const CallInfo&) { Store().setAutoRenew(id, true); });
}
napi_value RequestPriceIncrease(napi_env env, napi_callback_info info) {
  return WithId(env, info, [env](std::uint64_t id, const CallInfo& call) {
    std::optional<foundation::Decimal> price;
    if (!IsNullish(env, call.arg(1))) {
      const json options = ToJson(env, call.arg(1), "options");
      if (!options.is_object()) throw TypeError("options must be an object");
      if (auto it = options.find("price"); it != options.end() && !it->is_null()) {
        if (!it->is_string() && !it->is_number())
          throw TypeError("options.price must be a decimal text or a number");
        const std::string text = it->is_string() ? it->get<std::string>() : it->dump();
        if (!foundation::Decimal::isValid(text) || text[0] == '-')
          throw RangeError("options.price " + text + " is not a price");
        price = foundation::Decimal::fromString(text);
      }
    }
    Store().requestPriceIncreaseConsent(id, price);
  });
}
napi_value ConsentToPriceIncrease(napi_env env, napi_callback_info info) {
  return WithId(env, info,
                [](std::uint64_t id, const CallInfo&) { Store().consentToPriceIncrease(id); });
}
napi_value DeclinePriceIncrease(napi_env env, napi_callback_info info) {
  return WithId(env, info,
                [](std::uint64_t id, const CallInfo&) { Store().declinePriceIncrease(id); });
}
// A product id names the subscription of its group; any other text, a number or a BigInt is a
// transaction id.
// The subscription's status, as Product.SubscriptionInfo.status gives it.
napi_value RenewalInfo(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    FailIfSimulated(StoreApi::subscriptionStatus, "Cannot get the subscription status");
    auto call = GetCallInfo(env, info);
    napi_value value = call.arg(0);
    std::optional<std::uint64_t> id;
    if (TypeOf(env, value) == napi_string) {
      const std::string text = ReadString(env, value, "renewalInfo argument");
      if (Store().hasProduct(text)) id = Store().renewalInfo(text).transactionID;
      // Not digits: meant as a product id, so say which one is unknown.
      else if (text.find_first_not_of("0123456789") != std::string::npos)
        throw RangeError("renewalInfo: unknown product \"" + text + "\"");
    }
    if (!id) id = ReadTransactionID(env, value);
    const auto renewal = local_store::SignRenewalInfo(Store(), *id);
    ordered_json object = RenewalInfoObject(renewal.info);
    object["signedRenewalInfo"] = renewal.jws;
    return FromJson(env, object);
  });
}
// The app's AppTransaction as AppTransaction.shared gives it: its payload's fields and the JWS.
napi_value AppTransaction(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    FailIfSimulated(StoreApi::appTransaction, "Cannot get the app transaction");
    const auto appTransaction = local_store::SignAppTransaction(Store());
    ordered_json object = appTransaction.payload;
    object["jwsRepresentation"] = appTransaction.jws;
    return FromJson(env, object);
  });
}
napi_value GetBillingRetry(napi_env env, napi_callback_info) {
  return Guarded(env, [&] { return Boolean(env, Store().settings().billingRetryOnRenewal()); });
}
napi_value SetBillingRetry(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    Store().settings().setBillingRetryOnRenewal(
        ReadBool(env, SetterValue(env, info), "shouldEnterBillingRetryOnRenewal"));
    return Undefined(env);
  });
}
napi_value GetGracePeriod(napi_env env, napi_callback_info) {
  return Guarded(env, [&] { return Boolean(env, Store().settings().billingGracePeriodEnabled()); });
}
napi_value SetGracePeriod(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    Store().settings().setBillingGracePeriodEnabled(
        ReadBool(env, SetterValue(env, info), "billingGracePeriodIsEnabled"));
    return Undefined(env);
  });
}

// ---- SKTestSession's older failure members and dialogs ----------------------------------------

storekit::StoreError FailureError(const SessionState& state) {
  return state.failureError.value_or(storekit::StoreError(storekit::StoreError::Domain::storeKit,
                                                          storekit::StoreError::unknown, ""));
}

// `failTransactionsEnabled` is the older form of setSimulatedError(failureError, 'purchase'):
// it reads whether purchases fail, and turning it on fails them with this session's failureError.
napi_value GetFailTransactions(napi_env env, napi_callback_info) {
  return Guarded(env, [&] {
    return Boolean(env, Store().settings().simulatedError(StoreApi::purchase).has_value());
  });
}
napi_value SetFailTransactions(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    const bool enabled = ReadBool(env, call.arg(0), "failTransactionsEnabled");
    const SessionState& state = State(env, call.self);
    Store().settings().setSimulatedError(
        StoreApi::purchase, enabled ? std::optional(FailureError(state)) : std::nullopt);
    return Undefined(env);
  });
}
napi_value GetFailureError(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    return FromJson(env, StoreErrorJson(FailureError(State(env, call.self))));
  });
}
napi_value SetFailureError(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    SessionState& state = State(env, call.self);
    const json error =
        IsNullish(env, call.arg(0)) ? json() : ToJson(env, call.arg(0), "failureError");
    state.failureError = ReadStoreError(error);
    // A change while purchases fail takes effect at once, as SKTestSession's does.
    if (Store().settings().simulatedError(StoreApi::purchase))
      Store().settings().setSimulatedError(StoreApi::purchase, FailureError(state));
    return Undefined(env);
  });
}
// No dialog is shown: every purchase goes ahead as if confirmed. Turning it off gives the
// purchases back to purchaseDialogAnswer, which keeps its "confirm" until told otherwise.
napi_value GetDisableDialogs(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    return Boolean(env, State(env, call.self).disableDialogs);
  });
}
napi_value SetDisableDialogs(napi_env env, napi_callback_info info) {
  return Guarded(env, [&] {
    auto call = GetCallInfo(env, info);
    const bool disabled = ReadBool(env, call.arg(0), "disableDialogs");
    State(env, call.self).disableDialogs = disabled;
    if (disabled)
      Store().settings().setPurchaseDialogAnswer(local_store::PurchaseDialogAnswer::confirm);
    return Undefined(env);
  });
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
        Method("declineRefundForTransaction", DeclineRefund),
        Method("reverseRefundForTransaction", ReverseRefund),
        Method("requestConsumptionInfoForTransaction", RequestConsumptionInfo),
        Method("consumptionInfo", ConsumptionInfo),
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
        Accessor("clock", GetClock, SetClock),
        Method("advanceTime", AdvanceTime),
        Accessor("bundleId", GetBundleID, SetBundleID),
        Accessor("appAppleId", GetAppAppleID, SetAppAppleID),
        Accessor("serverNotificationURL", GetNotificationURL, SetNotificationURL),
        // Subscription lifecycle
        Method("disableAutoRenewForTransaction", DisableAutoRenew),
        Method("enableAutoRenewForTransaction", EnableAutoRenew),
        Method("requestPriceIncreaseConsentForTransaction", RequestPriceIncrease),
        Method("consentToPriceIncreaseForTransaction", ConsentToPriceIncrease),
        Method("declinePriceIncreaseForTransaction", DeclinePriceIncrease),
        Method("renewalInfo", RenewalInfo),
        Method("appTransaction", AppTransaction),
        Method("appStoreSync", AppStoreSync),
        Method("beginRefundRequest", BeginRefundRequest),
        Method("showManageSubscriptions", ShowManageSubscriptions),
        Method("refundRequests", RefundRequests),
        Method("manageSubscriptionsRequests", ManageSubscriptionsRequests),
        Method("addServerAPIKey", AddServerAPIKey),
        Method("serve", Serve),
        Accessor("shouldEnterBillingRetryOnRenewal", GetBillingRetry, SetBillingRetry),
        Accessor("billingGracePeriodIsEnabled", GetGracePeriod, SetGracePeriod),
        Accessor("failTransactionsEnabled", GetFailTransactions, SetFailTransactions),
        Accessor("failureError", GetFailureError, SetFailureError),
        Accessor("disableDialogs", GetDisableDialogs, SetDisableDialogs),
    };
    napi_value constructor;
    Check(env,
          napi_define_class(env, "TestSession", NAPI_AUTO_LENGTH, Construct, nullptr,
                            sizeof(properties) / sizeof(properties[0]), properties, &constructor));
    napi_ref reference;
    Check(env, napi_create_reference(env, constructor, 1, &reference));
    Check(env, nodeapi::DefineProperties(env, constructor,
                                         {{"open", nullptr, Open, nullptr, nullptr, nullptr,
                                           napi_default_method, reference}}));
    Check(env, napi_set_named_property(env, exports, "TestSession", constructor));
    return exports;
  });
}
