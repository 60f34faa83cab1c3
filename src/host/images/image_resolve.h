#pragma once
// Finding a checked BIOS or cartridge image: the configured path, else the
// path remembered beside the executable (rom.cfg, bios.cfg), then the file
// picker, which asks again after every refused file until the user picks a
// usable one or cancels. A configured path that is refused is never replaced
// by the remembered one: without a picker its reason is the result. A session
// that cannot show a dialog never waits on the picker: it gets a refused
// result that says why.
#include <functional>
#include <string>
#include <vector>

#include "host/identity/image_identity.h"
#include "platform/dialog.h"

namespace corvantel {

struct SessionConfig;

// How the picker reaches the user; tests swap in their own.
struct ImageDialogs {
    std::function<platform::OpenFileResult(const platform::OpenFileRequest&)> open_file;
    // False when the message could not be shown.
    std::function<bool(platform::MessageKind, const std::string& caption, const std::string& text)> show_message;
};

// zenity or kdialog through the platform layer.
const ImageDialogs& platform_image_dialogs();

struct ImageResolveOptions {
    bool dialogs_allowed = true;            // false: never show the picker or a message box
    std::string no_dialog_reason;           // why not, for the refusal message
    const ImageDialogs* dialogs = nullptr;  // null: the platform's
};

enum class ImageSource { none, configured, remembered, picked };

enum class PickerOutcome {
    not_shown,    // a configured or remembered file was used
    chosen,       // the user picked a usable file
    cancelled,    // the user closed the picker
    not_allowed,  // the session may not wait on a dialog
    unavailable,  // no dialog could be shown
};

// What the resolution went through, for the caller's own reporting.
struct ImageResolution {
    ImageSource source = ImageSource::none;
    PickerOutcome picker = PickerOutcome::not_shown;
    std::string dialog_problem;  // why no dialog could be shown
};

// The configured path may be empty; `program_path` is argv[0] and only
// locates the remembered-path file.
ImageLoadResult resolve_image_file(const std::string& configured_path, const ImagePickerSpec& spec,
                                   const std::string& program_path, const ImageResolveOptions& options = {},
                                   ImageResolution* resolution = nullptr);

// The same with the result filled in place.
void resolve_image_file(ImageLoadResult& result, const std::string& configured_path, const ImagePickerSpec& spec,
                        const std::string& program_path, const ImageResolveOptions& options = {},
                        ImageResolution* resolution = nullptr);

// One fixed path; never shows a dialog, never touches the remembered file.
ImageLoadResult load_image_file(const std::string& path, const ImagePickerSpec& spec);
void load_image_file(ImageLoadResult& result, const std::string& path, const ImagePickerSpec& spec);

// Replaces the file's contents with the path and a line feed. A failure
// leaves the choice unremembered and says why in `error`; the session
// reports it and ends with a non-zero code, as for any output it could not
// write.
bool remember_image_path(const std::string& file, const std::string& image_path, std::string* error = nullptr);

// The executable's directory made absolute; "." when the path has none.
std::string program_directory(const std::string& program_path);

// The picker filter: NUL-ended description/pattern pairs, an empty text at
// the end; null gives "All Files" / "*.*".
std::vector<platform::FileFilter> parse_picker_filter(const char* filter);

// Whether a session may wait on the picker at all. A bounded or automated
// run (--frames, --steps, --tcp, --replay-diagnostic) and a session without
// a window (--no-window, or no host window to default to) may not.
struct PickerPolicy {
    bool allowed = true;
    std::string reason;  // why not
};
PickerPolicy session_picker_policy(const SessionConfig& config, bool window_supported);
// The options that go with it.
ImageResolveOptions session_image_options(const SessionConfig& config, bool window_supported);

}  // namespace corvantel
