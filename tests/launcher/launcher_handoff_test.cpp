// The netplay launch-record hand-over of run_window with a stand-in host
// table: what it accepts, every refusal's reason in the ".status" file, and
// the settings block it fills. No window opens on any of these paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/mods/mod_ops_words.h"
#include "launcher/records/launcher_records.h"
#include "launcher/records/netplay_ops.h"
#include "launcher/ui/launcher_window.h"
#include "mods/launcher_ops/launcher_mod_ops.h"
#include "support/env_guard.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

// The first five fields script the callbacks and the last two record what happened. The defaults
// describe a hand-over that succeeds. The answers have opposite senses: accept_answer 0 means
// accepted, launch_answer 0 means no launch.
struct Host {
    int accept_answer = 0;
    const char* reason = "";
    int launch_answer = 1;
    std::uint32_t pending = 1;
    const char* error = nullptr;
    int taken = 0;
    std::string seen_record;
};
// The callbacks ignore their user pointer and work on this one object, so SetUp has to reset it
// before each case.
Host g_host;

std::int32_t accept_record(void*, const char* record, char* reason, std::size_t size) {
    g_host.seen_record = record;
    // The reason is written even when the record is accepted; an empty one on refusal leads to the
    // general message.
    std::snprintf(reason, size, "%s", g_host.reason);
    return g_host.accept_answer;
}
std::int32_t get_launch(void*, NetplayLaunch* out) {
    // The launch is filled in even when launch_answer is 0, so a caller has to go by the return
    // value and by pending, not by the contents.
    out->pending = g_host.pending;
    out->seat = 1;
    out->session_id = 4242;
    return g_host.launch_answer;
}
const char* last_error(void*) { return g_host.error; }
void launch_taken(void*) { ++g_host.taken; }

// A file that cannot be opened reads as an empty string, so a missing status file shows up as a
// failed comparison.
std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class LauncherHandoffTest : public ::testing::Test {
public:
    // Public, because the table-driven tests call it again for each row. It renews the host, the
    // callback table and the record file but leaves config_.mod_ops alone; a test that sets that
    // has to keep it valid for its own runs.
    void SetUp() override {
        g_host = Host{};
        ops_.accept_launch_record = accept_record;
        ops_.get_launch = get_launch;
        ops_.last_error = last_error;
        ops_.launch_taken = launch_taken;
        config_.netplay_ops = &ops_;
        record_ = dir_ / "match.rec";
        // The stream is a temporary and closes at once, so the record is complete before
        // run_window reads it.
        std::ofstream(record_) << "lobby=7\n";
    }
    // The variable is set for each run because an accepted one empties it. Settings and result are
    // zeroed so that nothing from an earlier run can satisfy a check.
    std::int32_t run() {
        env_.set("QUENLO_NETPLAY_LAUNCH", record_.c_str());
        std::memset(&settings_, 0, sizeof settings_);
        std::memset(result_, 0, sizeof result_);
        return run_window("t", &settings_, &config_, ".", "/games/x.gba", result_, sizeof result_);
    }
    std::string status() { return slurp(record_ + ".status"); }

    quenlo_test::ScratchDir dir_;
    EnvGuard env_;
    LauncherNetplayOps ops_{};
    LauncherLaunchConfig config_{};
    LauncherSettings settings_{};
    char result_[1024];
    std::string record_;
};

TEST_F(LauncherHandoffTest, AcceptedRecordFillsTheSettingsAndAnswersOk) {
    EXPECT_EQ(run(), 0);
    EXPECT_FALSE(launcher_take_netplay_refusal());
    EXPECT_EQ(status(), "{\"ok\":true}\n");
    EXPECT_EQ(g_host.seen_record, "lobby=7\n");
    EXPECT_EQ(g_host.taken, 1);
    NetplayLaunch launch;
    // The settings hold the launch as raw bytes; copying them into a real NetplayLaunch avoids
    // reading through a cast pointer.
    std::memcpy(&launch, settings_.netplay_settings, sizeof launch);
    EXPECT_EQ(launch.pending, 1u);
    EXPECT_EQ(launch.session_id, 4242u);
    EXPECT_STREQ(result_, "/games/x.gba");
    // The variable is emptied so that a child never sees it.
    EXPECT_STREQ(std::getenv("QUENLO_NETPLAY_LAUNCH"), "");
}

TEST_F(LauncherHandoffTest, EveryRefusalSaysWhyAndEndsWithOne) {
    struct Case {
        const char* what;
        // Runs after SetUp and spoils one thing in a hand-over that would otherwise succeed.
        void (*set_up)(LauncherHandoffTest&);
        std::string why;
    };
    // A "%s" in the expected text stands for the record's path. Reasons are fitted to one line of
    // JSON: quotes gain a backslash and the newline in "relay\ndown" becomes a space. With no
    // error text the message ends without a colon.
    const Case cases[] = {
        {"table refuses", [](LauncherHandoffTest&) { g_host.accept_answer = 1, g_host.reason = "seat \"2\" taken"; },
         "seat \\\"2\\\" taken"},
        {"table refuses silently", [](LauncherHandoffTest&) { g_host.accept_answer = 1; },
         "the game refused the launch record"},
        {"no launch", [](LauncherHandoffTest&) { g_host.launch_answer = 0, g_host.error = "relay\ndown"; },
         "the game could not settle the match: relay down"},
        {"launch not pending", [](LauncherHandoffTest&) { g_host.pending = 0; }, "the game could not settle the match"},
        {"no table", [](LauncherHandoffTest& t) { t.config_.netplay_ops = nullptr; },
         "this build of the game cannot start a match it did not negotiate itself; update the game"},
        {"empty record", [](LauncherHandoffTest& t) { std::ofstream(t.record_, std::ios::trunc); },
         "the launch record %s is empty or too large"},
        {"4 MiB + 1", [](LauncherHandoffTest& t) { std::filesystem::resize_file(t.record_, (4u << 20) + 1); },
         "the launch record %s is empty or too large"},
        {"folder",
         [](LauncherHandoffTest& t) {
             // The file has to go first, as a folder cannot be created under a name already in
             // use.
             std::filesystem::remove(t.record_);
             std::filesystem::create_directory(t.record_);
         },
         "cannot read the launch record %s"},
    };
    for (const Case& c : cases) {
        // GoogleTest ran SetUp once for the whole test; this call gives each row a fresh start
        // before set_up changes it.
        SetUp();
        c.set_up(*this);
        EXPECT_EQ(run(), 1) << c.what;
        EXPECT_TRUE(launcher_take_netplay_refusal()) << c.what;
        // The second call must answer false: taking the refusal also clears it.
        EXPECT_FALSE(launcher_take_netplay_refusal()) << c.what;
        std::string why = c.why;
        if (const auto at = why.find("%s"); at != std::string::npos) why.replace(at, 2, record_);
        EXPECT_EQ(status(), "{\"ok\":false,\"why\":\"" + why + "\"}\n") << c.what;
        // A refused launch must not be reported to the host as taken.
        EXPECT_EQ(g_host.taken, 0) << c.what;
        // remove_all, since one row turned the record into a folder, over which the next SetUp
        // could not write its file. The status file goes too, so that an old answer cannot pass
        // for a new one.
        std::filesystem::remove_all(record_);
        std::filesystem::remove(record_ + ".status");
    }
}

TEST_F(LauncherHandoffTest, ModTableSwitchesAreNeverCalled) {
    // Both switches set, but the match-preparation entry stays null: nothing
    // of the table is called.
    LauncherModOps mods{};
    mod_ops_set_words(mods, true, true, nullptr, nullptr);
    config_.mod_ops = &mods;
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(status(), "{\"ok\":true}\n");
}

// A mod table with a match-preparation entry is asked with the game path
// before the launch is taken; a zero answer refuses the record.
struct Preparer {
    // Zero refuses and other values agree; the rows below use 1 and 7.
    int answer = 1;
    std::vector<std::string> calls;
};
Preparer g_preparer;

std::int32_t prepare_for_match(void* user, const char* game_path) {
    // Each call is noted with g_host.taken as it stood at that moment. "taken=0" in the note
    // therefore proves that the preparation came before launch_taken.
    g_preparer.calls.push_back(std::string(user == &g_preparer ? "own table " : "other user ") + game_path +
                               " taken=" + std::to_string(g_host.taken));
    return g_preparer.answer;
}

TEST_F(LauncherHandoffTest, TheModTablePreparesTheMatchBeforeTheLaunchIsTaken) {
    // In the second row the game path is null and reaches the entry as an empty string, which
    // leaves two spaces in the expected note.
    const struct {
        int answer;
        const char* game;
        std::int32_t result;
        std::string status;
        int taken;
        const char* call;
    } cases[] = {
        {1, "/games/x.gba", 0, "{\"ok\":true}\n", 1, "own table /games/x.gba taken=0"},
        {7, nullptr, 0, "{\"ok\":true}\n", 1, "own table  taken=0"},
        {0, "/games/x.gba", 1, "{\"ok\":false,\"why\":\"the game's mods could not be cleared for the match\"}\n", 0,
         "own table /games/x.gba taken=0"},
    };
    for (const auto& c : cases) {
        SetUp();
        g_preparer = Preparer{};
        g_preparer.answer = c.answer;
        LauncherModOps mods{};
        mods.user_data = &g_preparer;
        const ModPrepareForMatchFn entry = prepare_for_match;
        // The entry lives in one of the table's trailing slots, which have no function type of
        // their own, so the pointer is copied in byte by byte.
        std::memcpy(&mods.trailing[kModOpsPrepareModsForMatch], &entry, sizeof entry);
        config_.mod_ops = &mods;
        env_.set("QUENLO_NETPLAY_LAUNCH", record_.c_str());
        std::memset(&settings_, 0, sizeof settings_);
        EXPECT_EQ(run_window("t", &settings_, &config_, ".", c.game, result_, sizeof result_), c.result) << c.answer;
        EXPECT_EQ(launcher_take_netplay_refusal(), c.result == 1);
        EXPECT_EQ(status(), c.status) << c.answer;
        EXPECT_EQ(g_host.taken, c.taken) << c.answer;
        ASSERT_EQ(g_preparer.calls.size(), 1u) << c.answer;
        EXPECT_EQ(g_preparer.calls[0], c.call);
        // On refusal the block must still hold the zeros from above: pending is 1 only if the
        // match was really handed over.
        NetplayLaunch launch;
        std::memcpy(&launch, settings_.netplay_settings, sizeof launch);
        EXPECT_EQ(launch.pending, c.result == 0 ? 1u : 0u) << c.answer;
        std::filesystem::remove(record_ + ".status");
    }
}

TEST_F(LauncherHandoffTest, ExactlyFourMebibytesIsAccepted) {
    // Growing the file fills it with zero bytes up to 4 << 20 = 4,194,304. One byte more is
    // refused in the table of refusals above.
    std::filesystem::resize_file(record_, 4u << 20);
    EXPECT_EQ(run(), 0);
    EXPECT_EQ(status(), "{\"ok\":true}\n");
}

TEST_F(LauncherHandoffTest, PathTooLongForItsBufferIsRefusedNotCut) {
    // 1,024 characters: cut to 1,023 it would name another file.
    std::string dir = dir_.str();
    while (dir.size() < 800) dir += "/" + std::string(150, 'd');
    std::filesystem::create_directories(dir);
    record_ = dir + "/" + std::string(1024 - dir.size() - 1, 'r');
    ASSERT_EQ(record_.size(), 1024u);
    // A decoy under the shortened name: if the path were cut, this file would be read and get a
    // status file beside it, which the last two checks would catch.
    std::ofstream(record_.substr(0, 1023)) << "other";
    EXPECT_EQ(run(), 1);
    EXPECT_TRUE(launcher_take_netplay_refusal());
    EXPECT_TRUE(g_host.seen_record.empty());
    EXPECT_FALSE(std::filesystem::exists(record_.substr(0, 1023) + ".status"));
}

}  // namespace
}  // namespace corvantel
