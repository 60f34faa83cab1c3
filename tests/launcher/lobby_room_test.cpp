// The netplay lobby room against a recording lobby service: the snapshot it
// reads from scripted members, seat moves by real drags in a headless ImGui,
// the seat-swap answer, the mod plan labels and what a hostile service's
// records do to it.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "imgui_driver.h"
#include "launcher/mods/mod_ops_words.h"
#include "launcher/profiles/console_profiles.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/lobby_room.h"
#include "lobby_fake_table.h"
#include "mods/launcher_ops/launcher_mod_ops.h"

namespace {

using namespace corvantel;
using lobby_test::FakeLobby;
using lobby_test::member;
using lobby_test::spectator;

// A model in a LAN lobby that uses the given table. It stores the pointer, so the table must
// outlive the model; tests also change the table through it between frames.
std::unique_ptr<LauncherModel> lobby_model(const LauncherNetplayOps* ops) {
    auto m = std::make_unique<LauncherModel>();
    m->netplay_enabled = 1;
    m->netplay_ops = ops;
    m->lan_lobby = 1;
    return m;
}

// Whether the bytes are whole UTF-8 characters (python's strict decoder
// would accept them).
bool valid_utf8(const std::string& s) {
    // Steps from character to character; i stands on a lead byte at the start of each round.
    for (std::size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes; 14 after a
        // shift by 4 means three, and 30 after a shift by 3 means four. A stray continuation byte
        // matches none of these and gives 0.
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A character that runs past the end fails too, which is what catches a name clipped in
        // the middle of a character.
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

TEST(LobbySnapshotTest, ScriptedMembersFillSeatsAndSpectatorSlots) {
    FakeLobby f;
    f.seat_count = 12;  // more than the room can show
    f.has_spectators = 1;
    f.spectator_slots = 9;
    f.first_spectator = 8;
    // Ten records, of which three end up in view. Slots 9 and -3 are outside the eight seats, slot
    // 2 comes twice, slot 1 has an empty name, and spectator slots 12 and 7 lie just outside 8 to
    // 11.
    f.members = {member(0, "Ann", true, true),
                 member(9, "Far"),
                 member(-3, "Neg"),
                 member(2, "Old"),
                 member(2, "New"),
                 member(1, ""),
                 spectator(8, "Sam"),
                 spectator(12, "Out"),
                 spectator(7, "Low"),
                 spectator(11, "Zed")};
    const LauncherNetplayOps ops = lobby_test::full_table(&f);
    auto model = lobby_model(&ops);
    LobbySnapshot s;
    read_lobby_snapshot(model.get(), &ops, &s);
    // The room shows 8 seats at most, but the model's cache keeps the service's own number, 12.
    EXPECT_EQ(s.seat_count, 8);
    EXPECT_EQ(model->lobby_seat_count, 12);
    EXPECT_TRUE(s.i_am_host);
    EXPECT_STREQ(s.seats[0].name, "Ann");
    EXPECT_STREQ(s.seats[2].name, "New");  // the later record of a slot wins
    // A record with an empty name does not occupy its seat.
    EXPECT_FALSE(s.seat_occupied[1]);
    for (int i = 3; i < 8; ++i) EXPECT_FALSE(s.seat_occupied[i]) << i;
    // Ann and New: the second record for slot 2 replaces the first and is not counted again.
    EXPECT_EQ(s.seated, 2);
    // This is the number of spectator slots shown, not of people: the 9 offered are cut to 4,
    // although just Sam and Zed are there.
    EXPECT_EQ(s.spectator_count, 4);
    EXPECT_EQ(s.first_spectator_slot, 8);
    EXPECT_STREQ(s.spectators[0].name, "Sam");
    // The index is the slot less the first spectator slot: 11 - 8 = 3.
    EXPECT_STREQ(s.spectators[3].name, "Zed");
    EXPECT_FALSE(s.spectator_occupied[1]);
    EXPECT_FALSE(s.spectator_occupied[2]);
    // Each record is read exactly once, including those that are then dropped.
    EXPECT_EQ(f.count_prefix("member_info"), 10);
}

TEST(LobbySnapshotTest, SeatCountFallsBackToTheCacheThenTheLocalLimit) {
    // One source of the seat count per case: the service's answer, the model's cache or the game's
    // player limit, with the seats shown and the cache left behind.
    struct Case {
        const char* name;
        std::int32_t answer;  // -1: no seat_count slot
        std::int32_t cache;
        std::int32_t player_limit;
        std::int32_t seats;
        std::int32_t cache_after;
    };
    // An answer of 2 or more wins and is cached; 1 is ignored and the cached 5 stands. With
    // neither an answer nor a cache the player limit is used, raised from 1 to 2 for a
    // single-player game, and the cache stays 0. A cache of 40 shows 8 seats but is not rewritten.
    const Case cases[] = {
        {"answer", 3, 0, 0, 3, 3},          {"answer 1 ignored", 1, 5, 0, 5, 5}, {"no slot, cache", -1, 6, 0, 6, 6},
        {"no slot, limit", -1, 0, 4, 4, 0}, {"single player", -1, 0, 1, 2, 0},   {"huge cache", -1, 40, 0, 8, 40},
    };
    for (const Case& k : cases) {
        FakeLobby f;
        f.seat_count = k.answer;
        LauncherNetplayOps ops = lobby_test::full_table(&f);
        if (k.answer < 0) ops.seat_count = nullptr;
        auto model = lobby_model(&ops);
        model->lobby_seat_count = k.cache;
        model->player_limit = k.player_limit;
        LobbySnapshot s;
        read_lobby_snapshot(model.get(), &ops, &s);
        EXPECT_EQ(s.seat_count, k.seats) << k.name;
        EXPECT_EQ(model->lobby_seat_count, k.cache_after) << k.name;
    }
}

TEST(LobbySnapshotTest, WaitingAndNeedsFilesListsSkipTheHostAndThisMachine) {
    FakeLobby f;
    f.seat_count = 6;
    // Bea waits because she is not ready, Cid because a mod is missing. Dee lacks files, which
    // puts her on the other list and not on this one.
    NetplayMember bea = member(1, "Bea");
    bea.ready = 0;
    NetplayMember cid = member(2, "Cid");
    cid.mods_reported = 1;
    cid.missing_mods = 1;
    NetplayMember dee = member(3, "Dee");
    dee.mods_reported = 1;
    dee.missing_files = 2;
    // The same request twice, an empty item and an item without a slash: this must shrink to a
    // single label.
    std::strcpy(dee.file_requests, "pack/intro;;nofeature;pack/intro");
    NetplayMember me = member(4, "Me", true);
    me.mods_reported = 1;
    me.missing_files = 1;
    std::strcpy(me.file_requests, "pack/other");
    // The host is not ready and "Me" lacks a file, yet neither may appear in a list, since both
    // lists name the other players the room is waiting for.
    NetplayMember host = member(0, "Host", false, true);
    host.ready = 0;
    f.members = {host, bea, cid, dee, me};
    const LauncherNetplayOps ops = lobby_test::full_table(&f);
    auto model = lobby_model(&ops);
    LobbySnapshot s;
    read_lobby_snapshot(model.get(), &ops, &s);
    EXPECT_EQ(s.waiting_count, 2);
    EXPECT_STREQ(s.waiting_names, "Bea, Cid");
    EXPECT_EQ(s.needs_files_count, 1);
    // Without a mod table a request's label is its feature id, once.
    EXPECT_STREQ(s.needs_files_text, "Dee (intro)");
    EXPECT_TRUE(s.cannot_play);
}

// Records filled to their last byte, bytes that are not UTF-8, control
// characters, counts out of range and seats outside the room.
TEST(LobbySnapshotTest, HostileRecordsAreClippedAndNeverReadPastTheirEnd) {
    FakeLobby f;
    f.seat_count = 8;
    NetplayMember full;
    // Fills the texts to their last byte, so no field has a terminator. The same bytes land in the
    // numbers, so the ones that place the member and set its state are given real values
    // afterwards.
    std::memset(&full, 'A', sizeof full);
    full.slot = 1;
    full.is_spectator = 0;
    full.is_host = 0;
    full.ready = 0;
    full.mods_reported = 0;
    NetplayMember odd = member(2, "");
    // Holds a lead byte followed by "(", two control characters and a four-byte character cut
    // after its second byte. The expected text shows U+FFFD for each invalid byte and a space for
    // each control character, with the "(" kept.
    std::strcpy(odd.name, "Bad\xC3(\x01name\x1B[31m\xF0\x9F");
    NetplayMember wide = member(3, "");
    std::string e_acute;
    // Forty two-byte characters are 80 bytes, more than the name field holds. With room for 63
    // bytes of text the limit falls inside a pair, so the reader has to drop the half character.
    for (int i = 0; i < 40; ++i) e_acute += "\xC3\xA9";
    std::memcpy(wide.name, e_acute.data(), sizeof wide.name);  // cut inside a character, no NUL
    wide.ready = 0;
    NetplayMember w4 = wide;
    w4.slot = 4;
    NetplayMember w5 = wide;
    w5.slot = 5;
    f.members = {full, odd, wide, w4, w5};
    LauncherNetplayOps ops = lobby_test::full_table(&f);
    auto model = lobby_model(&ops);
    LobbySnapshot s;
    read_lobby_snapshot(model.get(), &ops, &s);
    // One less than the size of each field: the last byte is given up for the terminator.
    EXPECT_EQ(std::strlen(s.seats[1].name), 63u);
    EXPECT_EQ(std::strlen(s.seats[1].file_requests), 255u);
    EXPECT_EQ(std::strlen(s.seats[1].country), 3u);
    // The same rule as every other peer text: invalid bytes as U+FFFD.
    EXPECT_STREQ(s.seats[2].name, "Bad\xEF\xBF\xBD( name [31m\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_TRUE(valid_utf8(s.seats[3].name));
    // Four long names together must still end inside the joined text, and the cut there may not
    // split a character either.
    EXPECT_LT(std::strlen(s.waiting_names), sizeof s.waiting_names);
    EXPECT_TRUE(valid_utf8(s.waiting_names)) << s.waiting_names;
    EXPECT_EQ(s.waiting_count, 4);  // every seat but the ready one

    // A member count the service claims, and how many records may be asked for because of it.
    struct Count {
        std::int32_t answer;
        int calls;
    };
    // The smallest int is written as a subtraction because 2147483648 does not fit an int.
    // Negative counts read nothing. For 1 << 30 the limit bounds the loop, and one existing member
    // does not end it early.
    for (const Count& k : {Count{-5, 0}, Count{-2147483647 - 1, 0}, Count{1 << 30, kLobbyMemberLimit}}) {
        FakeLobby g;
        g.member_count_answer = k.answer;
        g.members = {member(0, "One")};
        const LauncherNetplayOps table = lobby_test::full_table(&g);
        auto m = lobby_model(&table);
        read_lobby_snapshot(m.get(), &table, &s);
        EXPECT_EQ(g.count_prefix("member_info"), k.calls) << k.answer;
    }
}

TEST(LobbySnapshotTest, AnEmptyTableGivesTwoOpenSeats) {
    // Every entry is null, so the read has to check each one before calling it and falls back to
    // the smallest room, two seats.
    LauncherNetplayOps ops{};
    auto model = lobby_model(&ops);
    LobbySnapshot s;
    read_lobby_snapshot(model.get(), &ops, &s);
    EXPECT_EQ(s.seat_count, 2);
    EXPECT_EQ(s.seated, 0);
    EXPECT_FALSE(s.i_am_host);
    EXPECT_EQ(s.spectator_count, 0);
}

// A mod table whose resource entries answer from a list per feature.
struct FakeMods {
    // Looked up with operator[], so asking for a feature that no test registered adds an empty
    // list and answers a count of 0.
    std::map<std::string, std::vector<QuenloLauncherCModPathResource>> resources;  // "package/feature"
};
FakeMods* g_mods = nullptr;

// The name serves as the id too. After the memset, copying at most size - 1 bytes keeps both texts
// terminated.
QuenloLauncherCModPathResource resource(const char* name, bool required, bool verified = false) {
    QuenloLauncherCModPathResource r;
    std::memset(&r, 0, sizeof r);
    std::strncpy(r.name, name, sizeof r.name - 1);
    std::strncpy(r.id, name, sizeof r.id - 1);
    r.required = required ? 1 : 0;
    r.verified = verified ? 1 : 0;
    return r;
}

// Builds a mod table with two entries, the resource count and the resource getter. Its user_data
// points at mods, which must therefore outlive the table.
LauncherModOps mod_table(FakeMods* mods) {
    g_mods = mods;
    LauncherModOps ops{};
    ops.user_data = mods;
    using Count = std::int32_t (*)(void*, const char*, const char*);
    using Get = std::int32_t (*)(void*, const char*, const char*, std::int32_t, QuenloLauncherCModPathResource*);
    const Count count = +[](void* u, const char* p, const char* f) -> std::int32_t {
        // The key joins package and feature as "pack/one", in the form the tests use to fill the
        // map.
        auto& list = static_cast<FakeMods*>(u)->resources[std::string(p) + "/" + f];
        return static_cast<std::int32_t>(list.size());
    };
    const Get get = +[](void* u, const char* p, const char* f, std::int32_t i,
                        QuenloLauncherCModPathResource* out) -> std::int32_t {
        auto& list = static_cast<FakeMods*>(u)->resources[std::string(p) + "/" + f];
        if (i < 0 || i >= static_cast<std::int32_t>(list.size())) return 0;
        *out = list[static_cast<std::size_t>(i)];
        return 1;
    };
    // The trailing part of the table has no typed members for these entries, so the bytes of each
    // function pointer are copied into its place. The reading side has to take them out with the
    // same two signatures.
    std::memcpy(&ops.trailing[kModOpsResourceCount], &count, sizeof count);
    std::memcpy(&ops.trailing[kModOpsGetResource], &get, sizeof get);
    return ops;
}

TEST(LobbyModPlanTest, RequestTextsGiveTheRequiredFileLabelsOfEachItem) {
    FakeMods mods;
    // The optional "Soundtrack" sits between two required files to show that it is skipped without
    // disturbing their order.
    mods.resources["a/b"] = {resource("Disc image", true), resource("Soundtrack", false), resource("BIOS", true)};
    mods.resources["a/none"] = {};
    mods.resources["x/y"] = {resource("BIOS", true)};
    const LauncherModOps table = mod_table(&mods);
    LauncherNetplayOps ops{};
    auto model = lobby_model(&ops);
    model->mod_ops = &table;
    struct Case {
        const char* requests;
        const char* labels;
    };
    // Labels keep the order in which they first appear. The last case shows that feature ids
    // standing in for unknown resources are also listed once.
    const Case cases[] = {
        {"a/b;;c", "Disc image, BIOS"},   // the empty item and the item without "/" give nothing
        {"", ""},                         //
        {";;;", ""},                      //
        {"a/none", "none"},               // no resources: the feature id
        {"a/b;x/y", "Disc image, BIOS"},  // one label for one name
        {"a/;x/y", "BIOS"},               // an item without a feature id gives nothing
        {"q/r;q/r;q/s", "r, s"},          //
    };
    for (const Case& k : cases) {
        EXPECT_EQ(describe_mod_requests(model.get(), k.requests), k.labels) << k.requests;
    }
}

// features is a comma-separated list of feature ids inside the package. As in resource(), zeroing
// first and copying at most size - 1 bytes keeps each text terminated.
NetplayModPlanEntry plan_entry(const char* id, const char* name, bool installed, const char* features) {
    NetplayModPlanEntry e;
    std::memset(&e, 0, sizeof e);
    std::strncpy(e.id, id, sizeof e.id - 1);
    std::strncpy(e.name, name, sizeof e.name - 1);
    e.installed = installed ? 1 : 0;
    std::strncpy(e.features, features, sizeof e.features - 1);
    return e;
}

TEST(LobbyModPlanTest, FilesToSelectAreListedOncePerName) {
    // Four of the five files must drop out: the voice pack is optional, the second "Other game
    // dump" repeats a name, "Done file" is already verified, and the package of "Never asked" is
    // not installed.
    FakeMods mods;
    mods.resources["pack/one"] = {resource("Other game dump", true), resource("Voice pack", false)};
    mods.resources["pack/two"] = {resource("Other game dump", true), resource("Done file", true, true)};
    mods.resources["gone/three"] = {resource("Never asked", true)};
    const LauncherModOps table = mod_table(&mods);
    FakeLobby f;
    // The empty item between the commas is skipped, and an entry without features asks for
    // nothing.
    f.plan = {plan_entry("pack", "Pack", true, "one,,two"), plan_entry("gone", "Gone", false, "three"),
              plan_entry("empty", "Empty", true, "")};
    const LauncherNetplayOps ops = lobby_test::full_table(&f);
    auto model = lobby_model(&ops);
    model->mod_ops = &table;
    const std::vector<LobbyModResource> list = collect_lobby_mod_resources(model.get(), &ops);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].package_id, "pack");
    // When two features need a file of the same name, the one listed first stays as its owner.
    EXPECT_EQ(list[0].feature_id, "one");
    EXPECT_STREQ(list[0].resource.name, "Other game dump");
    LobbySnapshot s;
    read_lobby_snapshot(model.get(), &ops, &s);
    // The snapshot gives the same single file, as a count and as text for the page.
    EXPECT_EQ(s.own_files_count, 1);
    EXPECT_STREQ(s.own_files_text, "Other game dump");
}

// The seat tables drawn the way the room draws them, in a driver whose
// pointer drags rows for real.
class LobbyDragTest : public ::testing::Test {
protected:
    void SetUp() override {
        lobby_room_reset();
        ops_ = lobby_test::full_table(&fake_);
        model_ = lobby_model(&ops_);
        theme_ = launcher_theme_for("gba");
        // Ann hosts in P1, Ben is in P2, P3 is open and Dan is in P4. Of the spectator slots 8 is
        // open and Eve has 9.
        players_[0] = member(0, "Ann", false, true);
        players_[1] = member(1, "Ben");
        players_[2] = member(2, "");
        players_[3] = member(3, "Dan");
        spectators_[0] = spectator(8, "");
        spectators_[1] = spectator(9, "Eve");
        // The tests of this fixture look at calls and status texts, not at drawn text, and the
        // sweep below draws thousands of frames.
        driver_.capture_text(false);
        driver_.set_body([this] { draw(); });
        driver_.frame();
        // Must follow the first members and the body: the sweep finds only what is drawn by then.
        map_items();
    }

    void draw() {
        // Occupancy follows the name on every frame, so an empty name is all it takes to open a
        // seat.
        for (int i = 0; i < 4; ++i) player_occupied_[i] = players_[i].name[0] != '\0';
        for (int i = 0; i < 2; ++i) spectator_occupied_[i] = spectators_[i].name[0] != '\0';
        // The numbers are the rows and the first slot, the letter is the caption's prefix. Row 2
        // of the players is slot 2 and reads "P3"; row 1 of the spectators is slot 9 and reads
        // "S2".
        tables_[0] = {players_, player_occupied_, 4, 0, false, "P"};
        tables_[1] = {spectators_, spectator_occupied_, 2, 8, true, "S"};
        // row_item() builds its ids from these names, so the two places have to change together.
        const char* ids[2] = {"t_players", "t_spec"};
        for (int t = 0; t < 2; ++t) {
            // ImGui wants EndTable only when BeginTable returned true, so a table that is clipped
            // away is skipped whole.
            if (!ImGui::BeginTable(ids[t], 6, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) continue;
            for (int c = 0; c < 6; ++c)
                ImGui::TableSetupColumn(c == 2 ? "Player" : "c",
                                        c == 2 ? ImGuiTableColumnFlags_WidthStretch : ImGuiTableColumnFlags_WidthFixed,
                                        c == 2 ? 0.0f : 50.0f);
            for (int row = 0; row < tables_[t].rows; ++row)
                draw_lobby_member_row(model_.get(), theme_, &ops_, tables_[t], row, tables_, 2, i_am_host_,
                                      ImGui::GetTextLineHeight());
            ImGui::EndTable();
        }
    }

    // The id ImGui gives an item of a row: the table's id seeds the pushed slot number, and the
    // label is hashed on that. It takes the room's slot, not the row, so the first spectator row
    // is 8.
    ImGuiID row_item(int table, std::int32_t slot, const char* label) const {
        const ImGuiID table_id = quenlo_test::ImGuiDriver::id_in("##launcher", table == 0 ? "t_players" : "t_spec");
        const ImGuiID seed = ImHashData(&slot, sizeof slot, table_id);
        return ImHashStr(label, 0, seed);
    }

    // One sweep of the pointer: where each handle and row can be hovered.
    void map_items() {
        ImGuiIO& io = ImGui::GetIO();
        // 70 rows of 59 points, so 4130 frames. Steps of 6 down and 12 across have to be finer
        // than the smallest handle or button for it to be found.
        for (float y = 2; y < 420; y += 6) {
            for (float x = 3; x < 700; x += 12) {
                io.MousePos = ImVec2(x, y);
                driver_.frame();
                const ImGuiID id = ImGui::GetCurrentContext()->HoveredId;
                // Keeps the first point that hit an item. The map describes the layout at the time
                // of the sweep, so a test that adds an item clears it and sweeps again.
                if (id != 0 && where_.find(id) == where_.end()) where_[id] = ImVec2(x, y);
            }
        }
        // Parks the pointer off the window so that nothing is hovered when the test begins.
        io.MousePos = ImVec2(-100, -100);
        driver_.frame();
    }

    ImVec2 at(ImGuiID id) const {
        auto it = where_.find(id);
        // (-1, -1) means the sweep never hovered the item. Tests use this to show that a button
        // does not exist as well as to stop before clicking nowhere.
        return it == where_.end() ? ImVec2(-1, -1) : it->second;
    }

    // Presses on the dragged row's handle, moves to the target row and lets go.
    void drag(int from_table, std::int32_t from_slot, int to_table, std::int32_t to_slot) {
        const ImVec2 a = at(row_item(from_table, from_slot, "##member_drag_handle"));
        const ImVec2 b = at(row_item(to_table, to_slot, "##member_row_drop"));
        // A failed ASSERT returns from drag() alone; the calling test goes on and reports its own
        // checks too.
        ASSERT_GE(a.x, 0) << "handle of " << from_slot;
        ASSERT_GE(b.x, 0) << "row of " << to_slot;
        ImGuiIO& io = ImGui::GetIO();
        // One pointer state, one frame: ImGui compares each frame with the one before it, so no
        // stage of the drag may share a frame with another.
        auto step = [&](ImVec2 p, bool down) {
            io.MousePos = p;
            io.MouseDown[0] = down;
            driver_.frame();
        };
        step(a, false);
        step(a, false);
        step(a, true);
        // 3 across and 8 down is about 8.5 pixels, past ImGui's default drag threshold of 6. A
        // shorter move would still count as a click and pick nothing up.
        step(ImVec2(a.x + 3, a.y + 8), true);
        step(ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2), true);
        // Two frames over the target with the button held: ImGui delivers a payload on release
        // only if the target had already accepted it on the frame before.
        step(b, true);
        step(b, true);
        step(b, false);
        step(ImVec2(-100, -100), false);
    }

    FakeLobby fake_;
    LauncherNetplayOps ops_{};
    std::unique_ptr<LauncherModel> model_;
    LauncherTheme theme_{};
    NetplayMember players_[4];
    NetplayMember spectators_[2];
    bool player_occupied_[4] = {};
    bool spectator_occupied_[2] = {};
    LobbyTable tables_[2] = {};
    bool i_am_host_ = true;
    // Large enough for the sweep, which goes to 700 by 420.
    quenlo_test::ImGuiDriver driver_{ImVec2(720, 440)};
    // Item id to the first point where it was hovered.
    std::map<ImGuiID, ImVec2> where_;
};

TEST_F(LobbyDragTest, DropsFollowTheSeatRules) {
    struct Case {
        const char* name;
        bool host;      // this machine hosts
        int local_row;  // players row (0..3) or 10 + spectator row that is this machine
        int from_table;
        std::int32_t from;
        int to_table;
        std::int32_t to;
        std::int32_t host_may_spectate;
        bool swap_slot;
        // 0 accepts the request, and 1 stands for a refusal.
        std::int32_t answer;  // of the move, seat or swap request
        const char* call;     // expected call, or ""
        const char* status;   // expected netplay_status
    };
    // A host moves others with move_member but takes an open seat with request_seat, as a guest
    // does; a guest dropping on a taken seat asks for a swap. A move that would put the host among
    // the spectators needs the room's permission, even when it comes from a guest's swap. Without
    // the swap entry a taken seat gives no message, while a taken spectator slot does.
    const Case cases[] = {
        {"host moves a guest to an open seat", true, 0, 0, 1, 0, 2, 0, true, 0, "move_member 1 2", ""},
        {"host move refused", true, 0, 0, 1, 0, 2, 0, true, 1, "move_member 1 2", "Could not move Ben to P3."},
        {"host moves a guest to the spectators", true, 0, 0, 3, 1, 8, 0, true, 0, "move_member 3 8", ""},
        {"guest cannot drag another member", false, 1, 0, 3, 0, 2, 0, true, 0, "", ""},
        {"host into the spectators, allowed", true, 0, 0, 0, 1, 8, 1, true, 0, "move_member 0 8", ""},
        {"host into the spectators, refused", true, 0, 0, 0, 1, 8, 0, true, 0, "",
         "This room cannot run the match with the host in the spectator table."},
        {"host to an open seat", true, 0, 0, 0, 0, 2, 0, true, 0, "request_seat 2", ""},
        {"guest to an open seat, refused", false, 1, 0, 1, 0, 2, 0, true, 1, "request_seat 2",
         "Could not move to P3 (seat refused by the host)."},
        {"guest asks to swap", false, 1, 0, 1, 0, 3, 0, true, 0, "request_swap 3", ""},
        {"guest swap fails", false, 1, 0, 1, 0, 3, 0, true, 1, "request_swap 3", "Could not ask Dan to swap seats."},
        {"guest onto a taken seat without swaps", false, 1, 0, 1, 0, 3, 0, false, 0, "", ""},
        {"guest onto a taken spectator slot without swaps", false, 1, 0, 1, 1, 9, 0, false, 0, "", "S2 is taken."},
        {"guest onto an open spectator slot", false, 1, 0, 1, 1, 8, 0, true, 0, "request_seat 8", ""},
        {"spectating guest onto the host's seat", false, 11, 1, 9, 0, 0, 0, true, 0, "",
         "This room cannot run the match with the host in the spectator table."},
        {"spectating guest onto an open seat", false, 11, 1, 9, 0, 2, 0, true, 0, "request_seat 2", ""},
        {"a row dropped on itself", false, 1, 0, 1, 0, 1, 0, true, 0, "", ""},
    };
    for (const Case& k : cases) {
        // Clears both tables first so that exactly one row is this machine. A local_row of 11
        // means spectator row 1, which is Eve in slot 9.
        for (NetplayMember& p : players_) p.is_local = 0;
        for (NetplayMember& p : spectators_) p.is_local = 0;
        if (k.local_row >= 10) spectators_[k.local_row - 10].is_local = 1;
        else players_[k.local_row].is_local = 1;
        i_am_host_ = k.host;
        fake_.host_may_spectate = k.host_may_spectate;
        // One answer serves all three kinds of request, since a case expects at most one of them.
        fake_.move_answer = fake_.seat_answer = fake_.swap_answer = k.answer;
        // Takes the entry from a fresh table, because an earlier case may have set the one in ops_
        // to null.
        ops_.request_swap = k.swap_slot ? lobby_test::full_table(&fake_).request_swap : nullptr;
        fake_.calls.clear();
        // Emptied for each case: otherwise a message from the case before would still be there
        // when none is expected.
        model_->netplay_status[0] = '\0';
        drag(k.from_table, k.from, k.to_table, k.to);
        std::vector<std::string> moves;
        // rfind with position 0 tests for a prefix. Other calls that drawing the rows may record
        // are left out, so exactly the requests a drop causes are counted.
        for (const std::string& c : fake_.calls)
            if (c.rfind("move_member", 0) == 0 || c.rfind("request_", 0) == 0) moves.push_back(c);
        if (k.call[0] != '\0') {
            ASSERT_EQ(moves.size(), 1u) << k.name;
            EXPECT_EQ(moves[0], k.call) << k.name;
        } else {
            EXPECT_TRUE(moves.empty()) << k.name << ": " << (moves.empty() ? "" : moves[0]);
        }
        EXPECT_STREQ(model_->netplay_status, k.status) << k.name;
    }
}

TEST_F(LobbyDragTest, OnlyTheHostKicksAndOnlyOccupiedGuestRows) {
    players_[1].is_local = 0;
    i_am_host_ = true;
    driver_.frame();
    // The position comes from SetUp's sweep, made while i_am_host_ had its default of true, so the
    // button was there to be found.
    EXPECT_NE(at(row_item(0, 1, "##kick")).x, -1.0f);
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at(row_item(0, 1, "##kick"));
    driver_.frame();
    io.MouseDown[0] = true;
    driver_.frame();
    io.MouseDown[0] = false;
    driver_.frame();
    EXPECT_TRUE(fake_.called("kick_member 1"));
    // The host's own row and open rows have no button.
    EXPECT_EQ(at(row_item(0, 0, "##kick")).x, -1.0f);
    EXPECT_EQ(at(row_item(0, 2, "##kick")).x, -1.0f);
}

// The P2 memory-card icon of a PlayStation room: who may click it and what
// a click asks of the service.
TEST_F(LobbyDragTest, TheSecondPlayersMemoryCardIconFollowsWhoMayChangeIt) {
    model_->profile = console_profile_by_id("psx");
    ASSERT_NE(model_->profile, nullptr);
    // Static, so that the captureless lambda below can read what each case sets.
    static std::int32_t allowed = 1;
    ops_.set_memcard_offer = lobby_test::slot(+[](void* u, std::int32_t mode, std::int32_t offer) {
        lobby_test::fake(u).record("set_memcard_offer " + std::to_string(mode) + " " + std::to_string(offer));
    });
    ops_.guest_memcards_allowed = lobby_test::slot(+[](void*) -> std::int32_t { return allowed; });
    ops_.set_guest_memcards_allowed = lobby_test::slot(+[](void* u, std::int32_t on) {
        lobby_test::fake(u).record("set_guest_memcards_allowed " + std::to_string(on));
    });
    // The profile and the new entries change what the rows draw, so the old positions are thrown
    // away and the sweep is run again after one frame in the new layout.
    driver_.frame();
    where_.clear();
    map_items();
    const ImGuiID icon = row_item(0, 1, "##p2_memcard");
    ASSERT_GE(at(icon).x, 0);
    struct Case {
        const char* name;
        bool host;
        bool own;  // P2 is this machine
        bool capable, present, offered;
        std::int32_t allowed;
        const char* call;  // "" none
    };
    // The host never sends an offer, but switches the permission: off while a card is offered, on
    // while it is withheld, and nothing when a permitted card is simply not offered. The card's
    // owner flips the offer and needs a card present. Another guest can do neither.
    const Case cases[] = {
        {"host, guest without a card", true, false, true, false, false, 1, ""},
        {"host turns an offered card off", true, false, true, true, true, 1, "set_guest_memcards_allowed 0"},
        {"host allows guest cards again", true, false, true, true, false, 0, "set_guest_memcards_allowed 1"},
        {"host, card not offered", true, false, true, true, false, 1, ""},
        {"guest offers their card", false, true, true, true, false, 1, "set_memcard_offer 0 1"},
        {"guest withdraws their card", false, true, true, true, true, 1, "set_memcard_offer 0 0"},
        {"guest without a card", false, true, true, false, false, 1, ""},
        {"another guest's card", false, false, true, true, true, 1, ""},
    };
    ImGuiIO& io = ImGui::GetIO();
    for (const Case& k : cases) {
        i_am_host_ = k.host;
        // When P2 is this machine P1 is not; otherwise P1 is local if it hosts. In the last case
        // no row is local, which makes this machine a bystander.
        players_[0].is_local = k.own ? 0 : (k.host ? 1 : 0);
        players_[1].is_local = k.own ? 1 : 0;
        players_[1].memcard_capable = k.capable;
        players_[1].memcard_present = k.present;
        players_[1].memcard_offered = k.offered;
        allowed = k.allowed;
        fake_.calls.clear();
        io.MousePos = at(icon);
        // Lets the icon be redrawn with this case's state and become hovered before the button
        // goes down.
        driver_.frames(2);
        io.MouseDown[0] = true;
        driver_.frame();
        io.MouseDown[0] = false;
        driver_.frame();
        io.MousePos = ImVec2(-100, -100);
        driver_.frame();
        std::vector<std::string> asked;
        for (const std::string& c : fake_.calls)
            if (c.rfind("set_", 0) == 0) asked.push_back(c);
        if (k.call[0] == '\0') {
            // GoogleTest builds the message only when the check fails, so asked[0] is read only if
            // there is an entry.
            EXPECT_TRUE(asked.empty()) << k.name << ": " << asked[0];
        } else {
            ASSERT_EQ(asked.size(), 1u) << k.name;
            EXPECT_EQ(asked[0], k.call) << k.name;
        }
    }
}

// The memory-card mode a PlayStation room offers: the card switched off
// gives 0, the port's own mode needs both its allowance and the settings'
// switch, anything else gives 1; P2's icon offers the card with it.
TEST_F(LobbyDragTest, TheMemoryCardModeFollowsThePortAndTheSettings) {
    model_->profile = console_profile_by_id("psx");
    ASSERT_NE(model_->profile, nullptr);
    ops_.set_memcard_offer = lobby_test::slot(+[](void* u, std::int32_t mode, std::int32_t offer) {
        lobby_test::fake(u).record("set_memcard_offer " + std::to_string(mode) + " " + std::to_string(offer));
    });
    // The permission entry is left out on purpose: a guest must be able to offer a card in a table
    // that does not have it.
    ops_.guest_memcards_allowed = nullptr;
    i_am_host_ = false;
    players_[0].is_local = 0;
    players_[1].is_local = 1;
    players_[1].memcard_capable = 1;
    players_[1].memcard_present = 1;
    // Clicking does not change this field, as the fake merely records the call. It stays 0 through
    // all cases, so each click asks for an offer of 1.
    players_[1].memcard_offered = 0;
    driver_.frame();
    where_.clear();
    map_items();
    const ImGuiID icon = row_item(0, 1, "##p2_memcard");
    ASSERT_GE(at(icon).x, 0);
    struct Case {
        std::int32_t card_enabled;
        std::int32_t settings_switch;
        std::uint8_t allowed;
        std::uint8_t port_mode;
        std::int32_t mode;
    };
    // With the card on, the first three port modes of 3 fall back to 1 because the allowance, the
    // settings' switch or both are off. With both on the port's mode passes through unchanged: 3
    // gives 3, and 0 gives 0 even though the card is enabled.
    const Case cases[] = {
        {0, 1, 1, 3, 0}, {1, 0, 0, 3, 1}, {1, 1, 0, 3, 1}, {1, 0, 1, 3, 1}, {1, 1, 1, 3, 3}, {1, 1, 1, 0, 0},
    };
    ImGuiIO& io = ImGui::GetIO();
    for (const Case& k : cases) {
        model_->settings.memcard_enabled[0] = k.card_enabled;
        model_->settings.memcard_mode_switch = k.settings_switch;
        model_->memcard_mode_allowed = k.allowed;
        model_->memcard_mode = k.port_mode;
        const std::string name = std::to_string(k.card_enabled) + std::to_string(k.settings_switch) +
                                 std::to_string(k.allowed) + std::to_string(k.port_mode);
        // The function is checked directly first, then through the icon, whose offer has to carry
        // the same mode.
        EXPECT_EQ(lobby_card_mode(model_.get()), k.mode) << name;
        fake_.calls.clear();
        io.MousePos = at(icon);
        driver_.frames(2);
        io.MouseDown[0] = true;
        driver_.frame();
        io.MouseDown[0] = false;
        driver_.frame();
        io.MousePos = ImVec2(-100, -100);
        driver_.frame();
        EXPECT_TRUE(fake_.called("set_memcard_offer " + std::to_string(k.mode) + " 1"))
            << name << ": " << (fake_.calls.empty() ? "" : fake_.calls[0]);
    }
    // Without a model the answer is 0, the same as for a card switched off.
    EXPECT_EQ(lobby_card_mode(nullptr), 0);
}

// The whole page with a swap request waiting.
class LobbyPageTest : public ::testing::Test {
protected:
    void SetUp() override {
        lobby_room_reset();
        // The ROM prompt would otherwise compete with the swap question these tests wait for.
        lobby_room_state().rom_prompt_dismissed = true;
        ops_ = lobby_test::full_table(&fake_);
        model_ = lobby_model(&ops_);
        theme_ = launcher_theme_for("gba");
        fake_.members = {member(0, "Me", true, false), member(2, "Bob")};
        driver_.set_body([this] { draw_lobby_room(model_.get(), theme_); });
    }
    FakeLobby fake_;
    LauncherNetplayOps ops_{};
    std::unique_ptr<LauncherModel> model_;
    LauncherTheme theme_{};
    quenlo_test::ImGuiDriver driver_;
};

TEST_F(LobbyPageTest, KeepMySeatDeclinesRequestsForThirtySeconds) {
    // The service reports a waiting request from slot 2, which the page must turn into the caption
    // "P3".
    fake_.incoming = 1;
    fake_.incoming_name = "Bob";
    fake_.incoming_from = 2;
    driver_.frames(2);
    ASSERT_TRUE(quenlo_test::ImGuiDriver::showing("Swap seats?"));
    EXPECT_TRUE(driver_.shows("Bob wants to swap seats with you.")) << driver_.text();
    EXPECT_TRUE(driver_.shows("They are in P3; you would move there.")) << driver_.text();
    ASSERT_TRUE(driver_.click("Swap seats?", "Keep my seat"));
    EXPECT_TRUE(fake_.called("answer_swap 0"));
    // The end of the window is kept in ImGui's time. The tolerance allows for the frames drawn
    // between the click and this check.
    EXPECT_NEAR(lobby_room_state().decline_until - ImGui::GetTime(), 30.0, 0.5);
    driver_.frame();
    EXPECT_FALSE(quenlo_test::ImGuiDriver::showing("Swap seats?"));
    EXPECT_TRUE(driver_.shows("Declining seat requests for another 30 s.")) << driver_.text();
    // A new request inside the window is declined without asking.
    fake_.calls.clear();
    // The request is raised again by hand, as if Bob had asked a second time. The decline has to
    // go out without the dialog opening.
    fake_.incoming = 1;
    driver_.frames(2);
    EXPECT_TRUE(fake_.called("answer_swap 0"));
    EXPECT_FALSE(quenlo_test::ImGuiDriver::showing("Swap seats?"));
    // Once the window has passed, the player is asked again.
    lobby_room_state().decline_until = ImGui::GetTime() - 0.01;
    fake_.calls.clear();
    fake_.incoming = 1;
    driver_.frames(2);
    EXPECT_FALSE(fake_.called("answer_swap 0"));
    EXPECT_TRUE(quenlo_test::ImGuiDriver::showing("Swap seats?"));
    EXPECT_FALSE(driver_.shows("Declining seat requests"));
}

TEST_F(LobbyPageTest, PeerTextsAreDrawnAsTextNotAsFormats) {
    // As a format string this would read, and through %n even write, by arguments that were never
    // passed.
    std::strcpy(fake_.members[1].name, "%s%n%d");
    fake_.incoming = 1;
    fake_.incoming_name = std::string(80, 'X');  // fills the whole buffer
    driver_.frames(2);
    EXPECT_TRUE(driver_.shows("%s%n%d")) << driver_.text();
    // Of the 80 letters 63 are shown: a 64-byte buffer keeps its last byte for the terminator.
    EXPECT_TRUE(driver_.shows(std::string(63, 'X') + " wants to swap")) << driver_.text();
}

TEST_F(LobbyPageTest, LeavingTheLobbyDrawsOnlyTheLeavingLine) {
    fake_.in_lobby = 0;
    driver_.frame();
    EXPECT_TRUE(driver_.shows("Leaving lobby")) << driver_.text();
    EXPECT_FALSE(driver_.shows("PLAYERS"));
    // Once out of the lobby the page must not read members at all, not merely leave them undrawn.
    EXPECT_EQ(fake_.count_prefix("member_info"), 0);
}

TEST(LobbyPageNoTableTest, WithoutANetplayTableThePageCallsNothing) {
    FakeLobby f;
    const LauncherNetplayOps ops = lobby_test::full_table(&f);
    auto model = lobby_model(&ops);
    // The table is complete and would record any call, so an empty list shows that the page checks
    // the switch before it touches the table.
    model->netplay_enabled = 0;  // a table given without the offer
    const LauncherTheme theme = launcher_theme_for("gba");
    quenlo_test::ImGuiDriver driver;
    // All three entry points are drawn, since each has to make the check for itself. The captures
    // are by reference, so the changes to the model below reach the later frames.
    driver.set_body([&] {
        draw_lobby_room(model.get(), theme);
        draw_lobby_action_bar(model.get(), theme, 0, 400, 900);
        draw_host_lobby_dialog(model.get(), theme);
    });
    driver.frames(2);
    EXPECT_TRUE(f.calls.empty());
    // The opposite half: netplay is offered but there is no table, so drawing must get through the
    // null pointer without a call.
    model->netplay_enabled = 1;
    model->netplay_ops = nullptr;
    driver.frames(2);
    EXPECT_TRUE(f.calls.empty());
    EXPECT_EQ(driver.text().find("PLAYERS"), std::string::npos);
}

}  // namespace

namespace {

// Counts the calls of mod_plan_entry. The entry cannot capture, so the counter is global and is
// reset before each count.
int g_plan_reads = 0;

TEST(LobbyModPlanTest, HostilePlanCountsAndFullRecordsAreClipped) {
    FakeMods mods;
    const LauncherModOps table = mod_table(&mods);
    FakeLobby f;
    LauncherNetplayOps ops = lobby_test::full_table(&f);
    auto model = lobby_model(&ops);
    model->mod_ops = &table;
    struct Count {
        std::int32_t answer;
        int reads;
    };
    for (const Count& k : {Count{-7, 0}, Count{1 << 30, kLobbyPlanLimit}}) {
        // A static in the loop is initialized on the first pass only, so the assignment that
        // follows is what gives the second case its value.
        static std::int32_t answer = 0;
        answer = k.answer;
        g_plan_reads = 0;
        ops.mod_plan_count = lobby_test::slot(+[](void*) -> std::int32_t { return answer; });
        // Accepts whatever index it is asked for, so the reader's own limit is the one thing that
        // can stop it.
        ops.mod_plan_entry = lobby_test::slot(+[](void*, std::int32_t, NetplayModPlanEntry* out) -> std::int32_t {
            ++g_plan_reads;
            std::memset(out, 'A', sizeof *out);  // every field to its last byte, no terminator
            out->installed = 1;
            return 1;
        });
        const std::vector<LobbyModResource> list = collect_lobby_mod_resources(model.get(), &ops);
        // The fake mods know no resources yet, so the clipped feature ids find none and the list
        // stays empty.
        EXPECT_TRUE(list.empty());
        EXPECT_EQ(g_plan_reads, k.reads) << k.answer;
    }
    // The one feature id such an entry names is cut inside its field.
    bool asked = false;
    // The key uses the longest ids that can remain after clipping, 95 and 187 letters. One letter
    // more or less in either would miss this entry and leave the list empty.
    mods.resources[std::string(95, 'A') + "/" + std::string(187, 'A')] = {resource("Long", true)};
    static std::int32_t one = 1;
    // The entry that fills everything with 'A' is still in the table. Its features text has no
    // comma, so it names a single feature.
    ops.mod_plan_count = lobby_test::slot(+[](void*) -> std::int32_t { return one; });
    const std::vector<LobbyModResource> list = collect_lobby_mod_resources(model.get(), &ops);
    ASSERT_EQ(list.size(), 1u);
    // Compares the lengths, which shows that both ids were cut at their own field's end and did
    // not run on into the next field.
    asked = list[0].feature_id.size() == 187u && list[0].package_id.size() == 95u;
    EXPECT_TRUE(asked);
}

}  // namespace
