#include "local_store/persistence/receipt_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <utility>

namespace local_store {
namespace {

std::string WritePrivateFile(const storekit::Bytes& data) {
  std::string path =
      (std::filesystem::temp_directory_path() / "local-store-receipt-XXXXXX").string();
  const int fd = mkstemp(path.data());  // private: mode 0600
  if (fd < 0)
    throw std::runtime_error("cannot create a receipt file: " + std::string(std::strerror(errno)));
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(path.c_str());
      throw std::runtime_error("cannot write the receipt file: " +
                               std::string(std::strerror(error)));
    }
    written += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return path;
}

}  // namespace

ReceiptFile::~ReceiptFile() {
  if (path_) ::unlink(path_->c_str());
}

void ReceiptFile::replace(const std::optional<storekit::Bytes>& data) {
  // The previous file goes first, whether or not the new one can be written.
  install(std::nullopt);
  if (data) install(WritePrivateFile(*data));
}

void ReceiptFile::install(std::optional<std::string> path) {
  {
    std::lock_guard lock(mutex_);
    std::swap(path, path_);
  }
  if (path) ::unlink(path->c_str());
}

std::optional<std::string> ReceiptFile::path() const {
  std::lock_guard lock(mutex_);
  return path_;
}

}  // namespace local_store
