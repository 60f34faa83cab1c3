// The extended (widescreen) and plug-in compositors: identity with the plain
// compositor at 240 columns, and hand-computed pixels for the margin rules,
// the view hooks, the overlay row, the backdrop hook and the plug-in records.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "gba/ppu/compositor.h"
#include "gba/ppu/compositor_variants.h"
#include "gba/ppu/compositor_wide.h"
#include "gba/ppu/plugin_layer.h"
#include "gba/ppu/ppu_hooks.h"
#include "random_scene.h"
#include "video_fixture.h"

namespace {

using video_test::Rgb;
using video_test::VideoState;

// Splits a BGR555 colour into red (bits 0-4), green (5-9) and blue (10-14). The shifts leave the
// higher fields in place, so each channel depends on expand_channel using the low five bits alone.
// 0x03E0 gives 0 for red, 31 expanded for green and 0 for blue.
Rgb rgb(std::uint16_t c) { return {gba::expand_channel(c), gba::expand_channel(c >> 5), gba::expand_channel(c >> 10)}; }
constexpr Rgb kBlack{0, 0, 0};

// The hooks, view flags and plug-in records are globals shared by the whole test process. Whatever
// one test leaves set would change the rows of the next, so plain TEST cases call this themselves
// and the fixture calls it around each test.
void clear_all_hooks() {
    gba::clear_ppu_session_hooks();
    gba::clear_ppu_plugin_layers();
    gba::unregister_ppu_span_provider();
    gba::g_ppu_obj_y_attr_hook = nullptr;
    gba::g_ppu_backdrop_hook = nullptr;
}

// Holds one video state and one RGB output buffer. view() has to run before draw() or at(),
// because it sizes the buffer and fixes the geometry that both of them use; until then the buffer
// is empty.
class WideCompositorTest : public ::testing::Test {
protected:
    void SetUp() override { clear_all_hooks(); }
    // Clearing here as well as in SetUp covers tests that stop early at a failed ASSERT: TearDown
    // still runs, so their hooks don't outlive them.
    void TearDown() override { clear_all_hooks(); }

    VideoState s;
    std::uint32_t width = 240;
    std::int32_t left = 0, top = 0;
    std::vector<std::uint8_t> buf;

    void view(std::uint32_t w, std::int32_t l, std::int32_t t = 0) {
        width = w;
        left = l;
        top = t;
        // Eight spare rows follow the last margin row. Refilling with 0xAB drops whatever an
        // earlier view drew, so a pixel the compositor skips can't pass as an old result.
        buf.assign(std::size_t{w} * (160 + 2 * t + 8) * 3, 0xAB);
    }
    // Draws one line into its place in the buffer and returns the flag the compositor reports for
    // that row. The line may be negative, down to -top.
    bool draw(std::int32_t line, gba::GbaHighResolutionFrame* hd = nullptr) {
        bool flag = false;
        gba::compose_line_wide(buf.data(), line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data(),
                               width, left, top, hd, &flag);
        return flag;
    }
    // Column c of the wide row at native line `line`.
    Rgb at(std::int32_t line, std::int32_t c) const {
        // Buffer row 0 is line -top, so line + top must not be negative: the cast to size_t would
        // turn it into a huge offset. With width 288 and top 2, at(-1, 5) reads byte (1 * 288 + 5)
        // * 3 = 879.
        const std::uint8_t* p = buf.data() + ((std::size_t(line + top)) * width + std::size_t(c)) * 3;
        return {p[0], p[1], p[2]};
    }
    // BG0 over the whole map in colour 1 (0x001F), backdrop 0x7C00.
    void red_bg0() {
        // Three outcomes stay distinguishable in the tests built on this: red is BG0, blue is the
        // backdrop seen where BG0 is masked out, and black is a blanked margin or row.
        s.colour(0, 0x7C00);
        s.colour(1, 0x001F);
        s.solid_tile4(0, 1, 1);
        s.text_bg(0, 0, 8, 0x0001);
    }
};

TEST(WideCompositorIdentity, Width240WithoutHooksMatchesPlainCompositor) {
    clear_all_hooks();
    std::vector<std::uint8_t> wide(240 * 160 * 3), plain(240 * 160 * 3);
    for (std::uint32_t seed = 1; seed <= 2000; ++seed) {
        video_test::Rng rng(seed);
        const video_test::Scene sc = video_test::random_scene(rng);
        for (std::int32_t line = 0; line < 160; ++line) {
            bool flag = false;
            gba::compose_line_wide(wide.data(), line, sc.dispcnt, sc.io.data(), sc.vram.data(), sc.oam.data(),
                                   sc.palette.data(), 240, 0, 0, nullptr, &flag);
            gba::compose_line_native(plain.data(), line, sc.dispcnt, sc.io.data(), sc.vram.data(), sc.oam.data(),
                                     sc.palette.data());
            // With no hook set and no margins, every row must also be reported as a console row,
            // not just look like one.
            ASSERT_TRUE(flag) << "seed " << seed << " line " << line;
        }
        if (wide != plain) {
            std::size_t i = 0;
            while (wide[i] == plain[i]) ++i;
            FAIL() << "seed " << seed << " line " << i / 720 << " column " << (i % 720) / 3 << " dispcnt 0x" << std::hex
                   << sc.dispcnt;
        }
    }
}

// Without hooks a visible row is drawn in three parts (the plain compositor in
// the middle, each margin on its own); the whole-row build is the reference.
TEST(WideCompositorIdentity, UnhookedWideRowsMatchTheWholeRowBuild) {
    clear_all_hooks();
    struct View {
        std::uint32_t width;
        std::int32_t left;
    };
    // The views include lopsided ones: {241, 1} and {288, 48} have no right margin, {288, 0} has
    // no left one, and {400, 100} has 100 columns on the left and 60 on the right.
    const View views[] = {{288, 24}, {384, 72}, {480, 120}, {241, 1}, {288, 0}, {288, 48}, {400, 100}};
    for (const View& v : views) {
        SCOPED_TRACE(v.width);
        SCOPED_TRACE(v.left);
        const std::size_t row = std::size_t{v.width} * 3;
        // 162 rows hold lines -1 to 160: the picture plus one margin row above and one below,
        // matching the top of 1 passed to both calls.
        std::vector<std::uint8_t> split(row * 162), whole(row * 162);
        for (std::uint32_t seed = 1; seed <= 150; ++seed) {
            video_test::Rng rng(seed);
            const video_test::Scene sc = video_test::random_scene(rng);
            for (std::int32_t line = -1; line <= 160; ++line) {
                // Both flags start true, so if one build clears its flag and the other leaves it
                // untouched, the comparison below fails.
                bool split_flag = true, whole_flag = true;
                gba::compose_line_wide(split.data(), line, sc.dispcnt, sc.io.data(), sc.vram.data(), sc.oam.data(),
                                       sc.palette.data(), v.width, v.left, 1, nullptr, &split_flag);
                gba::compose_line_extended(whole.data(), line, sc.dispcnt, sc.io.data(), sc.vram.data(), sc.oam.data(),
                                           sc.palette.data(), v.width, v.left, 1, &whole_flag);
                ASSERT_EQ(split_flag, whole_flag) << "seed " << seed << " line " << line;
            }
            if (split != whole) {
                std::size_t i = 0;
                while (split[i] == whole[i]) ++i;
                // Row 0 of the buffer is line -1, hence the - 1. The signed cast comes first so
                // that a mismatch in row 0 prints -1 and not a huge unsigned number.
                FAIL() << "seed " << seed << " line " << static_cast<std::int64_t>(i / row) - 1 << " column "
                       << (i % row) / 3 << " dispcnt 0x" << std::hex << sc.dispcnt;
            }
        }
    }
}

// Both instruction-set builds of the one-pass wide row against the whole-row
// build, at widths that are no multiple of 16 (the row's last columns are
// stored on their own) and with the native picture off centre; nothing is
// written outside the row.
TEST(WideCompositorIdentity, BothBuildsOfTheOnePassRowMatchTheWholeRowBuild) {
    clear_all_hooks();
    using WideFn = void (*)(std::uint8_t*, std::int32_t, std::int32_t, bool, std::int32_t, std::uint16_t,
                            const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*);
    std::vector<WideFn> builds = {gba::compositor_detail::compose_wide_row_native_base};
    // The AVX2 build may only be called on a processor that has those instructions; elsewhere the
    // base build is tested alone.
    if (gba::compositor_detail::avx2_available())
        builds.push_back(gba::compositor_detail::compose_wide_row_native_avx2);
    struct View {
        std::int32_t width, left;
    };
    // The widths leave different remainders over 16: 241 leaves 1, 263 leaves 7, 479 leaves 15,
    // while 480 divides evenly. The left offsets cover a missing left margin (480, 0) and a
    // missing right one (479, 239), where 239 + 240 already fills the row.
    const View views[] = {{241, 0},  {242, 1},   {245, 5},   {250, 3}, {263, 23}, {287, 24},
                          {301, 30}, {470, 115}, {479, 239}, {480, 0}, {480, 240}};
    constexpr std::size_t kGuard = 64;
    for (const WideFn build : builds) {
        for (const View& v : views) {
            const std::size_t bytes = 3 * static_cast<std::size_t>(v.width);
            std::vector<std::uint8_t> one(bytes + 2 * kGuard), whole(bytes);
            for (std::uint32_t seed = 300; seed < 340; ++seed) {
                video_test::Rng rng(seed);
                video_test::Scene sc = video_test::random_scene(rng);
                // Clears forced blank (DISPCNT bit 7), so the scenes have a picture to compose
                // when the row builders are called directly.
                sc.dispcnt &= ~0x80u;
                for (std::int32_t line = 0; line < 160; line += 7) {
                    // The whole buffer is refilled for each line, guards included, so a stray
                    // write is pinned to the line and view that made it.
                    std::fill(one.begin(), one.end(), std::uint8_t{0xAB});
                    build(one.data() + kGuard, v.width, v.left, false, line, sc.dispcnt, sc.io.data(), sc.vram.data(),
                          sc.oam.data(), sc.palette.data());
                    // Passing -line as the top puts this line at row line + top = 0, so the
                    // reference buffer needs to hold only a single row.
                    gba::compose_line_extended(whole.data(), line, sc.dispcnt, sc.io.data(), sc.vram.data(),
                                               sc.oam.data(), sc.palette.data(), static_cast<std::uint32_t>(v.width),
                                               v.left, -line, nullptr);
                    // The guards are checked before the pixels. A store that spills past either
                    // end of the row is reported as such, even when the row itself is right.
                    for (std::size_t i = 0; i < kGuard; ++i) {
                        ASSERT_EQ(one[i], 0xAB) << "before the row, width " << v.width;
                        ASSERT_EQ(one[kGuard + bytes + i], 0xAB) << "after the row, width " << v.width;
                    }
                    const auto mismatch = std::mismatch(whole.begin(), whole.end(), one.begin() + kGuard);
                    ASSERT_TRUE(mismatch.first == whole.end())
                        << "width " << v.width << " left " << v.left << " seed " << seed << " line " << line
                        << " column " << (mismatch.first - whole.begin()) / 3 << " dispcnt 0x" << std::hex
                        << sc.dispcnt;
                }
            }
        }
    }
}

// The flags the one-pass row honours itself: objects kept to the native
// columns, and the masked margins blanked only while a background is on.
TEST(WideCompositorIdentity, OnePassRowFollowsTheClipAndMaskedFlags) {
    struct Flags {
        std::uint32_t clip, masked, left_masked, right_masked;
    };
    // Each flag is tried alone first, so a failure names the flag at fault; the last entry
    // combines the object clip with both one-sided masks.
    const Flags table[] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {1, 0, 1, 1}};
    for (const Flags& f : table) {
        clear_all_hooks();
        gba::g_ppu_obj_clip_center = f.clip;
        gba::g_extended_view_masked = f.masked;
        gba::g_extended_view_left_masked = f.left_masked;
        gba::g_extended_view_right_masked = f.right_masked;
        // The margins are uneven, 20 columns on the left and 300 - 20 - 240 = 40 on the right, so
        // mixing up the two sides changes the result.
        const std::uint32_t width = 300;
        const std::int32_t left = 20;
        const std::size_t row = std::size_t{width} * 3;
        std::vector<std::uint8_t> one(row * 160), whole(row * 160);
        for (std::uint32_t seed = 500; seed < 560; ++seed) {
            video_test::Rng rng(seed);
            const video_test::Scene sc = video_test::random_scene(rng);
            for (std::int32_t line = 0; line < 160; ++line) {
                gba::compose_line_wide(one.data(), line, sc.dispcnt, sc.io.data(), sc.vram.data(), sc.oam.data(),
                                       sc.palette.data(), width, left, 0, nullptr, nullptr);
                gba::compose_line_extended(whole.data(), line, sc.dispcnt, sc.io.data(), sc.vram.data(), sc.oam.data(),
                                           sc.palette.data(), width, left, 0, nullptr);
            }
            if (one != whole) {
                std::size_t i = 0;
                while (one[i] == whole[i]) ++i;
                ADD_FAILURE() << "flags " << f.clip << f.masked << f.left_masked << f.right_masked << " seed " << seed
                              << " line " << i / row << " column " << (i % row) / 3;
                // Leaves only the seed loop. ADD_FAILURE doesn't return from the test, so the
                // remaining flag sets still run and the final clear_all_hooks is reached; a fatal
                // failure here would leave the flags set for later tests.
                break;
            }
        }
    }
    clear_all_hooks();
}

// A row above the picture is drawn only when three conditions hold together: the view is active, a
// fetch hook is installed and the view is not masked. The test adds them one at a time and then
// breaks the last.
TEST_F(WideCompositorTest, MarginRowsAreBlackUnlessTheExtendedViewIsActive) {
    for (std::uint32_t w : {288u, 384u, 480u}) {
        SCOPED_TRACE(w);
        view(w, static_cast<std::int32_t>(w - 240) / 2, 2);
        red_bg0();
        draw(-1);
        for (std::uint32_t c = 0; c < w; c += 7) EXPECT_EQ(at(-1, c), kBlack);
        gba::g_extended_view_active = 1;
        draw(-1);  // no fetch hook yet: still black
        EXPECT_EQ(at(-1, 5), kBlack);
        // The hook returns 2 and writes nothing through its pointer, so the red expected below has
        // to come from BG0's own map. The lambda captures nothing, which is what lets it convert
        // to a plain function pointer.
        gba::g_ppu_synthetic_fetch_hook = [](std::uint32_t, std::int32_t, std::int32_t, std::uint16_t*) {
            return std::int32_t{2};
        };
        draw(-1);
        for (std::uint32_t c = 0; c < w; c += 7) EXPECT_EQ(at(-1, c), rgb(0x001F)) << c;
        gba::g_extended_view_masked = 1;
        draw(-1);
        EXPECT_EQ(at(-1, 100), kBlack);
        // SetUp runs once per test, not once per width, so the flags have to be cleared here for
        // the next width to start from an inactive view again.
        clear_all_hooks();
    }
}

TEST_F(WideCompositorTest, MaskedFlagsBlankTheirMarginsOnlyWhenABackgroundIsOn) {
    view(288, 24);
    red_bg0();
    struct Case {
        std::uint32_t all, l, r;
        bool bg_on;
        Rgb left_px, centre_px, right_px;
    };
    const Rgb red = rgb(0x001F), blue = rgb(0x7C00);
    // In the last case the mask flag is set but no background is on, and the margins keep the blue
    // backdrop instead of turning black.
    const Case cases[] = {
        {0, 0, 0, true, red, red, red},    {1, 0, 0, true, kBlack, red, kBlack}, {0, 1, 0, true, kBlack, red, red},
        {0, 0, 1, true, red, red, kBlack}, {1, 0, 0, false, blue, blue, blue},
    };
    for (const Case& k : cases) {
        gba::g_extended_view_masked = k.all;
        gba::g_extended_view_left_masked = k.l;
        gba::g_extended_view_right_masked = k.r;
        s.dispcnt = k.bg_on ? 0x0100 : 0x0000;
        draw(10);
        // The four columns straddle the borders: 3 is in the left margin, 24 and 263 are the first
        // and last native columns (24 + 239 = 263), and 264 is the first of the right margin.
        EXPECT_EQ(at(10, 3), k.left_px);
        EXPECT_EQ(at(10, 24), k.centre_px);
        EXPECT_EQ(at(10, 263), k.centre_px);
        EXPECT_EQ(at(10, 264), k.right_px);
    }
}

TEST_F(WideCompositorTest, WindowMasksOverTheMargins) {
    view(288, 24);
    red_bg0();
    s.dispcnt |= 0x2000;            // WIN0
    s.reg16(0x40, (0 << 8) | 240);  // WIN0H 0..240: the whole picture
    s.reg16(0x44, (0 << 8) | 160);  // WIN0V
    s.reg16(0x48, 0x003F);          // inside: everything
    s.reg16(0x4A, 0x0000);          // outside: nothing
    draw(20);
    // Column 30 is screen x 6, inside the window. Columns 10 and 270 are x -14 and x 246, which no
    // window reaches, so there the outside mask hides BG0 and the backdrop shows.
    EXPECT_EQ(at(20, 30), rgb(0x001F));
    EXPECT_EQ(at(20, 10), rgb(0x7C00)) << "a margin column lies outside every window";
    EXPECT_EQ(at(20, 270), rgb(0x7C00));

    // With the fetch hook and no active view the margins copy the central
    // mask when it is uniform, and are black when it is not.
    gba::g_ppu_synthetic_fetch_hook = [](std::uint32_t, std::int32_t, std::int32_t, std::uint16_t*) {
        return std::int32_t{2};
    };
    draw(20);
    EXPECT_EQ(at(20, 10), rgb(0x001F));
    // The window now ends at x 200, so columns 200 to 239 get the outside mask and the central
    // mask is no longer uniform. Native column 210 shows the backdrop, while the margins have no
    // single mask to copy.
    s.reg16(0x40, (0 << 8) | 200);
    draw(20);
    EXPECT_EQ(at(20, 10), kBlack);
    EXPECT_EQ(at(20, 270), kBlack);
    EXPECT_EQ(at(20, 24 + 210), rgb(0x7C00));
    gba::g_extended_view_active = 1;  // active: text layers ignore the window in the margins
    draw(20);
    EXPECT_EQ(at(20, 10), rgb(0x001F));
    EXPECT_EQ(at(20, 24 + 210), rgb(0x7C00));
}

TEST_F(WideCompositorTest, BitmapContinuesIntoTheMargins) {
    view(288, 24);
    s.dispcnt = 0x0403;  // mode 3, BG2
    s.colour(0, 0x7C00);
    // 0x100 is 1.0 in 8.8 fixed point, so the bitmap is neither scaled nor sheared, and a step of
    // one column is a step of one texel.
    s.reg16(0x20, 0x100);
    s.reg16(0x26, 0x100);
    s.reg32(0x28, 16 << 8);  // BG2X: screen column s samples x = s + 16
    // Each pixel of bitmap row 30 stores its own x as its colour, so a drawn colour tells which
    // texel was sampled. x = 0 is black and can't be confused with the blue backdrop outside the
    // bitmap.
    for (int x = 0; x < 240; ++x) s.vram16(2 * (30 * 240 + x), static_cast<std::uint16_t>(x));
    draw(30);
    // Column c samples x = c - 24 + 16.
    EXPECT_EQ(at(30, 0), rgb(0x7C00)) << "x = -8 lies outside the bitmap";
    EXPECT_EQ(at(30, 7), rgb(0x7C00));
    EXPECT_EQ(at(30, 8), rgb(0));
    EXPECT_EQ(at(30, 14), rgb(6));
    EXPECT_EQ(at(30, 24), rgb(16));
    // Column 247 samples x = 247 - 8 = 239, the last texel of the row; column 248 would need x =
    // 240 and falls back to the backdrop.
    EXPECT_EQ(at(30, 247), rgb(239));
    EXPECT_EQ(at(30, 248), rgb(0x7C00));
}

TEST_F(WideCompositorTest, ObjectsReachIntoBothMargins) {
    view(288, 24);
    s.dispcnt = 0x1040;  // objects, 1D mapping
    s.colour(0, 0x7C00);
    s.colour(256 + 1, 0x03E0);
    // Four solid tiles, because the 16 x 16 object uses tiles 0 to 3 under 1D mapping; the two 8 x
    // 8 objects need only tile 0.
    for (std::uint32_t t = 0; t < 4; ++t) s.solid_tile4(0x10000, t, 1);
    s.set_obj(0, 40, 250, 0);           // 8 x 8 at x 250: right margin
    // Object x is a 9-bit value that wraps: 500 - 512 = -12. The object covers x -12 to -5, which
    // are columns 12 to 19 of the wide row.
    s.set_obj(1, 40, 500, 0);           // x -12: left margin
    s.set_obj(2, 60, 230 | 0x4000, 0);  // 16 x 16 at x 230
    draw(42);
    EXPECT_EQ(at(42, 24 + 250), rgb(0x03E0));
    EXPECT_EQ(at(42, 24 + 257), rgb(0x03E0));
    EXPECT_EQ(at(42, 24 + 258), rgb(0x7C00));
    EXPECT_EQ(at(42, 11), rgb(0x7C00));
    EXPECT_EQ(at(42, 12), rgb(0x03E0));
    EXPECT_EQ(at(42, 19), rgb(0x03E0));
    EXPECT_EQ(at(42, 20), rgb(0x7C00));
    draw(62);
    // The object spans x 230 to 245, so this is its last column, six columns into the right
    // margin.
    EXPECT_EQ(at(62, 24 + 245), rgb(0x03E0));
    gba::g_ppu_obj_clip_center = 1;
    draw(62);
    EXPECT_EQ(at(62, 24 + 239), rgb(0x03E0));
    EXPECT_EQ(at(62, 24 + 240), rgb(0x7C00)) << "the clip keeps the first 10 columns only";
    // The other two objects lie wholly in the margins, so the clip removes them altogether.
    draw(42);
    EXPECT_EQ(at(42, 24 + 250), rgb(0x7C00));
    EXPECT_EQ(at(42, 12), rgb(0x7C00));
}

TEST_F(WideCompositorTest, YHookedObjectsOnMarginRowsAndPastTheWindows) {
    view(288, 24, 8);
    s.dispcnt = 0x3040;  // objects, WIN0
    s.colour(0, 0x7C00);
    s.colour(256 + 1, 0x03E0);
    s.solid_tile4(0x10000, 0, 1);
    s.reg16(0x40, (0 << 8) | 240);
    s.reg16(0x44, (0 << 8) | 160);
    s.reg16(0x48, 0x003F);
    s.reg16(0x4A, 0x0000);  // WINOUT hides objects
    // The stored position is y 100, so on rows -2 and 12 this object can appear only through the y
    // hook. Its x of 250 puts it wholly in the right margin.
    s.set_obj(5, 100, 250, 0);
    // Returning 0 leaves an object at its stored y; returning 1 makes the compositor use *y. With
    // y = -4 an 8 x 8 object covers rows -4 to 3, which includes row -2.
    gba::g_ppu_obj_y_attr_hook = [](std::uint32_t index, std::uint16_t, std::uint16_t, std::uint16_t,
                                    std::int32_t* y) -> std::int32_t {
        if (index != 5) return 0;
        *y = -4;
        return 1;
    };
    // Row -2 is not visible: only the view (active, fetch hook, not masked) draws it.
    EXPECT_FALSE(draw(-2));
    EXPECT_EQ(at(-2, 24 + 250), kBlack);
    gba::g_extended_view_active = 1;
    gba::g_ppu_synthetic_fetch_hook = [](std::uint32_t, std::int32_t, std::int32_t, std::uint16_t*) {
        return std::int32_t{0};
    };
    draw(-2);
    EXPECT_EQ(at(-2, 24 + 250), rgb(0x03E0)) << "y-hooked object on a margin row ignores the mask";
    // On a visible row, the right margin still ignores WINOUT for it.
    gba::g_ppu_obj_y_attr_hook = [](std::uint32_t index, std::uint16_t, std::uint16_t, std::uint16_t,
                                    std::int32_t* y) -> std::int32_t {
        if (index != 5) return 0;
        *y = 10;
        return 1;
    };
    // With y = 10 the object covers rows 10 to 17. The view is still active here, and that is what
    // exempts the hooked object from the outside window mask in the margin.
    draw(12);
    EXPECT_EQ(at(12, 24 + 250), rgb(0x03E0));
    gba::g_extended_view_active = 0;
    gba::g_ppu_synthetic_fetch_hook = nullptr;
    draw(12);
    EXPECT_EQ(at(12, 24 + 250), rgb(0x7C00)) << "otherwise WINOUT hides it";
}

TEST_F(WideCompositorTest, OutFlagMarksConsoleRowsOnly) {
    view(240, 0);
    red_bg0();
    s.dispcnt |= 0x1000;
    s.set_obj(0, 40, 8, 0);
    // This row has no hook and no margins. The steps below add a y hook, then a backdrop hook,
    // then margins, and each alone is enough to turn the flag off.
    EXPECT_TRUE(draw(40));
    gba::g_ppu_obj_y_attr_hook = [](std::uint32_t, std::uint16_t, std::uint16_t, std::uint16_t,
                                    std::int32_t* y) -> std::int32_t {
        *y += 1;
        return 1;
    };
    EXPECT_FALSE(draw(41));
    gba::g_ppu_obj_y_attr_hook = nullptr;
    // The colour is written for every x, but it counts only where the hook returns nonzero. Column
    // 3 turns white over an opaque BG0 pixel, and column 4 keeps its red.
    gba::g_ppu_backdrop_hook = [](std::int32_t x, std::uint32_t, std::uint16_t* c) -> std::int32_t {
        *c = 0x7FFF;
        return x == 3;
    };
    EXPECT_FALSE(draw(50));
    EXPECT_EQ(at(50, 3), rgb(0x7FFF));
    EXPECT_EQ(at(50, 4), rgb(0x001F));
    view(288, 24);
    gba::g_ppu_backdrop_hook = nullptr;
    EXPECT_FALSE(draw(50)) << "a row with margins is never a console row";
}

TEST_F(WideCompositorTest, BackdropHookOverridesABlendedObject) {
    view(240, 0);
    red_bg0();
    s.dispcnt |= 0x1040;
    s.colour(256 + 1, 0x03E0);
    s.solid_tile4(0x10000, 0, 1);
    // Object mode 1 in attribute 0 makes the object a first target by itself, so it blends with
    // BG0 although the effect bits of BLDCNT are zero.
    s.set_obj(0, 40 | 0x0400, 0, 0);  // semi-transparent
    s.reg16(0x50, 0x0100);            // BG0 second target
    // Both blend weights are 8 sixteenths, the same pair passed to blend_bgr555 in the check.
    s.reg16(0x52, 0x0808);
    draw(40);
    EXPECT_EQ(at(40, 2), rgb(gba::blend_bgr555(0x03E0, 0x001F, 8, 8)));
    // The hook replaces the blended result and not just the backdrop beneath it. Bit 15 of the
    // returned value is no part of the colour, so 0xFFFF shows as plain white.
    gba::g_ppu_backdrop_hook = [](std::int32_t, std::uint32_t, std::uint16_t* c) -> std::int32_t {
        *c = 0xFFFF;
        return 1;
    };
    draw(40);
    EXPECT_EQ(at(40, 2), rgb(0x7FFF));
}

// The overlay hook is a plain function pointer and can't capture locals, so the test hands it the
// item, start and count through these globals.
const std::uint8_t* g_overlay_items = nullptr;
std::int32_t g_overlay_start = 0, g_overlay_count = 0;

TEST_F(WideCompositorTest, OverlayRowOnlyOutsideTheVisiblePicture) {
    view(288, 24, 8);
    s.dispcnt = 0x1000;
    s.colour(0, 0x7C00);
    gba::g_extended_view_active = 1;
    gba::g_ppu_synthetic_fetch_hook = [](std::uint32_t, std::int32_t, std::int32_t, std::uint16_t*) {
        return std::int32_t{0};
    };
    // The first two bytes are 0x03E0 in little-endian order, the green looked for below. The array
    // is static because g_overlay_items still points at it after the test has returned.
    static const std::uint8_t item[6] = {0xE0, 0x03, 0, 0, 0, 0};
    g_overlay_items = item;
    gba::g_ppu_overlay_row_hook = [](std::uint32_t, std::int32_t* start, std::int32_t* count) {
        *start = g_overlay_start;
        *count = g_overlay_count;
        return g_overlay_items;
    };
    struct Case {
        std::int32_t line, start, count;
        bool drawn;
    };
    // Start 100 is refused on visible row 50 but drawn on margin row -5, and start 250 is drawn on
    // row 50 because it lies in the right margin. The last three cases are an empty row, a count
    // of 1281 and a start of -1281.
    const Case cases[] = {{50, 100, 1, false}, {-5, 100, 1, true},     {50, 250, 1, true},
                          {-5, 100, 0, false}, {-5, 100, 1281, false}, {-5, -1281, 1, false}};
    for (const Case& k : cases) {
        g_overlay_start = k.start;
        g_overlay_count = k.count;
        draw(k.line);
        // Keeps the probed column inside the row, since native x runs from -24 to 263 here. Start
        // 250 gives column 274, and -1281 is clamped to column 0.
        const std::int32_t c = std::clamp(k.start, -24, 263) + 24;
        EXPECT_EQ(at(k.line, c) == rgb(0x03E0), k.drawn) << k.line << " " << k.start << " " << k.count;
    }
}

TEST_F(WideCompositorTest, PluginLayerScalesARegularObject) {
    view(240, 0);
    s.dispcnt = 0x1040;
    s.colour(0, 0x7C00);
    // 16 x 16 object, 1D: texture row r has colour 1 + r on every texel.
    for (std::uint32_t r = 0; r < 16; ++r) {
        s.colour(256 + 1 + r, static_cast<std::uint16_t>(r + 1));
        for (std::uint32_t tx = 0; tx < 2; ++tx) {
            // Under 1D mapping a 16-texel-wide object uses two tiles per tile row: texture rows 0
            // to 7 come from tiles 0 and 1, rows 8 to 15 from tiles 2 and 3.
            const std::uint32_t tile = (r / 8) * 2 + tx;
            // A tile row is 4 bytes of two 4-bit texels each, and multiplying by 0x11 puts the
            // same index in both halves. For r = 9 the index is 9 % 8 + 1 = 2, so the bytes are
            // 0x22.
            std::memset(s.vram.data() + 0x10000 + 32 * tile + 4 * (r % 8), (r % 8 + 1) * 0x11, 4);
        }
    }
    // Rows 8-15 use bank 0 too but nibbles 1..8: give them their own colours through the tile choice.
    s.set_obj(0, 20, 40 | 0x4000, 0);
    gba::PpuPluginLayer layer{};
    layer.version = 9;
    // Anchor and target are the same point, the object's top left corner, so the layer scales the
    // object without moving it.
    layer.anchor_x = 40;
    layer.anchor_y = 20;
    layer.target_x = 40;
    layer.target_y = 20;
    layer.half_width = 10;
    layer.half_height = 10;
    layer.flags = 1u << 2;  // ranges
    layer.range_a_first = 0;
    layer.range_a_count = 16;
    layer.scale = 128;
    gba::set_ppu_plugin_layer(&layer);
    ASSERT_TRUE(gba::validate_plugin_layer(&layer));
    for (std::int32_t r = 0; r < 8; ++r) {
        draw(20 + r);
        // Each displayed row samples the texture at its centre, so row r takes texture row 2r + 1.
        // Row 4 takes texture row 9, whose index is 9 % 8 + 1 = 2, and row 7 takes row 15 with
        // index 8.
        const std::uint32_t texture_row = (16 * (2 * r + 1)) / 16;  // 1, 3, 5, ...
        EXPECT_EQ(at(20 + r, 40), rgb(static_cast<std::uint16_t>(texture_row % 8 + 1))) << r;
        EXPECT_EQ(at(20 + r, 47), at(20 + r, 40));
        EXPECT_EQ(at(20 + r, 48), rgb(0x7C00)) << "displayed 8 wide";
    }
    draw(28);
    EXPECT_EQ(at(28, 40), rgb(0x7C00)) << "displayed 8 high";
}

// ---- plug-in compositor ----

class PluginCompositorTest : public WideCompositorTest {
protected:
    void SetUp() override {
        // Overriding SetUp replaces the base version, so it is called by hand to clear the hooks
        // first. TearDown is inherited unchanged.
        WideCompositorTest::SetUp();
        view(240, 0);
    }
    void plugin(std::int32_t line) {
        // This entry point takes no width or margins, so it fits only the 240-column view without
        // extra rows that SetUp chose; buffer columns equal screen x.
        gba::compose_line_plugin(buf.data(), line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(),
                                 s.palette.data());
    }
    // 64 x 64 is enough for the largest sprite the validator accepts. GoogleTest builds a new
    // fixture for each test, so pixels and weights start at zero, which means black and not drawn.
    std::uint16_t pixels[64 * 64] = {};
    std::uint8_t weights[64 * 64] = {};
    // Returns a record that passes validation, for tests to alter. It covers x 10 to 13 and y 5 to
    // 8, and its stride of 4 packs the rows of the arrays without gaps.
    gba::PpuPluginSprite sprite() {
        gba::PpuPluginSprite sp{};
        sp.active = 1;
        sp.pixels = pixels;
        sp.weights = weights;
        sp.x = 10;
        sp.y = 5;
        sp.width = 4;
        sp.height = 4;
        sp.stride = 4;
        return sp;
    }
};

TEST_F(PluginCompositorTest, SpriteValidatorRefusals) {
    struct Case {
        const char* what;
        void (*edit)(gba::PpuPluginSprite&);
    };
    // Each case spoils the valid record in one respect. The first shows that active is not a
    // simple nonzero test: 1 is accepted and 2 is refused.
    const Case cases[] = {
        {"inactive", [](gba::PpuPluginSprite& p) { p.active = 2; }},
        {"no pixels", [](gba::PpuPluginSprite& p) { p.pixels = nullptr; }},
        {"no weights", [](gba::PpuPluginSprite& p) { p.weights = nullptr; }},
        {"width 0", [](gba::PpuPluginSprite& p) { p.width = 0; }},
        {"width 65", [](gba::PpuPluginSprite& p) { p.width = 65, p.stride = 65; }},
        {"height 0", [](gba::PpuPluginSprite& p) { p.height = 0; }},
        {"stride below width", [](gba::PpuPluginSprite& p) { p.stride = 3; }},
        {"stride 65", [](gba::PpuPluginSprite& p) { p.stride = 65; }},
        {"reserved0", [](gba::PpuPluginSprite& p) { p.reserved0 = 1; }},
        {"reserved1", [](gba::PpuPluginSprite& p) { p.reserved1 = 1; }},
    };
    s.colour(0, 0x7FFF);
    // Full weight over black pixels: if a refused sprite were drawn after all, column 11 would
    // turn black against the white backdrop.
    for (auto& w : weights) w = 16;
    gba::PpuPluginSprite good = sprite();
    EXPECT_TRUE(gba::validate_plugin_sprite(&good));
    for (const Case& k : cases) {
        gba::PpuPluginSprite sp = sprite();
        k.edit(sp);
        EXPECT_FALSE(gba::validate_plugin_sprite(&sp)) << k.what;
        // The record is registered despite the failed validation, to show that drawing refuses it
        // too and doesn't depend on the caller having checked.
        gba::set_ppu_plugin_sprite(&sp);
        plugin(6);
        EXPECT_EQ(at(6, 11), rgb(0x7FFF)) << k.what << ": not drawn";
    }
}

TEST_F(PluginCompositorTest, SpriteWeightsBlendOverTheBackground) {
    s.colour(0, 0x7FFF);  // white backdrop
    gba::PpuPluginSprite sp = sprite();
    gba::set_ppu_plugin_sprite(&sp);
    // Weight counts sixteenths of the sprite's pixel: 8 mixes evenly, 16 covers fully and 0 leaves
    // the backdrop. 17 is out of range and draws nothing; it is not clamped to 16.
    const struct {
        std::uint8_t weight;
        std::uint16_t pixel;
        std::uint16_t expected;
    } cases[] = {{8, 0x0000, 0x41F0}, {16, 0x001F, 0x001F}, {0, 0x0000, 0x7FFF}, {17, 0x0000, 0x7FFF}};
    for (const auto& k : cases) {
        // Row 1, column 2 of the sprite lands on screen at x 10 + 2 = 12, y 5 + 1 = 6, the pixel
        // read below. The other weights stay zero.
        pixels[1 * 4 + 2] = k.pixel;
        weights[1 * 4 + 2] = k.weight;
        plugin(6);
        EXPECT_EQ(at(6, 12), rgb(k.expected)) << int(k.weight);
        gba::compose_line_hooked(buf.data(), 6, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data(),
                                 240, 0, 0, nullptr, nullptr);
        EXPECT_EQ(at(6, 12), rgb(k.expected)) << int(k.weight) << " (hooked build)";
    }
    // 0x41F0 unpacks to red 16, green 15 and blue 16. Half of 31 is 15.5, and the channels don't
    // all round the same way, so an expected value worked out with one rounding rule for all three
    // would be wrong.
    EXPECT_EQ(gba::blend_bgr555(0x0000, 0x7FFF, 8, 8), 0x41F0);
}

TEST_F(PluginCompositorTest, SpriteNeedsWindowBitTwoAndLiesBehindObjects) {
    s.colour(0, 0x7FFF);
    gba::PpuPluginSprite sp = sprite();
    for (auto& w : weights) w = 16;
    for (auto& p : pixels) p = 0x001F;
    gba::set_ppu_plugin_sprite(&sp);
    s.dispcnt = 0x3040;
    s.reg16(0x40, (0 << 8) | 240);
    s.reg16(0x44, (0 << 8) | 160);
    s.reg16(0x48, 0x0010);  // objects only, no BG2 bit
    s.colour(256 + 1, 0x03E0);
    s.solid_tile4(0x10000, 0, 1);
    // The object starts at x 12 and so covers the sprite's last two columns. Column 10 shows the
    // sprite alone, and column 12 shows which of the two is in front.
    s.set_obj(0, 6, 12, 0);
    plugin(6);
    EXPECT_EQ(at(6, 10), rgb(0x7FFF)) << "window bit 2 clear: no sprite";
    EXPECT_EQ(at(6, 12), rgb(0x03E0));
    // Adds bit 2, the BG2 enable, to the object bit. The sprite has no window bit of its own and
    // follows that of BG2.
    s.reg16(0x48, 0x0014);
    plugin(6);
    EXPECT_EQ(at(6, 10), rgb(0x001F));
    EXPECT_EQ(at(6, 12), rgb(0x03E0)) << "the object lies in front of the sprite";
}

TEST_F(PluginCompositorTest, BackdropPictureReplacesBackgroundsExceptCapturedTiles) {
    std::vector<std::uint16_t> plane(240 * 160, 0x03E0);
    red_bg0();
    gba::set_ppu_plugin_backdrop(plane.data());
    gba::PpuPluginSprite sp = sprite();
    // The sprite's pixels are still zero, so at full weight it would show as black if it were
    // drawn over the green picture.
    for (auto& w : weights) w = 16;
    gba::set_ppu_plugin_sprite(&sp);
    plugin(6);
    EXPECT_EQ(at(6, 0), rgb(0x03E0));
    EXPECT_EQ(at(6, 11), rgb(0x03E0)) << "no sprite with the backdrop picture";
    // Darken with BG2 selected: black; without: unchanged.
    s.reg16(0x50, 0x00C4);
    // 16 is the full brightness weight, so darkening a selected target gives black. 0x00C0 asks
    // for the same effect but selects no target, which leaves the picture green.
    s.reg16(0x54, 16);
    plugin(6);
    EXPECT_EQ(at(6, 0), kBlack);
    s.reg16(0x50, 0x00C0);
    plugin(6);
    EXPECT_EQ(at(6, 0), rgb(0x03E0));
    // Switches the effect off again, so the colours checked next come from the capture alone.
    s.reg16(0x50, 0);
    // A plug-in layer capturing BG0 tiles 0..1 x 0..1 puts those pixels back.
    gba::PpuPluginLayer layer{};
    layer.version = 9;
    layer.capture_enabled = 1;
    layer.capture_layers = 1;
    layer.capture_tile_x = 0;
    layer.capture_tile_y = 0;
    layer.capture_tile_width = 2;
    layer.capture_tile_height = 2;
    layer.capture_x = 0;
    layer.capture_y = 0;
    layer.capture_width = 240;
    layer.capture_height = 160;
    ASSERT_TRUE(gba::validate_plugin_layer(&layer));
    gba::set_ppu_plugin_layer(&layer);
    plugin(6);
    EXPECT_EQ(at(6, 0), rgb(0x001F));
    EXPECT_EQ(at(6, 15), rgb(0x001F));
    EXPECT_EQ(at(6, 16), rgb(0x03E0));
}

}  // namespace
