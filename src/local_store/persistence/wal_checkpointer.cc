#include "local_store/persistence/wal_checkpointer.h"

#include <sqlite3.h>

#include <system_error>

namespace local_store {

std::unique_ptr<WalCheckpointer> WalCheckpointer::start(sqlite3* db, const std::string& path) {
  sqlite3* own = nullptr;
  // A connection learns that the file keeps a log when it first reads it.
  if (sqlite3_open_v2(path.c_str(), &own, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
          SQLITE_OK ||
      sqlite3_exec(own, "PRAGMA schema_version", nullptr, nullptr, nullptr) != SQLITE_OK) {
    sqlite3_close_v2(own);
    return nullptr;
  }
  std::unique_ptr<WalCheckpointer> checkpointer(new WalCheckpointer(own));
  try {
    checkpointer->thread_ = std::thread([raw = checkpointer.get()] { raw->run(); });
  } catch (const std::system_error&) {
    return nullptr;
  }
  checkpointer->watched_ = db;
  sqlite3_wal_autocheckpoint(db, 0);
  sqlite3_wal_hook(db, Committed, checkpointer.get());
  return checkpointer;
}

WalCheckpointer::~WalCheckpointer() {
  if (watched_) {
    sqlite3_wal_hook(watched_, nullptr, nullptr);
    sqlite3_wal_autocheckpoint(watched_, kPages);
  }
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  sqlite3_close_v2(own_);
}

int WalCheckpointer::Committed(void* self, sqlite3* db, const char* name, int pages) {
  if (pages < kPages) return SQLITE_OK;
  // Only a checkpoint that catches up with the log lets the next commit write it from its start:
  // with commits coming faster than the thread folds them in, the log would grow without end.
  // The commit that finds it this long catches up itself, as SQLite's own checkpoints do; the
  // thread has folded in most of it already.
  if (pages >= kCatchUpPages) {
    sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    return SQLITE_OK;
  }
  auto* checkpointer = static_cast<WalCheckpointer*>(self);
  {
    std::lock_guard lock(checkpointer->mutex_);
    checkpointer->due_ = true;
  }
  checkpointer->wake_.notify_one();
  return SQLITE_OK;
}

void WalCheckpointer::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return due_ || stopping_; });
    if (stopping_) return;
    due_ = false;
    lock.unlock();
    // Passive: it copies what no reader needs and never waits for the writer, which goes on.
    sqlite3_wal_checkpoint_v2(own_, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    lock.lock();
  }
}

}  // namespace local_store
