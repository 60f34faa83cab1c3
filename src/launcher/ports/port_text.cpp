/*
 * Gives the console ports common steps for reading and writing their small text files. Reading
 * goes from whole bytes to cut lines, which the format parsers then trim and lower-case
 * themselves. The remaining helpers turn SDL scancodes into names and back, and build the path of
 * a file that sits next to another.
 */
#include "launcher/ports/port_text.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "launcher/records/launcher_files.h"
#include "platform/file_io.h"
#include "platform/folder_write.h"

namespace corvantel {

// The output is cleared first, so a failed read leaves it empty and never holding old content.
bool port_read_bytes(const char* path, std::string& bytes) {
    bytes.clear();
    if (!path || !*path) return false;
    std::vector<std::uint8_t> raw;
    if (platform::read_file(path, raw, kLauncherFileLimit) != platform::ReadStatus::ok) return false;
    bytes.assign(raw.begin(), raw.end());
    return true;
}

// A final newline adds no extra line: "a\n\nb\n" gives "a", "" and "b". A CR before the newline
// stays in the line, so callers that compare text must trim.
bool port_read_lines(const char* path, std::size_t limit, std::vector<std::string>& lines) {
    lines.clear();
    std::string bytes;
    if (!port_read_bytes(path, bytes)) return false;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = bytes.find('\n', at);
        if (end == std::string::npos) end = bytes.size();
        std::size_t n = std::min(end - at, limit);
        const void* nul = std::memchr(bytes.data() + at, '\0', n);
        if (nul) n = static_cast<std::size_t>(static_cast<const char*>(nul) - (bytes.data() + at));
        lines.emplace_back(bytes, at, n);
        // Steps past the newline rather than the cut, so the tail of an overlong line is not read
        // as a line of its own.
        at = end + 1;
    }
    return true;
}

bool port_write_text(const char* path, const std::string& text) {
    if (!path || !*path) return false;
    return platform::write_made_file(path, text.data(), text.size()) == platform::WriteStatus::ok;
}

namespace {
bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::string port_trim_right(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && blank(text[end - 1])) --end;
    return text.substr(0, end);
}

std::string port_trim(const std::string& text) {
    std::size_t begin = 0;
    while (begin < text.size() && blank(text[begin])) ++begin;
    return port_trim_right(text.substr(begin));
}

// Changes only ASCII letters, independent of the locale, and drops what lies beyond limit bytes.
std::string port_lower(const std::string& text, std::size_t limit) {
    std::string out = text.substr(0, limit);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// 0 counts as unbound and gives an empty name. Mouse codes such as 513 are above SDL's range and
// also come back empty, so callers handle them first.
std::string port_scancode_name(std::int32_t code) {
    if (code <= 0 || code >= SDL_NUM_SCANCODES) return {};
    const char* name = SDL_GetScancodeName(static_cast<SDL_Scancode>(code));
    return name ? name : "";
}

std::int32_t port_scancode_from_name(const std::string& name) {
    if (name.empty()) return 0;
    const SDL_Scancode code = SDL_GetScancodeFromName(name.c_str());
    return code == SDL_SCANCODE_UNKNOWN ? 0 : static_cast<std::int32_t>(code);
}

void sibling_path(const char* path, const char* name, char* out, std::size_t size) {
    if (!out || size == 0) return;
    // Set before the name check, so an empty name leaves a terminated empty string.
    out[0] = '\0';
    if (!name || !*name) return;
    const std::string text = path ? path : "";
    const std::size_t last = text.find_last_of("/\\");
    const std::string joined = last == std::string::npos ? std::string(name) : text.substr(0, last + 1) + name;
    launcher_copy_text(out, size, joined.c_str());
}

}  // namespace corvantel
