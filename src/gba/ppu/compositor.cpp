// The plain line compositor. Every column keeps its nearest candidate (front)
// and, while the front one could still blend, the next nearest (behind); both
// are packed into one word whose top bits are the order value, so keeping
// the two nearest is two compares. Backgrounds go first, nearest first, and a
// column stops taking background pixels once it has what its colour effect
// needs; objects follow and only fetch a texel where they could still show.
#include <algorithm>
#include <bit>
#include <cstring>

#include "gba/ppu/compositor.h"
#include "gba/ppu/line_layers.h"
#include "gba/ppu/obj_decode.h"
#include "gba/ppu/windows.h"

namespace gba {

namespace {

constexpr std::int32_t kWidth = 240;
constexpr std::int32_t kPadded = 256;  // room for 8-byte loads past column 239

// Packed candidate: order value << 22 | direct << 17 | first_target << 16 |
// palette index (or, when direct, the colour itself). Order values (below
// 1024 but for the backdrop's) are unique within a line, so packed words
// compare as their orders; colours are looked up only for the two survivors.
using Packed = std::uint32_t;
constexpr std::uint32_t kBackdropKey = 0x3FF;  // stands for kBackdropOrder
constexpr Packed kFirstTargetBit = 1u << 16;
constexpr Packed kDirectColourBit = 1u << 17;

constexpr Packed pack_key(std::int32_t order) { return static_cast<Packed>(order) << 22; }
constexpr std::uint32_t key_of(Packed p) { return p >> 22; }

// Layer of a packed candidate: backdrop, object (bit 7 of the order clear) or background n.
constexpr std::uint32_t layer_of(Packed p) {
    const std::uint32_t k = key_of(p);
    if (k >= kBackdropKey) return kLayerBackdrop;
    return (k & 0x80) ? (k & 3) : std::uint32_t{kLayerObj};
}

enum class BgKind : std::uint8_t { kText, kAffine, kBitmap };

std::int32_t sign_extend28(std::uint32_t v) {
    return static_cast<std::int32_t>(v << 4) >> 4;
}

// The columns a window covers (the window_covers_column rule) get `bits`.
void paint_window_span(std::uint8_t* mask, std::uint16_t winh, std::uint8_t bits) {
    const std::int32_t left = winh >> 8;
    std::int32_t right = winh & 0xFF;
    if (right > kWidth || right < left) right = kWidth;
    for (std::int32_t x = left; x < right; ++x) mask[x] = bits;
}

// Tile rows are read as whole little-endian words.
static_assert(std::endian::native == std::endian::little);

std::uint64_t load_u64(const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Eight 4-bit texels (lowest nibble first) as eight bytes.
constexpr std::uint64_t spread_nibbles(std::uint32_t t) {
    std::uint64_t x = t;
    x = (x | (x << 16)) & 0x0000FFFF0000FFFFull;
    x = (x | (x << 8)) & 0x00FF00FF00FF00FFull;
    x = (x | (x << 4)) & 0x0F0F0F0F0F0F0F0Full;
    return x;
}

constexpr std::uint64_t byte_reverse(std::uint64_t x) {
    x = ((x & 0x00FF00FF00FF00FFull) << 8) | ((x >> 8) & 0x00FF00FF00FF00FFull);
    x = ((x & 0x0000FFFF0000FFFFull) << 16) | ((x >> 16) & 0x0000FFFF0000FFFFull);
    return (x << 32) | (x >> 32);
}

// Bit i set when byte i is nonzero.
constexpr std::uint32_t byte_lanes(std::uint64_t x) {
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    const std::uint64_t high = (((x & kLow7) + kLow7) | x) & ~kLow7;
    return static_cast<std::uint32_t>(((high >> 7) * 0x0102040810204080ull) >> 56);
}


enum class Lane : std::uint8_t {};

std::uint64_t load_u64(const Lane* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

struct FastLine {
    std::int32_t line = 0;
    std::uint16_t dispcnt = 0;
    const std::uint8_t* io = nullptr;
    const std::uint8_t* vram = nullptr;
    const std::uint8_t* oam = nullptr;
    const std::uint8_t* palette = nullptr;
    ColourEffects fx;
    bool mode1 = false;
    // Not an int: stores to the packed (unsigned) arrays must not alias it.
    std::int64_t unresolved = kWidth;
    alignas(8) std::uint8_t mask[kPadded];
    // The window mask while a column still takes background pixels, then 0;
    // a byte type of its own, as stores through plain bytes alias everything.
    alignas(8) Lane accept[kPadded];
    // Objects of a priority below this may still show in the column.
    alignas(8) Lane obj_level[kPadded];
    std::uint64_t level_bias = 0;  // 127 - current priority, in every byte
    // first_target bit of a column's colour effects (mask bit 5), in place.
    Packed effect_bit[kWidth];
    Packed front[kWidth];
    Packed behind[kWidth];  // equal to front while front cannot blend

    std::uint16_t colour_of(Packed p) const {
        return (p & kDirectColourBit) ? static_cast<std::uint16_t>(p) : load_le16(palette + 2 * (p & 511));
    }

    // Background pixels arrive nearest first.
    void put_bg(std::int32_t x, Packed c) {
        if (key_of(front[x]) == kBackdropKey) {
            front[x] = c;
            if (mode1 && (c & kFirstTargetBit)) return;  // waits for the pixel behind
        }
        behind[x] = c;
        accept[x] = Lane{0};
        --unresolved;
    }

    // Object pixels arrive nearest first; the caller checked c < behind[x].
    // Unless it waits in front, the pixel closes its column to the objects
    // after it (their order values are larger).
    void put_obj(std::int32_t x, Packed c) {
        if (c < front[x] && (c & kFirstTargetBit)) {
            behind[x] = front[x];
            front[x] = c;
            return;
        }
        if (c < front[x]) front[x] = c;
        behind[x] = c;
        obj_level[x] = Lane{0};
    }

    // After the backgrounds: a column takes objects of priority below its level.
    void prepare_object_levels() {
        for (std::int32_t x = 0; x < kWidth; ++x)
            obj_level[x] = Lane{static_cast<std::uint8_t>((mask[x] & 0x10) ? ((key_of(behind[x]) - 1) >> 8) + 1 : 0)};
        std::memset(obj_level + kWidth, 0, kPadded - kWidth);
    }
    // Bit i set when column x + i may take an object of priority p (levels are at most 4).
    std::uint32_t open_lanes(std::int32_t x) const {
        const std::uint64_t over = (load_u64(obj_level + x) + level_bias) & 0x8080808080808080ull;
        return static_cast<std::uint32_t>(((over >> 7) * 0x0102040810204080ull) >> 56);
    }

    Packed bg_bits(std::uint32_t n, std::int32_t order, std::int32_t x) const {
        return pack_key(order) | (((fx.bldcnt >> n) & 1) ? effect_bit[x] : 0);
    }

    void draw_text(std::uint32_t n);
    void draw_affine(std::uint32_t n, BgKind kind);
    void draw_regular_object(const ObjAttributes& a, std::uint32_t index);
    void draw_affine_object(const ObjAttributes& a, std::uint32_t index);
    void resolve(std::uint8_t* row) const;
};

void FastLine::draw_text(std::uint32_t n) {
    const std::uint32_t cnt = load_le16(io + 0x08 + 2 * n);
    const std::int32_t order = background_order(cnt & 3, n);
    const std::uint32_t char_base = 0x4000 * ((cnt >> 2) & 3);
    const std::uint32_t screen_base = 0x800 * ((cnt >> 8) & 31);
    const bool c256 = cnt & 0x80;
    const bool wide = cnt & 0x4000;
    const std::uint32_t wmask = wide ? 511 : 255;
    const std::uint32_t hmask = (cnt & 0x8000) ? 511 : 255;
    const std::uint32_t hofs = load_le16(io + 0x10 + 4 * n) & 0x1FF;
    const std::uint32_t vofs = load_le16(io + 0x12 + 4 * n) & 0x1FF;
    const std::uint32_t y = (vofs + static_cast<std::uint32_t>(line)) & hmask;
    const std::uint32_t r = y >= 256 ? (wide ? 64 : 32) : 0;
    const std::uint32_t row_base = screen_base + 64 * (r + ((y >> 3) & 31));
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << n);
    const std::uint64_t bits8 = 0x0101010101010101ull * bit;
    const Packed key = pack_key(order);
    const bool first = (fx.bldcnt >> n) & 1;

    for (std::int32_t x = 0; x < kWidth;) {
        const std::uint32_t sx = (static_cast<std::uint32_t>(x) + hofs) & wmask;
        const std::int32_t run = std::min<std::int32_t>(8 - static_cast<std::int32_t>(sx & 7), kWidth - x);
        const std::int32_t x0 = x;
        x += run;
        const std::uint32_t takes = byte_lanes(load_u64(accept + x0) & bits8) & ((1u << run) - 1);
        if (!takes) continue;
        const std::uint32_t entry = load_le16(vram + row_base + 2 * (1024 * (sx >> 8) + ((sx >> 3) & 31)));
        const std::uint32_t tile = entry & 0x3FF;
        const std::uint32_t flip = (entry & 0x400) ? 7 : 0;
        const std::uint32_t fy = (entry & 0x800) ? 7 - (y & 7) : (y & 7);
        // A tile row is 4 or 8 aligned bytes, so it lies wholly inside VRAM or wholly outside.
        const std::uint32_t row_addr = c256 ? char_base + 64 * tile + 8 * fy : char_base + 32 * tile + 4 * fy;
        if (row_addr >= kVramBytes) continue;
        // Palette indices of the run in screen order, one byte each.
        std::uint64_t texels = c256 ? load_u64(vram + row_addr) : spread_nibbles(load_le32(vram + row_addr));
        if (flip) texels = byte_reverse(texels);
        texels >>= 8 * (sx & 7);
        // Columns with an opaque texel that still take this layer, one bit each.
        std::uint32_t live = byte_lanes(texels) & takes;
        if (!live) continue;
        const std::uint32_t bank = c256 ? 0 : (entry >> 12) << 4;
        do {
            const auto i = static_cast<std::uint32_t>(std::countr_zero(live));
            live &= live - 1;
            const std::int32_t col = x0 + static_cast<std::int32_t>(i);
            put_bg(col, key | (first ? effect_bit[col] : 0) | (((texels >> (8 * i)) & 0xFF) | bank));
        } while (live);
        if (unresolved == 0) return;
    }
}

// Affine backgrounds and the bitmap BG2 step the same reference point.
void FastLine::draw_affine(std::uint32_t n, BgKind kind) {
    const std::uint32_t cnt = load_le16(io + 0x08 + 2 * n);
    const std::int32_t order = background_order(cnt & 3, n);
    const std::uint8_t* p = io + (n == 2 ? 0x20 : 0x30);
    const std::int32_t pa = static_cast<std::int16_t>(load_le16(p));
    const std::int32_t pb = static_cast<std::int16_t>(load_le16(p + 2));
    const std::int32_t pc = static_cast<std::int16_t>(load_le16(p + 4));
    const std::int32_t pd = static_cast<std::int16_t>(load_le16(p + 6));
    std::int32_t cx = sign_extend28(load_le32(p + 8)) + line * pb;
    std::int32_t cy = sign_extend28(load_le32(p + 12)) + line * pd;
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << n);

    if (kind == BgKind::kAffine) {
        const std::uint32_t size = 128u << ((cnt >> 14) & 3);
        const bool wrap = cnt & 0x2000;
        const std::uint32_t char_base = 0x4000 * ((cnt >> 2) & 3);
        const std::uint32_t screen_base = 0x800 * ((cnt >> 8) & 31);
        for (std::int32_t x = 0; x < kWidth; ++x, cx += pa, cy += pc) {
            if (!(static_cast<std::uint8_t>(accept[x]) & bit)) continue;
            std::uint32_t px = static_cast<std::uint32_t>(cx >> 8);
            std::uint32_t py = static_cast<std::uint32_t>(cy >> 8);
            if (wrap) {
                px &= size - 1;
                py &= size - 1;
            } else if (px >= size || py >= size) {
                continue;
            }
            const std::uint32_t tile = vram[screen_base + (py >> 3) * (size >> 3) + (px >> 3)];
            const std::uint32_t index = vram[char_base + 64 * tile + 8 * (py & 7) + (px & 7)];
            if (index == 0) continue;
            put_bg(x, bg_bits(n, order, x) | index);
            if (unresolved == 0) return;
        }
        return;
    }

    const std::uint32_t mode = dispcnt & 7;
    const std::uint32_t width = mode == 5 ? 160 : 240;
    const std::uint32_t height = mode == 5 ? 128 : 160;
    const std::uint32_t base = (mode != 3 && (dispcnt & 0x10)) ? 0xA000 : 0;
    for (std::int32_t x = 0; x < kWidth; ++x, cx += pa, cy += pc) {
        if (!(static_cast<std::uint8_t>(accept[x]) & bit)) continue;
        const std::uint32_t px = static_cast<std::uint32_t>(cx >> 8);
        const std::uint32_t py = static_cast<std::uint32_t>(cy >> 8);
        if (px >= width || py >= height) continue;
        Packed c;
        if (mode == 4) {
            c = vram[base + py * width + px];
            if (c == 0) continue;
        } else {
            const std::uint32_t addr = base + (py * width + px) * 2;
            if (addr + 1 >= kVramBytes) continue;
            c = kDirectColourBit | load_le16(vram + addr);
        }
        put_bg(x, bg_bits(2, order, x) | c);
        if (unresolved == 0) return;
    }
}

// Regular objects: the texel row is unpacked once into screen order, then
// each column tests its own chance to show.
void FastLine::draw_regular_object(const ObjAttributes& a, std::uint32_t index) {
    const ObjSize d = a.dims();
    const std::int32_t w = d.width, h = d.height;
    const std::int32_t iy = line - a.y();
    if (iy < 0 || iy >= h) return;
    const bool c256 = a.colour256();
    const bool one_dimensional = dispcnt & 0x40;
    const std::uint32_t tiles_per_row = d.width / 8u;
    const std::uint32_t v = static_cast<std::uint32_t>(a.vflip() ? h - 1 - iy : iy);
    const std::uint32_t k = c256 ? 2 : 1;
    const std::uint32_t row_unit = a.tile() + (one_dimensional ? (v >> 3) * tiles_per_row * k : 32 * (v >> 3));
    const std::uint32_t fine = c256 ? 8 * (v & 7) : 4 * (v & 7);
    const bool hflip = a.hflip();
    alignas(8) std::uint8_t texels[72];  // palette index per box column, 0 transparent
    for (std::uint32_t tc = 0; tc < tiles_per_row; ++tc) {
        // A tile row is 4 or 8 aligned bytes, so it lies wholly inside VRAM or wholly outside.
        const std::uint32_t addr = kObjTileBase + 32 * (row_unit + tc * k) + fine;
        std::uint64_t row = addr >= kVramBytes ? 0 : c256 ? load_u64(vram + addr) : spread_nibbles(load_le32(vram + addr));
        if (hflip) row = byte_reverse(row);
        const std::uint32_t at = hflip ? tiles_per_row - 1 - tc : tc;
        std::memcpy(texels + 8 * at, &row, 8);
    }
    std::memset(texels + w, 0, 8);
    const Packed key = pack_key(object_order(a.priority(), index));
    const bool semi = a.mode() == 1;
    const std::uint32_t pal_base = c256 ? 256 : 256 + 16 * a.bank();
    const std::int32_t x0 = a.x();
    const std::int32_t first = std::max(0, -x0);
    const std::int32_t last = std::min(w, kWidth - x0);
    // Eight box columns at a time: only opaque texels on open columns go on.
    for (std::int32_t i = first; i < last; i += 8) {
        const std::uint32_t lanes = last - i >= 8 ? 0xFF : (1u << (last - i)) - 1;
        std::uint32_t live = byte_lanes(load_u64(texels + i)) & open_lanes(x0 + i) & lanes;
        while (live) {
            const std::int32_t j = i + std::countr_zero(live);
            live &= live - 1;
            const std::int32_t sx = x0 + j;
            if (key >= behind[sx]) continue;
            put_obj(sx, key | (semi ? effect_bit[sx] : 0) | (pal_base + texels[j]));
        }
    }
}

// Affine objects: the texture point steps by PA and PC per box column.
void FastLine::draw_affine_object(const ObjAttributes& a, std::uint32_t index) {
    const ObjSize d = a.dims();
    const std::int32_t w = d.width, h = d.height;
    const std::int32_t bw = a.double_size() ? 2 * w : w;
    const std::int32_t bh = a.double_size() ? 2 * h : h;
    const std::int32_t iy = line - a.y();
    if (iy < 0 || iy >= bh) return;
    const ObjAffine m = read_obj_affine(oam, a.group());
    const Packed key = pack_key(object_order(a.priority(), index));
    const bool semi = a.mode() == 1;
    const bool c256 = a.colour256();
    const bool one_dimensional = dispcnt & 0x40;
    const std::uint32_t tiles_per_row = d.width / 8u;
    const std::uint32_t pal_base = c256 ? 256 : 256 + 16 * a.bank();
    const std::uint32_t tile = a.tile();
    const std::int32_t x0 = a.x();
    const std::int32_t cy = iy - bh / 2;
    const std::int32_t first = std::max(0, -x0);
    const std::int32_t last = std::min(bw, kWidth - x0);
    const std::int32_t cx0 = first - bw / 2;
    const auto su0 = static_cast<std::uint32_t>(m.pa * cx0 + m.pb * cy);
    const auto sv0 = static_cast<std::uint32_t>(m.pc * cx0 + m.pd * cy);
    // Eight box columns at a time; the texture point is computed only for open columns.
    for (std::int32_t i0 = first; i0 < last; i0 += 8) {
        const std::uint32_t lanes = last - i0 >= 8 ? 0xFF : (1u << (last - i0)) - 1;
        std::uint32_t live = open_lanes(x0 + i0) & lanes;
        while (live) {
        const std::int32_t i = i0 + std::countr_zero(live);
        live &= live - 1;
        const std::int32_t sx = x0 + i;
        if (key >= behind[sx]) continue;
        // The stepped sums of PA and PC, taken at once.
        const auto step = static_cast<std::uint32_t>(i - first);
        const auto su = static_cast<std::int32_t>(su0 + step * static_cast<std::uint32_t>(m.pa));
        const auto sv = static_cast<std::int32_t>(sv0 + step * static_cast<std::uint32_t>(m.pc));
        const std::int32_t u = w / 2 + (su >> 8);
        const std::int32_t v = h / 2 + (sv >> 8);
        if (static_cast<std::uint32_t>(u) >= static_cast<std::uint32_t>(w) ||
            static_cast<std::uint32_t>(v) >= static_cast<std::uint32_t>(h))
            continue;
        const std::uint32_t t = obj_texel(vram, tile, c256, one_dimensional, tiles_per_row,
                                          static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(v));
        if (t) put_obj(sx, key | (semi ? effect_bit[sx] : 0) | (pal_base + t));
        }
    }
}

// Colour effects of every column, then RGB24.
void FastLine::resolve(std::uint8_t* row) const {
    std::uint32_t second[8];  // second_target by layer id
    for (std::uint32_t l = 0; l < 8; ++l) second[l] = 0;
    for (std::uint32_t n = 0; n < 4; ++n) second[n] = (fx.bldcnt >> (8 + n)) & 1;
    second[kLayerObj] = (fx.bldcnt >> 12) & 1;
    second[kLayerBackdrop] = (fx.bldcnt >> 13) & 1;
    const std::uint32_t mode = fx.mode;

    std::uint16_t out[kWidth];
    for (std::int32_t x = 0; x < kWidth; ++x) {
        const Packed f = front[x];
        const std::uint16_t colour = colour_of(f);
        std::uint16_t result = colour;
        if (f & kFirstTargetBit) {
            const std::uint32_t fl = layer_of(f);
            const bool obj = fl == kLayerObj;
            if (fl == kLayerBackdrop && mode == 1) {
                // Nothing lies behind the backdrop.
            } else if (obj || mode == 1) {
                // Waiting for the pixel behind: behind holds it (the backdrop at worst).
                const Packed b = behind[x];
                const std::uint32_t bl = layer_of(b);
                if (second[bl] && !(obj && bl == kLayerObj)) {
                    result = blend_bgr555(colour, colour_of(b), fx.eva, fx.evb);
                } else if (mode != 1 && fx.brightness) {
                    result = mode == 2 ? brighten_bgr555(colour, fx.evy) : darken_bgr555(colour, fx.evy);
                }
            } else if (fx.brightness) {
                result = mode == 2 ? brighten_bgr555(colour, fx.evy) : darken_bgr555(colour, fx.evy);
            }
        }
        out[x] = result;
    }
    // Channels widened ((c << 3) | (c >> 2)) in a loop the compiler can run
    // several pixels at a time, then packed three bytes a pixel.
    std::uint32_t rgb[kWidth];
    for (std::int32_t x = 0; x < kWidth; ++x) {
        const std::uint32_t c = out[x];
        const std::uint32_t v = ((c & 0x1F) << 3) | ((c & 0x3E0) << 6) | ((c & 0x7C00) << 9);
        rgb[x] = v | ((v >> 5) & 0x070707);
    }
    for (std::int32_t x = 0; x < kWidth - 1; ++x) std::memcpy(row + 3 * x, &rgb[x], 4);
    row[3 * kWidth - 3] = static_cast<std::uint8_t>(rgb[kWidth - 1]);
    row[3 * kWidth - 2] = static_cast<std::uint8_t>(rgb[kWidth - 1] >> 8);
    row[3 * kWidth - 1] = static_cast<std::uint8_t>(rgb[kWidth - 1] >> 16);
}

}  // namespace

void compose_line_native(std::uint8_t* buffer, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                         const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette) {
    if (static_cast<std::uint32_t>(line) > 159) return;
    compose_row_native(buffer + static_cast<std::size_t>(line) * kWidth * 3, line, dispcnt, io, vram, oam, palette);
}

void compose_row_native(std::uint8_t* row, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                        const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette) {
    if (static_cast<std::uint32_t>(line) > 159) return;
    if (dispcnt & 0x80) {
        std::memset(row, 0xFF, kWidth * 3);
        return;
    }

    FastLine s;
    s.line = line;
    s.dispcnt = dispcnt;
    s.io = io;
    s.vram = vram;
    s.oam = oam;
    s.palette = palette;
    s.fx = ColourEffects::from_registers(io);
    s.mode1 = s.fx.mode == 1;

    // Window mask of every column.
    if ((dispcnt & 0xE000) == 0) {
        std::memset(s.mask, 0x3F, kWidth);
    } else {
        std::uint8_t obj_window[kWidth] = {};
        if (dispcnt & 0x8000) build_obj_window_mask(obj_window, line, dispcnt, vram, oam);
        const WindowLineState w = WindowLineState::prepare(line, dispcnt, io, obj_window);
        // Painted from the last rule to the first, so the first match wins.
        std::memset(s.mask, w.winout & 0x3F, kWidth);
        if (w.obj_mask) {
            const auto inside = static_cast<std::uint8_t>((w.winout >> 8) & 0x3F);
            for (std::int32_t x = 0; x < kWidth; ++x)
                if (w.obj_mask[x]) s.mask[x] = inside;
        }
        if (w.win1_line) paint_window_span(s.mask, w.win1h, static_cast<std::uint8_t>((w.winin >> 8) & 0x3F));
        if (w.win0_line) paint_window_span(s.mask, w.win0h, static_cast<std::uint8_t>(w.winin & 0x3F));
    }
    std::memset(s.mask + kWidth, 0, kPadded - kWidth);
    std::memcpy(s.accept, s.mask, kPadded);

    // Start values: the backdrop in front of every column.
    const Packed backdrop = pack_key(static_cast<std::int32_t>(kBackdropKey));
    const bool backdrop_first = (s.fx.bldcnt >> 5) & 1;
    for (std::int32_t x = 0; x < kWidth; ++x) {
        s.effect_bit[x] = (s.mask[x] & 0x20) ? kFirstTargetBit : 0;
        s.front[x] = backdrop | (backdrop_first ? s.effect_bit[x] : 0);
        s.behind[x] = backdrop;
    }

    // Backgrounds of this mode, nearest first.
    BgKind kinds[4] = {BgKind::kText, BgKind::kText, BgKind::kText, BgKind::kText};
    std::uint32_t bgs = 0;
    switch (dispcnt & 7) {
        case 0: bgs = 0xF; break;
        case 1: bgs = 0x7; kinds[2] = BgKind::kAffine; break;
        case 2: bgs = 0xC; kinds[2] = kinds[3] = BgKind::kAffine; break;
        case 3: case 4: case 5: bgs = 0x4; kinds[2] = BgKind::kBitmap; break;
        default: break;
    }
    bgs &= dispcnt >> 8;
    std::int32_t bg_order[4];
    std::uint32_t bg_list[4];
    std::uint32_t bg_count = 0;
    for (std::uint32_t n = 0; n < 4; ++n) {
        if (!(bgs & (1u << n))) continue;
        bg_order[bg_count] = background_order(load_le16(io + 0x08 + 2 * n) & 3, n);
        bg_list[bg_count++] = n;
    }
    for (std::uint32_t i = 1; i < bg_count; ++i)
        for (std::uint32_t j = i; j > 0 && bg_order[j] < bg_order[j - 1]; --j) {
            std::swap(bg_order[j], bg_order[j - 1]);
            std::swap(bg_list[j], bg_list[j - 1]);
        }
    for (std::uint32_t k = 0; k < bg_count && s.unresolved > 0; ++k) {
        const std::uint32_t n = bg_list[k];
        if (kinds[n] == BgKind::kText) s.draw_text(n);
        else s.draw_affine(n, kinds[n]);
    }

    // Objects of the line, nearest first, so the far ones find their columns taken.
    if (dispcnt & 0x1000) {
        std::uint8_t listed[4][128];
        std::uint32_t listed_count[4] = {0, 0, 0, 0};
        for (std::uint32_t i = 0; i < 128; ++i) {
            const ObjAttributes a = read_obj(oam, i);
            if (!obj_usable(a, dispcnt) || (a.attr0 & 0x0800)) continue;
            const std::int32_t top = a.y();
            if (line < top || line >= top + obj_box_height(a)) continue;
            const std::uint32_t p = a.priority();
            listed[p][listed_count[p]++] = static_cast<std::uint8_t>(i);
        }
        s.prepare_object_levels();
        for (std::uint32_t p = 0; p < 4; ++p) {
            s.level_bias = 0x0101010101010101ull * (127 - p);
            for (std::uint32_t k = 0; k < listed_count[p]; ++k) {
                const std::uint32_t i = listed[p][k];
                const ObjAttributes a = read_obj(oam, i);
                if (a.affine()) s.draw_affine_object(a, i);
                else s.draw_regular_object(a, i);
            }
        }
    }

    s.resolve(row);
}

}  // namespace gba
