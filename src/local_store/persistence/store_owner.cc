#include "local_store/persistence/store_owner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>
#include <utility>

#include "local_store/persistence/store_file.h"

namespace local_store {
namespace {

using FileID = std::pair<dev_t, ino_t>;

// The store files this process owns, by their lock file, so that another opening of one in the
// process shares its ownership.
std::mutex ownedMutex;
std::map<FileID, std::weak_ptr<StoreOwner>>& Owned() {
  static auto* owned = new std::map<FileID, std::weak_ptr<StoreOwner>>;  // outlives every owner
  return *owned;
}

FileID IdOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// The owner's process id as its lock file names it; none while it is still writing it.
std::optional<long long> OwnerNamed(int descriptor) {
  char text[256];
  const ssize_t n = ::pread(descriptor, text, sizeof text, 0);
  if (n <= 0) return std::nullopt;
  const auto owner = nlohmann::json::parse(text, text + n, nullptr, false);
  if (!owner.is_object() || !owner.contains("pid") || !owner["pid"].is_number_integer())
    return std::nullopt;
  return owner["pid"].get<long long>();
}

// The process that holds the lock. It names itself just after taking it; until then the file
// names the owner before it, which has ended, or no one, so a name is taken once it is alive.
std::optional<long long> Holder(int descriptor) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  do {
    const auto pid = OwnerNamed(descriptor);
    if (pid && *pid > 0 && (::kill(static_cast<pid_t>(*pid), 0) == 0 || errno == EPERM)) return pid;
    std::this_thread::yield();
  } while (std::chrono::steady_clock::now() < deadline);
  return std::nullopt;
}

void WriteOwner(int descriptor) {
  const std::string text = nlohmann::json{{"pid", ::getpid()}}.dump() + "\n";
  // Informative only: ownership is the lock, so a lock file left unwritten still locks.
  if (::pwrite(descriptor, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
    [[maybe_unused]] const int cut = ::ftruncate(descriptor, static_cast<off_t>(text.size()));
  }
}

}  // namespace

std::string StoreOwner::lockPath(const std::string& path) {
  // By the file's real path, so that a link to a store file shares its lock (as SQLite finds
  // the write-ahead log of the linked file).
  std::error_code error;
  const auto real = std::filesystem::weakly_canonical(path, error);
  return (error ? path : real.string()) + "-lock";
}

StoreOwner::StoreOwner(std::string lockPath, int descriptor)
    : lockPath_(std::move(lockPath)), descriptor_(descriptor) {}

std::shared_ptr<StoreOwner> StoreOwner::claim(const std::string& path) {
  const std::string lock = lockPath(path);
  // An owner removes its lock file as it lets go; a lock taken on a file so removed is no lock,
  // so the claim is tried again on the file the path names now.
  for (int attempt = 0;; ++attempt) {
    constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int descriptor = ::open(lock.c_str(), O_RDWR | O_CREAT | kFlags, 0600);
    // A lock file this process may only read still locks; it just cannot name the owner.
    if (descriptor < 0 && errno == EACCES) descriptor = ::open(lock.c_str(), O_RDONLY | kFlags);
    if (descriptor < 0)
      throw StoreFileError("store file " + path + ": cannot open: cannot make its lock file " +
                           lock + ": " + std::strerror(errno));
    struct stat opened {};
    if (::fstat(descriptor, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      ::close(descriptor);
      throw StoreFileError("store file " + path + ": cannot open: its lock file " + lock +
                           " is not a regular file");
    }
    std::lock_guard guard(ownedMutex);
    if (auto it = Owned().find(IdOf(opened)); it != Owned().end()) {
      if (auto owner = it->second.lock()) {
        ::close(descriptor);
        return owner;
      }
    }
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      const auto pid = error == EWOULDBLOCK ? Holder(descriptor) : std::nullopt;
      ::close(descriptor);
      if (error != EWOULDBLOCK)
        throw StoreFileError("store file " + path + ": cannot open: cannot lock " + lock + ": " +
                             std::strerror(error));
      throw StoreFileError("store file " + path + ": in use by " +
                           (pid ? "process " + std::to_string(*pid) : "another process") +
                           ", which owns it until it closes it or ends");
    }
    struct stat named {};
    if (::stat(lock.c_str(), &named) != 0 || IdOf(named) != IdOf(opened)) {
      ::close(descriptor);
      if (attempt < 100) continue;
      throw StoreFileError("store file " + path + ": cannot open: its lock file " + lock +
                           " keeps being replaced");
    }
    WriteOwner(descriptor);
    std::shared_ptr<StoreOwner> owner(new StoreOwner(lock, descriptor));
    Owned()[IdOf(opened)] = owner;
    return owner;
  }
}

StoreOwner::~StoreOwner() {
  std::lock_guard guard(ownedMutex);
  struct stat opened {
  }, named{};
  if (::fstat(descriptor_, &opened) == 0) {
    if (auto it = Owned().find(IdOf(opened)); it != Owned().end() && it->second.expired())
      Owned().erase(it);
    // Removed while locked: whoever opened it meanwhile finds it gone and claims the new one.
    if (::stat(lockPath_.c_str(), &named) == 0 && IdOf(named) == IdOf(opened))
      ::unlink(lockPath_.c_str());
  }
  ::close(descriptor_);
}

}  // namespace local_store
