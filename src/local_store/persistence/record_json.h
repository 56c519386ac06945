#pragma once

// The JSON forms of the store's records: a transaction as the App Store's signed transaction
// payload, a product as the App Store's product JSON.

#include <nlohmann/json.hpp>

#include "billing/store_kit.h"
#include "local_store/catalogue/configuration.h"

namespace local_store {

struct TransactionRecord;

nlohmann::ordered_json TransactionPayload(const TransactionRecord& record);

nlohmann::ordered_json ProductPayload(const ProductDefinition& definition,
                                      const storekit::Product& product, const Settings& settings);

}  // namespace local_store
