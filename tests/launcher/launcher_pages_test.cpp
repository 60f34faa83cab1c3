// The game panel, the SYSTEM panel, the footer's PLAY and the frame's
// dialogs, drawn headless and driven through ImGui's input.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/bios/launcher_bios.h"
#include "launcher/image/launcher_image.h"
#include "launcher/imgui_driver.h"
#include "launcher/profiles/console_profiles.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_theme.h"
#include "mods/launcher_ops/launcher_mod_ops.h"
#include "support/env_guard.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::ImGuiDriver;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// SHA-1 of the one byte "x".
const char* const kCartSha1[] = {"11f6ad8ec52a2984abaafd7c3b516503785c2072"};

// A BIOS check that takes any 16 KiB file and explains every other one.
std::int32_t sixteen_kib_check(const char* path, LauncherBiosCheck* out) {
    // The error_code overload keeps a missing file from throwing; such a file is refused below and
    // reported as 0 bytes.
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // Only the size counts, never the content, so the files filled with 'b' and with 'c' in these
    // tests both pass.
    if (!ec && size == 16384) {
        out->usable = 1;
        out->identified = 1;
        std::snprintf(out->status, sizeof out->status, "Retail BIOS verified.");
    } else {
        // A refusal writes the status text alone and leaves usable and identified as they came in,
        // so the caller has to pass a cleared record.
        std::snprintf(out->status, sizeof out->status, "Not a GBA BIOS: %llu bytes, 16384 expected.",
                      static_cast<unsigned long long>(ec ? 0 : size));
    }
    // The return value is 1 for good and bad files alike; the verdict is in out->usable, and the
    // reason in out->status.
    return 1;
}

// Plays the mod table behind PLAY: commit logs the path it was given and returns answer, and
// last_error supplies the text for a refusal. Both are static, so they fit plain function pointers
// and find their object through the table's user_data.
struct RecordingMods {
    std::vector<std::string> commits;
    std::int32_t answer = 1;
    const char* error = nullptr;
    static std::int32_t commit(void* self, const char* path) {
        auto* r = static_cast<RecordingMods*>(self);
        // Building a string from a null pointer is undefined, so a null path is logged as a
        // visible marker instead.
        r->commits.emplace_back(path ? path : "(null)");
        return r->answer;
    }
    static const char* last_error(void* self) { return static_cast<RecordingMods*>(self)->error; }
};

// The profile has static storage because each model keeps only its address.
const ConsoleProfile kGbaProfile = [] {
    ConsoleProfile p{};
    p.id = "gba";
    p.display_name = "Game Boy Advance";
    return p;
}();

// Each test gets its own scratch directory, model and ImGui driver, while the picker state, the
// active theme and the environment belong to the whole process and are set up around it. A test
// gives the driver a body to draw, advances frames, clicks by window and label, and then reads the
// model or the text on screen.
class LauncherPagesTest : public ::testing::Test {
protected:
    // The model as a GBA launch with a 16 KiB BIOS and the known cartridge.
    void gba_model() {
        model_->profile = &kGbaProfile;
        model_->bios_required = 1;
        model_->bios_check = sixteen_kib_check;
        // The cartridge file holds the single byte "x", whose digest is the one entry in this
        // list, so selecting it verifies.
        model_->expected_sha1 = kCartSha1;
        model_->expected_sha1_count = 1;
        model_->no_cfg_files = 1;
    }

    LauncherPagesTest() {
        std::filesystem::create_directory(bin_);
        // The search path is one empty directory, so no desktop picker installed on the machine
        // can be found and Browse has to use the built-in one.
        env_.set("PATH", bin_.c_str());  // no zenity, no kdialog
        env_.set("HOME", dir_.str().c_str());
        env_.unset("QUENLO_APPIMAGE_PATH");
        env_.unset("QUENLO_DISC_HINT");
        // The picker state is global and would carry an open browser from one test into the next,
        // so it is reset here and again in the destructor.
        builtin_picker = BuiltinPickerState{};
        desktop_picker_failed = false;
        launcher_set_active_theme(&theme_);
        gba_model();
        write_text(cart_, "x");
        // Exactly 16384 bytes, the size sixteen_kib_check takes; short.bin, with 100 bytes, is
        // there to be refused.
        write_text(bios_, std::string(16384, 'b'));
        write_text(dir_ / "short.bin", std::string(100, 'b'));
    }
    ~LauncherPagesTest() override {
        // The active theme points at a member of this fixture, so it has to be withdrawn before
        // that member is gone.
        launcher_set_active_theme(nullptr);
        builtin_picker = BuiltinPickerState{};
        desktop_picker_failed = false;
    }

    // The footer at a known place, then the dialogs, as the frame draws them.
    void footer_body() {
        // The lambda reads model_ anew in each frame, so a test may swap in a fresh model without
        // setting the body again.
        ui_.set_body([this] {
            // The fixed position lets tests work out where PLAY lies when they move the mouse
            // there by hand.
            ImGui::SetCursorScreenPos(ImVec2(20, 700));
            launcher_footer(model_.get(), theme_);
            // Drawn after the footer, so a prompt that a footer click raises is already in the
            // model when the dialogs look for it.
            draw_frame_dialogs(model_.get(), theme_);
        });
    }
    void ready_to_play() {
        launcher_select_rom(model_.get(), cart_.c_str());
        launcher_select_bios(model_.get(), bios_.c_str());
        // A failed ASSERT leaves only this helper; the calling test would go on with a BIOS that
        // isn't usable.
        ASSERT_TRUE(model_->bios_usable);
    }

    EnvGuard env_;
    ScratchDir dir_;
    // These three paths are built from dir_ and so must be declared after it, as members are
    // initialised in order of declaration.
    const std::string bin_ = dir_ / "bin";
    const std::string cart_ = dir_ / "game.gba";
    const std::string bios_ = dir_ / "gba_bios.bin";
    LauncherTheme theme_ = launcher_theme_make(ThemeSet::kGba);
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
    ImGuiDriver ui_;
};

TEST_F(LauncherPagesTest, PlayCommitsTheModChoiceOnceAndStarts) {
    ready_to_play();
    RecordingMods mods;
    LauncherModOps ops{};
    ops.user_data = &mods;
    ops.commit = RecordingMods::commit;
    ops.last_error = RecordingMods::last_error;
    model_->mod_ops = &ops;
    footer_body();
    // The window and its items must have been drawn before a click can find them by label.
    ui_.frames(2);
    ASSERT_TRUE(ui_.click("##launcher", "##play"));
    // Comparing with a list of one checks two things: the commit ran once, and it was given the
    // path of the selected cartridge.
    EXPECT_EQ(mods.commits, (std::vector<std::string>{cart_}));
    EXPECT_EQ(model_->exit_action, 1);
    EXPECT_EQ(model_->view, kLauncherViewDashboard);
}

TEST_F(LauncherPagesTest, ARefusedCommitShowsTheModsViewWithTheTablesReason) {
    ready_to_play();
    // A null and an empty error text both give the general message; only a text with content is
    // shown as it is.
    struct Case {
        const char* error;
        const char* shown;
    } cases[] = {{"Package \"x\" is damaged.", "Package \"x\" is damaged."},
                 {nullptr, "The mod operation failed."},
                 {"", "The mod operation failed."}};
    for (const Case& c : cases) {
        RecordingMods mods;
        mods.answer = 0;
        mods.error = c.error;
        LauncherModOps ops{};
        ops.user_data = &mods;
        ops.commit = RecordingMods::commit;
        ops.last_error = RecordingMods::last_error;
        model_->mod_ops = &ops;
        // The row before left the model on the mods view; without this reset the check below would
        // pass even if PLAY changed nothing.
        model_->view = kLauncherViewDashboard;
        footer_body();
        ui_.frames(2);
        ASSERT_TRUE(ui_.click("##launcher", "##play"));
        EXPECT_EQ(mods.commits.size(), 1u);
        // A refused commit must not start the game, so the exit action stays 0 while the view
        // changes.
        EXPECT_EQ(model_->exit_action, 0);
        EXPECT_EQ(model_->view, kLauncherViewMods);
        EXPECT_STREQ(model_->mod_status, c.shown);
    }
}

TEST_F(LauncherPagesTest, WithoutABiosPlayIsDisabledAndSaysWhy) {
    launcher_select_rom(model_.get(), cart_.c_str());
    footer_body();
    ui_.frames(2);
    // Over PLAY: 210 x 46 at the right end of the footer row.
    const float right = ImGui::FindWindowByName("##launcher")->ContentRegionRect.Max.x;
    // The middle of PLAY: 105 is half its width of 210, 23 is half its height of 46, and 23.75 is
    // the distance from the footer's top at 700 down to the button, which gives y = 746.75.
    ImGui::GetIO().MousePos = ImVec2(right - 105, 700 + 23.75f + 23);
    ui_.frames(3);
    EXPECT_TRUE(ui_.shows("Select a valid BIOS first (or Use OpenBIOS when this build allows it)."));
    // Press and release fall in different frames, because ImGui detects a click from the change of
    // the button state between frames.
    ImGui::GetIO().MouseDown[0] = true;
    ui_.frame();
    ImGui::GetIO().MouseDown[0] = false;
    ui_.frames(2);
    EXPECT_EQ(model_->exit_action, 0);
    // The "not ready" prompt is for a BIOS that was chosen and then went bad; with none chosen
    // PLAY is just disabled.
    EXPECT_FALSE(model_->bios_not_ready_prompt);
}

// A disabled PLAY names the first reason that holds.
TEST_F(LauncherPagesTest, ADisabledPlayGivesTheFirstReasonThatHolds) {
    // A copy of the cartridge profile that differs in its id and the disc flag, so the rows differ
    // by kind of medium and not by console.
    ConsoleProfile disc = kGbaProfile;
    disc.id = "disc";
    disc.disc_based = 1;
    struct Case {
        const char* name;
        bool disc_based;
        bool rom;
        std::int32_t verdict;
        bool job;
        const char* noun;
        const char* reason;
    };
    // A missing image is named before an unverified disc, and that before a running job. Verdicts
    // 0 and 3 block a disc but 2 doesn't, so the job is the reason in that row; for a cartridge
    // the verdict of 0 doesn't matter. A null noun reads as "ROM".
    const Case cases[] = {
        {"no image", false, false, 1, false, nullptr, "Select a valid ROM first"},
        {"no disc", true, false, 0, false, "disc", "Select a valid disc first"},
        {"unknown disc", true, true, 0, false, "disc", "Select a verified disc first"},
        {"failed disc", true, true, 3, false, nullptr, "Select a verified ROM first"},
        {"disc with warnings while a job runs", true, true, 2, true, "disc", "Wait for the current setup job to finish"},
        {"cartridge while a job runs", false, true, 0, true, nullptr, "Wait for the current setup job to finish"},
    };
    footer_body();
    for (const Case& c : cases) {
        // A new model, without gba_model, requires no BIOS and has no list of known digests, so
        // neither can hide the reason under test.
        model_ = std::make_unique<LauncherModel>();
        model_->profile = c.disc_based ? &disc : &kGbaProfile;
        model_->no_cfg_files = 1;
        model_->media_noun = c.noun;
        if (c.rom) {
            launcher_select_rom(model_.get(), cart_.c_str());
            ASSERT_TRUE(model_->rom.selected) << c.name;
        }
        model_->disc_identity.verdict = c.verdict;
        model_->job_running = c.job ? 1 : 0;
        // The model's own answer is checked first, so a wrong text below can't be blamed on a PLAY
        // that was in fact enabled.
        ASSERT_EQ(launcher_can_play(model_.get()), 0) << c.name;
        ui_.frames(2);
        const float right = ImGui::FindWindowByName("##launcher")->ContentRegionRect.Max.x;
        ImGui::GetIO().MousePos = ImVec2(right - 105, 700 + 23.75f + 23);
        ui_.frames(3);
        EXPECT_TRUE(ui_.shows(c.reason)) << c.name << ": " << ui_.text();
        // Moves the mouse off PLAY so that this row's hover doesn't carry over into the next.
        ImGui::GetIO().MousePos = ImVec2(-100, -100);
    }
}

// The footer's focus shortcut: the gamepad's right face button, its Start
// button or Backspace puts the keyboard focus on QUIT GAME when the launcher
// runs over a game, else on PLAY, enabled or not. Other buttons, a text
// field that takes the keys and an open popup leave the focus where it is.
TEST_F(LauncherPagesTest, TheFocusShortcutGoesToQuitGameElsePlay) {
    enum class Input { kFaceRight, kStart, kBackspace, kFaceDown, kFaceLeft, kEscape };
    struct Case {
        const char* name;
        Input input;
        bool in_game;
        bool ready;
        bool popup;
        const char* focused;  // null: no footer button
    };
    // Three inputs reach the button and three similar ones must not. The row with ready off shows
    // that a disabled PLAY still takes the focus, and the popup rows show that an open popup
    // blocks both the pad and the keyboard route.
    const Case cases[] = {
        {"right face button", Input::kFaceRight, false, true, false, "##play"},
        {"start", Input::kStart, false, true, false, "##play"},
        {"backspace", Input::kBackspace, false, true, false, "##play"},
        {"disabled play", Input::kStart, false, false, false, "##play"},
        {"over a game", Input::kFaceRight, true, true, false, "QUIT GAME"},
        {"backspace over a game", Input::kBackspace, true, true, false, "QUIT GAME"},
        {"bottom face button", Input::kFaceDown, false, true, false, nullptr},
        {"left face button", Input::kFaceLeft, false, true, false, nullptr},
        {"escape", Input::kEscape, false, true, false, nullptr},
        {"popup open", Input::kFaceRight, false, true, true, nullptr},
        {"backspace under a popup", Input::kBackspace, true, true, true, nullptr},
    };
    bool popup = false;
    // The body captures the local popup by reference, so no frame may be drawn with it after this
    // test returns.
    ui_.set_body([&] {
        if (popup) ImGui::OpenPopup("probe");
        if (ImGui::BeginPopup("probe")) {
            ImGui::TextUnformatted("probe");
            ImGui::EndPopup();
        }
        ImGui::SetCursorScreenPos(ImVec2(20, 700));
        launcher_footer(model_.get(), theme_);
    });
    // A noted press stays in the launcher's list until it is cleared, so it is noted before one
    // frame and cleared before the next; otherwise the following frames would see the button
    // pressed again.
    const auto pad = [this](int button) {
        launcher_note_gamepad_press(button);
        ui_.frame();
        launcher_gamepad_presses_clear();
        ui_.frame();
    };
    for (const Case& c : cases) {
        // Starting from a new model drops the ROM and BIOS of the row before, which the "disabled
        // play" row depends on.
        model_ = std::make_unique<LauncherModel>();
        gba_model();
        if (c.ready) ready_to_play();
        model_->in_game = c.in_game ? 1 : 0;
        popup = c.popup;
        // The window takes PLAY as its default focus when it first appears.
        ui_.frames(2);
        // Takes the focus from every window, so the default focus on PLAY can't pass for the work
        // of the shortcut.
        ImGui::FocusWindow(nullptr);
        ui_.frames(2);
        // The starting point is proved for each row: no item has the focus, so one found later
        // came from the input.
        ASSERT_EQ(ImGui::GetCurrentContext()->NavId, 0u) << c.name;
        // Pad buttons go through the launcher's own list of presses and keys through ImGui's
        // input. SDL names the face buttons by letter: B is the right one, A the bottom one and X
        // the left one.
        switch (c.input) {
            case Input::kFaceRight: pad(SDL_CONTROLLER_BUTTON_B); break;
            case Input::kStart: pad(SDL_CONTROLLER_BUTTON_START); break;
            case Input::kFaceDown: pad(SDL_CONTROLLER_BUTTON_A); break;
            case Input::kFaceLeft: pad(SDL_CONTROLLER_BUTTON_X); break;
            case Input::kBackspace: ui_.key(ImGuiKey_Backspace); break;
            case Input::kEscape: ui_.key(ImGuiKey_Escape); break;
        }
        ui_.frames(2);
        // The id is computed from the window and the label just as ImGui does it; 0 is its value
        // for no focused item.
        const ImGuiID want = c.focused != nullptr ? ImGuiDriver::id_in("##launcher", c.focused) : 0;
        EXPECT_EQ(ImGui::GetCurrentContext()->NavId, want) << c.name;
        EXPECT_EQ(model_->exit_action, 0) << c.name << ": the shortcut presses nothing";
    }
    popup = false;
}

// A text field that takes the keys keeps Backspace for itself.
TEST_F(LauncherPagesTest, BackspaceInATextFieldStaysThere) {
    ready_to_play();
    char text[16] = "abc";
    ui_.set_body([&] {
        ImGui::InputText("##probe", text, sizeof text);
        ImGui::SetCursorScreenPos(ImVec2(20, 700));
        launcher_footer(model_.get(), theme_);
    });
    ui_.frames(2);
    ASSERT_TRUE(ui_.click("##launcher", "##probe"));
    // Makes sure the field really is taking text; if it weren't, the test would say nothing about
    // who owns Backspace.
    ASSERT_TRUE(ImGui::GetIO().WantTextInput);
    // The click may leave the cursor anywhere in the text. End puts it behind the "c", so that
    // Backspace turns "abc" into "ab".
    ui_.key(ImGuiKey_End);
    ui_.key(ImGuiKey_Backspace);
    ui_.frames(2);
    EXPECT_STREQ(text, "ab");
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId, ImGuiDriver::id_in("##launcher", "##probe"));
    // Start from the pad is no text key either.
    launcher_note_gamepad_press(SDL_CONTROLLER_BUTTON_START);
    ui_.frame();
    launcher_gamepad_presses_clear();
    ui_.frames(2);
    EXPECT_EQ(ImGui::GetCurrentContext()->NavId, ImGuiDriver::id_in("##launcher", "##probe"));
}

TEST_F(LauncherPagesTest, ARememberedBiosThatChangedAsksForAnotherFile) {
    ready_to_play();
    // The file changes behind the launcher's back; the next check refuses it.
    write_text(bios_, "short");
    // The model keeps its earlier verdict until it is told to check again; changing the file alone
    // wouldn't alter bios_usable.
    launcher_refresh_bios_status(model_.get());
    ASSERT_FALSE(model_->bios_usable);
    footer_body();
    ui_.frames(2);
    // PLAY can be clicked here although the BIOS is unusable, since a path is remembered; the
    // click raises the prompt instead of starting.
    ASSERT_TRUE(ui_.click("##launcher", "##play"));
    EXPECT_EQ(model_->exit_action, 0);
    ASSERT_TRUE(model_->bios_not_ready_prompt);
    ui_.frames(2);
    EXPECT_TRUE(ImGuiDriver::showing("BIOS not ready to Play"));
    // The 5 bytes are the length of "short", which proves that the text comes from the new check
    // and not from the one at selection.
    EXPECT_TRUE(ui_.shows("Not a GBA BIOS: 5 bytes, 16384 expected."));
    EXPECT_TRUE(ui_.shows(bios_));
    // This game cannot rebuild and has no open BIOS: neither is offered.
    for (const char* absent : {"compiled", "Velmora", "OpenBIOS", "Generate"}) {
        EXPECT_FALSE(ui_.shows(absent)) << absent;
    }
    ASSERT_TRUE(ui_.click("BIOS not ready to Play", "Cancel"));
    EXPECT_FALSE(model_->bios_not_ready_prompt);
    ui_.frames(2);
    EXPECT_FALSE(ImGuiDriver::showing("BIOS not ready to Play"));

    // "Select BIOS..." steps aside for the picker, which takes a good file.
    write_text(dir_ / "other_bios.bin", std::string(16384, 'c'));
    ASSERT_TRUE(ui_.click("##launcher", "##play"));
    ui_.frames(2);
    ASSERT_TRUE(ui_.click("BIOS not ready to Play", "Select BIOS..."));
    // The button in the dialog leads to the same built-in browser as Browse, as no desktop picker
    // can be found.
    ASSERT_TRUE(builtin_picker.open);
    EXPECT_STREQ(builtin_picker.title, "Select Game Boy Advance BIOS (gba_bios.bin)");
    // Hands the picker its result directly instead of typing into the browser; the model must take
    // it as if the user had chosen it.
    finish_builtin_picker((dir_ / "other_bios.bin").c_str());
    EXPECT_TRUE(model_->bios_usable);
    EXPECT_EQ(std::string(model_->settings.bios_path), dir_ / "other_bios.bin");
}

TEST_F(LauncherPagesTest, SkipOnBootAsksFirstAndNamesTheKeyThatBringsTheLauncherBack) {
    footer_body();
    ui_.frames(2);
    ASSERT_TRUE(ui_.click("##launcher", "Skip launcher on boot"));
    // Ticking the box only raises the question; the setting stays 0 until the dialog's own button
    // confirms it.
    EXPECT_EQ(model_->settings.skip_launcher, 0);
    ui_.frames(2);
    ASSERT_TRUE(ImGuiDriver::showing("Skip the launcher on boot?"));
    // The dialog has to quote the key and the section exactly as the user must write them, hence
    // the check below against another spelling.
    EXPECT_TRUE(ui_.shows("skip_launcher = 0"));
    EXPECT_TRUE(ui_.shows("[Launcher]"));
    EXPECT_FALSE(ui_.shows("SkipLauncher"));
    ASSERT_TRUE(ui_.click("Skip the launcher on boot?", "Cancel"));
    EXPECT_EQ(model_->settings.skip_launcher, 0);
    // Lets the cancelled dialog go away before the box is clicked again.
    ui_.frames(2);
    ASSERT_TRUE(ui_.click("##launcher", "Skip launcher on boot"));
    ui_.frames(2);
    ASSERT_TRUE(ui_.click("Skip the launcher on boot?", "Skip on Boot"));
    EXPECT_EQ(model_->settings.skip_launcher, 1);
    ui_.frames(2);
    EXPECT_FALSE(ImGuiDriver::showing("Skip the launcher on boot?"));
    // Clearing needs no question.
    ASSERT_TRUE(ui_.click("##launcher", "Skip launcher on boot"));
    // The setting drops to 0 with the click itself, without a frame in which a dialog could
    // answer.
    EXPECT_EQ(model_->settings.skip_launcher, 0);
    EXPECT_FALSE(model_->skip_launcher_prompt);
}

TEST_F(LauncherPagesTest, WithoutADesktopPickerBrowseOpensTheBuiltInBrowserAndSelectsTheRom) {
    ui_.set_body([this] {
        draw_game_panel(model_.get(), theme_, true);
        draw_frame_dialogs(model_.get(), theme_);
    });
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("No desktop file picker (zenity/kdialog) found."));
    EXPECT_TRUE(ui_.shows("No ROM loaded"));
    ASSERT_TRUE(ui_.click("##launcher/game", "Browse For ROM"));
    ASSERT_TRUE(builtin_picker.open);
    // Having no desktop picker isn't the same as having one that failed, so Browse falls back
    // without setting this flag.
    EXPECT_FALSE(desktop_picker_failed);
    ui_.frames(2);
    // The bare name ends up as cart_, so the browser must be standing in the scratch directory,
    // which is also where HOME points.
    ui_.type("game.gba");
    ui_.key(ImGuiKey_Enter);
    EXPECT_FALSE(builtin_picker.open);
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("ROM verified"));
    EXPECT_EQ(std::string(model_->rom.path), cart_);

    // The "(built-in)" button goes straight to the browser.
    ASSERT_TRUE(ui_.click("##launcher/game", "Browse For ROM (built-in)"));
    EXPECT_TRUE(builtin_picker.open);
    // Opened again, the browser starts with the path of the current ROM in its file field instead
    // of an empty one.
    EXPECT_EQ(std::string(builtin_picker.file_text), cart_);
}

TEST_F(LauncherPagesTest, TheSettingsViewShowsTheSystemPanelOfThisGame) {
    // The bare test profile is replaced by the real one from the launcher's table, while the BIOS
    // settings from gba_model stay in force.
    model_->profile = console_profile_by_id("gba");
    ASSERT_NE(model_->profile, nullptr);
    ui_.set_body([this] { draw_settings_view(model_.get(), theme_); });
    ui_.frames(3);
    EXPECT_TRUE(ui_.shows("Retail GBA BIOS required"));
    ASSERT_TRUE(ui_.click("*/system_", "Browse"));
    EXPECT_TRUE(builtin_picker.open);
}

TEST_F(LauncherPagesTest, TheSystemPanelChoosesTheBiosAndSaysWhyAFileIsRefused) {
    ui_.set_body([this] {
        draw_system_panel(model_.get(), theme_);
        draw_frame_dialogs(model_.get(), theme_);
    });
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("Retail GBA BIOS required"));
    // Clear is offered only once a BIOS has been chosen; the same text is looked for again after
    // the selection below.
    EXPECT_FALSE(ui_.shows("Clear"));
    ASSERT_TRUE(ui_.click("##launcher", "Browse"));
    ASSERT_TRUE(builtin_picker.open);
    EXPECT_STREQ(builtin_picker.title, "Select Game Boy Advance BIOS (gba_bios.bin)");
    EXPECT_EQ(builtin_picker.patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
    ui_.frames(2);
    ui_.type("gba_bios.bin");
    ui_.key(ImGuiKey_Enter);
    // The path is stored only after sixteen_kib_check has taken the file, which has the required
    // 16384 bytes.
    EXPECT_EQ(std::string(model_->settings.bios_path), bios_);
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows(bios_));
    EXPECT_TRUE(ui_.shows("Clear"));

    // A wrong file keeps the verified one, and the panel says why.
    launcher_select_bios(model_.get(), (dir_ / "short.bin").c_str());
    ui_.frames(2);
    // The refused file changes only the status text: its 100 bytes are named on the panel while
    // the stored path still points at the good BIOS.
    EXPECT_EQ(std::string(model_->settings.bios_path), bios_);
    EXPECT_TRUE(ui_.shows("Not a GBA BIOS: 100 bytes, 16384 expected."));
}

}  // namespace
}  // namespace corvantel
