/*
 * Draws one complete launcher frame in immediate mode and keeps no state of its own: what shows
 * comes from the model, and clicks act on it through calls such as launcher_view_set.
 * launcher_frame opens a window over the whole viewport, then submits header, divider, body and
 * footer from top to bottom, with the dialogs last. The model's view field picks both the header's
 * buttons and the page that draw_body runs. The button count used to place the dashboard's row has
 * to agree with the buttons draw_header really submits.
 */
#include "launcher/ui/launcher_frame.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/emoji/emoji_text.h"
#include "launcher/mods/launcher_mod_commit.h"
#include "launcher/mods/mod_ops_words.h"
#include "launcher/patch/rom_patch.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/lobby_room.h"
#include "launcher/ui/mod_pages.h"
#include "launcher/ui/netplay_screens.h"
#include "launcher/ui/setup_wizard.h"
#include "launcher/ui/settings_pages.h"
#include "mods/launcher_ops/launcher_mod_ops.h"

namespace corvantel {
namespace {

ImVec4 vec(ThemeColor c, float alpha = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha); }
// GetColorU32 also applies the style's global alpha, so shapes put on the draw list fade together
// with ordinary widgets.
ImU32 u32(ThemeColor c, float alpha = 1.0f) { return ImGui::GetColorU32(vec(c, alpha)); }

// This game's description gives no credits text; a port that does shows it.
const char* credits_text(const LauncherModel*) { return nullptr; }

bool has_text(const char* t) { return t != nullptr && t[0] != '\0'; }

// Lays out the title block from the left first, then jumps by absolute cursor positions to the
// right-aligned buttons. The cursor finally goes back under the title block, so what follows does
// not depend on which buttons were drawn.
void draw_header(LauncherModel* model, const LauncherTheme& theme) {
    const float y0 = ImGui::GetCursorPosY();
    const float f = ImGui::GetFontSize();
    const LauncherTexture& mark = launcher_picture(LauncherPicture::kBrand);
    if (mark.id != 0 && mark.width > 0) {
        const bool branded = model->profile != nullptr && model->profile->brand_image != nullptr &&
                             model->profile->brand_image[0] != '\0';
        // A picture named by the profile is scaled to 32 high and at most 130 wide: 256x64 becomes
        // 128 wide, while 320x64 would be 160 and is cut to 130. The default mark gets a 44x33 box
        // whatever its shape.
        const float bw =
            branded && mark.height > 0
                ? std::min(130.0f, 32.0f * static_cast<float>(mark.width) / static_cast<float>(mark.height))
                : 44.0f;
        const float bh = branded && mark.height > 0 ? 32.0f : 33.0f;
        // Works out the height the picture takes once fitted into the box, by the smaller of the
        // two scales. For 320x64 in 130x32 that is min(0.406, 0.5) * 64 = 26. A height below 1
        // uses the box height, which avoids dividing by zero.
        const float mh = mark.height < 1
                             ? bh
                             : std::min(bw / static_cast<float>(mark.width), bh / static_cast<float>(mark.height)) *
                                   static_cast<float>(mark.height);
        // Height of the enlarged title, the item spacing and a subtitle line, counted even if
        // there is no subtitle. With a 16-unit font and spacing 4 it is 44.8, so a 32-high picture
        // starts 6.4 below y0.
        const float group = f * 1.55f + ImGui::GetStyle().ItemSpacing.y + f;
        ImGui::SetCursorPosY(y0 + (group - mh) / 2);
        draw_image_fit(mark.id, mark.width, mark.height, bw, bh);
        ImGui::SameLine(0, 12);
        // Undoes the picture's vertical offset, so the title starts at the top of the header.
        ImGui::SetCursorPosY(y0);
    }
    ImGui::BeginGroup();
    ImGui::SetWindowFontScale(1.55f);
    ImGui::TextUnformatted(model->title != nullptr ? model->title : "(null)");
    // The font scale belongs to the window and would otherwise carry over to the subtitle and all
    // later text.
    ImGui::SetWindowFontScale(1.0f);
    if (has_text(model->subtitle)) {
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_dim));
        ImGui::TextUnformatted(model->subtitle);
        ImGui::PopStyleColor();
    }
    ImGui::EndGroup();
    const ImVec2 after = ImGui::GetCursorPos();

    const float r = ImGui::GetWindowContentRegionMax().x;
    const float y1 = y0 + 6;
    if (model->view == kLauncherViewDashboard) {
        const int n = launcher_header_button_count(model);
        // The row is n buttons of 110 with n - 1 gaps of 6, so three buttons start 342 left of the
        // right edge. If the count and the calls below disagree, the row no longer ends at that
        // edge.
        ImGui::SetCursorPos(ImVec2(r - (static_cast<float>(n) * 110 + static_cast<float>(n - 1) * 6), y1));
        const ImVec2 size(110, 34);
        bool first = true;
        auto button = [&](const char* label, int target) {
            // The gap goes between buttons. Before the first one, SameLine would drop the position
            // just set and return to the line of the title block.
            if (!first) ImGui::SameLine(0, 6);
            first = false;
            if (ImGui::Button(ui_text(label), size)) launcher_view_set(model, target);
        };
        button("Settings", kLauncherViewSettings);
        // These conditions must stay the same as those in launcher_header_button_count.
        if (model->mod_ops != nullptr) button("Mods", kLauncherViewMods);
        if (model->assist_offered != 0) button("Assist Tools", kLauncherViewAssist);
        if (has_text(credits_text(model))) button("Credits", kLauncherViewCredits);
    } else if (model->view != kLauncherViewLobby || netplay_table(model) == nullptr) {
        // Without a lobby service nothing keeps the player in the lobby view.
        draw_netplay_name_button(model, r, y1);
        ImGui::SetCursorPos(ImVec2(r - 110, y1));
        if (ImGui::Button(ui_text("< Back"), ImVec2(110, 34)))
            launcher_view_set(model, launcher_back_target(model->view));
    } else {
        draw_lobby_mods_label(model, theme, r, y1);
    }
    ImGui::SetCursorPos(after);
}

void draw_divider(const LauncherTheme& theme) {
    ImGui::Dummy(ImVec2(0, 8));
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float w = ImGui::GetContentRegionAvail().x;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 left = u32(theme.highlight, 0.9f);
    const ImU32 right = u32(theme.highlight, 0.15f);
    // The corner colours run clockwise from the top left, so left, right, right, left gives a
    // purely horizontal fade.
    dl->AddRectFilledMultiColor(p, ImVec2(p.x + w, p.y + 2), left, right, right, left);
    // Builds a glow around the left half of the line from three overlapping rounded rectangles,
    // the largest first. They reach out 6, 4 and 2 units with alpha factors of about 0.017, 0.033
    // and 0.05, so the light adds up towards the line. Draw list shapes do not move the cursor,
    // which is why the Dummy calls supply the space above and below.
    for (int i = 3; i >= 1; --i) {
        const float e = 2.0f * static_cast<float>(i);
        dl->AddRectFilled(ImVec2(p.x - e, p.y - e), ImVec2(p.x + w / 2 + e, p.y + 2 + e),
                          u32(theme.highlight, static_cast<float>(4 - i) * 0.05f / 3.0f), e);
    }
    ImGui::Dummy(ImVec2(0, 12));
}

void draw_rom_patch_box(LauncherModel* model, const LauncherTheme& theme) {
    // ImGui wants EndChild even when BeginChild returns false, hence the call on the early exit.
    if (!ImGui::BeginChild("##rom_patch", ImVec2(0, 170), true)) {
        ImGui::EndChild();
        return;
    }
    draw_section_header(ui_text("ROM PATCH"));
    bool enabled = model->settings.rom_patch_enabled != 0;
    // The checkbox edits a local copy that is read from the settings afresh on the next frame. A
    // click therefore counts just as a request to toggle, and the settings stay the one source of
    // the state.
    if (ImGui::Checkbox(ui_text("Enable ROM patch"), &enabled)) launcher_rom_patch_toggle(model);
    // Sets aside 173 units for the two buttons and their gap: with 600 available, Browse starts at
    // offset 427.
    ImGui::SameLine(ImGui::GetContentRegionAvail().x - 95 - 70 - 8);
    if (ImGui::Button(ui_text("Browse..."), ImVec2(95, 28))) {
        // The callback holds the bare model pointer, so the model must outlive the request. A null
        // path leaves the current patch as it is.
        request_open_file(model, "Select ROM patch", {"*.ips", "*.ips32", "*.bps"}, "ROM patches",
                          [model](const char* path) {
                              if (path != nullptr) launcher_rom_patch_path_set(model, path);
                          });
    }
    ImGui::SameLine(0, 8);
    const bool has_path = model->settings.rom_patch_path[0] != '\0';
    // has_path is read once, before the buttons, so BeginDisabled and EndDisabled stay paired even
    // if the click on Clear empties the path in between.
    if (!has_path) ImGui::BeginDisabled();
    if (ImGui::Button(ui_text("Clear"), ImVec2(70, 28))) launcher_rom_patch_clear(model);
    if (!has_path) ImGui::EndDisabled();
    char shown[384];
    fit_text_ellipsis(has_path ? model->settings.rom_patch_path : ui_text("No patch selected"),
                      ImGui::GetContentRegionAvail().x, shown, sizeof shown);
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_dim));
    ImGui::TextUnformatted(shown);
    ImGui::PopStyleColor();
    // IsItemHovered asks about the last item submitted, so this must directly follow the text. The
    // tooltip gives the full path because the line itself may be shortened.
    if (has_path && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", model->settings.rom_patch_path);
    if (has_text(model->rom_patch_note)) ImGui::TextWrapped("%s", model->rom_patch_note);
    if (model->rom_patch_message[0] != '\0') ImGui::TextColored(vec(theme.accent), "%s", model->rom_patch_message);
    ImGui::EndChild();
}

// A broken package is not installed, so only this list shows it.
void draw_failed_packages(const ::LauncherModOps* ops, const LauncherTheme& theme) {
    const std::vector<ModFailedPackage> failed = mod_ops_failed_packages(ops);
    if (failed.empty()) return;
    const int n = static_cast<int>(failed.size());
    char label[128];
    // Whatever ui_text returns is used as the format string, so a translated text must keep
    // exactly one %d.
    std::snprintf(label, sizeof label,
                  ui_text(n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded"), n);
    // The label is also the header's ImGui id. When the count changes, ImGui sees a new header and
    // opens it again, even if the player had closed the old one.
    if (ImGui::CollapsingHeader(label, ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_dim));
        ImGui::TextWrapped("%s", ui_text("These are not installed. Fix the manifest and restart."));
        ImGui::PopStyleColor();
        for (int j = 0; j < n; ++j) {
            ImGui::PushID(j);
            ImGui::TextColored(vec(theme.warn), "%s", failed[j].message.c_str());
            if (!failed[j].note.empty()) ImGui::TextWrapped("%s", failed[j].note.c_str());
            ImGui::PopID();
        }
        ImGui::Spacing();
    }
    ImGui::Separator();
    ImGui::Spacing();
}

// The patch box and the mod lists are offered independently, so the page may hold either, both or
// nothing. ops is null in a build of the page with just the patch box, which has to return before
// the mod calls.
void draw_mods_view(LauncherModel* model, const LauncherTheme& theme) {
    const ::LauncherModOps* ops = model->mod_ops;
    if (model->rom_patch_offered == 0 && ops == nullptr) return;
    if (model->rom_patch_offered != 0) {
        draw_rom_patch_box(model, theme);
        if (ops == nullptr) return;
        ImGui::Dummy(ImVec2(0, 8));
    }
    draw_failed_packages(ops, theme);
    if (!mod_table_has_features(ops)) {
        // With no features to list there is no choice to offer, so the flag is forced to the
        // package list. It stays that way if features appear later, until the player picks the
        // other button.
        model->mod_show_packages = 1;
        draw_mod_packages(model, theme);
        return;
    }
    // The flag is tested again after both buttons, so a click already changes the list drawn in
    // this frame.
    if (ImGui::RadioButton(ui_text("Features"), model->mod_show_packages == 0)) model->mod_show_packages = 0;
    ImGui::SameLine();
    if (ImGui::RadioButton(ui_text("Installed packages"), model->mod_show_packages != 0)) model->mod_show_packages = 1;
    ImGui::Spacing();
    if (model->mod_show_packages != 0) {
        draw_mod_packages(model, theme);
    } else {
        draw_mod_features(model, theme);
    }
}

void draw_credits(LauncherModel* model, const LauncherTheme& theme) {
    if (!begin_child_auto_height("credits_page", ImVec2(0, 0), true)) {
        end_child_auto_height();
        return;
    }
    draw_section_header(ui_text("CREDITS"));
    const char* text = credits_text(model);
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text));
    // A wrap position of 0 wraps at the right edge of the content region. TextUnformatted then
    // prints the text as it is, with no meaning given to percent signs.
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(has_text(text) ? text : "Credits have not been supplied for this title.");
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    end_child_auto_height();
}

void draw_body(LauncherModel* model, const LauncherTheme& theme, int window_width) {
    switch (model->view) {
        case kLauncherViewDashboard: dashboard_layout(model, theme, window_width); break;
        case kLauncherViewController: {
            // This page comes from the panel table: if the profile does not list
            // "controller_config", or the row is not visible, the body stays empty.
            const LauncherPanel* p =
                launcher_profile_panel(launcher_model_panel_lists(model).controller, "controller_config", model);
            if (p != nullptr && p->draw != nullptr) p->draw(model, theme);
            break;
        }
        case kLauncherViewSettings: draw_settings_view(model, theme); break;
        case kLauncherViewMods: draw_mods_view(model, theme); break;
        case kLauncherViewCredits: draw_credits(model, theme); break;
        case kLauncherViewLobby: draw_lobby_room(model, theme); break;
        case kLauncherViewNetplay: draw_lobby_list(model, theme); break;
        case kLauncherViewNetplayMode: draw_netplay_chooser(model, theme); break;
        case kLauncherViewSignIn: draw_sign_in_page(model, theme); break;
        case kLauncherViewAssist: draw_assist_tools_page(model, theme); break;
        default:
            // Settings, assist tools and the netplay views draw with their pages.
            break;
    }
}

}  // namespace

// Settings counts in every case and the three others on their own conditions, so the result runs
// from 1 to 4.
int launcher_header_button_count(const LauncherModel* model) {
    return 1 + (model->mod_ops != nullptr ? 1 : 0) + (model->assist_offered != 0 ? 1 : 0) +
           (has_text(credits_text(model)) ? 1 : 0);
}

// The lobby list and the sign-in page lie one level below the netplay chooser, so leaving the list
// for the dashboard takes two steps: list to chooser, then chooser to dashboard.
int launcher_back_target(int view) {
    return (view == kLauncherViewNetplay || view == kLauncherViewSignIn) ? kLauncherViewNetplayMode
                                                                         : kLauncherViewDashboard;
}

// Must run between ImGui's NewFrame and Render, since all it does is submit windows and widgets
// for the current frame.
void launcher_frame(LauncherModel* model, const LauncherTheme& theme, int window_width) {
    ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(vp->Pos, ImGuiCond_Always, ImVec2(0, 0));
    ImGui::SetNextWindowSize(vp->Size);
    draw_launcher_backdrop(vp->Pos, vp->Size);
    // The window covers the whole viewport, so its background is cleared to let the backdrop show
    // through. Begin reads the colour, which is why it can be popped right after.
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
    ImGui::Begin("##launcher", nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleColor();

    // Comes before the header and the body look at the view, so both work from the state this call
    // leaves behind.
    netplay_lobby_follow(model);
    draw_header(model, theme);
    draw_divider(theme);

    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // Keeps 92 units at the bottom for the footer, but gives the body at least 80: with 150 left
    // it gets 80, not 58.
    ImGui::BeginChild("body", ImVec2(0, std::max(80.0f, ImGui::GetContentRegionAvail().y - 92)), false);
    draw_body(model, theme, window_width);
    ImGui::EndChild();
    ImGui::PopStyleColor();

    launcher_footer(model, theme);
    // While the mod commit runs no dialog shows, not even an open one.
    const LauncherLaunchCommit* commit = launcher_active_commit();
    if (commit == nullptr || !commit->pending) {
        draw_setup_wizard_modal(model, theme);
        draw_frame_dialogs(model, theme);
        draw_host_lobby_dialog(model, theme);
        draw_netplay_frame_dialogs(model, theme);
        draw_restore_defaults_dialog(model, theme);
    }
    ImGui::End();
}

}  // namespace corvantel
