/*
 * Runs before the session and decides whether the launcher window is shown. launcher_entry strips
 * the launcher switches, reads the stored settings and remembered paths, and passes them to the
 * window function held in g_run_window. When the window returns 0, its values are brought into
 * range, written back to disk and turned into command-line arguments for the session. The argument
 * vector is therefore both input and output, and a return of 0 means that the start goes on with
 * it.
 */
#include "launcher/entry/launcher_entry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string_view>
#include <system_error>

#include "diagnostics/file_replace/file_replace.h"
#include "host/battery/battery_save.h"
#include "host/config/ini_file.h"
#include "host/config/run_options.h"
#include "host/config/session_config.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings/launcher_settings_file.h"
#include "launcher/ui/launcher_window.h"
#include "mods/launcher_ops/launcher_mod_ops.h"
#include "mods/state/mod_state.h"
#include "platform/env/env_switch.h"
#include "platform/file_io.h"
#include "platform/log/messages.h"

using quenlo::log::Module;

namespace corvantel {
namespace {

namespace fs = std::filesystem;

// Compared with whole arguments, so a joined form such as --frames=10 does not match.
constexpr std::string_view kAutomationArguments[] = {
    "--tcp", "--steps", "--frames", "--dump-bmp", "--no-window", "--dump-png", "--load-state", "--replay-diagnostic",
    "--rom", "--help",  "-h",
};

constexpr std::size_t kResultPathSize = 1024;
// rom.cfg and bios.cfg hold one path; a larger file is not one.
constexpr std::uint64_t kRememberedFileLimit = 64u * 1024u;

// Never null: set_launcher_window puts the fallback in place of a null pointer, so launcher_entry
// can call it unchecked.
LauncherRunWindow g_run_window = launcher_window_unavailable;

struct Triage {
    bool force = false;
    bool skip = false;
    bool automation = false;
};

// Sorts the arguments without acting on them. `kept` may be null; otherwise it receives the
// program name and everything except the two launcher switches, which the session is not given.
// Automation arguments are flagged but kept.
Triage triage(const std::vector<std::string>& arguments, std::vector<std::string>* kept) {
    Triage t;
    if (kept && !arguments.empty()) kept->push_back(arguments.front());
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (a == "--launcher") {
            t.force = true;
            continue;
        }
        if (a == "--no-launcher") {
            t.skip = true;
            continue;
        }
        if (std::find(std::begin(kAutomationArguments), std::end(kAutomationArguments), a) !=
            std::end(kAutomationArguments))
            t.automation = true;
        if (kept) kept->push_back(a);
    }
    return t;
}

// Unset, empty and anything that begins with 0 mean no; every other value means yes.
bool env_says_skip(const char* value) { return value && *value && *value != '0'; }

bool is_absolute(const std::string& path) { return fs::path(path).is_absolute(); }

// The error_code form does not throw on file system errors, so an unreadable path simply counts as
// not a regular file.
bool regular_file(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(fs::path(path), ec);
}

// The first line of a remembered-path file, without trailing blanks and
// line ends; empty when it cannot be read as a small text file.
std::string first_line(const std::string& path) {
    std::vector<std::uint8_t> bytes;
    if (platform::read_file(path, bytes, kRememberedFileLimit) != platform::ReadStatus::ok) return {};
    std::string line(bytes.begin(), bytes.end());
    // If no line end is found, substr keeps the whole text. A first line of "game.gba" followed by
    // a space, CR and LF comes out as "game.gba"; leading blanks are kept.
    line = line.substr(0, line.find('\n'));
    line = line.substr(0, line.find('\0'));
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.pop_back();
    return line;
}

// The game's TOML file: as named, in the base directory, then beside it.
std::string find_game_toml(const std::string& base, const char* name) {
    if (!name || !*name) return {};
    std::error_code ec;
    // The third candidate uses the parent of the base directory: base "games/app" looks in
    // "games". For base "." that parent is empty, so the candidate equals the first one.
    const fs::path candidates[] = {fs::path(name), fs::path(base + "/" + name), fs::path(base).parent_path() / name};
    for (const fs::path& p : candidates) {
        const fs::file_status st = fs::status(p, ec);
        // Accepts whatever exists under the name, not only regular files. The first match wins.
        if (st.type() != fs::file_type::not_found && st.type() != fs::file_type::none) return p.string();
    }
    return {};
}

// The expected identities and save path the session would take for this start.
struct SessionView {
    std::string rom_sha1;
    std::string bios_sha1;
    std::string rom_path;
    std::string save_path;
};

// Builds a session configuration from the same arguments and options and copies out four fields,
// so the launcher shows what the session would use. The argv pointers borrow from `arguments` and
// are needed only during the call; argv ends with a null entry that is not counted.
SessionView session_view(const std::vector<std::string>& arguments, const RunOptions& options) {
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    SessionConfig config;
    build_session_config(static_cast<int>(arguments.size()), argv.data(), options, config);
    SessionView view;
    view.rom_sha1 = config.rom_sha1;
    // An unset BIOS hash falls back to the retail one, so this field is filled even when the
    // configuration names none. The ROM hash has no such fallback and may be empty.
    view.bios_sha1 = config.bios_sha1.empty() ? quenlo::build::kRetailBiosSha1 : config.bios_sha1;
    view.rom_path = config.rom_path;
    view.save_path = config.save_path;
    return view;
}

void say_unwritten(const std::string& path, const std::string& reason) {
    quenlo::log::message(Module::plain, "[corvantel:launcher] cannot write %s: %s\n", path.c_str(), reason.c_str());
}

// Adds the line end that first_line cuts off again. A failed write is only logged, so the start
// continues without the path being remembered.
void write_remembered(const std::string& path, const std::string& value) {
    const std::string text = value + "\n";
    const ReplacingWriteResult r = write_file_replacing(path, text.data(), text.size());
    if (r.status != ReplacingWriteStatus::ok) say_unwritten(path, r.message.empty() ? "write failed" : r.message);
}

std::string number(std::int32_t v) { return std::to_string(v); }

}  // namespace

// Returns the previous function, never null, so a caller can put it back later. Passing null
// restores the fallback.
LauncherRunWindow set_launcher_window(LauncherRunWindow window) {
    const LauncherRunWindow old = g_run_window;
    g_run_window = window ? window : launcher_window_unavailable;
    return old;
}

std::int32_t launcher_window_unavailable(const char*, LauncherSettings*, const LauncherLaunchConfig*, const char*,
                                         const char*, char*, std::size_t) {
    quenlo::log::message(Module::corvantel_runtime,
                         "launcher is not offered in this build; starting the session directly\n");
    // launcher_entry treats 2 like any outcome other than 0 and 1: it returns 0 and stores
    // nothing, so the session starts with the arguments it already has.
    return 2;
}

// --launcher beats every reason to skip. This looks only at the arguments and the given
// environment value; the stored skip setting and netplay are checked in launcher_entry.
bool launcher_wanted(const std::vector<std::string>& arguments, const char* no_launcher_env) {
    const Triage t = triage(arguments, nullptr);
    if (t.force) return true;
    return !(t.skip || t.automation || env_says_skip(no_launcher_env));
}

// "bin/app" gives "bin", and a bare "app" gives ".", so the result is never empty.
std::string launcher_base_directory(const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments.front().empty()) return ".";
    const std::string parent = fs::path(arguments.front()).parent_path().string();
    return parent.empty() ? "." : parent;
}

// An empty override counts as none. With base "bin", the name "config.ini" becomes
// "bin/config.ini", while an absolute override is used as it stands.
std::string resolve_beside_base(const std::string& base, const char* override_name, const char* default_name) {
    const std::string name = (override_name && *override_name) ? override_name : default_name;
    if (is_absolute(name)) return name;
    return (fs::path(base) / name).string();
}

// Relative values are taken from the folder of the anchor file, not from the working directory. A
// missing target gives an empty string, which lets the caller fall back to another source.
std::string resolve_existing_relative_to_file(const std::string& value, const std::string& anchor_file) {
    if (value.empty()) return {};
    const fs::path joined = is_absolute(value) ? fs::path(value) : fs::path(anchor_file).parent_path() / value;
    std::error_code ec;
    const fs::file_status st = fs::status(joined, ec);
    if (st.type() == fs::file_type::not_found || st.type() == fs::file_type::none) return {};
    const fs::path canonical = fs::weakly_canonical(joined, ec);
    // If the canonical form cannot be worked out, the path is still returned, cleaned up by text
    // alone.
    return ec ? joined.lexically_normal().string() : canonical.string();
}

// Unlike the function above, this does not touch the disk, so the result may name a file that is
// missing. Anchor "cfg/game.toml" with "../roms/a.gba" gives "roms/a.gba".
std::string resolve_relative_to_file(const std::string& anchor_file, const std::string& value) {
    if (value.empty()) return {};
    if (is_absolute(value)) return fs::path(value).lexically_normal().string();
    return (fs::path(anchor_file).parent_path() / value).lexically_normal().string();
}

// Turns the stored settings into session switches. Options that are not offered add no switch, and
// the view size comes last because several branches return early.
void gba_launcher_append_run_args(std::vector<std::string>& out, const GbaLauncherConfig& c, const RunOptions& o) {
    out.insert(out.end(), {"--scale", number(c.scale), "--volume", number(c.volume), "--linear-filter",
                           c.linear_filter ? "1" : "0"});
    if (o.sharp_filter_offered) out.insert(out.end(), {"--sharp-filter", c.sharp_filter ? "1" : "0"});
    if (o.affine_filter_offered) out.insert(out.end(), {"--affine-filter", c.affine_filter ? "1" : "0"});
    out.insert(out.end(), {"--screen", gba_screen_name(c.screen)});
    // Written as one joined argument, such as --fullscreen=2; windowed mode, 0, adds nothing.
    if (c.fullscreen) out.push_back("--fullscreen=" + number(c.fullscreen));
    if (o.gyro_offered) {
        char text[32];
        std::snprintf(text, sizeof(text), "%.6f", static_cast<double>(c.gyro_sensitivity));
        out.insert(out.end(), {"--gyro-sensitivity", text});
    }
    // 240 is the native width of the GBA screen, so a limit of 240 or less leaves no room for a
    // wider view.
    const bool resize_ok = o.resize_view_capable && o.max_resize_width > 240;
    const bool has_aspects = o.aspect_count > 0 && o.aspect_widths;
    bool resize = false;
    auto aspect_choice = [&] {
        // An index outside the list falls back to the first entry. With widths 240 and 360, index
        // 5 picks 240.
        const std::int32_t i = (c.aspect_index >= 0 && c.aspect_index < o.aspect_count) ? c.aspect_index : 0;
        const std::int32_t width = o.aspect_widths[i];
        // A width of exactly 240 is still passed on here, whereas plain_widescreen needs more than
        // 240.
        if (width < 240) return;
        out.insert(out.end(), {"--view-width", number(width)});
        // `resize` must be set before this lambda runs, otherwise --resize-view and
        // --no-resize-view would both be added.
        if (!resize) out.push_back("--no-resize-view");
    };
    auto plain_widescreen = [&] {
        if (o.launcher_view_width > 240) out.insert(out.end(), {"--view-width", number(o.launcher_view_width)});
    };
    if (c.adaptive_view && o.resize_view_offered) {
        if (resize_ok) {
            out.push_back("--resize-view");
            resize = true;
            // In fullscreen --resize-view stands alone. In a window the code goes on, so an aspect
            // choice of 360 adds --view-width 360 after it.
            if (c.fullscreen) return;
        }
        if (has_aspects) return aspect_choice();
        if (!c.widescreen) return;
        return plain_widescreen();
    }
    // Reached when the adaptive view is off or not offered. An aspect list takes precedence over
    // the widescreen flag, which then has no effect on the arguments.
    if (has_aspects) return aspect_choice();
    if (!c.widescreen) return;
    // Widescreen without an aspect list prefers a resizable view and passes no width; the fixed
    // launcher width is used only if resizing is not possible.
    if (resize_ok) {
        out.push_back("--resize-view");
        return;
    }
    plain_widescreen();
}

namespace {

// Sets only the values that are the same for every start. The caller passes a zeroed structure and
// fills in the rest.
void fill_gba_launch_config(LauncherLaunchConfig& c) {
    c.media_noun = "ROM";
    c.player_limit = 1;
    c.screen_model_offered = 1;
    c.bios_required = 1;
    c.console_name = "GAME BOY ADVANCE";
    c.platform_code = "gba";
}

// The position in these arrays is the control: 0 is rewind and 1 is fast-forward, matching
// kAssistControlNames and the binding slots that launcher_entry copies. Keep all of them in the
// same order.
constexpr std::int32_t kAssistDefaultKeys[8] = {30, 31, 0, 0, 0, 0, 0, 0};
constexpr std::int32_t kAssistDefaultPads[8] = {109, 111, 0, 0, 0, 0, 0, 0};
constexpr const char* kAssistControlNames[] = {"Rewind", "Fast-forward"};

}  // namespace

// Returns 0 to go on with `arguments`, or 1 or 2 when the window reports outcome 1. The launcher
// switches are removed from `arguments` before any early return, so that holds on every path.
int launcher_entry(std::vector<std::string>& arguments, const RunOptions& options) {
    std::vector<std::string> kept;
    Triage t = triage(arguments, &kept);
    arguments = std::move(kept);
    // Decided before any session (and its options) exists: read here, once.
    if (env_says_skip(runtime_env::text("CORVANTEL_NO_LAUNCHER"))) t.skip = true;
    if (!t.force && (t.automation || t.skip)) return 0;
    // An active netplay host skips the window even when --launcher was given.
    if (options.netplay_host && options.netplay_host->netplay) return 0;

    const std::string base = launcher_base_directory(arguments);
    const std::string settings_file = resolve_beside_base(base, options.config_ini_name, "config.ini");
    const std::string bindings_file = resolve_beside_base(base, options.keybinds_ini_name, "keybinds.ini");
    const SessionView session = session_view(arguments, options);
    const std::string expected_rom_sha1 = session.rom_sha1;

    const ::LauncherModOps* mod_ops = nullptr;
    // Mods are looked up by game id and ROM hash, so both must be known. If loading fails, mod_ops
    // stays null and the launcher still opens.
    if (options.game_id && *options.game_id && !expected_rom_sha1.empty()) {
        std::string error;
        if (load_mod_state(fs::path(base) / "mods", options.game_id, expected_rom_sha1, &error))
            mod_ops = gba_mod_launcher_ops();
        else quenlo::log::message(Module::plain, "[corvantel:launcher] mods unavailable: %s\n", error.c_str());
    }

    GbaLauncherConfig stored;
    gba_launcher_read_config(settings_file, stored);
    // A negative value means that no choice is stored, so the default from the options applies; a
    // stored 0 is a real choice and is kept.
    if (stored.sharp_filter < 0) stored.sharp_filter = options.sharp_filter_default;
    if (stored.affine_filter < 0) stored.affine_filter = options.affine_filter_default;
    if (stored.assist_tools < 0) stored.assist_tools = options.assist_tools_default;
    // An out-of-range multiplier is replaced by the option's default, not by the nearest limit.
    // The default itself is clamped, so a default of 1 becomes 2.
    if (stored.assist_fast_forward_multiplier < 2 || stored.assist_fast_forward_multiplier > 10)
        stored.assist_fast_forward_multiplier = std::clamp<std::int32_t>(options.fast_forward_default, 2, 10);
    GbaSolarConfig solar;
    if (options.solar_present) gba_launcher_read_solar(settings_file, solar);

    // The stored skip setting still passes on the saved settings as switches. It is ignored while
    // a ROM patch is enabled, because --rom and --rom-sha1 for the patched image are added only
    // after the window has run.
    if (stored.skip_launcher && !t.force && (!options.rom_patch_supported || !stored.rom_patch_enabled)) {
        gba_launcher_append_run_args(arguments, stored, options);
        return 0;
    }

    const std::string rom_cfg = resolve_beside_base(base, options.rom_cfg_name, "rom.cfg");
    const std::string bios_cfg = resolve_beside_base(base, options.bios_cfg_name, "bios.cfg");
    std::string image_path = resolve_existing_relative_to_file(first_line(rom_cfg), rom_cfg);
    std::string bios_path = resolve_existing_relative_to_file(first_line(bios_cfg), bios_cfg);
    // A remembered folder or device is no image.
    if (!regular_file(image_path)) image_path.clear();
    if (!regular_file(bios_path)) bios_path.clear();
    // The TOML file fills in only what is missing, so a remembered path wins over it. Its paths
    // are not checked for existence here.
    if (image_path.empty() || bios_path.empty()) {
        const std::string toml = find_game_toml(base, options.config_name);
        if (!toml.empty()) {
            if (image_path.empty()) image_path = resolve_relative_to_file(toml, toml_string_value(toml, "rom", "path"));
            if (bios_path.empty()) bios_path = resolve_relative_to_file(toml, toml_string_value(toml, "bios", "path"));
        }
    }

    // make_unique value-initialises the object, so plain fields that are not assigned below do not
    // hold leftover memory.
    auto settings = std::make_unique<LauncherSettings>();
    LauncherSettings& s = *settings;
    s.render_path = 2;
    s.window_scale = stored.scale;
    s.window_mode = stored.fullscreen;
    s.linear_filter = stored.linear_filter;
    s.widescreen_fixed = stored.widescreen;
    s.adaptive_view = stored.adaptive_view;
    s.sample_rate = 32768;
    s.volume = stored.volume;
    s.player_source[0] = 1;
    s.skip_launcher = stored.skip_launcher;
    s.screen_model = stored.screen;
    s.aspect_index = stored.aspect_index;
    s.gyro_sensitivity = stored.gyro_sensitivity;
    s.sharp_fractional = stored.sharp_filter ? 1 : 0;
    s.affine_filter = stored.affine_filter ? 1 : 0;
    if (options.solar_present) {
        launcher_copy_text(s.solar_zip, sizeof(s.solar_zip), solar.zip.c_str());
        launcher_copy_text(s.solar_country, sizeof(s.solar_country), solar.country.c_str());
        s.solar_source = solar.source;
        s.solar_level = solar.manual_step;
        s.solar_full_sun = solar.full_sun;
    }
    s.assist_enabled = stored.assist_tools;
    s.assist_fast_forward_speed = stored.assist_fast_forward_multiplier;
    s.assist_key_binding[0] = stored.assist_rewind_key;
    s.assist_key_binding[1] = stored.assist_fast_key;
    s.assist_pad_binding[0] = stored.assist_rewind_pad;
    s.assist_pad_binding[1] = stored.assist_fast_pad;
    s.rom_patch_enabled = stored.rom_patch_enabled;
    launcher_copy_text(s.rom_patch_path, sizeof(s.rom_patch_path), stored.rom_patch_path.c_str());
    launcher_copy_text(s.bios_path, sizeof(s.bios_path), bios_path.c_str());

    std::string cache_dir;
    // cache_dir stays empty when the folder cannot be made, and that alone turns off the patch
    // offer further down.
    if (options.rom_patch_supported) {
        const fs::path dir = fs::path(base) / "mods" / "rom-patches";
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir))
            quenlo::log::message(Module::plain, "[corvantel:launcher] patch cache unavailable: %s\n",
                                 ec ? ec.message().c_str() : "not a directory");
        else cache_dir = dir.string();
    }

    // The configuration borrows its strings. The locals whose c_str() goes in here, such as
    // settings_file, accepted_sha1, cache_dir and save_path, must stay alive and unchanged until
    // the window returns.
    LauncherLaunchConfig config{};
    fill_gba_launch_config(config);
    config.title = options.title ? options.title : "GBA cartridge";
    config.subtitle = options.region;
    // A hash given for the launcher replaces the session's expected one in the window. If both are
    // empty, the list stays null with a count of 0.
    const std::string accepted_sha1 =
        (options.launcher_rom_sha1 && *options.launcher_rom_sha1) ? options.launcher_rom_sha1 : expected_rom_sha1;
    const char* sha1_list[1] = {accepted_sha1.c_str()};
    if (!accepted_sha1.empty()) {
        config.expected_sha1 = sha1_list;
        config.expected_sha1_count = 1;
    }
    const bool aspects = options.widescreen_offered && options.aspect_count > 0 && options.aspect_labels;
    // The plain widescreen switch and the aspect list exclude each other, in line with
    // gba_launcher_append_run_args, where the list wins.
    config.widescreen_offered = (options.widescreen_offered && options.launcher_view_width > 240 && !aspects) ? 1 : 0;
    if (aspects) {
        config.aspect_names = options.aspect_labels;
        config.aspect_count = options.aspect_count;
        config.aspect_experimental = 1;
    }
    config.solar_offered = options.solar_present;
    // The same conditions under which gba_launcher_append_run_args can add --resize-view for the
    // adaptive view.
    config.adaptive_view_offered =
        (options.resize_view_offered && options.resize_view_capable && options.max_resize_width > 240) ? 1 : 0;
    config.settings_file = settings_file.c_str();
    config.bindings_file = bindings_file.c_str();
    if (options.assist_tools_supported) {
        config.assist_offered = 1;
        config.assist_slot_count = 2;
    }
    config.assist_description =
        "Rewind returns to a recent point kept in memory. Fast-forward runs without the normal frame limiter. "
        "Keyboard and controller controls can be changed below.";
    config.assist_control_names = kAssistControlNames;
    config.assist_default_keys = kAssistDefaultKeys;
    config.assist_default_pads = kAssistDefaultPads;
    config.assist_speed_min = 2;
    config.assist_speed_max = 10;
    config.box_art = options.box_art_path;
    config.bios_check = gba_bios_check;
    gba_bios_check_set_identity(session.bios_sha1);
    config.rom_patch_offered = (options.rom_patch_supported && !cache_dir.empty()) ? 1 : 0;
    config.rom_patch_note = options.launcher_notice;
    config.rom_patch_cache_dir = cache_dir.empty() ? nullptr : cache_dir.c_str();
    config.rom_patch_release_sha1 = options.patch_release_id;
    config.mod_ops = mod_ops;
    config.gyro_offered = options.gyro_offered;
    config.sharp_filter_offered = options.sharp_filter_offered;
    config.affine_filter_offered = options.affine_filter_offered;
    // The save the session would read: --save-path or game.toml, else beside the image.
    const std::string save_path =
        !session.save_path.empty()
            ? session.save_path
            : (!session.rom_path.empty() ? save_path_beside(session.rom_path)
                                         : (!image_path.empty() ? save_path_beside(image_path) : std::string()));
    // Stays null when neither the session nor a remembered image gives a path.
    if (!save_path.empty()) config.battery_save_path = save_path.c_str();

    const std::string title = std::string(config.title) + " \xE2\x80\x94 Launcher";
    char result[kResultPathSize] = {};
    // The result is dropped on purpose: a refusal left from before the window must not decide the
    // return value after it.
    launcher_take_netplay_refusal();
    const std::int32_t outcome =
        g_run_window(title.c_str(), &s, &config, base.c_str(), image_path.c_str(), result, sizeof(result));
    if (outcome == 1) return launcher_take_netplay_refusal() ? 2 : 1;
    // Any other outcome starts the session without storing settings or adding arguments; what the
    // window changed in `s` is discarded.
    if (outcome != 0) return 0;

    // The window may hand back more than config.ini and the session take.
    stored.scale = s.window_scale > 0 ? std::min(s.window_scale, 8) : stored.scale;
    // A mode outside 0 to 2 becomes windowed rather than the nearest valid mode. The screen model
    // below follows the same rule with 0 to 4.
    stored.fullscreen = (s.window_mode >= 0 && s.window_mode <= 2) ? s.window_mode : 0;
    stored.linear_filter = s.linear_filter ? 1 : 0;
    stored.sharp_filter = s.sharp_fractional ? 1 : 0;
    stored.affine_filter = s.affine_filter ? 1 : 0;
    stored.skip_launcher = s.skip_launcher ? 1 : 0;
    stored.widescreen = s.widescreen_fixed ? 1 : 0;
    stored.adaptive_view = s.adaptive_view ? 1 : 0;
    stored.assist_tools = s.assist_enabled ? 1 : 0;
    stored.rom_patch_enabled = s.rom_patch_enabled ? 1 : 0;
    stored.screen = (s.screen_model >= 0 && s.screen_model <= 4) ? s.screen_model : 0;
    stored.volume = std::clamp(s.volume, 0, 100);
    // Checked against the count given to the window, which is 0 when no aspect list was offered;
    // the stored index then becomes 0.
    stored.aspect_index =
        (config.aspect_count > 0 && s.aspect_index >= 0 && s.aspect_index < config.aspect_count) ? s.aspect_index : 0;
    stored.gyro_sensitivity = std::clamp(s.gyro_sensitivity, 0.25f, 4.0f);
    // clamp lets a NaN through because every comparison with it is false. The negated test catches
    // it and sets 0.25.
    if (!(stored.gyro_sensitivity >= 0.25f)) stored.gyro_sensitivity = 0.25f;
    stored.assist_fast_forward_multiplier = std::clamp(s.assist_fast_forward_speed, 2, 10);
    stored.assist_rewind_key = s.assist_key_binding[0];
    stored.assist_fast_key = s.assist_key_binding[1];
    stored.assist_rewind_pad = s.assist_pad_binding[0];
    stored.assist_fast_pad = s.assist_pad_binding[1];
    // The window may have filled the buffer to its last byte, so it is terminated before being
    // read as a string. The other text buffers below get the same treatment.
    s.rom_patch_path[sizeof(s.rom_patch_path) - 1] = '\0';
    stored.rom_patch_path = s.rom_patch_path;

    std::string reason;
    // A failed write is logged and the start continues; the new settings still apply to this
    // session through the arguments.
    if (!gba_launcher_write_config(settings_file, stored, &reason)) say_unwritten(settings_file, reason);
    if (options.solar_present) {
        s.solar_zip[sizeof(s.solar_zip) - 1] = '\0';
        s.solar_country[sizeof(s.solar_country) - 1] = '\0';
        solar.zip = s.solar_zip;
        // An empty country is stored as "us", and a full-sun value of 0 or less as 900.
        solar.country = s.solar_country[0] ? s.solar_country : "us";
        solar.source = s.solar_source ? 1 : 0;
        solar.manual_step = s.solar_level;
        solar.full_sun = s.solar_full_sun > 0 ? s.solar_full_sun : 900;
        if (!gba_launcher_write_solar(settings_file, solar, &reason)) say_unwritten(settings_file, reason);
    }

    result[sizeof(result) - 1] = '\0';
    // An empty result adds no --rom and leaves the remembered image path as it was.
    if (result[0]) {
        arguments.insert(arguments.end(), {"--rom", result});
        s.rom_patch_result_sha1[sizeof(s.rom_patch_result_sha1) - 1] = '\0';
        s.rom_patch_result_crc32[sizeof(s.rom_patch_result_crc32) - 1] = '\0';
        // The hash of the patched image goes with it, since it differs from the hash of the
        // source. The CRC is added only together with the SHA-1.
        if (s.rom_patch_enabled && s.rom_patch_result_sha1[0]) {
            arguments.insert(arguments.end(), {"--rom-sha1", s.rom_patch_result_sha1});
            if (s.rom_patch_result_crc32[0])
                arguments.insert(arguments.end(), {"--rom-crc32", s.rom_patch_result_crc32});
        }
        s.rom_patch_source_path[sizeof(s.rom_patch_source_path) - 1] = '\0';
        // Remembers the source image rather than the patched output, so the next start offers the
        // original again. Without a source path the result itself is remembered.
        write_remembered(rom_cfg, s.rom_patch_source_path[0] ? s.rom_patch_source_path : result);
    }
    s.bios_path[sizeof(s.bios_path) - 1] = '\0';
    // An empty path neither adds --bios nor overwrites the remembered one.
    if (s.bios_path[0]) {
        arguments.insert(arguments.end(), {"--bios", s.bios_path});
        write_remembered(bios_cfg, s.bios_path);
    }
    // Uses `stored`, not `s`, so the session gets the same corrected values that were written to
    // the settings file.
    gba_launcher_append_run_args(arguments, stored, options);
    return 0;
}

}  // namespace corvantel
