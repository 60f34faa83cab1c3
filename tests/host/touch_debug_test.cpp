// The touch manager's debug commands and JSON texts.
#include <gtest/gtest.h>

#include <string>

#include "host/touch/touch_input.h"

namespace corvantel {
namespace {

// The reply starts as "untouched", so a command that is accepted but writes no answer shows up
// when the caller compares the text. EXPECT_TRUE is used because an ASSERT macro cannot stand in a
// function that returns a value.
std::string ask(TouchInput& touch, const std::string& line) {
    std::string reply = "untouched";
    EXPECT_TRUE(touch.handle_debug_command(line, reply)) << line;
    return reply;
}

TEST(TouchDebugTest, LinesNotForTheTouchManagerAreLeftAlone) {
    TouchInput touch;
    // Several lines carry a touch name outside the cmd value, so a plain text search for "touch_"
    // would wrongly claim them. "key_synthx" shows that key_synth must match whole, while any cmd
    // beginning with "touch_" is claimed, as "touch_dance" in the next test shows.
    const char* lines[] = {
        "",
        "{\"a\"}",
        "{\"cmd\":\"status\"}",
        "{\"cmd\":\"mod_cheats\"}",
        "{\"cmd\":\"touch_tap\"",              // not JSON
        "{\"cmd\":\"touch_tap\"} x",           // trailing text
        "[\"touch_tap\"]",                     // not an object
        "{\"cmd\":5,\"x\":\"touch_tap\"}",     // cmd not a string
        "{\"cmd\":\"status\",\"n\":\"touch_\"}",
        "{\"cmd\":\"key_synthx\",\"n\":\"key_synth\"}",
    };
    // One manager takes all the lines, so the two checks after the loop catch a step or event left
    // behind by any of them.
    for (const char* line : lines) {
        std::string reply = "untouched";
        EXPECT_FALSE(touch.handle_debug_command(line, reply)) << line;
        EXPECT_EQ(reply, "untouched") << line;
    }
    EXPECT_FALSE(touch.script_pending());
    EXPECT_EQ(touch.events_total(), 0u);
}

// A tap or long press queues a down and an up for each finger, giving 2, 4 or 6 steps. A drag
// queues one step per point plus the release, so three points make 4.
TEST(TouchDebugTest, ScriptedCommandsQueueTheirSteps) {
    struct Case {
        const char* line;
        const char* reply;
    };
    // The first line has a leading space and a trailing CR LF, which the parser must accept.
    // Script steps may omit f, pointer, x and y, and an empty step list is a valid command,
    // whereas a drag needs two points.
    const Case cases[] = {
        {" {\"cmd\":\"touch_tap\",\"x\":120,\"y\":80}\r\n", "{\"ok\":true,\"queued_steps\":2}"},
        {"{\"cmd\":\"touch_long_press\",\"x\":1,\"y\":2}", "{\"ok\":true,\"queued_steps\":2}"},
        {"{\"cmd\":\"touch_two_finger_tap\",\"x\":1,\"y\":2}", "{\"ok\":true,\"queued_steps\":4}"},
        {"{\"cmd\":\"touch_three_finger_tap\",\"x\":100,\"y\":50}", "{\"ok\":true,\"queued_steps\":6}"},
        {"{\"cmd\":\"touch_drag\",\"points\":[[10,10],[50,10],[90,10]]}", "{\"ok\":true,\"queued_steps\":4}"},
        {"{\"cmd\":\"touch_script\",\"steps\":[{\"phase\":\"down\"},{\"f\":3,\"phase\":\"up\"}]}",
         "{\"ok\":true,\"queued_steps\":2}"},
        {"{\"cmd\":\"touch_script\",\"steps\":[]}", "{\"ok\":true,\"queued_steps\":0}"},
        {"{\"cmd\":\"touch_drag\",\"points\":[[10,10]]}",
         "{\"ok\":false,\"error\":\"touch_drag needs points:[[x,y],...] (>=2)\"}"},
        {"{\"cmd\":\"touch_drag\",\"points\":[[10,10],[5]]}", "{\"ok\":false,\"error\":\"touch_drag point must be [x,y]\"}"},
        {"{\"cmd\":\"touch_drag\",\"points\":[[10,10],[\"5\",1]]}",
         "{\"ok\":false,\"error\":\"touch_drag point must be [x,y]\"}"},
        {"{\"cmd\":\"touch_script\"}", "{\"ok\":false,\"error\":\"touch_script needs steps:[{f,phase,pointer,x,y}]\"}"},
        {"{\"cmd\":\"touch_script\",\"steps\":[{\"phase\":\"hover\"}]}",
         "{\"ok\":false,\"error\":\"touch_script step needs phase down|move|up|cancel\"}"},
        {"{\"cmd\":\"touch_dance\"}", "{\"ok\":false,\"error\":\"unknown touch command\"}"},
    };
    for (const Case& c : cases) {
        TouchInput touch;
        EXPECT_EQ(ask(touch, c.line), c.reply) << c.line;
        // A refused command must queue nothing, even when its first point was good, as in
        // [[10,10],[5]].
        if (std::string(c.reply).find("false") != std::string::npos) {
            EXPECT_FALSE(touch.script_pending()) << c.line;
        }
    }
}

TEST(TouchDebugTest, TapScriptPlaysBackOnFrames) {
    TouchInput touch;
    ask(touch, "{\"cmd\":\"touch_tap\",\"x\":120,\"y\":80}");
    // The 1000 starts the script clock. Later calls pass 0, which has no effect on the script's
    // time, so the release still comes after the down and makes a tap.
    TouchFrame f = touch.take_frame(10, 1000);
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].phase, TouchPhase::down);
    // The release is four frames after the down, so frames 11 to 13 must stay empty.
    for (std::uint64_t fr = 11; fr < 14; ++fr) EXPECT_TRUE(touch.take_frame(fr, 0).events.empty());
    f = touch.take_frame(14, 0);
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_EQ(f.events[0].phase, TouchPhase::up);
    ASSERT_EQ(f.gestures.size(), 1u);
    EXPECT_EQ(f.gestures[0].kind, GestureKind::tap);
    // Gesture x is in view units: the 120 from the command, not the drawable 480 it maps to.
    EXPECT_FLOAT_EQ(f.gestures[0].x, 120);
}

TEST(TouchDebugTest, DragQueuesPointsAtTheirFrames) {
    TouchInput touch;
    // Three points give four events, because the release is an event of its own one frame after
    // the last point. The final 0 in the table checks that nothing plays after it.
    ask(touch, "{\"cmd\":\"touch_drag\",\"points\":[[10,10],[50,10],[90,10]]}");
    // Steps at frames 0, 2, 4 (moves) and 5 (the up).
    const std::size_t expected_events[] = {1, 0, 1, 0, 1, 1, 0};
    for (std::uint64_t fr = 0; fr < 7; ++fr)
        EXPECT_EQ(touch.take_frame(fr, 0).events.size(), expected_events[fr]) << "frame " << fr;
}

TEST(TouchDebugTest, ThreeFingerTapReachesTheHostList) {
    TouchInput touch;
    ask(touch, "{\"cmd\":\"touch_three_finger_tap\",\"x\":100,\"y\":50}");
    // The frames are taken only to play the script, and their gestures are dropped. The host list
    // is kept apart from them, so the tap is still there afterwards.
    for (std::uint64_t fr = 0; fr < 6; ++fr) touch.take_frame(fr, 0);
    const auto host = touch.take_host_gestures();
    ASSERT_EQ(host.size(), 1u);
    EXPECT_EQ(host[0].kind, GestureKind::three_finger_tap);
    EXPECT_EQ(host[0].fingers, 3);
}

TEST(TouchDebugTest, DirectEventsAndMemberConversions) {
    TouchInput touch;
    // Direct commands push their event at once instead of queuing a script, so the down and the up
    // both arrive in one frame. A string is accepted for the pointer, where "7" becomes 7.
    EXPECT_EQ(ask(touch, "{\"cmd\":\"touch_down\",\"x\":\"120\",\"y\":40,\"pointer\":\"7\"}"), "{\"ok\":true}");
    // With space "drawable" the numbers are taken as they are and the view position is worked out
    // from them: 480 / 4 = 120 and 160 / 4 = 40.
    EXPECT_EQ(ask(touch, "{\"cmd\":\"touch_up\",\"x\":480,\"y\":160,\"pointer\":7,\"space\":\"drawable\"}"),
              "{\"ok\":true}");
    const TouchFrame f = touch.take_frame(3, 0);
    ASSERT_EQ(f.events.size(), 2u);
    EXPECT_EQ(f.events[0].pointer, 7);
    EXPECT_FLOAT_EQ(f.events[0].vx, 0);  // a string x counts as 0
    EXPECT_FLOAT_EQ(f.events[0].y, 160);  // view 40 is drawable 160
    EXPECT_EQ(f.events[0].source, TouchSource::tcp);
    EXPECT_FLOAT_EQ(f.events[1].vx, 120);
    EXPECT_FLOAT_EQ(f.events[1].vy, 40);
    EXPECT_EQ(f.events[1].in_view, 1);
    EXPECT_EQ(ask(touch, "{\"cmd\":\"touch_back\"}"), "{\"ok\":true}");
    // The back gesture is there without a frame being taken in between.
    EXPECT_EQ(touch.take_host_gestures().size(), 1u);
}

TEST(TouchDebugTest, EventListSelectsBySinceAndLimit) {
    TouchInput touch;
    for (int i = 0; i < 10; ++i) ask(touch, "{\"cmd\":\"touch_move\",\"pointer\":3,\"x\":1.25,\"y\":2}");
    // The since value is exclusive and the list runs from oldest to newest, so 5 with a limit of 2
    // gives events 6 and 7.
    const std::string r = ask(touch, "{\"cmd\":\"touch_events\",\"since\":5,\"limit\":2}");
    // rfind with position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(r.rfind("{\"ok\":true,\"total\":10,\"oldest\":1,\"newest\":10,\"events\":[{\"seq\":6,", 0), 0u) << r;
    EXPECT_NE(r.find("\"frame\":0,\"pointer\":3,\"phase\":\"move\",\"source\":\"tcp\",\"dx\":5.0,\"dy\":8.0,"
                     "\"vx\":1.25,\"vy\":2.00,\"in_view\":true}"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find("},{\"seq\":7,"), std::string::npos) << r;
    EXPECT_EQ(r.find("\"seq\":8"), std::string::npos) << r;
    EXPECT_EQ(r.substr(r.size() - 3), "}]}");
    // Since equal to the newest number leaves the list empty, but the totals still describe the
    // whole ring.
    EXPECT_EQ(ask(touch, "{\"cmd\":\"touch_events\",\"since\":10}"),
              "{\"ok\":true,\"total\":10,\"oldest\":1,\"newest\":10,\"events\":[]}");
    TouchInput empty;
    // Sequence numbers start at 1, so 0 for oldest and newest can only mean that there are none.
    EXPECT_EQ(empty.events_json(0, 0), "{\"ok\":true,\"total\":0,\"oldest\":0,\"newest\":0,\"events\":[]}");
    EXPECT_EQ(empty.gestures_json(0, 0), "{\"ok\":true,\"total\":0,\"oldest\":0,\"newest\":0,\"gestures\":[]}");
}

TEST(TouchDebugTest, StatusGestureAndKeySynthTexts) {
    TouchInput touch;
    touch.set_claims(0x22);
    // Claims print in decimal: 0x22 is 32 + 2 = 34.
    EXPECT_EQ(ask(touch, "{\"cmd\":\"touch_status\"}"),
              "{\"ok\":true,\"claims\":34,\"active_pointers\":0,\"script_pending\":0,\"script_clock\":false,"
              "\"events\":0,\"gestures\":0,\"synth_frames\":0,\"drawable\":[960,640],\"layout\":[0,0,960,640],"
              "\"view\":[240,160],\"margins\":[0,0,0,0],\"px_per_mm\":6.000,\"insets\":[0,0,0,0]}");
    TouchPointerEvent e;
    e.phase = TouchPhase::down;
    e.pointer = 2;
    e.x = 400;
    e.y = 200;
    e.vx = 100;
    e.vy = 50;
    e.in_view = 1;
    touch.push_event(e);
    // Only phase and time change, so the press has no movement: velocity 0 and a duration of 30
    // ms.
    e.phase = TouchPhase::up;
    e.t_ms = 30;
    touch.push_event(e);
    EXPECT_EQ(ask(touch, "{\"cmd\":\"touch_gestures\"}"),
              "{\"ok\":true,\"total\":1,\"oldest\":1,\"newest\":1,\"gestures\":[{\"seq\":1,\"kind\":\"tap\","
              "\"t_ms\":30,\"frame\":0,\"pointer\":2,\"x\":100.00,\"y\":50.00,\"start_x\":100.00,\"start_y\":50.00,"
              "\"velocity_x\":0.0,\"velocity_y\":0.0,\"duration_ms\":30,\"swipe\":\"none\",\"fingers\":1,"
              "\"start_in_view\":true,\"source\":\"finger\"}]}");
    for (std::uint64_t fr = 1; fr <= 3; ++fr) touch.record_key_synth({fr, 0x3FF, 0x3FE, 0x3FE});
    // Unlike since in touch_events, since_frame is inclusive: 2 returns frames 2 and 3. The masks
    // print in decimal, 0x3FF as 1023 and 0x3FE as 1022.
    EXPECT_EQ(ask(touch, "{\"cmd\":\"key_synth\",\"since_frame\":2}"),
              "{\"ok\":true,\"total\":3,\"samples\":[{\"frame\":2,\"host\":1023,\"synth\":1022,\"composed\":1022},"
              "{\"frame\":3,\"host\":1023,\"synth\":1022,\"composed\":1022}]}");
    // The bundle nests the full reply of each query. Its key samples begin at frame 1, so the
    // since_frame of the query above does not carry over.
    const std::string bundle = touch.diagnostics_json();
    EXPECT_EQ(bundle.rfind("{\"status\":{\"ok\":true,\"claims\":34,", 0), 0u);
    EXPECT_NE(bundle.find(",\"events\":{\"ok\":true,\"total\":2,"), std::string::npos);
    EXPECT_NE(bundle.find(",\"gestures\":{\"ok\":true,\"total\":1,"), std::string::npos);
    EXPECT_NE(bundle.find(",\"key_synth\":{\"ok\":true,\"total\":3,\"samples\":[{\"frame\":1,"), std::string::npos);
    EXPECT_EQ(bundle.back(), '}');
}

TEST(TouchDebugTest, HugeCoordinatesStillPrintAsJsonNumbers) {
    TouchInput touch;
    // 1e300 is far beyond the largest float, about 3.4e38, and JSON has no way to write an
    // infinity or a NaN.
    ask(touch, "{\"cmd\":\"touch_down\",\"x\":1e300,\"y\":-1e300}");
    const std::string r = touch.events_json(0, 0);
    EXPECT_EQ(r.find("inf"), std::string::npos) << r;
    EXPECT_EQ(r.find("nan"), std::string::npos) << r;
}

}  // namespace
}  // namespace corvantel
