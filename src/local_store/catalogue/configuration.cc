#include "local_store/catalogue/configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <set>
#include <stdexcept>
#include <utility>

#include "local_store/catalogue/price_format.h"

namespace local_store {
namespace {

using nlohmann::json;
using Pointer = json::json_pointer;

[[noreturn]] void Fail(const Pointer& at, const std::string& message) {
  const std::string where = at.empty() ? std::string("/") : at.to_string();
  throw std::invalid_argument(where + ": " + message);
}

const json* Member(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string RequireText(const json& object, const char* key, const Pointer& at) {
  const json* value = Member(object, key);
  if (!value) Fail(at / key, "missing text");
  if (!value->is_string()) Fail(at / key, "expected a text");
  return value->get<std::string>();
}

std::optional<std::string> OptionalText(const json& object, const char* key, const Pointer& at) {
  const json* value = Member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) Fail(at / key, "expected a text");
  return value->get<std::string>();
}

bool OptionalBool(const json& object, const char* key, const Pointer& at, bool fallback) {
  const json* value = Member(object, key);
  if (!value) return fallback;
  if (!value->is_boolean()) Fail(at / key, "expected true or false");
  return value->get<bool>();
}

std::int64_t OptionalInteger(const json& object, const char* key, const Pointer& at,
                             std::int64_t fallback) {
  const json* value = Member(object, key);
  if (!value) return fallback;
  if (!value->is_number_integer()) Fail(at / key, "expected an integer");
  if (value->is_number_unsigned() &&
      value->get<std::uint64_t>() > std::numeric_limits<std::int64_t>::max())
    Fail(at / key, value->dump() + " is out of range");
  return value->get<std::int64_t>();
}

const json& RequireObject(const json& value, const Pointer& at) {
  if (!value.is_object()) Fail(at, "expected an object");
  return value;
}

// An optional array member; absent and null read as empty.
const json& OptionalArray(const json& object, const char* key, const Pointer& at) {
  static const json& empty = *new json(json::array());  // never destroyed, as all shared state
  const json* value = Member(object, key);
  if (!value) return empty;
  if (!value->is_array()) Fail(at / key, "expected an array");
  return *value;
}

foundation::Decimal ReadPrice(const json& object, const char* key, const Pointer& at,
                              const char* fallback) {
  const json* value = Member(object, key);
  std::string text;
  if (!value) {
    if (!fallback) Fail(at / key, "missing price");
    text = fallback;
  } else if (value->is_string()) {
    text = value->get<std::string>();
  } else if (value->is_number()) {
    text = value->dump();
  } else {
    Fail(at / key, "expected a decimal price");
  }
  if (!foundation::Decimal::isValid(text))
    Fail(at / key, "\"" + text + "\" is not a decimal price");
  auto price = foundation::Decimal::fromString(text);
  // Signed payloads carry the price of a whole purchase in thousandths, in 64 bits.
  if (!PriceInMilliunits(price, kMostItemsPerPurchase))
    Fail(at / key, "price " + text + " is out of range");
  return price;
}

storekit::SubscriptionPeriod ReadPeriod(const json& object, const char* key, const Pointer& at) {
  const std::string text = RequireText(object, key, at);
  auto period = ParsePeriod(text);
  if (!period) Fail(at / key, "\"" + text + "\" is not a subscription period such as \"P1M\"");
  if (!WithinLongestSpan(*period, 1))
    Fail(at / key,
         "\"" + text + "\" is longer than " + std::to_string(kLongestSpanYears) + " years");
  return *period;
}

// Xcode's product types; a type it does not know is passed through as its raw text.
storekit::ProductType ReadProductType(const std::string& text) {
  if (text == "Consumable") return storekit::ProductType::consumable();
  if (text == "NonConsumable") return storekit::ProductType::nonConsumable();
  if (text == "NonRenewingSubscription") return storekit::ProductType::nonRenewable();
  if (text == "RecurringSubscription") return storekit::ProductType::autoRenewable();
  return {{text}};
}

storekit::PaymentMode ReadPaymentMode(const std::string& text) {
  if (text == "free" || text == "freeTrial") return storekit::PaymentMode::freeTrial();
  if (text == "payAsYouGo") return storekit::PaymentMode::payAsYouGo();
  if (text == "payUpFront") return storekit::PaymentMode::payUpFront();
  return {{text}};
}

std::vector<Localization> ReadLocalizations(const json& object, const Pointer& at) {
  std::vector<Localization> localizations;
  const json& list = OptionalArray(object, "localizations", at);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Pointer here = at / "localizations" / i;
    const json& entry = RequireObject(list[i], here);
    localizations.push_back({RequireText(entry, "locale", here),
                             OptionalText(entry, "displayName", here).value_or(""),
                             OptionalText(entry, "description", here).value_or("")});
  }
  return localizations;
}

OfferDefinition ReadOffer(const json& value, const Pointer& at,
                          storekit::SubscriptionOfferType type,
                          const storekit::SubscriptionPeriod& productPeriod, bool needsId) {
  const json& object = RequireObject(value, at);
  OfferDefinition offer;
  offer.type = std::move(type);
  offer.id = needsId ? std::optional(RequireText(object, "offerID", at))
                     : OptionalText(object, "offerID", at);
  offer.paymentMode = ReadPaymentMode(RequireText(object, "paymentMode", at));
  offer.price = ReadPrice(object, "displayPrice", at, "0");
  offer.period = Member(object, "subscriptionPeriod") ? ReadPeriod(object, "subscriptionPeriod", at)
                                                      : productPeriod;
  OptionalText(object, "billingPlanType", at);  // version 5; StoreKit's offers have no plan
  offer.periodCount = OptionalInteger(object, "numberOfPeriods", at, 1);
  if (offer.periodCount < 1) Fail(at / "numberOfPeriods", "expected at least 1");
  if (!WithinLongestSpan(offer.period, offer.periodCount))
    Fail(at / "numberOfPeriods", std::to_string(offer.periodCount) + " periods of " +
                                     FormatPeriod(offer.period) + " are longer than " +
                                     std::to_string(kLongestSpanYears) + " years");
  return offer;
}

// Version 5's "billingPlans": the ways one subscription may be billed. StoreKit's Product shows
// its price alone, which is the subscription's "displayPrice", so a plan is checked for shape and
// otherwise kept out of the catalogue.
void ReadBillingPlans(const json& object, const Pointer& at) {
  const json& plans = OptionalArray(object, "billingPlans", at);
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const Pointer here = at / "billingPlans" / i;
    const json& plan = RequireObject(plans[i], here);
    OptionalText(plan, "billingPlanType", here);
    if (Member(plan, "displayPrice")) ReadPrice(plan, "displayPrice", here, nullptr);
    if (Member(plan, "commitmentDisplayPrice"))
      ReadPrice(plan, "commitmentDisplayPrice", here, nullptr);
    OptionalBool(plan, "isEnabled", here, true);
  }
}

// An offer code: redeemed by its reference name (Product.PurchaseOption.codeOffer(referenceName:)),
// which its transactions carry as their offer id. Files that name it by "offerID" alone still
// load. A product shows no offer codes: the type is the promotional one only for the shape.
OfferDefinition ReadCodeOffer(const json& value, const Pointer& at,
                              const storekit::SubscriptionPeriod& productPeriod) {
  OfferDefinition offer =
      ReadOffer(value, at, storekit::SubscriptionOfferType::promotional(), productPeriod, false);
  if (auto name = OptionalText(value, "referenceName", at)) offer.id = std::move(name);
  if (!offer.id) Fail(at / "referenceName", "missing reference name");
  CodeEligibility eligibility;
  if (Member(value, "eligibility")) {
    eligibility = {false, false, false};
    const json& list = OptionalArray(value, "eligibility", at);
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (!list[i].is_string()) Fail(at / "eligibility" / i, "expected a text");
      const std::string who = list[i].get<std::string>();
      if (who == "new")
        eligibility.newCustomers = true;
      else if (who == "existing")
        eligibility.existingSubscribers = true;
      else if (who == "expired")
        eligibility.expiredSubscribers = true;
      else
        Fail(at / "eligibility" / i, "expected \"new\", \"existing\" or \"expired\"");
    }
  }
  offer.codeEligibility = eligibility;
  return offer;
}

ProductDefinition ReadProduct(const json& value, const Pointer& at) {
  const json& object = RequireObject(value, at);
  ProductDefinition product;
  product.id = RequireText(object, "productID", at);
  if (product.id.empty()) Fail(at / "productID", "empty product identifier");
  product.type = ReadProductType(RequireText(object, "type", at));
  product.referenceName = OptionalText(object, "referenceName", at).value_or(product.id);
  product.price = ReadPrice(object, "displayPrice", at, nullptr);
  product.familyShareable = OptionalBool(object, "familyShareable", at, false);
  product.localizations = ReadLocalizations(object, at);
  return product;
}

ProductDefinition ReadSubscription(const json& value, const Pointer& at, const std::string& groupID,
                                   const std::string& groupName) {
  ProductDefinition product = ReadProduct(value, at);
  const json& object = value;
  if (auto own = OptionalText(object, "subscriptionGroupID", at); own && *own != groupID)
    Fail(at / "subscriptionGroupID",
         "\"" + *own + "\" differs from its group's id \"" + groupID + "\"");
  product.subscriptionGroupID = groupID;
  product.subscriptionGroupName = groupName;
  product.groupNumber = OptionalInteger(object, "groupNumber", at, 1);
  const auto period = ReadPeriod(object, "recurringSubscriptionPeriod", at);
  product.subscriptionPeriod = period;
  const auto introductory = storekit::SubscriptionOfferType::introductory();
  if (const json* intro = Member(object, "introductoryOffer"))
    product.introductoryOffer =
        ReadOffer(*intro, at / "introductoryOffer", introductory, period, false);
  // Version 5 lists the introductory offers of each billing plan beside the single one; StoreKit
  // shows one introductory offer, so a list alone gives its first.
  const json& intros = OptionalArray(object, "introductoryOffers", at);
  for (std::size_t i = 0; i < intros.size(); ++i) {
    auto offer = ReadOffer(intros[i], at / "introductoryOffers" / i, introductory, period, false);
    if (!product.introductoryOffer) product.introductoryOffer = std::move(offer);
  }
  ReadBillingPlans(object, at);
  auto readList = [&](const char* key, storekit::SubscriptionOfferType type,
                      std::vector<OfferDefinition>& into) {
    const json& list = OptionalArray(object, key, at);
    for (std::size_t i = 0; i < list.size(); ++i)
      into.push_back(ReadOffer(list[i], at / key / i, type, period, true));
  };
  readList("adHocOffers", storekit::SubscriptionOfferType::promotional(),
           product.promotionalOffers);
  const json& codes = OptionalArray(object, "codeOffers", at);
  for (std::size_t i = 0; i < codes.size(); ++i)
    product.codeOffers.push_back(ReadCodeOffer(codes[i], at / "codeOffers" / i, period));
  readList("winbackOffers", storekit::SubscriptionOfferType::winBack(), product.winBackOffers);
  return product;
}

// "_storeKitErrors": [{ "name": "Load Products", "enabled": true, "current": {...} }]. The
// failure an enabled entry names is read from "current": { "domain", "code" } in the store's
// error terms (see docs/local_store.md).
void ReadStoreKitErrors(const json& settings, const Pointer& at, Settings& into) {
  const json& list = OptionalArray(settings, "_storeKitErrors", at);
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Pointer here = at / "_storeKitErrors" / i;
    const json& entry = RequireObject(list[i], here);
    const std::string name = RequireText(entry, "name", here);
    if (!OptionalBool(entry, "enabled", here, false)) continue;
    const json* current = Member(entry, "current");
    if (!current) continue;
    const Pointer currentAt = here / "current";
    RequireObject(*current, currentAt);
    const std::optional<StoreApi> api = StoreApiOfErrorEntry(name);
    if (!api) continue;  // an API StoreKit Testing does not name
    if (*api == StoreApi::verification) {
      into.verificationError = storekit::VerificationError{
          {RequireText(*current, "code", currentAt)},
          OptionalText(*current, "localizedDescription", currentAt).value_or("")};
      continue;
    }
    const std::string domain = RequireText(*current, "domain", currentAt);
    storekit::StoreError::Domain kind;
    if (domain == "storeKit")
      kind = storekit::StoreError::Domain::storeKit;
    else if (domain == "purchase")
      kind = storekit::StoreError::Domain::purchase;
    else
      Fail(currentAt / "domain", "expected \"storeKit\" or \"purchase\"");
    const std::int64_t code = OptionalInteger(*current, "code", currentAt, 0);
    if (code < std::numeric_limits<int>::min() || code > std::numeric_limits<int>::max())
      Fail(currentAt / "code", std::to_string(code) + " is out of range");
    into.storeErrors[Index(*api)] = storekit::StoreError(
        kind, static_cast<int>(code),
        OptionalText(*current, "localizedDescription", currentAt).value_or(""));
  }
}

// The rate of each raw value of StoreKitTest's SKTestTimeRate (its SDK header numbers the
// cases), which is what Xcode's "Subscription Renewal Rate" menu writes as `_timeRate`: 13 is
// "Monthly Renewal Every 5 Minutes". The numbers between are no case.
std::optional<std::string> XcodeTimeRateName(std::int64_t raw) {
  static constexpr std::pair<std::int64_t, const char*> kRates[] = {
      {0, "realTime"},
      {1, "oneHourIsOneDay"},
      {2, "thirtyMinutesIsOneDay"},
      {3, "fiveMinutesIsOneDay"},
      {4, "oneMinuteIsOneDay"},
      {5, "thirtySecondsIsOneDay"},
      {6, "oneSecondIsOneDay"},
      {10, "monthlyRenewalEveryHour"},
      {11, "monthlyRenewalEveryThirtyMinutes"},
      {12, "monthlyRenewalEveryFifteenMinutes"},
      {13, "monthlyRenewalEveryFiveMinutes"},
      {15, "monthlyRenewalEveryThirtySeconds"},
      {1000, "oneRenewalEveryFifteenMinutes"},
      {1001, "oneRenewalEveryFiveMinutes"},
      {1002, "oneRenewalEveryMinute"},
      {1003, "oneRenewalEveryThirtySeconds"},
      {1004, "oneRenewalEveryTenSeconds"},
      {1005, "oneRenewalEveryTwoSeconds"},
  };
  for (const auto& [value, name] : kRates)
    if (value == raw) return name;
  return std::nullopt;
}

Settings ReadSettings(const json& root) {
  Settings settings;
  const json* value = Member(root, "settings");
  if (!value) return settings;
  const Pointer at = Pointer("/settings");
  const json& object = RequireObject(*value, at);
  settings.storefront = OptionalText(object, "_storefront", at).value_or(settings.storefront);
  settings.locale = OptionalText(object, "_locale", at).value_or(settings.locale);
  settings.askToBuyEnabled = OptionalBool(object, "_askToBuyEnabled", at, false);
  settings.interruptedPurchasesEnabled =
      OptionalBool(object, "_interruptedPurchasesEnabled", at, false);
  // Files hold either key, or both (version 5 writes both): either one turns billing retry on.
  settings.billingRetryOnRenewal =
      OptionalBool(object, "_renewalBillingIssuesEnabled", at, false) ||
      OptionalBool(object, "_billingIssuesEnabled", at, false);
  settings.billingGracePeriodEnabled =
      OptionalBool(object, "_billingGracePeriodEnabled", at, false);
  if (const json* rate = Member(object, "_timeRate")) {
    // Xcode writes the rate as the raw value of SKTestTimeRate (XcodeTimeRateName); a named rate
    // may be given as text.
    std::string name;
    if (rate->is_string()) {
      name = rate->get<std::string>();
    } else if (rate->is_number_integer()) {
      const auto known = XcodeTimeRateName(rate->get<std::int64_t>());
      if (!known)
        Fail(at / "_timeRate", "unknown time rate " + rate->dump() +
                                   " (Xcode writes 0 to 6, 10 to 13, 15 and 1000 to 1005)");
      name = *known;
    } else {
      Fail(at / "_timeRate", "expected an integer or a time rate name");
    }
    auto named = TimeRate::named(name);
    if (!named) Fail(at / "_timeRate", "unknown time rate \"" + name + "\"");
    settings.timeRate = *named;
  }
  if (OptionalBool(object, "_failTransactionsEnabled", at, false))
    settings.storeErrors[Index(StoreApi::purchase)] = storekit::StoreError(
        storekit::StoreError::Domain::storeKit, storekit::StoreError::unknown, "");
  ReadStoreKitErrors(object, at, settings);
  return settings;
}

// "subscriptionOffersKeyPair": { "id", "privateKey" }, the key Xcode keeps for signing
// promotional offers in a StoreKit configuration.
OfferSigningKey ReadOfferSigningKey(const json& value, const Pointer& at) {
  const json& object = RequireObject(value, at);
  const std::string id = RequireText(object, "id", at);
  auto key = OfferSigningKey::fromPrivateKey(id, RequireText(object, "privateKey", at));
  if (!key) Fail(at / "privateKey", "not a P-256 private key in PKCS#8 (PEM or base64 DER)");
  return *key;
}

}  // namespace

std::optional<storekit::SubscriptionPeriod> ParsePeriod(const std::string& text) {
  if (text.size() < 3 || text[0] != 'P') return std::nullopt;
  std::size_t digits = 1;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 1 || digits != text.size() - 1 || digits > 7) return std::nullopt;
  const std::int64_t value = std::stoll(text.substr(1, digits - 1));
  if (value < 1) return std::nullopt;
  switch (text.back()) {
    case 'D':
      return storekit::SubscriptionPeriod{storekit::PeriodUnit::day(), value};
    case 'W':
      return storekit::SubscriptionPeriod{storekit::PeriodUnit::week(), value};
    case 'M':
      return storekit::SubscriptionPeriod{storekit::PeriodUnit::month(), value};
    case 'Y':
      return storekit::SubscriptionPeriod{storekit::PeriodUnit::year(), value};
    default:
      if (text.back() < 'A' || text.back() > 'Z') return std::nullopt;
      return storekit::SubscriptionPeriod{{{std::string(1, text.back())}}, value};
  }
}

std::string FormatPeriod(const storekit::SubscriptionPeriod& period) {
  const std::string& unit = period.unit.rawValue;
  std::string letter = unit == "day"     ? "D"
                       : unit == "week"  ? "W"
                       : unit == "month" ? "M"
                       : unit == "year"  ? "Y"
                                         : unit;
  return "P" + std::to_string(period.value) + letter;
}

std::string ReadConfigurationFile(const std::string& path) {
  // Non-blocking: opening a FIFO waits for a writer otherwise.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error(std::strerror(errno));
  auto refuse = [fd](const std::string& what) {
    ::close(fd);
    throw std::runtime_error(what);
  };
  struct stat info {};
  if (::fstat(fd, &info) != 0) refuse(std::strerror(errno));
  if (S_ISDIR(info.st_mode)) refuse("it is a folder, not a file");
  if (!S_ISREG(info.st_mode)) refuse("it is not a regular file (a FIFO, socket or device)");
  const std::string tooLarge =
      "it is larger than " + std::to_string(kLargestConfigurationFile >> 20) + " MiB";
  if (static_cast<std::uintmax_t>(info.st_size) > kLargestConfigurationFile) refuse(tooLarge);
  std::string text;
  text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[64 * 1024];
  // Up to one byte beyond the limit, which shows a file that grew since fstat.
  while (text.size() <= kLargestConfigurationFile) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) refuse(std::strerror(errno));
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (text.size() > kLargestConfigurationFile) throw std::runtime_error(tooLarge);
  return text;
}

namespace {

bool KnownProductType(const storekit::ProductType& type) {
  return type == storekit::ProductType::consumable() ||
         type == storekit::ProductType::nonConsumable() ||
         type == storekit::ProductType::nonRenewable() ||
         type == storekit::ProductType::autoRenewable();
}

bool KnownUnit(const storekit::SubscriptionPeriod& period) {
  const auto& unit = period.unit;
  return unit == storekit::PeriodUnit::day() || unit == storekit::PeriodUnit::week() ||
         unit == storekit::PeriodUnit::month() || unit == storekit::PeriodUnit::year();
}

// Strict reading: every product's type and every period's unit is one that StoreKit knows.
void RefuseUnknownValues(const ProductDefinition& product, const Pointer& at) {
  if (!KnownProductType(product.type))
    Fail(at / "type", "unknown product type \"" + product.type.rawValue +
                          "\" (Consumable, NonConsumable, NonRenewingSubscription or "
                          "RecurringSubscription)");
  auto refusePeriod = [](const storekit::SubscriptionPeriod& period, const Pointer& where) {
    if (!KnownUnit(period))
      Fail(where, "\"" + FormatPeriod(period) + "\" has no unit D, W, M or Y");
  };
  if (product.subscriptionPeriod)
    refusePeriod(*product.subscriptionPeriod, at / "recurringSubscriptionPeriod");
  if (product.introductoryOffer)
    refusePeriod(product.introductoryOffer->period,
                 at / "introductoryOffer" / "subscriptionPeriod");
  auto refuseList = [&](const std::vector<OfferDefinition>& offers, const char* key) {
    for (std::size_t i = 0; i < offers.size(); ++i)
      refusePeriod(offers[i].period, at / key / i / "subscriptionPeriod");
  };
  refuseList(product.promotionalOffers, "adHocOffers");
  refuseList(product.codeOffers, "codeOffers");
  refuseList(product.winBackOffers, "winbackOffers");
}

}  // namespace

Configuration ReadConfiguration(const json& root, ReadOptions options) {
  const Pointer top;
  RequireObject(root, top);
  const json* version = Member(root, "version");
  if (!version) Fail(Pointer("/version"), "missing version");
  const std::int64_t major = OptionalInteger(RequireObject(*version, Pointer("/version")), "major",
                                             Pointer("/version"), -1);
  if (major < kOldestConfigurationVersion || major > kNewestConfigurationVersion)
    Fail(Pointer("/version/major"), "unsupported configuration version " + std::to_string(major) +
                                        " (versions " +
                                        std::to_string(kOldestConfigurationVersion) + " to " +
                                        std::to_string(kNewestConfigurationVersion) + " are read)");

  Configuration configuration;
  std::set<std::string> seen;
  auto add = [&](ProductDefinition product, const Pointer& at) {
    if (!seen.insert(product.id).second)
      Fail(at / "productID", "duplicate product identifier \"" + product.id + "\"");
    if (options.strict) RefuseUnknownValues(product, at);
    configuration.products.push_back(std::move(product));
  };
  for (const char* key : {"products", "nonRenewingSubscriptions"}) {
    const json& list = OptionalArray(root, key, top);
    for (std::size_t i = 0; i < list.size(); ++i)
      add(ReadProduct(list[i], top / key / i), top / key / i);
  }
  const json& groups = OptionalArray(root, "subscriptionGroups", top);
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const Pointer at = top / "subscriptionGroups" / g;
    const json& group = RequireObject(groups[g], at);
    const std::string id = RequireText(group, "id", at);
    const std::string name = OptionalText(group, "name", at).value_or(id);
    const json& subscriptions = OptionalArray(group, "subscriptions", at);
    for (std::size_t i = 0; i < subscriptions.size(); ++i) {
      const Pointer here = at / "subscriptions" / i;
      add(ReadSubscription(subscriptions[i], here, id, name), here);
    }
  }
  configuration.settings = ReadSettings(root);
  if (const json* settings = Member(root, "settings"))
    configuration.disableDialogs =
        OptionalBool(*settings, "_disableDialogs", Pointer("/settings"), false);
  if (const json* pair = Member(root, "subscriptionOffersKeyPair"))
    configuration.offerSigningKey = ReadOfferSigningKey(*pair, top / "subscriptionOffersKeyPair");
  return configuration;
}

}  // namespace local_store
