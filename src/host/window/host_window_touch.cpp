// Touch in the window: fingers on the on-screen pad and its toggle button,
// pointers forwarded to the touch manager, and the mouse buttons that stand
// for two- and three-finger taps under mouse emulation.
#include <SDL.h>

#include <algorithm>
#include <cmath>

#include "host/menu/settings_menu.h"
#include "host/touch/touch_input.h"
#include "host/window/host_window_detail.h"
#include "host/window/overlay_draw_detail.h"

namespace corvantel {
namespace {

// Pushes one pointer event stamped with the current touch clock. The position goes out twice: in
// drawable pixels as given, and in source pixels through drawable_to_source, whose result also
// sets in_view.
void forward_pointer(const HostWindow::Impl& m, std::int64_t finger, TouchPhase phase, TouchSource source, float x,
                     float y) {
    TouchPointerEvent ev;
    ev.t_ms = touch_clock_ms();
    // SDL finger ids are 64 bits wide. Keeping the low 31 bits makes the pointer number fit and
    // never negative: 0x100000005 becomes 5.
    ev.pointer = static_cast<std::int32_t>(finger & 0x7FFFFFFF);
    ev.phase = phase;
    ev.source = source;
    ev.x = x;
    ev.y = y;
    ev.in_view = drawable_to_source(m.video, x, y, ev.vx, ev.vy) ? 1 : 0;
    TouchInput::instance().push_event(ev);
}

// The borders count as inside. With r.x = 100, r.w = 40 and grow = 12, x is accepted from 88 to
// 152.
bool inside_grown(const PadRect& r, float grow, float x, float y) {
    return x >= r.x - grow && x <= r.x + r.w + grow && y >= r.y - grow && y <= r.y + r.h + grow;
}

// Gives the finger one role at its down: dragging the toggle, pressing the pad, or being
// forwarded. finger_moved goes by these flags alone, so a forwarded finger that slides onto the
// pad presses nothing there.
void finger_down(HostWindow::Impl& m, const SDL_TouchFingerEvent& f, float x, float y, TouchSource source) {
    PadSlot* slot = m.pad.slot_of(f.fingerId);
    if (slot == nullptr) {
        for (PadSlot& free : m.pad.pad_slots) {
            if (!free.active) {
                slot = &free;
                break;
            }
        }
        if (slot == nullptr) return;  // an eleventh finger
        *slot = PadSlot{};
        slot->active = 1;
        slot->finger_id = f.fingerId;
    }
    slot->x = slot->start_x = x;
    slot->y = slot->start_y = y;
    const PadLayout pad = compute_pad_layout(m);
    const float grow = 2.0f * m.pad.touch_px_per_mm;
    // The toggle is tested before the pad, so it wins where the two overlap. Its margin is 2 mm,
    // which is 12 pixels at 6 pixels per mm.
    if (m.pad.game_touch && (m.pad.touch_controls || m.pad.mouse_emulation) && inside_grown(pad.toggle, grow, x, y)) {
        slot->toggle_grab = 1;
        // Keeps the distance from the finger to the button's centre, so a drag doesn't make the
        // button jump. A finger at 190 on a centre of 200 stores 10, and moving it to 300 puts the
        // centre at 310.
        slot->grab_dx = pad.toggle.x + pad.toggle.w / 2 - x;
        slot->grab_dy = pad.toggle.y + pad.toggle.h / 2 - y;
        return;
    }
    if (m.pad.pad_visible && m.pad.touch_controls) {
        const std::uint16_t keys = pad_hit_test(pad, x, y, m.pad.touch_px_per_mm);
        // A down that hits no key falls through and is forwarded, so the gaps around the pad still
        // act as touch.
        if (keys != 0) {
            slot->on_pad = 1;
            slot->keys = keys;
            return;
        }
    }
    slot->forwarded = 1;
    forward_pointer(m, f.fingerId, TouchPhase::down, source, x, y);
}

void finger_moved(HostWindow& window, HostWindow::Impl& m, const SDL_TouchFingerEvent& f, float x, float y,
                  TouchSource source, bool up) {
    PadSlot* slot = m.pad.slot_of(f.fingerId);
    // Fingers that got no slot at their down, or whose slot was cleared since, are ignored until
    // they touch again.
    if (slot == nullptr) return;
    slot->x = x;
    slot->y = y;
    // Testing again on each move lets a finger slide from one key to the next. Off the pad the
    // keys become 0, but the finger stays a pad finger and can slide back on.
    if (slot->on_pad) slot->keys = pad_hit_test(compute_pad_layout(m), x, y, m.pad.touch_px_per_mm);
    if (slot->forwarded) forward_pointer(m, f.fingerId, up ? TouchPhase::up : TouchPhase::move, source, x, y);
    if (slot->toggle_grab) {
        const float p = m.pad.touch_px_per_mm;
        if (!slot->toggle_moved) {
            // Beyond 2.5 mm from the start, 15 pixels at 6 pixels per mm, the touch becomes a drag
            // and stays one, even if the finger returns.
            if (std::hypot(x - slot->start_x, y - slot->start_y) > 2.5f * p) slot->toggle_moved = 1;
        }
        if (!slot->toggle_moved) {
            if (up && inside_grown(compute_pad_layout(m).toggle, 2.0f * p, x, y)) {
                *slot = PadSlot{};  // the visibility change clears every slot anyway
                window.set_touch_pad_visible(!m.pad.pad_visible);
                return;
            }
        } else {
            // The floor of 1 keeps the divisions below from dividing by zero when the insets take
            // up the whole drawable.
            const float w = std::max(
                static_cast<float>(m.video.drawable_w - m.video.safe_insets[0] - m.video.safe_insets[2]), 1.0f);
            const float h = std::max(
                static_cast<float>(m.video.drawable_h - m.video.safe_insets[1] - m.video.safe_insets[3]), 1.0f);
            // The centre is stored as a fraction of the safe area, so it still fits after a
            // resize. With a drawable 1100 wide and insets of 50 on both sides, a centre at 300
            // gives (300 - 50) / 1000 = 0.25.
            m.pad.toggle_x =
                std::clamp((x + slot->grab_dx - static_cast<float>(m.video.safe_insets[0])) / w, 0.0f, 1.0f);
            m.pad.toggle_y =
                std::clamp((y + slot->grab_dy - static_cast<float>(m.video.safe_insets[1])) / h, 0.0f, 1.0f);
            m.pad.toggle_saved = 1;
            // Saving waits for the release, so a drag doesn't save the configuration on every
            // move.
            if (up) window.save_host_config();
        }
    }
    if (up) *slot = PadSlot{};
}

void handle_finger(HostWindow& window, HostWindow::Impl& m, const SDL_Event& e) {
    if (!m.pad.in_use()) return;
    const SDL_TouchFingerEvent& f = e.tfinger;
    if (settings_menu_is_open(m.menu.settings_menu)) {
        // With the menu open only releases count: they free the slot, which would otherwise stay
        // taken after the finger is gone.
        if (e.type == SDL_FINGERUP) {
            if (PadSlot* slot = m.pad.slot_of(f.fingerId)) *slot = PadSlot{};
        }
        return;
    }
    // A position that is no number counts as the corner, so its up still
    // frees the slot and nothing downstream sees NaN.
    const float x = std::isfinite(f.x) ? f.x * static_cast<float>(m.video.drawable_w) : 0.0f;
    // SDL reports finger positions as fractions of the window: 0.5 on a drawable 1080 high is 540.
    const float y = std::isfinite(f.y) ? f.y * static_cast<float>(m.video.drawable_h) : 0.0f;
    const TouchSource source = f.touchId == SDL_MOUSE_TOUCHID ? TouchSource::mouse : TouchSource::finger;
    if (e.type == SDL_FINGERDOWN) finger_down(m, f, x, y, source);
    else finger_moved(window, m, f, x, y, source, e.type == SDL_FINGERUP);
}

// With mouse emulation the right button is a two-finger tap and the middle
// button a three-finger tap.
void handle_mouse_button(HostWindow::Impl& m, const SDL_MouseButtonEvent& b) {
    // SDL also makes mouse events out of touches. Those are dropped, as the same finger already
    // arrives as a finger event.
    if (!m.pad.mouse_emulation || b.which == SDL_TOUCH_MOUSEID) return;
    if (b.button != SDL_BUTTON_RIGHT && b.button != SDL_BUTTON_MIDDLE) return;
    int win_w = 0;
    int win_h = 0;
    // Mouse positions are in window units, which differ from drawable pixels on high-density
    // displays: x = 100 in a window 800 wide with a drawable of 1600 becomes 200. A window size of
    // 0 gives position 0 instead of a division by zero.
    SDL_GetWindowSize(m.video.window, &win_w, &win_h);
    const float x =
        win_w > 0 ? static_cast<float>(b.x) * static_cast<float>(m.video.drawable_w) / static_cast<float>(win_w) : 0.0f;
    const float y =
        win_h > 0 ? static_cast<float>(b.y) * static_cast<float>(m.video.drawable_h) / static_cast<float>(win_h) : 0.0f;
    TouchGesture g;
    const bool right = b.button == SDL_BUTTON_RIGHT;
    g.kind = right ? GestureKind::two_finger_tap : GestureKind::three_finger_tap;
    g.fingers = right ? 2 : 3;
    g.source = TouchSource::mouse;
    g.t_ms = touch_clock_ms();
    g.drawable_x = g.start_drawable_x = x;
    g.drawable_y = g.start_drawable_y = y;
    // drawable_to_source fills g.x and g.y, so it must run before they are copied to the start
    // position. A tap starts and ends at the same point.
    g.start_in_view = drawable_to_source(m.video, x, y, g.x, g.y) ? 1 : 0;
    g.start_x = g.x;
    g.start_y = g.y;
    TouchInput::instance().push_gesture(g);
}

}  // namespace

// Anything but a mouse button press is read as a finger event, so callers must pass no other event
// types.
void route_touch_event(HostWindow& window, HostWindow::Impl& m, const SDL_Event& e) {
    if (e.type == SDL_MOUSEBUTTONDOWN) handle_mouse_button(m, e.button);
    else handle_finger(window, m, e);
}

}  // namespace corvantel
