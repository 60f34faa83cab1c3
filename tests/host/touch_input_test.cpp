// The touch manager and its gesture recogniser, driven event by event with
// the default layout (6 px/mm: slop 15 px, swipe 48 px and 720 px/s).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "host/touch/touch_input.h"

namespace corvantel {
namespace {

// The view position is a quarter of the drawable one, as in the default layout where 960 px map to
// 240. in_view is 1 for any position, even one off the screen, so tests of that flag cannot use
// this helper.
TouchPointerEvent ev(TouchPhase phase, std::int32_t pointer, float x, float y, std::uint32_t t) {
    TouchPointerEvent e;
    e.phase = phase;
    e.pointer = pointer;
    e.x = x;
    e.y = y;
    e.vx = x / 4;
    e.vy = y / 4;
    e.in_view = 1;
    e.t_ms = t;
    return e;
}

// Reduces gestures to their kinds, so that one comparison checks both their number and their
// order.
std::vector<GestureKind> kinds(const std::vector<TouchGesture>& gestures) {
    std::vector<GestureKind> out;
    for (const TouchGesture& g : gestures) out.push_back(g.kind);
    return out;
}

class TouchRecogniserTest : public ::testing::Test {
protected:
    void push(TouchPhase phase, std::int32_t pointer, float x, float y, std::uint32_t t) {
        touch.push_event(ev(phase, pointer, x, y, t));
    }
    // Taking a frame empties the pending gestures, so a test that checks more than one thing must
    // keep the result. The clock passed is a constant 0; press times come from the events and from
    // tick().
    std::vector<TouchGesture> gestures() { return touch.take_frame(++frame, 0).gestures; }
    TouchInput touch;
    std::uint64_t frame = 0;
};

using G = GestureKind;

TEST_F(TouchRecogniserTest, ReleaseInsideSlopBeforeLongPressIsATap) {
    push(TouchPhase::down, 1, 100, 100, 1000);
    // At 399 ms the press is still short of the 450 ms long press, so this tick must not turn it
    // into one.
    touch.tick(1399);
    push(TouchPhase::up, 1, 100, 100, 1400);
    const auto got = gestures();
    ASSERT_EQ(kinds(got), std::vector<G>{G::tap});
    EXPECT_EQ(got[0].duration_ms, 400u);
    EXPECT_EQ(got[0].fingers, 1);
}

// The long press comes from tick(), without any new pointer event, and the limit is inclusive:
// nothing at 449 ms, fired at 450 ms. After that the 100 px move, well past the slop, starts no
// drag and the release makes no tap.
TEST_F(TouchRecogniserTest, LongPressSwallowsLaterMovesAndRelease) {
    push(TouchPhase::down, 1, 100, 100, 0);
    touch.tick(449);
    EXPECT_TRUE(gestures().empty());
    touch.tick(450);
    push(TouchPhase::move, 1, 200, 100, 500);
    push(TouchPhase::up, 1, 200, 100, 520);
    const auto got = gestures();
    ASSERT_EQ(kinds(got), std::vector<G>{G::long_press});
    EXPECT_EQ(got[0].duration_ms, 450u);
}

TEST_F(TouchRecogniserTest, SlopIsStrictlyGreaterThanTwoAndAHalfMillimetres) {
    struct Case {
        float dx, dy;
        std::vector<G> expected;
    };
    // The distance is a straight line: 9 and 12 give 81 + 144 = 225, the square of 15, which is
    // not over the slop. Adding the axes would give 21 and a drag. The move that crosses the slop
    // reports drag_begin alone, with no drag_move, and 15.1 px is too short for a swipe.
    const Case cases[] = {
        {15.0f, 0, {G::tap}},
        {9.0f, 12.0f, {G::tap}},  // exactly 15 on the diagonal
        {15.1f, 0, {G::drag_begin, G::drag_end}},
        {0, -15.1f, {G::drag_begin, G::drag_end}},
    };
    std::uint32_t t = 0;
    for (const Case& c : cases) {
        push(TouchPhase::down, 3, 100, 100, t);
        push(TouchPhase::move, 3, 100 + c.dx, 100 + c.dy, t + 10);
        push(TouchPhase::up, 3, 100 + c.dx, 100 + c.dy, t + 20);
        EXPECT_EQ(kinds(gestures()), c.expected) << c.dx << "," << c.dy;
        // Moves the next case a second later, so that time never runs backwards for the reused
        // pointer.
        t += 1000;
    }
}

TEST_F(TouchRecogniserTest, FastFlickIsADragEndAndASwipe) {
    push(TouchPhase::down, 1, 100, 100, 0);
    push(TouchPhase::move, 1, 130, 100, 20);
    auto got = gestures();
    ASSERT_EQ(kinds(got), std::vector<G>{G::drag_begin});
    // The drag is timed at the move that crossed the slop, 30 px at 20 ms, not at the down.
    EXPECT_EQ(got[0].t_ms, 20u);
    push(TouchPhase::up, 1, 170, 100, 50);
    got = gestures();
    // A swipe does not replace the end of the drag but follows it, and both carry the same
    // figures.
    ASSERT_EQ(kinds(got), (std::vector<G>{G::drag_end, G::swipe}));
    for (const TouchGesture& g : got) {
        // 70 px in 0.05 s is 1400 px/s, and a quarter of that is 350 in view units. The start and
        // end positions checked below stay in drawable pixels.
        EXPECT_FLOAT_EQ(g.velocity_x, 350.0f);
        EXPECT_FLOAT_EQ(g.velocity_y, 0.0f);
        EXPECT_EQ(g.duration_ms, 50u);
        EXPECT_FLOAT_EQ(g.start_drawable_x, 100.0f);
        EXPECT_FLOAT_EQ(g.drawable_x, 170.0f);
    }
    EXPECT_EQ(got[1].swipe, SwipeDirection::right);
}

TEST_F(TouchRecogniserTest, SwipeNeedsDistanceSpeedAndTwoToOneDominance) {
    struct Case {
        float ex, ey;
        std::uint32_t up_ms;
        SwipeDirection expected;  // none: no swipe
    };
    // Down at (200, 200) at 0, one move half way, the up at up_ms.
    const Case cases[] = {
        {260, 200, 50, SwipeDirection::right}, {140, 200, 50, SwipeDirection::left},
        {200, 140, 50, SwipeDirection::up},    {200, 260, 50, SwipeDirection::down},
        {247, 200, 50, SwipeDirection::none},  // 47 px: under 8 mm
        {248, 200, 50, SwipeDirection::right}, // exactly 8 mm
        {260, 230, 50, SwipeDirection::right}, // exactly 2:1
        {260, 231, 50, SwipeDirection::none},  // not dominant
        {230, 260, 50, SwipeDirection::down},
        {272, 200, 100, SwipeDirection::right}, // 720 px/s exactly
        {271, 200, 100, SwipeDirection::none},  // 710 px/s
    };
    std::uint32_t base = 0;
    for (const Case& c : cases) {
        push(TouchPhase::down, 2, 200, 200, base);
        // Half of even the shortest travel, 47 / 2 = 23.5 px, is past the slop, so this move
        // begins the drag in each case and the release has one to end.
        push(TouchPhase::move, 2, (200 + c.ex) / 2, (200 + c.ey) / 2, base + c.up_ms / 2);
        push(TouchPhase::up, 2, c.ex, c.ey, base + c.up_ms);
        const auto got = gestures();
        // Stops the test before got[1] is read from a list that is too short.
        ASSERT_GE(got.size(), 2u) << c.ex << "," << c.ey;
        EXPECT_EQ(got[1].kind, G::drag_end);
        if (c.expected == SwipeDirection::none) {
            EXPECT_EQ(got.size(), 2u) << c.ex << "," << c.ey;
        } else {
            ASSERT_EQ(got.size(), 3u) << c.ex << "," << c.ey;
            EXPECT_EQ(got[2].kind, G::swipe);
            EXPECT_EQ(got[2].swipe, c.expected) << c.ex << "," << c.ey;
        }
        base += 1000;
    }
}

TEST_F(TouchRecogniserTest, ReleaseVelocityUsesOnlyTheLastHundredMilliseconds) {
    // 70 px over 500 ms in moves every 50 ms.
    push(TouchPhase::down, 1, 100, 100, 0);
    const float xs[] = {103, 106, 109, 112, 115, 118, 121, 130, 150};
    std::uint32_t t = 0;
    // t grows before it is passed, so the nine moves fall at 50 to 450 ms.
    for (float x : xs) push(TouchPhase::move, 1, x, 100, t += 50);
    push(TouchPhase::up, 1, 170, 100, 500);
    const auto got = gestures();
    // front() and back() are undefined on an empty vector, so this has to stop the test.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.front().kind, G::drag_begin);
    // drag_end as the last gesture also proves that no swipe followed, though the 70 px travelled
    // is over the 48 px a swipe needs.
    EXPECT_EQ(got.back().kind, G::drag_end);
    for (std::size_t i = 1; i + 1 < got.size(); ++i) EXPECT_EQ(got[i].kind, G::drag_move);
    // The samples at 400 ms (130) and 450 ms (150) are within 100 ms of the up:
    // (170 - 130) px over 0.1 s, far under the 720 px/s of a swipe.
    EXPECT_FLOAT_EQ(got.back().velocity_x, 400.0f * 0.25f);
}

TEST_F(TouchRecogniserTest, SlowDragEndsWithoutSwipe) {
    push(TouchPhase::down, 1, 100, 100, 0);
    std::uint32_t t = 0;
    // 7 px every 50 ms is a steady 140 px/s. The total of 70 px is long enough for a swipe, so the
    // speed alone rules it out.
    for (int i = 1; i < 10; ++i) push(TouchPhase::move, 1, 100 + 7.0f * static_cast<float>(i), 100, t += 50);
    push(TouchPhase::up, 1, 170, 100, 500);
    const auto got = gestures();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().kind, G::drag_end);
    EXPECT_FLOAT_EQ(got.back().velocity_x, 140.0f * 0.25f);
}

TEST_F(TouchRecogniserTest, MultiFingerTapsByGapAndFingerCount) {
    struct Case {
        std::vector<std::uint32_t> downs;  // one finger each
        std::uint32_t up_ms;
        std::vector<G> expected;
        std::uint8_t fingers;
    };
    // Four fingers still report three_finger_tap, and the true count is in the fingers field. A
    // sequence that breaks a limit yields nothing at all, not even single taps.
    const Case cases[] = {
        {{0, 100}, 300, {G::two_finger_tap}, 2},
        {{0, 200}, 300, {G::two_finger_tap}, 2},  // gap exactly 200
        {{0, 250}, 300, {}, 0},                   // gap over 200
        {{0, 100}, 451, {}, 0},                   // sequence over 450
        {{0, 50, 100}, 400, {G::three_finger_tap}, 3},
        {{0, 10, 20, 30}, 200, {G::three_finger_tap}, 4},
    };
    std::uint32_t base = 0;
    for (const Case& c : cases) {
        // All fingers go down before the first one lifts, and none of them moves, so only the
        // times and the number of fingers decide the result.
        for (std::size_t i = 0; i < c.downs.size(); ++i)
            push(TouchPhase::down, static_cast<std::int32_t>(i), 50.0f * static_cast<float>(i + 1), 100,
                 base + c.downs[i]);
        for (std::size_t i = 0; i < c.downs.size(); ++i)
            push(TouchPhase::up, static_cast<std::int32_t>(i), 50.0f * static_cast<float>(i + 1), 100,
                 base + c.up_ms);
        const auto got = gestures();
        EXPECT_EQ(kinds(got), c.expected) << "case at " << base;
        // The cases that expect nothing have no got[0] to read, and their finger count of 0 is not
        // used.
        if (!got.empty()) {
            EXPECT_EQ(got[0].fingers, c.fingers);
            // The duration runs from the first down, which is at base in each case, to the
            // release.
            EXPECT_EQ(got[0].duration_ms, c.up_ms);
        }
        base += 10000;
    }
}

// The cancel is sent when the second finger lands, at 40 ms, and names the pointer that was
// dragging. Finger 1's later move and both releases add nothing. The gap of 40 ms and the sequence
// of 90 ms would fit a two-finger tap, but a finger has already dragged.
TEST_F(TouchRecogniserTest, SecondFingerCancelsADragWithoutDragEnd) {
    push(TouchPhase::down, 1, 100, 100, 0);
    push(TouchPhase::move, 1, 150, 100, 20);
    push(TouchPhase::down, 2, 300, 300, 40);
    push(TouchPhase::move, 1, 200, 100, 60);
    push(TouchPhase::up, 1, 200, 100, 80);
    push(TouchPhase::up, 2, 300, 300, 90);
    const auto got = gestures();
    ASSERT_EQ(kinds(got), (std::vector<G>{G::drag_begin, G::cancel}));
    EXPECT_EQ(got[1].pointer, 1);
    EXPECT_EQ(got[1].t_ms, 40u);
    EXPECT_EQ(got[1].duration_ms, 40u);
}

TEST_F(TouchRecogniserTest, StrayAndQuietEventsEmitNothing) {
    push(TouchPhase::up, 9, 100, 100, 10);     // never went down
    push(TouchPhase::move, 9, 100, 100, 10);   // never went down
    push(TouchPhase::down, 1, 100, 100, 20);
    push(TouchPhase::cancel, 1, 100, 100, 30);  // neither dragged nor long-pressed
    EXPECT_TRUE(gestures().empty());
    // Events that lead to no gesture are still counted and recorded, including those of a pointer
    // that never went down.
    EXPECT_EQ(touch.events_total(), 4u);
    // A dragging pointer's cancel does emit one.
    push(TouchPhase::down, 1, 100, 100, 100);
    push(TouchPhase::move, 1, 150, 100, 120);
    push(TouchPhase::cancel, 1, 150, 100, 130);
    EXPECT_EQ(kinds(gestures()), (std::vector<G>{G::drag_begin, G::cancel}));
}

// Ten pointers are tracked at once. The eleventh, number 10, appears in the event count but gets
// no slot, so its 490 px move starts no drag and its release frees nobody else's slot.
TEST_F(TouchRecogniserTest, EleventhFingerIsRecordedButIgnored) {
    for (int i = 0; i < 11; ++i) push(TouchPhase::down, i, 10.0f * static_cast<float>(i), 10, 0);
    EXPECT_EQ(touch.active_pointers().size(), 10u);
    EXPECT_EQ(touch.events_total(), 11u);
    push(TouchPhase::move, 10, 500, 500, 5);
    push(TouchPhase::up, 10, 500, 500, 6);
    EXPECT_TRUE(gestures().empty());
    EXPECT_EQ(touch.active_pointers().size(), 10u);
}

// cancel_all drops all pointers but reports a cancel only for a gesture still in progress. The
// drag was already cancelled when the second finger landed, so a further cancel would end it
// twice.
TEST_F(TouchRecogniserTest, CancelAllEndsDragsAndLongPresses) {
    push(TouchPhase::down, 1, 100, 100, 0);
    push(TouchPhase::move, 1, 150, 100, 10);
    push(TouchPhase::down, 2, 300, 300, 5000);  // a fresh-looking finger: multi, cancels 1
    EXPECT_EQ(kinds(gestures()), (std::vector<G>{G::drag_begin, G::cancel}));
    touch.cancel_all(6000);
    EXPECT_TRUE(gestures().empty());  // multi was set: no further cancel
    EXPECT_TRUE(touch.active_pointers().empty());
    // Pointer 3 is treated as a single finger again, which shows that cancel_all also cleared the
    // multi-finger state. The long press fires at 500 ms, and the cancel gives 7600 - 7000 = 600
    // ms.
    push(TouchPhase::down, 3, 100, 100, 7000);
    touch.tick(7500);
    touch.cancel_all(7600);
    const auto got = gestures();
    ASSERT_EQ(kinds(got), (std::vector<G>{G::long_press, G::cancel}));
    EXPECT_EQ(got[1].t_ms, 7600u);
    EXPECT_EQ(got[1].duration_ms, 600u);
}

// Comparisons with NaN are false, and 1e30 is finite but its square does not fit in a float. Which
// gestures come out is left open; there must be at least one, and a NaN position must not count as
// inside the view.
TEST_F(TouchRecogniserTest, NonFiniteCoordinatesNeverCrashOrMove) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    push(TouchPhase::down, 1, nan, nan, 0);
    push(TouchPhase::move, 1, nan, 1e30f, 10);
    push(TouchPhase::up, 1, -1e30f, nan, 20);
    const auto got = gestures();
    ASSERT_FALSE(got.empty());
    float vx = 1, vy = 1;
    EXPECT_FALSE(touch.drawable_to_view(nan, nan, &vx, &vy));
}

// ---- the manager ----

TEST(TouchManagerTest, DefaultLayoutAndDerivedConfiguration) {
    TouchInput touch;
    float vx = 0, vy = 0;
    EXPECT_TRUE(touch.drawable_to_view(480, 320, &vx, &vy));
    EXPECT_FLOAT_EQ(vx, 120);
    EXPECT_FLOAT_EQ(vy, 80);
    // The right edge is exclusive: 960 px cover 0 up to but not including 960. Null output
    // pointers are allowed.
    EXPECT_FALSE(touch.drawable_to_view(960, 100, nullptr, nullptr));
    TouchLayout l;
    // A layout without width would mean dividing by zero. The scale then stays at 0.25, both
    // conversions write 0, and drawable_to_view returns false. A density of 0.3 is raised to 0.5.
    l.layout_w = 0;
    l.px_per_mm = 0.3f;
    touch.set_layout(l);
    EXPECT_FLOAT_EQ(touch.gesture_config().view_per_drawable, 0.25f);
    EXPECT_FLOAT_EQ(touch.gesture_config().px_per_mm, 0.5f);
    EXPECT_FALSE(touch.drawable_to_view(10, 10, &vx, &vy));
    EXPECT_EQ(vx, 0);
    float x = 1, y = 1;
    touch.view_to_drawable(10, 10, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // With an offset and a half-size area the scale is 240 / 480 = 0.5. View 120 then maps to 120
    // / 0.5 + 40 = 280, and 80 to 80 / 0.5 + 20 = 180.
    l = TouchLayout{};
    l.layout_x = 40;
    l.layout_y = 20;
    l.layout_w = 480;
    l.layout_h = 320;
    l.px_per_mm = 8;
    touch.set_layout(l);
    // Called after set_layout to show that new timing leaves the scale and density of the layout
    // alone. The second argument is the long-press time.
    touch.set_gesture_timing(350, 650);
    EXPECT_FLOAT_EQ(touch.gesture_config().view_per_drawable, 0.5f);
    EXPECT_FLOAT_EQ(touch.gesture_config().px_per_mm, 8.0f);
    EXPECT_EQ(touch.gesture_config().long_press_ms, 650u);
    touch.view_to_drawable(120, 80, &x, &y);
    EXPECT_FLOAT_EQ(x, 280);
    EXPECT_FLOAT_EQ(y, 180);
}

TEST(TouchManagerTest, EventRingWrapsAndPendingKeepsNewest) {
    TouchInput touch;
    // One event more than the 8192 the ring holds. Numbers start at 1, so event 8193 lands on
    // entry 0 over event 1, and entry 1 still holds event 2. The pointer never went down, so no
    // gestures arise.
    for (int i = 0; i < 8193; ++i) touch.push_event(ev(TouchPhase::move, 5, 0, 0, 0));
    EXPECT_EQ(touch.event_ring_entry(0).seq, 8193u);
    EXPECT_EQ(touch.event_ring_entry(1).seq, 2u);
    const TouchFrame f = touch.take_frame(7, 0);
    ASSERT_EQ(f.events.size(), 8192u);
    EXPECT_EQ(f.events.front().seq, 2u);
    EXPECT_EQ(f.events.front().frame, 7u);
    // take_frame stamps the frame number into the ring entry as well as into the copy it returns.
    EXPECT_EQ(touch.event_ring_entry(0).frame, 7u);
    const TouchFrame again = touch.take_frame(8, 0);
    EXPECT_TRUE(again.events.empty());
    EXPECT_TRUE(again.gestures.empty());
}

TEST(TouchManagerTest, HostListTakesThreeFingerTapsAndUnclaimedLongPressAndBack) {
    TouchInput touch;
    struct Case {
        std::uint32_t claims;
        GestureKind kind;
        bool to_host;
    };
    // Bit 0x02 claims the long press and 0x20 the back gesture, which keeps them from the host. A
    // three-finger tap goes to the host even with both bits set, and plain and two-finger taps do
    // not go there even with no claims.
    const Case cases[] = {
        {0, G::long_press, true},         {0x02, G::long_press, false}, {0, G::back, true},
        {0x20, G::back, false},           {0x22, G::three_finger_tap, true}, {0, G::tap, false},
        {0, G::two_finger_tap, false},
    };
    for (const Case& c : cases) {
        touch.set_claims(c.claims);
        TouchGesture g;
        g.kind = c.kind;
        touch.push_gesture(g);
        EXPECT_EQ(touch.take_host_gestures().size(), c.to_host ? 1u : 0u) << static_cast<int>(c.kind);
        // The frame receives the gesture whether or not the host list took it too.
        EXPECT_EQ(touch.take_frame(1, 0).gestures.size(), 1u);
    }
    touch.set_claims(0);
    // The host list holds 64, so the 65th gesture pushes out the oldest. The pointer number serves
    // as a tag here: the first one left is 1, not 0.
    for (int i = 0; i < 65; ++i) {
        TouchGesture g;
        g.kind = G::back;
        g.pointer = i;
        touch.push_gesture(g);
    }
    const auto host = touch.take_host_gestures();
    ASSERT_EQ(host.size(), 64u);
    EXPECT_EQ(host.front().pointer, 1);
    EXPECT_TRUE(touch.take_host_gestures().empty());
}

TEST(TouchManagerTest, ScriptRunsOnEmulatedFrameTime) {
    TouchInput touch;
    // The steps are given out of order on purpose; the down at frame 0 must play before the up at
    // frame 4. Step frames count from the first frame taken, so they fall on 100 and 104.
    touch.set_script({{4, TouchPhase::up, 1, 120, 80, 0}, {0, TouchPhase::down, 1, 120, 80, 0}});
    EXPECT_TRUE(touch.script_pending());
    TouchFrame f = touch.take_frame(100, 5000);
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].t_ms, 5000u);
    EXPECT_EQ(f.events[0].source, TouchSource::tcp);
    EXPECT_FLOAT_EQ(f.events[0].x, 480);  // view to drawable through the default layout
    EXPECT_EQ(f.events[0].in_view, 1);
    touch.tick(99999);  // the window's clock has no say while a script runs
    for (std::uint64_t fr = 101; fr < 104; ++fr) EXPECT_TRUE(touch.take_frame(fr, 0).events.empty());
    f = touch.take_frame(104, 0);
    ASSERT_EQ(f.events.size(), 1u);
    // Script time advances by about 16.7 ms a frame from the 5000 of the first call: four frames
    // make 67 ms. The zeros passed since then are ignored.
    EXPECT_EQ(f.events[0].t_ms, 5067u);
    ASSERT_EQ(f.gestures.size(), 1u);
    EXPECT_EQ(f.gestures[0].kind, G::tap);
    EXPECT_EQ(f.gestures[0].duration_ms, 67u);
    // No pointer is held: the script clock stops on the next frame.
    EXPECT_EQ(touch.take_frame(105, 42).t_ms, 5067u + 17);
    EXPECT_FALSE(touch.script_pending());
    EXPECT_EQ(touch.take_frame(106, 42).t_ms, 42u);
}

// The old script's down is still held when the new script arrives, and its up at step 50 is
// dropped. The new up must end that press.
TEST(TouchManagerTest, ReplacedScriptContinuesTheRunningClock) {
    TouchInput touch;
    touch.set_script({{0, TouchPhase::down, 1, 10, 10, 0}, {50, TouchPhase::up, 1, 10, 10, 0}});
    touch.take_frame(0, 1000);
    touch.take_frame(10, 0);  // script time 1000 + 167
    touch.set_script({{0, TouchPhase::up, 1, 10, 10, 0}});
    const TouchFrame f = touch.take_frame(11, 0);
    ASSERT_EQ(f.events.size(), 1u);
    // The new script begins at the time the old one had reached, 1000 + 167. Had the clock started
    // again from the 0 passed in, the release would come before its own down.
    EXPECT_EQ(f.events[0].t_ms, 1167u);
    EXPECT_EQ(f.events[0].phase, TouchPhase::up);
    ASSERT_EQ(f.gestures.size(), 1u);
    EXPECT_EQ(f.gestures[0].kind, G::tap);
}

TEST(TouchManagerTest, KeySynthRingStartsReleasedAndWraps) {
    TouchInput touch;
    // Entries never written read as 0x3FF, with all ten bits set, and not as 0.
    EXPECT_EQ(touch.key_synth_ring_entry(5).synth, 0x3FF);
    EXPECT_EQ(touch.key_synth_ring_entry(5).composed, 0x3FF);
    // One sample more than the 16384 the ring holds: the last, frame 16384, overwrites entry 0,
    // while entry 1 keeps frame 1.
    for (std::uint64_t n = 0; n < 16385; ++n) touch.record_key_synth({n, 0x3FF, 0x3FE, 0x3FE});
    EXPECT_EQ(touch.key_synth_total(), 16385u);
    EXPECT_EQ(touch.key_synth_ring_entry(0).frame, 16384u);
    EXPECT_EQ(touch.key_synth_ring_entry(1).frame, 1u);
}

TEST(TouchManagerTest, NamesForEveryKindAndPhase) {
    // The position in this list is the number of the kind, so the test also fixes the order of the
    // names. Numbers outside the range, negative ones included, must give "unknown" and not read
    // past a table.
    const char* kinds_expected[] = {"tap",   "long_press",     "drag_begin",       "drag_move", "drag_end",
                                    "swipe", "two_finger_tap", "three_finger_tap", "back",      "cancel"};
    for (int k = 0; k < 10; ++k) EXPECT_STREQ(touch_gesture_name(k), kinds_expected[k]);
    EXPECT_STREQ(touch_gesture_name(10), "unknown");
    EXPECT_STREQ(touch_gesture_name(-1), "unknown");
    EXPECT_STREQ(touch_phase_name(0), "down");
    EXPECT_STREQ(touch_phase_name(3), "cancel");
    EXPECT_STREQ(touch_phase_name(4), "unknown");
}

}  // namespace
}  // namespace corvantel
