#include "local_store/persistence/store_file.h"

#include <sqlite3.h>

#include "foundation/log.h"
#include "local_store/persistence/record_storage.h"

namespace local_store {
namespace {

constexpr const char* kSchema = R"sql(
  CREATE TABLE transactions (id INTEGER PRIMARY KEY, record TEXT NOT NULL);
  CREATE TABLE settings (name TEXT PRIMARY KEY, value TEXT NOT NULL);
  CREATE TABLE counters (name TEXT PRIMARY KEY, next INTEGER NOT NULL);
  INSERT INTO counters VALUES ('transactionID', 1), ('webOrderLineItemID', 1);
  PRAGMA user_version = 1;
)sql";
static_assert(StoreFile::kSchemaVersion == 1, "kSchema writes version 1");

// Another process holding the write lock (a commit takes microseconds) is waited for this long.
constexpr int kBusyTimeoutMillis = 5000;

const char* CounterName(StoreCounter counter) {
  return counter == StoreCounter::transactionID ? "transactionID" : "webOrderLineItemID";
}

}  // namespace

std::shared_ptr<StoreFile> StoreFile::open(const std::string& path, Contents& contents) {
  std::shared_ptr<StoreFile> file(new StoreFile(path));
  if (path.empty()) throw StoreFileError("store file: the path is empty");
  const int opened =
      sqlite3_open_v2(path.c_str(), &file->db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) file->fail("cannot open");
  // SQLite opens a file it may not write read-only, and would fail only at the first change.
  if (sqlite3_db_readonly(file->db_, "main") == 1)
    throw StoreFileError("store file " + path + ": cannot open: the file is not writable");
  sqlite3_extended_result_codes(file->db_, 1);
  sqlite3_busy_timeout(file->db_, kBusyTimeoutMillis);
  {
    // The first statement reads the header: a file that is not a database fails here.
    sqlite3_stmt* mode = file->prepare("PRAGMA journal_mode = WAL");
    const int step = sqlite3_step(mode);
    const std::string answer =
        step == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(mode, 0)) : "";
    sqlite3_finalize(mode);
    if (step != SQLITE_ROW) file->fail("cannot open");
    if (answer != "wal")
      throw StoreFileError("store file " + path + ": cannot use a write-ahead log (journal mode " +
                           answer + ")");
  }
  // NORMAL in WAL mode: a commit is in the WAL (the kernel's page cache) before the call returns,
  // so it survives the process being killed; the WAL is synced to the disk at checkpoints, so
  // power loss may take back the last commits but never leaves a torn database.
  file->execute("PRAGMA synchronous = NORMAL", "cannot open");
  file->read(contents);
  file->put_ = file->prepare("INSERT OR REPLACE INTO transactions (id, record) VALUES (?1, ?2)");
  file->erase_ = file->prepare("DELETE FROM transactions WHERE id = ?1");
  file->clear_ = file->prepare("DELETE FROM transactions");
  file->saveSettings_ =
      file->prepare("INSERT OR REPLACE INTO settings (name, value) VALUES ('settings', ?1)");
  file->take_ = file->prepare(
      "UPDATE counters SET next = max(next, ?2) + 1 WHERE name = ?1 RETURNING next - 1");
  return file;
}

int StoreFile::firstColumn(const char* sql) {
  sqlite3_stmt* statement = prepare(sql);
  const int step = sqlite3_step(statement);
  const int value = sqlite3_column_int(statement, 0);
  const std::string message = step == SQLITE_ROW ? "" : sqlite3_errmsg(db_);
  sqlite3_finalize(statement);
  if (step != SQLITE_ROW) throw StoreFileError("store file " + path_ + ": cannot read: " + message);
  return value;
}

void StoreFile::makeIfNew() {
  if (firstColumn("PRAGMA user_version") != 0) return;
  // Under the write lock, so that two processes making the file make it once.
  execute("BEGIN IMMEDIATE", "cannot make the store");
  try {
    if (firstColumn("PRAGMA user_version") == 0) {
      if (firstColumn("SELECT count(*) FROM sqlite_schema") != 0)
        throw StoreFileError("store file " + path_ + ": a database of something else");
      execute(kSchema, "cannot make the store");
    }
    execute("COMMIT", "cannot make the store");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void StoreFile::read(Contents& contents) {
  makeIfNew();
  // A snapshot: however long the history, another process's changes need not wait for it.
  execute("BEGIN", "cannot read");
  try {
    if (const int found = firstColumn("PRAGMA user_version"); found != kSchemaVersion)
      throw StoreFileError("store file " + path_ + ": schema version " + std::to_string(found) +
                           ", this store reads version " + std::to_string(kSchemaVersion));
    sqlite3_stmt* records = prepare("SELECT id, record FROM transactions ORDER BY id");
    int step;
    while ((step = sqlite3_step(records)) == SQLITE_ROW) {
      const auto id = sqlite3_column_int64(records, 0);
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(records, 1));
      try {
        contents.records.push_back(RecordFromStored(nlohmann::json::parse(text ? text : "")));
      } catch (const std::exception& error) {
        sqlite3_finalize(records);
        throw StoreFileError("store file " + path_ + ": transaction " + std::to_string(id) + ": " +
                             error.what());
      }
    }
    sqlite3_finalize(records);
    if (step != SQLITE_DONE) fail("cannot read the transactions");
    sqlite3_stmt* settings = prepare("SELECT value FROM settings WHERE name = 'settings'");
    if (sqlite3_step(settings) == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(settings, 0));
      try {
        contents.settings = SettingsFromStored(nlohmann::json::parse(text ? text : ""));
      } catch (const std::exception& error) {
        sqlite3_finalize(settings);
        throw StoreFileError("store file " + path_ + ": settings: " + error.what());
      }
    }
    sqlite3_finalize(settings);
    execute("COMMIT", "cannot read");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  // What a killed process left in the WAL goes into the database now, keeping the WAL short.
  sqlite3_wal_checkpoint_v2(db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

StoreFile::~StoreFile() {
  endTurn();
  for (sqlite3_stmt* statement : {put_, erase_, clear_, saveSettings_, take_})
    sqlite3_finalize(statement);
  sqlite3_close_v2(db_);
}

void StoreFile::beginTurn() {
  if (!failure_.empty())
    throw StoreFileError(failure_ + "; changes since are not written to the file");
  if (inTurn_) return;
  execute("BEGIN IMMEDIATE", "cannot write");
  inTurn_ = true;
}

void StoreFile::endTurn() noexcept {
  if (!inTurn_) return;
  inTurn_ = false;
  if (sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) return;
  failure_ = "store file " + path_ + ": cannot commit: " + sqlite3_errmsg(db_);
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  foundation::Log("local store: " + failure_);
}

void StoreFile::put(const TransactionRecord& record) {
  beginTurn();
  const std::string text = StoredRecord(record).dump();
  sqlite3_bind_int64(put_, 1, static_cast<sqlite3_int64>(record.transaction.id));
  sqlite3_bind_text(put_, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  run(put_, "cannot write a transaction");
}

void StoreFile::erase(std::uint64_t id) {
  beginTurn();
  sqlite3_bind_int64(erase_, 1, static_cast<sqlite3_int64>(id));
  run(erase_, "cannot delete a transaction");
}

void StoreFile::clear() {
  beginTurn();
  run(clear_, "cannot clear the transactions");
}

void StoreFile::saveSettings(const Settings& settings) {
  beginTurn();
  const std::string text = StoredSettings(settings).dump();
  sqlite3_bind_text(saveSettings_, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  run(saveSettings_, "cannot write the settings");
}

std::uint64_t StoreFile::take(StoreCounter counter, std::uint64_t floor) {
  beginTurn();
  sqlite3_bind_text(take_, 1, CounterName(counter), -1, SQLITE_STATIC);
  sqlite3_bind_int64(take_, 2, static_cast<sqlite3_int64>(floor));
  const int step = sqlite3_step(take_);
  const auto value =
      step == SQLITE_ROW ? static_cast<std::uint64_t>(sqlite3_column_int64(take_, 0)) : 0;
  // The update is done when the statement has run past its row.
  const int done = step == SQLITE_ROW ? sqlite3_step(take_) : step;
  const std::string message = done == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_reset(take_);
  sqlite3_clear_bindings(take_);
  if (done != SQLITE_DONE)
    throw StoreFileError("store file " + path_ + ": cannot count out an id: " + message);
  return value;
}

void StoreFile::fail(const std::string& doing) const {
  const char* message = db_ ? sqlite3_errmsg(db_) : "out of memory";
  throw StoreFileError("store file " + path_ + ": " + doing + ": " + message);
}

void StoreFile::execute(const char* sql, const char* doing) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(doing);
}

sqlite3_stmt* StoreFile::prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) fail("cannot open");
  return statement;
}

void StoreFile::run(sqlite3_stmt* statement, const char* doing) {
  const int step = sqlite3_step(statement);
  const std::string message = step == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (step != SQLITE_DONE)
    throw StoreFileError("store file " + path_ + ": " + doing + ": " + message);
}

}  // namespace local_store
