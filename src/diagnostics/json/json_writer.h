#pragma once
// Writing JSON: the escaping of byte texts, the debug protocol's reply lines
// and a compact writer for whole values.
#include <cstdint>
#include <string>
#include <string_view>

#include "diagnostics/json/json_value.h"

namespace corvantel {

// Appends `text` escaped for the inside of a JSON string: quote, backslash,
// \n, \r and \t by their short forms, every other byte below 0x20 as \u00xx,
// all other bytes (0x7F and 0x80-0xFF included) unchanged.
void json_append_escaped(std::string& out, std::string_view text);

// {"ok":false,"error":"<escaped text>"} with no line end.
std::string json_error_reply(std::string_view text);

// Replaces `out` with {"ok":true,"queued_steps":<count>}.
void json_queued_steps_reply(std::string& out, std::uint64_t count);

// One-line JSON text of a value: members in key order, numbers in their
// shortest form that reads back to the same double, non-finite numbers as
// null (JSON has no form for them).
std::string json_write(const JsonValue& value);
void json_write(std::string& out, const JsonValue& value);

}  // namespace corvantel
