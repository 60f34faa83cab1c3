/*
 * Compares and builds paths, and reads, writes, copies and probes files for the launcher's other
 * code. The functions keep no state of their own, so they need no order of calls. Null or empty
 * arguments are mostly turned into a zero or false result instead of an error. Writes end in
 * write_file_replacing, so the cfg writer and the file copy share one way of replacing a file.
 */
#include "launcher/records/launcher_files.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/file_replace/file_replace.h"
#include "launcher/records/launcher_records.h"
#include "platform/file_io.h"

namespace corvantel {
namespace {

char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

const char* file_name_of(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// At least three characters are needed for a drive, so "C:x" counts as one but a bare "C:" does
// not.
bool has_separator_or_drive(const char* name) {
    const std::size_t n = std::strlen(name);
    if (std::strpbrk(name, "/\\")) return true;
    return n > 2 && name[1] == ':';
}

}  // namespace

int launcher_name_equals(const char* a, const char* b) {
    if (!a || !b) return 0;
    for (; *a && *b; ++a, ++b)
        if (fold(*a) != fold(*b)) return 0;
    // The loop stops at the first terminator, so both must end here: "abc" against "abcd" compares
    // '\0' with 'd' and gives 0. Two empty strings are equal.
    return *a == *b ? 1 : 0;
}

int launcher_file_name_equals(const char* a, const char* b) {
    if (!a || !b || !*a || !*b) return 0;
    return launcher_name_equals(file_name_of(a), file_name_of(b));
}

int launcher_join_path(const char* directory, const char* name, char* out, std::size_t size) {
    if (!name || !*name || !out || size == 0) return 0;
    // The text is built apart from `out`, so `out` may be the same buffer as `directory` or
    // `name`.
    std::string joined;
    if (has_separator_or_drive(name) || !directory || !*directory) joined = name;
    else joined = std::string(directory) + "/" + name;
    const std::size_t length = launcher_copy_text(out, size, joined.c_str());
    // A path that is too long still leaves its cut text in `out`, so callers must check the result
    // before using it.
    return length > 0 && joined.size() < size ? 1 : 0;
}

int launcher_write_cfg_line(const char* directory, const char* name, const char* value) {
    if (!name || !*name) return 0;
    std::string path;
    if (directory && *directory) {
        path = directory;
        if (path.back() != '/' && path.back() != '\\') path += '/';
    }
    path += name;
    if (path.size() >= 1100) return 0;
    if (!value || !*value) {
        // A file that is already missing counts as removed, so clearing a value twice succeeds.
        if (!platform::file_exists(path)) return 1;
        return platform::remove_file(path) ? 1 : 0;
    }
    const std::string text = std::string(value) + "\n";
    return write_file_replacing(path, text.data(), text.size()).status == ReplacingWriteStatus::ok ? 1 : 0;
}

std::size_t launcher_copy_text(char* buffer, std::size_t size, const char* text) {
    if (!buffer || size == 0) return 0;
    std::size_t n = text ? std::strlen(text) : 0;
    // The zero size was refused above, so size - 1 cannot wrap around.
    if (n > size - 1) n = size - 1;
    if (n) std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return n;
}

bool launcher_read_whole_file(const std::string& path, std::vector<std::uint8_t>& out) {
    out.clear();
    return platform::read_file(path, out, kLauncherFileLimit) == platform::ReadStatus::ok;
}

std::size_t launcher_path_stem(const char* path, char out[128]) {
    out[0] = '\0';
    if (!path || !*path) return 0;
    const char* name = file_name_of(path);
    const char* dot = std::strrchr(name, '.');
    // A leading dot does not start an extension: ".cfg" stays whole, while "Dir/Game.v1.BIN" gives
    // "game.v1".
    std::size_t n = (dot && dot != name) ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    if (n > 127) n = 127;
    for (std::size_t i = 0; i < n; ++i) out[i] = fold(name[i]);
    out[n] = '\0';
    return n;
}

int launcher_copy_file(const char* source, const char* destination) {
    if (!source || !destination || !*source || !*destination) return 0;
    std::vector<std::uint8_t> bytes;
    if (!launcher_read_whole_file(source, bytes)) return 0;
    return write_file_replacing(destination, bytes.data(), bytes.size()).status == ReplacingWriteStatus::ok ? 1 : 0;
}

bool launcher_file_opens(const char* path) {
    if (!path || !*path) return false;
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

std::int32_t launcher_count_found_discs(const LauncherModel* model) {
    if (!model || !model->discs) return 0;
    std::int32_t found = 0;
    // The bound of 8 matches the rows of disc_override_path; a larger disc_count would read past
    // them.
    for (std::int32_t i = 0; i < model->disc_count && i < 8; ++i) {
        const char* path = model->disc_override_path[i][0] ? model->disc_override_path[i] : model->discs[i].path;
        if (path && *path && launcher_file_opens(path)) ++found;
    }
    return found;
}

}  // namespace corvantel
