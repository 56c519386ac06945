#include "local_store/persistence/store_checksum.h"

#include <openssl/evp.h>

#include <memory>
#include <new>

namespace local_store {

std::string RowChecksum(std::string_view table, std::string_view key, std::string_view value) {
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                        EVP_MD_CTX_free);
  std::string digest(32, '\0');
  unsigned int length = 0;
  // A NUL after the table and the key keeps ("ab", "c") apart from ("a", "bc").
  const bool done =
      context && EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) == 1 &&
      EVP_DigestUpdate(context.get(), table.data(), table.size()) == 1 &&
      EVP_DigestUpdate(context.get(), "", 1) == 1 &&
      EVP_DigestUpdate(context.get(), key.data(), key.size()) == 1 &&
      EVP_DigestUpdate(context.get(), "", 1) == 1 &&
      EVP_DigestUpdate(context.get(), value.data(), value.size()) == 1 &&
      EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char*>(digest.data()), &length) ==
          1;
  if (!done || length != digest.size()) throw std::bad_alloc();
  return digest;
}

}  // namespace local_store
