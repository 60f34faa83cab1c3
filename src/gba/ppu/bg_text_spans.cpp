// Text backgrounds drawn along the span provider's runs: the game's column
// remap described as at most 8 linear runs per row, each cut into tile-sized
// sub-runs with one map entry, one synthetic-fetch answer and one tile row.
#include <algorithm>

#include "bg_text_detail.h"
#include "gba/ppu/bg_passes.h"
#include "gba/ppu/ppu_hooks.h"

namespace gba {

using namespace bg_detail;

namespace {

constexpr std::uint32_t kMaxSpans = 8;

bool unit_value(std::int32_t v) { return v >= -1 && v <= 1; }

// Runs must tile the row exactly, left to right.
bool spans_valid(const PpuColumnSpan* s, std::uint32_t count, std::uint32_t width) {
    // draw_span writes by column without checking the row's bounds, and the run search in
    // draw_text_pixel has no end test, so a gap, an overlap or a wrong total width must fail here.
    if (count < 1 || count > kMaxSpans || s[0].x0 != 0) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (i > 0 && s[i].x0 != s[i - 1].x1) return false;
        if (s[i].x1 <= s[i].x0) return false;
        if (!unit_value(s[i].step) || !unit_value(s[i].kind)) return false;
        if (s[i].source < -1280 || s[i].source > 1280) return false;
    }
    return s[count - 1].x1 == static_cast<std::int32_t>(width);
}

// Columns from source `s` on, in the direction of `step`, before the source
// leaves its 8 x 8 tile or crosses the native edge at 0 or 240.
std::int32_t sub_run_length(const TextBackground& t, std::int32_t s, std::int32_t step, std::int32_t left) {
    // A source that stands still never leaves its tile, so the rest of the span is one sub-run.
    if (step == 0) return left;
    const std::uint32_t fine = t.bx(s) & 7;
    std::int32_t n;
    if (step > 0) {
        // Stopping at the native edge matters because one synthetic_entry answer serves the
        // sub-run, and that answer depends on the side. With fine = 2 and s = 236 the tile has 6
        // columns left but the edge allows 4.
        n = 8 - static_cast<std::int32_t>(fine);
        if (s < 0) n = std::min(n, -s);
        else if (s < 240) n = std::min(n, 240 - s);
    } else {
        // Going left, the current pixel counts too, hence the + 1. With fine = 5 and s = 241 the
        // tile would allow 6 columns, but the edge allows 2: 241 and 240.
        n = static_cast<std::int32_t>(fine) + 1;
        if (s >= 240) n = std::min(n, s - 239);
        else if (s >= 0) n = std::min(n, s + 1);
    }
    return std::min(n, left);
}

void draw_span(const BgPassRow& row, const TextBackground& bg, const PpuColumnSpan& span, FetchCache* cache) {
    // Locals, not row fields: the byte stores into LineLayers may alias anything.
    const TextBackground t = bg;
    const std::uint8_t* const vram = row.vram;
    const std::uint8_t* const palette = row.palette;
    const std::uint8_t* const mask = row.mask;
    const TextWindowRange window = text_window_range(row);
    const std::int32_t left = row.margin_left;
    // A negative kind hides these columns, so the row no longer equals the console's.
    if (span.kind < 0) {
        clear_identity(row);
        return;
    }
    // Kind 0 keeps these defaults and ignores the span's own step and source; a positive kind that
    // spells out the same mapping leaves the identity flag alone as well.
    std::int32_t step = 1, source = span.x0 - row.margin_left;
    if (span.kind > 0) {
        step = span.step;
        source = span.source;
        if (!(step == 1 && source == span.x0 - row.margin_left)) clear_identity(row);
    }
    const std::int32_t y = row.line;
    const std::uint32_t by = t.by(y);
    const std::uint32_t bit = 1u << t.bg;
    LineLayers& layers = *row.layers;

    for (std::int32_t c = span.x0; c < span.x1;) {
        const std::int32_t s = (c - span.x0) * step + source;
        const std::int32_t n = sub_run_length(t, s, step, span.x1 - c);
        std::uint16_t e = t.entry(vram, t.bx(s), by);
        std::uint8_t texels[8];
        // The hook may replace e, so it must run before the tile row is decoded.
        if (synthetic_entry(t, cache, s, y, e) && t.tile_row(vram, e, by, texels)) {
            for (std::int32_t i = 0; i < n; ++i) {
                const std::int32_t cc = c + i;
                const std::int32_t sc = s + i * step;
                const auto uc = static_cast<std::uint32_t>(cc);
                const std::uint32_t index = texels[t.bx(sc) & 7];
                if (index == 0) continue;
                if (!may_show(layers, uc, t.order, t.blend_mode)) continue;
                if (window.tests(cc) && !((mask[cc] >> t.bg) & 1)) continue;
                const bool margin = cc < left || cc >= left + 240;
                // A margin column showing a native source must pass the window at that source, as
                // in draw_text_pixel; the effects bit still comes from the output column.
                if (span.kind > 0 && margin && native_column(sc) && !(bg_window_mask_at(row, sc, y) & bit)) continue;
                layers.insert_layer_pixel(
                    uc, bg_candidate(t.bg, palette_colour(palette, index), t.order, t.bldcnt, mask[cc]));
            }
        }
        c += n;
    }
}

}  // namespace

void draw_text_background_spans(const BgPassRow& row, std::uint32_t bg) {
    const TextBackground t(row.io, bg);
    const bool column_remap = column_remap_applies(bg);
    PpuColumnSpan spans[kMaxSpans];
    std::uint32_t count = 0;
    if (!column_remap) {
        // Without a column remap the row is one kind 0 span, so it shares the run path below.
        spans[0] = {0, static_cast<std::int32_t>(row.width), 0, 1, 0};
        count = 1;
    } else if (g_ppu_span_provider.enabled && g_ppu_span_provider.provider) {
        for (PpuColumnSpan& s : spans) s = {0, 0, 0, 1, 0};
        count = g_ppu_span_provider.provider(bg, static_cast<std::uint32_t>(row.line), row.width,
                                             static_cast<std::uint32_t>(row.margin_left), spans, kMaxSpans);
        // A rejected answer sets count to 0, which leads to the per-pixel path with p.runs null,
        // where the column hook is asked directly.
        if (!spans_valid(spans, count, row.width)) count = 0;
    }
    const bool cache_fetch = g_ppu_span_provider.cache_fetch != 0;
    const bool layer_remap = layer_remap_applies(bg);

    // A layer remap can move each pixel on its own, which rules out runs. A synthetic fetch hook
    // is asked once per sub-run here, so it also needs cache_fetch to permit reusing its answers.
    if (count > 0 && !layer_remap && (!g_ppu_synthetic_fetch_hook || cache_fetch)) {
        // One cache serves all spans, so an answer can carry over where neighbouring spans meet in
        // the same tile and region.
        FetchCache cache;
        for (std::uint32_t i = 0; i < count; ++i) draw_span(row, t, spans[i], cache_fetch ? &cache : nullptr);
        return;
    }
    PixelPhase p;
    p.layer_remap = layer_remap;
    p.column_remap = column_remap;
    // If only the layer remap or the fetch hook ruled out the run path, valid spans still stand in
    // for column hook calls.
    p.runs = (column_remap && count > 0) ? spans : nullptr;
    p.reject = true;
    p.cache_fetch = cache_fetch;
    draw_text_hooked_row(row, t, p);
}

}  // namespace gba
