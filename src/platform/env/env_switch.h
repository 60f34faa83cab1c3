#pragma once
// The one reader of environment switches. Each switch keeps the rule it was
// given; the readers below name those rules. The host turns the answers into
// the options records it hands to what it builds; a switch decided once per
// process keeps its first answer. Numbers follow the C conventions named per
// reader.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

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

// The process environment as the C library keeps it.
extern "C" char** environ;

namespace runtime_env {

// The switch_on rule for a switch that must be read at every use, on a path
// too hot for a scan of the environment each time. The environment is read
// with getenv again whenever it may have changed since the last read: a new
// environ array, another length, other first or last entries (setenv,
// putenv and unsetenv add at the end or shift the entries), or another
// entry in the switch's own slot. The value itself is read at every call, so
// a string handed to putenv and edited in place is seen at once.
class WatchedSwitch {
public:
    explicit constexpr WatchedSwitch(const char* name)
        : name_(name), name_length_(std::char_traits<char>::length(name)) {}
    WatchedSwitch(const WatchedSwitch&) = delete;
    WatchedSwitch& operator=(const WatchedSwitch&) = delete;

    bool on() {
        if (!unchanged()) [[unlikely]]
            rescan();
        const char* v = value_;
        return v != nullptr && v[0] != '\0' && v[0] != '0';
    }

private:
    bool unchanged() const;
    void rescan();

    const char* name_;
    std::size_t name_length_;
    bool scanned_ = false;
    char** array_ = nullptr;  // environ at the last read
    std::size_t count_ = 0;
    const char* first_ = nullptr;
    const char* last_ = nullptr;
    std::size_t index_ = 0;        // the switch's slot, when entry_ is set
    const char* entry_ = nullptr;  // "NAME=value", or null when unset
    const char* value_ = nullptr;  // inside entry_, or null
};

inline bool WatchedSwitch::unchanged() const {
    char** const env = environ;
    if (!scanned_ || env != array_) return false;
    if (env == nullptr) return true;
    // The C library never shrinks an array in place, so the old length is
    // still inside one found at the same address with the same first entry.
    if (count_ != 0 && env[0] != first_) return false;
    if (env[count_] != nullptr) return false;
    if (count_ != 0 && env[count_ - 1] != last_) return false;
    if (entry_ != nullptr &&
        (env[index_] != entry_ || std::memcmp(entry_, name_, name_length_) != 0 || entry_[name_length_] != '='))
        return false;
    return true;
}

}  // namespace runtime_env
