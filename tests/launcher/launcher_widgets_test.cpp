// The launcher's theme, shared widgets and colour-emoji text, drawn in a
// headless ImGui.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launcher/emoji/emoji_bitmap.h"
#include "launcher/imgui_harness.h"
#include "launcher/ui/emoji_glyphs.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"

namespace corvantel {
namespace {

using test::ImGuiHarness;

// Codes are matched whole and without regard to case: "GBA", "gba" and "Gba" give one set, while
// "g", "n" and "n6x" are near misses that must not match. Two codes may share a set, as "psx" and
// "PS2" do. Null, empty and unknown codes end in the default set.
TEST(LauncherThemeTest, PlatformCodesPickTheirColourSet) {
    struct Case {
        const char* code;
        ThemeSet set;
    };
    const Case cases[] = {
        {"GBA", ThemeSet::kGba},      {"gba", ThemeSet::kGba},       {"Gba", ThemeSet::kGba},
        {"gbx", ThemeSet::kGb},       {"gb", ThemeSet::kGb},         {"gbc", ThemeSet::kGbc},
        {"N64", ThemeSet::kN64},      {"n6x", ThemeSet::kDefault},   {"nd", ThemeSet::kDefault},
        {"ns", ThemeSet::kDefault},   {"psx", ThemeSet::kPs},        {"PS2", ThemeSet::kPs},
        {"pc", ThemeSet::kDefault},   {nullptr, ThemeSet::kDefault}, {"", ThemeSet::kDefault},
        {"genesis", ThemeSet::kGe},   {"nds", ThemeSet::kNds},       {"nes", ThemeSet::kNes},
        {"snes", ThemeSet::kDefault}, {"g", ThemeSet::kDefault},     {"n", ThemeSet::kDefault},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(launcher_theme_set_for(c.code), c.set) << (c.code != nullptr ? c.code : "(null)");
    }
}

// The sets differ in accents and scanlines, but the loop holds the status colours, the focus ring
// and the metrics to one value across nine codes. "snes" has no set of its own, so it covers the
// default set there.
TEST(LauncherThemeTest, SetsShareMetricsAndStatusColours) {
    const LauncherTheme gba = launcher_theme_for("gba");
    EXPECT_FLOAT_EQ(gba.bg.r, 0.047f);
    EXPECT_FLOAT_EQ(gba.accent.b, 0.945f);
    EXPECT_EQ(gba.scanlines, 0);
    EXPECT_FLOAT_EQ(gba.scanline.a, 0.18f);
    EXPECT_EQ(launcher_theme_for("genesis").scanlines, 1);
    EXPECT_EQ(launcher_theme_for("nes").scanlines, 1);
    EXPECT_EQ(launcher_theme_for(nullptr).scanlines, 1);
    // The dark accent text of the GB and NDS sets, the violet highlight of GB.
    EXPECT_FLOAT_EQ(launcher_theme_for("gb").accent_text.r, 0.043f);
    EXPECT_FLOAT_EQ(launcher_theme_for("nds").accent_text.r, 0.02f);
    EXPECT_FLOAT_EQ(launcher_theme_for("gb").highlight.r, 0.604f);
    for (const char* code : {"gba", "gbc", "gb", "genesis", "nds", "n64", "nes", "psx", "snes"}) {
        const LauncherTheme t = launcher_theme_for(code);
        EXPECT_FLOAT_EQ(t.ok.g, 0.89f) << code;
        EXPECT_FLOAT_EQ(t.warn.r, 0.961f) << code;
        EXPECT_FLOAT_EQ(t.focus.b, 0.902f) << code;
        EXPECT_FLOAT_EQ(t.space_lg, 24) << code;
        EXPECT_FLOAT_EQ(t.font_size, 18) << code;
        EXPECT_FLOAT_EQ(t.focus_thickness, 2.5f) << code;
        EXPECT_FLOAT_EQ(t.text.a, 1) << code;
    }
}

TEST(LauncherThemeTest, StyleTakesTheThemeOverImGuisDark) {
    ImGuiHarness harness;
    const LauncherTheme t = launcher_theme_for("gba");
    ImGuiStyle style;
    style.WindowPadding = ImVec2(1, 1);
    launcher_theme_apply_style(t, &style);
    ImGuiStyle dark;
    ImGui::StyleColorsDark(&dark);
    EXPECT_EQ(style.WindowPadding.x, 24);
    EXPECT_EQ(style.WindowRounding, 14);
    EXPECT_EQ(style.FramePadding.x, 16);
    EXPECT_EQ(style.FramePadding.y, 8);
    EXPECT_EQ(style.ItemSpacing.y, 8);
    EXPECT_EQ(style.FrameRounding, 6);
    EXPECT_EQ(style.GrabRounding, 6);
    EXPECT_EQ(style.FrameBorderSize, 1);
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_NavHighlight].y, t.focus.g);
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_Button].x, t.frame.r);
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_HeaderHovered].x, t.frame_hover.r);
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_ButtonActive].z, t.accent.b);
    // Colours the theme leaves alone keep the dark preset.
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_TitleBg].x, dark.Colors[ImGuiCol_TitleBg].x);
    EXPECT_FLOAT_EQ(style.Colors[ImGuiCol_PlotLines].y, dark.Colors[ImGuiCol_PlotLines].y);
}

// The header's width is 10 plus, for each letter, its own width and 2.2 of spacing, the last
// letter included. For "MODS" the fixed part is 10 + 4 * 2.2 = 18.8, and the loop adds the four
// glyph widths by measuring one character at a time.
TEST(LauncherWidgetsTest, SectionHeaderTakesItsLetterSpacedWidth) {
    ImGuiHarness harness;
    harness.begin();
    draw_section_header("MODS");
    // The Dummy is the header's last item before Spacing.
    const float width = ImGui::GetItemRectSize().x;
    float expected = 10;
    for (const char* c = "MODS"; *c != '\0'; ++c) expected += ImGui::CalcTextSize(c, c + 1).x + 2.2f;
    harness.end();
    EXPECT_NEAR(width, expected, 0.01f);
}

// The layout must not jump when there is nothing to draw: a texture of 0 or an image width of 0
// still takes the whole box asked for. A real image is fitted with its shape kept, so 200 by 100
// in a box of 100 by 100 is scaled by 0.5 and takes 100 by 50.
TEST(LauncherWidgetsTest, VerdictIconAndEmptyImageKeepTheirBoxes) {
    ImGuiHarness harness;
    harness.begin();
    const float f = ImGui::GetFontSize();
    draw_verdict_icon(true, launcher_theme_for("gba"));
    const ImVec2 ok = ImGui::GetItemRectSize();
    draw_verdict_icon(false, launcher_theme_for("gba"));
    const ImVec2 bad = ImGui::GetItemRectSize();
    draw_image_fit(0, 64, 64, 120, 40);
    const ImVec2 none = ImGui::GetItemRectSize();
    draw_image_fit(7, 0, 64, 90, 30);
    const ImVec2 zero = ImGui::GetItemRectSize();
    draw_image_fit(7, 200, 100, 100, 100);
    const ImVec2 fitted = ImGui::GetItemRectSize();
    harness.end();
    EXPECT_EQ(ok.x, f);
    EXPECT_EQ(ok.y, f);
    EXPECT_EQ(bad.x, f);
    EXPECT_EQ(none.x, 120);
    EXPECT_EQ(none.y, 40);
    EXPECT_EQ(zero.x, 90);
    EXPECT_EQ(zero.y, 30);
    EXPECT_EQ(fitted.x, 100);
    EXPECT_EQ(fitted.y, 50);
}

// The enabled pass is the control: it shows that this mouse sequence really presses the button, so
// the silence of the disabled pass is due to its state and not to a missed click. Different ids
// keep ImGui's pressed state of the two passes apart.
TEST(LauncherWidgetsTest, DisabledActionButtonNeverFires) {
    ImGuiHarness harness;
    for (bool enabled : {true, false}) {
        bool fired = false;
        // Press and release over the button's middle.
        for (int step = 0; step < 4; ++step) {
            // Step 0 only hovers, steps 1 and 2 hold the button down and step 3 releases it. ImGui
            // buttons fire in a single frame, by default on the release, which is why the results
            // are gathered with |=.
            harness.mouse(60, 40, step == 1 || step == 2);
            harness.frame([&] {
                ImGui::SetCursorScreenPos(ImVec2(20, 20));
                fired |= action_button(enabled ? "##on" : "##off", "PLAY", ImVec2(200, 48), enabled, true);
            });
        }
        EXPECT_EQ(fired, enabled);
    }
}

// Text that is too wide loses characters from its front and gets a three-byte ellipsis in their
// place, so the end of a path stays readable.
TEST(LauncherWidgetsTest, EllipsisKeepsTheTailOnWholeCharacters) {
    ImGuiHarness harness;
    harness.begin();
    char out[64];
    fit_text_ellipsis("short", 1000, out, sizeof out);
    EXPECT_STREQ(out, "short");
    fit_text_ellipsis("a long path that cannot fit", 1, out, sizeof out);
    EXPECT_STREQ(out, "\xE2\x80\xA6");
    const std::string tail = "/home/user/roms/game.gba";
    // The limit is the measured width of the expected result itself, so this is the tightest fit:
    // the ellipsis and all 24 characters of the tail go in, and one more from the prefix would
    // not.
    fit_text_ellipsis(("/very/long/prefix/of/folders" + tail).c_str(),
                      ImGui::CalcTextSize(("\xE2\x80\xA6" + tail).c_str()).x, out, sizeof out);
    EXPECT_EQ(std::string(out), "\xE2\x80\xA6" + tail);
    // A text of two-byte letters: every cut lands on a lead byte.
    std::string wide;
    for (int i = 0; i < 40; ++i) wide += "\xC3\xA9";
    for (float limit : {30.0f, 47.0f, 61.0f, 90.0f}) {
        fit_text_ellipsis(wide.c_str(), limit, out, sizeof out);
        const std::string got(out);
        // Stops the test on failure, because the next lines subtract 3 from the size and read the
        // byte after the ellipsis. With the ellipsis taken off, an even number of bytes means
        // whole two-byte letters.
        ASSERT_EQ(got.rfind("\xE2\x80\xA6", 0), 0u) << limit;
        EXPECT_EQ((got.size() - 3) % 2, 0u) << limit;
        if (got.size() > 3) {
            EXPECT_EQ(static_cast<unsigned char>(got[3]), 0xC3) << limit;
        }
    }
    // A small buffer ends on a character boundary too.
    char small[6];
    // Six bytes leave five for text beside the NUL. Two letters take four and a third would need
    // six, so the fifth byte stays unused.
    fit_text_ellipsis(wide.c_str(), 1000, small, sizeof small);
    EXPECT_EQ(std::strlen(small), 4u);
    harness.end();
}

// The output limit is 1,023 bytes and the NUL. A broken sequence, such as F0 alone or E2 80
// without its third byte, is copied through byte for byte. The cache is emptied first so that no
// private-use code point can map back to an emoji.
TEST(LauncherWidgetsTest, RestoreEmojiCopiesLoneLeadsAndStopsAt1023Bytes) {
    emoji_cache_reset();
    char out[1024];
    restore_emoji_text("", out);
    EXPECT_STREQ(out, "");
    restore_emoji_text("abc\xF0", out);
    EXPECT_STREQ(out, "abc\xF0");
    restore_emoji_text("ab\xE2\x80", out);
    EXPECT_STREQ(out, "ab\xE2\x80");
    // A private-use code point the cache does not hold stays as it is.
    restore_emoji_text("x\xEE\x80\x80y", out);
    EXPECT_STREQ(out, "x\xEE\x80\x80y");
    const std::string big(3000, 'q');
    // A non-zero fill leaves no stray zero byte behind, so the length of 1,023 below shows that
    // the function wrote the terminator itself.
    std::memset(out, 0x55, sizeof out);
    restore_emoji_text(big.c_str(), out);
    EXPECT_EQ(std::strlen(out), 1023u);
    // A three-byte character that would cross the limit is left out whole.
    const std::string edge = std::string(1022, 'q') + "\xE2\x82\xAC";
    restore_emoji_text(edge.c_str(), out);
    EXPECT_EQ(std::strlen(out), 1022u);
}

// After a reset, emoji_text copies its input and puts nothing in the cache. It returns the address
// of the terminator it wrote, so a caller can go on appending there. Null input gives the same
// empty text as an empty string.
TEST(LauncherEmojiTest, TextStaysUnchangedUntilTheFirstFontBuild) {
    emoji_cache_reset();
    char out[64];
    const char* smile = "hi \xF0\x9F\x98\x80!";
    char* end = emoji_text(smile, out, sizeof out);
    EXPECT_STREQ(out, smile);
    EXPECT_EQ(end, out + std::strlen(smile));
    EXPECT_EQ(emoji_cache_size(), 0u);
    emoji_text("", out, sizeof out);
    EXPECT_STREQ(out, "");
    emoji_text(nullptr, out, sizeof out);
    EXPECT_STREQ(out, "");
}

TEST(LauncherEmojiTest, ColourGlyphsRoundTripAndStopWhenTheyDoNotFit) {
    if (emoji_backend_available() == 0) GTEST_SKIP() << "no colour emoji font";
    emoji_cache_reset();
    emoji_glyphs_register(nullptr, nullptr, 18, 18);
    const std::string smile = "\xF0\x9F\x98\x80";
    char out[96];
    emoji_text(("a" + smile + "b" + smile).c_str(), out, sizeof out);
    // One cache entry, used twice, as the first private-use code point.
    EXPECT_EQ(emoji_cache_size(), 1u);
    // The literal is split after \x80 because the letter b is a hexadecimal digit and would
    // otherwise be read as part of the escape.
    EXPECT_STREQ(out,
                 "a\xEE\x80\x80"
                 "b\xEE\x80\x80");
    EXPECT_TRUE(launcher_fonts_dirty());
    char back[1024];
    restore_emoji_text(out, back);
    EXPECT_EQ(std::string(back), "a" + smile + "b" + smile);
    // 93 letters leave two bytes: the three-byte code point does not fit.
    const std::string name = std::string(93, 'n') + smile;
    emoji_text(name.c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(93, 'n'));
    // 92 letters leave exactly three.
    emoji_text((std::string(92, 'n') + smile).c_str(), out, sizeof out);
    EXPECT_EQ(std::string(out), std::string(92, 'n') + "\xEE\x80\x80");
    // A new glyph size draws every cached emoji again.
    const std::size_t before = emoji_pixel_total();
    emoji_glyphs_register(nullptr, nullptr, 36, 36);
    EXPECT_EQ(emoji_glyph_size(), 36);
    EXPECT_GT(emoji_pixel_total(), before);
    EXPECT_FALSE(launcher_fonts_dirty());
    emoji_cache_reset();
}

// Text that is not exactly two letters draws nothing and leaves the cursor in place; the last code
// is the trap, two bytes long but only one character. Two letters without a drawable flag fall
// back to the letters in brackets.
TEST(LauncherEmojiTest, FlagsNeedTwoLettersAndADrawableFlag) {
    ImGuiHarness harness;
    const LauncherTheme theme = launcher_theme_for("gba");
    for (const char* code : {"d", "1A", "", "\xC3\xA9"}) {
        harness.begin();
        const ImVec2 before = ImGui::GetCursorPos();
        draw_country_flag(theme, code);
        const ImVec2 after = ImGui::GetCursorPos();
        harness.end();
        EXPECT_EQ(before.x, after.x) << code;
        EXPECT_EQ(before.y, after.y) << code;
    }
    // A code that no back end can draw ("ZZ" is no country) shows its letters.
    ASSERT_EQ(emoji_flag_drawable('Z', 'Z'), 0);
    harness.begin();
    const ImVec2 start = ImGui::GetCursorScreenPos();
    draw_country_flag(theme, "zz");
    const ImVec2 size = ImGui::GetItemRectSize();
    harness.end();
    EXPECT_NEAR(size.x, ImGui::CalcTextSize("[ZZ]").x, 0.01f);
    (void)start;
}

}  // namespace
}  // namespace corvantel
