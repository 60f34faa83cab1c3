// Text background passes (plug-in, hooked and span builds) on hand-built maps.
#include <gtest/gtest.h>

#include <cstring>

#include "bg_pass_fixture.h"
#include "gba/ppu/plugin_layer.h"

namespace {

using namespace video_test;
using V = std::vector<int>;

constexpr std::uint32_t kBlock = 8;  // screen base 0x4000, clear of the tiles at char base 0

// BG0: 16-colour tile 1 whose rows 0-6 hold nibbles 1..8 and row 7 nibbles 9..15, 0.
VideoState nibble_state(std::uint16_t entry) {
    VideoState s = indexed_palette_state();
    s.reg16(0x08, kBlock << 8);
    for (int py = 0; py < 8; ++py) {
        const std::uint8_t rows[2][4] = {{0x21, 0x43, 0x65, 0x87}, {0xA9, 0xCB, 0xED, 0x0F}};
        std::memcpy(s.vram.data() + 32 + 4 * py, rows[py == 7], 4);
    }
    s.fill_block(kBlock, entry);
    s.dispcnt = 0x0100;
    return s;
}

// BG0: 256-colour tile 1 whose texel (px, py) is index 100 + px + 8 py.
VideoState byte_state(std::uint16_t entry) {
    VideoState s = indexed_palette_state();
    s.reg16(0x08, 0x80 | (kBlock << 8));
    for (int i = 0; i < 64; ++i) s.vram[64 + i] = static_cast<std::uint8_t>(100 + i);
    s.fill_block(kBlock, entry);
    s.dispcnt = 0x0100;
    return s;
}

struct TileCase {
    const char* what;
    bool c256;
    std::uint16_t entry;
    int line;
    V expected;  // columns 0..7
};

TEST(BgTextTest, TilesDecodeNibblesBanksColoursAndFlips) {
    const TileCase cases[] = {
        {"16 colours, bank 3: low nibble first", false, 0x3001, 0, {49, 50, 51, 52, 53, 54, 55, 56}},
        {"16 colours, horizontal flip", false, 0x3401, 0, {56, 55, 54, 53, 52, 51, 50, 49}},
        {"16 colours, vertical flip reads row 7", false, 0x3801, 0, {57, 58, 59, 60, 61, 62, 63, -1}},
        {"16 colours, both flips", false, 0x3C01, 0, {-1, 63, 62, 61, 60, 59, 58, 57}},
        {"16 colours, line 7 unflipped", false, 0x3001, 7, {57, 58, 59, 60, 61, 62, 63, -1}},
        {"16 colours, bank 0", false, 0x0001, 3, {1, 2, 3, 4, 5, 6, 7, 8}},
        {"256 colours ignore the bank", true, 0xF001, 2, {116, 117, 118, 119, 120, 121, 122, 123}},
        {"256 colours, horizontal flip", true, 0x0401, 2, {123, 122, 121, 120, 119, 118, 117, 116}},
        {"256 colours, vertical flip", true, 0x0801, 2, {140, 141, 142, 143, 144, 145, 146, 147}},
        {"map entry of tile 0 (all zero) is transparent", true, 0x0000, 0, {-1, -1, -1, -1, -1, -1, -1, -1}},
    };
    for (const TileCase& c : cases) {
        const VideoState s = c.c256 ? byte_state(c.entry) : nibble_state(c.entry);
        for (Variant v : kAllVariants) {
            EXPECT_EQ(pass_fronts(s, v, Kind::text, 0, c.line, 0, 8), c.expected) << c.what << " " << variant_name(v);
            // The next tile of the row repeats the pattern.
            EXPECT_EQ(pass_fronts(s, v, Kind::text, 0, c.line, 232, 8), c.expected) << c.what << " " << variant_name(v);
        }
    }
}

// Screen blocks 8..11 hold tiles 1..4, each solid in its own index.
VideoState blocks_state(std::uint32_t size, std::uint32_t hofs, std::uint32_t vofs) {
    VideoState s = indexed_palette_state();
    for (std::uint32_t b = 0; b < 4; ++b) {
        s.solid_tile4(0, 1 + b, static_cast<std::uint8_t>(1 + b));
        s.fill_block(kBlock + b, static_cast<std::uint16_t>(1 + b));
    }
    s.reg16(0x08, static_cast<std::uint16_t>((kBlock << 8) | (size << 14)));
    s.reg16(0x10, static_cast<std::uint16_t>(hofs));
    s.reg16(0x12, static_cast<std::uint16_t>(vofs));
    s.dispcnt = 0x0100;
    return s;
}

struct SizeCase {
    std::uint32_t size, hofs, vofs;
    int at0, at1;  // colours of columns 0 and 1 on line 0
};

TEST(BgTextTest, ScreenSizeChoosesTheBlockAndTheWrap) {
    const SizeCase cases[] = {
        // 256 x 256: one block, both offsets wrap at 256.
        {0, 0, 0, 1, 1},
        {0, 256, 0, 1, 1},
        {0, 0, 256, 1, 1},
        {0, 0x1FF, 0x1FF, 1, 1},
        // 512 x 256: right half in the next block; the height still wraps at 256.
        {1, 256, 0, 2, 2},
        {1, 0, 256, 1, 1},
        {1, 256, 256, 2, 2},
        {1, 0x1FF, 0, 2, 1},
        {1, 255, 0, 1, 2},
        // 256 x 512: lower half in the next block.
        {2, 0, 256, 2, 2},
        {2, 256, 0, 1, 1},
        {2, 256, 256, 2, 2},
        {2, 0x1FF, 256, 2, 2},
        // 512 x 512: base +1 right, +2 lower, +3 lower right.
        {3, 256, 0, 2, 2},
        {3, 0, 256, 3, 3},
        {3, 256, 256, 4, 4},
        {3, 0x1FF, 256, 4, 3},
    };
    for (const SizeCase& c : cases) {
        const VideoState s = blocks_state(c.size, c.hofs, c.vofs);
        for (Variant v : kAllVariants)
            EXPECT_EQ(pass_fronts(s, v, Kind::text, 0, 0, 0, 2), (V{c.at0, c.at1}))
                << "size " << c.size << " hofs " << c.hofs << " vofs " << c.vofs << " " << variant_name(v);
    }
}

TEST(BgTextTest, ScrollWrapShowsTheLastMapColumnAndRow) {
    VideoState s = blocks_state(0, 0x1FF, 0);
    s.solid_tile4(0, 5, 5);
    s.solid_tile4(0, 6, 6);
    s.vram16(kBlock * 0x800 + 31 * 2, 5);            // row 0, column 31
    s.vram16(kBlock * 0x800 + 31 * 64 + 31 * 2, 6);  // row 31, column 31
    for (Variant v : kAllVariants) {
        // HOFS 0x1FF on a 256-wide map: x = 0 shows background column 255.
        EXPECT_EQ(pass_fronts(s, v, Kind::text, 0, 0, 0, 3), (V{5, 1, 1})) << variant_name(v);
        // Line 1 with VOFS 0x1FF reads background row 0; line 0 reads row 255.
        s.reg16(0x12, 0x1FF);
        EXPECT_EQ(pass_fronts(s, v, Kind::text, 0, 0, 0, 2), (V{6, 1})) << variant_name(v);
        EXPECT_EQ(pass_fronts(s, v, Kind::text, 0, 1, 0, 2), (V{5, 1})) << variant_name(v);
        s.reg16(0x12, 0);
    }
}

TEST(BgTextTest, TileDataBeyondVramIsTransparent) {
    struct Case {
        bool c256;
        std::uint16_t tile;
        int expected;
    } cases[] = {
        {true, 1023, -1},   // 0xC000 + 1023 * 64 = 0x1BFC0
        {true, 511, 0x99},  // 0x13FC0, one byte a texel
        {false, 1023, 9},   // 0xC000 + 1023 * 32 = 0x13FE0, nibble 9
    };
    for (const Case& c : cases) {
        VideoState s = indexed_palette_state();
        std::memset(s.vram.data() + 0x13FC0, 0x99, 64);
        s.reg16(0x08, static_cast<std::uint16_t>((c.c256 ? 0x80 : 0) | (3 << 2) | (kBlock << 8)));
        s.fill_block(kBlock, c.tile);
        s.dispcnt = 0x0100;
        for (Variant v : kAllVariants)
            EXPECT_EQ(pass_fronts(s, v, Kind::text, 0, 0, 0, 1), V{c.expected})
                << "tile " << c.tile << (c.c256 ? " 256" : " 16") << " " << variant_name(v);
    }
}

TEST(BgTextTest, CandidatesCarryOrderLayerAndTargetFlags) {
    VideoState s = blocks_state(0, 0, 0);
    s.reg16(0x0A, static_cast<std::uint16_t>(2 | (kBlock << 8)));  // BG1, priority 2
    s.reg16(0x50, 0x0202);                                         // BG1 first target, BG1 second target
    for (Variant v : kAllVariants) {
        PassRow r(s, 0);
        r.mask[1] = 0x1F;  // effects off in column 1
        r.draw(v, Kind::text, 1);
        const gba::LayerPixel& p0 = r.layers->front[0];
        EXPECT_EQ(p0.order, 2 * 256 + 128 + 1) << variant_name(v);
        EXPECT_EQ(p0.layer, 1);
        EXPECT_EQ(p0.first_target, 1);
        EXPECT_EQ(p0.second_target, 1);
        EXPECT_EQ(p0.present, 1);
        EXPECT_EQ(r.layers->front[1].first_target, 0) << variant_name(v);
        EXPECT_EQ(r.layers->front[1].second_target, 1) << variant_name(v);
    }
}

TEST(BgTextTest, WindowMaskHidesColumnsWithoutTheLayerBit) {
    const VideoState s = blocks_state(0, 0, 0);
    for (Variant v : kAllVariants) {
        PassRow r(s, 0);
        r.mask[3] = 0x3E;  // BG0 off
        r.mask[4] = 0x01;  // BG0 only
        r.draw(v, Kind::text, 0);
        EXPECT_EQ(r.fronts(2, 3), (V{1, -1, 1})) << variant_name(v);
    }
}

TEST_F(PpuHookTest, ExtendedViewDrawsMarginColumnsWhateverTheWindow) {
    const VideoState s = blocks_state(0, 0, 0);
    gba::g_extended_view_active = 1;
    for (Variant v : {Variant::hooked, Variant::spans}) {
        PassRow r(s, 0, 250, 5);
        std::fill(r.mask.begin(), r.mask.end(), 0x00);
        r.draw(v, Kind::text, 0);
        EXPECT_EQ(r.fronts(3, 4), (V{1, 1, -1, -1})) << variant_name(v);  // 3, 4 margin; 5, 6 central
        EXPECT_EQ(r.fronts(244, 3), (V{-1, 1, 1})) << variant_name(v);    // 245.. right margin
        // Rows outside the picture skip the window test everywhere.
        PassRow below(s, 170, 250, 5);
        std::fill(below.mask.begin(), below.mask.end(), 0x00);
        below.draw(v, Kind::text, 0);
        EXPECT_EQ(below.fronts(100, 2), (V{1, 1})) << variant_name(v);
    }
    gba::g_extended_view_active = 0;
    PassRow r(s, 0, 250, 5);
    std::fill(r.mask.begin(), r.mask.end(), 0x00);
    r.draw(Variant::hooked, Kind::text, 0);
    EXPECT_EQ(r.fronts(3, 4), (V{-1, -1, -1, -1}));
}

TEST(BgTextTest, MarginColumnsContinueTheMap) {
    VideoState s = blocks_state(0, 0, 0);
    s.solid_tile4(0, 5, 5);
    s.vram16(kBlock * 0x800 + 31 * 2, 5);  // background column 248..255
    for (Variant v : {Variant::hooked, Variant::spans}) {
        // Native x = c - 8: column 0 is x = -8, background column 248.
        EXPECT_EQ(pass_fronts(s, v, Kind::text, 0, 0, 6, 4, 264, 8), (V{5, 5, 1, 1})) << variant_name(v);
        // Right margin: x = 248 is background column 248 again.
        EXPECT_EQ(pass_fronts(s, v, Kind::text, 0, 0, 255, 2, 264, 8), (V{1, 5})) << variant_name(v);
    }
}

TEST_F(PpuHookTest, PluginPassCopiesSelectedTilesIntoTheCapture) {
    VideoState s = blocks_state(0, 0, 0);
    gba::PpuPluginLayer layer{};
    layer.version = 9;
    layer.capture_enabled = 1;
    layer.capture_layers = 1;  // BG0
    layer.capture_tile_x = 1;  // background columns 8..23
    layer.capture_tile_width = 2;
    layer.capture_tile_y = 0;
    layer.capture_tile_height = 1;  // background rows 0..7
    layer.capture_x = 0;
    layer.capture_width = 20;  // screen columns 0..19
    layer.capture_y = 0;
    layer.capture_height = 4;  // lines 0..3
    gba::set_ppu_plugin_layer(&layer);

    PassRow r(s, 2);
    r.mask[10] = 0x00;
    r.draw(Variant::plugin, Kind::text, 0);
    std::vector<int> got;
    for (int c : {7, 8, 9, 10, 19, 20, 23}) got.push_back(r.captured[c].present ? r.captured[c].colour : -1);
    EXPECT_EQ(got, (V{-1, 1, 1, -1, 1, -1, -1}));
    EXPECT_EQ(r.captured[8].order, 128);
    EXPECT_EQ(r.captured[8].layer, 0);

    PassRow other_layer(s, 2);
    s.reg16(0x0A, kBlock << 8);
    other_layer.draw(Variant::plugin, Kind::text, 1);  // BG1 is not selected
    EXPECT_FALSE(other_layer.captured[8].present);

    PassRow low_line(s, 4);
    low_line.draw(Variant::plugin, Kind::text, 0);  // below the screen rectangle
    EXPECT_FALSE(low_line.captured[8].present);
}

}  // namespace
