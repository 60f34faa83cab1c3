#pragma once
// A small JSON reader for debug-protocol requests: one value at the cursor,
// nesting limited to 64 levels, the first error kept with its byte offset.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics/json/json_value.h"

namespace corvantel {

// Containers may nest at depths 0 to kJsonMaxDepth; any value deeper fails.
inline constexpr int kJsonMaxDepth = 64;

struct JsonReader {
    JsonReader(const char* data, std::size_t size) : text(data, size) {}
    explicit JsonReader(std::string_view input) : text(input) {}

    std::string_view text;  // need not end with NUL, may contain NUL
    std::uint64_t pos = 0;
    std::string error;  // "<message> at offset <n>"; empty while there is none

    // Parses one value at the cursor; a whole request passes depth 0. Leaves
    // the cursor just past the value (trailing whitespace untouched), or where
    // the error was found. On failure `out` holds a partial value.
    bool parse_value(JsonValue& out, int depth);
    bool parse_array(JsonValue& out, int depth);
    bool parse_object(JsonValue& out, int depth);
    // The cursor stands on the opening double quote.
    bool parse_string(std::string& out);
    bool match_literal(std::string_view literal);
    // Records `message` at the cursor unless an error is already recorded.
    void json_parse_error_text(const char* message);

private:
    bool fail(const char* message);
    bool at_end() const { return pos >= text.size(); }
    unsigned char peek() const { return static_cast<unsigned char>(text[pos]); }
    void skip_whitespace();
    bool parse_number(JsonValue& out);
    bool parse_unicode_escape(std::string& out);
    bool read_hex4(std::uint32_t& value);
};

}  // namespace corvantel
