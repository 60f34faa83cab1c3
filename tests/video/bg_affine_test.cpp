// Affine background passes: sizes, wrap, stepping, the bilinear filter.
#include <gtest/gtest.h>

#include <cstring>

#include "bg_pass_fixture.h"

namespace {

using namespace video_test;
using V = std::vector<int>;

// Screen blocks are 0x800 bytes, so block 8 starts at 0x4000. The 8 << 8 written to the control
// registers below has to name the same block.
constexpr std::uint32_t kMap = 0x4000;  // screen block 8

// BG2: tile 1 texel (px, py) = 1 + px + 8 py, tile 2 solid 77, tile 3 solid 88.
// The map is tile 1 everywhere except (15, 0) = 2 and (0, 15) = 3 of a 128 map.
VideoState affine_state(std::uint32_t size_bits, bool wrap) {
    VideoState s = indexed_palette_state();
    // An 8-bit tile takes 64 bytes, so tile 1 starts at byte 64.
    for (int i = 0; i < 64; ++i) s.vram[64 + i] = static_cast<std::uint8_t>(1 + i);
    s.solid_tile8(0, 2, 77);
    s.solid_tile8(0, 3, 88);
    // Affine maps use one byte per entry. 0x4000 bytes cover the largest map, 128 by 128 tiles, so
    // the 1024 case reads tile 1 wherever nothing else was placed.
    std::memset(s.vram.data() + kMap, 1, 0x4000);
    s.vram[kMap + 15] = 2;
    s.vram[kMap + 15 * 16] = 3;
    // Screen block in bits 8 and up, wrap in bit 13, size in bits 14 and 15. The map is 128 <<
    // size_bits texels wide, so 0 gives 128, 1 gives 256 and 3 gives 1024.
    s.reg16(0x0C, static_cast<std::uint16_t>((8 << 8) | (wrap ? 0x2000 : 0) | (size_bits << 14)));
    s.reg16(0x20, 256);  // PA
    s.reg16(0x26, 256);  // PD
    s.dispcnt = 0x0401;  // mode 1, BG2
    return s;
}

// Steps and reference points are in 1/256 of a texel, so 256 is one whole texel. In `expected`, -1
// stands for a transparent column.
struct AffineCase {
    const char* what;
    std::uint32_t size_bits;
    bool wrap;
    std::int16_t pa, pb, pc, pd;
    std::int32_t ref_x, ref_y;
    int line;
    V expected;  // columns 0..3
};

TEST(BgAffineTest, SamplesAlongTheStepsWithWrapAndBounds) {
    const AffineCase cases[] = {
        {"identity", 0, false, 256, 0, 0, 256, 0, 0, 0, {1, 2, 3, 4}},
        {"x = -1 without wrap is transparent", 0, false, 256, 0, 0, 256, -256, 0, 0, {-1, 1, 2, 3}},
        {"x = -1 with wrap is texel 127", 0, true, 256, 0, 0, 256, -256, 0, 0, {77, 1, 2, 3}},
        {"y = -1 with wrap is row 127", 0, true, 256, 0, 0, 256, 0, -256, 0, {88, 88, 88, 88}},
        {"x = 128 is outside a 128 map", 0, false, 256, 0, 0, 256, 128 * 256, 0, 0, {-1, -1, -1, -1}},
        {"x = 128 wraps to 0", 0, true, 256, 0, 0, 256, 128 * 256, 0, 0, {1, 2, 3, 4}},
        {"x = 128 is inside a 256 map", 1, false, 256, 0, 0, 256, 128 * 256, 0, 0, {1, 2, 3, 4}},
        {"half steps zoom in", 0, false, 128, 0, 0, 256, 0, 0, 0, {1, 1, 2, 2}},
        {"negative steps mirror", 0, false, -256, 0, 0, 256, 3 * 256, 0, 0, {4, 3, 2, 1}},
        {"PB and PD move the line's start", 0, false, 256, 256, 0, 256, 0, 0, 2, {19, 20, 21, 22}},
        {"PC steps y across the line", 0, false, 256, 0, 256, 256, 0, 0, 0, {1, 10, 19, 28}},
        {"fractions truncate toward minus infinity", 0, true, 256, 0, 0, 256, -1, 0, 0, {77, 1, 2, 3}},
        {"a 256 map has 32 entries a row", 1, false, 256, 0, 0, 0, 0, 8 * 256, 0, {88, 88, 88, 88}},
        {"a 128 map has 16 entries a row", 0, false, 256, 0, 0, 0, 0, 8 * 256, 0, {77, 77, 77, 77}},
        {"a 1024 map wraps at 1024", 3, true, 256, 0, 0, 256, -256, 0, 0, {8, 1, 2, 3}},
    };
    for (const AffineCase& c : cases) {
        VideoState s = affine_state(c.size_bits, c.wrap);
        // These two markers show the row stride. At y = 8 a 256 map must read entry 32 and a 128
        // map entry 16; with the other stride the sample would land on tile 1 and not on a solid
        // tile.
        if (c.size_bits == 1) s.vram[kMap + 32] = 3;  // (0, 1) of a 256 map
        if (c.size_bits == 0) s.vram[kMap + 16] = 2;  // (0, 1) of a 128 map
        s.reg16(0x20, static_cast<std::uint16_t>(c.pa));
        s.reg16(0x22, static_cast<std::uint16_t>(c.pb));
        s.reg16(0x24, static_cast<std::uint16_t>(c.pc));
        s.reg16(0x26, static_cast<std::uint16_t>(c.pd));
        // The reference registers hold 28 bits, so -256 is stored as 0x0FFFFF00 and the pass has
        // to extend the sign from bit 27.
        s.reg32(0x28, static_cast<std::uint32_t>(c.ref_x) & 0x0FFFFFFF);
        s.reg32(0x2C, static_cast<std::uint32_t>(c.ref_y) & 0x0FFFFFFF);
        for (Variant v : kAllVariants)
            EXPECT_EQ(pass_fronts(s, v, Kind::affine, 2, c.line, 0, 4), c.expected) << c.what << " " << variant_name(v);
    }
}

TEST(BgAffineTest, Bg3UsesItsOwnRegisters) {
    VideoState s = affine_state(0, false);
    s.reg16(0x0E, 1 | (8 << 8));  // BG3, priority 1
    s.reg16(0x30, 256);
    s.reg16(0x36, 256);
    // Starts at texel 2, hence 3 and 4. BG2's own reference is still 0, so a pass that read BG2's
    // registers would give 1 and 2.
    s.reg32(0x38, 2 * 256);
    s.dispcnt = 0x0802;
    for (Variant v : kAllVariants) {
        PassRow r(s, 0);
        r.draw(v, Kind::affine, 3);
        EXPECT_EQ(r.fronts(0, 2), (V{3, 4})) << variant_name(v);
        EXPECT_EQ(r.layers->front[0].order, 256 + 128 + 3);
        EXPECT_EQ(r.layers->front[0].layer, 3);
    }
}

TEST_F(PpuHookTest, MarginColumnsContinueThePlaneAndKeepTheWindow) {
    const VideoState s = affine_state(0, false);
    gba::g_extended_view_active = 1;
    for (Variant v : {Variant::hooked, Variant::spans}) {
        // With a margin of 5, column 5 is screen x = 0. Columns 3 and 4 are therefore x = -2 and
        // -1, outside the map without wrap, and columns 5 and 6 show texels 0 and 1.
        EXPECT_EQ(pass_fronts(s, v, Kind::affine, 2, 0, 3, 4, 250, 5), (V{-1, -1, 1, 2})) << variant_name(v);
        PassRow masked(s, 0, 250, 5);
        // 0x3B has bit 2 clear, the bit for BG2. The margin columns must obey it just like the
        // screen columns.
        std::fill(masked.mask.begin(), masked.mask.end(), 0x3B);  // BG2 off everywhere
        masked.draw(v, Kind::affine, 2);
        EXPECT_EQ(masked.fronts(3, 4), (V{-1, -1, -1, -1})) << variant_name(v);
    }
}

// Tile 1 row: black, red, transparent, black...; BG2X half a texel in.
VideoState filter_state() {
    VideoState s = affine_state(0, false);
    s.colour(10, 0x0000);
    s.colour(11, 0x001F);
    // All eight rows are alike, so only the horizontal neighbours can change the result.
    for (int py = 0; py < 8; ++py)
        for (int px = 0; px < 8; ++px) s.vram[64 + 8 * py + px] = px == 1 ? 11 : px == 2 ? 0 : 10;
    // Columns sample at 0.5, 1.5, 2.5 and 3.5 texels.
    s.reg32(0x28, 128);
    return s;
}

std::int32_t filter_everything(std::uint32_t, std::uint32_t) { return 1; }
std::int32_t filter_nothing(std::uint32_t, std::uint32_t) { return 0; }

// Column 2 starts on the transparent texel and stays transparent, while column 3 mixes two black
// texels into black. The plugin variant must give the plain result even with the switch on and a
// hook that agrees.
TEST_F(PpuHookTest, BilinearFilterMixesFourTexelsUnlessANeighbourIsMissing) {
    const VideoState s = filter_state();
    // Column 0 halfway between black and red: (32768 * 31 + 32768) >> 16 = 16.
    // Column 1's right neighbour is transparent: unfiltered red.
    const V filtered{0x0010, 0x001F, -1, 0x0000};
    const V plain{0x0000, 0x001F, -1, 0x0000};
    gba::g_ppu_affine_filter = 1;
    gba::g_ppu_affine_filter_hook = filter_everything;
    EXPECT_EQ(pass_fronts(s, Variant::hooked, Kind::affine, 2, 0, 0, 4), filtered);
    EXPECT_EQ(pass_fronts(s, Variant::spans, Kind::affine, 2, 0, 0, 4), filtered);
    EXPECT_EQ(pass_fronts(s, Variant::plugin, Kind::affine, 2, 0, 0, 4), plain);

    // The switch and the hook must both say yes: first the hook declines with the switch on, then
    // the switch is off with a willing hook.
    gba::g_ppu_affine_filter_hook = filter_nothing;
    EXPECT_EQ(pass_fronts(s, Variant::hooked, Kind::affine, 2, 0, 0, 4), plain);
    gba::g_ppu_affine_filter_hook = filter_everything;
    gba::g_ppu_affine_filter = 0;
    EXPECT_EQ(pass_fronts(s, Variant::spans, Kind::affine, 2, 0, 0, 4), plain);
}

TEST_F(PpuHookTest, BilinearWeightsFollowBothFractions) {
    // Texel (0,0) red 0, (1,0) red 16, (0,1) red 8, (1,1) red 24; fx = 64, fy = 192.
    VideoState s = affine_state(0, false);
    s.colour(20, 1);  // red 0 would be colour 0: use red 1 and subtract in the expectation
    s.colour(21, 17);
    s.colour(22, 9);
    s.colour(23, 25);
    // Fill the two rows first: the single texels at x = 1 are set afterwards and would otherwise
    // be overwritten.
    std::memset(s.vram.data() + 64, 20, 8);
    std::memset(s.vram.data() + 64 + 8, 22, 8);
    s.vram[65] = 21;
    s.vram[64 + 9] = 23;
    // A quarter texel across and three quarters down. The unequal fractions catch swapped weights:
    // exchanging fx and fy would give 15 instead of 11.
    s.reg32(0x28, 64);
    s.reg32(0x2C, 192);
    gba::g_ppu_affine_filter = 1;
    gba::g_ppu_affine_filter_hook = filter_everything;
    // (192*64*1 + 64*64*17 + 192*192*9 + 64*192*25 + 32768) >> 16
    // = (12288 + 69632 + 331776 + 307200 + 32768) >> 16 = 753664 >> 16 = 11
    EXPECT_EQ(pass_fronts(s, Variant::hooked, Kind::affine, 2, 0, 0, 1), V{11});
}

}  // namespace
