#pragma once
// The records a lobby service fills for the netplay screens, and the forms
// of the table slots that fill them. Every record is zeroed by the caller
// before the call; the service writes its texts NUL-terminated, but the
// screens never rely on it (see netplay_text).
#include <cstddef>
#include <cstdint>

namespace corvantel {

// One of this machine's addresses (local_address).
struct NetplayAddress {
    char address[64];
    char label[64];
};
static_assert(sizeof(NetplayAddress) == 128);

// One lobby of the lobby list (lobby_info). An id that begins "lan:" is a
// LAN or Direct IP lobby; the rest is its host and port joined by ':'.
struct NetplayLobby {
    char id[40];
    char name[160];
    std::uint32_t players;
    std::uint32_t max_players;
    std::int32_t locked;
    std::int32_t ping_ms;    // negative: unknown
    std::int32_t link_kind;  // 1: PSX-Link
    char country[4];
    std::int32_t spectators_enabled;
    std::int32_t spectator_max;
    std::uint32_t spectators;
    std::uint32_t ping_estimated;
};
static_assert(sizeof(NetplayLobby) == 240);
static_assert(offsetof(NetplayLobby, players) == 200);
static_assert(offsetof(NetplayLobby, country) == 220);
static_assert(offsetof(NetplayLobby, ping_estimated) == 236);

// One player on the lobby server for this game (online_player).
struct NetplayOnlinePlayer {
    char name[64];
    char account_id[40];
    char country[4];
    char lobby_name[64];
    std::int32_t in_lobby;
    std::int32_t hosting;
    std::int32_t is_self;
};
static_assert(sizeof(NetplayOnlinePlayer) == 184);
static_assert(offsetof(NetplayOnlinePlayer, in_lobby) == 172);

// One chat line (server_chat_line, lobby_chat_line).
struct NetplayChatLine {
    char sender[64];
    char message_id[40];
    char account_id[40];
    char text[256];
    std::int32_t is_self;
    std::int32_t is_notice;
    std::int32_t serial;  // grows with each new line
};
static_assert(sizeof(NetplayChatLine) == 412);
static_assert(offsetof(NetplayChatLine, text) == 144);
static_assert(offsetof(NetplayChatLine, serial) == 408);

// One automatch queue (automatch_queue).
struct AutomatchQueue {
    char id[48];
    char label[64];
    char description[128];
    char release[48];
    std::int32_t reserved;
};
static_assert(sizeof(AutomatchQueue) == 292);
static_assert(offsetof(AutomatchQueue, release) == 240);

// The pairing an automatch queue offers (match_info).
struct MatchOffer {
    char opponent[64];
    char handle[64];
    char country[4];
    char queue[64];
    std::int32_t ping_ms;  // negative: unknown
    std::int32_t seconds_left;
};
static_assert(sizeof(MatchOffer) == 204);
static_assert(offsetof(MatchOffer, ping_ms) == 196);

// The forms of the slots the netplay screens call. A port stores its
// function cast to LauncherNetplaySlot; the screens cast it back to the form
// named here. Actions answer 0 for success, queries non-zero for yes.
using NetplayVoidSlot = void (*)(void* user);         // poll, request_lobbies, clear_error, sign_out
using NetplayIntSlot = std::int32_t (*)(void* user);  // queries and counts
using NetplayTextSlot = const char* (*)(void* user);  // lobby_server_url, account texts, notes
using NetplaySetTextSlot = void (*)(void* user,
                                    const char* text);  // set_lobby_server_url, set_player_name, set_blocked_ids
using NetplayTextActionSlot = std::int32_t (*)(void* user,
                                               const char* text);  // chat sends, name_rejected, set_display_name
using NetplaySetIntSlot = void (*)(void* user,
                                   std::int32_t value);  // set_browse_mode, switch_a, switch_b, answer_match
using NetplayFillTextSlot = std::int32_t (*)(void* user, char* out,
                                             std::int32_t size);  // lan_address, public_address, relay_description
using NetplayLobbyInfoSlot = std::int32_t (*)(void* user, std::int32_t index, NetplayLobby* out);
using NetplayJoinLobbySlot = std::int32_t (*)(void* user, const NetplayLobby* lobby, const char* password,
                                              const char* bind_address);
using NetplayLocalAddressSlot = std::int32_t (*)(void* user, std::int32_t index, NetplayAddress* out);
using NetplayOnlinePlayerSlot = std::int32_t (*)(void* user, std::int32_t index, NetplayOnlinePlayer* out);
using NetplayChatLineSlot = std::int32_t (*)(void* user, std::int32_t index, NetplayChatLine* out);
using NetplayQueueSlot = std::int32_t (*)(void* user, std::int32_t index, AutomatchQueue* out);
using NetplayJoinQueueSlot = std::int32_t (*)(void* user, const AutomatchQueue* queue);
using NetplayMatchInfoSlot = std::int32_t (*)(void* user, MatchOffer* out);
using NetplayReportSlot = std::int32_t (*)(void* user, const char* const* message_ids, std::int32_t count,
                                           const char* reason, const char* note);

}  // namespace corvantel
