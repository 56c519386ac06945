#pragma once

// The stored forms of a transaction record and of the settings: JSON objects whose members are
// named after the fields. Each type's fields are listed once (record_storage.cc) and that one list
// writes and reads them, so a field added to a record or to the settings is one line there (and,
// for a field of a type not stored before, that type's Encode and Decode beside the others).

#include <nlohmann/json.hpp>

#include "local_store/catalogue/configuration.h"
#include "local_store/history/transaction_record.h"

namespace local_store {

nlohmann::json StoredRecord(const TransactionRecord& record);
// Throws std::invalid_argument naming the member at fault. A member that is absent keeps the
// field's default, so a file written before a field existed still reads.
TransactionRecord RecordFromStored(const nlohmann::json& stored);

nlohmann::json StoredSettings(const Settings& settings);
Settings SettingsFromStored(const nlohmann::json& stored);

}  // namespace local_store
