#pragma once
// Whole-text number parsers and the white-space trim shared by the command
// line and the game.toml reader.
#include <cstdint>
#include <string>
#include <string_view>

namespace corvantel {

// C strtol rules with base 0 over the whole text (leading blanks, sign,
// 0x / leading-0 prefixes); at least one digit, nothing after it. Values
// beyond 32 bits take the nearest limit. On failure `out` is untouched.
bool parse_int32(std::string_view text, std::int32_t* out);

// Hexadecimal with an optional 0x; the whole text must be a number below
// 2^32. Anything else (also length 0) gives 0, which callers read as "none".
std::uint32_t parse_hex_u32(const char* text, std::uint64_t length);

// The text without leading and trailing C-locale white space.
std::string trim_whitespace(std::string_view text);

// ASCII lower case, byte by byte.
std::string ascii_lower(std::string_view text);

// A text made safe for a key="value" output line: backslash, double quote,
// line feed and carriage return become \\, \", \n and \r, so one value
// can never end its quotes early or break the line.
std::string quoted_text(std::string_view text);

}  // namespace corvantel
