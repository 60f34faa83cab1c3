// The touch manager: rings, pending lists, layout mapping, the script clock
// and the per-frame hand-over. The recogniser is in touch_gestures.cpp.
#include "host/touch/touch_input.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace corvantel {

namespace {

// Drops from the front, so the oldest entries go first when a list has outgrown its cap.
template <typename T>
void keep_newest(std::deque<T>& list, std::size_t cap) {
    while (list.size() > cap) list.pop_front();
}

}  // namespace

// The trailing () zeroes or defaults every ring entry, so an unwritten event or gesture has seq 0.
// Recorded ones start at 1.
TouchInput::TouchInput()
    : event_ring_(new TouchPointerEvent[kEventRing]()),
      gesture_ring_(new TouchGesture[kGestureRing]()),
      key_synth_ring_(new TouchKeySynthSample[kKeySynthRing]()) {}

// The local static is built on the first call, and the language makes that safe across threads.
// The constructor is public, so separate instances are possible too.
TouchInput& TouchInput::instance() {
    static TouchInput manager;
    return manager;
}

// Recomputes the two config fields that depend on layout_; the caller holds mutex_. A view 240
// wide shown 960 wide gives 240 / 960 = 0.25, and a layout width below 1 uses that same ratio
// instead of dividing by zero.
void TouchInput::refresh_derived() {
    config_.px_per_mm = layout_.px_per_mm > 0.5f ? layout_.px_per_mm : 0.5f;
    // A NaN density must not poison every distance: treat it like a tiny one.
    if (std::isnan(layout_.px_per_mm)) config_.px_per_mm = 0.5f;
    config_.view_per_drawable = layout_.layout_w < 1
                                    ? 0.25f
                                    : static_cast<float>(layout_.view_w) / static_cast<float>(layout_.layout_w);
}

// The layout and the values derived from it change under one lock, so no reader sees a new layout
// with an old density.
void TouchInput::set_layout(const TouchLayout& layout) {
    std::lock_guard lock(mutex_);
    layout_ = layout;
    refresh_derived();
}

TouchLayout TouchInput::layout() const {
    std::lock_guard lock(mutex_);
    return layout_;
}

void TouchInput::set_claims(std::uint32_t mask) {
    std::lock_guard lock(mutex_);
    claims_ = mask;
}

std::uint32_t TouchInput::claims() const {
    std::lock_guard lock(mutex_);
    return claims_;
}

void TouchInput::set_gesture_timing(std::uint32_t tap_ms, std::uint32_t long_press_ms) {
    std::lock_guard lock(mutex_);
    config_.tap_ms = tap_ms;
    config_.long_press_ms = long_press_ms;
    refresh_derived();
}

TouchGestureConfig TouchInput::gesture_config() const {
    std::lock_guard lock(mutex_);
    return config_;
}

// Copies the active slots in slot order. take_frame needs this variant because it already holds
// the mutex, which cannot be locked twice.
std::vector<TouchPointer> TouchInput::active_pointers_locked() const {
    std::vector<TouchPointer> out;
    for (const TouchSlot& s : slots_) {
        if (!s.active) continue;
        // The values are matched to TouchPointer by position, so a change in that struct's field
        // order must be repeated here.
        out.push_back({s.pointer, s.vx, s.vy, s.x, s.y, s.start_vx, s.start_vy, s.down_ms, s.moved, s.long_pressed});
    }
    return out;
}

std::vector<TouchPointer> TouchInput::active_pointers() const {
    std::lock_guard lock(mutex_);
    return active_pointers_locked();
}

// Scales a point from the picture's rectangle to view pixels. With a 960 wide layout at x 0 and a
// 240 wide view, x = 480 gives 480 * 240 / 960 = 120. A point outside the picture still gets
// coordinates, possibly negative, but the result is false; empty sizes give 0, 0 and false. Either
// output pointer may be null.
bool TouchInput::to_view_locked(float x, float y, float* vx, float* vy) const {
    const TouchLayout& l = layout_;
    float ox = 0, oy = 0;
    bool inside = false;
    if (l.layout_w > 0 && l.layout_h > 0 && l.view_w > 0 && l.view_h > 0) {
        ox = (x - static_cast<float>(l.layout_x)) * static_cast<float>(l.view_w) / static_cast<float>(l.layout_w);
        oy = (y - static_cast<float>(l.layout_y)) * static_cast<float>(l.view_h) / static_cast<float>(l.layout_h);
        // NaN compares false everywhere, so a NaN point is never inside.
        inside = ox >= 0 && oy >= 0 && ox < static_cast<float>(l.view_w) && oy < static_cast<float>(l.view_h);
    }
    if (vx) *vx = ox;
    if (vy) *vy = oy;
    return inside;
}

// The inverse of to_view_locked: 120 in a 240 wide view becomes 960 * 120 / 240 = 480 plus
// layout_x. Points outside the view are mapped without clamping.
void TouchInput::to_drawable_locked(float vx, float vy, float* x, float* y) const {
    const TouchLayout& l = layout_;
    float ox = 0, oy = 0;
    if (l.layout_w > 0 && l.layout_h > 0 && l.view_w > 0 && l.view_h > 0) {
        ox = static_cast<float>(l.layout_w) * vx / static_cast<float>(l.view_w) + static_cast<float>(l.layout_x);
        oy = static_cast<float>(l.layout_h) * vy / static_cast<float>(l.view_h) + static_cast<float>(l.layout_y);
    }
    if (x) *x = ox;
    if (y) *y = oy;
}

bool TouchInput::drawable_to_view(float x, float y, float* vx, float* vy) const {
    std::lock_guard lock(mutex_);
    return to_view_locked(x, y, vx, vy);
}

void TouchInput::view_to_drawable(float vx, float vy, float* x, float* y) const {
    std::lock_guard lock(mutex_);
    to_drawable_locked(vx, vy, x, y);
}

// Numbers the event, stores it twice, then recognises and publishes gestures under the same lock.
// Any seq the caller set is overwritten.
void TouchInput::record_event(const TouchPointerEvent& event) {
    TouchPointerEvent e = event;
    e.seq = next_event_seq_++;
    // Seq 1 lands at index 0, and seq 8193 lands there again and replaces it.
    event_ring_[(e.seq - 1) % kEventRing] = e;
    ++events_total_;
    pending_events_.push_back(e);
    // Bounds memory when no frame is taken for a long time: only the newest 8192 events wait.
    keep_newest(pending_events_, kEventRing);
    std::vector<TouchGesture> found;
    recognise(e, found);
    publish(found);
}

// Numbers and stores gestures from every source, be it the recogniser, the long-press check, a
// cancel or push_gesture. An empty list publishes nothing.
void TouchInput::publish(std::vector<TouchGesture>& gestures) {
    for (TouchGesture& g : gestures) {
        g.seq = next_gesture_seq_++;
        gesture_ring_[(g.seq - 1) % kGestureRing] = g;
        ++gestures_total_;
        pending_gestures_.push_back(g);
        // The pending list gets every gesture; the host list gets a three-finger tap always, and a
        // long press or back only while its claim bit is clear. With claims_ = 0x02 a long press
        // stays out of the host list but back still enters it.
        const bool to_host = g.kind == GestureKind::three_finger_tap ||
                             (g.kind == GestureKind::long_press && !(claims_ & kClaimLongPress)) ||
                             (g.kind == GestureKind::back && !(claims_ & kClaimBack));
        if (to_host) host_gestures_.push_back(g);
    }
    keep_newest(pending_gestures_, kGestureRing);
    keep_newest(host_gestures_, kHostGestureCap);
}

void TouchInput::push_event(const TouchPointerEvent& event) {
    std::lock_guard lock(mutex_);
    record_event(event);
}

// Skips the recogniser: the gesture is published as given, apart from its seq.
void TouchInput::push_gesture(const TouchGesture& gesture) {
    std::lock_guard lock(mutex_);
    std::vector<TouchGesture> one{gesture};
    publish(one);
}

// Lets long presses fire between frames on the host clock. It stands down while a script is
// active, since take_frame then runs the check on script time and the two clocks must not mix.
void TouchInput::tick(std::uint32_t now_ms) {
    std::lock_guard lock(mutex_);
    if (script_active_) return;
    std::vector<TouchGesture> found;
    if (!multi_) check_long_press(now_ms, found);
    publish(found);
}

void TouchInput::cancel_all(std::uint32_t now_ms) {
    std::lock_guard lock(mutex_);
    std::vector<TouchGesture> found;
    cancel_slots(now_ms, found);
    publish(found);
}

// Empties the list under the lock, so each host gesture is handed out once.
std::vector<TouchGesture> TouchInput::take_host_gestures() {
    std::lock_guard lock(mutex_);
    std::vector<TouchGesture> out(host_gestures_.begin(), host_gestures_.end());
    host_gestures_.clear();
    return out;
}

// Replaces any steps still waiting. The stable sort keeps steps of the same frame in the order
// given, so a down listed before its up stays before it.
void TouchInput::set_script(std::vector<TouchScriptStep> steps) {
    std::stable_sort(steps.begin(), steps.end(),
                     [](const TouchScriptStep& a, const TouchScriptStep& b) { return a.frame < b.frame; });
    std::lock_guard lock(mutex_);
    script_.assign(steps.begin(), steps.end());
    // Makes the next take_frame treat its own frame as frame 0 of this script.
    clock_started_ = 0;
}

// Stays true after the last step has played, until take_frame finds no active slot.
bool TouchInput::script_pending() const {
    std::lock_guard lock(mutex_);
    return !script_.empty() || script_active_;
}

// Settles the frame's time, plays the script steps that are due, checks for long presses, stamps
// the frame number and hands everything over. Each call empties the pending lists.
TouchFrame TouchInput::take_frame(std::uint64_t frame, std::uint32_t host_ms) {
    std::lock_guard lock(mutex_);
    std::uint32_t t = host_ms;
    if (!script_.empty()) {
        std::uint64_t elapsed = 0;
        if (!clock_started_) {
            clock_started_ = 1;
            start_frame_ = frame;
            // If an earlier script is still active, time carries on from its last value instead of
            // jumping back to the host clock.
            base_ms_ = script_active_ ? script_ms_ : host_ms;
            script_active_ = 1;
        } else {
            // Frame numbers must not drop below start_frame_ while a script plays, because the
            // unsigned difference would wrap.
            elapsed = frame - start_frame_;
        }
        // Works from the total elapsed frames, so rounding does not build up: 60 frames give
        // 1004.562, rounded to 1005 ms after base_ms_.
        t = base_ms_ + static_cast<std::uint32_t>(
                           static_cast<std::uint64_t>(std::llround(static_cast<double>(elapsed) * 16.7427)));
        script_ms_ = t;
        // The <= also plays steps whose frame was skipped, all stamped with the current time.
        while (!script_.empty() && script_.front().frame <= elapsed) {
            const TouchScriptStep step = script_.front();
            script_.pop_front();
            TouchPointerEvent e;
            e.t_ms = t;
            e.pointer = step.pointer;
            e.phase = step.phase;
            e.source = TouchSource::tcp;
            // A step gives its point in one space only; the other pair is derived so that the
            // event carries both.
            if (step.space_drawable) {
                e.x = step.x;
                e.y = step.y;
                e.in_view = to_view_locked(step.x, step.y, &e.vx, &e.vy) ? 1 : 0;
            } else {
                e.vx = step.x;
                e.vy = step.y;
                to_drawable_locked(step.x, step.y, &e.x, &e.y);
                e.in_view = step.x >= 0 && step.y >= 0 && step.x < static_cast<float>(layout_.view_w) &&
                            step.y < static_cast<float>(layout_.view_h);
            }
            record_event(e);
        }
    } else if (script_active_) {
        // The steps have run out but pointers may still be down, so script time moves on 17 ms per
        // call and a held pointer can still be checked for a long press.
        t = script_ms_ + 17;
        script_ms_ = t;
        if (std::none_of(slots_.begin(), slots_.end(), [](const TouchSlot& s) { return s.active != 0; }))
            script_active_ = 0;
    }
    std::vector<TouchGesture> found;
    if (!multi_) check_long_press(t, found);
    publish(found);

    // The frame number is known only now, so both the pending entry and its earlier ring copy are
    // stamped. The seq comparison guards against stamping a ring slot that holds another event.
    for (TouchPointerEvent& e : pending_events_) {
        e.frame = frame;
        TouchPointerEvent& ring = event_ring_[(e.seq - 1) % kEventRing];
        if (ring.seq == e.seq) ring.frame = frame;
    }
    for (TouchGesture& g : pending_gestures_) {
        g.frame = frame;
        TouchGesture& ring = gesture_ring_[(g.seq - 1) % kGestureRing];
        if (ring.seq == g.seq) ring.frame = frame;
    }
    TouchFrame out;
    out.events.assign(std::make_move_iterator(pending_events_.begin()), std::make_move_iterator(pending_events_.end()));
    out.gestures.assign(std::make_move_iterator(pending_gestures_.begin()),
                        std::make_move_iterator(pending_gestures_.end()));
    pending_events_.clear();
    pending_gestures_.clear();
    // Read after the script steps and the long-press check, so the pointers show the state at the
    // end of the frame.
    out.pointers = active_pointers_locked();
    out.t_ms = t;
    return out;
}

void TouchInput::record_key_synth(const TouchKeySynthSample& sample) {
    std::lock_guard lock(mutex_);
    // The count before the increment is the write index: the first sample goes to 0, and the
    // 16385th replaces it.
    key_synth_ring_[key_synth_total_ % kKeySynthRing] = sample;
    ++key_synth_total_;
}

std::uint64_t TouchInput::events_total() const {
    std::lock_guard lock(mutex_);
    return events_total_;
}

std::uint64_t TouchInput::gestures_total() const {
    std::lock_guard lock(mutex_);
    return gestures_total_;
}

std::uint64_t TouchInput::key_synth_total() const {
    std::lock_guard lock(mutex_);
    return key_synth_total_;
}

// The index is a ring position, not a seq: until the ring wraps, seq n is at n - 1. The modulo
// keeps any index in bounds.
TouchPointerEvent TouchInput::event_ring_entry(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return event_ring_[index % kEventRing];
}

TouchGesture TouchInput::gesture_ring_entry(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return gesture_ring_[index % kGestureRing];
}

TouchKeySynthSample TouchInput::key_synth_ring_entry(std::size_t index) const {
    std::lock_guard lock(mutex_);
    return key_synth_ring_[index % kKeySynthRing];
}

// Counts from the first call, on a clock that does not follow wall-time changes. The 32-bit result
// wraps after about 49.7 days.
std::uint32_t touch_clock_ms() {
    using clock = std::chrono::steady_clock;
    static const clock::time_point origin = clock::now();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - origin).count());
}

// The table follows the values of GestureKind, so the two must change together, as must the bound
// of 10. Kind 5 gives "swipe"; -1 and 10 give "unknown".
const char* touch_gesture_name(int kind) {
    static const char* const names[] = {"tap",   "long_press",     "drag_begin",       "drag_move", "drag_end",
                                        "swipe", "two_finger_tap", "three_finger_tap", "back",      "cancel"};
    return kind >= 0 && kind < 10 ? names[kind] : "unknown";
}

// Indexed by the values of TouchPhase, with the same fallback for numbers outside the table.
const char* touch_phase_name(int phase) {
    static const char* const names[] = {"down", "move", "up", "cancel"};
    return phase >= 0 && phase < 4 ? names[phase] : "unknown";
}

}  // namespace corvantel
