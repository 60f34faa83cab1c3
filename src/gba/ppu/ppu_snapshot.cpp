// "PPU0" payload: display timing and the last finished native picture.
//   0 u32 line, 4 u32 dot, 8 u32 dot_cycles, 12 u16 vcount, 14 u64 frame_count,
//   22 u8 frame_ready, 23 240 x 160 RGB24 picture (115,200 bytes)
#include <cstring>

#include "gba/ppu/ppu.h"
#include "gba/ppu/ppu_extensions.h"
#include "gba/ppu/ppu_hooks.h"

namespace gba {

namespace {

constexpr std::size_t kHeaderBytes = 23;
static_assert(kHeaderBytes + kNativeFrameBytes == GbaPpu::kSnapshotSize);

// Offset of native pixel (0, y) in a buffer of the given geometry.
std::size_t native_row_offset(const GbaPpu& ppu, std::uint32_t y) {
    return (std::size_t{y + static_cast<std::uint32_t>(ppu.margin_top)} * ppu.row_width() +
            static_cast<std::uint32_t>(ppu.margin_left)) *
           3;
}

}  // namespace

void GbaPpu::write_snapshot(SnapshotBytes& out) const {
    out.reserve(out.size() + kSnapshotSize);
    append_u32_le(out, line);
    append_u32_le(out, dot);
    append_u32_le(out, dot_cycles);
    append_u16_le(out, vcount);
    append_u64_le(out, frame_count);
    append_u8(out, frame_ready ? 1 : 0);
    for (std::uint32_t y = 0; y < kScreenHeight; ++y)
        append_bytes(out, presentation_buffer.data() + native_row_offset(*this, y), kNativeRowBytes);
}

void GbaPpu::read_snapshot(SnapshotReader& reader) {
    // A payload larger than the format is not ours: leave the PPU alone.
    if (reader.remaining() > kSnapshotSize) {
        reader.ok = false;
        return;
    }
    SnapshotReader probe = reader;
    const std::uint32_t new_line = probe.read_u32();
    const std::uint32_t new_dot = probe.read_u32();
    const std::uint32_t new_dot_cycles = probe.read_u32();
    const std::uint16_t new_vcount = probe.read_u16();
    const std::uint64_t new_frame_count = probe.read_u64();
    const bool new_ready = probe.read_bool();
    // Counters the display can never reach would stall the timing for good.
    if (new_line >= kPpuLinesPerFrame || new_dot >= kPpuDotsPerLine || new_dot_cycles >= kPpuCyclesPerDot ||
        new_vcount >= kPpuLinesPerFrame) {
        reader.ok = false;
        return;
    }
    std::vector<std::uint8_t> picture(kNativeFrameBytes);
    probe.read_block(picture.data(), picture.size());
    reader = probe;

    if (hd_frame && g_ppu_extensions.hd.reset) g_ppu_extensions.hd.reset(*hd_frame);
    clear_ppu_plugin_layers();
    line = new_line;
    dot = new_dot;
    dot_cycles = new_dot_cycles;
    vcount = new_vcount;
    frame_count = new_frame_count;

    forget_rows();
    if (!any_margin()) {
        frame_ready = new_ready;
        std::memcpy(presentation_buffer.data(), picture.data(), kNativeFrameBytes);
        std::memcpy(render_buffer.data(), picture.data(), kNativeFrameBytes);
    } else {
        frame_ready = false;
        for (std::uint32_t y = 0; y < kScreenHeight; ++y)
            std::memcpy(render_buffer.data() + native_row_offset(*this, y), picture.data() + y * kNativeRowBytes,
                        kNativeRowBytes);
        g_extended_view_left_masked = 0;
        g_extended_view_right_masked = 0;
        g_extended_view_masked = g_extended_view_active == 0 ? 1 : 0;
    }
    // Not stored: the next rendered line rebuilds them from the registers
    // and its row.
    affine_latch[0] = {};
    affine_latch[1] = {};
}

}  // namespace gba
