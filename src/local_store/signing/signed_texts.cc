#include "local_store/signing/signed_texts.h"

#include <cstring>
#include <memory>

namespace local_store {
namespace {

// Large enough that a heap grows once for a dozen purchases, small enough to stay in the heap
// rather than in a mapping of its own.
constexpr std::size_t kBlockSize = 64 * 1024;
// Texts beyond this take an allocation of their own, so that a block is never mostly waste.
constexpr std::size_t kLargestInBlock = kBlockSize / 8;

struct Block {
  std::shared_ptr<char[]> memory;
  std::size_t used = kBlockSize;
};

// Where `text` is kept, and what keeps it.
std::pair<std::shared_ptr<const void>, const char*> Keep(std::string_view text) {
  thread_local Block block;
  if (text.size() > kLargestInBlock) {
    auto own = std::make_shared_for_overwrite<char[]>(text.size());
    std::memcpy(own.get(), text.data(), text.size());
    const char* kept = own.get();
    return {std::move(own), kept};
  }
  if (kBlockSize - block.used < text.size()) {
    block.memory = std::make_shared_for_overwrite<char[]>(kBlockSize);
    block.used = 0;
  }
  char* kept = block.memory.get() + block.used;
  std::memcpy(kept, text.data(), text.size());
  block.used += text.size();
  return {block.memory, kept};
}

}  // namespace

storekit::SharedString KeepSignedText(std::string_view text) {
  auto [owner, kept] = Keep(text);
  return {std::move(owner), std::span<const char>(kept, text.size())};
}

storekit::SharedBytes KeepSignedBytes(std::string_view bytes) {
  auto [owner, kept] = Keep(bytes);
  return {std::move(owner),
          std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kept), bytes.size())};
}

}  // namespace local_store
