// The controller view of this game at 1100x880 (the ten-key grid, input
// source and deadzone) and the dashboard's controller card: the CPU time of
// one frame (ImGui new frame, the page, render), headless, no GPU. Then the
// time from a key event of a capture to keybinds.ini holding the key, which
// must happen before the frame that took the key ends. The budget is 5 ms a
// frame. Each frame's CPU time is printed beside its wall time: a worst
// frame that took no CPU was the machine's, not the page's.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/imgui_driver.h"
#include "launcher/input/launcher_bind_files.h"
#include "launcher/input/launcher_input.h"
#include "launcher/profiles/console_profiles.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/controller_pages.h"
#include "launcher/ui/launcher_theme.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Spread {
    double median;
    double worst;
};

Spread spread(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.back()};
}

std::string read_all(const std::string& path) {
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

}  // namespace

int main() {
    using namespace corvantel;
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() /
                            ("quenlo_controller_bench_" + std::to_string(Clock::now().time_since_epoch().count()));
    fs::create_directories(folder);
    const std::string keybinds = (folder / "keybinds.ini").string();

    LauncherTheme theme = launcher_theme_make(ThemeSet::kGba);
    launcher_set_active_theme(&theme);
    auto model = std::make_unique<LauncherModel>();
    model->profile = console_profile_by_id("gba");
    model->player_limit = 1;
    model->settings.player_source[0] = 1;
    launcher_bindings_load(model.get(), (folder / "config.ini").c_str(), keybinds.c_str());

    quenlo_test::ImGuiDriver ui(ImVec2(1100, 880));
    ui.capture_text(false);
    const struct {
        const char* name;
        void (*draw)(LauncherModel*, const LauncherTheme&);
    } pages[] = {{"controller view", draw_controller_config}, {"controller card", draw_controller_panel}};
    for (const auto& page : pages) {
        ui.set_body([&] { page.draw(model.get(), theme); });
        ui.frames(10);
        std::vector<double> times;
        std::vector<double> cpu;
        int over = 0;
        int over_cpu = 0;
        for (int i = 0; i < 500; ++i) {
            const std::clock_t cpu_start = std::clock();
            const auto start = Clock::now();
            ui.frame();
            times.push_back(ms_since(start));
            cpu.push_back(1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
            over += times.back() > 5 ? 1 : 0;
            over_cpu += cpu.back() > 5 ? 1 : 0;
        }
        const Spread s = spread(times);
        const Spread c = spread(cpu);
        std::printf("%-16s 1100x880: median %.3f ms, worst %.3f ms a frame (budget 5 ms)\n", page.name, s.median,
                    s.worst);
        // A frame slow on the wall clock but not on the CPU clock waited for
        // the machine, not for the page.
        std::printf("%-16s CPU time: median %.3f ms, worst %.3f ms; frames over 5 ms: %d by the clock, %d by CPU\n",
                    page.name, c.median, c.worst, over, over_cpu);
    }

    ui.set_body([&] { draw_controller_config(model.get(), theme); });
    std::vector<double> lands;
    std::vector<double> land_cpu;
    int missed = 0;
    const SDL_Scancode keys[2] = {SDL_SCANCODE_S, SDL_SCANCODE_K};
    for (int i = 0; i < 200; ++i) {
        launcher_capture_key_begin(model.get(), 4);
        ui.frame();
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = keys[i % 2];
        e.key.keysym.sym = i % 2 == 0 ? SDLK_s : SDLK_k;
        const std::clock_t cpu_start = std::clock();
        const auto start = Clock::now();
        launcher_capture_event(model.get(), e);
        const double landed = ms_since(start);
        land_cpu.push_back(1000.0 * static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC);
        // Still inside the frame that took the key: the file holds it now.
        const std::string want = std::string("a       = ") + (i % 2 == 0 ? "S" : "K") + "\n";
        if (read_all(keybinds).find(want) == std::string::npos) ++missed;
        ui.frame();
        lands.push_back(landed);
    }
    const Spread s = spread(lands);
    const Spread sc = spread(land_cpu);
    std::printf("key capture to keybinds.ini: median %.3f ms, worst %.3f ms; %d of 200 not in the file at once\n",
                s.median, s.worst, missed);
    // The rest of the wall time is the disk's: the file is synced before it replaces the old one.
    std::printf("key capture CPU time: median %.3f ms, worst %.3f ms\n", sc.median, sc.worst);
    launcher_set_active_theme(nullptr);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return missed == 0 ? 0 : 1;
}
