// The control API through which tests drive the local store, as SKTestSession does.

#include "local_store/catalogue/price_format.h"
#include "local_store/local_store.h"
#include "local_store/persistence/record_json.h"
#include "local_store/signing/signing.h"
#include "local_store/store_errors.h"

namespace local_store {

using storekit::Date;
using storekit::StoreError;

void LocalStore::loadConfiguration(const nlohmann::json& json,
                                   const std::optional<std::string>& storeFile, ReadOptions options,
                                   const OpenProgress& progress) {
  Configuration configuration = ReadConfiguration(json, options);
  if (!StorefrontCurrency(configuration.settings.storefront))
    throw std::invalid_argument(
        "/settings/_storefront: " + Quoted(configuration.settings.storefront) +
        " is not an ISO 3166-1 alpha-3 country code");
  for (auto& error : configuration.settings.storeErrors)
    if (error && error->localizedDescription().empty()) error = WithDescription(*error);
  if (auto& error = configuration.settings.verificationError;
      error && error->localizedDescription.empty())
    error->localizedDescription = VerificationDescription(error->rawValue);
  // The catalogue's products are built here, once, outside the lock. Their display prices are
  // the first use of the locale: one ICU cannot format in is the configuration's fault.
  std::shared_ptr<const ProductCatalogue> catalogue;
  try {
    catalogue = std::make_shared<const ProductCatalogue>(
        std::make_shared<const std::vector<ProductDefinition>>(std::move(configuration.products)),
        configuration.settings.storefront, configuration.settings.locale);
  } catch (const std::runtime_error& error) {
    throw std::invalid_argument("/settings/_locale: " + Quoted(configuration.settings.locale) +
                                " cannot format prices: " + error.what());
  }
  OpenedStoreFile opened =
      openStoreFile(storeFile, configuration.settings, clock_.now(), appTransactionID(), progress);
  {
    auto lock = exclusiveTurn();
    catalogue_ = std::move(catalogue);
    defaultSettings_ = configuration.settings;
    offerSigningKey_ = std::move(configuration.offerSigningKey);
    configurationDisablesDialogs_ = configuration.disableDialogs;
    dialogAnswer_ = PurchaseDialogAnswer::confirm;
    refundRequests_.clear();  // of the history that goes
    manageSubscriptionsRequests_.clear();
    useStoreFileLocked(std::move(opened));
    clock_.use(StoreClock::Kind::system);
    scheduleLocked();
  }
  receipt_.replace(std::nullopt);
}

void LocalStore::resetToDefaultState() {
  {
    auto lock = exclusiveTurn();
    changeSettingsLocked([&](Settings& settings) { settings = defaultSettings_; });
    dialogAnswer_ = PurchaseDialogAnswer::confirm;
    manageSubscriptionsRequests_.clear();
    clearTransactionsLocked();
    clock_.use(StoreClock::Kind::system);
    scheduleLocked();
  }
  receipt_.replace(std::nullopt);
}

void LocalStore::clearTransactions() {
  auto lock = exclusiveTurn();
  clearTransactionsLocked();
  scheduleLocked();
}

std::vector<storekit::VerificationResult> LocalStore::allTransactions() const {
  std::vector<TransactionHistory::RecordPtr> records;
  std::optional<storekit::VerificationError> error;
  {
    std::shared_lock lock(mutex_);
    records = history_.all();
    error = settings_.verificationError;
  }
  std::vector<storekit::VerificationResult> results;
  results.reserve(records.size());
  for (const auto& record : records)
    results.push_back({record->transaction, error, record->jwsRepresentation});
  return results;
}

std::vector<TransactionRecord> LocalStore::transactionRecords() const {
  std::vector<TransactionHistory::RecordPtr> records;
  {
    std::shared_lock lock(mutex_);
    records = history_.all();
  }
  std::vector<TransactionRecord> copies;
  copies.reserve(records.size());
  for (const auto& record : records) copies.push_back(*record);
  return copies;
}

void LocalStore::deleteTransaction(std::uint64_t id) {
  auto lock = exclusiveTurn();
  if (!history_.find(id)) Unknown("transaction", std::to_string(id));
  history_.erase(id);
  reachedApp_.erase(id);
  scheduleLocked();
}

std::uint64_t LocalStore::newTransactionID() {
  auto lock = exclusiveTurn();
  return takeTransactionIDLocked();
}

storekit::VerificationResult LocalStore::signedResult(
    storekit::Transaction transaction, std::optional<storekit::VerificationError> error) const {
  if (error && error->localizedDescription.empty())
    error->localizedDescription = VerificationDescription(error->rawValue);
  TransactionRecord record;
  {
    std::shared_lock lock(mutex_);
    record.storefront = settings_.storefront;
    record.environment = settings_.environment;
    record.appTransactionID = appTransactionID_;
  }
  record.currencyCode = StorefrontCurrency(record.storefront).value_or("USD");
  record.transactionReason = "PURCHASE";
  std::string json(transaction.jsonRepresentation.begin(), transaction.jsonRepresentation.end());
  record.transaction = std::move(transaction);
  if (json.empty()) {
    json = TransactionPayload(record).dump();
    record.transaction.jsonRepresentation.assign(json.begin(), json.end());
  }
  std::string jws = SigningIdentity::shared().sign(json);
  return {std::move(record.transaction), std::move(error), std::move(jws)};
}

void LocalStore::deliverTransaction(const storekit::VerificationResult& result, StreamKind stream) {
  auto shared = std::make_shared<const storekit::VerificationResult>(result);
  auto lock = exclusiveTurn();
  switch (stream) {
    case StreamKind::updates:
      publishLocked(result);
      break;
    case StreamKind::unfinished:
      deliveredUnfinished_.add(std::move(shared));
      break;
    case StreamKind::currentEntitlements:
      deliveredEntitlements_.push_back(std::move(shared));
      break;
  }
}

Settings LocalStore::settingsInEffect() const {
  std::shared_lock lock(mutex_);
  return settings_;
}

void LocalStore::changeSettings(const std::function<void(Settings&)>& change) {
  auto lock = exclusiveTurn();
  advanceLocked(clock_.now());  // renewals already due happen under the settings of their time
  changeSettingsLocked(change);
}

PurchaseDialogAnswer LocalStore::dialogAnswer() const {
  std::shared_lock lock(mutex_);
  return dialogAnswer_;
}

void LocalStore::setDialogAnswer(PurchaseDialogAnswer answer) {
  auto lock = exclusiveTurn();
  dialogAnswer_ = answer;
}

bool LocalStore::configurationDisablesDialogs() const {
  std::shared_lock lock(mutex_);
  return configurationDisablesDialogs_;
}

std::string LocalStore::appBundleID() const {
  std::shared_lock lock(mutex_);
  return bundleID_;
}

void LocalStore::setAppBundleID(const std::string& bundleID) {
  auto lock = exclusiveTurn();
  bundleID_ = bundleID;
}

std::string LocalStore::appTransactionID() const {
  std::shared_lock lock(mutex_);
  return appTransactionID_;
}

std::optional<std::int64_t> LocalStore::appAppleID() const {
  std::shared_lock lock(mutex_);
  return appAppleID_;
}

void LocalStore::setAppAppleID(std::optional<std::int64_t> id) {
  auto lock = exclusiveTurn();
  appAppleID_ = id;
}

void LocalStore::approveAskToBuyTransaction(std::uint64_t id) {
  auto lock = exclusiveTurn();
  const Date now = clock_.now();
  advanceLocked(now);
  if (!recordLocked(id, "approve").pendingAskToBuyConfirmation)
    throw std::invalid_argument("Transaction " + std::to_string(id) +
                                " is not waiting for Ask to Buy");
  const auto& approved = completeWaitingLocked(
      id, now, [](TransactionRecord& record) { record.pendingAskToBuyConfirmation = false; });
  // Under its new id when it moved to the end of the history.
  const std::uint64_t completedID = approved.transaction.id;
  publishLocked(resultLocked(approved));
  reportPurchaseLocked(completedID);
  scheduleLocked();
}

void LocalStore::declineAskToBuyTransaction(std::uint64_t id) {
  auto lock = exclusiveTurn();
  if (!recordLocked(id, "decline").pendingAskToBuyConfirmation)
    throw std::invalid_argument("Transaction " + std::to_string(id) +
                                " is not waiting for Ask to Buy");
  history_.erase(id);
}

void LocalStore::resolveIssueForTransaction(std::uint64_t id) {
  auto lock = exclusiveTurn();
  const Date now = clock_.now();
  advanceLocked(now);
  const TransactionRecord& record = recordLocked(id, "resolve");
  // The billing issue of a renewal, named by any transaction of the subscription: it renews now,
  // and later periods count from now.
  const TransactionRecord* latest =
      IsEffective(record) && record.transaction.subscriptionGroupID
          ? history_.latestSubscription(*record.transaction.subscriptionGroupID)
          : nullptr;
  if (latest && latest->billingRetryEndDate) {
    renewLocked(latest->transaction.id, now);
    scheduleLocked();
    return;
  }
  if (!record.hasPurchaseIssue)
    throw std::invalid_argument("Transaction " + std::to_string(id) + " has no purchase issue");
  const auto& resolved = completeWaitingLocked(
      id, now, [](TransactionRecord& record) { record.hasPurchaseIssue = false; });
  // Under its new id when it moved to the end of the history.
  const std::uint64_t completedID = resolved.transaction.id;
  publishLocked(resultLocked(resolved));
  reportPurchaseLocked(completedID);
  scheduleLocked();
}

TransactionRecord LocalStore::buyProduct(const std::string& productID,
                                         const ExternalPurchase& purchase) {
  PurchaseTerms request;
  request.quantity = purchase.quantity;
  request.appAccountToken = purchase.appAccountToken;
  request.inApp = false;
  request.familyShared = purchase.familyShared;
  request.codeOffer = purchase.codeOffer;
  if (purchase.promotionalOffer && purchase.winBackOffer)
    throw std::invalid_argument("A purchase takes one offer: a promotional or a win-back offer");
  if (purchase.promotionalOffer)
    request.namedOffer = {storekit::SubscriptionOfferType::promotional(),
                          *purchase.promotionalOffer};
  if (purchase.winBackOffer)
    request.namedOffer = {storekit::SubscriptionOfferType::winBack(), *purchase.winBackOffer};
  request.deviceVerification =
      DeviceVerification(deviceIdentifier_, request.deviceVerificationNonce);
  request.purchaseDate = purchase.purchaseDate;
  auto lock = purchaseTurn(productID);
  // Dated in the past, it enters the history here, after every purchase being signed.
  if (purchase.purchaseDate) settleLocked(lock);
  if (const auto& error = settings_.storeErrors[Index(StoreApi::offerCodeRedeem)];
      error && request.codeOffer)
    throw *error;
  const ProductDefinition& definition = definitionLocked(productID);
  if (purchase.familyShared && !definition.familyShareable)
    throw std::invalid_argument("Product " + Quoted(productID) + " is not family shareable");
  const Date now = clock_.now();
  const bool renewing = definition.type == storekit::ProductType::autoRenewable() &&
                        definition.subscriptionPeriod && definition.subscriptionGroupID;
  if (const auto& date = purchase.purchaseDate) {
    if (*date > now)
      throw std::out_of_range("The purchase date " + std::to_string(date->millisecondsSince1970()) +
                              " is later than store time " +
                              std::to_string(now.millisecondsSince1970()));
    // Its renewals up to now would overlap what the group already holds after that date.
    if (const TransactionRecord* latest =
            renewing ? history_.latestSubscription(*definition.subscriptionGroupID) : nullptr;
        latest &&
        (latest->transaction.purchaseDate > *date ||
         (IsEffective(*latest) && !IsRevoked(*latest) && AccessEnd(*latest).value_or(now) > *date)))
      throw std::invalid_argument("Cannot buy " + Quoted(productID) +
                                  " at that purchase date: its subscription group holds a "
                                  "subscription after it");
  }
  auto decision = decidePurchaseLocked(definition, request);
  const bool made = std::holds_alternative<purchase_decision::NewRecord>(decision);
  if (made && PurchaseReadsNoHistory(definition) && !purchase.purchaseDate)
    return *signOutside(lock, std::get<purchase_decision::NewRecord>(std::move(decision)).record,
                        true)
                .first;
  const auto answer = commitPurchaseLocked(std::move(decision), definition, request);
  const std::uint64_t id = answer.verification->transaction.id;
  if (made && renewing && purchase.purchaseDate) {
    if (purchase.cancelImmediately)
      endSubscriptionLocked(id, expiration_reason::autoRenewDisabled);
    else
      renewUntilLocked(id, now);
  }
  TransactionRecord bought = *history_.find(id);
  scheduleLocked();
  return bought;
}

void LocalStore::renewUntilLocked(std::uint64_t id, Date now) {
  // Bounds what one call makes (at a fast time rate a date far back holds many periods); a
  // subscription still behind then catches up as any late one does.
  constexpr int kMostRenewals = 10000;
  for (int attempt = 0; attempt < kMostRenewals; ++attempt) {
    const TransactionRecord& record = *history_.find(id);
    const auto due = RenewalDue(record);
    if (!record.autoRenewEnabled || !due || *due > now) return;
    // Entering billing retry, or ending, makes no renewal: the next turn reads what it changed.
    if (const auto renewal = attemptRenewalLocked(id, *due)) id = *renewal;
  }
}

void LocalStore::refundTransaction(std::uint64_t id, storekit::RevocationReason reason) {
  auto lock = exclusiveTurn();
  const Date now = clock_.now();
  advanceLocked(now);
  const TransactionRecord& record = recordLocked(id, "refund");
  if (!IsEffective(record))
    throw std::invalid_argument("Transaction " + std::to_string(id) + " is not complete");
  if (IsRevoked(record))
    throw std::invalid_argument("Transaction " + std::to_string(id) + " is already refunded");
  const auto& refunded = history_.update(id, [&](TransactionRecord& r) {
    r.transaction.revocationDate = now;
    r.transaction.revocationReason = reason;
    r.autoRenewEnabled = false;
    // A refund ends the subscription's renewal state with it.
    r.billingRetryEndDate.reset();
    r.gracePeriodExpirationDate.reset();
    r.priceIncrease.reset();
    r.priceIncreaseConsented = false;
    signLocked(r, now);
  });
  publishLocked(resultLocked(refunded));
  // What a family member was entitled to through Family Sharing is revoked, not refunded.
  reportLocked(refunded.transaction.ownershipType == storekit::OwnershipType::familyShared()
                   ? "REVOKE"
                   : "REFUND",
               std::nullopt, id);
  scheduleLocked();
}

void LocalStore::expireSubscription(const std::string& productID) {
  auto lock = exclusiveTurn();
  const Date now = clock_.now();
  advanceLocked(now);
  definitionLocked(productID);
  const TransactionRecord* running =
      history_.findLatest(productID, [&](const TransactionRecord& record) {
        const auto& t = record.transaction;
        if (!IsEffective(record) || IsRevoked(record) || !t.expirationDate) return false;
        return record.autoRenewEnabled || *t.expirationDate > now;
      });
  if (!running) throw std::invalid_argument("No active subscription to " + Quoted(productID));
  const std::uint64_t expired = running->transaction.id;
  history_.update(expired, [&](TransactionRecord& record) {
    record.autoRenewEnabled = false;
    record.billingRetryEndDate.reset();
    record.gracePeriodExpirationDate.reset();
    if (*record.transaction.expirationDate > now) {
      record.transaction.expirationDate = now;
      signLocked(record, now);
    }
  });
  reportLocked("EXPIRED", "VOLUNTARY", expired);
  scheduleLocked();
}

void LocalStore::forceRenewalOfSubscription(const std::string& productID) {
  auto lock = exclusiveTurn();
  const Date now = clock_.now();
  advanceLocked(now);
  definitionLocked(productID);
  const TransactionRecord* renewing = history_.latestRenewing(productID);
  if (!renewing) throw std::invalid_argument("No renewing subscription to " + Quoted(productID));
  // The renewal is attempted now: with billing issues on, it fails into billing retry.
  attemptRenewalLocked(renewing->transaction.id, now);
  scheduleLocked();
}

void LocalStore::setReceipt(const std::optional<storekit::Bytes>& data) { receipt_.replace(data); }

std::string LocalStore::rootCertificatePem() const {
  return SigningIdentity::shared().rootCertificatePem();
}

}  // namespace local_store
