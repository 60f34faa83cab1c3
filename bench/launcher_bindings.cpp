// A key bind from the capture's key press to keybinds.ini on disk, and
// ini_set_value on a 10,000-line config.ini; the best and the median of
// several rounds are printed (targets: each under 5 ms).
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

#include "host/config/ini_file.h"
#include "launcher/input/launcher_bind_files.h"
#include "launcher/input/launcher_input.h"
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
    char line[160];
    std::snprintf(line, sizeof line, "%-44s best %.3f ms, median %.3f ms (target < 5 ms)\n", what, ms.front(),
                  ms[ms.size() / 2]);
    g_figures += line;
}

}  // namespace

int main() {
    using namespace corvantel;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quenlo_bench_bindings";
    std::filesystem::create_directories(dir);
    const std::string config = (dir / "config.ini").string();
    const std::string keybinds = (dir / "keybinds.ini").string();

    ConsoleProfile gba{};
    gba.id = "gba";
    gba.button_count = 10;
    auto m = std::make_unique<LauncherModel>();
    std::memset(m.get(), 0, sizeof *m);
    m->profile = &gba;
    launcher_bindings_load(m.get(), config.c_str(), keybinds.c_str());

    report("bind: key press -> keybinds.ini on disk", [&](int i) {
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
    report("ini_set_value on a 10,000-line config.ini",
           [&](int i) { ini_set_value(config.c_str(), "KeyMap", "Turbo", i % 2 == 0 ? "Ctrl+Tab" : "Tab"); });
    // The same without the write: what is left is the house writer's flush
    // to the device and rename.
    report("  of which reading and rewriting the text", [&](int i) {
        const std::optional<std::string> text = read_settings_file(config);
        const std::string out = ini_set_value_text(text, "KeyMap", "Turbo", i % 2 == 0 ? "Ctrl+Tab" : "Tab");
        if (out.empty()) std::abort();
    });
    std::filesystem::remove_all(dir);
    std::fputs(g_figures.c_str(), stdout);
    return 0;
}
