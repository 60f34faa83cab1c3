#pragma once
// Seams for the parts of the renderer that live in their own blocks: the
// extended (widescreen) and plug-in compositors and the high-resolution
// frame. Each block fills its entries once; while an entry is null the PPU
// keeps to the native picture (no high-resolution frame can exist then).
#include <cstdint>

#include "gba/ppu/line_layers.h"
#include "gba/ppu/ppu.h"

namespace gba {

// Same contract as compose_line_native: one 240-wide row at row `line`.
using ComposeLineFn = void (*)(std::uint8_t* buffer, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                               const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette);

// Extended compositor: draws native line `row` (-margin_top .. 159 + margin_bottom)
// into buffer row row + margin_top of a frame `row_width` pixels wide.
using ComposeLineWideFn = void (*)(std::uint8_t* target, std::int32_t row, std::uint16_t dispcnt,
                                   const std::uint8_t* io, const std::uint8_t* vram, const std::uint8_t* oam,
                                   const std::uint8_t* palette, std::uint32_t row_width, std::int32_t margin_left,
                                   std::int32_t margin_top, GbaHighResolutionFrame* hd, bool* out_flag);

struct HighResolutionFrameOps {
    void (*destroy)(GbaHighResolutionFrame* frame) = nullptr;
    void (*reset)(GbaHighResolutionFrame& frame) = nullptr;
    void (*set_presentation_size)(GbaHighResolutionFrame& frame, std::uint32_t width, std::uint32_t height) = nullptr;
    void (*begin_frame)(GbaHighResolutionFrame& frame) = nullptr;
    bool (*capture_line)(GbaHighResolutionFrame& frame, std::uint32_t line, std::int32_t margin_left,
                         std::int32_t margin_top, std::uint16_t dispcnt, const std::uint8_t* io,
                         const std::uint8_t* vram, const std::uint8_t* palette, PpuHdLineHint hint,
                         bool affine_filter) = nullptr;
    // Hands over a finished RGB24 row of the render buffer (row width pixels).
    void (*store_native_row)(GbaHighResolutionFrame& frame, std::uint32_t row, const std::uint8_t* rgb,
                             std::uint32_t width) = nullptr;
    bool (*deferred_raster)(const GbaHighResolutionFrame& frame) = nullptr;
    // The frame's 240 x 160 RGB24 scratch picture.
    std::uint8_t* (*native_scratch)(GbaHighResolutionFrame& frame) = nullptr;
    bool (*rebuild_native_line)(GbaHighResolutionFrame& frame, std::uint8_t* row, std::uint32_t line,
                                std::uint16_t dispcnt) = nullptr;
    void (*end_frame)(GbaHighResolutionFrame& frame) = nullptr;
    void (*record_candidate)(GbaHighResolutionFrame& frame, std::uint32_t column, const LayerPixel& pixel) = nullptr;
};

struct PpuExtensionSlots {
    ComposeLineFn compose_line_plugin = nullptr;
    ComposeLineWideFn compose_line_wide = nullptr;
    HighResolutionFrameOps hd;
};

extern PpuExtensionSlots g_ppu_extensions;

}  // namespace gba
