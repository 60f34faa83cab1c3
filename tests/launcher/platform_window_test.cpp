// The launcher window on a private Xvfb server with Mesa: its size fitted
// to the desktop (as SDL and xwininfo see it), the forced scale, the DPI
// rule, hiding, closing, textures read back with glGetTexImage, and the
// picker's availability with a real display.
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/xvfb_gl_window.h"
#include "launcher/platform/launcher_pickers.h"
#include "launcher/platform/launcher_picture.h"
#include "launcher/platform/launcher_platform.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

// Window tests run against a live X server: start() brings up the server and sets the environment,
// open() creates the window, and sdl_size() and xwininfo() then give two independent views of its
// size. The order matters, because start() clears the ZUB_ switches and a test must set its own
// between start() and open(). TearDown() closes an open window before the server goes. The two
// LauncherScaleRuleTest tests need no display and check the size arithmetic as tables of inputs
// and results.
std::string run_text(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// The defaults mean "no such window": -1 cannot come out of the patterns below, which match digits
// only, so a closed window is told apart from one of size zero.
struct XSize {
    int width = -1;
    int height = -1;
    std::string map_state;
};

// What xwininfo says of the window of this title (-1 when there is none).
XSize xwininfo(const std::string& display, const std::string& title) {
    // The title goes to the shell inside single quotes, so a test title must not contain one.
    // Error output is merged into the text; it matches none of the patterns and leaves the
    // defaults.
    const std::string text = run_text("xwininfo -display " + display + " -name '" + title + "'");
    XSize s;
    std::smatch m;
    // The capital W matters: xwininfo also prints a "Border width" line, which this pattern passes
    // over.
    if (std::regex_search(text, m, std::regex(R"(Width: (\d+))"))) s.width = std::stoi(m[1]);
    if (std::regex_search(text, m, std::regex(R"(Height: (\d+))"))) s.height = std::stoi(m[1]);
    if (std::regex_search(text, m, std::regex(R"(Map State: (\w+))"))) s.map_state = m[1];
    return s;
}

class PlatformWindowTest : public ::testing::Test {
protected:
    // Call this first in a test. It overwrites the process environment, which outlives the test,
    // so nothing set by an earlier test or by the calling shell decides which display is used.
    void start(const std::string& extra = "", int width = 1600) {
        // -noreset: the server must not restart between two windows of one
        // test, when its last client has gone.
        server_ = std::make_unique<xvfb_test::Server>(width, 1200, "-noreset " + extra);
        if (!server_->ok()) GTEST_SKIP() << "Xvfb is not installed";
        setenv("DISPLAY", server_->name().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        // Mesa then renders in software, so the results do not depend on a graphics card or its
        // driver.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        // Left over from an earlier test, one of these would change how the next window opens.
        // They are cleared here, so a test that wants one sets it after start().
        for (const char* name : {"ZUB_FORCE_USABLE_BOUNDS", "ZUB_FORCE_SCALE", "ZUB_SCRIPT", "ZUB_TEST_HIDDEN"}) {
            unsetenv(name);
        }
    }
    void TearDown() override {
        // The window needs its X connection to close, so it goes before the server. Tests that
        // close it themselves leave a null window, and nothing is closed twice.
        if (platform_.window) platform_close(&platform_);
        server_.reset();
    }
    void open(const char* title, int w, int h) { ASSERT_EQ(platform_open(&platform_, title, w, h), 1); }
    // This is the size SDL gives the real window. platform_.width and height are logical sizes and
    // differ from it as soon as a pixel scale applies: 800 here against 400 there at scale 2.
    std::pair<int, int> sdl_size() const {
        int w = 0, h = 0;
        SDL_GetWindowSize(platform_.window, &w, &h);
        return {w, h};
    }

    std::unique_ptr<xvfb_test::Server> server_;
    LauncherPlatform platform_{};
};

// The numbers agree with a margin of 64 on each axis: 1024x700 leaves 960x636. Shrinking 880 to
// 636 would turn 1100 into 795, and the width is then held at 820, which still fits into 960.
TEST_F(PlatformWindowTest, ALargeRequestIsFittedToTheUsableArea) {
    start();
    setenv("ZUB_FORCE_USABLE_BOUNDS", "1024x700", 1);
    open("fit test", 1100, 880);
    EXPECT_EQ(sdl_size(), std::make_pair(820, 636));
    const XSize x = xwininfo(server_->name(), "fit test");
    EXPECT_EQ(x.width, 820);
    EXPECT_EQ(x.height, 636);
    EXPECT_FLOAT_EQ(platform_.ui_scale, 1.0f);
    EXPECT_EQ(platform_.width, 820);
    EXPECT_EQ(platform_.drawable_width, 820);
    EXPECT_NE(platform_.gl, nullptr);
}

TEST_F(PlatformWindowTest, ForcedScaleTwoDoublesTheRequestAndFiveIsIgnored) {
    start();
    setenv("ZUB_FORCE_SCALE", "2", 1);
    open("scale two", 400, 300);
    EXPECT_EQ(sdl_size(), std::make_pair(800, 600));
    EXPECT_FLOAT_EQ(platform_.ui_scale, 2.0f);
    EXPECT_EQ(platform_.width, 400);
    EXPECT_EQ(platform_.height, 300);
    EXPECT_FLOAT_EQ(platform_.pixel_scale, 2.0f);
    // The same struct is opened again on the same server, so closing must leave it ready for
    // reuse. The refused value 5 must also not leave the earlier scale of 2 in place.
    platform_close(&platform_);
    setenv("ZUB_FORCE_SCALE", "5", 1);
    open("scale five", 400, 300);
    EXPECT_EQ(sdl_size(), std::make_pair(400, 300));
    EXPECT_FLOAT_EQ(platform_.ui_scale, 1.0f);
}

TEST_F(PlatformWindowTest, ADisplayOf192DpiScalesTheInterfaceByTwo) {
    // Xvfb's RandR outputs carry no size in millimetres, so SDL reads the
    // DPI from the core screen (1920 pixels over 254 mm: 192 across).
    setenv("SDL_VIDEO_X11_XRANDR", "0", 1);
    start("-dpi 192", 1920);
    open("dpi test", 400, 300);
    // start() does not clear this switch, so it is removed by hand before it can reach a later
    // test.
    unsetenv("SDL_VIDEO_X11_XRANDR");
    EXPECT_FLOAT_EQ(platform_.ui_scale, 2.0f);
    EXPECT_FLOAT_EQ(platform_.pixel_scale, 2.0f);
    EXPECT_EQ(sdl_size(), std::make_pair(800, 600));
    EXPECT_EQ(platform_.width, 400);
    EXPECT_EQ(platform_.height, 300);
    const XSize x = xwininfo(server_->name(), "dpi test");
    EXPECT_EQ(x.width, 800);
}

TEST_F(PlatformWindowTest, HiddenOnlyWithBothScriptSwitchesAndCloseLeavesNoWindow) {
    start();
    setenv("ZUB_SCRIPT", "script.txt", 1);
    open("only script", 300, 200);
    EXPECT_EQ(SDL_GetWindowFlags(platform_.window) & SDL_WINDOW_HIDDEN, 0u);
    // Mapping a window is asynchronous: the server may show it some time after platform_open() has
    // returned. The loop asks again every 10 ms and gives up after 30 seconds, so a failure ends
    // in the expectation below and not in a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (xwininfo(server_->name(), "only script").map_state != "IsViewable" &&
           std::chrono::steady_clock::now() < deadline) {
        SDL_PumpEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(xwininfo(server_->name(), "only script").map_state, "IsViewable");
    platform_close(&platform_);
    EXPECT_EQ(platform_.window, nullptr);
    EXPECT_EQ(platform_.gl, nullptr);
    EXPECT_EQ(xwininfo(server_->name(), "only script").width, -1);

    // ZUB_SCRIPT is still set from above, so from here on both switches are present.
    setenv("ZUB_TEST_HIDDEN", "1", 1);
    open("hidden", 300, 200);
    EXPECT_NE(SDL_GetWindowFlags(platform_.window) & SDL_WINDOW_HIDDEN, 0u);
    // A hidden window still exists on the server, so xwininfo finds it by title and calls it
    // unmapped. Only closing it makes the lookup fail.
    EXPECT_EQ(xwininfo(server_->name(), "hidden").map_state, "IsUnMapped");
    // Swapping must work without a visible window, as scripted hidden runs draw too.
    platform_swap(&platform_);
    platform_close(&platform_);
    EXPECT_EQ(xwininfo(server_->name(), "hidden").width, -1);
}

// The rows follow one pattern. A forced value wins; otherwise a drawable larger than the window
// gives the scale, and failing that the DPI over 96, at least 1. The pixel scale is that scale
// divided by drawable over window, and the logical size is the window size divided by the pixel
// scale. Forced 3 with a drawable twice the window gives 3 / 2 = 1.5, and 800 / 1.5 is cut to 533.
TEST(LauncherScaleRuleTest, GivenSizesAndDpi) {
    struct Case {
        int w, h, dw, dh;
        float dpi, forced;
        float ui_scale, pixel_scale;
        int lw, lh;
    };
    const Case cases[] = {
        {800, 600, 1600, 1200, 96, 0, 2.0f, 1.0f, 800, 600},  // the system scales the drawable
        {800, 600, 800, 600, 192, 0, 2.0f, 2.0f, 400, 300},   // equal sizes on a 192-DPI display
        {800, 600, 800, 600, 96, 0, 1.0f, 1.0f, 800, 600},
        {800, 600, 800, 600, 0, 0, 1.0f, 1.0f, 800, 600},  // DPI unknown
        {800, 600, 800, 600, 144, 0, 1.5f, 1.5f, 533, 400},
        {800, 600, 1600, 1200, 96, 3, 3.0f, 1.5f, 533, 400},  // forced
        {0, 0, 0, 0, 192, 0, 2.0f, 1.0f, 0, 0},               // sizes unknown
        {0, 0, 0, 0, 48, 0, 1.0f, 1.0f, 0, 0},
        {800, 600, 800, 600, 72, 0, 1.0f, 1.0f, 800, 600},  // below 96 never shrinks
    };
    for (const Case& c : cases) {
        const LauncherScale s = launcher_scale_rule(c.w, c.h, c.dw, c.dh, c.dpi, c.forced);
        EXPECT_FLOAT_EQ(s.ui_scale, c.ui_scale) << c.w << "/" << c.dw << " dpi " << c.dpi;
        EXPECT_NEAR(s.pixel_scale, c.pixel_scale, 0.01f) << c.w << "/" << c.dw << " dpi " << c.dpi;
        EXPECT_EQ(s.logical_width, c.lw) << c.w << "/" << c.dw << " dpi " << c.dpi;
        EXPECT_EQ(s.logical_height, c.lh) << c.w << "/" << c.dw << " dpi " << c.dpi;
    }
}

// The rows agree with a margin of 64 per axis and, when shrinking, least sizes of 820 and 600
// where they fit. 1064x1064 leaves 1000x1000, halves 2000x1000 to 1000x500 and lifts the height to
// 600. 700x500 leaves 636x436, too small for those minimums, so the plain ratio gives 545x436. An
// area of 0 or 64 leaves no room and the request stands.
TEST(LauncherScaleRuleTest, FittingTheRequest) {
    struct Case {
        int w, h, area_w, area_h;
        int fit_w, fit_h;
    };
    const Case cases[] = {
        {1100, 880, 1024, 700, 820, 636},    {1100, 880, 1920, 1080, 1100, 880}, {1100, 880, 0, 0, 1100, 880},
        {2000, 1000, 1064, 1064, 1000, 600}, {1100, 880, 700, 500, 545, 436},    {1100, 880, 64, 64, 1100, 880},
    };
    for (const Case& c : cases) {
        const LauncherSize s = launcher_fit_request(c.w, c.h, c.area_w, c.area_h);
        EXPECT_EQ(s.width, c.fit_w) << c.area_w << "x" << c.area_h;
        EXPECT_EQ(s.height, c.fit_h) << c.area_w << "x" << c.area_h;
    }
}

// Pictures made by Pillow: a keyed PNG and TGA, and the expected alpha.
constexpr const char* kMakePictures = R"PY(
import sys
from PIL import Image
out = sys.argv[1]
w, h = 9, 7
key = (200, 40, 120)
img = Image.new('RGBA', (w, h))
alpha = []
for y in range(h):
    for x in range(w):
        d = (x * 7 + y * 5) % 40
        c = (min(255, key[0] + d), max(0, key[1] - (d if x % 2 else 0)), key[2])
        if x == 0 and y == 0: c = key
        img.putpixel((x, y), c + (255,))
        alpha.append(0 if all(abs(a - b) <= 24 for a, b in zip(c, key)) else 255)
img.save(out + '/key.png')
img.save(out + '/key.tga')
open(out + '/alpha.bin', 'wb').write(bytes(alpha))
Image.new('RGBA', (33, 17), (1, 2, 3, 4)).save(out + '/odd.png')
data = open(out + '/key.png', 'rb').read()
open(out + '/truncated.png', 'wb').write(data[:len(data) // 2])
open(out + '/zero.png', 'wb').write(b'')
open(out + '/text.png', 'w').write('not a picture')
)PY";

TEST_F(PlatformWindowTest, TexturesLoadAtTheirSizeAndKeyingClearsExactlyTheNearPixels) {
    start();
    // The window can stay hidden, since reading a texture back needs only the GL context.
    setenv("ZUB_SCRIPT", "s", 1);
    setenv("ZUB_TEST_HIDDEN", "1", 1);
    open("textures", 200, 150);
    quenlo_test::ScratchDir dir;
    quenlo_test::write_text(dir / "make.py", kMakePictures);
    ASSERT_EQ(std::system(("/usr/bin/python3 '" + (dir / "make.py") + "' '" + dir.str() + "'").c_str()), 0);
    std::ifstream in(dir / "alpha.bin", std::ios::binary);
    const std::vector<unsigned char> alpha(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(alpha.size(), 63u);
    for (const char* name : {"key.png", "key.tga"}) {
        LauncherTexture t{};
        // No colour is passed, only the tolerance of 24 per channel; pixel (0,0) of the picture
        // holds the key. The pattern tests both sides of the limit: pixel (2,2) is 24 away and
        // must turn clear, pixel (0,5) is 25 away and must stay opaque.
        launcher_texture_load_keyed(&t, (dir / name).c_str(), 24);
        ASSERT_NE(t.id, 0u) << name;
        EXPECT_EQ(t.width, 9);
        EXPECT_EQ(t.height, 7);
        std::vector<unsigned char> pixels(9 * 7 * 4);
        glBindTexture(GL_TEXTURE_2D, t.id);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        // Both buffers run row by row from the top, so pixel i has its alpha at byte i * 4 + 3.
        // The pattern is not symmetric, so a picture loaded upside down fails as well.
        for (int i = 0; i < 63; ++i) EXPECT_EQ(pixels[i * 4 + 3], alpha[i]) << name << " pixel " << i;
        launcher_texture_free(&t);
        EXPECT_EQ(t.id, 0u);
    }
    LauncherTexture odd{};
    launcher_texture_load(&odd, (dir / "odd.png").c_str());
    EXPECT_EQ(odd.width, 33);
    EXPECT_EQ(odd.height, 17);
    std::vector<unsigned char> pixels(33 * 17 * 4);
    glBindTexture(GL_TEXTURE_2D, odd.id);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    EXPECT_EQ(pixels[33 * 17 * 4 - 1], 4);  // unkeyed: alpha as stored
    launcher_texture_free(&odd);
    for (const char* name : {"truncated.png", "zero.png", "text.png", "missing.png"}) {
        // The sevens make sure a failed load really writes zeros and does not just leave the
        // struct alone.
        LauncherTexture t{7, 7, 7};
        launcher_texture_load(&t, (dir / name).c_str());
        EXPECT_EQ(t.id, 0u) << name;
        EXPECT_EQ(t.width, 0) << name;
        int w = 1, h = 1;
        EXPECT_EQ(launcher_image_load_rgba((dir / name).c_str(), &w, &h), nullptr);
    }
    // These calls have no result to check. The second, with a file that is no picture, must simply
    // return.
    platform_set_icon(&platform_, (dir / "key.png").c_str());
    platform_set_icon(&platform_, (dir / "text.png").c_str());
    launcher_texture_free(nullptr);
}

TEST_F(PlatformWindowTest, ThePickerIsThereOnlyWithAProgramAndAReachableDisplay) {
    start();
    quenlo_test::ScratchDir dir;
    const std::string bin = dir / "bin";
    std::filesystem::create_directory(bin);
    const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // With PATH reduced to an empty directory, no picker installed on the machine can be found.
    setenv("PATH", bin.c_str(), 1);
    EXPECT_EQ(launcher_native_picker_available(), 0);  // no program
    // The stub would fail if run, yet the answer below is 1: only its presence counts. The execute
    // bit is added in the next step.
    quenlo_test::write_text(bin + "/zenity", "#!/bin/sh\nexit 1\n");
    std::filesystem::permissions(bin + "/zenity", std::filesystem::perms::owner_all);
    EXPECT_EQ(launcher_native_picker_available(), 1);
    // The program is still there, so the change from 1 to 0 comes from the display alone. It also
    // shows that the earlier answer is not remembered.
    setenv("DISPLAY", ":987", 1);  // nobody serves it
    EXPECT_EQ(launcher_native_picker_available(), 0);
    unsetenv("DISPLAY");
    EXPECT_EQ(launcher_native_picker_available(), 0);
    // PATH belongs to the whole process, and later tests start programs by name. DISPLAY can stay
    // unset, as start() sets it again.
    setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace corvantel
