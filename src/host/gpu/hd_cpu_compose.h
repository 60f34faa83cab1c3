#pragma once
// The CPU side of high-resolution frames: the bounds the GPU program needs
// and the same picture made on the CPU, for reference and as the fallback.
#include <cstdint>
#include <vector>

#include "gba/ppu/hires/hd_frame.h"

namespace corvantel {

class LcdColorLut;
using HdDrawFrame = gba::GbaHighResolutionFrame::DrawFrame;

// True when the GPU program would take the frame with this texture limit
// (sizes, row records, surfaces and the bounds that keep its products within
// signed 32 bits).
bool hd_frame_packable(const HdDrawFrame& frame, std::uint32_t texture_limit);

// The CPU picture of a frame at out_width x out_height (width x scale by
// height x scale, or smaller: each output pixel takes the source pixel at
// floor(p * source / output)), graded by the LCD table when it has one.
// False (and rgb emptied) for a frame the GPU program would refuse, and for
// a full picture of more than kHdCpuPixelsMax pixels.
inline constexpr std::uint64_t kHdCpuPixelsMax = std::uint64_t{1} << 26;
bool hd_cpu_compose(const HdDrawFrame& frame, const LcdColorLut* lut, std::uint32_t out_width, std::uint32_t out_height,
                    std::vector<std::uint8_t>& rgb);

}  // namespace corvantel
