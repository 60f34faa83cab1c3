// The AUDIO section of the settings view, with the ports' localisation row.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/emoji/emoji_text.h"
#include "launcher/media/launcher_media.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/settings_pages.h"

namespace corvantel {
namespace {

// Draws the audio rows, and below them the language row, into whatever window is current.
// draw_audio_controls decides from the profile and the model's offers which rows appear, and the
// helpers draw the longer ones. No setting is written here: each row reads the model, and a click
// calls a launcher function that makes the change. The local bools behind the checkboxes are
// therefore scratch copies, rebuilt from the model on the next frame.
ImVec4 v4(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

void draw_volume_row(LauncherModel* m, const LauncherTheme& theme) {
    draw_row_label(theme, ui_text("Volume"), 150);
    // The text shows the value from before this frame's click.
    const std::int32_t shown = m->settings.volume;
    ImGui::PushID("vol");
    const bool down = ImGui::Button("-", ImVec2(32, 30));
    ImGui::SameLine(0, 6);
    const float field_x = ImGui::GetCursorPosX();
    char text[16];
    std::snprintf(text, sizeof text, "%d%%", shown);
    // Centres the number in a field 74 wide: text 30 wide starts 22 in from the field's left edge.
    ImGui::SetCursorPosX(field_x + (74 - ImGui::CalcTextSize(text).x) * 0.5f);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(text);
    ImGui::SameLine(0, 0);
    // Placed from the field's start and not from the text's end, so the plus button stays put when
    // "5%" grows to "100%".
    ImGui::SetCursorPosX(field_x + 74 + 6);
    const bool up = ImGui::Button("+", ImVec2(32, 30));
    ImGui::PopID();
    // The clicks are acted on after both buttons are drawn and the ID is popped.
    if (up) launcher_volume_adjust(m, +5);
    else if (down) launcher_volume_adjust(m, -5);
}

// The port's output devices; a stored name no longer listed stays the
// preview until the user chooses another.
void draw_output_device_row(LauncherModel* m, const LauncherTheme& theme) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(theme.text_dim), "%s", ui_text("Output device"));
    ImGui::SameLine(0, theme.space_md);
    // Kept at 1 or more because ImGui reads zero and negative item widths as special layout
    // requests.
    ImGui::SetNextItemWidth(std::max(1.0f, ImGui::GetContentRegionAvail().x));
    if (!ImGui::BeginCombo("##audiodev", launcher_audio_device_label(m))) return;
    const char* stored = m->settings.audio_device;
    // A null name asks for the system default, which the settings show as an empty device name.
    if (ImGui::Selectable(ui_text("(system default)"), stored[0] == '\0')) launcher_audio_device_set(m, nullptr);
    for (std::int32_t i = 0; i < m->audio_device_count; ++i) {
        const char* name = m->audio_devices[i];
        // An empty name would match the stored value of the system default and be marked as chosen
        // beside it.
        if (name == nullptr || name[0] == '\0') continue;
        // Two devices may report the same name; the index keeps their entries distinct.
        ImGui::PushID(i);
        if (ImGui::Selectable(name, std::strcmp(name, stored) == 0)) launcher_audio_device_set(m, name);
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

void draw_msu1_row(LauncherModel* m, const LauncherTheme& theme) {
    bool on = m->settings.msu1_enabled != 0;
    if (ImGui::Checkbox(ui_text("Enable MSU-1 music"), &on)) launcher_msu1_toggle(m);
    if (m->msu1_note != nullptr && m->msu1_note[0] != '\0') {
        ImGui::SameLine(0, 6);
        ImGui::TextColored(v4(theme.accent), "(?)");
        if (ImGui::IsItemHovered()) {
            ImGui::BeginTooltip();
            ImGui::PushTextWrapPos(360);
            ImGui::TextUnformatted(m->msu1_note);
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        }
    }
    ImGui::SameLine(0, 14);
    const char* folder = m->settings.msu1_folder;
    char shown[192];
    // Leaves room for the 78 wide Browse button and a gap: with 400 available and a gap of 8, the
    // path gets 314. It never gets less than 50.
    fit_text_ellipsis(folder[0] != '\0' ? folder : ui_text("(not set)"),
                      std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - theme.space_sm), shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(theme.text_dim), "%s", shown);
    ImGui::SameLine();
    // Right-aligns the button, but in a narrow window max keeps it after the path and not on top
    // of it.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 78));
    if (ImGui::Button(ui_text("Browse##msu1"), ImVec2(78, 30))) {
        // The callback holds its own copy of the model pointer and nothing else from this
        // function, so the model must outlive the request. A null path leaves the folder as it
        // was.
        request_folder(m, "Select MSU-1 music folder", [m](const char* path) {
            if (path != nullptr) launcher_msu1_folder_set(m, path);
        });
    }
}

}  // namespace

void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme) {
    if (model == nullptr) return;
    draw_section_header(ui_text("AUDIO"));
    // A port with a fixed sample rate has nothing to cycle, so its row is left out.
    const bool hide_rate = model->profile != nullptr && model->profile->fixed_sample_rate != 0;
    if (!hide_rate) {
        draw_row_label(theme, ui_text("Sample rate"), 150);
        // A rate outside the cycle shows as it is; one click brings it in.
        char label[32];
        // Text after ## is not drawn but counts towards the ID. The suffix with " Hz" takes 16 of
        // the 31 usable characters, which leaves 15 for the rate.
        std::snprintf(label, sizeof label, "%s Hz##sample_rate", launcher_sample_rate_label(model));
        if (ImGui::Button(label, ImVec2(150, 30))) launcher_sample_rate_cycle(model);
    }
    draw_volume_row(model, theme);
    if (model->audio_device_count > 0 && model->audio_devices != nullptr) draw_output_device_row(model, theme);
    if (model->spu_hq_offered) {
        draw_row_label(theme, ui_text("High-quality SPU"), ImGui::GetFrameHeight());
        bool on = model->settings.spu_hq != 0;
        if (ImGui::Checkbox("##spuhq", &on)) launcher_spu_hq_toggle(model);
    }
    if (model->msu1_offered) draw_msu1_row(model, theme);
    // A single language is enough for the row to appear; the header and the spacing depend on the
    // same test.
    if (model->language_count >= 1 && model->language_names != nullptr) {
        ImGui::Dummy(ImVec2(0, 6));
        draw_section_header(ui_text("LOCALIZATION"));
        draw_row_label(theme, ui_text("Language"), 150);
        char label[96];
        std::snprintf(label, sizeof label, "%s##language", ui_text(launcher_language_label(model)));
        if (ImGui::Button(label, ImVec2(150, 30))) launcher_language_cycle(model);
    }
}

}  // namespace corvantel
