/*
 * Builds JSON text by appending to a caller's string. json_write walks a value recursively and
 * sends both string values and object keys through json_append_escaped, which the error reply uses
 * as well, so escaping has one implementation. The recursion has no depth limit of its own and
 * goes as deep as the value does.
 */
#include "diagnostics/json/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace corvantel {

namespace {

bool needs_escape(unsigned char c) { return c < 0x20 || c == 0x22 || c == 0x5C; }

}  // namespace

void json_append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::size_t i = 0;
    while (i < text.size()) {
        // Bytes that need no escape are gathered and appended as one run.
        std::size_t run = i;
        while (run < text.size() && !needs_escape(static_cast<unsigned char>(text[run]))) ++run;
        out.append(text.data() + i, run - i);
        if (run == text.size()) break;
        const auto c = static_cast<unsigned char>(text[run]);
        i = run + 1;
        switch (c) {
            case 0x22: out += "\\\""; break;
            case 0x5C: out += "\\\\"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0D: out += "\\r"; break;
            case 0x09: out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
}

std::string json_error_reply(std::string_view text) {
    std::string reply = "{\"ok\":false,\"error\":\"";
    json_append_escaped(reply, text);
    reply += "\"}";
    return reply;
}

void json_queued_steps_reply(std::string& out, std::uint64_t count) {
    // The fixed text takes 27 bytes and a 64-bit count at most 20 digits, so the reply fits with
    // its terminator.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "{\"ok\":true,\"queued_steps\":%zu}", static_cast<std::size_t>(count));
    out = buffer;
}

namespace {

void write_number(std::string& out, double number) {
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    // The longest shortest-form double has 24 characters, such as -2.2250738585072014e-308. No
    // terminator is written, hence the append up to result.ptr. 100000 comes out as 1e+05, which
    // JsonReader reads back.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

void write_string(std::string& out, std::string_view text) {
    out += '"';
    json_append_escaped(out, text);
    out += '"';
}

}  // namespace

// Appends and never clears `out`, which lets nested values share one buffer.
void json_write(std::string& out, const JsonValue& value) {
    switch (value.kind) {
        case JsonValue::kBool: out += value.boolean ? "true" : "false"; break;
        case JsonValue::kNumber: write_number(out, value.number); break;
        case JsonValue::kString: write_string(out, value.text); break;
        case JsonValue::kArray: {
            out += '[';
            bool first = true;
            for (const JsonValue& item : value.items) {
                if (!first) out += ',';
                first = false;
                json_write(out, item);
            }
            out += ']';
            break;
        }
        case JsonValue::kObject: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.members) {
                if (!first) out += ',';
                first = false;
                write_string(out, key);
                out += ':';
                json_write(out, member);
            }
            out += '}';
            break;
        }
        default: out += "null"; break;
    }
}

std::string json_write(const JsonValue& value) {
    std::string out;
    json_write(out, value);
    return out;
}

}  // namespace corvantel
