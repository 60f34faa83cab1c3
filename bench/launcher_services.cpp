// The launcher's host services: platform_open to the first swapped frame on
// a private Xvfb server (the boot marks print the steps), one gamepad scan
// with eight virtual pads, and one colour emoji rasterised.
#include <SDL.h>
#include <SDL_opengl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "host/xvfb_gl_window.h"
#include "launcher/emoji/emoji_bitmap.h"
#include "launcher/platform/boot_timing.h"
#include "launcher/platform/launcher_gamepads.h"
#include "launcher/platform/launcher_platform.h"

using namespace corvantel;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Times window creation, one clear and one swap as a single figure. If Xvfb is absent or
// platform_open fails, it prints why and returns without a time, and main carries on with the
// other benchmarks.
void open_to_first_swap() {
    xvfb_test::Server server(1600, 1200, "-noreset");
    if (!server.ok()) {
        std::printf("platform_open: Xvfb is not installed, skipped\n");
        return;
    }
    // These must be set before platform_open, since the display and video driver are looked up
    // when video starts. LIBGL_ALWAYS_SOFTWARE makes Mesa render on the CPU, so no graphics card
    // is needed.
    setenv("DISPLAY", server.name().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("ZUB_BOOT_TIMING", "1", 1);
    launcher_boot_mark("vui:backend_run:begin");
    const Clock::time_point start = Clock::now();
    LauncherPlatform platform{};
    if (platform_open(&platform, "bench", 1100, 880) != 1) {
        std::printf("platform_open failed\n");
        return;
    }
    glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    platform_swap(&platform);
    launcher_boot_mark("vui:first_swap");
    // Read before platform_close so that teardown is not counted.
    const double took = ms_since(start);
    platform_close(&platform);
    std::printf("platform_open to first swap: %.1f ms (target under 300 ms)\n", took);
}

void gamepad_scan() {
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) return;
    // Each virtual pad has 6 axes, 21 buttons and no hats. The joystick subsystem must already be
    // running, hence SDL_Init first.
    for (int i = 0; i < 8; ++i) SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0);
    LauncherGamepadInfo list[8];
    launcher_gamepads_scan(list, 8, 0);  // opens them (and logs each once)
    const int rounds = 2000;
    const Clock::time_point start = Clock::now();
    int listed = 0;
    // Sums the pads reported by every scan; dividing by rounds gives pads per scan, so 16,000 over
    // 2,000 scans prints 8.
    for (int i = 0; i < rounds; ++i) listed += launcher_gamepads_scan(list, 8, 0);
    const double each = ms_since(start) / rounds;
    std::printf("launcher_gamepads_scan, 8 pads: %.4f ms a scan (%d listed; target under 0.2 ms)\n", each,
                listed / rounds);
    launcher_gamepads_close_all();
    SDL_Quit();
}

void emoji_one() {
    if (!emoji_backend_available()) {
        std::printf("emoji_rasterize: no colour emoji font, skipped\n");
        return;
    }
    const int rounds = 200;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        EmojiBitmap b{0, 0, nullptr};
        // The 4 is the length of the text in bytes, not characters.
        emoji_rasterize("\xF0\x9F\x98\x80", 4, 32, &b);
        // Freed inside the loop so 200 bitmaps do not pile up; the printed time therefore includes
        // the free.
        emoji_bitmap_free(&b);
    }
    std::printf("emoji_rasterize at 32 px (%s): %.3f ms a call (target under 2 ms)\n", emoji_backend_name(),
                ms_since(start) / rounds);
}

}  // namespace

int main() {
    // Line buffering makes each result appear as soon as it is printed, even when the output is
    // piped.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    open_to_first_swap();
    gamepad_scan();
    emoji_one();
    return 0;
}
