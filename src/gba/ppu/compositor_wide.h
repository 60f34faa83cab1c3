#pragma once
// The compositors beyond the plain 240-pixel one: the extended (widescreen)
// row with margins and the game's view hooks, in a hooked build (per-pixel
// hooks, high-resolution frame, plug-in sprite) and a span build (the column
// remap as runs), and the plug-in compositor of a picture without margins.
#include <cstdint>

namespace gba {

class GbaHighResolutionFrame;

// Draws native line `line` (-top .. 159 + bottom) into buffer row line + top of
// a frame `row_width` pixels wide, choosing the build per row.
void compose_line_wide(std::uint8_t* buffer, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                       const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette,
                       std::uint32_t row_width, std::int32_t margin_left, std::int32_t margin_top,
                       GbaHighResolutionFrame* hd, bool* out_flag);

void compose_line_hooked(std::uint8_t* buffer, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                         const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette,
                         std::uint32_t row_width, std::int32_t margin_left, std::int32_t margin_top,
                         GbaHighResolutionFrame* hd, bool* out_flag);

void compose_line_extended(std::uint8_t* buffer, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                           const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette,
                           std::uint32_t row_width, std::int32_t margin_left, std::int32_t margin_top,
                           bool* out_flag);

// Same contract as compose_line_native; draws the installed plug-in pictures.
void compose_line_plugin(std::uint8_t* buffer, std::int32_t line, std::uint16_t dispcnt, const std::uint8_t* io,
                         const std::uint8_t* vram, const std::uint8_t* oam, const std::uint8_t* palette);

}  // namespace gba
