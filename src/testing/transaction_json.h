#pragma once

// Store records as plain data for script code, and plain data from script code as store
// records and errors. Each refusal is a script error naming the field.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "local_store/local_store.h"

namespace testing_addon {

// An integer of plain data: a number without a fraction, within 64 bits.
std::int64_t JsonInteger(const nlohmann::json& value, const std::string& what);
std::optional<storekit::Uuid> ReadUuidField(const nlohmann::json& fields, const char* key);

nlohmann::ordered_json TransactionFields(const storekit::Transaction& t);
nlohmann::ordered_json RecordObject(const local_store::TransactionRecord& record);
nlohmann::ordered_json RenewalInfoObject(const local_store::RenewalInfo& info);

// A transaction from its fields; one without an id is given the store's next id.
storekit::Transaction ReadTransactionFields(const nlohmann::json& fields);
std::optional<storekit::VerificationError> ReadVerificationError(const nlohmann::json& value,
                                                                 const std::string& what);
std::optional<storekit::StoreError> ReadStoreError(const nlohmann::json& value);

}  // namespace testing_addon
