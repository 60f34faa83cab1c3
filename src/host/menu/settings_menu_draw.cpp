// The settings menu drawn straight into a pixel buffer with a 5x7 font, for
// hosts without an immediate-mode GUI.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/menu/settings_menu.h"
#include "host/menu/settings_menu_detail.h"

namespace corvantel {
namespace menu_detail {
namespace {

// Rows top to bottom, bit 4 the leftmost column; characters 32 to 95.
constexpr std::uint8_t kFontRows[64][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},  // space !
    {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00}, {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A},  // " #
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04}, {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},  // $ %
    {0x0C, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0D}, {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},  // & '
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02}, {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},  // ( )
    {0x00, 0x04, 0x15, 0x0E, 0x15, 0x04, 0x00}, {0x00, 0x04, 0x04, 0x1F, 0x04, 0x04, 0x00},  // * +
    {0x00, 0x00, 0x00, 0x00, 0x0C, 0x04, 0x08}, {0x00, 0x00, 0x00, 0x1F, 0x00, 0x00, 0x00},  // , -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},  // . /
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},  // 0 1
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},  // 2 3
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},  // 4 5
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 6 7
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},  // 8 9
    {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x0C, 0x00}, {0x00, 0x0C, 0x0C, 0x00, 0x0C, 0x04, 0x08},  // : ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02}, {0x00, 0x00, 0x1F, 0x00, 0x1F, 0x00, 0x00},  // < =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08}, {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04},  // > ?
    {0x0E, 0x11, 0x01, 0x0D, 0x15, 0x15, 0x0E}, {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},  // @ A
    {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}, {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // B C
    {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F},  // D E
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F},  // F G
    {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E},  // H I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}, {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // J K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}, {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11},  // L M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}, {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // N O
    {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}, {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D},  // P Q
    {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}, {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E},  // R S
    {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E},  // T U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}, {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A},  // V W
    {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}, {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04},  // X Y
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}, {0x0E, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0E},  // Z [
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00}, {0x0E, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0E},  // \ ]
    {0x04, 0x0A, 0x11, 0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F},  // ^ _
};
// glyph_bits packs these rows for a code the table has no entry for, such as '{' (123) or a
// control character, so an unsupported character still takes up a visible cell.
constexpr std::uint8_t kFallbackRows[7] = {0x0E, 0x11, 0x02, 0x04, 0x04, 0x00, 0x04};

// Row r goes to bits 5r to 5r + 4, so seven rows fill the low 35 bits, with the leftmost column in
// the highest bit of its group. A row value must stay below 32, or it would spill into the row
// under it. draw_text reads the bits back with the same formula, so the two have to change
// together.
constexpr std::uint64_t pack(const std::uint8_t (&rows)[7]) {
    std::uint64_t bits = 0;
    for (int r = 0; r < 7; ++r) bits |= std::uint64_t{rows[r]} << (5 * r);
    return bits;
}

// The packing runs at compile time through the constexpr table below, so drawing a glyph costs one
// array read. The index is the character code minus 32.
constexpr std::array<std::uint64_t, 64> make_font() {
    std::array<std::uint64_t, 64> font{};
    for (int i = 0; i < 64; ++i) font[i] = pack(kFontRows[i]);
    return font;
}
constexpr std::array<std::uint64_t, 64> kFont = make_font();

// The pitch counts bytes, so the row step is taken on a byte pointer before the cast: with a pitch
// of 1000, x = 3 and y = 2 land at byte 2012. Nothing is checked here; fill_rect clips its
// coordinates before it asks for a pixel.
std::uint32_t& at(const Canvas& c, int x, int y) {
    return *reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(c.pixels) +
                                             static_cast<std::size_t>(y) * c.pitch + static_cast<std::size_t>(x) * 4);
}

}  // namespace

// The table ends at 95, so small letters are folded to capitals first: 'b' (98) becomes 66 and
// reads entry 34. Codes outside 32 to 95 after that step get the fallback shape.
std::uint64_t glyph_bits(unsigned char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c >= 32 && c <= 95) return kFont[c - 32];
    return pack(kFallbackRows);
}

// Clips to the canvas, then either writes a solid colour or blends. Callers may pass rectangles
// that lie partly or wholly outside, or have a negative size; whatever has no visible area is
// dropped.
void fill_rect(const Canvas& c, int x, int y, int w, int h, std::uint32_t rgb, int alpha) {
    // The far edges are computed from the unclamped x and y. With x = -3 and w = 10 the right edge
    // is 7 and columns 0 to 6 are filled; clamping x first would shift the rectangle to the right
    // instead of cutting it.
    const int x1 = std::min(c.width, x + std::max(w, 0)), y1 = std::min(c.height, y + std::max(h, 0));
    x = std::max(x, 0);
    y = std::max(y, 0);
    if (x >= x1 || y >= y1) return;
    alpha = std::clamp(alpha, 0, 255);
    if (alpha == 255) {
        // The top byte is forced to 0xFF in both paths, so a drawn pixel ends up opaque whatever
        // the buffer held there.
        const std::uint32_t solid = 0xFF000000u | (rgb & 0xFFFFFFu);
        for (int py = y; py < y1; ++py) std::fill(&at(c, x, py), &at(c, x, py) + (x1 - x), solid);
        return;
    }
    // One table per channel: the blend of every old value with this colour.
    const std::uint32_t a = static_cast<std::uint32_t>(alpha), keep = 255 - a;
    // Each entry is already shifted to its channel's place, so the pixel loop just combines three
    // lookups. The weights add up to 255, which keeps a result within 8 bits: black at alpha 130
    // over an old value of 200 gives 200 * 125 / 255 = 98.
    std::uint32_t red[256], green[256], blue[256];
    for (std::uint32_t v = 0; v < 256; ++v) {
        red[v] = ((((rgb >> 16) & 0xFF) * a + v * keep) / 255) << 16;
        green[v] = ((((rgb >> 8) & 0xFF) * a + v * keep) / 255) << 8;
        blue[v] = ((rgb & 0xFF) * a + v * keep) / 255;
    }
    for (int py = y; py < y1; ++py) {
        std::uint32_t* row = &at(c, x, py);
        for (int i = 0; i < x1 - x; ++i) {
            const std::uint32_t p = row[i];
            row[i] = 0xFF000000u | red[(p >> 16) & 0xFF] | green[(p >> 8) & 0xFF] | blue[p & 0xFF];
        }
    }
}

// The four strips lie inside the rectangle and overlap at the corners. That does no harm because
// they are drawn at alpha 255; with a blend the corners would come out stronger than the edges.
void frame_rect(const Canvas& c, int x, int y, int w, int h, int t, std::uint32_t rgb) {
    if (w <= 0 || h <= 0 || t <= 0) return;
    fill_rect(c, x, y, w, t, rgb, 255);
    fill_rect(c, x, y + h - t, w, t, rgb, 255);
    fill_rect(c, x, y, t, h, rgb, 255);
    fill_rect(c, x + w - t, y, t, h, rgb, 255);
}

// A character takes five columns plus one of spacing, and the spacing after the last one is taken
// off: three characters at scale 2 measure 3 * 12 - 2 = 34. Bytes of 128 and above are not counted
// because draw_text skips them, so right-aligned text ends where it should.
int text_width(const char* text, int scale) {
    int n = 0;
    for (const char* s = text; s != nullptr && *s != '\0'; ++s) n += static_cast<unsigned char>(*s) < 128 ? 1 : 0;
    return n > 0 ? n * 6 * scale - scale : 0;
}

// Returns the x where a following character would go, spacing included. Text is cut at whole
// glyphs: the first one that would cross clip_right ends the drawing.
int draw_text(const Canvas& c, int x, int y, const char* text, std::uint32_t rgb, int scale, int clip_right) {
    if (text == nullptr) return x;
    for (const char* s = text; *s != '\0'; ++s) {
        const auto ch = static_cast<unsigned char>(*s);
        if (ch >= 128) continue;
        // The test covers the five visible columns and not the spacing, so at scale 2 a glyph at x
        // = 100 still fits when clip_right is 110. This matches text_width, which leaves out the
        // last spacing too.
        if (x + 5 * scale > clip_right) break;
        const std::uint64_t bits = glyph_bits(ch);
        for (int r = 0; r < 7; ++r) {
            for (int col = 0; col < 5; ++col) {
                // Column 0 is bit 4 of its row group, hence the 4 - col. A set bit becomes a
                // square of scale by scale pixels, and fill_rect clips it at the canvas edges.
                if ((bits >> (5 * r + 4 - col)) & 1u)
                    fill_rect(c, x + col * scale, y + r * scale, scale, scale, rgb, 255);
            }
        }
        x += 6 * scale;
    }
    return x;
}

}  // namespace menu_detail

namespace {

using menu_detail::Canvas;

// Colours are 0xRRGGBB without alpha; the opacity is a separate argument of fill_rect.
struct Palette {
    std::uint32_t panel, accent, separator, highlight, muted, bright;
};
// Other consoles share the "gba" theme until they get their own.
constexpr Palette kGbaPalette{0x17152A, 0x766CF0, 0x342F52, 0x292545, 0x8582A4, 0xEBEAF4};

constexpr const char* kNavigationHelp = "UP/DOWN SELECT  LEFT/RIGHT CHANGE  ENTER ACCEPT";

// Gives the text for the right side of a row. A value that can't be read, a choice without options
// and a value that matches none of them come out as "?", so the row is still drawn.
std::string value_text(const SettingsMenu& m, const SettingsItem& item) {
    if (item.kind == kSettingsAction) return ">";
    if (item.kind == kSettingsText) {
        char text[128];
        settings_menu_get_text(&m, &item, text, sizeof text);
        return text;
    }
    std::int32_t value = 0;
    if (!settings_menu_get_value(&m, &item, &value)) return "?";
    if (item.kind == kSettingsToggle) return value != 0 ? "On" : "Off";
    if (item.kind == kSettingsChoice) {
        if (item.options == nullptr) return "?";
        for (std::uint64_t i = 0; i < item.option_count; ++i) {
            // Without a value list the options count up from min: with min = 2 the third option
            // stands for 4. The 64-bit type keeps min plus the index from wrapping near the top of
            // the 32-bit range.
            const std::int64_t v =
                item.option_values != nullptr ? item.option_values[i] : static_cast<std::int64_t>(item.min) + i;
            if (v == value) return item.options[i] != nullptr ? item.options[i] : "?";
        }
        return "?";
    }
    return std::to_string(value);
}

// The title takes the first of eight lines, even when it is empty, and the body gets the other
// seven; further lines are dropped.
void draw_notification(const SettingsMenu& m, const Canvas& c, int d, const Palette& pal) {
    if (!settings_menu_has_notification(&m)) return;
    std::string lines[8];
    int count = 0;
    lines[count++] = m.notification_title;
    const char* body = m.notification_body;
    // A newline at the very end adds no line, while an empty line in the middle is kept: "a\n\nb"
    // gives "a", "" and "b".
    while (*body != '\0' && count < 8) {
        const char* end = std::strchr(body, '\n');
        const std::size_t n = end != nullptr ? static_cast<std::size_t>(end - body) : std::strlen(body);
        lines[count++] = std::string(body, n);
        if (end == nullptr) break;
        body = end + 1;
    }
    std::size_t longest = 0;
    for (int i = 0; i < count; ++i) longest = std::max(longest, lines[i].size());
    // The limit is applied in size_t, before the cast to int, so a very long line can't overflow
    // the width. Ten characters at d = 2 ask for 120 + 16 = 136 pixels, and the box leaves at
    // least d free on either side.
    const int w = static_cast<int>(std::min<std::size_t>(longest * 6 * d + 8 * d, std::max(c.width - 2 * d, 0)));
    // Lines are 9d apart and 7d tall, so the 6d extra leaves 4d above the first line and 4d below
    // the last one.
    const int h = 9 * d * count + 6 * d;
    const int x = (c.width - w) / 2, y = 4 * d;
    fill_rect(c, x, y, w, h, pal.panel, static_cast<int>(230 * m.opacity));
    frame_rect(c, x, y, w, h, std::max(d / 2, 1), pal.accent);
    for (int i = 0; i < count; ++i) {
        draw_text(c, x + 4 * d, 8 * d + 9 * d * i, lines[i].c_str(), i == 0 ? pal.accent : pal.bright, d, x + w);
    }
}

// Lays out the panel from the edges inward: header at the top, footer at the bottom, rows in what
// remains. Measures are multiples of d, and hh shifts everything below the header when it needs a
// second line. The menu is not const because the toast is counted down here.
void draw_menu(SettingsMenu& m, const Canvas& c, int d, const Palette& pal) {
    using menu_detail::draw_text;
    using menu_detail::fill_rect;
    using menu_detail::text_width;
    // A dim of 150/255 maps to an alpha of about 130 and a dim of 1 to about 221; larger results
    // are capped at 255.
    const int alpha = std::min(255, static_cast<int>(130.0f * m.dim / (150.0f / 255.0f)));
    fill_rect(c, 0, 0, c.width, c.height, 0x000000, alpha);

    const int w = std::max(0, std::min(244 * d, c.width - 12 * d));
    const int x0 = (c.width - w) / 2;
    const int right = x0 + w - 8 * d;
    fill_rect(c, x0, 6 * d, w, c.height - 12 * d, pal.panel, static_cast<int>(238.0f * m.opacity));
    menu_detail::frame_rect(c, x0, 6 * d, w, c.height - 12 * d, d, pal.accent);

    // Header: title, and the subtitle (or the breadcrumb inside a group).
    const char* title = m.title != nullptr && m.title[0] != '\0' ? m.title : "Settings";
    // Declared outside the if below because sub may point into it until the header has been drawn.
    char crumb[256];
    const char* sub = m.subtitle != nullptr ? m.subtitle : "";
    if (m.focus == 1 && m.path_depth > 0) {
        settings_menu_breadcrumb(&m, crumb, sizeof crumb);
        sub = crumb;
    }
    draw_text(c, x0 + 8 * d, 14 * d, title, pal.accent, d, right);
    const int sub_w = text_width(sub, d);
    // Title, subtitle and a gap of 4d have to fit the inner width, w - 16d. Otherwise the subtitle
    // moves down by 10d, and the separator and the rows follow through hh.
    const bool two_lines = sub_w > 0 && text_width(title, d) + sub_w + 4 * d > w - 16 * d;
    const int hh = two_lines ? 10 * d : 0;
    if (sub_w > 0) draw_text(c, std::max(right - sub_w, x0 + 8 * d), 14 * d + hh, sub, pal.muted, d, right);
    fill_rect(c, x0 + 8 * d, 30 * d + hh, w - 16 * d, d, pal.separator, 255);

    // Rows, scrolled so the selected one is the last visible when needed.
    const bool on_items = m.focus == 1;
    // The list stays alive to the end of the function, since the row loop and the footer use the
    // group names and item pointers it holds.
    const std::vector<menu_detail::Entry> list = on_items ? menu_detail::entries(m) : std::vector<menu_detail::Entry>{};
    const std::uint64_t count = on_items ? list.size() : m.section_count;
    const std::uint64_t selected = on_items ? m.selected : m.current_section;
    // At a height of 224 with d = 1 and a one-line header, (224 - 72) / 15 gives 10 rows. At least
    // one row is kept, so the selected entry is drawn even on a very low canvas.
    const int visible = std::max(1, (c.height - 34 * d - 38 * d - hh) / (15 * d));
    // With ten visible rows and row 12 selected the list starts at 3 and ends with 12. The
    // comparison comes first because the subtraction is unsigned and would wrap for a small
    // selection.
    const std::uint64_t first = selected < static_cast<std::uint64_t>(visible) ? 0 : selected - visible + 1;
    for (std::uint64_t i = first; i < count && i < first + visible; ++i) {
        const int y = 38 * d + hh + static_cast<int>(i - first) * 15 * d;
        const bool sel = i == selected;
        if (sel) fill_rect(c, x0 + 4 * d, y - 3 * d, w - 8 * d, 15 * d, pal.highlight, 255);
        const SettingsItem* item = on_items ? list[i].item : nullptr;
        // No item means a section or a group, which has a name and an arrow in place of a value.
        if (item == nullptr) {
            const char* name = on_items ? list[i].group.c_str() : m.sections[i];
            draw_text(c, x0 + 8 * d, y, name, sel ? pal.bright : pal.muted, d, right - 6 * d);
            draw_text(c, right - 5 * d, y, ">", sel ? pal.accent : pal.muted, d, right);
            continue;
        }
        const bool lit = sel && settings_menu_item_enabled(&m, item);
        const std::string value = value_text(m, *item);
        // The value is placed first and the label is clipped 8d before it, so a long label gives
        // way to the value. A value wider than the row starts at the left edge and is cut on the
        // right.
        const int value_x = std::max(right - text_width(value.c_str(), d), x0 + 8 * d);
        draw_text(c, value_x, y, value.c_str(), lit ? pal.accent : pal.muted, d, right);
        draw_text(c, x0 + 8 * d, y, item->label, lit ? pal.bright : pal.muted, d, value_x - 8 * d);
    }

    // Footer: the selected row's help, or the controls.
    fill_rect(c, x0 + 8 * d, c.height - 38 * d, w - 16 * d, d, pal.separator, 255);
    const char* help = kNavigationHelp;
    // The selection is checked against the list before it is used as an index, which also covers
    // an empty list. Then the navigation help stays.
    if (on_items && m.selected < list.size()) {
        const SettingsItem* item = list[m.selected].item;
        if (item == nullptr) help = "ENTER OPEN  ESC BACK";
        else if (item->help != nullptr && item->help[0] != '\0') help = item->help;
    }
    draw_text(c, x0 + 8 * d, c.height - 31 * d, help, pal.muted, d, right);

    // One is taken off per drawn frame, so how long the toast lasts depends on the draw rate, and
    // it stands still while the menu is closed.
    if (m.toast_frames > 0) {
        draw_text(c, std::max(right - text_width(m.toast, d), x0 + 8 * d), c.height - 18 * d, m.toast, pal.accent, d,
                  right);
        --m.toast_frames;
    }
}

}  // namespace

void settings_menu_draw_software(SettingsMenu* menu, std::uint32_t* pixels, int width, int height, int pitch) {
    if (menu == nullptr || pixels == nullptr || width <= 0 || height <= 0) return;
    // The pitch is in bytes and must hold a full row of 4-byte pixels. Comparing in 64 bits keeps
    // width * 4 from overflowing, and a negative pitch is turned away as well.
    if (static_cast<std::int64_t>(pitch) < static_cast<std::int64_t>(width) * 4) return;
    const Canvas canvas{pixels, width, height, pitch};
    // The scale grows by one for each full 224 lines: 160 gives 1 through the lower limit, 448
    // gives 2 and 1080 gives 4.
    const int d = std::max(1, height / 224);
    // The notification comes second so that it lies over the panel, and it does not need the menu
    // to be open.
    if (menu->open) draw_menu(*menu, canvas, d, kGbaPalette);
    draw_notification(*menu, canvas, d, kGbaPalette);
}

}  // namespace corvantel
