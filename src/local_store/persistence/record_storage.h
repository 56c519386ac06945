#pragma once

// The stored forms of a transaction record and of the settings: JSON objects whose members are
// named after the fields. Each type's fields are listed once (record_storage.cc) and that one list
// writes and reads them, so a field added to a record or to the settings is one line there (and,
// for a field of a type not stored before, that type's Encode and Decode beside the others).

#include <nlohmann/json.hpp>

#include "local_store/catalogue/configuration.h"
#include "local_store/history/transaction_record.h"

namespace local_store {

// How a member that is absent reads: refused, or as the field's default (the first layout of
// the store file, whose files may have been written before a field existed).
enum class MissingMembers { refuse, keepDefault };

nlohmann::json StoredRecord(const TransactionRecord& record);
// The text of StoredRecord(record), written straight from the record; its members in the order
// of the fields.
std::string StoredRecordText(const TransactionRecord& record);
// Every member is read strictly: one of the wrong type or one that names no field throws
// std::invalid_argument naming it ("/transaction/productID: expected a text"), and so does an
// absent one unless `missing` keeps defaults.
TransactionRecord RecordFromStored(const nlohmann::json& stored,
                                   MissingMembers missing = MissingMembers::refuse);

nlohmann::json StoredSettings(const Settings& settings);

// The text of a stored form, the same as its dump(): a text that needs no escape is copied whole
// rather than escaped a character at a time, which spares most of a record's writing (its signed
// texts, base64 and compact JWS, never hold one). StoredRecordText writes texts alike.
std::string StoredText(const nlohmann::json& stored);
Settings SettingsFromStored(const nlohmann::json& stored,
                            MissingMembers missing = MissingMembers::refuse);

}  // namespace local_store
