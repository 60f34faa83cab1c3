/*
 * Runs the launcher window from opening to the final result, or skips the window when an
 * environment variable names a match record to start from. In the window path, settings are loaded
 * into a model, backend_run works on that model, and its outcome decides what is handed back to
 * the caller. Two pieces of static state outlive the call and are fetched afterwards: the path to
 * relaunch and whether a match record was refused. The window's size is kept in a small file
 * beside the settings file.
 */
#include "launcher/ui/launcher_window.h"

#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "launcher/image/launcher_image.h"
#include "launcher/input/launcher_input.h"
#include "launcher/mods/mod_ops_words.h"
#include "launcher/platform/boot_timing.h"
#include "launcher/platform/launcher_pickers.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/profiles/launcher_model_init.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"
#include "launcher/records/netplay_ops.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/snes_config.h"
#include "mods/launcher_ops/launcher_mod_ops.h"
#include "platform/env/env_switch.h"
#include "platform/file_io.h"
#include "platform/folder_write.h"

namespace corvantel {
namespace {

constexpr std::size_t kRecordPathLimit = 1023;
// Wide enough for each accepted record path: 1023 bytes plus the seven of ".status" make 1030.
constexpr std::size_t kStatusPathLimit = 1099;
constexpr std::uint64_t kRecordLimit = 4u * 1024u * 1024u;
// Counts the terminating zero, so the longest usable path has 1023 bytes.
constexpr std::size_t kSizePathLimit = 1024;
// launcher-window.ini is three short lines; anything larger is not one.
constexpr std::uint64_t kSizeFileLimit = 64u * 1024u;
constexpr const char* kSizeFileName = "launcher-window.ini";

// Empty means there is nothing to relaunch.
char g_relaunch[512];
bool g_netplay_refused = false;

bool starts_with(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

void write_status(const std::string& record_path, bool ok, const char* why) {
    const std::string status = record_path + ".status";
    if (status.size() > kStatusPathLimit) return;
    const std::string line = launcher_netplay_status_json(ok, why);
    // A status file that cannot be made is skipped: the line on standard
    // error already says what happened.
    platform::write_made_file(status, line.data(), line.size());
}

// Common way out for a refusal: it reports on standard error and in the status file, raises the
// flag, and returns the code that run_window passes on, so callers can simply return its result.
std::int32_t refuse(const std::string& record_path, const std::string& why) {
    std::fprintf(stderr, "netplay handoff: %s\n", why.c_str());
    write_status(record_path, false, why.c_str());
    g_netplay_refused = true;
    return 1;
}

// Settings and result are written only after the last check, so a refused record leaves both as
// the caller had them. The game's hooks run in a fixed order: accept the record, fetch the launch,
// prepare the mods, then confirm that the launch was taken.
std::int32_t netplay_handoff(const char* value, LauncherSettings* settings, const LauncherLaunchConfig* config,
                             const char* image_path, char* result, std::size_t result_size) {
    // Copied before the variable is changed, since value may point into the environment's own
    // storage.
    const std::string record_path = value;
    // run_window treats an empty value as no record, so this keeps the same record from being
    // taken twice.
    SDL_setenv("QUENLO_NETPLAY_LAUNCH", "", 1);
    // A path that does not fit is refused whole: cut, it would name another file.
    if (record_path.size() > kRecordPathLimit) {
        std::fprintf(stderr, "netplay handoff: the launch record path is longer than %zu bytes\n", kRecordPathLimit);
        // Sets the flag directly instead of calling refuse, so no status file is attempted beside
        // a path that was itself rejected.
        g_netplay_refused = true;
        return 1;
    }
    const auto* ops = config != nullptr ? static_cast<const LauncherNetplayOps*>(config->netplay_ops) : nullptr;
    // These two hooks are required; last_error and launch_taken are optional and tested where they
    // are used.
    if (ops == nullptr || ops->accept_launch_record == nullptr || ops->get_launch == nullptr) {
        return refuse(record_path,
                      "this build of the game cannot start a match it did not negotiate itself; update the game");
    }
    std::vector<std::uint8_t> bytes;
    const platform::ReadStatus read = platform::read_file(record_path, bytes, kRecordLimit);
    if (read == platform::ReadStatus::too_large || (read == platform::ReadStatus::ok && bytes.empty())) {
        return refuse(record_path, "the launch record " + record_path + " is empty or too large");
    }
    if (read != platform::ReadStatus::ok) return refuse(record_path, "cannot read the launch record " + record_path);
    std::string text(bytes.begin(), bytes.end());
    bytes.clear();
    // Zero-filled, so if the hook gives no reason the text reads as empty and the general message
    // is used.
    char reason[512] = {};
    if (ops->accept_launch_record(ops->user, text.c_str(), reason, sizeof reason) != 0) {
        return refuse(record_path, reason[0] != '\0' ? reason : "the game refused the launch record");
    }
    NetplayLaunch launch{};
    // The hooks use opposite conventions: accept_launch_record returns 0 for success, while
    // get_launch returns 0 for failure. A launch that is not pending counts as a failure too.
    if (ops->get_launch(ops->user, &launch) == 0 || launch.pending == 0) {
        const char* err = ops->last_error != nullptr ? ops->last_error(ops->user) : nullptr;
        std::string why = "the game could not settle the match";
        if (err != nullptr && err[0] != '\0') why += std::string(": ") + err;
        return refuse(record_path, why);
    }
    // A port whose mod table can prepare a match's mods is asked before the
    // launch is taken; this program's table leaves the entry null.
    const auto* mods = config->mod_ops;
    if (const ModPrepareForMatchFn prepare = mod_ops_prepare_mods_for_match(mods); prepare != nullptr) {
        if (prepare(mods->user_data, image_path != nullptr ? image_path : "") == 0)
            return refuse(record_path, "the game's mods could not be cleared for the match");
    }
    // Called only once nothing can refuse the match any more.
    if (ops->launch_taken != nullptr) ops->launch_taken(ops->user);
    // The launch travels as raw bytes inside the settings, so netplay_settings must be at least as
    // large as NetplayLaunch.
    if (settings != nullptr) std::memcpy(settings->netplay_settings, &launch, sizeof launch);
    if (result != nullptr && result_size > 0) launcher_copy_text(result, result_size, image_path ? image_path : "");
    std::fprintf(stderr, "netplay handoff: %s -> session %u, slot %d\n", record_path.c_str(), launch.session_id,
                 launch.seat);
    write_status(record_path, true, nullptr);
    return 0;
}

}  // namespace

// Reads and clears, so each refusal is reported once. It is what tells a refused match from a
// closed window, as run_window returns 1 for both.
bool launcher_take_netplay_refusal() {
    const bool refused = g_netplay_refused;
    g_netplay_refused = false;
    return refused;
}

std::string launcher_netplay_status_json(bool ok, const char* why) {
    if (ok) return "{\"ok\":true}\n";
    std::string out = "{\"ok\":false,\"why\":\"";
    for (const char* c = why != nullptr ? why : ""; *c != '\0'; ++c) {
        // Unsigned, so that UTF-8 bytes from 128 up do not compare as negative and get replaced by
        // the space meant for control characters.
        const unsigned char b = static_cast<unsigned char>(*c);
        if (b < 32) {
            out += ' ';
        } else {
            if (b == '"' || b == '\\') out += '\\';
            out += static_cast<char>(b);
        }
    }
    out += "\"}\n";
    return out;
}

// Returns 0 for anything that is not a whole number from 200 to 16384. " 1280\r" gives 1280, while
// "1280px", "199" and an empty string give 0.
int launcher_window_dimension(const char* text) {
    if (text == nullptr) return 0;
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '\f' || *p == '\v') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    long long v = 0;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > 1000000) return 0;  // far past the range: an overflow refuses the same
        ++digits;
        ++p;
    }
    if (digits == 0) return 0;
    // Trailing blanks are allowed, which covers the carriage return left over when a file with
    // Windows line ends is split at the newline.
    for (; *p != '\0'; ++p) {
        if (*p != ' ' && *p != '\t' && *p != '\r' && *p != '\n') return 0;
    }
    if (negative) v = -v;
    return (v >= 200 && v <= 16384) ? static_cast<int>(v) : 0;
}

// Swaps the file name for kSizeFileName and keeps the folder: "saves/config.ini" gives
// "saves/launcher-window.ini", and a bare "config.ini" gives a path in the current folder. An
// empty result means the size is neither read nor saved.
std::string launcher_window_size_path(const char* config_path) {
    if (config_path == nullptr || config_path[0] == '\0') return {};
    const std::string p = config_path;
    const std::size_t cut = p.find_last_of("/\\");
    const std::string dir = cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
    if (dir.size() + std::strlen(kSizeFileName) + 1 > kSizePathLimit) return {};
    return dir + kSizeFileName;
}

// Gives the default size unless both dimensions are present and valid; one good value is not
// combined with a default for the other. If a key appears more than once, the last one counts,
// even when its value is bad.
LauncherWindowSize launcher_window_size_read(const std::string& path) {
    if (path.empty()) return kLauncherDefaultSize;
    std::vector<std::uint8_t> bytes;
    if (platform::read_file(path, bytes, kSizeFileLimit) != platform::ReadStatus::ok) return kLauncherDefaultSize;
    int width = 0;
    int height = 0;
    std::size_t at = 0;
    while (at < bytes.size()) {
        std::size_t end = at;
        while (end < bytes.size() && bytes[end] != '\n') ++end;
        // Lines are read 255 characters at a time, as a line reader with a
        // 256-byte buffer would see them.
        for (std::size_t piece = at; piece < end || piece == at; piece += 255) {
            // A line of 600 characters is read as pieces of 255, 255 and 90, each tested for the
            // keys on its own.
            const std::size_t stop = std::min(end, piece + 255);
            std::string line(bytes.begin() + static_cast<std::ptrdiff_t>(piece),
                             bytes.begin() + static_cast<std::ptrdiff_t>(stop));
            // A zero byte ends the line here, as it would for a C string; without one, find
            // returns npos and the line stays whole.
            line = line.substr(0, line.find('\0'));
            if (starts_with(line.c_str(), "logical_width=")) width = launcher_window_dimension(line.c_str() + 14);
            if (starts_with(line.c_str(), "logical_height=")) height = launcher_window_dimension(line.c_str() + 15);
            if (stop >= end) break;
        }
        at = end + 1;
    }
    if (width == 0 || height == 0) return kLauncherDefaultSize;
    return {width, height};
}

// Refuses the same range that launcher_window_dimension refuses, so a size that was written can
// also be read back.
bool launcher_window_size_write(const std::string& path, int width, int height) {
    if (path.empty() || width < 200 || width > 16384 || height < 200 || height > 16384) return false;
    const std::string text = "# Launcher dimensions in logical UI units.\nlogical_width=" + std::to_string(width) +
                             "\nlogical_height=" + std::to_string(height) + "\n";
    return platform::write_made_file(path, text.data(), text.size()) == platform::WriteStatus::ok;
}

// Returns 0 to play, 3 to relaunch, 1 when the window was closed or a match record was refused,
// and 2 when the launcher could not start. The chosen image goes to result only for 0 and 3.
std::int32_t run_window(const char* title, LauncherSettings* settings, const LauncherLaunchConfig* config,
                        const char* /*base_dir*/, const char* image_path, char* result, std::size_t result_size) {
    // Cleared first, so launcher_relaunch_path cannot return a path from an earlier run.
    g_relaunch[0] = '\0';
    if (launcher_picker_selftest() != 0) return 2;
    const char* record = runtime_env::text("QUENLO_NETPLAY_LAUNCH");
    if (record != nullptr && record[0] != '\0') {
        return netplay_handoff(record, settings, config, image_path, result, result_size);
    }
    launcher_boot_mark("vui:run_window:enter");

    const std::string size_path = launcher_window_size_path(config != nullptr ? config->settings_file : nullptr);
    const LauncherWindowSize size = launcher_window_size_read(size_path);
    LauncherPlatform platform{};
    if (platform_open(&platform, title != nullptr ? title : "Launcher", size.width, size.height) == 0) return 2;

    auto model = std::make_unique<LauncherModel>();
    // Has to come before launcher_model_init, which receives the same settings block.
    if (config != nullptr && config->in_game == 0) snes_config_load(settings, config);
    launcher_model_init(model.get(), settings, config, image_path);
    launcher_bindings_load(model.get(), config != nullptr ? config->settings_file : nullptr,
                           config != nullptr ? config->bindings_file : nullptr);
    // The block as the window starts, so the console's own keys change only
    // where the user changed something.
    auto at_start = std::make_unique<LauncherSettings>(model->settings);
    launcher_boot_mark("vui:model+binds_ready");

    const LauncherTheme theme = launcher_theme_for(config != nullptr ? config->platform_code : nullptr);
    const int outcome = backend_run(&platform, model.get(), theme);

    // Reads the dimensions before platform_close. A failed write is ignored, since it costs no
    // more than the remembered size.
    if (!size_path.empty()) launcher_window_size_write(size_path, platform.width, platform.height);
    platform_close(&platform);
    launcher_boot_mark("vui:platform_closed");
    // A window closed without Play hands the settings back but remembers no
    // image: closing the launcher leaves rom.cfg as it was.
    const bool playing = outcome == 1 || outcome == 3;
    if (settings != nullptr && playing) launcher_export_settings(model.get(), settings);
    if (settings != nullptr && !playing) std::memcpy(settings, &model->settings, sizeof *settings);
    // Called for every outcome, so changes made before closing without Play are passed on too.
    snes_config_save(&model->settings, at_start.get(), config);

    if (outcome == 1 || outcome == 3) {
        if (result != nullptr && result_size > 0) {
            const char* chosen = launcher_launch_path(model.get());
            // The model may name no image; the one the caller came in with is then used again.
            if (chosen == nullptr || chosen[0] == '\0') chosen = image_path != nullptr ? image_path : "";
            launcher_copy_text(result, result_size, chosen);
        }
        if (outcome == 3) {
            if (model->build_output_path[0] != '\0')
                launcher_copy_text(g_relaunch, sizeof g_relaunch, model->build_output_path);
            // Returned even if no build output path was set; launcher_relaunch_path then returns
            // 0, so the caller has to check it.
            return 3;
        }
        return 0;
    }
    // Must follow the copy from the model above, which would otherwise bring match data back into
    // a run that ended without Play.
    if (settings != nullptr) std::memset(settings->netplay_settings, 0, sizeof settings->netplay_settings);
    return 1;
}

}  // namespace corvantel

extern "C" {

// The meaning is inverted on the way: a non-zero keep turns off quitting SDL.
void launcher_set_keep_sdl(std::int32_t keep) { corvantel::launcher_platform_set_quit_sdl(keep == 0 ? 1 : 0); }

// Does not clear the path, so repeated calls give the same answer until the next run_window.
std::int32_t launcher_relaunch_path(char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0 || corvantel::g_relaunch[0] == '\0') return 0;
    corvantel::launcher_copy_text(buffer, size, corvantel::g_relaunch);
    return 1;
}
}
