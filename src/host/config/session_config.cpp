/*
 * Builds one session's settings by letting several sources write into the same SessionConfig in
 * turn, so the order of the calls decides which source wins. build_session_config starts from a
 * fresh record, settles the config path, reads that file, then overlays the saved choices and the
 * command line. The two environment functions are separate steps and must run after it, because it
 * resets the record.
 */
#include "host/config/session_config.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/config/command_line.h"
#include "host/config/display_settings.h"
#include "host/config/game_config.h"
#include "host/config/run_options.h"
#include "host/config/text_parse.h"
#include "platform/env/env_switch.h"

namespace corvantel {
namespace {

const char* process_env(const char* name) { return runtime_env::text(name); }

// Applies an on/off switch when its variable exists: on when non-empty and
// not beginning with '0', off otherwise, so it can clear a command-line flag.
template <typename Field>
void apply_switch(EnvLookup lookup, const char* name, Field& field) {
    const char* v = lookup(name);
    if (v == nullptr) return;
    // Only the first character counts: "01" switches off, while "no" switches on.
    field = (v[0] != '\0' && v[0] != '0') ? 1 : 0;
}

}  // namespace

void apply_run_options_identity(SessionConfig& config, const GameIdentity& game) {
    if (game.title != nullptr && game.title[0] != '\0') config.short_name = game.title;
    if (game.rom_sha1 != nullptr && game.rom_sha1[0] != '\0') config.rom_sha1 = ascii_lower(game.rom_sha1);
    if (game.rom_crc32 != 0) config.rom_crc32 = game.rom_crc32;
}

void apply_bios_environment(SessionConfig& config, EnvLookup lookup) {
    if (lookup == nullptr) lookup = process_env;
    apply_switch(lookup, "CORVANTEL_BIOS_HLE", config.bios_hle);
    apply_switch(lookup, "CORVANTEL_BIOS_HLE_KEEP_INTRO", config.bios_hle_keep_intro);
    // An unset variable keeps the -1 default or an earlier choice; "0" makes the field 0 and "1"
    // makes it 1.
    apply_switch(lookup, "CORVANTEL_BIOS_SKIP_INTRO", config.bios_skip_intro);
}

void apply_view_environment(SessionConfig& config, const GameHooks& hooks, EnvLookup lookup) {
    if (lookup == nullptr) lookup = process_env;
    // A game with a view mod lets the mod decide the view instead.
    if (hooks.adaptive_view_mod == 0) apply_switch(lookup, "CORVANTEL_RESIZE_VIEW", config.resize_view);
    apply_switch(lookup, "CORVANTEL_TOUCH_EMULATION", config.touch_emulation);
    apply_switch(lookup, "CORVANTEL_VIEW_DENSITY", config.view_density);
    if (const char* v = lookup("CORVANTEL_TCP_OBSERVE")) {
        const int port = std::atoi(v);
        // atoi gives 0 for text without a number, so the lower bound drops it; 70000 is dropped
        // too.
        if (port >= 1 && port <= 65535) config.tcp_observe_port = port;
    }
    if (const char* v = lookup("CORVANTEL_VIEW_ZOOM")) {
        const double zoom = std::atof(v);
        // NaN fails both comparisons, so it is ignored just like 5 or 0.1.
        if (zoom >= 0.25 && zoom <= 4.0) config.view_zoom = static_cast<float>(zoom);
    }
}

SessionConfigResult build_session_config(int argc, const char* const* argv, const RunOptions& options,
                                         SessionConfig& config, const DisplaySettings* saved) {
    SessionConfigResult result;
    config = SessionConfig{};
    apply_run_options_identity(config, options);
    // Must precede load_game_config, which needs the path. The full parse waits until after the
    // file so that its values win.
    prescan_config_path(argc, argv, config);

    std::string error;
    if (!load_game_config(config, error, &result.error_line)) {
        // A file that is not there only costs its values; one that is there
        // but cannot be read ends the session.
        std::error_code ec;
        const auto type = std::filesystem::status(config.config_path, ec).type();
        if (type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none) {
            result.error = error;
            return result;
        }
        result.notice = error;
        result.error_line = 0;
    }

    if (saved != nullptr) apply_display_settings(*saved, config);
    // A tolerated load failure leaves its message here, already copied to the notice.
    error.clear();
    if (!parse_command_line(argc, argv, config, &error)) {
        result.error = error;
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace corvantel
