// The dashboard's controller card: one card per local player (tabs when
// there are several), the input-source combo shared with the controller
// view, and the texts of gamepad binding codes.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/emoji/emoji_text.h"
#include "launcher/input/launcher_input.h"
#include "launcher/media/launcher_media.h"
#include "launcher/platform/launcher_gamepads.h"
#include "launcher/ports/port_dispatch.h"
#include "launcher/ports/snes_pad_map.h"
#include "launcher/records/launcher_records.h"
#include "launcher/records/netplay_ops.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/controller_pages.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/lobby_room.h"
#include "launcher/ui/lobby_slots.h"
#include "launcher/ui/netplay_screens.h"

namespace corvantel {

// Draws one frame of the controller card from the model and turns clicks into calls on the input
// operations, with no widget state of its own beyond the selected tab below. The panel picks one
// player, the player card draws that player's picture, pad types, source combo and status, and the
// combo's rows come from a candidate list rebuilt on each draw. Settings hold each player's source
// as 0 for none, 1 for keyboard and 2 for gamepad, and a gamepad is recognised again by its GUID
// or instance id. The binding texts at the end depend on the code passed in and on SDL's names,
// not on the model.
std::int32_t g_controller_tab = 0;

namespace {

ImVec4 v4(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
ImU32 u32(const ThemeColor& c) { return ImGui::ColorConvertFloat4ToU32(v4(c)); }

// A null model, profile or id counts as no match, so callers can test for a console without
// checking the chain first.
bool profile_is(const LauncherModel* m, const char* id) {
    return m != nullptr && m->profile != nullptr && m->profile->id != nullptr && std::strcmp(m->profile->id, id) == 0;
}

// Leaves four colours on ImGui's style stack. Each caller must pop exactly four after its button,
// or the colours leak into later widgets.
void push_button_colours(const ThemeColor& b, const ThemeColor& hover, const ThemeColor& active,
                         const ThemeColor& text) {
    ImGui::PushStyleColor(ImGuiCol_Button, v4(b));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, v4(hover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, v4(active));
    ImGui::PushStyleColor(ImGuiCol_Text, v4(text));
}

// The clamp guarantees at least one player and keeps player indices within 0 to 7, the same range
// the drawing functions clamp their player argument to.
std::int32_t player_count(const LauncherModel* m) { return std::clamp(launcher_local_player_count(m), 1, 8); }

// Player 1's seat: the one of a pending match, else the one of the lobby
// member with our name; 1 without either.
int netplay_seat(LauncherModel* m) {
    const auto* ops = static_cast<const LauncherNetplayOps*>(m->netplay_ops);
    if (ops == nullptr || ops->user == nullptr) return 1;
    if (ops->get_launch != nullptr) {
        NetplayLaunch launch;
        std::memset(&launch, 0, sizeof launch);
        if (ops->get_launch(ops->user, &launch) != 0 && launch.pending != 0 && launch.seat >= 0)
            return launch.seat + 1;
    }
    if (ops->member_count == nullptr || ops->member_info == nullptr) return 1;
    char name[64];
    // The name set in the settings comes first, and the current player name stands in when that is
    // empty. The copy is cut to 63 characters, and this cut form is what the member names are
    // compared with.
    std::snprintf(name, sizeof name, "%s",
                  m->settings.player_name[0] != '\0' ? m->settings.player_name : current_player_name(m));
    if (name[0] == '\0') return 1;
    const auto info = lobby_slot::as<lobby_slot::MemberInfo>(ops->member_info);
    // The count comes from the lobby operations, so it is limited before it drives the loop; a
    // negative result becomes 0 and the loop is skipped.
    const std::int32_t n = std::clamp(lobby_query(ops, ops->member_count, 0), 0, kLobbyMemberLimit);
    for (std::int32_t i = 0; i < n; ++i) {
        NetplayMember member;
        std::memset(&member, 0, sizeof member);
        if (info(ops->user, i, &member) == 0) continue;
        // Forces a terminator, because strcmp below would read past the array if the callback
        // filled the whole field.
        member.name[sizeof member.name - 1] = '\0';
        // A member with a negative slot has no seat yet, so its position in the list is used. Slot
        // 3 gives 4; slot -1 at index 1 gives 2.
        if (std::strcmp(member.name, name) == 0) return (member.slot >= 0 ? member.slot : i) + 1;
    }
    return 1;
}

// The main picture, or for a profile with alternate pictures the second
// one for a D-pad player (and a keyboard player where the profile lists no
// controller types), the first for everybody else.
const LauncherTexture* pad_picture(const LauncherModel* m, int p) {
    const ConsoleProfile* profile = m->profile;
    LauncherPicture which = LauncherPicture::kPad;
    // One alternate picture in the profile is enough to leave the main picture, even if the one
    // then chosen has no texture. In that case the function returns null and the caller draws an
    // empty box.
    if (profile != nullptr && ((profile->pad_image_analog != nullptr && profile->pad_image_analog[0] != '\0') ||
                               (profile->pad_image_digital != nullptr && profile->pad_image_digital[0] != '\0'))) {
        const bool no_types = profile->pad_types == nullptr || profile->pad_type_count <= 0;
        const bool second = (no_types && m->settings.player_source[p] == 1) || m->settings.pad_type[p] == 2;
        which = second ? LauncherPicture::kPadDigital : LauncherPicture::kPadAnalog;
    }
    const LauncherTexture& t = launcher_picture(which);
    return t.id != 0 && t.width > 0 && t.height > 0 ? &t : nullptr;
}

// Computes the picture's scaled width beforehand to centre it. A 200 by 260 texture scales by
// min(0.6, 0.3) = 0.3 to 60 wide, so in a 300 wide card it starts 120 further right. Without a
// texture, a blank of 120 by 78 keeps the rows below in place.
void draw_pad_picture(const LauncherModel* m, int p, float width) {
    const LauncherTexture* t = pad_picture(m, p);
    float w = 120;
    if (t != nullptr) {
        w = static_cast<float>(t->width) *
            std::min(120.0f / static_cast<float>(t->width), 78.0f / static_cast<float>(t->height));
    }
    if (width > w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (width - w) / 2);
    if (t != nullptr) draw_image_fit(t->id, t->width, t->height, 120, 78);
    else ImGui::Dummy(ImVec2(120, 78));
}

struct PadType {
    std::int32_t id;
    const char* label;
};

// Uses the profile's pad types, at most eight to fit the array, or Analog and D-Pad when it lists
// none. The count is therefore at least 1, which the width division relies on. Two types in a
// width of 300 give buttons of (300 - 4) / 2 = 148.
void draw_type_row(LauncherModel* m, const LauncherTheme& theme, int p, float width) {
    PadType types[8];
    int count = 0;
    const bool listed = m->profile != nullptr && m->profile->pad_types != nullptr && m->profile->pad_type_count > 0;
    if (listed) {
        count = std::min(m->profile->pad_type_count, 8);
        for (int i = 0; i < count; ++i) types[i] = {m->profile->pad_types[i].id, m->profile->pad_types[i].label};
    } else {
        types[0] = {1, "Analog"};
        types[1] = {2, "D-Pad"};
        count = 2;
    }
    const float bw = (width - 4.0f * static_cast<float>(count - 1)) / static_cast<float>(count);
    for (int i = 0; i < count; ++i) {
        if (i > 0) ImGui::SameLine(0, 4);
        ImGui::PushID(i);
        // Only the built-in Analog entry can be locked, and only for a keyboard player. Types
        // listed by the profile stay selectable whatever the source.
        const bool locked = !listed && types[i].id == 1 && m->settings.player_source[p] == 1;
        if (locked) {
            ImGui::BeginDisabled();
            push_button_colours(theme.frame, theme.frame, theme.frame, theme.text_dim);
        } else if (types[i].id == m->settings.pad_type[p]) {
            push_button_colours(theme.accent, theme.accent, theme.accent, theme.accent_text);
        } else {
            push_button_colours(theme.frame, theme.frame_hover, theme.accent, theme.text);
        }
        const bool pressed = ImGui::Button(ui_text(types[i].label), ImVec2(bw, 28));
        ImGui::PopStyleColor(4);
        // The disabled block has to be closed on the same condition that opened it, and a locked
        // button never reaches the setter.
        if (locked) ImGui::EndDisabled();
        else if (pressed) launcher_player_pad_type_set(m, p, types[i].id);
        ImGui::PopID();
    }
    ImGui::Dummy(ImVec2(0, 6));
}

// One row of the source combo. The texts are held by value, so a row does not depend on the
// buffers it was built from; `id` is the pad's instance id.
struct PadCandidate {
    char guid[40];
    char label[64];
    std::int32_t id;
    bool connected;
};

// Finds the live entry for a GUID, or null when the GUID is empty or no such pad is plugged in. If
// several pads share the GUID, the first one is returned.
const LauncherGamepadInfo* connected_pad(const char* guid) {
    if (guid == nullptr || guid[0] == '\0') return nullptr;
    const int n = std::clamp(g_launcher_gamepad_count, 0, 8);
    for (int i = 0; i < n; ++i) {
        if (std::strcmp(g_launcher_gamepads[i].guid, guid) == 0) return &g_launcher_gamepads[i];
    }
    return nullptr;
}

bool listed_guid(const PadCandidate* list, int count, const char* guid) {
    for (int i = 0; i < count; ++i) {
        if (std::strcmp(list[i].guid, guid) == 0) return true;
    }
    return false;
}

// The first entry for a GUID wins and later ones are dropped, so the order of the calls decides
// which label is shown. Empty GUIDs and anything beyond 32 rows are ignored. A missing name or the
// generic "Gamepad" is shown as "Controller".
void add_candidate(PadCandidate* list, int& count, const char* guid, const char* name, std::int32_t id,
                   bool connected) {
    if (guid == nullptr || guid[0] == '\0' || count >= 32 || listed_guid(list, count, guid)) return;
    PadCandidate& c = list[count++];
    std::snprintf(c.guid, sizeof c.guid, "%s", guid);
    const bool plain = name == nullptr || name[0] == '\0' || std::strcmp(name, "Gamepad") == 0;
    std::snprintf(c.label, sizeof c.label, "%s", plain ? "Controller" : name);
    c.id = id;
    c.connected = connected;
}

// Only players whose source is a gamepad and who are within the current player count block a pad.
// A GUID left in the settings of a player now on the keyboard does not.
bool taken_by_other(const LauncherModel* m, int p, const char* guid) {
    if (guid[0] == '\0') return false;
    const int n = player_count(m);
    for (int q = 0; q < n; ++q) {
        if (q != p && m->settings.player_source[q] == 2 && std::strcmp(m->settings.pad_device_name[q], guid) == 0)
            return true;
    }
    return false;
}

void no_gamepad_item() {
    ImGui::BeginDisabled();
    ImGui::Selectable(ui_text("(no gamepad connected)"), false);
    ImGui::EndDisabled();
}

// Lists the connected pads directly, without merging by GUID, so two pads with the same GUID get a
// row each and can go to different players.
void draw_nes_pads(LauncherModel* m, int p) {
    const int n = std::clamp(g_launcher_gamepad_count, 0, 8);
    if (n == 0) {
        no_gamepad_item();
        return;
    }
    for (int i = 0; i < n; ++i) {
        const LauncherGamepadInfo& pad = g_launcher_gamepads[i];
        bool selected = false;
        if (m->settings.player_source[p] == 2) {
            // The stored reference is the instance id plus 1, so that 0 can mean no reference;
            // reference 4 selects the pad with instance id 3. Only without a reference does the
            // GUID decide, and then each pad sharing it is marked.
            if (m->settings.player_pad_ref[p] != 0) selected = pad.instance_id + 1 == m->settings.player_pad_ref[p];
            else
                selected = m->settings.pad_device_name[p][0] != '\0' && pad.guid[0] != '\0' &&
                           std::strcmp(pad.guid, m->settings.pad_device_name[p]) == 0;
        }
        // Rows can have the same name, so the index keeps their ImGui ids apart.
        ImGui::PushID(i);
        if (ImGui::Selectable(pad.name, selected))
            launcher_player_input_set(m, p, 2, pad.instance_id, pad.name, pad.guid);
        ImGui::PopID();
    }
}

}  // namespace

void draw_input_source_items(LauncherModel* m, int p) {
    if (m == nullptr) return;
    p = std::clamp(p, 0, 7);
    const bool psx = profile_is(m, "psx");
    const bool snes = profile_is(m, "snes");
    const bool n64 = profile_is(m, "n64");
    const std::int32_t source = m->settings.player_source[p];
    if (ImGui::Selectable(ui_text("None"), source == 0)) {
        launcher_player_input_set(m, p, 0, 0, nullptr, nullptr);
        if (psx) launcher_binding_labels_refresh(m);
    }
    // Only player 1 can get the mouse variant. Both rows then go through the keyboard and mouse
    // setter, which receives 1 or 0, instead of the general input setter.
    if (m->keyboard_mouse_offered != 0 && p == 0) {
        const bool mouse = m->settings.keyboard_mouse != 0;
        if (ImGui::Selectable(ui_text("Keyboard + Mouse"), source == 1 && mouse))
            launcher_player1_keyboard_mouse_set(m, 1);
        if (ImGui::Selectable(ui_text("Keyboard"), source == 1 && !mouse)) launcher_player1_keyboard_mouse_set(m, 0);
    } else if (ImGui::Selectable(ui_text("Keyboard"), source == 1)) {
        launcher_player_input_set(m, p, 1, 0, nullptr, nullptr);
        if (psx) launcher_binding_labels_refresh(m);
    }
    if (profile_is(m, "nes")) {
        draw_nes_pads(m, p);
        return;
    }

    // Candidates are added in order of preference: saved PSX pads, the player's own pad, then the
    // connected ones. As duplicates are dropped, a pad known from an earlier step keeps the name
    // it got there.
    PadCandidate list[32];
    int count = 0;
    if (psx) {
        const std::int32_t saved = launcher_psx_saved_pad_count();
        for (std::int32_t i = 0; i < saved && count < 32; ++i) {
            char guid[40] = {};
            char name[64] = {};
            // An entry that cannot be read is skipped, and the remaining saved pads are still
            // listed.
            if (launcher_psx_saved_pad(i, guid, sizeof guid, name, sizeof name) == 0) continue;
            const LauncherGamepadInfo* pad = connected_pad(guid);
            // A connected pad that the lookup does not find among the saved ones takes its live
            // name, unless that is empty or just "Gamepad".
            if (pad != nullptr && !launcher_psx_saved_pad_find(guid) && pad->name[0] != '\0' &&
                std::strcmp(pad->name, "Gamepad") != 0)
                std::snprintf(name, sizeof name, "%s", pad->name);
            add_candidate(list, count, guid, name, pad != nullptr ? pad->instance_id : 0, pad != nullptr);
        }
    }
    const char* own = m->settings.pad_device_name[p];
    // Keeps the player's chosen pad in the list after it is unplugged, so the selection stays
    // visible. The instance id stored in the model is then used in place of a live one.
    if (source == 2 && own[0] != '\0') {
        const LauncherGamepadInfo* pad = connected_pad(own);
        add_candidate(list, count, own, m->pad_custom_name[p],
                      pad != nullptr ? pad->instance_id : m->pad_instance_id[p], pad != nullptr);
    }
    const int n = std::clamp(g_launcher_gamepad_count, 0, 8);
    for (int i = 0; i < n; ++i) {
        const LauncherGamepadInfo& pad = g_launcher_gamepads[i];
        add_candidate(list, count, pad.guid, pad.name, pad.instance_id, true);
    }
    if (count == 0) {
        no_gamepad_item();
        return;
    }
    for (int i = 0; i < count; ++i) {
        const PadCandidate& c = list[i];
        char text[96];
        if (c.connected) std::snprintf(text, sizeof text, "%s", c.label);
        else std::snprintf(text, sizeof text, "%s %s", c.label, ui_text("(disconnected)"));
        const bool selected = source == 2 && std::strcmp(own, c.guid) == 0;
        // A pad held by another player is still drawn, but greyed out and ignored on click, so two
        // players cannot pick the same GUID here.
        const bool taken = taken_by_other(m, p, c.guid);
        ImGui::PushID(i);
        if (taken) ImGui::BeginDisabled();
        const bool chosen = ImGui::Selectable(text, selected);
        if (taken) ImGui::EndDisabled();
        ImGui::PopID();
        if (!chosen || taken) continue;
        // The list is rebuilt every frame; what the click chose is copied first.
        const PadCandidate pick = c;
        launcher_player_input_set(m, p, 2, pick.id, pick.label, pick.guid);
        // The labels are refreshed last, after the PSX profile or the SNES map has been applied
        // for the new pad. The SNES call takes a one-based player number, hence p + 1.
        if (psx) {
            launcher_psx_pad_profile_apply(m, p);
            launcher_binding_labels_refresh(m);
        } else if (n64) {
            launcher_binding_labels_refresh(m);
        } else if (snes) {
            launcher_snes_pad_map_apply(m, p + 1);
            launcher_binding_labels_refresh(m);
        }
    }
}

void draw_player_card(LauncherModel* m, const LauncherTheme& theme, int p, float x) {
    p = std::clamp(p, 0, 7);
    char id[16];
    std::snprintf(id, sizeof id, "player%d", p);
    // The end call is needed even when begin returns false, as with ImGui's own child windows;
    // skipping it would unbalance the window stack.
    if (!begin_child_auto_height(id, ImVec2(x, 0), true)) {
        end_child_auto_height();
        return;
    }
    ImGui::PushID(p);
    const float width = ImGui::GetContentRegionAvail().x;
    char header[64];
    // Only the first local player is shown under the netplay seat. With seat 3 the header reads
    // "PLAYER 3 / NETPLAY", while player 2 keeps the local number.
    if (p == 0 && m->netplay_enabled != 0) {
        std::snprintf(header, sizeof header, "%s %d / %s", ui_text("PLAYER"), netplay_seat(m), ui_text("NETPLAY"));
    } else {
        std::snprintf(header, sizeof header, "%s %d", ui_text("PLAYER"), p + 1);
    }
    draw_section_header(header);
    draw_pad_picture(m, p, width);
    ImGui::Dummy(ImVec2(0, 6));

    if (m->player_sources_offered != 0 && m->pad_types_offered != 0) draw_type_row(m, theme, p, width);

    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##src", launcher_player_input_label(m, p))) {
        draw_input_source_items(m, p);
        ImGui::EndCombo();
    }
    ImGui::Dummy(ImVec2(0, 4));

    const float half = (width - theme.space_sm) / 2;
    if (ImGui::Button(ui_text("Configure"), ImVec2(half, 32))) launcher_configure_player(m, p);
    ImGui::SameLine(0, theme.space_sm);
    const bool assigned = m->settings.player_source[p] != 0;
    const char* status = ui_text(assigned ? "connected" : "not assigned");
    const float line = ImGui::GetTextLineHeight();
    const float text_w = ImGui::CalcTextSize(status).x;
    // The 18 is the 10 wide dot plus the 8 gap before the text. With a half of 140 and a text of
    // 62, the pair starts (140 - 80) / 2 = 30 in; a text that is too long starts at the left edge
    // instead of moving under the button.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (half - (text_w + 18)) / 2));
    // Centres the text line against the 32 high button beside it; a line of 16 moves down by 8.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32 - line) / 2);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const ThemeColor& colour = assigned ? theme.ok : theme.text_dim;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 centre(at.x + 5, at.y + line / 2);
    if (assigned) dl->AddCircleFilled(centre, 5, u32(colour));
    else dl->AddCircle(centre, 5, u32(colour), 0, 1.5f);
    ImGui::Dummy(ImVec2(10, line));
    ImGui::SameLine(0, 8);
    ImGui::TextColored(v4(colour), "%s", status);

    if (p < launcher_pak_slot_count(m)) {
        ImGui::Dummy(ImVec2(0, 6));
        draw_pak_kind_combo(m, p, width);
    }
    ImGui::PopID();
    end_child_auto_height();
}

void draw_controller_panel(LauncherModel* m, const LauncherTheme& theme) {
    if (m == nullptr || m->paks_offered != 0) return;
    const int n = player_count(m);
    // The unsigned comparison also catches a negative tab, since -1 becomes a huge value. This
    // resets the tab when the player count drops below it.
    if (static_cast<unsigned>(g_controller_tab) >= static_cast<unsigned>(n)) g_controller_tab = 0;
    // Fixed before the tabs are drawn, so a click changes the card from the next frame on and this
    // frame stays consistent.
    const int shown = g_controller_tab;
    if (n > 1) {
        const float avail = ImGui::GetContentRegionAvail().x;
        // Tabs share the row but grow to 120 at most. Two players in 500 get 120 each, and eight
        // get (500 - 28) / 8 = 59.
        const float w = std::min(120.0f, (avail - static_cast<float>(n - 1) * 4) / static_cast<float>(n));
        for (int i = 0; i < n; ++i) {
            if (i > 0) ImGui::SameLine(0, 4);
            if (i == g_controller_tab) {
                push_button_colours(theme.accent, theme.accent, theme.accent, theme.accent_text);
            } else {
                push_button_colours(theme.frame, theme.frame_hover, theme.accent,
                                    m->settings.player_source[i] != 0 ? theme.text : theme.text_dim);
            }
            char label[48];
            // ImGui builds the id only from the part after "###", so a tab keeps its identity when
            // the translated label changes.
            std::snprintf(label, sizeof label, "%s %d###ptab%d", ui_text("PLAYER"), i + 1, i);
            const bool pressed = ImGui::Button(label, ImVec2(w, 30));
            ImGui::PopStyleColor(4);
            if (pressed) g_controller_tab = i;
        }
        ImGui::Dummy(ImVec2(0, theme.space_sm));
    }
    const float gap = theme.space_md;
    const float avail = ImGui::GetContentRegionAvail().x;
    // The slot count is checked first, so the pak body is looked up only for a slot that exists.
    const bool body = shown < launcher_pak_slot_count(m) && pak_slot_has_body(m, shown);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // The cards go side by side only if each gets at least 300; with a gap of 16 that takes 616.
    // Below that the pak card moves under the player card at full width.
    if (body && avail >= 600 + gap) {
        const float half = (avail - gap) / 2;
        // The wrapping child makes the whole player card one item, which lets SameLine place the
        // pak card next to it.
        begin_child_auto_height("pc", ImVec2(half, 0), false);
        draw_player_card(m, theme, shown, ImGui::GetContentRegionAvail().x);
        end_child_auto_height();
        ImGui::SameLine(0, gap);
        draw_pak_card(m, theme, shown, half);
    } else {
        begin_child_auto_height("pc", ImVec2(avail, 0), false);
        draw_player_card(m, theme, shown, ImGui::GetContentRegionAvail().x);
        end_child_auto_height();
        if (body) {
            ImGui::Dummy(ImVec2(0, gap));
            draw_pak_card(m, theme, shown, avail);
        }
    }
    ImGui::PopStyleColor();
}

// SDL returns null for a number outside its buttons, which becomes "button". Five SDL names are
// replaced by the shorter labels in the table, so button 4, "back", reads "select"; the others
// pass through.
const char* gamepad_button_name(int b) {
    const char* name = SDL_GameControllerGetStringForButton(static_cast<SDL_GameControllerButton>(b));
    if (name == nullptr || name[0] == '\0') return "button";
    static constexpr struct {
        const char* sdl;
        const char* shown;
    } kRenamed[] = {
        {"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"}, {"rightshoulder", "r1"}};
    for (const auto& r : kRenamed) {
        if (std::strcmp(name, r.sdl) == 0) return r.shown;
    }
    return name;
}

// Code 5 is button 4 and reads "select". Code 103 is axis 103 / 2 - 50 = 1 with an odd code, so
// "lefty+". Code 2536 has mask 1536, bits 9 and 10, and reads "l1 + r1". The result is cut to fit
// `size` and always terminated.
void gamepad_binding_text(std::int32_t code, char* out, std::size_t size) {
    if (out == nullptr || size == 0) return;
    char text[96] = {};
    if (code >= 1 && code <= 99) {
        std::snprintf(text, sizeof text, "%s", gamepad_button_name(code - 1));
    } else if (code >= 100 && code <= 999) {
        const char* axis = SDL_GameControllerGetStringForAxis(static_cast<SDL_GameControllerAxis>(code / 2 - 50));
        std::snprintf(text, sizeof text, "%s%c", axis != nullptr && axis[0] != '\0' ? axis : "axis",
                      code % 2 != 0 ? '+' : '-');
    } else if (code >= 1000) {
        const auto mask = static_cast<std::uint32_t>(code - 1000);
        for (int i = 0; i < 32; ++i) {
            if ((mask & (1u << i)) == 0) continue;
            // The length is measured again after each append. Since snprintf terminates within the
            // space given, `used` stays below the buffer size and a long combination is cut
            // instead of overflowing.
            std::size_t used = std::strlen(text);
            if (used > 0) {
                std::snprintf(text + used, sizeof text - used, " + ");
                used = std::strlen(text);
            }
            std::snprintf(text + used, sizeof text - used, "%s", gamepad_button_name(i));
        }
    }
    // Also reached by code 1000, whose mask is empty, besides codes of 0 or less.
    if (text[0] == '\0') std::snprintf(text, sizeof text, "(unbound)");
    std::snprintf(out, size, "%s", text);
}

// Only the PSX profile has a condition; any other profile, or none, counts as ready. On PSX,
// player 1 must use a gamepad that is connected now, so a keyboard source gives false.
bool player1_pad_ready(LauncherModel* m) {
    if (m == nullptr || m->profile == nullptr || m->profile->id == nullptr || !profile_is(m, "psx")) return true;
    if (m->settings.player_source[0] != 2) return false;
    const std::int32_t id = m->pad_instance_id[0];
    const char* guid = m->settings.pad_device_name[0];
    const int n = std::clamp(g_launcher_gamepad_count, 0, 8);
    for (int i = 0; i < n; ++i) {
        const LauncherGamepadInfo& pad = g_launcher_gamepads[i];
        // Either match is enough. SDL gives a replugged pad a new instance id, so the GUID still
        // finds it; id 0 and empty GUIDs never match.
        if (pad.instance_id != 0 && pad.instance_id == id) return true;
        if (pad.guid[0] != '\0' && guid[0] != '\0' && std::strcmp(pad.guid, guid) == 0) return true;
    }
    return false;
}

}  // namespace corvantel
