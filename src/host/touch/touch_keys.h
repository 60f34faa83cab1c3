#pragma once
// Key synthesis: once per emulated frame the game's touch handler may turn
// the frame's touch input into console keys, a second key source that the
// console ANDs with the host's keys (so neither can release the other's).
#include <cstdint>

#include "host/config/run_options.h"
#include "host/touch/touch_input.h"

namespace corvantel {

// What the game's touch handler sees of one frame.
struct TouchFrameRecord {
    std::uint64_t frame;
    std::uint32_t t_ms;
    std::uint16_t host_keys;  // active low, 10 bits
    std::int32_t view_w, view_h;
    std::uint32_t margin_left, margin_right, margin_top, margin_bottom;
    std::int32_t drawable_w, drawable_h;
    std::int32_t layout_x, layout_y, layout_w, layout_h;
    std::int32_t scale;
    float px_per_mm;
    float view_px_per_mm;
    std::int32_t inset_left, inset_top, inset_right, inset_bottom;
    std::uint8_t pad_visible;
    const TouchPointerEvent* events;
    std::uint32_t event_count;
    const TouchGesture* gestures;
    std::uint32_t gesture_count;
    const TouchPointer* pointers;
    std::uint32_t pointer_count;
};

// Set by the in-game settings menu while it is open: no touch keys then.
void touch_set_menu_open(bool open);
bool touch_menu_open();

struct TouchKeyFrame {
    std::uint64_t frame = 0;
    std::uint32_t now_ms = 0;
    std::uint16_t host_keys = 0x3FF;
    bool suppressed = false;  // the input replay switch was set at start
    bool pad_visible = false;
};

// Takes the frame from `touch`, asks `handler` (unless the menu is open or
// keys are suppressed), records the sample and returns the synthesised word
// for the console's second key source.
std::uint16_t synthesize_touch_keys(TouchInput& touch, TouchPolicyHook handler, const TouchKeyFrame& in);

}  // namespace corvantel
