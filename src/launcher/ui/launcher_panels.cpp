/*
 * Decides which panels a console shows and arranges those of the dashboard. A profile leads to
 * three null-terminated lists of ids, and an id leads to a row of one table, which holds the
 * visibility test and the draw function. dashboard_layout looks up five ids this way, treats null
 * as "leave it out" and places the rest in one or two columns. It passes layout facts to the
 * panels through globals, which must be set before the panel that reads them is drawn.
 */
#include "launcher/ui/launcher_panels.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "launcher/bios/launcher_bios.h"
#include "launcher/media/launcher_media.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/controller_pages.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/netplay_screens.h"
#include "launcher/ui/settings_pages.h"

namespace corvantel {

float dashboard_window_height = 0;
bool game_panel_alone = false;
bool save_panel_fill = false;

namespace {

// The null at the end stops the loops over these lists, so it must stay last. An id also needs a
// row in g_launcher_panels, or its lookup gives null. On the dashboard the order of ids has no
// effect, because dashboard_layout asks for them by name.
const char* const kGbaDashboard[] = {"game", "controller", nullptr};
const char* const kGbaSettings[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char* const kPsxDashboard[] = {"game", "controller", "save", nullptr};
const char* const kPsxSettings[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kN64Dashboard[] = {"game", "controller", "tpak", nullptr};
const char* const kVideoAudio[] = {"video", "audio", nullptr};
const char* const kNdsDashboard[] = {"game", "controller", "identity", nullptr};
const char* const kNdsSettings[] = {"video", "audio", "input", nullptr};
const char* const kGameController[] = {"game", "controller", nullptr};
const char* const kNesSettings[] = {"video", "audio", "system", nullptr};
const char* const kSnesSettings[] = {"video", "audio", "hotkeys", nullptr};
const char* const kController[] = {"controller_config", nullptr};

struct ProfileLists {
    const char* id;
    LauncherPanelLists lists;
};
const ProfileLists kProfiles[] = {
    {"gba", {kGbaDashboard, kGbaSettings, kController}},   {"psx", {kPsxDashboard, kPsxSettings, kController}},
    {"n64", {kN64Dashboard, kVideoAudio, kController}},    {"nds", {kNdsDashboard, kNdsSettings, kController}},
    {"nes", {kGameController, kNesSettings, kController}}, {"snes", {kGameController, kSnesSettings, kController}},
    {"gbc", {kGameController, kVideoAudio, kController}},  {"gb", {kGameController, kVideoAudio, kController}},
};

// Accepts null, so the result of a lookup can be passed straight in.
void draw_panel(const LauncherPanel* p, LauncherModel* model, const LauncherTheme& theme) {
    if (p != nullptr && p->draw != nullptr) p->draw(model, theme);
}

// Needs one PopStyleColor from the caller after the matching EndChild. Until then, child windows
// opened inside the panel are transparent too, unless they set their own colour.
void push_clear_child() { ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0)); }

}  // namespace

// The row with the null id ends the search in launcher_panel_find. That search returns the first
// match, so a second row with the same id would not be reached.
const LauncherPanel g_launcher_panels[] = {
    {"game", 0, 0, nullptr, game_panel_entry},
    {"controller", 0, 1, nullptr, draw_controller_panel},
    {"identity", 0, 1, identity_panel_visible, draw_identity_panel},
    {"save", 0, 2, save_panel_visible, draw_saves_panel},
    {"tpak", 0, 1, tpak_panel_visible, draw_tpak_panel},
    {"video", 1, 0, nullptr, draw_video_panel},
    {"audio", 1, 1, nullptr, draw_audio_panel},
    {"input", 1, 1, input_panel_visible, draw_input_panel},
    {"system", 1, 1, system_panel_visible, system_panel_entry},
    {"solar", 1, 1, solar_panel_visible, draw_solar_panel},
    {"hotkeys", 1, 2, nullptr, draw_hotkeys_panel},
    {"controller_config", 2, 2, nullptr, controller_config_entry},
    {nullptr, 0, 0, nullptr, nullptr},
};

// The match is exact and case-sensitive: "gba" is found, "GBA" is not. A null or unknown id gives
// three null lists, which launcher_profile_panel takes as "no panels".
LauncherPanelLists launcher_profile_panel_lists(const char* profile_id) {
    if (profile_id != nullptr) {
        for (const ProfileLists& p : kProfiles) {
            if (std::strcmp(p.id, profile_id) == 0) return p.lists;
        }
    }
    return {nullptr, nullptr, nullptr};
}

// A profile with its own dashboard list supplies all three lists, even if the other two are null;
// they are not filled in from the built-in table. The "gba" fallback covers a missing id, not an
// unknown one, which ends with empty lists.
LauncherPanelLists launcher_model_panel_lists(const LauncherModel* model) {
    if (model != nullptr && model->profile != nullptr && model->profile->dashboard_panels != nullptr) {
        const ConsoleProfile* p = model->profile;
        return {p->dashboard_panels, p->settings_panels, p->controller_panels};
    }
    const char* id =
        (model != nullptr && model->profile != nullptr && model->profile->id != nullptr) ? model->profile->id : "gba";
    return launcher_profile_panel_lists(id);
}

const LauncherPanel* launcher_panel_find(const char* id) {
    if (id == nullptr) return nullptr;
    for (const LauncherPanel* p = g_launcher_panels; p->id != nullptr; ++p) {
        if (std::strcmp(p->id, id) == 0) return p;
    }
    return nullptr;
}

// A row without a test counts as visible.
bool launcher_panel_visible(const LauncherPanel* panel, LauncherModel* model) {
    if (panel == nullptr) return false;
    return panel->visible == nullptr || panel->visible(model);
}

// The list is checked before the table: with the "gba" lists, "save" gives null although the table
// has such a row and its test might pass.
const LauncherPanel* launcher_profile_panel(const char* const* ids, const char* id, LauncherModel* model) {
    if (ids == nullptr || id == nullptr) return nullptr;
    bool listed = false;
    for (const char* const* i = ids; *i != nullptr; ++i) listed |= std::strcmp(*i, id) == 0;
    if (!listed) return nullptr;
    const LauncherPanel* p = launcher_panel_find(id);
    return launcher_panel_visible(p, model) ? p : nullptr;
}

const char* launcher_ui_backend_name() { return "Dear ImGui"; }
const LauncherPanel* launcher_panel_table() { return g_launcher_panels; }

// The identity, pak and input panels serve other consoles' models.
bool save_panel_visible(LauncherModel* model) {
    if (model == nullptr || model->profile == nullptr) return false;
    // The value 2 shows the panel whatever the game, 1 needs a game with a battery save, and other
    // values hide it.
    if (model->profile->save_panel == 2) return true;
    return model->profile->save_panel == 1 && model->has_battery_save != 0;
}
bool solar_panel_visible(LauncherModel* model) { return model != nullptr && model->solar_offered != 0; }
bool identity_panel_visible(LauncherModel* model) { return model != nullptr && model->identity_panel != 0; }
// The panel shows while the BIOS is reported as not confirmed and disappears once that report
// turns to zero.
bool system_panel_visible(LauncherModel* model) { return model != nullptr && launcher_bios_not_confirmed(model) != 0; }
bool input_panel_visible(LauncherModel* model) {
    return launcher_multitap_available(model) || launcher_multitap_analog_available(model) ||
           launcher_has_virtual_stylus(model);
}

namespace {

// The game panel's fixed-width left column; false when nothing follows it.
bool draw_game_column(const LauncherPanel* g, const LauncherPanel* c, LauncherModel* model, const LauncherTheme& theme,
                      float gap, bool alone) {
    // With a game panel, the column takes 400 units and SameLine puts the next child to its right.
    // Without one, nothing is drawn here and the right column gets the full width.
    if (g != nullptr) {
        // Set before the draw call, because the panel can read it while drawing.
        game_panel_alone = alone;
        push_clear_child();
        ImGui::BeginChild("dash_l", ImVec2(400, 0), false);
        draw_panel(g, model, theme);
        ImGui::EndChild();
        ImGui::PopStyleColor();
        // The right column depends on the controller panel: false makes dashboard_layout return
        // before opening it.
        if (c == nullptr) return false;
        ImGui::SameLine(0, gap);
        return true;
    }
    return c != nullptr;
}

void draw_spaced(std::initializer_list<const LauncherPanel*> panels, LauncherModel* model, const LauncherTheme& theme,
                 float gap) {
    for (const LauncherPanel* p : panels) {
        if (p == nullptr) continue;
        // The gap comes with the panel below it, so a panel left out leaves no empty space.
        ImGui::Dummy(ImVec2(0, gap));
        draw_panel(p, model, theme);
    }
}

}  // namespace

void dashboard_layout(LauncherModel* model, const LauncherTheme& theme, int window_width) {
    // This is the height of the ImGui window being filled. Called from launcher_frame, that is the
    // "body" child, without header and footer.
    dashboard_window_height = ImGui::GetWindowHeight();
    const char* const* ids = launcher_model_panel_lists(model).dashboard;
    const LauncherPanel* g = launcher_profile_panel(ids, "game", model);
    const LauncherPanel* c = launcher_profile_panel(ids, "controller", model);
    const LauncherPanel* s = launcher_profile_panel(ids, "save", model);
    const LauncherPanel* t = launcher_profile_panel(ids, "tpak", model);
    const LauncherPanel* i = launcher_profile_panel(ids, "identity", model);
    const float gap = theme.space_md;

    // At 819 the panels stack in the order game, controller, tpak, identity, save; at 820 the two
    // columns begin. The flag is reset here because an earlier, wider frame may have left it true.
    if (window_width < 820) {
        game_panel_alone = false;
        bool first = true;
        for (const LauncherPanel* p : {g, c, t, i, s}) {
            if (p == nullptr) continue;
            if (!first) ImGui::Spacing();
            first = false;
            draw_panel(p, model, theme);
        }
        return;
    }
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The last argument means that there is no save panel; a controller panel may still stand
    // beside the game panel.
    if (!draw_game_column(g, c, model, theme, gap, s == nullptr)) return;
    push_clear_child();
    // This game has one local player; the three-player save layout belongs
    // to consoles with more.
    const int players = 1;
    if (s == nullptr || players < 3) {
        // A size of 0, 0 takes all the width and height that the left column leaves.
        ImGui::BeginChild("dash_r", ImVec2(0, 0), false);
        draw_panel(c, model, theme);
        draw_spaced({t, i}, model, theme, gap);
        if (s != nullptr) draw_spaced({s}, model, theme, gap);
    } else {
        ImGui::BeginChild("dash_r", ImVec2(0, std::max(80.0f, avail.y)), false, ImGuiWindowFlags_NoScrollbar);
        push_clear_child();
        ImGui::BeginChild("dash_ctrl", ImVec2(0, std::max(100.0f, ImGui::GetContentRegionAvail().y - 300 - gap)));
        draw_panel(c, model, theme);
        ImGui::EndChild();
        ImGui::PopStyleColor();
        draw_spaced({t, i}, model, theme, gap);
        ImGui::Dummy(ImVec2(0, gap));
        save_panel_fill = true;
        draw_panel(s, model, theme);
        save_panel_fill = false;
    }
    // Closes whichever "dash_r" child was opened above, and the pop matches the push made before
    // the branch.
    ImGui::EndChild();
    ImGui::PopStyleColor();
}

}  // namespace corvantel
