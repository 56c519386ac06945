#pragma once

// One process at a time owns a store file: it holds an flock on the file's lock file (the store
// file's path with "-lock" after it), which the kernel lets go when the process ends, however it
// ends. The lock file names the owner as JSON ({"pid": 1234}), so a second process is refused at
// once with an error that says who has the file. SQLite's own locks on the database are POSIX
// locks, which any close of the database file by the process would drop; the lock file keeps
// ownership apart from them.

#include <memory>
#include <string>

namespace local_store {

class StoreOwner {
 public:
  // Makes this process the owner of the store file at `path` (openings of one file in one process
  // share it). Throws StoreFileError naming the owning process when another process owns it, and
  // when the lock file cannot be made.
  static std::shared_ptr<StoreOwner> claim(const std::string& path);
  // Lets go of the file and removes the lock file.
  ~StoreOwner();
  StoreOwner(const StoreOwner&) = delete;
  StoreOwner& operator=(const StoreOwner&) = delete;

 private:
  // The lock file's path.
  static std::string lockPath(const std::string& path);
  StoreOwner(std::string lockPath, int descriptor);

  std::string lockPath_;
  int descriptor_;
};

}  // namespace local_store
