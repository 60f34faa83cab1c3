#pragma once
// A headless Dear ImGui for the launcher's pages: no platform or renderer
// back end, the display size and input set through io, one frame at a time.
#include <imgui.h>

namespace corvantel::test {

class ImGuiHarness {
public:
    explicit ImGuiHarness(float width = 1100, float height = 880) {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(width, height);
        io.DeltaTime = 1.0f / 60.0f;
        io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    }
    ~ImGuiHarness() { ImGui::DestroyContext(context_); }
    ImGuiHarness(const ImGuiHarness&) = delete;
    ImGuiHarness& operator=(const ImGuiHarness&) = delete;

    // Starts a frame with one full-display window "##harness" open.
    void begin() {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##harness", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
    }
    void end() {
        ImGui::End();
        ImGui::Render();
    }
    template <typename Draw>
    void frame(Draw&& draw) {
        begin();
        draw();
        end();
    }
    void mouse(float x, float y, bool down) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        io.MouseDown[0] = down;
    }

private:
    ImGuiContext* context_;
};

}  // namespace corvantel::test
