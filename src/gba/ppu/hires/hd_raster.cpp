// Composition of captured lines at N x N, the resolution of a column's two
// candidates, the CPU rasterisation of DrawFrames and the native-row rebuild.
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "gba/ppu/hires/hd_frame.h"

namespace gba {

namespace {

// Start point and steps of one affine layer for one output sub-row, in the layer's 8.8 texture
// units. The offsets inside a native column are worked out once per sub-row and reused for each
// column. The arrays hold 64 entries, so the scale must not exceed 64, the limit that rasterize
// enforces.
struct SubRow {
    std::int64_t x0 = 0, y0 = 0, pa = 0, pc = 0;
    std::int64_t dx[64] = {}, dy[64] = {};
};

// Keeps the two nearest candidates, as LineLayers::insert_layer_pixel does for a whole line. Both
// comparisons are strict, so a candidate whose order equals a stored one does not displace it.
void insert(LayerPixel& t, LayerPixel& b, const LayerPixel& p) {
    if (p.order < t.order) {
        b = t;
        t = p;
    } else if (p.order < b.order) {
        b = p;
    }
}

// Widens five bits to eight by repeating the top bits below, so that the full range is reached: 31
// gives 248 | 7 = 255, 16 gives 128 | 4 = 132 and 0 stays 0.
void write_channel_bytes(std::uint8_t* out, std::uint32_t r, std::uint32_t g5, std::uint32_t b) {
    out[0] = static_cast<std::uint8_t>((r << 3) | (r >> 2));
    out[1] = static_cast<std::uint8_t>((g5 << 3) | (g5 >> 2));
    out[2] = static_cast<std::uint8_t>((b << 3) | (b >> 2));
}

}  // namespace

// Turns the two nearest candidates into one RGB pixel. At most one effect is applied, and blending
// is tested first, so an object that qualifies for it is not brightened or darkened as well.
void GbaHighResolutionFrame::resolve_pixel(std::uint8_t* out, const LayerPixel& t, const LayerPixel& b) const {
    const std::uint32_t mode = (bldcnt >> 6) & 3;
    // The coefficient fields can hold up to 31 but count in sixteenths, so anything above 16 acts
    // as 16. The brighten and darken steps rely on this: with e at most 16 they cannot leave the
    // channel's range.
    const std::uint32_t eva = std::min<std::uint32_t>(bldalpha & 0x1F, 16);
    const std::uint32_t evb = std::min<std::uint32_t>((bldalpha >> 8) & 0x1F, 16);
    const std::uint32_t e = std::min<std::uint32_t>(evy, 16);
    const auto red = [](std::uint32_t c) { return c & 0x1F; };
    const auto blue = [](std::uint32_t c) { return (c >> 10) & 0x1F; };
    // Green is handled with six bits: bits 5-9 of the colour become the upper five and bit 15
    // becomes the lowest. This is why green is limited to 63 and red and blue to 31.
    const auto green6 = [](std::uint32_t c) { return ((c >> 4) & 0x3E) | ((c >> 15) & 1); };
    std::uint32_t r = red(t.colour), g = green6(t.colour), bl = blue(t.colour);
    const bool t_obj = t.layer == kLayerObj, b_obj = b.layer == kLayerObj;
    // In mode 1 a first target blends with a second target, except for an object over an object.
    // In the other modes only an object marked as first target blends, and only over something
    // that is not an object.
    const bool blend = (mode == 1 && t.first_target && b.present && b.second_target && !(t_obj && b_obj)) ||
                       (mode != 1 && t_obj && t.first_target && b.present && b.second_target && !b_obj);
    if (blend) {
        // Adding 8 before the shift rounds to the nearest sixteenth. Red 31 over 0 with both
        // coefficients at 8 gives (248 + 8) >> 4 = 16. The minimum is needed because the two
        // coefficients may add up to more than 16.
        r = std::min(31u, (r * eva + red(b.colour) * evb + 8) >> 4);
        bl = std::min(31u, (bl * eva + blue(b.colour) * evb + 8) >> 4);
        g = std::min(63u, (g * eva + green6(b.colour) * evb + 8) >> 4);
    } else if (t.first_target && mode == 2) {
        // Moves each channel towards its maximum, halves rounding up: red 0 with e = 8 gives (248
        // + 8) >> 4 = 16, and e = 16 reaches 31 exactly.
        r += ((31 - r) * e + 8) >> 4;
        bl += ((31 - bl) * e + 8) >> 4;
        g += ((63 - g) * e + 8) >> 4;
    } else if (t.first_target && mode == 3) {
        // Adding 7 instead of 8 rounds an exact half down, so less is taken away: red 1 with e = 8
        // gives 15 >> 4 = 0 and stays 1. With e = 16 the channel still reaches 0.
        r -= (r * e + 7) >> 4;
        bl -= (bl * e + 7) >> 4;
        g -= (g * e + 7) >> 4;
    }
    // The sixth green bit counts only during the arithmetic and is dropped here, so a pixel
    // without an effect shows its plain five-bit green.
    write_channel_bytes(out, r, g >> 1, bl);
}

// Draws the captured line as n sub-rows of width * n pixels. The stored candidates are fixed for a
// whole native column, while the enabled affine layers are sampled again for each sub-pixel and
// merged into copies of them.
void GbaHighResolutionFrame::compose_line() {
    const std::uint32_t n = scale;
    const std::size_t stride = std::size_t{width} * n * 3;
    // Leaves without drawing or marking the row if the buffer cannot hold all n sub-rows of this
    // line.
    if (working.size() < std::size_t{line_row + 1} * n * stride) return;
    // Same key as background_order for backgrounds 2 and 3, so it compares directly with captured
    // candidates: priority 1 on background 2 gives 256 + 130 = 386.
    const std::uint32_t bg2_order = (affine[0].control & 3u) * 256 + 130;
    const std::uint32_t bg3_order = (affine[1].control & 3u) * 256 + 131;
    SubRow sub[2];
    for (std::uint32_t s = 0; s < n; ++s) {
        for (std::uint32_t k = 0; k < 2; ++k) {
            const AffineLine& a = affine[k];
            if (!a.enabled) continue;
            SubRow& q = sub[k];
            const std::int64_t sn = s, nn = n;
            // The matrix and the start point are interpolated across the native line: sub-row s
            // takes s/n of the change, so sub-row 0 is exactly the native line.
            q.pa = a.pa + (a.delta_pa * sn) / nn;
            q.pc = a.pc + (a.delta_pc * sn) / nn;
            // The captured start point belongs to buffer column line_left. Stepping back that many
            // columns gives the position of buffer column 0, so the main loop can count from the
            // left margin.
            q.x0 = a.x + (a.step_x * sn) / nn - q.pa * line_left;
            q.y0 = a.y + (a.step_y * sn) / nn - q.pc * line_left;
            for (std::uint32_t j = 0; j < n; ++j) {
                // Offset of sub-pixel j inside its native column. With n = 4 and pa = 256 the
                // offsets are 0, 64, 128 and 192, that is, quarters of a texel.
                q.dx[j] = (std::int64_t{j} * q.pa) / nn;
                q.dy[j] = (std::int64_t{j} * q.pc) / nn;
            }
        }
        std::uint8_t* out = working.data() + (std::size_t{line_row} * n + s) * stride;
        for (std::uint32_t c = 0; c < width; ++c, out += 3 * std::size_t{n}) {
            const LayerPixel& t = front[c];
            const LayerPixel& b = behind[c];
            const std::uint8_t w = window[c];
            bool scaled;
            // Decides whether the sub-pixels of this column can differ. When the front pixel may
            // blend, an affine pixel behind it matters too, so the column is sampled whatever the
            // affine order is. In the other cases only an affine layer nearer than the front can
            // change the result.
            if (((bldcnt & 0xC0) == 0x40 || t.layer == kLayerObj) && t.first_target) {
                scaled = true;
            } else if (affine[0].enabled && (w & 4) && static_cast<std::int64_t>(bg2_order) < t.order) {
                scaled = true;
            } else if (affine[1].enabled && (w & 8)) {
                scaled = static_cast<std::int64_t>(bg3_order) < t.order;
            } else {
                scaled = false;
            }
            // A masked column is black whatever its candidates are. The output pointer moves in
            // the loop header, so continuing here keeps the columns aligned.
            if (masked[c]) {
                std::memset(out, 0, 3 * std::size_t{n});
                continue;
            }
            // Resolves the column once and repeats the three bytes, which spares the texture
            // lookups for columns that no affine pixel can change.
            if (!scaled) {
                resolve_pixel(out, t, b);
                for (std::uint32_t k = 1; k < n; ++k) std::memcpy(out + 3 * k, out, 3);
                continue;
            }
            for (std::uint32_t k = 0; k < n; ++k) {
                // Works on copies, because the captured pair is needed again unchanged for the
                // next sub-pixel and sub-row.
                LayerPixel tt = t, bb = b;
                for (std::uint32_t r = 0; r < 2; ++r) {
                    const AffineLine& a = affine[r];
                    const std::uint32_t layer = 2 + a.layer;
                    if (!a.enabled || !((w >> layer) & 1)) continue;
                    ++samples;
                    const SubRow& q = sub[r];
                    // The shift below drops the eight fraction bits and rounds down, so a position
                    // just left of the texture becomes -1, not 0, and is caught by the range test.
                    const std::int64_t X = q.x0 + std::int64_t{c} * q.pa + q.dx[k];
                    const std::int64_t Y = q.y0 + std::int64_t{c} * q.pc + q.dy[k];
                    std::int64_t u = X >> 8, v = Y >> 8;
                    // The top two control bits pick a square of 128, 256, 512 or 1024 texels.
                    const std::int64_t edge = 128 << (a.control >> 14);
                    const IndexedSurface* ov = surface_override[a.layer];
                    const std::uint8_t* px = ov ? ov->pixels.data() : surfaces[a.layer].pixels.data();
                    const std::size_t available = ov ? ov->pixels.size() : surfaces[a.layer].pixels.size();
                    // A surface smaller than the full square adds nothing. This keeps v * edge + u
                    // inside the pixel array once u and v have been wrapped or range-checked.
                    if (available < static_cast<std::size_t>(edge * edge)) continue;
                    const bool wrap = a.control & 0x2000;
                    if (wrap) {
                        // Masking works as a modulo because the edge is a power of two, also for
                        // negative positions: with edge 128, -1 becomes 127.
                        u &= edge - 1;
                        v &= edge - 1;
                    } else if (u < 0 || v < 0 || u >= edge || v >= edge) {
                        continue;
                    }
                    const std::uint8_t e = px[v * edge + u];
                    // Index 0 is transparent, so the candidates captured underneath stay as they
                    // are.
                    if (e == 0) continue;
                    std::uint16_t colour = palette[e];
                    if (affine_filter) {
                        std::int64_t un = u + 1, vn = v + 1;
                        bool ok = true;
                        if (wrap) {
                            un &= edge - 1;
                            vn &= edge - 1;
                        } else {
                            ok = un != edge && vn != edge;
                        }
                        // Filtering needs all four texels. At the border of a layer that does not
                        // wrap, or next to a transparent texel, the nearest texel's colour is
                        // kept, so the colour of entry 0 never bleeds into an edge.
                        if (ok) {
                            const std::uint8_t e10 = px[v * edge + un], e01 = px[vn * edge + u],
                                               e11 = px[vn * edge + un];
                            if (e10 && e01 && e11) {
                                const std::uint64_t fx = static_cast<std::uint64_t>(X & 0xFF);
                                const std::uint64_t fy = static_cast<std::uint64_t>(Y & 0xFF);
                                // Filters the three channels in one multiplication, in lanes that
                                // start at bits 0, 21 and 42. The four weights add up to 65536, so
                                // a lane reaches at most 31 * 65536 + 32768 = 2064384, below 2^21,
                                // and cannot carry into the next. The added constants are one half
                                // in each lane. Red 31 next to 0 with fx = 128 and fy = 0 gives
                                // (1015808 + 32768) >> 16 = 16.
                                const std::uint64_t sum = (256 - fx) * (256 - fy) * palette_wide[e] +
                                                          fx * (256 - fy) * palette_wide[e10] +
                                                          (256 - fx) * fy * palette_wide[e01] +
                                                          fx * fy * palette_wide[e11] + (1ull << 15) + (1ull << 36) +
                                                          (1ull << 57);
                                colour = static_cast<std::uint16_t>(((sum >> 16) & 0x1F) | (((sum >> 37) & 0x1F) << 5) |
                                                                    (((sum >> 58) & 0x1F) << 10));
                            }
                        }
                    }
                    // Window bit 5 switches the layer's first-target role off for this column. The
                    // second-target role depends on the blend register alone.
                    const LayerPixel p{colour,
                                       static_cast<std::int32_t>((a.control & 3u) * 256 + 128 + layer),
                                       static_cast<std::uint8_t>(layer),
                                       static_cast<std::uint8_t>(((w >> 5) & 1) & ((bldcnt >> layer) & 1)),
                                       static_cast<std::uint8_t>((bldcnt >> (8 + layer)) & 1),
                                       1};
                    insert(tt, bb, p);
                }
                resolve_pixel(out + 3 * k, tt, bb);
            }
        }
    }
    mark_row(line_row);
}

// Rebuilds the 240-pixel line from the captured candidates and one unfiltered sample per column
// and affine layer. It returns false before writing anything if the capture does not cover the
// line, and draw_rows then composes the line in the usual way.
bool GbaHighResolutionFrame::rebuild_native_line(std::uint8_t* row, std::uint16_t dispcnt) {
    const std::uint32_t mode = dispcnt & 7;
    // Bit mask of the affine backgrounds that are switched on: background 2 is 4 and background 3
    // is 8. In mode 2 with both on, dispcnt 0x0C02 gives 0xC. Other modes leave 0, which is
    // refused below.
    std::uint32_t needed = 0;
    if (mode == 1) needed = (dispcnt & 0x400) ? 4u : 0u;
    else if (mode == 2) needed = (dispcnt >> 8) & 0xC;
    // Each affine background on display must have been captured and the row recorded as composed.
    // The fixed size and zero left margin let the loop use c directly as the screen column.
    if (!row || !deferred || width != 240 || height != 160 || line_left != 0 || needed == 0 ||
        (needed & captured_layers) != needed || !current_frame || line_row >= current_frame->rows.size() ||
        current_frame->rows[line_row].kind != kRowComposed)
        return false;
    for (std::uint32_t c = 0; c < 240; ++c) {
        std::uint8_t* out = row + 3 * c;
        if (masked[c]) {
            out[0] = out[1] = out[2] = 0;
            continue;
        }
        LayerPixel t = front[c], b = behind[c];
        for (std::uint32_t r = 0; r < 2; ++r) {
            const AffineLine& a = affine[r];
            const std::uint32_t layer = 2 + a.layer;
            if (!a.enabled || !((window[c] >> layer) & 1)) continue;
            // No margin correction and no sub-row interpolation here: the position is the line's
            // own start plus c whole steps.
            const std::int64_t X = a.x + std::int64_t{c} * a.pa, Y = a.y + std::int64_t{c} * a.pc;
            std::int64_t u = X >> 8, v = Y >> 8;
            const std::int64_t edge = 128 << (a.control >> 14);
            const IndexedSurface* ov = surface_override[a.layer];
            const std::vector<std::uint8_t>& px = ov ? ov->pixels : surfaces[a.layer].pixels;
            if (px.size() < static_cast<std::size_t>(edge * edge)) continue;
            if (a.control & 0x2000) {
                u &= edge - 1;
                v &= edge - 1;
            } else if (u < 0 || v < 0 || u >= edge || v >= edge) {
                continue;
            }
            const std::uint8_t e = px[static_cast<std::size_t>(v * edge + u)];
            if (e == 0) continue;
            insert(t, b,
                   {palette[e], static_cast<std::int32_t>((a.control & 3u) * 256 + 128 + layer),
                    static_cast<std::uint8_t>(layer),
                    static_cast<std::uint8_t>(((window[c] >> 5) & 1) & ((bldcnt >> layer) & 1)),
                    static_cast<std::uint8_t>((bldcnt >> (8 + layer)) & 1), 1});
        }
        resolve_pixel(out, t, b);
    }
    ++native_rebuilds;
    return true;
}

// Draws a recorded frame on a temporary frame object by loading each row's state and running the
// same compose_line as a live line. Bad sizes throw std::invalid_argument.
std::vector<std::uint8_t> GbaHighResolutionFrame::rasterize(const DrawFrame& f) {
    if (f.width < 240 || f.width > 1280 || f.height < 160 || f.height > 864 || f.scale < 2 || f.scale > 64 ||
        f.rows.size() != f.height)
        throw std::invalid_argument("invalid HD draw frame");
    GbaHighResolutionFrame p(f.scale);
    p.set_presentation_size(f.width, f.height);
    for (std::uint32_t i = 0; i < f.height; ++i) {
        const DrawRow& r = f.rows[i];
        if (r.kind == kRowUpscale) {
            if (r.rgb.size() != std::size_t{f.width} * 3) throw std::invalid_argument("invalid HD upscale row");
            p.store_native_row(i, r.rgb.data());
            continue;
        }
        // compose_line indexes these arrays up to the width without checks, so their sizes must
        // match here.
        if (r.kind != kRowComposed || r.front.size() != f.width || r.behind.size() != f.width ||
            r.window.size() != f.width || r.masked.size() != f.width)
            throw std::invalid_argument("incomplete HD draw row");
        p.line_left = r.left;
        p.line_row = i;
        p.bldcnt = r.bldcnt;
        p.bldalpha = r.bldalpha;
        p.evy = r.evy;
        p.affine_filter = r.affine_filter;
        p.affine[0] = r.affine[0];
        p.affine[1] = r.affine[1];
        std::memcpy(p.palette, r.palette, sizeof p.palette);
        // Spreads the channels to bits 0, 21 and 42, the lanes the filter in compose_line expects.
        // It must follow each palette copy, or filtered pixels would use the previous row's
        // colours.
        for (std::uint32_t k = 0; k < 256; ++k) {
            const std::uint64_t c = p.palette[k];
            p.palette_wide[k] = (c & 0x1F) | (((c >> 5) & 0x1F) << 21) | (((c >> 10) & 0x1F) << 42);
        }
        p.front = r.front;
        p.behind = r.behind;
        p.window = r.window;
        p.masked = r.masked;
        for (std::uint32_t k = 0; k < 2; ++k) {
            // Cleared for each row so that a layer without a surface in this row does not keep the
            // pointer of an earlier one.
            p.surface_override[k] = nullptr;
            const AffineLine& a = r.affine[k];
            if (!a.enabled) continue;
            const std::uint32_t edge = 128u << (a.control >> 14);
            const auto& s = r.surface[k];
            // Slot 0 must be background 2 and slot 1 background 3, because compose_line tests
            // fixed window bits and order keys for the two slots.
            if (a.layer != k || !s || s->edge != edge || s->pixels.size() != std::size_t{edge} * edge)
                throw std::invalid_argument("invalid HD indexed surface");
            // Only borrowed: the draw frame keeps the surface alive until this call returns.
            p.surface_override[k] = s.get();
        }
        p.compose_line();
    }
    // A member of a local object is not moved implicitly on return, so without std::move the whole
    // picture would be copied.
    return std::move(p.working);
}

}  // namespace gba
