// The settings menu's software drawing: glyph pictures, clipping, blending,
// the panel metrics at two scales and the scrolled row list.
#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/menu/settings_menu.h"
#include "host/menu/settings_menu_detail.h"

namespace corvantel {
namespace {

using menu_detail::Canvas;

// An in-memory image with one 32-bit value per pixel, which the drawing code writes into and the
// tests read back.
struct Picture {
    int width, height;
    std::vector<std::uint32_t> pixels;
    Picture(int w, int h, std::uint32_t fill) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}
    // The canvas points into pixels, so it is valid only while this Picture lives and the vector
    // keeps its storage. The last value is the row length in bytes, four per pixel.
    Canvas canvas() { return Canvas{pixels.data(), width, height, width * 4}; }
    // There is no range check: x and y must lie inside the picture.
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    // Saved beside the test output so a failing glyph can be looked at.
    void save(const std::string& name) const {
        std::vector<unsigned char> rgb;
        // Red, green and blue sit in bits 16 to 23, 8 to 15 and 0 to 7. Alpha is dropped, as the
        // PNG is written with three channels.
        for (std::uint32_t p : pixels) {
            rgb.push_back(static_cast<unsigned char>(p >> 16));
            rgb.push_back(static_cast<unsigned char>(p >> 8));
            rgb.push_back(static_cast<unsigned char>(p));
        }
        stbi_write_png((testing::TempDir() + name).c_str(), width, height, 3, rgb.data(), width * 3);
    }
};

// The glyph cell at (x, y), one text row per glyph row, '#' where the colour is.
std::vector<std::string> read_cell(const Picture& p, int x, int y, int scale, std::uint32_t rgb) {
    std::vector<std::string> rows;
    for (int r = 0; r < 7; ++r) {
        std::string row;
        for (int c = 0; c < 5; ++c) {
            // A glyph dot covers scale by scale pixels. Only a dot filled throughout gives '#'; a
            // partly filled one gives '!', which appears in no expected picture and so fails the
            // comparison.
            bool all = true, any = false;
            for (int dy = 0; dy < scale; ++dy) {
                for (int dx = 0; dx < scale; ++dx) {
                    // The match is exact and includes full alpha, so a blended or slightly
                    // different colour counts as not set.
                    const bool on = p.at(x + c * scale + dx, y + r * scale + dy) == (0xFF000000u | rgb);
                    all = all && on;
                    any = any || on;
                }
            }
            row += all ? '#' : (any ? '!' : '.');
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(SettingsMenuDrawTest, GlyphsDrawAsTheirPictures) {
    struct Case {
        const char* text;
        std::vector<std::string> rows;
    };
    const std::vector<std::string> a = {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"};
    const std::vector<std::string> question = {".###.", "#...#", "...#.", "..#..", "..#..", ".....", "..#.."};
    const Case cases[] = {
        {"A", a},
        {"a", a},  // lower case draws as upper case
        {">", {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."}},
        {"~", question},  // outside the font: the fallback
        {"\x7f", question},
        {"?", question},
        {"0", {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
        {"_", {".....", ".....", ".....", ".....", ".....", ".....", "#####"}},
    };
    // Scale 3 shows that each dot grows into a full 3 by 3 block with the picture unchanged.
    for (const int scale : {1, 3}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.text) + " at scale " + std::to_string(scale));
            // Five dot columns and one of spacing make a cell of six by seven dots; at scale 3
            // that is 18 by 21 pixels.
            Picture p(6 * scale, 7 * scale, 0xFF000000u);
            const int end = menu_detail::draw_text(p.canvas(), 0, 0, c.text, 0xEBEAF4, scale, p.width);
            // The returned x is where the next character would start, so it includes the spacing
            // column.
            EXPECT_EQ(end, 6 * scale);
            // The character code goes into the name: "A" at scale 1 becomes glyph_65_1.png, and
            // "a" gets a file of its own.
            p.save("glyph_" + std::to_string(static_cast<int>(c.text[0])) + "_" + std::to_string(scale) + ".png");
            EXPECT_EQ(read_cell(p, 0, 0, scale, 0xEBEAF4), c.rows);
        }
    }
}

TEST(SettingsMenuDrawTest, TextClipsAtTheLimitAndSkipsHighCharacters) {
    Picture p(40, 7, 0xFF000000u);
    // "B" would end at column 11, past the limit of 10: only "A" is drawn.
    EXPECT_EQ(menu_detail::draw_text(p.canvas(), 0, 0, "AB", 0xFFFFFF, 1, 10), 6);
    // Column 6 is where the B would have begun.
    EXPECT_EQ(p.at(6, 0), 0xFF000000u);
    // A byte of 128 or more takes no room.
    EXPECT_EQ(menu_detail::draw_text(p.canvas(), 0, 0,
                                     "A\xc3\xa9"
                                     "B",
                                     0xFFFFFF, 1, 40),
              12);
    // The measured width leaves out the spacing after the last glyph: two glyphs at scale 2
    // advance 2 * 6 * 2 = 24, and 2 less is 22. The position draw_text returns above still has
    // that spacing in it.
    EXPECT_EQ(menu_detail::text_width("A\xc3\xa9"
                                      "B",
                                      2),
              22);
}

TEST(SettingsMenuDrawTest, FillBlendsEachChannel) {
    Picture p(2, 1, 0xFF204060u);
    // At alpha 128 the new colour weighs 128 and the old one 127, divided by 255 and rounded down.
    // Red is (255 * 128 + 32 * 127) / 255 = 143, green 96 and blue 79, so the pixel becomes
    // 0xFF8F604F.
    menu_detail::fill_rect(p.canvas(), 0, 0, 1, 1, 0xFF8040, 128);
    menu_detail::fill_rect(p.canvas(), 1, 0, 5, 5, 0x123456, 255);  // clipped to the buffer
    EXPECT_EQ(p.at(0, 0), 0xFF000000u | ((0xFF * 128 + 0x20 * 127) / 255) << 16 |
                              ((0x80 * 128 + 0x40 * 127) / 255) << 8 | ((0x40 * 128 + 0x60 * 127) / 255));
    EXPECT_EQ(p.at(1, 0), 0xFF123456u);
}

// Answers 0 for whatever item is asked, which is why a toggle row below reads "Off".
bool get_zero(void*, const SettingsItem*, std::int32_t* out) {
    *out = 0;
    return true;
}

SettingsMenu* make_menu(std::uint64_t caps, const SettingsItem* extra = nullptr, std::uint64_t extra_count = 0) {
    // Value-initialised, so the fields not set here are zero or null.
    SettingsMenuDesc d{};
    d.title = "Game";
    d.subtitle = "Sub";
    d.get_value = get_zero;
    d.capabilities = caps;
    d.extra_items = extra;
    d.extra_count = extra_count;
    return settings_menu_create(&d);
}

TEST(SettingsMenuDrawTest, PanelMetricsFollowTheScale) {
    struct Case {
        int width, height, d, panel_width;
    };
    // d is the scale that the offsets below are multiplied by. panel_width is already in pixels:
    // at 960 by 896 it is 228 * 4 = 912.
    const Case cases[] = {{240, 160, 1, 228}, {240, 224, 1, 228}, {960, 896, 4, 912}, {640, 480, 2, 488}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        SettingsMenu* menu = make_menu(1u << 10);
        settings_menu_open(menu);
        // A white start makes the dimming easy to work out: black at alpha 130 leaves 255 * 125 /
        // 255 = 125, which is 0x7D.
        Picture p(c.width, c.height, 0xFFFFFFFFu);
        settings_menu_draw_software(menu, p.pixels.data(), c.width, c.height, c.width * 4);
        const int x0 = (c.width - c.panel_width) / 2;
        // Outside the panel the game is dimmed by alpha 130; the frame is d thick.
        EXPECT_EQ(p.at(x0 - 1, c.height / 2), 0xFF7D7D7Du);
        EXPECT_EQ(p.at(x0, 6 * c.d), 0xFF766CF0u);
        EXPECT_EQ(p.at(x0 + c.d - 1, c.height / 2), 0xFF766CF0u);
        // One pixel further in must differ, which pins the frame at exactly d pixels.
        EXPECT_NE(p.at(x0 + c.d, c.height / 2), 0xFF766CF0u);
        EXPECT_EQ(p.at(x0 + c.panel_width - 1, c.height - 6 * c.d - 1), 0xFF766CF0u);
        EXPECT_EQ(p.at(x0 + 8 * c.d, 30 * c.d), 0xFF342F52u);  // header separator
        // The section row is highlighted and its name starts with "A" at x0 + 8d.
        EXPECT_EQ(p.at(x0 + 4 * c.d, 35 * c.d), 0xFF292545u);
        // Row 3 of the A is its crossbar, the one row with all five dots set.
        EXPECT_EQ(read_cell(p, x0 + 8 * c.d, 38 * c.d, c.d, 0xEBEAF4)[3], "#####");
        settings_menu_destroy(menu);
    }
}

TEST(SettingsMenuDrawTest, RefusedBuffersAndClosedMenusStayUntouched) {
    SettingsMenu* menu = make_menu(1u << 10);
    settings_menu_open(menu);
    Picture p(64, 48, 0xFF112233u);
    // One byte short of a full row of 64 * 4 = 256 bytes, so the buffer is refused.
    settings_menu_draw_software(menu, p.pixels.data(), 64, 48, 64 * 4 - 1);
    settings_menu_draw_software(menu, p.pixels.data(), 0, 48, 64 * 4);
    settings_menu_draw_software(menu, nullptr, 64, 48, 64 * 4);
    settings_menu_draw_software(nullptr, p.pixels.data(), 64, 48, 64 * 4);
    // The menu is open up to here, so the calls above were refused for their arguments and not for
    // a closed menu.
    settings_menu_close(menu);
    settings_menu_draw_software(menu, p.pixels.data(), 64, 48, 64 * 4);
    // One check at the end covers all five calls, since a pixel written by one of them would still
    // show.
    for (std::uint32_t px : p.pixels) ASSERT_EQ(px, 0xFF112233u);

    // A notification still shows over a closed menu.
    settings_menu_set_notification(menu, "Hi", "there");
    settings_menu_draw_software(menu, p.pixels.data(), 64, 48, 64 * 4);
    // The box is 38 pixels wide and centred, so it starts at (64 - 38) / 2 = 13, and the title 4
    // further in, at 17.
    EXPECT_EQ(read_cell(p, (64 - 38) / 2 + 4, 8, 1, 0x766CF0)[0], "#...#");  // "H" of the title
    settings_menu_destroy(menu);
}

TEST(SettingsMenuDrawTest, SelectedRowScrollsToTheLastVisibleRow) {
    std::vector<std::string> keys, labels;
    for (int i = 0; i < 20; ++i) {
        keys.push_back("k" + std::to_string(i));
        labels.push_back("R" + std::to_string(i));
    }
    // Filled in a second loop, once keys and labels have stopped growing: the items hold c_str()
    // pointers, and a growing vector may move its strings and leave such pointers dangling.
    std::vector<SettingsItem> items;
    for (int i = 0; i < 20; ++i)
        items.push_back(
            {keys[i].c_str(), "S", labels[i].c_str(), nullptr, kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr});
    SettingsMenu* menu = make_menu(0, items.data(), items.size());
    settings_menu_open(menu);
    settings_menu_select_section(menu, 0);
    // Set directly in the menu. With three visible rows, scrolling just far enough puts item 10
    // last, so R8, R9 and R10 are on screen.
    menu->selected = 10;
    // Height 120: (120 - 72) / 15 = 3 rows.
    Picture p(240, 120, 0xFF000000u);
    settings_menu_draw_software(menu, p.pixels.data(), 240, 120, 240 * 4);
    p.save("menu_scrolled.png");
    const int x0 = 6;
    const char* const digits[] = {"8", "9", "10"};
    for (int slot = 0; slot < 3; ++slot) {
        SCOPED_TRACE(slot);
        const int y = 38 + slot * 15;
        const std::uint32_t colour = slot == 2 ? 0xEBEAF4 : 0x8582A4;
        // The expected digit is drawn alone in white and compared by shape. The limit of 6 has
        // room for one glyph, so for "10" only the 1 is drawn and compared.
        Picture want(6, 7, 0xFF000000u);
        menu_detail::draw_text(want.canvas(), 0, 0, digits[slot], 0xFFFFFF, 1, 6);
        // The label starts at x0 + 8; 6 more skips the R and lands on its first digit.
        EXPECT_EQ(read_cell(p, x0 + 8 + 6, y, 1, colour), read_cell(want, 0, 0, 1, 0xFFFFFF));
        // The highlight must lie behind the selected slot and not behind the other two.
        EXPECT_EQ(p.at(x0 + 4, y - 3) == 0xFF292545u, slot == 2);
    }
    // The value of a toggle reads "Off", right-aligned at x0 + w - 8.
    EXPECT_EQ(read_cell(p, x0 + 228 - 8 - 17, 38 + 30, 1, 0x766CF0)[0], ".###.");
    settings_menu_destroy(menu);
}

TEST(SettingsMenuDrawTest, ToastCountsDownOncePerDrawnFrame) {
    SettingsMenu* menu = make_menu(1u << 10);
    settings_menu_open(menu);
    settings_menu_show_toast(menu, "Hello");
    Picture p(240, 160, 0xFF000000u);
    for (int i = 0; i < 3; ++i) settings_menu_draw_software(menu, p.pixels.data(), 240, 160, 240 * 4);
    // Three draws bring the counter to 177, so it begins at 180 and loses one per draw.
    EXPECT_EQ(menu->toast_frames, 177u);
    settings_menu_destroy(menu);
}

}  // namespace
}  // namespace corvantel
