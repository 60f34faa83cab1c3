#pragma once
// The high-resolution frame's operations as the PPU calls them. Every one
// catches what the frame throws: a failure must not unwind through the
// guest code that stepped the PPU. The failed row stays undelivered, so the
// frame is not ready and the console picture is shown; end_frame reports the
// first failure of the frame in one line.
#include "gba/ppu/ppu_extensions.h"

namespace gba::hd_ops {

void destroy(GbaHighResolutionFrame* frame);
void reset(GbaHighResolutionFrame& frame);
void set_presentation_size(GbaHighResolutionFrame& frame, std::uint32_t width, std::uint32_t height);
void begin_frame(GbaHighResolutionFrame& frame);
bool capture_line(GbaHighResolutionFrame& frame, std::uint32_t line, std::int32_t margin_left, std::int32_t margin_top,
                  std::uint16_t dispcnt, const std::uint8_t* io, const std::uint8_t* vram,
                  const std::uint8_t* palette, PpuHdLineHint hint, bool affine_filter);
void store_native_row(GbaHighResolutionFrame& frame, std::uint32_t row, const std::uint8_t* rgb, std::uint32_t width);
bool deferred_raster(const GbaHighResolutionFrame& frame);
std::uint8_t* native_scratch(GbaHighResolutionFrame& frame);
bool rebuild_native_line(GbaHighResolutionFrame& frame, std::uint8_t* row, std::uint32_t line, std::uint16_t dispcnt);
void end_frame(GbaHighResolutionFrame& frame);
void record_candidate(GbaHighResolutionFrame& frame, std::uint32_t column, const LayerPixel& pixel);
// End of a captured line, called by the extended compositor.
void commit_line(GbaHighResolutionFrame& frame);

inline constexpr HighResolutionFrameOps kOps{&destroy,       &reset,           &set_presentation_size,
                                             &begin_frame,   &capture_line,    &store_native_row,
                                             &deferred_raster, &native_scratch, &rebuild_native_line,
                                             &end_frame,     &record_candidate};

// Failures caught since the last end_frame (for tests).
std::uint64_t caught_failures();

}  // namespace gba::hd_ops
