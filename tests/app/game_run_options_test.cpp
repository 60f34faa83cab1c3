// This game's run options as the program hands them to the launcher and the
// session.
#include <gtest/gtest.h>

#include <cstdint>

#include "app/game_run_options.h"
#include "quenlo/build_config.h"

namespace {

using corvantel::RunOptions;

// Text fields go through EXPECT_STREQ, which compares characters, while EXPECT_EQ with nullptr
// demands that a hook or name is not set at all. The EXPECT checks let the test run on after a
// mismatch, so one run lists the differing fields up to the aspect count.
TEST(RunOptionsTest, GameValuesMatchThisBuild) {
    const RunOptions o = corvantel::make_game_run_options();
    EXPECT_EQ(o.netplay_host, nullptr);
    EXPECT_STREQ(o.title, "Orrivane");
    // The ROM hash and CRC are taken from the build constants and follow them, while the title,
    // game id and save path are literals that must be edited here when they change.
    EXPECT_STREQ(o.rom_sha1, quenlo::build::kRomSha1);
    EXPECT_EQ(o.rom_crc32, quenlo::build::kRomCrc32);
    EXPECT_STREQ(o.game_id, "orrivane-us");
    EXPECT_EQ(o.adaptive_view_mod, 1);
    EXPECT_EQ(o.fixed_view_supported, 1);
    EXPECT_EQ(o.resize_view_supported, 1);
    EXPECT_EQ(o.view_request_hook, nullptr);
    EXPECT_EQ(o.hd_context, nullptr);
    // 480 is also the widest entry of the aspect list checked below, so the two change together.
    EXPECT_EQ(o.max_view_width, 480);
    EXPECT_EQ(o.max_resize_width, 480);
    EXPECT_EQ(o.max_resize_height, 160);
    EXPECT_EQ(o.resize_view_capable, 1);
    EXPECT_EQ(o.view_density_default, 0);
    EXPECT_FLOAT_EQ(o.view_density_factor, 0.3f);
    EXPECT_EQ(o.view_state_query, nullptr);
    EXPECT_EQ(o.suspend_supported, 0);
    EXPECT_EQ(o.resizable_window, 0);
    EXPECT_EQ(o.fps_readout_default, 0);
    EXPECT_EQ(o.assist_tools_supported, 0);
    EXPECT_EQ(o.assist_tools_default, 1);
    EXPECT_EQ(o.replay_capture_default, 1);
    EXPECT_EQ(o.fast_forward_default, 4);
    EXPECT_EQ(o.state_slot_count, 9);
    EXPECT_EQ(o.rewind_seconds, 0);
    EXPECT_EQ(o.rewind_interval, 15);
    EXPECT_EQ(o.autosave_seconds, 0);
    EXPECT_EQ(o.view_geometry_hook, nullptr);
    EXPECT_EQ(o.touch_policy_hook, nullptr);
    EXPECT_EQ(o.touch_claims, 0u);
    EXPECT_EQ(o.pad_visible_default, -1);
    EXPECT_EQ(o.overlay_hook, nullptr);
    EXPECT_EQ(o.game_diagnostics_hook, nullptr);
    EXPECT_EQ(o.solar_present, 0);
    EXPECT_EQ(o.light_level_provider, nullptr);
    EXPECT_EQ(o.game_settings_items, nullptr);
    EXPECT_EQ(o.game_settings_item_count, 0u);
    EXPECT_EQ(o.game_settings_get, nullptr);
    EXPECT_EQ(o.game_settings_edit, nullptr);
    EXPECT_EQ(o.settings_compact_layout, 0);
    EXPECT_FLOAT_EQ(o.gyro_calibration, 1.0f);
    EXPECT_STREQ(o.region, "USA");
    EXPECT_STREQ(o.config_name, "game.toml");
    EXPECT_EQ(o.config_ini_name, nullptr);
    EXPECT_EQ(o.keybinds_ini_name, nullptr);
    EXPECT_EQ(o.rom_cfg_name, nullptr);
    EXPECT_EQ(o.bios_cfg_name, nullptr);
    EXPECT_STREQ(o.default_save_path, "saves/orrivane_usa.sav");
    EXPECT_EQ(o.rom_patch_supported, 0);
    EXPECT_EQ(o.launcher_notice, nullptr);
    EXPECT_EQ(o.launcher_rom_sha1, nullptr);
    EXPECT_EQ(o.patch_release_id, nullptr);
    EXPECT_EQ(o.widescreen_offered, 1);
    EXPECT_EQ(o.resize_view_offered, 0);
    EXPECT_EQ(o.gyro_offered, 0);
    // The OR is zero only when all four flags are zero; a failure does not tell which one was set.
    EXPECT_EQ(o.sharp_filter_offered | o.sharp_filter_default | o.affine_filter_offered | o.affine_filter_default, 0);
    EXPECT_EQ(o.launcher_view_width, 0);
    // This ASSERT ends the test on another count, so the loop does not read entries the options do
    // not announce.
    ASSERT_EQ(o.aspect_count, 4);
    // Each ratio is the width over 160 lines: 288/160 is 9:5, 384/160 is 12:5, and 480/160 is 3:1,
    // written as 6:2.
    const char* labels[] = {"3:2 (Native)", "9:5 (288 px)", "12:5 (384 px)", "6:2 (480 px)"};
    const std::uint16_t widths[] = {240, 288, 384, 480};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(o.aspect_labels[i], labels[i]);
        EXPECT_EQ(o.aspect_widths[i], widths[i]);
    }
    EXPECT_EQ(o.box_art_path, nullptr);
}

}  // namespace
