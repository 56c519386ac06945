#include "local_store/server/consumption_request.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "foundation/uuid.h"

namespace local_store {
namespace {

using nlohmann::ordered_json;

// A field, its Apple error code, and what it may hold.
struct Field {
  const char* name;
  std::int64_t errorCode;
  enum class Kind { consent, truth, code, uuid, name } kind;
  std::int64_t highest = 0;                  // a code: 0 to this
  std::vector<std::string_view> names = {};  // a name: one of these
  bool required = false;
};

using Kind = Field::Kind;

const std::vector<Field>& FieldsOf(int version) {
  static const std::vector<Field> v1 = {
      {"customerConsented", 4000035, Kind::consent, 0, {}, true},
      {"consumptionStatus", 4000034, Kind::code, 3},
      {"platform", 4000039, Kind::code, 2},
      {"sampleContentProvided", 4000041, Kind::truth},
      {"deliveryStatus", 4000036, Kind::code, 5},
      {"appAccountToken", 4000033, Kind::uuid},
      {"accountTenure", 4000032, Kind::code, 7},
      {"playTime", 4000040, Kind::code, 7},
      {"lifetimeDollarsRefunded", 4000038, Kind::code, 7},
      {"lifetimeDollarsPurchased", 4000037, Kind::code, 7},
      {"userStatus", 4000042, Kind::code, 4},
      {"refundPreference", 4000044, Kind::code, 3},
  };
  static const std::vector<Field> v2 = {
      {"customerConsented", 4000035, Kind::consent, 0, {}, true},
      {"sampleContentProvided", 4000041, Kind::truth, 0, {}, true},
      {"deliveryStatus",
       4000036,
       Kind::name,
       0,
       {"DELIVERED", "UNDELIVERED_QUALITY_ISSUE", "UNDELIVERED_WRONG_ITEM",
        "UNDELIVERED_SERVER_OUTAGE", "UNDELIVERED_OTHER"},
       true},
      {"consumptionPercentage", 4000207, Kind::code, 100000},
      {"refundPreference", 4000044, Kind::name, 0, {"DECLINE", "GRANT_FULL", "GRANT_PRORATED"}},
  };
  return version == 1 ? v1 : v2;
}

bool Holds(const Field& field, const ordered_json& value) {
  switch (field.kind) {
    case Kind::consent:
      return value == true;
    case Kind::truth:
      return value.is_boolean();
    case Kind::code:
      return value.is_number_integer() && value >= 0 && value <= field.highest;
    case Kind::uuid:
      // An empty text when the app set no token.
      return value.is_string() &&
             (value.get_ref<const std::string&>().empty() ||
              foundation::ParseUuid(value.get_ref<const std::string&>()).has_value());
    case Kind::name:
      return value.is_string() &&
             std::find(field.names.begin(), field.names.end(),
                       value.get_ref<const std::string&>()) != field.names.end();
  }
  return false;
}

ConsumptionRequestError Invalid(const Field& field) {
  return {field.errorCode, std::string("Invalid request. The ") + field.name + " is not valid."};
}

}  // namespace

std::optional<ConsumptionRequestError> ReadConsumptionRequest(const ordered_json& body, int version,
                                                              const storekit::ProductType& type,
                                                              ordered_json& accepted) {
  const bool subscription = type == storekit::ProductType::autoRenewable();
  // The first version is of consumables and auto-renewable subscriptions alone.
  if (version == 1 && !subscription && type != storekit::ProductType::consumable())
    return ConsumptionRequestError{
        4000047, "Invalid request. The transaction is of an unsupported In-App Purchase type."};
  accepted = ordered_json::object();
  for (const Field& field : FieldsOf(version)) {
    auto value = body.find(field.name);
    if (value == body.end() || value->is_null()) {
      if (field.required) return Invalid(field);
      continue;
    }
    if (!Holds(field, *value)) return Invalid(field);
  }
  // What the body holds, in its order: the fields above, nothing else.
  for (const auto& item : body.items()) {
    const std::string& name = item.key();
    const auto& fields = FieldsOf(version);
    if (!item.value().is_null() &&
        std::any_of(fields.begin(), fields.end(),
                    [&](const Field& field) { return name == field.name; }))
      accepted[name] = item.value();
  }
  if (auto percentage = accepted.find("consumptionPercentage"); percentage != accepted.end()) {
    // The App Store works a subscription's consumption out itself.
    if (subscription)
      return ConsumptionRequestError{4000209,
                                     "Invalid request. The consumption percentage is not "
                                     "supported for auto-renewable subscriptions."};
    if (*percentage != 0 && accepted["deliveryStatus"] != "DELIVERED")
      return ConsumptionRequestError{4000208,
                                     "Invalid request. The consumption percentage must be zero "
                                     "for an undelivered purchase."};
  }
  return std::nullopt;
}

}  // namespace local_store
