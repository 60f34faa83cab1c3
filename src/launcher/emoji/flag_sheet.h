#pragma once
// The flag sheet: one picture holding a 26 x 26 grid of country flags, row
// by the first letter, column by the second. Cells without any opaque pixel
// hold no flag.
#include <cstdint>

#include "launcher/emoji/emoji_bitmap.h"

namespace corvantel {

struct FlagSheet {
    unsigned char* pixels;  // RGBA of the whole sheet
    std::int32_t width;
    std::int32_t cell_width;
    std::int32_t cell_height;
    unsigned char has[26 * 26];
};

// 1 when the picture loaded and replaced the sheet; a picture whose sides
// are not multiples of 26 (at least 26) keeps the previous sheet.
int flag_sheet_load(const char* path);
int flag_sheet_loaded();
int flag_sheet_has(char first, char second);

// Exactly one regional-indicator pair (8 bytes) gives its two letters.
bool flag_sheet_parse_pair(const char* text, std::size_t length, char* first, char* second);

// One flag scaled to `size` pixels high by an alpha-weighted box filter.
int flag_sheet_rasterize(char first, char second, int size, EmojiBitmap* out);

}  // namespace corvantel
