#include "local_store/persistence/receipt_file.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace local_store {
namespace {

[[noreturn]] void Fail(const char* doing, int error) {
  throw std::runtime_error(std::string(doing) + ": " + std::strerror(error));
}

// A private (0600) memory-backed file holding `data`.
int WriteMemoryFile(const storekit::Bytes& data) {
  const int fd = ::memfd_create("local-store-receipt", MFD_CLOEXEC);
  if (fd < 0) Fail("cannot create a receipt file", errno);
  std::size_t written = 0;
  int error = ::fchmod(fd, 0600) == 0 ? 0 : errno;
  while (error == 0 && written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
    } else {
      written += static_cast<std::size_t>(n);
    }
  }
  if (error != 0) {
    ::close(fd);
    Fail("cannot write the receipt file", error);
  }
  return fd;
}

}  // namespace

ReceiptFile::~ReceiptFile() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void ReceiptFile::replace(const std::optional<storekit::Bytes>& data) {
  // The new file is made before the old one goes, so the two never share a descriptor number;
  // the old receipt goes even when the new one cannot be written.
  int descriptor = -1;
  std::optional<std::string> path;
  std::exception_ptr failure;
  if (data) {
    try {
      descriptor = WriteMemoryFile(*data);
      path = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(descriptor);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  {
    std::lock_guard lock(mutex_);
    std::swap(descriptor, descriptor_);
    std::swap(path, path_);
  }
  if (descriptor >= 0) ::close(descriptor);
  if (failure) std::rethrow_exception(failure);
}

std::optional<std::string> ReceiptFile::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

}  // namespace local_store
