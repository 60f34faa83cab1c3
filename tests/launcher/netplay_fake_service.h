/*
 * Builds a scripted implementation of the netplay slot table, so that UI code can be driven
 * through table() and judged by what it asked for. The constructor stores the object's address in
 * ops.user and points the slots at captureless lambdas, which get that address back as their first
 * argument and reach the answers and logs through it. A test sets the answer fields, runs the
 * code, then reads calls, sent, blocked or the join_ fields. Plain state queries such as
 * is_connected leave no entry in calls. The helpers at the end build records whose text fields may
 * lack a terminator.
 */
#pragma once
// A stand-in lobby service for the netplay screens: every slot records its
// call (name and arguments) and answers from the script the test fills in.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/records/launcher_records.h"
#include "launcher/records/netplay_ops.h"
#include "launcher/records/netplay_records.h"

namespace corvantel::test {

// Keep an instance at one address while its table is in use: ops.user holds the address taken in
// the constructor, so the table inside a copy would still lead to the original object.
struct FakeService {
    // In call order. An entry is either a bare slot name or the name with its arguments in
    // brackets, such as "set_browse_mode(1)".
    std::vector<std::string> calls;
    // Answers.
    std::string server_url = "https://lobby.example";
    // Handed out as they stand. The connect slot logs its call but leaves both flags alone, so a
    // test that wants a connection to come about sets them itself.
    std::int32_t connected = 0;
    std::int32_t connecting = 0;
    std::string error;  // last_error; cleared by clear_error
    std::string note;   // matchmaking_note
    std::int32_t relay = 0;
    std::vector<NetplayLobby> lobbies;
    // Any other value is reported as it is, even when it disagrees with the list: with 5 here and
    // two lobbies, lobby_count says 5 while lobby_info returns 0 for indexes 2 to 4.
    std::int32_t lobby_count_answer = -1;  // -1: lobbies.size()
    std::int32_t join_answer = 0;
    // The join_ strings are outputs, written by join_lobby. A null password or bind address is
    // stored as "(null)", which keeps it apart from an empty one.
    std::string join_password;
    std::string join_bind;
    std::string join_id;
    std::int32_t in_lobby_answer = 0;
    std::vector<NetplayAddress> addresses;
    std::string lan;
    // Independent of the text: with 0 here the lan_address slot still writes lan into the caller's
    // buffer and then reports failure.
    std::int32_t lan_answer = 1;
    std::string public_ip;
    std::int32_t public_answer = 1;
    std::vector<NetplayOnlinePlayer> players;
    std::vector<NetplayChatLine> chat;
    std::int32_t chat_count_answer = -1;
    std::int32_t send_answer = 0;
    // Chat texts passed to server_chat_send land here and not in calls, so
    // called("server_chat_send") stays false.
    std::vector<std::string> sent;
    std::int32_t rejected = 0;
    std::int32_t offered = 1;
    std::int32_t sign_in = 0;
    std::int32_t start_sign_in_answer = 0;
    std::string display_name;
    std::string handle;
    std::string sign_in_error;
    std::int32_t display_name_answer = 0;
    std::int32_t report_answer = 0;
    std::string blocked;
    std::vector<AutomatchQueue> queues;
    std::int32_t queue_count_answer = -1;
    std::int32_t automatch_answer = 0;
    std::int32_t match = 0;
    bool has_offer = false;
    MatchOffer offer{};
    std::int32_t launch = 0;
    NetplayLaunch launch_record{};  // what get_launch fills

    LauncherNetplayOps ops{};
    FakeService();
    const LauncherNetplayOps* table() const { return &ops; }
    // True for an exact entry or for the name followed by an opening bracket. "set_browse_mode"
    // and "set_browse_mode(1)" both match the entry "set_browse_mode(1)", while "set_browse" does
    // not.
    bool called(const std::string& name) const {
        for (const std::string& c : calls)
            if (c == name || c.rfind(name + "(", 0) == 0) return true;
        return false;
    }
    int count(const std::string& name) const {
        int n = 0;
        for (const std::string& c : calls) n += (c == name || c.rfind(name + "(", 0) == 0) ? 1 : 0;
        return n;
    }
};

namespace fake_detail {
inline FakeService& of(void* user) { return *static_cast<FakeService*>(user); }
inline std::string text(const char* t) { return t != nullptr ? t : "(null)"; }
// F has to be a function pointer, hence the unary plus before each lambda. The cast drops the
// signature and the compiler can no longer check it, so parameter and return types must match what
// the caller casts the slot back to.
template <typename F>
LauncherNetplaySlot slot(F f) {
    return reinterpret_cast<LauncherNetplaySlot>(f);
}
}  // namespace fake_detail

inline FakeService::FakeService() {
    using namespace fake_detail;
    ops.user = this;
    ops.lobby_server_url = slot(+[](void* u) -> const char* {
        of(u).calls.push_back("lobby_server_url");
        // The pointer leads into the string member, so it holds until that string is next changed
        // or the service is destroyed. The other text slots answer the same way.
        return of(u).server_url.c_str();
    });
    ops.set_lobby_server_url =
        slot(+[](void* u, const char* t) { of(u).calls.push_back("set_lobby_server_url(" + text(t) + ")"); });
    ops.connect = slot(+[](void* u) -> std::int32_t {
        of(u).calls.push_back("connect");
        return 0;
    });
    ops.is_connected = slot(+[](void* u) -> std::int32_t { return of(u).connected; });
    ops.is_connecting = slot(+[](void* u) -> std::int32_t { return of(u).connecting; });
    ops.poll = slot(+[](void* u) { of(u).calls.push_back("poll"); });
    ops.set_player_name =
        slot(+[](void* u, const char* t) { of(u).calls.push_back("set_player_name(" + text(t) + ")"); });
    ops.request_lobbies = slot(+[](void* u) { of(u).calls.push_back("request_lobbies"); });
    ops.lobby_count = slot(+[](void* u) -> std::int32_t {
        return of(u).lobby_count_answer != -1 ? of(u).lobby_count_answer
                                              : static_cast<std::int32_t>(of(u).lobbies.size());
    });
    ops.lobby_info = slot(+[](void* u, std::int32_t i, NetplayLobby* out) -> std::int32_t {
        // An index outside the list returns 0 and leaves *out untouched. The other indexed slots
        // follow the same rule.
        if (i < 0 || i >= static_cast<std::int32_t>(of(u).lobbies.size())) return 0;
        *out = of(u).lobbies[static_cast<std::size_t>(i)];
        return 1;
    });
    ops.lan_address = slot(+[](void* u, char* out, std::int32_t size) -> std::int32_t {
        // A text that does not fit is cut and still terminated: size 4 with "abcdef" writes "abc".
        // The size must not be negative, since the cast would turn it into a huge one.
        std::snprintf(out, static_cast<std::size_t>(size), "%s", of(u).lan.c_str());
        return of(u).lan_answer;
    });
    ops.public_address = slot(+[](void* u, char* out, std::int32_t size) -> std::int32_t {
        of(u).calls.push_back("public_address");
        std::snprintf(out, static_cast<std::size_t>(size), "%s", of(u).public_ip.c_str());
        return of(u).public_answer;
    });
    ops.join_lobby = slot(+[](void* u, const NetplayLobby* l, const char* pw, const char* bind) -> std::int32_t {
        of(u).calls.push_back("join_lobby");
        // The id may fill its array without a terminator, so the length is bounded by the array.
        // The arguments go to the join_ fields and calls gets the bare name.
        of(u).join_id.assign(l->id, strnlen(l->id, sizeof l->id));
        of(u).join_password = text(pw);
        of(u).join_bind = text(bind);
        return of(u).join_answer;
    });
    ops.in_lobby = slot(+[](void* u) -> std::int32_t { return of(u).in_lobby_answer; });
    ops.local_address = slot(+[](void* u, std::int32_t i, NetplayAddress* out) -> std::int32_t {
        if (i < 0 || i >= static_cast<std::int32_t>(of(u).addresses.size())) return 0;
        *out = of(u).addresses[static_cast<std::size_t>(i)];
        return 1;
    });
    // Assigned without slot() because this member has a typed function pointer, as get_launch and
    // launch_taken do; here the compiler checks the signature.
    ops.last_error = +[](void* u) -> const char* { return of(u).error.c_str(); };
    ops.clear_error = slot(+[](void* u) {
        of(u).calls.push_back("clear_error");
        of(u).error.clear();
    });
    ops.relay_flag = slot(+[](void* u) -> std::int32_t { return of(u).relay; });
    ops.matchmaking_note = slot(+[](void* u) -> const char* { return of(u).note.c_str(); });
    ops.online_player_count =
        slot(+[](void* u) -> std::int32_t { return static_cast<std::int32_t>(of(u).players.size()); });
    ops.online_player = slot(+[](void* u, std::int32_t i, NetplayOnlinePlayer* out) -> std::int32_t {
        if (i < 0 || i >= static_cast<std::int32_t>(of(u).players.size())) return 0;
        *out = of(u).players[static_cast<std::size_t>(i)];
        return 1;
    });
    ops.server_chat_send = slot(+[](void* u, const char* t) -> std::int32_t {
        of(u).sent.push_back(text(t));
        return of(u).send_answer;
    });
    ops.server_chat_count = slot(+[](void* u) -> std::int32_t {
        return of(u).chat_count_answer != -1 ? of(u).chat_count_answer : static_cast<std::int32_t>(of(u).chat.size());
    });
    ops.server_chat_line = slot(+[](void* u, std::int32_t i, NetplayChatLine* out) -> std::int32_t {
        if (i < 0 || i >= static_cast<std::int32_t>(of(u).chat.size())) return 0;
        *out = of(u).chat[static_cast<std::size_t>(i)];
        return 1;
    });
    ops.name_rejected = slot(+[](void* u, const char* t) -> std::int32_t {
        of(u).calls.push_back("name_rejected(" + text(t) + ")");
        return of(u).rejected;
    });
    ops.sign_in_offered = slot(+[](void* u) -> std::int32_t { return of(u).offered; });
    ops.start_sign_in = slot(+[](void* u) -> std::int32_t {
        of(u).calls.push_back("start_sign_in");
        return of(u).start_sign_in_answer;
    });
    ops.sign_in_state = slot(+[](void* u) -> std::int32_t { return of(u).sign_in; });
    ops.account_display_name = slot(+[](void* u) -> const char* { return of(u).display_name.c_str(); });
    ops.account_handle = slot(+[](void* u) -> const char* { return of(u).handle.c_str(); });
    ops.sign_in_error = slot(+[](void* u) -> const char* { return of(u).sign_in_error.c_str(); });
    ops.sign_out = slot(+[](void* u) { of(u).calls.push_back("sign_out"); });
    ops.set_display_name = slot(+[](void* u, const char* t) -> std::int32_t {
        of(u).calls.push_back("set_display_name(" + text(t) + ")");
        return of(u).display_name_answer;
    });
    ops.report_message = slot(
        +[](void* u, const char* const* ids, std::int32_t n, const char* reason, const char* note) -> std::int32_t {
            // Logs the first id and the count, not the whole list. Ids "a" and "b" with reason
            // "spam" and a null note give "report_message(a,2,spam,(null))"; with n at 0 ids is
            // not read and the first part is "(null)".
            of(u).calls.push_back("report_message(" + text(n > 0 ? ids[0] : nullptr) + "," + std::to_string(n) + "," +
                                  text(reason) + "," + text(note) + ")");
            return of(u).report_answer;
        });
    ops.set_blocked_ids = slot(+[](void* u, const char* t) {
        of(u).calls.push_back("set_blocked_ids(" + text(t) + ")");
        of(u).blocked = text(t);
    });
    ops.set_browse_mode =
        slot(+[](void* u, std::int32_t v) { of(u).calls.push_back("set_browse_mode(" + std::to_string(v) + ")"); });
    ops.automatch_queue_count = slot(+[](void* u) -> std::int32_t {
        return of(u).queue_count_answer != -1 ? of(u).queue_count_answer
                                              : static_cast<std::int32_t>(of(u).queues.size());
    });
    ops.automatch_queue = slot(+[](void* u, std::int32_t i, AutomatchQueue* out) -> std::int32_t {
        if (i < 0 || i >= static_cast<std::int32_t>(of(u).queues.size())) return 0;
        *out = of(u).queues[static_cast<std::size_t>(i)];
        return 1;
    });
    ops.join_automatch = slot(+[](void* u, const AutomatchQueue* q) -> std::int32_t {
        // The id is bounded like the lobby id. A zeroed queue has an empty id and logs
        // "join_automatch()".
        of(u).calls.push_back("join_automatch(" + std::string(q->id, strnlen(q->id, sizeof q->id)) + ")");
        return of(u).automatch_answer;
    });
    ops.match_state = slot(+[](void* u) -> std::int32_t { return of(u).match; });
    ops.match_info = slot(+[](void* u, MatchOffer* out) -> std::int32_t {
        if (!of(u).has_offer) return 0;
        *out = of(u).offer;
        return 1;
    });
    ops.answer_match =
        slot(+[](void* u, std::int32_t v) { of(u).calls.push_back("answer_match(" + std::to_string(v) + ")"); });
    ops.switch_a = slot(+[](void* u, std::int32_t v) { of(u).calls.push_back("switch_a(" + std::to_string(v) + ")"); });
    ops.switch_b = slot(+[](void* u, std::int32_t v) { of(u).calls.push_back("switch_b(" + std::to_string(v) + ")"); });
    ops.launch_pending = slot(+[](void* u) -> std::int32_t { return of(u).launch; });
    // Succeeds whatever launch holds, so a caller has to ask launch_pending to learn whether a
    // launch is waiting.
    ops.get_launch = +[](void* u, NetplayLaunch* out) -> std::int32_t {
        *out = of(u).launch_record;
        return 1;
    };
    ops.launch_taken = +[](void* u) {
        of(u).calls.push_back("launch_taken");
        // Acknowledging the launch makes launch_pending answer 0 from here on, so a caller that
        // polls it sees one launch once.
        of(u).launch = 0;
    };
}

// Fills a fixed text field whole, with no terminator inside the record.
template <std::size_t N>
void fill_field(char (&field)[N], char c) {
    std::memset(field, c, N);
}
// Zeroes the field first, then copies at most N characters. With N = 4, "ab" is padded with two
// zeros, while "abcd" fills the field and leaves no terminator. The text must not be null.
template <std::size_t N>
void set_field(char (&field)[N], const char* text) {
    std::memset(field, 0, N);
    std::memcpy(field, text, std::min(N, std::strlen(text)));
}

// Fields without a parameter stay zero. By default the lobby is unlocked with a ping of 20.
inline NetplayLobby lobby(const char* id, const char* name, std::uint32_t players, std::uint32_t max, int locked = 0,
                          int ping = 20) {
    NetplayLobby l{};
    set_field(l.id, id);
    set_field(l.name, name);
    l.players = players;
    l.max_players = max;
    l.locked = locked;
    l.ping_ms = ping;
    return l;
}

}  // namespace corvantel::test
