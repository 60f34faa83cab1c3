// The ZUB_SCRIPT debug script: its parsing and its commands' events (SDL
// events without a display), and a small frame loop on a private Xvfb server
// whose frames the "shot:" command writes as PNG files that Pillow decodes.
#include <SDL.h>
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/xvfb_gl_window.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/profiles/console_profiles.h"
#include "launcher/records/launcher_records.h"
#include "launcher/script/launcher_script.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::ScratchDir;

// Zeroes every byte after construction, so no default member initialiser counts, which holds only
// while LauncherModel is a type memset may clear. view then gets -1, because 0 could pass for a
// chosen view: a test that still finds -1 knows that no command set it.
std::unique_ptr<LauncherModel> zero_model() {
    auto m = std::make_unique<LauncherModel>();
    std::memset(m.get(), 0, sizeof *m);
    m->view = -1;
    return m;
}

// Loads `script`; the load line it printed.
std::string load(const char* script) {
    // A null script removes the variable, while "" sets it to an empty value. The two are
    // different states of the environment, and the tests cover both.
    if (script != nullptr) {
        setenv("ZUB_SCRIPT", script, 1);
    } else {
        unsetenv("ZUB_SCRIPT");
    }
    // gtest allows one stderr capture at a time, so no test may call load() between its own
    // CaptureStderr and GetCapturedStderr.
    testing::internal::CaptureStderr();
    launcher_script_load();
    return testing::internal::GetCapturedStderr();
}

// Takes everything off SDL's queue in the order it was posted. Tests use it both to collect the
// events of a tick and to throw away leftovers.
std::vector<SDL_Event> drain() {
    std::vector<SDL_Event> events;
    SDL_Event e;
    while (SDL_PollEvent(&e)) events.push_back(e);
    return events;
}

class ScriptTest : public ::testing::Test {
protected:
    // SDL starts once for the whole suite, so its event queue is shared by the tests and each one
    // has to begin by emptying it.
    static void SetUpTestSuite() {
        // Video (the dummy driver) carries the key map that names the keys.
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }
    // Events left by SDL's start or by the previous test would otherwise be counted among this
    // test's own.
    void SetUp() override { drain(); }
    // The script's state lives outside the fixture. Loading with the variable unset makes it
    // inactive, so an unfinished script does not run on into the next test.
    void TearDown() override { load(nullptr); }

    // Steps until the script asks to quit; the ticks it took (at most 1000).
    int ticks_to_quit() {
        // Counting starts at 1 and the quitting tick is included, so "quit" alone gives 1. A
        // script that never quits gives -1, which matches no expected count.
        for (int tick = 1; tick <= 1000; ++tick) {
            if (launcher_script_tick(&platform, model.get()) == 1) return tick;
        }
        return -1;
    }

    // Value-initialised and never opened: these tests run the script with no window at all.
    LauncherPlatform platform{};
    std::unique_ptr<LauncherModel> model = zero_model();
};

TEST_F(ScriptTest, WithoutTheVariableNothingRuns) {
    EXPECT_EQ(load(nullptr), "");
    EXPECT_FALSE(launcher_script_state().active);
    EXPECT_EQ(launcher_script_tick(&platform, model.get()), 0);
    EXPECT_EQ(model->exit_action, 0);
    EXPECT_EQ(load(""), "");
    // Pieces that are empty or only blanks are not commands, so this script counts as none: no
    // load line is printed and nothing becomes active.
    EXPECT_EQ(load(";;; ;"), "");
    EXPECT_FALSE(launcher_script_state().active);
}

TEST_F(ScriptTest, SplittingAndTheCommandLimit) {
    // Blank pieces are dropped and do not count. " ; ;wait:1;;;wait:2; " splits into seven pieces,
    // of which only the two waits are left.
    const struct {
        std::string script;
        int count;
    } cases[] = {
        {";;  settings", 1},
        {"quit", 1},
        {"view:dashboard;wait:3;shot:a.png;quit", 4},
        {" ; ;wait:1;;;wait:2; ", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load(c.script.c_str()), "[dbg] script: " + std::to_string(c.count) + " commands\n") << c.script;
        EXPECT_EQ(launcher_script_state().command_count, c.count);
    }
    std::string seventy;
    // Each command takes 9 bytes, 630 in all, so it is the limit on commands that cuts this script
    // and not the limit on bytes. The last one kept is number 63, which selects player 63 % 8 = 7.
    // Had all 70 run, the player would be 69 % 8 = 5.
    for (int i = 0; i < 70; ++i) seventy += "player:" + std::to_string(i % 8) + ";";
    EXPECT_EQ(load(seventy.c_str()), "[dbg] script: 64 commands\n");
    // 64 commands run, then the exhausted script quits.
    EXPECT_EQ(ticks_to_quit(), 65);
    EXPECT_EQ(launcher_script_state().next_command, 64);
    EXPECT_EQ(model->current_player, 63 % 8);
    // Running out of commands leaves the same exit action as an explicit quit.
    EXPECT_EQ(model->exit_action, 2);
}

TEST_F(ScriptTest, AScriptOver2047BytesKeepsItsStart) {
    std::string script = "player:3;";
    // "player:3;" takes 9 bytes and the blanks 3000, so the second player command starts far past
    // byte 2047 and is lost. What remains after the first separator is blank and adds no command.
    script += std::string(3000, ' ');
    script += ";player:5";
    EXPECT_EQ(load(script.c_str()), "[dbg] script: 1 commands\n");
    // The copy ends inside "quit", which becomes part of the long command.
    std::string cut = "wait:2;" + std::string(2038, 'x') + "quit";
    // "wait:2;" and the 2038 letters make 2045 bytes, so just "qu" of "quit" fits into the 2047.
    // The script has two commands, the second a long unknown word ending in "qu".
    load(cut.c_str());
    EXPECT_EQ(launcher_script_state().command_count, 2);
    // These two ticks are used up by wait:2, its own frame and one more. The third tick is the
    // first to reach the cut command, so only that one is captured.
    launcher_script_tick(&platform, model.get());
    launcher_script_tick(&platform, model.get());
    testing::internal::CaptureStderr();
    launcher_script_tick(&platform, model.get());  // the cut command is unknown
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[dbg] unknown command: xxx"), std::string::npos);
}

TEST_F(ScriptTest, TheFourCommandScriptQuitsAfterItsWait) {
    load("view:dashboard;wait:3;shot:a.png;quit");
    // view, three frames of waiting (the wait's own the first), the shot,
    // then quit on the sixth.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ticks_to_quit(), 6);
    // No window: the shot has no size and fails quietly.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(model->view, kLauncherViewDashboard);
    EXPECT_EQ(model->exit_action, 2);
    // The model's exit stops the script.
    EXPECT_EQ(launcher_script_tick(&platform, model.get()), 0);
}

TEST_F(ScriptTest, AWaitHoldsTheScriptForItsFramesCountingItsOwn) {
    // A wait holds for its number of frames but never for less than one, so 0, a negative number
    // and letters all behave like wait:1 and quit on the second tick. Waits in a row add up: 1 +
    // 1, then quit on the third. The last case has no quit and ends on tick 11, when the script is
    // exhausted after ten frames.
    const struct {
        const char* script;
        int frames;
    } cases[] = {
        {"wait:3;quit", 4},  {"wait:2;quit", 3}, {"wait:1;quit", 2},        {"wait:0;quit", 2},
        {"wait:-4;quit", 2}, {"wait:x;quit", 2}, {"wait:1;wait:1;quit", 3}, {"wait:10", 11},
    };
    for (const auto& c : cases) {
        load(c.script);
        // The previous case left its quit in the model, and a model that already has an exit
        // action stops the script. Without this reset the next case would never quit and would
        // return -1.
        model->exit_action = 0;
        EXPECT_EQ(ticks_to_quit(), c.frames) << c.script;
    }
}

TEST_F(ScriptTest, CommandsAndTheirEffects) {
    // An unknown view name or an empty one changes nothing and prints nothing. Player numbers are
    // held within 0 to 7, so 12 gives 7 and -1 gives 0, and letters count as 0. Sizes and clicks
    // that do not parse are dropped silently. A command word must match exactly, including its
    // case and with nothing after it, or it is reported as unknown.
    const struct {
        const char* command;
        std::int32_t view;
        std::int32_t player;
        const char* message;
    } cases[] = {
        {"view:settings", 1, 0, ""},
        {"view:controller", 2, 0, ""},
        {"view:assist_tools", 5, 0, ""},
        {"view:credits", 6, 0, ""},
        {"view:netplay_mode", 8, 0, ""},
        {"view:lobby", 7, 0, ""},
        {"view:mods", -1, 0, ""},
        {"view:", -1, 0, ""},
        {"player:12", -1, 7, ""},
        {"player:-1", -1, 0, ""},
        {"player:x", -1, 0, ""},
        {"size:0x600", -1, 0, ""},
        {"size:a", -1, 0, ""},
        {"click:a,b", -1, 0, ""},
        {"View:settings", -1, 0, "[dbg] unknown command: View:settings\n"},
        {"quit now", -1, 0, "[dbg] unknown command: quit now\n"},
        {"key:NoSuchKey", -1, 0, "[dbg] unknown key: NoSuchKey\n"},
    };
    for (const auto& c : cases) {
        model = zero_model();
        // A start value of 3 differs from the expected 7 and 0, so a player command that did
        // nothing would be noticed.
        model->current_player = 3;
        load(c.command);
        testing::internal::CaptureStderr();
        EXPECT_EQ(launcher_script_tick(&platform, model.get()), 0) << c.command;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.command;
        EXPECT_EQ(model->view, c.view) << c.command;
        // The player column means something only for the player commands. In the other rows it is
        // a filler 0, while the model keeps its 3.
        if (std::strncmp(c.command, "player:", 7) == 0) {
            EXPECT_EQ(model->current_player, c.player) << c.command;
        }
        // None of these commands may post an event, not even the bad key, click and size ones.
        EXPECT_TRUE(drain().empty()) << c.command;
        // The second tick finds the script exhausted and quits, which shows that a rejected
        // command still uses up its one tick and does not hold the script.
        EXPECT_EQ(launcher_script_tick(&platform, model.get()), 1) << c.command;
    }
}

TEST_F(ScriptTest, NetplayClearsTheAutostartMark) {
    // The mark starts set, so the 0 checked below can only come from the command.
    model->netplay_autostart = 1;
    load("view:netplay");
    launcher_script_tick(&platform, model.get());
    EXPECT_EQ(model->view, kLauncherViewNetplay);
    EXPECT_EQ(model->netplay_autostart, 0);
}

TEST_F(ScriptTest, CapturesStartFromTheScript) {
    model->profile = console_profile_by_id("gba");
    // Each command runs on its own tick, so the state is checked after each one. A button capture
    // keeps its slot in slot, a hotkey capture in hotkey_slot with the hotkey flag set.
    load("capbtn:4;caphk:17");
    launcher_script_tick(&platform, model.get());
    EXPECT_TRUE(model->capture.active);
    EXPECT_EQ(model->capture.slot, 4);
    launcher_script_tick(&platform, model.get());
    EXPECT_TRUE(model->capture.hotkey);
    EXPECT_EQ(model->capture.hotkey_slot, 17);
}

TEST_F(ScriptTest, KeyTextAndClickEvents) {
    load("key:escape;key:F5;text:0123456789012345678901234567890123456789;click:10.9,20.2");
    // A key's release comes one frame after its press: ImGui's SDL back end
    // would miss a press released within the same frame.
    launcher_script_tick(&platform, model.get());
    const std::vector<SDL_Event> first = drain();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].type, SDL_KEYDOWN);
    // Six ticks in all are enough for the four commands and the delayed key releases. The queue is
    // emptied only at the end, so the order of the events is what is checked from here on, not the
    // tick each one came on.
    for (int i = 0; i < 5; ++i) launcher_script_tick(&platform, model.get());
    std::vector<SDL_Event> e = first;
    for (const SDL_Event& rest : drain()) e.push_back(rest);
    // Two events for each key, one for the text and three for the click make eight. This has to be
    // an ASSERT because the lines below index up to e[7].
    ASSERT_EQ(e.size(), 8u);
    EXPECT_EQ(e[0].type, SDL_KEYDOWN);
    EXPECT_EQ(e[0].key.keysym.sym, SDLK_ESCAPE);
    EXPECT_EQ(e[0].key.keysym.scancode, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(e[0].key.state, SDL_PRESSED);
    EXPECT_EQ(e[1].type, SDL_KEYUP);
    EXPECT_EQ(e[1].key.state, SDL_RELEASED);
    EXPECT_EQ(e[2].key.keysym.sym, SDLK_F5);
    EXPECT_EQ(e[2].key.keysym.scancode, SDL_SCANCODE_F5);
    EXPECT_EQ(e[2].key.keysym.mod, KMOD_NONE);
    EXPECT_EQ(e[2].key.windowID, 0u);
    EXPECT_EQ(e[4].type, SDL_TEXTINPUT);
    // SDL's text event holds 32 bytes with the closing zero, so it carries the first 31 of the 40
    // characters. The script's own buffer, checked next, still has all 40.
    EXPECT_STREQ(e[4].text.text, "0123456789012345678901234567890");
    EXPECT_EQ(std::string(launcher_script_state().text_buffer).size(), 40u);
    EXPECT_EQ(e[5].type, SDL_MOUSEMOTION);
    // Fractions are cut off, not rounded: 10.9 becomes 10 and 20.2 becomes 20.
    EXPECT_EQ(e[5].motion.x, 10);
    EXPECT_EQ(e[5].motion.y, 20);
    EXPECT_EQ(e[6].type, SDL_MOUSEBUTTONDOWN);
    EXPECT_EQ(e[6].button.button, 1);
    EXPECT_EQ(e[6].button.state, SDL_PRESSED);
    EXPECT_EQ(e[6].button.clicks, 1);
    EXPECT_EQ(e[7].type, SDL_MOUSEBUTTONUP);
    EXPECT_EQ(e[7].button.state, SDL_RELEASED);
    EXPECT_EQ(e[7].button.x, 10);
}

TEST_F(ScriptTest, ModelCommandsWaitForAFrameWithTheModel) {
    load("wait:2;view:settings;size:0x600;quit");
    EXPECT_EQ(launcher_script_tick_bare(&platform), 0);  // wait:2
    EXPECT_EQ(launcher_script_tick_bare(&platform), 0);  // waiting
    EXPECT_EQ(launcher_script_tick_bare(&platform), 0);  // view: needs the model
    // The view command is held back, not skipped: the index still points at it, so the next tick
    // with a model runs it.
    EXPECT_EQ(launcher_script_state().next_command, 1);
    EXPECT_EQ(launcher_script_tick(&platform, model.get()), 0);
    EXPECT_EQ(model->view, kLauncherViewSettings);
    // The size command needs no model, so a bare tick may consume it. The quit after it also works
    // on a bare tick and is reported through the return value alone.
    EXPECT_EQ(launcher_script_tick_bare(&platform), 0);
    EXPECT_EQ(launcher_script_tick_bare(&platform), 1);
    EXPECT_EQ(model->exit_action, 0);  // the bare tick leaves the model alone
}

TEST_F(ScriptTest, AShotWithoutASizeFails) {
    // One side that is zero or negative is enough for the shot to fail, whatever the other side
    // is.
    EXPECT_EQ(launcher_script_shot("x.png", 0, 10), 0);
    EXPECT_EQ(launcher_script_shot("x.png", 10, -1), 0);
}

// The launcher window's frame loop as the window runs it: clear, a band on
// top, the script's tick after drawing and before the swap.
class ScriptWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        server_ = std::make_unique<xvfb_test::Server>(1280, 1024, "-noreset");
        // Skipping ends SetUp here, but gtest still runs TearDown, which is why TearDown looks at
        // platform_.window before closing it.
        if (!server_->ok()) GTEST_SKIP() << "Xvfb is not installed";
        // SDL reads the display and the driver when video starts, so these must be set before
        // platform_open.
        setenv("DISPLAY", server_->name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // Values inherited from the shell that started the tests would otherwise reach
        // platform_open.
        for (const char* name : {"ZUB_FORCE_USABLE_BOUNDS", "ZUB_FORCE_SCALE", "ZUB_TEST_HIDDEN"}) unsetenv(name);
        ASSERT_EQ(platform_open(&platform_, "script test", 320, 200), 1);
    }
    void TearDown() override {
        unsetenv("ZUB_SCRIPT");
        // The window is a client of the private server, so it has to be closed while that server
        // still runs.
        if (platform_.window) platform_close(&platform_);
        server_.reset();
    }
    void draw() {
        glViewport(0, 0, platform_.drawable_width, platform_.drawable_height);
        // glClear obeys the scissor box, so a test left enabled would limit the blue clear to that
        // box.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        // GL counts rows from the bottom, so the band starts at the height minus kBand: with 200
        // rows it covers 188 to 199, the top of the window. In the PNG, whose first row is the top
        // one, the same band is rows 0 to 11.
        glScissor(0, platform_.drawable_height - kBand, platform_.drawable_width, kBand);
        glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
    }
    // Frames until the script quits (the frame that quit counted), -1 past 200.
    int run(LauncherModel* m) {
        // The script is loaded here, so a test must set ZUB_SCRIPT before it calls run().
        launcher_script_load();
        for (int frame = 1; frame <= 200; ++frame) {
            SDL_Event e;
            while (SDL_PollEvent(&e)) {}
            draw();
            // A shot has to read the frame just drawn, and after a swap the back buffer's content
            // is undefined. The tick therefore stands between the drawing and the swap, and the
            // quitting frame is still swapped before the loop returns.
            const int quit = launcher_script_tick(&platform_, m);
            platform_swap(&platform_);
            if (quit == 1) return frame;
        }
        return -1;
    }
    // In drawable pixels. The Python check gets the same constant as its argument, so the drawing
    // and the expected picture change together.
    static constexpr int kBand = 12;
    std::unique_ptr<xvfb_test::Server> server_;
    LauncherPlatform platform_{};
    ScratchDir dir_;
};

TEST_F(ScriptWindowTest, TheShotHoldsTheFrameWithTheBandOnTop) {
    const std::string png = dir_ / "a.png";
    const std::string script = "view:dashboard;wait:3;shot:" + png + ";quit";
    setenv("ZUB_SCRIPT", script.c_str(), 1);
    auto m = zero_model();
    testing::internal::CaptureStderr();
    // One frame for the view, three for the wait, one for the shot and one for quit.
    EXPECT_EQ(run(m.get()), 6);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string size = std::to_string(platform_.drawable_width) + "x" + std::to_string(platform_.drawable_height);
    EXPECT_NE(err.find("[dbg] shot -> " + png + " (" + size + ")\n"), std::string::npos) << err;
    EXPECT_EQ(m->view, kLauncherViewDashboard);
    EXPECT_EQ(m->exit_action, 2);
    // Pillow must find an RGB picture of exactly the drawable's size. Three columns are sampled,
    // the left, middle and right: rows 0 and 11 must be red, and row 12, the middle and the last
    // row blue. A picture written upside down would fail, and so would a band one row too high or
    // too low. A failed assert makes Python exit with a status other than 0.
    const std::string check =
        "/usr/bin/python3 -c 'import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1])\n"
        "w,h=im.size\nassert im.mode==\"RGB\" and (w,h)==(int(sys.argv[2]),int(sys.argv[3])), (im.mode,im.size)\n"
        "b=int(sys.argv[4])\nassert all(im.getpixel((x,y))==(255,0,0) for x in (0,w//2,w-1) for y in (0,b-1))\n"
        "assert all(im.getpixel((x,y))==(0,0,255) for x in (0,w//2,w-1) for y in (b,h//2,h-1))\n' '" +
        png + "' " + std::to_string(platform_.drawable_width) + " " + std::to_string(platform_.drawable_height) + " " +
        std::to_string(kBand);
    EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST_F(ScriptWindowTest, AFailedShotIsReportedAndTheScriptGoesOn) {
    // Two different ways to fail: a path whose folder does not exist, and a path already taken by
    // a folder.
    const std::string bad = dir_ / "missing/a.png";
    const std::string folder = dir_ / "folder.png";
    std::filesystem::create_directory(folder);
    const std::string script = "shot:" + bad + ";shot:" + folder + ";size:400x300;shot:" + (dir_ / "b.png");
    setenv("ZUB_SCRIPT", script.c_str(), 1);
    auto m = zero_model();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(m.get()), 5);  // three shots and a resize, then the end
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[dbg] shot FAILED -> " + bad + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[dbg] shot FAILED -> " + folder + "\n"), std::string::npos) << err;
    // A failed shot must not remove or replace what stood at its path.
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // Only the path is compared here, not the size, because the resize before this shot may not
    // have taken effect yet.
    EXPECT_NE(err.find("[dbg] shot -> " + (dir_ / "b.png")), std::string::npos) << err;
    // The server applies the new size in its own time.
    int w = 0, h = 0;
    // SDL reports the size it last heard of, so the loop has to pump events until the resize
    // arrives. The deadline stops a resize that never comes from hanging the test; the two checks
    // below then fail with the size that was reached.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        SDL_PumpEvents();
        SDL_GetWindowSize(platform_.window, &w, &h);
    } while ((w != 400 || h != 300) && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(w, 400);
    EXPECT_EQ(h, 300);
}

}  // namespace
}  // namespace corvantel
