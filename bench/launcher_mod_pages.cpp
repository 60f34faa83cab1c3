// CPU time of one frame of each mods page (ImGui new frame, the page, render)
// over a recording table of 200 packages and 1,000 features with a search
// typed, at 1100x880 with ImGui's own font. Target: under 10 ms a frame.
#include <imgui.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "launcher/mod_pages_support.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/mod_pages.h"

namespace {

// Runs 20 untimed frames, then averages 300 timed ones. std::clock counts processor time for the
// whole process, so time spent waiting is left out; 1.5 s of CPU over 300 frames gives 5 ms.
double frame_ms(corvantel::LauncherModel* model, const corvantel::LauncherTheme& theme, bool packages) {
    constexpr int kWarm = 20;
    constexpr int kFrames = 300;
    ImGuiIO& io = ImGui::GetIO();
    auto one = [&](int i) {
        // The pointer moves on every frame so hover tests meet different widgets. x stays in
        // 100..899 and y in 200..699, inside the 1100x880 display.
        io.MousePos = ImVec2(static_cast<float>(100 + i % 800), static_cast<float>(200 + i % 500));
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("##launcher", nullptr, ImGuiWindowFlags_NoDecoration);
        if (packages) corvantel::draw_mod_packages(model, theme);
        else corvantel::draw_mod_features(model, theme);
        ImGui::End();
        ImGui::Render();
    };
    for (int i = 0; i < kWarm; ++i) one(i);
    const std::clock_t start = std::clock();
    for (int i = 0; i < kFrames; ++i) one(i);
    return 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC / kFrames;
}

}  // namespace

int main() {
    using namespace corvantel;
    using mod_pages_test::FakeMods;
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name ImGui neither loads nor saves window state, so one run cannot affect the
    // next.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1100, 880);
    io.DeltaTime = 1.0f / 60.0f;
    io.Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int w = 0;
    int h = 0;
    // No render backend is set up here, so this call is what builds the font atlas, which NewFrame
    // requires. The pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    const LauncherTheme theme = launcher_theme_for("gba");

    FakeMods mods;
    for (int p = 0; p < 200; ++p) {
        const std::string id = "pack." + std::to_string(p);
        mods.add_package(id, "Package " + std::to_string(p), {"1.0", "1.1"});
        for (int f = 0; f < 5; ++f) {
            // Groups cut across packages: package 11, feature 3 lands in "Group 2" (14 % 12).
            // Even-numbered features pass true as the last argument.
            auto& feature = mods.add_feature(id, "feature" + std::to_string(f), "Feature " + std::to_string(f),
                                             "Group " + std::to_string((p + f) % 12), f % 2 == 0);
            FakeMods::add_option(feature, "level", 2, "3", 0, 10, 1);
        }
    }
    auto model = std::make_unique<LauncherModel>();
    // The model keeps a pointer into mods, which is declared earlier and so is destroyed after the
    // model.
    model->mod_ops = &mods.ops;
    for (const char* search : {"", "1"}) {
        std::snprintf(model->mod_search, sizeof model->mod_search, "%s", search);
        const double features = frame_ms(model.get(), theme, false);
        const double packages = frame_ms(model.get(), theme, true);
        std::printf(
            "mods pages, 200 packages and 1000 features, search \"%s\": features page %.3f ms, packages page "
            "%.3f ms CPU per frame (target < 10 ms)\n",
            search, features, packages);
    }
    ImGui::DestroyContext();
    return 0;
}
