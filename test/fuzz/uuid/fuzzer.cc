// UUID parsing against any text: only the 36-character form parses, in either case, and it
// formats back to itself in upper case; any 16 bytes survive formatting and parsing.
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "foundation/uuid.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace foundation;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto uuid = ParseUuid(text)) {
    std::string upper(text);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (text.size() != 36 || FormatUuid(*uuid) != upper) std::abort();
  }
  if (size >= 16) {
    Uuid bytes;
    std::copy(data, data + 16, bytes.begin());
    if (ParseUuid(FormatUuid(bytes)) != bytes) std::abort();
  }
  return 0;
}
