/*
 * Fills one RunOptions record with this game's identity, defaults and feature switches and returns
 * it by value. The aspect labels and widths are parallel arrays with static storage, so the
 * pointers kept in the record stay valid after the call. The view hook installer is only stored
 * here, not run.
 */
#include "app/game_run_options.h"

#include "games/vzo/extended_view.h"
#include "quenlo/build_config.h"

namespace corvantel {
namespace {

// The launcher's aspect choices; widths below 240 would not be passed on.
constexpr const char* kAspectLabels[] = {"3:2 (Native)", "9:5 (288 px)", "12:5 (384 px)", "6:2 (480 px)"};
// Entry i belongs to label i: over 160 lines, 240 gives 3:2, 288 gives 9:5 and 480 gives 6:2.
constexpr std::uint16_t kAspectWidths[] = {240, 288, 384, 480};
// The record carries a single count for both arrays, so unequal lengths must stop the build.
static_assert(sizeof(kAspectLabels) / sizeof(kAspectLabels[0]) == sizeof(kAspectWidths) / sizeof(kAspectWidths[0]));

}  // namespace

RunOptions make_game_run_options() {
    // Value-initialised, so a field not assigned below never holds garbage.
    RunOptions o{};
    o.title = "Orrivane";
    o.rom_sha1 = quenlo::build::kRomSha1;
    o.rom_crc32 = quenlo::build::kRomCrc32;
    o.game_id = "orrivane-us";
    o.adaptive_view_mod = 1;
    o.fixed_view_supported = 1;
    o.resize_view_supported = 1;
    o.max_view_width = 480;
    o.max_resize_width = 480;
    o.max_resize_height = 160;
    o.resize_view_capable = 1;
    o.view_density_default = 0;
    o.view_density_factor = 0.3f;
    o.suspend_supported = 0;
    o.resizable_window = 0;
    o.fps_readout_default = 0;
    o.assist_tools_supported = 0;
    o.assist_tools_default = 1;
    o.replay_capture_default = 1;
    o.fast_forward_default = 4;
    o.state_slot_count = 9;
    o.rewind_seconds = 0;
    o.rewind_interval = 15;
    o.autosave_seconds = 0;
    o.touch_claims = 0;
    o.pad_visible_default = -1;
    o.solar_present = 0;
    o.settings_compact_layout = 0;
    o.gyro_calibration = 1.0f;
    o.region = "USA";
    o.config_name = "game.toml";
    o.default_save_path = "saves/orrivane_usa.sav";
    o.rom_patch_supported = 0;
    o.widescreen_offered = 1;
    o.resize_view_offered = 0;
    o.gyro_offered = 0;
    o.sharp_filter_offered = 0;
    o.sharp_filter_default = 0;
    o.affine_filter_offered = 0;
    o.affine_filter_default = 0;
    o.launcher_view_width = 0;
    o.aspect_labels = kAspectLabels;
    o.aspect_widths = kAspectWidths;
    o.install_view_hooks = vzo::install_extended_view_hooks;
    // Comes to 4 now and follows the width array when a choice is added.
    o.aspect_count = static_cast<std::int32_t>(sizeof(kAspectWidths) / sizeof(kAspectWidths[0]));
    return o;
}

}  // namespace corvantel
