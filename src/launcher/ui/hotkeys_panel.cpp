// The HOTKEYS panel (the running game's launcher hotkeys, each with a button
// that listens for a new key) and the INPUT panel of the disc and handheld
// ports.
#include <imgui.h>

#include <algorithm>

#include "launcher/emoji/emoji_text.h"
#include "launcher/input/launcher_bind_files.h"
#include "launcher/input/launcher_input.h"
#include "launcher/media/launcher_media.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/settings_pages.h"

namespace corvantel {
namespace {

ImVec4 v4(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Bits 11, 12 and 13 of the hotkey mask, where bit i stands for hotkey i.
constexpr std::uint32_t kSolarHotkeys = 0x800 | 0x1000 | 0x2000;
// Bit 16 of the same mask.
constexpr std::uint32_t kOpenLauncherHotkey = 0x10000;
// The width one column needs; hotkey_columns_for divides the panel by it.
constexpr float kHotkeyColumnWidth = 280.0f;

bool shown(std::uint32_t mask, int index) { return (mask >> index) & 1u; }

// A checkbox whose change acts only when it differs from the port's state.
void switch_row(const char* label, bool state, void (*toggle)(LauncherModel*), LauncherModel* m, const char* help) {
    // The checkbox flips this copy. The real state changes through `toggle` alone, and the caller
    // reads it again for the next frame.
    bool value = state;
    if (ImGui::Checkbox(ui_text(label), &value) && value != state) toggle(m);
    // A null `help` means the row has no tooltip, as with Virtual Stylus.
    if (help != nullptr && item_hovered_for(kTooltipDelay)) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(320);
        ImGui::TextUnformatted(help);
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
}

}  // namespace

// Builds the set of hotkeys the panel lists. Without a profile it starts from 0x7FF, hotkeys 0 to
// 10; offering the solar ones adds 0x3800 and gives 0x3FFF, hotkeys 0 to 13.
std::uint32_t launcher_hotkey_shown_mask(const LauncherModel* m) {
    if (m == nullptr) return 0;
    std::uint32_t mask = m->profile != nullptr ? m->profile->hotkey_mask : 0x7FFu;
    if (m->solar_offered) mask |= kSolarHotkeys;
    if (m->launcher_hotkey_offered) mask |= kOpenLauncherHotkey;
    // Cuts off bits that have no hotkey behind them. The shift needs kLauncherHotkeyCount to stay
    // below 32.
    return mask & ((1u << kLauncherHotkeyCount) - 1);
}

// Gives one to three columns: 200 wide gives 1, 600 gives 2 (2.14 cut down) and 900 gives 3.
int hotkey_columns_for(float width) {
    const float n = width / kHotkeyColumnWidth;
    if (!(n >= 1.0f)) return 1;  // also a NaN width
    // The cap is tested before the cast, so a huge width is never converted to int.
    return n >= 3.0f ? 3 : static_cast<int>(n);
}

void draw_hotkeys_panel(LauncherModel* model, const LauncherTheme& theme) {
    if (model == nullptr) return;
    if (begin_child_auto_height("hotkeys", ImVec2(0, 0), true)) {
        draw_section_header(ui_text("HOTKEYS"));
        const std::uint32_t mask = launcher_hotkey_shown_mask(model);
        // The names are measured in a first pass over the shown hotkeys, because the buttons can
        // line up only once the widest name is known.
        float widest = 0;
        for (int i = 0; i < kLauncherHotkeyCount; ++i)
            if (shown(mask, i)) widest = std::max(widest, ImGui::CalcTextSize(launcher_hotkey_name(i)).x);
        const int columns = hotkey_columns_for(ImGui::GetContentRegionAvail().x);
        if (ImGui::BeginTable("hk", columns)) {
            const LauncherBindingCapture& c = model->capture;
            for (int i = 0; i < kLauncherHotkeyCount; ++i) {
                // Hidden hotkeys take no cell. `i` remains the hotkey's own index, which the
                // capture and hotkey_text both use.
                if (!shown(mask, i)) continue;
                ImGui::TableNextColumn();
                // Several buttons can read "(unbound)" or show the same key, so the index is what
                // tells ImGui which one was clicked.
                ImGui::PushID(i);
                const char* name = launcher_hotkey_name(i);
                ImGui::AlignTextToFramePadding();
                ImGui::TextColored(v4(theme.text_dim), "%s", name);
                // The gap fills up what a short name lacks. With the widest name at 120 and this
                // one at 80 it is 56, so the button starts at 136, just as it does after the
                // widest name.
                ImGui::SameLine(0, widest + 16 - ImGui::CalcTextSize(name).x);
                const bool listening = c.hotkey && c.hotkey_slot == i;
                bool clicked = false;
                if (listening) {
                    ImGui::PushStyleColor(ImGuiCol_Button, v4(theme.accent));
                    clicked = ImGui::Button("[ press... ]", ImVec2(130, 0));
                    ImGui::PopStyleColor();
                } else {
                    const char* text = model->hotkey_text[i];
                    clicked = ImGui::Button(text[0] != '\0' ? text : "(unbound)", ImVec2(130, 0));
                }
                // This only starts listening for hotkey `i`. The key itself arrives later through
                // launcher_capture_event in the back end's event loop.
                if (clicked) launcher_capture_hotkey_begin(model, i);
                ImGui::PopID();
            }
            ImGui::EndTable();
        }
    }
    // Called whether or not the child was visible, to pair with begin_child_auto_height.
    end_child_auto_height();
}

// Shows a row for each feature the running game offers; a game that offers none gets the header
// alone.
void draw_input_panel(LauncherModel* model, const LauncherTheme& theme) {
    if (model == nullptr) return;
    if (begin_child_auto_height("input", ImVec2(0, 0), true)) {
        draw_section_header(ui_text("INPUT"));
        bool first = true;
        // Puts space before each row but the first one shown, so hidden rows leave no gap. It must
        // be called inside a row's own condition, just before the row.
        auto gap = [&] {
            if (!first) ImGui::Dummy(ImVec2(0, theme.space_sm));
            first = false;
        };
        if (launcher_multitap_available(model)) {
            gap();
            switch_row("Multitap", launcher_multitap_enabled(model) != 0, launcher_multitap_toggle, model,
                       "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller "
                       "ports. Netplay lobbies with 3 or more players always use multitap.");
        }
        if (launcher_multitap_analog_available(model)) {
            gap();
            switch_row("Multitap analog (hack)", launcher_multitap_analog_enabled(model) != 0,
                       launcher_multitap_analog_toggle, model,
                       "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect "
                       "digital taps). Saved to game.toml / settings. Netplay hosts can enforce this for the lobby.");
        }
        if (launcher_has_virtual_stylus(model)) {
            gap();
            switch_row("Virtual Stylus", launcher_virtual_stylus_enabled(model) != 0, launcher_virtual_stylus_toggle,
                       model, nullptr);
        }
    }
    end_child_auto_height();
}

}  // namespace corvantel
