#pragma once

// The checksum kept with each row of the store file: SHA-256 over the row's table, key and value,
// so a row damaged on the disk, or one that took another row's key, is told from a sound one.

#include <string>
#include <string_view>

namespace local_store {

// The 32 bytes of the row's checksum.
std::string RowChecksum(std::string_view table, std::string_view key, std::string_view value);

}  // namespace local_store
