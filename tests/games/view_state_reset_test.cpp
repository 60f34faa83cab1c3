// The game's own process-wide state is put back by the one process reset:
// the extended view's tracking and chained hooks, the published view
// geometry and the widescreen instruments, each dirtied on its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "games/view_geometry.h"
#include "games/vzo/extended_view.h"
#include "games/widescreen/ws_probe.h"
#include "gba/ppu/ppu_hooks.h"
#include "runtime/reset/process_state.h"
#include "runtime/scheduler/scheduler.h"
#include "support/reset_record.h"

namespace {

// An answer of 0 means no replacement. It is here only to be a hook that the view can find and
// chain.
int replace_word(std::uint32_t, std::uint32_t, std::uint32_t*) { return 0; }

using reset_test::Record;

// Each record has a name, a function that dirties one group of globals and a function that checks
// their values after the reset. New process-wide state needs a record of its own, or a value in a
// fitting one.
const Record kRecords[] = {
    {"extended_view",
     [] {
         gba::g_cart_read32_hook = replace_word;  // chained behind the view's own
         // Must follow the line above, so that the installer finds a hook to save and the check
         // for a null previous hook means something.
         vzo::install_extended_view_hooks(24, 24);
         // Single elements stand for whole arrays. Several lie past index 0, so a reset that
         // clears only the first element fails.
         vzo::g_layer_capture[1].pending = 1;
         vzo::g_layer_capture[1].words[2] = 7;
         vzo::g_layer_source[0].map = 9;
         vzo::g_layer_source_seen[0] = 1;
         vzo::g_last_camera[2].x = 5;
         vzo::g_camera_seen[2] = 1;
         vzo::g_side_valid[0][1] = 1;
         vzo::g_side_maps[1][0][3] = 0xAB;
         vzo::g_ready_layers = 3;
         vzo::g_stage_map = 0x02001000;
         vzo::g_stage_camera_x = 11;
         vzo::g_bg0_edge_left = vzo::g_bg0_edge_right_pending = 1;
         vzo::g_state_stamp = 12;
         vzo::g_rendering = 1;
         // Picks the opposite of what the environment asks for, so the check can tell a restored
         // value from one left alone, whether or not the variable is set.
         vzo::g_trace = std::getenv("CORVANTEL_VZO_WS_TRACE") == nullptr;
     },
     [] {
         EXPECT_EQ(vzo::g_margin_left, 0u);
         EXPECT_EQ(vzo::g_margin_right, 0u);
         EXPECT_EQ(vzo::g_layer_capture[1].pending, 0u);
         EXPECT_EQ(vzo::g_layer_capture[1].words[2], 0u);
         EXPECT_EQ(vzo::g_layer_source[0].map, 0u);
         EXPECT_EQ(vzo::g_layer_source_seen[0], 0u);
         EXPECT_EQ(vzo::g_last_camera[2].x, 0);
         EXPECT_EQ(vzo::g_camera_seen[2], 0u);
         EXPECT_EQ(vzo::g_side_valid[0][1], 0u);
         EXPECT_EQ(vzo::g_side_maps[1][0][3], 0u);
         EXPECT_EQ(vzo::g_ready_layers, 0u);
         EXPECT_EQ(vzo::g_stage_map, 0u);
         EXPECT_EQ(vzo::g_stage_camera_x, 0);
         EXPECT_EQ(vzo::g_bg0_edge_left, 0u);
         EXPECT_EQ(vzo::g_bg0_edge_right_pending, 0u);
         EXPECT_EQ(vzo::g_state_stamp, 0u);
         EXPECT_EQ(vzo::g_rendering, 0u);
         EXPECT_EQ(vzo::g_trace, std::getenv("CORVANTEL_VZO_WS_TRACE") != nullptr);
         EXPECT_EQ(vzo::g_previous_entry_hook, nullptr);
         EXPECT_EQ(vzo::g_previous_obj_x_hook, nullptr);
         EXPECT_EQ(vzo::g_previous_column_remap_hook, nullptr);
         EXPECT_EQ(vzo::g_previous_cart_read32_hook, nullptr);
         EXPECT_EQ(vzo::g_previous_alu_immediate_hook, nullptr);
         // The reset also drops the hook that was there before the view, rather than putting it
         // back.
         EXPECT_EQ(gba::g_cart_read32_hook, nullptr);
     }},
    {"view_geometry",
     [] {
         // 24 + 240 + 24 = 288, a consistent wide view; the reset must return it to the plain 240.
         g_view_width = 288;
         g_view_margin_left = 24;
         g_view_margin_right = 24;
         g_view_margin_max = 120;
         g_view_extended = 1;
     },
     [] {
         EXPECT_EQ(g_view_width, 240u);
         EXPECT_EQ(g_view_margin_left, 0u);
         EXPECT_EQ(g_view_margin_right, 0u);
         EXPECT_EQ(g_view_margin_max, 0u);
         EXPECT_EQ(g_view_extended, 0u);
     }},
    {"widescreen_probe",
     [] {
         setenv("CORVANTEL_WS_PROBE_METATILE", "0x02000100", 1);
         ws::arm_widescreen_probe();
         // Removed before the reset, so that reading the environment again cannot arm the probe a
         // second time.
         unsetenv("CORVANTEL_WS_PROBE_METATILE");
         // Proves that the probe was armed; otherwise the check after the reset would pass without
         // testing anything.
         ASSERT_TRUE(ws::widescreen_probe_armed());
     },
     [] {
         EXPECT_FALSE(ws::widescreen_probe_armed());
         EXPECT_EQ(g_runtime_fn_entry_hook, nullptr);
     }},
};

class GameStateResetTest : public ::testing::TestWithParam<Record> {};

// Each record runs as a separate test, so a group that is not restored is reported under its own
// name.
TEST_P(GameStateResetTest, ProcessResetPutsTheRecordBack) { reset_test::expect_reset_puts_back(GetParam()); }

INSTANTIATE_TEST_SUITE_P(reset, GameStateResetTest, ::testing::ValuesIn(kRecords), reset_test::row_name);

}  // namespace
