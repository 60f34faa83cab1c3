/*
 * Collects touch input and hands it out along two paths. A pushed or scripted TouchPointerEvent is
 * numbered, kept in a ring for read-out and in a pending list, then given to recognise; the
 * gestures found pass through publish into a ring and list of their own. take_frame drains both
 * pending lists into a TouchFrame, together with the active slots as TouchPointer copies.
 * take_host_gestures separately drains the gestures that the claims mask leaves to the host. While
 * a script is active, take_frame supplies the time and tick does nothing.
 */
#pragma once
// The process-wide touch manager: pointer events from the window, the debug
// server and scripted sequences go in, gestures come out, and once per
// emulated frame the session takes everything since the previous frame.
// Three threads reach it, so all state sits behind one mutex.
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvantel {

// The values index the table in touch_phase_name, so a new phase needs a name there.
enum class TouchPhase : std::uint8_t { down = 0, move = 1, up = 2, cancel = 3 };
enum class TouchSource : std::uint8_t { finger = 0, mouse = 1, tcp = 2 };
// The values index the table in touch_gesture_name; keep them contiguous and extend both together.
enum class GestureKind : std::uint8_t {
    tap = 0,
    long_press = 1,
    drag_begin = 2,
    drag_move = 3,
    drag_end = 4,
    swipe = 5,
    two_finger_tap = 6,
    three_finger_tap = 7,
    back = 8,
    cancel = 9,
};
enum class SwipeDirection : std::uint8_t { none = 0, left = 1, right = 2, up = 3, down = 4 };

// The layout_ rectangle is where the view's picture sits inside the drawable, and mapping uses it
// with view_w and view_h. In the defaults 960 / 240 and 640 / 160 both give the scale of 4.
struct TouchLayout {
    std::int32_t drawable_w = 960, drawable_h = 640;
    std::int32_t layout_x = 0, layout_y = 0, layout_w = 960, layout_h = 640;
    std::int32_t scale = 4;
    std::int32_t view_w = 240, view_h = 160;
    std::uint32_t margin_left = 0, margin_right = 0, margin_top = 0, margin_bottom = 0;
    float px_per_mm = 6.0f;
    std::int32_t inset_left = 0, inset_top = 0, inset_right = 0, inset_bottom = 0;
};

// The first two fields are overwritten from the layout by refresh_derived; the rest keep their
// values across layout changes. At 6 pixels per millimetre the 2.5 mm slop is 15 drawable pixels.
struct TouchGestureConfig {
    float px_per_mm = 6.0f;
    float view_per_drawable = 0.25f;
    float slop_mm = 2.5f;
    std::uint32_t tap_ms = 350;
    std::uint32_t long_press_ms = 450;
    float swipe_min_mm = 8.0f;
    float swipe_min_speed = 120.0f;  // millimetres per second
    std::uint32_t multi_gap_ms = 200;
    std::uint32_t multi_tap_max_ms = 450;
};

// The manager sets seq on recording and frame on hand-over. Whoever pushes an event supplies both
// coordinate pairs and in_view, since record_event does not derive one from the other.
struct TouchPointerEvent {
    std::uint64_t seq = 0;
    std::uint32_t t_ms = 0;
    std::uint64_t frame = 0;
    std::int32_t pointer = 0;
    TouchPhase phase = TouchPhase::down;
    TouchSource source = TouchSource::finger;
    float x = 0, y = 0;    // drawable pixels
    float vx = 0, vy = 0;  // view pixels
    std::uint8_t in_view = 0;
};

// Gestures are numbered by their own counter, so a gesture's seq says nothing about an event's
// seq. The frame stays as given until take_frame stamps it.
struct TouchGesture {
    std::uint64_t seq = 0;
    GestureKind kind = GestureKind::tap;
    std::int32_t pointer = 0;
    std::uint32_t t_ms = 0;
    std::uint64_t frame = 0;
    float x = 0, y = 0;              // view pixels, current
    float start_x = 0, start_y = 0;  // view pixels, at the down
    float drawable_x = 0, drawable_y = 0;
    float start_drawable_x = 0, start_drawable_y = 0;
    float velocity_x = 0, velocity_y = 0;  // view pixels per second
    std::uint32_t duration_ms = 0;
    SwipeDirection swipe = SwipeDirection::none;
    std::uint8_t fingers = 1;
    std::uint8_t start_in_view = 0;
    TouchSource source = TouchSource::finger;
};

// A copy of part of a TouchSlot, filled by position in active_pointers_locked, so the field order
// matters.
struct TouchPointer {
    std::int32_t pointer = 0;
    float vx = 0, vy = 0;
    float x = 0, y = 0;
    float start_vx = 0, start_vy = 0;
    std::uint32_t down_ms = 0;
    std::uint8_t moved = 0;
    std::uint8_t long_pressed = 0;
};

// Key words are active low over ten bits, so the default 0x3FF means no key is pressed. Samples
// are built by position, so keep the field order.
struct TouchKeySynthSample {
    std::uint64_t frame = 0;
    std::uint16_t host = 0x3FF;
    std::uint16_t synth = 0x3FF;
    std::uint16_t composed = 0x3FF;
};

// The frame counts from the first take_frame after set_script, not from the emulator's start. A
// nonzero space_drawable means x and y are drawable pixels; otherwise they are view pixels.
struct TouchScriptStep {
    std::uint32_t frame = 0;
    TouchPhase phase = TouchPhase::down;
    std::int32_t pointer = 0;
    float x = 0, y = 0;
    std::uint8_t space_drawable = 0;
};

// Owns its lists, so they stay valid after the lock is released. t_ms is the time the frame was
// processed at, which is script time while a script is active.
struct TouchFrame {
    std::vector<TouchPointerEvent> events;
    std::vector<TouchGesture> gestures;
    std::vector<TouchPointer> pointers;
    std::uint32_t t_ms = 0;
};

// State of one tracked pointer. A slot counts only while active is nonzero; readers skip the
// others, whatever their fields hold.
struct TouchSlot {
    std::uint8_t active = 0;
    std::int32_t pointer = 0;
    TouchSource source = TouchSource::finger;
    float start_x = 0, start_y = 0, start_vx = 0, start_vy = 0;
    float x = 0, y = 0, vx = 0, vy = 0;
    std::uint8_t start_in_view = 0;
    std::uint32_t down_ms = 0;
    std::uint32_t last_ms = 0;
    std::uint8_t moved = 0;
    std::uint8_t dragging = 0;
    std::uint8_t long_pressed = 0;
    std::array<float, 6> hist_x{};
    std::array<float, 6> hist_y{};
    std::array<std::uint32_t, 6> hist_t{};
    std::int32_t hist_count = 0;
    std::int32_t hist_head = 0;
};

class TouchInput {
public:
    // The event and gesture ring sizes also cap the matching pending lists, so a waiting entry's
    // ring copy has not yet been overwritten when take_frame stamps it.
    static constexpr std::size_t kEventRing = 8192;
    static constexpr std::size_t kGestureRing = 4096;
    static constexpr std::size_t kKeySynthRing = 16384;
    // Beyond 64 waiting host gestures the oldest are dropped.
    static constexpr std::size_t kHostGestureCap = 64;
    static constexpr std::size_t kSlots = 10;
    // A set bit keeps that gesture out of the host list, but it still reaches the frame.
    static constexpr std::uint32_t kClaimLongPress = 0x02;
    static constexpr std::uint32_t kClaimBack = 0x20;

    TouchInput();
    static TouchInput& instance();

    void set_layout(const TouchLayout& layout);
    TouchLayout layout() const;
    void set_claims(std::uint32_t mask);
    std::uint32_t claims() const;
    void set_gesture_timing(std::uint32_t tap_ms, std::uint32_t long_press_ms);
    TouchGestureConfig gesture_config() const;
    std::vector<TouchPointer> active_pointers() const;
    bool drawable_to_view(float x, float y, float* vx, float* vy) const;
    void view_to_drawable(float vx, float vy, float* x, float* y) const;

    void push_event(const TouchPointerEvent& event);
    void push_gesture(const TouchGesture& gesture);
    void tick(std::uint32_t now_ms);
    void cancel_all(std::uint32_t now_ms);
    std::vector<TouchGesture> take_host_gestures();
    void set_script(std::vector<TouchScriptStep> steps);
    bool script_pending() const;
    // Meant for a single consumer: the call clears what it returns, so two callers would split the
    // input between them.
    TouchFrame take_frame(std::uint64_t frame, std::uint32_t host_ms);
    void record_key_synth(const TouchKeySynthSample& sample);

    // Diagnostics texts and the debug server's touch commands (touch_debug.cpp).
    std::string status_json() const;
    std::string events_json(std::uint64_t since, std::uint64_t limit) const;
    std::string gestures_json(std::uint64_t since, std::uint64_t limit) const;
    std::string key_synth_json(std::uint64_t since_frame, std::uint64_t limit) const;
    std::string diagnostics_json() const;
    // False (no reply) when the line is not a touch request, so the next
    // handler sees it; true with `reply` set otherwise, errors included.
    bool handle_debug_command(const std::string& line, std::string& reply);

    // Read-outs of the rings for diagnostics and tests.
    std::uint64_t events_total() const;
    std::uint64_t gestures_total() const;
    std::uint64_t key_synth_total() const;
    TouchPointerEvent event_ring_entry(std::size_t index) const;
    TouchGesture gesture_ring_entry(std::size_t index) const;
    TouchKeySynthSample key_synth_ring_entry(std::size_t index) const;

private:
    // Everything below runs with mutex_ held.
    void record_event(const TouchPointerEvent& event);
    void publish(std::vector<TouchGesture>& gestures);
    void recognise(const TouchPointerEvent& event, std::vector<TouchGesture>& out);
    void check_long_press(std::uint32_t t, std::vector<TouchGesture>& out);
    void cancel_slots(std::uint32_t t, std::vector<TouchGesture>& out);
    void refresh_derived();
    bool to_view_locked(float x, float y, float* vx, float* vy) const;
    void to_drawable_locked(float vx, float vy, float* x, float* y) const;
    std::vector<TouchPointer> active_pointers_locked() const;
    std::string status_locked() const;
    std::string events_locked(std::uint64_t since, std::uint64_t limit) const;
    std::string gestures_locked(std::uint64_t since, std::uint64_t limit) const;
    std::string key_synth_locked(std::uint64_t since_frame, std::uint64_t limit) const;
    void record_direct(TouchPhase phase, std::int32_t pointer, float x, float y, bool drawable_space);

    // Mutable so that const readers can lock it. It is not recursive, so the private methods must
    // not call the public ones that lock.
    mutable std::mutex mutex_;
    TouchGestureConfig config_;
    std::array<TouchSlot, kSlots> slots_{};
    std::uint8_t sequence_started_ = 0;
    std::uint32_t sequence_start_ms_ = 0;
    std::int32_t max_fingers_ = 0;
    std::uint8_t sequence_invalid_ = 0;
    // While nonzero, tick and take_frame skip the long-press check.
    std::uint8_t multi_ = 0;
    TouchLayout layout_;
    std::uint32_t claims_ = 0;
    // Starts at 1 so that seq 0 can mark a ring entry never written.
    std::uint64_t next_event_seq_ = 1;
    std::uint64_t next_gesture_seq_ = 1;
    std::uint64_t events_total_ = 0;
    std::uint64_t gestures_total_ = 0;
    // Also gives the next write position in its ring, so it must grow by exactly one per sample.
    std::uint64_t key_synth_total_ = 0;
    std::unique_ptr<TouchPointerEvent[]> event_ring_;
    std::unique_ptr<TouchGesture[]> gesture_ring_;
    std::unique_ptr<TouchKeySynthSample[]> key_synth_ring_;
    std::deque<TouchPointerEvent> pending_events_;
    std::deque<TouchGesture> pending_gestures_;
    // Drained apart from pending_gestures_, so one gesture can be delivered through both lists.
    std::deque<TouchGesture> host_gestures_;
    std::deque<TouchScriptStep> script_;
    // Cleared by set_script, while script_active_ stays set until the slots are empty. The pair
    // tells a script that follows another, which continues its time, from one that starts on the
    // host clock.
    std::uint8_t clock_started_ = 0;
    std::uint64_t start_frame_ = 0;
    // Script time at start_frame_; the elapsed frames are added to it.
    std::uint32_t base_ms_ = 0;
    std::uint8_t script_active_ = 0;
    // The last script time used, from which the clock continues once the steps run out or a new
    // script takes over.
    std::uint32_t script_ms_ = 0;
};

std::uint32_t touch_clock_ms();
const char* touch_gesture_name(int kind);
const char* touch_phase_name(int phase);

}  // namespace corvantel
