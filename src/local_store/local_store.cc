#include "local_store/local_store.h"

#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "foundation/error_description.h"
#include "foundation/log.h"
#include "foundation/uuid.h"
#include "local_store/price_format.h"
#include "local_store/record_json.h"
#include "local_store/signing.h"

namespace local_store {
namespace {

using storekit::Date;
using storekit::StoreError;

// Renewals caught up in one step at most; a subscription further behind resumes from now.
constexpr int kMaxCatchUpRenewals = 100;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

[[noreturn]] void Unknown(const char* what, const std::string& id) {
  throw std::invalid_argument("Unknown " + std::string(what) + " " + Quoted(id));
}

StoreError PurchaseError(StoreError::PurchaseCode code, std::string description) {
  return StoreError(StoreError::Domain::purchase, code, std::move(description));
}

bool IsRevoked(const TransactionRecord& record) {
  return record.transaction.revocationDate.has_value();
}

// Counts as bought: not waiting for approval and not interrupted.
bool IsEffective(const TransactionRecord& record) {
  return !record.pendingAskToBuyConfirmation && !record.hasPurchaseIssue;
}

storekit::TransactionOfferType OfferTypeOf(const OfferDefinition& offer) {
  if (offer.type == storekit::SubscriptionOfferType::introductory())
    return storekit::TransactionOfferType::introductory();
  if (offer.type == storekit::SubscriptionOfferType::winBack())
    return storekit::TransactionOfferType::winBack();
  return storekit::TransactionOfferType::promotional();
}

// SHA-384 of the lower-case nonce text followed by the device identifier's text, as the App Store
// computes deviceVerification.
storekit::Bytes DeviceVerification(const storekit::Uuid& device, const storekit::Uuid& nonce) {
  std::string nonceText = foundation::FormatUuid(nonce);
  std::transform(nonceText.begin(), nonceText.end(), nonceText.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const std::string input = nonceText + foundation::FormatUuid(device);
  storekit::Bytes digest(SHA384_DIGEST_LENGTH);
  SHA384(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  return digest;
}

// A store error without a text of its own reads as Apple platforms word it.
StoreError WithDescription(const StoreError& error) {
  const bool storeKit = error.domain() == StoreError::Domain::storeKit;
  return StoreError(
      error.domain(), error.code(),
      foundation::GenericErrorDescription(
          storeKit ? "StoreKit.StoreKitError" : "StoreKit.Product.PurchaseError", error.code()));
}

std::string VerificationDescription(const std::string& caseName) {
  return "The transaction failed verification (" + caseName + ").";
}

std::shared_ptr<storekit::TransactionStream> FinishedStream(
    const std::vector<storekit::VerificationResult>& results) {
  auto stream = storekit::TransactionStream::make();
  for (const auto& result : results) stream->yield(result);
  stream->finish();
  return stream;
}

}  // namespace

struct LocalStore::PurchaseRequest {
  std::int64_t quantity = 1;
  std::optional<storekit::PromotionalOfferOption> promotionalOffer;
  std::optional<storekit::Uuid> appAccountToken;
  bool askToBuy = false;
  bool inApp = true;  // made through purchase(): answered to the app, not repeated on updates
  bool familyShared = false;
};

LocalStore& LocalStore::shared() {
  // Never destroyed: stream readers and background tasks may still reach it at exit.
  static LocalStore* store = new LocalStore();
  return *store;
}

LocalStore::LocalStore() : deviceIdentifier_(foundation::RandomUuid()) {}

LocalStore::~LocalStore() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    removeReceiptLocked();
  }
  timerWake_.notify_all();
  if (timer_.joinable()) timer_.join();
}

// --- Store interface ---------------------------------------------------------------------------

std::vector<storekit::Product> LocalStore::products(const std::vector<std::string>& identifiers) {
  std::lock_guard lock(mutex_);
  advanceLocked(Date::now());
  if (const auto& error = settings_.storeErrors[0]) throw *error;
  std::vector<storekit::Product> result;
  std::vector<std::string> seen;
  for (const auto& id : identifiers) {
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) continue;
    for (const auto& definition : configuration_.products) {
      if (definition.id != id) continue;
      result.push_back(makeProductLocked(definition));
      seen.push_back(id);
      break;
    }
  }
  return result;
}

storekit::PurchaseResult LocalStore::purchase(
    const storekit::Product& product, const std::vector<storekit::PurchaseOption>& options) {
  std::lock_guard lock(mutex_);
  advanceLocked(Date::now());
  if (const auto& error = settings_.storeErrors[1]) throw *error;
  const ProductDefinition* definition = nullptr;
  for (const auto& candidate : configuration_.products)
    if (candidate.id == product.id) definition = &candidate;
  if (!definition)
    throw PurchaseError(StoreError::productUnavailable,
                        "The product " + Quoted(product.id) + " is not available.");
  PurchaseRequest request;
  for (const auto& option : options) {
    if (auto* quantity = std::get_if<storekit::QuantityOption>(&option))
      request.quantity = quantity->quantity;
    else if (auto* offer = std::get_if<storekit::PromotionalOfferOption>(&option))
      request.promotionalOffer = *offer;
    else if (auto* token = std::get_if<storekit::AppAccountTokenOption>(&option))
      request.appAccountToken = token->token;
    else if (auto* askToBuy = std::get_if<storekit::SimulatesAskToBuyInSandboxOption>(&option))
      request.askToBuy = askToBuy->enabled;
  }
  auto result = purchaseLocked(*definition, request);
  scheduleLocked();
  return result;
}

std::shared_ptr<storekit::TransactionStream> LocalStore::updates() {
  auto stream = storekit::TransactionStream::make();
  std::lock_guard lock(mutex_);
  advanceLocked(Date::now());
  std::erase_if(updateReaders_, [](const std::weak_ptr<storekit::TransactionStream>& reader) {
    auto open = reader.lock();
    return !open || open->isTerminated();
  });
  updateReaders_.push_back(stream);
  return stream;
}

std::shared_ptr<storekit::TransactionStream> LocalStore::unfinished() {
  std::lock_guard lock(mutex_);
  advanceLocked(Date::now());
  std::vector<storekit::VerificationResult> results;
  for (const auto& record : history_)
    if (!record.finished && IsEffective(record)) results.push_back(resultLocked(record));
  results.insert(results.end(), deliveredUnfinished_.begin(), deliveredUnfinished_.end());
  return FinishedStream(results);
}

std::shared_ptr<storekit::TransactionStream> LocalStore::currentEntitlements() {
  std::lock_guard lock(mutex_);
  const Date now = Date::now();
  advanceLocked(now);
  std::vector<storekit::VerificationResult> results;
  std::vector<std::string> groupsDone;
  for (std::size_t i = 0; i < history_.size(); ++i) {
    const TransactionRecord& record = history_[i];
    const storekit::Transaction& t = record.transaction;
    if (!IsEffective(record) || IsRevoked(record)) continue;
    if (t.productType == storekit::ProductType::nonRenewable()) {
      results.push_back(resultLocked(record));
    } else if (t.productType == storekit::ProductType::nonConsumable()) {
      // The latest purchase of each non-consumable stands for it.
      bool later = false;
      for (std::size_t j = i + 1; j < history_.size(); ++j)
        later |= history_[j].transaction.productID == t.productID && IsEffective(history_[j]) &&
                 !IsRevoked(history_[j]);
      if (!later) results.push_back(resultLocked(record));
    } else if (t.productType == storekit::ProductType::autoRenewable() && t.subscriptionGroupID) {
      const std::string& group = *t.subscriptionGroupID;
      if (std::find(groupsDone.begin(), groupsDone.end(), group) != groupsDone.end()) continue;
      groupsDone.push_back(group);
      if (auto active = activeSubscriptionLocked(group, now))
        results.push_back(resultLocked(history_[*active]));
    }
  }
  results.insert(results.end(), deliveredEntitlements_.begin(), deliveredEntitlements_.end());
  return FinishedStream(results);
}

void LocalStore::finish(const storekit::Transaction& transaction) {
  std::lock_guard lock(mutex_);
  for (auto& record : history_)
    if (record.transaction.id == transaction.id) record.finished = true;
  std::erase_if(deliveredUnfinished_, [&](const storekit::VerificationResult& result) {
    return result.transaction.id == transaction.id;
  });
}

bool LocalStore::isEligibleForIntroOffer(const std::string& subscriptionGroupID) {
  std::lock_guard lock(mutex_);
  advanceLocked(Date::now());
  return std::none_of(history_.begin(), history_.end(), [&](const TransactionRecord& record) {
    return IsEffective(record) && record.transaction.subscriptionGroupID == subscriptionGroupID &&
           record.transaction.productType == storekit::ProductType::autoRenewable();
  });
}

std::optional<std::string> LocalStore::appStoreReceiptPath() {
  std::lock_guard lock(mutex_);
  return receiptPath_;
}

// --- Control API -------------------------------------------------------------------------------

void LocalStore::loadConfiguration(const nlohmann::json& json) {
  Configuration configuration = ReadConfiguration(json);
  if (!StorefrontCurrency(configuration.settings.storefront))
    throw std::invalid_argument(
        "/settings/_storefront: " + Quoted(configuration.settings.storefront) +
        " is not an ISO 3166-1 alpha-3 country code");
  for (auto& error : configuration.settings.storeErrors)
    if (error && error->localizedDescription().empty()) error = WithDescription(*error);
  if (auto& error = configuration.settings.verificationError;
      error && error->localizedDescription.empty())
    error->localizedDescription = VerificationDescription(error->rawValue);
  std::lock_guard lock(mutex_);
  configuration_ = std::move(configuration);
  settings_ = configuration_.settings;
  dialogAnswer_ = PurchaseDialogAnswer::confirm;
  clearTransactionsLocked();
  removeReceiptLocked();
  scheduleLocked();
}

void LocalStore::resetToDefaultState() {
  std::lock_guard lock(mutex_);
  settings_ = configuration_.settings;
  dialogAnswer_ = PurchaseDialogAnswer::confirm;
  clearTransactionsLocked();
  removeReceiptLocked();
  scheduleLocked();
}

void LocalStore::clearTransactions() {
  std::lock_guard lock(mutex_);
  clearTransactionsLocked();
  scheduleLocked();
}

std::vector<storekit::VerificationResult> LocalStore::allTransactions() const {
  std::lock_guard lock(mutex_);
  std::vector<storekit::VerificationResult> results;
  for (const auto& record : history_) results.push_back(resultLocked(record));
  return results;
}

std::vector<TransactionRecord> LocalStore::transactionRecords() const {
  std::lock_guard lock(mutex_);
  return history_;
}

void LocalStore::deleteTransaction(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(history_.begin(), history_.end(),
                         [&](const TransactionRecord& r) { return r.transaction.id == id; });
  if (it == history_.end()) Unknown("transaction", std::to_string(id));
  history_.erase(it);
  scheduleLocked();
}

std::uint64_t LocalStore::newTransactionID() {
  std::lock_guard lock(mutex_);
  return nextTransactionID_++;
}

storekit::VerificationResult LocalStore::signedResult(
    storekit::Transaction transaction, std::optional<storekit::VerificationError> error) const {
  if (error && error->localizedDescription.empty())
    error->localizedDescription = VerificationDescription(error->rawValue);
  TransactionRecord record;
  {
    std::lock_guard lock(mutex_);
    record.storefront = settings_.storefront;
    record.currencyCode = StorefrontCurrency(settings_.storefront).value_or("USD");
    record.environment = settings_.environment;
  }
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
  std::lock_guard lock(mutex_);
  switch (stream) {
    case StreamKind::updates:
      publishLocked(result);
      break;
    case StreamKind::unfinished:
      deliveredUnfinished_.push_back(result);
      break;
    case StreamKind::currentEntitlements:
      deliveredEntitlements_.push_back(result);
      break;
  }
}

void LocalStore::setSimulatedError(StoreApi api, std::optional<StoreError> error) {
  if (api == StoreApi::verification)
    throw std::invalid_argument("verification fails with a verification error, not a store error");
  if (error && error->localizedDescription().empty()) error = WithDescription(*error);
  std::lock_guard lock(mutex_);
  settings_.storeErrors[api == StoreApi::loadProducts ? 0 : 1] = std::move(error);
}

std::optional<StoreError> LocalStore::simulatedError(StoreApi api) const {
  if (api == StoreApi::verification) return std::nullopt;
  std::lock_guard lock(mutex_);
  return settings_.storeErrors[api == StoreApi::loadProducts ? 0 : 1];
}

void LocalStore::setSimulatedVerificationError(std::optional<storekit::VerificationError> error) {
  if (error && error->localizedDescription.empty())
    error->localizedDescription = VerificationDescription(error->rawValue);
  std::lock_guard lock(mutex_);
  settings_.verificationError = std::move(error);
}

std::optional<storekit::VerificationError> LocalStore::simulatedVerificationError() const {
  std::lock_guard lock(mutex_);
  return settings_.verificationError;
}

std::string LocalStore::storefront() const {
  std::lock_guard lock(mutex_);
  return settings_.storefront;
}

void LocalStore::setStorefront(const std::string& storefront) {
  if (!StorefrontCurrency(storefront))
    throw std::invalid_argument(Quoted(storefront) + " is not an ISO 3166-1 alpha-3 country code");
  std::lock_guard lock(mutex_);
  settings_.storefront = storefront;
}

std::string LocalStore::locale() const {
  std::lock_guard lock(mutex_);
  return settings_.locale;
}

void LocalStore::setLocale(const std::string& locale) {
  if (locale.empty() ||
      locale.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                               "0123456789_-") != std::string::npos)
    throw std::invalid_argument(Quoted(locale) + " is not a locale identifier");
  std::lock_guard lock(mutex_);
  settings_.locale = locale;
}

bool LocalStore::askToBuyEnabled() const {
  std::lock_guard lock(mutex_);
  return settings_.askToBuyEnabled;
}

void LocalStore::setAskToBuyEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  settings_.askToBuyEnabled = enabled;
}

bool LocalStore::interruptedPurchasesEnabled() const {
  std::lock_guard lock(mutex_);
  return settings_.interruptedPurchasesEnabled;
}

void LocalStore::setInterruptedPurchasesEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  settings_.interruptedPurchasesEnabled = enabled;
}

TimeRate LocalStore::timeRate() const {
  std::lock_guard lock(mutex_);
  return settings_.timeRate;
}

void LocalStore::setTimeRate(const TimeRate& rate) {
  std::lock_guard lock(mutex_);
  advanceLocked(Date::now());  // periods already begun keep the length they began with
  settings_.timeRate = rate;
}

PurchaseDialogAnswer LocalStore::purchaseDialogAnswer() const {
  std::lock_guard lock(mutex_);
  return dialogAnswer_;
}

void LocalStore::setPurchaseDialogAnswer(PurchaseDialogAnswer answer) {
  std::lock_guard lock(mutex_);
  dialogAnswer_ = answer;
}

StoreEnvironment LocalStore::environment() const {
  std::lock_guard lock(mutex_);
  return settings_.environment;
}

void LocalStore::setEnvironment(StoreEnvironment environment) {
  std::lock_guard lock(mutex_);
  settings_.environment = environment;
}

std::string LocalStore::appBundleID() const {
  std::lock_guard lock(mutex_);
  return bundleID_;
}

void LocalStore::setAppBundleID(const std::string& bundleID) {
  std::lock_guard lock(mutex_);
  bundleID_ = bundleID;
}

void LocalStore::approveAskToBuyTransaction(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const Date now = Date::now();
  advanceLocked(now);
  TransactionRecord& record = recordLocked(id, "approve");
  if (!record.pendingAskToBuyConfirmation)
    throw std::invalid_argument("Transaction " + std::to_string(id) +
                                " is not waiting for Ask to Buy");
  const std::size_t index = static_cast<std::size_t>(&record - history_.data());
  activateLocked(index, now);
  history_[index].pendingAskToBuyConfirmation = false;
  publishLocked(resultLocked(history_[index]));
  scheduleLocked();
}

void LocalStore::declineAskToBuyTransaction(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  TransactionRecord& record = recordLocked(id, "decline");
  if (!record.pendingAskToBuyConfirmation)
    throw std::invalid_argument("Transaction " + std::to_string(id) +
                                " is not waiting for Ask to Buy");
  history_.erase(history_.begin() + (&record - history_.data()));
}

void LocalStore::resolveIssueForTransaction(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  const Date now = Date::now();
  advanceLocked(now);
  TransactionRecord& record = recordLocked(id, "resolve");
  if (!record.hasPurchaseIssue)
    throw std::invalid_argument("Transaction " + std::to_string(id) + " has no purchase issue");
  const std::size_t index = static_cast<std::size_t>(&record - history_.data());
  activateLocked(index, now);
  history_[index].hasPurchaseIssue = false;
  publishLocked(resultLocked(history_[index]));
  scheduleLocked();
}

TransactionRecord LocalStore::buyProduct(const std::string& productID,
                                         const ExternalPurchase& purchase) {
  std::lock_guard lock(mutex_);
  advanceLocked(Date::now());
  const ProductDefinition& definition = definitionLocked(productID);
  if (purchase.familyShared && !definition.familyShareable)
    throw std::invalid_argument("Product " + Quoted(productID) + " is not family shareable");
  PurchaseRequest request;
  request.quantity = purchase.quantity;
  request.appAccountToken = purchase.appAccountToken;
  request.inApp = false;
  request.familyShared = purchase.familyShared;
  purchaseLocked(definition, request);
  scheduleLocked();
  return history_.back();
}

void LocalStore::refundTransaction(std::uint64_t id, storekit::RevocationReason reason) {
  std::lock_guard lock(mutex_);
  const Date now = Date::now();
  advanceLocked(now);
  TransactionRecord& record = recordLocked(id, "refund");
  if (!IsEffective(record))
    throw std::invalid_argument("Transaction " + std::to_string(id) + " is not complete");
  if (IsRevoked(record))
    throw std::invalid_argument("Transaction " + std::to_string(id) + " is already refunded");
  record.transaction.revocationDate = now;
  record.transaction.revocationReason = reason;
  record.autoRenewEnabled = false;
  signLocked(record, now);
  publishLocked(resultLocked(record));
  scheduleLocked();
}

void LocalStore::expireSubscription(const std::string& productID) {
  std::lock_guard lock(mutex_);
  const Date now = Date::now();
  advanceLocked(now);
  definitionLocked(productID);
  for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
    TransactionRecord& record = *it;
    const auto& t = record.transaction;
    if (t.productID != productID || !IsEffective(record) || IsRevoked(record) || !t.expirationDate)
      continue;
    if (!record.autoRenewEnabled && *t.expirationDate <= now) continue;
    record.autoRenewEnabled = false;
    if (*record.transaction.expirationDate > now) {
      record.transaction.expirationDate = now;
      signLocked(record, now);
    }
    scheduleLocked();
    return;
  }
  throw std::invalid_argument("No active subscription to " + Quoted(productID));
}

void LocalStore::forceRenewalOfSubscription(const std::string& productID) {
  std::lock_guard lock(mutex_);
  const Date now = Date::now();
  advanceLocked(now);
  definitionLocked(productID);
  for (std::size_t i = history_.size(); i-- > 0;) {
    const TransactionRecord& record = history_[i];
    if (record.transaction.productID != productID || !record.autoRenewEnabled ||
        !IsEffective(record) || IsRevoked(record))
      continue;
    renewLocked(i, now);
    scheduleLocked();
    return;
  }
  throw std::invalid_argument("No renewing subscription to " + Quoted(productID));
}

void LocalStore::setReceipt(const std::optional<storekit::Bytes>& data) {
  std::lock_guard lock(mutex_);
  removeReceiptLocked();
  if (!data) return;
  std::string path =
      (std::filesystem::temp_directory_path() / "local-store-receipt-XXXXXX").string();
  const int fd = mkstemp(path.data());  // private: mode 0600
  if (fd < 0)
    throw std::runtime_error("cannot create a receipt file: " + std::string(std::strerror(errno)));
  std::size_t written = 0;
  while (written < data->size()) {
    const ssize_t n = ::write(fd, data->data() + written, data->size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(path.c_str());
      throw std::runtime_error("cannot write the receipt file: " +
                               std::string(std::strerror(error)));
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  receiptPath_ = path;
}

std::string LocalStore::rootCertificatePem() const {
  return SigningIdentity::shared().rootCertificatePem();
}

// --- Internals ---------------------------------------------------------------------------------

const ProductDefinition& LocalStore::definitionLocked(const std::string& productID) const {
  for (const auto& definition : configuration_.products)
    if (definition.id == productID) return definition;
  Unknown("product identifier", productID);
}

TransactionRecord& LocalStore::recordLocked(std::uint64_t id, const char* action) {
  for (auto& record : history_)
    if (record.transaction.id == id) return record;
  throw std::invalid_argument("Cannot " + std::string(action) + ": unknown transaction " +
                              std::to_string(id));
}

storekit::Product LocalStore::makeProductLocked(const ProductDefinition& definition) const {
  const std::string& locale = settings_.locale;
  const std::string currency = StorefrontCurrency(settings_.storefront).value_or("USD");
  storekit::Product product;
  product.id = definition.id;
  product.type = definition.type;
  // The localization for the locale, else one of its language, else the first.
  const Localization* chosen = nullptr;
  const std::string language = locale.substr(0, locale.find_first_of("_-"));
  for (const auto& l : definition.localizations)
    if (l.locale == locale) chosen = &l;
  for (const auto& l : definition.localizations)
    if (!chosen && l.locale.substr(0, l.locale.find_first_of("_-")) == language) chosen = &l;
  if (!chosen && !definition.localizations.empty()) chosen = &definition.localizations.front();
  product.displayName = chosen ? chosen->displayName : definition.referenceName;
  product.description = chosen ? chosen->description : "";
  product.price = definition.price;
  product.displayPrice = FormatPrice(definition.price, currency, locale);
  product.priceFormatStyle = {currency, locale};
  product.isFamilyShareable = definition.familyShareable;
  if (definition.subscriptionPeriod && definition.subscriptionGroupID) {
    auto offer = [&](const OfferDefinition& o) {
      return storekit::SubscriptionOffer{
          o.id,     o.type,        o.price,      FormatPrice(o.price, currency, locale),
          o.period, o.periodCount, o.paymentMode};
    };
    storekit::SubscriptionInfo info;
    info.subscriptionGroupID = *definition.subscriptionGroupID;
    info.subscriptionPeriod = *definition.subscriptionPeriod;
    if (definition.introductoryOffer) info.introductoryOffer = offer(*definition.introductoryOffer);
    for (const auto& o : definition.promotionalOffers) info.promotionalOffers.push_back(offer(o));
    for (const auto& o : definition.winBackOffers) info.winBackOffers.push_back(offer(o));
    product.subscription = std::move(info);
  }
  const std::string json = ProductPayload(definition, product, settings_).dump();
  product.jsonRepresentation.assign(json.begin(), json.end());
  return product;
}

std::optional<std::size_t> LocalStore::activeSubscriptionLocked(
    const std::string& groupID, Date now, std::optional<std::size_t> except) const {
  for (std::size_t i = history_.size(); i-- > 0;) {
    if (except && *except == i) continue;
    const TransactionRecord& record = history_[i];
    const auto& t = record.transaction;
    if (t.subscriptionGroupID != groupID ||
        t.productType != storekit::ProductType::autoRenewable() || !IsEffective(record) ||
        IsRevoked(record) || t.isUpgraded || !t.expirationDate)
      continue;
    if (*t.expirationDate > now && t.purchaseDate <= now) return i;
  }
  return std::nullopt;
}

storekit::PurchaseResult LocalStore::purchaseLocked(const ProductDefinition& definition,
                                                    const PurchaseRequest& request) {
  const Date now = Date::now();
  const bool consumable = definition.type == storekit::ProductType::consumable();
  if (request.quantity < 1 || request.quantity > (consumable ? kMostItemsPerPurchase : 1))
    throw PurchaseError(StoreError::invalidQuantity,
                        "The quantity " + std::to_string(request.quantity) + " is not valid for " +
                            Quoted(definition.id) + ".");
  if (request.inApp && dialogAnswer_ == PurchaseDialogAnswer::cancel)
    return storekit::PurchaseResult::userCancelled();

  const bool renewing = definition.type == storekit::ProductType::autoRenewable() &&
                        definition.subscriptionPeriod && definition.subscriptionGroupID;
  const std::string group = definition.subscriptionGroupID.value_or("");
  std::optional<std::size_t> active;
  if (renewing) active = activeSubscriptionLocked(group, now);
  // The subscription now running in the group, if any (what an offer's eligibility depends on).
  const storekit::Transaction* current = active ? &history_[*active].transaction : nullptr;
  const bool subscribedBefore =
      renewing && std::any_of(history_.begin(), history_.end(), [&](const auto& r) {
        return IsEffective(r) && r.transaction.subscriptionGroupID == group;
      });

  std::optional<OfferDefinition> offer;
  if (request.promotionalOffer) {
    const auto& option = *request.promotionalOffer;
    if (option.offerID.empty() || option.keyID.empty() || option.signature.empty())
      throw PurchaseError(
          StoreError::missingOfferParameters,
          "The promotional offer lacks its identifier, key identifier or signature.");
    for (const auto& o : definition.promotionalOffers)
      if (o.id == option.offerID) offer = o;
    for (const auto& o : definition.winBackOffers)
      if (!offer && o.id == option.offerID) offer = o;
    if (!offer)
      throw PurchaseError(StoreError::invalidOfferIdentifier,
                          Quoted(definition.id) + " has no offer " + Quoted(option.offerID) + ".");
    if (const auto& key = configuration_.offerSigningKey;
        key && !key->verifies(option, bundleID_, definition.id, request.appAccountToken, now))
      throw PurchaseError(
          StoreError::invalidOfferSignature,
          "The signature of the offer " + Quoted(option.offerID) + " is not valid.");
    bool eligible = true;
    if (offer->type == storekit::SubscriptionOfferType::winBack()) {
      eligible = subscribedBefore && !current;  // only for subscribers who have lapsed
    } else if (current) {
      eligible = !(current->productID == definition.id && current->offerID == option.offerID);
    }
    if (!eligible)
      throw PurchaseError(
          StoreError::ineligibleForOffer,
          "The customer is not eligible for the offer " + Quoted(option.offerID) + ".");
  } else if (renewing && definition.introductoryOffer && !subscribedBefore) {
    offer = definition.introductoryOffer;
  }

  // What StoreKit answers with the transaction already owned.
  if (request.inApp && definition.type == storekit::ProductType::nonConsumable()) {
    for (std::size_t i = history_.size(); i-- > 0;)
      if (history_[i].transaction.productID == definition.id && IsEffective(history_[i]) &&
          !IsRevoked(history_[i]))
        return storekit::PurchaseResult::success(resultLocked(history_[i]));
  }
  if (request.inApp && current && !request.promotionalOffer && current->productID == definition.id)
    return storekit::PurchaseResult::success(resultLocked(history_[*active]));

  TransactionRecord record;
  storekit::Transaction& t = record.transaction;
  t.id = nextTransactionID_++;
  t.originalID = t.id;
  t.productID = definition.id;
  t.productType = definition.type;
  t.subscriptionGroupID = definition.subscriptionGroupID;
  t.appBundleID = bundleID_;
  t.purchaseDate = now;
  t.originalPurchaseDate = now;
  t.purchasedQuantity = request.quantity;
  t.ownershipType = request.familyShared ? storekit::OwnershipType::familyShared()
                                         : storekit::OwnershipType::purchased();
  t.appAccountToken = request.appAccountToken;
  t.deviceVerificationNonce = foundation::RandomUuid();
  t.deviceVerification = DeviceVerification(deviceIdentifier_, t.deviceVerificationNonce);
  if (renewing) t.webOrderLineItemID = std::to_string(nextWebOrderLineItemID_++);
  if (offer) {
    t.offerType = OfferTypeOf(*offer);
    if (offer->type != storekit::SubscriptionOfferType::introductory()) t.offerID = offer->id;
  }
  record.offer = offer;
  record.price = offer ? offer->price : definition.price;
  record.currencyCode = StorefrontCurrency(settings_.storefront).value_or("USD");
  record.storefront = settings_.storefront;
  record.transactionReason = "PURCHASE";
  record.pendingAskToBuyConfirmation =
      request.inApp && (request.askToBuy || settings_.askToBuyEnabled);
  record.hasPurchaseIssue =
      request.inApp && !record.pendingAskToBuyConfirmation && settings_.interruptedPurchasesEnabled;
  history_.push_back(std::move(record));
  const std::size_t index = history_.size() - 1;
  if (!IsEffective(history_[index])) {
    signLocked(history_[index], now);
    return storekit::PurchaseResult::pending();
  }
  activateLocked(index, now);
  auto result = resultLocked(history_[index]);
  if (!request.inApp) publishLocked(result);
  return storekit::PurchaseResult::success(std::move(result));
}

// Makes the transaction at `index` take effect now: its dates, its place in its subscription
// group (a subscription to another product of the group is upgraded), and its signature.
void LocalStore::activateLocked(std::size_t index, Date now) {
  storekit::Transaction& t = history_[index].transaction;
  t.purchaseDate = now;
  if (t.originalID == t.id) t.originalPurchaseDate = now;
  const ProductDefinition* definition = nullptr;
  for (const auto& candidate : configuration_.products)
    if (candidate.id == t.productID) definition = &candidate;
  if (definition && definition->subscriptionPeriod && t.subscriptionGroupID &&
      t.productType == storekit::ProductType::autoRenewable()) {
    const std::string group = *t.subscriptionGroupID;
    if (auto active = activeSubscriptionLocked(group, now, index)) {
      TransactionRecord& previous = history_[*active];
      previous.autoRenewEnabled = false;
      if (previous.transaction.productID != t.productID) {
        previous.transaction.isUpgraded = true;
        signLocked(previous, now);
        publishLocked(resultLocked(previous));
      }
    }
    // A subscription group keeps one original transaction per customer.
    for (std::size_t i = 0; i < history_.size(); ++i) {
      if (i == index || !IsEffective(history_[i]) ||
          history_[i].transaction.subscriptionGroupID != group)
        continue;
      t.originalID = history_[i].transaction.originalID;
      t.originalPurchaseDate = history_[i].transaction.originalPurchaseDate;
      break;
    }
    TransactionRecord& record = history_[index];
    const auto& offer = record.offer;
    if (offer && offer->paymentMode == storekit::PaymentMode::payUpFront()) {
      t.expirationDate = Date::fromMilliseconds(
          now.millisecondsSince1970() +
          settings_.timeRate.durationMillis(offer->period, offer->periodCount, now));
      record.offerPeriodsLeft = 0;
    } else if (offer) {
      t.expirationDate = Date::fromMilliseconds(
          now.millisecondsSince1970() + settings_.timeRate.durationMillis(offer->period, 1, now));
      record.offerPeriodsLeft = offer->periodCount - 1;
    } else {
      t.expirationDate = Date::fromMilliseconds(
          now.millisecondsSince1970() +
          settings_.timeRate.durationMillis(*definition->subscriptionPeriod, 1, now));
    }
    record.autoRenewEnabled = true;
  }
  signLocked(history_[index], now);
}

// The next period of the subscription whose latest transaction is at `index`, from `start`.
bool LocalStore::renewLocked(std::size_t index, Date start) {
  const ProductDefinition* definition = nullptr;
  for (const auto& candidate : configuration_.products)
    if (candidate.id == history_[index].transaction.productID) definition = &candidate;
  history_[index].autoRenewEnabled = false;
  if (!definition || !definition->subscriptionPeriod) return false;

  TransactionRecord next = history_[index];
  storekit::Transaction& t = next.transaction;
  t.id = nextTransactionID_++;
  t.webOrderLineItemID = std::to_string(nextWebOrderLineItemID_++);
  t.purchaseDate = start;
  t.revocationDate.reset();
  t.revocationReason.reset();
  t.isUpgraded = false;
  t.deviceVerificationNonce = foundation::RandomUuid();
  t.deviceVerification = DeviceVerification(deviceIdentifier_, t.deviceVerificationNonce);
  next.finished = false;
  next.transactionReason = "RENEWAL";
  storekit::SubscriptionPeriod period = *definition->subscriptionPeriod;
  if (next.offer && next.offerPeriodsLeft > 0) {
    --next.offerPeriodsLeft;
    period = next.offer->period;
  } else {
    next.offer.reset();
    next.offerPeriodsLeft = 0;
    t.offerType.reset();
    t.offerID.reset();
    next.price = definition->price;
  }
  t.expirationDate = Date::fromMilliseconds(start.millisecondsSince1970() +
                                            settings_.timeRate.durationMillis(period, 1, start));
  next.autoRenewEnabled = true;
  history_.push_back(std::move(next));
  TransactionRecord& renewal = history_.back();
  signLocked(renewal, std::max(start, Date::now()));
  publishLocked(resultLocked(renewal));
  return true;
}

void LocalStore::advanceLocked(Date now) {
  for (std::size_t i = 0; i < history_.size(); ++i) {
    std::size_t current = i;
    for (int round = 0;; ++round) {
      const TransactionRecord& record = history_[current];
      if (!record.autoRenewEnabled || !IsEffective(record) || IsRevoked(record) ||
          !record.transaction.expirationDate || *record.transaction.expirationDate > now)
        break;
      const Date start = round < kMaxCatchUpRenewals ? *record.transaction.expirationDate : now;
      if (!renewLocked(current, start)) break;
      current = history_.size() - 1;
    }
  }
  std::optional<Date> due;
  for (const auto& record : history_)
    if (record.autoRenewEnabled && IsEffective(record) && record.transaction.expirationDate)
      due = due ? std::min(*due, *record.transaction.expirationDate)
                : *record.transaction.expirationDate;
  nextDue_ = due;
}

void LocalStore::scheduleLocked() {
  advanceLocked(Date::now());
  if (nextDue_ && !timer_.joinable()) timer_ = std::thread([this] { runTimer(); });
  timerWake_.notify_all();
}

void LocalStore::runTimer() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (nextDue_) {
      // The clock counts nanoseconds in 64 bits, up to the year 2262; a renewal due later than
      // a day from now is waited for a day at a time.
      constexpr std::int64_t kDayMillis = 24 * 3600 * 1000;
      const auto due = std::chrono::system_clock::time_point(std::chrono::milliseconds(std::min(
          nextDue_->millisecondsSince1970(), Date::now().millisecondsSince1970() + kDayMillis)));
      timerWake_.wait_until(lock, due);
    } else {
      timerWake_.wait(lock);
    }
    if (stopping_) break;
    try {
      advanceLocked(Date::now());
    } catch (const std::exception& error) {
      // No one waits on this thread to hear of it. The renewals that are due wait for the next
      // store call, which catches up and hands the failure to its caller.
      nextDue_.reset();
      foundation::Log(std::string("local store: renewals failed: ") + error.what());
    }
  }
}

void LocalStore::signLocked(TransactionRecord& record, Date signedAt) {
  record.transaction.signedDate = signedAt;
  record.environment = settings_.environment;
  record.transaction.jsonRepresentation.clear();
  const std::string json = TransactionPayload(record).dump();
  record.transaction.jsonRepresentation.assign(json.begin(), json.end());
  record.jwsRepresentation = SigningIdentity::shared().sign(json);
}

storekit::VerificationResult LocalStore::resultLocked(const TransactionRecord& record) const {
  return {record.transaction, settings_.verificationError, record.jwsRepresentation};
}

void LocalStore::publishLocked(const storekit::VerificationResult& result) {
  std::erase_if(updateReaders_, [&](const std::weak_ptr<storekit::TransactionStream>& reader) {
    auto open = reader.lock();
    if (!open || open->isTerminated()) return true;
    open->yield(result);
    return false;
  });
}

void LocalStore::clearTransactionsLocked() {
  history_.clear();
  deliveredUnfinished_.clear();
  deliveredEntitlements_.clear();
}

void LocalStore::removeReceiptLocked() {
  if (receiptPath_) ::unlink(receiptPath_->c_str());
  receiptPath_.reset();
}

}  // namespace local_store

namespace storekit {
Store& Store::shared() { return local_store::LocalStore::shared(); }
}  // namespace storekit
