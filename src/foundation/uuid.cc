#include "foundation/uuid.h"

#include <openssl/rand.h>
#include <uuid/uuid.h>

#include <stdexcept>

namespace foundation {

std::optional<Uuid> ParseUuid(std::string_view text) {
  // uuid_parse wants exactly 36 characters followed by a NUL.
  if (text.size() != 36) return std::nullopt;
  char buffer[37];
  text.copy(buffer, 36);
  buffer[36] = '\0';
  Uuid uuid;
  if (uuid_parse(buffer, uuid.data()) != 0) return std::nullopt;
  return uuid;
}

std::string FormatUuid(const Uuid& uuid) {
  char buffer[37];
  uuid_unparse_upper(uuid.data(), buffer);
  return std::string(buffer, 36);
}

std::string FormatUuidLowercase(const Uuid& uuid) {
  char buffer[37];
  uuid_unparse_lower(uuid.data(), buffer);
  return std::string(buffer, 36);
}

// A version 4 UUID from OpenSSL's generator. libuuid's own generator cannot be linked into a
// shared library from its static archive (its state is local-exec thread-local storage).
Uuid RandomUuid() {
  Uuid uuid;
  if (RAND_bytes(uuid.data(), static_cast<int>(uuid.size())) != 1) {
    throw std::runtime_error("the system has no random bytes for a UUID");
  }
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);  // version 4
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

}  // namespace foundation
