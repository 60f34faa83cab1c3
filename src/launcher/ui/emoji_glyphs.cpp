/*
 * Swaps emoji sequences in UTF-8 text for private-use code points and keeps a colour bitmap for
 * each sequence it could draw. emoji_text finds a sequence and asks codepoint_for, which
 * rasterises a new one and marks the fonts dirty. The font build then calls emoji_glyphs_register
 * to reserve atlas rectangles, and emoji_glyphs_copy to fill them once the atlas is built. One
 * process-wide cache carries glyphs, size and pixel total between these steps. While the glyph
 * size is 0, sequences keep their own bytes.
 */
#include "launcher/ui/emoji_glyphs.h"

#include <imgui.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "launcher/emoji/emoji_bitmap.h"
#include "launcher/emoji/emoji_text.h"
#include "launcher/emoji/flag_sheet.h"
#include "launcher/ui/launcher_theme.h"

namespace corvantel {
namespace {

struct EmojiCache {
    std::vector<EmojiGlyph> glyphs;
    // Holds positions, not pointers, because the vector may move its entries as it grows. The
    // position also fixes the entry's code point, so entries must not be reordered or erased
    // singly.
    std::unordered_map<std::string, std::size_t> index;
    int glyph_size = 0;
    std::size_t pixel_total = 0;
    bool fonts_dirty = false;
    bool logged = false;
};

EmojiCache& cache() {
    static EmojiCache c;
    return c;
}

// Rasterises one entry at `size`; true with its pixels kept.
bool rasterize(EmojiGlyph& g, int size) {
    EmojiBitmap bitmap{};
    if (emoji_rasterize(g.sequence.data(), g.sequence.size(), size, &bitmap) == 0 || bitmap.pixels == nullptr ||
        bitmap.width <= 0 || bitmap.height <= 0) {
        emoji_bitmap_free(&bitmap);
        return false;
    }
    const std::size_t count = static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height);
    g.pixels.resize(count);
    // The pixels are copied because the bitmap is freed below. At four bytes each, a 24 x 24 glyph
    // takes 576 pixels, or 2304 bytes.
    std::memcpy(g.pixels.data(), bitmap.pixels, count * 4);
    g.width = bitmap.width;
    g.height = bitmap.height;
    g.ready = true;
    emoji_bitmap_free(&bitmap);
    return true;
}

std::size_t pixel_bytes(const EmojiGlyph& g) { return g.pixels.size() * 4; }

// The 3-byte UTF-8 form of a code point in U+0800..U+FFFF.
void put_utf8_3(std::uint32_t cp, char* out) {
    // Splits 16 bits into 4 + 6 + 6: U+E001 becomes EE 80 81.
    out[0] = static_cast<char>(0xE0 | (cp >> 12));
    out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (cp & 0x3F));
}

// Copies as much of [from, from + n) as fits; returns the new position.
std::size_t copy_cut(const char* from, std::size_t n, char* out, std::size_t pos, std::size_t out_size) {
    // Needs pos < out_size, since the unsigned subtraction would wrap otherwise. The 1 keeps a
    // byte for the NUL.
    const std::size_t room = out_size - 1 - pos;
    std::size_t take = n < room ? n : room;
    // A cut never leaves half a character behind.
    if (take < n) {
        while (take > 0 && (static_cast<unsigned char>(from[take]) & 0xC0) == 0x80) --take;
    }
    std::memcpy(out + pos, from, take);
    return pos + take;
}

// The code point for a sequence, or 0 when its bytes stay as they are.
std::uint32_t codepoint_for(const char* seq, std::size_t len) {
    EmojiCache& c = cache();
    std::string key(seq, len);
    auto found = c.index.find(key);
    if (found != c.index.end()) {
        // A sequence that failed to rasterise stays cached as not ready, so it is not tried again
        // for every text, only when the glyph size changes.
        const EmojiGlyph& g = c.glyphs[found->second];
        return g.ready ? g.codepoint : 0;
    }
    // Entries already cached still work past these limits; only new sequences are refused. The
    // budget is tested before the new glyph is added, so the last one accepted may carry the total
    // beyond it.
    if (c.glyphs.size() >= kEmojiCacheLimit || c.pixel_total > kEmojiPixelBudget) return 0;
    EmojiGlyph g{};
    g.sequence = std::move(key);
    g.codepoint = kEmojiFirstCodepoint + static_cast<std::uint32_t>(c.glyphs.size());
    g.rect_id = -1;
    if (rasterize(g, c.glyph_size)) {
        c.pixel_total += pixel_bytes(g);
        c.fonts_dirty = true;
    }
    const std::uint32_t cp = g.ready ? g.codepoint : 0;
    c.index.emplace(g.sequence, c.glyphs.size());
    c.glyphs.push_back(std::move(g));
    return cp;
}

}  // namespace

char* emoji_text(const char* text, char* out, std::size_t out_size) {
    if (out == nullptr || out_size == 0) return out;
    std::size_t pos = 0;
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    std::size_t at = 0;
    while (at < length && pos + 1 < out_size) {
        std::size_t start = 0;
        std::size_t len = 0;
        if (emoji_find(text, length, at, &start, &len) == 0) {
            pos = copy_cut(text + at, length - at, out, pos, out_size);
            break;
        }
        pos = copy_cut(text + at, start - at, out, pos, out_size);
        if (pos + 1 >= out_size) break;
        const std::uint32_t cp = cache().glyph_size > 0 ? codepoint_for(text + start, len) : 0;
        if (cp == 0) {
            pos = copy_cut(text + start, len, out, pos, out_size);
        } else {
            // Three bytes and the NUL must fit: with out_size 8, pos 4 passes (7 < 8) and pos 5
            // stops the copy.
            if (pos + 3 >= out_size) break;
            put_utf8_3(cp, out + pos);
            pos += 3;
        }
        at = start + len;
    }
    out[pos] = '\0';
    return out + pos;
}

std::size_t emoji_cache_size() { return cache().glyphs.size(); }
// The pointer reaches into the vector, so it holds only until the cache next grows or is reset.
const EmojiGlyph* emoji_cache_entry(std::size_t index) {
    return index < cache().glyphs.size() ? &cache().glyphs[index] : nullptr;
}
int emoji_glyph_size() { return cache().glyph_size; }
std::size_t emoji_pixel_total() { return cache().pixel_total; }
bool launcher_fonts_dirty() { return cache().fonts_dirty; }

void emoji_cache_reset() {
    EmojiCache& c = cache();
    c.glyphs.clear();
    c.index.clear();
    c.glyph_size = 0;
    c.pixel_total = 0;
    c.fonts_dirty = false;
}

void emoji_glyphs_register(ImFontAtlas* atlas, ImFont* font, int glyph_size, float font_size) {
    EmojiCache& c = cache();
    if (glyph_size != c.glyph_size) {
        c.glyph_size = glyph_size;
        c.pixel_total = 0;
        // Bitmaps of the old size are dropped, but sequences and code points stay, so text
        // converted earlier still names the right glyph.
        for (EmojiGlyph& g : c.glyphs) {
            g.pixels.clear();
            g.pixels.shrink_to_fit();
            g.ready = false;
        }
        for (EmojiGlyph& g : c.glyphs) {
            if (c.pixel_total > kEmojiPixelBudget) break;
            if (glyph_size > 0 && rasterize(g, glyph_size)) c.pixel_total += pixel_bytes(g);
        }
    }
    for (EmojiGlyph& g : c.glyphs) {
        g.rect_id = -1;
        if (!g.ready || font == nullptr || atlas == nullptr) continue;
        // Centres the bitmap on the line; a negative result lifts it. Font size 20 and height 24
        // give -2.
        const float offset_y = (font_size - static_cast<float>(g.height)) / 2.0f;
        g.rect_id = atlas->AddCustomRectFontGlyph(font, static_cast<ImWchar>(g.codepoint), g.width, g.height,
                                                  static_cast<float>(g.width + 1), ImVec2(0, offset_y));
    }
    c.fonts_dirty = false;
}

void emoji_glyphs_copy(ImFontAtlas* atlas) {
    if (atlas == nullptr) return;
    unsigned char* pixels = nullptr;
    int tex_w = 0;
    int tex_h = 0;
    atlas->GetTexDataAsRGBA32(&pixels, &tex_w, &tex_h);
    if (pixels == nullptr) return;
    for (const EmojiGlyph& g : cache().glyphs) {
        // A glyph added after the last register call has rect_id -1 and waits for the next font
        // build.
        if (!g.ready || g.rect_id < 0) continue;
        const ImFontAtlasCustomRect* rect = atlas->GetCustomRectByIndex(g.rect_id);
        if (rect == nullptr || !rect->IsPacked()) continue;
        const int w = g.width < rect->Width ? g.width : rect->Width;
        const int h = g.height < rect->Height ? g.height : rect->Height;
        for (int y = 0; y < h; ++y) {
            if (rect->Y + y >= tex_h) break;
            std::uint32_t* row = reinterpret_cast<std::uint32_t*>(pixels) + (rect->Y + y) * tex_w + rect->X;
            std::memcpy(row, g.pixels.data() + static_cast<std::size_t>(y) * g.width, static_cast<std::size_t>(w) * 4);
        }
    }
}

void emoji_log_backend_once() {
    EmojiCache& c = cache();
    if (c.logged) return;
    c.logged = true;
    std::fprintf(stderr, "[vui] color emoji backend: %s; flags: %s\n", emoji_backend_name(),
                 flag_sheet_loaded() ? "bundled sheet" : "provider");
}

void draw_country_flag(const LauncherTheme& theme, const char* code) {
    if (code == nullptr) return;
    auto letter = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z'); };
    if (!letter(code[0]) || !letter(code[1])) return;
    // Clearing bit 0x20 makes an ASCII letter upper case: 'u' (0x75) becomes 'U' (0x55).
    const char l1 = static_cast<char>(code[0] & ~0x20);
    const char l2 = static_cast<char>(code[1] & ~0x20);
    if (emoji_flag_drawable(l1, l2) == 0) {
        const ThemeColor d = theme.text_dim;
        ImGui::TextColored(ImVec4(d.r, d.g, d.b, d.a), "[%c%c]", l1, l2);
        ImGui::SameLine(0, 6);
        return;
    }
    // Two regional indicators, U+1F1E6 + letter, each a 4-byte form.
    char pair[9];
    for (int i = 0; i < 2; ++i) {
        // For 'U' the offset is 20, so cp is U+1F1FA and the bytes are F0 9F 87 BA.
        const std::uint32_t cp = 0x1F1E6u + static_cast<std::uint32_t>((i == 0 ? l1 : l2) - 'A');
        pair[i * 4 + 0] = static_cast<char>(0xF0 | (cp >> 18));
        pair[i * 4 + 1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        pair[i * 4 + 2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        pair[i * 4 + 3] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    pair[8] = '\0';
    char shown[32];
    emoji_text(pair, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%c%c", l1, l2);
    ImGui::SameLine(0, 6);
}

}  // namespace corvantel
