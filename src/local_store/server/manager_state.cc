#include "local_store/server/manager_state.h"

#include <map>
#include <string>

#include "local_store/catalogue/store_api.h"
#include "local_store/history/renewal_info.h"
#include "local_store/local_store.h"
#include "local_store/server/notification_sender.h"

namespace local_store {
namespace {

using nlohmann::ordered_json;

ordered_json Millis(const std::optional<storekit::Date>& date) {
  return date ? ordered_json(date->millisecondsSince1970()) : ordered_json(nullptr);
}

template <class T>
ordered_json OrNull(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

const char* RenewalStateName(RenewalState state) {
  switch (state) {
    case RenewalState::subscribed:
      return "subscribed";
    case RenewalState::expired:
      return "expired";
    case RenewalState::inBillingRetryPeriod:
      return "inBillingRetryPeriod";
    case RenewalState::inGracePeriod:
      return "inGracePeriod";
    case RenewalState::revoked:
      return "revoked";
  }
  return "subscribed";
}

ordered_json RenewalObject(const RenewalInfo& info) {
  return {{"state", RenewalStateName(info.state)},
          {"willAutoRenew", info.willAutoRenew},
          {"autoRenewPreference", info.autoRenewPreference},
          {"expirationReason", OrNull(info.expirationReason)},
          {"isInBillingRetry", info.isInBillingRetry},
          {"gracePeriodExpirationDate", Millis(info.gracePeriodExpirationDate)},
          {"priceIncreaseStatus", OrNull(info.priceIncreaseStatus)},
          {"renewalDate", Millis(info.renewalDate)}};
}

// `renewal` is set on the latest transaction of a subscription only: the row its actions act on.
ordered_json TransactionRow(const TransactionRecord& record, const ordered_json& renewal) {
  const auto& t = record.transaction;
  ordered_json row;
  row["id"] = std::to_string(t.id);  // 64-bit ids: text, as the page never does sums with them
  row["originalId"] = std::to_string(t.originalID);
  row["productId"] = t.productID;
  row["type"] = t.productType.rawValue;
  row["reason"] = record.transactionReason;
  row["purchaseDate"] = t.purchaseDate.millisecondsSince1970();
  row["originalPurchaseDate"] = t.originalPurchaseDate.millisecondsSince1970();
  row["expirationDate"] = Millis(t.expirationDate);
  row["quantity"] = t.purchasedQuantity;
  row["price"] = record.price.stringValue();
  row["currency"] = record.currencyCode;
  row["storefront"] = record.storefront;
  row["offerType"] = t.offerType ? ordered_json(t.offerType->rawValue) : ordered_json(nullptr);
  row["offerId"] = OrNull(t.offerID);
  row["ownershipType"] = t.ownershipType.rawValue;
  row["revocationDate"] = Millis(t.revocationDate);
  row["revocationReason"] =
      t.revocationReason ? ordered_json(t.revocationReason->rawValue) : ordered_json(nullptr);
  row["isUpgraded"] = t.isUpgraded;
  row["finished"] = record.finished;
  row["pendingAskToBuy"] = record.pendingAskToBuyConfirmation;
  row["purchaseIssue"] = record.hasPurchaseIssue;
  row["priceIncrease"] =
      record.priceIncrease ? ordered_json(record.priceIncrease->stringValue()) : ordered_json();
  row["renewal"] = renewal;
  return row;
}

ordered_json ErrorObject(const std::optional<storekit::StoreError>& error) {
  if (!error) return nullptr;
  return {{"domain",
           error->domain() == storekit::StoreError::Domain::storeKit ? "storeKit" : "purchase"},
          {"code", error->code()}};
}

ordered_json SettingsObject(LocalStore& store) {
  ordered_json errors = ordered_json::object();
  for (std::size_t i = 0; i < kStoreApiCount; ++i) {
    const auto api = static_cast<StoreApi>(i);
    if (api == StoreApi::verification) continue;
    errors[std::string(StoreApiName(api))] = ErrorObject(store.simulatedError(api));
  }
  const auto verification = store.simulatedVerificationError();
  const auto rate = store.timeRate();
  return {{"storefront", store.storefront()},
          {"locale", store.locale()},
          {"timeRate", rate.name() ? ordered_json(*rate.name()) : ordered_json(rate.factor())},
          {"askToBuyEnabled", store.askToBuyEnabled()},
          {"interruptedPurchasesEnabled", store.interruptedPurchasesEnabled()},
          {"billingRetryOnRenewal", store.billingRetryOnRenewal()},
          {"billingGracePeriodEnabled", store.billingGracePeriodEnabled()},
          {"purchaseDialogAnswer",
           store.purchaseDialogAnswer() == PurchaseDialogAnswer::confirm ? "confirm" : "cancel"},
          {"simulatedErrors", errors},
          {"verificationError", verification ? ordered_json(verification->rawValue) : nullptr},
          {"environment", EnvironmentName(store.environment())},
          {"bundleId", store.appBundleID()}};
}

ordered_json ProductList(LocalStore& store) {
  ordered_json products = ordered_json::array();
  for (const auto& product : store.productDefinitions())
    products.push_back({{"id", product.id},
                        {"type", product.type.rawValue},
                        {"referenceName", product.referenceName},
                        {"price", product.price.stringValue()}});
  return products;
}

ordered_json Notifications() {
  ordered_json list = ordered_json::array();
  for (const auto& sent : NotificationSender::shared().history()) {
    ordered_json attempts = ordered_json::array();
    for (const auto& attempt : sent.attempts)
      attempts.push_back(
          {{"attemptDate", attempt.attemptDate}, {"result", attempt.sendAttemptResult}});
    list.push_back({{"uuid", sent.notificationUUID},
                    {"type", sent.notificationType},
                    {"subtype", OrNull(sent.subtype)},
                    {"originalTransactionId", OrNull(sent.originalTransactionID)},
                    {"signedDate", sent.signedDate},
                    {"attempts", std::move(attempts)}});
  }
  return list;
}

}  // namespace

ordered_json ManagerState(LocalStore& store) {
  const auto records = store.transactionRecords();
  const auto now = store.now();
  // The latest transaction of each subscription carries its renewal state.
  std::map<std::uint64_t, std::size_t> latest;
  for (std::size_t i = 0; i < records.size(); ++i)
    if (records[i].transaction.productType == storekit::ProductType::autoRenewable())
      latest[records[i].transaction.originalID] = i;
  ordered_json transactions = ordered_json::array();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto it = latest.find(records[i].transaction.originalID);
    const bool isLatest = it != latest.end() && it->second == i;
    transactions.push_back(
        TransactionRow(records[i], isLatest ? RenewalObject(RenewalInfoOf(records[i], now))
                                            : ordered_json(nullptr)));
  }
  return {{"now", now.millisecondsSince1970()},
          {"manualClock", store.clock() == StoreClock::Kind::manual},
          {"transactions", std::move(transactions)},
          {"settings", SettingsObject(store)},
          {"products", ProductList(store)},
          {"notificationURL", OrNull(NotificationSender::shared().url())},
          {"notifications", Notifications()}};
}

}  // namespace local_store
