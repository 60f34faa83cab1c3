// The host overlay layer drawn once per frame with SDL's software renderer
// at 1280 x 720: the on-screen pad with two pressed keys, its toggle button
// and a long-press ring, through the SDL overlay. Prints the mean and worst
// time per frame (target: under 0.5 ms).
#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "host/menu/settings_menu.h"
#include "host/touch/touch_input.h"
#include "host/window/overlay_draw_detail.h"
#include "platform/timing.h"

// Draws the overlays into an off-screen surface 600 times, with the state that a window and touch
// events would supply filled in by hand beforehand. Returns 1 only when SDL cannot set up the
// renderer; missing the time target changes the printed text, not the exit status.
int main() {
    using namespace corvantel;
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_ARGB8888);
    // A failed surface leaves the renderer null too, so the single test below covers both steps.
    SDL_Renderer* renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    if (renderer == nullptr) {
        std::fprintf(stderr, "overlays: no software renderer: %s\n", SDL_GetError());
        return 1;
    }
    SettingsMenuDesc d{};
    d.capabilities = 1u << 10;
    SettingsMenu* menu = settings_menu_create(&d);
    HostWindow::Impl m;
    m.video.drawable_w = 1280;
    m.video.drawable_h = 720;
    m.video.image_x = 100;
    m.video.image_w = 1080;
    m.video.image_h = 720;
    m.pad.touch_controls = m.pad.pad_visible = m.pad.game_touch = 1;
    m.menu.settings_menu = menu;
    m.pad.pad_slots[0].active = m.pad.pad_slots[0].on_pad = 1;
    m.pad.pad_slots[0].keys = kPadUp;
    m.pad.pad_slots[1].active = m.pad.pad_slots[1].on_pad = 1;
    m.pad.pad_slots[1].keys = kPadA;
    TouchInput& touch = TouchInput::instance();
    touch.set_gesture_timing(350, 650);
    TouchPointerEvent down;
    down.pointer = 1;
    down.x = 640;
    down.y = 360;
    // No release is pushed after this, so the pointer stays down through the whole loop until
    // cancel_all.
    touch.push_event(down);

    constexpr int kFrames = 600;
    std::int64_t total = 0, worst = 0;
    for (int f = 0; f < kFrames; ++f) {
        // The clear is issued before the clock starts and wipes the last frame, so blended
        // overlays do not pile up.
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        const std::int64_t t0 = platform::monotonic_now_ns();
        // The last argument runs from 200 to 599, below the 650 set above, and starts again at 200
        // on frame 400.
        const SdlOverlay overlay(m, renderer, 200 + static_cast<std::uint32_t>(f % 400));
        draw_host_overlays(m, overlay);
        // SDL may queue draw calls; flushing runs them before the clock is read, so their cost
        // falls inside dt.
        SDL_RenderFlush(renderer);
        const std::int64_t dt = platform::monotonic_now_ns() - t0;
        total += dt;
        worst = std::max(worst, dt);
    }
    const double mean_ms = static_cast<double>(total) / kFrames / 1e6;
    std::printf("overlays sdl-software 1280x720 mean=%.3fms worst=%.3fms (%s 0.5 ms)\n", mean_ms,
                static_cast<double>(worst) / 1e6, mean_ms < 0.5 ? "under" : "NOT under");
    touch.cancel_all(0);
    settings_menu_destroy(menu);
    // The renderer draws into the surface, so it goes first.
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
    return 0;
}
