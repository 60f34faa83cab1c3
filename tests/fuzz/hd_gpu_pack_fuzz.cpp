// Random high-resolution draw frames for the GPU renderer's packer and the
// CPU picture, run under AddressSanitizer: sizes, row kinds, list lengths,
// layers, surfaces and affine values at and past their bounds. Checks: an
// accepted frame fills planes of exactly its size and every surface it
// names is the row's own; the CPU picture takes exactly the frames the
// packer takes (with no limit) and has the requested size.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "host/colour/lcd_color_lut.h"
#include "host/gpu/hd_gpu_detail.h"

namespace {

using Frame = gba::GbaHighResolutionFrame;
using corvantel::hd_gpu_detail::Planes;

// Values at the bound; past it too when the frame is to be spoilt.
std::int64_t around(fuzz::Rng& r, std::int64_t bound, bool spoil) {
    // Without spoiling, the result is the bound itself or one of the 512 values from -bound
    // upwards, which stays in range for the bounds used here. With spoiling, a bound of 32768 can
    // give 32767 to 32769, the same around -32768, any 64-bit value, or -256 to 255.
    if (!spoil) return r.below(2) ? bound : -bound + static_cast<std::int64_t>(r.below(512));
    switch (r.below(4)) {
        case 0: return bound - 1 + r.below(3);
        case 1: return -bound - 1 + r.below(3);
        case 2: return static_cast<std::int64_t>(r.next());
        default: return static_cast<std::int64_t>(r.below(2 * 256)) - 256;
    }
}

std::uint32_t size_around(fuzz::Rng& r, std::uint32_t lo, std::uint32_t hi) {
    // For 240 and 1280 this gives 239 to 241, 1279 to 1281, 0 to 2559, or, in two cases of five,
    // 240 to 247.
    switch (r.below(5)) {
        case 0: return lo - 1 + r.below(3);
        case 1: return hi - 1 + r.below(3);
        case 2: return r.below(2 * hi);
        default: return lo + r.below(8);
    }
}

Frame::DrawFrame random_frame(fuzz::Rng& r) {
    Frame::DrawFrame f;
    // Half the frames keep every bound, so that the packer accepts some;
    // the other half break one now and then.
    const bool spoil = r.below(2) == 0;
    // An unspoilt frame never gets a bad value; in a spoilt one each call has a chance of 1 in 40,
    // so many fields stay valid and a single broken one can decide the outcome.
    const auto bad = [&] { return spoil && r.below(40) == 0; };
    if (!spoil) {
        f.width = 240 + r.below(4) * 40;
        f.height = 160 + r.below(3) * 8;
        f.scale = 2 + r.below(2);
    } else {
        f.width = size_around(r, 240, 1280);
        f.height = size_around(r, 160, 864);
        f.scale = r.below(8) == 0 ? size_around(r, 2, 64) : 2 + r.below(2);
    }
    const std::uint32_t rows = bad() ? f.height + r.below(3) - 1 : f.height;
    // A spoilt height of 0 can make the row count wrap to 0xFFFFFFFF; this returns the frame
    // without rows instead of attempting that allocation. Ordinary counts reach at most 1728.
    if (rows > 2000 || f.width > 3000) return f;
    f.rows.resize(rows);
    std::shared_ptr<const Frame::IndexedSurface> pool[3];
    for (std::uint32_t p = 0; p < 3; ++p) {
        auto& s = pool[p];
        auto made = std::make_shared<Frame::IndexedSurface>();
        // Unspoilt surfaces have edges of 128, 256 and 512 by index, which the control bits set
        // further down rely on.
        made->edge = spoil ? 128u << r.below(3) : 128u << p;
        std::size_t n = std::size_t{made->edge} * made->edge;
        // Breaks the rule that a surface holds edge times edge pixels, with a count from 0 to one
        // too many.
        if (bad()) n = r.below(static_cast<std::uint32_t>(n) + 2);
        made->pixels.resize(n);
        for (auto& p : made->pixels) p = static_cast<std::uint8_t>(r.next());
        s = made;
    }
    for (auto& row : f.rows) {
        const std::uint32_t kind = r.below(24);
        // The spoilt formula yields 0, 1, 3 or 4.
        row.kind = bad() ? kind % 4 * 3 / 2 : (kind < 12 ? Frame::kRowUpscale : Frame::kRowComposed);
        // The sum is taken in 32 bits, so a wrapped -1 still works: a width of 240 gives 239, 240
        // or 241.
        const std::size_t w = f.width + (bad() ? r.below(3) - 1 : 0);
        if (row.kind == Frame::kRowUpscale) {
            // Upscaled rows carry only three colour bytes per pixel; the remaining fields keep
            // their defaults.
            row.rgb.resize(w * 3);
            continue;
        }
        row.left = bad() ? f.width + r.below(2) : r.below(32);
        // 16 is the largest value given to an intact row, and 17 is the first one past it.
        row.evy = bad() ? 17 : r.below(17);
        row.bldcnt = static_cast<std::uint16_t>(r.next());
        row.bldalpha = static_cast<std::uint16_t>(r.next());
        row.affine_filter = static_cast<std::uint8_t>(r.below(2));
        row.front.resize(w);
        row.behind.resize(f.width);
        row.window.resize(bad() ? w + 1 : f.width);
        row.masked.resize(f.width);
        for (auto& p : row.front) p.layer = static_cast<std::uint8_t>(r.below(6));
        // Layers run from 0 to 5 above, so a single pixel with 6 is the defect.
        if (bad()) row.behind[r.below(f.width)].layer = 6;
        for (std::uint32_t k = 0; k < 2; ++k) {
            if (r.below(2)) continue;
            Frame::AffineLine& a = row.affine[k];
            a.enabled = 1;
            a.layer = bad() ? 1 - k : k;
            a.control = static_cast<std::uint16_t>(r.next());
            // The top two bits are made to agree with the surface chosen below: 0 goes with
            // pool[0] and its edge of 128, 1 with pool[1] and its edge of 256.
            if (!spoil) a.control = static_cast<std::uint16_t>((a.control & 0x3FFF) | (k == 0 ? 0 : 0x4000));
            a.x = around(r, 1ll << 29, bad());
            a.y = around(r, 1ll << 29, bad());
            a.pa = around(r, 32768, bad());
            a.pc = around(r, 32768, bad());
            a.step_x = around(r, 0x8000000, bad());
            // Keeps step_y times (scale - 1) within 31 bits, with scales of 0 and 1 kept away from
            // the division. At scale 3 the quotient is 0x3FFFFFFF and the fixed 0x8000000 is the
            // tighter bound; from scale 17 on the quotient is smaller.
            const std::int64_t wide = f.scale > 1 ? 0x7FFFFFFF / static_cast<std::int64_t>(f.scale - 1) : 0x7FFFFFFF;
            a.step_y = around(r, std::min<std::int64_t>(wide, 0x8000000), bad());
            a.delta_pa = around(r, 65535, bad());
            a.delta_pc = around(r, 65535, bad());
            // A null surface is paired with a line that is still enabled.
            row.surface[k] = bad() ? nullptr : (spoil ? pool[r.below(3)] : pool[k]);
        }
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t n = fuzz::iterations(argc, argv, 2000);
    fuzz::Rng rng(0x6D2A91F3);
    corvantel::LcdColorLut lut;
    corvantel::LcdColorLut::build(&lut, {corvantel::ScreenProfile::classic, -1.0, 0}, 0);
    Planes planes;
    std::uint64_t accepted = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const Frame::DrawFrame f = random_frame(rng);
        const std::uint32_t limit = rng.below(4) == 0 ? 1024 + rng.below(512) : 16384;
        // The planes are reused from frame to frame, so the exact size checks also catch data left
        // over from a larger frame.
        if (corvantel::hd_gpu_detail::pack_frame(f, limit, planes)) {
            ++accepted;
            // For 240 by 160 the checks expect 153600 elements in each picture plane, 5120 of
            // metadata and 40960 of palette.
            const std::size_t texels = std::size_t{f.width} * f.height * 4;
            if (planes.top.size() != texels || planes.second.size() != texels ||
                planes.metadata.size() != std::size_t{f.height} * 32 ||
                planes.palette.size() != std::size_t{f.height} * 256)
                fuzz::fail("hd_gpu_pack", "plane sizes", i);
            for (std::uint32_t y = 0; y < f.height; ++y)
                for (std::uint32_t k = 0; k < 2; ++k) {
                    const auto* s = planes.surfaces[k][y];
                    // A null surface is allowed; any other must be the very object the row points
                    // to, not an equal copy.
                    if (s != nullptr && s != f.rows[y].surface[k].get()) fuzz::fail("hd_gpu_pack", "surface", i);
                    if (s != nullptr && s->edge > limit) fuzz::fail("hd_gpu_pack", "surface over the limit", i);
                }
        }
        // The CPU picture only for small frames (the loop must stay quick).
        if (f.scale <= 3 && f.width <= 320 && f.height <= 200) {
            const bool packable = corvantel::hd_frame_packable(f, 0xFFFFFFFFu);
            // Sizes run from 1 to two past the scaled frame: at width 240 and scale 2 that is 1 to
            // 482, and 481 and 482 must be refused.
            const std::uint32_t ow = 1 + rng.below(f.width * f.scale + 2), oh = 1 + rng.below(f.height * f.scale + 2);
            // Starts with seven bytes, which is no multiple of three, so a buffer left untouched
            // passes neither as a picture nor as the empty result that a refusal must leave.
            std::vector<std::uint8_t> rgb(7, 1);
            const bool made = corvantel::hd_cpu_compose(f, rng.below(2) ? &lut : nullptr, ow, oh, rgb);
            const bool fits = ow <= f.width * f.scale && oh <= f.height * f.scale;
            // Agreement is required both ways: refusing a valid frame fails just like accepting a
            // bad one.
            if (made != (packable && fits)) fuzz::fail("hd_gpu_pack", "CPU picture acceptance", i);
            if (made ? rgb.size() != std::size_t{ow} * oh * 3 : !rgb.empty())
                fuzz::fail("hd_gpu_pack", "CPU picture size", i);
        }
    }
    // Guards against a generator whose frames are nearly all refused, which would leave the plane
    // checks with little to do. The default 2000 rounds need 250 acceptances.
    if (accepted < n / 8) fuzz::fail("hd_gpu_pack", "too few frames were accepted", n);
    std::printf("hd_gpu_pack: %llu of %llu frames accepted\n", static_cast<unsigned long long>(accepted),
                static_cast<unsigned long long>(n));
    return 0;
}
