// The background passes (all three builds), object texels, the window masks
// and the plug-in layer mapping under AddressSanitizer: random register
// images, VRAM, OAM and palettes in buffers of their exact sizes, random row
// geometry, and hooks and span providers that answer at random.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gba/ppu/bg_passes.h"
#include "gba/ppu/plugin_layer.h"
#include "gba/ppu/ppu_hooks.h"
#include "gba/ppu/sprites.h"
#include "gba/ppu/windows.h"

namespace {

// The fixed seed makes the draws repeat from run to run as long as the code under test calls its
// hooks in the same order.
struct Rng : fuzz::Rng {
    Rng() : fuzz::Rng(0x9E3779B97F4A7C15ull) {}
    std::int32_t any() { return static_cast<std::int32_t>(next()); }
    void fill(std::vector<std::uint8_t>& v) { fuzz::fill_bytes(v, *this); }
};

// Global because the hooks are plain functions with no context argument. They draw from the same
// sequence as main, so one hook call more or less shifts all the random data that follows.
Rng g_rng;

// A source position: mostly near the picture, sometimes anywhere.
std::int32_t wild_position() {
    // Seven draws in eight fall from -1300 to 1299; the eighth takes any 32-bit value, including
    // the extremes that overflow careless sums.
    return g_rng.below(8) == 0 ? g_rng.any() : static_cast<std::int32_t>(g_rng.below(2600)) - 1300;
}

// Gives -2 to 2, so callers meet zero, both signs and values other than a plain 0 or 1.
std::int32_t random_answer() { return static_cast<std::int32_t>(g_rng.below(5)) - 2; }

// The entry is written whatever the answer is, so a caller that declines the result still finds a
// changed value there.
std::int32_t fetch_hook(std::uint32_t, std::int32_t, std::int32_t, std::uint16_t* entry) {
    *entry = static_cast<std::uint16_t>(g_rng.next());
    return random_answer();
}
std::int32_t column_hook(std::uint32_t, std::int32_t, std::int32_t, std::int32_t* source) {
    *source = wild_position();
    return random_answer();
}
std::int32_t layer_hook(std::uint32_t, std::int32_t, std::int32_t, std::int32_t* sx, std::int32_t* sy) {
    *sx = wild_position();
    *sy = wild_position();
    return random_answer();
}
std::int32_t filter_hook(std::uint32_t, std::uint32_t) { return static_cast<std::int32_t>(g_rng.below(2)); }
std::int32_t x_hook(std::int32_t, std::int32_t* x) {
    *x = wild_position();
    return random_answer();
}

// Valid runs most of the time, garbage otherwise.
std::uint32_t span_provider(std::uint32_t, std::uint32_t, std::uint32_t width, std::uint32_t, gba::PpuColumnSpan* spans,
                            std::uint32_t capacity) {
    if (g_rng.below(4) == 0) {
        // Fills the whole capacity with unordered, overlapping or reversed spans. The count
        // returned is 0 to 11, drawn without looking at the capacity, so the caller has to bound
        // it.
        for (std::uint32_t i = 0; i < capacity; ++i)
            spans[i] = {g_rng.any(), g_rng.any(), g_rng.any(), random_answer(), random_answer()};
        return g_rng.below(12);
    }
    // Needs a capacity of at least 1 and gives 1 up to that many spans.
    const std::uint32_t count = 1 + g_rng.below(capacity);
    std::int32_t x = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::int32_t left = static_cast<std::int32_t>(width) - x;
        // The last span takes all that is left, so the spans join without gaps and end at the
        // width. For a width of 240 and three spans, draws of 100 and 0 give 0 to 100, then 100 to
        // 101 because a span is at least one wide, then 101 to 240.
        const std::int32_t n =
            i + 1 == count ? left
                           : std::max<std::int32_t>(
                                 1, static_cast<std::int32_t>(g_rng.below(static_cast<std::uint32_t>(left) + 1)));
        spans[i] = {x, std::min<std::int32_t>(x + n, static_cast<std::int32_t>(width)),
                    static_cast<std::int32_t>(g_rng.below(2561)) - 1280, static_cast<std::int32_t>(g_rng.below(3)) - 1,
                    static_cast<std::int32_t>(g_rng.below(3)) - 1};
        x = spans[i].x1;
        // A draw equal to the remainder fills the row early. Returning here keeps the following
        // spans from starting past the end.
        if (x >= static_cast<std::int32_t>(width)) return i + 1;
    }
    return count;
}

void random_hooks() {
    using namespace gba;
    // Hooks, masks and switches are all drawn anew for each iteration, so one pass may run with no
    // hooks and the next with several at once.
    g_ppu_synthetic_fetch_hook = g_rng.below(2) ? fetch_hook : nullptr;
    g_ppu_column_remap_hook = g_rng.below(2) ? column_hook : nullptr;
    g_ppu_layer_remap_hook = g_rng.below(3) == 0 ? layer_hook : nullptr;
    g_ppu_affine_filter_hook = filter_hook;
    g_ppu_obj_x_hook = g_rng.below(2) ? x_hook : nullptr;
    g_ppu_column_remap_mask = g_rng.below(16);
    g_ppu_layer_remap_mask = g_rng.below(16);
    g_ppu_affine_filter = g_rng.below(2);
    g_ppu_obj_clip_center = g_rng.below(2);
    g_extended_view_active = g_rng.below(2);
    // Dropped first, so that the half of the iterations that register nothing really run without a
    // provider.
    unregister_ppu_span_provider();
    if (g_rng.below(2)) register_ppu_span_provider(span_provider, static_cast<std::uint8_t>(g_rng.below(2)));
}

}  // namespace

int main(int argc, char** argv) {
    const long iterations = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 1000;
    // The mask holds the widest row drawn below, 1280 columns. Object memory is 128 entries of 8
    // bytes, which matches the object index drawn later.
    std::vector<std::uint8_t> io(0x60), vram(0x18000), oam(0x400), palette(0x400), mask(1280);
    auto layers = std::make_unique<gba::LineLayers>();
    std::vector<gba::LayerPixel> captured(240);
    gba::PpuPluginLayer plugin{};
    // Folds the drawn colours and mapping answers into one printed number. Nothing compares it
    // here, but two runs with the same count can be compared by it.
    std::uint64_t checksum = 0;

    for (long it = 0; it < iterations; ++it) {
        g_rng.fill(io);
        g_rng.fill(vram);
        g_rng.fill(oam);
        g_rng.fill(palette);
        g_rng.fill(mask);
        random_hooks();
        const std::uint16_t dispcnt = static_cast<std::uint16_t>(g_rng.next());

        // A capturing plug-in layer, valid some of the time.
        plugin = {};
        plugin.version = 9;
        plugin.capture_enabled = 1;
        plugin.capture_layers = static_cast<std::uint8_t>(1 + g_rng.below(15));
        plugin.capture_tile_x = static_cast<std::uint16_t>(g_rng.below(64));
        // Keeps the captured columns inside 64 tiles: from tile 60 the width can be only 1 to 4.
        plugin.capture_tile_width = static_cast<std::uint16_t>(1 + g_rng.below(64u - plugin.capture_tile_x));
        plugin.capture_tile_height = 64;
        plugin.capture_width = 240;
        plugin.capture_height = 160;
        gba::set_ppu_plugin_layer(g_rng.below(2) ? &plugin : nullptr);

        std::uint8_t obj_window[240] = {};
        // Runs from -352 to 511, so rows above and below the 160 visible ones are covered.
        const std::int32_t line = static_cast<std::int32_t>(g_rng.below(864)) - 352;
        // The object mask must be built before the window state is prepared, because prepare takes
        // it as input.
        gba::build_obj_window_mask(obj_window, line, dispcnt, vram.data(), oam.data());
        const gba::WindowLineState windows = gba::WindowLineState::prepare(line, dispcnt, io.data(), obj_window);

        // Variant 0 draws the plain 240 columns with the plug-in build; 1 and 2 draw wide rows
        // with the hooked and the span build.
        for (int variant = 0; variant < 3; ++variant) {
            const std::int32_t margin = variant == 0 ? 0 : static_cast<std::int32_t>(g_rng.below(521));
            // The extra columns shrink as the margin grows, so the width never passes 1280: a
            // margin of 520 gives 760 to 1280, and a margin of 0 gives 240 to 1280.
            const std::uint32_t width = variant == 0 ? 240
                                                     : 240 + static_cast<std::uint32_t>(margin) +
                                                           g_rng.below(1041u - static_cast<std::uint32_t>(margin));
            layers->clear(width);
            // Window positions count from the picture's left edge, so with a margin of 100 column
            // 0 is position -100 and column 100 is position 0. The top two bits of each mask byte
            // keep their random content.
            for (std::uint32_t c = 0; c < width; ++c)
                mask[c] = gba::window_enable_mask(windows, static_cast<std::int32_t>(c) - margin) | (mask[c] & 0xC0);
            bool identity = true;
            gba::BgPassRow row;
            row.io = io.data();
            row.vram = vram.data();
            row.palette = palette.data();
            row.dispcnt = dispcnt;
            // The plain build gets only visible rows, 0 to 159; the wide builds also get rows
            // outside the picture.
            row.line = variant == 0 ? static_cast<std::int32_t>(g_rng.below(160)) : line;
            row.width = width;
            row.margin_left = margin;
            row.mask = mask.data();
            row.windows = &windows;
            row.layers = layers.get();
            row.identity = &identity;
            row.captured = captured.data();
            // Text passes run for all four backgrounds and affine ones for 2 and 3, whatever mode
            // the random control value selects, so each pass must cope with registers meant for
            // another mode.
            for (std::uint32_t bg = 0; bg < 4; ++bg) {
                if (variant == 0) {
                    gba::draw_text_background_plugin(row, bg);
                    if (bg >= 2) gba::draw_affine_background_plugin(row, bg);
                } else if (variant == 1) {
                    gba::draw_text_background_hooked(row, bg);
                    if (bg >= 2) gba::draw_affine_background_hooked(row, bg);
                } else {
                    gba::draw_text_background_spans(row, bg);
                    if (bg >= 2) gba::draw_affine_background_spans(row, bg);
                }
            }
            gba::draw_bitmap_background(row);

            // Object texels of a random object, every u and v of its box.
            const gba::ObjAttributes a = gba::read_obj(oam.data(), g_rng.below(128));
            // Uses the same mask and layers as the background passes, so the object's pixels land
            // on top of a row that already has content.
            gba::SpriteRowState st = gba::SpriteRowState::from(a, g_rng.below(128), dispcnt, io.data(), vram.data(),
                                                               palette.data(), mask.data(), layers.get());
            st.margin_left = margin;
            st.y_hooked = g_rng.below(2);
            st.row_visible = g_rng.below(2);
            const std::int32_t x0 = gba::decode_obj_x(0, a.attr0, a.attr1, a.attr2, a.attr1 & 0x1FF, &identity);
            for (std::uint32_t v = 0; v < a.dims().height; ++v)
                for (std::uint32_t u = 0; u < a.dims().width; ++u) {
                    // Summed in 64 bits because the x hook can return any 32-bit value: 2147483647
                    // plus a margin of 520 would overflow a 32-bit sum. The range test then drops
                    // columns outside the row before the cast back.
                    const std::int64_t c = std::int64_t{margin} + x0 + u;
                    if (c >= 0 && c < width) gba::plot_sprite_pixel(st, u, v, static_cast<std::int32_t>(c));
                }
            for (std::uint32_t c = 0; c < width; ++c) checksum = checksum * 31 + layers->front[c].colour;
        }

        // Mapping through a random (mostly invalid) plug-in layer record.
        std::vector<std::uint8_t> raw(sizeof(gba::PpuPluginLayer));
        g_rng.fill(raw);
        gba::PpuPluginLayer random_layer;
        std::memcpy(&random_layer, raw.data(), sizeof random_layer);
        // Random bytes would hardly ever hold version 9 with clear reserved fields, so half of the
        // records get these set by hand, with capture off and only the low six flag bits kept.
        if (g_rng.below(2)) {
            random_layer.version = 9;
            random_layer.flags &= 63;
            random_layer.reserved0 = random_layer.reserved1 = 0;
            random_layer.capture_enabled = 0;
        }
        gba::set_ppu_plugin_layer(&random_layer);
        std::int32_t x = wild_position(), y = wild_position();
        // Both of these arguments run from -1 to 128, so a negative value is tried too.
        checksum += gba::map_to_plugin_layer(&x, &y, static_cast<std::int32_t>(g_rng.below(130)) - 1,
                                             static_cast<std::int32_t>(g_rng.below(130)) - 1, g_rng.below(1024),
                                             g_rng.below(2), g_rng.below(128));
        // The record is local to this iteration, so the registration is dropped before it goes out
        // of scope.
        gba::clear_ppu_plugin_layers();
    }
    std::printf("video_passes: %ld iterations, checksum %016llx\n", iterations,
                static_cast<unsigned long long>(checksum));
    return 0;
}
