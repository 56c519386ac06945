#pragma once

// A StoreKit configuration (the JSON of an Xcode .storekit file, versions 1 to 5) read into the
// local store's catalogue and settings.

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "billing/store_kit.h"
#include "local_store/catalogue/offer_signature.h"
#include "local_store/catalogue/store_api.h"
#include "local_store/catalogue/time_rate.h"
#include "local_store/signing/signing_environment.h"

namespace local_store {

struct Localization {
  std::string locale;  // "en_US"
  std::string displayName;
  std::string description;
};

// Who may redeem an offer code, as App Store Connect's customer eligibility puts it: customers
// who never subscribed in the group, those subscribed now, and those whose subscription ended.
struct CodeEligibility {
  bool newCustomers = true;
  bool existingSubscribers = true;
  bool expiredSubscribers = true;
};

// An offer of a subscription as the configuration gives it; the display price is formatted when
// the product is read, for the storefront of that moment.
struct OfferDefinition {
  std::optional<std::string> id;  // for an offer code, its reference name
  storekit::SubscriptionOfferType type;
  foundation::Decimal price;
  storekit::SubscriptionPeriod period;
  std::int64_t periodCount = 1;
  storekit::PaymentMode paymentMode;
  std::optional<CodeEligibility> codeEligibility;  // set for offer codes alone
};

struct ProductDefinition {
  std::string id;
  storekit::ProductType type;
  std::string referenceName;
  foundation::Decimal price;
  bool familyShareable = false;
  std::vector<Localization> localizations;
  // Subscriptions only.
  std::optional<std::string> subscriptionGroupID;
  std::optional<std::string> subscriptionGroupName;
  std::int64_t groupNumber = 0;  // the level in its group; 1 is the highest
  std::optional<storekit::SubscriptionPeriod> subscriptionPeriod;
  std::optional<OfferDefinition> introductoryOffer;
  std::vector<OfferDefinition> promotionalOffers;
  std::vector<OfferDefinition> codeOffers;  // redeemed by reference name
  std::vector<OfferDefinition> winBackOffers;
};

struct Settings {
  std::string storefront = "USA";  // ISO 3166-1 alpha-3, as StoreKit's Storefront.countryCode
  std::string locale = "en_US";
  bool askToBuyEnabled = false;
  bool interruptedPurchasesEnabled = false;
  TimeRate timeRate;
  // By StoreApi; never one for verification, which fails with verificationError.
  std::array<std::optional<storekit::StoreError>, kStoreApiCount> storeErrors;
  std::optional<storekit::VerificationError> verificationError;
  StoreEnvironment environment = StoreEnvironment::xcode;  // of the payloads the store signs
  bool billingRetryOnRenewal = false;      // _renewalBillingIssuesEnabled: renewals fail into retry
  bool billingGracePeriodEnabled = false;  // _billingGracePeriodEnabled: retry starts with grace
};

struct Configuration {
  std::vector<ProductDefinition> products;
  Settings settings;
  // With a key, promotional offers need its signature; without one any signature passes.
  std::optional<OfferSigningKey> offerSigningKey;
  // `_disableDialogs`: purchases show no sheet (a session's, not the store's, as SKTestSession's
  // disableDialogs is).
  bool disableDialogs = false;
};

// The format versions read: 1 (the oldest Xcode still opens) to 5 (what current Xcode writes).
inline constexpr std::int64_t kOldestConfigurationVersion = 1;
inline constexpr std::int64_t kNewestConfigurationVersion = 5;

// The largest configuration file read: a catalogue of thousands of products takes a few MB.
inline constexpr std::size_t kLargestConfigurationFile = 16 << 20;

// The text of the configuration file at `path`, which must be a regular file of at most
// kLargestConfigurationFile bytes; anything else (a FIFO, a device, a folder, a larger file)
// throws std::runtime_error saying what it is, without waiting or reading on.
std::string ReadConfigurationFile(const std::string& path);

struct ReadOptions {
  // Refuses a product type or a period unit that no mapping knows, which is otherwise passed
  // through as its raw text on purpose (to try an app's mappings): strict reading finds typos.
  bool strict = false;
};

// Reads a configuration. A wrong shape throws std::invalid_argument whose text starts with the
// JSON pointer of the fault ("/products/0/productID: expected a text").
Configuration ReadConfiguration(const nlohmann::json& json, ReadOptions options = {});

// "P1M", "P7D", "P1W", "P1Y" (ISO 8601 durations of one unit). A unit letter that StoreKit does
// not know is kept as the raw unit text.
std::optional<storekit::SubscriptionPeriod> ParsePeriod(const std::string& text);
std::string FormatPeriod(const storekit::SubscriptionPeriod& period);

}  // namespace local_store
