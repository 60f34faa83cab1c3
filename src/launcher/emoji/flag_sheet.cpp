/*
 * Keeps one decoded picture of 26 by 26 flag cells and scales single flags out of it.
 * flag_sheet_load must succeed first: it fills the shared sheet and notes which cells hold visible
 * pixels, and until then flag_sheet_has and flag_sheet_rasterize return 0. flag_sheet_parse_pair
 * needs no sheet; it turns a regional-indicator pair into the two letters that the other calls
 * take.
 */
#include "launcher/emoji/flag_sheet.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/emoji/emoji_text.h"
#include "launcher/platform/launcher_picture.h"

namespace corvantel {
namespace {

// Owns its pixels. A null pixel pointer means that no sheet has been loaded yet.
FlagSheet g_flag_sheet;

int letter_index(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a';
    return -1;
}

// Any alpha above 0 counts, however faint, and the colour is ignored.
bool cell_has_flag(const unsigned char* pixels, int width, int row, int column, int cell_w, int cell_h) {
    for (int y = row * cell_h; y < (row + 1) * cell_h; ++y) {
        const unsigned char* line = pixels + (static_cast<std::size_t>(y) * width + column * cell_w) * 4;
        for (int x = 0; x < cell_w; ++x) {
            if (line[x * 4 + 3] != 0) return true;
        }
    }
    return false;
}

}  // namespace

int flag_sheet_load(const char* path) {
    if (path == nullptr || path[0] == '\0') return 0;
    int width = 0, height = 0;
    unsigned char* pixels = launcher_image_load_rgba(path, &width, &height);
    if (pixels == nullptr) return 0;
    // Whole cells are required: 520 by 390 gives cells of 20 by 15. A rejected picture is freed
    // here and the current sheet stays in use.
    if (width <= 25 || height <= 25 || width % 26 != 0 || height % 26 != 0) {
        launcher_image_free(pixels);
        return 0;
    }
    FlagSheet& sheet = g_flag_sheet;
    // The old pixels are released only now, after the new picture has passed its checks.
    if (sheet.pixels != nullptr) launcher_image_free(sheet.pixels);
    sheet.pixels = pixels;
    sheet.width = width;
    sheet.cell_width = width / 26;
    sheet.cell_height = height / 26;
    std::memset(sheet.has, 0, sizeof sheet.has);
    for (int r = 0; r < 26; ++r) {
        for (int c = 0; c < 26; ++c) {
            // Indexed by row times 26 plus column, the same formula as in flag_sheet_has: D and E
            // give 3 * 26 + 4 = 82.
            sheet.has[r * 26 + c] = cell_has_flag(pixels, width, r, c, sheet.cell_width, sheet.cell_height) ? 1 : 0;
        }
    }
    return 1;
}

int flag_sheet_loaded() { return g_flag_sheet.pixels != nullptr ? 1 : 0; }

int flag_sheet_has(char first, char second) {
    const int a = letter_index(first), b = letter_index(second);
    if (a < 0 || b < 0 || g_flag_sheet.pixels == nullptr) return 0;
    return g_flag_sheet.has[a * 26 + b];
}

// U+1F1E9 U+1F1EA gives D and E. The letter outputs are written only on success and must not be
// null.
bool flag_sheet_parse_pair(const char* text, std::size_t length, char* first, char* second) {
    if (text == nullptr || length != 8) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    const Utf8CodePoint a = emoji_utf8_decode(bytes, 8);
    if (a.length != 4) return false;
    const Utf8CodePoint b = emoji_utf8_decode(bytes + 4, 4);
    if (b.length != 4) return false;
    const auto indicator = [](std::uint32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; };
    if (!indicator(a.value) || !indicator(b.value)) return false;
    *first = static_cast<char>('A' + (a.value - 0x1F1E6));
    *second = static_cast<char>('A' + (b.value - 0x1F1E6));
    return true;
}

// On success the caller takes over the calloc'd pixels in `out`; on failure `out` is left
// unchanged.
int flag_sheet_rasterize(char first, char second, int size, EmojiBitmap* out) {
    if (out == nullptr || size <= 0 || !flag_sheet_has(first, second)) return 0;
    const FlagSheet& sheet = g_flag_sheet;
    const int cw = sheet.cell_width, ch = sheet.cell_height;
    // Keeps the cell's proportions, rounded to the nearest pixel: a 20 by 15 cell at size 30
    // becomes 40 wide.
    const int n = static_cast<int>(static_cast<float>(cw) * static_cast<float>(size) / static_cast<float>(ch) + 0.5f);
    if (n <= 0 || n > 16384 || size > 16384) return 0;
    auto* pixels = static_cast<unsigned char*>(std::calloc(static_cast<std::size_t>(n) * size, 4));
    if (pixels == nullptr) return 0;
    const int origin_x = letter_index(second) * cw, origin_y = letter_index(first) * ch;
    for (int i = 0; i < size; ++i) {
        const int y0 = static_cast<int>(static_cast<std::int64_t>(i) * ch / size);
        int y1 = static_cast<int>(static_cast<std::int64_t>(i + 1) * ch / size);
        // When enlarging, a target row can cover less than one source row. With 15 rows scaled to
        // 30, row 0 would span 0 to 0, so it is widened to one row.
        if (y1 < y0 + 1) y1 = y0 + 1;
        if (y1 > ch) y1 = ch;
        for (int j = 0; j < n; ++j) {
            const int x0 = static_cast<int>(static_cast<std::int64_t>(j) * cw / n);
            int x1 = static_cast<int>(static_cast<std::int64_t>(j + 1) * cw / n);
            if (x1 < x0 + 1) x1 = x0 + 1;
            if (x1 > cw) x1 = cw;
            double sum[3] = {0, 0, 0}, alpha = 0;
            int count = 0;
            for (int y = y0; y < y1; ++y) {
                const unsigned char* row =
                    sheet.pixels + (static_cast<std::size_t>(origin_y + y) * sheet.width + origin_x) * 4;
                for (int x = x0; x < x1; ++x) {
                    const unsigned char* p = row + x * 4;
                    const double a = p[3] / 255.0;
                    // Colours are weighted by alpha so that transparent pixels do not tint the
                    // edges. One opaque pixel with red 255 and one clear pixel average to red 255
                    // with alpha 128.
                    for (int k = 0; k < 3; ++k) sum[k] += p[k] * a;
                    alpha += a;
                    ++count;
                }
            }
            unsigned char* o = pixels + (static_cast<std::size_t>(i) * n + j) * 4;
            // Fully clear boxes keep the zeros from calloc, which also avoids dividing by zero
            // alpha.
            if (alpha <= 0 || count == 0) continue;
            for (int k = 0; k < 3; ++k) o[k] = static_cast<unsigned char>(static_cast<int>(sum[k] / alpha + 0.5));
            o[3] = static_cast<unsigned char>(static_cast<int>(alpha / count * 255 + 0.5));
        }
    }
    out->width = n;
    out->height = size;
    out->pixels = pixels;
    return 1;
}

}  // namespace corvantel
