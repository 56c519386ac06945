#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace foundation {

using Uuid = std::array<std::uint8_t, 16>;

// The 36-character form, 8-4-4-4-12 hexadecimal digits joined by hyphens, either letter case.
std::optional<Uuid> ParseUuid(std::string_view text);
// Upper-case hexadecimal, as Foundation's UUID.uuidString.
std::string FormatUuid(const Uuid& uuid);
// Lower-case hexadecimal, as the App Store writes UUIDs in signed payloads and signed texts.
std::string FormatUuidLowercase(const Uuid& uuid);
Uuid RandomUuid();

}  // namespace foundation
