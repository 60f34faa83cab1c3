// The footer row of the lobby list: Host Lobby, Network Settings, Refresh
// and Join Direct or Automatch, folded into an "Actions" menu when the
// footer is narrow. Nothing shows without a netplay table.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/bios/launcher_bios.h"
#include "launcher/emoji/emoji_text.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/emoji_glyphs.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/netplay_screens.h"

namespace corvantel {

namespace {

ImVec4 vec(ThemeColor c) { return ImVec4(c.r, c.g, c.b, c.a); }

// 1 is LAN; any other value is treated as online play throughout the footer.
bool lan_mode(const LauncherModel* model) { return model->netplay_mode == 1; }

void set_status(LauncherModel* m, const char* text) {
    launcher_copy_text(m->netplay_status, sizeof m->netplay_status, text);
}

// Checks that netplay can start, then that there is a player name, and only then prepares the
// lobby fields and opens the dialog. A failed check returns before any of the hosting fields
// change.
void host_lobby(LauncherModel* model) {
    if (launcher_can_netplay(model) == 0) {
        // The note may be null or empty, and then a general sentence is used, so the player always
        // gets a reason.
        const char* note = model->netplay_disc_note;
        set_status(model, note != nullptr && note[0] != '\0' ? note : "Mount the supported .cue dump before hosting.");
        return;
    }
    const char* name = current_player_name(model);
    // Without a name the name editor opens instead of the host dialog. Nothing here remembers the
    // request, so the player has to choose Host Lobby again afterwards.
    if (name[0] == '\0') {
        model->name_edit[0] = '\0';
        model->name_editor_forced = 0;
        model->name_editor_open = 1;
        return;
    }
    const bool lan = lan_mode(model);
    // The Host Lobby dialog reads lan_mode; host_is_lan records the same choice.
    model->host_is_lan = lan ? 1 : 0;
    model->lan_mode = lan ? 1 : 0;
    // LAN hosting does without the lobby server, so the connection is made for online play only.
    if (!lan) connect_lobby_server(model);
    refresh_local_addresses(model);
    // Fills in a default only when the field is empty, so a name the player typed is kept. The
    // wording must match the one in the chooser's save_name, which compares against it to tell
    // whether the name was customised.
    if (model->lobby_name[0] == '\0') {
        char lobby[sizeof model->lobby_name + 16];
        std::snprintf(lobby, sizeof lobby, "%s's Lobby", current_player_name(model));
        launcher_copy_text(model->lobby_name, sizeof model->lobby_name, lobby);
    }
    model->host_lobby_open = 1;
}

void network_settings(LauncherModel* model, const LauncherNetplayOps* ops) {
    // Without the service's own answer the address the port started from stays.
    if (ops->lobby_server_url != nullptr)
        netplay_ask_text(ops, ops->lobby_server_url, model->lobby_url, sizeof model->lobby_url);
    model->network_settings_open = 1;
}

// The automatch button as this frame's answers give it.
struct Automatch {
    // The table has the automatch_offered callback at all.
    bool supported;
    // The server says yes. This can be true only if supported is.
    bool offered;
    // Match state 1: in a queue with no offer yet.
    bool queued;
    // Match state 2 or 3, the same two states in which the "Match found" modal is up.
    bool pending_offer;
    std::int32_t waiting;
    char label[80];
    // Stays true while queued, because the same button is then used to leave the queue.
    bool enabled() const { return offered && !pending_offer; }
    // The order matters: without support, offered is false as well, so the missing support has to
    // be tested first to give the right reason. The strings are translated later, in
    // tooltip_when_hovered.
    const char* tooltip() const {
        if (!supported) return "This build has no automatch support yet";
        if (!offered) return "This lobby server does not offer automatch";
        if (pending_offer) return "Answer the match offer to continue";
        if (queued)
            return waiting < 1 ? "Nobody else is waiting yet - click to leave"
                               : "Others are waiting in this queue - click to leave";
        return "Queue for a match against anyone else waiting";
    }
};

// Collects the service's answers once per frame, so that the label, the enabled state, the tooltip
// and the click all work from the same values.
Automatch read_automatch(const LauncherNetplayOps* ops) {
    Automatch a{};
    a.supported = ops->automatch_offered != nullptr;
    a.offered = a.supported && netplay_query(ops, ops->automatch_offered, 0) != 0;
    const std::int32_t state = netplay_query(ops, ops->match_state, 0);
    a.queued = state == 1;
    a.pending_offer = state == 2 || state == 3;
    // Negative counts and times from the service read as none.
    a.waiting = std::max(netplay_query(ops, ops->automatch_waiting_count, 0), 0);
    const std::int32_t seconds = std::max(netplay_query(ops, ops->automatch_queued_seconds, 0), 0);
    char text[64];
    if (a.queued) {
        // Minutes are not folded into hours: 75 seconds reads 1:15 and 3605 reads 60:05.
        std::snprintf(text, sizeof text, "\xE2\x9A\xA1 %s %d:%02d", ui_text("Queued"), seconds / 60, seconds % 60);
    } else {
        std::snprintf(text, sizeof text, "\xE2\x9A\xA1 %s", ui_text("Automatch"));
    }
    emoji_text(text, a.label, sizeof a.label);
    return a;
}

// One button with three outcomes: leave when queued, open the picker when there are several
// queues, otherwise join directly. It does not check enabled() itself; both layouts do that before
// calling.
void automatch(LauncherModel* model, const LauncherNetplayOps* ops, const Automatch& a) {
    if (a.queued) {
        netplay_call(ops, ops->leave_automatch);
    } else if (netplay_query(ops, ops->automatch_queue_count, 0) > 1) {
        model->automatch_open = 1;
    } else {
        // With one queue or none reported there is nothing to pick, so the join gets a zeroed
        // record instead of a chosen queue.
        const AutomatchQueue any{};
        join_automatch_queue(model, &any);
    }
}

// Call it right after the item it describes. ImGui normally reports a disabled item as not
// hovered; the flag lifts that, so the player can read why the automatch button is greyed out.
void tooltip_when_hovered(const char* text) {
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", ui_text(text));
}

constexpr const char* kRefreshTip = "Reload server lobbies and rescan LAN/Direct IP";

// Offers the same actions as wide_row behind one button. Each entry does its work at once and only
// notes in chosen that the menu should close.
void narrow_menu(LauncherModel* model, const LauncherNetplayOps* ops, const Automatch& a, float x, float y) {
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    if (ImGui::Button(ui_text("Actions##np_footer"), ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
    if (!ImGui::BeginPopup("##netplay_footer_menu")) return;
    // The fixed size keeps the menu small, and the entries scroll inside it. EndChild has to
    // follow whatever was chosen.
    ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168), false, ImGuiWindowFlags_AlwaysVerticalScrollbar);
    // A selectable inside the child does not close the menu by itself.
    bool chosen = false;
    if (ImGui::Selectable(ui_text("Host Lobby"))) {
        host_lobby(model);
        chosen = true;
    }
    if (ImGui::Selectable(ui_text("Network Settings"))) {
        network_settings(model, ops);
        chosen = true;
    }
    if (ImGui::Selectable(ui_text("Refresh"))) {
        refresh_lobby_list(model, ops);
        chosen = true;
    }
    tooltip_when_hovered(kRefreshTip);
    if (lan_mode(model)) {
        if (ImGui::Selectable(ui_text("Join Direct"))) {
            model->join_direct_open = 1;
            chosen = true;
        }
    } else {
        // Kept in a local so that BeginDisabled and EndDisabled see the same answer.
        const bool on = a.enabled();
        if (!on) ImGui::BeginDisabled();
        const bool pressed = ImGui::Selectable(a.label);
        if (!on) ImGui::EndDisabled();
        tooltip_when_hovered(a.tooltip());
        if (pressed && on) {
            automatch(model, ops, a);
            chosen = true;
        }
    }
    ImGui::EndChild();
    // Done after EndChild, when the popup itself is the current window again, and before EndPopup,
    // while it can still be closed from here.
    if (chosen) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
}

// Places each button at a fixed offset from x, except the last one, which is aligned to the right
// edge. The left group ends at x + 500 and the last button is 190 wide, so they stay apart from a
// width of 690 upwards.
void wide_row(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops, const Automatch& a,
              float x, float y, float width) {
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    if (action_button("##np_host", ui_text("Host Lobby"), ImVec2(190, 46), true, false)) host_lobby(model);
    ImGui::SetCursorScreenPos(ImVec2(x + 200, y));
    if (ImGui::Button(ui_text("Network Settings"), ImVec2(170, 46))) network_settings(model, ops);
    ImGui::SetCursorScreenPos(ImVec2(x + 380, y));
    if (ImGui::Button(ui_text("Refresh"), ImVec2(120, 46))) refresh_lobby_list(model, ops);
    tooltip_when_hovered(kRefreshTip);
    const float right = x + width - 190;
    ImGui::SetCursorScreenPos(ImVec2(right, y));
    // LAN play puts Join Direct in the automatch button's place and leaves before any of the queue
    // display.
    if (lan_mode(model)) {
        if (ImGui::Button(ui_text("Join Direct"), ImVec2(190, 46))) model->join_direct_open = 1;
        return;
    }
    if (action_button("##np_automatch", a.label, ImVec2(190, 46), a.enabled(), false)) automatch(model, ops, a);
    tooltip_when_hovered(a.tooltip());
    // The number of waiting players is shown only while this player is queued.
    if (!a.queued) return;
    char waiting[32];
    std::snprintf(waiting, sizeof waiting, "%d waiting", a.waiting);
    const float w = ImGui::CalcTextSize(waiting).x;
    // Centres the text under the 190 wide button, 2 pixels below it: a text 70 wide starts 60
    // pixels in.
    ImGui::SetCursorScreenPos(ImVec2(right + (190 - w) / 2, y + 46 + 2));
    ImGui::TextColored(vec(theme.text_dim), "%s", waiting);
}

}  // namespace

// Takes one snapshot of the automatch state and hands it to whichever layout fits. A width exactly
// at the limit gets the full row. The null check covers the helpers, which use ops without testing
// it.
void draw_netplay_footer(LauncherModel* model, const LauncherTheme& theme, float x, float y, float width) {
    const LauncherNetplayOps* ops = netplay_table(model);
    if (ops == nullptr) return;
    const Automatch a = read_automatch(ops);
    if (width < kNetplayFooterWideWidth) {
        narrow_menu(model, ops, a, x, y);
    } else {
        wide_row(model, theme, ops, a, x, y, width);
    }
}

}  // namespace corvantel
