// The SYSTEM panel of the settings view: which BIOS the game will use, and
// the buttons that choose or clear it.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/bios/launcher_bios.h"
#include "launcher/emoji/emoji_text.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"

namespace corvantel {
namespace {

// Static, so the formatted title outlives the draw call that opens the picker.
char bios_picker_title[160];

ImVec4 v4(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// A missing profile or a profile without an id matches nothing; the comparison is case-sensitive.
bool is_profile(const LauncherModel* m, const char* id) {
    return m->profile != nullptr && m->profile->id != nullptr && std::strcmp(m->profile->id, id) == 0;
}

// A button that ends at the region's right edge on the current line.
bool right_button(const char* label, ImVec2 size) {
    ImGui::SameLine();
    const float right = ImGui::GetWindowContentRegionMax().x;
    // Both positions are relative to the window. If the earlier items already reach past the
    // wanted start, the button follows them instead of covering them.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), right - size.x));
    return ImGui::Button(label, size);
}

void status_line(const LauncherModel* m, const LauncherTheme& theme) {
    // This game's check explains a refused or unreadable file here.
    if (m->bios_status[0] == '\0') return;
    // A rejected file gives the warning colour even while the model reports a usable BIOS.
    const bool good = m->bios_usable && !m->bios_rejected;
    // A wrap position of 0 wraps at the right edge of the window's content; the push needs its
    // pop, or later text would wrap as well.
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextColored(v4(good ? theme.ok : theme.warn), "%s", m->bios_status);
    ImGui::PopTextWrapPos();
}

}  // namespace

// Fills in a request for one file and hands it to the picker. The choice comes back through
// `on_done`, not as a return value. A null or empty title falls back to a general one.
void request_bios_picker(LauncherModel* model, const char* title, bool in_setup_wizard) {
    if (model == nullptr) return;
    LauncherPickerRequest request;
    request.kind = PickerKind::open_file;
    request.title = (title && title[0]) ? title : "Select BIOS file";
    request.patterns = {"*.bin", "*.rom"};
    request.description = "BIOS image (.bin .rom)";
    if (model->settings.bios_path[0] != '\0') request.default_path = model->settings.bios_path;
    request.in_setup_wizard = in_setup_wizard;
    // The callback holds the bare model pointer, so the model must still exist when it runs. A
    // null path leaves the current selection as it is.
    request.on_done = [model](const char* path) {
        if (path != nullptr) launcher_select_bios(model, path);
    };
    run_picker_request(model, request);
}

// A null model still opens and closes the child region, since the null test sits inside
// `draw_system_panel`.
void system_panel_entry(LauncherModel* model, const LauncherTheme& theme) {
    if (begin_child_auto_height("system", ImVec2(0, 0), true)) draw_system_panel(model, theme);
    end_child_auto_height();
}

// Draws one of two layouts. A model with a `bios_noun` gets texts built around that noun and
// returns early; otherwise the profile id picks the wording and the buttons.
void draw_system_panel(LauncherModel* model, const LauncherTheme& theme) {
    if (model == nullptr) return;
    draw_section_header(ui_text("SYSTEM"));
    // Both ways out below must pop this padding, the early return included, or ImGui's style stack
    // is left unbalanced.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
    const char* bios_path = model->settings.bios_path;
    char fitted[192];

    if (model->bios_noun != nullptr) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(v4(theme.text_dim), "%s", ui_text("BIOS"));
        ImGui::SameLine(0, theme.space_md);
        // Keeps the 120-wide button and one gap free: with 500 available and a gap of 8, the path
        // gets 372. The floor of 50 applies in a very narrow panel.
        const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 120.0f - theme.space_sm);
        const bool has_path = bios_path[0] != '\0';
        // With no chosen path, the text tells whether a BIOS was found without the user's help.
        fit_text_ellipsis(has_path ? bios_path : ui_text(model->bios_usable ? "Found automatically" : "Not selected"),
                          room, fitted, sizeof fitted);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(v4(has_path ? theme.text : theme.text_dim), "%s", fitted);
        if (right_button(ui_text("Select BIOS..."), ImVec2(120, 34))) {
            std::snprintf(bios_picker_title, sizeof bios_picker_title, "Select %s", model->bios_noun);
            request_bios_picker(model, bios_picker_title, false);
        }
        char status[320];
        // The model's own message wins; without one the line is built from the noun, followed by
        // "OK" or "required".
        if (model->bios_status[0] != '\0') std::snprintf(status, sizeof status, "%s", model->bios_status);
        else
            std::snprintf(status, sizeof status, "%s %s", model->bios_noun,
                          ui_text(model->bios_usable ? "OK" : "required"));
        ImGui::PushTextWrapPos(0.0f);
        ImGui::TextColored(v4(model->bios_usable && !model->bios_rejected ? theme.ok : theme.warn), "%s", status);
        ImGui::PopTextWrapPos();
        // There is something to forget only when a path was chosen; the empty string passed on
        // stands for no selection.
        if (has_path) {
            if (ImGui::Button(ui_text("Clear"), ImVec2(0, 34))) launcher_select_bios(model, "");
            if (ImGui::IsItemHovered()) {
                ImGui::SetTooltip("Forget this file and look for %s automatically (beside the game, then in bios/).",
                                  model->bios_noun);
            }
        }
        ImGui::PopStyleVar();
        return;
    }

    const bool psx = is_profile(model, "psx");
    const bool gba = is_profile(model, "gba");
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(theme.text_dim), "%s", ui_text("BIOS"));
    ImGui::SameLine(0, theme.space_md);
    const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 96.0f - theme.space_sm);
    const bool has_path = bios_path[0] != '\0';
    // Without a chosen file the GBA profile states that one is required, while the other profiles
    // here show the OpenBIOS name.
    fit_text_ellipsis(has_path ? bios_path : (gba ? ui_text("Retail GBA BIOS required") : "OpenBIOS"), room, fitted,
                      sizeof fitted);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(has_path ? theme.text : theme.text_dim), "%s", fitted);
    if (right_button(ui_text("Browse"), ImVec2(96, 34))) {
        request_bios_picker(model, gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file", false);
    }
    status_line(model, theme);

    // For psx the row stays even without a path, with its button greyed out; other profiles get a
    // button only when there is a selection to clear.
    if (psx || has_path) {
        // Indents by the width of the "BIOS" label and its gap, so the button lines up under the
        // path.
        ImGui::SetCursorPosX(ImGui::GetCursorPosX() + ImGui::CalcTextSize(ui_text("BIOS")).x + theme.space_md);
        if (psx) {
            ImGui::BeginDisabled(!has_path);
            if (ImGui::Button(ui_text("Use OpenBIOS"), ImVec2(0, 34))) launcher_select_bios(model, "");
            ImGui::EndDisabled();
            // ImGui reports a disabled item as not hovered unless this flag is given, and the
            // "already selected" tip is shown exactly when the button is disabled.
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
                ImGui::SetTooltip(
                    "%s", has_path ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected.");
            }
        } else {
            if (ImGui::Button(ui_text("Clear"), ImVec2(0, 34))) launcher_select_bios(model, "");
            if (ImGui::IsItemHovered()) {
                ImGui::SetTooltip("%s", gba ? "Remove this selection. A retail GBA BIOS is required before the game "
                                              "can launch."
                                            : "Stop using this BIOS and go back to the one included with this build.");
            }
        }
    }
    ImGui::PopStyleVar();
}

}  // namespace corvantel
