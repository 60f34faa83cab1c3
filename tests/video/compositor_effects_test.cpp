// Colour effects and windows of the plain compositor. Expected colours are
// worked out by hand from the console's arithmetic.
#include <gtest/gtest.h>

#include "video_fixture.h"

namespace {

using video_test::Rgb;
using video_test::VideoState;

// Checks the colour arithmetic directly through tables of inputs, then through scenes drawn one
// line at a time. A scene is a VideoState holding palette colours, solid tiles, map entries and
// register values; compose(line) draws that line into its frame and px(line, x) reads a pixel
// back. A pixel must be read from a line composed after the last register change, or it shows the
// older result. Builder functions return a ready scene by value, and the tests then set the effect
// or window registers they need.
constexpr std::uint16_t kRed = 0x001F;    // (255, 0, 0)
constexpr std::uint16_t kGreen = 0x03E0;  // (0, 255, 0)
constexpr std::uint16_t kBlue = 0x7C00;   // (0, 0, 255)
constexpr std::uint16_t kGrey = 0x4210;   // r16 g16 b16 = (132, 132, 132)
constexpr Rgb kRedRgb{255, 0, 0};
constexpr Rgb kGreenRgb{0, 255, 0};
constexpr Rgb kGreyRgb{132, 132, 132};

// The weights eva and evb count in sixteenths. Bit 15 of an input is the low bit of a 6-bit green,
// so inputs may set it, while the expected result has it clear.
struct BlendCase {
    std::uint16_t a, b;
    std::uint32_t eva, evb;
    std::uint16_t expected;
};

TEST(BlendTest, AlphaBlendRoundsClampsAndUsesSixBitGreen) {
    // A channel is (a * eva + b * evb + 8) >> 4, held to its maximum: 31 and 0 at weights 8 and 8
    // give 256 >> 4 = 16. The row with 0x0010 and EVA 31 proves the weight limit, since an
    // unlimited weight would give 31 instead of 16; full red at EVA 20 would saturate at 31 either
    // way.
    const BlendCase cases[] = {
        {0x7FFF, 0x7FFF, 8, 8, 0x7FFF},   {0x001F, 0x7C00, 8, 8, 0x4010},  // r16 b16
        {0x1694, 0x29EF, 16, 16, 0x3FFF},  // r 20+15 -> 31, g6 40+30 -> 63 -> 31, b 5+10 = 15
        {0x000A, 0x000A, 16, 16, 0x0014},  // weights summing past 16 are not limited
        {0x8000, 0x0000, 16, 0, 0x0000},   // 6-bit green 1 halved away
        {0x8000, 0x8000, 16, 16, 0x0020},  // 1 + 1 = 2 -> green 1
        {0x001F, 0x0000, 20, 0, 0x001F},   // EVA above 16 acts as 16
        {0x0010, 0x0000, 31, 0, 0x0010},  {0x0001, 0x0000, 7, 0, 0x0000},  // (7 + 8) >> 4
        {0x0001, 0x0000, 8, 0, 0x0001},                                    // (8 + 8) >> 4
        {0xFFFF, 0x0000, 16, 0, 0x7FFF},                                   // bit 15 never set in the result
    };
    for (const BlendCase& c : cases)
        EXPECT_EQ(gba::blend_bgr555(c.a, c.b, c.eva, c.evb), c.expected)
            << std::hex << c.a << " " << c.b << " " << std::dec << c.eva << "/" << c.evb;
}

struct BrightCase {
    bool brighten;
    std::uint16_t colour;
    std::uint32_t evy;
    std::uint16_t expected;
};

TEST(BlendTest, BrightenAndDarkenRoundAsTheConsole) {
    // Brightening adds ((max - c) * evy + 8) >> 4, but darkening subtracts (c * evy + 7) >> 4.
    // White darkened by 8 tells the two roundings apart: (31 * 8 + 7) >> 4 = 15 leaves 16, where
    // adding 8 would leave 15.
    const BrightCase cases[] = {
        {true, 0x0000, 16, 0x7FFF},  {true, 0x4210, 4, 0x5294},   // 16 + ((15*4+8)>>4) = 20; g6 32 + ((31*4+8)>>4) = 40
        {true, 0x8000, 0, 0x0000},                                // bit 15 dropped
        {true, 0x7FFF, 5, 0x7FFF},   {false, 0x7FFF, 8, 0x41F0},  // r 31-15 = 16, g6 62-31 = 31 -> 15
        {false, 0xFFFF, 8, 0x4210},                               // g6 63-31 = 32 -> 16
        {false, 0x7FFF, 16, 0x0000}, {false, 0x4210, 4, 0x318C},  // 16 - ((64+7)>>4) = 12; g6 32 - 8 = 24 -> 12
    };
    for (const BrightCase& c : cases) {
        const std::uint16_t got =
            c.brighten ? gba::brighten_bgr555(c.colour, c.evy) : gba::darken_bgr555(c.colour, c.evy);
        EXPECT_EQ(got, c.expected) << (c.brighten ? "brighten " : "darken ") << std::hex << c.colour;
    }
}

TEST(BlendTest, ChannelsWidenWithTheirTopBits) {
    const std::pair<std::uint32_t, std::uint8_t> cases[] = {{0, 0}, {1, 8}, {5, 41}, {15, 123}, {16, 132}, {31, 255}};
    // The upper bits are repeated below the value, (c << 3) | (c >> 2), so 31 reaches 255 and 5
    // becomes 40 + 1 = 41.
    for (auto [c, expected] : cases) EXPECT_EQ(gba::expand_channel(c), expected) << c;
}

// BLDCNT bits 6 and 7 choose the effect (0x40 alpha, 0x80 brighten, 0xC0 darken) and bit 5 makes
// the backdrop a first target, so 0xA0 brightens it and 0x80 alone does not.
struct BackdropCase {
    std::uint16_t backdrop;
    std::uint16_t bldcnt;
    std::uint16_t bldy;
    Rgb expected;
};

TEST(CompositorEffectsTest, BackdropBrightnessFollowsBldcntAndBldy) {
    const BackdropCase cases[] = {
        {0x0000, 0x00A0, 8, {132, 132, 132}},   // brighten, backdrop first target
        {0x7FFF, 0x00E0, 8, {132, 123, 132}},   // darken: green works at 6 bits
        {0xFFFF, 0x00E0, 8, {132, 132, 132}},   // bit 15 is green's low bit
        {0x0000, 0x00A0, 31, {255, 255, 255}},  // BLDY above 16 acts as 16
        {0x4210, 0x0080, 8, {132, 132, 132}},   // backdrop not a first target
        {0x4210, 0x00A0, 0, {132, 132, 132}},   // EVY 0
        {0x4210, 0x00A0, 4, {165, 165, 165}},  {0x4210, 0x00E0, 4, {99, 99, 99}},
        {0x4210, 0x0060, 8, {132, 132, 132}},  // alpha mode with nothing behind
    };
    for (const BackdropCase& c : cases) {
        VideoState v;
        v.colour(0, c.backdrop);
        v.reg16(0x50, c.bldcnt);
        v.reg16(0x54, c.bldy);
        v.compose(33);
        EXPECT_EQ(v.px(33, 0), c.expected) << std::hex << c.backdrop << " " << c.bldcnt;
        EXPECT_EQ(v.px(33, 239), c.expected);
    }
}

TEST(CompositorEffectsTest, LinesOutsideThePictureWriteNothing) {
    VideoState v;
    v.colour(0, kGrey);
    const std::vector<std::uint8_t> before = v.frame;
    v.compose(160);
    v.compose(-1);
    v.compose(1000);
    EXPECT_EQ(v.frame, before);
}

TEST(CompositorEffectsTest, ForcedBlankGivesWhiteRow) {
    VideoState v;
    v.colour(0, kGrey);
    v.text_bg(0, 0, 31, 1);
    v.solid_tile4(0, 1, 1);
    v.colour(1, kRed);
    v.dispcnt |= 0x80;
    v.compose(5);
    for (int i = 0; i < 720; ++i) ASSERT_EQ(v.frame[5 * 720 + i], 0xFF) << i;
    EXPECT_EQ(v.frame[4 * 720], 0xAB) << "other rows untouched";
    EXPECT_EQ(v.frame[6 * 720], 0xAB);
}

// BG0 (palette 1) at priority 0 over BG1 (palette 2) at priority 1.
VideoState two_backgrounds(std::uint16_t top, std::uint16_t bottom) {
    VideoState v;
    v.colour(0, kGrey);
    v.colour(1, top);
    v.colour(2, bottom);
    v.solid_tile4(0, 1, 1);
    v.solid_tile4(0, 2, 2);
    // The maps go to blocks 31 and 30, far above tiles 1 and 2 at the start of VRAM, so maps and
    // tiles do not overwrite each other.
    v.text_bg(0, 0, 31, 1);
    v.text_bg(1, 1, 30, 2);
    return v;
}

TEST(CompositorEffectsTest, AlphaBlendOfTwoBackgrounds) {
    VideoState v = two_backgrounds(0x1694, 0x29EF);
    v.reg16(0x50, 0x0241);  // BG0 first, BG1 second, alpha
    v.reg16(0x52, 0x1010);
    v.compose(10);
    EXPECT_EQ(v.px(10, 0), (Rgb{255, 255, 123}));
    EXPECT_EQ(v.px(10, 239), (Rgb{255, 255, 123}));

    v.reg16(0x50, 0x0041);  // BG1 is no second target: BG0 as it is
    v.compose(10);
    EXPECT_EQ(v.px(10, 0), (Rgb{165, 165, 41}));

    VideoState w = two_backgrounds(kRed, kBlue);
    w.reg16(0x50, 0x0241);
    w.reg16(0x52, 0x0808);
    w.compose(0);
    EXPECT_EQ(w.px(0, 100), (Rgb{132, 0, 132}));
}

TEST(CompositorEffectsTest, BackgroundBrightnessOnlyForFirstTargets) {
    VideoState v = two_backgrounds(0x4210, kRed);
    v.reg16(0x50, 0x00C1);  // darken BG0
    v.reg16(0x54, 4);
    v.compose(3);
    EXPECT_EQ(v.px(3, 7), (Rgb{99, 99, 99}));
    // If the target bits were matched against every layer present instead of the topmost one, the
    // grey would darken here too.
    v.reg16(0x50, 0x00C2);  // darken BG1, which is hidden behind BG0
    v.compose(3);
    EXPECT_EQ(v.px(3, 7), kGreyRgb);
}

// A 16 x 8 object at (20, 10) with palette 257 over BG0 (palette 1).
VideoState object_over_background(std::uint16_t attr0_mode) {
    VideoState v;
    v.colour(0, kGrey);
    v.colour(1, kBlue);
    v.solid_tile4(0, 1, 1);
    v.text_bg(0, 0, 31, 1);
    v.colour(257, kRed);
    v.solid_tile4(0x10000, 0, 1);
    v.solid_tile4(0x10000, 1, 1);
    // 0x4000 is the wide shape, two tiles across at size 0, which is why tiles 0 and 1 are both
    // filled. Attribute 2 is 0, so the object shares priority 0 with BG0 and still lies in front
    // of it.
    v.set_obj(0, static_cast<std::uint16_t>(10 | attr0_mode | 0x4000), 20, 0);
    v.dispcnt |= 0x1000;
    return v;
}

struct ObjectEffectCase {
    const char* what;
    std::uint16_t attr0_mode;
    std::uint16_t bldcnt, bldalpha, bldy;
    Rgb expected;
};

TEST(CompositorEffectsTest, ObjectsTakePartInEffectsOnlyWhenSemiTransparent) {
    // A semi-transparent object blends when the layer below is a second target, even with the mode
    // bits at 0: BLDCNT 0x0100 gives half red and half blue. With no second target below, the
    // brightness modes act on it although bit 4 is clear, so EVY 16 gives full black or white.
    const ObjectEffectCase cases[] = {
        {"semi-transparent, mode 0, BG second target", 0x0400, 0x0100, 0x0808, 0, {132, 0, 132}},
        {"semi-transparent, alpha mode", 0x0400, 0x0140, 0x0808, 0, {132, 0, 132}},
        {"normal object with BLDCNT bit 4, alpha mode", 0x0000, 0x0150, 0x0808, 0, kRedRgb},
        {"normal object with BLDCNT bit 4, darken", 0x0000, 0x00D0, 0, 16, kRedRgb},
        {"semi-transparent, nothing to blend with, darken 16", 0x0400, 0x00C0, 0, 16, {0, 0, 0}},
        {"semi-transparent, nothing to blend with, brighten 16", 0x0400, 0x0080, 0, 16, {255, 255, 255}},
        {"semi-transparent, no second target, mode 0", 0x0400, 0x0000, 0x0808, 0, kRedRgb},
    };
    for (const ObjectEffectCase& c : cases) {
        VideoState v = object_over_background(c.attr0_mode);
        v.reg16(0x50, c.bldcnt);
        v.reg16(0x52, c.bldalpha);
        v.reg16(0x54, c.bldy);
        v.compose(12);
        EXPECT_EQ(v.px(12, 20), c.expected) << c.what;
        EXPECT_EQ(v.px(12, 19), (Rgb{0, 0, 255})) << c.what << ": BG beside the object";
    }
}

// Both objects cover the same place at equal priority, so object 0 wins by its index. The blue
// object under it must not serve as the blend partner although BLDCNT bit 12 is set; a blend would
// give (132, 0, 132).
TEST(CompositorEffectsTest, SemiTransparentObjectOverObjectIsNotBlended) {
    VideoState v;
    v.colour(0, kGrey);
    v.colour(257, kRed);
    v.colour(258, kBlue);
    v.solid_tile4(0x10000, 0, 1);
    v.solid_tile4(0x10000, 1, 2);
    v.set_obj(0, 10 | 0x0400, 20, 0);  // semi-transparent, in front
    v.set_obj(1, 10, 20, 1);
    v.dispcnt = 0x1000;
    v.reg16(0x50, 0x1000);  // objects are second targets
    v.reg16(0x52, 0x0808);
    v.compose(12);
    EXPECT_EQ(v.px(12, 20), kRedRgb);
}

TEST(CompositorEffectsTest, WindowWithoutEffectsBitStopsTheBlend) {
    VideoState v = object_over_background(0x0400);
    v.reg16(0x50, 0x0100);
    v.reg16(0x52, 0x0808);
    v.dispcnt |= 0x2000;
    v.reg16(0x40, 0x00F0);  // WIN0 columns 0..239
    v.reg16(0x44, 0x00A0);  // lines 0..159
    v.reg16(0x48, 0x001F);  // everything but effects
    v.compose(12);
    EXPECT_EQ(v.px(12, 20), kRedRgb);
}

// BG0 (red, priority 0) and BG1 (green, priority 1) with windows.
VideoState windowed() {
    VideoState v = two_backgrounds(kRed, kGreen);
    v.reg16(0x4A, 0x0000);  // outside: nothing
    return v;
}

TEST(CompositorEffectsTest, WindowEdgesClampAndNeverWrap) {
    VideoState v = windowed();
    v.dispcnt |= 0x2000;
    // The high byte is the first column or line, the low byte the one past the last. An end below
    // the start is taken as the screen edge, so columns 0..99 stay outside.
    v.reg16(0x40, 0x6400);  // left 100, right 0 -> 100..239
    v.reg16(0x44, 0x640A);  // top 100, bottom 10 -> lines 100..159
    v.reg16(0x48, 0x0001);
    const struct {
        int line, x;
        Rgb expected;
    } cases[] = {
        {100, 99, kGreyRgb}, {100, 100, kRedRgb}, {100, 239, kRedRgb}, {159, 150, kRedRgb},
        {99, 150, kGreyRgb}, {50, 150, kGreyRgb}, {5, 0, kGreyRgb},
    };
    for (const auto& c : cases) {
        v.compose(c.line);
        EXPECT_EQ(v.px(c.line, c.x), c.expected) << "line " << c.line << " x " << c.x;
    }

    v.reg16(0x40, 0x5050);  // equal edges: empty
    v.reg16(0x44, 0x00A0);
    v.compose(20);
    EXPECT_EQ(v.px(20, 80), kGreyRgb);
}

TEST(CompositorEffectsTest, Win0BeforeWin1BeforeOutside) {
    VideoState v = windowed();
    v.dispcnt |= 0x6000;
    v.reg16(0x40, 0x0A15);  // WIN0 columns 10..20
    v.reg16(0x42, 0x0F1F);  // WIN1 columns 15..30
    v.reg16(0x44, 0x00A0);
    v.reg16(0x46, 0x00A0);
    // Column 18 lies in both windows and column 21 just past WIN0, so red and then green there
    // show that WIN0 decides the overlap and WIN1 takes over beyond it.
    v.reg16(0x48, 0x0201);  // WIN0: BG0, WIN1: BG1
    v.compose(40);
    EXPECT_EQ(v.px(40, 9), kGreyRgb);
    EXPECT_EQ(v.px(40, 12), kRedRgb);
    EXPECT_EQ(v.px(40, 18), kRedRgb);
    EXPECT_EQ(v.px(40, 21), kGreenRgb);
    EXPECT_EQ(v.px(40, 30), kGreenRgb);
    EXPECT_EQ(v.px(40, 31), kGreyRgb);
}

TEST(CompositorEffectsTest, ObjWindowUsesWinoutHighBitsAndIsNeverDrawn) {
    VideoState v = windowed();
    v.colour(257, kBlue);
    v.solid_tile4(0x10000, 0, 1);
    v.set_obj(0, 30 | 0x0800, 40, 0);  // OBJ-window object, 8 x 8 at (40, 30)
    v.dispcnt |= 0x9000;
    v.reg16(0x4A, 0x0200);  // inside the OBJ window: BG1 only
    v.compose(33);
    EXPECT_EQ(v.px(33, 39), kGreyRgb);
    EXPECT_EQ(v.px(33, 40), kGreenRgb);
    EXPECT_EQ(v.px(33, 47), kGreenRgb);
    EXPECT_EQ(v.px(33, 48), kGreyRgb);
    v.compose(38);
    EXPECT_EQ(v.px(38, 40), kGreyRgb) << "below the object";

    // WIN0 over part of it takes precedence.
    v.dispcnt |= 0x2000;
    v.reg16(0x40, 0x282C);  // columns 40..43
    v.reg16(0x44, 0x00A0);
    v.reg16(0x48, 0x0001);
    // Column 41 is in both windows and follows WININ to BG0. Column 44, one past WIN0, is still
    // inside the object and follows the high byte of WINOUT to BG1.
    v.compose(33);
    EXPECT_EQ(v.px(33, 41), kRedRgb);
    EXPECT_EQ(v.px(33, 44), kGreenRgb);
}

}  // namespace
