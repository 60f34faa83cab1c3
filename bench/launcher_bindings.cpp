// A key bind from the capture's key press to keybinds.ini on disk, and
// ini_set_value on a 10,000-line config.ini (targets: each under 5 ms);
// launcher_model_init on this game's launch description as the entry hands
// it over, without an image to read (target: under 1 ms). The best and the
// median of several rounds are printed.
#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/game_run_options.h"
#include "host/config/ini_file.h"
#include "launcher/entry/launcher_entry.h"
#include "launcher/input/launcher_bind_files.h"
#include "launcher/input/launcher_input.h"
#include "launcher/profiles/console_profiles.h"
#include "launcher/profiles/launcher_model_init.h"
#include "launcher/records/launcher_records.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRounds = 41;

std::string g_figures;

// Each bind prints its "[Keybinds] Wrote" line; the figures come last.
template <typename F>
void report(const char* what, F&& f) {
    std::vector<double> ms;
    for (int i = 0; i < kRounds; ++i) {
        const Clock::time_point start = Clock::now();
        f(i);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    char line[200];
    std::snprintf(line, sizeof line, "%-60s best %.3f ms, median %.3f ms\n", what, ms.front(), ms[ms.size() / 2]);
    g_figures += line;
}

// The launcher window slot: times the model's initialisation, then closes.
std::int32_t timing_window(const char*, corvantel::LauncherSettings* settings,
                           const corvantel::LauncherLaunchConfig* config, const char*, const char*, char*,
                           std::size_t) {
    auto m = std::make_unique<corvantel::LauncherModel>();
    report("launcher_model_init for this game (target < 1 ms)",
           [&](int) { corvantel::launcher_model_init(m.get(), settings, config, nullptr); });
    return 1;
}

}  // namespace

int main() {
    using namespace corvantel;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quenlo_bench_bindings";
    std::filesystem::create_directories(dir);
    const std::string config = (dir / "config.ini").string();
    const std::string keybinds = (dir / "keybinds.ini").string();

    auto m = std::make_unique<LauncherModel>();
    std::memset(m.get(), 0, sizeof *m);
    m->profile = console_profile_by_id("gba");
    launcher_bindings_load(m.get(), config.c_str(), keybinds.c_str());

    report("bind: key press -> keybinds.ini on disk (target < 5 ms)", [&](int i) {
        launcher_capture_key_begin(m.get(), 4);
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.keysym.sym = i % 2 == 0 ? SDLK_s : SDLK_x;
        e.key.keysym.scancode = i % 2 == 0 ? SDL_SCANCODE_S : SDL_SCANCODE_X;
        launcher_capture_event(m.get(), e);
    });

    {
        std::ofstream out(config, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 10000; ++i) {
            if (i % 500 == 0) out << "[Section" << i / 500 << "]\n";
            out << "key" << i << " = value " << i * 7 << "\n";
            if (i == 5000) out << "[KeyMap]\nTurbo = Tab\n";
        }
    }
    report("ini_set_value on a 10,000-line config.ini (target < 5 ms)",
           [&](int i) { ini_set_value(config.c_str(), "KeyMap", "Turbo", i % 2 == 0 ? "Ctrl+Tab" : "Tab"); });
    // The same without the write: what is left is the house writer's flush
    // to the device and rename.
    report("  of which reading and rewriting the text", [&](int i) {
        const std::optional<std::string> text = read_settings_file(config);
        const std::string out = ini_set_value_text(text, "KeyMap", "Turbo", i % 2 == 0 ? "Ctrl+Tab" : "Tab");
        if (out.empty()) std::abort();
    });
    {
        // In the folder itself, so no rom.cfg names an image to read.
        const corvantel::LauncherRunWindow old = set_launcher_window(timing_window);
        std::vector<std::string> args{(dir / "OrrivaneQuenlo").string(), "--launcher"};
        launcher_entry(args, make_game_run_options());
        set_launcher_window(old);
    }
    std::filesystem::remove_all(dir);
    std::fputs(g_figures.c_str(), stdout);
    return 0;
}
