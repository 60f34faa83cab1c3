// Packing draw frames into the program's planes, and the CPU picture of the
// same frames (the shared rasteriser, rescaled and graded like the program).
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "host/colour/lcd_color_lut.h"
#include "host/gpu/hd_gpu_detail.h"

namespace corvantel {

namespace hd_gpu_detail {

namespace {

using Frame = gba::GbaHighResolutionFrame;

// Turns a draw frame into the flat integer planes that the GPU program samples, and makes the
// matching picture on the CPU. pack_frame checks the frame's sizes, then checks and writes one row
// at a time, handing the two affine layers of a composed row to pack_layer. hd_frame_packable runs
// the same pack into planes it throws away, so its answer cannot drift from what render accepts.
// hd_cpu_compose asks it first, then rasterises, rescales and grades. A refusal can come halfway
// through, so the planes mean nothing after false.
bool within(std::int64_t v, std::int64_t bound) { return v >= -bound && v <= bound; }

// Bits 0 to 2 hold the layer, bit 3 first target, bit 4 second target and bit 5 presence; unpack()
// in the fragment program reads the same places. Layer 2 as a present first target gives 2 + 8 +
// 32 = 42.
std::int32_t candidate_flags(const gba::LayerPixel& p) {
    return static_cast<std::int32_t>(p.layer | (p.first_target ? 8u : 0u) | (p.second_target ? 16u : 0u) |
                                     (p.present ? 32u : 0u));
}

// The three metadata texels of one affine layer; false when out of bounds.
bool pack_layer(const Frame::DrawRow& row, std::uint32_t k, std::uint32_t scale, std::uint32_t limit,
                std::int32_t* texels, const Surface** surface) {
    const Frame::AffineLine& a = row.affine[k];
    // A layer that is off still packs: its texels stay zero and its surface null from the assigns
    // in pack_frame, and the fragment program skips a layer whose first value is 0.
    if (!a.enabled) return true;
    const Surface* s = row.surface[k].get();
    // A size field of 2 gives 128 << 2 = 512. The fragment program works out the same size from
    // control, so a surface with another edge would be read at the wrong places.
    const std::uint64_t edge = 128ull << (a.control >> 14);
    // The pixel count must match because the upload hands GL the bare pointer and lets it read
    // edge x edge bytes.
    if (a.layer != k || s == nullptr || s->edge != edge || edge > limit || s->pixels.size() != edge * edge)
        return false;
    // A step is multiplied by a sub-row of at most scale - 1, so this bound keeps the product in
    // 32 bits. At scale 64 it is 2147483647 / 63 = 34087042; up to scale 16 the fixed cap of 2^27
    // is the smaller one. The caller has refused scales below 2, so the divisor is at least 1.
    const std::int64_t wide = std::min<std::int64_t>(0x7FFFFFFF / (scale - 1), 0x8000000);
    // These bounds also serve div_scale in the shader, which needs values below 2^23: PA plus its
    // delta stays within 32768 + 65535 = 98303, and 98303 * 63 = 6193089 is below 8388608.
    if (!within(a.x, 1ll << 29) || !within(a.y, 1ll << 29) || !within(a.pa, 32768) || !within(a.pc, 32768) ||
        !within(a.step_x, wide) || !within(a.step_y, wide) || !within(a.delta_pa, 65535) || !within(a.delta_pc, 65535))
        return false;
    // The order is a contract with layer() in the vertex program, which takes these as three
    // texels of four.
    const std::int32_t values[12] = {1,
                                     a.control,
                                     static_cast<std::int32_t>(a.x),
                                     static_cast<std::int32_t>(a.y),
                                     static_cast<std::int32_t>(a.pa),
                                     static_cast<std::int32_t>(a.pc),
                                     static_cast<std::int32_t>(a.step_x),
                                     static_cast<std::int32_t>(a.step_y),
                                     static_cast<std::int32_t>(a.delta_pa),
                                     static_cast<std::int32_t>(a.delta_pc),
                                     0,
                                     0};
    std::memcpy(texels, values, sizeof values);
    *surface = s;
    return true;
}

}  // namespace

bool pack_frame(const HdDrawFrame& f, std::uint32_t limit, Planes& p) {
    if (f.width < 240 || f.width > 1280 || f.height < 160 || f.height > 864 || f.scale < 2 || f.scale > 64 ||
        f.rows.size() != f.height || std::max(f.width, f.height) > limit)
        return false;
    const std::size_t w = f.width, h = f.height;
    p.width = f.width;
    p.height = f.height;
    p.scale = f.scale;
    p.top.assign(w * h * 4, 0);
    p.second.assign(w * h * 4, 0);
    p.metadata.assign(8 * h * 4, 0);
    p.palette.assign(256 * h, 0);
    // These are borrowed pointers into the frame's shared surfaces, so the planes may be used only
    // while that frame is alive.
    for (auto& s : p.surfaces) s.assign(h, nullptr);
    for (std::size_t y = 0; y < h; ++y) {
        const Frame::DrawRow& r = f.rows[y];
        // A row has 32 values: texels 0 and 1 for the row itself, then three texels per layer,
        // starting at value 8 for layer 0 and 20 for layer 1.
        std::int32_t* meta = p.metadata.data() + y * 32;
        meta[0] = static_cast<std::int32_t>(r.kind);
        meta[1] = static_cast<std::int32_t>(r.left);
        meta[2] = r.bldcnt;
        meta[3] = r.bldalpha;
        meta[4] = static_cast<std::int32_t>(r.evy);
        meta[5] = r.affine_filter;
        std::int32_t* top = p.top.data() + y * w * 4;
        std::int32_t* second = p.second.data() + y * w * 4;
        if (r.kind == Frame::kRowUpscale) {
            if (r.rgb.size() != w * 3) return false;
            // A finished pixel travels in the fourth channel, red lowest: (255, 128, 0) becomes
            // 255 + 128 * 256 = 33023.
            for (std::size_t x = 0; x < w; ++x)
                top[x * 4 + 3] = r.rgb[x * 3] | r.rgb[x * 3 + 1] << 8 | r.rgb[x * 3 + 2] << 16;
            continue;
        }
        if (r.kind != Frame::kRowComposed) return false;
        if (r.left > f.width || r.evy > 16 || r.front.size() != w || r.behind.size() != w || r.window.size() != w ||
            r.masked.size() != w)
            return false;
        std::copy(std::begin(r.palette), std::end(r.palette), p.palette.begin() + static_cast<std::ptrdiff_t>(y * 256));
        for (std::size_t x = 0; x < w; ++x) {
            const gba::LayerPixel& a = r.front[x];
            const gba::LayerPixel& b = r.behind[x];
            // This has to precede candidate_flags, where a layer of 8 would set the first-target
            // bit.
            if (a.layer > 5 || b.layer > 5) return false;
            top[x * 4] = a.colour;
            top[x * 4 + 1] = a.order;
            // The front texel also carries the pixel's window bits at 8 to 13 and the forced-black
            // mark at 14, so the shader needs no further plane for them.
            top[x * 4 + 2] = candidate_flags(a) | (r.window[x] & 0x3F) << 8 | (r.masked[x] ? 1 << 14 : 0);
            second[x * 4] = b.colour;
            second[x * 4 + 1] = b.order;
            second[x * 4 + 2] = candidate_flags(b);
        }
        for (std::uint32_t k = 0; k < 2; ++k)
            if (!pack_layer(r, k, f.scale, limit, meta + 8 + k * 12, &p.surfaces[k][y])) return false;
    }
    return true;
}

}  // namespace hd_gpu_detail

bool hd_frame_packable(const HdDrawFrame& frame, std::uint32_t texture_limit) {
    hd_gpu_detail::Planes planes;
    return hd_gpu_detail::pack_frame(frame, texture_limit, planes);
}

bool hd_cpu_compose(const HdDrawFrame& frame, const LcdColorLut* lut, std::uint32_t out_width, std::uint32_t out_height,
                    std::vector<std::uint8_t>& rgb) {
    // Emptied before the first check, so each refusal below leaves no stale picture.
    rgb.clear();
    const std::uint64_t sw = std::uint64_t{frame.width} * frame.scale, sh = std::uint64_t{frame.height} * frame.scale;
    // The full picture is made before rescaling: a bound keeps it in memory.
    if (out_width == 0 || out_height == 0 || out_width > sw || out_height > sh || sw * sh > kHdCpuPixelsMax ||
        !hd_frame_packable(frame, 0xFFFFFFFFu))
        return false;
    std::vector<std::uint8_t> full;
    try {
        full = gba::GbaHighResolutionFrame::rasterize(frame);
    } catch (const std::exception&) {
        return false;
    }
    // The copies below index by sw and sh, so a buffer of another size must not get past here.
    if (full.size() != sw * sh * 3) return false;
    if (out_width == sw && out_height == sh) {
        rgb = std::move(full);
    } else {
        rgb.resize(std::size_t{out_width} * out_height * 3);
        for (std::uint64_t y = 0; y < out_height; ++y) {
            // Since y is below out_height, sy stays below sh. With 480 source rows and 240 output
            // rows, y = 5 reads row 10.
            const std::uint64_t sy = y * sh / out_height;
            for (std::uint64_t x = 0; x < out_width; ++x) {
                const std::uint64_t sx = x * sw / out_width;
                std::memcpy(&rgb[(y * out_width + x) * 3], &full[(sy * sw + sx) * 3], 3);
            }
        }
    }
    // Graded in place, under the same three conditions that set the shader's graded flag in draw,
    // so both pictures are graded or neither is.
    if (lut != nullptr && !lut->identity() && lut->rgb_table() != nullptr)
        lcd_apply_lut_rgb24(lut, rgb.data(), rgb.data(), static_cast<std::int32_t>(out_width),
                            static_cast<std::int32_t>(out_height));
    return true;
}

}  // namespace corvantel
