/*
 * Reads process environment variables through getenv and turns them into texts, yes/no answers or
 * numbers. The free functions keep no state, so each call sees the current environment. The
 * parsers also take texts from elsewhere, and number is merely parse_number applied to a variable.
 * WatchedSwitch instead remembers where its entry lies, and rescan records the snapshot that
 * unchanged compares with on later calls.
 */
#include "platform/env/env_switch.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace runtime_env {

const char* text(const char* name) { return std::getenv(name); }

const char* nonempty_text(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' ? v : nullptr;
}

bool present(const char* name) { return std::getenv(name) != nullptr; }

// Only the first character is tested: "0", "01" and "0x1" are off, while "false" and "no" are on.
bool switch_on(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' && v[0] != '0';
}

// Compares the whole value, so "00" and the empty text count as on here, unlike in switch_on.
bool on_unless_zero(const char* name, bool when_unset) {
    const char* v = std::getenv(name);
    if (v == nullptr) return when_unset;
    return std::strcmp(v, "0") != 0;
}

std::optional<std::uint64_t> number(const char* name, int base) { return parse_number(std::getenv(name), base); }

// Text that is present but holds no number, such as "abc", gives 0 and not nothing.
std::optional<std::uint64_t> parse_number(const char* text, int base) {
    if (text == nullptr || text[0] == '\0') return std::nullopt;
    return parse_leading_unsigned(text, base);
}

std::uint64_t parse_leading_unsigned(const char* text, int base) {
    if (text == nullptr) return 0;
    return static_cast<std::uint64_t>(std::strtoull(text, nullptr, base));
}

std::optional<std::int64_t> parse_whole_integer(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an older ERANGE would
    // reject a valid number.
    errno = 0;
    const long long v = std::strtoll(text, &end, 0);
    if (end == text || *end != '\0' || errno == ERANGE) return std::nullopt;
    return static_cast<std::int64_t>(v);
}

std::int64_t parse_leading_integer(const char* text) {
    if (text == nullptr) return 0;
    return static_cast<std::int64_t>(std::strtoll(text, nullptr, 0));  // saturates on overflow
}

std::optional<std::int64_t> parse_leading_decimal(const char* text) {
    if (text == nullptr) return std::nullopt;
    const char* p = text;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    if (*p < '0' || *p > '9') return std::nullopt;
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    std::int64_t v = 0;  // accumulated as a negative number, which reaches the minimum
    bool saturated = false;
    for (; *p >= '0' && *p <= '9'; ++p) {
        const int digit = *p - '0';
        if (saturated) continue;
        // Tests before multiplying, as signed overflow is undefined. With v at
        // -922337203685477580, digit 8 passes and reaches the minimum exactly, while digit 9
        // saturates.
        if (v < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
            saturated = true;
            continue;
        }
        v = v * 10 - digit;
    }
    if (saturated) return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
    if (negative) return v;
    return v == std::numeric_limits<std::int64_t>::min() ? kMax : -v;
}

void WatchedSwitch::rescan() {
    const char* const value = std::getenv(name_);
    char** const env = environ;
    scanned_ = true;
    array_ = env;
    count_ = 0;
    value_ = value;
    first_ = last_ = entry_ = nullptr;
    index_ = 0;
    if (env == nullptr) return;
    // The entry starts one name and one '=' before its value: for "AB=1" the value is 3 bytes in.
    const auto wanted = reinterpret_cast<std::uintptr_t>(value) - (name_length_ + 1);
    for (; env[count_] != nullptr; ++count_) {
        if (value != nullptr && entry_ == nullptr && reinterpret_cast<std::uintptr_t>(env[count_]) == wanted) {
            index_ = count_;
            entry_ = env[count_];
        }
    }
    if (count_ != 0) {
        first_ = env[0];
        last_ = env[count_ - 1];
    }
    // A value outside the array (not the C library's own layout): read it
    // with getenv at every call instead.
    if (value != nullptr && entry_ == nullptr) scanned_ = false;
}

}  // namespace runtime_env
