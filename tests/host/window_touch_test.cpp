// Touch in a real window under Xvfb (started here): SDL finger events pushed
// into the window's queue press the on-screen pad's keys, reach the touch
// manager with view coordinates, and open the settings menu by gesture
// without leaking the fingers still down into the menu or the game.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "host/menu/settings_menu.h"
#include "host/touch/touch_input.h"
#include "host/window/overlay_draw_detail.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

// A file that is missing or still empty gives an empty string, which the wait for the display
// number relies on to mean "not yet".
std::string read_file(const std::string& path) {
    std::ifstream f(path);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// One Xvfb server on a display number it picks itself, stopped by its pid.
class XvfbServer {
public:
    // Starts the server and waits for its display number. If Xvfb is absent or never reports,
    // display_ stays empty, and SetUp takes that as the signal to skip the test.
    explicit XvfbServer(const std::filesystem::path& dir) {
        if (std::system("command -v Xvfb > /dev/null 2>&1") != 0) return;
        const std::string number = (dir / "display").string();
        const std::string pid = (dir / "pid").string();
        // With -displayfd the server picks a free display and writes its number, ended by a
        // newline, to descriptor 3, which the shell points at a file. The shell runs it in the
        // background and stores its pid, so system() returns at once with the pid file already
        // written.
        const std::string cmd = "Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3> '" + number +
                                "' > /dev/null 2>&1 & echo $! > '" + pid + "'";
        std::system(cmd.c_str());
        pid_ = std::atoi(read_file(pid).c_str());
        // Waits at most 200 * 50 ms, about 10 seconds. After a timeout pid_ is still set, so the
        // destructor stops the slow server too.
        for (int i = 0; i < 200; ++i) {
            const std::string text = read_file(number);
            // The newline proves the number is complete; without this check a half-written "12"
            // could be read as display 1.
            if (!text.empty() && text.back() == '\n') {
                display_ = ":" + std::to_string(std::atoi(text.c_str()));
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~XvfbServer() {
        // The guard matters because kill() treats 0 and -1 as groups of processes rather than one:
        // pid_ is -1 if nothing was started and 0 if the pid file held no number.
        if (pid_ > 0) kill(pid_, SIGTERM);
    }
    const std::string& display() const { return display_; }

private:
    std::string display_;
    int pid_ = -1;
};

std::vector<std::tuple<int, int, int>> g_open_calls;
void on_open_changed(void*, int open, int a, int b) { g_open_calls.emplace_back(open, a, b); }

// Gives each test its own server, window and scratch folder. TouchInput is a single instance
// shared by the tests in this process, so its pointers are cancelled before and after each test,
// and its running totals are compared with a value read earlier instead of with fixed numbers.
class WindowTouchTest : public ::testing::Test {
protected:
    void SetUp() override {
        xvfb_ = std::make_unique<XvfbServer>(std::filesystem::path(dir_.str()));
        if (xvfb_->display().empty()) GTEST_SKIP() << "Xvfb is not installed (scripts/setup.sh installs it)";
        saved_display_ = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        saved_driver_ = std::getenv("SDL_VIDEODRIVER") ? std::getenv("SDL_VIDEODRIVER") : "";
        // Both variables must be set before the window is created, because SDL reads them when it
        // starts its video driver.
        setenv("DISPLAY", xvfb_->display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        // Scale 2 on a 240 x 160 view makes the 480 x 320 drawable that the coordinates in these
        // tests assume.
        ASSERT_TRUE(window.create(2, 240, 160, "touch test", nullptr, false, false, false, false)) << SDL_GetError();
        window.load_host_config(dir_.str().c_str());  // any save lands in the scratch folder
        m = window.impl;
        TouchInput::instance().cancel_all(0);
        // One presented frame hands over the touch layout, and the polls after it use up the
        // events of window creation, so that later polls see what the test pushes.
        present();
        drain();
        g_open_calls.clear();
    }
    void TearDown() override {
        if (menu) {
            // The window has to let go of the menu before the menu is destroyed, or it would be
            // left holding a dangling pointer.
            window.set_settings_menu(nullptr);
            settings_menu_destroy(menu);
        }
        window.shutdown();
        TouchInput::instance().cancel_all(0);
        setenv("DISPLAY", saved_display_.c_str(), 1);
        setenv("SDL_VIDEODRIVER", saved_driver_.c_str(), 1);
    }
    void present() {
        // Three bytes for each of the 240 x 160 pixels. The grey content is irrelevant; the tests
        // need the side effects of presenting.
        std::vector<std::uint8_t> frame(240 * 160 * 3, 0x40);
        window.present_frame(frame.data());
    }
    void drain() {
        for (int i = 0; i < 5; ++i) window.poll_input();
    }
    void attach_menu() {
        SettingsMenuDesc d{};
        d.capabilities = (1u << 10) | (1u << 12);
        d.on_open_changed = on_open_changed;
        menu = settings_menu_create(&d);
        ASSERT_NE(menu, nullptr);
        window.set_settings_menu(menu);
    }
    // A finger event at drawable pixels (x, y).
    void finger(Uint32 type, SDL_FingerID id, float x, float y, SDL_TouchID device = 1) {
        SDL_Event e{};
        e.type = type;
        e.tfinger.touchId = device;
        e.tfinger.fingerId = id;
        // SDL gives finger positions as fractions of the window, so pixels are divided by the
        // drawable size: x = 240 of 480 becomes 0.5, y = 80 of 320 becomes 0.25.
        e.tfinger.x = x / static_cast<float>(m->video.drawable_w);
        e.tfinger.y = y / static_cast<float>(m->video.drawable_h);
        e.tfinger.pressure = 1.0f;
        // A result of 1 means the event was queued; 0 would mean an event filter dropped it.
        // Nothing reacts until the next poll_input().
        ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
    }
    // The total counts every event so far and the ring keeps the latest ones, so the newest sits
    // at (total - 1) modulo the ring size. At least one event must have been recorded. The copy
    // stays valid when the ring moves on.
    static TouchPointerEvent newest_event() {
        const TouchInput& t = TouchInput::instance();
        return t.event_ring_entry((t.events_total() - 1) % TouchInput::kEventRing);
    }
    static TouchGesture newest_gesture() {
        const TouchInput& t = TouchInput::instance();
        return t.gesture_ring_entry((t.gestures_total() - 1) % TouchInput::kGestureRing);
    }

    quenlo_test::ScratchDir dir_;
    std::unique_ptr<XvfbServer> xvfb_;
    std::string saved_display_, saved_driver_;
    HostWindow window;
    HostWindow::Impl* m = nullptr;
    SettingsMenu* menu = nullptr;
};

TEST_F(WindowTouchTest, FingersOnThePadPressItsKeysAndSlideBetweenButtons) {
    m->pad.touch_controls = 1;
    m->pad.pad_visible = 1;
    const PadLayout pad = compute_pad_layout(*m);
    ASSERT_EQ(m->video.drawable_w, 480);
    ASSERT_EQ(m->video.drawable_h, 320);
    const float r = pad.dpad_radius;
    // A pressed key clears its bit and 0x3FF means none: A clears bit 0 (0x3FE), Up bit 6 (0x3BF),
    // L bit 9 (0x1FF). Screen y grows downwards, so the diagonal with equal offsets resolves to
    // Down, 0x37F. An offset of 0.1 of the radius is too small to press anything.
    struct Case {
        const char* name;
        float x, y;
        std::uint16_t keys;
    } cases[] = {
        {"A", pad.a_x, pad.a_y, 0x3FE},
        {"B", pad.b_x, pad.b_y, 0x3FD},
        {"d-pad up", pad.dpad_x, pad.dpad_y - 0.8f * r, 0x3BF},
        {"d-pad right", pad.dpad_x + 0.8f * r, pad.dpad_y, 0x3EF},
        {"d-pad diagonal goes vertical", pad.dpad_x + 0.5f * r, pad.dpad_y + 0.5f * r, 0x37F},
        {"dead zone", pad.dpad_x + 0.1f * r, pad.dpad_y, 0x3FF},
        {"Start", pad.start.x + pad.start.w / 2, pad.start.y + pad.start.h / 2, 0x3F7},
        {"L", pad.l.x + 1, pad.l.y + 1, 0x1FF},
    };
    for (const Case& c : cases) {
        finger(SDL_FINGERDOWN, 5, c.x, c.y);
        EXPECT_EQ(window.poll_input().keys, c.keys) << c.name;
        finger(SDL_FINGERUP, 5, c.x, c.y);
        EXPECT_EQ(window.poll_input().keys, 0x3FF) << c.name << " released";
    }

    // One finger slides from A onto B: the pressed bit moves with it.
    finger(SDL_FINGERDOWN, 9, pad.a_x, pad.a_y);
    EXPECT_EQ(window.poll_input().keys, 0x3FE);
    finger(SDL_FINGERMOTION, 9, pad.b_x, pad.b_y);
    EXPECT_EQ(window.poll_input().keys, 0x3FD);
    finger(SDL_FINGERUP, 9, pad.b_x, pad.b_y);
    EXPECT_EQ(window.poll_input().keys, 0x3FF);

    // Ten fingers on A take every slot; an eleventh, on B, is ignored.
    for (int id = 100; id < 110; ++id) finger(SDL_FINGERDOWN, id, pad.a_x, pad.a_y);
    finger(SDL_FINGERDOWN, 110, pad.b_x, pad.b_y);
    // Had the eleventh finger been taken, B's bit would be cleared as well and this would read
    // 0x3FC.
    EXPECT_EQ(window.poll_input().keys, 0x3FE);
    // Lifts all eleven, including the finger that never got a slot; its release must not disturb
    // the others.
    for (int id = 100; id <= 110; ++id) finger(SDL_FINGERUP, id, pad.a_x, pad.a_y);
    EXPECT_EQ(window.poll_input().keys, 0x3FF);
    // Checked directly because the key bits alone can't reveal a slot that is still held but
    // presses nothing.
    for (const PadSlot& slot : m->pad.pad_slots) EXPECT_EQ(slot.active, 0);
}

TEST_F(WindowTouchTest, PositionsOutsideTheWindowOrNotNumbersPressNothingAndStillRelease) {
    m->pad.touch_controls = 1;
    m->pad.pad_visible = 1;
    window.set_touch_policy(true, 0, true, false);
    present();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        float x, y;  // drawable pixels
    } cases[] = {
        {"left of the window", -500, 100}, {"far below", 100, 1e9f}, {"NaN", nan, nan}, {"infinite", inf, -inf}};
    for (const Case& c : cases) {
        const std::uint64_t events = TouchInput::instance().events_total();
        finger(SDL_FINGERDOWN, 3, c.x, c.y);
        EXPECT_EQ(window.poll_input().keys, 0x3FF) << c.name;
        finger(SDL_FINGERUP, 3, c.x, c.y);
        window.poll_input();
        for (const PadSlot& slot : m->pad.pad_slots) EXPECT_EQ(slot.active, 0) << c.name;
        // Exactly one down and one up must arrive: dropping the release of a badly placed finger
        // would leave its pointer active.
        ASSERT_EQ(TouchInput::instance().events_total(), events + 2) << c.name;
        const TouchPointerEvent e = newest_event();
        // NaN fails every ordered comparison, so it can slip through a clamp built from < and >;
        // it needs this check of its own.
        EXPECT_TRUE(std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.vx) && std::isfinite(e.vy)) << c.name;
        // SDL itself holds positions to the window; whoever clamps, the
        // manager sees a point on the drawable.
        EXPECT_GE(e.x, 0.0f) << c.name;
        EXPECT_LE(e.x, 480.0f) << c.name;
        EXPECT_GE(e.y, 0.0f) << c.name;
        EXPECT_LE(e.y, 320.0f) << c.name;
    }
    EXPECT_TRUE(TouchInput::instance().active_pointers().empty());
}

TEST_F(WindowTouchTest, OtherTouchesReachTheTouchManagerInViewPixels) {
    window.set_touch_policy(true, 0, false, false);
    present();  // the touch layout is handed over with every presented frame
    const TouchLayout layout = TouchInput::instance().layout();
    EXPECT_EQ(layout.drawable_w, 480);
    EXPECT_EQ(layout.layout_w, 480);
    EXPECT_EQ(layout.view_w, 240);
    EXPECT_EQ(layout.view_h, 160);
    EXPECT_FLOAT_EQ(layout.px_per_mm, window.px_per_mm());

    const std::uint64_t before = TouchInput::instance().events_total();
    const std::uint64_t gestures = TouchInput::instance().gestures_total();
    // Bit 40 lies above the 31 bits that are kept, so the pointer is expected to come out as plain
    // 0x12345.
    const SDL_FingerID id = (SDL_FingerID{1} << 40) | 0x12345;  // only the low 31 bits name the pointer
    finger(SDL_FINGERDOWN, id, 240, 80);
    window.poll_input();
    ASSERT_EQ(TouchInput::instance().events_total(), before + 1);
    TouchPointerEvent e = newest_event();
    EXPECT_EQ(e.phase, TouchPhase::down);
    EXPECT_EQ(e.source, TouchSource::finger);
    EXPECT_EQ(e.pointer, 0x12345);
    EXPECT_NEAR(e.x, 240.0f, 0.01f);
    EXPECT_NEAR(e.y, 80.0f, 0.01f);
    // The view is drawn at twice its size, so drawable (240, 80) is view (120, 40). The small
    // tolerance covers the trip through SDL's fractions.
    EXPECT_NEAR(e.vx, 120.0f, 0.01f);
    EXPECT_NEAR(e.vy, 40.0f, 0.01f);
    EXPECT_EQ(e.in_view, 1);
    finger(SDL_FINGERUP, id, 240, 80);
    window.poll_input();
    e = newest_event();
    EXPECT_EQ(e.phase, TouchPhase::up);
    ASSERT_EQ(TouchInput::instance().gestures_total(), gestures + 1);
    EXPECT_EQ(newest_gesture().kind, GestureKind::tap);
    EXPECT_EQ(newest_gesture().pointer, 0x12345);
}

TEST_F(WindowTouchTest, TouchPolicySetsClaimsAndTheLongPressTime) {
    // Claims take effect only while the game takes touch: the last row passes 0x02 but gets 0,
    // which also shows that the 0x20 of the row before is gone. An active 0x02 claim shortens the
    // long press from 650 to 450 ms; the tap time stays at 350.
    struct Case {
        bool game;
        std::uint32_t claims;
        std::uint32_t want_claims;
        std::uint32_t long_press;
    } cases[] = {
        {true, 0x02, 0x02, 450},
        {true, 0x20, 0x20, 650},
        {false, 0x02, 0, 650},
    };
    for (const Case& c : cases) {
        window.set_touch_policy(c.game, c.claims, false, false);
        EXPECT_EQ(TouchInput::instance().claims(), c.want_claims);
        EXPECT_EQ(TouchInput::instance().gesture_config().tap_ms, 350u);
        EXPECT_EQ(TouchInput::instance().gesture_config().long_press_ms, c.long_press);
    }
}

TEST_F(WindowTouchTest, ThreeFingerTapOpensTheMenuAndSwallowsTheNextTouches) {
    attach_menu();
    window.set_touch_policy(true, 0, false, false);
    present();
    // The fingers land at x = 120, 140 and 160. All six events are queued before the single poll,
    // which must recognise the tap and open the menu in one pass.
    for (int id = 1; id <= 3; ++id) finger(SDL_FINGERDOWN, id, 100.0f + 20 * id, 100);
    for (int id = 1; id <= 3; ++id) finger(SDL_FINGERUP, id, 100.0f + 20 * id, 100);
    const HostInput in = window.poll_input();
    EXPECT_TRUE(settings_menu_is_open(menu));
    EXPECT_EQ(in.keys, 0x3FF);
    EXPECT_EQ(newest_gesture().kind, GestureKind::three_finger_tap);
    EXPECT_EQ(newest_gesture().fingers, 3);
    // No finger was down: the next 250 ms of touch go nowhere.
    EXPECT_EQ(m->menu.swallow_fingers, 0);
    EXPECT_NE(m->menu.swallow_until, 0u);
    // Read after the menu has opened, so an unchanged total shows that the quick tap below never
    // reached the touch manager.
    const std::uint64_t before = TouchInput::instance().events_total();
    finger(SDL_FINGERDOWN, 7, 200, 100);
    finger(SDL_FINGERUP, 7, 200, 100);
    window.poll_input();
    EXPECT_EQ(TouchInput::instance().events_total(), before);
}

TEST_F(WindowTouchTest, LongPressOpensTheMenuAndTheHeldFingerStaysSwallowed) {
    attach_menu();
    window.set_touch_policy(true, 0, false, false);
    m->pad.touch_controls = 1;
    m->pad.pad_visible = 1;
    present();
    const PadLayout pad = compute_pad_layout(*m);
    finger(SDL_FINGERDOWN, 1, pad.a_x, pad.a_y);  // a pad finger, held into the menu
    finger(SDL_FINGERDOWN, 2, 240, 80);           // the long press
    EXPECT_EQ(window.poll_input().keys, 0x3FE);
    const auto start = std::chrono::steady_clock::now();
    // No more events are pushed, so the long press has to come from time passing between polls.
    // The 3 second limit turns a gesture that never comes into a failed assertion instead of a
    // hang.
    while (!settings_menu_is_open(menu) && std::chrono::steady_clock::now() - start < std::chrono::seconds(3)) {
        window.poll_input();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(settings_menu_is_open(menu));
    // The clock starts only after the poll that registered the finger, so the wait can measure
    // slightly under the full time. 600 ms allows for that and still rules out the 450 ms setting.
    EXPECT_GE(waited, std::chrono::milliseconds(600));  // 650 ms: the game does not claim long presses
    // The long press, then its cancel as the menu takes the fingers.
    const TouchInput& touch = TouchInput::instance();
    EXPECT_EQ(touch.gesture_ring_entry((touch.gestures_total() - 2) % TouchInput::kGestureRing).kind,
              GestureKind::long_press);
    EXPECT_EQ(newest_gesture().kind, GestureKind::cancel);
    // Both held fingers count, the one on the pad as well as the one that made the long press.
    EXPECT_EQ(m->menu.swallow_fingers, 2);
    for (const PadSlot& slot : m->pad.pad_slots) EXPECT_EQ(slot.active, 0);
    // Finger 1 is still down on A, yet the game must no longer see the key once the menu has taken
    // over.
    EXPECT_EQ(window.poll_input().keys, 0x3FF);
    EXPECT_TRUE(TouchInput::instance().active_pointers().empty());  // cancelled

    // Both fingers lift: swallowed, then 250 ms more.
    const std::uint64_t before = TouchInput::instance().events_total();
    finger(SDL_FINGERUP, 1, pad.a_x, pad.a_y);
    finger(SDL_FINGERUP, 2, 240, 80);
    window.poll_input();
    EXPECT_EQ(m->menu.swallow_fingers, 0);
    EXPECT_NE(m->menu.swallow_until, 0u);
    // The manager has already cancelled these pointers, so passing on their releases would report
    // an end for touches it no longer tracks.
    EXPECT_EQ(TouchInput::instance().events_total(), before);
}

TEST_F(WindowTouchTest, BackKeyAndMouseButtonsBecomeGestures) {
    attach_menu();
    window.set_touch_policy(true, 0x20, false, true);  // the game owns back gestures; mouse emulation on
    present();
    // The row that opens the menu comes last: nothing in the loop closes it again, so any later
    // row expecting a closed menu would fail.
    struct Case {
        const char* name;
        Uint32 type;
        int code;  // key or mouse button
        GestureKind kind;
        int fingers;
        TouchSource source;
        bool opens;
    } cases[] = {
        {"back key, claimed by the game", SDL_KEYDOWN, SDLK_AC_BACK, GestureKind::back, 1, TouchSource::finger, false},
        {"backspace with mouse emulation", SDL_KEYDOWN, SDLK_BACKSPACE, GestureKind::back, 1, TouchSource::finger,
         false},
        {"right button", SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, GestureKind::two_finger_tap, 2, TouchSource::mouse,
         false},
        {"middle button", SDL_MOUSEBUTTONDOWN, SDL_BUTTON_MIDDLE, GestureKind::three_finger_tap, 3, TouchSource::mouse,
         true},
    };
    for (const Case& c : cases) {
        const std::uint64_t before = TouchInput::instance().gestures_total();
        SDL_Event e{};
        e.type = c.type;
        // SDL_Event is a union in which the key and button data share storage, so only the member
        // that matches the type is filled in.
        if (c.type == SDL_KEYDOWN) {
            e.key.state = SDL_PRESSED;
            e.key.keysym.sym = c.code;
            e.key.keysym.scancode = SDL_GetScancodeFromKey(c.code);
        } else {
            e.button.button = static_cast<Uint8>(c.code);
            e.button.state = SDL_PRESSED;
            // Mouse events carry whole window pixels, not fractions like fingers. At half scale
            // (120, 40) becomes (60, 20) in the view.
            e.button.x = 120;
            e.button.y = 40;
        }
        SDL_PushEvent(&e);
        window.poll_input();
        // The press alone must yield exactly one gesture; no matching release is ever pushed.
        ASSERT_EQ(TouchInput::instance().gestures_total(), before + 1) << c.name;
        const TouchGesture g = newest_gesture();
        EXPECT_EQ(g.kind, c.kind) << c.name;
        EXPECT_EQ(g.fingers, c.fingers) << c.name;
        EXPECT_EQ(g.source, c.source) << c.name;
        if (c.source == TouchSource::mouse) {
            // Window and drawable are both 480 x 320: the view is at half scale.
            EXPECT_NEAR(g.drawable_x, 120.0f, 0.01f) << c.name;
            EXPECT_NEAR(g.x, 60.0f, 0.01f) << c.name;
            EXPECT_NEAR(g.start_y, 20.0f, 0.01f) << c.name;
            EXPECT_EQ(g.start_in_view, 1) << c.name;
        }
        EXPECT_EQ(settings_menu_is_open(menu), c.opens) << c.name;
    }
}

}  // namespace
}  // namespace corvantel
