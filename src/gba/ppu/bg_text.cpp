// Text backgrounds: a 256/512-pixel map of 8 x 8 tiles in 16 or 256 colours.
// The common path walks a row in runs that end at a tile boundary (one map
// entry and one tile row per run); hooks that move or replace single pixels
// force the per-pixel path for the columns they may touch.
#include <algorithm>

#include "bg_text_detail.h"
#include "gba/ppu/bg_passes.h"
#include "gba/ppu/plugin_layer.h"
#include "gba/ppu/ppu_hooks.h"

namespace gba {

using namespace bg_detail;

namespace bg_detail {

// Decodes the background's control, scroll and blend registers once, so the drawing loops work
// from plain fields and need not read the register image per pixel.
TextBackground::TextBackground(const std::uint8_t* io, std::uint32_t n) : bg(n) {
    const std::uint32_t cnt = load_le16(io + 0x08 + 2 * n);
    order = background_order(cnt & 3, n);
    char_base = 0x4000 * ((cnt >> 2) & 3);
    screen_base = 0x800 * ((cnt >> 8) & 31);
    c256 = cnt & 0x80;
    wide = cnt & 0x4000;
    wmask = wide ? 511 : 255;
    hmask = (cnt & 0x8000) ? 511 : 255;
    hofs = load_le16(io + 0x10 + 4 * n) & 0x1FF;
    vofs = load_le16(io + 0x12 + 4 * n) & 0x1FF;
    bldcnt = load_le16(io + 0x50);
    blend_mode = (bldcnt >> 6) & 3;
}

std::uint16_t TextBackground::entry(const std::uint8_t* vram, std::uint32_t bx, std::uint32_t by) const {
    // Screen blocks of 32 x 32 entries: right half +1, lower half +1 (+2 when the map is also wide).
    const std::uint32_t block = (bx >= 256 ? 1u : 0u) + (by >= 256 ? (wide ? 2u : 1u) : 0u);
    // Each map row is 32 entries of 2 bytes. For bx = 300, by = 20 on a wide map the block is 1,
    // the row 2 and the column 37 & 31 = 5, so the offset from screen_base is 2048 + 128 + 10 =
    // 2186.
    return load_le16(vram + screen_base + block * 2048 + ((by >> 3) & 31) * 64 + ((bx >> 3) & 31) * 2);
}

// Writes eight palette indexes in screen order, flips already applied, with 0 meaning transparent.
// On false the output is left unwritten, so callers must skip the run.
bool TextBackground::tile_row(const std::uint8_t* vram, std::uint16_t e, std::uint32_t by, std::uint8_t* out) const {
    const std::uint32_t tile = e & 0x3FF;
    const std::uint32_t py = (e & 0x800) ? 7 - (by & 7) : (by & 7);
    const bool hflip = e & 0x400;
    if (c256) {
        const std::uint32_t addr = char_base + 64 * tile + 8 * py;
        // Tile numbers can reach past the end of video memory. Testing the first byte covers the
        // row, because rows start at multiples of 8 and the 96 KiB size is one too.
        if (addr >= kVramBytes) return false;
        const std::uint8_t* src = vram + addr;
        if (hflip) {
            for (std::uint32_t px = 0; px < 8; ++px) out[px] = src[7 - px];
        } else {
            for (std::uint32_t px = 0; px < 8; ++px) out[px] = src[px];
        }
        return true;
    }
    const std::uint32_t addr = char_base + 32 * tile + 4 * py;
    if (addr >= kVramBytes) return false;
    // The bank is added to non-zero nibbles alone, so nibble 0 stays transparent in each bank:
    // with e = 0x3000, nibble 5 becomes 3 * 16 + 5 = 53 and nibble 0 stays 0.
    const std::uint32_t bank = (e >> 12) * 16u;
    std::uint8_t texel[8];
    for (std::uint32_t k = 0; k < 4; ++k) {
        const std::uint32_t b = vram[addr + k];
        // The low nibble is the left pixel of the pair.
        const std::uint32_t lo = b & 0xF, hi = b >> 4;
        texel[2 * k] = static_cast<std::uint8_t>(lo ? bank + lo : 0);
        texel[2 * k + 1] = static_cast<std::uint8_t>(hi ? bank + hi : 0);
    }
    if (hflip) {
        for (std::uint32_t px = 0; px < 8; ++px) out[px] = texel[7 - px];
    } else {
        for (std::uint32_t px = 0; px < 8; ++px) out[px] = texel[px];
    }
    return true;
}

// Single-pixel counterpart of tile_row for the per-pixel path. Both must agree on flips, nibble
// order and bank, or columns drawn by the two paths would not match; an address past video memory
// reads as transparent here.
std::uint32_t TextBackground::texel(const std::uint8_t* vram, std::uint16_t e, std::uint32_t bx,
                                    std::uint32_t by) const {
    const std::uint32_t tile = e & 0x3FF;
    const std::uint32_t py = (e & 0x800) ? 7 - (by & 7) : (by & 7);
    const std::uint32_t px = (e & 0x400) ? 7 - (bx & 7) : (bx & 7);
    if (c256) {
        const std::uint32_t addr = char_base + 64 * tile + 8 * py + px;
        return addr < kVramBytes ? vram[addr] : 0;
    }
    const std::uint32_t addr = char_base + 32 * tile + 4 * py + (px >> 1);
    if (addr >= kVramBytes) return 0;
    const std::uint32_t nibble = (px & 1) ? vram[addr] >> 4 : vram[addr] & 0xF;
    return nibble ? (e >> 12) * 16u + nibble : 0;
}

TextWindowRange text_window_range(const BgPassRow& row) {
    // The extended view fills margins from its own layers: no window there.
    if (!g_extended_view_active) return {INT32_MIN, INT32_MAX};
    // On lines outside 0..159 the range is empty, so the row's mask hides nothing there; on native
    // lines it covers the 240 central columns and leaves the margins unmasked.
    if (!native_line(row.line)) return {0, 0};
    return {row.margin_left, row.margin_left + 240};
}

bool text_window_open(const BgPassRow& row, std::int32_t c, std::uint32_t bg) {
    return !text_window_range(row).tests(c) || ((row.mask[c] >> bg) & 1);
}

// False means the pixel or run must not be drawn. Answer 1 replaces the map entry with the hook's,
// answer 2 keeps the map entry, and other answers draw nothing. Positions inside the native screen
// never reach the hook.
bool synthetic_entry(const TextBackground& t, FetchCache* cache, std::int32_t x, std::int32_t y, std::uint16_t& entry) {
    if (!g_ppu_synthetic_fetch_hook || (native_column(x) && native_line(y))) return true;
    // Hooks may move a sample anywhere: keep the tile key free of overflow.
    const auto tx = static_cast<std::int32_t>((std::int64_t{x} + t.hofs) >> 3);
    const auto ty = static_cast<std::int32_t>((std::int64_t{y} + t.vofs) >> 3);
    // The region is part of the key because one tile can straddle a native edge. On line -1 with
    // hofs = 4, x = -1 and x = 0 both give tx = 0 but regions 0 and 1, so the hook is asked again.
    const std::int32_t region = (x < 0 ? 0 : x < 240 ? 1 : 2) + 3 * (y < 0 ? 0 : y < 160 ? 1 : 2);
    std::int32_t answer;
    std::uint16_t supplied = 0;
    // The key leaves out the background number, so a cache must serve a single background; the
    // callers keep it local to one pass.
    if (cache && cache->valid && cache->tx == tx && cache->ty == ty && cache->region == region) {
        answer = cache->answer;
        supplied = cache->entry;
    } else {
        answer = g_ppu_synthetic_fetch_hook(t.bg, x, y, &supplied);
        if (cache) *cache = {true, tx, ty, region, answer, supplied};
    }
    if (answer == 1) {
        entry = supplied;
        return true;
    }
    return answer == 2;
}

namespace {

// Plug-in layer capture of one BG: the tile and screen rectangles it selects.
struct Capture {
    bool on = false;
    std::uint32_t tx0 = 0, tx1 = 0, ty0 = 0, ty1 = 0;
    std::int32_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;

    static Capture of(std::uint32_t bg) {
        Capture k;
        const PpuPluginLayer* p = g_ppu_plugin_layer;
        // A layer that fails validation, has capture off or does not select this background leaves
        // `on` false, and the pass then gets no capture at all.
        if (!validate_plugin_layer(p) || p->capture_enabled != 1 || !((p->capture_layers >> bg) & 1)) return k;
        k.on = true;
        k.tx0 = p->capture_tile_x;
        k.tx1 = k.tx0 + p->capture_tile_width;
        k.ty0 = p->capture_tile_y;
        k.ty1 = k.ty0 + p->capture_tile_height;
        k.x0 = p->capture_x;
        k.x1 = k.x0 + p->capture_width;
        k.y0 = p->capture_y;
        k.y1 = k.y0 + p->capture_height;
        return k;
    }
    bool takes(std::uint32_t bx, std::uint32_t by, std::int32_t x, std::int32_t y) const {
        // Tiles are compared in map coordinates, after scrolling, while x and y are screen
        // positions; a pixel must lie in both rectangles, whose far edges are exclusive.
        const std::uint32_t tx = bx >> 3, ty = by >> 3;
        return tx >= tx0 && tx < tx1 && ty >= ty0 && ty < ty1 && x >= x0 && x < x1 && y >= y0 && y < y1;
    }
};

// With kReject, pixels that cannot change the output are dropped before the palette lookup and
// insertion. That test also comes before the capture store, so a capturing caller needs kReject
// false to record covered pixels as well.
template <bool kReject>
void draw_runs(const BgPassRow& row, const TextBackground& bg, std::int32_t first, std::int32_t last,
               const Capture* capture) {
    // Locals, not row fields: the byte stores into LineLayers may alias anything.
    const TextBackground t = bg;
    const std::uint8_t* const vram = row.vram;
    const std::uint8_t* const palette = row.palette;
    const std::uint8_t* const mask = row.mask;
    LayerPixel* const captured = row.captured;
    LineLayers& layers = *row.layers;
    const std::int32_t left = row.margin_left, line = row.line;
    const TextWindowRange window = text_window_range(row);
    const std::uint32_t by = t.by(line);
    for (std::int32_t c = first; c < last;) {
        const std::int32_t x = c - left;
        const std::uint32_t bx = t.bx(x);
        // The first run may begin inside a tile: bx = 13 leaves 8 - 5 = 3 columns, after which
        // runs are 8 wide until `last` cuts the final one.
        const std::int32_t run = std::min<std::int32_t>(8 - static_cast<std::int32_t>(bx & 7), last - c);
        std::uint8_t texels[8];
        if (t.tile_row(vram, t.entry(vram, bx, by), by, texels)) {
            for (std::int32_t i = 0; i < run; ++i) {
                const std::int32_t cc = c + i;
                const auto uc = static_cast<std::uint32_t>(cc);
                const std::uint32_t index = texels[(bx + static_cast<std::uint32_t>(i)) & 7];
                if (index == 0) continue;
                if (window.tests(cc) && !((mask[cc] >> t.bg) & 1)) continue;
                if (kReject && !may_show(layers, uc, t.order, t.blend_mode)) continue;
                const LayerPixel p = bg_candidate(t.bg, palette_colour(palette, index), t.order, t.bldcnt, mask[cc]);
                layers.insert_layer_pixel(uc, p);
                if (capture && capture->takes((bx + static_cast<std::uint32_t>(i)) & t.wmask, by, x + i, line))
                    captured[cc] = p;
            }
        }
        c += run;
    }
}

}  // namespace

void draw_text_run_range(const BgPassRow& row, const TextBackground& t, std::int32_t first, std::int32_t last,
                         bool reject) {
    if (reject) draw_runs<true>(row, t, first, last, nullptr);
    else draw_runs<false>(row, t, first, last, nullptr);
}

// Settles the source position first, then fetches. The layer remap has priority, and the column
// remap is consulted only if the layer hook did not move the pixel.
void draw_text_pixel(const BgPassRow& row, const TextBackground& t, PixelPhase& p, std::int32_t c) {
    const auto uc = static_cast<std::uint32_t>(c);
    // This comes before the hooks, so for a pixel that cannot show they are not called and the
    // identity flag is not touched.
    if (p.reject && !may_show(*row.layers, uc, t.order, t.blend_mode)) return;
    const std::int32_t x = c - row.margin_left;
    const std::int32_t y = row.line;
    const std::uint32_t bit = 1u << t.bg;
    std::int32_t sx = x, sy = y;
    std::uint8_t effects;
    bool moved = false;

    if (p.layer_remap) {
        // A negative answer hides the pixel, a positive one takes sx and sy as the source, and
        // zero leaves the pixel in place. On zero both are reset below, in case the hook wrote to
        // them.
        const std::int32_t answer = g_ppu_layer_remap_hook(t.bg, x, y, &sx, &sy);
        if (answer < 0) {
            clear_identity(row);
            return;
        }
        if (answer > 0) {
            moved = true;
            if (sx != x || sy != y) clear_identity(row);
            // A moved pixel obeys the window at its source, not at its output column, and takes
            // its effects bit from there too. The layer bit is tested only for native source
            // columns.
            const std::uint8_t m = bg_window_mask_at(row, sx, sy);
            if (native_column(sx) && !(m & bit)) return;
            effects = m;
        } else {
            sx = x;
            sy = y;
        }
    }
    if (!moved) {
        if (!text_window_open(row, c, t.bg)) return;
        effects = row.mask[c];
        if (p.column_remap) {
            std::int32_t source = x;
            std::int32_t answer;
            if (p.runs) {
                // The search has no end test of its own: it relies on the runs covering the row up
                // to its width, which the span pass checks before it sets p.runs.
                const PpuColumnSpan* s = p.runs;
                while (c >= s->x1) ++s;  // runs are contiguous over the row
                answer = s->kind;
                // A run starting at x0 = 100 with source 20 and step -1 gives column 103 the
                // source 17.
                source = (c - s->x0) * s->step + s->source;
            } else {
                // This hook takes the output column c, whereas the layer hook above takes the
                // native position x.
                answer = g_ppu_column_remap_hook(t.bg, c, y, &source);
            }
            if (answer < 0) {
                clear_identity(row);
                return;
            }
            if (answer > 0) {
                if (source != x) clear_identity(row);
                // The mask was not tested for margin columns unless the extended view is active,
                // so one that shows a native column must pass the window at that source.
                if (margin_column(row, c) && native_column(source) && !(bg_window_mask_at(row, source, y) & bit))
                    return;
                sx = source;
            }
        }
    }

    const std::uint32_t bx = t.bx(sx), by = t.by(sy);
    std::uint16_t e = t.entry(row.vram, bx, by);
    if (!synthetic_entry(t, p.cache_fetch ? &p.cache : nullptr, sx, sy, e)) return;
    const std::uint32_t index = t.texel(row.vram, e, bx, by);
    if (index == 0) return;
    row.layers->insert_layer_pixel(uc,
                                   bg_candidate(t.bg, palette_colour(row.palette, index), t.order, t.bldcnt, effects));
}

void draw_text_hooked_row(const BgPassRow& row, const TextBackground& t, PixelPhase& p) {
    const std::int32_t w = static_cast<std::int32_t>(row.width);
    std::int32_t first = 0, last = w;
    if (g_ppu_synthetic_fetch_hook) {
        // Only the central columns are sure to sample the console's own map.
        first = std::clamp(row.margin_left, 0, w);
        last = std::clamp(row.margin_left + 240, 0, w);
    }
    const bool run_phase = native_line(row.line) && !p.layer_remap && !p.column_remap;
    if (!run_phase) {
        // Setting both to 0 empties the first loop below and makes the second cover the whole row,
        // so each column is still drawn exactly once.
        first = last = 0;
    } else {
        draw_text_run_range(row, t, first, last, p.reject);
    }
    for (std::int32_t c = 0; c < first; ++c) draw_text_pixel(row, t, p, c);
    for (std::int32_t c = last; c < w; ++c) draw_text_pixel(row, t, p, c);
}

// The hook's mask has one bit per background, so a hook can be installed and still leave this
// background alone.
bool layer_remap_applies(std::uint32_t bg) { return g_ppu_layer_remap_hook && ((g_ppu_layer_remap_mask >> bg) & 1); }
bool column_remap_applies(std::uint32_t bg) { return g_ppu_column_remap_hook && ((g_ppu_column_remap_mask >> bg) & 1); }

}  // namespace bg_detail

void draw_text_background_plugin(const BgPassRow& row, std::uint32_t bg) {
    const TextBackground t(row.io, bg);
    const Capture capture = row.captured ? Capture::of(bg) : Capture{};
    // Capture is passed on only if it is on, which spares the loop the rectangle test otherwise.
    draw_runs<false>(row, t, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(row.width, 240)),
                     capture.on ? &capture : nullptr);
}

void draw_text_background_hooked(const BgPassRow& row, std::uint32_t bg) {
    const TextBackground t(row.io, bg);
    PixelPhase p;
    p.layer_remap = layer_remap_applies(bg);
    p.column_remap = column_remap_applies(bg);
    draw_text_hooked_row(row, t, p);
}

}  // namespace gba
