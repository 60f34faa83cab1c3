// The per-frame touch key synthesis.
#include "host/touch/touch_keys.h"

#include <atomic>

namespace corvantel {

namespace {

// Atomic, so one thread can set the flag while another reads it, without a lock.
std::atomic<bool> g_menu_open{false};

}  // namespace

void touch_set_menu_open(bool open) { g_menu_open.store(open); }
bool touch_menu_open() { return g_menu_open.load(); }

std::uint16_t synthesize_touch_keys(TouchInput& touch, TouchPolicyHook handler, const TouchKeyFrame& in) {
    // Taken even when the handler will not be asked, so that input made under the menu is used up
    // and not delivered after it closes.
    const TouchFrame f = touch.take_frame(in.frame, in.now_ms);
    std::uint16_t synth = 0x3FF;
    if (handler && !in.suppressed && !touch_menu_open()) {
        const TouchLayout l = touch.layout();
        // Holds plain pointers into f, so the handler must not keep them after it returns.
        TouchFrameRecord r{};
        r.frame = in.frame;
        r.t_ms = f.t_ms;
        r.host_keys = in.host_keys;
        r.view_w = l.view_w;
        r.view_h = l.view_h;
        r.margin_left = l.margin_left;
        r.margin_right = l.margin_right;
        r.margin_top = l.margin_top;
        r.margin_bottom = l.margin_bottom;
        r.drawable_w = l.drawable_w;
        r.drawable_h = l.drawable_h;
        r.layout_x = l.layout_x;
        r.layout_y = l.layout_y;
        r.layout_w = l.layout_w;
        r.layout_h = l.layout_h;
        r.scale = l.scale;
        r.px_per_mm = l.px_per_mm;
        // Density in view pixels: 6 * 240 / 960 = 1.5 per millimetre.
        r.view_px_per_mm = l.layout_w < 1 ? l.px_per_mm * 0.25f
                                          : l.px_per_mm * static_cast<float>(l.view_w) / static_cast<float>(l.layout_w);
        r.inset_left = l.inset_left;
        r.inset_top = l.inset_top;
        r.inset_right = l.inset_right;
        r.inset_bottom = l.inset_bottom;
        r.pad_visible = in.pad_visible ? 1 : 0;
        r.events = f.events.data();
        r.event_count = static_cast<std::uint32_t>(f.events.size());
        r.gestures = f.gestures.data();
        r.gesture_count = static_cast<std::uint32_t>(f.gestures.size());
        r.pointers = f.pointers.data();
        r.pointer_count = static_cast<std::uint32_t>(f.pointers.size());
        // Only the ten key bits are kept. When the handler is not asked, synth stays 0x3FF, all
        // released.
        synth = static_cast<std::uint16_t>(handler(&r) & 0x3FF);
    }
    // Active low, so AND joins the presses: 0x3FE and 0x3FD give 0x3FC, with both keys down.
    const auto composed = static_cast<std::uint16_t>(in.host_keys & synth & 0x3FF);
    touch.record_key_synth({in.frame, in.host_keys, synth, composed});
    // Returns the touch keys alone; the combined word is only recorded.
    return synth;
}

}  // namespace corvantel
