// BIOS selection through this game's BIOS check and the rules that let Play
// go on, as tables over image, BIOS, job and patch states.
#include <gmock/gmock.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "gba/digest/sha1.h"
#include "launcher/bios/launcher_bios.h"
#include "launcher/image/launcher_image.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings/launcher_settings_file.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// The fixture makes its own BIOS and game image in a scratch folder and registers their SHA-1
// digests as the expected ones, so the real check runs without a retail file. Each test puts the
// one model into a state by selecting files or setting fields, runs the check, and compares the
// flags, status text and play or build decisions that follow. The model holds plain pointers into
// the fixture's members, so those must outlive its use. The accepted BIOS digest is kept outside
// the model, which is why TearDown resets it.
class LauncherBiosTest : public ::testing::Test {
protected:
    void SetUp() override {
        bios_.assign(16384, '\0');
        // The bytes run 1, 6, 11 and so on, wrapping at 256 (i = 51 gives 0). The file thus has
        // the right size but other content than zeros.bin, so small.bin fails on size and
        // zeros.bin on its digest.
        for (std::size_t i = 0; i < bios_.size(); ++i) bios_[i] = static_cast<char>(i * 5 + 1);
        write_text(dir_ / "gba_bios.bin", bios_);
        write_text(dir_ / "small.bin", std::string(32, 's'));
        write_text(dir_ / "zeros.bin", std::string(16384, '\0'));
        write_text(dir_ / "game.gba", "rom bytes");
        rom_sha1_ = gba::sha1_hex(gba::sha1("rom bytes", 9));
        // The list stores a pointer into rom_sha1_, so that string must not change while the model
        // uses the list.
        sha1_list_[0] = rom_sha1_.c_str();
        gba_bios_check_set_identity(gba::sha1_hex(gba::sha1(bios_.data(), bios_.size())));
        m_ = new LauncherModel{};
        // The folder where the launcher keeps its own files; the first test looks for bios.cfg in
        // it.
        std::snprintf(m_->files_dir, sizeof(m_->files_dir), "%s", dir_.str().c_str());
        m_->bios_required = 1;
        m_->bios_check = gba_bios_check;
        m_->expected_sha1 = sha1_list_;
        m_->expected_sha1_count = 1;
    }
    // The accepted digest would otherwise stay in force for every later test in this process.
    void TearDown() override {
        delete m_;
        gba_bios_check_set_identity("");
    }

    ScratchDir dir_;
    std::string bios_;
    std::string rom_sha1_;
    const char* sha1_list_[1] = {nullptr};
    LauncherModel* m_ = nullptr;
};

// The steps run on one model and build on each other. A refused pick keeps the earlier good path
// and leaves Play possible, while the status text explains the refusal.
TEST_F(LauncherBiosTest, PickingABiosKeepsAVerifiedOneAgainstAWrongPick) {
    struct Step {
        std::string pick;
        std::string selected_after;  // "" none
        int usable;
        int rejected;
        const char* status_start;
    };
    const std::string good = dir_ / "gba_bios.bin";
    // zeros.bin appears twice on purpose: the first time the good BIOS stays selected, the second
    // time, after the empty pick has cleared it, nothing is left to fall back on.
    const Step steps[] = {
        {good, good, 1, 0, "Retail Game Boy Advance BIOS verified (16 KB)."},
        {dir_ / "small.bin", good, 1, 1, "BIOS size mismatch: expected 16384 bytes, got 32"},
        {dir_ / "zeros.bin", good, 1, 1, "BIOS SHA-1 mismatch: got "},
        {"", "", 0, 0, "Retail Game Boy Advance BIOS required (16 KB)."},
        {dir_ / "zeros.bin", "", 0, 1, "BIOS SHA-1 mismatch: got "},
    };
    // Play also needs an accepted game image, so one is selected first; otherwise the can-play
    // check would give 0 at every step.
    launcher_select_rom(m_, (dir_ / "game.gba").c_str());
    for (const Step& step : steps) {
        launcher_select_bios(m_, step.pick.c_str());
        EXPECT_EQ(std::string(m_->settings.bios_path), step.selected_after) << step.pick;
        // The old check stays in force after a refused pick.
        if (!step.rejected) {
            EXPECT_EQ(m_->bios_usable, step.usable) << step.pick;
        }
        EXPECT_EQ(m_->bios_rejected, step.rejected) << step.pick;
        EXPECT_THAT(std::string(m_->bios_status), ::testing::StartsWith(step.status_start)) << step.pick;
        EXPECT_EQ(launcher_can_play(m_), step.usable && !step.selected_after.empty() ? 1 : 0) << step.pick;
    }
    // An accepted or cleared BIOS is remembered in bios.cfg beside the other files.
    EXPECT_FALSE(quenlo_test::exists(dir_ / "bios.cfg"));
    // The steps above ended with a cleared selection and a refused pick, which leaves no bios.cfg;
    // this accepted pick writes it again as the path and a newline.
    launcher_select_bios(m_, good.c_str());
    EXPECT_EQ(read_text(dir_ / "bios.cfg"), good + "\n");
    // The same path again does nothing, not even a check.
    m_->bios_usable = 0;
    // The flag was set to 0 by hand as a marker: a new check of this good file would have put it
    // back to 1.
    launcher_select_bios(m_, good.c_str());
    EXPECT_EQ(m_->bios_usable, 0);
    // A long path is not cut short.
    std::string deep = dir_.str();
    while (deep.size() < 300) deep += "/deeper_folder_name";
    // The folder path is now at least 300 characters long, more than a 260-character buffer could
    // hold. The copy is accepted under its new path because the check goes by size and digest.
    std::filesystem::create_directories(deep);
    write_text(deep + "/gba_bios.bin", bios_);
    launcher_select_bios(m_, (deep + "/gba_bios.bin").c_str());
    EXPECT_EQ(std::string(m_->settings.bios_path), deep + "/gba_bios.bin");
    EXPECT_EQ(m_->bios_usable, 1);
    // Dropping the chosen file does not make Play possible here: this port has a BIOS check and
    // requires a BIOS, so it ends up asking for one again.
    launcher_use_open_bios(m_);
    EXPECT_EQ(m_->settings.bios_path[0], '\0');
    EXPECT_STREQ(m_->bios_status, "Retail Game Boy Advance BIOS required (16 KB).");
    EXPECT_EQ(launcher_can_play(m_), 0);
}

// blocks_play is narrower than "cannot play": it is 1 only where a BIOS is chosen but wrong and no
// job is running. With no BIOS chosen, or during a job, it stays 0 although Play is not possible.
TEST_F(LauncherBiosTest, PlayAndTheBiosPromptFollowTheState) {
    struct Row {
        const char* name;
        bool rom;
        const char* rom_sha1;  // expected identity ("" the real one)
        const char* bios;      // file name, "" none
        bool job;
        bool patch_offered, patch_enabled, patch_file;
        int can_play;
        int blocks_play;
    };
    const Row rows[] = {
        {"ready", true, "", "gba_bios.bin", false, false, false, false, 1, 0},
        {"no image", false, "", "gba_bios.bin", false, false, false, false, 0, 0},
        {"wrong image", true, "0000000000000000000000000000000000000000", "gba_bios.bin", false, false, false, false, 0,
         0},
        {"no bios", true, "", "", false, false, false, false, 0, 0},
        {"wrong bios", true, "", "zeros.bin", false, false, false, false, 0, 1},
        {"short bios", true, "", "small.bin", false, false, false, false, 0, 1},
        {"job running", true, "", "gba_bios.bin", true, false, false, false, 0, 0},
        {"job running, wrong bios", true, "", "zeros.bin", true, false, false, false, 0, 0},
        {"patch without file", true, "", "gba_bios.bin", false, true, true, false, 0, 0},
        {"patch with file", true, "", "gba_bios.bin", false, true, true, true, 1, 0},
        {"patch not offered", true, "", "gba_bios.bin", false, false, true, false, 1, 0},
    };
    for (const Row& row : rows) {
        LauncherModel* m = m_;
        const std::string identity = *row.rom_sha1 ? row.rom_sha1 : rom_sha1_;
        // This list lives for one pass of the loop, so the model is pointed back at the fixture's
        // list before the pass ends; otherwise it would keep a dangling pointer.
        const char* list[] = {identity.c_str()};
        m->expected_sha1 = list;
        launcher_select_rom(m, row.rom ? (dir_ / "game.gba").c_str() : "");
        // Written directly, because launcher_select_bios would refuse the wrong files and the rows
        // for them could not be set up. The check then has to be run by hand.
        std::snprintf(m->settings.bios_path, 512, "%s", *row.bios ? (dir_ / row.bios).c_str() : "");
        launcher_check_bios(m);
        m->job_running = row.job;
        m->rom_patch_offered = row.patch_offered;
        m->settings.rom_patch_enabled = row.patch_enabled;
        // The test creates no fix.ips, and the row with it still expects Play. A patch that is
        // enabled but not offered is ignored, so it needs no path.
        std::snprintf(m->settings.rom_patch_path, 512, "%s", row.patch_file ? "fix.ips" : "");
        EXPECT_EQ(launcher_can_play(m), row.can_play) << row.name;
        EXPECT_EQ(launcher_bios_blocks_play(m), row.blocks_play) << row.name;
        // A BIOS that is present but wrong counts as missing too.
        EXPECT_EQ(launcher_bios_missing(m), m->bios_usable ? 0 : 1) << row.name;
        EXPECT_EQ(launcher_bios_not_confirmed(m), 1);
        EXPECT_EQ(launcher_bios_needs_build(m), 0);
        EXPECT_EQ(launcher_has_build_support(m), 0);
        EXPECT_EQ(launcher_can_netplay(m), 0);
        m->expected_sha1 = sha1_list_;
    }
}

// A null reason does not by itself mean that Generate is possible: without build support there is
// no reason text, yet launcher_can_generate gives 0. A running job is reported ahead of the
// missing tools.
TEST_F(LauncherBiosTest, BuildDecisionsSayNoWithoutBuildSupport) {
    EXPECT_EQ(launcher_generate_block_reason(m_), nullptr);
    EXPECT_EQ(launcher_can_generate(m_), 0);
    EXPECT_EQ(launcher_can_prepare_bios(m_), 0);
    m_->build_support = 1;
    m_->bios_needs_build = 1;
    std::snprintf(m_->settings.bios_path, 512, "%s", "x.bin");
    EXPECT_STREQ(launcher_generate_block_reason(m_), "Generate is unavailable (project/SDK not found)");
    m_->job_running = 1;
    EXPECT_STREQ(launcher_generate_block_reason(m_), "Wait for the current job to finish");
    EXPECT_STREQ(launcher_bios_prepare_button(m_), "Prepare BIOS");
    EXPECT_STREQ(launcher_bios_prepare_title(nullptr), "Prepare this BIOS");
}

// The cases below need these two only as non-null pointers; neither writes to its buffers.
std::int32_t prepare_hook(const char*, char*, std::int32_t, char*, std::int32_t) { return 1; }
std::int32_t bios_hook(const char*, char*, std::int32_t, LauncherJobProgressFn, void*) { return 1; }

TEST_F(LauncherBiosTest, GenerateBlockReasonsWithTheBuildHooks) {
    // No file exists at either path, so both discs of the set count as not located.
    const LauncherDiscEntry two_discs[2] = {{1, "", "gone_1.cue"}, {2, "", "gone_2.cue"}};
    const ConsoleProfile disc_profile = [] {
        ConsoleProfile p{};
        p.id = "disc";
        p.display_name = "Disc";
        p.media_noun = "disc";
        p.disc_based = 1;
        return p;
    }();
    struct Case {
        const char* name;
        bool job_running;
        bool bios_hook;
        bool disc_hook;
        bool image;
        const char* size_text;
        bool two_missing_discs;
        bool disc_refused;
        const char* reason;  // null: Generate may go on
    };
    // The rows follow the order in which reasons win: a running job, no hook, no image or size,
    // missing discs, a refused disc. The second row makes every disc condition fail and still
    // expects no reason, since preparing a BIOS needs no disc.
    const Case cases[] = {
        {"job running", true, true, true, true, "9 B", false, false, "Wait for the current job to finish"},
        {"bios hook needs no disc", false, true, false, false, "--", true, true, nullptr},
        {"no hook", false, false, false, true, "9 B", false, false, "Generate is unavailable (project/SDK not found)"},
        {"no image", false, false, true, false, "--", false, false, "Select a disc image first"},
        {"size unknown", false, false, true, true, "--", false, false, "Select a disc image first"},
        {"discs missing", false, false, true, true, "9 B", true, false, "Locate every disc of the set first"},
        {"disc refused", false, false, true, true, "9 B", false, true, "Disc image not accepted"},
        {"ready", false, false, true, true, "9 B", false, false, nullptr},
    };
    for (const Case& c : cases) {
        // Clears what the row before set, and the values from SetUp too, so each row begins with
        // no hooks, profile or discs. Nothing leaks, because those pointers are not owned by the
        // model.
        std::memset(static_cast<void*>(m_), 0, sizeof(*m_));
        m_->build_support = 1;
        m_->bios_required = 1;
        m_->bios_needs_build = 1;
        std::snprintf(m_->settings.bios_path, 512, "%s", "retail.bin");
        m_->job_running = c.job_running ? 1 : 0;
        m_->bios_prepare = c.bios_hook ? bios_hook : nullptr;
        m_->disc_prepare = c.disc_hook ? prepare_hook : nullptr;
        m_->rom.selected = c.image ? 1 : 0;
        std::snprintf(m_->rom.path, 512, "%s", c.image ? "game.cue" : "");
        // A size text of "--" means the image could not be measured, and it gives the same message
        // as no image at all.
        std::snprintf(m_->rom.size_text, 48, "%s", c.size_text);
        if (c.two_missing_discs) {
            m_->discs = two_discs;
            m_->disc_count = 2;
        }
        if (c.disc_refused) {
            m_->profile = &disc_profile;
            m_->disc_identity.verdict = 3;
        }
        const char* reason = launcher_generate_block_reason(m_);
        if (c.reason) EXPECT_STREQ(reason, c.reason) << c.name;
        else EXPECT_EQ(reason, nullptr) << c.name << ": " << reason;
        // With build support on, the two answers agree: no reason means Generate is possible.
        EXPECT_EQ(launcher_can_generate(m_), c.reason ? 0 : 1) << c.name;
        // This follows the BIOS hook alone: the first row expects 1 although a job is running.
        // launcher_has_build_support in turn follows the disc hook alone.
        EXPECT_EQ(launcher_can_prepare_bios(m_), c.bios_hook ? 1 : 0) << c.name;
        EXPECT_EQ(launcher_has_build_support(m_), c.disc_hook ? 1 : 0) << c.name;
    }
}

// Without a check function an empty path counts as OpenBIOS and is usable, even though
// bios_required is 1. A path to a file that does not exist is not usable until the BIOS stops
// being required.
TEST_F(LauncherBiosTest, PortsWithoutACheck) {
    m_->bios_check = nullptr;
    launcher_refresh_bios_status(m_);
    EXPECT_EQ(m_->bios_usable, 1);
    EXPECT_STREQ(m_->bios_status, "Using OpenBIOS.");
    std::snprintf(m_->settings.bios_path, 512, "%s", (dir_ / "missing.bin").c_str());
    launcher_refresh_bios_status(m_);
    EXPECT_EQ(m_->bios_usable, 0);
    EXPECT_STREQ(m_->bios_status, "BIOS file not found.");
    m_->bios_required = 0;
    launcher_refresh_bios_status(m_);
    EXPECT_EQ(m_->bios_usable, 1);
    // A check that fails to run.
    m_->bios_required = 1;
    // A return of 0 means that the check itself could not run, which gets its own text instead of
    // a mismatch message and leaves the BIOS unusable.
    m_->bios_check = [](const char*, LauncherBiosCheck*) -> std::int32_t { return 0; };
    launcher_refresh_bios_status(m_);
    EXPECT_STREQ(m_->bios_status, "BIOS verification failed.");
    EXPECT_EQ(m_->bios_usable, 0);
}

}  // namespace
}  // namespace corvantel
