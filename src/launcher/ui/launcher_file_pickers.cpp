/*
 * Sends a page's request for a file or folder to the desktop's dialog, and falls back to a browser
 * drawn in the window when that dialog is unavailable or fails to run. The request_ helpers fill a
 * request on the stack and run_picker_request chooses the route. A desktop answer reaches on_done
 * before that call returns, while the built-in route moves the callback into the global
 * builtin_picker and answers in a later frame through finish_builtin_picker. A callback must
 * therefore not hold references to its caller's locals.
 */
#include "launcher/ui/launcher_file_pickers.h"

#include <cstring>
#include <system_error>
#include <utility>

#include "launcher/platform/launcher_pickers.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "platform/env/env_switch.h"

namespace corvantel {

BuiltinPickerState builtin_picker;
char native_picker_result[4096] = {};
bool desktop_picker_failed = false;

namespace fs = std::filesystem;

namespace {

const char* default_title(PickerKind kind) {
    switch (kind) {
        case PickerKind::folder: return "Select folder";
        case PickerKind::save_file: return "Save file";
        default: return "Select file";
    }
}

// The error_code overload turns a failed lookup into false instead of an exception; an empty path
// is false too.
bool names_regular_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

bool names_file_or_folder(const std::string& path) {
    std::error_code ec;
    const fs::file_status s = fs::status(fs::path(path), ec);
    return !ec && (fs::is_regular_file(s) || fs::is_directory(s));
}

bool names_folder(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_directory(fs::path(path), ec);
}

std::string working_folder() {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    return ec ? std::string(".") : cwd.string();
}

// The first candidate that fits wins: the request's default path, the model's ROM, the AppImage's
// folder, HOME, then the working folder. The result can be a file, and HOME is not checked here,
// so open_builtin_picker splits off the file and tests the folder afterwards.
std::string start_path(LauncherModel* model, const LauncherPickerRequest& request) {
    if (!request.default_path.empty() && names_file_or_folder(request.default_path)) return request.default_path;
    if (model != nullptr) {
        const char* rom = launcher_rom_path(model);
        if (rom != nullptr && rom[0] != '\0' && names_regular_file(rom)) return rom;
    }
    if (const char* appimage = runtime_env::text("QUENLO_APPIMAGE_PATH")) {
        const std::string parent = fs::path(appimage).parent_path().string();
        if (names_folder(parent)) return parent;
    }
    if (const char* home = runtime_env::text("HOME")) return home;
    return working_folder();
}

}  // namespace

void copy_text_utf8(char* out, std::size_t size, const char* text) {
    if (out == nullptr || size == 0) return;
    if (text == nullptr) text = "";
    std::size_t n = std::strlen(text);
    if (n >= size) {
        // One byte is kept for the terminator. With size 5 and "abcé" (5 bytes), n starts at 4,
        // where text[4] continues the é, so n drops to 3 and "abc" is copied.
        n = size - 1;
        // text[n] is the first byte left out; when it continues a character,
        // that whole character goes.
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(out, text, n);
    out[n] = '\0';
}

void request_open_file(LauncherModel* model, const char* title, std::vector<std::string>&& patterns,
                       const char* description, std::function<void(const char*)>&& on_done) {
    LauncherPickerRequest request;
    request.kind = PickerKind::open_file;
    request.title = title ? title : "";
    request.patterns = std::move(patterns);
    request.description = description ? description : "";
    request.on_done = std::move(on_done);
    run_picker_request(model, request);
}

void request_folder(LauncherModel* model, const char* title, std::function<void(const char*)>&& on_done) {
    LauncherPickerRequest request;
    request.kind = PickerKind::folder;
    request.title = title ? title : "";
    request.on_done = std::move(on_done);
    run_picker_request(model, request);
}

void run_picker_request(LauncherModel* model, LauncherPickerRequest& request) {
    if (!launcher_native_picker_available()) {
        open_builtin_picker(model, request);
        return;
    }
    // These pointers borrow from request.patterns, which must stay unchanged until the dialog call
    // returns.
    std::vector<const char*> pattern_texts;
    pattern_texts.reserve(request.patterns.size());
    for (const std::string& p : request.patterns) pattern_texts.push_back(p.c_str());
    const char* const* patterns = pattern_texts.empty() ? nullptr : pattern_texts.data();
    const int count = static_cast<int>(pattern_texts.size());
    const char* title = request.title.empty() ? nullptr : request.title.c_str();
    const char* description = request.description.empty() ? nullptr : request.description.c_str();

    native_picker_result[0] = '\0';
    int result = kPickerCouldNotRun;
    switch (request.kind) {
        case PickerKind::open_file:
            result = launcher_pick_open_file(title, patterns, count, description, native_picker_result,
                                             sizeof native_picker_result);
            break;
        case PickerKind::save_file:
            result = launcher_pick_save_file(title, patterns, count, description, native_picker_result,
                                             sizeof native_picker_result);
            break;
        case PickerKind::folder:
            result = launcher_pick_folder(title, native_picker_result, sizeof native_picker_result);
            break;
    }
    // 1 means a path was chosen and 0 that the user cancelled. Other results reach the fallback
    // below with the request still intact, so its callback has not run yet. The path handed over
    // lives in a shared buffer that the next desktop request clears, so a callback that keeps it
    // must copy it.
    if (result == 1 || result == 0) {
        if (request.on_done) request.on_done(result == 1 ? native_picker_result : nullptr);
        return;
    }
    desktop_picker_failed = true;
    open_builtin_picker(model, request);
}

void open_builtin_picker(LauncherModel* model, LauncherPickerRequest& request) {
    // Replacing the whole record drops an unfinished earlier request without calling its callback.
    builtin_picker = BuiltinPickerState{};
    builtin_picker_forget_listing();
    BuiltinPickerState& s = builtin_picker;
    s.open = true;
    s.kind = request.kind;
    s.in_setup_wizard = request.in_setup_wizard;
    s.patterns = std::move(request.patterns);
    s.description = std::move(request.description);
    s.on_done = std::move(request.on_done);
    copy_text_utf8(s.title, sizeof s.title, request.title.empty() ? default_title(s.kind) : request.title.c_str());

    std::string folder = start_path(model, request);
    if (names_regular_file(folder)) {
        // The file field gets the full path: "/roms/a.bin" fills it as it stands and leaves
        // "/roms" as the folder. A bare "a.bin" has an empty parent, so the working folder is
        // used.
        if (s.kind != PickerKind::folder) copy_text_utf8(s.file_text, sizeof s.file_text, folder.c_str());
        folder = fs::path(folder).parent_path().string();
    }
    if (!names_folder(folder)) folder = working_folder();
    copy_text_utf8(s.folder_text, sizeof s.folder_text, folder.c_str());
    s.focus_file_field = true;
}

void finish_builtin_picker(const char* path) {
    // The callback is moved out and the state reset before it runs, so it can open another picker
    // without having that one wiped afterwards. `path` must not point into builtin_picker's own
    // buffers, which the reset clears.
    std::function<void(const char*)> done = std::move(builtin_picker.on_done);
    builtin_picker = BuiltinPickerState{};
    if (done) done(path);
}

}  // namespace corvantel
