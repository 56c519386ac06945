#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "billing/store_kit.h"

namespace local_store {

// The App Store receipt as a memory-backed file (memfd) that belongs to the process: the kernel
// removes it with the process, however it ends, so no run leaves a receipt behind. Its location
// is the descriptor's entry in /proc, which this process and other processes of its user can
// read. It has a lock of its own, held only to read or swap the location, so asking where the
// receipt is never waits for store work.
class ReceiptFile {
 public:
  ReceiptFile() = default;
  ~ReceiptFile();
  ReceiptFile(const ReceiptFile&) = delete;
  ReceiptFile& operator=(const ReceiptFile&) = delete;

  // Replaces the receipt with one of `data`; none leaves no receipt. Throws std::runtime_error
  // when the file cannot be made or written.
  void replace(const std::optional<storekit::Bytes>& data);
  std::optional<std::string> path() const;

 private:
  mutable std::mutex mutex_;
  int descriptor_ = -1;
  std::optional<std::string> path_;
};

}  // namespace local_store
