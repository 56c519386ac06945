#pragma once

// What corvane needs of StoreKit 2, as plain C++. The records mirror StoreKit's own; enumerations
// that StoreKit models with raw values keep those raw values (texts or integers), so a store can
// deliver a value that no mapping knows. The platform's implementation is the local store
// (src/local_store) on Linux.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/base64.h"
#include "foundation/date.h"
#include "foundation/decimal.h"
#include "foundation/shared_value.h"
#include "foundation/uuid.h"
#include "tasks/async_stream.h"

namespace storekit {

using foundation::Bytes;
using foundation::Date;
using foundation::Decimal;
using foundation::SharedBytes;
using foundation::SharedString;
using foundation::Uuid;

// An enumeration with an open set of raw values, as StoreKit's RawRepresentable structs.
template <class Tag, class Raw>
struct RawEnum {
  Raw rawValue;
  bool operator==(const RawEnum&) const = default;
};

struct ProductTypeTag {};
// Product.ProductType; raw values "Consumable", "Non-Consumable", "Non-Renewable",
// "Auto-Renewable Subscription".
struct ProductType : RawEnum<ProductTypeTag, std::string> {
  static ProductType consumable() { return {{"Consumable"}}; }
  static ProductType nonConsumable() { return {{"Non-Consumable"}}; }
  static ProductType nonRenewable() { return {{"Non-Renewable"}}; }
  static ProductType autoRenewable() { return {{"Auto-Renewable Subscription"}}; }
};

struct SubscriptionOfferTypeTag {};
// Product.SubscriptionOffer.OfferType.
struct SubscriptionOfferType : RawEnum<SubscriptionOfferTypeTag, std::string> {
  static SubscriptionOfferType introductory() { return {{"introductory"}}; }
  static SubscriptionOfferType promotional() { return {{"promotional"}}; }
  static SubscriptionOfferType winBack() { return {{"winBack"}}; }
};

struct PaymentModeTag {};
// Product.SubscriptionOffer.PaymentMode.
struct PaymentMode : RawEnum<PaymentModeTag, std::string> {
  static PaymentMode freeTrial() { return {{"FreeTrial"}}; }
  static PaymentMode payAsYouGo() { return {{"PayAsYouGo"}}; }
  static PaymentMode payUpFront() { return {{"PayUpFront"}}; }
};

struct PeriodUnitTag {};
// Product.SubscriptionPeriod.Unit.
struct PeriodUnit : RawEnum<PeriodUnitTag, std::string> {
  static PeriodUnit day() { return {{"day"}}; }
  static PeriodUnit week() { return {{"week"}}; }
  static PeriodUnit month() { return {{"month"}}; }
  static PeriodUnit year() { return {{"year"}}; }
};

struct TransactionOfferTypeTag {};
// Transaction.OfferType; integer raw values as in the signed transaction payload.
struct TransactionOfferType : RawEnum<TransactionOfferTypeTag, std::int64_t> {
  static TransactionOfferType introductory() { return {{1}}; }
  static TransactionOfferType promotional() { return {{2}}; }
  static TransactionOfferType code() { return {{3}}; }
  static TransactionOfferType winBack() { return {{4}}; }
};

struct RevocationReasonTag {};
// Transaction.RevocationReason; integer raw values as in the signed transaction payload.
struct RevocationReason : RawEnum<RevocationReasonTag, std::int64_t> {
  static RevocationReason developerIssue() { return {{1}}; }
  static RevocationReason other() { return {{0}}; }
};

struct OwnershipTypeTag {};
// Transaction.OwnershipType.
struct OwnershipType : RawEnum<OwnershipTypeTag, std::string> {
  static OwnershipType purchased() { return {{"PURCHASED"}}; }
  static OwnershipType familyShared() { return {{"FAMILY_SHARED"}}; }
};

struct SubscriptionPeriod {
  PeriodUnit unit;
  std::int64_t value = 1;
};

struct SubscriptionOffer {
  std::optional<std::string> id;  // none for an introductory offer
  SubscriptionOfferType type;
  Decimal price;
  std::string displayPrice;
  SubscriptionPeriod period;
  std::int64_t periodCount = 1;
  PaymentMode paymentMode;
};

struct SubscriptionInfo {
  std::string subscriptionGroupID;
  SubscriptionPeriod subscriptionPeriod;
  std::optional<SubscriptionOffer> introductoryOffer;
  std::vector<SubscriptionOffer> promotionalOffers;
  std::vector<SubscriptionOffer> winBackOffers;
};

// The currency format style of a price: its currency code and locale identifier.
struct PriceFormatStyle {
  std::string currencyCode;
  std::string localeIdentifier;
};

struct Product {
  std::string id;
  ProductType type;
  std::string displayName;
  std::string description;
  Decimal price;
  std::string displayPrice;
  PriceFormatStyle priceFormatStyle;
  bool isFamilyShareable = false;
  SharedBytes jsonRepresentation;
  std::optional<SubscriptionInfo> subscription;
};

struct Transaction {
  std::uint64_t id = 0;
  std::uint64_t originalID = 0;
  std::optional<std::string> webOrderLineItemID;
  std::string productID;
  std::optional<std::string> subscriptionGroupID;
  std::string appBundleID;
  Date purchaseDate;
  Date originalPurchaseDate;
  std::optional<Date> expirationDate;
  std::int64_t purchasedQuantity = 1;
  bool isUpgraded = false;
  OwnershipType ownershipType;
  Date signedDate;
  std::optional<Date> revocationDate;
  std::optional<RevocationReason> revocationReason;
  ProductType productType;
  std::optional<Uuid> appAccountToken;
  std::optional<TransactionOfferType> offerType;
  std::optional<std::string> offerID;
  SharedBytes jsonRepresentation;
  Bytes deviceVerification;
  Uuid deviceVerificationNonce{};
};

struct VerificationErrorTag {};
// VerificationResult.VerificationError, by case name ("invalidSignature", ...), with the store's
// localized description.
struct VerificationError : RawEnum<VerificationErrorTag, std::string> {
  std::string localizedDescription;
  static VerificationError revokedCertificate() { return {{"revokedCertificate"}, {}}; }
  static VerificationError invalidCertificateChain() { return {{"invalidCertificateChain"}, {}}; }
  static VerificationError invalidDeviceVerification() {
    return {{"invalidDeviceVerification"}, {}};
  }
  static VerificationError invalidEncoding() { return {{"invalidEncoding"}, {}}; }
  static VerificationError invalidSignature() { return {{"invalidSignature"}, {}}; }
  static VerificationError missingRequiredProperties() {
    return {{"missingRequiredProperties"}, {}};
  }
  // Same case, whatever the description.
  bool operator==(const VerificationError& other) const { return rawValue == other.rawValue; }
};

// VerificationResult<Transaction>: verified, or unverified with the reason.
struct VerificationResult {
  Transaction transaction;
  std::optional<VerificationError> verificationError;  // set when unverified
  SharedString jwsRepresentation;

  bool isVerified() const { return !verificationError.has_value(); }
  // The transaction, verified or not (StoreKit's unsafePayloadValue).
  const Transaction& unsafePayloadValue() const { return transaction; }
};

// Product.PurchaseOption.
struct QuantityOption {
  std::int64_t quantity;
  bool operator==(const QuantityOption&) const = default;
};
struct PromotionalOfferOption {
  std::string offerID;
  std::string keyID;
  Uuid nonce;
  Bytes signature;
  std::int64_t timestamp;
  bool operator==(const PromotionalOfferOption&) const = default;
};
struct AppAccountTokenOption {
  Uuid token;
  bool operator==(const AppAccountTokenOption&) const = default;
};
struct SimulatesAskToBuyInSandboxOption {
  bool enabled;
  bool operator==(const SimulatesAskToBuyInSandboxOption&) const = default;
};
using PurchaseOption = std::variant<QuantityOption, PromotionalOfferOption, AppAccountTokenOption,
                                    SimulatesAskToBuyInSandboxOption>;

// Product.PurchaseResult. `unknown` stands for a case added by a later store (@unknown default).
struct PurchaseResult {
  enum class Kind { success, userCancelled, pending, unknown };
  Kind kind = Kind::unknown;
  std::optional<VerificationResult> verification;  // set for success

  static PurchaseResult success(VerificationResult result) {
    return {Kind::success, std::move(result)};
  }
  static PurchaseResult userCancelled() { return {Kind::userCancelled, std::nullopt}; }
  static PurchaseResult pending() { return {Kind::pending, std::nullopt}; }
};

// An error thrown by a store call: a StoreKitError or a Product.PurchaseError, with its code and
// the store's localized description.
class StoreError : public std::exception {
 public:
  enum class Domain { storeKit, purchase };
  // StoreKitError cases.
  enum StoreKitCode : int {
    unknown = 0,
    userCancelled = 1,
    networkError = 2,
    systemError = 3,
    notAvailableInStorefront = 4,
    notEntitled = 5,
    unsupported = 6,
  };
  // Product.PurchaseError cases.
  enum PurchaseCode : int {
    invalidQuantity = 0,
    productUnavailable = 1,
    purchaseNotAllowed = 2,
    ineligibleForOffer = 3,
    invalidOfferIdentifier = 4,
    invalidOfferPrice = 5,
    invalidOfferSignature = 6,
    missingOfferParameters = 7,
  };

  StoreError(Domain domain, int code, std::string localizedDescription)
      : domain_(domain), code_(code), description_(std::move(localizedDescription)) {}

  Domain domain() const { return domain_; }
  int code() const { return code_; }
  const std::string& localizedDescription() const { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  Domain domain_;
  int code_;
  std::string description_;
};

using TransactionStream = tasks::AsyncStream<VerificationResult>;

// The store. Calls may be made from any thread; the throwing ones throw StoreError.
class Store {
 public:
  virtual ~Store() = default;

  // The platform's store: the process-wide local store on Linux.
  static Store& shared();

  // Product.products(for:): the known products among `identifiers`, in the order asked.
  virtual std::vector<Product> products(const std::vector<std::string>& identifiers) = 0;
  // product.purchase(options:).
  virtual PurchaseResult purchase(const Product& product,
                                  const std::vector<PurchaseOption>& options) = 0;
  // What a purchase gives: its result, or what it threw.
  using PurchaseOutcome = std::variant<PurchaseResult, std::exception_ptr>;
  using PurchaseAnswer = std::function<void(PurchaseOutcome)>;
  // The same purchase, answered through `answer` exactly once and never by throwing. A store
  // that stores its records in order may answer from the thread that stores them, so the caller
  // is not held meanwhile. By default, `purchase` on the caller's thread.
  virtual void purchaseThen(const Product& product, const std::vector<PurchaseOption>& options,
                            PurchaseAnswer answer) {
    std::optional<PurchaseOutcome> outcome;
    try {
      outcome.emplace(purchase(product, options));
    } catch (...) {
      outcome.emplace(std::current_exception());
    }
    answer(std::move(*outcome));
  }
  // Transaction.updates: each call opens a new stream that never ends until its reader is
  // cancelled. It does not repeat purchases made through `purchase`.
  virtual std::shared_ptr<TransactionStream> updates() = 0;
  // Transaction.unfinished and Transaction.currentEntitlements: what is current when opened,
  // then the end.
  virtual std::shared_ptr<TransactionStream> unfinished() = 0;
  virtual std::shared_ptr<TransactionStream> currentEntitlements() = 0;
  // transaction.finish().
  virtual void finish(const Transaction& transaction) = 0;
  // What a finish gives: none once the store has it, or what it threw.
  using FinishAnswer = std::function<void(std::exception_ptr)>;
  // The same finish, answered through `answer` exactly once and never by throwing; `transaction`
  // is read only until the call returns or answers. A store that commits finishes together may
  // answer from the thread that commits them, so the caller is not held meanwhile. By default,
  // `finish` on the caller's thread.
  virtual void finishThen(const Transaction& transaction, FinishAnswer answer) {
    std::exception_ptr failure;
    try {
      finish(transaction);
    } catch (...) {
      failure = std::current_exception();
    }
    answer(std::move(failure));
  }
  // Product.SubscriptionInfo.isEligibleForIntroOffer(for:).
  virtual bool isEligibleForIntroOffer(const std::string& subscriptionGroupID) = 0;
  // Bundle.main.appStoreReceiptURL, as a file path.
  virtual std::optional<std::string> appStoreReceiptPath() = 0;
};

}  // namespace storekit
