// Object pictures of the plain compositor and the OBJ window: every shape and
// size, affine sampling, double-size boxes.
#include <gtest/gtest.h>

#include <cstring>

#include "gba/ppu/windows.h"
#include "video_fixture.h"

namespace {

using video_test::Rgb;
using video_test::VideoState;

struct SizeEntry {
    std::uint16_t shape, size;
    int width, height;
};

// The console's object sizes (shape: 0 square, 1 wide, 2 tall).
constexpr SizeEntry kSizes[] = {
    {0, 0, 8, 8},   {0, 1, 16, 16}, {0, 2, 32, 32}, {0, 3, 64, 64}, {1, 0, 16, 8},  {1, 1, 32, 8},
    {1, 2, 32, 16}, {1, 3, 64, 32}, {2, 0, 8, 16},  {2, 1, 8, 32},  {2, 2, 16, 32}, {2, 3, 32, 64},
};

VideoState solid_objects() {
    VideoState s;
    std::memset(s.vram.data() + 0x10000, 0x11, 0x8000);
    s.colour(257, 0x001F);
    return s;
}

TEST(SpritePictureTest, EveryShapeAndSizeCoversItsBox) {
    for (const SizeEntry& e : kSizes) {
        VideoState s = solid_objects();
        s.dispcnt = 0x1000;
        s.set_obj(0, static_cast<std::uint16_t>(e.shape << 14), static_cast<std::uint16_t>((e.size << 14) | 4), 0);
        int height = 0, width = 0;
        for (int line = 0; line < 70; ++line) {
            s.compose(line);
            if (s.px(line, 4) == Rgb{255, 0, 0}) ++height;
        }
        for (int x = 0; x < 240; ++x) width += s.px(0, x) == Rgb{255, 0, 0};
        EXPECT_EQ(width, e.width) << "shape " << e.shape << " size " << e.size;
        EXPECT_EQ(height, e.height) << "shape " << e.shape << " size " << e.size;
        EXPECT_EQ(s.px(0, 3), (Rgb{0, 0, 0})) << "starts at x = 4";
    }
}

TEST(SpritePictureTest, ObjWindowObjectsCoverTheirBoxToo) {
    for (const SizeEntry& e : kSizes) {
        VideoState s = solid_objects();
        s.set_obj(0, static_cast<std::uint16_t>((e.shape << 14) | 0x0800 | 2), static_cast<std::uint16_t>(e.size << 14),
                  0);
        int height = 0, width = 0;
        for (int line = 0; line < 70; ++line) {
            std::uint8_t mask[240] = {};
            gba::build_obj_window_mask(mask, line, 0x9000, s.vram.data(), s.oam.data());
            height += mask[0];
            if (line == 2)
                for (std::uint8_t m : mask) width += m;
        }
        EXPECT_EQ(width, e.width) << "shape " << e.shape << " size " << e.size;
        EXPECT_EQ(height, e.height) << "shape " << e.shape << " size " << e.size;
    }
}

Rgb rgb_of(std::uint16_t c) {
    const auto widen = [](int v) { return static_cast<std::uint8_t>((v << 3) | (v >> 2)); };
    return {widen(c & 31), widen((c >> 5) & 31), widen((c >> 10) & 31)};
}

// 256-colour 8 x 8 object whose texel (u, v) is OBJ palette entry 1 + u + 8 v,
// which holds the colour 0x100 + that index.
VideoState affine_object(std::uint16_t attr0_extra, std::int16_t pa, std::int16_t pb, std::int16_t pc,
                         std::int16_t pd) {
    VideoState s;
    for (int i = 0; i < 64; ++i) s.vram[0x10000 + i] = static_cast<std::uint8_t>(1 + i);
    for (int i = 1; i <= 64; ++i) s.colour(256 + i, static_cast<std::uint16_t>(0x100 + i));
    s.set_obj(0, static_cast<std::uint16_t>(0x2100 | attr0_extra | 10), 20, 0);  // y 10, x 20, group 0
    s.obj_affine(0, pa, pb, pc, pd);
    s.dispcnt = 0x1000;
    return s;
}

std::vector<Rgb> row_of(VideoState& s, int line, int x0, int n) {
    s.compose(line);
    std::vector<Rgb> out;
    for (int x = x0; x < x0 + n; ++x) out.push_back(s.px(line, x));
    return out;
}

std::vector<Rgb> texels(std::initializer_list<int> indices) {
    std::vector<Rgb> out;
    for (int i : indices) out.push_back(i ? rgb_of(static_cast<std::uint16_t>(0x100 + i)) : Rgb{0, 0, 0});
    return out;
}

TEST(SpritePictureTest, AffineObjectSamplesAroundItsCentre) {
    // Transposed: screen row iy, column i shows texel (u, v) = (iy, i).
    VideoState t = affine_object(0, 0, 256, 256, 0);
    EXPECT_EQ(row_of(t, 12, 20, 4), texels({3, 11, 19, 27}));
    // Identity matrix: the plain picture.
    VideoState id = affine_object(0, 256, 0, 0, 256);
    EXPECT_EQ(row_of(id, 10, 19, 10), texels({0, 1, 2, 3, 4, 5, 6, 7, 8, 0}));
    // Mirror through PA = -256: u = 4 - (i - 4) - 1 for the box's column i.
    VideoState m = affine_object(0, -256, 0, 0, 256);
    EXPECT_EQ(row_of(m, 10, 20, 8), texels({0, 8, 7, 6, 5, 4, 3, 2}));
}

TEST(SpritePictureTest, DoubleSizeBoxShowsTheZoomedObjectWhole) {
    // 8 x 8 at half steps in a 16 x 16 box: every texel twice, lines 10..25.
    VideoState z = affine_object(0x0200, 128, 0, 0, 128);
    EXPECT_EQ(row_of(z, 10, 20, 16), texels({1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8}));
    EXPECT_EQ(row_of(z, 25, 20, 2), texels({57, 57}));
    EXPECT_EQ(row_of(z, 26, 20, 1), texels({0}));
    EXPECT_EQ(row_of(z, 10, 36, 1), texels({0}));
    // Without double size the box stays 8 x 8 and shows the centre: row 2, columns 2..5.
    VideoState c = affine_object(0, 128, 0, 0, 128);
    EXPECT_EQ(row_of(c, 10, 19, 10), texels({0, 19, 19, 20, 20, 21, 21, 22, 22, 0}));
}

}  // namespace
