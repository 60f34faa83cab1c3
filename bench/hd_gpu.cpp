// A busy high-resolution frame (both affine layers, filtering, blending, a
// surface change half-way down) at internal resolution 4, composed by the
// OpenGL renderer on the display's GL (Mesa's llvmpipe under the Xvfb this
// starts when LIBGL_ALWAYS_SOFTWARE=1) and by the CPU reference; then the
// settings menu's ImGui window built once per frame. Prints the frame times.
#include <SDL_opengl.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "gba/ppu/line_layers.h"
#include "host/gpu/hd_gpu_renderer.h"
#include "host/menu/settings_menu.h"
#include "host/menu/settings_menu_imgui.h"
#include "host/xvfb_gl_window.h"
#include "platform/timing.h"

namespace {

using Frame = gba::GbaHighResolutionFrame;

// Times two separate things: composing one synthetic frame, and building the menu's draw lists.
// The frame is filled from a fixed pseudo-random sequence and handed unchanged to the CPU
// reference and then to the GPU renderer, whose verdict needs the CPU mean. Without a usable
// window or renderer the GPU part only prints a message. The menu part runs either way, with no
// window or drawing backend.
std::uint32_t g_seed = 1;
// A 32-bit xorshift step; the state must never be zero, or it would stay zero. From 1 the first
// result is 270369, so the order of calls fixes the frame's contents.
std::uint32_t next() {
    g_seed ^= g_seed << 13;
    g_seed ^= g_seed >> 17;
    g_seed ^= g_seed << 5;
    return g_seed;
}

std::shared_ptr<const Frame::IndexedSurface> surface(std::uint32_t edge) {
    auto s = std::make_shared<Frame::IndexedSurface>();
    s->edge = edge;
    s->pixels.resize(std::size_t{edge} * edge);
    // About one pixel in nine gets index 0; the second draw maps to 1..255, so it never adds
    // another 0.
    for (auto& p : s->pixels) p = next() % 9 == 0 ? 0 : static_cast<std::uint8_t>(1 + next() % 255);
    return s;
}

Frame::DrawFrame busy_frame(std::uint32_t scale) {
    Frame::DrawFrame f;
    f.width = 240;
    f.height = 160;
    f.scale = scale;
    f.rows.resize(160);
    const auto a = surface(256), b = surface(256), c = surface(512);
    for (std::uint32_t y = 0; y < 160; ++y) {
        Frame::DrawRow& r = f.rows[y];
        r.kind = Frame::kRowComposed;
        // In the GBA's BLDCNT layout this selects alpha blending of BG2 and BG3 over each other,
        // objects and the backdrop; the BLDALPHA weights below are 6/16 and 10/16.
        r.bldcnt = 0x3C4C;
        r.bldalpha = 0x0A06;
        r.affine_filter = 1;
        for (auto& p : r.palette) p = static_cast<std::uint16_t>(next());
        r.front.resize(240);
        r.behind.resize(240);
        r.window.assign(240, 0x3F);
        r.masked.assign(240, 0);
        for (std::uint32_t x = 0; x < 240; ++x) {
            r.front[x] = {static_cast<std::uint16_t>(next()), 600, gba::kLayerObj, 1, 0, 1};
            r.behind[x] = {static_cast<std::uint16_t>(next()), gba::kBackdropOrder, gba::kLayerBackdrop, 0, 1, 1};
        }
        // In the GBA's affine BGCNT layout these select 256 and 512 pixels, both with wraparound,
        // so they must agree with the surface edges assigned below.
        const std::uint16_t controls[2] = {0x6000, 0xA001};
        for (std::uint32_t k = 0; k < 2; ++k) {
            Frame::AffineLine& l = r.affine[k];
            l.enabled = 1;
            l.control = controls[k];
            l.layer = k;
            // The cast to a signed 64-bit value matters: y is unsigned, and multiplying it
            // directly by -0x31 would wrap. For layer 0, row 10 starts at 3000 - 490 = 2510.
            l.x = 3000 + std::int64_t{y} * -0x31 + k * 7000;
            // Rows 0 to 8 start at a negative coordinate (row 8 at -144), row 9 at 88.
            l.y = -2000 + std::int64_t{y} * 0xE8;
            l.pa = 0xE8;
            l.pc = 0x31;
            // The same per-row change that x and y above are computed with; change them together.
            l.step_x = -0x31;
            l.step_y = 0xE8;
            // Layer 0 switches surface at row 80, while layer 1 keeps the 512-pixel one. Rows
            // share the surfaces by pointer.
            r.surface[k] = k == 1 ? c : (y < 80 ? a : b);
        }
    }
    return f;
}

double ms(std::int64_t ns) { return static_cast<double>(ns) / 1e6; }

}  // namespace

int main() {
    using corvantel::HdGpuRenderer;
    constexpr int kFrames = 60;
    const Frame::DrawFrame frame = busy_frame(4);
    std::vector<std::uint8_t> rgb;
    std::int64_t t0 = corvantel::platform::monotonic_now_ns();
    // 960x640 is 240x160 times the frame's scale of 4. Only ten frames are composed here, and the
    // mean divides by the same ten.
    for (int i = 0; i < kFrames / 6; ++i) corvantel::hd_cpu_compose(frame, nullptr, 960, 640, rgb);
    const double cpu = ms(corvantel::platform::monotonic_now_ns() - t0) / (kFrames / 6);
    std::printf("hd cpu reference 960x640: %.2f ms per frame\n", cpu);

    // Declared before the window, so it is destroyed after it.
    xvfb_test::Server server(1280, 720);
    if (server.ok()) {
        xvfb_test::Window window(server, 320, 240);
        HdGpuRenderer::Holder gpu;
        if (window.ok() && HdGpuRenderer::init(gpu, window.renderer, window.probe)) {
            // Kept outside the timing so that first-use setup does not count.
            HdGpuRenderer::render(gpu, frame, nullptr);  // allocation and uploads
            std::vector<std::uint8_t> back;
            t0 = corvantel::platform::monotonic_now_ns();
            for (int i = 0; i < kFrames; ++i) {
                HdGpuRenderer::render(gpu, frame, nullptr);
                SDL_RenderFlush(window.renderer);
                // Without this wait the loop could time little more than command submission. It
                // runs once, so a 6 ms read-back adds 0.1 ms to the mean of 60 frames.
                if (i + 1 == kFrames) HdGpuRenderer::read_back(gpu, back, nullptr, nullptr);  // waits for the GPU
            }
            const double g = ms(corvantel::platform::monotonic_now_ns() - t0) / kFrames;
            // Looked up through SDL at run time, so no direct link to the GL library is needed for
            // this call.
            const auto get_string =
                reinterpret_cast<const GLubyte*(APIENTRY*)(GLenum)>(SDL_GL_GetProcAddress("glGetString"));
            std::printf("hd gpu (%s) 960x640: %.2f ms per frame (%s the CPU reference)\n",
                        reinterpret_cast<const char*>(get_string(GL_RENDERER)), g,
                        g < cpu ? "faster than" : "NOT faster than");
            HdGpuRenderer::destroy(gpu);
        } else {
            std::printf("hd gpu: no usable OpenGL renderer\n");
        }
    } else {
        std::printf("hd gpu: no Xvfb\n");
    }

    corvantel::SettingsMenuDesc d{};
    d.title = "Game";
    d.subtitle = "Game Boy Advance runtime settings";
    d.console_id = "gba";
    // Sets bits 0 to 21.
    d.capabilities = (1ull << 22) - 1;
    d.view_mode_flags = 6;
    corvantel::SettingsMenu* menu = corvantel::settings_menu_create(&d);
    corvantel::settings_menu_open(menu);
    settings_menu_select_section(menu, 1);
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Stops ImGui from loading or saving a layout file.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* pixels = nullptr;
    int tw = 0, th = 0;
    // Called for its side effect: it builds the font atlas, which NewFrame needs and no backend
    // prepares here. The pixels themselves go unused.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &tw, &th);
    std::int64_t total = 0, worst = 0;
    constexpr int kMenuFrames = 600;
    for (int f = 0; f < kMenuFrames; ++f) {
        // Moves the selection every 30 frames, 20 steps in all, wrapping at the entry count, which
        // must not be zero. Done before the clock is read.
        menu->selected = static_cast<std::uint64_t>(f / 30) % corvantel::settings_menu_entry_count(menu);
        const std::int64_t s = corvantel::platform::monotonic_now_ns();
        ImGui::NewFrame();
        corvantel::settings_menu_draw_imgui(menu);
        // Render only finalises the draw lists, so the time is CPU work without any drawing.
        ImGui::Render();
        const std::int64_t dt = corvantel::platform::monotonic_now_ns() - s;
        total += dt;
        worst = std::max(worst, dt);
    }
    // The verdict rests on the mean; the worst frame is only reported.
    const double mean = ms(total) / kMenuFrames;
    std::printf("settings_menu imgui 1280x720 mean=%.3fms worst=%.3fms (%s 0.5 ms)\n", mean, ms(worst),
                mean < 0.5 ? "under" : "NOT under");
    ImGui::DestroyContext();
    corvantel::settings_menu_destroy(menu);
    return 0;
}
