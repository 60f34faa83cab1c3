// The assist tools page: the game's optional assist mode, its fast-forward
// speed and, where the port offers them, the keys and buttons of each
// assist action.
#include <SDL.h>
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/emoji/emoji_text.h"
#include "launcher/input/launcher_input.h"
#include "launcher/platform/launcher_gamepads.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/controller_pages.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/settings_pages.h"

namespace corvantel {
namespace {

// Draws the assist page afresh each frame from the model, with draw_assist_tools_page as the entry
// and draw_binds_table as its lower half. The enable switch and the speed are written straight
// into the settings, while a click on a binding only starts a capture through the input module.
// The table then shows the progress of that capture by reading model->capture, which it never
// changes itself. The Select hint is kept outside the unnamed namespace because the controller
// view draws it as well.
ImVec4 v4(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// A model without a profile, or a profile without an id, counts as not PSX, so strcmp never sees a
// null pointer.
bool is_psx(const LauncherModel* m) {
    return m->profile != nullptr && m->profile->id != nullptr && std::strcmp(m->profile->id, "psx") == 0;
}

// Player 1 takes a gamepad that is connected now.
bool pad_ready(const LauncherModel* m) {
    // Source 2 is the gamepad choice. With another source the stored instance id is not looked at,
    // even if that pad is still plugged in.
    if (m->settings.player_source[0] != 2) return false;
    const std::int32_t id = m->pad_instance_id[0];
    // Both limits apply: with a count of 10 only entries 0 to 7 are compared.
    for (int i = 0; i < g_launcher_gamepad_count && i < 8; ++i)
        if (g_launcher_gamepads[i].instance_id == id) return true;
    return false;
}

// Turns a stored scancode into button text. Zero, negative codes and codes from SDL_NUM_SCANCODES
// up skip the SDL lookup, and a code SDL has no name for comes back as an empty string; all of
// these end up as "(unbound)".
void key_code_text(std::int32_t code, char* out, std::size_t size) {
    const char* name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : "";
    std::snprintf(out, size, "%s", name != nullptr && name[0] != '\0' ? name : "(unbound)");
}

void draw_binds_table(LauncherModel* m, const LauncherTheme& theme) {
    const LauncherBindingCapture& c = m->capture;
    // Read once for the whole table, so that the column count, the column setup, the cells and the
    // line below agree within a frame. Column index 2 exists only when this is true.
    const bool pad = pad_ready(m);
    if (ImGui::BeginTable("assist_binds", pad ? 3 : 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn(ui_text("Action"), ImGuiTableColumnFlags_WidthFixed, 150);
        ImGui::TableSetupColumn(ui_text("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180);
        if (pad) ImGui::TableSetupColumn(ui_text("Controller"), ImGuiTableColumnFlags_WidthFixed, 180);
        ImGui::TableHeadersRow();
        for (std::int32_t slot = 0; slot < m->assist_slot_count; ++slot) {
            ImGui::TableNextRow();
            // Rows often carry the same text, such as "(unbound)", and ImGui derives a button's ID
            // from its label. The slot number keeps rows apart, and the inner "key" and "pad" IDs
            // keep the two cells of one row apart.
            ImGui::PushID(slot);
            ImGui::TableSetColumnIndex(0);
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(ui_text(m->assist_control_names[slot]));
            ImGui::TableSetColumnIndex(1);
            ImGui::PushID("key");
            char text[112];
            // The capture must match in kind, device and slot, so the prompt appears in one cell
            // while the others keep showing their bindings.
            if (c.active && c.assist && !c.gamepad && c.slot == slot)
                std::snprintf(text, sizeof text, "[ press a key... ]");
            else key_code_text(m->settings.assist_key_binding[slot], text, sizeof text);
            // The last argument picks the device to listen to: 0 for the keyboard, 1 for the
            // controller.
            if (ImGui::Button(text, ImVec2(170, 0))) launcher_capture_assist_begin(m, slot, 0);
            ImGui::PopID();
            if (pad) {
                ImGui::TableSetColumnIndex(2);
                ImGui::PushID("pad");
                const std::int32_t code = m->settings.assist_pad_binding[slot];
                if (c.active && c.assist && c.gamepad && c.slot == slot) {
                    std::snprintf(text, sizeof text, "[ press a button... ]");
                } else {
                    // Sized so the prefix still fits: 95 characters of binding plus the 9 of
                    // "select + " make 104, and text holds 111 and the terminator.
                    char binding[96];
                    gamepad_binding_text(code, binding, sizeof binding);
                    // Single buttons and axes act with Select held there.
                    if (is_psx(m) && code >= 1 && code <= 999) std::snprintf(text, sizeof text, "select + %s", binding);
                    else std::snprintf(text, sizeof text, "%s", binding);
                }
                if (ImGui::Button(text, ImVec2(170, 0))) launcher_capture_assist_begin(m, slot, 1);
                ImGui::PopID();
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (pad) {
        draw_assist_shortcut_hint(m, theme);
    } else {
        // pad_ready fails for two reasons, and the source setting tells them apart: a gamepad is
        // chosen but absent, or none is chosen at all.
        ImGui::TextColored(v4(theme.text_dim), "%s",
                           ui_text(m->settings.player_source[0] == 2
                                       ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                       : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
    }
}

}  // namespace

// Draws nothing unless the profile is PSX and at least one of the first eight slots holds a code
// from 1 to 999. With codes 0, 1200 and 5 the loop passes the first two and draws the hint at the
// third.
void draw_assist_shortcut_hint(LauncherModel* model, const LauncherTheme& theme) {
    if (model == nullptr || model->assist_slot_count <= 0 || !is_psx(model)) return;
    for (std::int32_t slot = 0; slot < model->assist_slot_count && slot < 8; ++slot) {
        const std::int32_t code = model->settings.assist_pad_binding[slot];
        if (code >= 1 && code <= 999) {
            ImGui::TextColored(v4(theme.text_dim), "%s",
                               ui_text("Single-button shortcuts fire with Select held; capture two buttons together "
                                       "for a chord without Select."));
            // One line covers all slots, so the search ends at the first match.
            return;
        }
    }
}

void draw_assist_tools_page(LauncherModel* model, const LauncherTheme& theme) {
    if (model == nullptr) return;
    if (begin_child_auto_height("assist_tools_page", ImVec2(0, 0), true)) {
        LauncherSettings& s = model->settings;
        draw_section_header(ui_text("ASSIST TOOLS / CHEATS"));
        // The checkbox needs a bool while the setting is an integer. Writing back only on a click
        // leaves the stored value alone until then, and afterwards it is 0 or 1.
        bool on = s.assist_enabled != 0;
        if (ImGui::Checkbox(ui_text("Enable Assist Tools / Cheats"), &on)) s.assist_enabled = on ? 1 : 0;
        ImGui::Dummy(ImVec2(0, 6));
        const char* description = model->assist_description;
        ImGui::PushTextWrapPos(0);
        // The port's own text goes through "%s", so a percent sign in it is printed and not read
        // as a format.
        ImGui::TextColored(v4(theme.text_dim), "%s",
                           description != nullptr && description[0] != '\0'
                               ? description
                               : "This optional host mode enables game-specific convenience features. The game "
                                 "window should disclose when it is active.");
        ImGui::PopTextWrapPos();
        // The speed block needs a real range: limits of 2 and 2, or both 0, leave nothing to
        // choose and hide it.
        if (model->assist_speed_max > model->assist_speed_min) {
            ImGui::Dummy(ImVec2(0, 8));
            ImGui::TextColored(v4(theme.highlight), "%s", ui_text("FAST-FORWARD SPEED"));
            ImGui::TextColored(v4(theme.text_dim), "%s",
                               ui_text("Target emulation speed while Fast-forward is held or latched."));
            ImGui::SetNextItemWidth(360);
            // The slider edits a copy that is stored only when it reports a change. AlwaysClamp
            // also holds a typed number within the limits.
            int speed = s.assist_fast_forward_speed;
            if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, model->assist_speed_min,
                                 model->assist_speed_max, "%dx", ImGuiSliderFlags_AlwaysClamp))
                s.assist_fast_forward_speed = speed;
        }
        // A port with an assist binding table offers its shortcuts.
        if (model->assist_control_names != nullptr) {
            ImGui::Dummy(ImVec2(0, 8));
            if (model->assist_slot_count > 0) {
                // Global controls belong to the assist mode; host shortcuts always act.
                const bool global = model->assist_global != 0;
                ImGui::TextColored(v4(theme.highlight), "%s", ui_text(global ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
                ImGui::TextColored(v4(theme.text_dim), "%s",
                                   ui_text(global ? "Global controls; they only operate while Assist Tools is enabled."
                                                  : "Press a controller button or chord."));
                draw_binds_table(model, theme);
                if (ImGui::Button(ui_text(global ? "Reset Assist Controls" : "Reset Host Shortcuts")))
                    launcher_assist_binds_reset(model);
                // Captures of other kinds, such as a normal pad binding, do not light this line.
                if (model->capture.active && model->capture.assist)
                    ImGui::TextColored(v4(theme.warn), "%s", ui_text("Listening... (Esc cancels, Backspace unbinds)"));
            }
        }
    }
    // Stands outside the if because the child must be closed even when its content was skipped.
    end_child_auto_height();
}

}  // namespace corvantel
