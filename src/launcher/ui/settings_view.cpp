// The settings view: the profile's settings panels in one or two columns.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/settings_pages.h"

namespace corvantel {

// Written by draw_settings_view before it draws a panel and read by draw_video_panel and
// draw_audio_panel in the same frame, so the inner boxes size themselves for the same layout as
// the columns around them.
bool g_settings_two_columns = true;

namespace {

// One offered option is enough. The display box may then outgrow the fixed 240 pixel column, so
// draw_settings_view and draw_video_panel both ask this and let the height follow the content.
bool rich_display(const LauncherModel* m) {
    return launcher_renderer_is_selectable(m) || m->screen_model_offered || m->frame_blend_offered ||
           m->affine_filter_offered || m->sharp_filter_offered || m->run_ahead_offered || m->shaders_offered ||
           m->vsync_offered || m->rewind_offered || m->scanlines_offered || m->fmv_filter_offered ||
           m->resolution_offered || (m->aspect_names != nullptr && m->aspect_count > 0) || m->screen_layout_count > 0 ||
           m->internal_width_offered || m->antialiasing_offered || m->present_target_offered || m->skip_fmv_offered ||
           m->perspective_offered || m->texture_filter_count > 0 || m->aspect_mask != 0 || m->integer_scale_offered ||
           m->hd_pack_offered;
}

bool rich_audio(const LauncherModel* m) {
    return m->spu_hq_offered || m->language_count > 0 || m->audio_device_count > 0;
}

// A row whose page is still to come draws nothing.
void draw_panel(const LauncherPanel* panel, LauncherModel* model, const LauncherTheme& theme) {
    if (panel != nullptr && panel->draw != nullptr) panel->draw(model, theme);
}

// The matching end_column_child must get the same `fixed`, and must be called even when this
// returns false, as ImGui requires for child windows.
bool begin_column_child(const char* id, float width, bool fixed) {
    return fixed ? ImGui::BeginChild(id, ImVec2(width, 240), false)
                 : begin_child_auto_height(id, ImVec2(width, 0), false);
}
void end_column_child(bool fixed) {
    if (fixed) ImGui::EndChild();
    else end_child_auto_height();
}

// Screen coordinates. Call it right after the child ends, while that child is still ImGui's last
// item.
float bottom_of_last_item() { return ImGui::GetItemRectMax().y; }

}  // namespace

// Puts the control that follows against the right edge. With 300 pixels left and a control of 120
// the cursor moves 180; with only 100 left the difference is negative and the control simply
// follows the label after space_md.
void draw_row_label(const LauncherTheme& theme, const char* label, float control_width) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(ImVec4(theme.text_dim.r, theme.text_dim.g, theme.text_dim.b, theme.text_dim.a), "%s", label);
    ImGui::SameLine(0, 0);
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(theme.space_md, avail - control_width));
}

// Places video on the left and audio on the right, or stacks them when narrow, then hangs the
// other column 1 panels under audio and ends with the hotkeys. Positions are tracked by hand
// because ImGui's own cursor follows only the last child.
void draw_settings_view(LauncherModel* model, const LauncherTheme& theme) {
    if (model == nullptr) return;
    const float gap = theme.space_md;
    const float avail = ImGui::GetContentRegionAvail().x;
    // The width one column needs: a long label, a 150 pixel control and three gaps. With a label
    // of 190 and a gap of 12 that is 376, so two columns start at 764 available, where each half
    // is (764 - 12) / 2 = 376.
    const float need = ImGui::CalcTextSize("Affine background smoothing").x + 150.0f + 3.0f * gap;
    const float half = (avail - gap) * 0.5f;
    const bool two = half >= need;
    g_settings_two_columns = two;
    const float column = two ? half : avail;

    const char* const* list = launcher_model_panel_lists(model).settings;
    const LauncherPanel* video = launcher_profile_panel(list, "video", model);
    const LauncherPanel* audio = launcher_profile_panel(list, "audio", model);
    const LauncherPanel* hotkeys = launcher_profile_panel(list, "hotkeys", model);
    const bool psx = model->profile && model->profile->id && std::strcmp(model->profile->id, "psx") == 0;
    const float start_x = ImGui::GetCursorScreenPos().x;

    float left_bottom = ImGui::GetCursorScreenPos().y;
    bool left_drawn = false;
    if (video != nullptr) {
        const bool fixed = two && !rich_display(model);
        // The column child is only a layout box and stays transparent; the panel inside draws its
        // own bordered child.
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        if (begin_column_child("set_l", column, fixed)) draw_panel(video, model, theme);
        end_column_child(fixed);
        ImGui::PopStyleColor();
        left_bottom = bottom_of_last_item();
        left_drawn = true;
    }

    bool right_open = false;
    float right_x = start_x;
    float right_bottom = left_bottom;
    if (audio != nullptr) {
        if (two && left_drawn) ImGui::SameLine(0, gap);
        else if (left_drawn) ImGui::SetCursorScreenPos(ImVec2(start_x, left_bottom + gap));
        // Read after the cursor has moved, so the panels stacked later line up under audio in
        // either layout.
        right_x = ImGui::GetCursorScreenPos().x;
        const bool fixed = two && !rich_audio(model);
        ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
        if (begin_column_child("set_r", column, fixed)) draw_panel(audio, model, theme);
        end_column_child(fixed);
        ImGui::PopStyleColor();
        right_bottom = bottom_of_last_item();
        right_open = true;
    }

    bool further = false;
    bool hotkeys_drawn = false;
    // The list ends with a null entry and may itself be null. For "psx" the hotkeys take their
    // place in list order whatever their column; for other profiles they wait until after the
    // loop.
    for (const char* const* id = list; id != nullptr && *id != nullptr; ++id) {
        const char* name = *id;
        if (name[0] == '\0' || std::strcmp(name, "video") == 0 || std::strcmp(name, "audio") == 0) continue;
        const bool is_hotkeys = std::strcmp(name, "hotkeys") == 0;
        if (is_hotkeys && !psx) continue;
        const LauncherPanel* panel = launcher_profile_panel(list, name, model);
        if (panel == nullptr || (!is_hotkeys && panel->column != 1)) continue;
        // Each panel gets its own child under the previous one, with its name in the id so that
        // the ids differ. Without an audio panel there is no column to extend, and the panel is
        // drawn at the current cursor.
        if (right_open) {
            ImGui::SetCursorScreenPos(ImVec2(right_x, right_bottom + gap));
            char child_id[48];
            std::snprintf(child_id, sizeof child_id, "set_r_%s", name);
            ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
            if (begin_child_auto_height(child_id, ImVec2(column, 0), false)) draw_panel(panel, model, theme);
            end_child_auto_height();
            ImGui::PopStyleColor();
            right_bottom = bottom_of_last_item();
        } else {
            draw_panel(panel, model, theme);
        }
        further = true;
        if (is_hotkeys) hotkeys_drawn = true;
    }
    // Continues below the taller column: bottoms at 500 and 420 with a gap of 12 give 512. Without
    // this the next panel could overlap the longer left side.
    if (right_open && further) ImGui::SetCursorScreenPos(ImVec2(start_x, std::max(left_bottom, right_bottom) + gap));
    if (hotkeys != nullptr && !hotkeys_drawn) draw_panel(hotkeys, model, theme);
}

// The test is the exact opposite of `fixed` in draw_settings_view. In the fixed case the box fills
// its 240 pixel parent and never scrolls; otherwise it grows with its rows.
void draw_video_panel(LauncherModel* model, const LauncherTheme& theme) {
    const bool auto_height = rich_display(model) || !g_settings_two_columns;
    if (auto_height) {
        if (begin_child_auto_height("disp", ImVec2(0, 0), true)) draw_display_controls(model, theme);
        end_child_auto_height();
    } else {
        if (ImGui::BeginChild("disp", ImVec2(0, 0), true,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
            draw_display_controls(model, theme);
        ImGui::EndChild();
    }
}

// Follows the same rule as draw_video_panel, with rich_audio deciding.
void draw_audio_panel(LauncherModel* model, const LauncherTheme& theme) {
    const bool auto_height = rich_audio(model) || !g_settings_two_columns;
    if (auto_height) {
        if (begin_child_auto_height("audio", ImVec2(0, 0), true)) draw_audio_controls(model, theme);
        end_child_auto_height();
    } else {
        if (ImGui::BeginChild("audio", ImVec2(0, 0), true,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse))
            draw_audio_controls(model, theme);
        ImGui::EndChild();
    }
}

}  // namespace corvantel
