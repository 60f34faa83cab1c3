// The netplay pages and dialogs drawn headless against a recording stand-in
// service: the chooser and its sign-in states, the "Player Name" modal, the
// lobby list with players and chat, the automatch modals, the frame's join
// dialogs and sign-in page, and a model without a table drawing nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/imgui_driver.h"
#include "launcher/net/moderation_list.h"
#include "launcher/netplay_fake_service.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/netplay_screens.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::ImGuiDriver;
using test::FakeService;
using test::set_field;

// Moves the pointer until the item with `id` in the window is hovered, then
// clicks; false when it is never found.
bool click_id(ImGuiDriver& ui, const std::string& window_prefix, ImGuiID id) {
    // The window has to have been drawn at least once already, which is why the tests run a frame
    // before they search it. InnerClipRect is its visible inner area, so an item scrolled out of
    // sight is not found.
    ImGuiWindow* w = ImGuiDriver::window(window_prefix);
    if (w == nullptr) return false;
    const ImRect area = w->InnerClipRect;
    ImGuiIO& io = ImGui::GetIO();
    // The grid steps 5 pixels down and 12 across, so an item smaller than that in either direction
    // can fall between two probes and be missed.
    for (float y = area.Min.y + 2; y < area.Max.y; y += 5) {
        for (float x = area.Min.x + 3; x < area.Max.x; x += 12) {
            io.MousePos = ImVec2(x, y);
            // ImGui works out the hovered item while the widgets are submitted, so each probe
            // needs a whole frame before HoveredId can be read.
            ui.frame();
            if (ImGui::GetCurrentContext()->HoveredId == id) {
                // Press and release go in separate frames because ImGui compares the button state
                // from frame to frame. Both set within one frame would never register as a click.
                io.MouseDown[0] = true;
                ui.frame();
                io.MouseDown[0] = false;
                ui.frame();
                return true;
            }
        }
    }
    return false;
}

// Where the pointer hovers the item, found without pressing; the frames the
// search takes move the UI clock on.
bool find_id(ImGuiDriver& ui, const std::string& window_prefix, ImGuiID id, ImVec2* at) {
    ImGuiWindow* w = ImGuiDriver::window(window_prefix);
    if (w == nullptr) return false;
    const ImRect area = w->InnerClipRect;
    ImGuiIO& io = ImGui::GetIO();
    // Each probe costs one frame of UI time. A test that measures a wait should therefore find its
    // target first and start the wait afterwards.
    for (float y = area.Min.y + 2; y < area.Max.y; y += 5) {
        for (float x = area.Min.x + 3; x < area.Max.x; x += 12) {
            io.MousePos = ImVec2(x, y);
            ui.frame();
            if (ImGui::GetCurrentContext()->HoveredId == id) {
                *at = io.MousePos;
                // The pointer is left resting on the item, with no button pressed.
                return true;
            }
        }
    }
    return false;
}

// Clicks a fixed point without checking what lies there, so it can also press an item that is
// expected to ignore the press. The first frame moves the pointer alone, which lets the item
// become hovered before the button goes down.
void press_at(ImGuiDriver& ui, ImVec2 at) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    ui.frame();
    io.MouseDown[0] = true;
    ui.frame();
    io.MouseDown[0] = false;
    ui.frame();
}

// Rebuilds an ImGui id the way the id stack does: the window's id is the seed, and each part is
// hashed on top of the result so far. {"online", "##card"} is thus the item "##card" drawn under a
// pushed id "online". Order matters, and a missing window gives 0, which ImGui uses for no item.
ImGuiID id_under(const std::string& window_prefix, std::initializer_list<const char*> path) {
    ImGuiWindow* w = ImGuiDriver::window(window_prefix);
    if (w == nullptr) return 0;
    ImGuiID id = w->ID;
    for (const char* part : path) id = ImHashStr(part, 0, id);
    return id;
}

// Fixture for the netplay tests: a fake service's table is wired into a fresh model, and the draw
// functions run under a headless driver. Tests set fields on service_ or model_, run frames, then
// check the text shown, the recorded service calls and the model.
class NetplayPagesTest : public ::testing::Test {
protected:
    NetplayPagesTest() {
        model_->netplay_enabled = 1;
        // The model works through the fixture's own service from here on, so answers changed on
        // service_ in the middle of a test take effect in the next frame.
        model_->netplay_ops = service_.table();
        // Index 0 is a real lobby, as the join tests use it, so "nothing selected" has to be -1.
        model_->selected_lobby = -1;
        model_->player_limit = 2;
        theme_ = launcher_theme_for("gba");
        launcher_set_active_theme(&theme_);
        // The moderation list is loaded from this test's own scratch directory, so entries set by
        // another test do not come in through a shared file.
        moderation_list_load(dir_.str().c_str());
        // These four resets take no model: they act on state kept outside it, which would
        // otherwise carry over from one test to the next in the same process.
        netplay_lobby_list_reset();
        netplay_chooser_reset();
        netplay_frame_reset();
        netplay_blocked_ids_reset();
    }
    // The active theme is a pointer to the member theme_, so it is cleared before that member is
    // destroyed.
    ~NetplayPagesTest() override { launcher_set_active_theme(nullptr); }
    // Draws the given page and then the frame's dialogs in every frame. Tests about a dialog alone
    // pass an empty lambda as the page. The parameter is a plain function pointer, so such a
    // lambda cannot capture anything; tests that need a capture call ui_.set_body themselves.
    void body(void (*draw)(LauncherModel*, const LauncherTheme&)) {
        ui_.set_body([this, draw] {
            draw(model_.get(), theme_);
            draw_netplay_frame_dialogs(model_.get(), theme_);
        });
    }
    // Members are destroyed in reverse order, so ui_, whose body captures this fixture, goes
    // first, and the service outlives the model that holds its table. Keep that order when adding
    // members.
    quenlo_test::ScratchDir dir_;
    FakeService service_;
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
    LauncherTheme theme_{};
    ImGuiDriver ui_;
};

TEST_F(NetplayPagesTest, AServiceWithoutSignInOffersTheGuestCardStraightToTheLobbyList) {
    // With no sign-in offered the online card has nothing to wait for, so one click goes past the
    // sign-in page.
    service_.offered = 0;
    body(draw_netplay_chooser);
    ui_.frame();
    EXPECT_TRUE(ui_.shows("This server does not offer sign-in, so you will play as a guest."));
    EXPECT_FALSE(ui_.shows("Sign in with Discord"));
    ASSERT_TRUE(click_id(ui_, "##launcher", id_under("##launcher", {"online", "##card"})));
    EXPECT_EQ(model_->view, kLauncherViewNetplay);
    // Mode 2 is the online lobby server; the LAN card sets 1.
    EXPECT_EQ(model_->netplay_mode, 2);
    EXPECT_STREQ(model_->netplay_status, "Connecting to lobby server…");
}

TEST_F(NetplayPagesTest, TheLanCardPicksLanModeWithAClearStatus) {
    // Old text is planted so that the empty status checked below proves the card cleared it, not
    // that it was never set.
    set_field(model_->netplay_status, "old");
    body(draw_netplay_chooser);
    ui_.frame();
    ASSERT_TRUE(click_id(ui_, "##launcher", id_under("##launcher", {"lan", "##card"})));
    EXPECT_EQ(model_->view, kLauncherViewNetplay);
    EXPECT_EQ(model_->netplay_mode, 1);
    EXPECT_STREQ(model_->netplay_status, "");
}

TEST_F(NetplayPagesTest, WaitingForTheSavedSignInKeepsTheOnlineCardDisabledForFiveSeconds) {
    body(draw_netplay_chooser);
    ui_.frame();
    const ImGuiID card = id_under("##launcher", {"online", "##card"});
    ImVec2 at;
    // The card is located while it is still enabled and before sign_in becomes 1, so the many
    // frames of the search do not eat into the five seconds measured below.
    ASSERT_TRUE(find_id(ui_, "##launcher", card, &at));
    service_.sign_in = 1;
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("Checking your saved sign-in…"));
    press_at(ui_, at);
    EXPECT_EQ(model_->view, 0) << "the card takes no press while disabled";
    // At 60 frames a second the count so far is 2 + 3 + 240 = 245 frames, and the next press ends
    // at 248, about 4.1 seconds. The 65 frames after it bring the total to 313, about 5.2 seconds,
    // just past the limit.
    ui_.frames(4 * 60);
    press_at(ui_, at);
    EXPECT_EQ(model_->view, 0) << "still within five seconds";
    ui_.frames(60 + 5);  // past five seconds of the UI clock
    EXPECT_TRUE(ui_.shows("Still checking your saved sign-in — you can continue as a guest."));
    EXPECT_TRUE(ui_.shows("Find players on the lobby server. Sign in with Discord"));
    // The same point is pressed again, now with the card enabled. As nobody is signed in yet and
    // the service does offer sign-in, it leads to the sign-in page and not to the lobby list.
    press_at(ui_, at);
    EXPECT_EQ(model_->view, kLauncherViewSignIn);
    // Signed in: the card goes to the lobby list and the name shows.
    model_->view = kLauncherViewNetplayMode;
    // The body draws the chooser whatever the view field holds, so the view was put back only to
    // make the effect of the next press visible.
    service_.sign_in = 2;
    service_.display_name = "Ringo";
    ui_.frame();
    EXPECT_TRUE(ui_.shows("Signed in as"));
    EXPECT_TRUE(ui_.shows("Ringo"));
    press_at(ui_, at);
    EXPECT_EQ(model_->view, kLauncherViewNetplay);
    // A failed sign-in names its reason.
    service_.sign_in = 3;
    service_.sign_in_error = "denied";
    ui_.frame();
    EXPECT_TRUE(ui_.shows("Not signed in — denied"));
}

// No player name is set here, so cancelling a forced editor cannot fall back on an old one. The
// user is sent out of netplay altogether, and both editor flags are dropped.
TEST_F(NetplayPagesTest, CancellingTheNameEditorWithNoNameLeavesNetplayForTheDashboard) {
    model_->view = kLauncherViewNetplay;
    model_->name_editor_open = 1;
    model_->name_editor_forced = 1;
    body([](LauncherModel*, const LauncherTheme&) {});
    // A popup is opened and measured before it appears at its final size, so a few frames pass
    // before its buttons are looked for. The other dialog tests do the same.
    ui_.frames(3);
    ASSERT_TRUE(ImGuiDriver::showing("Player Name"));
    ASSERT_TRUE(ui_.click("Player Name", "Cancel"));
    EXPECT_EQ(model_->view, kLauncherViewDashboard);
    EXPECT_FALSE(model_->name_editor_open);
    EXPECT_FALSE(model_->name_editor_forced);
    ui_.frame();
    EXPECT_FALSE(ImGuiDriver::showing("Player Name"));
}

// A lobby name counts as the default when it is empty or equals the old player name plus "'s
// Lobby". "Old's Lobby" therefore becomes "New's Lobby" along with the player, while "Friday
// games" is left as the user typed it.
TEST_F(NetplayPagesTest, RenamingAGuestRenamesTheDefaultLobbyButKeepsAChosenOne) {
    service_.offered = 0;
    struct Case {
        const char* lobby_before;
        const char* lobby_after;
    } cases[] = {{"Old's Lobby", "New's Lobby"}, {"Friday games", "Friday games"}, {"", "New's Lobby"}};
    body([](LauncherModel*, const LauncherTheme&) {});
    for (const Case& c : cases) {
        set_field(model_->settings.player_name, "Old");
        set_field(model_->lobby_name, c.lobby_before);
        set_field(model_->name_edit, "New");
        model_->name_editor_open = 1;
        // Every round makes the same service call, so the record is emptied first; otherwise the
        // second and third rounds would pass on the first one's call.
        service_.calls.clear();
        ui_.frames(3);
        ASSERT_TRUE(ui_.click("Player Name", "Save")) << c.lobby_before;
        EXPECT_STREQ(model_->settings.player_name, "New");
        EXPECT_STREQ(model_->lobby_name, c.lobby_after) << c.lobby_before;
        EXPECT_TRUE(service_.called("set_player_name(New)"));
        EXPECT_FALSE(model_->name_editor_open);
    }
    // A name the service rejects keeps the modal open with the reason.
    service_.rejected = 1;
    set_field(model_->name_edit, "Bad");
    model_->name_editor_open = 1;
    ui_.frames(3);
    ASSERT_TRUE(ui_.click("Player Name", "Save"));
    EXPECT_TRUE(model_->name_editor_open);
    EXPECT_STREQ(model_->settings.player_name, "New");
    // The reason is drawn from the frame after the click, hence one more frame before looking for
    // it.
    ui_.frame();
    EXPECT_TRUE(ui_.shows("That name can't be used. Please pick another one."));
}

// Takes one open modal through the sign-in states: a guest whose sign-in fails to start, then
// waiting (1), then signed in (2), where the field edits the display name.
TEST_F(NetplayPagesTest, TheNameModalFollowsTheSignInStates) {
    body([](LauncherModel*, const LauncherTheme&) {});
    set_field(model_->settings.player_name, "Guest");
    set_field(model_->name_edit, "Guest");
    model_->name_editor_open = 1;
    // A nonzero answer means the sign-in could not be started; the service's error text then goes
    // into name_error.
    service_.start_sign_in_answer = 1;
    service_.sign_in_error = "browser missing";
    ui_.frames(3);
    EXPECT_TRUE(ui_.shows("Player name"));
    ASSERT_TRUE(ui_.click("Player Name", "Sign in with Discord"));
    EXPECT_STREQ(model_->name_error, "browser missing");
    service_.sign_in = 1;
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("Waiting for Discord…"));
    service_.sign_in = 2;
    service_.display_name = "Ringo";
    service_.handle = "ringo";
    ui_.frames(3);
    EXPECT_TRUE(ui_.shows("Display name (other players see this)"));
    EXPECT_TRUE(ui_.shows("@ringo"));
    set_field(model_->name_edit, "Ringo Star");
    ui_.frames(2);
    ASSERT_TRUE(ui_.click("Player Name", "Save"));
    // For a signed-in user Save tells the service twice, once for the account's display name and
    // once for the name used in play. The local guest name is left alone, so it is still there
    // after signing out.
    EXPECT_TRUE(service_.called("set_display_name(Ringo Star)"));
    EXPECT_TRUE(service_.called("set_player_name(Ringo Star)"));
    EXPECT_STREQ(model_->settings.player_name, "Guest") << "the account keeps the name, not the settings";
    model_->name_editor_open = 1;
    ui_.frames(3);
    ASSERT_TRUE(ui_.click("Player Name", "Sign out"));
    EXPECT_TRUE(service_.called("sign_out"));
}

// Builds one entry of the online list. The account id, not the name, is what ties a player to a
// moderation entry.
NetplayOnlinePlayer player(const char* name, const char* account, int self = 0) {
    NetplayOnlinePlayer p{};
    set_field(p.name, name);
    set_field(p.account_id, account);
    p.is_self = self;
    return p;
}

// Builds one chat line. All lines get the same message id "m", so a test that must tell messages
// apart by id has to set its own.
NetplayChatLine line(const char* sender, const char* account, const char* text, int serial, int self = 0) {
    NetplayChatLine l{};
    set_field(l.sender, sender);
    set_field(l.account_id, account);
    set_field(l.message_id, "m");
    set_field(l.text, text);
    l.serial = serial;
    l.is_self = self;
    return l;
}

// Fixture for the lobby list with four players, one chat line from each: the user, a blocked one,
// an ignored one and a friend. The base constructor has already loaded an empty moderation list
// and created the ImGui context, which the body here depends on.
class LobbyListTest : public NetplayPagesTest {
protected:
    LobbyListTest() {
        set_field(model_->settings.player_name, "Me");
        model_->netplay_mode = 2;
        model_->view = kLauncherViewNetplay;
        service_.connected = 1;
        // The ids must match those given to the players and chat lines below, since the moderation
        // state is looked up by account.
        moderation_set("acct-block", "Blocker", kModerationBlocked);
        moderation_set("acct-ign", "Ignored One", kModerationIgnored);
        service_.players = {player("Me", "acct-me", 1), player("Blocker", "acct-block"),
                            player("Ignored One", "acct-ign"), player("Friend", "acct-friend")};
        service_.chat = {line("Blocker", "acct-block", "blocked words", 1),
                         line("Ignored One", "acct-ign", "ignored words", 2),
                         line("Friend", "acct-friend", "friendly words", 3), line("Me", "acct-me", "my words", 4, 1)};
        // Wide enough for the players column, which is dropped in a narrow window such as the 860
        // pixels used further down.
        ImGui::GetIO().DisplaySize = ImVec2(1100, 880);
        body(draw_lobby_list);
    }
};

// Blocking removes a player from both the list and the chat. Ignoring only drops their chat lines
// and leaves the name in the list with a mark.
TEST_F(LobbyListTest, BlockedPlayersAreHiddenAndIgnoredOnesMarked) {
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("PLAYERS ONLINE"));
    EXPECT_TRUE(ui_.shows("Friend"));
    EXPECT_TRUE(ui_.shows("(you)"));
    EXPECT_TRUE(ui_.shows("Ignored One"));
    EXPECT_TRUE(ui_.shows("(ignored)"));
    EXPECT_FALSE(ui_.shows("Blocker"));
    EXPECT_TRUE(ui_.shows("friendly words"));
    EXPECT_TRUE(ui_.shows("my words"));
    EXPECT_FALSE(ui_.shows("blocked words"));
    EXPECT_FALSE(ui_.shows("ignored words"));
    EXPECT_TRUE(ui_.shows("No lobbies yet - host one."));
    // Only the blocked account is reported to the service; the ignored one stays a local matter.
    EXPECT_TRUE(service_.called("set_blocked_ids(acct-block)"));
}

TEST_F(LobbyListTest, BlockingFromThePlayerMenuHidesThePlayerAndTheirChat) {
    ui_.frames(2);
    // Right-click on the friend's name in the players list.
    ImGuiWindow* list = ImGuiDriver::window("*netplay_online");
    ASSERT_NE(list, nullptr);
    ImGuiIO& io = ImGui::GetIO();
    bool opened = false;
    // The row of the friend is not known in advance, so the loop right-clicks down the list in
    // 4-pixel steps until a menu for that name opens.
    for (float y = list->InnerClipRect.Min.y + 2; y < list->InnerClipRect.Max.y && !opened; y += 4) {
        io.MousePos = ImVec2(list->InnerClipRect.Min.x + 30, y);
        ui_.frame();
        io.MouseDown[1] = true;
        ui_.frame();
        io.MouseDown[1] = false;
        ui_.frames(2);
        // "Block Player" alone would accept the menu of whichever player was hit, so the name has
        // to be there as well.
        opened = ui_.shows("Block Player") && ui_.shows("Friend\n");
        if (!opened && ui_.shows("Block Player")) {
            io.MousePos = ImVec2(5, 5);  // another name's menu: close it
            io.MouseDown[0] = true;
            ui_.frame();
            io.MouseDown[0] = false;
            ui_.frame();
        }
    }
    ASSERT_TRUE(opened) << ui_.text();
    // ImGui gives popups a generated name that begins with "##Popup_", so the window is found by
    // that prefix and its full name is then used for the click.
    ImGuiWindow* menu = ImGuiDriver::window("##Popup_");
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(ui_.click(menu->Name, "Block Player"));
    // The choice is stored under the account id, so the friend's chat lines, which carry the same
    // id, disappear together with the name.
    EXPECT_EQ(moderation_state("acct-friend"), kModerationBlocked);
    ui_.frames(2);
    EXPECT_FALSE(ui_.shows("friendly words"));
    EXPECT_FALSE(ui_.shows("Friend"));
}

// The opening calls to the service belong to the first frame only. Three frames are drawn and each
// call is still counted once; repeating them per frame would flood the service with lobby
// requests.
TEST_F(LobbyListTest, TheFirstFrameStartsOnceAndANarrowWindowHidesThePlayers) {
    ui_.frames(3);
    EXPECT_EQ(service_.count("switch_a(1)"), 1);
    EXPECT_EQ(service_.count("switch_b(1)"), 1);
    EXPECT_EQ(service_.count("request_lobbies"), 1);
    EXPECT_TRUE(service_.called("set_browse_mode(2)"));
    // The column's limit lies somewhere between 860 and the fixture's 1100 pixels. The chat stays
    // at both widths.
    ImGui::GetIO().DisplaySize = ImVec2(860, 880);
    ui_.frames(2);
    EXPECT_FALSE(ui_.shows("PLAYERS ONLINE"));
    EXPECT_TRUE(ui_.shows("SERVER CHAT"));
}

TEST_F(LobbyListTest, AChatLineOfSpacesIsNeitherSentNorCleared) {
    ui_.frames(2);
    const ImGuiID edit = id_under("*netplay_server_chat", {"server_chat", "##chat_edit"});
    // The button's id is built by hand from the chat child window and the "server_chat" scope it
    // is drawn in.
    const ImGuiID send = id_under("*netplay_server_chat", {"server_chat", "Send"});
    // The edit buffer is filled directly and no typing is simulated. Spaces alone trim to nothing,
    // so there is no message to send, and the text is left as it was.
    set_field(model_->server_chat_edit, "    ");
    ASSERT_TRUE(click_id(ui_, "*netplay_server_chat", send));
    EXPECT_TRUE(service_.sent.empty());
    EXPECT_STREQ(model_->server_chat_edit, "    ");
    // Two spaces on each side are trimmed, so the 15 characters typed go out as the 11 of "hello
    // there". The field is emptied only because the send succeeded.
    set_field(model_->server_chat_edit, "  hello there  ");
    ASSERT_TRUE(click_id(ui_, "*netplay_server_chat", send));
    ASSERT_EQ(service_.sent.size(), 1u);
    EXPECT_EQ(service_.sent[0], "hello there");
    EXPECT_STREQ(model_->server_chat_edit, "");
    // A refused send keeps the text and says so.
    service_.send_answer = 1;
    set_field(model_->server_chat_edit, "again");
    ASSERT_TRUE(click_id(ui_, "*netplay_server_chat", send));
    EXPECT_STREQ(model_->server_chat_edit, "again");
    EXPECT_STREQ(model_->netplay_status, "Server chat is not available right now.");
    (void)edit;
}

// Records from a service may be full to the last byte with no terminator, so the drawing code has
// to stop at the size of each field. The counts are pushed to both extremes too.
TEST_F(LobbyListTest, RecordsFilledToTheLastByteAndHugeCountsAreDrawnClippedAndClean) {
    NetplayLobby wild{};
    test::fill_field(wild.id, 'i');
    test::fill_field(wild.name, 'n');
    test::fill_field(wild.country, 'c');
    // The largest 32-bit value has to come out as 4294967295; printed as a signed number it would
    // read -1.
    wild.players = 0xFFFFFFFFu;
    wild.max_players = 0xFFFFFFFFu;
    wild.ping_ms = -5;
    // Control bytes are each shown as a space, and a byte that is not valid UTF-8 becomes the
    // replacement character, EF BF BD. The escape byte and the bell thus turn into two spaces and
    // the final FF into that character, giving "a [31mred " and the mark.
    NetplayLobby controls = test::lobby("x", "a\x1b[31mred\x07\xff", 1, 2);
    service_.lobbies = {wild, controls};
    NetplayOnlinePlayer full{};
    test::fill_field(full.name, '\x01');
    test::fill_field(full.account_id, 'a');
    test::fill_field(full.country, 'z');
    test::fill_field(full.lobby_name, 'l');
    full.in_lobby = 1;
    service_.players = {full};
    NetplayChatLine chat{};
    test::fill_field(chat.sender, 's');
    test::fill_field(chat.account_id, 'q');
    test::fill_field(chat.message_id, 'm');
    test::fill_field(chat.text, '\xff');
    chat.serial = -1;
    service_.chat = {chat};
    // The count is only a claim by the service: 1073741824 lines are announced while a single one
    // exists, so the page must not take the number as the amount of work to do.
    service_.chat_count_answer = 1 << 30;  // far more lines than the service has
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("4294967295/4294967295"));
    EXPECT_TRUE(ui_.shows("a [31mred \xEF\xBF\xBD"));
    EXPECT_FALSE(ui_.shows("\x1b"));
    EXPECT_TRUE(ui_.shows(std::string(95, 'n')));  // the name cut to the label's 96 bytes
    // Negative counts must be treated as empty lists, so the "no lobbies" text returns although
    // the fake still holds two records.
    service_.chat_count_answer = -7;
    service_.lobby_count_answer = -3;
    ui_.frame();
    EXPECT_TRUE(ui_.shows("No lobbies yet - host one."));
}

// A match the service launches while the lobby list shows passes the
// launch guard: refused (and consumed) without a verified game, taken into
// the settings block with one.
TEST_F(NetplayPagesTest, ALaunchPendingOnTheLobbyListPassesTheLaunchGuard) {
    std::strcpy(model_->settings.player_name, "Ann");
    // The noun is put into the refusal text, which is why the message below says "ROM".
    model_->media_noun = "ROM";
    service_.connected = 1;
    service_.launch = 1;
    service_.launch_record.pending = 1;
    service_.launch_record.seat = 1;
    service_.launch_record.session_id = 0xBEEFu;
    body(draw_lobby_list);
    ui_.frame();
    // The launch is taken even though it is refused. Left pending, it would be refused again in
    // every following frame.
    EXPECT_EQ(service_.count("launch_taken"), 1);
    EXPECT_STREQ(model_->netplay_status, "Cannot start: select your ROM first.");
    EXPECT_EQ(model_->exit_action, 0);

    model_->rom.selected = 1;
    std::strcpy(model_->rom.size_text, "16 MiB");
    std::strcpy(model_->rom.path, "/games/orrivane.gba");
    // The first launch was consumed, so the flag has to be raised again for a second try. The
    // count below is a running total and therefore reaches 2.
    service_.launch = 1;
    ui_.frame();
    EXPECT_EQ(service_.count("launch_taken"), 2);
    EXPECT_EQ(model_->exit_action, 1);
    // The whole record is copied byte for byte to the start of the settings block, where the
    // started program reads it from; memcmp covers exactly the record's size.
    const NetplayLaunch& taken = service_.launch_record;
    EXPECT_EQ(std::memcmp(model_->settings.netplay_settings, &taken, sizeof taken), 0);
}

TEST_F(NetplayPagesTest, TheMatchOfferFollowsTheServiceAndClosesWhenItEnds) {
    // The service's state alone drives this dialog, and the test sets no open flag: 2 is an offer
    // waiting for an answer, 3 is accepted here but not yet by the opponent, 0 is no match.
    service_.match = 2;
    service_.has_offer = true;
    set_field(service_.offer.opponent, "Rival");
    set_field(service_.offer.queue, "Ranked");
    service_.offer.ping_ms = 42;
    service_.offer.seconds_left = 9;
    body([](LauncherModel*, const LauncherTheme&) {});
    ui_.frames(3);
    ASSERT_TRUE(ImGuiDriver::showing("Match found"));
    EXPECT_TRUE(ui_.shows("Rival"));
    EXPECT_TRUE(ui_.shows("Queue: Ranked"));
    EXPECT_TRUE(ui_.shows("Estimated latency: ~42 ms"));
    EXPECT_TRUE(ui_.shows("Auto-declines in 9s"));
    EXPECT_TRUE(model_->match_popup_open);
    ASSERT_TRUE(ui_.click("Match found", "Accept"));
    EXPECT_TRUE(service_.called("answer_match(1)"));
    service_.match = 3;
    ui_.frame();
    EXPECT_TRUE(ui_.shows("Waiting for Rival to accept..."));
    // The waiting text spells "accept" in lower case, so this looks for the button only.
    EXPECT_FALSE(ui_.shows("Accept"));
    service_.match = 0;
    // Nobody pressed a close button: the dialog and its model flag go away because the service no
    // longer reports a match.
    ui_.frames(2);
    EXPECT_FALSE(ImGuiDriver::showing("Match found"));
    EXPECT_FALSE(model_->match_popup_open);
}

TEST_F(NetplayPagesTest, TheQueuePickerShowsLabelsOrIdsAndWarnsWithoutQueues) {
    model_->automatch_open = 1;
    body([](LauncherModel*, const LauncherTheme&) {});
    ui_.frame();
    EXPECT_TRUE(ui_.shows("This server has no automatch queues."));
    // The second queue gets an id but no label, so the picker has to fall back on the id to name
    // it.
    AutomatchQueue named{}, bare{};
    set_field(named.id, "q1");
    set_field(named.label, "Casual");
    set_field(named.release, "1.2");
    set_field(bare.id, "q-bare");
    service_.queues = {named, bare};
    ui_.frame();
    EXPECT_FALSE(ui_.shows("This server has no automatch queues."));
    EXPECT_TRUE(ui_.shows("Casual"));
    EXPECT_TRUE(ui_.shows("q-bare"));
    EXPECT_TRUE(ui_.shows("Release 1.2"));
    // A nonzero answer is a refusal, and the service's note becomes the status text. The picker
    // closes all the same, so the status line is where the user learns of it.
    service_.automatch_answer = 5;
    service_.note = "Queue closed";
    ui_.frames(3);
    ImGuiWindow* picker = ImGuiDriver::window("Automatch");
    ASSERT_NE(picker, nullptr);
    // Each queue's row is drawn under its integer index, so the button's id hashes the bytes of an
    // int and then the label. The type must stay int, because its size goes into the hash; 1 is
    // the second queue.
    const int index = 1;
    const ImGuiID button = ImHashStr("q-bare", 0, ImHashData(&index, sizeof index, picker->ID));
    ASSERT_TRUE(click_id(ui_, "Automatch", button));
    EXPECT_TRUE(service_.called("join_automatch(q-bare)"));
    EXPECT_STREQ(model_->netplay_status, "Queue closed");
    EXPECT_FALSE(model_->automatch_open);
}

// The port is judged by its digits and its value. Leading zeros are fine, so "007777" counts as
// 7777, while "-1" and "12a" fail on a character. "99999999999" does not fit in 32 bits and must
// be turned down, not wrapped round into range.
TEST(NetplayDirectTest, JoinDirectNeedsAHostAndAPortOfDigitsFrom1To65535) {
    struct Case {
        const char* host;
        const char* port;
        bool valid;
    } cases[] = {{"", "7777", false},
                 {"10.0.0.2", "", false},
                 {"10.0.0.2", "0", false},
                 {"10.0.0.2", "12a", false},
                 {"10.0.0.2", "65536", false},
                 {"10.0.0.2", "-1", false},
                 {"10.0.0.2", "99999999999", false},
                 {"10.0.0.2", "1", true},
                 {"10.0.0.2", "65535", true},
                 {"h", "007777", true}};
    for (const Case& c : cases) EXPECT_EQ(netplay_direct_target_valid(c.host, c.port), c.valid) << c.port;
}

TEST_F(NetplayPagesTest, JoinDirectStaysDisabledForABadPortAndJoinsAsLan) {
    model_->join_direct_open = 1;
    body([](LauncherModel*, const LauncherTheme&) {});
    set_field(model_->direct_host, "10.0.0.2");
    for (const char* port : {"", "0", "12a", "65536"}) {
        set_field(model_->direct_port, port);
        ui_.frames(3);
        // The result is ignored on purpose, as finding the button proves nothing here; the checks
        // below show that the press had no effect.
        ui_.click("Join Direct", "Join Direct");  // found, but disabled
        EXPECT_FALSE(service_.called("join_lobby")) << port;
        EXPECT_TRUE(model_->join_direct_open) << port;
    }
    set_field(model_->direct_port, "7790");
    ui_.frames(3);
    ASSERT_TRUE(ui_.click("Join Direct", "Join Direct"));
    // A direct join goes through the ordinary join call, with an id made of "lan:", the host, a
    // colon and the port.
    EXPECT_EQ(service_.join_id, "lan:10.0.0.2:7790");
    EXPECT_TRUE(model_->lan_lobby);
    EXPECT_STREQ(model_->lan_host_address, "10.0.0.2:7790");
    EXPECT_EQ(model_->lobby_seat_count, 2);
    EXPECT_FALSE(model_->join_direct_open);
}

TEST_F(NetplayPagesTest, AWrongPasswordKeepsJoinLobbyOpenWithTheReason) {
    service_.lobbies = {test::lobby("abc", "Locked", 1, 4, 1)};
    model_->selected_lobby = 0;
    model_->join_lobby_open = 1;
    // -2 stands for a wrong password and gets its own text inside the dialog. Another failure,
    // such as the -1 used further down, only gives the general status message.
    service_.join_answer = -2;
    body([](LauncherModel*, const LauncherTheme&) {});
    ui_.frames(3);
    ASSERT_TRUE(ui_.click("Join Lobby", "Join"));
    EXPECT_TRUE(model_->join_lobby_open);
    ui_.frame();
    EXPECT_TRUE(ImGuiDriver::showing("Join Lobby"));
    EXPECT_TRUE(ui_.shows("Incorrect password."));
    service_.join_answer = 0;
    ui_.frames(3);
    ASSERT_TRUE(ui_.click("Join Lobby", "Join"));
    EXPECT_FALSE(model_->join_lobby_open);
    // The seat count comes from the joined lobby's maximum of 4, not from the fixture's
    // player_limit of 2.
    EXPECT_EQ(model_->lobby_seat_count, 4);
    EXPECT_STREQ(model_->netplay_status, "");
}

TEST_F(NetplayPagesTest, TheSignInPageOffersARetryOnlyAfterTenSecondsAndMovesOnWhenSignedIn) {
    model_->view = kLauncherViewSignIn;
    service_.sign_in = 1;
    body(draw_sign_in_page);
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("Waiting for Discord…"));
    EXPECT_FALSE(ui_.shows("Retry Discord Sign In"));
    // With the two frames before it this makes 607 frames, about 10.1 seconds at 60 a second, just
    // past the point where the retry appears.
    ui_.frames(10 * 60 + 5);
    EXPECT_TRUE(ui_.shows("Retry Discord Sign In"));
    ASSERT_TRUE(ui_.click("##launcher", "Retry Discord Sign In"));
    EXPECT_EQ(service_.count("start_sign_in"), 1);
    ui_.frame();
    EXPECT_FALSE(ui_.shows("Retry Discord Sign In")) << "the wait starts again";
    service_.sign_in = 2;
    // The page watches the service itself and needs no click: one frame after sign-in completes it
    // moves on, with the same mode and status that the chooser's guest card sets.
    ui_.frame();
    EXPECT_EQ(model_->view, kLauncherViewNetplay);
    EXPECT_EQ(model_->netplay_mode, 2);
    EXPECT_STREQ(model_->netplay_status, "Connecting to lobby server…");
}

TEST_F(NetplayPagesTest, TheLobbyRuleMovesIntoAndOutOfTheRoom) {
    model_->view = kLauncherViewNetplay;
    service_.in_lobby_answer = 1;
    // The rule is called directly, without drawing. It compares the service's answer with the
    // current view, so it moves both ways.
    netplay_lobby_follow(model_.get());
    EXPECT_EQ(model_->view, kLauncherViewLobby);
    // Both flags belong to a room. They are raised here so that leaving can be seen to lower them;
    // left set, they would carry over into the next room.
    model_->room_info_open = 1;
    model_->online_started = 1;
    service_.in_lobby_answer = 0;
    netplay_lobby_follow(model_.get());
    EXPECT_EQ(model_->view, kLauncherViewNetplay);
    EXPECT_FALSE(model_->room_info_open);
    EXPECT_FALSE(model_->online_started);
    // Without in_lobby the LAN flag stands for it.
    service_.ops.in_lobby = nullptr;
    // A table may leave a slot null. The fake's own answer is still 0 from above, so only the LAN
    // flag can bring the room view back.
    model_->lan_lobby = 1;
    netplay_lobby_follow(model_.get());
    EXPECT_EQ(model_->view, kLauncherViewLobby);
}

TEST_F(NetplayPagesTest, EveryFailingActionLeavesTheDialogsOpenAndTheModelWhole) {
    service_.join_answer = -1;
    service_.report_answer = 1;
    service_.lobbies = {test::lobby("abc", "Locked", 1, 4, 1)};
    model_->selected_lobby = 0;
    set_field(model_->report_message_id, "m1");
    model_->report_open = 1;
    body([](LauncherModel*, const LauncherTheme&) {});
    ui_.frames(3);
    ASSERT_TRUE(ui_.click("Report Message", "Send Report")) << ui_.text();
    EXPECT_TRUE(model_->report_open);
    // The test picks no reason, so "harassment" is what the dialog sends by default, and the empty
    // last field is the details text left blank.
    EXPECT_TRUE(service_.called("report_message(m1,1,harassment,)"));
    ui_.frame();
    EXPECT_TRUE(ui_.shows("Could not send the report. Are you still connected?"));
    // The failed report left its dialog open, so it is closed by hand before the join dialog takes
    // its turn.
    model_->report_open = 0;
    model_->join_lobby_open = 1;
    ui_.frames(3);
    ASSERT_TRUE(ui_.click("Join Lobby", "Join"));
    EXPECT_TRUE(model_->join_lobby_open);
    EXPECT_STREQ(model_->netplay_status, "Could not join lobby.");
}

TEST_F(NetplayPagesTest, InTheLobbyTheHeaderShowsTheModsLabelInsteadOfBack) {
    model_->view = kLauncherViewLobby;
    service_.in_lobby_answer = 1;
    // The header belongs to the whole frame, so this test draws launcher_frame and not a single
    // page.
    ui_.set_body([&] { launcher_frame(model_.get(), theme_, 1100); });
    ui_.frames(2);
    EXPECT_EQ(model_->view, kLauncherViewLobby);
    EXPECT_TRUE(ui_.shows("LOBBY"));
    EXPECT_FALSE(ui_.shows("< Back"));
    model_->view = kLauncherViewNetplayMode;
    service_.in_lobby_answer = 0;
    set_field(model_->settings.player_name, "Ringo");
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("Ringo")) << "the name button";
    EXPECT_TRUE(ui_.shows("< Back"));
}

TEST_F(NetplayPagesTest, TheRoomPanelAsksForThePublicAddressOnceAndSplitsTheHostAtTheLastColon) {
    model_->lan_lobby = 1;
    // An IPv6 address has colons of its own. Only the last one separates the port, which gives
    // "fe80::1" and "7790"; a split at the first would leave just "fe80" as the host.
    set_field(model_->lan_host_address, "fe80::1:7790");
    // An answer of 0 means the address could not be had, so the ip set on the next line must not
    // be shown.
    service_.public_answer = 0;
    service_.public_ip = "203.0.113.9";
    ui_.set_body([&] { draw_room_network_panel(model_.get(), theme_, service_.table()); });
    ui_.frames(3);
    // Three frames are drawn but the service is asked once; the outcome is kept in the model's
    // public_address.
    EXPECT_EQ(service_.count("public_address"), 1);
    EXPECT_STREQ(model_->public_address, "Unavailable");
    EXPECT_TRUE(ui_.shows("fe80::1"));
    EXPECT_TRUE(ui_.shows("7790"));
    set_field(model_->lan_host_address, "10.0.0.2");
    ui_.frame();
    EXPECT_TRUE(ui_.shows("7777")) << "no port: the default";
    model_->lan_lobby = 0;
    // Outside LAN the panel names the lobby server. With no address in the model it uses the
    // service's own, and when that is empty too, the plain words "lobby server".
    model_->lobby_url[0] = '\0';
    ui_.frame();
    EXPECT_TRUE(ui_.shows("https://lobby.example"));
    service_.server_url.clear();
    ui_.frame();
    EXPECT_TRUE(ui_.shows("lobby server"));
}

TEST_F(NetplayPagesTest, TheOnlinePanelShowsOnlyForAPortThatAsksForIt) {
    const LauncherPanel* row = launcher_panel_find("identity");
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(launcher_panel_visible(row, model_.get()));
    model_->identity_panel = 1;
    model_->identity_note = "Shown to other players.";
    EXPECT_TRUE(launcher_panel_visible(row, model_.get()));
    // The row's draw function is called directly, so the visibility rule checked above plays no
    // part in what is drawn here.
    ui_.set_body([&] { row->draw(model_.get(), theme_); });
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("Player name"));
    EXPECT_TRUE(ui_.shows("Shown to other players."));
}

// ImGui hides whatever follows "##" in a label, and "###" changes how the id is made. A space is
// put between neighbouring hashes, so "a##b" becomes "a# #b". With a size of 3 there is room for
// two characters and the terminator, which cuts "# #" to "# ".
TEST(NetplayLabelTest, ALabelNeverHidesTextOrChangesTheWidgetId) {
    struct Case {
        const char* text;
        std::size_t size;
        const char* label;
    } cases[] = {{"plain", 64, "plain"}, {"a##b", 64, "a# #b"}, {"###", 64, "# # #"}, {"##", 3, "# "}, {"", 8, ""}};
    for (const Case& c : cases) {
        char out[64];
        netplay_label_text(c.text, out, c.size);
        EXPECT_STREQ(out, c.label) << c.text;
    }
}

// The real program's model: no table, so the netplay views and dialogs draw
// nothing and the frame never reaches a slot.
TEST(NetplayAbsentTest, WithoutATableTheNetplayViewsDrawNothingAndBackLeadsOut) {
    auto model = std::make_unique<LauncherModel>();
    model->title = "Orrivane";
    LauncherTheme theme = launcher_theme_for("gba");
    launcher_set_active_theme(&theme);
    ImGuiDriver ui;
    ui.set_body([&] { launcher_frame(model.get(), theme, 1100); });
    for (const std::int32_t view :
         {kLauncherViewNetplay, kLauncherViewLobby, kLauncherViewNetplayMode, kLauncherViewSignIn}) {
        model->view = view;
        // The open flags are raised again for each view, to show that the missing table is what
        // keeps the dialogs shut.
        model->name_editor_open = 1;  // flags alone open nothing without a table
        model->join_lobby_open = 1;
        model->automatch_open = 1;
        ui.frames(2);
        for (const char* text : {"NETPLAY", "LOBBIES", "SIGN IN", "Player Name", "Join Lobby", "Automatch", "Mods:"})
            EXPECT_FALSE(ui.shows(text)) << view << " " << text;
        EXPECT_TRUE(ui.shows("< Back")) << view;
        ASSERT_TRUE(ui.click("##launcher", "< Back")) << view;
        EXPECT_NE(model->view, view);
        // Back goes one step up: the lobby list and the sign-in page return to the chooser, the
        // chooser and the room to the dashboard.
        EXPECT_EQ(model->view, view == kLauncherViewNetplay || view == kLauncherViewSignIn ? kLauncherViewNetplayMode
                                                                                           : kLauncherViewDashboard);
    }
    // The theme is a local here, so the global pointer to it is cleared before it goes out of
    // scope.
    launcher_set_active_theme(nullptr);
}

}  // namespace
}  // namespace corvantel
