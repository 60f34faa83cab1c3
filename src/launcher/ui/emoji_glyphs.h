#pragma once
// Colour emoji in ImGui text. ImGui's fonts are monochrome, so each emoji
// sequence a page shows gets a colour bitmap of its own, registered in the
// font atlas under a private-use code point U+E000 + n (this ImGui's
// characters are 16-bit, so the range is U+E000..U+E3FF). emoji_text swaps
// the sequences for those code points before a text is drawn.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct ImFont;
struct ImFontAtlas;

namespace corvantel {

struct LauncherTheme;

inline constexpr std::uint32_t kEmojiFirstCodepoint = 0xE000;
inline constexpr std::size_t kEmojiCacheLimit = 1024;
inline constexpr std::size_t kEmojiPixelBudget = 8388607;

struct EmojiGlyph {
    std::string sequence;
    std::uint32_t codepoint;
    std::int32_t width;
    std::int32_t height;
    std::vector<std::uint32_t> pixels;
    bool ready;
    std::int32_t rect_id;
};

// Writes a converted copy of `text` into `out` (at most out_size - 1 bytes
// and the NUL); returns the NUL's address. An emoji whose code point does
// not fit whole ends the copy there.
char* emoji_text(const char* text, char* out, std::size_t out_size);

// The cache, read by restore_emoji_text and the tests.
std::size_t emoji_cache_size();
const EmojiGlyph* emoji_cache_entry(std::size_t index);
// 0 until the first font build.
int emoji_glyph_size();
std::size_t emoji_pixel_total();
bool launcher_fonts_dirty();
// Forgets every glyph and the glyph size (a test's fresh start).
void emoji_cache_reset();

// The font build's half: re-rasterises at a new glyph size, registers one
// custom glyph per ready entry in `font` (null: none registered) and clears
// the dirty flag. Call before the atlas is built.
void emoji_glyphs_register(ImFontAtlas* atlas, ImFont* font, int glyph_size, float font_size);
// After the atlas is built as RGBA: copies the bitmaps into their rectangles.
void emoji_glyphs_copy(ImFontAtlas* atlas);
// The one backend line of the process ("[vui] color emoji backend: ...").
void emoji_log_backend_once();

// A flag for a two-letter code at the cursor, then SameLine: the emoji when
// the back end can draw that flag, else "[XY]" in text_dim. Nothing for a
// code that is not two letters.
void draw_country_flag(const LauncherTheme& theme, const char* code);

}  // namespace corvantel
