#pragma once

// The store's server side (see signed_payloads.h). This file: the body of Send Consumption
// Information, checked as the App Store checks it, in its two versions: v1 (ConsumptionRequestV1:
// numeric codes for consumables and auto-renewable subscriptions) and v2 (ConsumptionRequest:
// delivery and refund preference by name, a consumption percentage, any In-App Purchase).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "billing/store_kit.h"

namespace local_store {

struct ConsumptionRequestError {
  std::int64_t errorCode;
  std::string errorMessage;
};

// Checks `body` (a JSON object) of endpoint `version` (1 or 2) for a transaction of `type`; on
// success `accepted` holds the fields it takes, in the body's order, and none is given.
std::optional<ConsumptionRequestError> ReadConsumptionRequest(const nlohmann::ordered_json& body,
                                                              int version,
                                                              const storekit::ProductType& type,
                                                              nlohmann::ordered_json& accepted);

}  // namespace local_store
