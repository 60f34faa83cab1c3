#pragma once
// Environment switches of the cartridge devices. They count when merely
// present (even empty); numbers follow the C conventions named per reader.
#include <cstdint>
#include <optional>

namespace gba::detail {

bool env_present(const char* name);
// The value, or null when the variable is not set.
const char* env_text(const char* name);
// The whole text as an integer with C's base prefixes (0x.., leading 0 for
// octal) and an optional sign; nothing when any character is left over.
std::optional<std::int64_t> parse_whole_integer(const char* text);
// Like strtol with base 0: the longest leading number, 0 when none,
// saturated at the 64-bit limits.
std::int64_t parse_leading_integer(const char* text);
// An optionally signed decimal integer at the start of the text (trailing
// text ignored), saturated at the 64-bit limits; nothing when none.
std::optional<std::int64_t> parse_leading_decimal(const char* text);

}  // namespace gba::detail
