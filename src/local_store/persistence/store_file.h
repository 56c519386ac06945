#pragma once

// The store file: an SQLite database (WAL) holding what the local store needs across launches,
// its transactions, its settings and the counters of its ids, as StoreKit keeps a device's
// transactions. The in-memory history stays the working state; the file is its durable copy,
// written in the same writer's turn as each change. One process owns the file at a time
// (StoreOwner). Each row carries a checksum, and the whole file is read and checked before
// anything is written to it, so a damaged file, or one of something else, is refused unchanged.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "local_store/catalogue/configuration.h"
#include "local_store/history/transaction_history.h"
#include "local_store/history/transaction_record.h"
#include "local_store/persistence/store_owner.h"
#include "local_store/persistence/wal_checkpointer.h"

struct sqlite3;
struct sqlite3_stmt;

namespace local_store {

// A store file that cannot be opened, read or written; the text names the file.
class StoreFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The ids that every process of one file counts out together.
enum class StoreCounter { transactionID, webOrderLineItemID };

class StoreFile final : public HistoryJournal {
 public:
  // The layout this store writes. Version 1, without checksums, is read (an absent member as its
  // field's default) and upgraded at open, as is version 2, which kept no finishes apart from
  // their rows; a file of any other version is refused.
  static constexpr int kSchemaVersion = 3;

  struct Contents {
    std::vector<TransactionRecord> records;  // oldest first
    std::optional<Settings> settings;        // none in a new file
    // The id of the app's download that its payloads carry; none in a file that kept none yet.
    std::optional<std::string> appTransactionID;
    std::uint64_t nextTransactionID = 1;  // the counters, each beyond the history's ids
    std::uint64_t nextWebOrderLineItemID = 1;
  };

  // How the records are read.
  struct Reading {
    // Set by a caller that signs the records anew: given each record on the shared pool, many at
    // once, before it is in `contents` (whose settings are read by then), to set what the new
    // signature carries. The signed texts it replaces are not read (they read as empty), which
    // spares most of each record's text.
    std::function<void(TransactionRecord&)> stampForSigning;
    // With it: signs a record stamped for signing, for a file of the first layout, whose upgrade
    // writes every record again in full at the open.
    std::function<void(TransactionRecord&)> sign;
    // Told how many records are read of how many, from the opening thread, now and then.
    std::function<void(std::uint64_t read, std::uint64_t total)> progress;
  };

  // Opens the file at `path` (taken literally, never as a URI), making it (mode 0600) when
  // absent, and reads it. Throws StoreFileError, leaving a file it refuses as it was.
  static std::shared_ptr<StoreFile> open(const std::string& path, Contents& contents,
                                         const Reading& reading = {});
  ~StoreFile() override;
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;

  const std::string& path() const { return path_; }

  // What one writer's turn writes is one transaction of the file, begun by its first write and
  // committed when the turn ends (StoreMutex), so no other process and no later open sees half a
  // change. A commit that fails is logged, and every later write fails naming it.
  void endTurn() noexcept;
  // Commits what the turn wrote now, for a caller that answers only once it is on disk. One that
  // fails is rolled back, leaving the file as the last commit left it, and throws StoreFileError:
  // the caller takes back what it changed in memory, so later turns write on.
  void commitTurn();
  // Takes back what the turn wrote.
  void rollBackTurn() noexcept;

  void put(const TransactionRecord& record) override;
  // Transaction `id`, put unfinished, is finished: a mark beside its row, which is not written
  // again (a later put holds it).
  void markFinished(std::uint64_t id);
  void erase(std::uint64_t id) override;
  void clear() override;
  void saveSettings(const Settings& settings);
  void saveAppTransactionID(const std::string& id);
  // The next value of the counter, never one handed out before by any process of this file and
  // never below `floor`.
  std::uint64_t take(StoreCounter counter, std::uint64_t floor);
  // The counter moves beyond `id`, an id handed out from memory, unless it is beyond it already.
  void passed(StoreCounter counter, std::uint64_t id);

 private:
  explicit StoreFile(std::string path) : path_(std::move(path)) {}
  [[noreturn]] void fail(const std::string& doing) const;
  [[noreturn]] void refuse(const std::string& what) const;
  void execute(const char* sql, const char* doing);
  sqlite3_stmt* prepare(const char* sql);
  void run(sqlite3_stmt* statement, const char* doing);
  // Runs a statement of no row and no bindings; gives whether it succeeded (its error stays the
  // connection's).
  bool stepped(sqlite3_stmt* statement) noexcept;
  // Reads and checks the whole file without writing to it; gives its schema version (0: new).
  int read(Contents& contents, const Reading& reading);
  void checkStructure();
  // The same check on a read-only connection of its own, beside the main one's reading; none
  // when it cannot be made there.
  std::optional<std::string> checkStructureBeside() const;
  void readRecords(int version, Contents& contents, const Reading& reading);
  // Marks the records that the file holds finished apart from their rows.
  void readFinished(int version, Contents& contents);
  void readSettings(int version, Contents& contents);
  void readCounters(int version, Contents& contents);
  void checkCounters(const Contents& contents) const;
  // What is written once the file is known to be sound: the layout of a new file, the checksums
  // of one of version 1, the table of finishes of one of version 2.
  void make();
  void upgrade(const Contents& contents, const Reading& reading);
  void addFinished();
  void prepareStatements();
  void writeCounter(const char* name, std::uint64_t next);
  void unmark(std::uint64_t id);
  void closeRefused() noexcept;
  int firstColumn(const char* sql);
  void beginTurn();
  std::uint64_t readCounter(const char* name);
  void writeCounterValue(const char* name, std::uint64_t next, const char* doing);

  std::shared_ptr<StoreOwner> owner_;  // let go last, after the database is closed
  std::string path_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* begin_ = nullptr;  // the turn's
  sqlite3_stmt* commit_ = nullptr;
  sqlite3_stmt* rollback_ = nullptr;
  sqlite3_stmt* put_ = nullptr;
  sqlite3_stmt* erase_ = nullptr;
  sqlite3_stmt* clear_ = nullptr;
  sqlite3_stmt* markFinished_ = nullptr;
  sqlite3_stmt* unmark_ = nullptr;
  sqlite3_stmt* clearFinished_ = nullptr;
  sqlite3_stmt* saveSettings_ = nullptr;
  sqlite3_stmt* readCounter_ = nullptr;
  sqlite3_stmt* writeCounter_ = nullptr;
  bool inTurn_ = false;
  // A write that failed took its whole turn with it (SQLite rolls a transaction back on some
  // errors, a full disk among them): nothing more is written in that turn.
  std::string lostTurn_;
  std::string failure_;  // the commit that failed, if one did
  std::unique_ptr<WalCheckpointer> checkpointer_;
};

// The local store's lock: readers share it, a writer's turn holds it alone. Letting go of the
// writer's turn commits what the turn wrote to the store file, whichever way the lock is let go
// (a scope's end, a condition variable's wait). A writer may instead let it go while it commits
// (commitBeside): meanwhile only purchases that read no history decide, through `beside()`;
// every other reader and writer waits until the commit is done, so none sees a change that is not
// yet in the file.
class StoreMutex {
 public:
  void lock() {
    takeOutsideCommit([this] { mutex_.lock(); }, [this] { mutex_.unlock(); });
  }
  bool try_lock() {
    return takenOutsideCommit(mutex_.try_lock(), [this] { mutex_.unlock(); });
  }
  void unlock() {
    if (file_) file_->endTurn();
    mutex_.unlock();
  }
  void lock_shared() {
    takeOutsideCommit([this] { mutex_.lock_shared(); }, [this] { mutex_.unlock_shared(); });
  }
  bool try_lock_shared() {
    return takenOutsideCommit(mutex_.try_lock_shared(), [this] { mutex_.unlock_shared(); });
  }
  void unlock_shared() { mutex_.unlock_shared(); }
  // The file whose turn ends with the writer's; set in a writer's turn.
  void setFile(StoreFile* file) { file_ = file; }

  // In the writer's turn: lets the lock go while `commit` commits the turn, and takes it again,
  // whatever `commit` throws. Nothing else writes to the file meanwhile.
  template <class Commit>
  void commitBeside(Commit&& commit) {
    committing_.store(true, std::memory_order_relaxed);
    mutex_.unlock();
    struct Retake {
      StoreMutex& self;
      ~Retake() {
        self.mutex_.lock();
        self.committing_.store(false, std::memory_order_release);
        self.committing_.notify_all();
      }
    } retake{*this};
    commit();
  }
  // The shared lock of a purchase that reads no history, which a commit does not hold back.
  class Beside {
   public:
    explicit Beside(StoreMutex& mutex) : mutex_(mutex) {}
    void lock_shared() { mutex_.mutex_.lock_shared(); }
    void unlock_shared() { mutex_.mutex_.unlock_shared(); }

   private:
    StoreMutex& mutex_;
  };
  Beside& beside() { return beside_; }

 private:
  // Takes the lock through `take` once no commit is under way: one taken while a commit is under
  // way is given back through `give`, and taken again when it is done.
  template <class Take, class Give>
  void takeOutsideCommit(const Take& take, const Give& give) {
    for (;;) {
      take();
      if (!committing_.load(std::memory_order_relaxed)) return;
      give();
      committing_.wait(true, std::memory_order_acquire);
    }
  }
  // Whether a lock that was tried is held, given back if it was taken while a commit is under way.
  template <class Give>
  bool takenOutsideCommit(bool taken, const Give& give) {
    if (!taken) return false;
    if (!committing_.load(std::memory_order_relaxed)) return true;
    give();
    return false;
  }

  std::shared_mutex mutex_;
  // Set and cleared with `mutex_` held alone; read with it held either way.
  std::atomic<bool> committing_{false};
  StoreFile* file_ = nullptr;
  Beside beside_{*this};
};

}  // namespace local_store
