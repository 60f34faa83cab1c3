// The resize-driven view's extent for a drawable size, hand-computed: the
// width follows the aspect ratio up to the game's limit, a drawable narrower
// than 3:2 grows the height instead, and density sizing picks the scale
// from the pixel density, the zoom and the limits. The dumps' picture at
// internal resolutions 1 and 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gba/ppu/ppu.h"

#include "host/config/run_options.h"
#include "host/session/session_video.h"

namespace {

struct ExtentCase {
    const char* name;
    std::int32_t w, h;
    std::uint16_t max_height;
    bool density;
    corvantel::ViewRequest expected;
};

TEST(ResizeViewExtentTest, TableOfDrawables) {
    const ExtentCase cases[] = {
        {"wider", 720, 320, 160, false, {360, 60, 60, 160, 0, 0}},
        {"odd width", 1000, 600, 160, false, {267, 13, 14, 160, 0, 0}},
        {"clamped to 480", 3000, 100, 160, false, {480, 120, 120, 160, 0, 0}},
        {"exactly 3:2", 480, 320, 160, false, {240, 0, 0, 160, 0, 0}},
        {"narrow, height capped at 160", 300, 400, 160, false, {240, 0, 0, 160, 0, 0}},
        {"narrow, taller allowed", 300, 400, 864, false, {240, 0, 0, 320, 80, 80}},
        {"no drawable", 0, 100, 864, false, {240, 0, 0, 160, 0, 0}},
        // fit = min(720 / 160, 1280 / 240) = 4.5; target = max(0.3 x 3.75, 1280 / 480, 720 / 160) = 4.5.
        {"density, height capped", 1280, 720, 160, true, {284, 22, 22, 160, 0, 0}},
        // target = max(1.125, 2.666.., 720 / 864) = 8 / 3: 480 x 270.
        {"density, taller allowed", 1280, 720, 864, true, {480, 120, 120, 270, 55, 55}},
        {"density without a drawable", 0, 720, 864, true, {240, 0, 0, 160, 0, 0}},
    };
    for (const ExtentCase& c : cases) {
        SCOPED_TRACE(c.name);
        corvantel::RunOptions o{};
        o.max_resize_width = 480;
        o.max_resize_height = c.max_height;
        o.view_density_factor = 0.3f;
        const corvantel::ViewRequest e = corvantel::resize_view_extent(c.w, c.h, o, c.density, 1.0f, 3.75f);
        EXPECT_EQ(e.width, c.expected.width);
        EXPECT_EQ(e.left, c.expected.left);
        EXPECT_EQ(e.right, c.expected.right);
        EXPECT_EQ(e.height, c.expected.height);
        EXPECT_EQ(e.top, c.expected.top);
        EXPECT_EQ(e.bottom, c.expected.bottom);
    }
}

}  // namespace

namespace {

// A text scene: BG0 over random tiles and palette.
struct Scene {
    std::vector<std::uint8_t> io = std::vector<std::uint8_t>(1024);
    std::vector<std::uint8_t> vram = std::vector<std::uint8_t>(0x18000);
    std::vector<std::uint8_t> oam = std::vector<std::uint8_t>(1024);
    std::vector<std::uint8_t> palette = std::vector<std::uint8_t>(1024);
    std::uint16_t dispcnt = 0x0100;
    Scene() {
        std::uint32_t x = 12345;
        const auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return static_cast<std::uint8_t>(x);
        };
        for (auto& b : vram) b = next();
        for (auto& b : palette) b = next();
        io[0x08] = 0x00;
        io[0x09] = 0x1F;  // BG0: screen block 31, 16 colours
        std::fill(oam.begin(), oam.end(), std::uint8_t{0});
        for (std::uint32_t i = 0; i < 128; ++i) oam[8 * i + 1] = 0x02;  // every object hidden
    }
    void frame(gba::GbaPpu& ppu) const {
        for (std::uint16_t line = 0; line < 160; ++line)
            ppu.render_line(line, dispcnt, io.data(), vram.data(), oam.data(), palette.data());
        ppu.end_frame();
    }
};

// The dumps' picture: the console picture of the view at internal
// resolution 1, and at 2 the high-resolution picture, twice as wide and
// high, whose 2 x 2 blocks repeat the console pixels of a text-only scene.
TEST(FinalPictureTest, HighResolutionPictureReplacesTheConsolePicture) {
    const Scene scene;
    gba::GbaPpu native;
    scene.frame(native);
    const corvantel::FinalPicture plain = corvantel::final_picture(
        native, scene.dispcnt, scene.io.data(), scene.vram.data(), scene.oam.data(), scene.palette.data(), false);
    ASSERT_EQ(plain.width, 240u);
    ASSERT_EQ(plain.height, 160u);
    ASSERT_EQ(plain.pixels.size(), 240u * 160u * 3u);
    EXPECT_TRUE(std::equal(plain.pixels.begin(), plain.pixels.end(), native.presentation_pixels()));

    gba::GbaPpu hd;
    hd.set_internal_resolution(2, nullptr);
    ASSERT_NE(hd.hd_frame, nullptr);
    scene.frame(hd);
    const corvantel::FinalPicture big = corvantel::final_picture(hd, scene.dispcnt, scene.io.data(), scene.vram.data(),
                                                                 scene.oam.data(), scene.palette.data(), false);
    ASSERT_EQ(big.width, 480u);
    ASSERT_EQ(big.height, 320u);
    ASSERT_EQ(big.pixels.size(), 480u * 320u * 3u);
    for (std::uint32_t y = 0; y < 320; ++y)
        for (std::uint32_t x = 0; x < 480; ++x)
            for (std::uint32_t c = 0; c < 3; ++c)
                ASSERT_EQ(big.pixels[(y * 480 + x) * 3 + c], plain.pixels[((y / 2) * 240 + x / 2) * 3 + c])
                    << x << "," << y;
}

}  // namespace
