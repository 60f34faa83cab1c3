#pragma once
// The one reader of environment switches. Each switch keeps the rule it was
// given; the readers below name those rules, and callers cache the answer
// they need (usually in a guarded static). Numbers follow the C conventions
// named per reader.
#include <cstdint>
#include <optional>

namespace runtime_env {

// The value, or null when the variable is not set.
const char* text(const char* name);

// The value when set and non-empty (paths, addresses), else null.
const char* nonempty_text(const char* name);

// Present with any value, the empty one included.
bool present(const char* name);

// Set, non-empty and not starting with '0'.
bool switch_on(const char* name);

// On unless the value is exactly "0"; `when_unset` when not set at all.
bool on_unless_zero(const char* name, bool when_unset = true);

// Unsigned number with the C base prefixes (base 0: 0x hexadecimal, leading
// 0 octal), read like strtoull from the start of the value; absent or empty:
// nothing.
std::optional<std::uint64_t> number(const char* name, int base = 0);

// The same rule applied to a text: null or empty gives nothing.
std::optional<std::uint64_t> parse_number(const char* text, int base = 0);

// Like strtoull: the longest leading number, 0 when none, the maximum on
// overflow, negative values wrapped.
std::uint64_t parse_leading_unsigned(const char* text, int base = 0);

// The whole text as an integer with C's base prefixes (0x.., leading 0 for
// octal) and an optional sign; nothing when any character is left over.
std::optional<std::int64_t> parse_whole_integer(const char* text);

// Like strtol with base 0: the longest leading number, 0 when none,
// saturated at the 64-bit limits.
std::int64_t parse_leading_integer(const char* text);

// An optionally signed decimal integer at the start of the text (trailing
// text ignored), saturated at the 64-bit limits; nothing when none.
std::optional<std::int64_t> parse_leading_decimal(const char* text);

}  // namespace runtime_env
