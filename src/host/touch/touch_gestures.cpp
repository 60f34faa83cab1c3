// The gesture recogniser: taps, long presses, drags, swipes, multi-finger
// taps and cancels from the pointer stream. Distances are drawable pixels
// converted from millimetres, so a movement counts the same on any screen.
// Every function here runs with the manager's mutex held.
#include <algorithm>
#include <cmath>

#include "host/touch/touch_input.h"

namespace corvantel {

namespace {

// Positions named x and y in the gesture are view coordinates, taken from the slot's vx and vy;
// the drawable ones go into separate fields. Unsigned subtraction keeps the duration right when
// the millisecond clock wraps.
TouchGesture slot_gesture(GestureKind kind, const TouchSlot& s, std::uint32_t t) {
    TouchGesture g;
    g.kind = kind;
    g.pointer = s.pointer;
    g.source = s.source;
    g.start_in_view = s.start_in_view;
    g.t_ms = t;
    g.x = s.vx;
    g.y = s.vy;
    g.start_x = s.start_vx;
    g.start_y = s.start_vy;
    g.drawable_x = s.x;
    g.drawable_y = s.y;
    g.start_drawable_x = s.start_x;
    g.start_drawable_y = s.start_y;
    g.duration_ms = t - s.down_ms;
    g.fingers = 1;
    return g;
}

// Drawable pixels per second, from the oldest history sample at most 100 ms old.
void release_velocity(const TouchSlot& s, float ex, float ey, std::uint32_t t, float& vx, float& vy) {
    // The release itself is already the newest sample. With samples 0, 40, 80 and 120 ms old, the
    // one at 80 is the reference.
    int ref = s.hist_head;
    for (int back = 1; back < s.hist_count; ++back) {
        // Adding 6 keeps the index from going negative: head 1 and back 3 give 4.
        const int i = (s.hist_head - back + 6) % 6;
        if (t - s.hist_t[i] > 100) break;
        ref = i;
    }
    const std::uint32_t dt = t - s.hist_t[ref];
    // No earlier sample is recent enough, as after a finger rested before lifting, or it has the
    // same time stamp. The speed is then 0, which also avoids the division.
    if (dt == 0) {
        vx = vy = 0;
        return;
    }
    vx = (ex - s.hist_x[ref]) * 1000.0f / static_cast<float>(dt);
    vy = (ey - s.hist_y[ref]) * 1000.0f / static_cast<float>(dt);
}

int active_count(const std::array<TouchSlot, TouchInput::kSlots>& slots) {
    int n = 0;
    for (const TouchSlot& s : slots) n += s.active ? 1 : 0;
    return n;
}

}  // namespace

// Feeds one event through the pointer's slot and appends the resulting gestures. A sequence runs
// from the first finger down until no slot is active; once a second finger joins, multi_
// suppresses single-finger drags and taps for the rest of it.
void TouchInput::recognise(const TouchPointerEvent& e, std::vector<TouchGesture>& out) {
    const std::uint32_t t = e.t_ms;
    TouchSlot* slot = nullptr;
    for (TouchSlot& s : slots_)
        if (s.active && s.pointer == e.pointer) {
            slot = &s;
            break;
        }

    if (e.phase == TouchPhase::down) {
        if (!slot) {
            for (TouchSlot& s : slots_)
                if (!s.active) {
                    s = TouchSlot{};
                    s.active = 1;
                    s.pointer = e.pointer;
                    slot = &s;
                    break;
                }
            if (!slot) return;  // an eleventh finger
        }
        TouchSlot& s = *slot;
        s.source = e.source;
        s.start_x = s.x = e.x;
        s.start_y = s.y = e.y;
        s.start_vx = s.vx = e.vx;
        s.start_vy = s.vy = e.vy;
        s.start_in_view = e.in_view;
        s.down_ms = s.last_ms = t;
        s.hist_x[0] = e.x;
        s.hist_y[0] = e.y;
        s.hist_t[0] = t;
        s.hist_count = 1;
        s.hist_head = 0;
        const int n = active_count(slots_);
        if (!sequence_started_) {
            sequence_started_ = 1;
            sequence_start_ms_ = t;
            sequence_invalid_ = 0;
            multi_ = 0;
            max_fingers_ = std::max(1, n);
        } else if (n < 2) {
            max_fingers_ = std::max(max_fingers_, n);
        } else {
            if (!multi_) {
                // The second finger ends what the first had begun, so a receiver sees a cancel in
                // place of a drag_end.
                for (TouchSlot& o : slots_) {
                    if (!o.active || &o == &s) continue;
                    if (o.dragging || o.long_pressed) out.push_back(slot_gesture(GestureKind::cancel, o, t));
                    o.dragging = 0;
                }
            }
            multi_ = 1;
            // The gap is measured from the first finger, not the previous one. A late finger only
            // rules out the multi-finger tap.
            if (t - sequence_start_ms_ > config_.multi_gap_ms) sequence_invalid_ = 1;
            max_fingers_ = std::max(max_fingers_, n);
        }
        return;
    }

    if (!slot) return;
    TouchSlot& s = *slot;

    if (e.phase == TouchPhase::cancel) {
        if (!multi_ && (s.dragging || s.long_pressed)) out.push_back(slot_gesture(GestureKind::cancel, s, t));
        s.active = 0;
        if (active_count(slots_) == 0) {
            sequence_started_ = 0;
            multi_ = 0;
        }
        return;
    }

    const bool up = e.phase == TouchPhase::up;
    s.last_ms = t;
    // The sample is stored before any release is handled, because release_velocity expects it at
    // the head.
    s.hist_head = (s.hist_head + 1) % 6;
    s.hist_x[s.hist_head] = e.x;
    s.hist_y[s.hist_head] = e.y;
    s.hist_t[s.hist_head] = t;
    s.hist_count = std::min(s.hist_count + 1, 6);
    s.x = e.x;
    s.y = e.y;
    s.vx = e.vx;
    s.vy = e.vy;
    const float dx = e.x - s.start_x;
    const float dy = e.y - s.start_y;
    const float slop = config_.slop_mm * config_.px_per_mm;

    enum class Next { stop, release, end } next = Next::stop;
    // Squared lengths avoid a root, and exactly the slop still counts as resting: with a slop of
    // 10, (6, 8) gives 100 and stays, (8, 8) gives 128 and moves. `moved` is never cleared here,
    // so returning to the start does not make a tap.
    if (!s.moved && !(dx * dx + dy * dy > slop * slop)) {
        next = up ? (multi_ ? Next::end : Next::release) : Next::stop;
    } else {
        if (!s.moved) {
            s.moved = 1;
            sequence_invalid_ = 1;
        }
        if (multi_) {
            next = up ? Next::end : Next::stop;
        } else if (s.long_pressed) {
            // After a long press, movement starts no drag and the release reports nothing more.
            next = up ? Next::release : Next::stop;
        } else if (s.dragging) {
            if (up) {
                next = Next::release;
            } else {
                out.push_back(slot_gesture(GestureKind::drag_move, s, t));
            }
        } else {
            // The event that crosses the slop gives drag_begin only. If it is the release itself,
            // drag_end follows at once, so the two remain paired.
            s.dragging = 1;
            out.push_back(slot_gesture(GestureKind::drag_begin, s, t));
            next = up ? Next::release : Next::stop;
        }
    }
    if (next == Next::stop) return;

    if (next == Next::release) {
        if (s.dragging) {
            float vx = 0, vy = 0;
            release_velocity(s, e.x, e.y, t, vx, vy);
            TouchGesture end = slot_gesture(GestureKind::drag_end, s, t);
            end.velocity_x = vx * config_.view_per_drawable;
            end.velocity_y = vy * config_.view_per_drawable;
            out.push_back(end);
            const float adx = std::fabs(dx), ady = std::fabs(dy);
            const float swipe_distance = config_.swipe_min_mm * config_.px_per_mm;
            const float swipe_speed = config_.swipe_min_speed * config_.px_per_mm;
            // Distance and speed are compared in drawable pixels, and one axis must be at least
            // twice the other: (60, 30) passes, (60, 40) is only a drag. The swipe comes after its
            // drag_end and does not replace it.
            if (std::sqrt(dx * dx + dy * dy) >= swipe_distance && std::sqrt(vx * vx + vy * vy) >= swipe_speed &&
                (adx >= 2 * ady || ady >= 2 * adx)) {
                TouchGesture sw = end;
                sw.kind = GestureKind::swipe;
                if (adx > ady)
                    sw.swipe = dx < 0 ? SwipeDirection::left : SwipeDirection::right;
                else
                    sw.swipe = dy < 0 ? SwipeDirection::up : SwipeDirection::down;
                out.push_back(sw);
            }
        } else if (!s.moved && !s.long_pressed) {
            out.push_back(slot_gesture(GestureKind::tap, s, t));
        }
    }

    // End of pointer (a release ends it too).
    s.active = 0;
    // The multi-finger tap is decided only when the last finger lifts.
    if (active_count(slots_) > 0) return;
    if (multi_ && !sequence_invalid_ && t - sequence_start_ms_ <= config_.multi_tap_max_ms) {
        // Four or more fingers are reported as three_finger_tap too, with the true number in
        // `fingers`. The position is that of the last finger lifted.
        TouchGesture g = slot_gesture(max_fingers_ <= 2 ? GestureKind::two_finger_tap : GestureKind::three_finger_tap,
                                      s, t);
        g.duration_ms = t - sequence_start_ms_;
        g.fingers = static_cast<std::uint8_t>(max_fingers_);
        out.push_back(g);
    }
    sequence_started_ = 0;
    multi_ = 0;
}

// A resting finger sends no events, so the long press has to be found by the clock. long_pressed
// makes it fire once for each touch.
void TouchInput::check_long_press(std::uint32_t t, std::vector<TouchGesture>& out) {
    for (TouchSlot& s : slots_) {
        if (!s.active || s.moved || s.long_pressed) continue;
        const std::uint32_t d = t - s.down_ms;
        // A `t` slightly before down_ms wraps to a huge value: 100 - 105 gives 4294967291, which
        // is -5 when read as signed and is rejected.
        if (d >= config_.long_press_ms && static_cast<std::int32_t>(d) >= 0) {
            s.long_pressed = 1;
            TouchGesture g = slot_gesture(GestureKind::long_press, s, t);
            g.duration_ms = d;
            out.push_back(g);
        }
    }
}

// Ends every touch at once without taps or drag_end. In a multi-finger sequence no cancel is sent,
// as the second finger's arrival already did that.
void TouchInput::cancel_slots(std::uint32_t t, std::vector<TouchGesture>& out) {
    for (TouchSlot& s : slots_) {
        if (!s.active) continue;
        if (!multi_ && (s.dragging || s.long_pressed)) out.push_back(slot_gesture(GestureKind::cancel, s, t));
        s.active = 0;
    }
    sequence_started_ = 0;
    multi_ = 0;
}

}  // namespace corvantel
