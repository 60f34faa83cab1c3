#pragma once
// Object (sprite) helpers of the extended compositors: the x decoding through
// the game's hooks and the plotting of one object texel into LineLayers.
// Attribute decoding, the size table and texel addressing are in obj_decode.h.
#include <cstdint>

#include "gba/ppu/line_layers.h"
#include "gba/ppu/obj_decode.h"

namespace gba {

// Screen x of an object: the x-attribute hook, then the x hook, else the
// 9-bit x as -256..255. Clears *identity (when given) if a hook moved it.
std::int32_t decode_obj_x(std::uint32_t oam_index, std::uint16_t attr0, std::uint16_t attr1, std::uint16_t attr2,
                          std::uint32_t x9, bool* identity);

// Per-row state of one object, prepared by the compositor's object loop.
struct SpriteRowState {
    const std::uint8_t* vram = nullptr;
    const std::uint8_t* palette = nullptr;
    std::uint32_t tile = 0;  // first tile number
    bool colour256 = false;
    std::uint32_t bank = 0;           // palette bank (16 colours)
    bool one_dimensional = false;     // DISPCNT bit 6
    std::uint32_t tiles_per_row = 1;  // width / 8
    std::int32_t order = 0;           // 256 * priority + OAM index
    bool semi_transparent = false;
    bool y_hooked = false;
    bool row_visible = true;
    std::int32_t margin_left = 0;
    const std::uint8_t* mask = nullptr;  // window enable mask per output column
    std::uint32_t blend_mode = 0;        // BLDCNT bits 6-7
    std::uint8_t second_target = 0;      // BLDCNT bit 12
    LineLayers* layers = nullptr;

    static SpriteRowState from(const ObjAttributes& a, std::uint32_t oam_index, std::uint16_t dispcnt,
                               const std::uint8_t* io, const std::uint8_t* vram, const std::uint8_t* palette,
                               const std::uint8_t* mask, LineLayers* layers);
};

// Fetches texel (u, v) of the object and offers it at output column c.
// Returns true when a candidate was inserted.
bool plot_sprite_pixel(const SpriteRowState& s, std::uint32_t u, std::uint32_t v, std::int32_t c);

}  // namespace gba
