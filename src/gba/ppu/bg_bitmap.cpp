// Bitmap BG2 of modes 3 (240 x 160 direct colour), 4 (240 x 160 paletted, two
// frames) and 5 (160 x 128 direct colour, two frames), sampled through BG2's
// affine stepping without wrap.
#include "gba/ppu/bg_passes.h"

namespace gba {

using namespace bg_detail;

namespace {

// Shifting left by 4 drops the top four bits and puts bit 27 in the sign place, and the signed
// shift back spreads it: 0x0FFFFF00 becomes -256, which is -1.0 with 8 fraction bits.
std::int32_t sign_extend28(std::uint32_t v) { return static_cast<std::int32_t>(v << 4) >> 4; }

struct BitmapLayout {
    std::uint32_t width, height, bytes_per_pixel;
};

// Indexed by BG mode - 3.
constexpr BitmapLayout kBitmapLayouts[3] = {{240, 160, 2}, {240, 160, 1}, {160, 128, 2}};

}  // namespace

void draw_bitmap_background(const BgPassRow& row) {
    const std::uint32_t mode = row.dispcnt & 7;
    if (mode < 3 || mode > 5) return;
    const BitmapLayout& layout = kBitmapLayouts[mode - 3];
    // Bit 4 selects the frame at 0xA000. Mode 3 has to ignore it, since its single frame takes 240
    // * 160 * 2 = 76800 bytes and runs past that offset.
    const std::uint32_t base = (mode != 3 && (row.dispcnt & 0x10)) ? 0xA000 : 0;
    const std::uint8_t* io = row.io;
    const std::uint32_t cnt = load_le16(io + 0x0C);
    const std::int32_t order = background_order(cnt & 3, 2);
    const std::uint32_t bldcnt = load_le16(io + 0x50);
    const std::int32_t pa = static_cast<std::int16_t>(load_le16(io + 0x20));
    const std::int32_t pb = static_cast<std::int16_t>(load_le16(io + 0x22));
    const std::int32_t pc = static_cast<std::int16_t>(load_le16(io + 0x24));
    const std::int32_t pd = static_cast<std::int16_t>(load_le16(io + 0x26));
    // The start point belongs to output column 0, margin_left steps before native column 0; the
    // loop header then steps it for skipped columns too.
    std::int32_t x = sign_extend28(load_le32(io + 0x28)) + row.line * pb - row.margin_left * pa;
    std::int32_t y = sign_extend28(load_le32(io + 0x2C)) + row.line * pd - row.margin_left * pc;
    LineLayers& layers = *row.layers;

    for (std::uint32_t c = 0; c < row.width; ++c, x += pa, y += pc) {
        if (!(row.mask[c] & 0x04)) continue;
        // The signed shift rounds down, so x = -1 gives -1 and the cast makes it 0xFFFFFFFF; the
        // unsigned compare below thus rejects both sides of the bitmap at once.
        const auto px = static_cast<std::uint32_t>(x >> 8), py = static_cast<std::uint32_t>(y >> 8);
        if (px >= layout.width || py >= layout.height) continue;
        const std::uint32_t addr = base + (py * layout.width + px) * layout.bytes_per_pixel;
        std::uint16_t colour;
        if (layout.bytes_per_pixel == 1) {
            const std::uint32_t index = row.vram[addr];
            if (index == 0) continue;
            colour = palette_colour(row.palette, index);
        } else {
            // Direct colour has no transparent value.
            if (addr + 1 >= kVramBytes) continue;
            colour = load_le16(row.vram + addr);
        }
        layers.insert_layer_pixel(c, bg_candidate(2, colour, order, bldcnt, row.mask[c]));
    }
}

}  // namespace gba
