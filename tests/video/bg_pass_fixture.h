#pragma once
// Runs one background pass of a hand-built video state over one row and
// reports what it left in LineLayers. Palette entry i holds the colour i, so
// an expected colour reads as the palette index it came from.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gba/ppu/bg_passes.h"
#include "gba/ppu/compositor.h"
#include "gba/ppu/ppu_hooks.h"
#include "video_fixture.h"

namespace video_test {

enum class Variant { plugin, hooked, spans };
enum class Kind { text, affine, bitmap };
inline constexpr Variant kAllVariants[] = {Variant::plugin, Variant::hooked, Variant::spans};

inline const char* variant_name(Variant v) {
    return v == Variant::plugin ? "plugin" : v == Variant::hooked ? "hooked" : "spans";
}

inline VideoState indexed_palette_state() {
    VideoState s;
    for (std::uint32_t i = 0; i < 512; ++i) s.colour(i, static_cast<std::uint16_t>(i));
    return s;
}

// Restores every hook slot and switch the tests touch.
inline void reset_ppu_hooks() {
    using namespace gba;
    g_ppu_synthetic_fetch_hook = nullptr;
    g_ppu_column_remap_hook = nullptr;
    g_ppu_layer_remap_hook = nullptr;
    g_ppu_obj_x_attr_hook = nullptr;
    g_ppu_obj_x_hook = nullptr;
    g_ppu_obj_y_attr_hook = nullptr;
    g_ppu_overlay_row_hook = nullptr;
    g_ppu_backdrop_hook = nullptr;
    g_ppu_affine_filter_hook = nullptr;
    g_ppu_column_remap_mask = 0xF;
    g_ppu_layer_remap_mask = 0xF;
    g_ppu_affine_filter = 0;
    g_ppu_obj_clip_center = 0;
    g_extended_view_active = 0;
    g_extended_view_masked = 0;
    g_extended_view_left_masked = 0;
    g_extended_view_right_masked = 0;
    clear_ppu_plugin_layers();
    unregister_ppu_span_provider();
}

// One row: its layers, window mask and window rule.
struct PassRow {
    std::unique_ptr<gba::LineLayers> layers = std::make_unique<gba::LineLayers>();
    std::vector<std::uint8_t> mask;
    gba::WindowLineState windows;
    gba::LayerPixel captured[240];
    bool identity = true;
    gba::BgPassRow row;

    // Columns with no window get 0x3F; `window_mask` may replace single columns.
    PassRow(const VideoState& s, std::int32_t line, std::uint32_t width = 240, std::int32_t margin_left = 0)
        : mask(width, 0x3F) {
        windows = gba::WindowLineState::prepare(line, s.dispcnt, s.io.data(), nullptr);
        layers->clear(width);
        for (gba::LayerPixel& p : captured) p = gba::kEmptyLayerPixel;
        row.io = s.io.data();
        row.vram = s.vram.data();
        row.palette = s.palette.data();
        row.dispcnt = s.dispcnt;
        row.line = line;
        row.width = width;
        row.margin_left = margin_left;
        row.mask = mask.data();
        row.windows = &windows;
        row.layers = layers.get();
        row.identity = &identity;
        row.captured = captured;
    }

    // Start values of the compositors: the backdrop in front of every column.
    void backdrop(const VideoState& s) {
        const std::uint32_t bldcnt = gba::load_le16(s.io.data() + 0x50);
        for (std::uint32_t x = 0; x < row.width; ++x)
            layers->front[x] = {gba::load_le16(s.palette.data()),
                                gba::kBackdropOrder,
                                gba::kLayerBackdrop,
                                static_cast<std::uint8_t>(((bldcnt >> 5) & 1) & (mask[x] >> 5)),
                                static_cast<std::uint8_t>((bldcnt >> 13) & 1),
                                1};
    }

    void draw(Variant v, Kind k, std::uint32_t bg) {
        using namespace gba;
        if (k == Kind::bitmap) {
            draw_bitmap_background(row);
        } else if (k == Kind::text) {
            if (v == Variant::plugin) draw_text_background_plugin(row, bg);
            else if (v == Variant::hooked) draw_text_background_hooked(row, bg);
            else draw_text_background_spans(row, bg);
        } else {
            if (v == Variant::plugin) draw_affine_background_plugin(row, bg);
            else if (v == Variant::hooked) draw_affine_background_hooked(row, bg);
            else draw_affine_background_spans(row, bg);
        }
    }

    // Front colour of column c, or -1 when nothing was drawn there.
    int front(std::uint32_t c) const { return layers->front[c].present ? layers->front[c].colour : -1; }
    std::vector<int> fronts(std::uint32_t first, std::uint32_t count) const {
        std::vector<int> out;
        for (std::uint32_t c = first; c < first + count; ++c) out.push_back(front(c));
        return out;
    }
    // The row's final BGR555 colours after the colour effects.
    std::vector<std::uint16_t> resolved(const VideoState& s) const {
        const gba::ColourEffects fx = gba::ColourEffects::from_registers(s.io.data());
        std::vector<std::uint16_t> out;
        for (std::uint32_t c = 0; c < row.width; ++c)
            out.push_back(gba::resolve_colour_effects(fx, layers->front[c], layers->behind[c]));
        return out;
    }
};

// Front colours of `count` columns from `first` after one pass.
inline std::vector<int> pass_fronts(const VideoState& s, Variant v, Kind k, std::uint32_t bg, std::int32_t line,
                                    std::uint32_t first = 0, std::uint32_t count = 8, std::uint32_t width = 240,
                                    std::int32_t margin_left = 0) {
    PassRow r(s, line, width, margin_left);
    r.draw(v, k, bg);
    return r.fronts(first, count);
}

// Keeps the global hook slots clean around every test.
class PpuHookTest : public ::testing::Test {
protected:
    void SetUp() override { reset_ppu_hooks(); }
    void TearDown() override { reset_ppu_hooks(); }
};

}  // namespace video_test
