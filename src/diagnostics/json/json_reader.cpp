/*
 * Recursive descent over a byte view: parse_value skips whitespace, looks at one byte and hands
 * over to the routine for that kind, which moves the shared cursor past what it consumes. Arrays
 * and objects call parse_value again with the depth raised by one. A routine that fails records a
 * message and returns false, and its callers pass the false up, so the innermost error is the one
 * kept. Numbers are cut out as a run of bytes first and converted as a whole; strings are copied
 * in runs, with escapes decoded to UTF-8 in between.
 */
#include "diagnostics/json/json_reader.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>
#include <utility>

namespace corvantel {
namespace {

bool is_whitespace(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20; }

// Only collects candidates: a run such as 1-2 is taken whole and then refused by convert_number,
// which stops at the second sign.
bool is_number_byte(unsigned char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E';
}

int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether an out-of-range number run is too large (true) or too small.
// The run has the form digits [. digits] [e|E [sign] digits].
bool run_overflows(std::string_view run) {
    std::size_t i = 0;
    long long leading = 0;  // decimal exponent of the first non-zero digit
    bool seen_digit = false;
    // Starts at -1 so that the first non-zero digit brings it to 0: both 250 and 00250 end at 2,
    // the power of ten of their leading digit.
    long long integer_digits_after = -1;
    for (; i < run.size() && run[i] >= '0' && run[i] <= '9'; ++i) {
        if (seen_digit || run[i] != '0') {
            seen_digit = true;
            ++integer_digits_after;
        }
    }
    if (seen_digit) leading = integer_digits_after;
    if (i < run.size() && run[i] == '.') {
        ++i;
        // Counts places down from -1, so the 4 in 0.004 sets leading to -3.
        for (long long place = -1; i < run.size() && run[i] >= '0' && run[i] <= '9'; ++i, --place) {
            if (!seen_digit && run[i] != '0') {
                seen_digit = true;
                leading = place;
            }
        }
    }
    long long exponent = 0;
    if (i < run.size() && (run[i] == 'e' || run[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < run.size() && (run[i] == '+' || run[i] == '-')) negative = run[i++] == '-';
        for (; i < run.size() && run[i] >= '0' && run[i] <= '9'; ++i) {
            // Further digits are skipped once the value reaches a billion; it stays below ten
            // billion, so a very long exponent cannot overflow the long long.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (run[i] - '0');
        }
        if (negative) exponent = -exponent;
    }
    // The sign of the sum is enough, because a run already known to be out of range lies hundreds
    // of powers of ten away from 1: 1e400 gives 0 + 400, too large, and 0.001e-400 gives -3 - 400,
    // too small.
    return seen_digit && leading + exponent > 0;
}

// The whole run as a decimal number, accepting what strtod accepts in the C
// locale (leading plus, leading zeros, bare points); false when it stops early.
bool convert_number(std::string_view run, double& value) {
    const char* begin = run.data();
    const char* end = begin + run.size();
    bool negative = false;
    // from_chars accepts a minus but no plus, so the sign is taken off here. A second sign must be
    // refused by hand, or from_chars would read the minus in +-5.
    if (begin != end && (*begin == '+' || *begin == '-')) {
        negative = *begin == '-';
        ++begin;
        if (begin == end || *begin == '+' || *begin == '-') return false;
    }
    double magnitude = 0.0;
    const auto result = std::from_chars(begin, end, magnitude, std::chars_format::general);
    // Also meaningful for an out-of-range number, since from_chars then still moves ptr past all
    // that matched.
    if (result.ptr != end) return false;
    if (result.ec == std::errc::invalid_argument) return false;
    if (result.ec == std::errc::result_out_of_range) {
        magnitude = run_overflows(std::string_view(begin, static_cast<std::size_t>(end - begin)))
                        ? std::numeric_limits<double>::infinity()
                        : 0.0;
    }
    // Negating the double keeps the sign of zero, so -0 becomes negative zero.
    value = negative ? -magnitude : magnitude;
    return true;
}

// The test for 0x10000 has to come before the last branch, which keeps 16 bits only. U+00E9
// becomes C3 A9 (0xC0 | 0x03, 0x80 | 0x29). A surrogate half that stands alone takes the
// three-byte form as well: 0xD800 becomes ED A0 80.
void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c >= 0x10000) {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        c &= 0xFFFF;
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Escape letter -> byte appended; 0 for letters that are no short escape.
constexpr std::array<unsigned char, 256> make_short_escapes() {
    // Zero can mark "no short escape" because none of these escapes yields a zero byte. The entry
    // for u stays zero too; parse_string tests for that letter before it looks here.
    std::array<unsigned char, 256> table{};
    table['"'] = 0x22;
    table['/'] = 0x2F;
    table['\\'] = 0x5C;
    table['b'] = 0x08;
    table['f'] = 0x0C;
    table['n'] = 0x0A;
    table['r'] = 0x0D;
    table['t'] = 0x09;
    return table;
}
constexpr std::array<unsigned char, 256> kShortEscapes = make_short_escapes();

}  // namespace

void JsonReader::json_parse_error_text(const char* message) {
    if (!error.empty()) return;
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%s at offset %zu", message, static_cast<std::size_t>(pos));
    error = buffer;
}

// Returns false in every case, so a parser can record an error and leave in one statement.
bool JsonReader::fail(const char* message) {
    json_parse_error_text(message);
    return false;
}

void JsonReader::skip_whitespace() {
    while (!at_end() && is_whitespace(peek())) ++pos;
}

bool JsonReader::parse_value(JsonValue& out, int depth) {
    // Bounds the recursion, and with it the stack used by hostile or broken nesting: an array at
    // depth 64 may be empty, but an element in it would be at 65 and fails.
    if (depth > kJsonMaxDepth) return fail("nesting too deep");
    skip_whitespace();
    if (at_end()) return fail("unexpected end");
    switch (peek()) {
        case '"': out.kind = JsonValue::kString; return parse_string(out.text);
        case '[': return parse_array(out, depth);
        case '{': return parse_object(out, depth);
        // The kind is set before the literal is matched, so a failed value still shows what was
        // being read.
        case 't':
            out.kind = JsonValue::kBool;
            out.boolean = true;
            return match_literal("true");
        case 'f':
            out.kind = JsonValue::kBool;
            out.boolean = false;
            return match_literal("false");
        case 'n': out.kind = JsonValue::kNull; return match_literal("null");
        default: return parse_number(out);
    }
}

bool JsonReader::parse_number(JsonValue& out) {
    const std::size_t start = pos;
    while (!at_end() && is_number_byte(peek())) ++pos;
    // No number byte at all means that nothing valid starts here, as with a stray letter or the ]
    // in [1,].
    if (pos == start) return fail("expected value");
    out.kind = JsonValue::kNumber;
    if (!convert_number(text.substr(start, pos - start), out.number)) return fail("bad number");
    return true;
}

// Does not look at what follows: truex matches and leaves the cursor on the x. Arrays and objects
// then refuse it for want of a comma or closing bracket; a caller at the top level has to check
// the rest itself.
bool JsonReader::match_literal(std::string_view literal) {
    if (text.size() - pos < literal.size() || text.substr(pos, literal.size()) != literal) {
        return fail("bad literal");
    }
    pos += literal.size();
    return true;
}

bool JsonReader::parse_string(std::string& out) {
    ++pos;
    out.clear();
    while (!at_end()) {
        // Plain bytes, control and high bytes included, are copied as a run.
        std::size_t stop = pos;
        while (stop < text.size() && text[stop] != '"' && text[stop] != '\\') ++stop;
        // Usually the whole string in one append; only a backslash starts another round.
        out.append(text.data() + pos, stop - pos);
        pos = stop;
        if (at_end()) break;
        const unsigned char c = peek();
        ++pos;
        if (c == '"') return true;
        if (at_end()) break;
        const unsigned char letter = peek();
        ++pos;
        if (letter == 'u') {
            if (!parse_unicode_escape(out)) return false;
        } else if (kShortEscapes[letter] != 0) {
            out += static_cast<char>(kShortEscapes[letter]);
        } else {
            return fail("bad escape");
        }
    }
    pos = text.size();
    return fail("unterminated string");
}

// Needs four bytes left at the cursor, as peek does no bounds check; parse_unicode_escape makes
// sure of them before both calls.
bool JsonReader::read_hex4(std::uint32_t& value) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_digit(peek());
        ++pos;
        if (digit < 0) return fail("bad unicode escape");
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return true;
}

// The cursor stands just past the u.
bool JsonReader::parse_unicode_escape(std::string& out) {
    if (text.size() - pos < 4) return fail("short unicode escape");
    std::uint32_t code = 0;
    if (!read_hex4(code)) return false;
    // Six bytes are a complete second escape: backslash, u and four digits. With fewer left, or
    // other text next, the high half is encoded alone.
    if (code >= 0xD800 && code <= 0xDBFF && text.size() - pos >= 6 && text[pos] == '\\' && text[pos + 1] == 'u') {
        const std::uint64_t second = pos;
        pos += 2;
        std::uint32_t low = 0;
        if (!read_hex4(low)) return false;
        if (low >= 0xDC00 && low <= 0xDFFF) {
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else {
            // Not the low half of a pair: the high half stands alone and the
            // second escape is read on its own, as a JSON decoder must.
            pos = second;
        }
    }
    append_utf8(out, code);
    return true;
}

// Elements are appended without clearing out.items first, so `out` should be a fresh value, as the
// recursive calls pass.
bool JsonReader::parse_array(JsonValue& out, int depth) {
    ++pos;
    out.kind = JsonValue::kArray;
    skip_whitespace();
    if (!at_end() && peek() == ']') {
        ++pos;
        return true;
    }
    for (;;) {
        JsonValue element;
        const bool parsed = parse_value(element, depth + 1);
        // Stored before the result is tested, so that a failed parse keeps the partial element.
        out.items.push_back(std::move(element));
        if (!parsed) return false;
        skip_whitespace();
        if (at_end()) return fail("expected , or ]");
        const unsigned char c = peek();
        if (c == ',') {
            ++pos;
        } else if (c == ']') {
            ++pos;
            return true;
        } else {
            return fail("expected , or ]");
        }
    }
}

bool JsonReader::parse_object(JsonValue& out, int depth) {
    ++pos;
    out.kind = JsonValue::kObject;
    skip_whitespace();
    if (!at_end() && peek() == '}') {
        ++pos;
        return true;
    }
    for (;;) {
        // Reached after the opening brace and after each comma, so a comma before the closing
        // brace ends in "expected key".
        skip_whitespace();
        if (at_end() || peek() != '"') return fail("expected key");
        std::string key;
        if (!parse_string(key)) return false;
        skip_whitespace();
        if (at_end() || peek() != ':') return fail("expected :");
        ++pos;
        // Stored below even when its parse fails, as in parse_array.
        JsonValue value;
        const bool parsed = parse_value(value, depth + 1);
        // The last occurrence of a key wins.
        out.members.insert_or_assign(std::move(key), std::move(value));
        if (!parsed) return false;
        skip_whitespace();
        if (at_end()) return fail("expected , or }");
        const unsigned char c = peek();
        if (c == ',') {
            ++pos;
        } else if (c == '}') {
            ++pos;
            return true;
        } else {
            return fail("expected , or }");
        }
    }
}

}  // namespace corvantel
