// The view mode chosen on the settings page, through the settings state the
// session owns, on SDL's dummy video driver: the fixed views' geometry as a
// table, the resize-driven mode handed to the window, a change that waits
// while no window exists, the game's view-geometry callback told every
// applied geometry (and at the start and every frame start), and the touch
// layout of a session without a window.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "gba/console/console.h"
#include "host/session/replay_hooks.h"
#include "host/session/session_menu.h"
#include "host/session/session_state.h"
#include "host/session/session_video.h"
#include "host/touch/touch_input.h"
#include "host/window/host_window_detail.h"
#include "runtime/scheduler/scheduler.h"
#include "support/env_guard.h"

namespace {

using corvantel::RunOptions;
using corvantel::Session;
using corvantel::ViewGeometry;

// Drives a session's view mode the way the settings page does and checks that the PPU margins, the
// window, the host frame and the game's callback all agree on the result. A choice only marks the
// settings state as changed; refresh_view_geometry then applies it and clears the mark, or leaves
// it while the window is inactive. The callback's reports collect in this global list, which
// outlives a test and so must be emptied before each count. Later tests apply a geometry directly
// or arm the frame-start and touch hooks, which are process-wide and have to be cleared again.
std::vector<ViewGeometry> g_seen;
// Stores a copy, so the entries can be checked after the callback has returned. The hook receives
// nothing but the geometry, which is why the list is a global.
void record_geometry(const ViewGeometry* g) { g_seen.push_back(*g); }
// Gives the same answer for any record. The tests only need its address, as a non-null hook that
// makes the session a touch game.
std::uint16_t no_touch_keys(const corvantel::TouchFrameRecord*) { return 0x3FF; }

// The item that choose() writes through. In these tests 0 is the console view, 1 the wide view and
// 2 the resize-driven view.
const corvantel::SettingsItem kViewMode{
    "display.view_mode", "Display", "View", "", corvantel::kSettingsChoice, 0, 2, 1, nullptr, 0, nullptr};

class SessionViewModeTest : public testing::Test {
protected:
    void SetUp() override {
        // Both drivers must be set before make() creates the window, because SDL picks its driver
        // when it is initialised.
        env_.set("SDL_VIDEODRIVER", "dummy");
        env_.set("SDL_AUDIODRIVER", "dummy");
        g_seen.clear();
    }
    void TearDown() override {
        // The hook is process-wide and may refer to the session, so it goes before the session
        // does, and also when a test made none.
        runtime_set_frame_start_hook(nullptr);
        if (session_) {
            // The menu is detached while the window and the session it is attached to still exist;
            // only then is the window shut down.
            corvantel::detach_settings_menu(*session_);
            session_->window.window.shutdown();
            session_->window.active = false;
            // The published geometry is process-wide: back to the console's view.
            session_->ppu->set_margins(0, 0, 0, 0);
            // Publishing reads the margins just set to zero, so it has to follow set_margins and
            // come before the session is destroyed.
            corvantel::publish_view_geometry(*session_);
        }
        session_.reset();
    }

    // Builds a session from options_, with a dummy window and the settings menu on request. A
    // second call in one test destroys the first session, so references from the earlier call end
    // there. When the window cannot be created the session comes back with window.active false and
    // no menu attached here, and callers must test for that and skip.
    Session& make(bool window) {
        session_ = std::make_unique<Session>(options_);
        Session& s = *session_;
        s.console = std::make_unique<gba::Console>();
        // Both pointers lead into the console that the session owns, so they are valid only as
        // long as it is.
        s.bus = &s.console->bus();
        s.ppu = &s.console->ppu();
        s.config.quiet = 1;
        if (window) {
            testing::internal::CaptureStderr();
            const bool ok = s.window.window.create(1, 240, 160, "view test", nullptr, false, false, false, true);
            testing::internal::GetCapturedStderr();
            if (!ok) return s;
            s.window.active = true;
            corvantel::attach_settings_menu(s);
        }
        return s;
    }

    // Only records the choice; nothing is applied until refresh_view_geometry runs. It goes
    // through the menu's state and therefore needs a session made with a window.
    bool choose(Session& s, std::int32_t mode) {
        return corvantel::settings_set_int(&s.window.menu->state, &kViewMode, mode);
    }

    // Declared before session_ and so destroyed after it. The table test changes it after make()
    // and expects the session to follow, so the session has to see this object and not a copy.
    RunOptions options_;
    EnvGuard env_;
    std::unique_ptr<Session> session_;
};

TEST_F(SessionViewModeTest, FixedViewsFromTheSettingsPage) {
    struct Case {
        const char* name;
        std::uint16_t max_view_width;
        std::int32_t mode;
        bool changed;
        std::int32_t left, right;
    };
    // The rows share one session and depend on their order, since changed compares with the row
    // before. The wide view takes the smaller of 284 and the limit: 284 - 240 = 44 gives 22 and
    // 22, while 261 - 240 = 21 gives 10 and 11, the odd column going right. A limit of 240 counts
    // as a change only because 261 came before it.
    const Case cases[] = {
        {"wide view of a 480 limit stops at 284", 480, 1, true, 22, 22},
        {"back to the console view", 480, 0, true, 0, 0},
        {"the same view again changes nothing", 480, 0, false, 0, 0},
        {"a limit below 284", 261, 1, true, 10, 11},
        {"a limit of 240", 240, 1, true, 0, 0},
        {"no limit", 0, 1, false, 0, 0},
        {"an unknown mode is the console view", 480, 7, false, 0, 0},
    };
    options_.view_geometry_hook = &record_geometry;
    Session& s = make(true);
    if (!s.window.active) GTEST_SKIP() << "no window on this video driver";
    ASSERT_TRUE(s.window.menu);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        options_.max_view_width = c.max_view_width;
        // Emptied for each row, so the count below belongs to this refresh alone.
        g_seen.clear();
        ASSERT_TRUE(choose(s, c.mode));
        EXPECT_EQ(corvantel::refresh_view_geometry(s), c.changed);
        // The request is used up even when the geometry stays the same; otherwise it would be
        // pending again at the next refresh.
        EXPECT_EQ(s.window.menu->state.view_mode_changed, 0);
        EXPECT_FALSE(s.resize_view_active);
        EXPECT_EQ(s.ppu->margin_left, c.left);
        EXPECT_EQ(s.ppu->margin_right, c.right);
        EXPECT_EQ(s.ppu->margin_top, 0);
        EXPECT_EQ(s.ppu->margin_bottom, 0);
        const std::int32_t width = 240 + c.left + c.right;
        EXPECT_EQ(s.window.window.impl->video.source_width, width);
        EXPECT_EQ(s.window.window.impl->video.view_margins[0], c.left);
        EXPECT_EQ(s.window.window.impl->video.view_margins[1], c.right);
        // Three bytes per pixel: a width of 284 needs 284 x 160 x 3 = 136320 bytes, and the buffer
        // has to follow the width back down as well.
        EXPECT_EQ(s.window.host_frame.size(), std::size_t(width) * 160 * 3);
        EXPECT_EQ(s.config.view_width, width);
        // The callback hears of every applied geometry, and only of those.
        ASSERT_EQ(g_seen.size(), c.changed ? 1u : 0u);
        // Without a change nothing was reported, and g_seen[0] would read past the end of an empty
        // list.
        if (!c.changed) continue;
        const ViewGeometry& g = g_seen[0];
        EXPECT_EQ(g.frame, s.ppu->frame_count);
        EXPECT_EQ(g.width, static_cast<std::uint32_t>(width));
        EXPECT_EQ(g.left, static_cast<std::uint32_t>(c.left));
        EXPECT_EQ(g.right, static_cast<std::uint32_t>(c.right));
        EXPECT_EQ(g.height, 160u);
        EXPECT_EQ(g.top, 0u);
        EXPECT_EQ(g.bottom, 0u);
        // Compares addresses: the callback is given the bus's own registers and not a copy of
        // them.
        EXPECT_EQ(g.io_registers, s.bus->io.regs);
        EXPECT_EQ(g.io_registers_size, 1024u);
        EXPECT_EQ(g.guest_steps, g_runtime_state_generation);
    }
}

TEST_F(SessionViewModeTest, ResizeDrivenModeGoesToTheWindowAndLeavesWithTheNextChoice) {
    options_.max_view_width = 480;
    options_.max_resize_width = 480;
    Session& s = make(true);
    if (!s.window.active) GTEST_SKIP() << "no window on this video driver";
    ASSERT_TRUE(choose(s, 2));
    corvantel::refresh_view_geometry(s);
    EXPECT_TRUE(s.resize_view_active);
    EXPECT_EQ(s.window.window.impl->video.resize_driven, 1);
    // Handing the mode to the window also uses up the request, as applying a fixed view does.
    EXPECT_EQ(s.window.menu->state.view_mode_changed, 0);
    ASSERT_TRUE(choose(s, 1));
    EXPECT_TRUE(corvantel::refresh_view_geometry(s));
    EXPECT_FALSE(s.resize_view_active);
    EXPECT_EQ(s.window.window.impl->video.resize_driven, 0);
    // 240 + 22 + 22: the fixed wide view is back, and no width from the resize-driven mode
    // remains.
    EXPECT_EQ(s.ppu->row_width(), 284u);
}

TEST_F(SessionViewModeTest, AChangeWaitsWhileTheWindowIsClosed) {
    options_.max_view_width = 480;
    Session& s = make(true);
    if (!s.window.active) GTEST_SKIP() << "no window on this video driver";
    ASSERT_TRUE(choose(s, 1));
    // Only the flag is cleared and the window object stays, so the test can set it again below
    // without creating a new one.
    s.window.active = false;
    EXPECT_FALSE(corvantel::refresh_view_geometry(s));
    EXPECT_EQ(s.window.menu->state.view_mode_changed, 1) << "the change is kept";
    EXPECT_EQ(s.ppu->row_width(), 240u);
    s.window.active = true;
    // No new choice is made here: the request kept from before is what gets applied.
    EXPECT_TRUE(corvantel::refresh_view_geometry(s));
    EXPECT_EQ(s.ppu->row_width(), 284u);
}

TEST_F(SessionViewModeTest, WithoutAWindowATouchGameGetsTheViewAtScaleFour) {
    options_.touch_policy_hook = &no_touch_keys;
    options_.view_geometry_hook = &record_geometry;
    Session& s = make(false);
    // The values are width, left, right, height, top and bottom, and they must add up: 240 + 20 +
    // 28 = 288 and 160 + 6 + 10 = 176. All four margins differ, so a swapped pair would show in
    // the layout.
    ASSERT_TRUE(corvantel::apply_view_geometry(s, {288, 20, 28, 176, 6, 10}));
    const corvantel::TouchLayout l = corvantel::TouchInput::instance().layout();
    EXPECT_EQ(l.view_w, 288);
    EXPECT_EQ(l.view_h, 176);
    // Without a window there is no real drawable, so its size is the view times the scale of 4:
    // 1152 x 704, filled by the layout from corner to corner.
    EXPECT_EQ(l.drawable_w, 4 * 288);
    EXPECT_EQ(l.drawable_h, 4 * 176);
    EXPECT_EQ(l.layout_x, 0);
    EXPECT_EQ(l.layout_y, 0);
    EXPECT_EQ(l.layout_w, 4 * 288);
    EXPECT_EQ(l.layout_h, 4 * 176);
    EXPECT_EQ(l.scale, 4);
    EXPECT_EQ(l.margin_left, 20u);
    EXPECT_EQ(l.margin_right, 28u);
    EXPECT_EQ(l.margin_top, 6u);
    EXPECT_EQ(l.margin_bottom, 10u);
    EXPECT_FLOAT_EQ(l.px_per_mm, 16.0f);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].width, 288u);
    EXPECT_EQ(g_seen[0].height, 176u);
    EXPECT_EQ(g_seen[0].top, 6u);
    EXPECT_EQ(g_seen[0].bottom, 10u);
}

// The frame-start hook exists for a game with a view-geometry callback even
// without cheats: the callback hears the geometry once at arming and at every
// frame start after it, with the frame counter of that moment.
TEST_F(SessionViewModeTest, TheGeometryCallbackHearsTheStartAndEachFrameStart) {
    Session& plain = make(false);
    // Clears whatever hook may be left in the process, so that the check below sees only what
    // arming does.
    runtime_set_frame_start_hook(nullptr);
    corvantel::arm_frame_start_hook(plain, false);
    EXPECT_FALSE(g_runtime_frame_start_hook) << "no cheats and no callback: no hook";

    options_.view_geometry_hook = &record_geometry;
    Session& s = make(false);
    s.ppu->set_margins(24, 24, 0, 0);
    corvantel::arm_frame_start_hook(s, false);
    ASSERT_EQ(g_seen.size(), 1u);
    ASSERT_TRUE(g_runtime_frame_start_hook);
    // No frame is run here; the counter is set by hand and the hook called directly, which ties
    // each report to a known frame number.
    s.ppu->frame_count = 7;
    g_runtime_frame_start_hook();
    s.ppu->frame_count = 8;
    g_runtime_frame_start_hook();
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[1].frame, 7u);
    EXPECT_EQ(g_seen[2].frame, 8u);
    // Includes the report made at arming, so the first one must already carry the margins of 24:
    // 240 + 24 + 24 = 288.
    for (const ViewGeometry& g : g_seen) {
        EXPECT_EQ(g.width, 288u);
        EXPECT_EQ(g.left, 24u);
        EXPECT_EQ(g.right, 24u);
        EXPECT_EQ(g.height, 160u);
    }
}

// A touch game's session says its touch policy once it is armed, and that
// the touch keys wait while an input trace is replayed.
TEST_F(SessionViewModeTest, ATouchGameSaysItsTouchPolicyWhenArmed) {
    struct Case {
        const char* what;
        bool hook;
        bool quiet;
        // Null removes the variable while an empty string sets it to nothing; both must count as
        // no replay.
        const char* replay;  // CORVANTEL_INPUT_REPLAY, or null
        const char* line;
    };
    const Case cases[] = {
        {"touch game", true, false, nullptr, "touch_policy=ENABLED claims=0x25\n"},
        {"while replaying", true, false, "keys.txt", "touch_policy=ENABLED claims=0x25 (suspended: input replay)\n"},
        {"an empty replay name replays nothing", true, false, "", "touch_policy=ENABLED claims=0x25\n"},
        {"quiet", true, true, nullptr, ""},
        {"no touch hook", false, false, nullptr, ""},
    };
    for (const Case& c : cases) {
        // Starts each row from default options, so the touch hook of an earlier row does not reach
        // the last one, which must have none.
        options_ = RunOptions{};
        options_.touch_claims = 0x25;
        if (c.hook) options_.touch_policy_hook = &no_touch_keys;
        Session& s = make(false);
        s.config.quiet = c.quiet ? 1 : 0;
        if (c.replay) env_.set("CORVANTEL_INPUT_REPLAY", c.replay);
        else env_.unset("CORVANTEL_INPUT_REPLAY");
        testing::internal::CaptureStdout();
        corvantel::arm_touch_keys(s);
        // Compares the whole captured output, so the rows with an empty line prove that nothing at
        // all is printed.
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.what;
        // TearDown does not clear this process-wide hook, so each row does, before the next make()
        // destroys the session it was armed for.
        runtime_set_vblank_hook(nullptr);
    }
}

}  // namespace
