// The operations the netplay screens share: reaching the service's table,
// cleaning the texts it hands over, the player name in use, connecting and
// joining, the blocked list and the server's error texts.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "launcher/emoji/emoji_text.h"
#include "launcher/input/launcher_input.h"
#include "launcher/media/launcher_media.h"
#include "launcher/net/moderation_list.h"
#include "launcher/net/netplay_ports.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/netplay_screens.h"

namespace corvantel {
namespace {

// Carries the netplay screens' requests to a service reached through a table of function slots,
// and brings its answers back as cleaned text and model fields. The netplay_call and netplay_query
// helpers treat a missing table or slot as nothing to do, so a service may leave slots empty. Text
// from the service passes through netplay_text before it reaches a buffer. Connecting sends the
// player name first and then asks for lobbies; joining looks the lobby up again before using it.
// The blocked list is sent once per connection and again when it changes, tracked by two
// file-level variables.
void put(char* out, std::size_t out_size, std::size_t& n, const char* bytes, std::size_t count) {
    if (n + count + 1 > out_size) return;
    std::memcpy(out + n, bytes, count);
    n += count;
}

// The length of the valid UTF-8 sequence at `p` (at most `left` bytes), or 0.
std::size_t utf8_length(const unsigned char* p, std::size_t left) {
    // The first byte is read before `left` is looked at, so the caller must have at least one
    // byte.
    const unsigned char c = p[0];
    std::size_t len = 0;
    // Smallest value that needs this many bytes. It rejects overlong forms: E0 80 80 decodes to 0,
    // which is below 0x800, so the result is 0.
    std::uint32_t min = 0;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (len > left) return 0;
    // Keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for four.
    std::uint32_t v = c & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (p[i] & 0x3F);
    }
    // Surrogates and values past the Unicode range have well-formed bytes but are still invalid:
    // ED A0 80 gives 0xD800 and F4 90 80 80 gives 0x110000.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    return len;
}

// Backs the pointer current_player_name returns for a signed-in account; the next such call
// overwrites it.
char g_player_name[64];
bool g_blocked_ids_sent = false;
char g_blocked_ids_last[10496];

void set_status(LauncherModel* m, const char* text) {
    launcher_copy_text(m->netplay_status, sizeof m->netplay_status, text);
}

}  // namespace

// Copies at most `size` bytes of a field that may lack a terminator, giving valid, terminated
// UTF-8. Control characters become spaces, except newlines when keep_newlines is set. `out` is
// emptied before `field` is read, so the two must not overlap.
void netplay_text(const char* field, std::size_t size, char* out, std::size_t out_size, bool keep_newlines) {
    if (out == nullptr || out_size == 0) return;
    out[0] = '\0';
    if (field == nullptr) return;
    const std::size_t length = strnlen(field, size);
    const auto* p = reinterpret_cast<const unsigned char*>(field);
    std::size_t n = 0;
    for (std::size_t i = 0; i < length;) {
        std::size_t len = utf8_length(p + i, length - i);
        const char* bytes = field + i;
        std::size_t count = len;
        // A bad byte is replaced by U+FFFD, which takes three bytes, and only that one byte is
        // consumed. Reading resumes at the next byte, so a valid character right after a broken
        // one survives.
        if (len == 0) {
            bytes = "\xEF\xBF\xBD";
            count = 3;
            len = 1;
        } else if (len == 1 && (p[i] < 0x20 || p[i] == 0x7F) && !(keep_newlines && p[i] == '\n')) {
            bytes = " ";
        } else if (len == 2 && p[i] == 0xC2 && p[i + 1] < 0xA0) {
            bytes = " ";  // C1 controls
            count = 1;
        }
        // Cut, never skip: what follows a piece that no longer fits is dropped too.
        if (n + count + 1 > out_size) break;
        put(out, out_size, n, bytes, count);
        i += len;
    }
    out[n] = '\0';
}

// ImGui hides what follows "##" in a label and uses it as an ID. A space after the first of two
// hashes keeps the text visible: "a##b" becomes "a# #b". Null gives an empty string.
void netplay_label_text(const char* text, char* out, std::size_t out_size) {
    if (out == nullptr || out_size == 0) return;
    std::size_t n = 0;
    for (const char* p = text != nullptr ? text : ""; *p != '\0' && n + 1 < out_size; ++p) {
        out[n++] = *p;
        if (*p == '#' && p[1] == '#' && n + 1 < out_size) out[n++] = ' ';
    }
    out[n] = '\0';
}

// `limit` bounds how far the returned pointer is read, separately from the room in `out`.
void netplay_returned_text(const char* text, char* out, std::size_t out_size, std::size_t limit) {
    netplay_text(text, limit, out, out_size);
}

// Opens nothing while another popup is open at this level, so a request can't replace the one on
// screen. Calling again on a later frame with `wanted` still set opens it once the other has
// closed.
void netplay_open_popup(const char* name, bool wanted) {
    if (!wanted || ImGui::IsPopupOpen(name)) return;
    if (ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) return;
    ImGui::OpenPopup(name);
}

// Returns null when netplay is off, even if a table is set, so callers need just one null check.
const LauncherNetplayOps* netplay_table(const LauncherModel* model) {
    if (model == nullptr || !model->netplay_enabled) return nullptr;
    return static_cast<const LauncherNetplayOps*>(model->netplay_ops);
}

// The slot is cast to its real signature here, so it must be one that takes the user pointer and
// returns an integer. Reading `ops->slot` happens in the caller, before the null check on `ops`; a
// caller whose table may be null must guard that read itself.
std::int32_t netplay_query(const LauncherNetplayOps* ops, LauncherNetplaySlot slot, std::int32_t fallback) {
    if (ops == nullptr || slot == nullptr) return fallback;
    return netplay_slot<NetplayIntSlot>(slot)(ops->user);
}

void netplay_call(const LauncherNetplayOps* ops, LauncherNetplaySlot slot) {
    if (ops != nullptr && slot != nullptr) netplay_slot<NetplayVoidSlot>(slot)(ops->user);
}

void netplay_call_text(const LauncherNetplayOps* ops, LauncherNetplaySlot slot, const char* text) {
    if (ops != nullptr && slot != nullptr)
        netplay_slot<NetplaySetTextSlot>(slot)(ops->user, text != nullptr ? text : "");
}

void netplay_call_int(const LauncherNetplayOps* ops, LauncherNetplaySlot slot, std::int32_t value) {
    if (ops != nullptr && slot != nullptr) netplay_slot<NetplaySetIntSlot>(slot)(ops->user, value);
}

void netplay_ask_text(const LauncherNetplayOps* ops, LauncherNetplaySlot slot, char* out, std::size_t out_size) {
    if (out == nullptr || out_size == 0) return;
    out[0] = '\0';
    if (ops == nullptr || slot == nullptr) return;
    netplay_returned_text(netplay_slot<NetplayTextSlot>(slot)(ops->user), out, out_size);
}

// Prefers the account's name when sign_in_state is 2, and falls back to the name in the settings
// if the account gives an empty one. The result points into a shared buffer or the model, so copy
// it if it must outlast the next call or a settings change.
const char* current_player_name(LauncherModel* model) {
    if (model == nullptr) return "";
    const LauncherNetplayOps* ops = netplay_table(model);
    if (ops != nullptr && netplay_query(ops, ops->sign_in_state, 0) == 2) {
        netplay_ask_text(ops, ops->account_display_name, g_player_name, sizeof g_player_name);
        if (g_player_name[0] != '\0') return g_player_name;
    }
    // The settings field is handed out as a C string, so its last byte is forced to a terminator
    // first.
    model->settings.player_name[sizeof model->settings.player_name - 1] = '\0';
    return model->settings.player_name;
}

// Tries the fixed table, then the start errors, then "cooldown", and last a generic line that
// shows the code itself. Returns `out`, or null when there is nothing to write.
const char* netplay_server_error_text(LauncherModel* model, const LauncherNetplayOps* ops, const char* code, char* out,
                                      std::size_t out_size) {
    struct Row {
        const char* code;
        const char* text;
    };
    static constexpr Row kRows[] = {
        {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing — have guests rejoin, then retry Play."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy quenlo-net-server main."},
        {"connect_timeout_ice",
         "Online connection timed out. Allow the game through your firewall, then rejoin and "
         "retry."},
        {"connect_timeout_lan",
         "LAN connection timed out. Check the address, firewall, and that both players are "
         "still in the lobby."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"game_mismatch", "This lobby is for a different game."},
        {"peer_needs_mods",
         "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or "
         "turn the mod off."},
        {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
        {"local_not_ready", "Cannot start yet: select your copy of the game first."},
        {"peer_needs_files",
         "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM "
         "of another game)."},
        {"need_mods",
         "This lobby needs mods you do not have. Open Mods to see which, install them, then join "
         "again."},
        {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
    };
    if (code == nullptr || code[0] == '\0' || out == nullptr || out_size == 0) return nullptr;
    const std::string_view c(code);
    // These two codes have no status text: show_server_error answers them by reopening a name
    // editor or the host dialog.
    if (c == "name_rejected" || c == "lobby_name_rejected") return nullptr;
    for (const Row& row : kRows) {
        if (c == row.code) {
            launcher_copy_text(out, out_size, row.text);
            return out;
        }
    }
    // `ops` may be null here, so the slot is read behind a check and the flag falls back to 0.
    const std::int32_t flag = netplay_query(ops, ops != nullptr ? ops->relay_flag : nullptr, 0);
    if (const char* start = launcher_netplay_start_error_text(code, flag)) {
        launcher_copy_text(out, out_size, start);
        return out;
    }
    if (c == "cooldown") {
        char note[160];
        netplay_ask_text(ops, ops != nullptr ? ops->matchmaking_note : nullptr, note, sizeof note);
        std::snprintf(out, out_size, "Matchmaking: %s", note[0] != '\0' ? note : "Cooldown For Declining");
        return out;
    }
    (void)model;
    std::snprintf(out, out_size, "Lobby error: %s", code);
    return out;
}

// Takes the pending error from the service, turns it into a status line or a dialog, then clears
// it. An empty code leaves the status as it was.
void show_server_error(LauncherModel* model, const LauncherNetplayOps* ops) {
    if (model == nullptr || ops == nullptr || ops->last_error == nullptr) return;
    char code[128];
    netplay_returned_text(ops->last_error(ops->user), code, sizeof code, 127);
    if (code[0] == '\0') return;
    if (std::strcmp(code, "name_rejected") == 0) {
        launcher_copy_text(model->name_error, sizeof model->name_error, kNetplayNameRejected);
        // The rejected name is emptied and the editor forced open, so connect_lobby_server has no
        // name to send until a new one is entered.
        model->settings.player_name[0] = '\0';
        model->name_editor_open = 1;
        model->name_editor_forced = 1;
    } else if (std::strcmp(code, "lobby_name_rejected") == 0) {
        launcher_copy_text(model->lobby_name_error, sizeof model->lobby_name_error,
                           "That lobby name can't be used. Please rename the lobby.");
        model->host_lobby_open = 1;
    } else {
        char text[160];
        if (netplay_server_error_text(model, ops, code, text, sizeof text) != nullptr) set_status(model, text);
    }
    // Clearing comes last and covers all three branches; without it the same error would be
    // handled again on the next call, reopening dialogs the player had closed.
    netplay_call(ops, ops->clear_error);
}

// Needs a non-null model, and a non-null table in mode 1. In other modes connect_lobby_server
// fetches the table from the model.
void refresh_lobby_list(LauncherModel* model, const LauncherNetplayOps* ops) {
    if (model->netplay_mode == 1) {
        netplay_call_int(ops, ops->set_browse_mode, 1);
        netplay_call(ops, ops->request_lobbies);
        model->online_started = 1;
        model->netplay_status[0] = '\0';
    } else {
        connect_lobby_server(model);
    }
    // The index belongs to the old list and could point at a different lobby in the new one; -1
    // makes join_selected_lobby ask for a selection.
    model->selected_lobby = -1;
}

void connect_lobby_server(LauncherModel* model) {
    const LauncherNetplayOps* ops = netplay_table(model);
    if (ops == nullptr) return;
    // The name goes out before any connect call, so the service has it when the connection starts.
    if (model->settings.player_name[0] != '\0')
        netplay_call_text(ops, ops->set_player_name, model->settings.player_name);
    const bool connected = netplay_query(ops, ops->is_connected, 0) != 0;
    if (connected && ops->is_connecting == nullptr) {
        netplay_call(ops, ops->request_lobbies);
        model->online_started = 1;
        return;
    }
    // An attempt already under way is not started twice. Without an is_connecting slot the query
    // yields 0, so connect is called whenever there is no connection.
    if (!connected && netplay_query(ops, ops->is_connecting, 0) == 0) netplay_call(ops, ops->connect);
    netplay_call(ops, ops->request_lobbies);
    model->online_started = 1;
    if (!connected) set_status(model, kNetplayConnecting);
}

// A null queue is sent as a zeroed record, so the slot receives a valid pointer either way. On
// failure the service's own note is shown if it has one.
void join_automatch_queue(LauncherModel* model, const AutomatchQueue* queue) {
    const LauncherNetplayOps* ops = netplay_table(model);
    if (ops == nullptr || ops->join_automatch == nullptr) return;
    AutomatchQueue empty{};
    const std::int32_t rc = netplay_slot<NetplayJoinQueueSlot>(ops->join_automatch)(ops->user, queue ? queue : &empty);
    if (rc == 0) {
        model->netplay_status[0] = '\0';
        return;
    }
    char note[160];
    netplay_ask_text(ops, ops->matchmaking_note, note, sizeof note);
    set_status(model, note[0] != '\0' ? note : "Could not join the automatch queue.");
}

// Records what the lobby screen needs after a successful join: whether the lobby is on the LAN,
// the host address taken from its id, and the seat count.
void netplay_joined(LauncherModel* model, const NetplayLobby& lobby) {
    // The id field may be filled to its end, so the copy has one byte more for the terminator that
    // strncmp and the address text rely on.
    char id[sizeof lobby.id + 1];
    std::memcpy(id, lobby.id, sizeof lobby.id);
    id[sizeof lobby.id] = '\0';
    const bool lan = std::strncmp(id, "lan:", 4) == 0;
    model->lan_lobby = lan ? 1 : 0;
    if (lan) {
        netplay_text(id + 4, sizeof id - 4, model->lan_host_address, sizeof model->lan_host_address);
    } else {
        model->lan_host_address[0] = '\0';
    }
    // Seats are 0..7: a larger count from the service is cut to eight.
    model->lobby_seat_count = lobby.max_players > 1
                                  ? static_cast<std::int32_t>(std::min<std::uint32_t>(lobby.max_players, 8))
                                  : launcher_netplay_seat_count(model, lan ? 1 : 0);
}

// The lobby is fetched again by index at the moment of joining, since it may have gone from the
// list since it was selected.
void join_selected_lobby(LauncherModel* model) {
    const LauncherNetplayOps* ops = netplay_table(model);
    if (ops == nullptr) return;
    if (model->selected_lobby < 0) {
        set_status(model, "Select a lobby from the server list.");
        return;
    }
    NetplayLobby lobby{};
    if (ops->lobby_info == nullptr ||
        netplay_slot<NetplayLobbyInfoSlot>(ops->lobby_info)(ops->user, model->selected_lobby, &lobby) == 0) {
        set_status(model, "Selected lobby is no longer available.");
        return;
    }
    // A locked lobby is not joined here: the password dialog opens with an empty field and the
    // function ends.
    if (lobby.locked != 0) {
        model->join_password[0] = '\0';
        model->join_lobby_open = 1;
        return;
    }
    if (ops->join_lobby == nullptr) return;
    char bind[64];
    if (netplay_lan_bind_address(bind, sizeof bind) != 0) {
        set_status(model, kNetplayNoFreePort);
        return;
    }
    const std::int32_t rc = netplay_slot<NetplayJoinLobbySlot>(ops->join_lobby)(ops->user, &lobby, "", bind);
    if (rc == -3) {
        set_status(model, "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.");
        return;
    }
    if (rc != 0) {
        set_status(model, "Could not join lobby.");
        return;
    }
    // Reached only when the join returned 0, so a failed attempt leaves the LAN and seat fields
    // untouched.
    netplay_joined(model, lobby);
}

// Cheap to call repeatedly: it sends only when the list differs from the last one sent or when
// nothing has been sent on this connection.
void send_blocked_ids(LauncherModel* model) {
    const LauncherNetplayOps* ops = netplay_table(model);
    if (ops == nullptr || ops->set_blocked_ids == nullptr) return;
    if (netplay_query(ops, ops->is_connected, 0) == 0) {
        // Forgetting the send while offline makes the next connection receive the list again, even
        // if it is unchanged or empty.
        g_blocked_ids_sent = false;
        return;
    }
    // Same size as the saved copy, so a full list fits in both and the comparison isn't upset by a
    // cut.
    char ids[sizeof g_blocked_ids_last];
    moderation_blocked_ids(ids, sizeof ids);
    if (g_blocked_ids_sent && std::strcmp(ids, g_blocked_ids_last) == 0) return;
    launcher_copy_text(g_blocked_ids_last, sizeof g_blocked_ids_last, ids);
    g_blocked_ids_sent = true;
    netplay_call_text(ops, ops->set_blocked_ids, ids);
}

void netplay_blocked_ids_reset() {
    g_blocked_ids_sent = false;
    g_blocked_ids_last[0] = '\0';
}

// Only sets up the state and switches the view; no connection is made here. Mode 2 sends a later
// refresh_lobby_list through connect_lobby_server, which sets online_started.
void start_online(LauncherModel* model) {
    if (model == nullptr) return;
    model->netplay_mode = 2;
    model->online_started = 0;
    set_status(model, kNetplayConnecting);
    launcher_view_set(model, kLauncherViewNetplay);
}

}  // namespace corvantel
