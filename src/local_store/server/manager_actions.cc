#include "local_store/server/manager_actions.h"

#include <charconv>
#include <functional>
#include <map>
#include <optional>

#include "local_store/catalogue/store_api.h"
#include "local_store/local_store.h"

namespace local_store {
namespace {

using nlohmann::json;

[[noreturn]] void Refuse(const std::string& text) { throw ManagerRequestError(text); }

const json& Field(const json& request, const char* key) {
  static const json kNull;
  auto it = request.find(key);
  return it == request.end() ? kNull : *it;
}

// Ids travel as text: a 64-bit id does not fit a script number.
std::uint64_t Id(const json& request) {
  const json& value = Field(request, "id");
  if (!value.is_string()) Refuse("id must be a transaction id as text");
  const auto text = value.get<std::string>();
  std::uint64_t id = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || id == 0)
    Refuse("id must be a transaction id as text, not \"" + text + "\"");
  return id;
}

std::string Text(const json& request, const char* key) {
  const json& value = Field(request, key);
  if (!value.is_string()) Refuse(std::string(key) + " must be a string");
  return value.get<std::string>();
}

bool Flag(const json& request, const char* key) {
  const json& value = Field(request, key);
  if (!value.is_boolean()) Refuse(std::string(key) + " must be true or false");
  return value.get<bool>();
}

std::string ProductOf(LocalStore& store, const json& request) {
  const auto id = Text(request, "productId");
  if (!store.hasProduct(id)) Refuse("productId \"" + id + "\" is no product of the configuration");
  return id;
}

storekit::RevocationReason Reason(const json& request) {
  const json& value = Field(request, "reason");
  if (value.is_null() || value == "other") return storekit::RevocationReason::other();
  if (value == "developerIssue") return storekit::RevocationReason::developerIssue();
  Refuse("reason must be \"developerIssue\" or \"other\"");
}

std::optional<foundation::Decimal> Price(const json& request) {
  const json& value = Field(request, "price");
  if (value.is_null() || value == "") return std::nullopt;
  if (!value.is_string() || !foundation::Decimal::isValid(value.get<std::string>()))
    Refuse("price must be a decimal number as text, like \"4.99\"");
  return foundation::Decimal::fromString(value.get<std::string>());
}

std::optional<storekit::StoreError> SimulatedError(const json& value) {
  if (value.is_null()) return std::nullopt;
  const json& domain = Field(value, "domain");
  const json& code = Field(value, "code");
  if ((domain != "storeKit" && domain != "purchase") || !code.is_number_integer() ||
      code.get<std::int64_t>() < 0 || code.get<std::int64_t>() > 7 ||
      (domain == "storeKit" && code.get<std::int64_t>() > 6))
    Refuse("error must be null or { domain: \"storeKit\" (code 0-6) or \"purchase\" (code 0-7) }");
  return storekit::StoreError(domain == "storeKit" ? storekit::StoreError::Domain::storeKit
                                                   : storekit::StoreError::Domain::purchase,
                              code.get<int>(), "");
}

void SetSimulatedError(LocalStore& store, const json& request) {
  const auto name = Text(request, "api");
  const auto api = StoreApiNamed(name);
  if (!api) Refuse("api \"" + name + "\" is no store API");
  const json& error = Field(request, "error");
  if (*api == StoreApi::verification) {
    if (!error.is_null() && !error.is_string())
      Refuse("the verification error is null or a case name, like \"invalidSignature\"");
    store.settings().setSimulatedVerificationError(
        error.is_null()
            ? std::nullopt
            : std::optional(storekit::VerificationError{{error.get<std::string>()}, ""}));
  } else {
    store.settings().setSimulatedError(*api, SimulatedError(error));
  }
}

void SetSetting(LocalStore& store, const json& request) {
  const auto name = Text(request, "setting");
  const json& value = Field(request, "value");
  const json wrapped{{"value", value}};
  if (name == "storefront") {
    store.settings().setStorefront(Text(wrapped, "value"));
  } else if (name == "locale") {
    store.settings().setLocale(Text(wrapped, "value"));
  } else if (name == "timeRate") {
    std::optional<TimeRate> rate;
    if (value.is_string())
      rate = TimeRate::named(value.get<std::string>());
    else if (value.is_number())
      rate = TimeRate::accelerated(value.get<double>());
    if (!rate)
      Refuse("timeRate must be a time rate name or an acceleration factor from 1 to " +
             std::to_string(static_cast<std::int64_t>(kLargestAccelerationFactor)));
    store.settings().setTimeRate(*rate);
  } else if (name == "askToBuyEnabled") {
    store.settings().setAskToBuyEnabled(Flag(wrapped, "value"));
  } else if (name == "interruptedPurchasesEnabled") {
    store.settings().setInterruptedPurchasesEnabled(Flag(wrapped, "value"));
  } else if (name == "billingRetryOnRenewal") {
    store.settings().setBillingRetryOnRenewal(Flag(wrapped, "value"));
  } else if (name == "billingGracePeriodEnabled") {
    store.settings().setBillingGracePeriodEnabled(Flag(wrapped, "value"));
  } else if (name == "purchaseDialogAnswer") {
    if (value != "confirm" && value != "cancel")
      Refuse("purchaseDialogAnswer must be \"confirm\" or \"cancel\"");
    store.settings().setPurchaseDialogAnswer(value == "confirm" ? PurchaseDialogAnswer::confirm
                                                                : PurchaseDialogAnswer::cancel);
  } else if (name == "environment") {
    const auto environment =
        value.is_string() ? EnvironmentNamed(value.get<std::string>()) : std::nullopt;
    if (!environment) Refuse("environment must be \"Xcode\" or \"Sandbox\"");
    store.settings().setEnvironment(*environment);
  } else if (name == "bundleId") {
    const auto id = Text(wrapped, "value");
    if (id.empty()) Refuse("bundleId must not be empty");
    store.setAppBundleID(id);
  } else {
    Refuse("setting \"" + name + "\" is no session setting");
  }
}

using Action = std::function<void(LocalStore&, const json&)>;

const std::vector<std::pair<std::string, Action>>& Actions() {
  // Never destroyed: a server thread may still read it while the process exits.
  static const auto& actions = *new std::vector<std::pair<std::string, Action>>{
      {"refund", [](LocalStore& s, const json& r) { s.refundTransaction(Id(r), Reason(r)); }},
      {"declineRefund", [](LocalStore& s, const json& r) { s.declineRefund(Id(r)); }},
      {"reverseRefund", [](LocalStore& s, const json& r) { s.reverseRefund(Id(r)); }},
      {"requestConsumptionInfo",
       [](LocalStore& s, const json& r) { s.requestConsumptionInformation(Id(r)); }},
      {"delete", [](LocalStore& s, const json& r) { s.deleteTransaction(Id(r)); }},
      {"approveAskToBuy",
       [](LocalStore& s, const json& r) { s.approveAskToBuyTransaction(Id(r)); }},
      {"declineAskToBuy",
       [](LocalStore& s, const json& r) { s.declineAskToBuyTransaction(Id(r)); }},
      {"resolveIssue", [](LocalStore& s, const json& r) { s.resolveIssueForTransaction(Id(r)); }},
      {"setAutoRenew",
       [](LocalStore& s, const json& r) { s.setAutoRenew(Id(r), Flag(r, "enabled")); }},
      {"requestPriceIncrease",
       [](LocalStore& s, const json& r) { s.requestPriceIncreaseConsent(Id(r), Price(r)); }},
      {"consentToPriceIncrease",
       [](LocalStore& s, const json& r) { s.consentToPriceIncrease(Id(r)); }},
      {"declinePriceIncrease", [](LocalStore& s, const json& r) { s.declinePriceIncrease(Id(r)); }},
      {"expire", [](LocalStore& s, const json& r) { s.expireSubscription(ProductOf(s, r)); }},
      {"forceRenewal",
       [](LocalStore& s, const json& r) { s.forceRenewalOfSubscription(ProductOf(s, r)); }},
      {"buyProduct",
       [](LocalStore& s, const json& r) {
         ExternalPurchase purchase;
         const json& quantity = Field(r, "quantity");
         if (!quantity.is_null()) {
           if (!quantity.is_number_integer() || quantity.get<std::int64_t>() < 1)
             Refuse("quantity must be a whole number of at least 1");
           purchase.quantity = quantity.get<std::int64_t>();
         }
         s.buyProduct(ProductOf(s, r), purchase);
       }},
      {"setSetting", SetSetting},
      {"setSimulatedError", SetSimulatedError},
  };
  return actions;
}

}  // namespace

void RunManagerAction(LocalStore& store, const json& request) {
  if (!request.is_object()) Refuse("a request is a JSON object { action, ... }");
  const json& name = Field(request, "action");
  for (const auto& [actionName, action] : Actions())
    if (name == actionName) return action(store, request);
  std::string names;
  for (const auto& [actionName, action] : Actions())
    names += (names.empty() ? "" : ", ") + actionName;
  Refuse("action must be one of " + names);
}

}  // namespace local_store
