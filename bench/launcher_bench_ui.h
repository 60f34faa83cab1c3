#pragma once
// The launcher benches' headless Dear ImGui: the window's default size and
// the launcher's own fonts and style, no platform or renderer back end.
#include <imgui.h>

#include <string>

#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_theme.h"

namespace corvantel::bench {

inline void start_launcher_ui(const LauncherTheme& theme) {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1100, 880);
    io.DeltaTime = 1.0f / 60.0f;
    const std::string lato = launcher_font_path("assets/fonts/LatoLatin-Regular.ttf");
    const std::string symbols = launcher_font_path("assets/fonts/NotoSansSymbols2-Regular.ttf");
    build_fonts_and_style(theme, 1, lato.c_str(), "", symbols.c_str(), "");
}

}  // namespace corvantel::bench
