#pragma once
// The plain line compositor: one 240-pixel RGB24 row from the register image,
// VRAM, OAM and palette RAM, and the colour arithmetic every compositor shares.
#include <algorithm>
#include <cstdint>

#include "gba/ppu/line_layers.h"

namespace gba {

// Writes the 720 bytes of row `line` of `buffer` (rows 720 bytes apart);
// lines outside 0..159 write nothing.
void compose_line_native(std::uint8_t* buffer, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                         const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette);

// The same for one row given by its first byte (240 x 3 bytes).
void compose_row_native(std::uint8_t* row, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                        const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette);

// The first `columns` columns of such a row, into a 720-byte buffer (the
// bytes after the 16-column groups they round up to are left alone).
void compose_columns_native(std::uint8_t* row, std::uint32_t columns, std::int32_t line, std::uint16_t dispcnt,
                            const std::uint8_t* io, const std::uint8_t* vram, const std::uint8_t* oam,
                            const std::uint8_t* palette);

// The widest row compose_wide_row_native draws.
inline constexpr std::uint32_t kMaxWideColumns = 480;

// A wide row of `width` columns (241 .. kMaxWideColumns) whose column left + x
// shows native column x (0 <= left <= width - 240), with no hook installed:
// the margins continue the backgrounds (scroll, affine references, bitmaps)
// and the objects, and take the value of no window (WINOUT); with
// `objects_native_only` no object reaches them. Writes exactly width x 3
// bytes; false, with nothing written, for another size or an invisible line.
bool compose_wide_row_native(std::uint8_t* row, std::uint32_t width, std::int32_t left, bool objects_native_only,
                             std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io, const std::uint8_t* vram,
                             const std::uint8_t* oam, const std::uint8_t* palette);

// One 5-bit channel widened to 8 bits.
constexpr std::uint8_t expand_channel(std::uint32_t c) {
    return static_cast<std::uint8_t>(((c & 31) << 3) | ((c & 31) >> 2));
}
inline void write_rgb24(std::uint8_t* out, std::uint16_t colour) {
    out[0] = expand_channel(colour);
    out[1] = expand_channel(colour >> 5);
    out[2] = expand_channel(colour >> 10);
}

// The colour-effect settings of a line (BLDCNT, BLDALPHA, BLDY).
struct ColourEffects {
    std::uint32_t bldcnt = 0;
    std::uint32_t mode = 0;  // BLDCNT bits 6-7
    std::uint32_t eva = 0;
    std::uint32_t evb = 0;
    std::uint32_t evy = 0;    // at most 16
    bool brightness = false;  // mode 2 or 3 with EVY nonzero

    static ColourEffects from_registers(const std::uint8_t* io);
};

// Alpha blend (weights clamped to 16, green at 6 bits with bit 15 as its low
// bit) and the brightness steps (EVY 0..16); results have bit 15 clear.
namespace colour_detail {

struct Channels {
    std::uint32_t r, g6, b;
};

inline Channels split(std::uint16_t c) { return {c & 31u, ((c >> 4) & 0x3Eu) | ((c >> 15) & 1u), (c >> 10) & 31u}; }

inline std::uint16_t join(std::uint32_t r, std::uint32_t g6, std::uint32_t b) {
    return static_cast<std::uint16_t>(r | ((g6 >> 1) << 5) | (b << 10));
}

}  // namespace colour_detail

inline std::uint16_t blend_bgr555(std::uint16_t front, std::uint16_t behind, std::uint32_t eva, std::uint32_t evb) {
    eva = std::min(eva, 16u);
    evb = std::min(evb, 16u);
    using namespace colour_detail;
    const Channels a = split(front), b = split(behind);
    const auto mix = [&](std::uint32_t x, std::uint32_t y, std::uint32_t top) {
        return std::min(top, (x * eva + y * evb + 8) >> 4);
    };
    return join(mix(a.r, b.r, 31), mix(a.g6, b.g6, 63), mix(a.b, b.b, 31));
}

inline std::uint16_t brighten_bgr555(std::uint16_t colour, std::uint32_t evy) {
    using namespace colour_detail;
    const Channels c = split(colour);
    const auto up = [&](std::uint32_t x, std::uint32_t top) { return x + (((top - x) * evy + 8) >> 4); };
    return join(up(c.r, 31), up(c.g6, 63), up(c.b, 31));
}

inline std::uint16_t darken_bgr555(std::uint16_t colour, std::uint32_t evy) {
    using namespace colour_detail;
    const Channels c = split(colour);
    const auto down = [&](std::uint32_t x) { return x - ((x * evy + 7) >> 4); };
    return join(down(c.r), down(c.g6), down(c.b));
}

// Backgrounds the mode shows and DISPCNT switches on (bit n for BG n).
constexpr std::uint32_t shown_backgrounds(std::uint16_t dispcnt) {
    constexpr std::uint32_t kByMode[8] = {0xF, 0x7, 0xC, 0x4, 0x4, 0x4, 0, 0};
    return kByMode[dispcnt & 7] & (dispcnt >> 8);
}

// A visible row that shows nothing but the backdrop, with no brightness step
// on it: one colour across.
inline bool backdrop_fills_row(std::uint16_t dispcnt, const ColourEffects& fx) {
    return shown_backgrounds(dispcnt) == 0 && !(dispcnt & 0x1000) && !(((fx.bldcnt >> 5) & 1) && fx.brightness);
}

// What compose_row_native puts in a row that holds one colour: 0x1000000 |
// the RGB24 bytes (forced blank white, or the backdrop); 0 for any other row.
inline std::uint32_t one_colour_row(std::uint16_t dispcnt, const std::uint8_t* io, const std::uint8_t* palette) {
    if (dispcnt & 0x80) return 0x1FFFFFF;
    if (!backdrop_fills_row(dispcnt, ColourEffects::from_registers(io))) return 0;
    const auto c = static_cast<std::uint32_t>(palette[0] | (palette[1] << 8));
    return 0x1000000 | expand_channel(c) | (std::uint32_t{expand_channel(c >> 5)} << 8) |
           (std::uint32_t{expand_channel(c >> 10)} << 16);
}

// Final colour of a column from its two nearest pixels.
inline std::uint16_t resolve_colour_effects(const ColourEffects& fx, const LayerPixel& front,
                                            const LayerPixel& behind) {
    const bool can_blend = front.first_target && behind.present && behind.second_target &&
                           !(front.layer == kLayerObj && behind.layer == kLayerObj);
    const auto brightness = [&]() {
        return fx.mode == 2 ? brighten_bgr555(front.colour, fx.evy) : darken_bgr555(front.colour, fx.evy);
    };
    if (fx.mode == 1) return can_blend ? blend_bgr555(front.colour, behind.colour, fx.eva, fx.evb) : front.colour;
    if (front.layer == kLayerObj && front.first_target) {
        if (can_blend) return blend_bgr555(front.colour, behind.colour, fx.eva, fx.evb);
        return fx.brightness ? brightness() : front.colour;
    }
    if (front.layer != kLayerObj && fx.brightness && front.first_target) return brightness();
    return front.colour;
}

}  // namespace gba
