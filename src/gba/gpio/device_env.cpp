/*
 * Looks up environment variables and turns their text into integers: the strict parser refuses
 * leftover characters and out-of-range values, while the two lenient ones read a leading number
 * and saturate.
 */
#include "gba/gpio/device_env.h"

#include <cerrno>
#include <cstdlib>
#include <limits>

namespace gba::detail {

bool env_present(const char* name) { return std::getenv(name) != nullptr; }

const char* env_text(const char* name) { return std::getenv(name); }

std::optional<std::int64_t> parse_whole_integer(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long v = std::strtoll(text, &end, 0);
    // strtoll tells overflow apart only through errno, which is why errno is cleared before the
    // call; an end pointer still at the start means no number was found.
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
        // Tested before multiplying, since signed overflow is undefined: at -922337203685477580 a
        // digit 8 still fits and gives the minimum, while 9 saturates.
        if (v < (std::numeric_limits<std::int64_t>::min() + digit) / 10) {
            saturated = true;
            continue;
        }
        v = v * 10 - digit;
    }
    if (saturated) return negative ? std::numeric_limits<std::int64_t>::min() : kMax;
    if (negative) return v;
    // The minimum cannot be negated, so 9223372036854775808 becomes the maximum.
    return v == std::numeric_limits<std::int64_t>::min() ? kMax : -v;
}

}  // namespace gba::detail
