// Affine backgrounds (rotation/scaling): a square map of one-byte entries and
// 256-colour tiles, sampled along a line of the plane stepped by PA and PC.
#include "gba/ppu/bg_passes.h"
#include "gba/ppu/ppu_hooks.h"

namespace gba {

using namespace bg_detail;

namespace {

// Moves bit 27 into the sign bit and shifts it back down, dropping the top four bits: 0x08000000
// becomes -0x08000000.
std::int32_t sign_extend28(std::uint32_t v) { return static_cast<std::int32_t>(v << 4) >> 4; }

// Register state of one background decoded for one line. pa, pc, x and y carry 8 fraction bits, so
// 0x100 is one texel.
struct AffineBackground {
    std::uint32_t bg;
    std::int32_t order;
    std::uint32_t size, char_base, screen_base, bldcnt, blend_mode;
    bool wrap;
    std::int32_t pa, pc;
    std::int32_t x, y;  // point of output column 0

    AffineBackground(const BgPassRow& row, std::uint32_t n) : bg(n) {
        const std::uint8_t* io = row.io;
        const std::uint32_t cnt = load_le16(io + 0x08 + 2 * n);
        order = background_order(cnt & 3, n);
        // 128, 256, 512 or 1024 texels a side; texel relies on this being a power of two.
        size = 128u << ((cnt >> 14) & 3);
        char_base = 0x4000 * ((cnt >> 2) & 3);
        screen_base = 0x800 * ((cnt >> 8) & 31);
        wrap = cnt & 0x2000;
        bldcnt = load_le16(io + 0x50);
        blend_mode = (bldcnt >> 6) & 3;
        const std::uint8_t* p = io + (n == 3 ? 0x30 : 0x20);
        pa = static_cast<std::int16_t>(load_le16(p));
        const std::int32_t pb = static_cast<std::int16_t>(load_le16(p + 2));
        pc = static_cast<std::int16_t>(load_le16(p + 4));
        const std::int32_t pd = static_cast<std::int16_t>(load_le16(p + 6));
        // The start is computed from the line number rather than carried over from the line
        // before. Column 0 lies margin_left columns left of the reference point, so with pa 0x100
        // and a margin of 8, x starts 2048 (8 texels) lower.
        x = sign_extend28(load_le32(p + 8)) + row.line * pb - row.margin_left * pa;
        y = sign_extend28(load_le32(p + 12)) + row.line * pd - row.margin_left * pc;
    }

    // Palette index of texel (tx, ty), 0 when transparent or outside a non-wrapping map.
    std::uint32_t texel(const std::uint8_t* vram, std::int32_t tx, std::int32_t ty) const {
        // As unsigned, a negative coordinate becomes huge, so one comparison rejects both sides of
        // the map. When wrapping, the mask turns -1 into size - 1.
        auto ux = static_cast<std::uint32_t>(tx), uy = static_cast<std::uint32_t>(ty);
        if (wrap) {
            ux &= size - 1;
            uy &= size - 1;
        } else if (ux >= size || uy >= size) {
            return 0;
        }
        // The map has one byte per 8x8 tile and a tile takes 64 bytes. With size 128, texel (10,
        // 9) uses map entry 1 * 16 + 1 = 17 and byte 8 * 1 + 2 = 10 of that tile.
        const std::uint32_t tile = vram[screen_base + (uy >> 3) * (size >> 3) + (ux >> 3)];
        return vram[char_base + 64 * tile + 8 * (uy & 7) + (ux & 7)];
    }
};

// Bilinear mix of four colours, weights summing to 65536.
std::uint16_t mix4(const std::uint16_t* c, const std::uint32_t* w) {
    std::uint32_t out = 0;
    for (std::uint32_t shift = 0; shift <= 10; shift += 5) {
        // Starting at half of 65536 rounds to nearest: 31 and 0 at equal weight give 15.5, stored
        // as 16.
        std::uint32_t sum = 32768;
        for (int k = 0; k < 4; ++k) sum += w[k] * ((c[k] >> shift) & 31);
        out |= ((sum >> 16) & 31) << shift;
    }
    return static_cast<std::uint16_t>(out);
}

// kReject asks may_show before sampling, which saves the texel reads for columns it turns down.
// kFilter adds bilinear mixing. Both are template parameters so that the pixel loop carries no
// test for them.
template <bool kReject, bool kFilter>
void draw_affine(const BgPassRow& row, const AffineBackground& bg) {
    // Locals, not row fields: the byte stores into LineLayers may alias anything.
    const AffineBackground a = bg;
    const std::uint8_t* const vram = row.vram;
    const std::uint8_t* const palette = row.palette;
    const std::uint8_t* const mask = row.mask;
    const std::uint32_t width = row.width;
    LineLayers& layers = *row.layers;
    std::int32_t px = a.x, py = a.y;
    // The position advances in the loop header, so columns skipped by continue still move the
    // sampling point.
    for (std::uint32_t c = 0; c < width; ++c, px += a.pa, py += a.pc) {
        if (!((mask[c] >> a.bg) & 1)) continue;
        if (kReject && !may_show(layers, c, a.order, a.blend_mode)) continue;
        // The shift rounds down, so a point just left of the map gives texel -1 and not 0.
        const std::int32_t tx = px >> 8, ty = py >> 8;
        const std::uint32_t index = a.texel(vram, tx, ty);
        if (index == 0) continue;
        std::uint16_t colour = palette_colour(palette, index);
        if (kFilter) {
            const std::uint32_t n1 = a.texel(vram, tx + 1, ty);
            const std::uint32_t n2 = a.texel(vram, tx, ty + 1);
            const std::uint32_t n3 = a.texel(vram, tx + 1, ty + 1);
            // Index 0 is transparent and has no colour to mix, so beside a transparent texel, or
            // at the edge of a non-wrapping map, the pixel keeps its unfiltered colour.
            if (n1 && n2 && n3) {
                const std::uint32_t fx = static_cast<std::uint32_t>(px) & 255,
                                    fy = static_cast<std::uint32_t>(py) & 255;
                const std::uint16_t cs[4] = {colour, palette_colour(palette, n1), palette_colour(palette, n2),
                                             palette_colour(palette, n3)};
                // The weights sum to 65536, as mix4 requires. For fx 64 and fy 128 they are 24576,
                // 8192, 24576 and 8192.
                const std::uint32_t ws[4] = {(256 - fx) * (256 - fy), fx * (256 - fy), (256 - fx) * fy, fx * fy};
                colour = mix4(cs, ws);
            }
        }
        layers.insert_layer_pixel(c, bg_candidate(a.bg, colour, a.order, a.bldcnt, mask[c]));
    }
}

// The hook is asked once per background and line, and only while the filter flag is set; without a
// hook the line stays unfiltered.
bool filter_line(std::uint32_t bg, std::int32_t line) {
    return g_ppu_affine_filter && g_ppu_affine_filter_hook &&
           g_ppu_affine_filter_hook(bg, static_cast<std::uint32_t>(line)) != 0;
}

}  // namespace

// Never consults the filter hook and passes each opaque pixel inside the mask to the layers.
void draw_affine_background_plugin(const BgPassRow& row, std::uint32_t bg) {
    draw_affine<false, false>(row, AffineBackground(row, bg));
}

void draw_affine_background_hooked(const BgPassRow& row, std::uint32_t bg) {
    const AffineBackground a(row, bg);
    if (filter_line(bg, row.line)) draw_affine<false, true>(row, a);
    else draw_affine<false, false>(row, a);
}

// Same filter choice as the hooked variant, but with the may_show test before each sample.
void draw_affine_background_spans(const BgPassRow& row, std::uint32_t bg) {
    const AffineBackground a(row, bg);
    if (filter_line(bg, row.line)) draw_affine<true, true>(row, a);
    else draw_affine<true, false>(row, a);
}

}  // namespace gba
