// Bitmap BG2 of modes 3, 4 and 5: layouts, frame select, bounds, margins.
#include <gtest/gtest.h>

#include "bg_pass_fixture.h"

namespace {

using namespace video_test;
using V = std::vector<int>;

VideoState bitmap_state(std::uint16_t dispcnt) {
    VideoState s = indexed_palette_state();
    s.reg16(0x20, 256);
    s.reg16(0x26, 256);
    s.dispcnt = dispcnt;
    return s;
}

std::vector<int> bitmap_fronts(const VideoState& s, int line, std::uint32_t first, std::uint32_t count,
                               std::uint32_t width = 240, std::int32_t margin = 0) {
    // The variant makes no difference here: PassRow::draw calls the same bitmap pass for all
    // three.
    return pass_fronts(s, Variant::hooked, Kind::bitmap, 2, line, first, count, width, margin);
}

TEST(BgBitmapTest, Mode3IsDirectColourWithoutTransparency) {
    VideoState s = bitmap_state(0x0403 | 0x10);  // frame select plays no part in mode 3
    s.vram16(2 * 1, 0x7FFF);
    s.vram16(2 * (2 * 240 + 5), 0x1234);
    s.vram16(2 * (159 * 240 + 239), 0x8421);  // bit 15 carried along
    EXPECT_EQ(bitmap_fronts(s, 0, 0, 3), (V{0x0000, 0x7FFF, 0x0000}));
    EXPECT_EQ(bitmap_fronts(s, 2, 4, 2), (V{0x0000, 0x1234}));
    EXPECT_EQ(bitmap_fronts(s, 159, 239, 1), V{0x8421});
}

TEST(BgBitmapTest, Mode4PaletteIndicesWithFrameSelect) {
    VideoState s = bitmap_state(0x0404);
    s.vram[1] = 7;
    s.vram[240 + 2] = 8;
    s.vram[0xA000 + 1] = 9;
    EXPECT_EQ(bitmap_fronts(s, 0, 0, 3), (V{-1, 7, -1}));  // index 0 is transparent
    EXPECT_EQ(bitmap_fronts(s, 1, 2, 1), V{8});
    s.dispcnt |= 0x10;
    EXPECT_EQ(bitmap_fronts(s, 0, 0, 3), (V{-1, 9, -1}));
}

TEST(BgBitmapTest, Mode5Is160By128WithFrameSelect) {
    VideoState s = bitmap_state(0x0405);
    s.vram16(2 * 159, 0x0123);
    s.vram16(2 * (127 * 160), 0x0456);
    s.vram16(0xA000 + 2 * 159, 0x0789);
    EXPECT_EQ(bitmap_fronts(s, 0, 158, 3), (V{0x0000, 0x0123, -1}));
    EXPECT_EQ(bitmap_fronts(s, 127, 0, 1), V{0x0456});
    EXPECT_EQ(bitmap_fronts(s, 128, 0, 1), V{-1});
    s.dispcnt |= 0x10;
    EXPECT_EQ(bitmap_fronts(s, 0, 159, 1), V{0x0789});
}

TEST(BgBitmapTest, AffineSteppingAndBounds) {
    VideoState s = bitmap_state(0x0403);
    for (int x = 0; x < 4; ++x) s.vram16(2 * x, static_cast<std::uint16_t>(0x100 + x));
    // The reference point has 8 fraction bits and 28 bits in all, so this value is -256, or -1.0.
    s.reg32(0x28, 0x0FFFFF00);  // x = -1
    EXPECT_EQ(bitmap_fronts(s, 0, 0, 3), (V{-1, 0x100, 0x101}));
    s.reg32(0x28, 0);
    s.reg16(0x20, 128);  // half steps
    EXPECT_EQ(bitmap_fronts(s, 0, 0, 4), (V{0x100, 0x100, 0x101, 0x101}));
    s.reg16(0x20, 256);
    s.reg16(0x22, 256);  // PB: line 2 starts at x = 2
    s.reg16(0x26, 0);
    EXPECT_EQ(bitmap_fronts(s, 2, 0, 2), (V{0x102, 0x103}));
}

TEST(BgBitmapTest, MarginColumnsContinueThePlane) {
    VideoState s = bitmap_state(0x0403);
    s.vram16(0, 0x0111);
    s.vram16(2 * 239, 0x0222);
    // Left margin 5: column 4 is x = -1 (outside), column 5 is x = 0; column 245 is x = 240.
    EXPECT_EQ(bitmap_fronts(s, 0, 4, 2, 250, 5), (V{-1, 0x0111}));
    EXPECT_EQ(bitmap_fronts(s, 0, 244, 2, 250, 5), (V{0x0222, -1}));
}

TEST(BgBitmapTest, CandidateTakesBg2OrderFlagsAndWindowBit) {
    VideoState s = bitmap_state(0x0403);
    s.reg16(0x0C, 1);       // BG2 priority 1
    s.reg16(0x50, 0x0404);  // BG2 first and second target
    PassRow r(s, 0);
    r.mask[1] = 0x3B;  // BG2 off
    r.mask[2] = 0x1F;  // no effects
    r.draw(Variant::hooked, Kind::bitmap, 2);
    // The order is priority * 256 + 128 + background number, here 386.
    EXPECT_EQ(r.layers->front[0].order, 256 + 130);
    EXPECT_EQ(r.layers->front[0].layer, 2);
    EXPECT_EQ(r.layers->front[0].first_target, 1);
    EXPECT_EQ(r.layers->front[0].second_target, 1);
    EXPECT_FALSE(r.layers->front[1].present);
    EXPECT_EQ(r.layers->front[2].first_target, 0);
}

TEST(BgBitmapTest, TextAndAffineModesDrawNoBitmap) {
    VideoState s = bitmap_state(0x0402);
    // Nonzero data would show in a bitmap mode, so -1 comes from the mode and not from a
    // transparent index.
    s.vram[0] = 5;
    s.vram[1] = 5;
    EXPECT_EQ(bitmap_fronts(s, 0, 0, 1), V{-1});
}

}  // namespace
