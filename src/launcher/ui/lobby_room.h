#pragma once
// The netplay lobby room: its member and mod-plan records as the lobby
// service fills them, the snapshot the room and its action bar read each
// frame, the seat tables' rows, the mod plan lists, the action bar with the
// match start and the Host Lobby dialog. Every text a peer controls (names,
// lobby names, mod plan texts) is drawn as plain text only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "launcher/records/netplay_ops.h"
#include "launcher/ui/mod_pages.h"

struct LauncherModOps;

namespace corvantel {

struct LauncherModel;
struct LauncherTheme;

// One member as `member_info` fills it; 424 bytes, zeroed before each call.
struct NetplayMember {
    std::int32_t slot;  // seat 0..7, or a spectator slot from first_spectator_slot
    char name[64];      // empty: the seat is open
    char account_id[40];
    std::int32_t ready;
    std::int32_t is_host;
    std::int32_t ping_ms;  // negative: not measured
    std::int32_t is_local;
    std::int32_t bios_reported;
    std::int32_t has_scph1001;
    std::int32_t uses_openbios;
    std::int32_t is_spectator;
    std::int32_t memcard_capable;
    std::int32_t memcard_present;
    std::int32_t memcard_offered;
    char country[4];
    std::int32_t mods_reported;
    std::int32_t missing_mods;
    std::int32_t missing_files;
    char file_requests[256];  // "package/feature" items separated by ";"
};
static_assert(sizeof(NetplayMember) == 424);
static_assert(offsetof(NetplayMember, name) == 4);
static_assert(offsetof(NetplayMember, account_id) == 68);
static_assert(offsetof(NetplayMember, ready) == 108);
static_assert(offsetof(NetplayMember, is_spectator) == 136);
static_assert(offsetof(NetplayMember, country) == 152);
static_assert(offsetof(NetplayMember, mods_reported) == 156);
static_assert(offsetof(NetplayMember, file_requests) == 168);

// One mod of the lobby's plan as `mod_plan_entry` fills it; 680 bytes.
struct NetplayModPlanEntry {
    char id[96];
    char version[32];
    char name[64];
    std::int32_t installed;
    char state_text[96];  // "image" in it: the mod targets another dump
    std::int32_t built_in;
    std::int32_t unused;
    char host_runs[192];  // lines separated by "\n"
    char features[188];   // feature ids separated by ","
};
static_assert(sizeof(NetplayModPlanEntry) == 680);
static_assert(offsetof(NetplayModPlanEntry, installed) == 192);
static_assert(offsetof(NetplayModPlanEntry, state_text) == 196);
static_assert(offsetof(NetplayModPlanEntry, host_runs) == 300);
static_assert(offsetof(NetplayModPlanEntry, features) == 492);

// The room as read this frame.
struct LobbySnapshot {
    NetplayMember seats[8];
    bool seat_occupied[8];
    NetplayMember spectators[4];
    bool spectator_occupied[4];
    std::int32_t seat_count;
    std::int32_t spectator_count;
    std::int32_t first_spectator_slot;
    std::int32_t seated;
    std::int32_t waiting_count;
    char waiting_names[160];
    std::int32_t needs_files_count;
    char needs_files_text[256];
    std::int32_t own_files_count;
    char own_files_text[160];
    bool cannot_play;
    bool i_am_host;
    bool psx_link;
};

// One seat table: the players' or the spectators'.
struct LobbyTable {
    const NetplayMember* members;
    const bool* occupied;
    std::int32_t rows;
    std::int32_t first_slot;
    bool spectator;
    const char* prefix;  // "P" or "S"
};

// The drag-and-drop payload type of a seat row: a 4-byte slot id.
inline constexpr const char* kLobbyMemberPayload = "NETPLAY_MEMBER_SLOT";
// The most members, plan entries and resources of one feature read from a
// service's counts; a larger or negative count is clipped.
inline constexpr std::int32_t kLobbyMemberLimit = 64;
inline constexpr std::int32_t kLobbyPlanLimit = 256;
inline constexpr std::int32_t kLobbyResourceLimit = 64;
// The normal hover delay of the room's tooltips, in seconds.
inline constexpr float kLobbyHoverDelay = 0.40f;

void draw_lobby_room(LauncherModel* model, const LauncherTheme& theme);
void read_lobby_snapshot(LauncherModel* model, const LauncherNetplayOps* ops, LobbySnapshot* out);
void draw_lobby_member_row(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops,
                           const LobbyTable& table, int row, const LobbyTable* tables, int table_count, bool i_am_host,
                           float line_height);
// What a drop of slot `dropped` on row `row` of `table` does (moves, requests
// or a message in netplay_status); also the row's drop target.
void lobby_apply_drop(LauncherModel* model, const LauncherNetplayOps* ops, const LobbyTable& table, int row,
                      const LobbyTable* tables, int table_count, bool i_am_host, std::int32_t dropped);

// Mod plan lists.
std::vector<LobbyModResource> collect_lobby_mod_resources(LauncherModel* model, const LauncherNetplayOps* ops);
std::string describe_mod_requests(LauncherModel* model, const char* requests);
void collect_mod_request_labels(const ::LauncherModOps* mod_ops, std::vector<std::string>& labels,
                                const std::string& item);
void draw_lobby_mods_dialog(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops,
                            bool i_am_host, bool cannot_play);

// Action bar and match start.
void draw_lobby_action_bar(LauncherModel* model, const LauncherTheme& theme, float x, float y, float width);
void draw_lobby_settings_dialog(LauncherModel* model, const LauncherTheme& theme, const LauncherNetplayOps* ops,
                                bool i_am_host);
void accept_netplay_launch(LauncherModel* model);
void lobby_start_match(LauncherModel* model, const LauncherNetplayOps* ops);
// The automatic input delay for the highest remote ping, and the prediction
// window for a delay, as the match start applies them.
std::int32_t lobby_auto_input_delay(bool rollback, std::int32_t max_ping_ms);
std::int32_t lobby_auto_input_prediction(std::int32_t input_delay);

// Host Lobby dialog.
void draw_host_lobby_dialog(LauncherModel* model, const LauncherTheme& theme);
// "Create Lobby" is enabled for a port of digits within 1..65535 and a
// usable address.
bool host_lobby_port_valid(const char* port);
// What "Create Lobby" does; the dialog's error text after it.
void host_lobby_create(LauncherModel* model);
const char* host_lobby_error();

// The memory-card mode offered for slot 1's card: 0 with that card off, the
// port's mode while the settings' switch and the port allow it, else 1.
std::int32_t lobby_card_mode(const LauncherModel* model);

// The room's process-wide state, for a fresh start (tests, a new window).
struct LobbyRoomState {
    double decline_until = 0;
    bool rom_prompt_dismissed = false;
    char swap_name[64] = {};
    std::int32_t swap_from = -1;
};
LobbyRoomState& lobby_room_state();
void lobby_room_reset();

// A text field a peer filled, cleaned in place by netplay_text's rule.
void lobby_clean_text(char* field, std::size_t size, bool keep_newlines = false);
// Appends `text` to `buffer` (capacity `size` with the NUL), cut on a whole
// UTF-8 character.
void lobby_append_text(char* buffer, std::size_t size, const char* text);

}  // namespace corvantel
