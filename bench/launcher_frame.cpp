// CPU time of one launcher frame (ImGui new frame, the dashboard, render)
// at 1100x880 with the real fonts, no GPU: the part of a frame the
// launcher's own code and ImGui spend. Target: under 5 ms a frame.
#include <imgui.h>

#include <cstdio>
#include <ctime>
#include <memory>

#include "launcher/profiles/launcher_model_init.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher_bench_ui.h"

int main() {
    using namespace corvantel;
    const LauncherTheme theme = launcher_theme_for("gba");
    bench::start_launcher_ui(theme);
    ImGuiIO& io = ImGui::GetIO();
    LauncherLaunchConfig config{};
    config.title = "Orrivane";
    config.subtitle = "USA";
    config.platform_code = "gba";
    config.console_name = "GAME BOY ADVANCE";
    config.media_noun = "ROM";
    config.player_limit = 1;
    config.bios_required = 1;
    config.assist_offered = 1;
    auto model = std::make_unique<LauncherModel>();
    launcher_model_init(model.get(), nullptr, &config, nullptr);
    constexpr int kWarm = 60;
    constexpr int kFrames = 2000;
    for (int i = 0; i < kWarm; ++i) {
        ImGui::NewFrame();
        launcher_frame(model.get(), theme, 1100);
        ImGui::Render();
    }
    const std::clock_t start = std::clock();
    for (int i = 0; i < kFrames; ++i) {
        io.MousePos = ImVec2(static_cast<float>(100 + i % 800), static_cast<float>(200 + i % 500));
        ImGui::NewFrame();
        launcher_frame(model.get(), theme, 1100);
        ImGui::Render();
    }
    const double ms = 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / kFrames;
    std::printf("launcher dashboard frame at 1100x880: %.3f ms CPU per frame (%d frames; target < 5 ms)\n", ms,
                kFrames);
    ImGui::DestroyContext();
    return 0;
}
