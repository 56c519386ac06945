#include "local_store/server/signed_payloads.h"

#include <algorithm>
#include <mutex>

#include "foundation/base64.h"
#include "foundation/uuid.h"
#include "local_store/catalogue/price_format.h"
#include "local_store/local_store.h"
#include "local_store/signing/signing.h"

namespace local_store {
namespace {

using storekit::Date;

constexpr std::int64_t kLapseMillis = 60LL * 24 * 60 * 60 * 1000;

std::optional<std::string> OfferDiscountType(const storekit::PaymentMode& mode) {
  if (mode == storekit::PaymentMode::freeTrial()) return "FREE_TRIAL";
  if (mode == storekit::PaymentMode::payAsYouGo()) return "PAY_AS_YOU_GO";
  if (mode == storekit::PaymentMode::payUpFront()) return "PAY_UP_FRONT";
  return std::nullopt;
}

}  // namespace

AppIdentity AppIdentityOf(const LocalStore& store) {
  return {store.appBundleID(), store.appAppleID(), store.appTransactionID(),
          store.settings().environment()};
}

std::string SignPayload(const nlohmann::ordered_json& payload) {
  return SigningIdentity::shared().sign(payload.dump());
}

nlohmann::ordered_json RenewalInfoPayload(const RenewalInfo& info, const TransactionRecord& latest,
                                          const std::optional<foundation::Decimal>& renewalPrice,
                                          Date recentStart, const AppIdentity& app, Date signedAt) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();  // see json_disposal.h
  if (info.expirationReason) json["expirationIntent"] = *info.expirationReason;
  json["originalTransactionId"] = std::to_string(info.originalTransactionID);
  json["autoRenewProductId"] = info.autoRenewPreference;
  json["productId"] = info.currentProductID;
  json["autoRenewStatus"] = info.willAutoRenew ? 1 : 0;
  json["isInBillingRetryPeriod"] = info.isInBillingRetry;
  if (info.priceIncreaseStatus) json["priceIncreaseStatus"] = *info.priceIncreaseStatus;
  if (info.gracePeriodExpirationDate)
    json["gracePeriodExpiresDate"] = info.gracePeriodExpirationDate->millisecondsSince1970();
  const storekit::Transaction& t = latest.transaction;
  // The offer the next period renews under, while the current one still has periods left.
  if (latest.offer && latest.offerPeriodsLeft > 0 && t.offerType) {
    json["offerType"] = t.offerType->rawValue;
    if (t.offerID) json["offerIdentifier"] = *t.offerID;
    if (auto discount = OfferDiscountType(latest.offer->paymentMode))
      json["offerDiscountType"] = *discount;
  }
  json["signedDate"] = signedAt.millisecondsSince1970();
  json["environment"] = EnvironmentName(app.environment);
  json["recentSubscriptionStartDate"] = recentStart.millisecondsSince1970();
  if (info.renewalDate) json["renewalDate"] = info.renewalDate->millisecondsSince1970();
  json["currency"] = latest.currencyCode;
  if (renewalPrice)
    if (auto price = PriceInMilliunits(*renewalPrice, 1)) json["renewalPrice"] = *price;
  if (t.appAccountToken)
    json["appAccountToken"] = foundation::FormatUuidLowercase(*t.appAccountToken);
  if (!app.appTransactionID.empty()) json["appTransactionId"] = app.appTransactionID;
  return json;
}

Date RecentSubscriptionStart(const std::vector<TransactionRecord>& history,
                             const TransactionRecord& latest) {
  const auto& group = latest.transaction.subscriptionGroupID;
  std::vector<const TransactionRecord*> periods;
  for (const auto& record : history) {
    const auto& t = record.transaction;
    if (t.subscriptionGroupID == group && IsEffective(record) && !IsRevoked(record) &&
        t.expirationDate && t.purchaseDate <= latest.transaction.purchaseDate)
      periods.push_back(&record);
  }
  std::sort(periods.begin(), periods.end(), [](const auto* a, const auto* b) {
    return a->transaction.purchaseDate < b->transaction.purchaseDate;
  });
  Date start = latest.transaction.purchaseDate;
  for (auto it = periods.rbegin(); it != periods.rend(); ++it) {
    const auto& t = (*it)->transaction;
    if (t.expirationDate->millisecondsSince1970() + kLapseMillis < start.millisecondsSince1970())
      break;
    start = std::min(start, t.purchaseDate);
  }
  return start;
}

namespace {

SignedRenewalInfo SignRenewalInfo(LocalStore& store, RenewalInfo info,
                                  const TransactionRecord& latest,
                                  const std::vector<TransactionRecord>& history, Date at) {
  SignedRenewalInfo signed_;
  signed_.info = std::move(info);
  std::optional<foundation::Decimal> renewalPrice = latest.regularPrice;
  if (latest.priceIncrease && latest.priceIncreaseConsented) renewalPrice = latest.priceIncrease;
  if (!renewalPrice) {
    const auto products = store.products({signed_.info.autoRenewPreference});
    if (!products.empty()) renewalPrice = products.front().price;
  }
  signed_.payload =
      RenewalInfoPayload(signed_.info, latest, renewalPrice,
                         RecentSubscriptionStart(history, latest), AppIdentityOf(store), at);
  signed_.jws = SignPayload(signed_.payload);
  return signed_;
}

}  // namespace

SignedRenewalInfo SignRenewalInfo(LocalStore& store, std::uint64_t id) {
  RenewalInfo info = store.renewalInfo(id);
  const auto history = store.transactionRecords();
  auto latest = std::find_if(history.begin(), history.end(), [&](const TransactionRecord& r) {
    return r.transaction.id == info.transactionID;
  });
  if (latest == history.end())
    throw std::invalid_argument("Cannot read renewal info: unknown transaction " +
                                std::to_string(id));
  return SignRenewalInfo(store, std::move(info), *latest, history, store.now());
}

SignedRenewalInfo SignRenewalInfo(LocalStore& store, const TransactionRecord& latest, Date at) {
  return SignRenewalInfo(store, RenewalInfoOf(latest, at), latest, store.transactionRecords(), at);
}

SignedAppTransaction SignAppTransaction(LocalStore& store) {
  // The app was downloaded once, when this process first asked, or at its first purchase.
  static std::mutex mutex;
  static std::optional<Date> downloaded;
  const Date now = store.now();
  Date originalPurchase = now;
  {
    std::lock_guard lock(mutex);
    if (!downloaded) downloaded = now;
    for (const auto& record : store.transactionRecords())
      downloaded = std::min(*downloaded, record.transaction.originalPurchaseDate);
    originalPurchase = *downloaded;
  }
  const AppIdentity app = AppIdentityOf(store);
  const storekit::Uuid nonce = foundation::RandomUuid();
  nlohmann::ordered_json json;
  json["receiptType"] = EnvironmentName(app.environment);
  if (app.appAppleID) json["appAppleId"] = *app.appAppleID;
  json["bundleId"] = app.bundleID;
  json["applicationVersion"] = "1";
  json["versionExternalIdentifier"] = 0;
  json["receiptCreationDate"] = now.millisecondsSince1970();
  json["requestDate"] = now.millisecondsSince1970();
  json["originalApplicationVersion"] = "1";
  json["originalPurchaseDate"] = originalPurchase.millisecondsSince1970();
  json["deviceVerification"] =
      foundation::Base64Encode(DeviceVerification(store.deviceIdentifier(), nonce));
  json["deviceVerificationNonce"] = foundation::FormatUuidLowercase(nonce);
  json["appTransactionId"] = app.appTransactionID;
  json["originalPlatform"] = "macOS";
  json["signedDate"] = now.millisecondsSince1970();
  return {json, SignPayload(json)};
}

}  // namespace local_store
