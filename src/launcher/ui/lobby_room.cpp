// The netplay lobby room: the snapshot of the room read from the lobby
// service each frame, the seat tables, the seat-swap and "Game ROM needed"
// dialogs. The page keeps no room state; every action goes straight back to
// the service.
#include "launcher/ui/lobby_room.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/bios/launcher_bios.h"
#include "launcher/emoji/emoji_text.h"
#include "launcher/media/launcher_media.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/lobby_slots.h"
#include "launcher/ui/netplay_screens.h"

namespace corvantel {
namespace {

// Draws the netplay lobby room once per frame from a fresh copy of the service's state.
// draw_lobby_room polls the service, pushes local facts such as the memory-card mode to it, then
// has read_lobby_snapshot fill a LobbySnapshot that the seat tables and dialogs read. Button
// presses go back through the service's function table, and their effect shows up in a later
// snapshot. What has to outlast a frame here, the decline timer, the pending swap and the
// dismissed ROM prompt, sits in the one LobbyRoomState. Member texts pass through lobby_clean_text
// before anything tests or draws them.
ImVec4 vec(ThemeColor c, float alpha = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha); }

void text_in(ThemeColor c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void wrapped_in(ThemeColor c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(c));
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Length of one whole UTF-8 character at `p` (at most `left` bytes), 0 when
// the bytes there are not one.
std::size_t utf8_length(const unsigned char* p, std::size_t left) {
    // The first byte is read before `left` is looked at, so the caller must have at least one byte
    // remaining.
    const unsigned char c = p[0];
    std::size_t n = 0;
    if (c < 0x80) return 1;
    // Bytes 80..BF are continuation bytes, and C0 and C1 could only start overlong forms, so none
    // of them is accepted as a first byte.
    if (c >= 0xC2 && c <= 0xDF) n = 2;
    else if (c >= 0xE0 && c <= 0xEF) n = 3;
    else if (c >= 0xF0 && c <= 0xF4) n = 4;
    else return 0;
    // Tested before the loop so that it cannot read past the text: E2 80 with `left` 2 wants 3
    // bytes and yields 0.
    if (n > left) return 0;
    for (std::size_t i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    if (n == 3 && c == 0xE0 && p[1] < 0xA0) return 0;   // overlong
    if (n == 3 && c == 0xED && p[1] >= 0xA0) return 0;  // surrogate
    if (n == 4 && c == 0xF0 && p[1] < 0x90) return 0;   // overlong
    if (n == 4 && c == 0xF4 && p[1] >= 0x90) return 0;  // past U+10FFFF
    return n;
}

// Has to run before the occupancy test in read_lobby_snapshot, which decides from the first byte
// of the cleaned name whether the seat is taken.
void clean_member(NetplayMember& m) {
    lobby_clean_text(m.name, sizeof m.name);
    lobby_clean_text(m.account_id, sizeof m.account_id);
    lobby_clean_text(m.country, sizeof m.country);
    lobby_clean_text(m.file_requests, sizeof m.file_requests);
}

const LauncherNetplayOps* table_of(const LauncherModel* model) {
    return static_cast<const LauncherNetplayOps*>(model->netplay_ops);
}

// A missing profile or profile id counts as not PSX, which hides the memory-card and BIOS notes;
// `model` itself must not be null.
bool is_psx(const LauncherModel* model) {
    return model->profile != nullptr && model->profile->id != nullptr && std::strcmp(model->profile->id, "psx") == 0;
}

const char* noun(const LauncherModel* model) {
    return model->media_noun != nullptr && model->media_noun[0] != '\0' ? model->media_noun : "ROM";
}

// Draws rows first_row..last_row, both included, of one table. A PSX-Link room calls it twice on
// the same LobbyTable, so `row` stays the index into `members`: Console B starts at row 2, not at
// 0. `tables` holds the whole room, so each row knows the other table as well as its own.
void seat_table(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops, const char* id,
                const LobbyTable& table, int first_row, int last_row, const LobbyTable* tables, int table_count,
                bool i_am_host, float line_height) {
    const ImGuiTableFlags flags =
        ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp;
    // ImGui allows EndTable only after a BeginTable that returned true, hence the plain return.
    if (!ImGui::BeginTable(id, 6, flags)) return;
    ImGui::TableSetupColumn("##move", ImGuiTableColumnFlags_WidthFixed, 32);
    ImGui::TableSetupColumn(ui_text("Slot"), ImGuiTableColumnFlags_WidthFixed, 40);
    ImGui::TableSetupColumn(ui_text(table.spectator ? "Spectator" : "Player"), ImGuiTableColumnFlags_WidthStretch);
    ImGui::TableSetupColumn(ui_text("Status"), ImGuiTableColumnFlags_WidthFixed, 100);
    ImGui::TableSetupColumn(ui_text("Latency"), ImGuiTableColumnFlags_WidthFixed, 72);
    ImGui::TableSetupColumn(ui_text("Kick"), ImGuiTableColumnFlags_WidthFixed, 56);
    ImGui::TableHeadersRow();
    // The second bound protects the member array when the requested range is longer than the
    // table: rows 2..3 of a 3-row table draw row 2 alone.
    for (int row = first_row; row <= last_row && row < table.rows; ++row)
        draw_lobby_member_row(model, theme, ops, table, row, tables, table_count, i_am_host, line_height);
    ImGui::EndTable();
}

// Looks at the player seats only. With the host at the spectator table, or no host seated, no note
// is drawn at all.
void draw_bios_note(const LauncherTheme& theme, const LobbySnapshot& s) {
    bool host_seated = false;
    // Both flags start true and are lowered by what the members report. A host who has not
    // reported a BIOS yet is treated as using OpenBIOS.
    bool host_openbios = true;
    bool all_scph = true;
    for (int i = 0; i < s.seat_count; ++i) {
        if (!s.seat_occupied[i]) continue;
        const NetplayMember& m = s.seats[i];
        if (m.is_host != 0) {
            host_seated = true;
            host_openbios = m.bios_reported != 0 ? m.uses_openbios != 0 : true;
        }
        // One seated member without a report is enough to clear this. If the host reports SCPH1001
        // and P2 has reported nothing, the room gets the "lacks proprietary BIOS" text.
        if (m.bios_reported == 0 || m.has_scph1001 == 0) all_scph = false;
    }
    if (!host_seated) return;
    ImGui::Spacing();
    static const char* const kNote = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
    std::string text;
    ThemeColor colour = theme.ok;
    // The host's own choice is tested first, so OpenBIOS is announced even when every seated
    // player has SCPH1001.
    if (host_openbios) {
        text = "Host has selected OpenBIOS for this session.";
    } else if (all_scph) {
        text = "All users agree on proprietary BIOS SCPH1001.bin for this session.";
    } else {
        text = "1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead.";
        colour = theme.warn;
    }
    // The note begins with a line break and joins the same string, so it wraps with the message
    // and takes its colour.
    text += kNote;
    wrapped_in(colour, text.c_str());
}

void draw_seats(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops,
                const LobbySnapshot& s) {
    text_in(theme.highlight, ui_text("PLAYERS"));
    ImGui::SameLine();
    char line[64];
    std::snprintf(line, sizeof line, "  %d / %d seated", s.seated, s.seat_count);
    text_in(theme.text_dim, line);
    if (model->netplay_status[0] != '\0') wrapped_in(theme.warn, model->netplay_status);
    ImGui::Spacing();
    const float line_height = ImGui::GetTextLineHeight();

    // The entries point into the snapshot, which must stay alive while the tables are drawn.
    // tables[1] is left unset without spectators, so it may be read only under spectator_count >
    // 0, as the spectator block below does.
    LobbyTable tables[2];
    tables[0] = {s.seats, s.seat_occupied, s.seat_count, 0, false, "P"};
    int table_count = 1;
    if (s.spectator_count > 0) {
        // first_slot turns a row back into the service's slot number: with first_spectator_slot 8,
        // row 1 is slot 9.
        tables[1] = {s.spectators, s.spectator_occupied, s.spectator_count, s.first_spectator_slot, true, "S"};
        table_count = 2;
    }
    const bool host = s.i_am_host;
    if (s.psx_link) {
        text_in(theme.accent, ui_text("PSX-Link lobby"));
        ImGui::SameLine();
        text_in(theme.text_dim, ui_text(" \xE2\x80\x94 two linked consoles, 2 players each"));
        text_in(theme.text_dim, ui_text("Console A \xE2\x80\x94 Players 1 & 2"));
        // The two halves need different ids, since ImGui keeps a table's state under its id.
        seat_table(model, theme, ops, "lobby_players_a", tables[0], 0, 1, tables, table_count, host, line_height);
        ImGui::Spacing();
        text_in(theme.text_dim, ui_text("Console B \xE2\x80\x94 Players 3 & 4"));
        seat_table(model, theme, ops, "lobby_players_b", tables[0], 2, 3, tables, table_count, host, line_height);
        if (s.seat_count < 3 || (!s.seat_occupied[2] && (s.seat_count == 3 || !s.seat_occupied[3])))
            text_in(theme.text_dim,
                    ui_text("Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race."));
    } else {
        if (table_count > 1) text_in(theme.text_dim, ui_text("Players"));
        seat_table(model, theme, ops, "lobby_players", tables[0], 0, s.seat_count - 1, tables, table_count, host,
                   line_height);
    }

    // set_memcard_offer is not called here; its presence only shows that the service knows about
    // memory cards. The note concerns seat index 1, which is P2, and needs the card to be
    // supported, present, offered and allowed.
    if (s.seat_count > 1 && s.seat_occupied[1] && ops->set_memcard_offer != nullptr && is_psx(model)) {
        const NetplayMember& p2 = s.seats[1];
        if (p2.memcard_capable != 0 && p2.memcard_present != 0 && p2.memcard_offered != 0 &&
            lobby_query(ops, ops->guest_memcards_allowed, 1) != 0) {
            char note[192];
            std::snprintf(note, sizeof note,
                          "P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.",
                          p2.name);
            text_in(theme.text_dim, note);
        }
    }

    if (s.spectator_count > 0) {
        ImGui::Spacing();
        text_in(theme.text_dim, ui_text("Spectators"));
        seat_table(model, theme, ops, "lobby_spectators", tables[1], 0, s.spectator_count - 1, tables, table_count,
                   host, line_height);
        // Anyone in the room sees this note while the host watches; i_am_host then chooses between
        // the wording for the host and the one for the others.
        bool host_watching = false;
        for (int i = 0; i < s.spectator_count; ++i)
            if (s.spectator_occupied[i] && s.spectators[i].is_host != 0) host_watching = true;
        if (host_watching)
            wrapped_in(theme.text_dim,
                       ui_text(s.i_am_host ? "You are hosting from the spectator table: you keep save states and the "
                                             "host controls; your controller is not in the game."
                                           : "The host is spectating and still runs the match."));
    }

    if (is_psx(model)) draw_bios_note(theme, s);

    if (ops->swap_state != nullptr) {
        // 1 is a request still waiting, -1 a refusal that stays on screen until OK clears it, and
        // 2 is cleared in the frame it is seen, without a message. Any other value draws nothing.
        const std::int32_t state = lobby_query(ops, ops->swap_state, 0);
        if (state == 1) {
            text_in(theme.text_dim, ui_text("Waiting for the other player to accept the seat swap\xE2\x80\xA6"));
        } else if (state == -1) {
            text_in(theme.warn, ui_text("That player kept their seat."));
            ImGui::SameLine();
            // ImGui hides the part from "##" on and uses it only to tell this button from others
            // labelled OK.
            if (ImGui::SmallButton(ui_text("OK##swapres"))) lobby_call(ops, ops->clear_swap_state);
        } else if (state == 2) {
            lobby_call(ops, ops->clear_swap_state);
        }
    }
    const double now = ImGui::GetTime();
    if (now < lobby_room_state().decline_until) {
        char decline[96];
        // The cast cuts off the fraction and the + 1 makes up for it: 29.4 s left reads 30, and
        // 0.4 s reads 1 rather than 0.
        std::snprintf(decline, sizeof decline, ui_text("Declining seat requests for another %d s."),
                      static_cast<int>(lobby_room_state().decline_until - now) + 1);
        text_in(theme.text_dim, decline);
    }
    if (s.i_am_host && (ops->move_member != nullptr || ops->kick_member != nullptr)) {
        ImGui::Spacing();
        text_in(theme.text_dim,
                ui_text(table_count > 1
                            ? "Drag a row to move a player; drag between the tables to move somebody in or out of play."
                            : "Drag a row to move a player to another seat."));
    }
}

void draw_side(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops) {
    // The panel needs all three functions; if one is absent, the fixed text below is shown
    // instead.
    if (ops->lobby_chat_send != nullptr && ops->lobby_chat_count != nullptr && ops->lobby_chat_line != nullptr) {
        const NetplayChatTable chat{ops->user, netplay_slot<NetplayTextActionSlot>(ops->lobby_chat_send),
                                    netplay_slot<NetplayIntSlot>(ops->lobby_chat_count),
                                    netplay_slot<NetplayChatLineSlot>(ops->lobby_chat_line)};
        draw_chat_panel(model, theme, chat, "lobby_chat", "CHAT",
                        "Say hello \xE2\x80\x94 everyone in the room sees this.", "Message the lobby\xE2\x80\xA6",
                        "Chat is not available in this room.", model->lobby_chat_edit, &model->lobby_chat_serial,
                        &model->lobby_chat_refocus);
        return;
    }
    text_in(theme.highlight, ui_text("CHAT"));
    ImGui::Spacing();
    wrapped_in(theme.text_dim, ui_text("This build does not have lobby chat."));
}

// Works in two steps: ask the service for a pending request and copy it into LobbyRoomState, then
// draw the popup from that copy. The answer, 1 for swap and 0 for keep, goes back through
// answer_swap.
void draw_swap_dialog(const LauncherTheme& theme, const LauncherNetplayOps* ops, const LobbySnapshot& s) {
    LobbyRoomState& state = lobby_room_state();
    if (ops->incoming_swap != nullptr) {
        char name[64] = {};
        // If the service leaves this at -1, the dialog omits the line that says where the other
        // player sits.
        std::int32_t from = -1;
        const std::int32_t pending =
            lobby_slot::as<lobby_slot::IncomingSwap>(ops->incoming_swap)(ops->user, name, sizeof name, &from);
        if (pending != 0) {
            lobby_clean_text(name, sizeof name);
            // Within the 30 seconds after "Keep my seat", new requests are refused here without
            // opening the dialog.
            if (ImGui::GetTime() < state.decline_until) {
                lobby_set_int(ops, ops->answer_swap, 0);
            } else {
                // Copies the full 64 bytes, so `name` and swap_name must keep the same size.
                std::memcpy(state.swap_name, name, sizeof name);
                state.swap_from = from;
                // OpenPopup is wanted once per request, not each frame. The string is also the
                // popup's id and must match the one given to BeginPopupModal.
                if (!ImGui::IsPopupOpen("Swap seats?")) ImGui::OpenPopup("Swap seats?");
            }
        }
    }
    if (!ImGui::BeginPopupModal("Swap seats?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    char line[160];
    std::snprintf(line, sizeof line, ui_text("%s wants to swap seats with you."),
                  state.swap_name[0] != '\0' ? state.swap_name : ui_text("Another player"));
    ImGui::TextUnformatted(line);
    const std::int32_t from = state.swap_from;
    if (from >= 0) {
        // Slots count from 0 and labels from 1: slot 2 reads P3. With first_spectator_slot 8, slot
        // 9 reads S2. A first_spectator_slot below 1 means there is no spectator range, so the
        // slot is taken as a seat.
        if (s.first_spectator_slot < 1 || from < s.first_spectator_slot)
            std::snprintf(line, sizeof line, ui_text("They are in P%d; you would move there."), from + 1);
        else
            std::snprintf(line, sizeof line,
                          ui_text("They are watching from S%d; you would move there and they would take your seat."),
                          from - s.first_spectator_slot + 1);
        text_in(theme.text_dim, line);
    }
    ImGui::Spacing();
    if (ImGui::Button(ui_text("Swap"), ImVec2(120, 0))) {
        lobby_set_int(ops, ops->answer_swap, 1);
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(ui_text("Keep my seat"), ImVec2(140, 0))) {
        lobby_set_int(ops, ops->answer_swap, 0);
        // Starts the window that the request check above and the countdown in draw_seats both
        // read.
        state.decline_until = ImGui::GetTime() + 30.0;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

void draw_rom_dialog(LauncherModel* model, const LauncherTheme& theme, const LobbySnapshot& s) {
    LobbyRoomState& state = lobby_room_state();
    if (!s.cannot_play) {
        // Once the game can be played the dismissal is forgotten, so the prompt appears again if
        // the ROM later becomes unusable.
        state.rom_prompt_dismissed = false;
    } else if (!state.rom_prompt_dismissed && !builtin_picker.open && !ImGui::IsPopupOpen("Game ROM needed")) {
        // Reached only while the built-in file picker is closed, so the prompt does not open on
        // top of it.
        ImGui::OpenPopup("Game ROM needed");
    }
    if (!ImGui::BeginPopupModal("Game ROM needed", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    // The game may become playable while the dialog is up; it then closes itself. EndPopup is
    // still due, because BeginPopupModal returned true.
    if (!s.cannot_play) {
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    const char* title = model->title != nullptr && model->title[0] != '\0' ? model->title : "this game";
    // An auto-resizing window has no width of its own to wrap at, so the text gets a fixed limit
    // of 520 pixels.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
    char text[384];
    std::snprintf(text, sizeof text,
                  ui_text("Every player runs the match from their own copy of %s. Select your %s so the match can "
                          "start."),
                  title, noun(model));
    ImGui::TextUnformatted(text);
    // A file is selected yet cannot_play still holds, so the dialog names that file as the reason.
    if (model->rom.selected != 0 && model->rom.name[0] != '\0') {
        ImGui::Spacing();
        std::snprintf(text, sizeof text, ui_text("%s is not a recognized copy of %s."), model->rom.name, title);
        text_in(theme.warn, text);
    }
    ImGui::PopTextWrapPos();
    ImGui::Spacing();
    char select[96];
    std::snprintf(select, sizeof select, ui_text("Select %s\xE2\x80\xA6"), noun(model));
    // This does not close the popup; the check at the top does so once cannot_play turns false.
    if (ImGui::Button(select, ImVec2(180, 0))) request_game_file(model);
    ImGui::SameLine();
    if (ImGui::Button(ui_text("Later"), ImVec2(120, 0))) {
        // Without this flag the dialog would open again on the next frame, since cannot_play is
        // still true.
        state.rom_prompt_dismissed = true;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

}  // namespace

std::int32_t lobby_card_mode(const LauncherModel* model) {
    if (model == nullptr || model->settings.memcard_enabled[0] == 0) return 0;
    if (model->settings.memcard_mode_switch != 0 && model->memcard_mode_allowed != 0) return model->memcard_mode;
    return 1;
}

// One instance for the whole process, built on first use. The reference stays valid after
// lobby_room_reset, which assigns to the same object.
LobbyRoomState& lobby_room_state() {
    static LobbyRoomState state;
    return state;
}

// Also ends a running decline period and lets the ROM prompt appear again.
void lobby_room_reset() { lobby_room_state() = LobbyRoomState{}; }

void lobby_clean_text(char* field, std::size_t size, bool keep_newlines) {
    if (field == nullptr || size == 0) return;
    // A separate buffer keeps netplay_text from reading and writing the same memory. It has the
    // field's size, and the whole of it is copied back.
    std::string clean(size, '\0');
    netplay_text(field, size, clean.data(), size, keep_newlines);
    std::memcpy(field, clean.data(), size);
}

void lobby_append_text(char* buffer, std::size_t size, const char* text) {
    if (buffer == nullptr || size == 0 || text == nullptr) return;
    // The search stops at size - 1, and the NUL written next ends a buffer that had no terminator.
    std::size_t used = strnlen(buffer, size - 1);
    buffer[used] = '\0';
    const auto* t = reinterpret_cast<const unsigned char*>(text);
    const std::size_t n = std::strlen(text);
    for (std::size_t i = 0; i < n;) {
        std::size_t len = utf8_length(t + i, n - i);
        // An invalid byte is copied as it is, one at a time; a length of 0 would keep the loop
        // from moving on.
        if (len == 0) len = 1;
        // Stops at the first character that does not fit, keeping one byte for the NUL. With size
        // 8 and 5 bytes used, a 3-byte character would need 5 + 3 = 8, more than 7, so it is left
        // out whole.
        if (used + len > size - 1) break;
        std::memcpy(buffer + used, t + i, len);
        used += len;
        i += len;
    }
    buffer[used] = '\0';
}

// Fills `out` from the service in an order that matters: seat and spectator ranges first, then the
// members sorted into them, then the counts and name lists built from the seats. It also updates
// model->lobby_seat_count. A null model or ops leaves an all-zero snapshot.
void read_lobby_snapshot(LauncherModel* model, const LauncherNetplayOps* ops, LobbySnapshot* out) {
    if (out == nullptr) return;
    // draw_lobby_room passes an uninitialised snapshot, so this must come before the early return.
    // The zeros also make the text fields empty strings that lobby_append_text can extend.
    std::memset(out, 0, sizeof *out);
    if (model == nullptr || ops == nullptr) return;
    out->i_am_host = lobby_query(ops, ops->is_host, 0) != 0;
    const std::int32_t n = std::clamp(lobby_query(ops, ops->member_count, 0), 0, kLobbyMemberLimit);

    const std::int32_t reported = lobby_query(ops, ops->seat_count, 0);
    if (ops->seat_count != nullptr && reported > 1) {
        // The model keeps the count as reported while the snapshot is clipped to its 8 seats: 12
        // is remembered as 12 and shown as 8.
        model->lobby_seat_count = reported;
        out->seat_count = std::min(reported, 8);
    } else {
        // Without a usable report the last remembered count is used, then the launcher's own count
        // for this kind of lobby. A result of 1 or less becomes 2 seats.
        std::int32_t seats = model->lobby_seat_count;
        if (seats < 1) seats = launcher_netplay_seat_count(model, model->lan_lobby);
        out->seat_count = seats > 1 ? std::min(seats, 8) : 2;
    }

    if (lobby_query(ops, ops->has_spectator_table, 0) != 0) {
        // 4 is the size of the spectator arrays.
        out->spectator_count = std::clamp(lobby_query(ops, ops->spectator_slot_count, 0), 0, 4);
        if (ops->first_spectator_slot != nullptr)
            out->first_spectator_slot = lobby_slot::as<lobby_slot::QueryInt>(ops->first_spectator_slot)(ops->user, 0);
        // Slot 0 is the first player seat, so a spectator range cannot begin below 1. The table is
        // dropped, also when the service has no function for the first slot.
        if (out->first_spectator_slot < 1) out->spectator_count = 0;
    }

    if (ops->member_info != nullptr) {
        const auto info = lobby_slot::as<lobby_slot::MemberInfo>(ops->member_info);
        for (std::int32_t i = 0; i < n; ++i) {
            NetplayMember m;
            std::memset(&m, 0, sizeof m);
            if (info(ops->user, i, &m) == 0) continue;
            clean_member(m);
            if (m.is_spectator == 0) {
                // This is the limit of the array, not of the room: in a 4-seat room a member in
                // slot 5 is stored, but the loops up to seat_count neither count nor draw them. If
                // two members report the same slot, the later one replaces the earlier.
                if (m.slot < 0 || m.slot > 7) continue;
                out->seats[m.slot] = m;
                out->seat_occupied[m.slot] = m.name[0] != '\0';
            } else if (out->spectator_count > 0) {
                // Subtracted in 64 bits because a very low slot number minus the first slot could
                // overflow 32 bits.
                const std::int64_t k = static_cast<std::int64_t>(m.slot) - out->first_spectator_slot;
                if (k < 0 || k >= out->spectator_count) continue;
                out->spectators[k] = m;
                out->spectator_occupied[k] = m.name[0] != '\0';
            }
        }
    }

    for (int i = 0; i < out->seat_count; ++i) {
        if (!out->seat_occupied[i]) continue;
        ++out->seated;
        const NetplayMember& m = out->seats[i];
        // The host counts as seated but does not appear in the waiting or missing-files lists.
        if (m.is_host != 0) continue;
        // Lists other players who have every mod but lack some of its files. Somebody who lacks a
        // whole mod goes to the waiting list below instead.
        if (m.mods_reported != 0 && m.is_local == 0 && m.missing_mods == 0 && m.missing_files >= 1) {
            if (out->needs_files_count > 0)
                lobby_append_text(out->needs_files_text, sizeof out->needs_files_text, ", ");
            const std::string entry = std::string(m.name) + " (" + describe_mod_requests(model, m.file_requests) + ")";
            lobby_append_text(out->needs_files_text, sizeof out->needs_files_text, entry.c_str());
            // The count goes up even when the text buffer is full, so it can be higher than the
            // number of names shown.
            ++out->needs_files_count;
        }
        // Separate from the test above, so a member can be in both lists: not ready with 2 missing
        // files gives both. Ready with 1 missing mod gives only this one.
        if (m.ready == 0 || (m.mods_reported != 0 && m.missing_mods >= 1)) {
            if (out->waiting_count > 0) lobby_append_text(out->waiting_names, sizeof out->waiting_names, ", ");
            lobby_append_text(out->waiting_names, sizeof out->waiting_names, m.name);
            ++out->waiting_count;
        }
    }

    const std::vector<LobbyModResource> own = collect_lobby_mod_resources(model, ops);
    // Counts all resources, while the text beside it is cut to its buffer.
    out->own_files_count = static_cast<std::int32_t>(own.size());
    for (std::size_t i = 0; i < own.size(); ++i) {
        if (i > 0) lobby_append_text(out->own_files_text, sizeof out->own_files_text, ", ");
        lobby_append_text(out->own_files_text, sizeof out->own_files_text, own[i].resource.name);
    }

    out->cannot_play = launcher_can_play(model) == 0;
    // Two consoles with two players each need four seats, so smaller rooms are not PSX-Link. Kind
    // 1 settles it; for any other kind the service's psx_link_available decides.
    if (out->seat_count > 3) {
        if (lobby_query(ops, ops->lobby_kind, 0) == 1) out->psx_link = true;
        else out->psx_link = lobby_query(ops, ops->psx_link_available, 0) != 0;
    }
}

// Runs one frame of the room: poll the service, report the local card mode and whether the game
// can be played, handle a pending launch, then read the snapshot and draw. The early returns sit
// before the snapshot, so a frame that leaves the room draws no seats or dialogs.
void draw_lobby_room(LauncherModel* model, const LauncherTheme& theme) {
    if (model == nullptr || model->netplay_enabled == 0 || model->netplay_ops == nullptr) return;
    const LauncherNetplayOps* ops = table_of(model);
    draw_display_size_combo(model);
    // Polled ahead of the queries so that the snapshot below is read after the service has had its
    // turn.
    lobby_call(ops, ops->poll);
    show_server_error(model, ops);
    // Sent again each frame, so a change in the memory-card settings reaches the service without
    // an event of its own.
    if (ops->set_memcard_offer != nullptr && is_psx(model))
        lobby_slot::as<lobby_slot::SetPair>(ops->set_memcard_offer)(ops->user, lobby_card_mode(model), -1);
    lobby_set_byte(ops, ops->set_can_play, launcher_can_play(model) != 0 ? 1 : 0);
    if (lobby_query(ops, ops->launch_pending, 0) != 0) accept_netplay_launch(model);
    // Placed after the launch check so that an exit action set during that call already stops this
    // frame.
    if (model->exit_action != 0) return;
    if (lobby_query(ops, ops->in_lobby, model->lan_lobby) == 0) {
        text_in(theme.text_dim, ui_text("Leaving lobby\xE2\x80\xA6"));
        return;
    }
    LobbySnapshot snapshot;
    read_lobby_snapshot(model, ops, &snapshot);

    const float w = ImGui::GetContentRegionAvail().x;
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // 920 is the narrowest width for two columns: 520 for the seats, a gap of 20 and 380 for the
    // chat. At 1000 the seats get 600 and the chat keeps its 380.
    if (w >= 920) {
        begin_child_auto_height("lobby_seats", ImVec2(w - 400, 0), false);
        draw_seats(model, theme, ops, snapshot);
        end_child_auto_height();
        ImGui::SameLine(0, 20);
        begin_child_auto_height("lobby_side", ImVec2(380, 0), false);
        draw_side(model, theme, ops);
        end_child_auto_height();
    } else {
        begin_child_auto_height("lobby_seats", ImVec2(0, 0), false);
        draw_seats(model, theme, ops, snapshot);
        end_child_auto_height();
        ImGui::Dummy(ImVec2(0, 12));
        // Stacked below the seats, the chat gets a fixed height of 320 instead of growing with its
        // content.
        ImGui::BeginChild("lobby_side", ImVec2(0, 320), false);
        draw_side(model, theme, ops);
        ImGui::EndChild();
    }
    // Popped before the dialogs so that their child windows do not become transparent too.
    ImGui::PopStyleColor();

    // The dialogs are drawn outside the two child windows, because ImGui ties a popup's id to the
    // window that opens it.
    draw_lobby_settings_dialog(model, theme, ops, snapshot.i_am_host);
    draw_swap_dialog(theme, ops, snapshot);
    draw_rom_dialog(model, theme, snapshot);
    draw_lobby_mods_dialog(model, theme, ops, snapshot.i_am_host, snapshot.cannot_play);
    // Checked after the mods dialog has been drawn, so closing that dialog counts in the same
    // frame. The file list gives way to the mods dialog and to the ROM prompt.
    if (model->lobby_mods_open == 0 && !snapshot.cannot_play)
        draw_lobby_mod_files_modal(model, theme, collect_lobby_mod_resources(model, ops), snapshot.i_am_host);
}

}  // namespace corvantel
