#pragma once
// The CPU planes the GPU program reads, packed from a draw frame.
#include <cstdint>
#include <vector>

#include "host/gpu/hd_cpu_compose.h"

namespace corvantel::hd_gpu_detail {

using Surface = gba::GbaHighResolutionFrame::IndexedSurface;

struct Planes {
    std::uint32_t width = 0, height = 0, scale = 0;
    std::vector<std::int32_t> top, second;    // width x height texels of 4
    std::vector<std::int32_t> metadata;       // 8 x height texels of 4
    std::vector<std::uint16_t> palette;       // 256 x height
    std::vector<const Surface*> surfaces[2];  // per row, null without the layer
};

// Fills the planes; false for a frame the program must not see.
bool pack_frame(const HdDrawFrame& frame, std::uint32_t texture_limit, Planes& planes);

// The sources of the two programs.
extern const char* const kVertexSource;
extern const char* const kFragmentSource;

}  // namespace corvantel::hd_gpu_detail
