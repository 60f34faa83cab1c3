// launcher_model_init for this game's launch description, without an image
// to read (no proposed path, no remembered one): the time of one build of the
// model, best of several rounds of many builds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "launcher/profiles/launcher_model_init.h"
#include "launcher/records/launcher_records.h"

int main() {
    using namespace corvantel;
    using Clock = std::chrono::steady_clock;
    // An empty folder holds config.ini's place, so no rom.cfg is found.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("quenlo-bench-model-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir);
    const std::string settings_file = (dir / "config.ini").string();

    LauncherLaunchConfig config{};
    config.title = "Quenlo";
    config.media_noun = "ROM";
    config.player_limit = 1;
    config.screen_model_offered = 1;
    config.bios_required = 1;
    config.console_name = "GAME BOY ADVANCE";
    config.platform_code = "gba";
    config.settings_file = settings_file.c_str();
    config.rewind_offered = 1;
    config.sharp_filter_offered = 1;
    config.affine_filter_offered = 1;
    LauncherSettings stored{};
    stored.rewind_depth = 100;
    stored.rewind_interval = 30;

    auto model = std::make_unique<LauncherModel>();
    constexpr int kBuilds = 200;
    double best = 1e30;
    for (int round = 0; round < 7; ++round) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < kBuilds; ++i) launcher_model_init(model.get(), &stored, &config, nullptr);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count() / kBuilds);
    }
    std::filesystem::remove_all(dir);
    std::printf(
        "launcher_model_init (this game, no image): %.1f us per build (target under 1000 us), model %zu bytes\n",
        best * 1e6, sizeof(LauncherModel));
    return model->profile ? 0 : 1;
}
