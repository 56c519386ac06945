#include "service/service_server.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>

#include "billing/store_kit.h"
#include "foundation/base64.h"

namespace corvane {
namespace {

// The whole file at `path`, or none when it cannot be read. Only regular files are read, so a
// receipt location that names a FIFO or a device cannot block the script thread.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> contents;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        bytes.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0) {
        contents = std::move(bytes);
        break;
      } else if (errno != EINTR) {
        break;
      }
    }
  }
  ::close(fd);
  return contents;
}

}  // namespace

// The billing manager comes first: creating it starts its transaction observers.
ServiceServer::ServiceServer(storekit::Store& store)
    : store_(store), billingManager_(BillingManagerV2::create(store)) {}
ServiceServer::~ServiceServer() = default;

void ServiceServer::getReceipt(std::shared_ptr<const GetReceiptRequest>, Completion completion) {
  std::optional<std::string> data;
  // No location and an unreadable file are the same answer: no receipt.
  // The store answers this from a lock of its own, never one that store work holds.
  if (const auto path = store_.appStoreReceiptPath()) {
    if (const auto bytes = ReadWholeFile(*path)) data = foundation::Base64Encode(*bytes);
  }
  completion(std::make_shared<const GetReceiptResponse>(std::move(data)), std::nullopt);
}

}  // namespace corvane
