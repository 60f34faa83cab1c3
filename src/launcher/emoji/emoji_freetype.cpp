// The colour-emoji back end of this system: the colour bitmap strike (or
// colour layers) of a font that fontconfig lists as a colour font, drawn by
// FreeType. There is no text shaper here, so a sequence is drawn only when
// it is one code point (with or without U+FE0F); joined sequences, skin
// tones, keycaps and flags, which the font forms by ligature, are refused
// and the caller falls back (the flag sheet, or the letters in brackets).
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/emoji/emoji_bitmap.h"
#include "launcher/emoji/emoji_text.h"

namespace corvantel {
namespace {

constexpr int kBitmapSideLimit = 1024;

struct EmojiFont {
    bool tried = false;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};
EmojiFont g_emoji_font;

std::string colour_font_file() {
    if (!FcInit()) return {};
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddBool(pattern, FC_COLOR, FcTrue);
    FcObjectSet* objects = FcObjectSetBuild(FC_FILE, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    std::string file;
    for (int i = 0; fonts != nullptr && i < fonts->nfont && file.empty(); ++i) {
        FcChar8* name = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &name) == FcResultMatch && name != nullptr) {
            file = reinterpret_cast<const char*>(name);
        }
    }
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return file;
}

// Set up once; a font that cannot be opened leaves the back end off for the
// process.
FT_Face emoji_face() {
    EmojiFont& f = g_emoji_font;
    if (f.tried) return f.face;
    f.tried = true;
    const std::string file = colour_font_file();
    if (file.empty() || FT_Init_FreeType(&f.library) != 0) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(f.library, file.c_str(), 0, &face) != 0) return nullptr;
    if (!FT_HAS_COLOR(face)) {
        FT_Done_Face(face);
        return nullptr;
    }
    if (face->num_fixed_sizes > 0) {
        // The largest strike, scaled down afterwards.
        int best = 0;
        for (int i = 1; i < face->num_fixed_sizes; ++i) {
            if (face->available_sizes[i].height > face->available_sizes[best].height) best = i;
        }
        if (FT_Select_Size(face, best) != 0) {
            FT_Done_Face(face);
            return nullptr;
        }
    } else if (FT_Set_Pixel_Sizes(face, 0, 128) != 0) {
        FT_Done_Face(face);
        return nullptr;
    }
    f.face = face;
    return face;
}

// The one code point of the sequence, or 0 when it is more than that.
std::uint32_t single_code_point(const char* text, std::size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const Utf8CodePoint first = emoji_utf8_decode(bytes, length);
    if (first.value == 0xFFFD && first.length == 1) return 0;
    std::size_t at = static_cast<std::size_t>(first.length);
    if (at < length) {
        const Utf8CodePoint next = emoji_utf8_decode(bytes + at, length - at);
        if (next.value != 0xFE0F) return 0;
        at += static_cast<std::size_t>(next.length);
    }
    return at == length ? first.value : 0;
}

}  // namespace

void emoji_freetype_reset() {
    EmojiFont& f = g_emoji_font;
    const bool tried = f.tried;
    if (f.face) FT_Done_Face(f.face);
    if (f.library) FT_Done_FreeType(f.library);
    f = EmojiFont{};
    // fontconfig reads its configuration again at the next look-up.
    if (tried) FcFini();
}

int emoji_freetype_has_sequence(const char* text, std::size_t length) {
    if (text == nullptr || length == 0) return 0;
    FT_Face face = emoji_face();
    const std::uint32_t cp = single_code_point(text, length);
    return face != nullptr && cp != 0 && FT_Get_Char_Index(face, cp) != 0 ? 1 : 0;
}

int emoji_rasterize_freetype(const char* text, std::size_t length, int size, EmojiBitmap* out) {
    if (text == nullptr || out == nullptr || length == 0 || size <= 0) return 0;
    *out = EmojiBitmap{0, 0, nullptr};
    FT_Face face = emoji_face();
    const std::uint32_t cp = single_code_point(text, length);
    if (face == nullptr || cp == 0) return 0;
    const FT_UInt glyph = FT_Get_Char_Index(face, cp);
    if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_COLOR) != 0) return 0;
    if (face->glyph->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
        return 0;
    }
    const FT_Bitmap& source = face->glyph->bitmap;
    if (source.pixel_mode != FT_PIXEL_MODE_BGRA || source.width == 0 || source.rows == 0) return 0;
    const int sw = static_cast<int>(source.width), sh = static_cast<int>(source.rows);
    const int height = size;
    const int width = static_cast<int>((static_cast<std::int64_t>(sw) * size + sh / 2) / sh);
    if (width < 1 || width > kBitmapSideLimit || height < 1 || height > kBitmapSideLimit) return 0;
    auto* pixels = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(width) * height, 4));
    if (pixels == nullptr) return 0;
    // Box filter over premultiplied pixels, then straight alpha.
    for (int y = 0; y < height; ++y) {
        const int y0 = static_cast<int>(static_cast<std::int64_t>(y) * sh / height);
        int y1 = static_cast<int>(static_cast<std::int64_t>(y + 1) * sh / height);
        if (y1 <= y0) y1 = y0 + 1;
        for (int x = 0; x < width; ++x) {
            const int x0 = static_cast<int>(static_cast<std::int64_t>(x) * sw / width);
            int x1 = static_cast<int>(static_cast<std::int64_t>(x + 1) * sw / width);
            if (x1 <= x0) x1 = x0 + 1;
            std::uint32_t b = 0, g = 0, r = 0, a = 0, n = 0;
            for (int yy = y0; yy < y1 && yy < sh; ++yy) {
                const unsigned char* row = source.buffer + static_cast<std::ptrdiff_t>(yy) * source.pitch;
                for (int xx = x0; xx < x1 && xx < sw; ++xx) {
                    b += row[xx * 4];
                    g += row[xx * 4 + 1];
                    r += row[xx * 4 + 2];
                    a += row[xx * 4 + 3];
                    ++n;
                }
            }
            unsigned char* o = pixels + (static_cast<std::size_t>(y) * width + x) * 4;
            if (n == 0 || a == 0) continue;
            const std::uint32_t alpha = (a + n / 2) / n;
            const auto straight = [&](std::uint32_t c) {
                const std::uint32_t v = (c * 255 + a / 2) / a;
                return static_cast<unsigned char>(v > 255 ? 255 : v);
            };
            o[0] = straight(r);
            o[1] = straight(g);
            o[2] = straight(b);
            o[3] = static_cast<unsigned char>(alpha);
        }
    }
    out->width = width;
    out->height = height;
    out->pixels = pixels;
    return 1;
}

}  // namespace corvantel
