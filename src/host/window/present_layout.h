#pragma once
// Where a frame lands in the window: the drawable size, the image rectangle
// inside it and the integer factor of the enlargement (0 when it is not an
// exact integer multiple of the source).
#include <cstdint>

namespace corvantel {

struct PresentLayout {
    std::int32_t drawable_w = 0;
    std::int32_t drawable_h = 0;
    std::int32_t image_x = 0;
    std::int32_t image_y = 0;
    std::int32_t image_w = 0;
    std::int32_t image_h = 0;
    std::int32_t image_scale = 0;
};

enum class LayoutMode {
    native,         // 240 x 160 letterboxed by the renderer's logical size
    fixed_view,     // a wider or taller source in whole reduced aspect units
    resize_driven,  // the window size decides the view
};

PresentLayout compute_present_layout(LayoutMode mode, std::int32_t drawable_w, std::int32_t drawable_h,
                                     std::int32_t source_w, std::int32_t source_h);

}  // namespace corvantel
