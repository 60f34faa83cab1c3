#pragma once
// What the binding-file families of the console ports share: a bounded line
// reader, a whole-file writer, key names and small text steps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvantel {

// The file's lines (split at '\n'), each cut to `limit` bytes with the rest
// of that line ignored, and cut at a NUL byte; false when the file is missing
// or no regular file that reads whole.
bool port_read_lines(const char* path, std::size_t limit, std::vector<std::string>& lines);
// The file's bytes whole; false when missing or unreadable.
bool port_read_bytes(const char* path, std::string& bytes);
// Writes the text as a complete new file (temporary name, then rename); a
// failed write leaves the old file as it was.
bool port_write_text(const char* path, const std::string& text);

// Blanks, tabs, CR and LF off the ends.
std::string port_trim(const std::string& text);
std::string port_trim_right(const std::string& text);
std::string port_lower(const std::string& text, std::size_t limit);

// SDL's scancode name, empty when SDL has none.
std::string port_scancode_name(std::int32_t code);
// SDL's scancode for a name (without case), 0 when unknown.
std::int32_t port_scancode_from_name(const std::string& name);

// The directory part of `path` (through its last '/' or '\') followed by
// `name`; `name` alone when the path has no separator; empty for an empty name.
void sibling_path(const char* path, const char* name, char* out, std::size_t size);

}  // namespace corvantel
