#pragma once
// The console's picture unit as the machine sees it: display timing advanced
// by the cycle scheduler, one rendered row per visible line at HBlank start,
// and a published frame at VBlank start. The layers themselves are decoded by
// the line compositors; the PPU picks one per row, keeps the BG2/BG3 affine
// reference latches and owns the render and presentation buffers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/snapshot/snapshot_section.h"

namespace gba {

class GbaPpu;
class GbaHighResolutionFrame;

// Result word of GbaPpu::step; one call can report several events.
enum PpuEventBits : std::uint32_t {
    kPpuEventVBlank = 1u << 0,     // line 160 entered
    kPpuEventHBlank = 1u << 8,     // dot 252 entered
    kPpuEventVCount = 1u << 16,    // a line equal to the compare value entered
    kPpuEventFrameWrap = 1u << 24  // line 227 -> 0, frame_count incremented
};

inline constexpr std::uint32_t kPpuCyclesPerDot = 4;
inline constexpr std::uint32_t kPpuDotsPerLine = 308;
inline constexpr std::uint32_t kPpuHBlankDot = 252;
inline constexpr std::uint32_t kPpuLinesPerFrame = 228;
inline constexpr std::uint32_t kPpuVisibleLines = 160;
inline constexpr std::uint32_t kPpuCyclesPerLine = kPpuCyclesPerDot * kPpuDotsPerLine;      // 1,232
inline constexpr std::uint32_t kPpuCyclesPerFrame = kPpuCyclesPerLine * kPpuLinesPerFrame;  // 280,896

inline constexpr int kScreenWidth = 240;
inline constexpr int kScreenHeight = 160;
inline constexpr std::uint32_t kPpuMaxMarginX = 520;
inline constexpr std::uint32_t kPpuMaxMarginY = 352;
inline constexpr std::size_t kPpuMaxFrameWidth = kScreenWidth + 2 * kPpuMaxMarginX;         // 1280
inline constexpr std::size_t kPpuMaxFrameHeight = kScreenHeight + 2 * kPpuMaxMarginY;       // 864
inline constexpr std::size_t kPpuBufferBytes = kPpuMaxFrameWidth * kPpuMaxFrameHeight * 3;  // 0x32A000
inline constexpr std::size_t kNativeRowBytes = kScreenWidth * 3;
inline constexpr std::size_t kNativeFrameBytes = kNativeRowBytes * kScreenHeight;  // 115,200

// Bytes of the I/O register image the layers read (0x00-0x5F).
inline constexpr std::size_t kPpuRegisterBytes = 0x60;

// Internal reference point of one affine background.
struct AffineReferenceLatch {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool x_loaded = false;
    bool y_loaded = false;
    bool x_written = false;
    bool y_written = false;
};

// Optional watcher of the renderer. The PPU calls on_line and on_frame_end.
class PpuObserver {
public:
    virtual ~PpuObserver() = default;
    virtual void on_attach(GbaPpu& ppu) { (void)ppu; }
    virtual void on_line(GbaPpu& ppu, std::uint16_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                         const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette) = 0;
    virtual void on_frame_end() = 0;
};

// Predicate handed to the high-resolution frame's line capture (per game).
// Asked per affine layer (2 or 3) and line with the layer's PA..PD, X, Y registers.
using PpuHdLineHint = bool (*)(std::uint32_t layer, std::uint32_t line, const std::uint8_t* affine_registers);

// The high-resolution frame is owned by the PPU but built by its own block;
// destruction goes through that block's registered operations.
struct HighResolutionFrameDelete {
    void operator()(GbaHighResolutionFrame* frame) const;
};

class GbaPpu {
public:
    GbaPpu();
    ~GbaPpu();
    GbaPpu(const GbaPpu&) = delete;
    GbaPpu& operator=(const GbaPpu&) = delete;

    // ---- timing (ppu_timing.cpp) ----
    std::uint32_t step(std::uint32_t cycles, std::uint16_t compare);
    std::uint32_t cycles_to_next_event() const;
    void mark_affine_reference_written(std::uint32_t background, bool y);

    // ---- rendering (ppu.cpp) ----
    void render_line(std::uint16_t line, std::uint16_t dispcnt, const std::uint8_t* io, const std::uint8_t* vram,
                     const std::uint8_t* oam, const std::uint8_t* palette);
    void render_line_with_latches(const GbaPpu& other, std::uint16_t line, std::uint16_t dispcnt,
                                  const std::uint8_t* io, const std::uint8_t* vram, const std::uint8_t* oam,
                                  const std::uint8_t* palette);
    void end_frame();
    void render_frame(std::uint8_t* target, std::uint16_t dispcnt, const std::uint8_t* io, const std::uint8_t* vram,
                      const std::uint8_t* oam, const std::uint8_t* palette) const;
    void render_frame_and_present(std::uint16_t dispcnt, const std::uint8_t* io, const std::uint8_t* vram,
                                  const std::uint8_t* oam, const std::uint8_t* palette);

    const std::uint8_t* presentation_pixels() const { return presentation_buffer.data(); }
    void set_margins(std::uint32_t left, std::uint32_t right, std::uint32_t top, std::uint32_t bottom);
    void set_presentation_copy(bool enabled);
    // N = 1 drops the high-resolution frame, 2..64 (re)builds it; the
    // predicate picks the lines whose affine layers are sampled at scale.
    void set_internal_resolution(std::uint32_t n, PpuHdLineHint predicate);
    void reset_frame();

    // Width and height of the meaningful part of the buffers.
    std::uint32_t row_width() const { return static_cast<std::uint32_t>(kScreenWidth + margin_left + margin_right); }
    std::uint32_t frame_height() const {
        return static_cast<std::uint32_t>(kScreenHeight + margin_top + margin_bottom);
    }

    // ---- snapshot (ppu_snapshot.cpp) ----
    static constexpr std::size_t kSnapshotSize = 115223;
    void write_snapshot(SnapshotBytes& out) const;
    void read_snapshot(SnapshotReader& reader);

    // ---- state, read directly by the scheduler, the I/O block and the session ----
    std::unique_ptr<GbaHighResolutionFrame, HighResolutionFrameDelete> hd_frame;
    bool hd_deferred = false;
    PpuHdLineHint hd_line_hint = nullptr;
    PpuObserver* observer = nullptr;
    bool output_enabled = true;
    std::uint32_t line = 0;
    std::uint32_t dot = 0;
    std::uint32_t dot_cycles = 0;
    std::uint16_t vcount = 0;
    std::uint64_t frame_count = 0;
    std::vector<std::uint8_t> render_buffer;
    std::vector<std::uint8_t> presentation_buffer;
    bool frame_ready = false;
    AffineReferenceLatch affine_latch[2];
    std::int32_t margin_left = 0;
    std::int32_t margin_right = 0;
    std::int32_t margin_top = 0;
    std::int32_t margin_bottom = 0;

private:
    // Rows of the render buffer drawn as one colour (one_colour_row's value,
    // 0 for anything else): drawing such a row again with the same colour
    // leaves it as it is. Publication copies only the rows drawn since the
    // last one. Everything else that writes the buffers forgets both.
    mutable std::uint32_t row_colour_[kScreenHeight] = {};
    mutable std::uint8_t row_unpublished_[kScreenHeight] = {};
    void forget_rows() const;

    bool any_margin() const { return margin_left | margin_right | margin_top | margin_bottom; }
    void latch_affine_references(std::uint32_t line, const std::uint8_t* io, std::uint8_t* copy);
    void draw_rows(std::uint8_t* target, std::uint32_t line, std::uint16_t dispcnt, const std::uint8_t* regs,
                   const std::uint8_t* machine_io, const std::uint8_t* vram, const std::uint8_t* oam,
                   const std::uint8_t* palette, bool captured);
    void draw_margin_rows(std::uint8_t* target, std::uint16_t dispcnt, const std::uint8_t* io, const std::uint8_t* vram,
                          const std::uint8_t* oam, const std::uint8_t* palette, bool hand_to_hd) const;
    void publish();
};

struct PpuAccess;

// The calls through which an I/O block bound to a GbaPpu reads its live
// counters and reports affine reference writes (IoBlock::bind_ppu).
const PpuAccess& ppu_io_access();

}  // namespace gba
