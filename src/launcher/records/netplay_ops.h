#pragma once
// The table through which the netplay screens reach a lobby service. A
// console port that offers netplay passes one in its launch description;
// this game passes none, so only the launch-record hand-over and the model
// start-up read it.
#include <cstddef>
#include <cstdint>

namespace corvantel {

// The 248-byte record of a negotiated match. The launcher reads only the
// pending word, the seat and the session id.
struct NetplayLaunch {
    std::uint32_t pending;  // non-zero: a match is to be launched
    std::int32_t seat;
    std::uint8_t body_a[132];
    std::uint32_t session_id;  // at byte 140
    std::uint8_t body_b[104];
};
static_assert(sizeof(NetplayLaunch) == 248);
static_assert(offsetof(NetplayLaunch, session_id) == 140);

// A slot whose arguments the screens that call it define; every slot may be
// null and is tested before a call.
using LauncherNetplaySlot = void (*)();

// The forms of the slots the model start-up calls; a port stores its function
// cast to LauncherNetplaySlot and the caller casts it back to the same form.
using LauncherNetplayTextSlot = const char* (*)(void* user);    // account_display_name, account_handle
using LauncherNetplayQuerySlot = std::int32_t (*)(void* user);  // is_connected, rollback_enabled, seat_count
using LauncherNetplaySeatsSlot = std::int32_t (*)(void* user, std::int32_t lan, std::int32_t player_limit);
using LauncherNetplayPlayersSlot = std::int32_t (*)(void* user, std::int32_t players);  // set_max_players

struct LauncherNetplayOps {
    void* user;
    LauncherNetplaySlot lobby_server_url;
    LauncherNetplaySlot set_lobby_server_url;
    LauncherNetplaySlot connect;
    LauncherNetplaySlot is_connected;
    LauncherNetplaySlot poll;
    LauncherNetplaySlot set_player_name;
    LauncherNetplaySlot request_lobbies;
    LauncherNetplaySlot lobby_count;
    LauncherNetplaySlot lobby_info;
    LauncherNetplaySlot lan_address;
    LauncherNetplaySlot public_address;
    LauncherNetplaySlot create_lobby;
    LauncherNetplaySlot join_lobby;
    LauncherNetplaySlot leave_lobby;
    LauncherNetplaySlot in_lobby;
    LauncherNetplaySlot is_host;
    LauncherNetplaySlot member_count;
    LauncherNetplaySlot member_info;
    LauncherNetplaySlot move_member;
    LauncherNetplaySlot set_mods_ready;
    LauncherNetplaySlot start_match;
    LauncherNetplaySlot launch_pending;
    void (*launch_taken)(void* user);
    std::int32_t (*get_launch)(void* user, NetplayLaunch* out);
    LauncherNetplaySlot local_address;
    LauncherNetplaySlot kick_member;
    const char* (*last_error)(void* user);
    LauncherNetplaySlot clear_error;
    LauncherNetplaySlot input_delay;
    LauncherNetplaySlot set_input_delay;
    LauncherNetplaySlot seat_count;
    LauncherNetplaySlot rollback_enabled;
    LauncherNetplaySlot set_rollback_enabled;
    LauncherNetplaySlot input_prediction;
    LauncherNetplaySlot set_input_prediction;
    LauncherNetplaySlot multitap_analog;
    LauncherNetplaySlot set_multitap_analog;
    LauncherNetplaySlot is_connecting;
    LauncherNetplaySlot cancel_mod_download;
    LauncherNetplaySlot mod_download_progress;
    LauncherNetplaySlot mod_transfer_error;
    LauncherNetplaySlot psx_link_available;
    LauncherNetplaySlot lobby_kind;
    LauncherNetplaySlot set_lobby_kind;
    LauncherNetplaySlot mods_changed;
    LauncherNetplaySlot mod_plan_count;
    LauncherNetplaySlot mod_plan_entry;
    LauncherNetplaySlot missing_mod_count;
    LauncherNetplaySlot download_missing_mods;
    LauncherNetplaySlot can_download_mods;
    LauncherNetplaySlot download_mod;
    LauncherNetplaySlot mod_download_state;
    LauncherNetplaySlot request_seat;
    LauncherNetplaySlot request_swap;
    LauncherNetplaySlot incoming_swap;
    LauncherNetplaySlot answer_swap;
    LauncherNetplaySlot swap_state;
    LauncherNetplaySlot clear_swap_state;
    LauncherNetplaySlot spectators_allowed;
    LauncherNetplaySlot set_spectators_allowed;
    LauncherNetplaySlot has_spectator_table;
    LauncherNetplaySlot spectator_slot_count;
    LauncherNetplaySlot first_spectator_slot;
    LauncherNetplaySlot set_memcard_offer;
    LauncherNetplaySlot guest_memcards_allowed;
    LauncherNetplaySlot set_guest_memcards_allowed;
    LauncherNetplaySlot lobby_chat_send;
    LauncherNetplaySlot lobby_chat_count;
    LauncherNetplaySlot lobby_chat_line;
    LauncherNetplaySlot host_may_spectate;
    LauncherNetplaySlot online_player_count;
    LauncherNetplaySlot online_player;
    LauncherNetplaySlot server_chat_send;
    LauncherNetplaySlot server_chat_count;
    LauncherNetplaySlot server_chat_line;
    LauncherNetplaySlot name_rejected;
    LauncherNetplaySlot sign_in_offered;
    LauncherNetplaySlot start_sign_in;
    LauncherNetplaySlot sign_in_state;
    LauncherNetplaySlot account_display_name;
    LauncherNetplaySlot account_handle;
    LauncherNetplaySlot sign_in_error;
    LauncherNetplaySlot sign_out;
    LauncherNetplaySlot set_display_name;
    LauncherNetplaySlot report_message;
    LauncherNetplaySlot set_blocked_ids;
    LauncherNetplaySlot set_browse_mode;
    LauncherNetplaySlot automatch_offered;
    LauncherNetplaySlot automatch_queue_count;
    LauncherNetplaySlot automatch_queue;
    LauncherNetplaySlot join_automatch;
    LauncherNetplaySlot leave_automatch;
    LauncherNetplaySlot match_state;
    LauncherNetplaySlot automatch_queued_seconds;
    LauncherNetplaySlot automatch_waiting_count;
    LauncherNetplaySlot match_info;
    LauncherNetplaySlot answer_match;
    LauncherNetplaySlot matchmaking_note;
    LauncherNetplaySlot connection_type_count;
    LauncherNetplaySlot connection_type;
    LauncherNetplaySlot current_connection_type;
    LauncherNetplaySlot set_connection_type;
    LauncherNetplaySlot suggest_seat_count;
    LauncherNetplaySlot set_max_players;
    std::int32_t (*accept_launch_record)(void* user, const char* record, char* reason, std::size_t reason_size);
    LauncherNetplaySlot switch_b;
    LauncherNetplaySlot relay_description;
    LauncherNetplaySlot set_can_play;
    LauncherNetplaySlot relay_flag;
    LauncherNetplaySlot switch_a;
};

}  // namespace corvantel
