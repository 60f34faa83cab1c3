// The footer of the netplay views against a recording stand-in service: the
// lobby list's actions (Host Lobby, Network Settings, Refresh, Join Direct,
// Automatch and its tooltips), the narrow "Actions" menu, the NETPLAY button
// of the other views, and the footer of this game (no table) unchanged.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/imgui_driver.h"
#include "launcher/netplay_fake_service.h"
#include "launcher/profiles/console_profiles.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/netplay_screens.h"

namespace corvantel {
namespace {

using quenlo_test::ImGuiDriver;

// The stand-in with the automatch slots the footer reads.
struct FooterService : test::FakeService {
    // By default the server offers automatch and nobody waits. Together with match at 0 from the
    // base this is the idle state, so a test sets just what differs.
    std::int32_t automatch_offered = 1;
    std::int32_t waiting = 0;
    std::int32_t seconds = 0;
    // The base constructor has already run, so ops.user and the common slots are in place and this
    // adds the four automatch slots to the same table.
    FooterService() {
        using test::fake_detail::slot;
        ops.automatch_offered = slot(+[](void* u) -> std::int32_t { return self(u).automatch_offered; });
        ops.automatch_waiting_count = slot(+[](void* u) -> std::int32_t { return self(u).waiting; });
        ops.automatch_queued_seconds = slot(+[](void* u) -> std::int32_t { return self(u).seconds; });
        ops.leave_automatch = slot(+[](void* u) { self(u).calls.push_back("leave_automatch"); });
    }
    // ops.user was stored as a FakeService pointer, so the void pointer must first go back to that
    // type before the step down to FooterService. This holds only for a table that belongs to a
    // FooterService.
    static FooterService& self(void* u) { return *static_cast<FooterService*>(static_cast<test::FakeService*>(u)); }
};

// The footer row drawn at a known place: x 10, y 100, the given width.
constexpr float kX = 10;
constexpr float kY = 100;

// Draws the footer alone, with no launcher around it. Each test starts in online mode
// (netplay_mode 2; 1 is LAN) with lobby 4 selected, a player called Ann and a row 900 wide, then
// changes the model or the service and presses at fixed coordinates.
class NetplayFooterTest : public ::testing::Test {
protected:
    NetplayFooterTest() {
        model_->netplay_enabled = 1;
        model_->netplay_ops = service_.table();
        model_->netplay_mode = 2;
        model_->selected_lobby = 4;
        model_->player_limit = 2;
        std::strcpy(model_->settings.player_name, "Ann");
        theme_ = launcher_theme_for("gba");
        launcher_set_active_theme(&theme_);
        // The body captures this, so it reads width_ and the model anew on each frame. A test can
        // therefore change the width or the mode between frames without setting the body again.
        ui_.set_body([this] { draw_netplay_footer(model_.get(), theme_, kX, kY, width_); });
    }
    // Runs before the members are destroyed, so the active theme is unset while theme_ still
    // exists.
    ~NetplayFooterTest() override { launcher_set_active_theme(nullptr); }

    // One frame to rest on the target, one with the button down and one with it up: ImGui buttons
    // by default act on a release over the item they were pressed on. The pointer stays at (x, y)
    // afterwards, so a later frame may still show that item's tooltip.
    void press(float x, float y) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(x, y);
        ui_.frame();
        io.MouseDown[0] = true;
        ui_.frame();
        io.MouseDown[0] = false;
        ui_.frame();
    }
    // The text drawn while the pointer rests at (x, y), tooltips included.
    std::string text_over(float x, float y) {
        // The captured text stays readable through ui_.text() after the return; several tests
        // search it again or print it on failure.
        ImGui::GetIO().MousePos = ImVec2(x, y);
        ui_.capture_text(true);
        ui_.frames(2);
        ui_.capture_text(false);
        return ui_.text();
    }
    // Centres of the wide row's buttons.
    float host_x() const { return kX + 95; }
    // Left edge of the row, then the button's offset, then half its width: 10 + 200 + 85 = 295.
    // Refresh comes to 450 in the same way. A change to the row's layout has to be followed here,
    // or the presses miss.
    float settings_x() const { return kX + 200 + 85; }
    float refresh_x() const { return kX + 380 + 60; }
    // Measured from the right end, so it follows width_: 10 + 900 - 95 = 815. Automatch and Join
    // Direct share this place, depending on the mode.
    float right_x() const { return kX + width_ - 95; }
    static constexpr float kRowY = kY + 23;

    // Declared before model_ and ui_ and so destroyed after them: the model holds a pointer to
    // this service's table, and the driver's body uses both.
    FooterService service_;
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
    LauncherTheme theme_{};
    float width_ = 900;
    ImGuiDriver ui_;
};

TEST_F(NetplayFooterTest, NetworkSettingsAndRefreshActOnTheService) {
    // The press both opens the dialog and fills lobby_url from the service's lobby_server_url
    // answer.
    press(settings_x(), kRowY);
    EXPECT_EQ(model_->network_settings_open, 1);
    EXPECT_STREQ(model_->lobby_url, "https://lobby.example");

    // Online: Refresh connects to the lobby server and forgets the selection.
    press(refresh_x(), kRowY);
    EXPECT_TRUE(service_.called("connect"));
    EXPECT_TRUE(service_.called("request_lobbies"));
    EXPECT_EQ(model_->online_started, 1);
    EXPECT_EQ(model_->selected_lobby, -1);
    EXPECT_NE(text_over(refresh_x(), kRowY).find("Reload server lobbies and rescan LAN/Direct IP"), std::string::npos);

    // LAN: Refresh browses the local network and clears the status; the
    // right-hand button is Join Direct.
    service_.calls.clear();
    model_->netplay_mode = 1;
    model_->selected_lobby = 2;
    model_->online_started = 0;
    // A leftover message is planted so that the empty status checked below shows that Refresh
    // cleared it. The selection and online_started are set to stale values for the same reason.
    std::strcpy(model_->netplay_status, "Could not reach lobby server.");
    press(refresh_x(), kRowY);
    EXPECT_TRUE(service_.called("set_browse_mode(1)"));
    EXPECT_TRUE(service_.called("request_lobbies"));
    EXPECT_FALSE(service_.called("connect"));
    EXPECT_EQ(model_->online_started, 1);
    EXPECT_STREQ(model_->netplay_status, "");
    EXPECT_EQ(model_->selected_lobby, -1);
    press(right_x(), kRowY);
    EXPECT_EQ(model_->join_direct_open, 1);
    // In online mode the same spot is Automatch, so this confirms that the mode changed what the
    // button does and not just its label.
    EXPECT_FALSE(service_.called("join_automatch"));
}

TEST_F(NetplayFooterTest, NetworkSettingsKeepsThePortsAddressWhenTheServiceCannotTell) {
    // A null slot stands for a service that cannot report its address. The dialog must still open,
    // and the address already in the model must survive.
    service_.ops.lobby_server_url = nullptr;
    std::strcpy(model_->lobby_url, "https://configured.example");
    press(settings_x(), kRowY);
    EXPECT_EQ(model_->network_settings_open, 1);
    EXPECT_STREQ(model_->lobby_url, "https://configured.example");
}

// Each blocked case lacks one thing. An unready disc gives a status message, a missing player name
// opens the name dialog, and in both the host dialog stays shut and nothing connects. When nothing
// is missing the host dialog opens, and only online does the press also connect.
TEST_F(NetplayFooterTest, HostLobbyAsksForWhatIsMissingBeforeOpeningTheDialog) {
    struct Case {
        const char* name;
        bool disc_unready;
        const char* disc_note;
        const char* player;
        const char* lobby_name;
        std::int32_t mode;
        const char* status;      // expected status
        std::uint8_t name_open;  // the Player Name dialog asked
        std::uint8_t host_open;
        const char* shown_name;  // lobby_name after
        bool connects;
    };
    // An empty lobby name is filled from the player's, "Ann" giving "Ann's Lobby", but only once
    // the dialog opens: the blocked cases leave it empty. A name already typed, "Friday", is kept.
    const Case cases[] = {
        {"disc not usable", true, nullptr, "Ann", "", 2, "Mount the supported .cue dump before hosting.", 0, 0, "",
         false},
        {"disc note", true, "Track layout not accepted", "Ann", "", 2, "Track layout not accepted", 0, 0, "", false},
        {"no player name", false, nullptr, "", "", 2, "", 1, 0, "", false},
        {"online", false, nullptr, "Ann", "", 2, kNetplayConnecting, 0, 1, "Ann's Lobby", true},
        {"LAN", false, nullptr, "Ann", "", 1, "", 0, 1, "Ann's Lobby", false},
        {"own lobby name kept", false, nullptr, "Ann", "Friday", 1, "", 0, 1, "Friday", false},
    };
    for (const Case& c : cases) {
        service_.calls.clear();
        // The disc check is switched through the profile: "psx" makes the fresh model count as not
        // ready, while a null profile lets hosting go on. The disc note, when there is one,
        // replaces the general message.
        model_->profile = c.disc_unready ? console_profile_by_id("psx") : nullptr;
        model_->netplay_disc_note = c.disc_note;
        std::strcpy(model_->settings.player_name, c.player);
        std::strcpy(model_->lobby_name, c.lobby_name);
        model_->netplay_mode = c.mode;
        model_->netplay_status[0] = '\0';
        model_->name_editor_open = 0;
        // This and the next values are planted to differ from what the press should write. 7 is
        // neither of the results 0 and 1 for host_is_lan, and "stale" must give way to the empty
        // player name, so an untouched field fails the check.
        model_->name_editor_forced = 1;
        model_->host_lobby_open = 0;
        model_->host_is_lan = 7;
        std::strcpy(model_->name_edit, "stale");
        press(host_x(), kRowY);
        EXPECT_STREQ(model_->netplay_status, c.status) << c.name;
        EXPECT_EQ(model_->name_editor_open, c.name_open) << c.name;
        EXPECT_EQ(model_->host_lobby_open, c.host_open) << c.name;
        EXPECT_STREQ(model_->lobby_name, c.shown_name) << c.name;
        EXPECT_EQ(service_.called("connect"), c.connects) << c.name;
        if (c.name_open) {
            EXPECT_EQ(model_->name_editor_forced, 0) << c.name;
            EXPECT_STREQ(model_->name_edit, "") << c.name;
        }
        // Both LAN flags are checked only where the dialog opened, since a blocked press has no
        // reason to set them.
        if (c.host_open) {
            EXPECT_EQ(model_->host_is_lan, c.mode == 1 ? 1 : 0) << c.name;
            EXPECT_EQ(model_->lan_mode, c.mode == 1 ? 1 : 0) << c.name;
        }
    }
}

// State 0 is idle, 1 is queued, and 2 and 3 are a match offer before and after the answer. Idle
// joins or opens the chooser, queued leaves, and an offer blocks the button.
TEST_F(NetplayFooterTest, AutomatchFollowsTheMatchStateAndExplainsItself) {
    struct Case {
        const char* name;
        bool supported;
        std::int32_t offered;
        std::int32_t state;
        std::int32_t waiting;
        std::int32_t queues;
        const char* tooltip;
        const char* call;    // the service call a press makes; null: none
        bool opens_chooser;  // the press opens the queue chooser
    };
    const Case cases[] = {
        {"no support", false, 1, 0, 0, 0, "This build has no automatch support yet", nullptr, false},
        {"not offered", true, 0, 0, 0, 0, "This lobby server does not offer automatch", nullptr, false},
        {"offer pending", true, 1, 2, 0, 0, "Answer the match offer to continue", nullptr, false},
        {"offer answered", true, 1, 3, 0, 0, "Answer the match offer to continue", nullptr, false},
        {"queued alone", true, 1, 1, 0, 0, "Nobody else is waiting yet - click to leave", "leave_automatch", false},
        {"queued with others", true, 1, 1, 3, 0, "Others are waiting in this queue - click to leave", "leave_automatch",
         false},
        {"one queue", true, 1, 0, 0, 1, "Queue for a match against anyone else waiting", "join_automatch()", false},
        {"several queues", true, 1, 0, 0, 2, "Queue for a match against anyone else waiting", nullptr, true},
    };
    // The first case nulls the slot to play a service without automatch, so the pointer is kept to
    // put it back for the cases after it.
    const LauncherNetplaySlot offered_slot = service_.ops.automatch_offered;
    for (const Case& c : cases) {
        service_.calls.clear();
        service_.ops.automatch_offered = c.supported ? offered_slot : nullptr;
        service_.automatch_offered = c.offered;
        service_.match = c.state;
        service_.waiting = c.waiting;
        // The queues are zeroed records, so the single one has an empty id and the expected call
        // is "join_automatch()". With two there is a choice to make, and the press opens the
        // chooser without joining.
        service_.queues.assign(static_cast<std::size_t>(c.queues), AutomatchQueue{});
        model_->automatch_open = 0;
        // The tooltip is read before the press, because the press may change what the button
        // offers.
        const std::string shown = text_over(right_x(), kRowY);
        EXPECT_NE(shown.find(c.tooltip), std::string::npos) << c.name << ": " << shown;
        press(right_x(), kRowY);
        if (c.call != nullptr) {
            // Exactly one call is required: a press spans three frames, and a button that acted on
            // each of them would be caught here.
            EXPECT_EQ(service_.count(c.call), 1) << c.name;
        } else {
            EXPECT_FALSE(service_.called("leave_automatch")) << c.name;
            EXPECT_FALSE(service_.called("join_automatch")) << c.name;
        }
        EXPECT_EQ(model_->automatch_open, c.opens_chooser ? 1 : 0) << c.name;
    }
}

TEST_F(NetplayFooterTest, WhileQueuedTheButtonShowsTheTimeAndTheWaitingCount) {
    service_.match = 1;
    service_.seconds = 65;
    service_.waiting = 3;
    // The pointer rests at (0, 0), outside the row that starts at (10, 100). Over the button the
    // tooltips would add text of their own, and the idle one contains "waiting", which would spoil
    // the check for its absence below.
    EXPECT_NE(text_over(0, 0).find("3 waiting"), std::string::npos) << ui_.text();
    service_.waiting = -4;  // a broken count reads as nobody
    EXPECT_NE(text_over(0, 0).find("0 waiting"), std::string::npos) << ui_.text();
    service_.match = 0;
    EXPECT_EQ(text_over(0, 0).find("waiting"), std::string::npos) << ui_.text();

    // The menu's item carries the same label as the wide row's button.
    struct Case {
        std::int32_t state;
        std::int32_t seconds;
        const char* label;
    };
    width_ = 600;
    // Minutes run on without hours, so 3600 seconds read "60:00", and 65 give "1:05". A negative
    // time is shown as zero. In state 0 the 65 seconds are ignored and the plain label returns.
    for (const Case& c : {Case{1, 65, "Queued 1:05"}, Case{1, 3600, "Queued 60:00"}, Case{1, -7, "Queued 0:00"},
                          Case{0, 65, "Automatch"}}) {
        service_.match = c.state;
        service_.seconds = c.seconds;
        press(kX + 80, kRowY);  // "Actions"
        const std::string menu = text_over(0, 0);
        EXPECT_NE(menu.find(c.label), std::string::npos) << c.label << ": " << menu;
        if (c.state == 0) {
            EXPECT_EQ(menu.find("Queued"), std::string::npos) << menu;
        }
        // The menu has to be shut before the next case, or that case's press on "Actions" would
        // meet an open menu.
        press(kX + 400, kY + 300);  // a click outside closes the menu
    }
}

TEST_F(NetplayFooterTest, BelowTheWideWidthTheActionsMenuHoldsTheSameActions) {
    // At the wide width the row's own buttons show.
    width_ = kNetplayFooterWideWidth;
    EXPECT_NE(text_over(0, 0).find("Network Settings"), std::string::npos);
    EXPECT_EQ(ui_.text().find("Actions"), std::string::npos) << ui_.text();

    // One unit below the limit is enough to switch, so the limit itself still belongs to the wide
    // row.
    width_ = kNetplayFooterWideWidth - 1;
    EXPECT_EQ(text_over(0, 0).find("Network Settings"), std::string::npos) << ui_.text();
    press(kX + 80, kRowY);  // "Actions"
    // The closed narrow row was just shown to lack "Network Settings", so finding it now means
    // that the text comes from the opened menu.
    const std::string menu = text_over(0, 0);
    for (const char* item : {"Host Lobby", "Network Settings", "Refresh", "Automatch"})
        EXPECT_NE(menu.find(item), std::string::npos) << item << ": " << menu;
    ASSERT_TRUE(ui_.click("*np_footer_scroll", "Network Settings"));
    EXPECT_EQ(model_->network_settings_open, 1);
    // The window is looked up one frame after the click, when the closed menu is no longer there
    // to be found.
    ui_.frame();
    EXPECT_EQ(ImGuiDriver::window("*np_footer_scroll"), nullptr);  // a choice closes the menu

    // In LAN mode the last item is Join Direct.
    model_->netplay_mode = 1;
    press(kX + 80, kRowY);
    const std::string lan = text_over(0, 0);
    EXPECT_NE(lan.find("Join Direct"), std::string::npos) << lan;
    EXPECT_EQ(lan.find("Automatch"), std::string::npos) << lan;
    ASSERT_TRUE(ui_.click("*np_footer_scroll", "Join Direct"));
    EXPECT_EQ(model_->join_direct_open, 1);
}

TEST_F(NetplayFooterTest, ADisabledAutomatchItemInTheMenuDoesNothing) {
    width_ = 600;
    // State 2 is an unanswered offer, which blocks automatch in the menu as it does in the wide
    // row.
    service_.match = 2;
    press(kX + 80, kRowY);
    ImGuiWindow* menu = ImGuiDriver::window("*np_footer_scroll");
    ASSERT_NE(menu, nullptr);
    // Every point of the menu pressed: the disabled item never calls.
    const ImRect area = menu->InnerClipRect;
    // Walks down one column, 40 in from the left, in steps of 6. The area was copied before the
    // loop, so the walk keeps its coordinates while the menu closes and reopens.
    for (float y = area.Min.y + 2; y < area.Max.y; y += 6) {
        press(area.Min.x + 40, y);
        // A press on an enabled item closes the menu, which would send the remaining presses into
        // empty space. A closed window may be gone or still be known but inactive, so both are
        // tested before "Actions" is pressed again.
        if (ImGuiDriver::window("*np_footer_scroll") == nullptr || !ImGuiDriver::window("*np_footer_scroll")->Active)
            press(kX + 80, kRowY);
    }
    // The other items may log calls of their own during the walk, so the checks name the automatch
    // calls and do not ask for an empty log.
    EXPECT_FALSE(service_.called("join_automatch"));
    EXPECT_FALSE(service_.called("leave_automatch"));
    EXPECT_EQ(model_->automatch_open, 0);
}

// The whole footer: the lobby list's view gets the row and no PLAY; the
// other views of a netplay port get NETPLAY; this game's footer is as before.
TEST(LauncherFooterNetplayTest, TheNetplayRowAndButtonShowOnlyWithATable) {
    FooterService service;
    const LauncherTheme theme = launcher_theme_for("gba");
    launcher_set_active_theme(&theme);
    auto model = std::make_unique<LauncherModel>();
    // The table stays set for all cases, so those with enabled at 0 show that netplay_enabled
    // alone keeps the row and the NETPLAY button away.
    model->netplay_ops = service.table();
    ImGuiDriver ui;
    ui.set_body([&] { launcher_footer(model.get(), theme); });
    // The pointer rests on PLAY's place: a disabled PLAY (no game chosen)
    // explains itself there.
    const ImVec2 window_padding = ImGui::GetStyle().WindowPadding;
    const float width = ImGui::GetIO().DisplaySize.x - 2 * window_padding.x;
    // The height adds up to 46.75 below the top padding, and the point lies 105 in from the right
    // edge of the content. Both come from the style and display size, which need the driver's
    // ImGui context to exist first.
    ImGui::GetIO().MousePos = ImVec2(window_padding.x + width - 105, window_padding.y + 1.5f + 22.25f + 23);
    struct Case {
        const char* name;
        std::uint8_t enabled;
        std::int32_t view;
        bool row;      // the lobby list's actions
        bool netplay;  // the NETPLAY button
        bool play;
    };
    const Case cases[] = {
        {"netplay dashboard", 1, kLauncherViewDashboard, false, true, true},
        {"netplay settings", 1, kLauncherViewSettings, false, true, true},
        {"netplay controller", 1, kLauncherViewController, false, true, true},
        {"netplay mods", 1, kLauncherViewMods, false, false, true},
        {"netplay lobby list", 1, kLauncherViewNetplay, true, false, false},
        {"netplay chooser", 1, kLauncherViewNetplayMode, false, false, false},
        {"this game's dashboard", 0, kLauncherViewDashboard, false, false, true},
        {"this game's mods", 0, kLauncherViewMods, false, false, true},
        {"this game's lobby list", 0, kLauncherViewNetplay, false, false, false},
        {"this game's chooser", 0, kLauncherViewNetplayMode, false, false, false},
    };
    for (const Case& c : cases) {
        model->netplay_enabled = c.enabled;
        model->view = c.view;
        ui.capture_text(true);
        ui.frames(2);
        ui.capture_text(false);
        EXPECT_EQ(ui.shows("Network Settings"), c.row) << c.name << ": " << ui.text();
        EXPECT_EQ(ui.shows("NETPLAY"), c.netplay) << c.name << ": " << ui.text();
        // PLAY is recognised by its tooltip and not by its label, so this check depends on the
        // pointer position set above.
        EXPECT_EQ(ui.shows("Select a valid ROM first"), c.play) << c.name << ": " << ui.text();
    }
    // NETPLAY leads to the mode chooser.
    model->netplay_enabled = 1;
    model->view = kLauncherViewDashboard;
    ASSERT_TRUE(ui.click("##launcher", "NETPLAY"));
    // The click changes only which view is asked for; the chooser itself is drawn by other code
    // than the footer.
    EXPECT_EQ(model->view, kLauncherViewNetplayMode);
    launcher_set_active_theme(nullptr);
}

// The focus shortcut of a netplay port: NETPLAY takes it where it shows,
// the chooser has only QUIT GAME over a game, and the lobby list and the
// lobby room have their own rows without one.
TEST(LauncherFooterNetplayTest, TheFocusShortcutFindsNetplayAndSkipsTheNetplayRows) {
    FooterService service;
    const LauncherTheme theme = launcher_theme_for("gba");
    launcher_set_active_theme(&theme);
    auto model = std::make_unique<LauncherModel>();
    model->netplay_enabled = 1;
    model->netplay_ops = service.table();
    ImGuiDriver ui;
    ui.set_body([&] { launcher_footer(model.get(), theme); });
    struct Case {
        const char* name;
        std::int32_t view;
        bool in_game;
        const char* focused;  // null: no footer button
    };
    // QUIT GAME wins over NETPLAY when a game is running. Mods has no NETPLAY button, so there the
    // shortcut falls back to PLAY, found under its id "##play".
    const Case cases[] = {
        {"dashboard", kLauncherViewDashboard, false, "NETPLAY"},
        {"controller", kLauncherViewController, false, "NETPLAY"},
        {"dashboard over a game", kLauncherViewDashboard, true, "QUIT GAME"},
        {"mods", kLauncherViewMods, false, "##play"},
        {"chooser", kLauncherViewNetplayMode, false, nullptr},
        {"chooser over a game", kLauncherViewNetplayMode, true, "QUIT GAME"},
        {"lobby list", kLauncherViewNetplay, false, nullptr},
        {"lobby room", kLauncherViewLobby, false, nullptr},
    };
    for (const Case& c : cases) {
        model->view = c.view;
        model->in_game = c.in_game ? 1 : 0;
        ui.frames(2);
        // Drops the focus left by the previous case. The assertion that NavId is 0 then makes sure
        // that an id found later comes from this case's START press.
        ImGui::FocusWindow(nullptr);
        ui.frames(2);
        ASSERT_EQ(ImGui::GetCurrentContext()->NavId, 0u) << c.name;
        launcher_note_gamepad_press(SDL_CONTROLLER_BUTTON_START);
        ui.frame();
        // The press is visible to exactly one frame. Left in place, it would be handled again in
        // the frames that follow.
        launcher_gamepad_presses_clear();
        ui.frames(2);
        // Id 0 means that nothing is focused, which is the expected result for views without a
        // footer button to take it.
        const ImGuiID want = c.focused != nullptr ? ImGuiDriver::id_in("##launcher", c.focused) : 0;
        EXPECT_EQ(ImGui::GetCurrentContext()->NavId, want) << c.name;
        // START may move the focus but must not activate the button: with QUIT GAME focused, a
        // press that also triggered it would set exit_action.
        EXPECT_EQ(model->exit_action, 0) << c.name;
    }
    // The chooser over a game quits through its QUIT GAME.
    model->view = kLauncherViewNetplayMode;
    model->in_game = 1;
    ASSERT_TRUE(ui.click("##launcher", "QUIT GAME"));
    EXPECT_EQ(model->exit_action, 2);
    // Quitting is reported through exit_action alone; the view stays on the chooser.
    EXPECT_EQ(model->view, kLauncherViewNetplayMode);
    launcher_set_active_theme(nullptr);
}

}  // namespace
}  // namespace corvantel
