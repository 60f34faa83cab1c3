// The netplay page of view 3: the lobbies on the server (or on the local
// network), the players online, the server chat, the player menu behind
// every name and the "Report Message" modal. Every text a peer controls
// passes through netplay_text and is drawn as text only.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/bios/launcher_bios.h"
#include "launcher/emoji/emoji_text.h"
#include "launcher/net/moderation_list.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/emoji_glyphs.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/lobby_room.h"
#include "launcher/ui/netplay_screens.h"

namespace corvantel {

namespace {

ImVec4 vec(ThemeColor c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Guards once_per_run; netplay_lobby_list_reset clears it so that the setup runs again.
bool g_network_settings_loaded = false;

// The key is what the report call sends and the label is what the player reads, so translating or
// rewording a label does not change the report.
struct ReportReason {
    const char* key;
    const char* label;
};
// model->report_reason is an index into this table. The report dialog's range check (0 to 6) and
// its loop over 7 entries must change together with the size.
constexpr ReportReason kReasons[7] = {
    {"harassment", "Harassment"},
    {"hate_speech", "Hate speech"},
    {"threats", "Threats"},
    {"sexual_content", "Sexual content"},
    {"spam", "Spam"},
    {"cheating_claim", "Cheating claim"},
    {"other", "Something else"},
};

// Takes finished text, not a format, so peer names and messages with percent signs are drawn as
// they are.
void dim(const LauncherTheme& theme, const char* text) { ImGui::TextColored(vec(theme.text_dim), "%s", text); }

// The flag is set before the work, so a failed load is not tried again on the next frame. A saved
// server address replaces the service's own just when loading succeeded and the text is not empty.
void once_per_run(LauncherModel* model, const LauncherNetplayOps* ops) {
    if (g_network_settings_loaded) return;
    g_network_settings_loaded = true;
    if (load_network_settings(model) && model->lobby_url[0] != '\0')
        netplay_call_text(ops, ops->set_lobby_server_url, model->lobby_url);
    netplay_call_int(ops, ops->switch_a, 1);
    netplay_call_int(ops, ops->switch_b, 1);
    refresh_local_addresses(model);
}

// join_selected_lobby takes no index and works from the model, so the selection must be stored
// first. The old status is cleared so it cannot be taken for the result of this attempt.
void select_and_join(LauncherModel* model, std::int32_t index) {
    model->selected_lobby = index;
    model->netplay_status[0] = '\0';
    join_selected_lobby(model);
}

// Fills the five cells of one row. The whole row is a selectable, with the text and the Join
// button drawn over it.
void draw_lobby_row(LauncherModel* model, const LauncherTheme& theme, std::int32_t index, const NetplayLobby& lobby) {
    // The selectable and the button have the same labels in each row, so the index is what
    // separates their ids.
    ImGui::PushID(index);
    ImGui::TableNextRow(0, 32);
    ImGui::TableNextColumn();
    // Saved before the selectable moves the cursor down past itself. The text and the button are
    // placed from this value, so they land inside the row and not under it.
    const float row_y = ImGui::GetCursorPosY();
    const bool selected = index == model->selected_lobby;
    // AllowItemOverlap lets the Join button on top receive its own clicks. AllowDoubleClick makes
    // the second press report too: the first click selects the row and the second one joins it.
    if (ImGui::Selectable("##lobby_row", selected,
                          ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                              ImGuiSelectableFlags_AllowItemOverlap,
                          ImVec2(0, 32))) {
        model->selected_lobby = index;
        model->netplay_status[0] = '\0';
        if (ImGui::IsMouseDoubleClicked(0)) join_selected_lobby(model);
    }
    // Centres a line of text in the 32-pixel row; a 16-pixel line starts 8 pixels down.
    const float text_y = row_y + (32 - ImGui::GetTextLineHeight()) / 2;
    ImGui::SetCursorPosY(text_y);
    char country[8];
    netplay_text(lobby.country, sizeof lobby.country, country, sizeof country);
    draw_country_flag(theme, country);
    char name[160];
    netplay_text(lobby.name, sizeof lobby.name, name, sizeof name);
    const char* tag = lobby.link_kind == 1 ? (lobby.locked ? "  [PSX-Link] [locked]" : "  [PSX-Link]")
                                           : (lobby.locked ? "  [locked]" : "");
    char label[96];  // cut on a whole character
    copy_text_utf8(label, sizeof label, (std::string(name[0] ? name : "Unnamed lobby") + tag).c_str());
    char shown[192];
    emoji_text(label, shown, sizeof shown);
    ImGui::TextUnformatted(shown);

    ImGui::TableNextColumn();
    ImGui::SetCursorPosY(text_y);
    ImGui::Text("%u/%u", lobby.players, lobby.max_players);
    ImGui::TableNextColumn();
    ImGui::SetCursorPosY(text_y);
    // A lobby that allows spectators but has no places for them is shown as "No", the same as one
    // that does not allow them.
    if (lobby.spectators_enabled != 0 && lobby.spectator_max > 0) {
        ImGui::Text("%u/%d", lobby.spectators, lobby.spectator_max);
    } else {
        dim(theme, ui_text("No"));
    }
    ImGui::TableNextColumn();
    ImGui::SetCursorPosY(text_y);
    // A negative ping means there is no measurement, while 0 is a real value and prints as "0 ms".
    // The tilde marks an estimate.
    if (lobby.ping_ms < 0) {
        dim(theme, "—");
    } else if (lobby.ping_estimated != 0) {
        ImGui::TextColored(vec(theme.text_dim), "~%d ms", lobby.ping_ms);
    } else {
        ImGui::Text("%d ms", lobby.ping_ms);
    }
    ImGui::TableNextColumn();
    const float cell = ImGui::GetContentRegionAvail().x;
    // Centres the 64-pixel button in its cell: 80 pixels of room give an offset of 8. The max
    // keeps the button from moving left out of a narrower cell.
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + std::max(0.0f, (cell - 64) / 2), row_y + 4));
    const bool can = launcher_can_netplay(model) != 0;
    if (!can) ImGui::BeginDisabled();
    const ImVec2 text = ImGui::CalcTextSize(ui_text("Join"));
    // Padding is worked out from the translated label: one 28 pixels wide gets 18 on each side. A
    // label too big for the button gets 0 instead of a negative padding.
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                        ImVec2(std::max(0.0f, (64 - text.x) / 2), std::max(0.0f, (24 - text.y) / 2)));
    if (ImGui::Button(ui_text("Join"), ImVec2(64, 24)) && can) select_and_join(model, index);
    ImGui::PopStyleVar();
    if (!can) ImGui::EndDisabled();
    ImGui::PopID();
}

// Sends the block list and the browse mode to the service, then reads the rows. The caller has
// already checked ops.
void draw_lobbies(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops) {
    ImGui::TextColored(vec(theme.highlight), "%s", ui_text("LOBBIES"));
    if (model->netplay_status[0] != '\0') ImGui::TextColored(vec(theme.warn), "%s", model->netplay_status);
    ImGui::Spacing();
    send_blocked_ids(model);
    // LAN play asks for mode 1 and anything else for mode 2. It goes out before the count is read,
    // so the count is asked for under the right mode.
    netplay_call_int(ops, ops->set_browse_mode, model->netplay_mode == 1 ? 1 : 2);
    const std::int32_t n = std::min(netplay_query(ops, ops->lobby_count, 0), kNetplayListLimit);
    // The vertical padding of 3 is part of the row height given to the clipper below, so the two
    // must change together.
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
    if (ImGui::BeginTable("netplay_lobby_table", 5,
                          ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH)) {
        ImGui::TableSetupColumn(ui_text("Lobby"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(ui_text("Players"), ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn(ui_text("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82);
        ImGui::TableSetupColumn(ui_text("Latency"), ImGuiTableColumnFlags_WidthFixed, 64);
        ImGui::TableSetupColumn(ui_text("Join"), ImGuiTableColumnFlags_WidthFixed, 80);
        ImGui::TableHeadersRow();
        if (n < 1 || ops->lobby_info == nullptr) {
            ImGui::TableNextRow(0, 32);
            ImGui::TableNextColumn();
            ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32 - ImGui::GetTextLineHeight()) / 2);
            ImGui::TextUnformatted(ui_text("No lobbies yet - host one."));
        } else {
            // Only the rows in view are asked for; the rest keep their height.
            ImGuiListClipper clipper;
            // Each row is the 32-pixel selectable plus 3 pixels of padding above and below, 38 in
            // all. The clipper turns scroll positions into row numbers with this figure, so a
            // wrong height would show the wrong rows.
            clipper.Begin(n, 32 + 2 * 3);
            while (clipper.Step()) {
                for (std::int32_t i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                    // Zeroed for each row, so a field the service leaves unset does not carry over
                    // from the row before.
                    NetplayLobby lobby{};
                    if (netplay_slot<NetplayLobbyInfoSlot>(ops->lobby_info)(ops->user, i, &lobby) == 0) continue;
                    draw_lobby_row(model, theme, i, lobby);
                }
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// Lists the players on the server, the local one included. It calls the online_player slot without
// a null test, because draw_lobby_list draws this column just when the slot exists.
void draw_players(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops) {
    const std::int32_t n = std::min(netplay_query(ops, ops->online_player_count, 0), kNetplayListLimit);
    ImGui::TextColored(vec(theme.highlight), "%s", ui_text("PLAYERS ONLINE"));
    ImGui::SameLine();
    // The count can be negative on its way here, so it is raised to 0 for display. The early
    // return below happens before the style push, which keeps push and pop paired.
    ImGui::TextColored(vec(theme.text_dim), "%d", std::max(n, 0));
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", ui_text("Players on the lobby server for this game."));
    if (n < 1) {
        dim(theme, ui_text("Nobody else is online for this game."));
        return;
    }
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
    if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(ui_text("Player"), ImGuiTableColumnFlags_WidthStretch);
        ImGui::TableSetupColumn(ui_text("Where"), ImGuiTableColumnFlags_WidthFixed, 72);
        ImGuiListClipper clipper;
        clipper.Begin(n, 26 + 2 * 3);
        while (clipper.Step()) {
            for (std::int32_t i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
                NetplayOnlinePlayer player{};
                if (netplay_slot<NetplayOnlinePlayerSlot>(ops->online_player)(ops->user, i, &player) == 0) continue;
                char account[48];
                netplay_text(player.account_id, sizeof player.account_id, account, sizeof account);
                const bool self = player.is_self != 0;
                // Blocked players are left out while ignored ones stay with a mark. The player's
                // own row is exempt, and the skip comes before PushID so the id stack stays
                // balanced.
                if (!self && moderation_is_blocked(account)) continue;
                ImGui::PushID(i);
                ImGui::TableNextRow(0, 26);
                ImGui::TableNextColumn();
                char country[8];
                netplay_text(player.country, sizeof player.country, country, sizeof country);
                draw_country_flag(theme, country);
                char name[64];
                netplay_text(player.name, sizeof player.name, name, sizeof name);
                char shown[96];
                emoji_text(name[0] ? name : "Player", shown, sizeof shown);
                if (self) {
                    ImGui::TextColored(vec(theme.highlight), "%s", shown);
                    ImGui::SameLine(0, 4);
                    dim(theme, ui_text("(you)"));
                } else {
                    ImGui::TextUnformatted(shown);
                    // Has to follow the name at once, because the context menu attaches to the
                    // last item drawn. The null message id leaves out the report entry, since
                    // there is no message behind a name in this list.
                    draw_player_menu(model, theme, account, name, nullptr);
                    // Blocked players were skipped above, so anyone still listed at this point is
                    // ignored.
                    if (moderation_is_listed(account)) {
                        ImGui::SameLine(0, 4);
                        dim(theme, ui_text("(ignored)"));
                    }
                }
                ImGui::TableNextColumn();
                if (player.in_lobby != 0) {
                    if (player.hosting != 0) {
                        ImGui::TextColored(vec(theme.ok), "%s", ui_text("Hosting"));
                    } else {
                        ImGui::TextColored(vec(theme.text), "%s", ui_text("In lobby"));
                    }
                    char lobby[64];
                    netplay_text(player.lobby_name, sizeof player.lobby_name, lobby, sizeof lobby);
                    // The hover test refers to the "Hosting" or "In lobby" text, the last item
                    // drawn; cleaning the lobby name in between draws nothing.
                    if (lobby[0] != '\0' && ImGui::IsItemHovered()) {
                        ImGui::BeginTooltip();
                        ImGui::TextUnformatted(lobby);
                        ImGui::EndTooltip();
                    }
                } else {
                    dim(theme, ui_text("Browsing"));
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopStyleVar();
}

// Replaces the field's text with its colour-emoji form as it is typed.
int chat_edit_hook(ImGuiInputTextCallbackData* data) {
    // ImGui ends an edit pass with this event after the buffer has changed; other events are left
    // alone.
    if (data->EventFlag != ImGuiInputTextFlags_CallbackEdit) return 0;
    char plain[1024];
    char converted[1024];
    // The text goes back to its plain form before it is converted as a whole. That way glyphs
    // already in the field are not converted twice, and a sequence finished by the latest key is
    // recognised.
    restore_emoji_text(data->Buf, plain);
    emoji_text(plain, converted, sizeof converted);
    const std::size_t length = std::strlen(converted);
    // Nothing is touched when the text is already in its final form, or when the result and its
    // terminator would not fit in the field. In the second case the plain text simply stays.
    if (std::strcmp(converted, data->Buf) == 0 || length >= static_cast<std::size_t>(data->BufSize)) return 0;
    char before[1024];
    // To find the new cursor, the text in front of it is converted by itself and its length taken.
    // If 6 bytes before the cursor shrink to 4, the cursor goes to 4. The added 1 leaves room for
    // the terminator.
    launcher_copy_text(before, std::min<std::size_t>(sizeof before, static_cast<std::size_t>(data->CursorPos) + 1),
                       data->Buf);
    char before_plain[1024];
    char before_converted[1024];
    restore_emoji_text(before, before_plain);
    emoji_text(before_plain, before_converted, sizeof before_converted);
    // Going through ImGui's own calls keeps its text length and its changed flag right; writing
    // into Buf directly would not.
    data->DeleteChars(0, data->BufTextLen);
    data->InsertChars(0, converted);
    // With the cursor inside a sequence, the front part can convert differently from the whole
    // text, so the position is held within the new length.
    const int cursor = static_cast<int>(std::min(std::strlen(before_converted), length));
    // InsertChars moves the cursor, so it is set afterwards. Both selection ends follow it, since
    // old offsets could point past the new text.
    data->CursorPos = data->SelectionStart = data->SelectionEnd = cursor;
    return 0;
}

// Trims the line, turns it back into plain text and sends it. The field is emptied after a
// successful send alone, so a failed message can be sent again without retyping.
void send_chat(LauncherModel* model, const NetplayChatTable& table, const char* failure_text, char* edit) {
    const char* start = edit;
    while (*start == ' ') ++start;
    // Together the two loops turn "  hi  " into the start of "hi" and a length of 2. Just spaces
    // are trimmed, and spaces inside the message stay.
    std::size_t n = std::strlen(start);
    while (n > 0 && start[n - 1] == ' ') --n;
    // A blank line is dropped without an error.
    if (n == 0) return;
    // The field itself holds 256 bytes with its terminator, so the trimmed text is at most 255
    // bytes and fits.
    char message[256];
    std::memcpy(message, start, n);
    message[n] = '\0';
    char plain[1024];
    // The field holds the glyph form made by chat_edit_hook, which is meant for drawing here;
    // others receive the plain text.
    restore_emoji_text(message, plain);
    if (table.send == nullptr) {
        launcher_copy_text(model->netplay_status, sizeof model->netplay_status, failure_text);
        return;
    }
    // Zero means the message was accepted.
    if (table.send(table.user, plain) == 0) {
        edit[0] = '\0';
    } else {
        launcher_copy_text(model->netplay_status, sizeof model->netplay_status, failure_text);
    }
}

}  // namespace

// The next draw_lobby_list then loads the saved settings, sets the two switches and refreshes the
// local addresses again.
void netplay_lobby_list_reset() { g_network_settings_loaded = false; }

// A chat panel independent of where the lines come from: the table supplies count, line and send,
// and the caller owns the edit text, the last seen serial and the refocus flag, which must outlive
// the frame.
void draw_chat_panel(LauncherModel* model, const LauncherTheme& theme, const NetplayChatTable& table, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* failure_text,
                     char edit[256], std::int32_t* serial, std::uint8_t* refocus) {
    // The log and the edit field have fixed ids, so this scope is what lets two panels exist side
    // by side.
    ImGui::PushID(id);
    ImGui::TextColored(vec(theme.highlight), "%s", ui_text(title));
    ImGui::Spacing();
    // Leaves room for the input row and a 10-pixel gap: 200 pixels of space and a 20-pixel row
    // give a log of 170. The log never gets less than 80, even if the input is then pushed down.
    const float log_height = std::max(80.0f, ImGui::GetContentRegionAvail().y - 10 - ImGui::GetFrameHeight());
    // EndChild below runs whatever this returns, as ImGui requires for child windows, unlike
    // popups and tables.
    if (ImGui::BeginChild("##chat_log", ImVec2(0, log_height), true)) {
        ImGui::PushTextWrapPos(0);
        const std::int32_t count = table.count != nullptr ? table.count(table.user) : 0;
        if (count <= 0 || table.line == nullptr) {
            dim(theme, ui_text(empty_text));
        } else {
            // Starts from the serial already seen, so a frame in which no line can be read leaves
            // the scroll position alone.
            std::int32_t last_serial = *serial;
            bool any = false;
            // Shows the newest lines: with 130 lines and a limit of 100, drawing would start at
            // index 30.
            for (std::int32_t i = std::max(0, count - kNetplayChatLimit); i < count; ++i) {
                NetplayChatLine line{};
                if (table.line(table.user, i, &line) == 0) continue;
                any = true;
                // Taken before the filters below, so a line that is hidden still counts as seen.
                last_serial = line.serial;
                char text[256];
                netplay_text(line.text, sizeof line.text, text, sizeof text);
                // Notices have no sender to show, so they get neither the ignore filter nor a
                // player menu.
                if (line.is_notice != 0) {
                    char shown[640];
                    emoji_text(text, shown, sizeof shown);
                    dim(theme, shown);
                    continue;
                }
                char account[48];
                netplay_text(line.account_id, sizeof line.account_id, account, sizeof account);
                const bool self = line.is_self != 0;
                // Chat hides ignored and blocked players alike, whereas the player list hides just
                // the blocked ones.
                if (!self && moderation_is_listed(account)) continue;
                char sender[64];
                netplay_text(line.sender, sizeof line.sender, sender, sizeof sender);
                char shown_sender[128];
                emoji_text(sender[0] ? sender : "?", shown_sender, sizeof shown_sender);
                // The player menu uses one fixed popup id, so without an id for the line a
                // right-click could not tell which message it belongs to.
                ImGui::PushID(i);
                ImGui::TextColored(vec(self ? theme.ok : theme.accent), "%s", shown_sender);
                if (!self) {
                    char message_id[48];
                    netplay_text(line.message_id, sizeof line.message_id, message_id, sizeof message_id);
                    // Called right after the sender's name so that the menu belongs to it. The
                    // message id is what lets the menu offer a report.
                    draw_player_menu(model, theme, account, sender, message_id);
                }
                ImGui::SameLine(0, 6);
                char shown[640];
                emoji_text(text, shown, sizeof shown);
                ImGui::TextUnformatted(shown);
                ImGui::PopID();
            }
            // Jumps to the bottom just when the newest serial has changed. Scrolling on each frame
            // would stop the player from reading older lines.
            if (any && last_serial != *serial) {
                ImGui::SetScrollHereY(1.0f);
                *serial = last_serial;
            }
        }
        ImGui::PopTextWrapPos();
    }
    ImGui::EndChild();
    // The 80 pixels kept free are the 72-pixel Send button and the 8-pixel gap before it.
    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - 80);
    // SetKeyboardFocusHere aims at the next widget, so it must stand directly before the input.
    // The flag comes from the previous frame, because pressing Enter makes the field give up
    // focus.
    if (*refocus) {
        ImGui::SetKeyboardFocusHere();
        *refocus = 0;
    }
    const bool enter = ImGui::InputTextWithHint("##chat_edit", ui_text(hint), edit, 256,
                                                ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackEdit,
                                                chat_edit_hook);
    if (enter) *refocus = 1;
    ImGui::SameLine(0, 8);
    const bool send = ImGui::Button(ui_text("Send"), ImVec2(72, 0));
    if (enter || send) send_chat(model, table, failure_text, edit);
    ImGui::PopID();
}

// Attaches a right-click menu to the item drawn just before the call. Moderation entries are keyed
// by the account id; the name is kept with them as a label.
void draw_player_menu(LauncherModel* model, const LauncherTheme& theme, const char* account_id, const char* name,
                      const char* message_id) {
    // The menu exists in online mode alone, so names in LAN play have none.
    if (model == nullptr || model->netplay_mode != 2) return;
    if (!ImGui::BeginPopupContextItem("##player_menu")) return;
    char shown[96];
    emoji_text(name != nullptr && name[0] ? name : "Player", shown, sizeof shown);
    dim(theme, shown);
    ImGui::Separator();
    // The label stored with a moderation entry or a report is the plain name; the emoji form above
    // is for the heading.
    const char* label = name != nullptr && name[0] ? name : "Player";
    if (account_id != nullptr && account_id[0] != '\0') {
        const std::int32_t state = moderation_state(account_id);
        const bool blocked = state == kModerationBlocked;
        // A block includes ignoring, so the entry is then ticked but disabled; a click could
        // otherwise turn a block off from here. Without a block it toggles between unlisted and
        // ignored.
        if (ImGui::MenuItem(ui_text("Ignore Player"), nullptr, state != 0, !blocked))
            moderation_set(account_id, label, state == 0 ? kModerationIgnored : 0);
        // ImGui reports no hover for a disabled item by default, and the greyed entry is the one
        // that most needs its explanation.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", ui_text(blocked ? "Already blocked, which includes this"
                                                    : "Hide their chat. They can still be in your lobby."));
        // Blocking replaces an existing ignore. Unblocking goes to 0, so a player who was ignored
        // before the block is not ignored after it.
        if (ImGui::MenuItem(ui_text("Block Player"), nullptr, blocked))
            moderation_set(account_id, label, blocked ? 0 : kModerationBlocked);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", ui_text("Hide their chat, hide them from the lists, and ask the matchmaker not to "
                                            "pair you."));
        const LauncherNetplayOps* ops = netplay_table(model);
        // A report needs a message id, so the entry appears for chat lines and not for names in
        // the player list.
        if (message_id != nullptr && message_id[0] != '\0' && ops != nullptr && ops->report_message != nullptr) {
            ImGui::Separator();
            if (ImGui::MenuItem(ui_text("Report Message..."))) {
                // The id and name live in buffers of the frame being drawn, so they are copied
                // into the model for the dialog. Reason, note and error are reset so that nothing
                // from an earlier report is sent with this one.
                launcher_copy_text(model->report_message_id, sizeof model->report_message_id, message_id);
                launcher_copy_text(model->report_sender, sizeof model->report_sender, label);
                model->report_reason = 0;
                model->report_note[0] = '\0';
                model->report_error[0] = '\0';
                model->report_open = 1;
            }
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("%s", ui_text("Send this line to the server's moderation queue. The server records "
                                                "what IT relayed, not text from here."));
        }
        ImGui::Separator();
        if (ImGui::MenuItem(ui_text("Moderation list..."))) model->moderation_list_open = 1;
    } else {
        dim(theme, ui_text("Signed-out players cannot be ignored:"));
        dim(theme, ui_text("there is no account to remember."));
    }
    ImGui::EndPopup();
}

// Sends one message id with a reason and an optional note. The result goes to two places: success
// to the page's status line, failure to report_error inside the dialog, which stays open with the
// note kept.
void draw_report_modal(LauncherModel* model, const LauncherTheme& theme) {
    const LauncherNetplayOps* ops = netplay_table(model);
    if (ops == nullptr) return;
    netplay_open_popup("Report Message", model->report_open != 0);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(520, 0));
    if (!ImGui::BeginPopupModal("Report Message", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // If other code clears the flag while the popup is up, the popup closes itself here.
    if (!model->report_open) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    dim(theme, ui_text("Reporting a message from"));
    ImGui::SameLine(0, 5);
    char shown[128];
    emoji_text(model->report_sender, shown, sizeof shown);
    ImGui::TextUnformatted(shown);
    ImGui::Spacing();
    // The value indexes kReasons below, both for the combo's label and for the key sent, so it is
    // brought into range first.
    if (model->report_reason < 0 || model->report_reason > 6) model->report_reason = 0;
    dim(theme, ui_text("Reason"));
    ImGui::SetNextItemWidth(260);
    if (ImGui::BeginCombo("##report_reason", ui_text(kReasons[model->report_reason].label))) {
        for (int i = 0; i < 7; ++i)
            if (ImGui::Selectable(ui_text(kReasons[i].label), i == model->report_reason)) model->report_reason = i;
        ImGui::EndCombo();
    }
    dim(theme, ui_text("Anything to add (optional)"));
    ImGui::SetNextItemWidth(460);
    ImGui::InputTextWithHint("##report_note", ui_text("What happened, in a sentence"), model->report_note,
                             sizeof model->report_note);
    ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.text_dim));
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
    ImGui::TextUnformatted(
        ui_text("The server already has the message and records its own copy, along with a little "
                "of the conversation around it. Nothing is sent from here except the reason and "
                "your note."));
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    if (model->report_error[0] != '\0') ImGui::TextColored(vec(theme.warn), "%s", model->report_error);
    if (ImGui::Button(ui_text("Cancel"), ImVec2(120, 0))) {
        model->report_open = 0;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::SameLine();
    // The button is disabled without a report slot or a message id, so the call below can rely on
    // both.
    const bool can = ops->report_message != nullptr && model->report_message_id[0] != '\0';
    if (!can) ImGui::BeginDisabled();
    if (ImGui::Button(ui_text("Send Report"), ImVec2(150, 0)) && can) {
        // The slot takes a list of ids and a count; this dialog passes a list of one.
        const char* ids[1] = {model->report_message_id};
        const std::int32_t rc = netplay_slot<NetplayReportSlot>(ops->report_message)(
            ops->user, ids, 1, kReasons[model->report_reason].key, model->report_note);
        if (rc == 0) {
            model->report_open = 0;
            launcher_copy_text(model->netplay_status, sizeof model->netplay_status,
                               "Report sent to the moderation queue.");
            // There is no return here, unlike Cancel: the code goes on to EndDisabled and
            // EndPopup, which are still owed.
            ImGui::CloseCurrentPopup();
        } else {
            launcher_copy_text(model->report_error, sizeof model->report_error,
                               "Could not send the report. Are you still connected?");
        }
    }
    if (!can) ImGui::EndDisabled();
    ImGui::EndPopup();
}

// Runs the lobby page for a frame in a fixed order: one-time setup, refresh if needed, poll,
// errors, launch, connection status, then layout. The queries after the poll see what it brought
// in.
void draw_lobby_list(LauncherModel* model, const LauncherTheme& theme) {
    const LauncherNetplayOps* ops = netplay_table(model);
    if (ops == nullptr) return;
    draw_display_size_combo(model);
    // Comes before the refresh so that a saved server address is in place when the list is first
    // asked for.
    once_per_run(model, ops);
    // A missing name opens the editor unasked. The forced flag then stays set, so closing the
    // editor without a name does not reopen it on the next frame.
    if (current_player_name(model)[0] == '\0' && !model->name_editor_open && !model->name_editor_forced) {
        model->name_editor_forced = 1;
        model->name_edit[0] = '\0';
        model->name_error[0] = '\0';
        model->name_editor_open = 1;
    }
    if (!model->online_started) refresh_lobby_list(model, ops);
    netplay_call(ops, ops->poll);
    show_server_error(model, ops);
    // A match the service started from this page (automatch, a join that
    // went straight to the game) passes the same launch guard as the room's.
    if (netplay_query(ops, ops->launch_pending, 0) != 0) accept_netplay_launch(model);
    const bool connected = netplay_query(ops, ops->is_connected, 0) != 0;
    // Matches the first 10 characters, so any status starting with "Connecting" counts. Both
    // branches below replace such a text alone and leave, say, a failed join's message standing.
    const bool connecting_text = std::strncmp(model->netplay_status, "Connecting", 10) == 0;
    if (connected) {
        // The three conditions together mean an attempt was begun, has ended and did not connect.
        if (connecting_text) model->netplay_status[0] = '\0';
    } else if (netplay_query(ops, ops->is_connecting, 0) == 0 && model->online_started && connecting_text) {
        launcher_copy_text(model->netplay_status, sizeof model->netplay_status, "Could not reach lobby server.");
    }

    const float w = ImGui::GetContentRegionAvail().x;
    const bool lan = model->netplay_mode == 1;
    // Below 880 pixels the player column is dropped so the lobby table keeps its width. At exactly
    // 880 the table gets 560, the gap 20 and the column 300.
    const bool players = !lan && ops->online_player_count != nullptr && ops->online_player != nullptr && w >= 880;
    const bool chat = !lan && ops->server_chat_send != nullptr && ops->server_chat_count != nullptr &&
                      ops->server_chat_line != nullptr && ops->is_connected != nullptr && connected;
    const float h = ImGui::GetContentRegionAvail().y;
    // The gap above the chat, at least 10 pixels and otherwise twice the style's item spacing.
    const float g = std::max(10.0f, 2 * ImGui::GetStyle().ItemSpacing.y);
    // With chat and a height of 600, a gap of 10 leaves 600 - 230 - 10 - 2 = 358 for the lobbies.
    // The value 0 tells ImGui to fill the remaining height, used without chat or in a window too
    // low to split.
    const float lobbies_height = chat && h > 430 ? h - 230 - g - 2 : 0;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    if (ImGui::BeginChild("netplay_lobbies", ImVec2(players ? w - 320 : 0, lobbies_height), false))
        draw_lobbies(model, theme, ops);
    ImGui::EndChild();
    if (players) {
        ImGui::SameLine(0, 20);
        // Reads the size of the lobby child, still the last item at this point, so both columns
        // get the same height even when that child was told to fill the space.
        const float region_height = ImGui::GetItemRectSize().y;
        if (ImGui::BeginChild("netplay_online", ImVec2(300, region_height), false)) draw_players(model, theme, ops);
        ImGui::EndChild();
    }
    if (chat) {
        // ImGui adds its item spacing before and after the spacer, so both are taken off: a gap of
        // 20 with a spacing of 4 needs a spacer of 12.
        ImGui::Dummy(ImVec2(0, std::max(0.0f, g - 2 * ImGui::GetStyle().ItemSpacing.y)));
        if (ImGui::BeginChild("netplay_server_chat", ImVec2(0, 230), false)) {
            // The three slots were tested when chat was worked out, so the table is complete here.
            // Serial, edit text and refocus flag live in the model and carry over between frames.
            const NetplayChatTable table{ops->user, netplay_slot<NetplayTextActionSlot>(ops->server_chat_send),
                                         netplay_slot<NetplayIntSlot>(ops->server_chat_count),
                                         netplay_slot<NetplayChatLineSlot>(ops->server_chat_line)};
            draw_chat_panel(model, theme, table, "server_chat", "SERVER CHAT",
                            "Everyone online for this game sees this — no history, only what is said while you are "
                            "here.",
                            "Message everyone playing this game…", "Server chat is not available right now.",
                            model->server_chat_edit, &model->server_chat_serial, &model->server_chat_refocus);
        }
        ImGui::EndChild();
    }
    ImGui::PopStyleColor();
}

}  // namespace corvantel
