// The first-run setup wizard drawn headless for a port that builds: the
// console classes, the step numbers, the track-image warning, the toolchain
// page's Next, the status cut of the progress modal, and a job run through a
// recording toolchain hook that reopens the wizard when it fails. Nothing
// here downloads or builds: the hook is the test's own.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "launcher/imgui_driver.h"
#include "launcher/jobs/launcher_job.h"
#include "launcher/netplay_fake_service.h"
#include "launcher/profiles/console_profiles.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/setup_wizard.h"

namespace corvantel {
namespace {

using quenlo_test::ImGuiDriver;
using test::set_field;

// Drives the setup wizard one frame at a time and checks the text and windows each step leaves
// behind. The fixture tests change the launcher model, draw, then read back what was shown; plain
// table tests cover the console classifier and the address check. A job is split in two: a click
// hands it to hold_job, which only stores it in g_started, and the test later calls
// launcher_job_thread itself, after which further frames pick up the result. The hooks are plain
// functions, so they talk to the tests through globals, which the fixture constructor resets
// except for g_toolchain_result.
TEST(SetupConsoleClassTest, NamesAreClassifiedWithoutCaseInTheTableOrder) {
    struct Case {
        const char* name;
        SetupConsoleClass cls;
    } cases[] = {
        {"PlayStation", SetupConsoleClass::kPlayStation},
        {"sony PLAYSTATION", SetupConsoleClass::kPlayStation},
        {"PSX", SetupConsoleClass::kPlayStation},
        {"my Ps1 port", SetupConsoleClass::kPlayStation},
        {"Game Boy Advance", SetupConsoleClass::kGameBoyAdvance},
        {"GBA", SetupConsoleClass::kGameBoyAdvance},
        {"game boy advance psx", SetupConsoleClass::kPlayStation},  // the first test wins
        {"Super Nintendo", SetupConsoleClass::kSuperNintendo},
        {"sNeS", SetupConsoleClass::kSuperNintendo},
        {"Game Boy", SetupConsoleClass::kOther},
        {"", SetupConsoleClass::kOther},
        {nullptr, SetupConsoleClass::kOther},
    };
    for (const auto& c : cases) EXPECT_EQ(setup_console_class(c.name), c.cls) << (c.name ? c.name : "(null)");
}

std::atomic<int> g_toolchain_calls{0};
// Zero stands for failure: the hook then also writes a message. The fixture does not reset this,
// so a test that depends on the outcome sets it first.
std::int32_t g_toolchain_result = 0;
// Reports progress once at one half, then fills the caller's buffer, cut to its size, and returns
// the chosen result without doing any work.
std::int32_t toolchain_hook(std::int32_t, const char*, char* message, std::int32_t size, LauncherJobProgressFn progress,
                            void* job) {
    ++g_toolchain_calls;
    progress(job, 0.5f, "unpacking");
    std::snprintf(message, static_cast<std::size_t>(size), "%s", g_toolchain_result ? "" : "checksum mismatch");
    return g_toolchain_result;
}
std::int32_t rebuild_hook(const char*, char*, std::int32_t, char*, std::int32_t, LauncherJobProgressFn, void*) {
    return 0;
}

// The job thread is started by hand, so the test decides when it runs.
LauncherJob* g_started = nullptr;
// Returning true reports the job as started although nothing has run, so the launcher counts it as
// running while it waits in g_started. The pointer is borrowed; nothing here frees it.
bool hold_job(LauncherJob* job) {
    g_started = job;
    return true;
}

// Gives each test a fresh model with the wizard open on the game page, step 1. The toolchain tests
// move to step 0 and set toolchain_step to get the page before it.
class SetupWizardTest : public ::testing::Test {
protected:
    SetupWizardTest() {
        theme_ = launcher_theme_for("gba");
        launcher_set_active_theme(&theme_);
        // The picker state is a global, so it is cleared to keep one test's picker out of the
        // next.
        builtin_picker = BuiltinPickerState{};
        launcher_job_set_thread_starter(hold_job);
        g_started = nullptr;
        g_toolchain_calls = 0;
        m_->build_support = 1;
        m_->setup_open = 1;
        m_->setup_step = 1;
        m_->title = "Test Game";
        m_->job_progress = -1;
        m_->rebuild = rebuild_hook;  // a port that converts but does not prepare discs
        // The body runs again on each frame and reads the model at that moment, so a field changed
        // between frames shows up in the next one.
        ui_.set_body([this] { draw_setup_wizard_modal(m_.get(), theme_); });
    }
    // The thread starter and the active theme are global. The theme pointer refers to a member of
    // this fixture, so it has to be cleared before that member is destroyed.
    ~SetupWizardTest() override {
        launcher_job_set_thread_starter(nullptr);
        launcher_set_active_theme(nullptr);
    }
    LauncherTheme theme_{};
    std::unique_ptr<LauncherModel> m_ = std::make_unique<LauncherModel>();
    // Declared last and so destroyed first: its body refers to the model and the theme above.
    ImGuiDriver ui_;
};

// The BIOS step takes number 1 only when the port requires one. Without it the ROM is step 1 and
// the conversion step 2; with it the ROM moves to 2.
TEST_F(SetupWizardTest, APortWithoutBiosNumbersItsGameStepOne) {
    m_->console_name = "Game Boy Advance";
    ui_.frame();
    ASSERT_TRUE(ImGuiDriver::showing("First-run setup"));
    // ImGui can take more than one frame to settle a new window, so the width is read after two
    // more.
    ui_.frames(2);
    EXPECT_FLOAT_EQ(ImGuiDriver::window("First-run setup")->Size.x, 640.0f);
    EXPECT_TRUE(ui_.shows("1. ROM image"));
    EXPECT_TRUE(ui_.shows("Select your verified Game Boy Advance ROM (.gba)."));
    EXPECT_TRUE(ui_.shows("2. Convert raw dump (optional)"));
    m_->bios_required = 1;
    ui_.frame();
    EXPECT_TRUE(ui_.shows("1. GBA BIOS (required)"));
    EXPECT_TRUE(ui_.shows("2. ROM image"));
    EXPECT_TRUE(ui_.shows("Test Game needs a Game Boy Advance BIOS dump and a playable ROM"));
}

TEST_F(SetupWizardTest, APlayStationTrackImageIsWarnedAboutButACueIsNot) {
    m_->console_name = "PLAYSTATION";
    m_->media_noun = "Disc";
    m_->rom.selected = 1;
    // The last extension of the file name decides, in either case: disc.bin.cue counts as .cue,
    // and the .bin in the folder name /games.bin does not count.
    struct Case {
        const char* path;
        bool warned;
    } cases[] = {{"/games/disc.BIN", true},
                 {"/games/disc.img", true},
                 {"/games/disc.cue", false},
                 {"/games/disc.bin.cue", false},
                 {"/games.bin/disc", false}};
    for (const auto& c : cases) {
        set_field(m_->rom.path, c.path);
        ui_.frame();
        EXPECT_EQ(ui_.shows("You picked a track image"), c.warned) << c.path;
    }
    // The warning repeats the extension as it is spelled in the path, here in capitals.
    set_field(m_->rom.path, "/games/disc.BIN");
    ui_.frame();
    EXPECT_TRUE(ui_.shows("You picked a track image (.BIN)."));
}

// A disc-based console's game step ends with the disc checklist the game
// panel shows; a cartridge console's has none.
TEST_F(SetupWizardTest, ADiscConsolesGameStepShowsTheDiscChecklist) {
    m_->console_name = "PLAYSTATION";
    m_->media_noun = "Disc";
    m_->profile = console_profile_by_id("psx");
    // A null profile has to stop the test here, because the next line reads through the pointer.
    ASSERT_NE(m_->profile, nullptr);
    ASSERT_TRUE(m_->profile->disc_based);
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("No disc selected")) << ui_.text();
    EXPECT_TRUE(ui_.shows("ISO header")) << ui_.text();

    m_->rom.selected = 1;
    set_field(m_->rom.path, "/games/disc.cue");
    set_field(m_->disc_identity.serial, "SLUS-00001");
    m_->disc_identity.verdict = 1;
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("Disc verified")) << ui_.text();
    EXPECT_TRUE(ui_.shows("SLUS-00001")) << ui_.text();

    // The serial and verdict of the disc stay in the model on purpose of the checks below: the
    // checklist must disappear because the profile changed, not because its data was cleared.
    m_->console_name = "Game Boy Advance";
    m_->media_noun = "ROM";
    m_->profile = console_profile_by_id("gba");
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("1. ROM image")) << ui_.text();
    EXPECT_FALSE(ui_.shows("ISO header")) << ui_.text();
    EXPECT_FALSE(ui_.shows("Disc verified")) << ui_.text();
}

// Next is enabled by either of two things, automatic download or a chosen ZIP. The test switches
// the first off, sees the click do nothing, then supplies the second.
TEST_F(SetupWizardTest, NextNeedsAutomaticDownloadOrAZip) {
    m_->toolchain_step = 1;
    m_->setup_step = 0;
    m_->toolchain_ensure = toolchain_hook;
    m_->toolchain_auto_download = 1;
    ui_.frames(3);
    EXPECT_TRUE(ui_.shows("Build tools"));
    EXPECT_TRUE(ui_.hover("First-run setup", "Next##tc_next"));  // enabled: the pointer finds it
    m_->toolchain_auto_download = 0;
    ui_.frame();
    EXPECT_TRUE(ui_.shows("(none selected)"));
    // The result of the click is not checked, since a disabled button is still found; the proof is
    // that no job reached hold_job.
    ui_.click("First-run setup", "Next##tc_next");  // found, but disabled
    EXPECT_EQ(g_started, nullptr);
    set_field(m_->toolchain_zip_path, "/tmp/cmake-clang-v1-linux.zip");
    ui_.frame();
    ASSERT_TRUE(ui_.click("First-run setup", "Next##tc_next"));
    ASSERT_NE(g_started, nullptr);
    EXPECT_EQ(g_started->mode, 0);
    EXPECT_STREQ(g_started->extra_path, "/tmp/cmake-clang-v1-linux.zip");
    EXPECT_EQ(g_toolchain_calls.load(), 0) << "nothing runs until the job thread does";
    // Runs the held job to its end and draws once more, so the test does not finish with a job
    // outstanding.
    launcher_job_thread(g_started);
    ui_.frame();
}

// Follows one job through its states: the click sets job_running, the progress modal replaces the
// wizard, the hook returns 0 with its message, and the next frames close the modal and show the
// toolchain page with that message.
TEST_F(SetupWizardTest, AFailedJobRunsThroughSetupProgressAndReopensTheWizard) {
    m_->toolchain_step = 1;
    m_->setup_step = 0;
    m_->toolchain_ensure = toolchain_hook;
    m_->toolchain_auto_download = 1;
    g_toolchain_result = 0;
    ui_.frames(3);
    ASSERT_TRUE(ui_.click("First-run setup", "Next##tc_next"));
    ASSERT_TRUE(m_->job_running);
    ui_.frames(2);
    EXPECT_TRUE(ImGuiDriver::showing("Setup progress"));
    EXPECT_FALSE(ImGuiDriver::showing("First-run setup"));
    // The hook has not run yet, so this is the launcher's own opening text and not the hook's
    // "unpacking".
    EXPECT_TRUE(ui_.shows("Downloading portable cmake/clang…"));
    EXPECT_TRUE(ui_.shows("Please wait — Test Game is working. Do not close this window."));
    ASSERT_NE(g_started, nullptr);
    launcher_job_thread(g_started);
    ui_.frames(2);
    EXPECT_FALSE(m_->job_running);
    EXPECT_FALSE(ImGuiDriver::showing("Setup progress"));
    ASSERT_TRUE(ImGuiDriver::showing("First-run setup"));
    EXPECT_TRUE(ui_.shows("checksum mismatch"));
    EXPECT_TRUE(ui_.shows("Build tools")) << "the toolchain page again";
    // One call in total: a failure brings the page back but does not retry by itself.
    EXPECT_EQ(g_toolchain_calls.load(), 1);
}

TEST_F(SetupWizardTest, QuitLeavesThroughTheExitActionAndTheGameBoyAdvanceDescriptionNeverOpensIt) {
    ui_.frames(3);
    // Quit leaves its choice in exit_action as the value 2; the field is cleared afterwards so
    // that the second half starts without a pending exit.
    ASSERT_TRUE(ui_.click("First-run setup", "Quit"));
    EXPECT_EQ(m_->exit_action, 2);
    m_->exit_action = 0;
    m_->build_support = 0;  // this game's description
    ui_.frames(2);
    EXPECT_FALSE(ImGuiDriver::showing("First-run setup"));
}

TEST(SetupLinkTest, TheUrlOpenerTakesOnlyHttpAndHttpsAddresses) {
    struct Case {
        const char* url;
        bool opens;
    } cases[] = {{"https://github.com/superg/redumper", true},
                 {"http://example.org/releases", true},
                 {"file:///etc/passwd", false},
                 {"javascript:alert(1)", false},
                 {"ftp://example.org/pack.zip", false},
                 {" https://example.org", false},
                 {"HTTPS://example.org", false},
                 {"httpsx://example.org", false},
                 {"", false},
                 {nullptr, false}};
    for (const auto& c : cases) EXPECT_EQ(launcher_url_openable(c.url), c.opens) << (c.url ? c.url : "(null)");
}

TEST_F(SetupWizardTest, ALongStatusIsCutToTwoLinesOnAWholeCharacter) {
    std::string shown_short, shown_long;
    // Each repeat is 14 bytes, so the loop stops at 18 repeats, 252 bytes. With the three-byte
    // ellipsis that still fits the 280-byte buffer, which leaves the width of 300 to force the
    // cut. The two- and three-byte characters give the cut places where it could go wrong.
    const std::string long_text = [] {
        std::string t;
        while (t.size() < 250) t += "Déjà vu ☃ ";
        return t;
    }();
    // Measuring text needs a current ImGui font, so it happens inside the frame; the results are
    // copied out for the checks after it.
    ui_.set_body([&] {
        char out[280];
        setup_status_cut("Working…", 300, out, sizeof out);
        shown_short = out;
        setup_status_cut(long_text.c_str(), 300, out, sizeof out);
        shown_long = out;
        // One extra pixel allows for rounding in the measured height.
        const float limit = 2 * ImGui::GetTextLineHeight() + 1;
        EXPECT_LE(ImGui::CalcTextSize(out, nullptr, false, 300).y, limit);
        // One character more would not fit.
        std::string longer(shown_long, 0, shown_long.size() - 3);
        // Steps over one whole UTF-8 character: at least one byte, then any continuation bytes,
        // whose top two bits are 10. From the é in "Déjà" it moves two bytes and stops at the j.
        std::size_t next = longer.size();
        do ++next;
        while (next < long_text.size() && (static_cast<unsigned char>(long_text[next]) & 0xC0) == 0x80);
        const std::string one_more = long_text.substr(0, next) + "…";
        EXPECT_GT(ImGui::CalcTextSize(one_more.c_str(), nullptr, false, 300).y, limit);
    });
    ui_.frame();
    EXPECT_EQ(shown_short, "Working…");
    ASSERT_GE(shown_long.size(), 3u);
    EXPECT_EQ(shown_long.substr(shown_long.size() - 3), "…");
    const std::string prefix = shown_long.substr(0, shown_long.size() - 3);
    EXPECT_EQ(long_text.compare(0, prefix.size(), prefix), 0);
    // The first byte left out must start a character; a continuation byte here would mean that the
    // cut had split one.
    const unsigned char after = static_cast<unsigned char>(long_text[prefix.size()]);
    EXPECT_NE(after & 0xC0, 0x80) << "the cut falls between characters";
}

}  // namespace
}  // namespace corvantel
