#pragma once
// The netplay screens' shared pieces: the lobby service's table as the
// screens reach it, the player name in use, the server's error texts, the
// network settings file, the chat panel and player menu the lobby room uses
// too, and the pages and dialogs the frame draws. Every piece does nothing
// unless netplay is offered with a table; this game offers none.
#include <cstddef>
#include <cstdint>

#include "launcher/records/netplay_ops.h"
#include "launcher/records/netplay_records.h"

namespace corvantel {

struct LauncherModel;
struct LauncherTheme;

// The model's table when netplay is offered with one, else null.
const LauncherNetplayOps* netplay_table(const LauncherModel* model);

template <typename Form>
Form netplay_slot(LauncherNetplaySlot slot) {
    return reinterpret_cast<Form>(slot);
}

// A text the service filled into a record field of `size` bytes, read up to
// the field's end when it holds no terminator: every byte that starts no
// valid UTF-8 sequence (a sequence the field's end cuts too) becomes U+FFFD,
// control characters (but "\n" with `keep_newlines`) become spaces, and the
// result is cut on a whole character to fit `out_size`. Every text a peer
// or the service controls passes through here before any drawing.
void netplay_text(const char* field, std::size_t size, char* out, std::size_t out_size, bool keep_newlines = false);
// The same for a text the service returns by pointer (null: empty); read up
// to `limit` bytes.
void netplay_returned_text(const char* text, char* out, std::size_t out_size, std::size_t limit = 1023);

// A text for a widget label: "##" (which would hide the rest and change the
// widget's id) becomes "# #".
void netplay_label_text(const char* text, char* out, std::size_t out_size);

// The queries and actions the screens share; each answers the fallback the
// calling screen gives when the slot is missing.
std::int32_t netplay_query(const LauncherNetplayOps* ops, LauncherNetplaySlot slot, std::int32_t fallback);
void netplay_call(const LauncherNetplayOps* ops, LauncherNetplaySlot slot);
void netplay_call_text(const LauncherNetplayOps* ops, LauncherNetplaySlot slot, const char* text);
void netplay_call_int(const LauncherNetplayOps* ops, LauncherNetplaySlot slot, std::int32_t value);
// A returned text copied with netplay_returned_text; empty without the slot.
void netplay_ask_text(const LauncherNetplayOps* ops, LauncherNetplaySlot slot, char* out, std::size_t out_size);

// The most rows a list asks the service for in one frame, and the most
// chat lines a log shows (the newest): larger counts are the service's
// fault and are cut, never looped through.
inline constexpr std::int32_t kNetplayListLimit = 4096;
inline constexpr std::int32_t kNetplayChatLimit = 1000;

// Opens the popup while `wanted`, unless another popup holds this level: one
// modal at a time, the next one once it closes.
void netplay_open_popup(const char* name, bool wanted);

// Status and error texts, joining and connecting.
inline constexpr const char* kNetplayConnecting = "Connecting to lobby server…";
inline constexpr const char* kNetplayNoFreePort = "No free UDP port near 7778. Try again.";
inline constexpr const char* kNetplayNameRejected = "That name can't be used. Please pick another one.";
inline constexpr const char* kNetplayIncorrectPassword = "Incorrect password.";

// The status text a server error code gives (null for the codes that act
// otherwise: "name_rejected", "lobby_name_rejected"); "Lobby error: %s" for
// codes outside the table. `out` holds at least 160 bytes.
const char* netplay_server_error_text(LauncherModel* model, const LauncherNetplayOps* ops, const char* code, char* out,
                                      std::size_t out_size);
// Shows the service's last error once, then clears it at the service.
void show_server_error(LauncherModel* model, const LauncherNetplayOps* ops);
// The signed-in account's display name, else the settings player name.
const char* current_player_name(LauncherModel* model);
void connect_lobby_server(LauncherModel* model);
// Asks for the lobbies again: in LAN mode by browsing, else from the server.
void refresh_lobby_list(LauncherModel* model, const LauncherNetplayOps* ops);
void join_automatch_queue(LauncherModel* model, const AutomatchQueue* queue);
void join_selected_lobby(LauncherModel* model);
// After a join answered 0: the LAN state, host address and seat count.
void netplay_joined(LauncherModel* model, const NetplayLobby& lobby);
void send_blocked_ids(LauncherModel* model);
// Forgets what send_blocked_ids last sent (a test's fresh start).
void netplay_blocked_ids_reset();
void start_online(LauncherModel* model);

// Network settings and identity.
inline constexpr const char* kNetworkSettingsFile = "saves/netplay/network settings";
// Larger files are not read: the file holds three short lines.
inline constexpr std::uint64_t kNetworkSettingsLimit = 64 * 1024;
// 1 when the whole file reached its place.
int save_network_settings(LauncherModel* model);
// 1 when the file was read.
int load_network_settings(LauncherModel* model);
void refresh_local_addresses(LauncherModel* model);
void draw_room_network_panel(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops);
void draw_identity_panel(LauncherModel* model, const LauncherTheme& theme);

// Chooser (view 8) and the "Player Name" modal.
bool draw_choice_card(const LauncherTheme& theme, const char* id, const char* title, const char* description,
                      float width, bool highlight);
void draw_netplay_chooser(LauncherModel* model, const LauncherTheme& theme);
void draw_player_name_modal(LauncherModel* model, const LauncherTheme& theme);
// Forgets the chooser's sign-in waiting start (a test's fresh start).
void netplay_chooser_reset();
// The "Your display##netplay_view" combo (chooser and lobby list).
void draw_display_size_combo(LauncherModel* model);

// Lobby list (view 3), chat panel, player menu and the report modal.
struct NetplayChatTable {
    void* user;
    NetplayTextActionSlot send;
    NetplayIntSlot count;
    NetplayChatLineSlot line;
};
void draw_lobby_list(LauncherModel* model, const LauncherTheme& theme);
void draw_chat_panel(LauncherModel* model, const LauncherTheme& theme, const NetplayChatTable& table, const char* id,
                     const char* title, const char* empty_text, const char* hint, const char* failure_text,
                     char edit[256], std::int32_t* serial, std::uint8_t* refocus);
void draw_player_menu(LauncherModel* model, const LauncherTheme& theme, const char* account_id, const char* name,
                      const char* message_id);
void draw_report_modal(LauncherModel* model, const LauncherTheme& theme);
// Forgets the once-per-run start of the lobby list (a test's fresh start).
void netplay_lobby_list_reset();

// The footer row of the lobby list (view 3) from the footer's cursor row:
// the wide row from this width on, else the "Actions" menu.
inline constexpr float kNetplayFooterWideWidth = 708.0f;
void draw_netplay_footer(LauncherModel* model, const LauncherTheme& theme, float x, float y, float width);

// "Automatch" and "Match found".
void draw_automatch_modals(LauncherModel* model, const LauncherTheme& theme);

// The frame's netplay parts: the lobby rule before the header, the header's
// name button (views 3 and 8) and mods label (view 7), the sign-in page
// (view 9) and the four dialogs.
void netplay_lobby_follow(LauncherModel* model);
// The right edge `r` and top `y1` in the header's coordinates.
void draw_netplay_name_button(LauncherModel* model, float r, float y1);
void draw_lobby_mods_label(LauncherModel* model, const LauncherTheme& theme, float r, float y1);
void draw_sign_in_page(LauncherModel* model, const LauncherTheme& theme);
void draw_netplay_dialogs(LauncherModel* model, const LauncherTheme& theme);
// "Join Direct" is offered for a non-empty host and a port of digits only,
// 1 to 65535.
bool netplay_direct_target_valid(const char* host, const char* port);
// The lobby room's "settings window is in step" flag, cleared whenever the
// lobby rule moves the view.
extern bool g_settings_window_synced;
// Forgets the sign-in page's waiting start (a test's fresh start).
void netplay_frame_reset();

// Every netplay dialog and modal the frame draws, in their order.
void draw_netplay_frame_dialogs(LauncherModel* model, const LauncherTheme& theme);

}  // namespace corvantel
