// The colour-effect registers of a line; the arithmetic itself is inline in
// compositor.h because every compositor runs it once per pixel.
#include <algorithm>

#include "gba/ppu/compositor.h"
#include "gba/ppu/obj_decode.h"

namespace gba {

ColourEffects ColourEffects::from_registers(const std::uint8_t* io) {
    ColourEffects fx;
    fx.bldcnt = load_le16(io + 0x50);
    const std::uint32_t alpha = load_le16(io + 0x52);
    fx.mode = (fx.bldcnt >> 6) & 3;
    fx.eva = alpha & 31;
    fx.evb = (alpha >> 8) & 31;
    fx.evy = std::min<std::uint32_t>(load_le16(io + 0x54) & 31, 16);
    fx.brightness = fx.mode >= 2 && fx.evy != 0;
    return fx;
}

}  // namespace gba
