#pragma once
// Internals shared by the text background passes (bg_text*.cpp).
#include <cstdint>

#include "gba/ppu/bg_passes.h"
#include "gba/ppu/ppu_hooks.h"

namespace gba::bg_detail {

// BGnCNT, scroll and BLDCNT of one text background, decoded once per row.
struct TextBackground {
    std::uint32_t bg;
    std::int32_t order = 0;
    std::uint32_t char_base = 0, screen_base = 0;
    std::uint32_t wmask = 255, hmask = 255;
    std::uint32_t hofs = 0, vofs = 0;
    std::uint32_t bldcnt = 0, blend_mode = 0;
    bool c256 = false, wide = false;

    TextBackground(const std::uint8_t* io, std::uint32_t n);
    // Background coordinates of a native position (negative ones wrap too).
    std::uint32_t bx(std::int32_t x) const { return (static_cast<std::uint32_t>(x) + hofs) & wmask; }
    std::uint32_t by(std::int32_t y) const { return (static_cast<std::uint32_t>(y) + vofs) & hmask; }
    std::uint16_t entry(const std::uint8_t* vram, std::uint32_t bx, std::uint32_t by) const;
    // Palette indices of the tile row of `by` under map entry `e`, in screen
    // order (flips applied), 0 transparent; false when the row lies beyond VRAM.
    bool tile_row(const std::uint8_t* vram, std::uint16_t e, std::uint32_t by, std::uint8_t* out) const;
    // Palette index of one texel (0 transparent or beyond VRAM).
    std::uint32_t texel(const std::uint8_t* vram, std::uint16_t e, std::uint32_t bx, std::uint32_t by) const;
};

// Last synthetic-fetch answer of a row, reused within one 8 x 8 tile and region.
struct FetchCache {
    bool valid = false;
    std::int32_t tx = 0, ty = 0, region = 0;
    std::int32_t answer = 0;
    std::uint16_t entry = 0;
};

// How the per-pixel path of a row behaves.
struct PixelPhase {
    bool layer_remap = false;
    bool column_remap = false;
    const PpuColumnSpan* runs = nullptr;  // column remap answers from accepted runs instead of the hook
    bool reject = false;                  // skip candidates that cannot change the output
    bool cache_fetch = false;
    FetchCache cache;
};

// Columns whose window mask a text pass obeys: all, or while the extended
// view is active only the central columns of a visible row.
struct TextWindowRange {
    std::int32_t first, last;
    bool tests(std::int32_t c) const { return c >= first && c < last; }
};
TextWindowRange text_window_range(const BgPassRow& row);

bool layer_remap_applies(std::uint32_t bg);
bool column_remap_applies(std::uint32_t bg);
bool text_window_open(const BgPassRow& row, std::int32_t c, std::uint32_t bg);
// Map entry for a position outside the native picture; false = transparent.
bool synthetic_entry(const TextBackground& t, FetchCache* cache, std::int32_t x, std::int32_t y, std::uint16_t& entry);
void draw_text_run_range(const BgPassRow& row, const TextBackground& t, std::int32_t first, std::int32_t last,
                         bool reject);
void draw_text_pixel(const BgPassRow& row, const TextBackground& t, PixelPhase& p, std::int32_t c);
// The hooked pass's two phases (runs where no hook applies, then pixels).
void draw_text_hooked_row(const BgPassRow& row, const TextBackground& t, PixelPhase& p);

}  // namespace gba::bg_detail
