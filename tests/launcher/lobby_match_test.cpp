// The lobby's match start (input delay and prediction from the players'
// pings), the launch guard, the action bar's PLAY reasons and the Host Lobby
// dialog's Create Lobby against a real UDP socket holding the port.
#include <gtest/gtest.h>

#include <imgui.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "imgui_driver.h"
#include "launcher/mods/mod_ops_words.h"
#include "launcher/net/netplay_ports.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/lobby_room.h"
#include "lobby_fake_table.h"
#include "mods/launcher_ops/launcher_mod_ops.h"
#include "support/scratch_dir.h"

namespace {

using namespace corvantel;
using lobby_test::FakeLobby;
using lobby_test::member;
using lobby_test::spectator;

// The model keeps a bare pointer to the table, so the table must outlive it. Delay 6 and
// prediction 10 are starting values that a test can recognise: in the delay-sync cases below, a
// prediction still at 10 shows that the start left it alone.
std::unique_ptr<LauncherModel> lobby_model(const LauncherNetplayOps* ops) {
    auto m = std::make_unique<LauncherModel>();
    m->netplay_enabled = 1;
    m->netplay_ops = ops;
    m->lan_lobby = 1;
    m->input_delay = 6;
    m->input_prediction = 10;
    return m;
}

void verify_game(LauncherModel* m) {
    m->rom.selected = 1;
    std::strcpy(m->rom.size_text, "16 MiB");
    std::strcpy(m->rom.path, "/games/orrivane.gba");
}

// The highest known ping of the other members sets the delay. Without rollback, 33 ms still gives
// 4 and 34 ms gives 5, up to a limit of 20; with rollback the limit is 10. The prediction window
// is the delay plus 4, so 119 ms gives 7 and 11, and it stops at 16, as the manual delay of 14
// shows. Negative pings count as unknown and leave the smallest delay, 4.
TEST(LobbyMatchStartTest, DelayAndPredictionFollowTheHighestRemotePing) {
    struct Case {
        const char* name;
        bool rollback;
        std::vector<std::int32_t> pings;  // remote members' pings
        bool manual_delay;
        std::int32_t delay;       // expected input delay
        std::int32_t prediction;  // expected prediction window
    };
    const Case cases[] = {
        {"delay-sync 1 ms", false, {1}, false, 4, 10},
        {"delay-sync 33 ms", false, {33}, false, 4, 10},
        {"delay-sync 34 ms", false, {34}, false, 5, 10},
        {"delay-sync 600 ms", false, {600}, false, 20, 10},
        {"delay-sync nobody", false, {}, false, 4, 10},
        {"delay-sync pings unknown", false, {-1, -30}, false, 4, 10},
        {"rollback 49 ms", true, {49}, false, 4, 8},
        {"rollback 50 ms", true, {50}, false, 5, 9},
        {"rollback 119 ms", true, {12, 119}, false, 7, 11},
        {"rollback 200 ms", true, {200}, false, 10, 14},
        {"rollback 5000 ms", true, {5000}, false, 10, 14},
        {"rollback manual 14", true, {10}, true, 14, 16},
    };
    for (const Case& k : cases) {
        FakeLobby f;
        f.members.push_back(member(0, "Me", true, true, 900));  // this machine's ping never counts
        for (std::size_t i = 0; i < k.pings.size(); ++i)
            f.members.push_back(member(static_cast<std::int32_t>(i + 1), "Peer", false, false, k.pings[i]));
        const LauncherNetplayOps ops = lobby_test::full_table(&f);
        auto model = lobby_model(&ops);
        model->rollback_enabled = k.rollback ? 1 : 0;
        model->manual_input_delay = k.manual_delay ? 1 : 0;
        if (k.manual_delay) model->input_delay = 14;
        lobby_start_match(model.get(), &ops);
        EXPECT_EQ(model->input_delay, k.delay) << k.name;
        EXPECT_EQ(model->input_prediction, k.prediction) << k.name;
        // A delay set by hand is used to work out the prediction but is not sent by the start, so
        // the line must be absent in the manual case.
        EXPECT_EQ(f.called("set_input_delay " + std::to_string(k.delay)), !k.manual_delay) << k.name;
        EXPECT_EQ(f.count_prefix("set_input_prediction"), k.rollback ? 1 : 0) << k.name;
        EXPECT_TRUE(f.called(std::string("set_rollback_enabled ") + (k.rollback ? "1" : "0"))) << k.name;
        EXPECT_TRUE(f.called("start_match")) << k.name;
        EXPECT_STREQ(model->netplay_status, "Starting match\xE2\x80\xA6") << k.name;
    }
}

// A spectator's ping counts like a player's: 130 ms from "Far" outweighs 10 ms from "Near" and
// gives delay 8 and prediction 8 + 4 = 12. Two missing mods are reported as not ready, and a
// non-zero answer from start_match becomes the failure text.
TEST(LobbyMatchStartTest, SpectatorsCountAndAFailedStartSaysSo) {
    FakeLobby f;
    f.members = {member(0, "Me", true, true, 0), member(1, "Near", false, false, 10), spectator(8, "Far")};
    f.members[2].ping_ms = 130;
    f.missing_mods = 2;
    f.start_answer = 1;
    const LauncherNetplayOps ops = lobby_test::full_table(&f);
    auto model = lobby_model(&ops);
    model->rollback_enabled = 1;
    lobby_start_match(model.get(), &ops);
    EXPECT_EQ(model->input_delay, 8);
    EXPECT_EQ(model->input_prediction, 12);
    EXPECT_TRUE(f.called("set_mods_ready 0"));
    EXPECT_STREQ(model->netplay_status, "Could not start lobby (need at least two players, or server rejected start).");
}

TEST(LobbyMatchStartTest, TheHelpTextsStateTheRulesTheStartApplies) {
    // The help must not promise a relay floor or a minimum the start never applies.
    FakeLobby f;
    const LauncherNetplayOps ops = lobby_test::full_table(&f);
    auto model = lobby_model(&ops);
    model->room_info_open = 1;
    const LauncherTheme theme = launcher_theme_for("gba");
    quenlo_test::ImGuiDriver driver;
    driver.set_body([&] { draw_lobby_settings_dialog(model.get(), theme, &ops, true); });
    driver.frames(2);
    ASSERT_TRUE(quenlo_test::ImGuiDriver::showing("Lobby Settings"));
    ASSERT_TRUE(driver.hover("Lobby Settings", "?##input_delay_help"));
    for (int i = 0; i < 40; ++i) driver.frame();  // past the hover delay
    const std::string help = driver.text();
    EXPECT_NE(help.find("200+ \xE2\x86\x92 10"), std::string::npos) << help;
    EXPECT_NE(help.find("max 20"), std::string::npos) << help;
    EXPECT_EQ(help.find("floors at 6"), std::string::npos) << help;
    EXPECT_EQ(help.find("min 3"), std::string::npos) << help;
    // The rule the help gives is the one applied.
    EXPECT_EQ(lobby_auto_input_delay(false, 0), 4);
    EXPECT_EQ(lobby_auto_input_delay(true, 0), 4);
    EXPECT_EQ(lobby_auto_input_prediction(2), 6);
}

// The three members build on each other by address: the table points at the fake, and the model at
// the table. Declared in this order, they are destroyed in reverse, so no pointer outlasts what it
// points at. GoogleTest makes a new fixture for each test, so each starts with an untouched launch
// waiting.
class LaunchGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ops_ = lobby_test::full_table(&fake_);
        model_ = lobby_model(&ops_);
        fake_.launch.pending = 1;
        fake_.launch.seat = 1;
        fake_.launch.session_id = 0xC0FFEEu;
        fake_.launch_pending = 1;
    }
    FakeLobby fake_;
    LauncherNetplayOps ops_{};
    std::unique_ptr<LauncherModel> model_;
};

// Refusal also takes the launch from the service, once, so that it does not stay pending. The
// settings must hold no part of the launch, which the comparison with a zeroed record checks byte
// by byte.
TEST_F(LaunchGuardTest, WithoutAVerifiedGameTheLaunchIsRefusedAndConsumed) {
    model_->media_noun = "ROM";
    accept_netplay_launch(model_.get());
    EXPECT_EQ(model_->exit_action, 0);
    EXPECT_STREQ(model_->netplay_status, "Cannot start: select your ROM first.");
    EXPECT_EQ(fake_.count_prefix("launch_taken"), 1);
    const NetplayLaunch zero{};
    EXPECT_EQ(std::memcmp(model_->settings.netplay_settings, &zero, sizeof zero), 0);
}

// With succeed_after at 2, calls 1 and 2 answer 0 and call 3 answers 1, because 3 > 2.
struct PrepareScript {
    int calls = 0;
    int succeed_after = 2;
    std::string last_path;
};
// The prepare lambda has to become a plain function pointer and so cannot capture the test's
// script; it reaches the script through this pointer, which is set for the length of one test.
PrepareScript* g_prepare = nullptr;

// A failed preparation differs from an unselected game: the launch is not taken, so launch_pending
// stays 1 and the next frame tries again. Each frame makes one attempt here; the first two fail
// and the reason is shown, the third succeeds, takes the launch, copies it into the settings and
// sets the exit action.
TEST_F(LaunchGuardTest, WhileModsCannotBePreparedTheLaunchStaysPendingAndIsRetried) {
    verify_game(model_.get());
    PrepareScript script;
    g_prepare = &script;
    LauncherModOps mods{};
    mods.last_error = +[](void*) -> const char* { return "the lobby's mod is missing a file"; };
    const ModPrepareForMatchFn prepare = +[](void*, const char* path) -> std::int32_t {
        ++g_prepare->calls;
        g_prepare->last_path = path != nullptr ? path : "";
        return g_prepare->calls > g_prepare->succeed_after ? 1 : 0;
    };
    std::memcpy(&mods.trailing[kModOpsPrepareModsForMatch], &prepare, sizeof prepare);
    model_->mod_ops = &mods;
    // The room state outlives a single test, so it is reset before the dismissal is set; the other
    // way round, the reset could undo it.
    lobby_room_reset();
    lobby_room_state().rom_prompt_dismissed = true;
    const LauncherTheme theme = launcher_theme_for("gba");
    quenlo_test::ImGuiDriver driver;
    driver.set_body([&] { draw_lobby_room(model_.get(), theme); });
    driver.frame();
    EXPECT_EQ(script.calls, 1);
    EXPECT_EQ(script.last_path, "/games/orrivane.gba");
    EXPECT_STREQ(model_->mod_status, "the lobby's mod is missing a file");
    EXPECT_STREQ(model_->netplay_status, "Cannot start: the lobby's mod is missing a file");
    EXPECT_EQ(fake_.count_prefix("launch_taken"), 0);
    EXPECT_EQ(model_->exit_action, 0);
    driver.frame();
    EXPECT_EQ(script.calls, 2);
    EXPECT_EQ(model_->exit_action, 0);
    driver.frame();
    EXPECT_EQ(script.calls, 3);
    EXPECT_EQ(model_->exit_action, 1);
    EXPECT_EQ(fake_.count_prefix("launch_taken"), 1);
    EXPECT_EQ(std::memcmp(model_->settings.netplay_settings, &fake_.launch, sizeof fake_.launch), 0);
    g_prepare = nullptr;
}

// A launch needs both a non-zero answer and a non-zero pending word. Variant 0 answers 0 with the
// word set, variant 1 answers 1 with the word clear; neither sets the exit action or consumes the
// launch.
TEST_F(LaunchGuardTest, AnAnswerWithoutAPendingWordIsNoLaunch) {
    verify_game(model_.get());
    for (int variant = 0; variant < 2; ++variant) {
        fake_.get_launch_answer = variant == 0 ? 0 : 1;
        fake_.launch.pending = variant == 0 ? 1 : 0;
        accept_netplay_launch(model_.get());
        EXPECT_EQ(model_->exit_action, 0) << variant;
        EXPECT_EQ(fake_.count_prefix("launch_taken"), 0) << variant;
    }
}

// The host's PLAY button: its first blocking reason shows as a tooltip.
TEST(LobbyActionBarTest, PlayStaysDisabledWithOneSeatedPlayer) {
    FakeLobby f;
    f.members = {member(0, "Me", true, true)};
    const LauncherNetplayOps ops = lobby_test::full_table(&f);
    auto model = lobby_model(&ops);
    verify_game(model.get());
    const LauncherTheme theme = launcher_theme_for("gba");
    quenlo_test::ImGuiDriver driver;
    driver.set_body([&] { draw_lobby_action_bar(model.get(), theme, 10, 300, 900); });
    driver.frame();
    // The click finds the button even when it is disabled, so the check that follows is about its
    // effect. It also leaves the pointer there, which the tooltip in the next frame depends on.
    ASSERT_TRUE(driver.click("##launcher", "##lobby_play"));
    EXPECT_FALSE(f.called("start_match"));
    driver.frame();
    EXPECT_TRUE(driver.shows("Waiting for another player to join")) << driver.text();
    f.members.push_back(member(1, "Guest"));
    ASSERT_TRUE(driver.click("##launcher", "##lobby_play"));
    EXPECT_TRUE(f.called("start_match"));
}

// The fields are given non-zero values first, so the zeros at the end are the work of the button.
// Leaving also clears the shared room state, so a dismissed prompt does not carry over into the
// next lobby.
TEST(LobbyActionBarTest, LeaveLobbyClearsTheRoomState) {
    FakeLobby f;
    const LauncherNetplayOps ops = lobby_test::full_table(&f);
    auto model = lobby_model(&ops);
    model->view = kLauncherViewLobby;
    model->room_info_open = 1;
    model->lobby_mods_open = 1;
    model->lobby_seat_count = 4;
    model->online_started = 1;
    lobby_room_state().rom_prompt_dismissed = true;
    const LauncherTheme theme = launcher_theme_for("gba");
    quenlo_test::ImGuiDriver driver;
    driver.set_body([&] { draw_lobby_action_bar(model.get(), theme, 10, 300, 900); });
    driver.frame();
    ASSERT_TRUE(driver.click("##launcher", "Leave Lobby"));
    EXPECT_TRUE(f.called("leave_lobby"));
    EXPECT_EQ(model->view, kLauncherViewNetplay);
    EXPECT_EQ(model->lan_lobby, 0);
    EXPECT_EQ(model->room_info_open, 0);
    EXPECT_EQ(model->lobby_mods_open, 0);
    EXPECT_EQ(model->lobby_seat_count, 0);
    EXPECT_EQ(model->online_started, 0);
    EXPECT_FALSE(lobby_room_state().rom_prompt_dismissed);
}

// A port is digits only, from 1 to 65535. Leading zeros are accepted, but a leading space is not,
// unlike in the window dimensions.
TEST(HostLobbyTest, PortTextsThatEnableCreateLobby) {
    struct Case {
        const char* port;
        bool valid;
    };
    const Case cases[] = {
        {"65535", true}, {"1", true}, {"7777", true}, {"65536", false}, {"0", false},
        {"77a7", false}, {"", false}, {"-1", false},  {" 80", false},   {"99999999999999999999", false},
        {"00080", true}};
    for (const Case& k : cases) EXPECT_EQ(host_lobby_port_valid(k.port), k.valid) << k.port;
    EXPECT_FALSE(host_lobby_port_valid(nullptr));
}

// A python process binds UDP 0.0.0.0:7777 and holds it until its standard
// input closes; `held` tells whether the port is busy now.
class HeldPort {
public:
    // The marker file is written under another name and then renamed, so the loop below cannot see
    // it half done. A failed bind is passed over, because a port that something else holds is just
    // as busy. The script then blocks reading its input, the pipe opened here, and holds the
    // socket meanwhile. The file name stands in single quotes and must contain none.
    HeldPort(const std::string& file, int port) {
        const std::string cmd =
            "python3 -c \"import socket,sys,os\n"
            "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
            "try:\n s.bind(('0.0.0.0'," +
            std::to_string(port) +
            "))\nexcept OSError:\n pass\n"
            "open(sys.argv[1]+'.tmp','w').write('1'); os.rename(sys.argv[1]+'.tmp',sys.argv[1])\n"
            "sys.stdin.read()\" '" +
            file + "'";
        pipe_ = popen(cmd.c_str(), "w");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pipe_ != nullptr && std::chrono::steady_clock::now() < deadline) {
            if (quenlo_test::read_text(file)) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // pclose closes the pipe, which ends the script's read, and then waits for the process to
    // exit, so its socket is gone when this returns.
    ~HeldPort() {
        if (pipe_ != nullptr) pclose(pipe_);
    }

private:
    FILE* pipe_ = nullptr;
};

// Online, a busy port is replaced by a free one above it, and the new number goes into the created
// address, the dialog's port field, the host address and the settings file.
TEST(HostLobbyTest, AnOnlineLobbyMovesOffABusyPortAndRemembersIt) {
    quenlo_test::ScratchDir dir;
    HeldPort held(dir / "held", 7777);
    ASSERT_EQ(netplay_udp_port_free(7777), 0) << "port 7777 is not held";
    // Another program may hold 7778, so it is probed before the lobby is made; exactly 7778 is
    // expected only when it was free.
    const bool next_free = netplay_udp_port_free(7778) != 0;
    FakeLobby f;
    f.connected = 1;
    const LauncherNetplayOps ops = lobby_test::full_table(&f);
    auto model = lobby_model(&ops);
    model->lan_lobby = 0;
    model->lan_mode = 0;
    model->host_lobby_open = 1;
    model->max_players = 2;
    std::strcpy(model->preferred_address, "192.0.2.7");
    std::strcpy(model->lobby_port, "7777");
    host_lobby_create(model.get());
    ASSERT_EQ(f.count_prefix("create_lobby"), 1) << host_lobby_error();
    const int port = netplay_parse_port(f.created_address.c_str());
    EXPECT_GE(port, 7778);
    if (next_free) {
        EXPECT_EQ(port, 7778);
    }
    EXPECT_EQ(std::string(model->lobby_port), std::to_string(port));
    EXPECT_EQ(std::string(model->lan_host_address), "192.0.2.7:" + std::to_string(port));
    EXPECT_EQ(model->host_lobby_open, 0);
    EXPECT_EQ(model->lan_lobby, 0);  // connected: the service's own state says when the room is entered
    EXPECT_EQ(model->lobby_seat_count, 2);
    // The moved port is what the network settings file keeps.
    const auto saved = quenlo_test::read_text("saves/netplay/network settings");
    ASSERT_TRUE(saved.has_value());
    EXPECT_NE(saved->find("preferred_port=" + std::to_string(port) + "\n"), std::string::npos) << *saved;
    EXPECT_NE(saved->find("preferred_ip=192.0.2.7\n"), std::string::npos) << *saved;
    // The match settings went out before the lobby was made.
    EXPECT_TRUE(f.called("set_rollback_enabled 0"));
    EXPECT_TRUE(f.called("set_input_delay 6"));
    EXPECT_TRUE(f.called("set_input_prediction 10"));
}

// Answer -4 means that the port is taken. A LAN lobby then names the port and asks for another, an
// online one says that none was free nearby; the other refusal gets the general text. In each case
// the dialog stays open with the port as typed, so the user can correct it.
TEST(HostLobbyTest, CreateFailuresLeaveTheDialogOpenWithTheirText) {
    struct Case {
        const char* name;
        bool lan;
        std::int32_t answer;
        std::int32_t rejected;
        const char* error;
        const char* name_error;
    };
    // The name is checked first and leaves the dialog's error as it was.
    const Case cases[] = {
        {"name rejected", false, 0, 1, "", "That lobby name can't be used. Please rename the lobby."},
        {"LAN port in use", true, -4, 0, "Port 40123 is already in use. Choose a different port for this LAN lobby.",
         ""},
        {"online port in use", false, -4, 0, "No free UDP port near 40123. Try again.", ""},
        {"refused", false, -1, 0, "Could not create lobby.", ""},
    };
    // The order of the cases counts: the rejected name leaves the dialog's error alone, so it must
    // run before a case that sets it.
    for (const Case& k : cases) {
        FakeLobby f;
        f.create_answer = k.answer;
        f.name_rejected = k.rejected;
        const LauncherNetplayOps ops = lobby_test::full_table(&f);
        auto model = lobby_model(&ops);
        model->lan_lobby = 0;
        model->lan_mode = k.lan ? 1 : 0;
        model->host_lobby_open = 1;
        std::strcpy(model->lobby_name, "Room");
        std::strcpy(model->preferred_address, "192.0.2.7");
        std::strcpy(model->lobby_port, "40123");
        host_lobby_create(model.get());
        EXPECT_STREQ(host_lobby_error(), k.error) << k.name;
        EXPECT_STREQ(model->lobby_name_error, k.name_error) << k.name;
        EXPECT_EQ(model->host_lobby_open, 1) << k.name;
        EXPECT_STREQ(model->lobby_port, "40123") << k.name;
    }
}

// An empty name becomes "Netplay Lobby", and 9 players are cut to the limit of 4, in the request
// and in the model. On a LAN the model enters the room at once, while the online test above leaves
// lan_lobby at 0.
TEST(HostLobbyTest, AnEmptyNameMakesNetplayLobbyAndALanRoomIsEnteredAtOnce) {
    FakeLobby f;
    const LauncherNetplayOps ops = lobby_test::full_table(&f);
    auto model = lobby_model(&ops);
    model->lan_lobby = 0;
    model->lan_mode = 1;
    model->host_lobby_open = 1;
    model->max_players = 9;
    model->player_limit = 4;
    std::strcpy(model->preferred_address, "192.0.2.7");
    std::strcpy(model->lobby_port, "40125");
    host_lobby_create(model.get());
    EXPECT_TRUE(f.called("create_lobby Netplay Lobby 192.0.2.7:40125 1 4")) << (f.calls.empty() ? "" : f.calls.back());
    EXPECT_EQ(model->lan_lobby, 1);
    EXPECT_EQ(model->max_players, 4);
    EXPECT_EQ(model->host_lobby_open, 0);
}

}  // namespace
