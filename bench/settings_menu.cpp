// The settings menu drawn in software once per frame over a game picture at
// three buffer sizes, with all built-in items and the focus on a section's
// rows. Prints the mean and worst time per drawn frame (target: under 0.5 ms).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "host/menu/settings_menu.h"
#include "platform/timing.h"

namespace {

bool get_value(void*, const corvantel::SettingsItem* item, std::int32_t* out) {
    *out = item->min;
    return true;
}

}  // namespace

int main() {
    using namespace corvantel;
    SettingsMenuDesc d{};
    d.title = "Game";
    d.subtitle = "Game Boy Advance runtime settings";
    d.console_id = "gba";
    d.get_value = get_value;
    d.capabilities = (1ull << 22) - 1;
    d.view_mode_flags = 6;
    SettingsMenu* menu = settings_menu_create(&d);
    settings_menu_open(menu);
    settings_menu_select_section(menu, 1);
    const int sizes[][2] = {{240, 160}, {480, 448}, {960, 896}};
    constexpr int kFrames = 600;
    for (const auto& size : sizes) {
        const int w = size[0], h = size[1];
        std::vector<std::uint32_t> game(static_cast<std::size_t>(w) * h), frame(game.size());
        for (std::size_t i = 0; i < game.size(); ++i)
            game[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u);
        std::int64_t total = 0, worst = 0;
        for (int f = 0; f < kFrames; ++f) {
            frame = game;
            menu->selected = static_cast<std::uint64_t>(f / 30) % settings_menu_entry_count(menu);
            const std::int64_t t0 = platform::monotonic_now_ns();
            settings_menu_draw_software(menu, frame.data(), w, h, w * 4);
            const std::int64_t dt = platform::monotonic_now_ns() - t0;
            total += dt;
            worst = std::max(worst, dt);
        }
        const double mean_ms = static_cast<double>(total) / kFrames / 1e6;
        std::printf("settings_menu software %dx%d mean=%.3fms worst=%.3fms (%s 0.5 ms)\n", w, h, mean_ms,
                    static_cast<double>(worst) / 1e6, mean_ms < 0.5 ? "under" : "NOT under");
    }
    settings_menu_destroy(menu);
    return 0;
}
