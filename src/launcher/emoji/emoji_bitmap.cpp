/*
 * Draws emoji and flags from two sources, the flag sheet first and the FreeType back end second.
 * The back end is probed at its first use, and the answer is kept in g_emoji_backend until a
 * reset.
 */
#include "launcher/emoji/emoji_bitmap.h"

#include <cstdlib>
#include <string_view>

#include "launcher/emoji/flag_sheet.h"

namespace corvantel {
namespace {

struct EmojiBackend {
    bool probed = false;
    bool available = false;
};
EmojiBackend g_emoji_backend;

// U+1F600 at 16 pixels: the back end works when it draws that.
bool emoji_backend_probe() {
    if (!g_emoji_backend.probed) {
        g_emoji_backend.probed = true;
        EmojiBitmap probe{0, 0, nullptr};
        g_emoji_backend.available = emoji_rasterize_freetype("\xF0\x9F\x98\x80", 4, 16, &probe) == 1;
        emoji_bitmap_free(&probe);
    }
    return g_emoji_backend.available;
}

std::string_view letters_as_flag(char first, char second, char* out) {
    // Regional indicators U+1F1E6.. for 'A'..: F0 9F 87 A6+n.
    const auto indicator = [](char c, char* at) {
        // Case is folded: 'j' and 'J' both give 9, so the last byte is 0xAF. 'Z' gives 0xBF, still
        // a valid continuation byte.
        const int n = (c >= 'a' && c <= 'z') ? c - 'a' : c - 'A';
        at[0] = '\xF0';
        at[1] = '\x9F';
        at[2] = '\x87';
        at[3] = static_cast<char>(0xA6 + n);
    };
    indicator(first, out);
    indicator(second, out + 4);
    // The view points into the caller's 8 bytes, which must outlive it, and has no terminator.
    return std::string_view(out, 8);
}

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

void emoji_bitmap_free(EmojiBitmap* bitmap) {
    if (bitmap == nullptr) return;
    std::free(bitmap->pixels);
    // Cleared so that a second call frees null, which does nothing.
    bitmap->pixels = nullptr;
    bitmap->width = 0;
    bitmap->height = 0;
}

void emoji_backend_reset() {
    g_emoji_backend = EmojiBackend{};
    // The font state must go too, or the next probe would reuse the earlier attempt's result.
    emoji_freetype_reset();
}

const char* emoji_backend_name() { return emoji_backend_probe() ? "freetype" : "none"; }

int emoji_backend_available() { return emoji_backend_probe() ? 1 : 0; }

int emoji_rasterize(const char* text, std::size_t length, int size, EmojiBitmap* out) {
    if (text == nullptr || length == 0 || size <= 0 || out == nullptr) return 0;
    *out = EmojiBitmap{0, 0, nullptr};
    char first = 0, second = 0;
    // Tested before the probe, so the sheet's flags are drawn even without a usable font.
    if (flag_sheet_parse_pair(text, length, &first, &second) && flag_sheet_has(first, second)) {
        return flag_sheet_rasterize(first, second, size, out);
    }
    if (!emoji_backend_probe()) return 0;
    return emoji_rasterize_freetype(text, length, size, out);
}

int emoji_flag_drawable(char first, char second) {
    // letters_as_flag computes its bytes from A to Z only, so other characters must stop here.
    if (!is_letter(first) || !is_letter(second)) return 0;
    if (flag_sheet_has(first, second)) return 1;
    if (!emoji_backend_probe()) return 0;
    char bytes[8];
    const std::string_view flag = letters_as_flag(first, second, bytes);
    return emoji_freetype_has_sequence(flag.data(), flag.size());
}

}  // namespace corvantel
