/*
 * Plays a lobby service with scripted answers, so that tests can drive the lobby screens without a
 * network. full_table builds the table of function pointers and stores the FakeLobby's address in
 * its user field; the entries get that address back as their first argument and work on the fields
 * as they are at the moment of the call. A test can therefore change an answer between two frames.
 * Many calls also add a line to one shared list, in the order they came. The FakeLobby must stay
 * alive and in place as long as the table is used.
 */
#pragma once
// A lobby service for the lobby room's tests: it answers from the script its
// fields hold and records every call as a line ("move_member 1 3").
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/records/launcher_records.h"
#include "launcher/records/netplay_ops.h"
#include "launcher/ui/lobby_room.h"

namespace lobby_test {

using namespace corvantel;

// By default this is a connected host in a lobby of four seats with no members. Answers and state
// are independent: a granted move or seat request does not change `members`, so a test that wants
// the change edits the list itself.
struct FakeLobby {
    std::vector<NetplayMember> members;
    std::vector<NetplayModPlanEntry> plan;
    std::int32_t member_count_answer = -1;  // -1: the size of `members`
    std::int32_t is_host = 1;
    std::int32_t in_lobby = 1;
    std::int32_t seat_count = 4;
    std::int32_t has_spectators = 0;
    std::int32_t spectator_slots = 0;
    std::int32_t first_spectator = 0;
    std::int32_t host_may_spectate = 0;
    std::int32_t move_answer = 0;
    std::int32_t seat_answer = 0;
    std::int32_t swap_answer = 0;
    std::int32_t incoming = 0;
    std::string incoming_name;
    std::int32_t incoming_from = -1;
    std::int32_t swap_state = 0;
    std::int32_t start_answer = 0;
    // Separate from launch.pending: this is the table's own flag, cleared by launch_taken, while
    // `launch` is copied out as it stands.
    std::int32_t launch_pending = 0;
    NetplayLaunch launch{};
    std::int32_t get_launch_answer = 1;
    std::int32_t missing_mods = 0;
    std::int32_t create_answer = 0;
    std::int32_t connected = 1;
    std::int32_t name_rejected = 0;
    std::string created_address;
    std::vector<std::string> calls;

    void record(const std::string& line) { calls.push_back(line); }
    // The line must match whole, arguments included, so "set_input_delay" does not find
    // "set_input_delay 4".
    bool called(const std::string& line) const {
        for (const std::string& c : calls)
            if (c == line) return true;
        return false;
    }
    // Counts calls whatever their arguments. A number at the end of the prefix also matches longer
    // ones: "member_info 1" counts "member_info 10".
    int count_prefix(const std::string& prefix) const {
        int n = 0;
        for (const std::string& c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0) ++n;
        return n;
    }
};

inline FakeLobby& fake(void* user) { return *static_cast<FakeLobby*>(user); }

// Turns a typed function into the table's common slot type. The compiler no longer checks the
// signature after this cast, so a lambda passed here must have exactly the signature that the
// caller casts back to. The plus sign before a lambda makes it a plain function pointer, which the
// cast needs.
template <typename Fn>
LauncherNetplaySlot slot(Fn fn) {
    return reinterpret_cast<LauncherNetplaySlot>(fn);
}

inline NetplayMember member(std::int32_t slot_number, const char* name, bool local = false, bool host = false,
                            std::int32_t ping = 20) {
    NetplayMember m;
    // Zeroed first, so the name keeps its NUL after a copy of at most size - 1 bytes and the
    // fields not set here are 0.
    std::memset(&m, 0, sizeof m);
    m.slot = slot_number;
    std::strncpy(m.name, name, sizeof m.name - 1);
    m.is_local = local ? 1 : 0;
    m.is_host = host ? 1 : 0;
    m.ping_ms = ping;
    m.ready = 1;
    return m;
}

inline NetplayMember spectator(std::int32_t slot_number, const char* name, bool local = false, bool host = false) {
    NetplayMember m = member(slot_number, name, local, host);
    m.is_spectator = 1;
    return m;
}

// Every slot the lobby pages use, answering from `f`.
inline LauncherNetplayOps full_table(FakeLobby* f) {
    LauncherNetplayOps ops{};
    ops.user = f;
    ops.poll = slot(+[](void* u) { fake(u).record("poll"); });
    ops.in_lobby = slot(+[](void* u) -> std::int32_t { return fake(u).in_lobby; });
    ops.is_host = slot(+[](void* u) -> std::int32_t { return fake(u).is_host; });
    ops.member_count = slot(+[](void* u) -> std::int32_t {
        FakeLobby& l = fake(u);
        // A value other than -1 lets the count disagree with the list, for instance to make the
        // caller ask for an index that member_info refuses.
        return l.member_count_answer == -1 ? static_cast<std::int32_t>(l.members.size()) : l.member_count_answer;
    });
    ops.member_info = slot(+[](void* u, std::int32_t i, NetplayMember* out) -> std::int32_t {
        FakeLobby& l = fake(u);
        // Recorded before the range check, so requests for a bad index show up too. Such a request
        // returns 0 and leaves the caller's record untouched.
        fake(u).record("member_info " + std::to_string(i));
        if (i < 0 || i >= static_cast<std::int32_t>(l.members.size())) return 0;
        *out = l.members[static_cast<std::size_t>(i)];
        return 1;
    });
    ops.move_member = slot(+[](void* u, std::int32_t a, std::int32_t b) -> std::int32_t {
        fake(u).record("move_member " + std::to_string(a) + " " + std::to_string(b));
        return fake(u).move_answer;
    });
    ops.kick_member = slot(+[](void* u, std::int32_t s) { fake(u).record("kick_member " + std::to_string(s)); });
    ops.seat_count = slot(+[](void* u) -> std::int32_t { return fake(u).seat_count; });
    ops.request_seat = slot(+[](void* u, std::int32_t s) -> std::int32_t {
        fake(u).record("request_seat " + std::to_string(s));
        return fake(u).seat_answer;
    });
    ops.request_swap = slot(+[](void* u, std::int32_t s) -> std::int32_t {
        fake(u).record("request_swap " + std::to_string(s));
        return fake(u).swap_answer;
    });
    ops.incoming_swap = slot(+[](void* u, char* name, std::int32_t size, std::int32_t* from) -> std::int32_t {
        FakeLobby& l = fake(u);
        if (l.incoming == 0) return 0;
        // When the name has `size` bytes or more, strncpy writes no NUL, so the caller has to end
        // the text itself.
        std::strncpy(name, l.incoming_name.c_str(), static_cast<std::size_t>(size));  // may fill it whole
        *from = l.incoming_from;
        return 1;
    });
    ops.answer_swap = slot(+[](void* u, std::int32_t a) {
        fake(u).record("answer_swap " + std::to_string(a));
        fake(u).incoming = 0;
    });
    ops.swap_state = slot(+[](void* u) -> std::int32_t { return fake(u).swap_state; });
    ops.clear_swap_state = slot(+[](void* u) {
        fake(u).record("clear_swap_state");
        fake(u).swap_state = 0;
    });
    ops.has_spectator_table = slot(+[](void* u) -> std::int32_t { return fake(u).has_spectators; });
    ops.spectator_slot_count = slot(+[](void* u) -> std::int32_t { return fake(u).spectator_slots; });
    ops.first_spectator_slot = slot(+[](void* u, std::int32_t) -> std::int32_t { return fake(u).first_spectator; });
    ops.host_may_spectate = slot(+[](void* u) -> std::int32_t { return fake(u).host_may_spectate; });
    ops.set_can_play = slot(+[](void* u, std::uint8_t v) { fake(u).record("set_can_play " + std::to_string(v)); });
    ops.launch_pending = slot(+[](void* u) -> std::int32_t { return fake(u).launch_pending; });
    // This entry and get_launch are assigned without the cast, so the compiler checks their
    // signatures against the table.
    ops.launch_taken = +[](void* u) {
        fake(u).record("launch_taken");
        fake(u).launch_pending = 0;
    };
    // The record is copied even when the answer is 0, so the caller must go by the return value.
    ops.get_launch = +[](void* u, NetplayLaunch* out) -> std::int32_t {
        *out = fake(u).launch;
        return fake(u).get_launch_answer;
    };
    ops.set_rollback_enabled =
        slot(+[](void* u, std::uint8_t v) { fake(u).record("set_rollback_enabled " + std::to_string(v)); });
    ops.set_input_delay =
        slot(+[](void* u, std::int32_t v) { fake(u).record("set_input_delay " + std::to_string(v)); });
    ops.set_input_prediction =
        slot(+[](void* u, std::int32_t v) { fake(u).record("set_input_prediction " + std::to_string(v)); });
    ops.set_mods_ready = slot(+[](void* u, std::int32_t v) { fake(u).record("set_mods_ready " + std::to_string(v)); });
    ops.missing_mod_count = slot(+[](void* u) -> std::int32_t { return fake(u).missing_mods; });
    ops.start_match = slot(+[](void* u, LauncherSettings*) -> std::int32_t {
        fake(u).record("start_match");
        return fake(u).start_answer;
    });
    ops.leave_lobby = slot(+[](void* u, std::int32_t) { fake(u).record("leave_lobby"); });
    ops.is_connected = slot(+[](void* u) -> std::int32_t { return fake(u).connected; });
    ops.name_rejected = slot(+[](void* u, const char*) -> std::int32_t { return fake(u).name_rejected; });
    // The address is kept apart as well, so a test can parse the port from it without taking the
    // recorded line to pieces.
    ops.create_lobby = slot(+[](void* u, const char* name, const char* address, const char*, LauncherSettings*,
                                std::int32_t lan, std::int32_t players) -> std::int32_t {
        fake(u).created_address = address;
        fake(u).record(std::string("create_lobby ") + name + " " + address + " " + std::to_string(lan) + " " +
                       std::to_string(players));
        return fake(u).create_answer;
    });
    ops.mod_plan_count = slot(+[](void* u) -> std::int32_t { return static_cast<std::int32_t>(fake(u).plan.size()); });
    ops.mod_plan_entry = slot(+[](void* u, std::int32_t i, NetplayModPlanEntry* out) -> std::int32_t {
        FakeLobby& l = fake(u);
        if (i < 0 || i >= static_cast<std::int32_t>(l.plan.size())) return 0;
        *out = l.plan[static_cast<std::size_t>(i)];
        return 1;
    });
    return ops;
}

}  // namespace lobby_test
