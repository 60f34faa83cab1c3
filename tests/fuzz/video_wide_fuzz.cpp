// Random plug-in records (installed as the slots hold them), random row
// widths and margins through the extended compositor, random presentation
// sizes and DrawFrames through the high-resolution frame. Every refusal must
// be a clean one: no out-of-bounds access, only the documented exceptions.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gba/ppu/compositor_wide.h"
#include "gba/ppu/hires/hd_frame.h"
#include "gba/ppu/plugin_layer.h"
#include "gba/ppu/ppu.h"
#include "gba/ppu/ppu_hooks.h"

namespace {

using Frame = gba::GbaHighResolutionFrame;

// Takes one generator draw per byte and keeps its low eight bits, so the size of every filled
// object decides how far the sequence advances. Resizing a buffer or a record therefore changes
// all the random cases that follow it.
void fill(fuzz::Rng& rng, void* p, std::size_t n) {
    auto* b = static_cast<std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(rng.next());
}

bool hint(std::uint32_t layer, std::uint32_t line, const std::uint8_t*) { return ((layer + line) & 3) != 0; }

// Builds a frame that is close to consistent and breaks single rules now and then, so that some
// frames get past the first checks and others fail deep inside. Width runs from 236 to 247, height
// from 158 to 162 and scale from 0 to 4.
Frame::DrawFrame random_draw_frame(fuzz::Rng& rng) {
    Frame::DrawFrame f;
    f.width = 236 + rng.below(12);
    f.height = 158 + rng.below(5);
    f.scale = rng.below(5);
    // The row count is the height minus one, the height itself or the height plus one, so about
    // one frame in three has matching rows.
    f.rows.resize(f.height + rng.below(3) - 1);
    for (auto& r : f.rows) {
        r.kind = rng.below(4);
        // About one row in sixteen is a pixel wider than the frame. All buffers of that row follow
        // w, so the row agrees with itself but not with the frame.
        const std::uint32_t w = f.width + (rng.below(16) == 0 ? 1 : 0);
        // Only rows of kind 2 carry colour bytes, three for each pixel; the other kinds leave the
        // vector empty.
        r.rgb.resize(r.kind == 2 ? std::size_t{w} * 3 : 0);
        r.left = rng.below(16);
        r.bldcnt = static_cast<std::uint16_t>(rng.next());
        r.bldalpha = static_cast<std::uint16_t>(rng.next());
        r.evy = rng.below(40);
        r.affine_filter = static_cast<std::uint8_t>(rng.below(2));
        r.front.resize(w);
        r.behind.resize(w);
        // Only the front pixels get random bytes. The behind and masked buffers keep the values
        // that resize gave them.
        for (auto& p : r.front) fill(rng, &p, sizeof p);
        r.window.resize(w);
        r.masked.resize(w);
        fill(rng, r.window.data(), w);
        for (std::uint32_t k = 0; k < 2; ++k) {
            auto& a = r.affine[k];
            a.enabled = static_cast<std::uint8_t>(rng.below(2));
            // One time in three a slot names the other slot's layer, so both slots may claim the
            // same one.
            a.layer = rng.below(3) == 0 ? 1 - k : k;
            a.control = static_cast<std::uint16_t>(rng.next());
            // The shift keeps the sign and cuts the range to about plus or minus 2^29. The steps
            // below are shifted by 5 and stay within about 2^26.
            a.x = static_cast<std::int32_t>(rng.next()) >> 2;
            a.y = static_cast<std::int32_t>(rng.next()) >> 2;
            a.pa = static_cast<std::int16_t>(rng.next());
            a.pc = static_cast<std::int16_t>(rng.next());
            a.step_x = static_cast<std::int32_t>(rng.next()) >> 5;
            a.step_y = static_cast<std::int32_t>(rng.next()) >> 5;
            a.delta_pa = static_cast<std::int16_t>(rng.next());
            a.delta_pc = static_cast<std::int16_t>(rng.next());
            // A disabled slot gets no surface, and neither does one enabled slot in eight, so the
            // rasterizer also meets an enabled slot with nothing to sample.
            if (!a.enabled || rng.below(8) == 0) continue;
            auto s = std::make_shared<Frame::IndexedSurface>();
            // The edge follows the top two bits of the control word: 0xC000 gives 128 << 3 = 1024.
            // One time in eight it is 128 regardless, which disagrees with the control word unless
            // those bits are 0.
            s->edge = rng.below(8) == 0 ? 128 : 128u << (a.control >> 14);
            // One surface in eight is a single byte short of edge times edge, the smallest
            // possible size mismatch.
            s->pixels.resize(std::size_t{s->edge} * s->edge - (rng.below(8) == 0 ? 1 : 0));
            fill(rng, s->pixels.data(), s->pixels.size());
            r.surface[k] = s;
        }
    }
    return f;
}

}  // namespace

// The optional argument is the iteration count. Text that is not a number becomes 0 through atol,
// so the loop is skipped and the run still reports success.
int main(int argc, char** argv) {
    const long iterations = argc > 1 ? std::atol(argv[1]) : 400;
    // The seed is fixed, so the same build repeats the same cases, and a shorter run is a prefix
    // of a longer one.
    fuzz::Rng rng(0x5EED1234ABCDull);
    std::vector<std::uint8_t> io(0x60), vram(0x18000), oam(1024), palette(1024);
    std::vector<std::uint8_t> buffer(gba::kPpuBufferBytes);
    std::vector<std::uint16_t> plane(240 * 160), pixels(64 * 64);
    std::vector<std::uint8_t> weights(64 * 64);
    gba::PpuPluginLayer layer{};
    gba::PpuPluginSprite sprite{};
    for (long it = 0; it < iterations; ++it) {
        fill(rng, io.data(), io.size());
        fill(rng, oam.data(), oam.size());
        fill(rng, palette.data(), palette.size());
        // VRAM is by far the largest buffer and costs one draw per byte, so it changes only on
        // every eighth iteration, beginning with the first.
        if (it % 8 == 0) fill(rng, vram.data(), vram.size());
        fill(rng, weights.data(), weights.size());
        // Bit 7 is the forced-blank bit of DISPCNT. Left set, it would blank the lines and keep
        // the layer code from being exercised.
        const auto dispcnt = static_cast<std::uint16_t>(rng.next() & ~0x80u);

        // Plug-in records: random bytes, then sometimes the rules met so they are drawn.
        fill(rng, &layer, sizeof layer);
        if (rng.below(2)) {
            layer.version = 9;
            layer.flags &= 63;
            layer.reserved0 = layer.reserved1 = 0;
            layer.capture_enabled = static_cast<std::uint8_t>(rng.below(2));
        }
        fill(rng, &sprite, sizeof sprite);
        // The random fill has just overwritten these pointers too, so they must be set again
        // before the record is installed.
        sprite.pixels = pixels.data();
        sprite.weights = weights.data();
        if (rng.below(2)) {
            sprite.active = 1;
            sprite.width = static_cast<std::uint16_t>(1 + rng.below(64));
            sprite.height = static_cast<std::uint16_t>(1 + rng.below(64));
            // The stride lies between the width and 64: a width of 60 gives 60 to 64. With at most
            // 64 rows the sprite stays inside the 4096 entries of both buffers.
            sprite.stride = static_cast<std::uint16_t>(sprite.width + rng.below(65 - sprite.width));
            sprite.reserved0 = 0;
            sprite.reserved1 = 0;
        }
        // Installed records persist between iterations, so they are cleared first; otherwise the
        // coin flips below could never leave a slot empty.
        gba::clear_ppu_plugin_layers();
        if (rng.below(2)) gba::set_ppu_plugin_layer(&layer);
        if (rng.below(2)) gba::set_ppu_plugin_sprite(&sprite);
        if (rng.below(4) == 0) gba::set_ppu_plugin_backdrop(plane.data());
        for (int line = 0; line < 160; ++line)
            gba::compose_line_plugin(buffer.data(), line, dispcnt, io.data(), vram.data(), oam.data(),
                                     palette.data());
        // Each side is at most 520, so the widest row is 240 + 520 + 520 = 1280, which is also the
        // cap. The compositor receives half of the total as its left margin: 100 and 51 give a
        // width of 391 and a margin of 75.
        const std::uint32_t left = rng.below(521), right = rng.below(521 - (left > 520 ? 520 : 0));
        const std::uint32_t width = std::min<std::uint32_t>(240 + left + right, 1280);
        const auto top = static_cast<std::int32_t>(rng.below(8));
        for (std::int32_t line = -top; line < 160 + top; line += 3)
            gba::compose_line_wide(buffer.data(), line, dispcnt, io.data(), vram.data(), oam.data(), palette.data(),
                                   width, static_cast<std::int32_t>(width - 240) / 2, top, nullptr, nullptr);
        gba::clear_ppu_plugin_layers();

        // The high-resolution frame: random sizes and scales, a captured frame, then random DrawFrames.
        if (it % 4 == 0) {
            gba::GbaPpu ppu;
            ppu.hd_deferred = rng.below(2) != 0;
            try {
                // Valid scales kept small (the image grows with N squared); refused ones anywhere.
                ppu.set_internal_resolution(rng.below(8) == 0 ? 65 + rng.below(1000) : rng.below(5), hint);
            } catch (const std::invalid_argument&) {
            }
            ppu.set_margins(rng.below(40), rng.below(40), rng.below(4), rng.below(4));
            for (int line = 0; line < 160; ++line)
                ppu.render_line(static_cast<std::uint16_t>(line), static_cast<std::uint16_t>(dispcnt | 0x0C02),
                                io.data(), vram.data(), oam.data(), palette.data());
            ppu.end_frame();
            if (ppu.hd_frame) {
                (void)ppu.hd_frame->output_pixels();
                try {
                    ppu.hd_frame->set_presentation_size(200 + rng.below(1200), 100 + rng.below(900));
                } catch (const std::invalid_argument&) {
                }
            }
        }
        // A refusal by invalid_argument is an accepted outcome. Any other exception leaves main
        // and ends the process, which is how a wrong kind of refusal shows up.
        try {
            const std::vector<std::uint8_t> out = Frame::rasterize(random_draw_frame(rng));
            if (out.empty()) {
                std::fprintf(stderr, "rasterize accepted a frame and returned nothing\n");
                return 1;
            }
        } catch (const std::invalid_argument&) {
        }
    }
    std::printf("video_wide fuzz: %ld iterations\n", iterations);
    return 0;
}
