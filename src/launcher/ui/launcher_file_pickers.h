#pragma once
// The launcher pages' file and folder requests: routed to the desktop's
// dialog through the launcher core's picker services, or, when no desktop
// dialog can run, to the launcher's own browser drawn inside the window.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace corvantel {

struct LauncherModel;
struct LauncherTheme;

enum class PickerKind : std::int32_t {
    open_file = 0,
    save_file = 1,
    folder = 2,
};

// One request of a page, built on the caller's stack. `on_done` gets the
// chosen UTF-8 path, or null when the user cancelled.
struct LauncherPickerRequest {
    PickerKind kind = PickerKind::open_file;
    std::string title;                  // empty: the kind's default title
    std::vector<std::string> patterns;  // empty: every file
    std::string description;
    std::string default_path;  // where the built-in browser starts
    bool in_setup_wizard = false;
    std::function<void(const char*)> on_done;
};

// The built-in browser's one state record.
struct BuiltinPickerState {
    bool open = false;
    bool in_setup_wizard = false;
    bool focus_file_field = false;
    PickerKind kind = PickerKind::open_file;
    char title[96] = "Select file";
    char folder_text[1024] = {};
    char file_text[1024] = {};
    char message[256] = {};
    bool overwrite_armed = false;
    std::vector<std::string> patterns;
    std::string description;
    std::function<void(const char*)> on_done;
};

extern BuiltinPickerState builtin_picker;
// The desktop dialog's choice. Large enough for any path the system takes;
// a longer answer is refused by the service, never cut.
extern char native_picker_result[4096];
// Set once a desktop dialog could not run; never cleared.
extern bool desktop_picker_failed;

void request_open_file(LauncherModel* model, const char* title, std::vector<std::string>&& patterns,
                       const char* description, std::function<void(const char*)>&& on_done);
// A null title takes the folder default.
void request_folder(LauncherModel* model, const char* title, std::function<void(const char*)>&& on_done);
void run_picker_request(LauncherModel* model, LauncherPickerRequest& request);
void open_builtin_picker(LauncherModel* model, LauncherPickerRequest& request);
void finish_builtin_picker(const char* path);

// One frame of the built-in browser; its host calls it while
// `builtin_picker.open` is set.
void draw_builtin_picker(const LauncherTheme& theme, bool close_popup_on_finish);

// One row of the browser's listing.
struct PickerEntry {
    std::filesystem::path path;
    bool is_folder = false;
    std::string sort_key;  // the name lower-cased (ASCII), filled by the listing
};

// Whether the name matches the patterns of `builtin_picker`.
bool picker_name_matches(const std::filesystem::path& path);
// Folders first, then names compared lower-cased byte by byte.
bool picker_entry_less(const PickerEntry& a, const PickerEntry& b);

// Copies `text` into `out` (size bytes), cut before the last whole UTF-8
// character that fits; always terminated.
void copy_text_utf8(char* out, std::size_t size, const char* text);

// The listing the browser last read, and how many times it read a folder
// (when another folder is shown, and when the folder shown has changed on
// disk, which is looked at once a second).
const std::vector<PickerEntry>& builtin_picker_listing();
std::uint64_t builtin_picker_listing_reads();
// True while a read goes on over the next frames (a large folder); the
// listing holds the rows of the read before until it ends.
bool builtin_picker_listing_reading();
// Makes the next frame read the folder again (a new opening).
void builtin_picker_forget_listing();

}  // namespace corvantel
