#pragma once
// The on-screen pad: its geometry for any window shape, in drawable pixels,
// and the hit test that turns a touch point into KEYINPUT bits.
#include <cstdint>

namespace corvantel {

struct PadRect {
    float x = 0, y = 0, w = 0, h = 0;
};

struct PadLayout {
    float dpad_x = 0, dpad_y = 0, dpad_radius = 0, dpad_arm = 0;
    float a_x = 0, a_y = 0, a_radius = 0;
    float b_x = 0, b_y = 0, b_radius = 0;
    PadRect l, r, select, start, toggle;
};

// What the layout is computed from: the host window's current layout.
struct PadLayoutInputs {
    float drawable_w = 0, drawable_h = 0;
    float image_x = 0, image_y = 0, image_w = 0, image_h = 0;
    float inset_left = 0, inset_top = 0, inset_right = 0, inset_bottom = 0;
    float px_per_mm = 0;
    bool toggle_saved = false;
    float toggle_x = 0, toggle_y = 0;  // fractions of the safe area
};

// Pressed bits (1 = pressed), in KEYINPUT order.
inline constexpr std::uint16_t kPadA = 0x001, kPadB = 0x002, kPadSelect = 0x004, kPadStart = 0x008,
                               kPadRight = 0x010, kPadLeft = 0x020, kPadUp = 0x040, kPadDown = 0x080,
                               kPadR = 0x100, kPadL = 0x200;

PadLayout compute_pad_layout(const PadLayoutInputs& in);
// `margin_unit` grows the rectangles by 2 units on every side.
std::uint16_t pad_hit_test(const PadLayout& layout, float x, float y, float margin_unit);

}  // namespace corvantel
