#include "local_store/persistence/record_storage.h"

#include <algorithm>
#include <array>
#include <concepts>
#include <initializer_list>
#include <limits>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "foundation/base64.h"
#include "foundation/uuid.h"

namespace local_store {
namespace {

using nlohmann::json;

// ---- The fields of each stored type: the one list that both directions walk ------------------

#define STORED_FIELD(name) visit(#name, value.name)

template <class T, class U>
concept Either = std::same_as<std::remove_const_t<T>, U>;

template <Either<storekit::SubscriptionPeriod> T, class Visit>
void VisitFields(T& value, Visit& visit) {
  STORED_FIELD(unit);
  STORED_FIELD(value);
}

template <Either<CodeEligibility> T, class Visit>
void VisitFields(T& value, Visit& visit) {
  STORED_FIELD(newCustomers);
  STORED_FIELD(existingSubscribers);
  STORED_FIELD(expiredSubscribers);
}

template <Either<OfferDefinition> T, class Visit>
void VisitFields(T& value, Visit& visit) {
  STORED_FIELD(id);
  STORED_FIELD(type);
  STORED_FIELD(price);
  STORED_FIELD(period);
  STORED_FIELD(periodCount);
  STORED_FIELD(paymentMode);
  STORED_FIELD(codeEligibility);
}

template <Either<storekit::Transaction> T, class Visit>
void VisitFields(T& value, Visit& visit) {
  STORED_FIELD(id);
  STORED_FIELD(originalID);
  STORED_FIELD(webOrderLineItemID);
  STORED_FIELD(productID);
  STORED_FIELD(subscriptionGroupID);
  STORED_FIELD(appBundleID);
  STORED_FIELD(purchaseDate);
  STORED_FIELD(originalPurchaseDate);
  STORED_FIELD(expirationDate);
  STORED_FIELD(purchasedQuantity);
  STORED_FIELD(isUpgraded);
  STORED_FIELD(ownershipType);
  STORED_FIELD(signedDate);
  STORED_FIELD(revocationDate);
  STORED_FIELD(revocationReason);
  STORED_FIELD(productType);
  STORED_FIELD(appAccountToken);
  STORED_FIELD(offerType);
  STORED_FIELD(offerID);
  STORED_FIELD(jsonRepresentation);
  STORED_FIELD(deviceVerification);
  STORED_FIELD(deviceVerificationNonce);
}

template <Either<TransactionRecord> T, class Visit>
void VisitFields(T& value, Visit& visit) {
  STORED_FIELD(transaction);
  STORED_FIELD(jwsRepresentation);
  STORED_FIELD(transactionReason);
  STORED_FIELD(price);
  STORED_FIELD(currencyCode);
  STORED_FIELD(storefront);
  STORED_FIELD(finished);
  STORED_FIELD(pendingAskToBuyConfirmation);
  STORED_FIELD(hasPurchaseIssue);
  STORED_FIELD(autoRenewEnabled);
  STORED_FIELD(offer);
  STORED_FIELD(offerPeriodsLeft);
  STORED_FIELD(environment);
  STORED_FIELD(renewalProductID);
  STORED_FIELD(billingRetryEndDate);
  STORED_FIELD(gracePeriodExpirationDate);
  STORED_FIELD(expirationReason);
  STORED_FIELD(priceIncrease);
  STORED_FIELD(priceIncreaseConsented);
  STORED_FIELD(regularPrice);
}

template <Either<Settings> T, class Visit>
void VisitFields(T& value, Visit& visit) {
  STORED_FIELD(storefront);
  STORED_FIELD(locale);
  STORED_FIELD(askToBuyEnabled);
  STORED_FIELD(interruptedPurchasesEnabled);
  STORED_FIELD(timeRate);
  STORED_FIELD(storeErrors);
  STORED_FIELD(verificationError);
  STORED_FIELD(environment);
  STORED_FIELD(billingRetryOnRenewal);
  STORED_FIELD(billingGracePeriodEnabled);
}

#undef STORED_FIELD

template <class T>
concept Composite = Either<T, storekit::SubscriptionPeriod> || Either<T, CodeEligibility> ||
    Either<T, OfferDefinition> || Either<T, storekit::Transaction> ||
    Either<T, TransactionRecord> || Either<T, Settings>;

// ---- How each value is written and read -------------------------------------------------------

// Where a value is read, and how an absent member reads there.
struct At {
  std::string pointer;
  MissingMembers missing;
  At operator/(const std::string& name) const { return {pointer + "/" + name, missing}; }
};

[[noreturn]] void Fail(const At& at, const std::string& message) {
  throw std::invalid_argument((at.pointer.empty() ? std::string("/") : at.pointer) + ": " +
                              message);
}

// An object with exactly the members `names`: an unknown one is refused, an absent one too
// unless absent members keep their defaults.
void ExpectMembers(const json& stored, std::initializer_list<const char*> names, const At& at) {
  if (!stored.is_object()) Fail(at, "expected an object");
  std::size_t found = 0;
  for (const char* name : names) {
    if (stored.contains(name))
      ++found;
    else if (at.missing == MissingMembers::refuse)
      Fail(at / name, "missing");
  }
  if (found == stored.size()) return;
  for (const auto& item : stored.items()) {
    const std::string& name = item.key();
    if (std::none_of(names.begin(), names.end(), [&](const char* known) { return name == known; }))
      Fail(at / name, "unknown member");
  }
}

json Encode(const std::string& value) { return value; }
json Encode(bool value) { return value; }
json Encode(std::int64_t value) { return value; }
json Encode(std::uint64_t value) { return value; }
json Encode(const foundation::Date& value) { return value.millisecondsSince1970(); }
json Encode(const foundation::Decimal& value) { return value.stringValue(); }
json Encode(const foundation::Uuid& value) { return foundation::FormatUuidLowercase(value); }
json Encode(const foundation::Bytes& value) { return foundation::Base64Encode(value); }
json Encode(StoreEnvironment value) { return std::string(EnvironmentName(value)); }
json Encode(const TimeRate& value) {
  if (auto name = value.name()) return *name;
  return value.factor();
}
json Encode(const storekit::VerificationError& value) {
  return {{"rawValue", value.rawValue}, {"localizedDescription", value.localizedDescription}};
}
json Encode(const storekit::StoreError& value) {
  const bool storeKit = value.domain() == storekit::StoreError::Domain::storeKit;
  return {{"domain", storeKit ? "storeKit" : "purchase"},
          {"code", value.code()},
          {"localizedDescription", value.localizedDescription()}};
}
template <class Tag, class Raw>
json Encode(const storekit::RawEnum<Tag, Raw>& value) {
  return Encode(value.rawValue);
}
template <class T>
json Encode(const foundation::SharedValue<T>& value) {
  return Encode(value.value());
}
template <class T>
json Encode(const std::optional<T>& value);
template <class T, std::size_t N>
json Encode(const std::array<T, N>& values);
template <Composite T>
json Encode(const T& value);

void Decode(const json& stored, std::string& value, const At& at) {
  if (!stored.is_string()) Fail(at, "expected a text");
  value = stored.get<std::string>();
}
void Decode(const json& stored, bool& value, const At& at) {
  if (!stored.is_boolean()) Fail(at, "expected true or false");
  value = stored.get<bool>();
}
void Decode(const json& stored, std::int64_t& value, const At& at) {
  if (!stored.is_number_integer() ||
      (stored.is_number_unsigned() &&
       stored.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())))
    Fail(at, "expected a 64-bit integer");
  value = stored.get<std::int64_t>();
}
void Decode(const json& stored, std::uint64_t& value, const At& at) {
  if (!stored.is_number_unsigned()) Fail(at, "expected a non-negative integer");
  value = stored.get<std::uint64_t>();
}
void Decode(const json& stored, foundation::Date& value, const At& at) {
  std::int64_t millis = 0;
  Decode(stored, millis, at);
  value = foundation::Date::fromMilliseconds(millis);
}
void Decode(const json& stored, foundation::Decimal& value, const At& at) {
  std::string text;
  Decode(stored, text, at);
  if (!foundation::Decimal::isValid(text)) Fail(at, "\"" + text + "\" is not a decimal");
  value = foundation::Decimal::fromString(text);
}
void Decode(const json& stored, foundation::Uuid& value, const At& at) {
  std::string text;
  Decode(stored, text, at);
  auto uuid = foundation::ParseUuid(text);
  if (!uuid) Fail(at, "\"" + text + "\" is not a UUID");
  value = *uuid;
}
void Decode(const json& stored, foundation::Bytes& value, const At& at) {
  std::string text;
  Decode(stored, text, at);
  auto bytes = foundation::Base64DecodeStrict(text);
  if (!bytes) Fail(at, "expected base64");
  value = std::move(*bytes);
}
void Decode(const json& stored, StoreEnvironment& value, const At& at) {
  std::string text;
  Decode(stored, text, at);
  auto environment = EnvironmentNamed(text);
  if (!environment) Fail(at, "\"" + text + "\" is not an environment");
  value = *environment;
}
void Decode(const json& stored, TimeRate& value, const At& at) {
  std::optional<TimeRate> rate;
  if (stored.is_string())
    rate = TimeRate::named(stored.get<std::string>());
  else if (stored.is_number())
    rate = TimeRate::accelerated(stored.get<double>());
  if (!rate) Fail(at, stored.dump() + " is not a time rate");
  value = *rate;
}
void Decode(const json& stored, storekit::VerificationError& value, const At& at) {
  ExpectMembers(stored, {"rawValue", "localizedDescription"}, at);
  Decode(stored.value("rawValue", json()), value.rawValue, at / "rawValue");
  Decode(stored.value("localizedDescription", json("")), value.localizedDescription,
         at / "localizedDescription");
}
void Decode(const json& stored, std::optional<storekit::StoreError>& value, const At& at) {
  if (stored.is_null()) {
    value.reset();
    return;
  }
  if (!stored.is_object()) Fail(at, "expected an object or null");
  ExpectMembers(stored, {"domain", "code", "localizedDescription"}, at);
  std::string domain, description;
  std::int64_t code = 0;
  Decode(stored.value("domain", json()), domain, at / "domain");
  Decode(stored.value("code", json()), code, at / "code");
  Decode(stored.value("localizedDescription", json("")), description, at / "localizedDescription");
  if (domain != "storeKit" && domain != "purchase")
    Fail(at / "domain", "\"" + domain + "\" is not a store error domain");
  if (code < std::numeric_limits<int>::min() || code > std::numeric_limits<int>::max())
    Fail(at / "code", "is out of range");
  value.emplace(domain == "storeKit" ? storekit::StoreError::Domain::storeKit
                                     : storekit::StoreError::Domain::purchase,
                static_cast<int>(code), std::move(description));
}
template <class Tag, class Raw>
void Decode(const json& stored, storekit::RawEnum<Tag, Raw>& value, const At& at) {
  Decode(stored, value.rawValue, at);
}
template <class T>
void Decode(const json& stored, foundation::SharedValue<T>& value, const At& at) {
  T decoded;
  Decode(stored, decoded, at);
  value = std::move(decoded);
}
template <class T>
void Decode(const json& stored, std::optional<T>& value, const At& at);
template <class T, std::size_t N>
void Decode(const json& stored, std::array<T, N>& values, const At& at);
template <Composite T>
void Decode(const json& stored, T& value, const At& at);

class Writer {
 public:
  template <class T>
  void operator()(const char* name, const T& value) {
    json_[name] = Encode(value);
  }
  json take() { return std::move(json_); }

 private:
  json json_ = json::object();
};

class Reader {
 public:
  Reader(const json& stored, const At& at) : stored_(stored), at_(at) {}
  template <class T>
  void operator()(const char* name, T& value) {
    auto it = stored_.find(name);
    if (it == stored_.end()) {
      if (at_.missing == MissingMembers::refuse) Fail(at_ / name, "missing");
      return;
    }
    ++read_;
    Decode(*it, value, at_ / name);
  }
  // After every field: a member that names none is refused.
  void expectNoOthers(const std::set<std::string>& known) const {
    if (read_ == stored_.size()) return;
    for (const auto& [name, value] : stored_.items())
      if (!known.contains(name)) Fail(at_ / name, "unknown member");
  }

 private:
  const json& stored_;
  const At& at_;
  std::size_t read_ = 0;
};

// The member names of a stored type, which are its field names.
class Names {
 public:
  template <class T>
  void operator()(const char* name, const T&) {
    names_.insert(name);
  }
  std::set<std::string> take() { return std::move(names_); }

 private:
  std::set<std::string> names_;
};

template <Composite T>
const std::set<std::string>& NamesOf(const T& value) {
  static const std::set<std::string> names = [&] {
    Names collect;
    VisitFields(value, collect);
    return collect.take();
  }();
  return names;
}

template <class T>
json Encode(const std::optional<T>& value) {
  return value ? Encode(*value) : json();
}
template <class T, std::size_t N>
json Encode(const std::array<T, N>& values) {
  json list = json::array();
  for (const auto& value : values) list.push_back(Encode(value));
  return list;
}
template <Composite T>
json Encode(const T& value) {
  Writer writer;
  VisitFields(value, writer);
  return writer.take();
}

template <class T>
void Decode(const json& stored, std::optional<T>& value, const At& at) {
  if (stored.is_null()) {
    value.reset();
    return;
  }
  T decoded{};
  Decode(stored, decoded, at);
  value = std::move(decoded);
}
template <class T, std::size_t N>
void Decode(const json& stored, std::array<T, N>& values, const At& at) {
  if (!stored.is_array() || stored.size() != N)
    Fail(at, "expected an array of " + std::to_string(N));
  for (std::size_t i = 0; i < N; ++i) Decode(stored[i], values[i], at / std::to_string(i));
}
template <Composite T>
void Decode(const json& stored, T& value, const At& at) {
  if (!stored.is_object()) Fail(at, "expected an object");
  Reader reader(stored, at);
  VisitFields(value, reader);
  reader.expectNoOthers(NamesOf(value));
}

// The bytes that dump() writes otherwise: '"', '\\' and control characters escaped, and bytes
// beyond ASCII checked as UTF-8.
constexpr std::array<bool, 256> kWrittenOtherwise = [] {
  std::array<bool, 256> escaped{};
  for (std::size_t byte = 0; byte < escaped.size(); ++byte)
    escaped[byte] = byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\';
  return escaped;
}();

bool NeedsNoEscape(const std::string& text) {
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return kWrittenOtherwise[static_cast<unsigned char>(c)]; });
}

void AppendString(const std::string& string, std::string& text) {
  if (!NeedsNoEscape(string)) {
    text += json(string).dump();
    return;
  }
  text += '"';
  text += string;
  text += '"';
}

void AppendText(const json& value, std::string& text) {
  const auto appendString = [&](const std::string& string) { AppendString(string, text); };
  switch (value.type()) {
    case json::value_t::object: {
      text += '{';
      const char* separator = "";
      for (const auto& member : value.items()) {
        text += separator;
        separator = ",";
        appendString(member.key());
        text += ':';
        AppendText(member.value(), text);
      }
      text += '}';
      return;
    }
    case json::value_t::array: {
      text += '[';
      const char* separator = "";
      for (const auto& item : value) {
        text += separator;
        separator = ",";
        AppendText(item, text);
      }
      text += ']';
      return;
    }
    case json::value_t::string:
      return appendString(value.get_ref<const std::string&>());
    case json::value_t::null:
      text += "null";
      return;
    case json::value_t::boolean:
      text += value.get<bool>() ? "true" : "false";
      return;
    case json::value_t::number_integer:
      text += std::to_string(value.get<std::int64_t>());
      return;
    case json::value_t::number_unsigned:
      text += std::to_string(value.get<std::uint64_t>());
      return;
    default:
      text += value.dump();
  }
}

// A value's stored form written as text straight from the value, without building the JSON
// value first: the fields' own texts (the signed texts above all) are copied once, not twice.
template <class T>
void AppendValue(const T& value, std::string& text) {
  AppendText(Encode(value), text);
}
void AppendValue(const std::string& value, std::string& text) { AppendString(value, text); }
void AppendValue(const foundation::Bytes& value, std::string& text) {
  AppendString(foundation::Base64Encode(value), text);
}
template <class T>
void AppendValue(const foundation::SharedValue<T>& value, std::string& text);
template <class T>
void AppendValue(const std::optional<T>& value, std::string& text);
template <Composite T>
void AppendValue(const T& value, std::string& text);

class TextWriter {
 public:
  explicit TextWriter(std::string& text) : text_(text) {}
  template <class T>
  void operator()(const char* name, const T& value) {
    text_ += separator_;
    separator_ = ',';
    text_ += '"';
    text_ += name;  // a field's name: nothing to escape
    text_ += "\":";
    AppendValue(value, text_);
  }
  void end() {
    if (separator_ == '{') text_ += '{';
    text_ += '}';
  }

 private:
  std::string& text_;
  char separator_ = '{';
};

template <class T>
void AppendValue(const foundation::SharedValue<T>& value, std::string& text) {
  AppendValue(value.value(), text);
}
template <class T>
void AppendValue(const std::optional<T>& value, std::string& text) {
  if (value)
    AppendValue(*value, text);
  else
    text += "null";
}
template <Composite T>
void AppendValue(const T& value, std::string& text) {
  TextWriter writer(text);
  VisitFields(value, writer);
  writer.end();
}

}  // namespace

std::string StoredRecordText(const TransactionRecord& record) {
  std::string text;
  text.reserve(8192);  // with its signed texts
  AppendValue(record, text);
  return text;
}

std::string StoredText(const json& stored) {
  std::string text;
  AppendText(stored, text);
  return text;
}

json StoredRecord(const TransactionRecord& record) { return Encode(record); }

TransactionRecord RecordFromStored(const json& stored, MissingMembers missing) {
  TransactionRecord record;
  Decode(stored, record, At{"", missing});
  return record;
}

json StoredSettings(const Settings& settings) { return Encode(settings); }

Settings SettingsFromStored(const json& stored, MissingMembers missing) {
  Settings settings;
  Decode(stored, settings, At{"", missing});
  return settings;
}

}  // namespace local_store
