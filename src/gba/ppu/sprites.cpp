/*
 * Works out where an object lies horizontally and offers its texels, one at a time, to the layers
 * of a line. An object's per-row state is built once with SpriteRowState::from and then passed to
 * plot_sprite_pixel for each texel. The plotter goes through depth, margin and window tests before
 * it fetches the texel, and only an opaque texel reaches LineLayers. The state borrows its memory,
 * mask and layer pointers, so these must outlive it.
 */
#include "gba/ppu/sprites.h"

#include "gba/ppu/ppu_hooks.h"

namespace gba {

std::int32_t decode_obj_x(std::uint32_t oam_index, std::uint16_t attr0, std::uint16_t attr1, std::uint16_t attr2,
                          std::uint32_t x9, bool* identity) {
    x9 &= 0x1FF;
    const std::int32_t native = (x9 & 0x100) ? static_cast<std::int32_t>(x9) - 512 : static_cast<std::int32_t>(x9);
    std::int32_t x = native;
    // The hooks start from the raw 0..511 value, not the signed one: for 0x1FF native is -1 while
    // hooked starts at 511.
    std::int32_t hooked = static_cast<std::int32_t>(x9);
    // An installed attribute hook shuts out the plain x hook even when it returns false; x then
    // stays native.
    if (g_ppu_obj_x_attr_hook) {
        if (g_ppu_obj_x_attr_hook(oam_index, attr0, attr1, attr2, &hooked)) x = hooked;
    } else if (g_ppu_obj_x_hook) {
        if (g_ppu_obj_x_hook(static_cast<std::int32_t>(x9), &hooked)) x = hooked;
    }
    // The flag is only cleared here, so the caller must set it to true beforehand and can share it
    // between objects.
    if (identity && x != native) *identity = false;
    return x;
}

// Leaves y_hooked, row_visible and margin_left at their defaults; a caller that needs other values
// sets them on the result.
SpriteRowState SpriteRowState::from(const ObjAttributes& a, std::uint32_t oam_index, std::uint16_t dispcnt,
                                    const std::uint8_t* io, const std::uint8_t* vram, const std::uint8_t* palette,
                                    const std::uint8_t* mask, LineLayers* layers) {
    const std::uint32_t bldcnt = load_le16(io + 0x50);
    SpriteRowState s;
    s.vram = vram;
    s.palette = palette;
    s.tile = a.tile();
    s.colour256 = a.colour256();
    s.bank = a.bank();
    s.one_dimensional = dispcnt & 0x40;
    s.tiles_per_row = a.dims().width / 8u;
    s.order = object_order(a.priority(), oam_index);
    s.semi_transparent = a.mode() == 1;
    s.mask = mask;
    s.blend_mode = (bldcnt >> 6) & 3;
    s.second_target = static_cast<std::uint8_t>((bldcnt >> 12) & 1);
    s.layers = layers;
    return s;
}

bool plot_sprite_pixel(const SpriteRowState& s, std::uint32_t u, std::uint32_t v, std::int32_t c) {
    LineLayers& layers = *s.layers;
    const auto uc = static_cast<std::uint32_t>(c);
    // A negative column becomes a huge unsigned value, so this one test rejects both sides.
    if (uc >= kLineLayersMaxWidth) return false;
    const LayerPixel& f = layers.front[uc];
    // A texel that loses to the front pixel still matters if that pixel is a first target that may
    // blend with what lies beneath; then it has to beat the second entry instead. Equal order
    // loses in both tests.
    if (!(s.order < f.order ||
          ((s.blend_mode == 1 || f.layer == kLayerObj) && f.first_target && s.order < layers.behind[uc].order)))
        return false;
    const bool margin = c < s.margin_left || c > s.margin_left + 239;
    if (g_ppu_obj_clip_center && margin) return false;

    std::uint8_t effects;
    if (s.y_hooked && g_extended_view_active && (!s.row_visible || margin)) {
        effects = 1;  // the extended view's own objects ignore the windows outside the picture
    } else {
        if (!(s.mask[uc] & 0x10)) return false;
        effects = (s.mask[uc] >> 5) & 1;
    }

    const std::uint32_t t = obj_texel(s.vram, s.tile, s.colour256, s.one_dimensional, s.tiles_per_row, u, v);
    if (t == 0) return false;
    // Object colours fill the upper 256 palette entries: bank 2, texel 5 gives 256 + 32 + 5 = 293,
    // read at byte 586.
    const std::uint32_t index = s.colour256 ? 256 + t : 256 + 16 * s.bank + t;
    const LayerPixel p{load_le16(s.palette + 2 * (index & 511)),
                       s.order,
                       kLayerObj,
                       static_cast<std::uint8_t>(effects & (s.semi_transparent ? 1 : 0)),
                       s.second_target,
                       1};
    layers.insert_layer_pixel(uc, p);
    return true;
}

}  // namespace gba
