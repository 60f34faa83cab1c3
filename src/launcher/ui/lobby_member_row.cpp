// One row of the lobby room's seat tables: a drop target for every row, a
// drag source for a member that may move, status, latency, the host's kick
// button and the PlayStation P2 memory-card icon. A failed seat operation
// changes nothing here; it only leaves a line in netplay_status.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/emoji/emoji_text.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/emoji_glyphs.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/lobby_room.h"
#include "launcher/ui/lobby_slots.h"
#include "launcher/ui/netplay_screens.h"

namespace corvantel {
namespace {

// Draws one seat row and turns a drag between rows into a seat request. The dragged row puts its
// slot number in the payload; the row it lands on passes that number to lobby_apply_drop, which
// looks the slot up in the tables again and then either has the host move the member directly or
// asks the service for a seat or a swap. The remaining helpers fill the row's cells from the
// member record and the lobby's permissions. The row is redrawn from the tables handed in, so a
// request shows its effect once those change.
ImVec4 vec(ThemeColor c, float alpha = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha); }
ImU32 u32(ThemeColor c, float alpha = 1.0f) { return ImGui::GetColorU32(vec(c, alpha)); }

// Shared by the table row, the drop area, the drag handle and the vertical centring, so these stay
// aligned.
constexpr float kRowHeight = 42.0f;

void status_line(LauncherModel* model, const char* text) {
    copy_text_utf8(model->netplay_status, sizeof model->netplay_status, text);
}

// Tolerates a missing profile or profile id; both count as not PlayStation.
bool is_psx(const LauncherModel* model) {
    return model->profile != nullptr && model->profile->id != nullptr && std::strcmp(model->profile->id, "psx") == 0;
}

// Turns a slot number into its table and row. A table with first_slot 8 and 4 rows holds slots 8
// to 11, so slot 10 gives row 2 and slot 12 is not in it. The end is computed in 64 bits so that
// it cannot overflow. On null, *row is left untouched.
const LobbyTable* table_holding(const LobbyTable* tables, int count, std::int32_t slot, int* row) {
    for (int i = 0; i < count; ++i) {
        const LobbyTable& t = tables[i];
        if (slot >= t.first_slot &&
            static_cast<std::int64_t>(slot) < static_cast<std::int64_t>(t.first_slot) + t.rows) {
            *row = slot - t.first_slot;
            return &t;
        }
    }
    return nullptr;
}

// Asks the service for this row: a swap with its member or the open seat.
void request_row(LauncherModel* model, const LauncherNetplayOps* ops, const LobbyTable& table, int row,
                 bool taken_message) {
    const std::int32_t target = table.first_slot + row;
    char text[160];
    if (table.occupied[row]) {
        // A taken row leads to a swap request or a message, never to a seat request. taken_message
        // matters just when the service has no swap function: it decides whether the player is
        // told or the drop passes quietly.
        if (ops->request_swap != nullptr) {
            if (lobby_slot::as<lobby_slot::QueryInt>(ops->request_swap)(ops->user, target) != 0) {
                std::snprintf(text, sizeof text, "Could not ask %s to swap seats.", table.members[row].name);
                status_line(model, text);
            }
        } else if (taken_message) {
            std::snprintf(text, sizeof text, "%s%d is taken.", table.prefix, row + 1);
            status_line(model, text);
        }
        return;
    }
    // A service without request_seat is reported like a refusal. In these calls any nonzero result
    // means the request failed.
    const bool refused =
        ops->request_seat == nullptr || lobby_slot::as<lobby_slot::QueryInt>(ops->request_seat)(ops->user, target) != 0;
    if (refused) {
        std::snprintf(text, sizeof text, "Could not move to %s%d (seat refused by the host).", table.prefix, row + 1);
        status_line(model, text);
    }
}

// Moves a member at once, without asking for a swap, and `from` is a slot number while `row` is an
// index into the target table. Without move_member it does nothing and says nothing.
void host_move(LauncherModel* model, const LauncherNetplayOps* ops, const LobbyTable& table, int row, std::int32_t from,
               const char* name) {
    if (ops->move_member == nullptr) return;
    if (lobby_slot::as<lobby_slot::Move>(ops->move_member)(ops->user, from, table.first_slot + row) != 0) {
        char text[160];
        std::snprintf(text, sizeof text, "Could not move %s to %s%d.", name, table.prefix, row + 1);
        status_line(model, text);
    }
}

void centred_text(float line_height, const char* text, const ThemeColor* colour) {
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (kRowHeight - line_height) * 0.5f);
    if (colour != nullptr) ImGui::PushStyleColor(ImGuiCol_Text, vec(*colour));
    ImGui::TextUnformatted(text);
    if (colour != nullptr) ImGui::PopStyleColor();
}

// Takes its position from the last submitted item, so it must follow the drag handle. It adds
// lines to the draw list without submitting an item, which leaves the handle as the last item for
// the drag source.
void draw_grip(const LauncherTheme& theme, bool movable) {
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    const ImVec2 c((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 colour = u32(movable ? theme.text_dim : theme.border);
    for (int k = -1; k <= 1; ++k) {
        const float y = c.y + 4.0f * static_cast<float>(k);
        dl->AddLine(ImVec2(c.x - 7, y), ImVec2(c.x + 7, y), colour, 1.5f);
    }
}

// Draws the card icon beside the name, handles its click and explains its state. The caller must
// have checked set_memcard_offer, which is called here without another test.
void draw_memcard_icon(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops,
                       const NetplayMember& m, bool i_am_host) {
    const bool allowed = lobby_query(ops, ops->guest_memcards_allowed, 1) != 0;
    const bool has_card = m.memcard_capable != 0 && m.memcard_present != 0;
    // All three must hold: the host allows guest cards, the member has a card, and the member has
    // offered it.
    const bool active = allowed && has_card && m.memcard_offered != 0;
    const bool own = m.is_local != 0;
    // An owner with a card may click even while the host forbids guest cards. The host may click
    // to lift that ban or to switch off an offered card, but cannot offer a card on someone's
    // behalf.
    const bool clickable = (has_card && own) || (i_am_host && (!allowed || (has_card && m.memcard_offered != 0)));
    ImGui::SameLine(0, 10);
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (ImGui::GetTextLineHeight() - 18.0f) * 0.5f);
    ImGui::InvisibleButton("##p2_memcard", ImVec2(26, 18));
    const bool hovered = ImGui::IsItemHovered();
    if (hovered && clickable) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    const float w = b.x - a.x;
    const float h = b.y - a.y;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImU32 colour;
    if (active) {
        colour = u32(theme.accent);
        dl->AddRectFilled(a, b, u32(theme.accent, hovered ? 0.55f : 0.35f));
    } else if (!has_card && (allowed || m.memcard_capable == 0)) {
        colour = u32(theme.border);
    } else {
        colour = u32(hovered && clickable ? theme.text : theme.text_dim);
    }
    dl->AddRect(a, b, colour, 0.18f * h, 0, 1.5f);
    dl->AddRectFilled(ImVec2(a.x + 0.16f * w, a.y + 0.24f * h), ImVec2(b.x - 0.16f * w, a.y + 0.5f * h), colour,
                      0.09f * h);
    dl->AddRectFilled(ImVec2(a.x + 0.16f * w, b.y - 0.22f * h), ImVec2(a.x + 0.58f * w, b.y - 1.5f), colour);
    // Acts on the mouse press over the icon, not on the button's release.
    if (hovered && clickable && ImGui::IsMouseClicked(ImGuiMouseButton_Left)) {
        // Tested first, so a host sitting in this seat toggles its own offer and not the
        // permission for guests.
        if (own) {
            const std::int32_t mode = lobby_card_mode(model);
            lobby_slot::as<lobby_slot::SetPair>(ops->set_memcard_offer)(ops->user, mode,
                                                                        m.memcard_offered != 0 ? 0 : 1);
        } else {
            // A host can get here in two states: an active card, which sends 0 and forbids guest
            // cards, or a ban, which sends 1 and lifts it.
            lobby_set_int(ops, ops->set_guest_memcards_allowed, active ? 0 : 1);
        }
    }
    if (!hovered) return;
    char tip[512];
    if (active) {
        std::snprintf(tip, sizeof tip,
                      "P2's memory card is in: %s brings their slot-1 card and it becomes\nslot 2 for everyone this "
                      "match. The host's slot-2 card is not used.%s",
                      m.name, clickable ? "\nClick to turn it off." : "");
    } else if (m.memcard_capable == 0) {
        std::snprintf(tip, sizeof tip, "%s's launcher cannot bring a memory card (older build).", m.name);
    } else if (allowed && !has_card) {
        if (own)
            std::snprintf(
                tip, sizeof tip, "%s",
                "No memory card enabled in your slot 1. Enable one on the\ndashboard to bring it to the match.");
        else std::snprintf(tip, sizeof tip, "%s has no slot-1 memory card to bring.", m.name);
    } else if (allowed) {
        if (own)
            std::snprintf(
                tip, sizeof tip, "%s",
                "Bring your memory card: your slot-1 card becomes slot 2 for\neveryone this match (needed for "
                "games like Yu-Gi-Oh! where each\nplayer duels from their own card). Click to turn it on.");
        else
            std::snprintf(tip, sizeof tip, "%s has a memory card but has not offered it. Only %s can turn\nthat on.",
                          m.name, m.name);
    } else {
        std::snprintf(tip, sizeof tip,
                      "Guest memory cards are turned off by the host \xE2\x80\x94 the match uses the\nhost's slot "
                      "choices only.%s",
                      i_am_host ? "\nClick to allow P2's card." : "");
    }
    ImGui::SetTooltip("%s", tip);
}

// Picks one word per row by priority. The host and spectators are settled first, so mod and file
// gaps are not shown for them; after that missing mods outrank missing files, and `ready` decides
// what is left.
void draw_status(LauncherModel* model, const LauncherTheme& theme, const LobbyTable& table, const NetplayMember& m,
                 bool occupied, float line_height) {
    if (!occupied) {
        centred_text(line_height, ui_text("Waiting"), &theme.text_dim);
        return;
    }
    const char* word;
    const ThemeColor* colour;
    if (m.is_host != 0) {
        word = "Host";
        colour = &theme.ok;
    } else if (table.spectator) {
        word = "Watching";
        colour = &theme.text_dim;
    } else if (m.mods_reported == 0) {
        word = m.ready != 0 ? "Connected" : "Not ready";
        colour = m.ready != 0 ? &theme.ok : &theme.warn;
    } else if (m.missing_mods >= 1) {
        word = "Needs mods";
        colour = &theme.warn;
    } else if (m.missing_files >= 1) {
        word = "Needs files";
        colour = &theme.warn;
    } else {
        word = m.ready != 0 ? "Connected" : "Not ready";
        colour = m.ready != 0 ? &theme.ok : &theme.warn;
    }
    centred_text(line_height, ui_text(word), colour);
    // Refers to the word centred_text has just drawn, so nothing may be submitted between the two.
    if (!ImGui::IsItemHovered()) return;
    const bool player = !table.spectator && m.is_host == 0;
    std::string tip;
    if (table.spectator) {
        tip = "Runs the match in sync. Its controllers do not reach the game.";
    } else if (player && m.ready == 0 && (m.mods_reported == 0 || (m.missing_mods < 1 && m.missing_files < 1))) {
        tip = "Has not selected their copy of the game yet.";
    } else if (player && m.mods_reported != 0 && m.missing_mods < 1 && m.missing_files >= 1) {
        tip = "Has to select: " + describe_mod_requests(model, m.file_requests);
    } else if (m.bios_reported != 0) {
        tip = std::string("BIOS: ") + (m.uses_openbios != 0 ? "OpenBIOS" : "SCPH-1001") +
              (m.has_scph1001 != 0 ? "" : " (no SCPH dump)");
    }
    if (!tip.empty()) ImGui::SetTooltip("%s", tip.c_str());
}

void draw_kick(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops, const LobbyTable& table,
               int row, bool occupied, const NetplayMember& m, bool i_am_host) {
    (void)model;
    const float column = ImGui::GetContentRegionAvail().x;
    const float top = ImGui::GetCursorPosY();
    // Centres a 34-pixel square in the cell: a column 60 wide leaves 13 on each side, and 4 is
    // half of the 8 pixels that the 42-pixel row has to spare.
    ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + (column - 34.0f) * 0.5f, top + 4.0f));
    static const char* const kBoot = "\xF0\x9F\xA5\xBE";
    if (i_am_host && occupied && m.is_host == 0 && ops->kick_member != nullptr) {
        // Sends the slot number, not the row index. The visible label is empty because the glyph
        // is drawn over the button at its measured size.
        if (ImGui::Button("##kick", ImVec2(34, 34))) lobby_set_int(ops, ops->kick_member, table.first_slot + row);
        const ImVec2 a = ImGui::GetItemRectMin();
        const ImVec2 size = ImGui::CalcTextSize(kBoot);
        ImGui::GetWindowDrawList()->AddText(ImVec2(a.x + (34 - size.x) * 0.5f, a.y + (34 - size.y) * 0.5f),
                                            ImGui::GetColorU32(ImGuiCol_Text), kBoot);
        if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", ui_text("Kick player"));
        return;
    }
    // Takes the button's place at the same size, which keeps the column even and still gives the
    // tooltip below something to hover.
    ImGui::Dummy(ImVec2(34, 34));
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRect(a, b, ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding, 0, 1.0f);
    const ImVec2 size = ImGui::CalcTextSize(kBoot);
    dl->AddText(ImVec2(a.x + (34 - size.x) * 0.5f, a.y + (34 - size.y) * 0.5f),
                ImGui::GetColorU32(ImGuiCol_TextDisabled), kBoot);
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        // Follows the order of the test above, so the last text is reached when the viewer is the
        // host, the row holds another member and kick_member is missing.
        const char* why = !i_am_host       ? "Only the host can kick"
                          : !occupied      ? (table.spectator ? "Open seat" : "Open slot")
                          : m.is_host != 0 ? "Cannot kick the host"
                                           : "Kick unavailable";
        ImGui::SetTooltip("%s", ui_text(why));
    }
    (void)theme;
}

}  // namespace

// Decides what a drop means from who dropped, whose row was dragged and whether spectator seats
// are involved. `dropped` is the source's slot number; `table` and `row` name the target, and
// `row` must already be a valid index.
void lobby_apply_drop(LauncherModel* model, const LauncherNetplayOps* ops, const LobbyTable& table, int row,
                      const LobbyTable* tables, int table_count, bool i_am_host, std::int32_t dropped) {
    if (model == nullptr || ops == nullptr || tables == nullptr) return;
    const std::int32_t target = table.first_slot + row;
    if (dropped == target) return;
    int source_row = 0;
    const LobbyTable* source = table_holding(tables, table_count, dropped, &source_row);
    // The slot is looked up at the time of the drop. One that is no longer in any table is
    // ignored.
    if (source == nullptr) return;
    const NetplayMember& s = source->members[source_row];
    // The source row may have emptied during the drag, so the occupied flag is tested along with
    // is_local.
    const bool mine = source->occupied[source_row] && s.is_local != 0;
    // Dragging anybody else's row works just for the host, as a direct move. The same drop by a
    // guest has no effect.
    if (!mine) {
        if (i_am_host) host_move(model, ops, table, row, dropped, s.name);
        return;
    }
    const bool host_may_spectate = lobby_query(ops, ops->host_may_spectate, 0) != 0;
    static const char* const kNoHostSpectator = "This room cannot run the match with the host in the spectator table.";
    if (i_am_host) {
        // True for a move into, out of or within the spectator table. Among player seats the host
        // asks for a seat or swap like any other player.
        const bool touches_spectators = source->spectator || table.spectator;
        if (touches_spectators && host_may_spectate && ops->move_member != nullptr) {
            host_move(model, ops, table, row, dropped, s.name);
        } else if (table.spectator && !host_may_spectate) {
            status_line(model, kNoHostSpectator);
        } else {
            request_row(model, ops, table, row, touches_spectators);
        }
        return;
    }
    if (!source->spectator) {
        // A message about a taken seat is wanted when a player aims at the spectator table;
        // between player seats the drop stays quiet if swaps are not supported.
        request_row(model, ops, table, row, table.spectator);
        return;
    }
    // A swap here would put the host into the spectator seat this member is leaving, so it is
    // refused unless the room allows that.
    if (table.occupied[row] && table.members[row].is_host != 0 && !host_may_spectate) {
        status_line(model, kNoHostSpectator);
        return;
    }
    request_row(model, ops, table, row, true);
}

// Lays out the six cells of a row. The order in the first cell matters: the full-width drop area
// goes in first, then the cursor returns and the drag handle is placed over it.
void draw_lobby_member_row(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops,
                           const LobbyTable& table, int row, const LobbyTable* tables, int table_count, bool i_am_host,
                           float line_height) {
    // Checked before the row indexes members and occupied, and before PushID, so an early return
    // leaves no id on the stack.
    if (model == nullptr || ops == nullptr || row < 0 || row >= table.rows) return;
    const NetplayMember& m = table.members[row];
    const bool occupied = table.occupied[row];
    const std::int32_t my_slot = table.first_slot + row;
    // The widgets below use the same names in each row; the slot number keeps their ids apart,
    // across the player and spectator tables too.
    ImGui::PushID(my_slot);
    ImGui::TableNextRow(ImGuiTableRowFlags_None, kRowHeight);
    ImGui::TableSetColumnIndex(0);
    const ImVec2 row_start = ImGui::GetCursorPos();
    // Never shown as selected; it serves as a drop area over all columns. The overlap flag lets
    // the handle and the buttons placed on it later still receive the mouse.
    ImGui::Selectable("##member_row_drop", false,
                      ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowItemOverlap,
                      ImVec2(0, kRowHeight));
    if (ImGui::BeginDragDropTarget()) {
        if (const ImGuiPayload* p = ImGui::AcceptDragDropPayload(kLobbyMemberPayload)) {
            // The size is checked before the bytes are read as a slot number, and copying them
            // avoids relying on the payload's alignment.
            if (p->DataSize == static_cast<int>(sizeof(std::int32_t))) {
                std::int32_t dropped = 0;
                std::memcpy(&dropped, p->Data, sizeof dropped);
                lobby_apply_drop(model, ops, table, row, tables, table_count, i_am_host, dropped);
            }
        }
        ImGui::EndDragDropTarget();
    }

    ImGui::SetCursorPos(row_start);
    ImGui::InvisibleButton("##member_drag_handle", ImVec2(28, kRowHeight));
    const bool host_moves = i_am_host && ops->move_member != nullptr;
    // Another member can be dragged just by a host with move_member. The local player's row can be
    // dragged if a direct move, a seat request or a swap is possible, so there is no grab cursor
    // where a drop could lead nowhere.
    const bool movable =
        occupied && ((m.is_local == 0 && host_moves) ||
                     (m.is_local != 0 && (host_moves || ops->request_seat != nullptr || ops->request_swap != nullptr)));
    draw_grip(theme, movable);
    char label[16];
    std::snprintf(label, sizeof label, "%s%d", table.prefix, row + 1);
    if (movable) {
        if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
        if (ImGui::BeginDragDropSource(ImGuiDragDropFlags_SourceAllowNullID)) {
            // ImGui copies the payload, so passing the address of a local is fine. The slot number
            // is enough, because the drop side finds the member again from it.
            ImGui::SetDragDropPayload(kLobbyMemberPayload, &my_slot, sizeof my_slot);
            ImGui::BeginGroup();
            ImGui::TextUnformatted(label);
            ImGui::SameLine(0, 28);
            ImGui::TextUnformatted(m.name);
            ImGui::SameLine(0, 28);
            ImGui::PushStyleColor(ImGuiCol_Text, vec(theme.ok));
            ImGui::TextUnformatted(ui_text(m.is_host != 0 ? "Host" : table.spectator ? "Watching" : "Connected"));
            ImGui::PopStyleColor();
            ImGui::EndGroup();
            ImGui::EndDragDropSource();
        }
    }

    ImGui::TableSetColumnIndex(1);
    centred_text(line_height, label, nullptr);

    ImGui::TableSetColumnIndex(2);
    if (!occupied) {
        centred_text(line_height, ui_text(table.spectator ? "Open seat" : "Open slot"), &theme.text_dim);
    } else {
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (kRowHeight - line_height) * 0.5f);
        draw_country_flag(theme, m.country);
        ImGui::TextUnformatted(m.name);
        if (m.is_local == 0) draw_player_menu(model, theme, m.account_id, m.name, "");
        // Slot 1 is the second player seat. Testing set_memcard_offer here is what lets
        // draw_memcard_icon call it directly.
        if (!table.spectator && my_slot == 1 && ops->set_memcard_offer != nullptr && is_psx(model))
            draw_memcard_icon(model, theme, ops, m, i_am_host);
    }

    ImGui::TableSetColumnIndex(3);
    draw_status(model, theme, table, m, occupied, line_height);

    ImGui::TableSetColumnIndex(4);
    // A negative ping means no measurement and shows a dash, as do empty rows and the local
    // player's own. A ping of 0 is still printed as "0 ms".
    if (occupied && m.is_local == 0 && m.ping_ms >= 0) {
        char ping[24];
        std::snprintf(ping, sizeof ping, "%d ms", m.ping_ms);
        centred_text(line_height, ping, nullptr);
    } else {
        centred_text(line_height, "\xE2\x80\x94", &theme.text_dim);
    }

    ImGui::TableSetColumnIndex(5);
    draw_kick(model, theme, ops, table, row, occupied, m, i_am_host);
    ImGui::PopID();
}

}  // namespace corvantel
