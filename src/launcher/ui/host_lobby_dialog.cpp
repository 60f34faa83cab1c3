// The "Host Lobby" dialog: the new lobby's name, type, player count,
// spectators, address, port and password; "Create Lobby" checks the port,
// sends the match settings and asks the lobby service to make the room.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/bios/launcher_bios.h"
#include "launcher/emoji/emoji_text.h"
#include "launcher/media/launcher_media.h"
#include "launcher/net/netplay_ports.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/lobby_room.h"
#include "launcher/ui/lobby_slots.h"
#include "launcher/ui/netplay_screens.h"

namespace corvantel {
namespace {

// Holds the message drawn under the dialog's buttons, with an empty string meaning no error. The
// failing steps of host_lobby_create fill it. Cancel, a successful create and any frame in which
// the popup is not open empty it, so an old message does not greet the next opening.
char g_host_dialog_error[160];

// `alpha` multiplies the theme colour's own alpha, it does not replace it.
ImVec4 vec(ThemeColor c, float alpha = 1.0f) { return ImVec4(c.r, c.g, c.b, c.a * alpha); }

void text_in(ThemeColor c, const char* text) {
    ImGui::PushStyleColor(ImGuiCol_Text, vec(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

void set_error(const char* text) { copy_text_utf8(g_host_dialog_error, sizeof g_host_dialog_error, text); }

// Gives null when netplay is switched off, even if a table is set, so callers test one pointer for
// both cases. netplay_ops is cast without a check and must really point to a LauncherNetplayOps.
const LauncherNetplayOps* table_of(const LauncherModel* model) {
    return model->netplay_enabled != 0 ? static_cast<const LauncherNetplayOps*>(model->netplay_ops) : nullptr;
}

// The two words are placeholders that can stand in the address field instead of an address. They
// are matched exactly, so any other wording would count as usable.
bool address_usable(const char* address) {
    return address[0] != '\0' && std::strcmp(address, "Unavailable") != 0 && std::strcmp(address, "Detecting...") != 0;
}

// Both sentences take exactly one %s, the port text from the model. That is the port the user
// asked for, also when an online search went on to try others.
void port_error(const LauncherModel* model, bool lan) {
    char text[160];
    std::snprintf(text, sizeof text,
                  lan ? "Port %s is already in use. Choose a different port for this LAN lobby."
                      : "No free UDP port near %s. Try again.",
                  model->lobby_port);
    set_error(text);
}

// Returns true when the row is shown. In that case the lobby type owns max_players and sets it to
// 4 or 2 on each frame; when it returns false, max_players is untouched. The caller passes the
// result on to draw_player_limits, which then locks its combo.
bool draw_lobby_type(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops) {
    if (ops == nullptr || ops->psx_link_available == nullptr || lobby_query(ops, ops->psx_link_available, 0) == 0)
        return false;
    static const char* const kStandard = "Standard \xE2\x80\x94 1 console, 2 players";
    static const char* const kLink = "PSX-Link \xE2\x80\x94 2 consoles, 4 players";
    std::int32_t kind = lobby_query(ops, ops->lobby_kind, 0);
    text_in(theme.text_dim, ui_text("Lobby Type"));
    ImGui::SetNextItemWidth(220);
    if (ImGui::BeginCombo("##host_lobby_kind", ui_text(kind == 1 ? kLink : kStandard))) {
        if (ImGui::Selectable(ui_text(kStandard), kind != 1)) lobby_set_int(ops, ops->set_lobby_kind, 0);
        if (ImGui::Selectable(ui_text(kLink), kind == 1)) lobby_set_int(ops, ops->set_lobby_kind, 1);
        ImGui::EndCombo();
    }
    // The kind is asked for again because a Selectable above may just have changed it. The player
    // count and the hint beside the combo then match the new type in the same frame.
    kind = lobby_query(ops, ops->lobby_kind, 0);
    if (kind == 1) {
        ImGui::SameLine();
        text_in(theme.text_dim, ui_text("P1/P2 on console A, P3/P4 on console B"));
        model->max_players = 4;
    } else {
        model->max_players = 2;
    }
    ImGui::Spacing();
    return true;
}

// Draws the player combo and a note that says why the choice is narrow or locked. `e` is the seat
// count for the current mode and `online` the one for a lobby that is not LAN; the notes come from
// comparing the two.
void draw_player_limits(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops,
                        bool type_shown) {
    const std::int32_t e = launcher_netplay_seat_count(model, model->lan_mode);
    const std::int32_t online = launcher_netplay_seat_count(model, 0);
    const std::int32_t top = std::min(e, 8);
    const bool fixed = e < 3 || type_shown;
    const bool lan_limited = model->lan_mode != 0 && top < online && !type_shown;
    // The stored count is first brought into 2 to 8 and then cut to the seats available. With 4
    // seats, a stored 6 becomes 4 and a stored 0 becomes 2. The seat count has the last word, so a
    // count of 1 would give 1.
    model->max_players = std::min(e, std::clamp(model->max_players, 2, 8));

    text_in(theme.text_dim, ui_text("Max Players"));
    ImGui::SetNextItemWidth(140);
    char preview[16];
    std::snprintf(preview, sizeof preview, "%d", model->max_players);
    ImGui::BeginDisabled(fixed);
    if (ImGui::BeginCombo("##host_max_players", preview)) {
        for (std::int32_t n = 2; e > 1 && n <= top; ++n) {
            char item[16];
            std::snprintf(item, sizeof item, "%d", n);
            const bool selected = n == model->max_players;
            if (ImGui::Selectable(item, selected)) {
                model->max_players = n;
                if (ops != nullptr && ops->set_max_players != nullptr) {
                    // The answer says how rollback stands with the new count: above zero turns it
                    // on in the model, zero turns it off, and a negative answer leaves it as it
                    // was. The slot is stored untyped, so its function must have the signature of
                    // LauncherNetplayPlayersSlot.
                    const std::int32_t fits =
                        reinterpret_cast<LauncherNetplayPlayersSlot>(ops->set_max_players)(ops->user, n);
                    if (fits >= 0) model->rollback_enabled = fits != 0 ? 1 : 0;
                }
            }
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
    char note[96];
    // This note goes before the fixed one, because a LAN limit can also make the combo fixed. With
    // 2 seats on LAN and 4 online, the user reads that LAN rooms are 2-player and that hosting
    // online allows 4.
    if (lan_limited) {
        ImGui::SameLine();
        // The result of ui_text is used as the format here and below, so whatever text it returns
        // must keep exactly one %d.
        std::snprintf(note, sizeof note, ui_text("(LAN / Direct IP rooms are %d-player)"), top);
        text_in(theme.text_dim, note);
        std::snprintf(note, sizeof note, ui_text("Host online for up to %d players."), online);
        text_in(theme.text_dim, note);
    } else if (fixed) {
        ImGui::SameLine();
        const char* why = !type_shown               ? "(this game is 2-player)"
                          : model->max_players == 4 ? "(set by lobby type)"
                                                    : "(one console seats 2)";
        text_in(theme.text_dim, ui_text(why));
    }
}

// Shows a read-only field when there are fewer than two local addresses to choose from, and a
// combo otherwise.
void draw_address_cell(LauncherModel* model) {
    ImGui::SetNextItemWidth(-1);
    // The clamp keeps both loops below within eight entries, whatever count the model holds.
    const std::int32_t count = std::clamp(model->local_address_count, 0, 8);
    if (count < 2) {
        char shown[64];
        // Reads a full 64 bytes, so preferred_address must be at least that long. The last byte is
        // then forced to zero in case the source has no terminator.
        std::memcpy(shown, model->preferred_address, sizeof shown);
        shown[sizeof shown - 1] = '\0';
        ImGui::InputText("##host_ip", shown, sizeof shown, ImGuiInputTextFlags_ReadOnly);
        return;
    }
    // Cleans copies of the label and address, so the model's own records stay as they came. The
    // result is "label (address)", or the bare address when the cleaned label is empty.
    auto entry_text = [](const NetplayAddress& a, char* out, std::size_t size) {
        char address[64];
        char label[64];
        std::memcpy(address, a.address, sizeof address);
        std::memcpy(label, a.label, sizeof label);
        lobby_clean_text(address, sizeof address);
        lobby_clean_text(label, sizeof label);
        if (label[0] != '\0') std::snprintf(out, size, "%s (%s)", label, address);
        else std::snprintf(out, size, "%s", address);
    };
    // Entry 0 is the preview when no entry equals the preferred address.
    int current = 0;
    for (int i = 0; i < count; ++i) {
        if (strncmp(model->local_addresses[i].address, model->preferred_address, sizeof model->preferred_address) ==
            0) {
            current = i;
            break;
        }
    }
    // Two texts of up to 63 characters, the space and brackets, and the terminator need 130 bytes,
    // so 144 holds the longest entry.
    char preview[144];
    entry_text(model->local_addresses[current], preview, sizeof preview);
    if (ImGui::BeginCombo("##host_ip", preview)) {
        for (int i = 0; i < count; ++i) {
            char item[144];
            entry_text(model->local_addresses[i], item, sizeof item);
            // The index keeps the ids apart when two entries have the same text.
            ImGui::PushID(i);
            if (ImGui::Selectable(item, i == current)) {
                // strnlen stops at 64 bytes if the entry has no terminator, and the temporary
                // string supplies one for the copy.
                copy_text_utf8(
                    model->preferred_address, sizeof model->preferred_address,
                    std::string(model->local_addresses[i].address, strnlen(model->local_addresses[i].address, 64))
                        .c_str());
                // Kept in step with the preferred address before the settings are saved.
                std::memcpy(model->selected_address, model->preferred_address, sizeof model->selected_address);
                save_network_settings(model);
            }
            if (i == current) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
}

}  // namespace

const char* host_lobby_error() { return g_host_dialog_error; }

// Accepts decimal digits only, with a value from 1 to 65535. Null, empty, signed and spaced texts
// fail, while leading zeros pass: "00080" counts as 80.
bool host_lobby_port_valid(const char* port) {
    if (port == nullptr || port[0] == '\0') return false;
    long value = 0;
    for (const char* p = port; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        value = value * 10 + (*p - '0');
        // Leaving as soon as the limit is passed keeps `value` from overflowing on long input.
        // "65536" fails on its last digit, when 6553 * 10 + 6 is reached.
        if (value > 65535) return false;
    }
    return value >= 1;
}

// Success is reported through host_lobby_open, which is cleared on the last line. A failing step
// returns earlier, so the dialog stays open with the user's input. The order matters: name and
// disc are checked before the server is contacted or a port is looked for.
void host_lobby_create(LauncherModel* model) {
    if (model == nullptr) return;
    const LauncherNetplayOps* ops = table_of(model);
    if (ops != nullptr && ops->name_rejected != nullptr && model->lobby_name[0] != '\0' &&
        lobby_slot::as<lobby_slot::NameRejected>(ops->name_rejected)(ops->user, model->lobby_name) != 0) {
        // This goes to the name field's own error, which the dialog draws below that field and
        // clears on the next edit. An empty name skips the check, as it is replaced by the default
        // further down.
        copy_text_utf8(model->lobby_name_error, sizeof model->lobby_name_error,
                       "That lobby name can't be used. Please rename the lobby.");
        return;
    }
    if (launcher_can_netplay(model) == 0) {
        const char* note = model->netplay_disc_note;
        set_error(note != nullptr && note[0] != '\0' ? note : "Disc TOC not valid for netplay.");
        return;
    }
    if (ops == nullptr || ops->create_lobby == nullptr) return;
    const bool lan = model->lan_mode != 0;
    // A LAN lobby does without the server. The outcome is not tested here; is_connected is asked
    // once the lobby exists.
    if (!lan) connect_lobby_server(model);
    char address[96];
    std::snprintf(address, sizeof address, "%s:%s", model->preferred_address, model->lobby_port);
    const int p = netplay_parse_port(address);
    if (!lan) {
        // Online, a busy port is replaced by one the search finds. If 7000 is asked for and the
        // search gives 7003, `address` is rewritten to carry 7003. A negative result or a failed
        // rewrite ends the attempt.
        const int q = netplay_find_udp_port(p, 32);
        if (q < 0 || (q != p && netplay_set_port(address, sizeof address, q) != 0)) {
            port_error(model, false);
            return;
        }
    } else if (netplay_udp_port_free(p) == 0) {
        // A LAN lobby keeps the port the user typed and fails when it is taken, instead of moving
        // to another.
        port_error(model, true);
        return;
    }
    const char* name = model->lobby_name[0] != '\0' ? model->lobby_name : "Netplay Lobby";
    // The same limits as in draw_player_limits, applied again because this function can be called
    // without the dialog having drawn.
    const std::int32_t players =
        std::min(launcher_netplay_seat_count(model, model->lan_mode), std::clamp(model->max_players, 2, 8));
    model->max_players = players;
    // These settings are handed over one by one through their slots, ahead of the create call.
    lobby_set_byte(ops, ops->set_rollback_enabled, model->rollback_enabled);
    lobby_set_int(ops, ops->set_input_prediction, model->input_prediction);
    lobby_set_int(ops, ops->set_input_delay, model->input_delay);
    const std::int32_t r = lobby_slot::as<lobby_slot::CreateLobby>(ops->create_lobby)(
        ops->user, name, address, model->lobby_password, &model->settings, lan ? 1 : 0, players);
    // The code -4 is treated as a port clash and gets the same message as the checks above; other
    // nonzero codes share the general text.
    if (r == -4) {
        port_error(model, lan);
        return;
    }
    if (r != 0) {
        set_error("Could not create lobby.");
        return;
    }
    // `address` holds the port really used, which the online search may have changed. Searching
    // for the last colon finds it even if the host part contains colons. The model's fields are
    // updated before the save, so the settings are taken from the new values.
    const char* colon = std::strrchr(address, ':');
    copy_text_utf8(model->lobby_port, sizeof model->lobby_port, colon != nullptr ? colon + 1 : "");
    copy_text_utf8(model->lan_host_address, sizeof model->lan_host_address, address);
    std::memcpy(model->selected_address, model->preferred_address, sizeof model->selected_address);
    save_network_settings(model);
    model->lobby_seat_count = players;
    g_host_dialog_error[0] = '\0';
    // A lobby meant to be online is also recorded as LAN when the service reports no connection.
    model->lan_lobby = lan || lobby_query(ops, ops->is_connected, 0) == 0 ? 1 : 0;
    model->host_lobby_open = 0;
}

void draw_host_lobby_dialog(LauncherModel* model, const LauncherTheme& theme) {
    if (model == nullptr) return;
    // host_lobby_open is the request and ImGui's popup the result. The popup is opened when the
    // flag is set and it is not up yet, not on each frame.
    if (model->host_lobby_open != 0 && !ImGui::IsPopupOpen("Host Lobby")) ImGui::OpenPopup("Host Lobby");
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(ImVec2(520, 0), ImGuiCond_Appearing);
    // ImGui wants EndPopup only after BeginPopupModal returned true, so this path must return
    // without it.
    if (!ImGui::BeginPopupModal("Host Lobby", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        g_host_dialog_error[0] = '\0';
        return;
    }
    const LauncherNetplayOps* ops = table_of(model);
    text_in(theme.text_dim, ui_text("Lobby name"));
    ImGui::SetNextItemWidth(430);
    // Any edit clears the old complaint at once, since it was about the previous name.
    if (ImGui::InputText("##host_lobby_name", model->lobby_name, sizeof model->lobby_name))
        model->lobby_name_error[0] = '\0';
    else if (model->lobby_name_error[0] != '\0') {
        ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 430);
        text_in(theme.warn, model->lobby_name_error);
        ImGui::PopTextWrapPos();
    }
    ImGui::Spacing();

    // This must run before the limits, which read the max_players it may set and lock the combo by
    // its result.
    const bool type_shown = draw_lobby_type(model, theme, ops);
    draw_player_limits(model, theme, ops, type_shown);

    if (ops != nullptr && ops->spectators_allowed != nullptr && ops->set_spectators_allowed != nullptr &&
        model->lan_mode == 0) {
        ImGui::Spacing();
        // The service holds this state and is asked on each frame, so the model needs no copy that
        // could drift.
        bool allowed = lobby_query(ops, ops->spectators_allowed, 0) != 0;
        if (ImGui::Checkbox(ui_text("Allow Spectators"), &allowed))
            lobby_set_byte(ops, ops->set_spectators_allowed, allowed ? 1 : 0);
        ImGui::SameLine();
        text_in(theme.text_dim, ui_text("up to 4, on top of the players"));
    }

    ImGui::Spacing();
    if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
        ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
        ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        text_in(theme.text_dim, ui_text("Advertised IP Address"));
        ImGui::TableSetColumnIndex(1);
        text_in(theme.text_dim, ui_text("Port"));
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        draw_address_cell(model);
        ImGui::TableSetColumnIndex(1);
        ImGui::SetNextItemWidth(-1);
        // CharsDecimal also lets through characters such as '.', '+' and '-', so the port still
        // needs host_lobby_port_valid before the button is enabled.
        ImGui::InputText("##host_port", model->lobby_port, sizeof model->lobby_port, ImGuiInputTextFlags_CharsDecimal);
        // Saves once when the edit is finished, not at each keystroke.
        if (ImGui::IsItemDeactivatedAfterEdit()) save_network_settings(model);
        ImGui::EndTable();
    }

    ImGui::Spacing();
    text_in(theme.text_dim, ui_text("Password (optional)"));
    ImGui::SetNextItemWidth(430);
    ImGui::InputText("##host_password", model->lobby_password, sizeof model->lobby_password,
                     ImGuiInputTextFlags_Password);

    ImGui::Spacing();
    if (ImGui::Button(ui_text("Cancel"), ImVec2(120, 0))) {
        // The flag has to be cleared along with the popup, or the next frame would open it again.
        model->host_lobby_open = 0;
        g_host_dialog_error[0] = '\0';
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    const bool can_netplay = launcher_can_netplay(model) != 0;
    // Without a usable port, address and disc the button is greyed. The disc result is kept in its
    // own variable because the tooltip explains that reason alone.
    const bool enabled =
        host_lobby_port_valid(model->lobby_port) && address_usable(model->preferred_address) && can_netplay;
    ImGui::BeginDisabled(!enabled);
    if (ImGui::Button(ui_text("Create Lobby"), ImVec2(150, 0))) {
        host_lobby_create(model);
        if (model->host_lobby_open == 0) ImGui::CloseCurrentPopup();
    }
    ImGui::EndDisabled();
    // IsItemHovered speaks of the last item, so this must directly follow the button. A disabled
    // item counts as hovered only with this flag.
    if (!can_netplay && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
        const char* note = model->netplay_disc_note;
        ImGui::SetTooltip(
            "%s", note != nullptr && note[0] != '\0' ? note : ui_text("Mount the supported .cue dump for netplay."));
    }
    // Drawn after the button, so a failed create shows its message in the same frame.
    if (g_host_dialog_error[0] != '\0') text_in(theme.warn, g_host_dialog_error);
    ImGui::EndPopup();
}

}  // namespace corvantel
