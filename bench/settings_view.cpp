// The settings view of this game (DISPLAY, AUDIO, SYSTEM, HOTKEYS) in the
// launcher frame at 1100x880 with the real fonts, no GPU: the CPU time of
// one frame (ImGui new frame, the view, render). Then a hotkey capture: the
// key goes in through the capture as the window's event loop hands it over,
// and config.ini is read back before the next frame. Last, the shader row
// over a presets folder of 10,000 files: the frame that walks it and the
// frames after. Target: under 5 ms a frame; the capture on disk within the
// frame that took the key.
#include <SDL.h>
#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "launcher/input/launcher_input.h"
#include "launcher/profiles/launcher_model_init.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/settings_pages.h"
#include "launcher_bench_ui.h"

namespace {

using namespace corvantel;
namespace fs = std::filesystem;

const char* const kAspects[] = {"3:2 (Native)", "9:5 (288 px)", "12:5 (384 px)", "6:2 (480 px)"};

double cpu_ms_per_frame(LauncherModel* model, const LauncherTheme& theme, int frames) {
    ImGuiIO& io = ImGui::GetIO();
    const std::clock_t start = std::clock();
    for (int i = 0; i < frames; ++i) {
        io.MousePos = ImVec2(static_cast<float>(100 + i % 800), static_cast<float>(200 + i % 500));
        ImGui::NewFrame();
        launcher_frame(model, theme, 1100);
        ImGui::Render();
    }
    return 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / frames;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

int main() {
    const LauncherTheme theme = launcher_theme_for("gba");
    launcher_set_active_theme(&theme);
    bench::start_launcher_ui(theme);

    const fs::path dir =
        fs::temp_directory_path() /
        ("quenlo_settings_bench_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir);
    const fs::path config_ini = dir / "config.ini";
    std::ofstream(config_ini) << "[Launcher]\nscale = 3\n";

    LauncherLaunchConfig config{};
    config.title = "Orrivane";
    config.platform_code = "gba";
    config.console_name = "GAME BOY ADVANCE";
    config.media_noun = "ROM";
    config.player_limit = 1;
    config.bios_required = 1;
    config.screen_model_offered = 1;
    config.aspect_names = kAspects;
    config.aspect_count = 4;
    config.aspect_experimental = 1;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, &config, nullptr);
    launcher_bindings_load(model.get(), config_ini.c_str(), (dir / "keybinds.ini").c_str());
    model->view = kLauncherViewSettings;

    cpu_ms_per_frame(model.get(), theme, 60);
    const double settings_ms = cpu_ms_per_frame(model.get(), theme, 2000);
    std::printf("settings view frame: %.3f ms CPU (target < 5 ms)\n", settings_ms);

    // A description that offers every DISPLAY and AUDIO row this game leaves out.
    const char* const devices[] = {"USB Headset", "HDMI Output", "Speakers"};
    LauncherLaunchConfig rich = config;
    rich.internal_width_offered = 1;
    rich.resolution_offered = 1;
    rich.antialiasing_offered = 1;
    rich.fmv_filter_offered = 1;
    rich.perspective_offered = 1;
    rich.present_target_offered = 1;
    rich.skip_fmv_offered = 1;
    rich.spu_hq_offered = 1;
    rich.rewind_offered = 1;
    rich.vsync_offered = 1;
    rich.audio_device_names = devices;
    rich.audio_device_count = 3;
    rich.aspect_label = "Picture shape";
    rich.aspect_help = "Wider views show more of the field.";
    rich.launcher_hotkey_offered = 1;
    LauncherSettings rich_settings{};
    rich_settings.renderer_index = 1;
    rich_settings.frame_interpolation = 1;
    auto rich_model = std::make_unique<LauncherModel>();
    launcher_model_init(rich_model.get(), &rich_settings, &rich, nullptr);
    rich_model->view = kLauncherViewSettings;
    cpu_ms_per_frame(rich_model.get(), theme, 60);
    const double rich_ms = cpu_ms_per_frame(rich_model.get(), theme, 2000);
    std::printf("settings view frame, every row offered: %.3f ms CPU (target < 5 ms)\n", rich_ms);

    // A capture: the click's begin, then the key the event loop hands over.
    launcher_capture_hotkey_begin(model.get(), 4);
    cpu_ms_per_frame(model.get(), theme, 1);
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.keysym.sym = SDLK_TAB;
    e.key.keysym.scancode = SDL_SCANCODE_TAB;
    e.key.keysym.mod = KMOD_LCTRL;
    const auto t0 = std::chrono::steady_clock::now();
    launcher_capture_event(model.get(), e);
    const bool on_disk = read_all(config_ini).find("Turbo = Ctrl+Tab") != std::string::npos;
    const double capture_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("hotkey capture: %s in config.ini before the next frame, %.3f ms\n",
                on_disk ? "written" : "NOT written", capture_ms);

    // The shader row over 10,000 presets.
    const fs::path shaders = dir / "shaders" / "bulk";
    fs::create_directories(shaders);
    for (int i = 0; i < 10000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "p%05d.glsl", i);
        std::ofstream(shaders / name).put('x');
    }
    shader_presets_root_set((dir / "shaders").c_str());
    model->shaders_offered = 1;
    const std::uint64_t scans = shader_scan_count();
    const double walk_ms = cpu_ms_per_frame(model.get(), theme, 1);
    const double after_ms = cpu_ms_per_frame(model.get(), theme, 500);
    std::printf("shader row, 10,000 presets: %.2f ms the frame that walks the folder, %.3f ms after (%llu walk)\n",
                walk_ms, after_ms, static_cast<unsigned long long>(shader_scan_count() - scans));

    std::error_code ec;
    fs::remove_all(dir, ec);
    launcher_set_active_theme(nullptr);
    ImGui::DestroyContext();
    return settings_ms < 5.0 && rich_ms < 5.0 && on_disk ? 0 : 1;
}
