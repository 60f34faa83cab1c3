// The line compositor as first written (front to back, a column stops once
// resolved), kept beside the tests as the reference the fast compositor is
// compared against pixel for pixel.
#include <algorithm>
#include <cstring>
#include <new>

#include "gba/ppu/compositor.h"
#include "gba/ppu/line_layers.h"
#include "gba/ppu/obj_decode.h"
#include "gba/ppu/windows.h"
#include "reference_compositor.h"

namespace video_test {

using namespace gba;

namespace {

constexpr std::int32_t kWidth = 240;

// An open column shows only the backdrop so far, a waiting one has a blendable front pixel and
// still needs the pixel beneath it, and a resolved one takes no more pixels.
enum ColumnState : std::uint8_t { kOpen = 0, kWaiting = 1, kResolved = 2 };

struct LayerEntry {
    std::int32_t order;
    std::int32_t oam_index;  // -1 for a background
    std::int32_t layer;
};

enum class BgKind : std::uint8_t { text, affine, bitmap };

// Moves bit 27 into the sign bit and shifts back arithmetically: 0x0FFFFFFF becomes -1.
std::int32_t sign_extend28(std::uint32_t v) { return static_cast<std::int32_t>(v << 4) >> 4; }

// The columns a window covers (the window_covers_column rule) get `bits`.
void paint_window_span(std::uint8_t* mask, std::uint16_t winh, std::uint8_t bits) {
    const std::int32_t left = winh >> 8;
    std::int32_t right = winh & 0xFF;
    // The right edge is exclusive. With left 200 and right 50 the span becomes 200 to 239, while
    // equal edges paint nothing. A left edge of 240 or more also paints nothing, so mask is not
    // written past its end.
    if (right > kWidth || right < left) right = kWidth;
    for (std::int32_t x = left; x < right; ++x) mask[x] = bits;
}

// Working state of one row. The pointers are borrowed from the caller, and only `unresolved` has a
// start value, so reference_compose_row must fill the rest before the first draw call.
struct NativeLine {
    std::int32_t line;
    std::uint16_t dispcnt;
    const std::uint8_t* io;
    const std::uint8_t* vram;
    const std::uint8_t* oam;
    const std::uint8_t* palette;
    ColourEffects fx;
    // Bits 0 to 3 allow the backgrounds, bit 4 objects and bit 5 colour effects.
    std::uint8_t mask[kWidth];
    std::uint8_t state[kWidth];
    // Columns not yet resolved; at 0 the draw methods and the layer loop stop early.
    std::int32_t unresolved = kWidth;
    // Filled column by column at the start of every line, so left unconstructed here.
    union {
        LayerPixel front[kWidth];
    };
    union {
        LayerPixel behind[kWidth];
    };

    NativeLine() {}

    std::uint16_t colour(std::uint32_t index) const { return load_le16(palette + 2 * (index & 511)); }

    // accept[x] is the column's window mask until the column is resolved, then 0.
    std::uint8_t accept[kWidth];

    bool open(std::int32_t x, std::uint8_t bit) const { return accept[x] & bit; }

    // Relies on being called front to back and only for columns whose accept bit is set; a second
    // call on a resolved column would count it off `unresolved` twice. The first pixel becomes the
    // front. It waits for a partner only if it is a first target and either an object or in blend
    // mode 1, because the brightness modes need no second pixel. A waiting column keeps its accept
    // mask, so the next opaque pixel lands in `behind` and closes it.
    void put(std::int32_t x, const LayerPixel& p) {
        if (state[x] == kOpen) {
            front[x] = p;
            if (p.first_target && (p.layer == kLayerObj || fx.mode == 1)) {
                state[x] = kWaiting;
                return;
            }
        } else {
            behind[x] = p;
        }
        state[x] = kResolved;
        accept[x] = 0;
        --unresolved;
    }

    LayerPixel bg_pixel(std::uint32_t n, std::uint16_t c, std::int32_t order, std::int32_t x) const {
        return {c,
                order,
                static_cast<std::uint8_t>(n),
                static_cast<std::uint8_t>(((fx.bldcnt >> n) & 1) & (mask[x] >> 5)),
                static_cast<std::uint8_t>((fx.bldcnt >> (8 + n)) & 1),
                1};
    }

    void draw_text(std::uint32_t n);
    void draw_affine(std::uint32_t n, BgKind kind);
    void draw_object(std::uint32_t index);
};

// Walks the row in runs that each stay inside one tile, so the map entry and the tile row address
// are worked out once per run instead of once per column.
void NativeLine::draw_text(std::uint32_t n) {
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
    // A map is built of 32 x 32 screen blocks, so the lower half starts one block down, or two
    // when the map is wide. For y = 300 on a wide map r is 64 and the row within the block is 5,
    // so the row starts 64 * 69 = 4416 bytes after screen_base.
    const std::uint32_t r = y >= 256 ? (wide ? 64 : 32) : 0;
    const std::uint32_t row_base = screen_base + 64 * (r + ((y >> 3) & 31));
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << n);

    // Taken out before the loop, where a local named fx hides the colour effects member.
    const std::uint8_t first = static_cast<std::uint8_t>((fx.bldcnt >> n) & 1);
    const std::uint8_t second = static_cast<std::uint8_t>((fx.bldcnt >> (8 + n)) & 1);
    for (std::int32_t x = 0; x < kWidth;) {
        const std::uint32_t sx = (static_cast<std::uint32_t>(x) + hofs) & wmask;
        // With a horizontal offset of 5 the first run is 3 columns, then come 29 runs of 8, and
        // the last is cut to 5 by the screen edge.
        const std::int32_t run = std::min<std::int32_t>(8 - static_cast<std::int32_t>(sx & 7), kWidth - x);
        const std::int32_t x0 = x;
        // Advanced before the skips below, so a `continue` still moves on to the next tile.
        x += run;
        std::uint8_t any = 0;
        for (std::int32_t i = 0; i < run; ++i) any |= accept[x0 + i];
        if (!(any & bit)) continue;
        // On a wide map sx >> 8 is 1 in the right half, which lies one block of 1024 entries
        // further on.
        const std::uint32_t entry = load_le16(vram + row_base + 2 * (1024 * (sx >> 8) + ((sx >> 3) & 31)));
        const std::uint32_t tile = entry & 0x3FF;
        const std::uint32_t flip = (entry & 0x400) ? 7 : 0;
        const std::uint32_t fy = (entry & 0x800) ? 7 - (y & 7) : (y & 7);
        // A tile row is 4 or 8 aligned bytes, so it lies wholly inside VRAM or wholly outside.
        const std::uint32_t row_addr = c256 ? char_base + 64 * tile + 8 * fy : char_base + 32 * tile + 4 * fy;
        // Such tiles count as transparent. Character base 0xC000 with 256-colour tile 1023 gives
        // 0x1BFC0, beyond the 0x18000 bytes of VRAM.
        if (row_addr >= kVramBytes) continue;
        const std::uint8_t* tile_row = vram + row_addr;
        const std::uint32_t bank = (entry >> 12) * 16;
        for (std::int32_t i = 0; i < run; ++i) {
            const std::int32_t col = x0 + i;
            if (!(accept[col] & bit)) continue;
            // XOR with 7 mirrors the column: 2 becomes 5.
            const std::uint32_t fx = ((sx + static_cast<std::uint32_t>(i)) & 7) ^ flip;
            std::uint32_t index;
            if (c256) {
                index = tile_row[fx];
            } else {
                const std::uint32_t nibble = (tile_row[fx >> 1] >> ((fx & 1) * 4)) & 0xF;
                // Nibble 0 must stay 0 in every bank or it would be drawn as that bank's first
                // colour; nibble 2 of bank 3 gives index 50.
                index = nibble ? bank + nibble : 0;
            }
            if (index == 0) continue;
            put(col, LayerPixel{colour(index), order, static_cast<std::uint8_t>(n),
                                static_cast<std::uint8_t>(first & (mask[col] >> 5)), second, 1});
            if (unresolved == 0) return;
        }
    }
}

// Affine backgrounds and the bitmap BG2 step the same reference point.
void NativeLine::draw_affine(std::uint32_t n, BgKind kind) {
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

    if (kind == BgKind::affine) {
        const std::uint32_t size = 128u << ((cnt >> 14) & 3);
        const bool wrap = cnt & 0x2000;
        const std::uint32_t char_base = 0x4000 * ((cnt >> 2) & 3);
        const std::uint32_t screen_base = 0x800 * ((cnt >> 8) & 31);
        // The steps sit in the loop header so that skipped columns still advance the sampling
        // point.
        for (std::int32_t x = 0; x < kWidth; ++x, cx += pa, cy += pc) {
            if (!open(x, bit)) continue;
            // Drops the 8 fraction bits. A negative coordinate becomes a huge unsigned value, so
            // the one `>= size` test catches both sides; with wrap on, -1 becomes size - 1.
            std::uint32_t px = static_cast<std::uint32_t>(cx >> 8);
            std::uint32_t py = static_cast<std::uint32_t>(cy >> 8);
            if (wrap) {
                px &= size - 1;
                py &= size - 1;
            } else if (px >= size || py >= size) {
                continue;
            }
            // No bounds check is needed: the highest map byte is 0xF800 + 0x3FFF = 0x137FF and the
            // highest texel is 0xFFFF, both inside VRAM.
            const std::uint32_t tile = vram[screen_base + (py >> 3) * (size >> 3) + (px >> 3)];
            const std::uint32_t index = vram[char_base + 64 * tile + 8 * (py & 7) + (px & 7)];
            if (index == 0) continue;
            put(x, bg_pixel(n, colour(index), order, x));
            if (unresolved == 0) return;
        }
        return;
    }

    const std::uint32_t mode = dispcnt & 7;
    const std::uint32_t width = mode == 5 ? 160 : 240;
    const std::uint32_t height = mode == 5 ? 128 : 160;
    // Modes 4 and 5 have a second page at 0xA000; mode 3 has a single picture, so its page bit is
    // ignored.
    const std::uint32_t base = (mode != 3 && (dispcnt & 0x10)) ? 0xA000 : 0;
    for (std::int32_t x = 0; x < kWidth; ++x, cx += pa, cy += pc) {
        if (!open(x, bit)) continue;
        const std::uint32_t px = static_cast<std::uint32_t>(cx >> 8);
        const std::uint32_t py = static_cast<std::uint32_t>(cy >> 8);
        if (px >= width || py >= height) continue;
        std::uint16_t c;
        if (mode == 4) {
            const std::uint32_t index = vram[base + py * width + px];
            if (index == 0) continue;
            c = colour(index);
        } else {
            // Modes 3 and 5 store colours directly, so there is no transparent value and every
            // point inside the bitmap is drawn, colour 0 included.
            const std::uint32_t addr = base + (py * width + px) * 2;
            if (addr + 1 >= kVramBytes) continue;
            c = load_le16(vram + addr);
        }
        put(x, bg_pixel(2, c, order, x));
        if (unresolved == 0) return;
    }
}

// Expects an object that reference_compose_row has already accepted as usable and crossing this
// line. Affine objects go through walk_obj_row, regular ones through the stepping loop below, and
// both end in plot.
void NativeLine::draw_object(std::uint32_t index) {
    const ObjAttributes a = read_obj(oam, index);
    const std::int32_t order = object_order(a.priority(), index);
    const bool semi = a.mode() == 1;
    const bool c256 = a.colour256();
    const bool one_dimensional = dispcnt & 0x40;
    const std::uint32_t tiles_per_row = a.dims().width / 8u;
    // Object colours fill the upper half of the palette; the bank counts only for 16-colour
    // objects, so bank 3 starts at 304.
    const std::uint32_t pal_base = c256 ? 256 : 256 + 16 * a.bank();
    const std::uint8_t second = static_cast<std::uint8_t>((fx.bldcnt >> 12) & 1);
    // The first-target flag comes from the object's semi-transparent mode and the window's effects
    // bit, not from the object bit in bldcnt. Together with the object test in put, this makes
    // such a pixel wait for a partner in any blend mode.
    const auto plot = [&](std::int32_t sx, std::uint32_t t) {
        put(sx, LayerPixel{colour(pal_base + t), order, kLayerObj, static_cast<std::uint8_t>(semi && (mask[sx] & 0x20)),
                           second, 1});
    };

    if (a.affine()) {
        walk_obj_row(a, oam, a.x(), line, [&](std::int32_t sx, std::uint32_t u, std::uint32_t v) {
            if (!(accept[sx] & 0x10)) return;
            const std::uint32_t t = obj_texel(vram, a.tile(), c256, one_dimensional, tiles_per_row, u, v);
            if (t) plot(sx, t);
        });
        return;
    }

    // Regular objects: one texel row, stepped column by column.
    const ObjSize d = a.dims();
    const std::int32_t w = d.width, h = d.height;
    const std::int32_t iy = line - a.y();
    if (iy < 0 || iy >= h) return;
    const std::uint32_t v = static_cast<std::uint32_t>(a.vflip() ? h - 1 - iy : iy);
    // Tile numbers count 32-byte units, and a 256-colour tile takes two. For a 16-wide 256-colour
    // object at v = 9, one-dimensional mapping moves on by 1 * 2 * 2 = 4 units, two-dimensional by
    // 32.
    const std::uint32_t k = c256 ? 2 : 1;
    const std::uint32_t row_unit = a.tile() + (one_dimensional ? (v >> 3) * tiles_per_row * k : 32 * (v >> 3));
    const std::uint32_t fine = c256 ? 8 * (v & 7) : 4 * (v & 7);
    const std::int32_t x0 = a.x();
    // Clips the object to the screen before stepping: a 32-wide object at x = -16 runs i from 16
    // to 31, and at x = 230 from 0 to 9.
    const std::int32_t first = std::max(0, -x0);
    const std::int32_t last = std::min(w, kWidth - x0);
    for (std::int32_t i = first; i < last; ++i) {
        const std::int32_t sx = x0 + i;
        if (!(accept[sx] & 0x10)) continue;
        const auto u = static_cast<std::uint32_t>(a.hflip() ? w - 1 - i : i);
        const std::uint32_t base = kObjTileBase + 32 * (row_unit + (u >> 3) * k) + fine;
        std::uint32_t t;
        if (c256) {
            const std::uint32_t addr = base + (u & 7);
            if (addr >= kVramBytes) continue;
            t = vram[addr];
        } else {
            const std::uint32_t addr = base + ((u & 7) >> 1);
            if (addr >= kVramBytes) continue;
            // The low nibble is the left texel of each pair.
            t = (vram[addr] >> ((u & 1) * 4)) & 0xF;
        }
        if (t) plot(sx, t);
        if (unresolved == 0) return;
    }
}

}  // namespace

void reference_compose_row(std::uint8_t* row, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                           const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette) {
    // The cast turns negative lines into large values, so one test rejects both ends, and row is
    // left untouched.
    if (static_cast<std::uint32_t>(line) > 159) return;
    // Forced blank gives a white row without looking at any layer.
    if (dispcnt & 0x80) {
        std::memset(row, 0xFF, kWidth * 3);
        return;
    }

    NativeLine s;
    s.line = line;
    s.dispcnt = dispcnt;
    s.io = io;
    s.vram = vram;
    s.oam = oam;
    s.palette = palette;
    s.fx = ColourEffects::from_registers(io);

    // Window mask of every column.
    if ((dispcnt & 0xE000) == 0) {
        // With no window enabled, all layers and effects are allowed everywhere.
        std::memset(s.mask, 0x3F, sizeof s.mask);
    } else {
        std::uint8_t obj_window[kWidth] = {};
        if (dispcnt & 0x8000) build_obj_window_mask(obj_window, line, dispcnt, vram, oam);
        const WindowLineState w = WindowLineState::prepare(line, dispcnt, io, obj_window);
        // Painted from the last rule to the first, so the first match wins.
        std::memset(s.mask, w.winout & 0x3F, kWidth);
        // The high byte of winout serves the OBJ window, its low byte the area outside all
        // windows. winin holds window 0 in its low byte and window 1 in its high byte.
        if (w.obj_mask) {
            const auto inside = static_cast<std::uint8_t>((w.winout >> 8) & 0x3F);
            for (std::int32_t x = 0; x < kWidth; ++x)
                if (w.obj_mask[x]) s.mask[x] = inside;
        }
        if (w.win1_line) paint_window_span(s.mask, w.win1h, static_cast<std::uint8_t>((w.winin >> 8) & 0x3F));
        if (w.win0_line) paint_window_span(s.mask, w.win0h, static_cast<std::uint8_t>(w.winin & 0x3F));
    }
    std::memcpy(s.accept, s.mask, kWidth);
    std::memset(s.state, kOpen, kWidth);

    // Start values: the backdrop in front of every column.
    const std::uint16_t backdrop = s.colour(0);
    const std::uint8_t backdrop_first = (s.fx.bldcnt >> 5) & 1;
    const std::uint8_t backdrop_second = (s.fx.bldcnt >> 13) & 1;
    // The backdrop is set without touching the state, so a column stays open and its first layer
    // pixel replaces it. Both arrays need this construction before put assigns to them.
    for (std::int32_t x = 0; x < kWidth; ++x) {
        new (&s.behind[x]) LayerPixel(kEmptyLayerPixel);
        new (&s.front[x]) LayerPixel{backdrop,        kBackdropOrder,
                                     kLayerBackdrop,  static_cast<std::uint8_t>(backdrop_first & (s.mask[x] >> 5)),
                                     backdrop_second, 1};
    }

    // Render list.
    LayerEntry list[4 + 128];
    std::int32_t count = 0;
    BgKind kinds[4] = {BgKind::text, BgKind::text, BgKind::text, BgKind::text};
    std::uint32_t bgs = 0;  // enabled backgrounds of this mode
    switch (dispcnt & 7) {
        case 0: bgs = 0xF; break;
        case 1:
            bgs = 0x7;
            kinds[2] = BgKind::affine;
            break;
        case 2:
            bgs = 0xC;
            kinds[2] = kinds[3] = BgKind::affine;
            break;
        case 3:
        case 4:
        case 5:
            bgs = 0x4;
            kinds[2] = BgKind::bitmap;
            break;
        default: break;
    }
    // A background needs both its enable bit and a mode that has it: in mode 1 with backgrounds 0
    // and 3 switched on, 0x9 & 0x7 leaves only background 0.
    bgs &= dispcnt >> 8;
    for (std::uint32_t n = 0; n < 4; ++n) {
        if (!(bgs & (1u << n))) continue;
        const std::uint32_t cnt = load_le16(io + 0x08 + 2 * n);
        list[count++] = {background_order(cnt & 3, n), -1, static_cast<std::int32_t>(n)};
    }
    if (dispcnt & 0x1000) {
        for (std::uint32_t i = 0; i < 128; ++i) {
            const ObjAttributes a = read_obj(oam, i);
            // Objects with bit 11 set shape the OBJ window and are not drawn themselves.
            if (!obj_usable(a, dispcnt) || (a.attr0 & 0x0800)) continue;
            const std::int32_t top = a.y();
            // Uses the height of the box, not of the picture, so a double-size object is kept on
            // all the lines it can cover.
            if (line < top || line >= top + obj_box_height(a)) continue;
            list[count++] = {object_order(a.priority(), i), static_cast<std::int32_t>(i), kLayerObj};
        }
    }
    // Smaller order means nearer. std::sort does not preserve the sequence of equal keys, so the
    // result depends on the keys being distinct.
    std::sort(list, list + count, [](const LayerEntry& a, const LayerEntry& b) { return a.order < b.order; });

    for (std::int32_t k = 0; k < count && s.unresolved > 0; ++k) {
        const LayerEntry& e = list[k];
        if (e.oam_index >= 0) {
            s.draw_object(static_cast<std::uint32_t>(e.oam_index));
            continue;
        }
        const auto n = static_cast<std::uint32_t>(e.layer);
        if (kinds[n] == BgKind::text) s.draw_text(n);
        else s.draw_affine(n, kinds[n]);
    }

    const LayerPixel backdrop_behind{backdrop, kBackdropOrder, kLayerBackdrop, 0, backdrop_second, 1};
    for (std::int32_t x = 0; x < kWidth; ++x) {
        // A column still waiting found no layer beneath its front pixel, so it blends with the
        // backdrop; this has to be filled in before the effects are resolved.
        if (s.state[x] == kWaiting) s.behind[x] = backdrop_behind;
        write_rgb24(row + 3 * x, resolve_colour_effects(s.fx, s.front[x], s.behind[x]));
    }
}

}  // namespace video_test
