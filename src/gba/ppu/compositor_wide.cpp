// The extended and plug-in line compositors. Both keep the two nearest
// candidates per column by order value (two-deep insertion), so the passes may
// run in any order; the extended row adds margins, the game's view hooks, the
// overlay row, the backdrop hook and the feeding of a high-resolution frame.
#include "gba/ppu/compositor_wide.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "gba/ppu/bg_passes.h"
#include "gba/ppu/compositor.h"
#include "gba/ppu/hires/hd_frame.h"
#include "gba/ppu/hires/hd_ops.h"
#include "gba/ppu/plugin_layer.h"
#include "gba/ppu/ppu_hooks.h"
#include "gba/ppu/sprites.h"
#include "gba/ppu/windows.h"

namespace gba {

namespace {

constexpr std::size_t kMaxWidth = kLineLayersMaxWidth;

// Selects the background passes at compile time. The plugin build also compiles the object y hook,
// centre clipping and extended view out of draw_objects.
enum class Build { hooked, spans, plugin };

// Borrowed pointers and settings that the object, sprite and overlay passes share. mask and layers
// are indexed by output column (0 .. width - 1), while object positions are native, so each pass
// adds left before it touches either.
struct RowContext {
    std::int32_t line = 0;
    std::uint16_t dispcnt = 0;
    const std::uint8_t* io = nullptr;
    const std::uint8_t* vram = nullptr;
    const std::uint8_t* oam = nullptr;
    const std::uint8_t* palette = nullptr;
    std::uint32_t width = 240;
    std::int32_t left = 0;
    bool visible = true;
    std::uint32_t bldcnt = 0;
    // One byte per output column: bit 2 admits BG2, bit 4 objects, bit 5 colour effects.
    const std::uint8_t* mask = nullptr;
    LineLayers* layers = nullptr;
    // May be null. Passes only ever clear it, when a hook changes what the native row would show.
    bool* flag = nullptr;
    bool hd = false;
};

bool is_margin(const RowContext& r, std::int32_t c) { return c < r.left || c >= r.left + 240; }

// The background passes' row as both compositors start it: no margin, no
// identity flag, no capture row.
BgPassRow background_row(std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io, const std::uint8_t* vram,
                         const std::uint8_t* palette, std::uint32_t width, const std::uint8_t* mask,
                         const WindowLineState& wl, LineLayers& layers) {
    return {.io = io,
            .vram = vram,
            .palette = palette,
            .dispcnt = dispcnt,
            .line = line,
            .width = width,
            .mask = mask,
            .windows = &wl,
            .layers = &layers};
}

// The object and overlay passes see the row the background passes drew.
RowContext row_context(const BgPassRow& row, const std::uint8_t* oam, std::uint32_t bldcnt, bool visible, bool hd) {
    return {.line = row.line,
            .dispcnt = row.dispcnt,
            .io = row.io,
            .vram = row.vram,
            .oam = oam,
            .palette = row.palette,
            .width = row.width,
            .left = row.margin_left,
            .visible = visible,
            .bldcnt = bldcnt,
            .mask = row.mask,
            .layers = row.layers,
            .flag = row.identity,
            .hd = hd};
}

// The display size of a regular object shown at scale k (1/256).
std::int32_t scaled_extent(std::int32_t size, std::uint32_t k) {
    const std::uint32_t v = static_cast<std::uint32_t>(size) * k;
    // Products under 1.5 pixels give 1, so a tiny or zero scale does not round to 0 and the
    // divisions by 2 * shown_w and 2 * shown_h in draw_objects stay defined. Larger ones round to
    // nearest: size 16 at k = 200 is 3200, and 3328 >> 8 = 13.
    return v < 384 ? 1 : static_cast<std::int32_t>((v + 128) >> 8);
}

// Object texel candidate at output column c; `free_window` skips the mask.
void plot_object(const RowContext& r, const ObjAttributes& a, std::uint32_t index, std::uint32_t u, std::uint32_t v,
                 std::int32_t c, bool free_window) {
    const auto uc = static_cast<std::uint32_t>(c);
    LineLayers& layers = *r.layers;
    const std::int32_t order = object_order(a.priority(), index);
    // Lets a pixel be dropped by its order and the blend mode before the texel is decoded. With a
    // high-resolution frame the test is skipped, so each opaque pixel the window admits reaches
    // insert_layer_pixel.
    if (!r.hd && !bg_detail::may_show(layers, uc, order, (r.bldcnt >> 6) & 3)) return;
    std::uint8_t effects = 1;
    if (!free_window) {
        if (!(r.mask[uc] & 0x10)) return;
        effects = (r.mask[uc] >> 5) & 1;
    }
    const std::uint32_t t = obj_texel(r.vram, a.tile(), a.colour256(), r.dispcnt & 0x40, a.dims().width / 8u, u, v);
    // Index 0 is transparent. This has to be tested before the bank is added, since bank 3 would
    // turn it into the ordinary entry 48.
    if (t == 0) return;
    // Object colours start at palette entry 256. A 16-colour object with bank 3 and index 5 reads
    // entry 256 + 48 + 5 = 309, at byte 618; the & 511 keeps the read inside the 1 KB palette.
    const std::uint32_t pal = a.colour256() ? 256 + t : 256 + 16 * a.bank() + t;
    layers.insert_layer_pixel(uc, {load_le16(r.palette + 2 * (pal & 511)), order, kLayerObj,
                                   static_cast<std::uint8_t>(effects & (a.mode() == 1 ? 1 : 0)),
                                   static_cast<std::uint8_t>((r.bldcnt >> 12) & 1), 1});
}

// For each usable object this settles y, then x, then the display scale, drops the object if its
// box misses the line, and walks the box columns through plot_object. Orders come from priority
// and index, so the loop direction does not decide which pixel wins.
template <Build kBuild>
void draw_objects(const RowContext& r) {
    constexpr bool kPlugin = kBuild == Build::plugin;
    const bool layer_valid = validate_plugin_layer(g_ppu_plugin_layer);
    for (std::int32_t index = 127; index >= 0; --index) {
        const auto ui = static_cast<std::uint32_t>(index);
        const ObjAttributes a = read_obj(r.oam, ui);
        if (!obj_usable(a, r.dispcnt) || a.mode() == 2) continue;  // OBJ-window objects only mask
        std::int32_t y = a.y();
        bool y_hooked = false;
        if (!kPlugin && g_ppu_obj_y_attr_hook) {
            // Starts at the native y, so a hook that answers without writing leaves the object in
            // place. A nonzero answer still sets y_hooked, which is what admits the object on
            // lines outside the picture; the flag falls only when y really moved.
            std::int32_t hooked = y;
            if (g_ppu_obj_y_attr_hook(ui, a.attr0, a.attr1, a.attr2, &hooked) != 0) {
                y_hooked = true;
                if (hooked != y && r.flag) *r.flag = false;
                y = hooked;
            }
        }
        if (!r.visible && !y_hooked) continue;
        const ObjSize d = a.dims();
        const std::int32_t w = d.width, h = d.height;
        // Double size enlarges only the box that is walked; w and h remain the texel size, and box
        // pixels that map outside them are skipped below.
        const std::int32_t bw = a.affine() && a.double_size() ? 2 * w : w;
        const std::int32_t bh = a.affine() && a.double_size() ? 2 * h : h;
        // Decoding waits until x is needed: at once when a plug-in layer has to map the position,
        // otherwise only after the row test has kept the object.
        const auto decode_x = [&]() {
            if constexpr (kPlugin) return a.x();
            else return decode_obj_x(ui, a.attr0, a.attr1, a.attr2, a.attr1 & 0x1FF, r.flag);
        };
        // 256 is 1:1. Affine objects keep it, since their size on screen comes from the matrix.
        std::uint32_t k = 256;
        std::int32_t x = 0;
        bool x_known = false;
        if (layer_valid) {
            x = decode_x();
            x_known = true;
            // Takes x and y by pointer and may move both, so x must be decoded before it and the
            // row test must come after it.
            const std::uint64_t answer = map_to_plugin_layer(&x, &y, bw, bh, a.tile(), !a.affine(), ui);
            if (plugin_map_code(answer) == kPluginMapHide) continue;
            if (!a.affine()) k = plugin_map_scale(answer);
        }
        const std::int32_t iy = r.line - y;
        const std::int32_t shown_w = a.affine() ? bw : scaled_extent(w, k);
        const std::int32_t shown_h = a.affine() ? bh : scaled_extent(h, k);
        if (iy < 0 || iy >= shown_h) continue;
        if (!x_known) x = decode_x();
        const bool clip = !kPlugin && g_ppu_obj_clip_center;
        // Objects placed by the y hook in an extended view ignore the window mask, but only
        // outside the native picture (see free_window); inside it the mask still applies.
        const bool extended = !kPlugin && y_hooked && g_extended_view_active;
        const auto lands = [&](std::int32_t j, std::int32_t& c) {
            c = r.left + x + j;
            if (c < 0 || c >= static_cast<std::int32_t>(r.width)) return false;
            return !clip || (x + j >= 0 && x + j <= 239);
        };
        // Only the box columns that land inside the row.
        const auto first_j = [&](std::int32_t n) { return std::clamp(-(r.left + x), 0, n); };
        // With first_j this bounds the loop to columns inside the row, leaving lands only the clip
        // test to decide. An object wholly outside gives an empty range: left 40, x -80 and a box
        // of 32 make both ends 32.
        const auto last_j = [&](std::int32_t n) {
            return std::clamp(static_cast<std::int32_t>(r.width) - (r.left + x), 0, n);
        };
        const auto free_window = [&](std::int32_t c) { return extended && (!r.visible || is_margin(r, c)); };
        if (a.affine()) {
            const ObjAffine m = read_obj_affine(r.oam, a.group());
            // The matrix works around the centre of the box, which maps to the centre of the
            // texels (w / 2, h / 2) even when the box is doubled.
            const std::int32_t cy = iy - bh / 2;
            for (std::int32_t j = first_j(bw); j < last_j(bw); ++j) {
                std::int32_t c;
                if (!lands(j, c)) continue;
                const std::int32_t cx = j - bw / 2;
                // Matrix entries have 8 fraction bits. With pa = 128 and pb = 0, a column 10 right
                // of the centre reads the texel 5 right of it, so the object appears twice as
                // wide.
                const std::int32_t u = w / 2 + ((m.pa * cx + m.pb * cy) >> 8);
                const std::int32_t v = h / 2 + ((m.pc * cx + m.pd * cy) >> 8);
                // Objects do not wrap, and the negative values must go before the casts to
                // unsigned.
                if (u < 0 || u >= w || v < 0 || v >= h) continue;
                plot_object(r, a, ui, static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(v), c, free_window(c));
            }
            continue;
        }
        // Samples at pixel centres, so the texel stays within 0 .. h - 1 at any scale. For h = 8
        // shown 16 rows high, row 5 gives 8 * 11 / 32 = 2; at 1:1 it gives 8 * 11 / 16 = 5, the
        // row itself. The 64-bit product keeps large scales from overflowing.
        const std::int32_t tr = static_cast<std::int32_t>((std::int64_t{h} * (2 * iy + 1)) / (2 * shown_h));
        const std::uint32_t v = static_cast<std::uint32_t>(a.vflip() ? h - 1 - tr : tr);
        for (std::int32_t j = first_j(shown_w); j < last_j(shown_w); ++j) {
            std::int32_t c;
            if (!lands(j, c)) continue;
            const std::int32_t tc = static_cast<std::int32_t>((std::int64_t{w} * (2 * j + 1)) / (2 * shown_w));
            // The flip is applied to the texel after scaling, so a flipped object is the exact
            // mirror of the scaled one.
            const std::uint32_t u = static_cast<std::uint32_t>(a.hflip() ? w - 1 - tc : tc);
            plot_object(r, a, ui, u, v, c, free_window(c));
        }
    }
}

// The plug-in sprite over what the backgrounds left (never recorded by a
// high-resolution frame); column = left + x + i.
void draw_plugin_sprite(const RowContext& r, const PpuPluginSprite& s) {
    // Must run after the backgrounds and before the objects, because it blends with whatever is in
    // front at that moment and then takes its place.
    const std::int32_t row = r.line - s.y;
    if (row < 0 || row >= s.height) return;
    LineLayers& layers = *r.layers;
    for (std::int32_t i = 0; i < s.width; ++i) {
        const std::int32_t c = r.left + s.x + i;
        if (c < 0 || c >= static_cast<std::int32_t>(r.width)) continue;
        const auto uc = static_cast<std::uint32_t>(c);
        // The sprite stands in for BG2: that layer's window bit admits it, and its BLDCNT target
        // bits (2 and 10) apply to it.
        if (!(r.mask[uc] & 0x04)) continue;
        // stride counts pixels, not bytes, and is shared by the pixel and weight arrays.
        const std::size_t at = static_cast<std::size_t>(row) * s.stride + static_cast<std::size_t>(i);
        const std::uint32_t weight = s.weights[at];
        // Weight 0 is transparent, and values above 16 are skipped rather than clamped.
        if (weight < 1 || weight > 16) continue;
        // The two weights sum to 16, so weight 16 gives the sprite colour itself. At weight 4 a
        // channel of 31 over 0 becomes (31 * 4 + 8) >> 4 = 8.
        const std::uint16_t colour = blend_bgr555(s.pixels[at], layers.front[uc].colour, weight, 16 - weight);
        // Written directly instead of by order, so the sprite covers the backgrounds whatever
        // their priority. Its order 0x10000 is far beyond an overlay pixel's (at most 3 * 256 +
        // 127 = 895), so pixels inserted later by order still land in front of it.
        layers.behind[uc] = layers.front[uc];
        layers.front[uc] = {colour,
                            0x10000,
                            kLayerBg2,
                            static_cast<std::uint8_t>(((r.mask[uc] >> 5) & 1) & ((r.bldcnt >> 2) & 1)),
                            static_cast<std::uint8_t>((r.bldcnt >> 10) & 1),
                            1};
    }
}

// Text backgrounds are drawn on lines outside the picture too, where a fetch hook can supply them;
// affine and bitmap backgrounds need a visible line.
template <Build kBuild>
void draw_backgrounds(const BgPassRow& row, bool visible) {
    const std::uint16_t dispcnt = row.dispcnt;
    const std::uint32_t mode = dispcnt & 7;
    const auto on = [&](std::uint32_t bg) { return (dispcnt >> (8 + bg)) & 1; };
    const auto text = [&](std::uint32_t bg) {
        if (!on(bg)) return;
        if constexpr (kBuild == Build::hooked) draw_text_background_hooked(row, bg);
        else if constexpr (kBuild == Build::spans) draw_text_background_spans(row, bg);
        else draw_text_background_plugin(row, bg);
    };
    const auto affine = [&](std::uint32_t bg) {
        if (!on(bg) || !visible) return;
        if constexpr (kBuild == Build::hooked) draw_affine_background_hooked(row, bg);
        else if constexpr (kBuild == Build::spans) draw_affine_background_spans(row, bg);
        else draw_affine_background_plugin(row, bg);
    };
    switch (mode) {
        case 0:
            for (std::uint32_t bg = 0; bg < 4; ++bg) text(bg);
            break;
        case 1:
            // Mode 1 has no BG3, so its DISPCNT bit is ignored here, just as in the table of
            // shown_backgrounds.
            text(0);
            text(1);
            affine(2);
            break;
        case 2:
            affine(2);
            affine(3);
            break;
        case 3:
        case 4:
        case 5:
            if (on(2) && visible) draw_bitmap_background(row);
            break;
        // Modes 6 and 7 show no background, which leaves the backdrop for the passes that follow.
        default: break;
    }
}

// Must run before any pass: the insertion compares against what a column already holds, and a
// reused set still carries the previous row. The backdrop starts in front with nothing behind it,
// so the first layer pixel pushes it down and can blend with it.
void start_values(LineLayers& layers, std::uint32_t width, const std::uint8_t* mask, const std::uint8_t* palette,
                  std::uint32_t bldcnt) {
    const LayerPixel backdrop{
        load_le16(palette), kBackdropOrder, kLayerBackdrop, 0, static_cast<std::uint8_t>((bldcnt >> 13) & 1), 1};
    for (std::uint32_t c = 0; c < width; ++c) {
        layers.front[c] = backdrop;
        // Set per column because a window can switch effects off for part of the row, even when
        // BLDCNT bit 5 names the backdrop.
        layers.front[c].first_target = static_cast<std::uint8_t>(((bldcnt >> 5) & 1) & ((mask[c] >> 5) & 1));
        layers.behind[c] = kEmptyLayerPixel;
    }
}

void write_black(std::uint8_t* out) { out[0] = out[1] = out[2] = 0; }

// The overlay row: extra object-like pixels outside the visible picture.
void draw_overlay_row(const RowContext& r) {
    std::int32_t start = 0, count = 0;
    const std::uint8_t* items = g_ppu_overlay_row_hook(static_cast<std::uint32_t>(r.line), &start, &count);
    // The hook's answer bounds the reads below, so an implausible start or count drops the whole
    // row.
    if (!items || count < 1 || count > 1280 || start < -1280 || start > 1280) return;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::int32_t s = start + i;
        // On a visible line the native columns belong to the ordinary object pass; the overlay
        // only adds to the margins there.
        if (r.visible && s >= 0 && s <= 239) continue;
        const std::int32_t c = s + r.left;
        if (c < 0 || c >= static_cast<std::int32_t>(r.width)) continue;
        // Six bytes per pixel: a little-endian colour whose bit 15 means transparent, the
        // priority, the order within that priority, and a flag for semi-transparency in byte 4.
        const std::uint8_t* item = items + 6 * i;
        const std::uint16_t colour = load_le16(item);
        if (colour & 0x8000) continue;
        if (item[2] > 3) continue;
        const auto uc = static_cast<std::uint32_t>(c);
        if (!(r.mask[uc] & 0x10) && !g_extended_view_active) continue;
        const bool semi = item[4] != 0;
        // The order weighs priority first: priority 2 with sub-order 5 gives 517, nearer than any
        // pixel of priority 3. A semi-transparent pixel blends only where the window allows
        // effects.
        r.layers->insert_layer_pixel(uc, {colour, static_cast<std::int32_t>(item[2] * 256 + (item[3] & 0x7F)),
                                          kLayerObj, static_cast<std::uint8_t>(semi ? (r.mask[uc] >> 5) & 1 : 0),
                                          static_cast<std::uint8_t>((r.bldcnt >> 12) & 1), 1});
    }
}

// A row's candidates are 30 KB: constructing them per row costs more than a
// margin's passes, so each thread keeps one set (start_values fills the
// columns in use). A nested row (a hook drawing) gets its own.
class RowLayersLease {
public:
    // busy_ is read before it is set below, so only a lease taken while another is alive on the
    // same thread allocates its own set.
    RowLayersLease() : nested_(busy_) {
        if (nested_) own_ = std::make_unique<LineLayers>();
        busy_ = true;
    }
    ~RowLayersLease() {
        // Only the outer lease clears the mark. If a nested one did, the next nested row would
        // take kept_ while the outer row is still using it.
        if (!nested_) busy_ = false;
    }
    RowLayersLease(const RowLayersLease&) = delete;
    RowLayersLease& operator=(const RowLayersLease&) = delete;
    // The reference is valid only while the lease lives, and the contents are left over from an
    // earlier row until start_values runs.
    LineLayers& get() { return nested_ ? *own_ : kept_; }

private:
    static thread_local LineLayers kept_;
    static thread_local bool busy_;
    bool nested_;
    std::unique_ptr<LineLayers> own_;
};
thread_local LineLayers RowLayersLease::kept_;
thread_local bool RowLayersLease::busy_ = false;

// Builds the window mask, starts every column at the backdrop, runs the passes from backgrounds to
// overlay, then resolves each column's two nearest pixels into RGB24. Rows of buffer are width * 3
// bytes apart and begin at line -top, so with top = 16, line -16 is row 0.
template <Build kBuild>
void compose_wide_row(std::uint8_t* buffer, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                      const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette,
                      std::uint32_t width, std::int32_t left, std::int32_t top, GbaHighResolutionFrame* hd,
                      bool* flag) {
    // Clamped before anything else, because width is both the row stride of buffer and the bound
    // of the mask and layer arrays.
    width = std::clamp<std::uint32_t>(width, 1, kMaxWidth);
    const bool visible = static_cast<std::uint32_t>(line) <= 159;
    // True means the row equals the native one. That is possible only for a visible 240-column row
    // without margins, and hooks may still clear it below.
    if (flag) *flag = visible && width == 240 && left == 0 && top == 0;
    std::uint8_t* out = buffer + static_cast<std::size_t>(line + top) * width * 3;
    const bool fetch = g_ppu_synthetic_fetch_hook != nullptr;
    // A line outside the picture has content only in an unmasked extended view with a fetch hook;
    // otherwise it is black. This comes before the forced-blank test, so such lines stay black
    // rather than turn white.
    if (!visible && !(g_extended_view_active && fetch && !g_extended_view_masked)) {
        std::memset(out, 0, std::size_t{width} * 3);
        return;
    }
    if (dispcnt & 0x80) {
        std::memset(out, 0xFF, std::size_t{width} * 3);
        return;
    }

    std::uint8_t obj_window[240] = {};
    if (visible && (dispcnt & 0x8000)) build_obj_window_mask(obj_window, line, dispcnt, vram, oam);
    const WindowLineState wl = WindowLineState::prepare(line, dispcnt, io, obj_window);
    std::uint8_t mask[kMaxWidth];
    bool black_margins = false;
    if (!wl.any) {
        // No window is on, so all six bits are set: four backgrounds, objects and effects.
        std::memset(mask, 0x3F, width);
    } else {
        // The native columns within the row: left 40 and width 320 give 40 .. 279.
        const std::int32_t first = std::clamp(left, 0, static_cast<std::int32_t>(width));
        const std::int32_t last = std::clamp(left + 240, 0, static_cast<std::int32_t>(width));
        bool uniform = true;
        for (std::int32_t c = first; c < last; ++c) {
            mask[c] = window_enable_mask(wl, c - left);
            uniform = uniform && mask[c] == mask[first];
        }
        // Column -1 lies outside every window, so it yields the mask for the margins.
        std::uint8_t margin = window_enable_mask(wl, -1);
        // With a fetch hook but no extended view, a mask that is the same across all native
        // columns simply continues into the margins. One that varies has no single value to
        // continue, so the margins are painted black instead.
        if (fetch && !g_extended_view_active) {
            margin = uniform && first < last ? mask[first] : 0;
            black_margins = !uniform;
        }
        for (std::int32_t c = 0; c < first; ++c) mask[c] = margin;
        for (std::int32_t c = last; c < static_cast<std::int32_t>(width); ++c) mask[c] = margin;
    }
    if (hd)
        for (std::uint32_t c = 0; c < width; ++c) hd->set_column_window(c, mask[c]);

    const std::uint32_t bldcnt = load_le16(io + 0x50);
    RowLayersLease lease;
    LineLayers& layers = lease.get();
    layers.width = width;
    start_values(layers, width, mask, palette, bldcnt);
    // Assigned on every row, null included, because the kept set still holds the previous row's
    // pointer.
    layers.hd = hd;

    BgPassRow row = background_row(line, dispcnt, io, vram, palette, width, mask, wl, layers);
    row.margin_left = left;
    row.identity = flag;
    draw_backgrounds<kBuild>(row, visible);

    const RowContext r = row_context(row, oam, bldcnt, visible, hd != nullptr);

    if (kBuild == Build::hooked && !g_ppu_plugin_backdrop && validate_plugin_sprite(g_ppu_plugin_sprite)) {
        // Detached for the sprite and put back afterwards, so that the objects are recorded again.
        layers.hd = nullptr;
        draw_plugin_sprite(r, *g_ppu_plugin_sprite);
        layers.hd = hd;
    }
    // Outside the picture draw_objects keeps only what the y hook answers for, so without that
    // hook the pass is skipped.
    if ((dispcnt & 0x1000) && (visible || g_ppu_obj_y_attr_hook)) draw_objects<kBuild>(r);
    if ((dispcnt & 0x1000) && g_ppu_overlay_row_hook && !g_extended_view_masked) draw_overlay_row(r);

    const ColourEffects fx = ColourEffects::from_registers(io);
    // With all four backgrounds off, the view masks do not blacken the margins and the backdrop
    // shows there.
    const bool blank_on = (dispcnt & 0x0F00) != 0;
    for (std::uint32_t c = 0; c < width; ++c) {
        const auto sc = static_cast<std::int32_t>(c);
        if (g_ppu_backdrop_hook) {
            std::uint16_t colour = 0;
            if (g_ppu_backdrop_hook(sc - left, static_cast<std::uint32_t>(line), &colour) != 0) {
                if (flag) *flag = false;
                // Despite the hook's name its colour goes in front of everything, with order -1.
                // It is no blend target, so resolve_colour_effects returns it unchanged. It
                // bypasses insert_layer_pixel, hence the explicit recording.
                const LayerPixel p{static_cast<std::uint16_t>(colour & 0x7FFF), -1, kLayerBg0, 0, 0, 1};
                if (hd) hd->record_candidate(c, p);
                layers.behind[c] = layers.front[c];
                layers.front[c] = p;
            }
        }
        std::uint8_t* px = out + 3 * std::size_t{c};
        const bool margin = is_margin(r, sc);
        bool black = black_margins && margin;
        if (!black && blank_on && margin) {
            black = g_extended_view_masked || (g_extended_view_left_masked && sc < left) ||
                    (g_extended_view_right_masked && sc >= left + 240);
        }
        if (black) {
            write_black(px);
            if (hd) hd->masked[c] = 1;
            continue;
        }
        write_rgb24(px, resolve_colour_effects(fx, layers.front[c], layers.behind[c]));
    }
    // Committed only after the loop, once every column's hook pixel and masked mark are in.
    if (hd) hd_ops::commit_line(*hd);
}

}  // namespace

void compose_line_hooked(std::uint8_t* buffer, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                         const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette,
                         std::uint32_t row_width, std::int32_t margin_left, std::int32_t margin_top,
                         GbaHighResolutionFrame* hd, bool* out_flag) {
    compose_wide_row<Build::hooked>(buffer, line, dispcnt, io, vram, oam, palette, row_width, margin_left, margin_top,
                                    hd, out_flag);
}

// The spans build takes no high-resolution frame and draws no plug-in sprite; compose_line_wide
// sends rows that need either to compose_line_hooked.
void compose_line_extended(std::uint8_t* buffer, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                           const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette,
                           std::uint32_t row_width, std::int32_t margin_left, std::int32_t margin_top, bool* out_flag) {
    compose_wide_row<Build::spans>(buffer, line, dispcnt, io, vram, oam, palette, row_width, margin_left, margin_top,
                                   nullptr, out_flag);
}

namespace {

// Nothing installed that could make a wide row's middle differ from the
// plain compositor's row, or move a margin pixel by its output column.
bool wide_row_unhooked() {
    // The affine filter counts only when both its switch and its hook are set. Centre clipping and
    // the view masks are not tested, because compose_plain_wide_row handles them itself.
    return !g_ppu_synthetic_fetch_hook && !g_ppu_column_remap_hook && !g_ppu_layer_remap_hook &&
           !g_ppu_obj_x_attr_hook && !g_ppu_obj_x_hook && !g_ppu_obj_y_attr_hook && !g_ppu_overlay_row_hook &&
           !g_ppu_backdrop_hook && !(g_ppu_affine_filter && g_ppu_affine_filter_hook) && !g_extended_view_active &&
           !ppu_plugins_present();
}

// A visible unhooked row with margins, in one pass of the plain (vectorised)
// compositor over the whole width; the masked flags then blank their margins
// as the whole-row build does.
bool compose_plain_wide_row(std::uint8_t* buffer, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                            const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette,
                            std::uint32_t width, std::int32_t left, std::int32_t top, bool* flag) {
    std::uint8_t* out = buffer + static_cast<std::size_t>(line + top) * width * 3;
    // A refusal writes nothing, so the caller can still compose the row the general way.
    if (!compose_wide_row_native(out, width, left, g_ppu_obj_clip_center != 0, line, dispcnt, io, vram, oam, palette))
        return false;
    // The same condition as blank_on in compose_wide_row; a forced-blank row stays white right
    // across.
    if ((dispcnt & 0x0F00) && !(dispcnt & 0x80)) {
        // Cannot wrap: the call above succeeded, so left is at most width - 240. Width 320 with
        // left 40 leaves 40 columns.
        const auto right = static_cast<std::size_t>(width) - static_cast<std::size_t>(left) - 240;
        if (g_extended_view_masked || g_extended_view_left_masked)
            std::memset(out, 0, 3 * static_cast<std::size_t>(left));
        if (g_extended_view_masked || g_extended_view_right_masked)
            std::memset(out + 3 * static_cast<std::size_t>(left + 240), 0, 3 * right);
    }
    if (flag) *flag = false;
    return true;
}

}  // namespace

// Takes the cheapest path that can show the row: the plain compositor when nothing is installed,
// the spans build when the span provider stands for the hooks, and the hooked build for the rest.
void compose_line_wide(std::uint8_t* buffer, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                       const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette,
                       std::uint32_t row_width, std::int32_t margin_left, std::int32_t margin_top,
                       GbaHighResolutionFrame* hd, bool* out_flag) {
    if (!hd && row_width > 240 && wide_row_unhooked() &&
        compose_plain_wide_row(buffer, line, dispcnt, io, vram, oam, palette, row_width, margin_left, margin_top,
                               out_flag))
        return;
    const bool any_hook = g_ppu_synthetic_fetch_hook || g_ppu_column_remap_hook || g_ppu_layer_remap_hook;
    const PpuSpanProviderRegistration& sp = g_ppu_span_provider;
    // The provider counts only while the three hooks it saved are the ones installed now;
    // replacing any of them sends the row to the hooked build.
    const bool covered = sp.enabled && sp.saved_fetch_hook == g_ppu_synthetic_fetch_hook &&
                         sp.saved_column_remap_hook == g_ppu_column_remap_hook &&
                         sp.saved_layer_remap_hook == g_ppu_layer_remap_hook;
    if (hd || (any_hook && !covered) || ppu_plugins_present()) {
        compose_line_hooked(buffer, line, dispcnt, io, vram, oam, palette, row_width, margin_left, margin_top, hd,
                            out_flag);
    } else {
        compose_line_extended(buffer, line, dispcnt, io, vram, oam, palette, row_width, margin_left, margin_top,
                              out_flag);
    }
}

void compose_line_plugin(std::uint8_t* buffer, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                         const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette) {
    // Leaves the buffer untouched, unlike compose_wide_row, which blackens such lines.
    if (static_cast<std::uint32_t>(line) > 159) return;
    std::uint8_t* out = buffer + static_cast<std::size_t>(line) * 240 * 3;
    if (dispcnt & 0x80) {
        std::memset(out, 0xFF, 240 * 3);
        return;
    }
    std::uint8_t obj_window[240] = {};
    if (dispcnt & 0x8000) build_obj_window_mask(obj_window, line, dispcnt, vram, oam);
    const WindowLineState wl = WindowLineState::prepare(line, dispcnt, io, obj_window);
    std::uint8_t mask[240];
    for (std::int32_t c = 0; c < 240; ++c) mask[c] = window_enable_mask(wl, c);

    const std::uint32_t bldcnt = load_le16(io + 0x50);
    LineLayers layers;
    layers.width = 240;
    start_values(layers, 240, mask, palette, bldcnt);
    // Cleared first, because only pixels marked present replace the plug-in picture below.
    LayerPixel captured[240];
    for (LayerPixel& p : captured) p = kEmptyLayerPixel;

    BgPassRow row = background_row(line, dispcnt, io, vram, palette, 240, mask, wl, layers);
    row.captured = captured;
    draw_backgrounds<Build::plugin>(row, true);

    const RowContext r = row_context(row, oam, bldcnt, true, false);

    // Runs between the backgrounds and the objects: the picture, or a captured pixel where there
    // is one, replaces the whole background stack, and objects are then inserted by order over it.
    if (const std::uint16_t* backdrop = g_ppu_plugin_backdrop) {
        for (std::uint32_t x = 0; x < 240; ++x) {
            if (captured[x].present) {
                layers.front[x] = captured[x];
            } else {
                // The picture holds 240 pixels per line and acts as BG2 for colour effects, with
                // the same far order as the plug-in sprite.
                layers.front[x] = {backdrop[static_cast<std::size_t>(line) * 240 + x],
                                   0x10000,
                                   kLayerBg2,
                                   static_cast<std::uint8_t>(((mask[x] >> 5) & 1) & ((bldcnt >> 2) & 1)),
                                   static_cast<std::uint8_t>((bldcnt >> 10) & 1),
                                   1};
            }
            // Drops the background pixels found earlier, so a semi-transparent object blends with
            // the picture or captured pixel it pushes down, and without an object there is nothing
            // to alpha-blend with.
            layers.behind[x] = kEmptyLayerPixel;
        }
    } else if (validate_plugin_sprite(g_ppu_plugin_sprite)) {
        draw_plugin_sprite(r, *g_ppu_plugin_sprite);
    }
    if (dispcnt & 0x1000) draw_objects<Build::plugin>(r);

    const ColourEffects fx = ColourEffects::from_registers(io);
    for (std::uint32_t c = 0; c < 240; ++c)
        write_rgb24(out + 3 * std::size_t{c}, resolve_colour_effects(fx, layers.front[c], layers.behind[c]));
}

}  // namespace gba
