// With no hook installed the three builds of every background pass draw the
// same row, and that row is the plain compositor's row.
#include <gtest/gtest.h>

#include "bg_pass_fixture.h"

namespace {

using namespace video_test;

// Renders random video states through each build and demands equal final colours; native rows must
// also match what compose writes into the frame. The generator starts from a fixed seed and is
// shared by all trials of a test, so an added or removed draw changes every later scene. For each
// row, render prepares the windows, the mask and the backdrop before draw_mode runs the passes
// that the mode calls for. Both tests reset the global hooks first, because a hook left installed
// could alter one build and not another.
struct Lcg {
    std::uint32_t state;
    std::uint32_t next() {
        state = state * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short periods, so the lowest eight are
        // dropped.
        return state >> 8;
    }
};

constexpr std::uint16_t kModes[] = {0, 1, 2, 3, 4, 5};

// Random VRAM, palette and registers; objects off so the plain compositor
// draws only what the passes draw.
VideoState random_state(Lcg& rng, std::uint16_t mode) {
    VideoState s;
    for (auto& b : s.vram) b = static_cast<std::uint8_t>(rng.next());
    for (auto& b : s.palette) b = static_cast<std::uint8_t>(rng.next());
    for (std::uint32_t off = 0x08; off < 0x56; off += 2) s.reg16(off, static_cast<std::uint16_t>(rng.next()));
    // Sparse tiles so that several layers show through each other.
    for (std::uint32_t i = 0; i < s.vram.size(); i += 3) s.vram[i] = 0;
    // Keeps the matrix entries within -512..511, about -2.0 to 2.0 in 8.8, in place of the fully
    // random values written above.
    for (std::uint32_t off : {0x20u, 0x22u, 0x24u, 0x26u, 0x30u, 0x32u, 0x34u, 0x36u})
        s.reg16(off, static_cast<std::uint16_t>(static_cast<std::int16_t>(rng.next() % 1024) - 512));
    s.reg16(0x52, static_cast<std::uint16_t>(rng.next() & 0x1F1F));
    // All four backgrounds are on; the random bits are the three window switches and the frame
    // select.
    s.dispcnt = static_cast<std::uint16_t>(mode | 0x0F00 | (rng.next() & 0xE010));
    return s;
}

// Text passes run on every line, affine and bitmap passes only when the line lies in the picture.
void draw_mode(PassRow& r, Variant v, std::uint16_t dispcnt, bool visible) {
    const std::uint32_t mode = dispcnt & 7;
    if (mode == 0) {
        for (std::uint32_t n = 0; n < 4; ++n) r.draw(v, Kind::text, n);
    } else if (mode == 1) {
        r.draw(v, Kind::text, 0);
        r.draw(v, Kind::text, 1);
        if (visible) r.draw(v, Kind::affine, 2);
    } else if (mode == 2) {
        if (visible) r.draw(v, Kind::affine, 2);
        if (visible) r.draw(v, Kind::affine, 3);
    } else if (visible) {
        r.draw(v, Kind::bitmap, 2);
    }
}

std::vector<std::uint16_t> render(const VideoState& s, Variant v, std::int32_t line, std::uint32_t width,
                                  std::int32_t margin) {
    PassRow r(s, line, width, margin);
    std::uint8_t obj_window[240] = {};
    if (s.dispcnt & 0x8000) gba::build_obj_window_mask(obj_window, line, s.dispcnt, s.vram.data(), s.oam.data());
    // Replaces the rule that PassRow prepared without an object window. The row points at this
    // member, so the pass sees the new value.
    r.windows = gba::WindowLineState::prepare(line, s.dispcnt, s.io.data(), obj_window);
    for (std::uint32_t c = 0; c < width; ++c)
        r.mask[c] = gba::window_enable_mask(r.windows, static_cast<std::int32_t>(c) - margin);
    // Must follow the mask loop, since the backdrop's first-target flag is taken from mask bit 5.
    r.backdrop(s);
    // The cast turns a negative line such as -20 into a huge number, so one comparison rejects
    // lines above and below the picture.
    draw_mode(r, v, s.dispcnt, static_cast<std::uint32_t>(line) < 160);
    return r.resolved(s);
}

TEST(BgVariantsTest, ThreeBuildsDrawIdenticalNativeRowsWithoutHooks) {
    reset_ppu_hooks();
    Lcg rng{12345};
    for (int trial = 0; trial < 24; ++trial) {
        const std::uint16_t mode = kModes[trial % 6];
        const VideoState s = random_state(rng, mode);
        for (std::int32_t line = 0; line < 160; line += 13) {
            const auto plugin = render(s, Variant::plugin, line, 240, 0);
            const auto hooked = render(s, Variant::hooked, line, 240, 0);
            const auto spans = render(s, Variant::spans, line, 240, 0);
            ASSERT_EQ(plugin, hooked) << "trial " << trial << " mode " << mode << " line " << line;
            ASSERT_EQ(plugin, spans) << "trial " << trial << " mode " << mode << " line " << line;

            // The same row as the plain compositor's, byte for byte.
            VideoState native = s;
            native.compose(line);
            std::vector<std::uint8_t> expected(native.frame.begin() + line * 720,
                                               native.frame.begin() + (line + 1) * 720);
            std::vector<std::uint8_t> got(720);
            for (int x = 0; x < 240; ++x) gba::write_rgb24(got.data() + 3 * x, plugin[x]);
            ASSERT_EQ(got, expected) << "trial " << trial << " mode " << mode << " line " << line;
        }
    }
}

TEST(BgVariantsTest, HookedAndSpanBuildsDrawIdenticalRowsWithMargins) {
    reset_ppu_hooks();
    Lcg rng{777};
    for (int trial = 0; trial < 12; ++trial) {
        const VideoState s = random_state(rng, kModes[trial % 6]);
        // Lines on both sides of the picture's edges; of the 300 columns, 0..19 and 260..299 are
        // margin.
        for (std::int32_t line : {-20, -1, 0, 77, 159, 160, 200}) {
            const auto hooked = render(s, Variant::hooked, line, 300, 20);
            const auto spans = render(s, Variant::spans, line, 300, 20);
            ASSERT_EQ(hooked, spans) << "trial " << trial << " line " << line;
        }
    }
}

}  // namespace
