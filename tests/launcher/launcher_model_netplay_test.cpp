// The model start-up asks a port's lobby service for the player's name, the
// seats and a session already held; a recording stand-in service shows which
// slots are called, in which order, with what, and what lands in the model.
#include <gmock/gmock.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "launcher/profiles/launcher_model_init.h"
#include "launcher/records/launcher_records.h"
#include "launcher/records/netplay_ops.h"

namespace corvantel {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Each slot function below logs its name and arguments in calls, then answers from the field it
// reads, so one StandIn is both the script and the record of a start-up. A test sets the answers,
// wraps the object with table_for, runs launcher_model_init and compares the log, where order
// counts.
struct StandIn {
    std::vector<std::string> calls;
    const char* display_name = "Ringo";
    const char* handle = "ringo@lobby";
    std::int32_t suggested = 0;
    // Answers set_max_players. In the rows below 0 clears the model's readiness, while -1, 1 and 3
    // leave it at 1.
    std::int32_t fits = -1;
    std::int32_t connected = 0;
    std::int32_t rollback = 0;
    std::int32_t size = 0;
};

// The cast holds only because table_for stores a StandIn pointer in user; a table with any other
// user must not reach these functions.
StandIn& of(void* user) { return *static_cast<StandIn*>(user); }

const char* display_name(void* user) {
    of(user).calls.push_back("account_display_name");
    return of(user).display_name;
}
const char* handle(void* user) {
    of(user).calls.push_back("account_handle");
    return of(user).handle;
}
// Both arguments go into the log, so "suggest_seat_count 0 4" proves that the start-up passed lan
// 0 and the config's player limit of 4, not just that it called.
std::int32_t suggest(void* user, std::int32_t lan, std::int32_t limit) {
    of(user).calls.push_back("suggest_seat_count " + std::to_string(lan) + " " + std::to_string(limit));
    return of(user).suggested;
}
std::int32_t max_players(void* user, std::int32_t n) {
    of(user).calls.push_back("set_max_players " + std::to_string(n));
    return of(user).fits;
}
std::int32_t connected(void* user) {
    of(user).calls.push_back("is_connected");
    return of(user).connected;
}
std::int32_t rollback(void* user) {
    of(user).calls.push_back("rollback_enabled");
    return of(user).rollback;
}
std::int32_t seats(void* user) {
    of(user).calls.push_back("seat_count");
    return of(user).size;
}

template <typename Fn>
LauncherNetplaySlot slot(Fn fn) {
    // The cast drops the signature, so the compiler can't notice when a function here no longer
    // matches what the start-up casts back to; such a call would be undefined. Change both sides
    // together.
    return reinterpret_cast<LauncherNetplaySlot>(fn);
}

LauncherNetplayOps table_for(StandIn* service) {
    // The braces null every slot before some are filled, so a slot added to the struct later stays
    // empty here instead of holding garbage.
    LauncherNetplayOps ops{};
    // The returned table keeps a bare pointer, so the StandIn must outlive each use of the table.
    ops.user = service;
    ops.account_display_name = slot(&display_name);
    ops.account_handle = slot(&handle);
    ops.suggest_seat_count = slot(&suggest);
    ops.set_max_players = slot(&max_players);
    ops.is_connected = slot(&connected);
    ops.rollback_enabled = slot(&rollback);
    ops.seat_count = slot(&seats);
    return ops;
}

// The activity callback has no user pointer, so its record has to be global. Tests that read it
// clear it first, or entries from an earlier case would be counted.
std::vector<std::string> g_activity;
void activity(std::int32_t active, std::int32_t view) {
    g_activity.push_back(std::to_string(active) + " " + std::to_string(view));
}

// A four-player console whose port offers netplay through the given table.
LauncherLaunchConfig netplay_config(const LauncherNetplayOps* ops) {
    LauncherLaunchConfig c{};
    c.console_name = "SEGA GENESIS";
    c.player_limit = 4;
    c.netplay_offered = 1;
    // Only the address is kept: the table must stay alive while the start-up runs, which is why
    // the tests hold it in a local variable.
    c.netplay_ops = ops;
    c.netplay_activity = activity;
    return c;
}

TEST(LauncherModelNetplayTest, SeatsAndNamesComeFromTheServiceInOrder) {
    struct Case {
        const char* name;
        std::int32_t offered;
        const char* stored_name;
        std::int32_t suggested;
        std::int32_t fits;
        std::vector<std::string> calls;
        std::int32_t seats;
        std::uint8_t ready;
        const char* player_name;
    };
    // The seat count comes from the suggestion: 6 is taken as it is, 12 is cut to 8, and 0 or 1
    // falls back to the player limit of 4. The result is then handed to set_max_players, even when
    // netplay isn't offered and no suggestion was asked for.
    const Case cases[] = {
        {"the service's suggestion wins",
         1,
         "",
         6,
         0,
         {"account_display_name", "account_handle", "suggest_seat_count 0 4", "set_max_players 6"},
         6,
         0,
         "Ringo"},
        {"a suggestion of one falls back to the players; no opinion keeps ready",
         1,
         "",
         1,
         -1,
         {"account_display_name", "account_handle", "suggest_seat_count 0 4", "set_max_players 4"},
         4,
         1,
         "Ringo"},
        {"a suggestion above eight is capped",
         1,
         "",
         12,
         3,
         {"account_display_name", "account_handle", "suggest_seat_count 0 4", "set_max_players 8"},
         8,
         1,
         "Ringo"},
        {"a stored name is kept and the service is not asked for one",
         1,
         "Paul",
         0,
         1,
         {"account_handle", "suggest_seat_count 0 4", "set_max_players 4"},
         4,
         1,
         "Paul"},
        {"without netplay offered no suggestion is asked",
         0,
         "",
         6,
         0,
         {"account_display_name", "account_handle", "set_max_players 4"},
         4,
         0,
         "Ringo"},
    };
    for (const Case& k : cases) {
        StandIn service;
        service.suggested = k.suggested;
        service.fits = k.fits;
        const LauncherNetplayOps ops = table_for(&service);
        LauncherLaunchConfig c = netplay_config(&ops);
        c.netplay_offered = k.offered;
        LauncherSettings stored{};
        // The bounded copy keeps the terminator inside the buffer. An empty stored name is what
        // makes the start-up ask the service for one.
        std::snprintf(stored.player_name, sizeof(stored.player_name), "%s", k.stored_name);
        // make_unique zeroes the model, so what the checks find was put there by the start-up.
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), &stored, &c, nullptr);
        // The whole list is compared, so an extra, missing or reordered call fails the row.
        EXPECT_THAT(service.calls, ElementsAreArray(k.calls)) << k.name;
        EXPECT_EQ(m->netplay_seats, k.seats) << k.name;
        EXPECT_EQ(m->netplay_ready, k.ready) << k.name;
        EXPECT_STREQ(m->settings.player_name, k.player_name) << k.name;
        // The nickname and the lobby name follow whichever player name won: a stored "Paul" gives
        // "Paul's Lobby" although the service would have answered "Ringo".
        EXPECT_STREQ(m->netplay_nickname, k.player_name) << k.name;
        EXPECT_EQ(std::string(m->lobby_name), std::string(k.player_name) + "'s Lobby") << k.name;
        EXPECT_STREQ(m->netplay_account, "ringo@lobby") << k.name;
        EXPECT_EQ(m->view, kLauncherViewDashboard) << k.name;
    }
}

TEST(LauncherModelNetplayTest, LongNamesAreCutToTheirBuffers) {
    const std::string name(100, 'n');
    const std::string account(300, 'a');
    StandIn service;
    service.display_name = name.c_str();
    service.handle = account.c_str();
    const LauncherNetplayOps ops = table_for(&service);
    const LauncherLaunchConfig c = netplay_config(&ops);
    auto m = std::make_unique<LauncherModel>();
    // Without stored settings there is no name to keep, so the service's long one is used.
    launcher_model_init(m.get(), nullptr, &c, nullptr);
    // The 100-character name is cut to 63 and the 300-character account to 255, leaving room for a
    // terminator in buffers of 64 and 256 bytes.
    EXPECT_EQ(std::string(m->settings.player_name), name.substr(0, 63));
    EXPECT_EQ(std::string(m->netplay_nickname), name.substr(0, 63));
    EXPECT_EQ(std::string(m->netplay_account), account.substr(0, 255));
    // The lobby name is made from the cut name: 63 characters and the 8 of "'s Lobby" make 71, so
    // it fits whole under the limit of 95.
    EXPECT_EQ(std::string(m->lobby_name), (name.substr(0, 63) + "'s Lobby").substr(0, 95));
}

TEST(LauncherModelNetplayTest, AutostartJoinsOnlyASessionTheServiceHolds) {
    struct Case {
        const char* name;
        std::int32_t connected;
        std::int32_t rollback;
        std::int32_t size;
        std::vector<std::string> tail;  // the calls after the seat check
        const char* code;
        std::uint8_t ready;
        std::int32_t lobby_size;
    };
    // Readiness stands at 1 after the seat check, as fits is -1. A held session then replaces it
    // with the rollback answer, 0 in the first row. Without a session the size of 4 is never asked
    // for, and the lobby size is 6.
    const Case cases[] = {
        {"a held session gives the code, readiness and size",
         1,
         0,
         4,
         {"is_connected", "rollback_enabled", "seat_count"},
         "JOIN-42",
         0,
         4},
        {"a size below two becomes six", 1, 1, 1, {"is_connected", "rollback_enabled", "seat_count"}, "JOIN-42", 1, 6},
        {"without a session only the page opens", 0, 0, 4, {"is_connected"}, "", 1, 6},
    };
    for (const Case& k : cases) {
        StandIn service;
        service.connected = k.connected;
        service.rollback = k.rollback;
        service.size = k.size;
        const LauncherNetplayOps ops = table_for(&service);
        LauncherLaunchConfig c = netplay_config(&ops);
        c.netplay_autostart = 1;
        c.netplay_autostart_text = "JOIN-42";
        g_activity.clear();
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &c, nullptr);
        // The seat check comes before the session is looked at, so these four calls open each row;
        // the suggestion of 0 turns into 4 seats.
        std::vector<std::string> expected = {"account_display_name", "account_handle", "suggest_seat_count 0 4",
                                             "set_max_players 4"};
        expected.insert(expected.end(), k.tail.begin(), k.tail.end());
        EXPECT_THAT(service.calls, ElementsAreArray(expected)) << k.name;
        // Exactly one notice, active 1 with view 3, is sent, whether or not a session is held.
        EXPECT_THAT(g_activity, ElementsAre("1 3")) << k.name;
        EXPECT_EQ(m->view, kLauncherViewNetplay) << k.name;
        EXPECT_EQ(m->netplay_activity_on, 1) << k.name;
        EXPECT_STREQ(m->netplay_autostart_text, k.code) << k.name;
        EXPECT_EQ(m->netplay_ready, k.ready) << k.name;
        EXPECT_EQ(m->lobby_size, k.lobby_size) << k.name;
    }
}

TEST(LauncherModelNetplayTest, AutostartWithoutNetplayOfferedStaysOnTheDashboard) {
    StandIn service;
    // A session is held on purpose, so it must be the missing offer that stops the autostart, not
    // a missing session.
    service.connected = 1;
    const LauncherNetplayOps ops = table_for(&service);
    LauncherLaunchConfig c = netplay_config(&ops);
    c.netplay_offered = 0;
    c.netplay_autostart = 1;
    c.netplay_autostart_text = "JOIN-42";
    g_activity.clear();
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &c, nullptr);
    EXPECT_TRUE(g_activity.empty());
    EXPECT_EQ(m->view, kLauncherViewDashboard);
    EXPECT_STREQ(m->netplay_autostart_text, "");
    EXPECT_THAT(service.calls, ::testing::Not(::testing::Contains("is_connected")));
}

TEST(LauncherModelNetplayTest, ATableWithEmptySlotsIsNeverCalledThrough) {
    LauncherNetplayOps ops{};  // every slot empty
    LauncherLaunchConfig c = netplay_config(&ops);
    // Autostart is asked for so that the session slots come into play too, not just those for
    // names and seats.
    c.netplay_autostart = 1;
    c.netplay_autostart_text = "JOIN-42";
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &c, nullptr);
    // With nobody to ask, the seats are the player limit of 4 and readiness stays at 1.
    EXPECT_EQ(m->netplay_seats, 4);
    EXPECT_EQ(m->netplay_ready, 1);
    EXPECT_STREQ(m->netplay_account, "");
    EXPECT_STREQ(m->lobby_name, "");
    // The join code is taken over only for a session the service confirms, and an empty
    // is_connected slot can't confirm one.
    EXPECT_STREQ(m->netplay_autostart_text, "");
    EXPECT_EQ(m->lobby_size, 6);
    EXPECT_EQ(m->netplay_count, 10);
}

TEST(LauncherModelNetplayTest, PatternCountsNeedTheirList) {
    const char* const patterns[] = {"*.gba", "*.agb"};
    struct Case {
        const char* name;
        const char* const* list;
        std::int32_t count;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"a list with its count", patterns, 2, 2},
        {"a count without a list", nullptr, 3, 0},
        {"a list with no count", patterns, 0, 0},
        {"a negative count", patterns, -2, 0},
    };
    for (const Case& k : cases) {
        LauncherLaunchConfig c{};
        c.console_name = "GAME BOY ADVANCE";
        c.file_patterns = k.list;
        c.file_pattern_count = k.count;
        c.file_filter = "Game images";
        c.bios_patterns = k.list;
        c.bios_pattern_count = k.count;
        c.bios_filter = "BIOS images";
        auto m = std::make_unique<LauncherModel>();
        launcher_model_init(m.get(), nullptr, &c, nullptr);
        EXPECT_EQ(m->file_pattern_count, k.expected) << k.name;
        EXPECT_EQ(m->bios_pattern_count, k.expected) << k.name;
        // This compares addresses: the model points at the caller's list and keeps the pointer
        // even where the count drops to 0. The list must therefore outlive the model, and readers
        // must go by the count.
        EXPECT_EQ(m->file_patterns, k.list) << k.name;
        EXPECT_STREQ(m->bios_filter, "BIOS images") << k.name;
    }
}

}  // namespace
}  // namespace corvantel
