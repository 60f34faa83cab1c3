// The netplay screens' shared operations against a recording stand-in
// service: the server's error texts, the player name in use, connecting and
// joining, the blocked list, the network settings file and this machine's
// addresses, and the cleaning of every text the service hands over.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "launcher/net/moderation_list.h"
#include "launcher/netplay_fake_service.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/lobby_room.h"
#include "launcher/ui/netplay_screens.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using test::FakeService;
using test::fill_field;
using test::set_field;

// Runs the netplay screens' operations on a launcher model whose service table belongs to a
// recording fake, then compares the model's texts and flags and the calls the fake saw. Each test
// sets the fake's answers first, calls one operation, and reads the outcome from the model. The
// text cleaning tests need no fixture and work on raw byte fields. The settings tests add a
// working directory of their own, because the file is found by a relative path.
class NetplayTextsTest : public ::testing::Test {
protected:
    NetplayTextsTest() {
        model_->netplay_enabled = 1;
        model_->netplay_ops = service_.table();
        // Lobby 0 is a valid index, so "none selected" has to be -1.
        model_->selected_lobby = -1;
        model_->player_limit = 4;
        // The record of what was last sent lives outside the model and outlasts a test. Without
        // this reset, a list sent by one test could keep the next test's list from being sent.
        netplay_blocked_ids_reset();
        // Loads from the empty scratch folder, so the blocked list starts without entries from
        // another test.
        moderation_list_load(dir_.str().c_str());
    }
    quenlo_test::ScratchDir dir_;
    FakeService service_;
    // Declared after the service so that it is destroyed first, while the table it was given still
    // exists.
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
};

struct ErrorCase {
    const char* code;
    const char* status;
};

TEST_F(NetplayTextsTest, EveryServerErrorCodeShowsItsTextOnceAndIsClearedAtTheService) {
    // Codes are matched exactly, case included: "need_players" has its own text, while
    // "Need_Players" falls through to the generic "Lobby error: " line with the code appended.
    // "cooldown" is listed here without a note, so it shows its built-in wording.
    const ErrorCase cases[] = {
        {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
        {"need_players", "Need two players before starting."},
        {"missing_endpoints", "Peer connection info missing — have guests rejoin, then retry Play."},
        {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
        {"not_host", "Only the host can start the match."},
        {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy quenlo-net-server main."},
        {"connect_timeout_ice",
         "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
        {"connect_timeout_lan",
         "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
        {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
        {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
        {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
        {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
        {"version_mismatch", "Game version does not match the lobby."},
        {"game_mismatch", "This lobby is for a different game."},
        {"peer_needs_mods",
         "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or "
         "turn the mod off."},
        {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
        {"local_not_ready", "Cannot start yet: select your copy of the game first."},
        {"peer_needs_files",
         "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of "
         "another game)."},
        {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
        {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
        {"host_relay_spectators",
         "A match carried by the host can't include spectators. Remove them and press Play again."},
        {"cooldown", "Matchmaking: Cooldown For Declining"},
        {"server_melted", "Lobby error: server_melted"},
        {"Need_Players", "Lobby error: Need_Players"},
    };
    for (const ErrorCase& c : cases) {
        service_.error = c.code;
        // The count below is per code, so calls from the previous row must not add to it.
        service_.calls.clear();
        model_->netplay_status[0] = '\0';
        show_server_error(model_.get(), service_.table());
        EXPECT_STREQ(model_->netplay_status, c.status) << c.code;
        EXPECT_EQ(service_.count("clear_error"), 1) << c.code;
        // The second call starts from an empty status. If the first had not cleared the error at
        // the service, the same text would come back here.
        model_->netplay_status[0] = '\0';
        show_server_error(model_.get(), service_.table());
        EXPECT_STREQ(model_->netplay_status, "") << c.code << " is shown once";
    }
}

TEST_F(NetplayTextsTest, RelayFlagChoosesTheRelayTextAndANoteNamesTheCooldown) {
    service_.error = "relay_unavailable";
    // The same failure has a wording of its own when the service says the relay is in use; only
    // its beginning is compared.
    service_.relay = 1;
    show_server_error(model_.get(), service_.table());
    EXPECT_NE(std::string(model_->netplay_status).find("A guest has no connection to you yet"), std::string::npos);
    service_.error = "cooldown";
    // A note from the service replaces the built-in cooldown text after "Matchmaking: ".
    service_.note = "Back in 2 minutes";
    show_server_error(model_.get(), service_.table());
    EXPECT_STREQ(model_->netplay_status, "Matchmaking: Back in 2 minutes");
}

TEST_F(NetplayTextsTest, ARejectedNameEmptiesTheStoredNameAndReopensTheEditor) {
    set_field(model_->settings.player_name, "Ringo");
    // This code takes a different path from the table above: the message goes to the name field's
    // own error, the stored name is emptied, and the editor is opened in its forced form. The
    // status line stays empty, so the player is not told twice.
    service_.error = "name_rejected";
    show_server_error(model_.get(), service_.table());
    EXPECT_STREQ(model_->settings.player_name, "");
    EXPECT_STREQ(model_->name_error, "That name can't be used. Please pick another one.");
    EXPECT_TRUE(model_->name_editor_open);
    EXPECT_TRUE(model_->name_editor_forced);
    EXPECT_STREQ(model_->netplay_status, "");
    // A refused lobby name goes back to the host dialog in the same way, with the error beside the
    // lobby name.
    service_.error = "lobby_name_rejected";
    show_server_error(model_.get(), service_.table());
    EXPECT_STREQ(model_->lobby_name_error, "That lobby name can't be used. Please rename the lobby.");
    EXPECT_TRUE(model_->host_lobby_open);
}

TEST_F(NetplayTextsTest, AnErrorCodeOfControlBytesAndNoTerminatorIsShownCleanAndCut) {
    // Far longer than the status field, with invalid bytes at the end. The size must come out
    // below the array's size, since the terminator needs a byte too.
    service_.error = std::string(4000, 'e') + "\x01\xff";
    show_server_error(model_.get(), service_.table());
    const std::string status = model_->netplay_status;
    EXPECT_EQ(status.rfind("Lobby error: eee", 0), 0u);
    EXPECT_LT(status.size(), sizeof model_->netplay_status);
    service_.error = "bad\x07\x1b[2J\xc3";
    show_server_error(model_.get(), service_.table());
    // The bell and escape bytes each become one space, which leaves "[2J" as harmless text. The
    // lone \xc3 starts a two-byte character that never finishes, so it becomes the replacement
    // character EF BF BD.
    EXPECT_STREQ(model_->netplay_status, "Lobby error: bad  [2J\xEF\xBF\xBD");
}

TEST_F(NetplayTextsTest, ThePlayerNameIsTheSignedInAccountsElseTheStoredOne) {
    set_field(model_->settings.player_name, "Guest");
    service_.display_name = "Ringo";
    service_.sign_in = 1;
    // Sign-in state 1 is not enough for the account's name to count, even though the service
    // already has one; state 2 is.
    EXPECT_STREQ(current_player_name(model_.get()), "Guest");
    service_.sign_in = 2;
    EXPECT_STREQ(current_player_name(model_.get()), "Ringo");
    service_.display_name.clear();
    // Signed in with an empty display name still gives the stored name, so the result is not
    // blank.
    EXPECT_STREQ(current_player_name(model_.get()), "Guest");
    model_->netplay_enabled = 0;  // a table without the offer is not reached
    service_.display_name = "Ringo";
    EXPECT_STREQ(current_player_name(model_.get()), "Guest");
}

// One state of the service with the calls and the status it must lead to. The calls are joined
// with spaces in the order they were made, so a swapped order fails as well as a missing call.
struct ConnectCase {
    std::int32_t connected;
    bool has_connecting;
    std::int32_t connecting;
    const char* calls;
    const char* status;
};

TEST_F(NetplayTextsTest, ConnectingAsksTheServiceOnlyWhatItsStateNeeds) {
    // The name goes first and the lobby request last in each row. "connect" appears only when the
    // service is neither connected nor connecting, and the status keeps "before" only when a
    // connection is already up. A table without is_connecting counts as not connecting: the last
    // row matches the one above it.
    const ConnectCase cases[] = {
        {1, false, 0, "set_player_name(Ringo) request_lobbies", "before"},
        {1, true, 0, "set_player_name(Ringo) request_lobbies", "before"},
        {0, true, 1, "set_player_name(Ringo) request_lobbies", "Connecting to lobby server…"},
        {0, true, 0, "set_player_name(Ringo) connect request_lobbies", "Connecting to lobby server…"},
        {0, false, 0, "set_player_name(Ringo) connect request_lobbies", "Connecting to lobby server…"},
    };
    set_field(model_->settings.player_name, "Ringo");
    for (const ConnectCase& c : cases) {
        // A new service for each row, because a row may remove an entry from the table and that
        // must not carry over.
        FakeService service;
        service.connected = c.connected;
        service.connecting = c.connecting;
        if (!c.has_connecting) service.ops.is_connecting = nullptr;
        model_->netplay_ops = service.table();
        // Reset for each row, so the final check proves that this call set it and not an earlier
        // one.
        model_->online_started = 0;
        set_field(model_->netplay_status, "before");
        connect_lobby_server(model_.get());
        std::string calls;
        for (const std::string& call : service.calls) calls += (calls.empty() ? "" : " ") + call;
        EXPECT_EQ(calls, c.calls);
        EXPECT_STREQ(model_->netplay_status, c.status);
        EXPECT_TRUE(model_->online_started);
    }
}

// One join attempt: the selected index, the single lobby in the list, the service's answer, and
// what the model must hold afterwards. The seats and host fields are compared only when the join
// succeeds.
struct JoinCase {
    const char* what;
    std::int32_t selected;
    NetplayLobby lobby;
    std::int32_t answer;
    const char* status;
    bool joined;
    std::int32_t seats;
    const char* host;
};

TEST_F(NetplayTextsTest, JoiningTheSelectedLobbyFollowsTheServicesAnswer) {
    // Index 3 in a list of one lobby counts as gone. Answer -3 for a "lan:" lobby has its own
    // text, and -9 gets the general one. The seat count follows the lobby when it is plausible, as
    // with 6 and 3, but a lobby of one seat gives 4 and 0xFFFFFFFF is held at 8. A "lan:" id also
    // gives the host address, with the prefix removed.
    const JoinCase cases[] = {
        {"none selected", -1, test::lobby("x", "X", 1, 4), 0, "Select a lobby from the server list.", false, 0, ""},
        {"gone", 3, test::lobby("x", "X", 1, 4), 0, "Selected lobby is no longer available.", false, 0, ""},
        {"no lan lobby", 0, test::lobby("lan:10.0.0.2:7777", "L", 1, 4), -3,
         "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.", false, 0, ""},
        {"refused", 0, test::lobby("abc", "X", 1, 4), -9, "Could not join lobby.", false, 0, ""},
        {"online", 0, test::lobby("abc", "X", 1, 6), 0, "", true, 6, ""},
        {"lan", 0, test::lobby("lan:10.0.0.2:7777", "L", 1, 3), 0, "", true, 3, "10.0.0.2:7777"},
        {"one seat", 0, test::lobby("abc", "X", 1, 1), 0, "", true, 4, ""},
        {"huge seats", 0, test::lobby("abc", "X", 1, 0xFFFFFFFFu), 0, "", true, 8, ""},
    };
    for (const JoinCase& c : cases) {
        service_.lobbies = {c.lobby};
        service_.join_answer = c.answer;
        service_.calls.clear();
        model_->selected_lobby = c.selected;
        // Model fields are set back to known values, since all rows share one model and a leftover
        // could pass for a result.
        model_->netplay_status[0] = '\0';
        model_->lobby_seat_count = 0;
        model_->lan_lobby = 0;
        // Joining an online lobby must empty this; otherwise the address of an earlier LAN host
        // would stay in the model.
        set_field(model_->lan_host_address, "old");
        join_selected_lobby(model_.get());
        EXPECT_STREQ(model_->netplay_status, c.status) << c.what;
        if (c.joined) {
            EXPECT_EQ(model_->lobby_seat_count, c.seats) << c.what;
            EXPECT_STREQ(model_->lan_host_address, c.host) << c.what;
            EXPECT_EQ(model_->lan_lobby, c.host[0] != '\0' ? 1 : 0) << c.what;
            EXPECT_EQ(service_.join_password, "") << c.what;
            // The service is handed a local address to bind, not just a port, for online and LAN
            // lobbies alike.
            EXPECT_EQ(service_.join_bind.rfind("0.0.0.0:", 0), 0u) << c.what;
        }
    }
}

TEST_F(NetplayTextsTest, ALockedLobbyAsksForThePasswordInsteadOfJoining) {
    // The last argument marks the lobby as locked.
    service_.lobbies = {test::lobby("abc", "X", 1, 4, 1)};
    // A password typed for another lobby must not be waiting in the dialog when it opens.
    set_field(model_->join_password, "stale");
    model_->selected_lobby = 0;
    join_selected_lobby(model_.get());
    EXPECT_TRUE(model_->join_lobby_open);
    EXPECT_STREQ(model_->join_password, "");
    // Nothing may reach the service before the player has entered a password.
    EXPECT_FALSE(service_.called("join_lobby"));
}

// A python process holds every UDP port of 7778..7809 it can bind.
class HeldPorts {
public:
    // Binds the whole range a join searches; Python's range leaves out its end, so 7810 is not
    // taken. A port that can't be bound is skipped, because whoever has it keeps it busy anyway.
    explicit HeldPorts(const std::string& file) {
        const std::string cmd =
            "python3 -c \"import socket,sys,os\n"
            "held=[]\n"
            "for p in range(7778,7810):\n"
            "  s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
            "  try: s.bind(('0.0.0.0',p)); held.append(s)\n"
            "  except OSError: pass\n"
            "open(sys.argv[1]+'.tmp','w').write(str(len(held))); os.rename(sys.argv[1]+'.tmp',sys.argv[1])\n"
            "sys.stdin.read()\" '" +
            file + "'";
        pipe_ = popen(cmd.c_str(), "w");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (pipe_ && std::chrono::steady_clock::now() < deadline) {
            // The appearance of the file is the signal, and its count is not read. The rename
            // comes after the last bind, so the range is occupied once the file exists.
            if (quenlo_test::read_text(file)) {
                ready_ = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~HeldPorts() {
        // Ends the child by closing its standard input and waits for it, so the ports are released
        // before the next test begins.
        if (pipe_) pclose(pipe_);
    }
    bool ready() const { return ready_; }

private:
    FILE* pipe_ = nullptr;
    bool ready_ = false;
};

TEST_F(NetplayTextsTest, WithNoFreePortNear7778TheLobbyIsNotJoined) {
    // Must live until the end of the test, because the ports are free again once it is destroyed.
    HeldPorts held(dir_ / "held");
    ASSERT_TRUE(held.ready());
    service_.lobbies = {test::lobby("abc", "X", 1, 4)};
    model_->selected_lobby = 0;
    join_selected_lobby(model_.get());
    EXPECT_STREQ(model_->netplay_status, "No free UDP port near 7778. Try again.");
    EXPECT_FALSE(service_.called("join_lobby"));
    // The failure comes before any change to the room, so the seat count is untouched.
    EXPECT_EQ(model_->lobby_seat_count, 0);
}

TEST_F(NetplayTextsTest, TheBlockedListIsSentOnceWhileConnectedAndAgainAfterAReconnection) {
    // Blocked and ignored are different levels: "acct-2" is in the list but is left out of what is
    // sent until it becomes blocked.
    moderation_set("acct-1", "One", kModerationBlocked);
    moderation_set("acct-2", "Two", kModerationIgnored);
    moderation_set("acct-3", "Three", kModerationBlocked);
    service_.connected = 1;
    send_blocked_ids(model_.get());
    // Nothing changed since the first call, so this one must not reach the service. Callers may
    // therefore repeat the call freely.
    send_blocked_ids(model_.get());
    EXPECT_EQ(service_.count("set_blocked_ids"), 1);
    EXPECT_EQ(service_.blocked, "acct-1;acct-3");
    moderation_set("acct-2", "Two", kModerationBlocked);
    send_blocked_ids(model_.get());
    EXPECT_EQ(service_.count("set_blocked_ids"), 2);
    EXPECT_EQ(service_.blocked, "acct-1;acct-2;acct-3");
    // The call made while disconnected sends nothing, but it makes the next connected call send
    // the list again although it is the same. A new connection would otherwise go without the
    // list.
    service_.connected = 0;
    send_blocked_ids(model_.get());
    EXPECT_EQ(service_.count("set_blocked_ids"), 2);
    service_.connected = 1;
    send_blocked_ids(model_.get());
    EXPECT_EQ(service_.count("set_blocked_ids"), 3);
}

// size is how many bytes of the field may be read, and out_size is how many bytes of the output
// may be written, terminator included.
struct TextCase {
    std::string field;
    std::size_t size;
    std::size_t out_size;
    std::string shown;
};

TEST(NetplayTextTest, ServiceTextsAreCutToTheirFieldAndCleaned) {
    // Control characters become one space, even the two-byte C1 control \xc2\x85. Invalid bytes
    // are replaced one by one, so the three bytes of the surrogate give three replacement
    // characters. With out_size 5, the second "é" would end at byte 5 and leave no room for the
    // terminator, so it is dropped whole and "ét" remains.
    const TextCase cases[] = {
        {"plain", 16, 64, "plain"},
        {std::string(16, 'a'), 16, 64, std::string(16, 'a')},  // no terminator inside the field
        {"tab\there\nnew", 32, 64, "tab here new"},
        {"\x7f\xc2\x85z", 8, 64, "  z"},  // DEL and a C1 control
        {"bad\xff\xfeok", 16, 64, "bad\xEF\xBF\xBD\xEF\xBF\xBDok"},
        {"cut\xe2\x82", 5, 64, "cut\xEF\xBF\xBD\xEF\xBF\xBD"},            // a sequence the field cuts
        {"over\xc0\xafy", 16, 64, "over\xEF\xBF\xBD\xEF\xBF\xBDy"},       // an overlong '/'
        {"\xed\xa0\x80", 8, 64, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
        {"\xc3\xa9t\xc3\xa9", 16, 5, "\xc3\xa9t"},                        // the output ends on a whole character
        {"emoji \xF0\x9F\x98\x80!", 32, 64, "emoji \xF0\x9F\x98\x80!"},
    };
    for (const TextCase& c : cases) {
        std::string field = c.field;
        // Pads the short texts with zeros up to the declared size, so the call can't read past the
        // string. Texts that already fill their size get no padding and keep their missing
        // terminator.
        field.resize(std::max(field.size(), c.size), '\0');
        char out[64];
        // Filling with 'X' means a terminator must come from the call and not from memory that
        // happened to be zero.
        std::memset(out, 'X', sizeof out);
        netplay_text(field.data(), c.size, out, c.out_size);
        EXPECT_EQ(std::string(out), c.shown) << c.field;
    }
}

// The lobby room's records are cleaned in place by the same rule: a field
// without terminator ends inside itself, replacements that no longer fit cut
// the text, and only the host-runs lines keep their line breaks.
TEST(NetplayTextTest, LobbyFieldsAreCleanedInPlaceByTheSameRule) {
    struct Case {
        std::string field;  // the field's bytes, its whole size
        bool keep_newlines;
        std::string shown;
    };
    // Each field is exactly 8 bytes, which leaves 7 for text. Four "é" fill all 8, so three
    // remain. Two replacement characters take 6 bytes, and a third would need 9. The literal is
    // split after \x01 because the "c" would otherwise be read as part of the hex number.
    const Case cases[] = {
        {std::string("a\nb\x01"
                     "c\0\0\0",
                     8),
         true, "a\nb c"},
        {std::string("a\nb\x01"
                     "c\0\0\0",
                     8),
         false, "a b c"},
        {"abcdefgh", false, "abcdefg"},                                                   // no terminator inside
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", false, "\xc3\xa9\xc3\xa9\xc3\xa9"},          // cut on a whole character
        {std::string("\xff\xff\xff\xff\0\0\0\0", 8), false, "\xEF\xBF\xBD\xEF\xBF\xBD"},  // the third no longer fits
        {std::string("ok\xc2\x85z\0\0\0", 8), false, "ok z"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.field.size(), 8u);
        // Four extra bytes follow the field, where a write past its end would show. Cleaning can
        // make text longer, since one bad byte becomes three.
        char record[8 + 4];
        std::memcpy(record, c.field.data(), 8);
        std::memcpy(record + 8, "TAIL", 4);  // what lies after the field stays untouched
        lobby_clean_text(record, 8, c.keep_newlines);
        EXPECT_EQ(std::string(record), c.shown) << c.field;
        EXPECT_EQ(std::string(record + 8, 4), "TAIL") << c.field;
    }
}

// The network settings file lives below the working directory.
class NetworkSettingsTest : public NetplayTextsTest {
protected:
    // The old directory is stored before the body changes to the scratch one, which the base class
    // has already created.
    NetworkSettingsTest() : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.str()); }
    // Goes back before the base class removes the scratch folder, so the process is not left in a
    // directory that no longer exists.
    ~NetworkSettingsTest() override { std::filesystem::current_path(old_); }
    std::string file_text() {
        // "(none)" stands for a missing file, so a failed comparison tells it apart from an empty
        // one.
        return quenlo_test::read_text(dir_ / "saves/netplay/network settings").value_or("(none)");
    }
    std::filesystem::path old_;
};

TEST_F(NetworkSettingsTest, SavingWritesTheThreeLinesUnderSavesNetplayAndReadsThemBack) {
    // Three lines come from four fields: the selected address is written as preferred_ip when
    // there is one, ahead of the stored preferred address.
    set_field(model_->lobby_url, "https://lobby.example/v1");
    set_field(model_->preferred_address, "192.168.1.9");
    set_field(model_->selected_address, "10.0.0.5");
    set_field(model_->lobby_port, "7781");
    ASSERT_EQ(save_network_settings(model_.get()), 1);
    EXPECT_EQ(file_text(), "lobby_url=https://lobby.example/v1\npreferred_ip=10.0.0.5\npreferred_port=7781\n");
    // On a system where a backslash is an ordinary character, a path built with one would create a
    // single oddly named entry here.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "saves\\netplay"));
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "saves/netplay"))
        EXPECT_EQ(e.path().filename(), "network settings") << "no temporary file is left";
    // Reading into a separate model shows that the values come from the file. The one preferred_ip
    // line fills both address fields.
    auto other = std::make_unique<LauncherModel>();
    ASSERT_EQ(load_network_settings(other.get()), 1);
    EXPECT_STREQ(other->lobby_url, "https://lobby.example/v1");
    EXPECT_STREQ(other->preferred_address, "10.0.0.5");
    EXPECT_STREQ(other->selected_address, "10.0.0.5");
    EXPECT_STREQ(other->lobby_port, "7781");
    // With nothing selected, the preferred address is what gets saved.
    model_->selected_address[0] = '\0';
    ASSERT_EQ(save_network_settings(model_.get()), 1);
    EXPECT_EQ(file_text(), "lobby_url=https://lobby.example/v1\npreferred_ip=192.168.1.9\npreferred_port=7781\n");
}

TEST_F(NetworkSettingsTest, LoadingTakesWholeKeysAndKeepsFieldsForEmptyValues) {
    std::filesystem::create_directories("saves/netplay");
    // Keys must match in full: the spaces before "=" and the capitals of "Lobby_URL" make those
    // lines count for nothing. The split is at the first "=", so the value keeps its later "=" and
    // its outer spaces, while the "\r" of a Windows line ending is removed. An empty preferred_ip
    // leaves both addresses as they were.
    quenlo_test::write_text(dir_ / "saves/netplay/network settings",
                            "lobby_url  =https://spaced.example\n"
                            "preferred_ip=\n"
                            "no equals sign\n"
                            "preferred_port=7790\r\n"
                            "Lobby_URL=https://case.example\n"
                            "extra=1\n"
                            "lobby_url= https://kept.example/a=b \n");
    set_field(model_->preferred_address, "192.168.1.9");
    set_field(model_->selected_address, "10.0.0.5");
    ASSERT_EQ(load_network_settings(model_.get()), 1);
    EXPECT_STREQ(model_->lobby_url, " https://kept.example/a=b ");
    EXPECT_STREQ(model_->preferred_address, "192.168.1.9");
    EXPECT_STREQ(model_->selected_address, "10.0.0.5");
    EXPECT_STREQ(model_->lobby_port, "7790");
}

TEST_F(NetworkSettingsTest, AHugeOrBinaryFileChangesOnlyWhatItsCleanShortLinesSay) {
    std::filesystem::create_directories("saves/netplay");
    std::string text = "preferred_port=7001\n";
    text += "lobby_url=\x01\xff\xfe binary\n";
    // The end of this long line looks like a setting. A reader that cut the line into pieces could
    // take 9999 as the port, so 7001 must survive.
    text += "lobby_url=" + std::string(400, 'a') + "preferred_port=9999\n";  // too long: dropped whole
    // The length 28 is given because the text has a zero byte in it, where a plain literal would
    // end. The address stops at that byte and "hidden" is lost.
    text += std::string("preferred_ip=1.2.3.4\0hidden\n", 28);
    // Fills the file to 8 MiB with 1000-byte lines that go through all byte values, so the line
    // after it lies beyond the part that is read.
    for (int i = 0; text.size() < 8u * 1024 * 1024; ++i) text += std::string(1000, static_cast<char>(i & 0xFF)) + "\n";
    text += "lobby_url=https://after.example\n";  // beyond what is read
    quenlo_test::write_text(dir_ / "saves/netplay/network settings", text);
    set_field(model_->lobby_url, "https://before.example");
    // Bad lines don't fail the load: it still returns 1, and fields without a usable line keep
    // their value.
    ASSERT_EQ(load_network_settings(model_.get()), 1);
    EXPECT_STREQ(model_->lobby_port, "7001");
    EXPECT_STREQ(model_->lobby_url, "https://before.example");
    EXPECT_STREQ(model_->preferred_address, "1.2.3.4");
}

TEST_F(NetworkSettingsTest, AMissingFileChangesNothingAndABlockedFolderFailsTheSave) {
    set_field(model_->lobby_port, "7777");
    EXPECT_EQ(load_network_settings(model_.get()), 0);
    EXPECT_STREQ(model_->lobby_port, "7777");
    // A regular file named "saves" keeps the folder from being created. The save must report 0 and
    // leave that file as it was.
    quenlo_test::write_text(dir_ / "saves", "a file where the folder goes");
    EXPECT_EQ(save_network_settings(model_.get()), 0);
    EXPECT_EQ(quenlo_test::read_text(dir_ / "saves").value_or(""), "a file where the folder goes");
}

TEST_F(NetplayTextsTest, LocalAddressesSkipEmptiesAndRepeatsAndKeepTheSelectedOne) {
    // Five entries come in and three remain: the empty one and the repeat are dropped, and the
    // order of the rest is kept. The last one is filled without a terminator, so it is cut to 63
    // characters.
    NetplayAddress a{}, b{}, empty{}, repeat{}, full{};
    set_field(a.address, "192.168.1.9");
    set_field(a.label, "Wi-Fi");
    set_field(b.address, "10.0.0.5");
    set_field(b.label, "Ethernet");
    repeat = a;
    fill_field(full.address, '7');
    fill_field(full.label, 'L');
    service_.addresses = {a, empty, repeat, b, full};
    // Already selected and still in the list, so it stays selected although it is not first, and
    // the preferred address follows it.
    set_field(model_->selected_address, "10.0.0.5");
    refresh_local_addresses(model_.get());
    ASSERT_EQ(model_->local_address_count, 3);
    EXPECT_STREQ(model_->local_addresses[0].address, "192.168.1.9");
    EXPECT_STREQ(model_->local_addresses[1].label, "Ethernet");
    EXPECT_EQ(std::string(model_->local_addresses[2].address), std::string(63, '7'));
    EXPECT_STREQ(model_->preferred_address, "10.0.0.5");
    EXPECT_STREQ(model_->selected_address, "10.0.0.5");
    set_field(model_->selected_address, "172.16.0.1");  // gone: the first one is taken
    refresh_local_addresses(model_.get());
    EXPECT_STREQ(model_->selected_address, "192.168.1.9");
}

TEST_F(NetplayTextsTest, WithoutAnAddressTheServiceLanAnswerOrUnavailableIsUsed) {
    // With no address list, the service's single LAN answer becomes the one entry, under a fixed
    // label.
    service_.lan = "192.168.7.7";
    refresh_local_addresses(model_.get());
    ASSERT_EQ(model_->local_address_count, 1);
    EXPECT_STREQ(model_->local_addresses[0].label, "Local network");
    EXPECT_STREQ(model_->preferred_address, "192.168.7.7");
    service_.lan.clear();
    // Clears the address left by the first refresh, so the next one has nothing to fall back on.
    model_->selected_address[0] = '\0';
    refresh_local_addresses(model_.get());
    EXPECT_EQ(model_->local_address_count, 0);
    EXPECT_STREQ(model_->preferred_address, "Unavailable");
    // A table without this entry must end in the same text as an empty answer, without a call
    // through the null pointer.
    service_.ops.lan_address = nullptr;
    refresh_local_addresses(model_.get());
    EXPECT_STREQ(model_->preferred_address, "Unavailable");
}

}  // namespace
}  // namespace corvantel
