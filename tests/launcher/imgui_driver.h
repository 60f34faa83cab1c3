#pragma once
// Dear ImGui without back ends: frames are run by hand, input goes in
// through ImGuiIO (mouse position and buttons, keys, typed text), and a
// widget is found by moving the pointer until ImGui reports it hovered.
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <functional>
#include <string>

namespace quenlo_test {

class ImGuiDriver {
public:
    explicit ImGuiDriver(ImVec2 size = ImVec2(1100, 880)) {
        context_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = size;
        io.DeltaTime = 1.0f / 60.0f;
        unsigned char* pixels = nullptr;
        int w = 0;
        int h = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
        for (int k = 0; k < ImGuiKey_COUNT; ++k) io.KeyMap[k] = k + 1;
        io.ClipboardUserData = &text_;
        io.SetClipboardTextFn = [](void* user, const char* text) { *static_cast<std::string*>(user) += text; };
        io.GetClipboardTextFn = [](void*) -> const char* { return ""; };
    }
    ~ImGuiDriver() { ImGui::DestroyContext(context_); }
    ImGuiDriver(const ImGuiDriver&) = delete;
    ImGuiDriver& operator=(const ImGuiDriver&) = delete;

    void set_body(std::function<void()> body) { body_ = std::move(body); }
    void capture_text(bool on) { capture_text_ = on; }

    // One frame: the body inside a full-size window "##launcher".
    void frame() {
        ImGuiIO& io = ImGui::GetIO();
        io.DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(io.DisplaySize);
        ImGui::Begin("##launcher", nullptr,
                     ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                         ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
        // Every text drawn this frame. A popup or tooltip window ends the
        // log when it closes; the log then goes to the clipboard, which is
        // caught here, so the text drawn up to there is kept.
        // ImGui stops clipping lists while it logs, so a frame that
        // captures draws every row.
        text_.clear();
        if (capture_text_) ImGui::LogToClipboard();
        if (body_) body_();
        if (capture_text_) ImGui::LogFinish();
        ImGui::End();
        ImGui::Render();
    }
    const std::string& text() const { return text_; }
    bool shows(const std::string& piece) const { return text_.find(piece) != std::string::npos; }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }

    // The first window whose name starts with `prefix` (children are named
    // "parent/child_XXXXXXXX"); a prefix "*text" finds the first name that
    // holds the text anywhere.
    static ImGuiWindow* window(const std::string& prefix) {
        ImGuiContext& g = *ImGui::GetCurrentContext();
        if (!prefix.empty() && prefix[0] == '*') {
            for (ImGuiWindow* w : g.Windows) {
                if (std::strstr(w->Name, prefix.c_str() + 1) != nullptr && w->Active) return w;
            }
            return nullptr;
        }
        for (ImGuiWindow* w : g.Windows) {
            if (std::strncmp(w->Name, prefix.c_str(), prefix.size()) == 0 && w->Active) return w;
        }
        for (ImGuiWindow* w : g.Windows) {
            if (std::strncmp(w->Name, prefix.c_str(), prefix.size()) == 0) return w;
        }
        return nullptr;
    }
    // True when the window (a popup's name, say) was drawn in the last frame.
    static bool showing(const std::string& name) {
        ImGuiWindow* w = ImGui::FindWindowByName(name.c_str());
        return w != nullptr && w->Active;
    }
    static ImGuiID id_in(const std::string& window_prefix, const char* label) {
        ImGuiWindow* w = window(window_prefix);
        return w ? ImHashStr(label, 0, w->ID) : 0;
    }

    // Moves the pointer onto the item (see click) and leaves it there.
    bool hover(const std::string& window_prefix, const char* label) { return click(window_prefix, label, 0); }

    // Moves the pointer over the window's area until the item is hovered,
    // then presses and releases the left button there. False when the item
    // was never found.
    bool click(const std::string& window_prefix, const char* label, int clicks = 1) {
        const ImGuiID id = id_in(window_prefix, label);
        ImGuiWindow* w = window(window_prefix);
        if (id == 0 || w == nullptr) return false;
        const ImRect area = w->InnerClipRect;
        ImGuiIO& io = ImGui::GetIO();
        for (float y = area.Min.y + 2; y < area.Max.y; y += 5) {
            for (float x = area.Min.x + 3; x < area.Max.x; x += 12) {
                io.MousePos = ImVec2(x, y);
                frame();
                if (ImGui::GetCurrentContext()->HoveredId == id) {
                    for (int i = 0; i < clicks; ++i) {
                        io.MouseDown[0] = true;
                        frame();
                        io.MouseDown[0] = false;
                        frame();
                    }
                    return true;
                }
            }
        }
        return false;
    }

    void type(const char* text) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame();
    }
    // Ctrl+A in the active text field, then the text: the field's whole
    // content replaced.
    void replace_text(const char* text) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = true;
        io.KeysDown[io.KeyMap[ImGuiKey_A]] = true;
        frame();
        io.KeysDown[io.KeyMap[ImGuiKey_A]] = false;
        io.KeyCtrl = false;
        frame();
        if (text[0] != '\0') {
            type(text);
        } else {
            key(ImGuiKey_Delete);
        }
    }
    void key(ImGuiKey_ key) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeysDown[io.KeyMap[key]] = true;
        frame();
        io.KeysDown[io.KeyMap[key]] = false;
        frame();
    }

private:
    ImGuiContext* context_ = nullptr;
    std::function<void()> body_;
    std::string text_;
    bool capture_text_ = true;
};

}  // namespace quenlo_test
