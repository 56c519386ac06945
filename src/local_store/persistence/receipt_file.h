#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "billing/store_kit.h"

namespace local_store {

// The App Store receipt as a private (0600) temporary file. It has a lock of its own, held only
// to read or swap the location, so asking where the receipt is never waits for store work.
class ReceiptFile {
 public:
  ReceiptFile() = default;
  ~ReceiptFile();
  ReceiptFile(const ReceiptFile&) = delete;
  ReceiptFile& operator=(const ReceiptFile&) = delete;

  // Removes the previous file and writes `data` to a new one; none leaves no file. Throws
  // std::runtime_error when the file cannot be written.
  void replace(const std::optional<storekit::Bytes>& data);
  std::optional<std::string> path() const;

 private:
  // Makes `path` the receipt's location and removes the file it replaces.
  void install(std::optional<std::string> path);

  mutable std::mutex mutex_;
  std::optional<std::string> path_;
};

}  // namespace local_store
