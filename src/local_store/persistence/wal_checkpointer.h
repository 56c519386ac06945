#pragma once

// Folds a store file's write-ahead log into its database on a thread of its own, over a
// connection of its own, once the log has grown past a size. SQLite would otherwise do it inside
// the commit that crossed that size, syncing the file to disk, while the store's lock is held and
// every change waits. A commit is durable once it is in the log, so this changes nothing of what a
// killed process leaves. Used by StoreFile alone.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace local_store {

class WalCheckpointer {
 public:
  // Takes over the checkpoints of `db`, the store file's connection to `path`; none when it
  // cannot (no second connection, no thread), and SQLite keeps doing them in the commit.
  static std::unique_ptr<WalCheckpointer> start(sqlite3* db, const std::string& path);
  // Stops the thread and closes its connection, before the store file closes its own.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

 private:
  explicit WalCheckpointer(sqlite3* own) : own_(own) {}
  static int Committed(void* self, sqlite3* db, const char* name, int pages);
  void run();

  // The log's size, in pages, past which it is folded in (SQLite's own default).
  static constexpr int kPages = 1000;
  // ... and past which the commit that finds it so folds the rest in itself.
  static constexpr int kCatchUpPages = 4 * kPages;

  sqlite3* own_;
  sqlite3* watched_ = nullptr;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool due_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace local_store
