#pragma once
// Asking the user through the desktop's own dialogs. On Linux the dialogs
// are separate programs (zenity, else kdialog) started directly with an
// argument list, never through a shell, so texts and paths reach them
// exactly as given.
#include <string>
#include <vector>

namespace corvantel::platform {

// One run of a program found on PATH: stdin reads /dev/null, standard
// output and standard error are captured.
struct ProgramRun {
    bool started = false;  // false: the program could not be started
    int start_error = 0;   // errno of the failed start
    bool exited = false;   // ended through exit (exit_status is valid)
    int exit_status = -1;
    int signal = 0;      // the signal that ended it, when it did not exit
    std::string output;  // standard output (at most 1 MiB kept)
    std::string errors;  // standard error (at most 64 KiB kept)
};
ProgramRun run_program(const std::vector<std::string>& argv);

// True when DISPLAY or WAYLAND_DISPLAY names a display.
bool display_available();

// One entry of a file-type filter: "GBA ROM (*.gba;*.GBA)" with "*.gba;*.GBA".
struct FileFilter {
    std::string description;
    std::string patterns;  // separated by ';'
};

struct OpenFileRequest {
    std::string title;
    std::vector<FileFilter> filters;  // empty: all files
};

enum class DialogStatus {
    chosen,
    cancelled,    // the user closed the dialog without a choice
    unavailable,  // no dialog could be shown; `reason` says why
};

struct OpenFileResult {
    DialogStatus status = DialogStatus::unavailable;
    std::string path;    // the chosen file
    std::string reason;  // why no dialog could be shown
};

// Shows a file-open dialog for an existing file and waits for the user. The
// chosen path is taken whole: an answer that is not one absolute path on
// one line is `unavailable`, never cut. Titles, descriptions and patterns
// travel as argument entries of their own with control characters dropped.
OpenFileResult open_file_dialog(const OpenFileRequest& request);

// The same for a name to save under (an existing file is confirmed by the
// dialog) and for a folder (the request's title only).
OpenFileResult save_file_dialog(const OpenFileRequest& request);
OpenFileResult folder_dialog(const std::string& title);

// True when zenity or kdialog is on PATH and the display can be reached.
bool dialog_program_available();

enum class MessageKind { warning, error };

// Shows a message with an OK button and waits for it to be closed. False
// when no dialog could be shown (`reason`, when given, says why).
bool show_message_dialog(MessageKind kind, const std::string& caption, const std::string& text,
                         std::string* reason = nullptr);

}  // namespace corvantel::platform
