// The host window on SDL's dummy video driver (no display needed; the
// dummy driver keeps windows at their created resizability):
// creation defaults and switches, the no-op rules of a window that is not
// created, presentation bookkeeping, the FPS title and the cadence CSV.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/window/host_window_detail.h"
#include "support/env_guard.h"

namespace {

using corvantel::HostWindow;

// Shared setup for the window tests: a known environment, creation through one helper, and the
// text that creation printed. The tests then read `HostWindow::impl` directly and compare it with
// what SDL itself reports. Each window is a local of the test body, so it is gone before the
// fixture's members are.
class HostWindowTest : public testing::Test {
protected:
    // Runs before any window exists, because creation reads these variables. Clearing the switches
    // keeps settings from the developer's shell from changing the defaults that the tests expect.
    void SetUp() override {
        env_.set("SDL_VIDEODRIVER", "dummy");
        env_.set("SDL_AUDIODRIVER", "dummy");
        for (const char* name : {"CORVANTEL_SAFE_INSETS", "CORVANTEL_TOUCH_DPI", "CORVANTEL_TOUCH_CONTROLS",
                                 "CORVANTEL_SCREEN", "CORVANTEL_PRESENT_CADENCE", "CORVANTEL_PRESENT_CADENCE_DUMP",
                                 "CORVANTEL_VSYNC", "CORVANTEL_NO_VSYNC", "CORVANTEL_WINDOW_HIDDEN"})
            env_.unset(name);
    }

    // Creates with the given size and flags, capturing what creation prints.
    bool create(HostWindow& w, int width, int height, bool linear = false, bool sharp = false, bool resizable = false,
                const char* title = "Orrivane", const char* screen = nullptr) {
        // The scale is fixed at 3 here, which is where expected sizes such as 720x480 for a
        // 240x160 source come from. `printed_` holds only the latest call's output, so a test must
        // look at it before creating again.
        testing::internal::CaptureStderr();
        const bool ok = w.create(3, width, height, title, screen, linear, sharp, false, resizable);
        printed_ = testing::internal::GetCapturedStderr();
        return ok;
    }

    // Builds a tightly packed frame of three bytes per pixel, 115200 bytes at 240x160. The width
    // is widened to `size_t` first, so the whole product is computed in that type. Stepping by 7
    // modulo 256 gives neighbouring bytes different values.
    static std::vector<std::uint8_t> frame(int w = 240, int h = 160) {
        std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 3);
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint8_t>(i * 7);
        return px;
    }

    EnvGuard env_;
    std::string printed_;
};

// Only a 240x160 source gets an SDL logical size and may stay non-resizable; any other size forces
// a resizable window and a logical size of 0x0. A dimension that is zero or negative falls back to
// its native value on its own: -5x200 becomes 240x200, which is non-native through its height
// alone.
TEST_F(HostWindowTest, SizeDecidesResizabilityAndLogicalSize) {
    struct Case {
        int width, height;
        bool resizable;
        int source_w, source_h;
        bool want_resizable;
        int logical_w, logical_h;
    };
    const Case cases[] = {
        {0, 0, false, 240, 160, false, 240, 160},
        {240, 160, true, 240, 160, true, 240, 160},
        {288, 160, false, 288, 160, true, 0, 0},
        {-5, 200, false, 240, 200, true, 0, 0},
    };
    for (const Case& c : cases) {
        HostWindow w;
        ASSERT_TRUE(create(w, c.width, c.height, false, false, c.resizable)) << printed_;
        HostWindow::Impl& m = *w.impl;
        EXPECT_EQ(m.video.source_width, c.source_w);
        EXPECT_EQ(m.video.source_height, c.source_h);
        EXPECT_EQ(m.video.non_native, c.source_w != 240 || c.source_h != 160);
        EXPECT_EQ((SDL_GetWindowFlags(m.video.window) & SDL_WINDOW_RESIZABLE) != 0, c.want_resizable) << c.width;
        // Starting at -1 keeps an output that SDL never wrote from passing as the 0 expected for
        // non-native sizes.
        int lw = -1, lh = -1;
        SDL_RenderGetLogicalSize(m.video.renderer, &lw, &lh);
        EXPECT_EQ(lw, c.logical_w) << c.width;
        EXPECT_EQ(lh, c.logical_h) << c.width;
        int ww = 0, wh = 0;
        SDL_GetWindowSize(m.video.window, &ww, &wh);
        // Source size times the helper's scale: 288x160 opens at 864x480.
        EXPECT_EQ(ww, 3 * c.source_w);
        EXPECT_EQ(wh, 3 * c.source_h);
    }
}

// Passes a null title as well, so the fallback title is checked in both the stored base title and
// the real SDL window.
TEST_F(HostWindowTest, CreationSetsTheDocumentedDefaults) {
    HostWindow w;
    ASSERT_TRUE(create(w, 240, 160, false, false, false, nullptr));
    const HostWindow::Impl& m = *w.impl;
    EXPECT_EQ(m.video.base_title, "corvantel");
    EXPECT_STREQ(SDL_GetWindowTitle(m.video.window), "corvantel");
    // SDL scancodes in the order of the key bits: A, B, Select, Start, Right, Left, Up, Down and
    // the two shoulders. Reordering the map would silently swap buttons.
    const std::int32_t keys[10] = {27, 29, 229, 40, 79, 80, 82, 81, 25, 6};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(m.input.key_map[i], keys[i]) << i;
    // -1 stands for no controller, because 0 is a valid SDL joystick instance id.
    EXPECT_EQ(m.input.controller.id, -1);
    EXPECT_EQ(m.menu.menu_held_action, -1);
    EXPECT_EQ(m.audio.direct_rate, 65536u);
    EXPECT_EQ(m.audio.volume, 100);
    EXPECT_EQ(m.input.fast_forward_multiplier, 4);
    EXPECT_EQ(m.input.assist_tools, 1);
    EXPECT_EQ(m.input.assist_rewind_key, 30);
    EXPECT_EQ(m.input.assist_fast_key, 31);
    // These two are controller codes, not scancodes: 109 is the left trigger and 111 the right
    // one.
    EXPECT_EQ(m.input.assist_rewind_pad, 109);
    EXPECT_EQ(m.input.assist_fast_pad, 111);
    EXPECT_EQ(m.video.window_scale, 3);
    EXPECT_EQ(m.video.fullscreen_mode, 0);
    EXPECT_EQ(m.pad.touch_controls, 0);
    EXPECT_EQ(m.pad.pad_visible, 0);
    // Without an override the density is taken as 96 dots per inch, and 25.4 mm to the inch makes
    // that about 3.78 pixels per mm.
    EXPECT_FLOAT_EQ(m.pad.touch_px_per_mm, 96.0f / 25.4f);
    EXPECT_EQ(m.stats.cadence_enabled, 0);
    EXPECT_FALSE(m.stats.dwm_timing_query);
    EXPECT_EQ(corvantel::current_host_window(), &w);
    // Only the fixed start of each line is compared, since the renderer and pixel format names
    // depend on the machine.
    EXPECT_NE(printed_.find("host_window: renderer="), std::string::npos) << printed_;
    EXPECT_NE(printed_.find("host_window: upload_format=SDL_PIXELFORMAT_"), std::string::npos) << printed_;
}

// The list is taken whole or not at all: "1,2,3" leaves all four insets at 0 and does not count as
// coming from the environment. A negative number does not spoil the list, so "5,-2,7,8" is
// accepted with its second inset raised to 0.
TEST_F(HostWindowTest, SafeInsetsNeedAllFourNumbers) {
    struct Case {
        const char* text;
        int want[4];
        bool from_env;
    };
    const Case cases[] = {
        {"1,2,3", {0, 0, 0, 0}, false},
        {"5,-2,7,8", {5, 0, 7, 8}, true},
        {"10,20,30,40", {10, 20, 30, 40}, true},
        {"a,b,c,d", {0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) {
        // Must come before `create`, which is where the variable is read.
        env_.set("CORVANTEL_SAFE_INSETS", c.text);
        HostWindow w;
        ASSERT_TRUE(create(w, 240, 160));
        for (int i = 0; i < 4; ++i) EXPECT_EQ(w.impl->video.safe_insets[i], c.want[i]) << c.text << " inset " << i;
        EXPECT_EQ(w.impl->video.insets_from_env, c.from_env) << c.text;
    }
}

// The limit itself is accepted: 40 gives 40 / 25.4, about 1.57 pixels per mm, and marks the
// override as set. A value of 30 is dropped, so the density stays at the 96 dpi default and no
// override is recorded.
TEST_F(HostWindowTest, TouchDpiBelowFortyIsIgnored) {
    struct Case {
        const char* text;
        float want_px_per_mm;
        bool override_set;
    };
    const Case cases[] = {{"30", 96.0f / 25.4f, false}, {"192", 192.0f / 25.4f, true}, {"40", 40.0f / 25.4f, true}};
    for (const Case& c : cases) {
        env_.set("CORVANTEL_TOUCH_DPI", c.text);
        HostWindow w;
        ASSERT_TRUE(create(w, 240, 160));
        EXPECT_NEAR(w.impl->pad.touch_px_per_mm, c.want_px_per_mm, 1e-4) << c.text;
        EXPECT_EQ(w.impl->pad.touch_dpi_override, c.override_set) << c.text;
    }
}

// The text need not be a number: "yes" turns the controls on just as "1" does, while "0" turns
// them off. The pad's initial visibility follows the switch.
TEST_F(HostWindowTest, TouchControlsSwitchSetsPadVisibility) {
    for (const auto& [text, on] : {std::pair{"1", 1}, std::pair{"0", 0}, std::pair{"yes", 1}}) {
        env_.set("CORVANTEL_TOUCH_CONTROLS", text);
        HostWindow w;
        ASSERT_TRUE(create(w, 240, 160));
        EXPECT_EQ(w.impl->pad.touch_controls, on) << text;
        EXPECT_EQ(w.impl->pad.pad_visible, on) << text;
    }
}

TEST_F(HostWindowTest, SharpWinsOverLinearForTheTextureButNotTheHint) {
    struct Case {
        bool linear, sharp;
        const char* scaler;
        SDL_ScaleMode mode;
        const char* hint;
    };
    // With both flags on, the frame texture uses nearest sampling while the render hint still says
    // linear. `linear_filter` follows the texture, so it is false in that row.
    const Case cases[] = {
        {true, true, "scaler=sharp", SDL_ScaleModeNearest, "linear"},
        {true, false, "scaler=linear", SDL_ScaleModeLinear, "linear"},
        {false, false, "scaler=nearest", SDL_ScaleModeNearest, "nearest"},
        {false, true, "scaler=sharp", SDL_ScaleModeNearest, "nearest"},
    };
    for (const Case& c : cases) {
        HostWindow w;
        ASSERT_TRUE(create(w, 240, 160, c.linear, c.sharp));
        EXPECT_NE(printed_.find(c.scaler), std::string::npos) << printed_;
        SDL_ScaleMode mode{};
        ASSERT_EQ(SDL_GetTextureScaleMode(w.impl->video.frame_texture, &mode), 0);
        EXPECT_EQ(mode, c.mode) << c.scaler;
        // SDL hints belong to the process, not to a window. Every creation has to write this one,
        // or the third row would still see "linear" from the second.
        EXPECT_STREQ(SDL_GetHint(SDL_HINT_RENDER_SCALE_QUALITY), c.hint);
        EXPECT_EQ(w.impl->video.linear_filter, c.linear && !c.sharp);
        EXPECT_EQ(w.impl->video.sharp_scaler, c.sharp);
    }
}

// Every call here runs without an `impl`, so each must return early, report failure where it can
// and leave its outputs alone.
TEST_F(HostWindowTest, WindowThatIsNotCreatedDoesNothing) {
    HostWindow w;
    w.shutdown();
    EXPECT_EQ(w.created, 0);
    EXPECT_EQ(w.impl, nullptr);
    const std::vector<std::uint8_t> px = frame();
    w.present_frame(px.data());
    // The 7 is a marker: a failed `drawable_size` must not overwrite the caller's values.
    std::int32_t dw = 7, dh = 7;
    EXPECT_FALSE(w.drawable_size(&dw, &dh));
    EXPECT_EQ(dw, 7);
    EXPECT_FALSE(w.set_source_size(288, 160));
    EXPECT_FALSE(w.hd_available());
    EXPECT_FALSE(w.present_hd(nullptr));
    std::vector<std::uint8_t> captured;
    EXPECT_FALSE(w.capture_presentation(&captured, &dw, &dh));
    w.set_title("ignored");
    // Checked again at the end, because none of the calls above may create the state on demand.
    EXPECT_EQ(w.impl, nullptr);
}

TEST_F(HostWindowTest, ShutdownTwiceAndCreateTwiceAreHarmless) {
    HostWindow w;
    ASSERT_TRUE(create(w, 240, 160));
    HostWindow::Impl* first = w.impl;
    ASSERT_TRUE(create(w, 288, 160));
    // A second `create` reports success but keeps the existing state, so the requested width of
    // 288 is ignored and the source stays 240 wide.
    EXPECT_EQ(w.impl, first);
    EXPECT_EQ(w.impl->video.source_width, 240);
    EXPECT_EQ(printed_, "");  // the second call touches nothing
    testing::internal::CaptureStderr();
    w.shutdown();
    const std::string report = testing::internal::GetCapturedStderr();
    // `rfind` with position 0 matches only at the start, so the health report has to be the first
    // thing shutdown prints. It shows zero frames because nothing was presented.
    EXPECT_EQ(report.rfind("host_window: session_health (exit) frames=0 ", 0), 0u) << report;
    EXPECT_EQ(corvantel::current_host_window(), nullptr);
    w.shutdown();
    EXPECT_EQ(w.created, 0);
    EXPECT_EQ(w.impl, nullptr);
}

TEST_F(HostWindowTest, PresentCountsFramesAndSizesTheSurfaceOnce) {
    HostWindow w;
    ASSERT_TRUE(create(w, 240, 160));
    testing::internal::CaptureStderr();
    // A null frame is dropped before it is counted, so the health counter stays at 0.
    w.present(nullptr, 0, 0);
    EXPECT_EQ(w.impl->stats.health.frames, 0u);
    const std::vector<std::uint8_t> px = frame();
    w.present_frame(px.data());
    w.present_frame(px.data());
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(w.impl->stats.health.frames, 2u);
    const std::string surface = "host_window: render surface logical=240x160 internal=240x160 upload=240x160\n";
    // Equal first and last positions mean the line was printed at most once across two presents.
    // The check after it is still needed, since both searches also agree when the line is missing.
    EXPECT_EQ(lines.find(surface), lines.rfind(surface)) << lines;
    EXPECT_NE(lines.find(surface), std::string::npos) << lines;
    EXPECT_NE(lines.find("host_window: presentation drawable=720x480 output=720x480 window=720x480 "),
              std::string::npos)
        << lines;
    // At 720x480 the native image fills the window exactly, three output pixels to each source
    // pixel.
    EXPECT_EQ(w.impl->video.image_w, 720);
    EXPECT_EQ(w.impl->video.image_h, 480);
}

// A larger internal frame keeps the source size as its logical size and
// gets a texture of its own size.
TEST_F(HostWindowTest, LargerInternalFrameGetsItsOwnTexture) {
    HostWindow w;
    ASSERT_TRUE(create(w, 240, 160));
    const std::vector<std::uint8_t> px = frame(480, 320);
    testing::internal::CaptureStderr();
    w.present(px.data(), 480, 320);
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_NE(lines.find("host_window: render surface logical=240x160 internal=480x320 upload=480x320\n"),
              std::string::npos)
        << lines;
    int tw = 0, th = 0;
    // Asks SDL for the real texture size instead of trusting the window's own bookkeeping.
    SDL_QueryTexture(w.impl->video.frame_texture, nullptr, nullptr, &tw, &th);
    EXPECT_EQ(tw, 480);
    EXPECT_EQ(th, 320);
}

TEST_F(HostWindowTest, SourceSizeChangesLayoutMode) {
    HostWindow w;
    ASSERT_TRUE(create(w, 240, 160));
    // A zero dimension is refused here, whereas creation replaces it with the native one.
    EXPECT_FALSE(w.set_source_size(0, 160));
    ASSERT_TRUE(w.set_source_size(288, 160));
    int lw = -1, lh = -1;
    SDL_RenderGetLogicalSize(w.impl->video.renderer, &lw, &lh);
    // A logical size of 0 turns off SDL's own scaling, which is used only for the native source
    // size.
    EXPECT_EQ(lw, 0);
    EXPECT_EQ(w.impl->video.non_native, 1);
    EXPECT_EQ(w.impl->video.surface_width, 0);  // the next present sizes the texture anew
    ASSERT_TRUE(w.set_source_size(240, 160));
    SDL_RenderGetLogicalSize(w.impl->video.renderer, &lw, &lh);
    EXPECT_EQ(lw, 240);
    EXPECT_EQ(lh, 160);
    EXPECT_EQ(w.impl->video.non_native, 0);
    int tw = 0, th = 0;
    // No frame was presented in between, so the texture must already have its native size when
    // `set_source_size` returns.
    SDL_QueryTexture(w.impl->video.frame_texture, nullptr, nullptr, &tw, &th);
    EXPECT_EQ(tw, 240);
    EXPECT_EQ(th, 160);
}

// The title keeps its base text until the first interval has passed, then gains a rate with one
// decimal.
TEST_F(HostWindowTest, FpsTitleWaitsHalfASecondBetweenUpdates) {
    HostWindow w;
    ASSERT_TRUE(create(w, 240, 160));
    w.impl->stats.fps_readout = 1;
    const std::vector<std::uint8_t> px = frame();
    testing::internal::CaptureStderr();
    w.present_frame(px.data());
    w.present_frame(px.data());
    EXPECT_STREQ(SDL_GetWindowTitle(w.impl->video.window), "Orrivane");
    const std::uint32_t start = SDL_GetTicks();
    // 700 ms is long enough to cross the half-second limit once. Subtracting unsigned ticks stays
    // correct even if the counter wraps.
    while (SDL_GetTicks() - start < 700) {
        w.present_frame(px.data());
        std::this_thread::sleep_for(std::chrono::milliseconds(16));
    }
    testing::internal::GetCapturedStderr();
    const std::string title = SDL_GetWindowTitle(w.impl->video.window);
    std::smatch match;
    // The three escaped bytes are the UTF-8 form of the dash in the title; the pattern matches
    // them byte by byte.
    ASSERT_TRUE(std::regex_match(title, match, std::regex("Orrivane \xE2\x80\x94 ([0-9]+\\.[0-9]) fps"))) << title;
    const double fps = std::stod(match[1]);
    // A 16 ms sleep per frame allows at most about 62 frames a second, which 70 covers with some
    // room. The low bound leaves space for a slow or busy machine.
    EXPECT_GT(fps, 20.0);
    EXPECT_LT(fps, 70.0);
}

// Every 360 presents a summary of the last 360; without a compositor
// counter every record counts as "na".
TEST_F(HostWindowTest, CadenceSummaryEvery360Presents) {
    env_.set("CORVANTEL_PRESENT_CADENCE", "1");
    // Shutdown writes the CSV dump, so it is sent where it leaves no file behind.
    env_.set("CORVANTEL_PRESENT_CADENCE_DUMP", "/dev/null");
    HostWindow w;
    ASSERT_TRUE(create(w, 240, 160));
    const std::vector<std::uint8_t> px = frame();
    testing::internal::CaptureStderr();
    // One present short of the interval, so no summary may appear yet.
    for (int i = 0; i < 359; ++i) w.present_frame(px.data());
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("[present-cadence] n="), std::string::npos);
    testing::internal::CaptureStderr();
    w.present_frame(px.data());
    const std::string line = testing::internal::GetCapturedStderr();
    // All 360 records fall under "na" and the numbered groups stay at 0. Times vary from run to
    // run, so only their format is checked.
    EXPECT_TRUE(std::regex_match(line, std::regex("\\[present-cadence\\] n=360 fps=[0-9]+\\.[0-9]{2} block_us "
                                                  "p50=[0-9]+ p95=[0-9]+ max=[0-9]+ gap_us p50=[0-9]+ "
                                                  "rdel\\{0:0 1:0 2:0 3:0 4:0 5\\+:0 na:360\\} dwm_hz=0.00 "
                                                  "fs=0/360\n")))
        << line;
    testing::internal::CaptureStderr();
    w.shutdown();
    testing::internal::GetCapturedStderr();
}

// The dump holds at most 16384 records. After 20000 presents the oldest one kept is 20000 - 16384
// = 3616, while after 5 presents all of them are written, starting at index 0.
TEST_F(HostWindowTest, CadenceCsvKeepsTheNewestRecords) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quenlo_cadence_test";
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "cadence.csv").string();
    env_.set("CORVANTEL_PRESENT_CADENCE", "1");
    env_.set("CORVANTEL_PRESENT_CADENCE_DUMP", path.c_str());
    struct Case {
        std::uint64_t presents;
        std::size_t lines;
        std::uint64_t first;
    };
    for (const Case& c : {Case{5, 5, 0}, Case{20000, 16384, 3616}}) {
        HostWindow w;
        ASSERT_TRUE(create(w, 240, 160));
        const std::vector<std::uint8_t> px = frame();
        testing::internal::CaptureStderr();
        for (int i = 0; i < 5; ++i) w.present_frame(px.data());
        w.impl->stats.present_count = c.presents;  // the ring's older slots stand for the rest
        // Shutdown writes the file, so it has to come before the reading below.
        w.shutdown();
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_NE(lines.find("[present-cadence] dumped " + std::to_string(c.lines) + " presents -> " + path + "\n"),
                  std::string::npos)
            << lines;
        std::ifstream in(path);
        std::string line;
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line, "idx,t_ms,gap_us,block_us,dwm_refresh,rdelta,fullscreen");
        std::size_t count = 0;
        std::uint64_t expect_index = c.first;
        while (std::getline(in, line)) {
            // The first column is the running present number, not the position in the file, and it
            // must rise by one per line without gaps.
            ASSERT_EQ(line.substr(0, line.find(',')), std::to_string(expect_index)) << line;
            // No compositor counter off Windows: refresh 0, delta -1.
            ASSERT_NE(line.find(",0,-1,0"), std::string::npos) << line;
            ++expect_index;
            ++count;
        }
        EXPECT_EQ(count, c.lines);
    }
    // The input stream is local to the loop body, so the file is already closed when its directory
    // is removed.
    std::filesystem::remove_all(dir);
}

}  // namespace
