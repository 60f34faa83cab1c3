// The extended view's per-pixel and per-value hooks: column remap and its
// runs, the synthetic fetch, wide sprites, the widened literals and spawn
// immediates, and the installer's chaining.
#include <gtest/gtest.h>

#include <cstring>

#include "games/vzo/extended_view.h"
#include "gba/ppu/ppu_hooks.h"
#include "runtime/scheduler/scheduler.h"

namespace {

// The installer writes process-wide hooks, so every test ends by removing them all, whichever of
// them it installed.
class ViewHooksTest : public ::testing::Test {
protected:
    void TearDown() override {
        gba::clear_ppu_session_hooks();
        gba::unregister_ppu_span_provider();
        g_runtime_fn_entry_hook = nullptr;
        g_runtime_thumb_alu_immediate_hook = nullptr;
        gba::g_cart_read32_hook = nullptr;
        // The saved hooks must go as well. Otherwise a later test could chain into a function that
        // this one left behind.
        vzo::g_previous_entry_hook = nullptr;
        vzo::g_previous_obj_x_hook = nullptr;
        vzo::g_previous_column_remap_hook = nullptr;
        vzo::g_previous_cart_read32_hook = nullptr;
        vzo::g_previous_alu_immediate_hook = nullptr;
    }
};

// Only its address matters: the test checks that the installer saved it as the previous hook.
void counting_entry(std::uint32_t) {}
// Answers with a value no test passes in, so a result of -7 proves that the call reached the
// chained hook.
std::int32_t fixed_obj_x(std::int32_t, std::int32_t* out) {
    *out = -7;
    return 1;
}

TEST_F(ViewHooksTest, MarginsZeroChangeNothingAndSkipTheSpawnHook) {
    vzo::install_extended_view_hooks(0, 0);
    EXPECT_EQ(g_runtime_thumb_alu_immediate_hook, nullptr);
    EXPECT_EQ(g_runtime_fn_entry_hook, vzo::extended_view_entry_hook);
    // A marker: an answer of 0 must leave the output untouched.
    std::int32_t source = 55;
    EXPECT_EQ(vzo::remap_layer_column(0, 3, 10, &source), 0);
    EXPECT_EQ(source, 55);
    std::int32_t x = 0;
    EXPECT_EQ(vzo::accept_wide_obj_x(300, &x), 0);
    EXPECT_EQ(gba::g_extended_view_masked, 1u) << "pillarboxed until a frame decides";
}

TEST_F(ViewHooksTest, WideSpritesAndChaining) {
    // Both hooks must be in place before the install, which is the moment it saves what it finds.
    gba::g_ppu_obj_x_hook = fixed_obj_x;
    g_runtime_fn_entry_hook = counting_entry;
    vzo::install_extended_view_hooks(24, 120);
    EXPECT_EQ(vzo::g_previous_obj_x_hook, fixed_obj_x);
    EXPECT_EQ(vzo::g_previous_entry_hook, counting_entry);
    std::int32_t x = 0;
    // The row ends at 240 + 120 = 360, so 300 is a visible position. Without the hook the nine-bit
    // coordinate would wrap to 300 - 512 = -212.
    EXPECT_EQ(vzo::accept_wide_obj_x(300, &x), 1);
    EXPECT_EQ(x, 300);
    EXPECT_EQ(vzo::accept_wide_obj_x(255, &x), 1) << "not wide: passed on";
    EXPECT_EQ(x, -7);
    // Now the row ends at 240 + 40 = 280, and 300 lies past it.
    vzo::g_margin_right = 40;
    x = 0;
    EXPECT_EQ(vzo::accept_wide_obj_x(300, &x), 1);
    EXPECT_EQ(x, -7) << "with a right margin of 40 the sprite wraps (here: to the chained hook's answer)";
    // Installing again keeps the saved hooks.
    vzo::install_extended_view_hooks(24, 120);
    // Had the second install saved the view's own hook as the previous one, passing a sprite on
    // would call the same function without end.
    EXPECT_EQ(vzo::g_previous_obj_x_hook, fixed_obj_x);
}

TEST_F(ViewHooksTest, SpawnImmediatesAndClipLiterals) {
    vzo::install_extended_view_hooks(1, 0);
    // With a left margin of 1 and no right margin, the first two addresses answer and the third
    // does not. A different immediate or a neighbouring address is left alone, so both must match.
    struct Case {
        std::uint32_t pc, imm;
        int answer;
        std::uint32_t out;
    } cases[] = {{0x0800E2D2, 12, 1, 13}, {0x0800E2FE, 12, 1, 13}, {0x0800E31C, 12, 0, 0},
                 {0x0800E2D2, 11, 0, 0},  {0x0800E2D4, 12, 0, 0}};
    for (const Case& k : cases) {
        std::uint32_t out = 0;
        EXPECT_EQ(vzo::widen_spawn_immediate(k.pc, k.imm, &out), k.answer) << std::hex << k.pc;
        if (k.answer) {
            EXPECT_EQ(out, k.out);
        }
    }
    // The count grows by one for each 16 pixels begun: 48 gives 12 + 3 = 15, 33 also gives 15, and
    // the single pixel above gave 13.
    vzo::g_margin_left = 48;
    vzo::g_margin_right = 33;
    std::uint32_t out = 0;
    EXPECT_EQ(vzo::widen_spawn_immediate(0x0800E2D2, 12, &out), 1);
    EXPECT_EQ(out, 15u);
    EXPECT_EQ(vzo::widen_spawn_immediate(0x0800E31C, 12, &out), 1);
    EXPECT_EQ(out, 15u);
    // The clip limit grows by the right margin, 367 + 33 = 400, and again only for this address
    // and value together.
    EXPECT_EQ(vzo::widen_obj_clip_literal(0x08002460, 367, &out), 1);
    EXPECT_EQ(out, 400u);
    EXPECT_EQ(vzo::widen_obj_clip_literal(0x08002460, 368, &out), 0);
    EXPECT_EQ(vzo::widen_obj_clip_literal(0x08002464, 367, &out), 0);
}

TEST_F(ViewHooksTest, BgZeroEdgesMoveToTheRowEdges) {
    vzo::install_extended_view_hooks(40, 40);
    // Installing leaves the view masked, and a masked view would not remap these columns.
    gba::g_extended_view_masked = 0;
    vzo::g_bg0_edge_left = vzo::g_bg0_edge_right = 1;
    // The row is 40 + 240 + 40 = 320 columns. The outer 24 on the left show sources 0 to 23, the
    // last 16 show 224 to 239 (304 - 80 = 224), and their former places, 40 to 63 and 264 to 279,
    // answer -1 for blank. An answer of 0 leaves the column as it is.
    struct Case {
        std::int32_t x;
        std::int32_t answer, source;
    } cases[] = {{0, 1, 0},      {23, 1, 23},    {24, 0, -1},    {40, -1, -1}, {63, -1, -1}, {64, 0, -1},
                 {264, -1, -1},  {279, -1, -1},  {280, 0, -1},   {304, 1, 224}, {319, 1, 239}};
    for (const Case& k : cases) {
        std::int32_t source = -1;
        EXPECT_EQ(vzo::remap_layer_column(0, k.x, 10, &source), k.answer) << k.x;
        if (k.answer == 1) {
            EXPECT_EQ(source, k.source) << k.x;
        }
    }
    gba::g_extended_view_left_masked = 1;
    std::int32_t source = -1;
    EXPECT_EQ(vzo::remap_layer_column(0, 5, 10, &source), 0) << "a masked side keeps its columns";
}

TEST_F(ViewHooksTest, ColumnSpansSummariseTheRemap) {
    vzo::install_extended_view_hooks(40, 40);
    ASSERT_TRUE(gba::g_ppu_span_provider.enabled);
    // Bits 0 and 1: the remap applies to BG0 and BG1 only.
    EXPECT_EQ(gba::g_ppu_column_remap_mask, 3u);
    gba::g_extended_view_masked = 0;
    vzo::g_bg0_edge_left = vzo::g_bg0_edge_right = 1;
    gba::PpuColumnSpan runs[16];
    const std::uint32_t n = vzo::build_column_spans(0, 10, 320, 40, runs, 16);
    ASSERT_NE(n, 0xFFFFFFFFu);
    // Every column's run must give what the hook gives.
    std::uint32_t r = 0;
    for (std::int32_t c = 0; c < 320; ++c) {
        while (c >= runs[r].x1) ++r;
        ASSERT_LT(r, n);
        std::int32_t source = 0;
        const std::int32_t answer = vzo::remap_layer_column(0, c, 10, &source);
        // The runs and the per-pixel hook are two forms of one rule and must agree at each column.
        // A run's x1 is exclusive, and its source moves by step per column: at column 310 both
        // must give 230.
        EXPECT_EQ(runs[r].kind, answer) << c;
        if (answer == 1) {
            EXPECT_EQ(runs[r].source + (c - runs[r].x0) * runs[r].step, source) << c;
        }
    }
    // This layout needs more than two runs. A list that does not fit is refused as a whole, not
    // cut short.
    EXPECT_EQ(vzo::build_column_spans(0, 10, 320, 40, runs, 2), 0xFFFFFFFFu) << "out of capacity";
}

}  // namespace
