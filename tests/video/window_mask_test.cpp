// Window coverage, the per-column enable mask and the OBJ-window mask.
#include <gtest/gtest.h>

#include <cstring>

#include "gba/ppu/windows.h"
#include "video_fixture.h"

namespace {

using video_test::Rgb;
using video_test::VideoState;

std::uint16_t edges(int a, int b) { return static_cast<std::uint16_t>((a << 8) | b); }

TEST(WindowMaskTest, CoverageClampsTheFarEdgeAndNeverWraps) {
    const struct {
        int left, right, x;
        bool inside;
    } columns[] = {
        {10, 20, 9, false},    {10, 20, 10, true},     {10, 20, 19, true},  {10, 20, 20, false},
        {100, 0, 99, false},   {100, 0, 100, true},    {100, 0, 239, true}, {100, 0, 0, false},  // right < left: to 240
        {10, 10, 10, false},                                                                     // empty
        {200, 250, 239, true}, {200, 250, 240, false},                                           // right > 240: 240
        {0, 240, 0, true},     {0, 240, 239, true},
    };
    for (const auto& c : columns)
        EXPECT_EQ(gba::window_covers_column(edges(c.left, c.right), c.x), c.inside)
            << c.left << ".." << c.right << " x " << c.x;
    const struct {
        int top, bottom, y;
        bool inside;
    } lines[] = {
        {100, 10, 99, false}, {100, 10, 100, true}, {100, 10, 159, true}, {100, 10, 5, false}, {0, 161, 159, true},
        {20, 20, 20, false},  {20, 160, 159, true}, {5, 6, 5, true},      {5, 6, 6, false},
    };
    for (const auto& l : lines)
        EXPECT_EQ(gba::window_covers_line(edges(l.top, l.bottom), l.y), l.inside)
            << l.top << ".." << l.bottom << " y " << l.y;
}

// WIN0 columns 10..19, WIN1 15..29, both on lines 0..99; distinct enables.
VideoState two_windows(std::uint16_t dispcnt) {
    VideoState s;
    s.reg16(0x40, edges(10, 20));
    s.reg16(0x42, edges(15, 30));
    s.reg16(0x44, edges(0, 100));
    s.reg16(0x46, edges(0, 100));
    s.reg16(0x48, 0x2A15);  // WIN0 0x15, WIN1 0x2A
    s.reg16(0x4A, 0x0C03);  // outside 0x03, OBJ window 0x0C
    s.dispcnt = dispcnt;
    return s;
}

TEST(WindowMaskTest, FirstMatchWinsWin0Win1ObjWindowOutside) {
    std::uint8_t obj[240] = {};
    for (int x = 12; x < 40; ++x) obj[x] = 1;
    const struct {
        std::uint16_t dispcnt;
        int line, x;
        int mask;
    } cases[] = {
        {0x0000, 0, 12, 0x3F},                                                  // no window
        {0xE000, 0, 12, 0x15},   {0xE000, 0, 17, 0x15}, {0xE000, 0, 20, 0x2A},  // WIN0 before WIN1
        {0xE000, 0, 35, 0x0C},   {0xE000, 0, 45, 0x03}, {0xE000, 0, 5, 0x03},  {0x6000, 0, 35, 0x03},  // OBJ window off
        {0xC000, 0, 17, 0x2A},   {0xC000, 0, 12, 0x0C},                                                // WIN0 off
        {0xE000, 100, 12, 0x0C},  // below both windows
        {0x2000, 100, 12, 0x03},
    };
    for (const auto& c : cases) {
        const VideoState s = two_windows(c.dispcnt);
        const gba::WindowLineState w = gba::WindowLineState::prepare(c.line, c.dispcnt, s.io.data(), obj);
        EXPECT_EQ(gba::window_enable_mask(w, c.x), c.mask)
            << std::hex << c.dispcnt << std::dec << " line " << c.line << " x " << c.x;
    }
}

TEST(WindowMaskTest, OtherLinesUseCoverageAndTheObjWindowHidesThem) {
    std::uint8_t obj[240] = {};
    VideoState s = two_windows(0x6000);
    gba::WindowLineState w = gba::WindowLineState::prepare(120, 0x6000, s.io.data(), obj);
    EXPECT_EQ(gba::window_enable_mask_at(w, 12, 50), 0x15);  // WIN0 covers (12, 50)
    EXPECT_EQ(gba::window_enable_mask_at(w, 25, 50), 0x2A);
    EXPECT_EQ(gba::window_enable_mask_at(w, 12, 120), 0x03);  // the prepared line itself
    EXPECT_EQ(gba::window_enable_mask_at(w, 12, 130), 0x03);
    EXPECT_EQ(gba::window_enable_mask_at(w, -5, 50), 0x03);  // never wraps
    s.dispcnt = 0xE000;
    w = gba::WindowLineState::prepare(120, 0xE000, s.io.data(), obj);
    EXPECT_EQ(gba::window_enable_mask_at(w, 12, 50), 0x15);
    EXPECT_EQ(gba::window_enable_mask_at(w, 50, 50), 0x00);  // OBJ window on: not drawn
    w = gba::WindowLineState::prepare(120, 0, s.io.data(), obj);
    EXPECT_EQ(gba::window_enable_mask_at(w, 50, 50), 0x3F);
}

// 16-colour 8 x 8 object tiles: tile 1 opaque in columns 0..3 only, tile 600 solid.
VideoState obj_window_state() {
    VideoState s;
    for (int v = 0; v < 8; ++v) {
        s.vram[0x10000 + 32 + 4 * v] = 0x11;
        s.vram[0x10000 + 32 + 4 * v + 1] = 0x11;
    }
    std::memset(s.vram.data() + 0x10000 + 32 * 600, 0x22, 32);
    return s;
}

std::vector<int> marked(const VideoState& s, std::uint16_t dispcnt, int line) {
    std::uint8_t mask[240];
    std::memset(mask, 0, sizeof mask);
    mask[239] = 7;  // bytes the objects do not cover are left alone
    gba::build_obj_window_mask(mask, line, dispcnt, s.vram.data(), s.oam.data());
    std::vector<int> out;
    for (int x = 0; x < 240; ++x)
        if (mask[x]) out.push_back(x);
    return out;
}

TEST(WindowMaskTest, ObjWindowMarksOpaqueTexelsOfUsableModeTwoObjects) {
    using V = std::vector<int>;
    VideoState s = obj_window_state();
    s.set_obj(3, 0x0800 | 5, 20, 1);  // mode 2 at (20, 5), tile 1
    EXPECT_EQ(marked(s, 0x9000, 5), (V{20, 21, 22, 23, 239}));
    EXPECT_EQ(marked(s, 0x9000, 12), (V{20, 21, 22, 23, 239}));
    EXPECT_EQ(marked(s, 0x9000, 13), (V{239}));
    EXPECT_EQ(marked(s, 0x9000, 4), (V{239}));

    s.set_obj(3, 0x0800 | 5, 0x1000 | 20, 1);  // horizontal flip
    EXPECT_EQ(marked(s, 0x9000, 5), (V{24, 25, 26, 27, 239}));
    s.set_obj(3, 0x0000 | 5, 20, 1);  // a normal object is no window
    EXPECT_EQ(marked(s, 0x9000, 5), (V{239}));
    s.set_obj(3, 0x0A00 | 5, 20, 1);  // regular and disabled
    EXPECT_EQ(marked(s, 0x9000, 5), (V{239}));
    s.set_obj(3, 0x0800 | 5, 0x1F0 + 0, 1);  // x = -16: off screen
    EXPECT_EQ(marked(s, 0x9000, 5), (V{239}));
    s.set_obj(3, 0x0800 | 200, 236, 1);  // y = 200 - 256 = -56: off the top; x 236 clips at 239
    EXPECT_EQ(marked(s, 0x9000, 0), (V{239}));
}

TEST(WindowMaskTest, BitmapModesUseOnlyTilesFrom512) {
    using V = std::vector<int>;
    VideoState s = obj_window_state();
    s.set_obj(0, 0x0800, 0, 100);  // tile 100 (transparent data, but never even looked at)
    std::memset(s.vram.data() + 0x10000 + 32 * 100, 0x33, 32);
    s.set_obj(1, 0x0800, 100, 600);
    EXPECT_EQ(marked(s, 0x9003, 0), (V{100, 101, 102, 103, 104, 105, 106, 107, 239}));
    EXPECT_EQ(marked(s, 0x9000, 0), (V{0, 1, 2, 3, 4, 5, 6, 7, 100, 101, 102, 103, 104, 105, 106, 107, 239}));
}

TEST(WindowMaskTest, AffineDoubleSizeObjWindow) {
    using V = std::vector<int>;
    VideoState s = obj_window_state();
    s.obj_affine(0, 256, 0, 0, 256);
    s.set_obj(0, 0x0800 | 0x0300 | 10, 40, 600);  // affine, double size: 16 x 16 box at (40, 10)
    EXPECT_EQ(marked(s, 0x9000, 13), (V{239}));   // box rows 0..3 lie above the 8 x 8 picture
    EXPECT_EQ(marked(s, 0x9000, 14), (V{44, 45, 46, 47, 48, 49, 50, 51, 239}));
    EXPECT_EQ(marked(s, 0x9000, 21), (V{44, 45, 46, 47, 48, 49, 50, 51, 239}));
    EXPECT_EQ(marked(s, 0x9000, 22), (V{239}));
}

TEST(WindowMaskTest, PictureOfAllThreeWindowsAndTheOutside) {
    // BG0 red, BG1 green (both priority 0), backdrop black. WIN0 shows BG0 on
    // 10..19, WIN1 BG1 on 15..29, the OBJ window (an 8-wide object at 40) both,
    // outside nothing.
    VideoState s = obj_window_state();
    s.colour(1, 0x001F);
    s.colour(2, 0x03E0);
    s.solid_tile4(0, 1, 1);
    s.solid_tile4(0, 2, 2);
    s.text_bg(0, 0, 30, 1);
    s.text_bg(1, 0, 31, 2);
    s.reg16(0x40, edges(10, 20));
    s.reg16(0x42, edges(15, 30));
    s.reg16(0x44, edges(0, 160));
    s.reg16(0x46, edges(3, 0));  // bottom above top: to line 159
    s.reg16(0x48, 0x0201);
    s.reg16(0x4A, 0x0300);
    s.set_obj(0, 0x0800, 40, 600);
    s.dispcnt |= 0xF000;
    const Rgb K{0, 0, 0}, R{255, 0, 0}, G{0, 255, 0};
    s.compose(5);
    const struct {
        int x;
        Rgb c;
    } at[] = {{9, K}, {10, R}, {19, R}, {20, G}, {29, G}, {30, K}, {39, K}, {40, R}, {47, R}, {48, K}, {239, K}};
    for (const auto& p : at) EXPECT_EQ(s.px(5, p.x), p.c) << "x " << p.x;
    // Line 2 lies above WIN1: only WIN0 and the outside.
    s.compose(2);
    EXPECT_EQ(s.px(2, 20), K);
    EXPECT_EQ(s.px(2, 15), R);
}

}  // namespace
