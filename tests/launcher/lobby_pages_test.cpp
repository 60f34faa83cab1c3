// The lobby room's pages as a player sees them in a headless ImGui: the
// seat tables' captions and hints, the "Game ROM needed" prompt, the Lobby
// Mods dialog for host and guest, and the Host Lobby dialog's player limits.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <memory>
#include <string>

#include "imgui_driver.h"
#include "launcher/mods/mod_ops_words.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/lobby_room.h"
#include "lobby_fake_table.h"
#include "mods/launcher_ops/launcher_mod_ops.h"

namespace {

using namespace corvantel;
using lobby_test::FakeLobby;
using lobby_test::member;
using lobby_test::slot;
using lobby_test::spectator;

// Scripted answers of the mod-plan slots the guest view reads.
struct PlanScript {
    std::int32_t missing = 0;
    std::int32_t can_download = -1;  // -1: no slot
    bool download_all_slot = true;
    std::int32_t download_all_answer = 0;
    std::int32_t download_answer = 0;
    std::string transfer_error;
    std::vector<std::string> calls;
};
// The table's entries are plain function pointers, so the lambdas handed to slot() cannot capture
// the fixture. They reach the running test's script through this pointer, which SetUp sets and
// TearDown clears.
PlanScript* g_plan = nullptr;

// Draws the room or a dialog from a model wired to fake_ and to the script in plan_. A test
// changes these members, runs frames and reads what the driver shows. The model holds the
// addresses of ops_ and mods_, so an entry swapped in the middle of a test counts from the next
// frame drawn.
class LobbyPagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The room keeps its state outside the fixture, behind lobby_room_state(), so what an
        // earlier test left there has to go before this one draws.
        lobby_room_reset();
        // Holds the ROM prompt back so that it does not open over the pages under test; the
        // prompt's own test sets this to false again.
        lobby_room_state().rom_prompt_dismissed = true;
        g_plan = &plan_;
        // The full table has to come first: the assignments below replace some of its entries with
        // scripted ones and would be lost if it were assigned after them.
        ops_ = lobby_test::full_table(&fake_);
        ops_.missing_mod_count = slot(+[](void*) -> std::int32_t { return g_plan->missing; });
        ops_.download_missing_mods = slot(+[](void*) -> std::int32_t {
            g_plan->calls.push_back("download_missing_mods");
            return g_plan->download_all_answer;
        });
        ops_.download_mod = slot(+[](void*, std::int32_t i) -> std::int32_t {
            g_plan->calls.push_back("download_mod " + std::to_string(i));
            return g_plan->download_answer;
        });
        ops_.mod_transfer_error = slot(+[](void*, char* out, std::int32_t size) -> std::int32_t {
            // With no scripted error the answer is 0 and the buffer stays untouched. strncpy adds
            // no terminator when the text fills the buffer, so a scripted error has to be shorter
            // than size.
            if (g_plan->transfer_error.empty()) return 0;
            std::strncpy(out, g_plan->transfer_error.c_str(), static_cast<std::size_t>(size));
            return 1;
        });
        ops_.mods_changed = slot(+[](void*) { g_plan->calls.push_back("mods_changed"); });
        model_ = std::make_unique<LauncherModel>();
        model_->netplay_enabled = 1;
        model_->netplay_ops = &ops_;
        model_->lan_lobby = 1;
        model_->mod_ops = &mods_;
        theme_ = launcher_theme_for("gba");
        fake_.members = {member(0, "Hana", true, true), member(1, "Ivo")};
    }
    void TearDown() override { g_plan = nullptr; }

    // The body runs again on every frame, so later changes to the model or the fake need only more
    // frames, not another call. ImGui sizes new windows and tables from what an earlier frame
    // measured, hence several frames before a test looks at the result.
    void show_room() {
        driver_.set_body([this] { draw_lobby_room(model_.get(), theme_); });
        driver_.frames(3);
    }

    // Moves the pointer over the window until the item with `id` is
    // hovered, then clicks it.
    bool click_id(const std::string& window_prefix, ImGuiID id) {
        ImGuiWindow* w = quenlo_test::ImGuiDriver::window(window_prefix);
        if (w == nullptr) return false;
        const ImRect area = w->InnerClipRect;
        ImGuiIO& io = ImGui::GetIO();
        // Probes a grid of points 6 pixels apart across and 4 down, starting 2 pixels inside the
        // visible area. An item smaller than one grid cell, or scrolled out of view, can be
        // missed.
        for (float y = area.Min.y + 2; y < area.Max.y; y += 4) {
            for (float x = area.Min.x + 2; x < area.Max.x; x += 6) {
                io.MousePos = ImVec2(x, y);
                driver_.frame();
                // HoveredId is worked out while a frame is drawn, so it can be compared only after
                // the frame that follows the pointer's move.
                if (ImGui::GetCurrentContext()->HoveredId == id) {
                    // Press and release need a frame each, because an ImGui button by default
                    // fires on the release over the item that was pressed. The pointer stays on
                    // the item afterwards, so a tooltip may remain until a test moves it away.
                    io.MouseDown[0] = true;
                    driver_.frame();
                    io.MouseDown[0] = false;
                    driver_.frame();
                    return true;
                }
            }
        }
        // No grid point hovered the id: the item is absent, covered or disabled, or the id was
        // built with other seeds than the drawing code uses.
        return false;
    }

    FakeLobby fake_;
    PlanScript plan_;
    LauncherNetplayOps ops_{};
    LauncherModOps mods_{};
    std::unique_ptr<LauncherModel> model_;
    LauncherTheme theme_{};
    // Declared last, so it is destroyed first, while the model, table and theme that its body
    // draws from still exist.
    quenlo_test::ImGuiDriver driver_;
};

TEST_F(LobbyPagesTest, ARoomWithoutSpectatorsShowsOneTableAndTheSeatHint) {
    show_room();
    EXPECT_TRUE(driver_.shows("PLAYERS")) << driver_.text();
    EXPECT_TRUE(driver_.shows("2 / 4 seated")) << driver_.text();
    EXPECT_TRUE(driver_.shows("Drag a row to move a player to another seat.")) << driver_.text();
    EXPECT_FALSE(driver_.shows("Spectators"));
    EXPECT_TRUE(driver_.shows("Open slot"));
    EXPECT_TRUE(driver_.shows("20 ms"));  // Ivo's ping; this machine's row shows none
    EXPECT_TRUE(driver_.shows("This build does not have lobby chat."));
}

TEST_F(LobbyPagesTest, SpectatorTablesAndAHostWatchingAreExplained) {
    // The spectator table starts at slot 8, so Hana, the host on this machine, sits in its first
    // row and the second stays open, while Ivo and Jun hold player slots 0 and 1.
    fake_.has_spectators = 1;
    fake_.spectator_slots = 2;
    fake_.first_spectator = 8;
    fake_.members = {spectator(8, "Hana", true, true), member(0, "Ivo"), member(1, "Jun")};
    show_room();
    EXPECT_TRUE(driver_.shows("Players")) << driver_.text();
    EXPECT_TRUE(driver_.shows("Spectators")) << driver_.text();
    EXPECT_TRUE(driver_.shows("Open seat")) << driver_.text();
    EXPECT_TRUE(driver_.shows("You are hosting from the spectator table")) << driver_.text();
    EXPECT_TRUE(driver_.shows("drag between the tables to move somebody in or out of play.")) << driver_.text();
    // The members stay as they are and just the table's is_host answer changes: the same room now
    // explains the watching host from a guest's side and drops the drag hint.
    fake_.is_host = 0;
    driver_.frames(2);
    EXPECT_TRUE(driver_.shows("The host is spectating and still runs the match.")) << driver_.text();
    EXPECT_FALSE(driver_.shows("Drag a row"));
}

TEST_F(LobbyPagesTest, AThreeSeatLinkRoomWithConsoleBEmptyStartsAsARace) {
    fake_.seat_count = 3;
    // Kind 1 is the link room. It is given before the first frame, so the seat count alone decides
    // below whether the consoles are split.
    ops_.lobby_kind = slot(+[](void*) -> std::int32_t { return 1; });
    show_room();
    // Three seats are too few for a link room: no console split.
    EXPECT_FALSE(driver_.shows("PSX-Link lobby"));
    fake_.seat_count = 4;
    driver_.frames(2);
    EXPECT_TRUE(driver_.shows("PSX-Link lobby")) << driver_.text();
    EXPECT_TRUE(driver_.shows("Console B is empty")) << driver_.text();
    // Slots 0 and 1 are console A and slots 2 and 3 console B. The two members from SetUp both sit
    // on A, so a single member in slot 2 is enough to remove the warning.
    fake_.members.push_back(member(2, "Kai"));
    driver_.frames(2);
    EXPECT_FALSE(driver_.shows("Console B is empty")) << driver_.text();
}

TEST_F(LobbyPagesTest, TheGameCopyPromptOpensUntilLaterAndClearsWithAValidCopy) {
    lobby_room_state().rom_prompt_dismissed = false;
    model_->title = "Orrivane";
    model_->media_noun = "ROM";
    // A file is selected, but "--" as its size text marks it as not recognized. That is why the
    // prompt names the file instead of merely asking for one.
    model_->rom.selected = 1;
    std::strcpy(model_->rom.name, "wrong.gba");
    std::strcpy(model_->rom.size_text, "--");
    show_room();
    ASSERT_TRUE(quenlo_test::ImGuiDriver::showing("Game ROM needed"));
    EXPECT_TRUE(driver_.shows("Every player runs the match from their own copy of Orrivane. Select your ROM"))
        << driver_.text();
    EXPECT_TRUE(driver_.shows("wrong.gba is not a recognized copy of Orrivane.")) << driver_.text();
    // "Later" closes the prompt by setting the dismissed flag, which keeps it closed on the
    // following frames although the copy is still wrong.
    ASSERT_TRUE(driver_.click("Game ROM needed", "Later"));
    driver_.frames(2);
    EXPECT_FALSE(quenlo_test::ImGuiDriver::showing("Game ROM needed"));
    EXPECT_TRUE(lobby_room_state().rom_prompt_dismissed);
    std::strcpy(model_->rom.size_text, "16 MiB");  // now a verified copy
    driver_.frame();
    // A verified copy clears the flag as well, so an earlier "Later" does not silence the prompt
    // for good. The same frame tells the service that this machine can play.
    EXPECT_FALSE(lobby_room_state().rom_prompt_dismissed);
    EXPECT_TRUE(fake_.called("set_can_play 1"));
}

NetplayModPlanEntry entry(const char* id, const char* name, const char* version, bool installed, const char* state_text,
                          const char* host_runs = "") {
    NetplayModPlanEntry e;
    // Zeroes the whole record first, so that fields not set here read as 0 or as empty text. The
    // strcpy calls below check no length: the texts passed in must fit their fields.
    std::memset(&e, 0, sizeof e);
    std::strcpy(e.id, id);
    std::strcpy(e.name, name);
    std::strcpy(e.version, version);
    e.installed = installed ? 1 : 0;
    std::strcpy(e.state_text, state_text);
    std::strcpy(e.host_runs, host_runs);
    return e;
}

TEST_F(LobbyPagesTest, TheGuestSeesThePlanAndEveryDownloadFailureSaysWhy) {
    fake_.is_host = 0;
    fake_.members = {member(0, "Hana", false, true), member(1, "Ivo", true)};
    // host_runs holds one item per line, so Alpha gives two "host runs" lines. The control byte
    // between "widescreen" and "view" has to come out as a space.
    fake_.plan = {entry("alpha", "Alpha", "1.0", true, "", "camera hooks\nwidescreen\x01view"),
                  entry("beta", "Beta", "2.1", false, ""), entry("gamma", "Gamma", "0.3", false, "for another image")};
    // The missing count is scripted apart from the plan's rows and has to be kept in step by hand:
    // Beta and Gamma are the two entries not installed.
    plan_.missing = 2;
    model_->lobby_mods_open = 1;
    show_room();
    ASSERT_TRUE(quenlo_test::ImGuiDriver::showing("Lobby Mods"));
    EXPECT_TRUE(driver_.shows("The host picks this lobby's mods.")) << driver_.text();
    EXPECT_TRUE(driver_.shows("host runs: camera hooks")) << driver_.text();
    EXPECT_TRUE(driver_.shows("host runs: widescreen view")) << driver_.text();
    EXPECT_TRUE(driver_.shows("2.1  \xE2\x80\x94 not installed")) << driver_.text();
    EXPECT_TRUE(driver_.shows("2 mod(s) unavailable.")) << driver_.text();
    EXPECT_TRUE(driver_.shows("One or more mods target a different dump")) << driver_.text();
    // can_download_mods is missing: downloads are offered.
    EXPECT_TRUE(driver_.shows("Download All")) << driver_.text();

    // One click on "Download All": whether the table has the entry, what it answers, and the
    // status text that must follow.
    struct Case {
        bool slot_present;
        std::int32_t answer;
        const char* status;
    };
    // Answer 3 and an absent entry must give the same explanation, while 0 means the download
    // started and leaves the status empty. The button is offered in all three cases.
    for (const Case& k : {Case{true, 3,
                               "The download did not start. Leave and re-join to be offered these mods, or "
                               "install them yourself."},
                          Case{false, 0,
                               "The download did not start. Leave and re-join to be offered these mods, or "
                               "install them yourself."},
                          Case{true, 0, ""}}) {
        // Keeps the table as it was, so that the entry removed for one case can be put back for
        // the next.
        const LauncherNetplayOps full = ops_;
        if (!k.slot_present) ops_.download_missing_mods = nullptr;
        plan_.download_all_answer = k.answer;
        // Seeds a stale status. Without it the last case would pass even if a successful start
        // never cleared the text.
        model_->mod_status[0] = 'x';
        model_->mod_status[1] = '\0';
        ASSERT_TRUE(driver_.click("Lobby Mods", "Download All"));
        EXPECT_STREQ(model_->mod_status, k.status) << k.answer;
        ops_.download_missing_mods = full.download_missing_mods;
    }

    // One row's arrow: "another download runs" and other refusals.
    ImGuiWindow* plan_list = quenlo_test::ImGuiDriver::window("Lobby Mods/##lobby_plan_list");
    ASSERT_NE(plan_list, nullptr);
    const std::int32_t beta_index = 1;
    // Rebuilds the button's id as ImGui does: the row index pushed as an integer hashes its bytes
    // with the list's id as seed, and "##get" is hashed on top. If the drawing code nests its ids
    // differently, click_id finds nothing.
    const ImGuiID get_beta = ImHashStr("##get", 0, ImHashData(&beta_index, sizeof beta_index, plan_list->ID));
    // -2 is the answer for a download already running and gets a message of its own; another
    // nonzero answer, such as the 5 below, gets the general one.
    plan_.download_answer = -2;
    ASSERT_TRUE(click_id("Lobby Mods/##lobby_plan_list", get_beta));
    EXPECT_STREQ(model_->mod_status, "Already downloading \xE2\x80\x94 let it finish, then get Beta.");
    plan_.download_answer = 5;
    ASSERT_TRUE(click_id("Lobby Mods/##lobby_plan_list", get_beta));
    EXPECT_STREQ(model_->mod_status, "Could not start the download for Beta.");

    ImGui::GetIO().MousePos = ImVec2(-100, -100);  // no tooltip over the rest of the dialog
    plan_.missing = 1;
    // The bell character at the end is drawn as a space, which is why the text expected further
    // down ends in one.
    plan_.transfer_error = "host went away\x07";
    driver_.frames(2);
    EXPECT_TRUE(driver_.shows("Download All fetches the 1 missing mod(s)")) << driver_.text();
    plan_.calls.clear();
    // With one mod missing the button is called "Download", so the old label must not be found.
    // The calls were cleared just before, so the single entry checked below belongs to the click
    // that succeeds.
    EXPECT_FALSE(driver_.click("Lobby Mods", "Download All"));
    ASSERT_TRUE(driver_.click("Lobby Mods", "Download"));
    ASSERT_EQ(plan_.calls.size(), 1u);
    EXPECT_EQ(plan_.calls[0], "download_missing_mods");
    ImGui::GetIO().MousePos = ImVec2(-100, -100);
    EXPECT_TRUE(driver_.shows("Transfer failed: host went away ")) << driver_.text();

    ops_.can_download_mods = slot(+[](void*) -> std::int32_t { return 0; });
    driver_.frames(2);
    EXPECT_TRUE(driver_.shows("This build cannot download mods from the host yet.")) << driver_.text();
    EXPECT_FALSE(driver_.shows("[ Download")) << driver_.text();  // no button of either name
    // Beta and Gamma are still not installed in the plan, so this line follows the missing count
    // and not the rows.
    plan_.missing = 0;
    driver_.frames(2);
    EXPECT_TRUE(driver_.shows("You have every mod this lobby needs.")) << driver_.text();
    ASSERT_TRUE(driver_.click("Lobby Mods", "Close"));
    EXPECT_EQ(model_->lobby_mods_open, 0);
}

// The host's feature list: a switched feature is announced to the lobby, a
// refused switch leaves the table's error.
struct FeatureScript {
    // enabled is what the catalog reports and what an accepted switch changes, set_answer 0
    // refuses a switch, and restricted marks the feature as one the player may not pick.
    std::int32_t enabled = 0;
    std::int32_t set_answer = 1;
    std::int32_t restricted = 0;
};
FeatureScript* g_features = nullptr;

TEST_F(LobbyPagesTest, TheHostPicksFeaturesAndEachChangeIsAnnounced) {
    FeatureScript features;
    g_features = &features;
    mods_.feature_count = +[](void*) -> std::int32_t { return 1; };
    mods_.get_feature = +[](void*, std::int32_t i, QuenloLauncherCModFeature* out) -> std::int32_t {
        if (i != 0) return 0;
        std::strcpy(out->id, "wide");
        std::strcpy(out->package_id, "views");
        std::strcpy(out->name, "Widescreen view");
        std::strcpy(out->package_name, "Views");
        std::strcpy(out->version, "1.2");
        out->enabled = g_features->enabled;
        out->restricted = g_features->restricted;
        return 1;
    };
    mods_.set_feature_enabled = +[](void*, const char*, const char*, std::int32_t on) -> std::int32_t {
        // A refused switch leaves enabled as it was, so the page goes on showing the old state.
        if (g_features->set_answer != 0) g_features->enabled = on;
        return g_features->set_answer;
    };
    mods_.last_error = +[](void*) -> const char* { return "the catalog is locked"; };
    model_->lobby_mods_open = 1;
    show_room();
    ASSERT_TRUE(quenlo_test::ImGuiDriver::showing("Lobby Mods"));
    EXPECT_TRUE(driver_.shows("Everyone in this lobby runs the mods you pick here.")) << driver_.text();
    EXPECT_TRUE(driver_.shows("Widescreen view")) << driver_.text();
    EXPECT_TRUE(driver_.shows("(Views 1.2)")) << driver_.text();
    ImGuiWindow* list = quenlo_test::ImGuiDriver::window("Lobby Mods/##lobby_mod_list");
    ASSERT_NE(list, nullptr);
    // This list pushes strings, not an index: first the package id "views", then the feature id
    // "wide", and the checkbox "##en" is hashed inside both.
    const ImGuiID en = ImHashStr("##en", 0, ImHashStr("wide", 0, ImHashStr("views", 0, list->ID)));
    ASSERT_TRUE(click_id("Lobby Mods/##lobby_mod_list", en));
    EXPECT_EQ(features.enabled, 1);
    ASSERT_EQ(plan_.calls.size(), 1u);
    EXPECT_EQ(plan_.calls[0], "mods_changed");
    // The count must stay at one after this click: a refused switch is not announced, and the
    // table's last_error text becomes the status.
    features.set_answer = 0;
    ASSERT_TRUE(click_id("Lobby Mods/##lobby_mod_list", en));
    EXPECT_EQ(plan_.calls.size(), 1u);
    EXPECT_STREQ(model_->mod_status, "the catalog is locked");
    // A table that lists no feature the player may pick.
    features.restricted = 1;
    mod_ops_set_words(mods_, true, false, nullptr, nullptr);
    driver_.frames(2);
    EXPECT_TRUE(driver_.shows("No mod features installed.")) << driver_.text();
    g_features = nullptr;
}

TEST_F(LobbyPagesTest, HostLobbyShowsWhyThePlayerCountIsFixed) {
    model_->host_lobby_open = 1;
    std::strcpy(model_->preferred_address, "192.0.2.9");
    std::strcpy(model_->lobby_port, "40200");
    ops_.spectators_allowed = slot(+[](void*) -> std::int32_t { return 1; });
    ops_.set_spectators_allowed = slot(+[](void*, std::uint8_t) {});
    // Replaces the body, so this test draws the dialog by itself, without the room behind it.
    driver_.set_body([this] { draw_host_lobby_dialog(model_.get(), theme_); });
    driver_.frames(3);
    ASSERT_TRUE(quenlo_test::ImGuiDriver::showing("Host Lobby"));
    EXPECT_TRUE(driver_.shows("(this game is 2-player)")) << driver_.text();
    EXPECT_TRUE(driver_.shows("Allow Spectators")) << driver_.text();
    // On a LAN the spectator option goes away although the table still allows spectators.
    model_->lan_mode = 1;
    driver_.frames(2);
    EXPECT_FALSE(driver_.shows("Allow Spectators")) << driver_.text();
    // A game of four players online.
    model_->player_limit = 4;
    model_->lan_mode = 0;
    driver_.frames(2);
    EXPECT_FALSE(driver_.shows("(this game is 2-player)")) << driver_.text();
    // Choosing a link room fixes four players.
    static std::int32_t kind = 0;
    // The static lets captureless lambdas share the value. Its initializer runs once per process,
    // so it is set again here in case the test is repeated.
    kind = 0;
    ops_.psx_link_available = slot(+[](void*) -> std::int32_t { return 1; });
    ops_.lobby_kind = slot(+[](void*) -> std::int32_t { return kind; });
    ops_.set_lobby_kind = slot(+[](void*, std::int32_t k) { kind = k; });
    driver_.frames(2);
    // The lobby kind overrides the game's limit: player_limit is 4, yet kind 0 seats 2 on one
    // console, and kind 1 below raises max_players to 4.
    EXPECT_TRUE(driver_.shows("(one console seats 2)")) << driver_.text();
    EXPECT_EQ(model_->max_players, 2);
    kind = 1;
    driver_.frames(2);
    EXPECT_TRUE(driver_.shows("(set by lobby type)")) << driver_.text();
    EXPECT_EQ(model_->max_players, 4);
    ASSERT_TRUE(driver_.click("Host Lobby", "Cancel"));
    EXPECT_EQ(model_->host_lobby_open, 0);
}

}  // namespace

namespace {

// Lines the scripted chat entries serve. The entries cannot capture, so the list is global and the
// test empties it before filling it.
std::vector<corvantel::NetplayChatLine> g_chat;

TEST_F(LobbyPagesTest, TheRoomChatShowsTheServicesLinesAsText) {
    g_chat.clear();
    // The second line would make a printf-style call read arguments that do not exist if it were
    // passed as the format; it also carries a control byte.
    for (const char* text : {"hello room", "%s%s%n\x01 ok"}) {
        NetplayChatLine line;
        std::memset(&line, 0, sizeof line);
        std::strcpy(line.sender, "Ivo");
        std::strcpy(line.text, text);
        // Serials start at 1: the size is taken before the push, so the two lines get 1 and 2.
        line.serial = static_cast<std::int32_t>(g_chat.size()) + 1;
        g_chat.push_back(line);
    }
    ops_.lobby_chat_count = slot(+[](void*) -> std::int32_t { return static_cast<std::int32_t>(g_chat.size()); });
    ops_.lobby_chat_line = slot(+[](void*, std::int32_t i, NetplayChatLine* out) -> std::int32_t {
        // An index outside the list is answered with 0 and leaves the caller's record untouched.
        if (i < 0 || i >= static_cast<std::int32_t>(g_chat.size())) return 0;
        *out = g_chat[static_cast<std::size_t>(i)];
        return 1;
    });
    ops_.lobby_chat_send = slot(+[](void*, const char*) -> std::int32_t { return 0; });
    show_room();
    EXPECT_TRUE(driver_.shows("hello room")) << driver_.text();
    EXPECT_TRUE(driver_.shows("%s%s%n")) << driver_.text();
    EXPECT_FALSE(driver_.shows("This build does not have lobby chat.")) << driver_.text();
}

}  // namespace
