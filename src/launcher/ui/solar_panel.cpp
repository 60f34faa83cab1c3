// The SOLAR SENSOR panel: where a cartridge's light sensor takes its level
// from, live sunlight at a postal code or a level the user holds.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/emoji/emoji_text.h"
#include "launcher/media/launcher_media.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/settings_pages.h"

namespace corvantel {
namespace {

// The theme keeps its colours in its own struct, and ImGui's coloured text calls take an ImVec4.
ImVec4 v4(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// One code being edited; the flag outlives a switch to the fixed source, so
// unsaved text comes back with the editor.
template <std::size_t N>
struct CodeEdit {
    // N counts the closing null, so the postal code editor holds at most 15 bytes and the country
    // editor 7.
    char buffer[N];
    bool editing;
};
// ImGui rebuilds the panel each frame, so the half-typed text and the open flag must live outside
// the draw call.
CodeEdit<16> g_solar_zip_edit{};
CodeEdit<8> g_solar_country_edit{};

// Ends with SameLine, so whatever the caller submits next stands beside the label.
void label(const LauncherTheme& theme, const char* text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(theme.text_dim), "%s", ui_text(text));
    ImGui::SameLine(0, theme.space_md);
}

// Cursor plus remaining width is the right edge wherever the cursor stands. With the cursor at
// 100, 300 left and a width of 200, the item starts at 200. The clamp stops a narrow region from
// moving it left of the cursor.
void flush_right(float width) {
    const float x = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - width;
    ImGui::SameLine(std::max(ImGui::GetCursorPosX(), x));
}

// Draws one row in one of two states: the stored value with an Edit button, or a text field with
// Save and Cancel. Typing changes only `edit.buffer`; the model sees the text when `store` is
// called.
template <std::size_t N>
void code_row(LauncherModel* m, const LauncherTheme& theme, const char* title, CodeEdit<N>& edit, const char* stored,
              const char* empty_text, bool empty_dim, const char* field_id, float min_width, const char* save_id,
              const char* cancel_id, const char* edit_id, void (*store)(LauncherModel*, const char*)) {
    label(theme, title);
    const ImVec2 button(78, 28);
    if (!edit.editing) {
        if (stored[0] != '\0') ImGui::TextColored(v4(theme.text), "%s", stored);
        else ImGui::TextColored(v4(empty_dim ? theme.text_dim : theme.text), "%s", ui_text(empty_text));
        flush_right(button.x);
        if (ImGui::Button(edit_id, button)) {
            // Each Edit starts again from the stored value, so text dropped by Cancel does not
            // come back.
            std::snprintf(edit.buffer, N, "%s", stored);
            edit.editing = true;
        }
        return;
    }
    // The field leaves room for two 78-wide buttons and the two gaps before them: with 400
    // available and a gap of 8 it is 400 - 156 - 16 = 228 wide.
    ImGui::SetNextItemWidth(std::max(min_width, ImGui::GetContentRegionAvail().x - 156 - 2 * theme.space_sm));
    const bool entered = ImGui::InputText(field_id, edit.buffer, N, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0, theme.space_sm);
    bool save = entered;
    if (!entered) save = ImGui::Button(save_id, button);
    ImGui::SameLine(0, theme.space_sm);
    const bool cancel = ImGui::Button(cancel_id, button);
    // The text goes to the setter as typed, empty text included, and the editor closes whatever
    // the setter makes of it.
    if (save) {
        store(m, edit.buffer);
        edit.editing = false;
    } else if (cancel) {
        edit.editing = false;
    }
}

void slider_flush_right(const char* id, int* value, int lo, int hi, const char* format, bool& changed) {
    flush_right(200);
    ImGui::SetNextItemWidth(200);
    changed = ImGui::SliderInt(id, value, lo, hi, format);
}

}  // namespace

void draw_solar_panel(LauncherModel* model, const LauncherTheme& theme) {
    if (model == nullptr) return;
    if (begin_child_auto_height("solar", ImVec2(0, 0), true)) {
        draw_section_header(ui_text("SOLAR SENSOR"));
        LauncherSettings& s = model->settings;
        label(theme, "Light source");
        const float sm = theme.space_sm;
        // Reserves two 96-wide buttons and the gap between them, measured back from the right
        // edge.
        ImGui::SameLine(
            std::max(ImGui::GetCursorPosX(), ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x - 192 - sm));
        // Read once before the buttons, so both tick marks show the same state even if a click
        // changes the source during this frame.
        const bool live = s.solar_source == 0;
        if (ImGui::Button(live ? "Live \xE2\x9C\x93" : "Live", ImVec2(96, 28))) launcher_solar_source_set(model, 0);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Read the current sunlight where you are.");
        ImGui::SameLine(0, sm);
        if (ImGui::Button(!live ? "Fixed \xE2\x9C\x93" : "Fixed", ImVec2(96, 28))) launcher_solar_source_set(model, 1);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Hold a chosen level. Makes no network request.");
        ImGui::Dummy(ImVec2(0, 4));
        if (s.solar_source != 0) {
            label(theme, "Level");
            // The slider works on a copy; the model changes only through the setter, and only in a
            // frame where the slider reports a change.
            int level = s.solar_level;
            bool changed = false;
            slider_flush_right("##solarlevel", &level, 0, 8, "%d / 8", changed);
            if (changed) launcher_solar_level_set(model, level);
        } else {
            code_row(model, theme, "Postal code", g_solar_zip_edit, s.solar_zip,
                     "(not set \xE2\x80\x94 sensor stays dark)", true, "##solarzip", 80, "Save", "Cancel", "Edit",
                     launcher_solar_zip_set);
            ImGui::Dummy(ImVec2(0, 4));
            // ImGui derives a widget's identity from its label. The "##cc" suffix is not displayed
            // but keeps these buttons apart from the postal code row's when both editors are open.
            code_row(model, theme, "Country", g_solar_country_edit, s.solar_country, "us", true, "##solarcc", 60,
                     "Save##cc", "Cancel##cc", "Edit##cc", launcher_solar_country_set);
            ImGui::Dummy(ImVec2(0, 4));
            label(theme, "Full sun");
            // A stored value of zero or less shows as 900, and nothing is written back until the
            // user moves the slider.
            int full = s.solar_full_sun > 0 ? s.solar_full_sun : 900;
            bool changed = false;
            slider_flush_right("##solarfullsun", &full, 300, 1200, "%d W/m\xC2\xB2", changed);
            // The hover test refers to the last submitted item, so it has to follow the slider
            // directly.
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s",
                                  "Irradiance that reads as a full gauge. Lower it in winter or at high latitude.");
            if (changed) launcher_solar_full_sun_set(model, full);
        }
    }
    // Runs whatever the begin call returned, so the two stay paired.
    end_child_auto_height();
}

}  // namespace corvantel
