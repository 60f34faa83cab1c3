// Layer decoding and depth order of the plain compositor, from hand-built
// register images, VRAM, OAM and palettes.
#include <gtest/gtest.h>

#include "video_fixture.h"

namespace {

using video_test::Rgb;
using video_test::VideoState;

// Draws small scenes and checks which layer, tile or texel shows at chosen pixels: depth order
// first, then text, affine and bitmap backgrounds, then objects. The scenes start from base(),
// whose solid tiles give each source its own colour, so a pixel's colour tells where it came from.
// A test sets registers, map entries or objects, composes a line and reads pixels of that same
// line. After a change the line has to be composed again before it is read.
constexpr std::uint16_t kRed = 0x001F;
constexpr std::uint16_t kGreen = 0x03E0;
constexpr std::uint16_t kBlue = 0x7C00;
constexpr std::uint16_t kGrey = 0x4210;
constexpr Rgb R{255, 0, 0};
constexpr Rgb G{0, 255, 0};
constexpr Rgb B{0, 0, 255};
constexpr Rgb D{132, 132, 132};  // backdrop
// Black differs from the grey backdrop, so a texel drawn in colour 0x0000 can be told from a
// transparent one.
constexpr Rgb K{0, 0, 0};

// Palette: 0 grey backdrop, BG 1/2/3 red/green/blue, objects 257/258/259 the same.
VideoState base() {
    VideoState v;
    v.colour(0, kGrey);
    const std::uint16_t c[3] = {kRed, kGreen, kBlue};
    for (int i = 0; i < 3; ++i) {
        v.colour(1 + i, c[i]);
        v.colour(257 + i, c[i]);
        // Background tile n uses colour n, but object tile n uses colour n + 1. Map entries 1, 2,
        // 3 and object tiles 0, 1, 2 therefore both mean red, green, blue.
        v.solid_tile4(0, 1 + i, static_cast<std::uint8_t>(1 + i));
        v.solid_tile4(0x10000, i, static_cast<std::uint8_t>(1 + i));
    }
    return v;
}

struct DepthCase {
    const char* what;
    int bg0_priority, bg1_priority;  // -1: disabled
    int obj0_priority, obj1_priority;
    // Column 20 can show object 0 alone, column 30 object 1 alone, and column 26 lies where the
    // two overlap, so it decides the order between them.
    Rgb at20, at26, at30;  // obj0 (red) covers 20..27, obj1 (green) 24..31
};

TEST(CompositorLayersTest, DepthOrderOfBackgroundsAndObjects) {
    const DepthCase cases[] = {
        {"object before background of the same priority", 0, -1, 0, -1, R, R, B},
        {"background of priority p-1 before object of p", 0, -1, 1, -1, B, B, B},
        {"lower OAM index first at equal priority", -1, -1, 0, 0, R, R, G},
        {"lower priority value beats lower index", -1, -1, 1, 0, R, G, G},
        {"lower BG number first at equal priority", 2, 2, -1, -1, B, B, B},
        {"BG1 of priority 0 before BG0 of priority 1", 1, 0, -1, -1, G, G, G},
        {"objects between backgrounds", 0, 3, 3, 2, B, B, B},
        {"objects between backgrounds, BG0 behind", 3, 3, 1, 2, R, R, G},
    };
    for (const DepthCase& c : cases) {
        VideoState v = base();
        if (c.bg0_priority >= 0) v.text_bg(0, c.bg0_priority, 31, 3);  // blue
        if (c.bg1_priority >= 0) v.text_bg(1, c.bg1_priority, 30, 2);  // green
        if (c.obj0_priority >= 0)
            v.set_obj(0, 10, 20, static_cast<std::uint16_t>(0 | (c.obj0_priority << 10)));  // 8 x 8 red
        if (c.obj1_priority >= 0)
            v.set_obj(1, 10, 24, static_cast<std::uint16_t>(1 | (c.obj1_priority << 10)));  // 8 x 8 green
        v.dispcnt |= 0x1000;
        v.compose(12);
        EXPECT_EQ(v.px(12, 20), c.at20) << c.what;
        EXPECT_EQ(v.px(12, 26), c.at26) << c.what;
        EXPECT_EQ(v.px(12, 30), c.at30) << c.what;
    }
}

TEST(CompositorLayersTest, TextSixteenColourNibblesAndPaletteBank) {
    VideoState v = base();
    std::memset(v.vram.data() + 32 * 5, 0x21, 32);  // tile 5: even texels 1, odd 2
    // Entries 49 and 50 belong to bank 3. Bank 0 has red and green at indices 1 and 2, so ignoring
    // the bank bits of the map entry would show red at column 0 instead of green.
    v.colour(3 * 16 + 1, kGreen);
    v.colour(3 * 16 + 2, kBlue);
    v.text_bg(0, 0, 31, 5 | (3 << 12));
    v.compose(0);
    EXPECT_EQ(v.px(0, 0), G);
    EXPECT_EQ(v.px(0, 1), B);
    EXPECT_EQ(v.px(0, 238), G);
}

TEST(CompositorLayersTest, TextFlipsMirrorTheTile) {
    VideoState v = base();
    // Tile 6: texel (0, 0) green, the rest red.
    v.solid_tile4(0, 6, 1);
    // The low nibble is the left texel, so 0x12 makes texel 0 green and texel 1 red. The x ^ 1
    // check below reads that red neighbour, at column 1 or, when mirrored, column 6.
    v.vram[32 * 6] = 0x12;
    const struct {
        std::uint16_t flips;
        int line, x;
    } cases[] = {{0x000, 0, 0}, {0x400, 0, 7}, {0x800, 7, 0}, {0xC00, 7, 7}};
    for (const auto& c : cases) {
        VideoState w = v;
        w.text_bg(0, 0, 31, static_cast<std::uint16_t>(6 | c.flips));
        w.compose(c.line);
        EXPECT_EQ(w.px(c.line, c.x), G) << std::hex << c.flips;
        EXPECT_EQ(w.px(c.line, c.x ^ 1), R) << std::hex << c.flips;
    }
}

TEST(CompositorLayersTest, TextScrollWrapsAndScreenBlocksFollowTheSize) {
    // Size bits, HOFS, VOFS -> the block whose colour shows at (0, 0).
    const struct {
        std::uint16_t size;
        std::uint16_t hofs, vofs;
        Rgb expected;
    } cases[] = {
        {0x0000, 0x1FF, 0, B},      // 256 wide: column 255 of block 0 (tile column 31 is blue)
        {0x0000, 0x100, 0x100, R},  // 256 x 256 wraps back to block 0
        {0x4000, 0x100, 0, G},      // 512 wide: block 1
        {0x8000, 0, 0x100, G},      // 256 x 512: y >= 256 in block 1
        {0xC000, 0, 0x100, B},      // 512 x 512: block 2
        {0xC000, 0x100, 0x100, K},  // 512 x 512: block 3
    };
    for (const auto& c : cases) {
        VideoState v = base();
        v.colour(4, 0x0000);
        v.solid_tile4(0, 4, 4);
        v.text_bg(0, 0, 8, 1);
        // A map entry takes two bytes and a row 64, so offset 62 is column 31. This must follow
        // text_bg, which fills the block with red. HOFS 0x1FF wraps to 255 in a 256-wide map and
        // lands in this blue column.
        for (int row = 0; row < 32; ++row) v.vram16(8 * 0x800 + 64 * row + 62, 3);  // column 31 blue
        v.fill_block(9, 2);
        v.fill_block(10, 3);
        v.fill_block(11, 4);
        // Replaces the control value text_bg wrote: the map still starts at block 8, and the size
        // bits now decide which of blocks 8 to 11 is reached.
        v.reg16(0x08, static_cast<std::uint16_t>(c.size | (8 << 8)));
        v.reg16(0x10, c.hofs);
        v.reg16(0x12, c.vofs);
        v.compose(0);
        EXPECT_EQ(v.px(0, 0), c.expected) << std::hex << c.size << " " << c.hofs << " " << c.vofs;
    }
}

TEST(CompositorLayersTest, TextTilesBeyondVramAreTransparent) {
    VideoState v = base();
    // The map shares the start of VRAM with the tiles base() puts from byte 32 on, so the checks
    // stay within the first two map entries, columns 0..15.
    v.reg16(0x08, 0x0080 | (3 << 2) | (0 << 8));  // 256 colours, char base 0xC000, map at 0
    v.dispcnt |= 0x0100;
    v.vram16(0, 767);  // tile 767: 0xC000 + 767 * 64 = 0x17FC0
    v.vram16(2, 768);  // tile 768 starts at 0x18000
    std::memset(v.vram.data() + 0x17FC0, 1, 64);
    v.compose(0);
    EXPECT_EQ(v.px(0, 0), R);
    EXPECT_EQ(v.px(0, 7), R);
    EXPECT_EQ(v.px(0, 8), D);
}

// Mode 1 BG2: 128 x 128 affine map at block 16, tiles from char base 0;
// map column 15 holds tile 3 (blue), everything else tile 1 (red).
VideoState affine_bg(bool wrap) {
    VideoState v = base();
    for (int i = 0; i < 64; ++i) std::memset(v.vram.data() + 64 * 10 + i, 1, 1);  // tile 10 of 256 colours: red
    std::memset(v.vram.data() + 64 * 11, 3, 64);                                  // tile 11: blue
    // An affine map has one byte per tile, here 16 x 16 of them. The numbers 10 and 11 keep the
    // 64-byte tiles clear of the 32-byte ones from base().
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) v.vram[16 * 0x800 + r * 16 + c] = c == 15 ? 11 : 10;
    v.reg16(0x0C, static_cast<std::uint16_t>((16 << 8) | (wrap ? 0x2000 : 0)));
    v.reg16(0x20, 0x100);
    v.reg16(0x26, 0x100);
    v.reg32(0x28, 0x0FFFFF00);  // X = -256: texel column -1 at x 0
    v.dispcnt = 0x0401;
    return v;
}

TEST(CompositorLayersTest, AffineBackgroundWithAndWithoutWrap) {
    VideoState plain = affine_bg(false);
    // Column x shows texel x - 1. Column 128 is texel 127, in the blue map column, and column 129
    // is texel 128, which is outside or, with wrap, texel 0 again.
    plain.compose(0);
    EXPECT_EQ(plain.px(0, 0), D);
    EXPECT_EQ(plain.px(0, 1), R);
    EXPECT_EQ(plain.px(0, 128), B);
    EXPECT_EQ(plain.px(0, 129), D);
    plain.compose(128);
    EXPECT_EQ(plain.px(128, 1), D) << "texel row 128 is outside";

    VideoState wrapped = affine_bg(true);
    wrapped.compose(0);
    EXPECT_EQ(wrapped.px(0, 0), B);
    EXPECT_EQ(wrapped.px(0, 129), R);
    wrapped.compose(128);
    EXPECT_EQ(wrapped.px(128, 1), R);
}

TEST(CompositorLayersTest, AffineStepsAddPaPerColumnAndPbPerLine) {
    VideoState v = affine_bg(false);
    v.reg32(0x28, 0);
    v.reg16(0x20, 0x200);  // two texels a column: column 15 of the map at x 60..63
    v.reg16(0x22, 0x100);  // one texel a line
    v.compose(0);
    EXPECT_EQ(v.px(0, 59), R);
    EXPECT_EQ(v.px(0, 60), B);
    EXPECT_EQ(v.px(0, 63), B);
    EXPECT_EQ(v.px(0, 64), D);
    // Eight lines of PB move the start to texel 8, so column 56 reads 8 + 2 * 56 = 120, the first
    // blue texel, and column 55 reads 118.
    v.compose(8);
    EXPECT_EQ(v.px(8, 56), B);
    EXPECT_EQ(v.px(8, 55), R);
}

// Bitmap BG2 with the identity matrix.
VideoState bitmap(std::uint16_t mode) {
    VideoState v = base();
    // The tiles from base() remain in bytes 32..127, which belong to row 0 of a bitmap, so the
    // bitmap tests look at row 7.
    v.reg16(0x20, 0x100);
    v.reg16(0x26, 0x100);
    v.dispcnt = static_cast<std::uint16_t>(0x0400 | mode);
    return v;
}

TEST(CompositorLayersTest, Mode3ColourZeroIsDrawnBlack) {
    VideoState v = bitmap(3);
    v.vram16((7 * 240 + 5) * 2, kBlue);
    v.compose(7);
    EXPECT_EQ(v.px(7, 5), B);
    EXPECT_EQ(v.px(7, 4), K);
    EXPECT_EQ(v.px(7, 239), K);
}

TEST(CompositorLayersTest, Mode4IndexZeroIsTransparentAndFrameSelectPicksTheSecondPage) {
    VideoState v = bitmap(4);
    v.vram[7 * 240 + 3] = 2;
    v.vram[0xA000 + 7 * 240 + 3] = 3;
    v.compose(7);
    EXPECT_EQ(v.px(7, 3), G);
    EXPECT_EQ(v.px(7, 4), D);
    v.dispcnt |= 0x10;
    v.compose(7);
    EXPECT_EQ(v.px(7, 3), B);
}

TEST(CompositorLayersTest, Mode5Is160By128) {
    VideoState v = bitmap(5);
    v.vram16((7 * 160 + 159) * 2, kGreen);
    v.vram16(0xA000 + (7 * 160 + 159) * 2, kBlue);
    v.compose(7);
    EXPECT_EQ(v.px(7, 159), G);
    EXPECT_EQ(v.px(7, 158), K);
    EXPECT_EQ(v.px(7, 160), D);
    v.compose(128);
    EXPECT_EQ(v.px(128, 0), D);
    v.dispcnt |= 0x10;
    v.compose(7);
    EXPECT_EQ(v.px(7, 159), B);
}

TEST(CompositorLayersTest, BitmapModesDrawOnlyObjectTilesFrom512) {
    for (std::uint16_t mode : {3, 4, 5, 6, 7}) {
        VideoState v = base();
        v.solid_tile4(0x10000, 100, 1);
        v.solid_tile4(0x10000, 600, 2);
        v.set_obj(0, 0, 50, 100);
        v.set_obj(1, 0, 60, 600);
        v.dispcnt = static_cast<std::uint16_t>(0x1000 | mode);
        v.compose(3);
        EXPECT_EQ(v.px(3, 50), D) << mode;
        EXPECT_EQ(v.px(3, 60), G) << mode;
    }
    // The same red tile 100 in mode 0 is the control: it is drawn here, so its absence above is
    // due to the mode and not to the object's setup.
    VideoState text = base();
    text.solid_tile4(0x10000, 100, 1);
    text.set_obj(0, 0, 50, 100);
    text.dispcnt = 0x1000;
    text.compose(3);
    EXPECT_EQ(text.px(3, 50), R);
}

TEST(CompositorLayersTest, ObjectAboveTheTopEdgeShowsItsLowerRows) {
    VideoState v = base();
    // 64 x 64, 2D mapping: tile row 7 (texel rows 56..63) green, the rest red.
    for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) v.solid_tile4(0x10000, 32 * r + c, r == 7 ? 2 : 1);
    v.set_obj(0, 200, 0xC000 | 0, 0);  // y 200 = -56
    v.dispcnt = 0x1000;
    v.compose(0);
    EXPECT_EQ(v.px(0, 0), G);
    EXPECT_EQ(v.px(0, 63), G);
    EXPECT_EQ(v.px(0, 64), D);
    v.compose(7);
    EXPECT_EQ(v.px(7, 10), G);
    v.compose(8);
    EXPECT_EQ(v.px(8, 10), D);
}

TEST(CompositorLayersTest, ObjectLeftOfTheScreenShowsItsRightColumns) {
    VideoState v = base();
    // 32 x 32: tile column 2 (texel columns 16..23) green, the rest red.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) v.solid_tile4(0x10000, 32 * r + c, c == 2 ? 2 : 1);
    // X has nine bits, so 0x1F0 = 496 means 496 - 512 = -16. Column 0 shows texel 16, the start of
    // the green tile column, and column 16 is past the right edge.
    v.set_obj(0, 0, 0x8000 | 0x1F0, 0);  // x = -16
    v.dispcnt = 0x1000;
    v.compose(0);
    EXPECT_EQ(v.px(0, 0), G);
    EXPECT_EQ(v.px(0, 7), G);
    EXPECT_EQ(v.px(0, 8), R);
    EXPECT_EQ(v.px(0, 15), R);
    EXPECT_EQ(v.px(0, 16), D);
}

TEST(CompositorLayersTest, RegularObjectFlips) {
    VideoState v = base();
    v.solid_tile4(0x10000, 20, 1);
    v.vram[0x10000 + 32 * 20] = 0x12;  // texel (0, 0) green
    const struct {
        std::uint16_t flips;
        int line, x;
    } cases[] = {{0x0000, 0, 0}, {0x1000, 0, 7}, {0x2000, 7, 0}, {0x3000, 7, 7}};
    for (const auto& c : cases) {
        VideoState w = v;
        w.set_obj(0, 0, c.flips, 20);
        w.dispcnt = 0x1000;
        w.compose(c.line);
        EXPECT_EQ(w.px(c.line, c.x), G) << std::hex << c.flips;
        EXPECT_EQ(w.px(c.line, c.x ^ 1), R) << std::hex << c.flips;
    }
}

TEST(CompositorLayersTest, OneAndTwoDimensionalObjectMapping) {
    VideoState v = base();
    // 16 x 16 object from tile 0: its second tile row is tile 2 in 1D, tile 32 in 2D.
    for (int t : {0, 1, 3, 33}) v.solid_tile4(0x10000, t, 1);
    v.solid_tile4(0x10000, 2, 2);
    v.solid_tile4(0x10000, 32, 3);
    v.set_obj(0, 0, 0x4000, 0);
    v.dispcnt = 0x1000;
    v.compose(8);
    EXPECT_EQ(v.px(8, 0), B) << "2D";
    v.dispcnt |= 0x40;
    v.compose(8);
    EXPECT_EQ(v.px(8, 0), G) << "1D";
    v.compose(0);
    EXPECT_EQ(v.px(0, 0), R);
}

TEST(CompositorLayersTest, AffineObjectDoubleSizeBox) {
    VideoState v = base();
    v.solid_tile4(0x10000, 0, 1);
    v.obj_affine(0, 0x100, 0, 0, 0x100);
    v.set_obj(0, 0x0300, 100, 0);  // 8 x 8 in a 16 x 16 box at (100, 0)
    v.dispcnt = 0x1000;
    v.compose(4);
    EXPECT_EQ(v.px(4, 103), D);
    EXPECT_EQ(v.px(4, 104), R);
    EXPECT_EQ(v.px(4, 111), R);
    EXPECT_EQ(v.px(4, 112), D);
    v.compose(3);
    EXPECT_EQ(v.px(3, 104), D);
    v.compose(11);
    EXPECT_EQ(v.px(11, 104), R);
    v.compose(12);
    EXPECT_EQ(v.px(12, 104), D);

    // Half-scale matrix: every texel twice as wide, filling the box.
    v.obj_affine(0, 0x80, 0, 0, 0x80);
    // Half a texel per pixel: column 100 is 8 left of the centre and gives texel 4 - 4 = 0, and
    // column 115 gives 4 + 3.5, texel 7.
    v.compose(0);
    EXPECT_EQ(v.px(0, 100), R);
    EXPECT_EQ(v.px(0, 115), R);
    EXPECT_EQ(v.px(0, 116), D);
}

TEST(CompositorLayersTest, DisabledAndUndrawnObjects) {
    // Bit 9 disables an object only while the affine bit 8 is clear; together, as 0x0300, they
    // mean a double-size box. The last row is the control that the same object is otherwise drawn.
    const struct {
        std::uint16_t attr0;
        Rgb expected;
    } cases[] = {
        {0x0200, D},  // regular, disabled
        {0x0C00, D},  // mode 3
        {0xC000, D},  // shape 3
        {0x0800, D},  // OBJ window only
        {0x0000, R},
    };
    for (const auto& c : cases) {
        VideoState v = base();
        v.set_obj(0, c.attr0, 10, 0);
        v.dispcnt = 0x1000;
        v.compose(0);
        EXPECT_EQ(v.px(0, 10), c.expected) << std::hex << c.attr0;
    }
    VideoState off = base();
    off.set_obj(0, 0, 10, 0);
    off.compose(0);
    EXPECT_EQ(off.px(0, 10), D) << "objects disabled in DISPCNT";
}

}  // namespace
