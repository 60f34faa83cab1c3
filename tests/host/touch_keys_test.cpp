// Touch key synthesis per frame: the handler's word joins the host's keys,
// and an open menu or an input replay silences it.
#include <gtest/gtest.h>

#include "host/touch/touch_keys.h"

namespace corvantel {
namespace {

// A handler that presses A (bit 0) while a pointer is held and remembers
// what it was shown.
TouchFrameRecord g_seen;
int g_calls = 0;
std::uint16_t press_a_while_held(const TouchFrameRecord* r) {
    g_seen = *r;
    ++g_calls;
    return static_cast<std::uint16_t>(r->pointer_count ? 0xFFFE : 0xFFFF);  // high bits must be dropped
}

TEST(TouchKeysTest, HandlerWordComposesWithHostKeysAndIsRecorded) {
    struct Case {
        bool menu_open, suppressed;
        std::uint16_t host, synth, composed;
        int calls;
    };
    const Case cases[] = {
        {false, false, 0x3FF, 0x3FE, 0x3FE, 1},
        {false, false, 0x3F7, 0x3FE, 0x3F6, 1},  // host Start and touch A together
        {true, false, 0x3F7, 0x3FF, 0x3F7, 0},   // the menu is open
        {false, true, 0x3FF, 0x3FF, 0x3FF, 0},   // an input replay runs
    };
    std::uint64_t frame = 1;
    for (const Case& c : cases) {
        TouchInput touch;
        TouchPointerEvent down;
        down.pointer = 4;
        touch.push_event(down);
        g_calls = 0;
        touch_set_menu_open(c.menu_open);
        TouchKeyFrame in;
        in.frame = frame;
        in.now_ms = 10;
        in.host_keys = c.host;
        in.suppressed = c.suppressed;
        EXPECT_EQ(synthesize_touch_keys(touch, press_a_while_held, in), c.synth);
        EXPECT_EQ(g_calls, c.calls);
        ASSERT_EQ(touch.key_synth_total(), 1u);
        const TouchKeySynthSample s = touch.key_synth_ring_entry(0);
        EXPECT_EQ(s.frame, frame);
        EXPECT_EQ(s.host, c.host);
        EXPECT_EQ(s.synth, c.synth);
        EXPECT_EQ(s.composed, c.composed);
        ++frame;
    }
    touch_set_menu_open(false);
}

TEST(TouchKeysTest, HandlerSeesTheFrameAndLayout) {
    TouchInput touch;
    TouchLayout l;
    l.layout_w = 480;
    l.layout_h = 320;
    l.px_per_mm = 8;
    l.margin_left = 3;
    touch.set_layout(l);
    TouchPointerEvent down;
    down.pointer = 2;
    touch.push_event(down);
    TouchKeyFrame in;
    in.frame = 77;
    in.now_ms = 500;
    in.pad_visible = true;
    synthesize_touch_keys(touch, press_a_while_held, in);
    EXPECT_EQ(g_seen.frame, 77u);
    EXPECT_EQ(g_seen.t_ms, 500u);
    EXPECT_EQ(g_seen.event_count, 1u);
    EXPECT_EQ(g_seen.pointer_count, 1u);
    EXPECT_EQ(g_seen.margin_left, 3u);
    EXPECT_EQ(g_seen.layout_w, 480);
    EXPECT_FLOAT_EQ(g_seen.view_px_per_mm, 4.0f);  // 8 px/mm at half scale
    EXPECT_EQ(g_seen.pad_visible, 1);
    // Without a handler nothing is synthesised, but the frame is still taken.
    EXPECT_EQ(synthesize_touch_keys(touch, nullptr, in), 0x3FF);
    EXPECT_EQ(touch.key_synth_total(), 2u);
}

}  // namespace
}  // namespace corvantel
