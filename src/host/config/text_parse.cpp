/*
 * Converts configuration text to numbers and trims, lower-cases or escapes text, through
 * independent functions that keep no state between calls.
 */
#include "host/config/text_parse.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace corvantel {
namespace {

// The C locale's isspace set, independent of the process locale.
bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

bool parse_int32(std::string_view text, std::int32_t* out) {
    if (out == nullptr) return false;
    // strtol needs a terminated copy; an embedded 0 byte then counts as trailing text.
    const std::string copy(text);
    const char* begin = copy.c_str();
    char* end = nullptr;
    errno = 0;
    // Base 0 reads "0x10" as 16 and "010" as 8. Past 64 bits strtoll returns its own limit, which
    // the clamp below turns into the 32-bit one.
    const long long value = std::strtoll(begin, &end, 0);
    // The first test catches text without digits, the second anything left over: "12 " fails
    // though " 12" passes.
    if (end == begin || end != begin + copy.size()) return false;
    if (value < INT32_MIN) {
        *out = INT32_MIN;
    } else if (value > INT32_MAX) {
        *out = INT32_MAX;
    } else {
        *out = static_cast<std::int32_t>(value);
    }
    return true;
}

// The text must be null-terminated: length is only compared with zero, and strtoull reads up to
// the terminator.
std::uint32_t parse_hex_u32(const char* text, std::uint64_t length) {
    if (text == nullptr || length == 0) return 0;
    const char* p = text;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(p, &end, 16);
    if (end == p || *end != '\0' || errno == ERANGE) return 0;
    // Refused rather than cut down: "1FFFFFFFF" gives 0, not 0xFFFFFFFF.
    if (value > 0xFFFFFFFFull) return 0;
    return static_cast<std::uint32_t>(value);
}

std::string trim_whitespace(std::string_view text) {
    std::size_t first = 0;
    while (first < text.size() && is_c_space(text[first])) ++first;
    std::size_t last = text.size();
    while (last > first && is_c_space(text[last - 1])) --last;
    return std::string(text.substr(first, last - first));
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // The plain range test ignores the locale and leaves UTF-8 sequences unchanged.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string quoted_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // A single pass, so the added backslashes are not escaped again.
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace corvantel
