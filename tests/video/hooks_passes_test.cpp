// How the hooked and span text passes consult the remap and fetch hooks and
// the span provider's runs.
#include <gtest/gtest.h>

#include "bg_pass_fixture.h"

namespace {

using namespace video_test;
using V = std::vector<int>;

constexpr std::uint32_t kBlock = 8;

// BG0, 256 colours: map column k shows tile 1 + k % 8 whose texel px is
// 8 (tile - 1) + px + 1, so the colour of background column bx < 256 is
// 1 + bx % 64. Map rows 1 and up show tile 9 (solid 200).
VideoState remap_state() {
    VideoState s = indexed_palette_state();
    for (std::uint32_t t = 1; t <= 8; ++t)
        for (std::uint32_t py = 0; py < 8; ++py)
            for (std::uint32_t px = 0; px < 8; ++px)
                s.vram[64 * t + 8 * py + px] = static_cast<std::uint8_t>(8 * (t - 1) + px + 1);
    s.solid_tile8(0, 9, 200);
    s.fill_block(kBlock, 9);
    for (std::uint32_t k = 0; k < 32; ++k) s.vram16(kBlock * 0x800 + 2 * k, static_cast<std::uint16_t>(1 + k % 8));
    s.reg16(0x08, 0x80 | (kBlock << 8));
    s.dispcnt = 0x0100;
    return s;
}

int colour_of(std::int32_t bx) { return 1 + static_cast<int>(((bx % 256) + 256) % 256 % 64); }

// WIN0 covering only column 50 with BG0 off inside it.
void window_over_column_50(VideoState& s) {
    s.dispcnt |= 0x2000;
    s.reg16(0x40, (50 << 8) | 51);
    s.reg16(0x44, 160);
    s.reg16(0x48, 0x3E);
    s.reg16(0x4A, 0x3F);
}

int g_calls = 0;

std::int32_t hide_column_5(std::uint32_t, std::int32_t c, std::int32_t, std::int32_t*) {
    ++g_calls;
    return c == 5 ? -1 : 0;
}

std::int32_t remap_columns(std::uint32_t, std::int32_t c, std::int32_t, std::int32_t* source) {
    ++g_calls;
    if (c == 3) *source = 100;
    else if (c == 2) *source = 50;  // inside WIN0, which hides BG0
    else if (c == 4) *source = 60;
    else return 0;
    return 1;
}

using HookTest = PpuHookTest;

TEST_F(HookTest, ColumnRemapHidingLeavesTheColumnToTheLayersBehind) {
    const VideoState s = remap_state();
    gba::g_ppu_column_remap_hook = hide_column_5;
    for (Variant v : {Variant::hooked, Variant::spans}) {
        PassRow r(s, 0);
        r.draw(v, Kind::text, 0);
        EXPECT_EQ(r.fronts(4, 3), (V{5, -1, 7})) << variant_name(v);
        EXPECT_FALSE(r.identity) << variant_name(v);
    }
    // The mask keeps the hook away from BG0.
    gba::g_ppu_column_remap_mask = 0xE;
    g_calls = 0;
    PassRow r(s, 0);
    r.draw(Variant::hooked, Kind::text, 0);
    EXPECT_EQ(r.fronts(4, 3), (V{5, 6, 7}));
    EXPECT_EQ(g_calls, 0);
    EXPECT_TRUE(r.identity);
}

TEST_F(HookTest, ColumnRemapTakesTheSourceColumnAndItsWindowInMargins) {
    VideoState s = remap_state();
    window_over_column_50(s);
    gba::g_ppu_column_remap_hook = remap_columns;
    // Row 260 wide with a 10-column left margin: columns 2 and 4 lie in the margin.
    PassRow r(s, 0, 260, 10);
    r.draw(Variant::hooked, Kind::text, 0);
    EXPECT_EQ(r.front(3), colour_of(100));
    EXPECT_EQ(r.front(2), -1);  // source 50 is hidden by WIN0
    EXPECT_EQ(r.front(4), colour_of(60));
    EXPECT_EQ(r.front(5), colour_of(-5));  // answer 0 keeps x = c - 10
    EXPECT_FALSE(r.identity);
}

std::int32_t remap_layer(std::uint32_t, std::int32_t x, std::int32_t, std::int32_t* sx, std::int32_t* sy) {
    ++g_calls;
    switch (x) {
        case 4:
            *sx = 20;
            *sy = 8;
            return 1;  // map row 1: solid 200
        case 5: *sx = 21; return 1;
        case 6: return -1;
        case 7: *sx = 50; return 1;  // inside WIN0, which hides BG0
        case 8: *sx = 99; return 0;  // zero answer: position ignored
        default: return 0;
    }
}

TEST_F(HookTest, LayerRemapMovesTheSampleAndSkipsTheColumnWindow) {
    VideoState s = remap_state();
    window_over_column_50(s);
    gba::g_ppu_layer_remap_hook = remap_layer;
    for (Variant v : {Variant::hooked, Variant::spans}) {
        PassRow r(s, 0);
        r.mask[5] = 0x3E;  // the column's own window would hide BG0
        r.mask[9] = 0x3E;
        r.draw(v, Kind::text, 0);
        EXPECT_EQ(r.fronts(3, 7), (V{4, 200, colour_of(21), -1, -1, 9, -1})) << variant_name(v);
        EXPECT_FALSE(r.identity);
    }
    gba::g_ppu_layer_remap_mask = 0xE;
    g_calls = 0;
    EXPECT_EQ(pass_fronts(s, Variant::hooked, Kind::text, 0, 0, 3, 3), (V{4, 5, 6}));
    EXPECT_EQ(g_calls, 0);
}

int g_fetch_central = 0;

std::int32_t fetch_by_side(std::uint32_t, std::int32_t x, std::int32_t y, std::uint16_t* entry) {
    ++g_calls;
    if (x >= 0 && x < 240 && y >= 0 && y < 160) ++g_fetch_central;
    if (y < 0) return 0;  // transparent
    if (x < 0) {
        *entry = 9;  // tile 9: solid 200
        return 1;
    }
    return 2;  // keep the map's own entry
}

TEST_F(HookTest, SyntheticFetchSuppliesEntriesOutsideThePictureOnly) {
    const VideoState s = remap_state();
    gba::g_ppu_synthetic_fetch_hook = fetch_by_side;
    for (Variant v : {Variant::hooked, Variant::spans}) {
        g_calls = g_fetch_central = 0;
        PassRow r(s, 0, 260, 10);
        r.draw(v, Kind::text, 0);
        EXPECT_EQ(r.fronts(8, 4), (V{200, 200, 1, 2})) << variant_name(v);
        EXPECT_EQ(r.fronts(249, 2), (V{colour_of(239), colour_of(240)})) << variant_name(v);
        EXPECT_GT(g_calls, 0);
        EXPECT_EQ(g_fetch_central, 0) << variant_name(v);

        PassRow above(s, -1, 260, 10);
        above.draw(v, Kind::text, 0);
        EXPECT_EQ(above.fronts(0, 260), V(260, -1)) << variant_name(v);
    }
    // Without the hook the margins continue the map.
    gba::g_ppu_synthetic_fetch_hook = nullptr;
    EXPECT_EQ(pass_fronts(s, Variant::hooked, Kind::text, 0, 0, 8, 2, 260, 10), (V{colour_of(-2), colour_of(-1)}));
}

// Row 260 wide, margin 10: left margin hidden, centre as is, right margin a
// mirror of the picture from column 237 down.
std::uint32_t mirror_spans(std::uint32_t, std::uint32_t, std::uint32_t width, std::uint32_t margin,
                           gba::PpuColumnSpan* spans, std::uint32_t capacity) {
    EXPECT_EQ(capacity, 8u);
    EXPECT_EQ(spans[0].step, 1);
    const auto w = static_cast<std::int32_t>(width), m = static_cast<std::int32_t>(margin);
    spans[0] = {0, m, 0, 1, -1};
    spans[1] = {m, m + 240, 0, 1, 0};
    spans[2] = {m + 240, w, 237, -1, 1};
    return 3;
}

std::uint32_t short_spans(std::uint32_t l, std::uint32_t y, std::uint32_t width, std::uint32_t margin,
                          gba::PpuColumnSpan* spans, std::uint32_t capacity) {
    mirror_spans(l, y, width, margin, spans, capacity);
    spans[2].x1 -= 1;  // ends before the row does
    return 3;
}

std::int32_t mirror_hook(std::uint32_t, std::int32_t c, std::int32_t, std::int32_t* source) {
    ++g_calls;
    if (c < 10) return -1;
    if (c < 250) return 0;
    *source = 237 - (c - 250);
    return 1;
}

TEST_F(HookTest, SpanRunsReplaceTheColumnRemapCalls) {
    const VideoState s = remap_state();
    gba::g_ppu_column_remap_hook = mirror_hook;
    gba::register_ppu_span_provider(mirror_spans, 1);

    PassRow hooked(s, 0, 260, 10);
    hooked.draw(Variant::hooked, Kind::text, 0);
    g_calls = 0;
    PassRow spans(s, 0, 260, 10);
    spans.draw(Variant::spans, Kind::text, 0);
    EXPECT_EQ(g_calls, 0);
    EXPECT_EQ(spans.fronts(0, 260), hooked.fronts(0, 260));
    EXPECT_EQ(spans.fronts(8, 4), (V{-1, -1, 1, 2}));
    EXPECT_EQ(spans.fronts(249, 3), (V{colour_of(239), colour_of(237), colour_of(236)}));
    EXPECT_EQ(spans.fronts(255, 3), (V{colour_of(232), colour_of(231), colour_of(230)}));  // tile boundary
    EXPECT_FALSE(spans.identity);
}

TEST_F(HookTest, MalformedRunsFallBackToPerPixelHookCalls) {
    const VideoState s = remap_state();
    gba::g_ppu_column_remap_hook = mirror_hook;
    gba::register_ppu_span_provider(short_spans, 1);
    PassRow hooked(s, 0, 260, 10);
    hooked.draw(Variant::hooked, Kind::text, 0);
    g_calls = 0;
    PassRow spans(s, 0, 260, 10);
    spans.draw(Variant::spans, Kind::text, 0);
    EXPECT_EQ(g_calls, 260);
    EXPECT_EQ(spans.fronts(0, 260), hooked.fronts(0, 260));
}

std::uint32_t two_constant_runs(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, gba::PpuColumnSpan* spans,
                                std::uint32_t) {
    spans[0] = {0, 4, -5, 0, 1};  // all four columns sample x = -5
    spans[1] = {4, 8, -6, 0, 1};  // same background tile, same region
    return 2;
}

std::int32_t any_column(std::uint32_t, std::int32_t, std::int32_t, std::int32_t*) { return 0; }

TEST_F(HookTest, CachedFetchIsAskedOncePerTile) {
    const VideoState s = remap_state();
    gba::g_ppu_column_remap_hook = any_column;
    gba::g_ppu_synthetic_fetch_hook = fetch_by_side;
    gba::register_ppu_span_provider(two_constant_runs, 1);
    g_calls = 0;
    PassRow r(s, 10, 8, 0);
    r.draw(Variant::spans, Kind::text, 0);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(r.fronts(0, 8), V(8, 200));

    // Without caching the rows go through the per-pixel path: one call per column.
    gba::register_ppu_span_provider(two_constant_runs, 0);
    g_calls = 0;
    PassRow uncached(s, 10, 8, 0);
    uncached.draw(Variant::spans, Kind::text, 0);
    EXPECT_EQ(g_calls, 8);
    EXPECT_EQ(uncached.fronts(0, 8), V(8, 200));
}

TEST_F(HookTest, SpanPassRejectsPixelsThatCannotShow) {
    const VideoState s = remap_state();
    PassRow r(s, 0);
    // An opaque BG of priority 0 already in front, not blending: BG0 of
    // priority 0 (order 128) only goes behind it and is not fetched.
    for (std::uint32_t c = 0; c < 240; ++c) r.layers->front[c] = {0x1234, 100, 1, 0, 0, 1};
    r.draw(Variant::spans, Kind::text, 0);
    EXPECT_FALSE(r.layers->behind[0].present);
    // With a first-target front in blend mode 1 the pixel behind matters.
    VideoState blending = s;
    blending.reg16(0x50, 0x0040);
    PassRow b(blending, 0);
    for (std::uint32_t c = 0; c < 240; ++c) b.layers->front[c] = {0x1234, 100, 1, 1, 0, 1};
    b.draw(Variant::spans, Kind::text, 0);
    EXPECT_EQ(b.layers->behind[0].colour, 1);
    // The hooked pass keeps both.
    PassRow h(s, 0);
    for (std::uint32_t c = 0; c < 240; ++c) h.layers->front[c] = {0x1234, 100, 1, 0, 0, 1};
    h.draw(Variant::hooked, Kind::text, 0);
    EXPECT_EQ(h.layers->behind[0].colour, 1);
}

std::int32_t g_run_source = 0;

std::uint32_t one_positive_run(std::uint32_t, std::uint32_t, std::uint32_t width, std::uint32_t,
                               gba::PpuColumnSpan* spans, std::uint32_t) {
    spans[0] = {0, static_cast<std::int32_t>(width), g_run_source, 1, 1};
    return 1;
}

TEST_F(HookTest, PositiveRunKeepsTheIdentityOnlyWhenItIsTheIdentity) {
    const VideoState s = remap_state();
    gba::g_ppu_column_remap_hook = any_column;
    gba::register_ppu_span_provider(one_positive_run, 1);
    g_run_source = 0;
    PassRow same(s, 0);
    same.draw(Variant::spans, Kind::text, 0);
    EXPECT_TRUE(same.identity);
    EXPECT_EQ(same.fronts(0, 2), (V{1, 2}));
    g_run_source = 1;
    PassRow shifted(s, 0);
    shifted.draw(Variant::spans, Kind::text, 0);
    EXPECT_FALSE(shifted.identity);
    EXPECT_EQ(shifted.fronts(0, 2), (V{2, 3}));
}

}  // namespace
