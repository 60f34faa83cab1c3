// LCD colour correction: the screen models against the same models worked
// out here another way (Gaussian elimination instead of adjugates), the
// published anchor colours, and the packing into texture layouts.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "host/colour/lcd_color_lut.h"

namespace {

using corvantel::LcdColorLut;
using corvantel::LcdLutConfig;
using corvantel::ScreenProfile;

using Rgb = std::array<int, 3>;
using Mat = std::array<std::array<double, 3>, 3>;

// Solves A x = b for each column of B by elimination with partial pivoting.
Mat solve(Mat a, Mat b) {
    // Each pass clears its column above the pivot as well as below, so a ends up diagonal and
    // needs no back substitution. The same row steps run on b, which turns it into the inverse of
    // A times B. A must be invertible, as a zero pivot would divide by zero.
    for (int col = 0; col < 3; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 3; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        std::swap(a[col], a[pivot]);
        std::swap(b[col], b[pivot]);
        for (int r = 0; r < 3; ++r) {
            if (r == col) continue;
            // Taken before the inner loop because that loop starts at column 0 and overwrites
            // a[r][col], the value f is made from.
            const double f = a[r][col] / a[col][col];
            for (int k = 0; k < 3; ++k) {
                a[r][k] -= f * a[col][k];
                b[r][k] -= f * b[col][k];
            }
        }
    }
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) b[r][k] /= a[r][r];
    return b;
}

// Builds the matrix from linear RGB to XYZ for three xy chromaticities. Each column starts as one
// primary at Y = 1 and is then scaled so that RGB (1, 1, 1) lands on the white point. No y
// coordinate may be zero.
Mat primaries_to_xyz(const double xy[3][2]) {
    Mat p{};
    for (int c = 0; c < 3; ++c) {
        p[0][c] = xy[c][0] / xy[c][1];
        p[1][c] = 1.0;
        p[2][c] = (1.0 - xy[c][0] - xy[c][1]) / xy[c][1];
    }
    const double wx = 0.3127, wy = 0.329;
    Mat white{};
    white[0][0] = wx / wy;
    white[1][0] = 1.0;
    white[2][0] = (1.0 - wx - wy) / wy;
    // White sits in column 0 of an otherwise zero matrix, so only column 0 of s carries a result:
    // s[c][0] is how much of primary c goes into white.
    const Mat s = solve(p, white);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) p[r][c] *= s[c][0];
    return p;
}

// Adding 0.5 before the cast rounds to nearest: 0.26 becomes 66.3 + 0.5 and is cut to 66. Values
// below 0 give 0 and values above 1 give 255.
int to_byte(double v) { return v < 0 ? 0 : static_cast<int>(std::min(1.0, v) * 255.0 + 0.5); }

struct Model {
    double primaries[3][2];
    double gamma, luminance, black;
};

// One entry of a display model, from scratch.
Rgb model_entry(const Model& m, bool p3, int index) {
    const double srgb[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
    const double dp3[3][2] = {{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};
    // Inverse of the target matrix times the screen matrix, which takes linear screen RGB to
    // linear target RGB. Both matrices send (1, 1, 1) to the same white, so each row of the
    // product sums to 1 and a grey stays grey: unlit 0x7FFF comes out as 245 in all three
    // channels.
    const Mat conversion = solve(primaries_to_xyz(p3 ? dp3 : srgb), primaries_to_xyz(m.primaries));
    // Red is in the low five bits, green in the middle and blue on top, so 0x001F is full red and
    // 0x7C00 full blue. The blue shift has no mask, so index must stay below 0x8000.
    const int c5[3] = {index & 31, (index >> 5) & 31, index >> 10};
    double lin[3];
    for (int i = 0; i < 3; ++i) lin[i] = std::min(1.0, std::pow(c5[i] / 31.0, m.gamma) * m.luminance);
    Rgb out{};
    for (int ch = 0; ch < 3; ++ch) {
        double v = conversion[ch][0] * lin[0] + conversion[ch][1] * lin[1] + conversion[ch][2] * lin[2];
        // Colours outside the target gamut leave 0 to 1, so they are clamped before the black lift
        // maps that range to black to 1. For unlit index 0 the lift gives 0.055, the curve about
        // 0.26 and the byte is 66. Backlit black, 0.002, takes the linear part of the curve
        // instead: 0.02584, byte 7.
        v = std::clamp(v, 0.0, 1.0) * (1.0 - m.black) + m.black;
        v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
        out[ch] = to_byte(v);
    }
    return out;
}

// Works by a fourth power, a channel mix and a 1/2.2 power, with no gamut matrix or black lift.
// The mix weights sum to 305, 270 and 280 over 255, so white passes 1 until k scales it down: red
// is about 1.085 * 0.911, byte 252. The unequal sums are why white is tinted, at 252, 238, 242.
Rgb classic_entry(int index) {
    const double r = std::pow((index & 31) / 31.0, 4), g = std::pow(((index >> 5) & 31) / 31.0, 4),
                 b = std::pow((index >> 10) / 31.0, 4);
    const double k = 0.9107142857142857;
    return {to_byte(std::pow((255 * r + 50 * g) / 255, 1 / 2.2) * k),
            to_byte(std::pow((10 * r + 230 * g + 30 * b) / 255, 1 / 2.2) * k),
            to_byte(std::pow((50 * r + 10 * g + 220 * b) / 255, 1 / 2.2) * k)};
}

// 0.7 and 0.15 stand where a case's strength would go, and apply when the case gives none: gamma
// 3.32 for unlit and 2.44 for frontlit. Backlit has a plain 2.2.
const Model kUnlit{{{0.4925, 0.31}, {0.315, 0.4825}, {0.1625, 0.1925}}, 2.2 + 1.6 * 0.7, 0.91, 0.055};
const Model kFrontlit{{{0.4925, 0.31}, {0.315, 0.4825}, {0.1625, 0.1925}}, 2.2 + 1.6 * 0.15, 0.91, 0.03};
const Model kBacklit{{{0.6191, 0.3454}, {0.3269, 0.6003}, {0.1436, 0.0893}}, 2.2, 0.935, 0.002};

// The table holds three bytes per entry, red first. index must be below 32768 and the table must
// exist, which it does not for the raw profile.
Rgb table_entry(const LcdColorLut& lut, int index) {
    const std::uint8_t* e = lut.rgb_table() + index * 3;
    return {e[0], e[1], e[2]};
}

// A negative strength leaves the profile at its own default. Gamut 0 is sRGB and 1 is Display P3;
// order 0 makes no packed table, 1 packs for ARGB and 2 for ABGR.
LcdColorLut built(ScreenProfile profile, double strength = -1.0, int gamut = 0, int order = 0) {
    LcdColorLut lut;
    LcdLutConfig config;
    config.profile = profile;
    config.strength = strength;
    config.target_gamut = gamut;
    LcdColorLut::build(&lut, config, order);
    return lut;
}

struct ProfileCase {
    const char* name;
    ScreenProfile profile;
    double strength;
    int gamut;
    Model model;  // unused for classic
};

class ColourTableTest : public testing::TestWithParam<ProfileCase> {};

// Every one of the 32768 entries; an entry sitting on a rounding edge may
// come out one step apart between the two ways of computing it.
TEST_P(ColourTableTest, EveryEntryMatchesTheModel) {
    const ProfileCase& c = GetParam();
    const LcdColorLut lut = built(c.profile, c.strength, c.gamut);
    ASSERT_NE(lut.rgb_table(), nullptr);
    EXPECT_FALSE(lut.identity());
    Model model = c.model;
    // Strength changes the gamma alone and is capped at 1, so the 3.0 case expects 3.8 and not
    // 7.0. A negative strength keeps the gamma already in the model.
    if (c.strength >= 0) model.gamma = 2.2 + 1.6 * std::min(c.strength, 1.0);
    int off_by_one = 0;
    for (int i = 0; i < 32768; ++i) {
        const Rgb want = c.profile == ScreenProfile::classic ? classic_entry(i) : model_entry(model, c.gamut == 1, i);
        const Rgb got = table_entry(lut, i);
        for (int ch = 0; ch < 3; ++ch) {
            ASSERT_LE(std::abs(got[ch] - want[ch]), 1) << "entry " << i << " channel " << ch;
            off_by_one += got[ch] != want[ch];
        }
    }
    // Out of 98304 channel values. Without this limit a table that was one step off throughout
    // would pass the check inside the loop.
    EXPECT_LT(off_by_one, 20);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ColourTableTest,
                         testing::Values(ProfileCase{"Unlit", ScreenProfile::unlit, -1.0, 0, kUnlit},
                                         ProfileCase{"UnlitFullStrength", ScreenProfile::unlit, 3.0, 0, kUnlit},
                                         ProfileCase{"Frontlit", ScreenProfile::frontlit, -1.0, 0, kFrontlit},
                                         ProfileCase{"FrontlitDisplayP3", ScreenProfile::frontlit, -1.0, 1, kFrontlit},
                                         ProfileCase{"Backlit", ScreenProfile::backlit, -1.0, 0, kBacklit},
                                         ProfileCase{"Classic", ScreenProfile::classic, -1.0, 0, kBacklit}),
                         [](const testing::TestParamInfo<ProfileCase>& info) { return std::string(info.param.name); });

TEST(ColourTableAnchors, KnownColoursOfEachScreen) {
    struct Anchor {
        ScreenProfile profile;
        int index;
        Rgb want;
    };
    // Compared exactly, with no one-step allowance, and written as plain numbers, so a mistake
    // shared by the table and the model functions above still shows. 0x4210 is 16 in each of the
    // three fields, a middle grey.
    const Anchor anchors[] = {
        {ScreenProfile::unlit, 0, {66, 66, 66}},
        {ScreenProfile::unlit, 0x7FFF, {245, 245, 245}},
        {ScreenProfile::unlit, 0x001F, {236, 105, 120}},
        {ScreenProfile::frontlit, 0, {48, 48, 48}},
        {ScreenProfile::frontlit, 0x7FFF, {245, 245, 245}},
        {ScreenProfile::backlit, 0, {7, 7, 7}},
        {ScreenProfile::backlit, 0x7FFF, {248, 248, 248}},
        {ScreenProfile::backlit, 0x7C00, {7, 77, 251}},
        {ScreenProfile::classic, 0, {0, 0, 0}},
        {ScreenProfile::classic, 0x7FFF, {252, 238, 242}},
        {ScreenProfile::classic, 0x4210, {76, 72, 73}},
    };
    for (const Anchor& a : anchors) {
        const LcdColorLut lut = built(a.profile);
        EXPECT_EQ(table_entry(lut, a.index), a.want)
            << "profile " << static_cast<int>(a.profile) << " index 0x" << std::hex << a.index;
    }
}

TEST(ColourTableNames, OnlyExactNamesAreProfiles) {
    struct Name {
        const char* text;
        bool ok;
        ScreenProfile profile;
    };
    const Name names[] = {{"raw", true, ScreenProfile::raw},
                          {"unlit", true, ScreenProfile::unlit},
                          {"frontlit", true, ScreenProfile::frontlit},
                          {"backlit", true, ScreenProfile::backlit},
                          {"classic", true, ScreenProfile::classic},
                          {"Classic", false, {}},
                          {"BACKLIT", false, {}},
                          {"", false, {}},
                          {"unlit ", false, {}},
                          {"frontli", false, {}}};
    for (const Name& n : names) {
        // Set beforehand so that a rejected name can be seen to leave the output as it was.
        ScreenProfile p = ScreenProfile::backlit;
        EXPECT_EQ(corvantel::parse_screen_profile(n.text, std::strlen(n.text), &p), n.ok) << n.text;
        EXPECT_EQ(p, n.ok ? n.profile : ScreenProfile::backlit) << n.text;
    }
}

// Frame pixels are 8-bit expansions; the low three bits do not pick a
// different entry.
std::vector<std::uint8_t> sample_frame() {
    std::vector<std::uint8_t> px;
    // Chosen around the five-bit steps: 0x00 and 0x07 both reduce to 0, 0x80 and 0x87 to 16, 0xF8
    // and 0xFF to 31, while 0x08 is the first value to reach 1.
    const std::uint8_t values[] = {0x00, 0x07, 0x08, 0x80, 0x87, 0xF8, 0xFF, 0x3C};
    for (std::uint8_t r : values)
        for (std::uint8_t g : values)
            for (std::uint8_t b : values) px.insert(px.end(), {r, g, b});
    return px;  // 512 pixels
}

TEST(ColourTablePacking, RawCopiesAndRepacksThePixelsThemselves) {
    // Order 1 is asked for, yet no packed table is expected, because raw has no colour table to
    // pack. Pixels must keep all eight bits here: 0x07 stays 0x07 instead of falling to the entry
    // for 0.
    const LcdColorLut lut = built(ScreenProfile::raw, -1.0, 0, 1);
    EXPECT_TRUE(lut.identity());
    EXPECT_EQ(lut.rgb_table(), nullptr);
    EXPECT_EQ(lut.packed_table(), nullptr);
    const std::vector<std::uint8_t> frame = sample_frame();
    std::vector<std::uint8_t> copy(frame.size());
    corvantel::lcd_apply_lut_rgb24(&lut, frame.data(), copy.data(), 512, 1);
    EXPECT_EQ(copy, frame);
    std::vector<std::uint32_t> argb(512), abgr(512);
    LcdColorLut::pack_frame(&lut, frame.data(), argb.data(), 32, 16, false);
    LcdColorLut::pack_frame(&lut, frame.data(), abgr.data(), 32, 16, true);
    for (int i = 0; i < 512; ++i) {
        const std::uint32_t r = frame[i * 3], g = frame[i * 3 + 1], b = frame[i * 3 + 2];
        ASSERT_EQ(argb[i], 0xFF000000u | r << 16 | g << 8 | b) << i;
        ASSERT_EQ(abgr[i], 0xFF000000u | b << 16 | g << 8 | r) << i;
    }
}

// Both layouts, from a table packed for ARGB (so an ABGR frame must take
// the per-pixel path) and one packed for ABGR.
TEST(ColourTablePacking, EveryPathGivesTheTableColourInTheAskedLayout) {
    const std::vector<std::uint8_t> frame = sample_frame();
    for (const int order : {0, 1, 2}) {
        // Three orders against two output layouts give six combinations. The expected colour is
        // read from the table itself, so this checks packing and lookup; the colours are checked
        // by ColourTableTest.
        const LcdColorLut lut = built(ScreenProfile::backlit, -1.0, 0, order);
        EXPECT_EQ(lut.packed_order(), order);
        EXPECT_EQ(lut.packed_table() != nullptr, order != 0);
        std::vector<std::uint8_t> mapped(frame.size());
        corvantel::lcd_apply_lut_rgb24(&lut, frame.data(), mapped.data(), 16, 32);
        for (const bool blue_first : {false, true}) {
            std::vector<std::uint32_t> out(512);
            LcdColorLut::pack_frame(&lut, frame.data(), out.data(), 16, 32, blue_first);
            for (int i = 0; i < 512; ++i) {
                // For example 0x80, 0x08, 0xFF reduce to 16, 1 and 31, and 16 + 32 + 31744 is
                // index 0x7C30.
                const int index = frame[i * 3] >> 3 | (frame[i * 3 + 1] >> 3) << 5 | (frame[i * 3 + 2] >> 3) << 10;
                const Rgb e = table_entry(lut, index);
                ASSERT_EQ(mapped[i * 3], e[0]);
                ASSERT_EQ(mapped[i * 3 + 1], e[1]);
                ASSERT_EQ(mapped[i * 3 + 2], e[2]);
                const std::uint32_t want = blue_first ? 0xFF000000u | e[2] << 16 | e[1] << 8 | e[0]
                                                      : 0xFF000000u | e[0] << 16 | e[1] << 8 | e[2];
                ASSERT_EQ(out[i], want) << "order " << order << " abgr " << blue_first << " pixel " << i;
            }
        }
    }
}

TEST(ColourTablePacking, SetPackingNeedsATableAndAnOrder) {
    LcdColorLut raw = built(ScreenProfile::raw);
    raw.set_packing(2);
    EXPECT_EQ(raw.packed_table(), nullptr);
    LcdColorLut lut = built(ScreenProfile::unlit);
    // Order 0 must leave the table unpacked; order 2 then packs the colours already built, with no
    // second call to build.
    lut.set_packing(0);
    EXPECT_EQ(lut.packed_table(), nullptr);
    lut.set_packing(2);
    ASSERT_NE(lut.packed_table(), nullptr);
    const Rgb white = table_entry(lut, 0x7FFF);
    EXPECT_EQ(lut.packed_table()[0x7FFF], 0xFF000000u | white[2] << 16 | white[1] << 8 | white[0]);
}

TEST(ColourTablePacking, ApplyInPlaceMapsEveryPixel) {
    const LcdColorLut lut = built(ScreenProfile::classic);
    std::vector<std::uint8_t> frame = sample_frame();
    // Source and destination are the same buffer below, so the indices have to come from this
    // copy; afterwards frame holds mapped colours.
    const std::vector<std::uint8_t> before = frame;
    corvantel::lcd_apply_lut_rgb24(&lut, frame.data(), frame.data(), 512, 1);
    for (int i = 0; i < 512; ++i) {
        const int index = before[i * 3] >> 3 | (before[i * 3 + 1] >> 3) << 5 | (before[i * 3 + 2] >> 3) << 10;
        const Rgb want = classic_entry(index);
        ASSERT_EQ((Rgb{frame[i * 3], frame[i * 3 + 1], frame[i * 3 + 2]}), want) << i;
    }
}

}  // namespace
