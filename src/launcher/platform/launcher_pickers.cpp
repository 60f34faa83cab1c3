/*
 * Asks the desktop for a file, save target or folder and copies the chosen path into the caller's
 * buffer. Each picker goes the same way: the buffer is emptied, a platform dialog runs, answer()
 * turns its status into a result code, and deliver() copies the path. Opened files must also still
 * exist and pass the type check, and folders must still exist. The self-test runs the game file
 * picker and prints what came back.
 */
#include "launcher/platform/launcher_pickers.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/dialog.h"
#include "platform/env/env_switch.h"
#include "platform/file_io.h"

namespace corvantel {
namespace {

constexpr const char* kTypeRefused =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
    "discs, select the .cue sheet).";

// ASCII only, so the comparison doesn't change with the locale; bytes outside A to Z pass through
// as they are.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (lower(*a) != lower(*b)) return false;
    }
    // The loop stops at the shorter string's end, so this is true only if both ended together:
    // ".cu" doesn't match ".cue".
    return *a == *b;
}

// Null patterns or a count of 0 leave the request without a filter.
platform::OpenFileRequest request_for(const char* title, const char* const* patterns, int count,
                                      const char* description) {
    platform::OpenFileRequest request;
    request.title = title;
    if (patterns != nullptr && count > 0) {
        platform::FileFilter filter;
        for (int i = 0; i < count; ++i) {
            if (patterns[i] == nullptr) continue;
            // The separator goes in only once something precedes it, so a null entry leaves no
            // empty pattern: "*.cue", null, "*.bin" becomes "*.cue;*.bin".
            if (!filter.patterns.empty()) filter.patterns += ';';
            // A ';' inside one pattern would split it in two.
            for (const char* p = patterns[i]; *p; ++p) filter.patterns += *p == ';' ? '_' : *p;
        }
        // Without a description the joined pattern list is shown as the filter's name.
        filter.description = (description && description[0]) ? description : filter.patterns;
        request.filters.push_back(filter);
    }
    return request;
}

void clear(char* out, std::size_t size) {
    if (out && size) out[0] = '\0';
}

// 1 with the whole path in `out`; 0 (buffer empty) when it does not fit.
int deliver(const std::string& path, char* out, std::size_t size) {
    // The extra one is for the terminator: a buffer of 4096 takes a path of at most 4095 bytes.
    if (path.size() + 1 > size) {
        clear(out, size);
        return 0;
    }
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 1;
}

// A status other than chosen or unavailable counts as a cancel and gives 0.
int answer(const platform::OpenFileResult& result) {
    if (result.status == platform::DialogStatus::unavailable) return kPickerCouldNotRun;
    return result.status == platform::DialogStatus::chosen ? 1 : 0;
}

}  // namespace

int launcher_native_picker_available() { return platform::dialog_program_available() ? 1 : 0; }

bool launcher_picker_type_allowed(const char* path, const char* const* patterns, int count) {
    if (patterns == nullptr || count <= 0) return true;
    // Only the part after the last slash is searched for a dot, so "/roms.v2/game" has no
    // extension.
    const char* slash = std::strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    const char* dot = std::strrchr(name, '.');
    for (int i = 0; i < count; ++i) {
        const char* p = patterns[i];
        if (p == nullptr) continue;
        if (std::strcmp(p, "*") == 0 || std::strcmp(p, "*.*") == 0) return true;
        // Skipping the star leaves ".cue" to compare with the name's last dot onwards, so "*.cue"
        // accepts "disc.CUE". A name without a dot passes only through the two wildcards above,
        // and patterns of another shape match nothing.
        if (p[0] == '*' && p[1] == '.' && p[2] != '\0' && dot != nullptr && same_ignoring_case(p + 1, dot)) return true;
    }
    return false;
}

int launcher_pick_open_file(const char* title, const char* const* patterns, int count, const char* description,
                            char* out, std::size_t size) {
    if (out == nullptr || size == 0) return -1;
    // Emptied before the dialog runs, so every later return other than 1 leaves an empty string.
    clear(out, size);
    const char* shown_title = title ? title : "Select file";
    const platform::OpenFileResult result =
        platform::open_file_dialog(request_for(shown_title, patterns, count, description));
    const int r = answer(result);
    // Hands on both 0 and kPickerCouldNotRun, which the caller needs to tell a cancel from a
    // missing dialog.
    if (r != 1) return r;
    // A file removed while the dialog was open is no choice.
    if (!platform::is_regular_file(result.path)) return 0;
    // Checked again here because the request's filter doesn't bind the returned path; a refusal is
    // explained to the user and then reported like a cancel.
    if (!launcher_picker_type_allowed(result.path.c_str(), patterns, count)) {
        platform::show_message_dialog(platform::MessageKind::warning, shown_title, kTypeRefused);
        return 0;
    }
    return deliver(result.path, out, size);
}

// Differs from the plain call only without a buffer, where it gives 0 instead of -1.
// kPickerCouldNotRun still comes through, so compare the result with 1.
int launcher_pick_open_file_bool(const char* title, const char* const* patterns, int count, const char* description,
                                 char* out, std::size_t size) {
    if (out == nullptr || size == 0) return 0;
    return launcher_pick_open_file(title, patterns, count, description, out, size);
}

int launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                            char* out, std::size_t size) {
    if (out == nullptr || size == 0) return -1;
    clear(out, size);
    const platform::OpenFileResult result =
        platform::save_file_dialog(request_for(title ? title : "Save file", patterns, count, description));
    const int r = answer(result);
    // The target needn't exist yet, so neither existence nor type is checked.
    return r == 1 ? deliver(result.path, out, size) : r;
}

int launcher_pick_save_file_bool(const char* title, const char* const* patterns, int count, const char* description,
                                 char* out, std::size_t size) {
    if (out == nullptr || size == 0) return 0;
    return launcher_pick_save_file(title, patterns, count, description, out, size);
}

int launcher_pick_folder(const char* title, char* out, std::size_t size) {
    if (out == nullptr || size == 0) return -1;
    clear(out, size);
    const platform::OpenFileResult result = platform::folder_dialog(title ? title : "Select folder");
    const int r = answer(result);
    if (r != 1) return r;
    // A folder that vanished while the dialog was open counts as no choice.
    if (!platform::is_directory(result.path)) return 0;
    return deliver(result.path, out, size);
}

int launcher_pick_folder_bool(const char* title, char* out, std::size_t size) {
    if (out == nullptr || size == 0) return 0;
    return launcher_pick_folder(title, out, size);
}

// No patterns are given, so every file type passes, and all failures fold into 0.
int launcher_pick_game_file(char* out, std::size_t size) {
    return launcher_pick_open_file("Select game file", nullptr, 0, nullptr, out, size) == 1 ? 1 : 0;
}

int launcher_picker_selftest() {
    const char* value = runtime_env::text("QUENLO_UI_PICKER_SELFTEST");
    if (value == nullptr || value[0] == '\0' || std::strcmp(value, "0") == 0 || std::strcmp(value, "false") == 0) {
        return 0;
    }
    const int available = launcher_native_picker_available();
    std::printf("[picker-selftest] native_available=%d\n", available);
    char path[4096];
    // This opens the real dialog and doesn't go on until it returns.
    const int result = launcher_pick_game_file(path, sizeof path);
    std::printf("[picker-selftest] result=%d path=[%s]\n", result, result == 1 ? path : "");
    std::printf("[picker-selftest] builtin_fallback=%s\n", available ? "no" : "yes");
    std::fflush(stdout);
    return 1;
}

}  // namespace corvantel
