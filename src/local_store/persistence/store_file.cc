#include "local_store/persistence/store_file.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <optional>
#include <utility>

#include "foundation/log.h"
#include "local_store/persistence/record_reader.h"
#include "local_store/persistence/record_storage.h"
#include "local_store/persistence/store_checksum.h"
#include "local_store/persistence/wal_checkpointer.h"

namespace local_store {
namespace {

// A finish marks its transaction in `finished` rather than writing its whole row (about 5 KB, most
// of it signed texts) again; the mark stands until the row is next written, which then holds it.
constexpr const char* kSchema = R"sql(
  CREATE TABLE transactions (id INTEGER PRIMARY KEY, record TEXT NOT NULL, checksum BLOB NOT NULL);
  CREATE TABLE settings (name TEXT PRIMARY KEY, value TEXT NOT NULL, checksum BLOB NOT NULL);
  CREATE TABLE counters (name TEXT PRIMARY KEY, next INTEGER NOT NULL, checksum BLOB NOT NULL);
  CREATE TABLE finished (id INTEGER PRIMARY KEY, checksum BLOB NOT NULL);
  PRAGMA user_version = 3;
)sql";
// Version 1 had no checksums; its files gain them, then the marks (kAddFinished).
constexpr const char* kUpgrade = R"sql(
  ALTER TABLE transactions ADD COLUMN checksum BLOB;
  ALTER TABLE settings ADD COLUMN checksum BLOB;
  ALTER TABLE counters ADD COLUMN checksum BLOB;
)sql";
// Version 2 had no marks.
constexpr const char* kAddFinished = R"sql(
  CREATE TABLE finished (id INTEGER PRIMARY KEY, checksum BLOB NOT NULL);
  PRAGMA user_version = 3;
)sql";
static_assert(StoreFile::kSchemaVersion == 3, "kSchema and the upgrades write version 3");

// Another process holding the write lock (a commit takes microseconds) is waited for this long.
constexpr int kBusyTimeoutMillis = 5000;

constexpr const char* kCounterNames[] = {"transactionID", "webOrderLineItemID"};

// The settings rows: the settings a test changes, and the app's download id, kept apart so that
// going back to a configuration's settings keeps the id, and a file from before it still reads.
constexpr std::string_view kSettingsRow = "settings";
constexpr std::string_view kAppTransactionIDRow = "appTransactionId";

const char* CounterName(StoreCounter counter) {
  return kCounterNames[counter == StoreCounter::transactionID ? 0 : 1];
}

// SQLite takes a name that starts with "file:" for a URI even without SQLITE_OPEN_URI when it is
// built to (SQLITE_USE_URI, as Debian builds it), and ":memory:" for no file at all; "./" in
// front of a relative name names the same file and neither of those.
std::string LiteralName(const std::string& path) { return path[0] == '/' ? path : "./" + path; }

// A new store file is private to its user (its write-ahead log and shared memory files take the
// database file's mode). An existing file keeps its mode. Gives whether the path names something
// other than a file or a folder (a FIFO, a device), whose reads could wait for ever.
bool MakePrivately(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd >= 0) ::close(fd);  // nothing of SQLite's holds a lock on a file made just now
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

std::string_view Text(sqlite3_stmt* statement, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? std::string_view(text,
                                 static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
              : std::string_view();
}

std::string_view Blob(sqlite3_stmt* statement, int column) {
  const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
  return data ? std::string_view(data,
                                 static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
              : std::string_view();
}

// Finalizes a statement when the scope ends.
struct Finalize {
  sqlite3_stmt* statement;
  ~Finalize() { sqlite3_finalize(statement); }
};

}  // namespace

std::shared_ptr<StoreFile> StoreFile::open(const std::string& path, Contents& contents,
                                           const Reading& reading) {
  if (path.empty()) throw StoreFileError("store file: the path is empty");
  if (path.find('\0') != std::string::npos)
    throw StoreFileError("store file: the path holds a NUL character");
  std::shared_ptr<StoreFile> file(new StoreFile(path));
  file->owner_ = StoreOwner::claim(path);
  if (MakePrivately(path))
    throw StoreFileError("store file " + path + ": cannot open: it is not a regular file");
  const int opened =
      sqlite3_open_v2(LiteralName(path).c_str(), &file->db_,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (opened != SQLITE_OK) file->fail("cannot open");
  // SQLite opens a file it may not write read-only, and would fail only at the first change.
  if (sqlite3_db_readonly(file->db_, "main") == 1)
    throw StoreFileError("store file " + path + ": cannot open: the file is not writable");
  // Until the file is known to be a sound store file, closing it folds nothing into it.
  sqlite3_db_config(file->db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_extended_result_codes(file->db_, 1);
  sqlite3_busy_timeout(file->db_, kBusyTimeoutMillis);
  try {
    contents = Contents();
    const int version = file->read(contents, reading);
    {
      // NORMAL in WAL mode: a commit is in the WAL (the kernel's page cache) before the call
      // returns, so it survives the process being killed; the WAL is synced to the disk at
      // checkpoints, so power loss may take back the last commits but never leaves a torn
      // database.
      sqlite3_stmt* mode = file->prepare("PRAGMA journal_mode = WAL");
      const Finalize done{mode};
      const int step = sqlite3_step(mode);
      if (step != SQLITE_ROW) file->fail("cannot open");
      if (const std::string_view answer = Text(mode, 0); answer != "wal")
        throw StoreFileError("store file " + path +
                             ": cannot use a write-ahead log (journal mode " + std::string(answer) +
                             ")");
    }
    file->execute("PRAGMA synchronous = NORMAL", "cannot open");
    // Prepared once, as every turn takes them: parsing them each time is most of a small turn.
    file->begin_ = file->prepare("BEGIN IMMEDIATE");
    file->commit_ = file->prepare("COMMIT");
    file->rollback_ = file->prepare("ROLLBACK");
    if (version == 0) file->make();
    if (version == 2) file->addFinished();
    if (version == 1)
      file->upgrade(contents, reading);
    else
      file->prepareStatements();
  } catch (...) {
    file->closeRefused();
    throw;
  }
  sqlite3_db_config(file->db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
  // What a killed process left in the WAL goes into the database now, keeping the WAL short.
  sqlite3_wal_checkpoint_v2(file->db_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  file->checkpointer_ = WalCheckpointer::start(file->db_, LiteralName(path));
  return file;
}

void StoreFile::prepareStatements() {
  put_ = prepare("INSERT OR REPLACE INTO transactions (id, record, checksum) VALUES (?1, ?2, ?3)");
  erase_ = prepare("DELETE FROM transactions WHERE id = ?1");
  clear_ = prepare("DELETE FROM transactions");
  markFinished_ = prepare("INSERT OR REPLACE INTO finished (id, checksum) VALUES (?1, ?2)");
  unmark_ = prepare("DELETE FROM finished WHERE id = ?1");
  clearFinished_ = prepare("DELETE FROM finished");
  saveSettings_ = prepare(
      "INSERT OR REPLACE INTO settings (name, value, checksum) VALUES ('settings', ?1, ?2)");
  readCounter_ = prepare("SELECT next FROM counters WHERE name = ?1");
  writeCounter_ = prepare("UPDATE counters SET next = ?2, checksum = ?3 WHERE name = ?1");
}

void StoreFile::closeRefused() noexcept {
  // An empty write-ahead log has nothing to fold in: closing with a checkpoint writes nothing to
  // the file and removes the log and shared memory files SQLite made for it.
  struct stat log {};
  const std::string wal = path_ + "-wal";
  if (db_ && (::stat(wal.c_str(), &log) != 0 || log.st_size == 0))
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 0, nullptr);
}

int StoreFile::firstColumn(const char* sql) {
  sqlite3_stmt* statement = prepare(sql);
  const Finalize done{statement};
  const int step = sqlite3_step(statement);
  if (step != SQLITE_ROW) fail("cannot read");
  return sqlite3_column_int(statement, 0);
}

int StoreFile::read(Contents& contents, const Reading& reading) {
  // A snapshot, read alone: nothing here writes to the file.
  execute("BEGIN", "cannot read");
  try {
    // The first read takes the header: a file that is not a database fails here.
    const int version = firstColumn("PRAGMA user_version");
    if (version == 0) {
      if (firstColumn("SELECT count(*) FROM sqlite_schema") != 0)
        refuse("a database of something else");
    } else if (version < 1 || version > kSchemaVersion) {
      refuse("schema version " + std::to_string(version) + ", this store reads versions 1 to " +
             std::to_string(kSchemaVersion));
    } else {
      // SQLite's check of every page reads the whole file, as the records do: it runs beside
      // them on a connection of its own, and a fault it finds goes before theirs.
      std::future<std::optional<std::string>> structure =
          std::async(std::launch::async, [this] { return checkStructureBeside(); });
      try {
        // The settings first: the records are stamped for signing as they are read, with the app
        // transaction id the settings keep.
        readSettings(version, contents);
        readRecords(version, contents, reading);
        readFinished(version, contents);
      } catch (...) {
        if (const auto answer = structure.get(); answer && *answer != "ok")
          refuse("damaged: " + *answer);
        throw;
      }
      if (const auto answer = structure.get(); !answer)
        checkStructure();
      else if (*answer != "ok")
        refuse("damaged: " + *answer);
      readCounters(version, contents);
      checkCounters(contents);
    }
    execute("COMMIT", "cannot read");
    return version;
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::optional<std::string> StoreFile::checkStructureBeside() const {
  sqlite3* db = nullptr;
  const auto close = [&] { sqlite3_close_v2(db); };
  if (sqlite3_open_v2(LiteralName(path_).c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    close();
    return std::nullopt;
  }
  sqlite3_stmt* check = nullptr;
  std::optional<std::string> answer;
  if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &check, nullptr) == SQLITE_OK &&
      sqlite3_step(check) == SQLITE_ROW)
    answer = std::string(Text(check, 0));
  sqlite3_finalize(check);
  close();
  return answer;
}

void StoreFile::checkStructure() {
  // SQLite's own check of every page: a row lost from a damaged page shows here, as no row's
  // checksum can show it.
  sqlite3_stmt* check = prepare("PRAGMA quick_check(1)");
  const Finalize done{check};
  if (sqlite3_step(check) != SQLITE_ROW) fail("damaged");
  if (const std::string_view answer = Text(check, 0); answer != "ok")
    refuse("damaged: " + std::string(answer));
}

void StoreFile::readRecords(int version, Contents& contents, const Reading& reading) {
  const bool checked = version >= 2;
  const std::uint64_t total =
      static_cast<std::uint64_t>(firstColumn("SELECT count(*) FROM transactions"));
  sqlite3_stmt* records =
      prepare(checked ? "SELECT id, record, checksum FROM transactions ORDER BY id"
                      : "SELECT id, record FROM transactions ORDER BY id");
  const Finalize done{records};
  // This thread reads the rows; the pool checks, parses and stamps them a chunk at a time.
  RecordReader reader(path_, checked, reading.stampForSigning);
  contents.records.reserve(total);
  int step;
  std::uint64_t rows = 0;
  while ((step = sqlite3_step(records)) == SQLITE_ROW) {
    reader.add(sqlite3_column_int64(records, 0), Text(records, 1),
               checked ? Blob(records, 2) : std::string_view());
    if (++rows % RecordReader::kChunk == 0 && reading.progress)
      reading.progress(reader.parsed(), total);
  }
  if (step != SQLITE_DONE) fail("cannot read the transactions");
  reader.finish(contents.records, [&](std::uint64_t parsed) {
    if (reading.progress) reading.progress(parsed, total);
  });
}

void StoreFile::readFinished(int version, Contents& contents) {
  if (version < 3) return;
  sqlite3_stmt* marks = prepare("SELECT id, checksum FROM finished ORDER BY id");
  const Finalize done{marks};
  auto& records = contents.records;  // in id order
  auto next = records.begin();
  int step;
  while ((step = sqlite3_step(marks)) == SQLITE_ROW) {
    const auto id = static_cast<std::uint64_t>(sqlite3_column_int64(marks, 0));
    const std::string at = "transaction " + std::to_string(id) + ": ";
    if (Blob(marks, 1) != RowChecksum("finished", std::to_string(id), ""))
      refuse(at + "damaged: its finish's checksum does not match what it holds");
    next = std::lower_bound(next, records.end(), id,
                            [](const TransactionRecord& record, std::uint64_t id) {
                              return record.transaction.id < id;
                            });
    if (next == records.end() || next->transaction.id != id)
      refuse(at + "finished, but the file holds no such transaction");
    next->finished = true;
  }
  if (step != SQLITE_DONE) fail("cannot read the finished transactions");
}

void StoreFile::readSettings(int version, Contents& contents) {
  const bool checked = version >= 2;
  sqlite3_stmt* settings = prepare(checked ? "SELECT name, value, checksum FROM settings"
                                           : "SELECT name, value FROM settings");
  const Finalize done{settings};
  int step;
  while ((step = sqlite3_step(settings)) == SQLITE_ROW) {
    const std::string_view name = Text(settings, 0), text = Text(settings, 1);
    const bool appTransactionID = name == kAppTransactionIDRow;
    if ((name != kSettingsRow && !appTransactionID) ||
        (appTransactionID ? contents.appTransactionID.has_value() : contents.settings.has_value()))
      refuse("settings: a row \"" + std::string(name) + "\" of no setting");
    if (checked && Blob(settings, 2) != RowChecksum("settings", name, text))
      refuse("settings: damaged: the checksum does not match what they hold");
    if (appTransactionID) {
      if (text.empty() || text[0] == '0' || text.find_first_not_of("0123456789") != text.npos)
        refuse("settings: appTransactionId: expected decimal digits");
      contents.appTransactionID = std::string(text);
      continue;
    }
    try {
      contents.settings =
          SettingsFromStored(nlohmann::json::parse(text),
                             checked ? MissingMembers::refuse : MissingMembers::keepDefault);
    } catch (const std::exception& error) {
      refuse(std::string("settings: ") + error.what());
    }
  }
  if (step != SQLITE_DONE) fail("cannot read the settings");
}

void StoreFile::readCounters(int version, Contents& contents) {
  const bool checked = version >= 2;
  sqlite3_stmt* counters = prepare(checked ? "SELECT name, next, checksum FROM counters"
                                           : "SELECT name, next FROM counters");
  const Finalize done{counters};
  bool seen[2] = {false, false};
  int step;
  while ((step = sqlite3_step(counters)) == SQLITE_ROW) {
    const std::string_view name = Text(counters, 0);
    const auto* known = std::find(std::begin(kCounterNames), std::end(kCounterNames), name);
    const std::size_t index = static_cast<std::size_t>(known - std::begin(kCounterNames));
    if (known == std::end(kCounterNames) || seen[index])
      refuse("counters: a row \"" + std::string(name) + "\" of no counter");
    seen[index] = true;
    const std::string at = "counter " + std::string(name) + ": ";
    if (sqlite3_column_type(counters, 1) != SQLITE_INTEGER || sqlite3_column_int64(counters, 1) < 1)
      refuse(at + "expected a positive integer");
    const auto next = static_cast<std::uint64_t>(sqlite3_column_int64(counters, 1));
    if (checked && Blob(counters, 2) != RowChecksum("counters", name, std::to_string(next)))
      refuse(at + "damaged: its checksum does not match what it holds");
    (index == 0 ? contents.nextTransactionID : contents.nextWebOrderLineItemID) = next;
  }
  if (step != SQLITE_DONE) fail("cannot read the counters");
  for (std::size_t i = 0; i < 2; ++i)
    if (!seen[i]) refuse("counter " + std::string(kCounterNames[i]) + ": missing");
}

void StoreFile::checkCounters(const Contents& contents) const {
  // A counter behind the history would hand out an id again and overwrite its transaction.
  for (const auto& record : contents.records) {
    const auto& t = record.transaction;
    if (t.id >= contents.nextTransactionID)
      refuse("counter transactionID: " + std::to_string(contents.nextTransactionID) +
             " is behind the history, which holds transaction " + std::to_string(t.id));
    std::uint64_t item = 0;
    if (!t.webOrderLineItemID) continue;
    const std::string& text = *t.webOrderLineItemID;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), item);
    if (error == std::errc() && end == text.data() + text.size() &&
        item >= contents.nextWebOrderLineItemID)
      refuse("counter webOrderLineItemID: " + std::to_string(contents.nextWebOrderLineItemID) +
             " is behind the history, whose transaction " + std::to_string(t.id) +
             " holds web order line item " + text);
  }
}

void StoreFile::make() {
  execute("BEGIN IMMEDIATE", "cannot make the store");
  try {
    execute(kSchema, "cannot make the store");
    for (const char* name : kCounterNames) writeCounter(name, 1);
    execute("COMMIT", "cannot make the store");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void StoreFile::addFinished() {
  execute("BEGIN IMMEDIATE", "cannot upgrade the store");
  try {
    execute(kAddFinished, "cannot upgrade the store");
    execute("COMMIT", "cannot upgrade the store");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void StoreFile::upgrade(const Contents& contents, const Reading& reading) {
  beginTurn();
  try {
    execute(kUpgrade, "cannot upgrade the store");
    execute(kAddFinished, "cannot upgrade the store");
    prepareStatements();
    // Written again in full, so that the strict reading finds every member.
    for (const auto& record : contents.records) {
      if (!reading.sign) {
        put(record);
        continue;
      }
      TransactionRecord signedAnew = record;
      reading.sign(signedAnew);
      put(signedAnew);
    }
    if (contents.settings) saveSettings(*contents.settings);
    if (contents.appTransactionID) saveAppTransactionID(*contents.appTransactionID);
    writeCounter(kCounterNames[0], contents.nextTransactionID);
    writeCounter(kCounterNames[1], contents.nextWebOrderLineItemID);
    inTurn_ = false;
    execute("COMMIT", "cannot upgrade the store");
  } catch (...) {
    inTurn_ = false;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

void StoreFile::writeCounter(const char* name, std::uint64_t next) {
  const std::string value = std::to_string(next);
  const std::string sum = RowChecksum("counters", name, value);
  sqlite3_stmt* statement =
      prepare("INSERT OR REPLACE INTO counters (name, next, checksum) VALUES (?1, ?2, ?3)");
  const Finalize done{statement};
  sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
  sqlite3_bind_int64(statement, 2, static_cast<sqlite3_int64>(next));
  sqlite3_bind_blob(statement, 3, sum.data(), static_cast<int>(sum.size()), SQLITE_STATIC);
  if (sqlite3_step(statement) != SQLITE_DONE) fail("cannot make the store");
}

StoreFile::~StoreFile() {
  endTurn();
  checkpointer_.reset();  // this connection, the last, folds the log in as it closes
  for (sqlite3_stmt* statement :
       {begin_, commit_, rollback_, put_, erase_, clear_, markFinished_, unmark_, clearFinished_,
        saveSettings_, readCounter_, writeCounter_})
    sqlite3_finalize(statement);
  sqlite3_close_v2(db_);
}

void StoreFile::beginTurn() {
  if (!failure_.empty())
    throw StoreFileError(failure_ + "; changes since are not written to the file");
  if (!lostTurn_.empty()) throw StoreFileError(lostTurn_ + "; the turn's changes are not written");
  if (inTurn_) return;
  if (!stepped(begin_)) fail("cannot write");
  inTurn_ = true;
}

void StoreFile::endTurn() noexcept {
  if (!lostTurn_.empty()) {
    // What the turn wrote before is gone from the file but not from the history.
    failure_ = std::exchange(lostTurn_, std::string());
    foundation::Log("local store: " + failure_);
    return;
  }
  if (!inTurn_) return;
  inTurn_ = false;
  if (stepped(commit_)) return;
  failure_ = "store file " + path_ + ": cannot commit: " + sqlite3_errmsg(db_);
  stepped(rollback_);
  foundation::Log("local store: " + failure_);
}

void StoreFile::commitTurn() {
  if (!lostTurn_.empty()) throw StoreFileError(std::exchange(lostTurn_, std::string()));
  if (!inTurn_) return;
  inTurn_ = false;
  if (stepped(commit_)) return;
  const std::string message = sqlite3_errmsg(db_);
  stepped(rollback_);
  throw StoreFileError("store file " + path_ + ": cannot commit: " + message);
}

void StoreFile::rollBackTurn() noexcept {
  lostTurn_.clear();
  if (!inTurn_) return;
  inTurn_ = false;
  stepped(rollback_);
}

void StoreFile::put(const TransactionRecord& record) {
  beginTurn();
  const std::string text = StoredRecordText(record);
  const std::string sum = RowChecksum("transactions", std::to_string(record.transaction.id), text);
  sqlite3_bind_int64(put_, 1, static_cast<sqlite3_int64>(record.transaction.id));
  sqlite3_bind_text(put_, 2, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  sqlite3_bind_blob(put_, 3, sum.data(), static_cast<int>(sum.size()), SQLITE_STATIC);
  run(put_, "cannot write a transaction");
  unmark(record.transaction.id);  // the row holds whether it is finished now
}

void StoreFile::markFinished(std::uint64_t id) {
  beginTurn();
  const std::string sum = RowChecksum("finished", std::to_string(id), "");
  sqlite3_bind_int64(markFinished_, 1, static_cast<sqlite3_int64>(id));
  sqlite3_bind_blob(markFinished_, 2, sum.data(), static_cast<int>(sum.size()), SQLITE_STATIC);
  run(markFinished_, "cannot finish a transaction");
}

void StoreFile::unmark(std::uint64_t id) {
  sqlite3_bind_int64(unmark_, 1, static_cast<sqlite3_int64>(id));
  run(unmark_, "cannot write a transaction");
}

void StoreFile::erase(std::uint64_t id) {
  beginTurn();
  sqlite3_bind_int64(erase_, 1, static_cast<sqlite3_int64>(id));
  run(erase_, "cannot delete a transaction");
  unmark(id);
}

void StoreFile::clear() {
  beginTurn();
  run(clear_, "cannot clear the transactions");
  run(clearFinished_, "cannot clear the transactions");
}

void StoreFile::saveSettings(const Settings& settings) {
  beginTurn();
  const std::string text = StoredText(StoredSettings(settings));
  const std::string sum = RowChecksum("settings", "settings", text);
  sqlite3_bind_text(saveSettings_, 1, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  sqlite3_bind_blob(saveSettings_, 2, sum.data(), static_cast<int>(sum.size()), SQLITE_STATIC);
  run(saveSettings_, "cannot write the settings");
}

void StoreFile::saveAppTransactionID(const std::string& id) {
  beginTurn();
  const std::string sum = RowChecksum("settings", kAppTransactionIDRow, id);
  sqlite3_stmt* statement =
      prepare("INSERT OR REPLACE INTO settings (name, value, checksum) VALUES (?1, ?2, ?3)");
  const Finalize done{statement};
  sqlite3_bind_text(statement, 1, kAppTransactionIDRow.data(),
                    static_cast<int>(kAppTransactionIDRow.size()), SQLITE_STATIC);
  sqlite3_bind_text(statement, 2, id.data(), static_cast<int>(id.size()), SQLITE_STATIC);
  sqlite3_bind_blob(statement, 3, sum.data(), static_cast<int>(sum.size()), SQLITE_STATIC);
  if (sqlite3_step(statement) != SQLITE_DONE) fail("cannot write the app transaction id");
}

std::uint64_t StoreFile::take(StoreCounter counter, std::uint64_t floor) {
  beginTurn();
  const char* name = CounterName(counter);
  const std::uint64_t value = std::max(readCounter(name), floor);
  writeCounterValue(name, value + 1, "cannot count out an id");
  return value;
}

void StoreFile::passed(StoreCounter counter, std::uint64_t id) {
  beginTurn();
  const char* name = CounterName(counter);
  if (readCounter(name) <= id) writeCounterValue(name, id + 1, "cannot count out an id");
}

std::uint64_t StoreFile::readCounter(const char* name) {
  sqlite3_bind_text(readCounter_, 1, name, -1, SQLITE_STATIC);
  const int step = sqlite3_step(readCounter_);
  const auto next =
      step == SQLITE_ROW ? static_cast<std::uint64_t>(sqlite3_column_int64(readCounter_, 0)) : 0;
  const std::string message = step == SQLITE_ROW ? "" : sqlite3_errmsg(db_);
  sqlite3_reset(readCounter_);
  sqlite3_clear_bindings(readCounter_);
  if (step != SQLITE_ROW)
    throw StoreFileError("store file " + path_ + ": cannot count out an id: " + message);
  return next;
}

void StoreFile::writeCounterValue(const char* name, std::uint64_t next, const char* doing) {
  const std::string text = std::to_string(next);
  const std::string sum = RowChecksum("counters", name, text);
  sqlite3_bind_text(writeCounter_, 1, name, -1, SQLITE_STATIC);
  sqlite3_bind_int64(writeCounter_, 2, static_cast<sqlite3_int64>(next));
  sqlite3_bind_blob(writeCounter_, 3, sum.data(), static_cast<int>(sum.size()), SQLITE_STATIC);
  run(writeCounter_, doing);
}

void StoreFile::fail(const std::string& doing) const {
  const char* message = db_ ? sqlite3_errmsg(db_) : "out of memory";
  throw StoreFileError("store file " + path_ + ": " + doing + ": " + message);
}

void StoreFile::refuse(const std::string& what) const {
  throw StoreFileError("store file " + path_ + ": " + what);
}

void StoreFile::execute(const char* sql, const char* doing) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(doing);
}

sqlite3_stmt* StoreFile::prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) fail("cannot open");
  return statement;
}

bool StoreFile::stepped(sqlite3_stmt* statement) noexcept {
  const int step = sqlite3_step(statement);
  sqlite3_reset(statement);
  return step == SQLITE_DONE;
}

void StoreFile::run(sqlite3_stmt* statement, const char* doing) {
  const int step = sqlite3_step(statement);
  const std::string message = step == SQLITE_DONE ? "" : sqlite3_errmsg(db_);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (step == SQLITE_DONE) return;
  const std::string failure = "store file " + path_ + ": " + doing + ": " + message;
  if (inTurn_ && sqlite3_get_autocommit(db_)) {
    inTurn_ = false;
    lostTurn_ = failure;
  }
  throw StoreFileError(failure);
}

}  // namespace local_store
