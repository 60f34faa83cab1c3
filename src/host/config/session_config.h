#pragma once
// Every setting of one game session. Filled in layers, each overriding the
// one before: built-in defaults, the game's run-options identity, game.toml
// with its region overlays, the command line, then a few environment
// switches that the session start applies later.
#include <cstdint>
#include <string>

#include "quenlo/build_config.h"

namespace corvantel {

struct DisplaySettings;
struct GameHooks;
struct GameIdentity;
struct RunOptions;

struct SessionConfig {
    std::string config_path = "game.toml";
    std::string short_name;
    std::string bios_path;
    std::string bios_sha1 = quenlo::build::kRetailBiosSha1;
    std::uint32_t bios_crc32 = 0;
    std::string rom_path;
    std::string rom_sha1;
    std::uint32_t rom_crc32 = 0;
    std::string save_path;
    std::string state_dir;
    std::uint32_t save_type = 0;  // a gba::SaveType, meaningful with save_type_set
    std::uint8_t save_type_set = 0;
    std::uint64_t save_size = 0;  // 0 = not given
    std::int32_t steps = 16;
    std::int32_t frames = -1;
    std::int32_t scale = 3;
    std::int32_t tcp_port = 0;
    std::uint8_t steps_set = 0;
    std::uint8_t frames_set = 0;
    std::uint8_t window_set = 0;
    std::uint8_t quiet = 0;
    std::uint8_t window = 0;
    std::uint8_t uncapped = 0;
    std::string dump_bmp_path;
    std::string dump_png_path;
    std::string load_state_path;
    std::string replay_diagnostic_path;
    std::string dump_state_path;
    std::string screen;
    std::int32_t fullscreen = 0;
    std::int32_t volume = 100;
    std::uint8_t linear_filter = 0;
    std::uint8_t sharp_filter = 0;
    std::int32_t internal_resolution = 1;
    std::uint8_t internal_resolution_set = 0;
    std::uint8_t internal_resolution_from_mod = 0;  // set where a mod's scale is taken
    std::uint8_t affine_filter = 0;
    float gyro_sensitivity = 0.25f;
    std::uint8_t audio_shadow = 0;
    std::uint8_t bios_hle = 0;
    std::uint8_t bios_hle_keep_intro = 0;
    std::int32_t bios_skip_intro = -1;  // -1 not chosen, 0 real intro, 1 cartridge entry
    std::int32_t view_width = 240;
    std::uint8_t resize_view = 0;
    std::uint8_t resize_view_set = 0;
    std::uint8_t touch_emulation = 0;
    std::uint8_t view_density = 0;
    float view_zoom = 1.0f;
    std::int32_t tcp_observe_port = 0;
    std::uint8_t tcp_set = 0;  // "--tcp" was given; with port 0 the server takes any free port

    bool operator==(const SessionConfig&) const = default;
};

// The "--tcp" debug mode: a port above 0, or "--tcp 0" for one the system picks.
inline bool tcp_mode_requested(const SessionConfig& c) { return c.tcp_port > 0 || (c.tcp_set && c.tcp_port == 0); }

// "widescreen N" asks for a view N pixels wider on each side; N is taken
// only while 240 + 2N fits a signed 32-bit width.
inline constexpr std::int32_t kMaxWidescreenMargin = 1073741703;
inline bool widescreen_view_width(std::int32_t margin, std::int32_t& view_width) {
    if (margin < 0 || margin > kMaxWidescreenMargin) return false;
    view_width = 240 + 2 * margin;
    return true;
}

// The run-options layer: title as short name, the expected cartridge SHA-1
// (lower-cased) and CRC-32, each only when the options carry one.
void apply_run_options_identity(SessionConfig& config, const GameIdentity& game);

// Looks up an environment variable; null when unset. Tests hand in their own.
using EnvLookup = const char* (*)(const char* name);

// The BIOS switches (CORVANTEL_BIOS_HLE, _HLE_KEEP_INTRO, _SKIP_INTRO): a set
// variable assigns its field either way, so an empty value or one beginning
// with '0' clears a choice the command line made.
void apply_bios_environment(SessionConfig& config, EnvLookup lookup = nullptr);

// The view and input switches: CORVANTEL_RESIZE_VIEW (only for a game
// without a view mod), CORVANTEL_TOUCH_EMULATION, CORVANTEL_VIEW_DENSITY,
// CORVANTEL_TCP_OBSERVE (1..65535) and CORVANTEL_VIEW_ZOOM (0.25..4.0).
void apply_view_environment(SessionConfig& config, const GameHooks& hooks, EnvLookup lookup = nullptr);

// What building the configuration ended with. `error` is the message the
// session prints after "[corvantel:runtime] " when `ok` is false; `notice`
// carries a loader message that did not stop the session: a TOML file named
// on the command line ("--config" or a bare argument) that is missing; the
// default game.toml may be absent without a word.
struct SessionConfigResult {
    bool ok = false;
    std::string error;
    std::string notice;  // printed by the session start
    int error_line = 0;  // line of a refused TOML value, 0 otherwise
};

// Defaults, run-options identity, the TOML pre-scan, game.toml with its
// overlays, the settings menu's saved choices (when given) and then the
// command line, in that order. The environment switches are not applied
// here.
SessionConfigResult build_session_config(int argc, const char* const* argv, const RunOptions& options,
                                         SessionConfig& config, const DisplaySettings* saved = nullptr);

}  // namespace corvantel
