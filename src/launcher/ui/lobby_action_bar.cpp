// The lobby's action bar in the footer (Leave Lobby, Settings, Mods and the
// host's PLAY), the host's match start that settles the input delay and the
// prediction window from the players' pings, the "Lobby Settings" dialog and
// the launch guard that takes a match the lobby service announces.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/bios/launcher_bios.h"
#include "launcher/emoji/emoji_text.h"
#include "launcher/media/launcher_media.h"
#include "launcher/mods/mod_ops_words.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/lobby_room.h"
#include "launcher/ui/lobby_slots.h"
#include "launcher/ui/netplay_screens.h"
#include "mods/launcher_ops/launcher_mod_ops.h"

namespace corvantel {
namespace {

// Draws the lobby footer and the settings dialog, and carries a match from the host's PLAY click
// to the launcher's exit. The action bar reads a lobby snapshot and enables PLAY when nothing
// blocks the start; lobby_start_match then pushes the match settings to the service before asking
// it to start. A pending launch goes through accept_netplay_launch, which checks the game and the
// mods, copies the record into the settings and sets exit_action. The dialog edits the same model
// fields that the start reads, and g_settings_window_synced decides when they are reloaded from
// the service.
ImVec4 vec(ThemeColor c, float alpha = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha); }

void text_in(ThemeColor c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void set_status(LauncherModel* model, const char* text) {
    copy_text_utf8(model->netplay_status, sizeof model->netplay_status, text);
}

// A null or empty media noun falls back to "ROM", so messages and the select button still read as
// whole phrases.
const char* noun(const LauncherModel* model) {
    return model->media_noun != nullptr && model->media_noun[0] != '\0' ? model->media_noun : "ROM";
}

// The model holds the table untyped. Callers test netplay_ops for null before they use the result.
const LauncherNetplayOps* table_of(const LauncherModel* model) {
    return static_cast<const LauncherNetplayOps*>(model->netplay_ops);
}

// Refers to the item submitted just before it, so it must directly follow that item. With
// allow_disabled the tip appears at once and also over a disabled item; otherwise the hover has to
// last kLobbyHoverDelay.
void tooltip_after_delay(const char* text, bool allow_disabled = false) {
    const bool hovered =
        allow_disabled ? ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) : item_hovered_for(kLobbyHoverDelay);
    if (!hovered) return;
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
}

// The help texts say what the match start applies (lobby_auto_input_delay,
// lobby_auto_input_prediction) and nothing more.
const char* const kInputDelayHelp =
    "Committed input delay D (send lead / buffer).\n\n"
    "With rollback (Disable Rollback off), auto D from the highest peer ping:\n"
    "  0\xE2\x80\x93"
    "50 ms \xE2\x86\x92 4, 50\xE2\x80\x93"
    "80 \xE2\x86\x92 5, 80\xE2\x80\x93"
    "120 \xE2\x86\x92 7,\n"
    "  120\xE2\x80\x93"
    "160 \xE2\x86\x92 8, 160\xE2\x80\x93"
    "200 \xE2\x86\x92 9, 200+ \xE2\x86\x92 10.\n\n"
    "With delay-sync (Disable Rollback on), auto D covers the ping at 60 Hz plus a 3-frame jitter pad:\n"
    "  D = ceil(ping_ms / 33) + 3  (4 with no measured ping, max 20)\n\n"
    "Manual values run from 2 to 20.\n\n"
    "Too low stalls when packets arrive late. Too high adds input lag for everyone.";
const char* const kInputPredictionHelp =
    "How far ahead of the remote tip a peer may invent hold-last inputs before stalling.\n\n"
    "Tip: prediction should be 4 + delay.\n\n"
    "Auto (checkbox off): P = 4 + D (at most 16), set at match start with rollback on.\n"
    "Manual: 2 to 16; keep the same relationship unless you are deliberately tuning.\n\n"
    "Outside this window the fast peer freezes until the buffer refills; sustained freezes raise delay.";

// Draws nothing unless the count, label and current-type functions are all present and the count
// is positive. The list is capped at 64 entries, which bounds the two loops run per frame.
void draw_connection_type(const LauncherNetplayOps* ops) {
    if (ops->connection_type_count == nullptr || ops->connection_type == nullptr ||
        ops->current_connection_type == nullptr)
        return;
    const std::int32_t n = std::min<std::int32_t>(lobby_query(ops, ops->connection_type_count, 0), 64);
    if (n <= 0) return;
    const auto label_of = lobby_slot::as<lobby_slot::ConnectionType>(ops->connection_type);
    const std::int32_t current = lobby_query(ops, ops->current_connection_type, 0);
    // Stays as the preview when no labelled entry carries the current id.
    std::string preview = "Unsupported connection type";
    for (std::int32_t i = 0; i < n; ++i) {
        std::int32_t id = 0;
        // The entry's id comes back through the pointer and may differ from its index i.
        // Comparisons and the setter use the id; i only walks the list.
        const char* label = label_of(ops->user, i, &id);
        if (label != nullptr && id == current) preview = label;
    }
    if (ImGui::BeginCombo(ui_text("Connection type"), preview.c_str())) {
        for (std::int32_t i = 0; i < n; ++i) {
            std::int32_t id = 0;
            const char* label = label_of(ops->user, i, &id);
            if (label == nullptr) continue;
            // Scopes the widget by index, so two types with the same label do not share an ImGui
            // id.
            ImGui::PushID(i);
            if (ImGui::Selectable(label, id == current)) lobby_set_int(ops, ops->set_connection_type, id);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

// Edits one frame count, keeping both the model's value and the value sent to the service within
// lo..hi. The widget works on the copy v, so an out-of-range entry never reaches `value`: with hi
// = 20, typing 25 stores and sends 20.
void frames_field(const char* id, std::int32_t& value, std::int32_t lo, std::int32_t hi, const LauncherNetplayOps* ops,
                  LauncherNetplaySlot setter) {
    ImGui::SetNextItemWidth(140);
    int v = value;
    if (ImGui::InputInt(id, &v, 1, 1)) {
        value = std::clamp(v, lo, hi);
        lobby_set_int(ops, setter, value);
    }
    // Sends the value once more when the field loses focus after an edit, so the service ends up
    // with the final number.
    if (ImGui::IsItemDeactivatedAfterEdit()) {
        value = std::clamp(value, lo, hi);
        lobby_set_int(ops, setter, value);
    }
}

// A square button as high as a normal frame. Its click result is ignored; it exists to carry the
// tooltip.
void help_button(const char* id, const char* text) {
    const float h = ImGui::GetFrameHeight();
    ImGui::Button(id, ImVec2(h, h));
    tooltip_after_delay(text);
}

}  // namespace

// Picks D from the highest peer ping. Without rollback it is a ceiling division by 33 plus 3: 100
// ms gives 132 / 33 = 4, so D = 7, and from 529 ms on the result is held at 20. The sum is done in
// 64 bits so that adding 32 cannot overflow.
std::int32_t lobby_auto_input_delay(bool rollback, std::int32_t max_ping_ms) {
    if (!rollback) {
        if (max_ping_ms <= 0) return 4;
        const std::int64_t d = (static_cast<std::int64_t>(max_ping_ms) + 32) / 33 + 3;
        return static_cast<std::int32_t>(std::min<std::int64_t>(d, 20));
    }
    // The bounds are exclusive: exactly 50 ms already gives 5 and exactly 200 ms gives 10. A zero
    // or negative ping, meaning nothing was measured, lands in this first band.
    if (max_ping_ms < 50) return 4;
    if (max_ping_ms < 80) return 5;
    if (max_ping_ms < 120) return 7;
    if (max_ping_ms < 160) return 8;
    if (max_ping_ms < 200) return 9;
    return 10;
}

// The delay is raised to at least 2 before 4 is added, so the result runs from 6 to 16. D = 8
// gives 12; D = 13 would give 17 and is held at 16.
std::int32_t lobby_auto_input_prediction(std::int32_t input_delay) {
    return std::min(std::max(input_delay, 2) + 4, 16);
}

// Returns silently when netplay is off or no launch is pending. Otherwise it either leaves a
// reason in netplay_status or ends with the launch stored in the settings and exit_action set.
void accept_netplay_launch(LauncherModel* model) {
    if (model == nullptr || model->netplay_enabled == 0 || model->netplay_ops == nullptr) return;
    const LauncherNetplayOps* ops = table_of(model);
    if (ops->get_launch == nullptr) return;
    NetplayLaunch launch;
    // Cleared first, so a field that get_launch leaves alone reads as zero, `pending` included.
    std::memset(&launch, 0, sizeof launch);
    if (ops->get_launch(ops->user, &launch) == 0 || launch.pending == 0) return;
    char text[160];
    if (launcher_can_play(model) == 0) {
        std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", noun(model));
        std::snprintf(text, sizeof text, "Cannot start: select your %s first.", noun(model));
        set_status(model, text);
        // launch_taken is called on this refusal too, not just after an accepted launch.
        if (ops->launch_taken != nullptr) ops->launch_taken(ops->user);
        return;
    }
    // Comes after the game check because the preparation is handed the selected game's path. It is
    // skipped when there is no mod table or the table has no such function; a return of 0 means
    // failure.
    const ModPrepareForMatchFn prepare = mod_ops_prepare_mods_for_match(model->mod_ops);
    if (model->mod_ops != nullptr && prepare != nullptr &&
        prepare(model->mod_ops->user_data, launcher_rom_path(model)) == 0) {
        const ::LauncherModOps* mods = model->mod_ops;
        const char* error = mods->last_error != nullptr ? mods->last_error(mods->user_data) : nullptr;
        copy_text_utf8(model->mod_status, sizeof model->mod_status,
                       error != nullptr && error[0] != '\0' ? error : "The mod operation failed.");
        // Quotes mod_status, which was filled just above, so the mod text and the netplay status
        // give the same reason. The generic wording covers an empty mod_status.
        const std::string why =
            std::string("Cannot start: ") + (model->mod_status[0] != '\0'
                                                 ? model->mod_status
                                                 : "this lobby's mods could not be applied on this machine.");
        set_status(model, why.c_str());
        return;
    }
    // Copies the whole record byte for byte, so NetplayLaunch must stay trivially copyable and
    // must fit in netplay_settings. It is done before exit_action is set, so the record is in
    // place when that flag is seen.
    std::memcpy(model->settings.netplay_settings, &launch, sizeof launch);
    if (ops->launch_taken != nullptr) ops->launch_taken(ops->user);
    model->exit_action = 1;
}

// The host's start sequence. Order matters: rollback, delay, prediction and mod readiness go to
// the service before start_match, and the prediction is worked out from the delay settled one step
// earlier.
void lobby_start_match(LauncherModel* model, const LauncherNetplayOps* ops) {
    if (model == nullptr || ops == nullptr) return;
    lobby_set_byte(ops, ops->set_rollback_enabled, model->rollback_enabled);
    // Starts at 0, so members with a negative, unmeasured ping do not lower it. If nobody has a
    // measured ping, lobby_auto_input_delay returns 4 in either mode.
    std::int32_t max_ping = 0;
    // A count outside 0..kLobbyMemberLimit is pulled into that range before it drives the loop.
    const std::int32_t n = std::clamp(lobby_query(ops, ops->member_count, 0), 0, kLobbyMemberLimit);
    if (ops->member_count != nullptr && ops->member_info != nullptr) {
        const auto info = lobby_slot::as<lobby_slot::MemberInfo>(ops->member_info);
        for (std::int32_t i = 0; i < n; ++i) {
            NetplayMember m;
            std::memset(&m, 0, sizeof m);
            // Skips members whose details cannot be read and the local player, whose own ping says
            // nothing about the link to the peers.
            if (info(ops->user, i, &m) == 0 || m.is_local != 0) continue;
            max_ping = std::max(max_ping, m.ping_ms);
        }
    }
    const bool rollback = model->rollback_enabled != 0;
    // With manual delay on, or no setter, model->input_delay keeps its value, and the prediction
    // below builds on that number instead.
    if (model->manual_input_delay == 0 && ops->set_input_delay != nullptr) {
        model->input_delay = lobby_auto_input_delay(rollback, max_ping);
        lobby_set_int(ops, ops->set_input_delay, model->input_delay);
    }
    // Needs rollback. With a highest ping of 130 ms the delay becomes 8 and the prediction 12; a
    // manual delay of 15 would give 19 and is held at 16.
    if (rollback && model->manual_input_prediction == 0 && ops->set_input_prediction != nullptr) {
        model->input_prediction = lobby_auto_input_prediction(model->input_delay);
        lobby_set_int(ops, ops->set_input_prediction, model->input_prediction);
    }
    // Reports the host as ready when its count of missing mods is 0, right before the start
    // request.
    if (ops->set_mods_ready != nullptr)
        lobby_set_int(ops, ops->set_mods_ready, lobby_query(ops, ops->missing_mod_count, 0) == 0 ? 1 : 0);
    // Here 0 means success, the reverse of the mod preparation call. A table without start_match
    // counts as a refusal.
    const bool accepted = ops->start_match != nullptr &&
                          lobby_slot::as<lobby_slot::StartMatch>(ops->start_match)(ops->user, &model->settings) == 0;
    if (!accepted) {
        set_status(model, "Could not start lobby (need at least two players, or server rejected start).");
        return;
    }
    model->netplay_status[0] = '\0';
    // The launch may already be waiting when start_match returns. It is then taken in the same
    // call, and the early return keeps any refusal text from being replaced by the "Starting
    // match" line.
    if (lobby_query(ops, ops->launch_pending, 0) != 0) {
        accept_netplay_launch(model);
        return;
    }
    set_status(model, "Starting match\xE2\x80\xA6");
}

// Lays out the footer from x, y and width: three buttons from the left, and on the right PLAY for
// the host, a select button for a guest without a playable game, or a waiting text. Does nothing
// without a netplay table.
void draw_lobby_action_bar(LauncherModel* model, const LauncherTheme& theme, float x, float y, float width) {
    if (model == nullptr || model->netplay_enabled == 0 || model->netplay_ops == nullptr) return;
    const LauncherNetplayOps* ops = table_of(model);
    LobbySnapshot s;
    read_lobby_snapshot(model, ops, &s);

    ImGui::SetCursorScreenPos(ImVec2(x, y));
    ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
    ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
    // Resets the room's local state and closes its dialogs along with leaving. The rest of the bar
    // is still drawn this frame, from the snapshot read before the click.
    if (ImGui::Button(ui_text("Leave Lobby"), ImVec2(150, 46))) {
        lobby_room_state().rom_prompt_dismissed = false;
        model->lan_lobby = 0;
        model->room_info_open = 0;
        model->lobby_mods_open = 0;
        model->lobby_seat_count = 0;
        lobby_set_int(ops, ops->leave_lobby, 0);
        launcher_view_set(model, kLauncherViewNetplay);
        model->online_started = 0;
    }
    // Must match the four colours pushed above, or the red style leaks into the buttons that
    // follow.
    ImGui::PopStyleColor(4);

    ImGui::SetCursorScreenPos(ImVec2(x + 160, y));
    if (ImGui::Button(ui_text(s.i_am_host ? "Settings" : "Room Info"), ImVec2(130, 46))) {
        // Makes the dialog reload its values from the service the next time it is drawn, even for
        // the host.
        g_settings_window_synced = false;
        model->room_info_open = 1;
    }
    tooltip_after_delay(ui_text(s.i_am_host ? "Room address, match settings, and the mod plan"
                                            : "Room address and the settings the host chose"));
    if (model->mod_ops != nullptr) {
        ImGui::SetCursorScreenPos(ImVec2(x + 300, y));
        if (ImGui::Button(ui_text(s.i_am_host ? "Mods" : "View Mods"), ImVec2(130, 46))) model->lobby_mods_open = 1;
        tooltip_after_delay(ui_text(s.i_am_host ? "Pick the mods everyone in this lobby will run"
                                                : "See the mods the host has enabled for this lobby"));
    }

    // 210 is the width of the right-hand button, so it ends flush with the bar: x = 20 and width =
    // 1000 put it at 810..1020.
    const float right = x + width - 210;
    ImGui::SetCursorScreenPos(ImVec2(right, y));
    if (s.i_am_host) {
        // The first matching condition wins and null means PLAY is enabled. The host's own gaps
        // are tested before the other players', so the host is told first about what it can fix
        // itself.
        const char* reason = nullptr;
        if (s.seated < 2) reason = "Waiting for another player to join";
        else if (s.cannot_play) reason = "Select your copy of the game first";
        else if (s.own_files_count >= 1) reason = "Select the files this lobby's mods need first";
        else if (s.waiting_count > 0)
            reason = "Waiting for every player to be ready (their copy of the game, or this lobby's mods)";
        else if (s.needs_files_count >= 1)
            reason = "Waiting for every player to select the files this lobby's mods need";
        if (action_button("##lobby_play", ui_text("PLAY"), ImVec2(210, 46), reason == nullptr, true))
            lobby_start_match(model, ops);
        // The reason is needed exactly when the button is disabled, and ImGui reports a disabled
        // item as not hovered unless this flag is given.
        if (reason != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", ui_text(reason));
    } else if (s.cannot_play) {
        char label[64];
        std::snprintf(label, sizeof label, "Select %s\xE2\x80\xA6", noun(model));
        if (action_button("##lobby_select_rom", label, ImVec2(210, 46), true, true)) request_game_file(model);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", ui_text("The match cannot start until you select your copy of the game."));
    } else {
        ImGui::SetCursorScreenPos(ImVec2(right, y + (46 - ImGui::GetTextLineHeight()) * 0.5f));
        text_in(theme.text_dim, ui_text("Waiting for the host to start\xE2\x80\xA6"));
    }
}

// Draws the modal while room_info_open is set. A guest sees the same controls disabled; the host's
// edits go into the model and mostly straight on to the service.
void draw_lobby_settings_dialog(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops,
                                bool i_am_host) {
    if (model == nullptr || ops == nullptr) return;
    // Opens the popup once and not again on each frame. The name must be the same string that
    // BeginPopupModal gets, since ImGui finds the popup by it.
    if (model->room_info_open != 0 && !ImGui::IsPopupOpen("Lobby Settings")) ImGui::OpenPopup("Lobby Settings");
    ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Always);
    bool open = model->room_info_open != 0;
    if (!ImGui::BeginPopupModal("Lobby Settings", &open, ImGuiWindowFlags_AlwaysAutoResize)) {
        // The popup is not being shown: the request stays set unless ImGui has just cleared `open`
        // through the title bar's close button.
        model->room_info_open = open ? model->room_info_open : 0;
        return;
    }
    draw_room_network_panel(model, theme, ops);
    ImGui::Dummy(ImVec2(0, 14));
    text_in(theme.highlight, ui_text("MATCH SETTINGS"));
    if (!i_am_host) {
        ImGui::SameLine();
        text_in(theme.text_dim, ui_text(" (set by the host)"));
    }
    ImGui::Spacing();
    // A guest reloads on every frame and so follows the host's changes. The host loads once per
    // opening, so that an answer from the service does not overwrite a value being edited.
    if (!i_am_host || !g_settings_window_synced) {
        if (ops->input_delay != nullptr) model->input_delay = lobby_query(ops, ops->input_delay, model->input_delay);
        // Same 2..20 range as the field below, applied to the service's value as well.
        model->input_delay = std::clamp(model->input_delay, 2, 20);
        if (ops->input_prediction != nullptr)
            model->input_prediction = lobby_query(ops, ops->input_prediction, model->input_prediction);
        model->input_prediction = std::clamp(model->input_prediction, 2, 16);
        if (ops->rollback_enabled != nullptr) model->rollback_enabled = lobby_query(ops, ops->rollback_enabled, 0) != 0;
        g_settings_window_synced = true;
    }
    // Disabling nests in ImGui: the inner blocks below can disable more, but cannot re-enable a
    // control for a guest.
    ImGui::BeginDisabled(!i_am_host);
    draw_connection_type(ops);

    ImGui::TextUnformatted(ui_text("Manual Input Delay"));
    ImGui::SameLine();
    text_in(theme.text_dim, ui_text("(frames)"));
    bool manual = model->manual_input_delay != 0;
    // The choice is stored in the model alone and has its effect in lobby_start_match, which skips
    // the automatic delay when it is set.
    if (ImGui::Checkbox("##manual_input_delay", &manual)) model->manual_input_delay = manual ? 1 : 0;
    tooltip_after_delay(
        ui_text("Off (default): at match start the host sets input delay from the highest peer "
                "latency in the lobby.\n\nOn: use the frame value to the right for every player."));
    ImGui::SameLine();
    ImGui::BeginDisabled(model->manual_input_delay == 0);
    frames_field("##lobby_input_delay", model->input_delay, 2, 20, ops, ops->set_input_delay);
    ImGui::EndDisabled();
    ImGui::SameLine();
    help_button("?##input_delay_help", ui_text(kInputDelayHelp));
    ImGui::Spacing();

    const bool rollback = model->rollback_enabled != 0;
    ImGui::TextUnformatted(ui_text("Manual Input Prediction"));
    ImGui::SameLine();
    text_in(theme.text_dim, ui_text("(frames)"));
    ImGui::BeginDisabled(!rollback);
    bool manual_p = model->manual_input_prediction != 0;
    if (ImGui::Checkbox("##manual_input_prediction", &manual_p)) model->manual_input_prediction = manual_p ? 1 : 0;
    ImGui::EndDisabled();
    tooltip_after_delay(
        ui_text("Rollback invent runway P. Off (default): host sets P from peer RTT at match start. On: "
                "use the frame value to the right.\n\nLocked when Disable Rollback is on "
                "(delay-sync)."),
        false);
    ImGui::SameLine();
    // Editable when rollback is on and manual prediction is ticked; with delay-sync the tick may
    // remain set, but the field is locked.
    ImGui::BeginDisabled(!rollback || model->manual_input_prediction == 0);
    frames_field("##lobby_input_prediction", model->input_prediction, 2, 16, ops, ops->set_input_prediction);
    ImGui::EndDisabled();
    ImGui::SameLine();
    help_button("?##input_prediction_help", ui_text(kInputPredictionHelp));
    ImGui::Spacing();

    if (launcher_multitap_analog_available(model) != 0) {
        // The lobby's value wins when the service can report it; otherwise the box shows the
        // player's own setting. A change is written to both places.
        bool analog = ops->multitap_analog != nullptr ? lobby_query(ops, ops->multitap_analog, 0) != 0
                                                      : model->settings.multitap_analog != 0;
        if (ImGui::Checkbox(ui_text("Multitap analog (hack)"), &analog)) {
            model->settings.multitap_analog = analog ? 1 : 0;
            lobby_set_byte(ops, ops->set_multitap_analog, analog ? 1 : 0);
        }
        tooltip_after_delay(
            ui_text("Host-enforced DualShock sticks on multitap tap seats for this match. Off = "
                    "faithful digital taps. Peers apply the host setting at launch."));
        ImGui::Spacing();
    }
    ImGui::EndDisabled();
    ImGui::Spacing();
    // The button is drawn on each pass because it stands first in the condition. The flag has to
    // be cleared along with closing the popup, or the check at the top of this function would open
    // it again on the next frame.
    if (ImGui::Button(ui_text("Close"), ImVec2(120, 0)) || !open) {
        model->room_info_open = 0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace corvantel
