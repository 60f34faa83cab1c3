/*
 * Decides which image file a session uses and loads it. resolve_image_file tries the configured
 * path, then, if none was configured, the path remembered in a file, then an open-file dialog that
 * repeats until a pick is accepted or the user gives up. Candidates are judged by
 * load_checked_image, and the reasons for passing over the earlier ones go into the refusal when
 * no dialog can be shown. An accepted configured or picked path is written back if the spec asks
 * for it. session_image_options derives from the session's settings whether the dialog is allowed.
 */
#include "host/images/image_resolve.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "diagnostics/file_replace/file_replace.h"
#include "host/config/session_config.h"
#include "platform/file_io.h"
#include "platform/log/messages.h"

using quenlo::log::Module;

namespace corvantel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPickAgain = "\n\nPlease pick a different file.";

std::string label_of(const ImagePickerSpec& spec) { return spec.label ? spec.label : ""; }

// The flag alone is not enough: with an empty name the joined path would denote the program's
// directory instead of a file in it.
bool has_remembered_file(const ImagePickerSpec& spec) {
    return spec.remember && spec.remembered_file != nullptr && spec.remembered_file[0] != '\0';
}

// A remembered path is one line; a larger file is no such record.
constexpr std::uint64_t kRememberedFileLimit = 64 * 1024;

// First line of the file without trailing CR/LF; empty when missing or
// refused, with `refusal` saying why it was refused (a pipe, a device, a
// link to nothing, a huge file). Sized first, so nothing waits or grows.
std::string read_first_line(const std::string& file, std::string& refusal) {
    refusal.clear();
    std::vector<std::uint8_t> bytes;
    platform::ReadReport report;
    if (platform::read_file(file, bytes, kRememberedFileLimit, &report) != platform::ReadStatus::ok) {
        // A missing file is normal before anything was remembered, so it leaves refusal empty and
        // the caller reports nothing.
        if (!report.missing) refusal = report.reason;
        return {};
    }
    std::string line(bytes.begin(), bytes.end());
    // Without a newline find returns npos and substr keeps the whole text. "a.bin\r\nrest" is cut
    // to "a.bin\r" here, and the loop below takes off the CR.
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

ImageLoadResult refused(std::string error) {
    ImageLoadResult result;
    result.error = std::move(error);
    return result;
}

// Collects why each candidate was passed over, for a session that cannot
// fall back on the picker.
class PassedOver {
public:
    // Each entry brings its own line break and indent, so text() can be appended straight to a
    // message and adds nothing when no candidate was passed over.
    void add(const std::string& line) { lines_ += "\n  " + line; }
    const std::string& text() const { return lines_; }

private:
    std::string lines_;
};

void show_or_print(const ImageDialogs& dialogs, platform::MessageKind kind, const std::string& caption,
                   const std::string& text) {
    // A missing callback and one that returns false are treated alike: the text goes to the log
    // instead.
    if (dialogs.show_message && dialogs.show_message(kind, caption, text)) return;
    // The user must still learn why the pick was refused or is suspect.
    quenlo::log::message(Module::corvantel_runtime, "%s: %s\n", caption.c_str(), text.c_str());
    std::fflush(stderr);
}

platform::OpenFileResult default_open(const platform::OpenFileRequest& request) {
    return platform::open_file_dialog(request);
}

bool default_message(platform::MessageKind kind, const std::string& caption, const std::string& text) {
    return platform::show_message_dialog(kind, caption, text);
}

}  // namespace

const ImageDialogs& platform_image_dialogs() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const ImageDialogs dialogs{default_open, default_message};
    return dialogs;
}

// Gives a directory that can be joined with a file name, so it is not empty even for a bare
// program name, which yields ".". With /opt as the working directory, "bin/app" yields "/opt/bin";
// if the absolute form cannot be found, the relative "bin" is returned.
std::string program_directory(const std::string& program_path) {
    if (program_path.empty()) return ".";
    const fs::path parent = fs::path(program_path).parent_path();
    if (parent.empty()) return ".";
    std::error_code ec;
    const fs::path absolute = fs::absolute(parent, ec);
    return ec ? parent.string() : absolute.string();
}

std::vector<platform::FileFilter> parse_picker_filter(const char* filter) {
    std::vector<platform::FileFilter> out;
    if (filter == nullptr) return {{"All Files", "*.*"}};
    // Walks description and pattern texts in pairs, stepping over each closing NUL. For
    // "Images\0*.bin\0\0" p moves by 7, then by 6, and lands on the extra NUL that ends the loop;
    // without that NUL the walk would run past the array.
    for (const char* p = filter; *p != '\0';) {
        platform::FileFilter entry;
        entry.description = p;
        p += entry.description.size() + 1;
        if (*p == '\0') break;  // a description without patterns ends the list
        entry.patterns = p;
        p += entry.patterns.size() + 1;
        out.push_back(std::move(entry));
    }
    return out;
}

bool remember_image_path(const std::string& file, const std::string& image_path, std::string* error) {
    // Only a regular file (or none) is ours to rewrite: a pipe there would
    // hold the write, a link to nothing would have its target created. (A
    // folder is refused by the replacement itself.)
    platform::ReadReport report;
    // UINT64_MAX keeps the file's length out of this test, since the old content is replaced
    // anyway. A missing file passes, because the first write has to create it.
    if (!platform::is_directory(file) &&
        platform::check_readable_file(file, UINT64_MAX, &report) != platform::ReadStatus::ok && !report.missing) {
        if (error) *error = "could not remember " + image_path + " in " + file + ": " + report.reason;
        return false;
    }
    // The newline ends the record; read_first_line cuts it off again.
    const std::string line = image_path + "\n";
    // Replaced whole: a crash mid-write must not leave a cut-off path.
    const ReplacingWriteResult written = write_file_replacing(file, line.data(), line.size());
    if (written.status == ReplacingWriteStatus::ok) return true;
    if (error) *error = "could not remember " + image_path + " in " + file + ": " + written.message;
    return false;
}

// Loads exactly the given path, with no fallback and no dialog. Empty paths and anything but a
// regular file are turned away first, each with its own text.
ImageLoadResult load_image_file(const std::string& path, const ImagePickerSpec& spec) {
    if (path.empty()) return refused(label_of(spec) + ": no file selected.");
    if (!platform::is_regular_file(path)) {
        ImageLoadResult result = refused(label_of(spec) + ": file is missing or is not a regular file.");
        // refused() starts from a fresh result, so the path has to be filled in afterwards.
        result.path = path;
        return result;
    }
    return load_checked_image(path, spec);
}

ImageLoadResult resolve_image_file(const std::string& configured_path, const ImagePickerSpec& spec,
                                   const std::string& program_path, const ImageResolveOptions& options,
                                   ImageResolution* resolution) {
    ImageResolution local;
    // Stands for the caller's struct or, when that is null, a local one, so the code below can
    // write to it without testing.
    ImageResolution& report = resolution ? *resolution : local;
    // Clears what an earlier resolution may have left in a reused struct.
    report = {};
    const std::string label = label_of(spec);
    // A relative name is placed beside the program, not in the working directory, so the record is
    // found wherever the program is started from.
    const std::string remembered_file =
        spec.remembered_file ? (fs::path(program_directory(program_path)) / spec.remembered_file).string()
                             : std::string();
    PassedOver passed;

    if (configured_path.empty()) {
        passed.add("no path was configured");
    } else {
        ImageLoadResult result = load_checked_image(configured_path, spec);
        if (result.ok) {
            // Failing to remember does not undo the acceptance: the reason lands in remember_error
            // while ok stays true. A digest warning is likewise not shown here but travels back in
            // the result.
            if (has_remembered_file(spec))
                remember_image_path(remembered_file, configured_path, &result.remember_error);
            report.source = ImageSource::configured;
            return result;
        }
        const std::string why = "configured path \"" + configured_path + "\" was refused: " + result.error;
        // A path the user named is never silently replaced by an older
        // choice; without a picker its own reason ends the resolution.
        if (!options.dialogs_allowed) {
            report.picker = PickerOutcome::not_allowed;
            report.dialog_problem = options.no_dialog_reason;
            ImageLoadResult named = refused(label + ": " + why);
            named.path = configured_path;
            return named;
        }
        // Kept for the case that dialogs are allowed but the picker turns out to be unavailable.
        passed.add(why);
    }

    if (configured_path.empty() && has_remembered_file(spec)) {
        std::string refusal;
        const std::string remembered = read_first_line(remembered_file, refusal);
        if (!refusal.empty()) passed.add("remembered-path file " + remembered_file + " was not read: " + refusal);
        if (!remembered.empty() && platform::file_exists(remembered)) {
            ImageLoadResult result = load_checked_image(remembered, spec);
            // An accepted remembered path is not written again, as the file already holds it. A
            // refused one is not erased either; the next accepted pick overwrites it.
            if (result.ok) {
                report.source = ImageSource::remembered;
                return result;
            }
            passed.add("remembered path \"" + remembered + "\" (from " + remembered_file +
                       ") was refused: " + result.error);
        } else if (!remembered.empty()) {
            passed.add("remembered path \"" + remembered + "\" (from " + remembered_file + ") does not exist");
        }
    }

    // Shared ending for a forbidden and an unavailable dialog. It captures by reference, so it
    // sees the reasons collected up to the call. With label "BIOS" and no path configured, the
    // text reads "BIOS: no file selected (no dialog could be shown: the session runs without a
    // window)." followed by the line "no path was configured".
    auto no_dialog = [&](PickerOutcome outcome, const std::string& why) {
        report.picker = outcome;
        report.dialog_problem = why;
        return refused(label + ": no file selected (no dialog could be shown: " + why + ")." + passed.text());
    };
    // Only sessions without a configured path get here with dialogs forbidden; a refused
    // configured path has already returned with its own reason.
    if (!options.dialogs_allowed) {
        return no_dialog(PickerOutcome::not_allowed, options.no_dialog_reason.empty()
                                                         ? "this session does not show dialogs"
                                                         : options.no_dialog_reason);
    }

    const ImageDialogs& dialogs = options.dialogs ? *options.dialogs : platform_image_dialogs();
    platform::OpenFileRequest request;
    request.title = spec.dialog_title ? spec.dialog_title : "";
    request.filters = parse_picker_filter(spec.filter);
    // A refused pick shows its error and asks again with the same request. The loop ends on an
    // accepted pick, an unavailable dialog, or any other answer that brings no path.
    for (;;) {
        const platform::OpenFileResult picked =
            dialogs.open_file
                ? dialogs.open_file(request)
                : platform::OpenFileResult{platform::DialogStatus::unavailable, "", "no file dialog is available"};
        // Tested apart from a cancel, because here the user had no chance to choose and the
        // refusal must list why the earlier candidates failed.
        if (picked.status == platform::DialogStatus::unavailable) {
            return no_dialog(PickerOutcome::unavailable, picked.reason);
        }
        if (picked.status != platform::DialogStatus::chosen || picked.path.empty()) break;

        ImageLoadResult result = load_checked_image(picked.path, spec);
        if (result.ok) {
            // The user is told at once that the pick is suspect, but it is still used and
            // remembered.
            if (!result.warning.empty()) {
                show_or_print(dialogs, platform::MessageKind::warning, label, result.warning);
            }
            if (has_remembered_file(spec)) remember_image_path(remembered_file, picked.path, &result.remember_error);
            report.source = ImageSource::picked;
            report.picker = PickerOutcome::chosen;
            return result;
        }
        show_or_print(dialogs, platform::MessageKind::error, label, result.error + kPickAgain);
    }
    report.picker = PickerOutcome::cancelled;
    return refused(label + ": no file selected (dialog cancelled).");
}

// Out-parameter form of the function above. The new result is complete before the assignment, so
// configured_path may refer to result.path; the old content is replaced on a refusal too.
void resolve_image_file(ImageLoadResult& result, const std::string& configured_path, const ImagePickerSpec& spec,
                        const std::string& program_path, const ImageResolveOptions& options,
                        ImageResolution* resolution) {
    result = resolve_image_file(configured_path, spec, program_path, options, resolution);
}

void load_image_file(ImageLoadResult& result, const std::string& path, const ImagePickerSpec& spec) {
    result = load_image_file(path, spec);
}

// Decides whether a session may open the picker. Automation is tested before the window mode, so
// an automated session is refused the dialog even when it has a window, where a dialog would wait
// for an answer.
PickerPolicy session_picker_policy(const SessionConfig& config, bool window_supported) {
    struct Automation {
        bool present;
        const char* argument;
    };
    const Automation automation[] = {
        {config.frames_set != 0, "--frames"},
        {config.steps_set != 0, "--steps"},
        {tcp_mode_requested(config), "--tcp"},
        {!config.replay_diagnostic_path.empty(), "--replay-diagnostic"},
    };
    // The first entry present in table order gives the reason: with both --steps and --tcp in use,
    // the text names "--steps".
    for (const Automation& a : automation) {
        if (a.present) return {false, std::string("the session runs under automation (") + a.argument + ")"};
    }
    // The window mode is the default only where a host window exists.
    const bool window_mode = config.window != 0 || (config.window_set == 0 && window_supported);
    // A window value of 0 that was set explicitly ends here even where windows are supported. A
    // nonzero value counts as window mode even where they are not.
    if (!window_mode) return {false, "the session runs without a window"};
    return {};
}

// Carries the policy over into the options; the reason ends up in the refusal text and in
// dialog_problem when resolve_image_file needs a dialog it may not show.
ImageResolveOptions session_image_options(const SessionConfig& config, bool window_supported) {
    const PickerPolicy policy = session_picker_policy(config, window_supported);
    ImageResolveOptions options;
    options.dialogs_allowed = policy.allowed;
    options.no_dialog_reason = policy.reason;
    return options;
}

}  // namespace corvantel
