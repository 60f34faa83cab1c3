#pragma once
// Colour pictures of emoji sequences and country flags for the launcher's
// text: straight-alpha RGBA, rows top to bottom, owned by the caller.
#include <cstddef>
#include <cstdint>

namespace corvantel {

struct EmojiBitmap {
    std::int32_t width;
    std::int32_t height;
    unsigned char* pixels;  // width * height * 4 bytes (malloc'd)
};

void emoji_bitmap_free(EmojiBitmap* bitmap);

// "freetype" when the colour-emoji font can be drawn, else "none". Decided
// by one probe per process.
const char* emoji_backend_name();
int emoji_backend_available();
// Forgets the probe and the font (the process reset; a test's fresh start).
void emoji_backend_reset();
void emoji_freetype_reset();

// 1 with a filled bitmap for one sequence at `size` pixels; 0 on failure
// (the bitmap emptied unless an argument was invalid). A flag the sheet
// holds comes from the sheet.
int emoji_rasterize(const char* text, std::size_t length, int size, EmojiBitmap* out);

// 1 when the two letters' flag can be drawn as a picture: from the sheet, or
// by the emoji back end when its font has that flag. Else the caller shows
// the letters in brackets.
int emoji_flag_drawable(char first, char second);

// The back end behind emoji_rasterize: a colour bitmap strike of the
// system's colour emoji font, scaled to `size` pixels high.
int emoji_rasterize_freetype(const char* text, std::size_t length, int size, EmojiBitmap* out);
// 1 when the font maps the sequence to one glyph of its own.
int emoji_freetype_has_sequence(const char* text, std::size_t length);

}  // namespace corvantel
