#pragma once
// Background layer passes: each draws one background of one row into the
// compositor's LineLayers. Three builds of every pass exist, one per
// compositor: plug-in (native 240 columns, feeds the plug-in layer's capture),
// hooked (full row width, per-pixel remap/fetch hooks) and spans (full row
// width, the column remap turned into linear runs by a span provider).
#include <cstdint>

#include "gba/ppu/line_layers.h"
#include "gba/ppu/obj_decode.h"
#include "gba/ppu/windows.h"

namespace gba {

// What a pass needs of the row; the compositor fills it once per row.
struct BgPassRow {
    const std::uint8_t* io = nullptr;       // register image (0x60 bytes), affine latches folded in
    const std::uint8_t* vram = nullptr;     // 96 KiB
    const std::uint8_t* palette = nullptr;  // 512 BGR555 entries
    std::uint16_t dispcnt = 0;
    std::int32_t line = 0;                     // native line of the row (-top .. 159 + bottom)
    std::uint32_t width = 240;                 // columns in the row (at most 1280)
    std::int32_t margin_left = 0;              // output column of native column 0
    const std::uint8_t* mask = nullptr;        // window enable mask per output column (`width` bytes)
    const WindowLineState* windows = nullptr;  // rule for positions a hook moved; null = no window
    LineLayers* layers = nullptr;
    bool* identity = nullptr;        // compositor's "row is a console row" flag, or null
    LayerPixel* captured = nullptr;  // plug-in compositor's capture row (240 entries), or null
};

// Text backgrounds (any BG in modes 0 and 1).
void draw_text_background_plugin(const BgPassRow& row, std::uint32_t bg);
void draw_text_background_hooked(const BgPassRow& row, std::uint32_t bg);
void draw_text_background_spans(const BgPassRow& row, std::uint32_t bg);

// Affine backgrounds (BG2 in mode 1, BG2 and BG3 in mode 2).
void draw_affine_background_plugin(const BgPassRow& row, std::uint32_t bg);
void draw_affine_background_hooked(const BgPassRow& row, std::uint32_t bg);
void draw_affine_background_spans(const BgPassRow& row, std::uint32_t bg);

// Bitmap BG2 of modes 3-5, shared by every compositor: column c samples the
// point BG2X + line * PB + (c - margin_left) * PA, so margin columns continue
// the bitmap's plane (transparent outside it).
void draw_bitmap_background(const BgPassRow& row);

// Window enable mask at any position (the current line uses the prepared
// columns' rule, other lines the coverage rule).
inline std::uint8_t bg_window_mask_at(const BgPassRow& row, std::int32_t x, std::int32_t y) {
    return row.windows ? window_enable_mask_at(*row.windows, x, y) : 0x3F;
}

namespace bg_detail {

inline std::uint16_t palette_colour(const std::uint8_t* palette, std::uint32_t index) {
    return load_le16(palette + 2 * (index & 511));
}

inline bool native_column(std::int32_t x) { return static_cast<std::uint32_t>(x) < 240; }
inline bool native_line(std::int32_t y) { return static_cast<std::uint32_t>(y) < 160; }
inline bool margin_column(const BgPassRow& row, std::int32_t c) {
    return c < row.margin_left || c >= row.margin_left + 240;
}

inline void clear_identity(const BgPassRow& row) {
    if (row.identity) *row.identity = false;
}

// The candidate a background hands to the compositor.
inline LayerPixel bg_candidate(std::uint32_t bg, std::uint16_t colour, std::int32_t order, std::uint32_t bldcnt,
                               std::uint8_t effects_mask) {
    return {colour,
            order,
            static_cast<std::uint8_t>(bg),
            static_cast<std::uint8_t>(((bldcnt >> bg) & 1) & ((effects_mask >> 5) & 1)),
            static_cast<std::uint8_t>((bldcnt >> (8 + bg)) & 1),
            1};
}

// A candidate can change the output only when it lands in front, or right
// behind a front pixel that will blend with what lies behind it.
inline bool may_show(const LineLayers& layers, std::uint32_t c, std::int32_t order, std::uint32_t blend_mode) {
    const LayerPixel& f = layers.front[c];
    if (order < f.order) return true;
    return (blend_mode == 1 || f.layer == kLayerObj) && f.first_target && order < layers.behind[c].order;
}

}  // namespace bg_detail

}  // namespace gba
