// Replay capture set-up: the config.ini switch, the checkpoint budget, the
// build identity texts and the choice of the recording's folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "diagnostics/replay/replay_prune.h"
#include "diagnostics/replay/replay_session.h"
#include "diagnostics/replay_machine.h"
#include "support/scratch_dir.h"

namespace {

using namespace corvantel::debug;
using quenlo_test::ScratchDir;

// The name becomes part of the generated test name, so it may hold only letters, digits and
// underscores and must be unique.
struct IniCase {
    const char* name;
    const char* text;
    bool default_value;
    bool expected;
};

class ReplayCaptureIni : public ::testing::TestWithParam<IniCase> {};

// Each case writes its own config.ini in a new scratch folder, so no case sees another's settings.
TEST_P(ReplayCaptureIni, DecidesCapture) {
    ScratchDir dir;
    quenlo_test::write_text(dir / "config.ini", GetParam().text);
    EXPECT_EQ(replay_capture_enabled(dir / "config.ini", GetParam().default_value), GetParam().expected);
}

// Where the file should decide, the default is the opposite of the expected result, so ignoring
// the line would fail the case. The word false and an empty value both turn capture on, while 0
// turns it off. A header without its closing bracket still opens the section.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayCaptureIni,
    ::testing::Values(IniCase{"ZeroWithSpacesTurnsItOff", "[ Diagnostics ]\n  replay_capture  =  0  \r\n", true, false},
                      IniCase{"FalseTurnsItOn", "[Diagnostics]\nreplay_capture=false\n", false, true},
                      IniCase{"EmptyValueTurnsItOn", "[Diagnostics]\nreplay_capture=\n", false, true},
                      IniCase{"OtherSectionIgnored", "[Launcher]\nreplay_capture=0\n", true, true},
                      IniCase{"CommentIgnored", "[Diagnostics]\n;replay_capture=0\n#replay_capture=0\n", true, true},
                      IniCase{"SectionNameIsCaseSensitive", "[diagnostics]\nreplay_capture=0\n", true, true},
                      IniCase{"LastLineWinsAcrossSections",
                              "[Diagnostics]\nreplay_capture=0\n[Other]\n[Diagnostics]\nreplay_capture=1\n", false,
                              true},
                      IniCase{"AbsentKeepsTheDefault", "[Diagnostics]\nother=1\n", false, false},
                      IniCase{"UnclosedHeader", "[Diagnostics\nreplay_capture=0\n", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// The switch and the keep budget come from one reading of the section:
// what one of them sees, the other sees too.
TEST(ReplayCapture, CaptureSwitchAndKeepBudgetAreReadAlike) {
    struct Case {
        const char* what;
        std::string text;
        bool capture;  // with a default of true
        std::uint32_t sessions;
        std::uint64_t mib;
    };
    // Every value here differs from its default (capture on, 20 sessions, 2048 MiB), so a result
    // shows whether the section was read.
    const std::string keys = "[Diagnostics]\nreplay_capture=0\nreplay_keep_sessions=5\nreplay_keep_mib=64\n";
    // A setting that is absent or out of range keeps its own default without disturbing the
    // others. In the last-line case the later section changes capture and sessions, but the 64 MiB
    // from the first section stays. A 2 MiB comment before the section is read through, while
    // after 17 MiB the keys lie beyond the read limit and the defaults apply.
    const Case cases[] = {
        {"plain", keys, false, 5, 64},
        {"spaced with CR", "[ Diagnostics ]\r\n replay_capture = 0 \r\n replay_keep_sessions = 5 \r\n", false, 5, 2048},
        {"after 2 MiB of comments", "; " + std::string(2u << 20, 'c') + "\n" + keys, false, 5, 64},
        {"other section", "[Launcher]\nreplay_capture=0\nreplay_keep_sessions=5\n", true, 20, 2048},
        {"last line wins", keys + "[Diagnostics]\nreplay_capture=1\nreplay_keep_sessions=7\n", true, 7, 64},
        {"out of range keeps the default", "[Diagnostics]\nreplay_keep_sessions=0\nreplay_keep_mib=1048577\n", true, 20,
         2048},
        {"past the cap", "; " + std::string(17u << 20, 'c') + "\n" + keys, true, 20, 2048},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        quenlo_test::write_text(dir / "config.ini", c.text);
        const DiagnosticsSettings settings = read_diagnostics_settings(dir / "config.ini");
        EXPECT_EQ(replay_capture_enabled(dir / "config.ini", true), c.capture) << c.what;
        // The parsed switch is optional, empty when the file does not set it, so the default has
        // to be supplied here to compare it with the other function.
        EXPECT_EQ(settings.capture.value_or(true), c.capture) << c.what;
        const ReplayKeep keep = replay_keep_settings(dir / "config.ini");
        EXPECT_EQ(keep.sessions, c.sessions) << c.what;
        // The file gives MiB and the budget is in bytes: 64 << 20 is 67108864.
        EXPECT_EQ(keep.bytes, c.mib << 20) << c.what;
        EXPECT_EQ(settings.keep.sessions, c.sessions) << c.what;
    }
}

// A pipe, a device or a link to nothing in place of config.ini gives the
// defaults at once, with the reason, and never waits for a writer.
TEST(ReplayCapture, SpecialFilesInPlaceOfTheConfigGiveTheDefaults) {
    ScratchDir dir;
    const std::string fifo = dir / "fifo.ini";
    // Opening a pipe for reading normally blocks until a writer appears, and this one has none, so
    // a plain open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The link leads to a device that never reaches an end of file, so reading until the end would
    // not finish.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.ini");
    std::filesystem::create_symlink(dir / "nothing", dir / "dangling.ini");
    for (const std::string& path : {fifo, dir / "zero.ini", dir / "dangling.ini"}) {
        std::string unread;
        const DiagnosticsSettings settings = read_diagnostics_settings(path, &unread);
        // The switch must be left unset, not set to some value, so that the caller's default still
        // decides.
        EXPECT_FALSE(settings.capture.has_value()) << path;
        EXPECT_EQ(settings.keep.sessions, kReplayKeepSessionsDefault) << path;
        EXPECT_FALSE(unread.empty()) << path;
        EXPECT_TRUE(replay_capture_enabled(path, true)) << path;
    }
}

// Both defaults are tried, since either one alone could be matched by a fixed answer.
TEST(ReplayCapture, AMissingConfigKeepsTheDefault) {
    EXPECT_TRUE(replay_capture_enabled("/nonexistent/config.ini", true));
    EXPECT_FALSE(replay_capture_enabled("/nonexistent/config.ini", false));
}

// The prefix selects the base, so "010" is octal 8 and gives 8 MiB. A value outside the range is
// not clamped: 7 and 4097 both give the default of 256 MiB, as do a unit suffix, a minus sign,
// empty text and a null pointer.
TEST(ReplayCapture, HistoryBudgetAcceptsWholeNumbersFrom8To4096) {
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"8", 8ull << 20},       {"4096", 4096ull << 20}, {"0x100", 256ull << 20},
        {"010", 8ull << 20},     {"7", 256ull << 20},     {"4097", 256ull << 20},
        {"64MiB", 256ull << 20}, {"", 256ull << 20},      {"-8", 256ull << 20}};
    for (const auto& [text, budget] : cases) EXPECT_EQ(replay_history_budget(text), budget) << text;
    EXPECT_EQ(replay_history_budget(nullptr), 256ull << 20);
}

// Both texts must be lowercase hexadecimal of fixed length, 40 and 16 characters; npos means that
// no other character was found. The identity is asked for twice because it must not change within
// a run.
TEST(ReplayCapture, BuildTexts) {
    const std::string revision = build_revision();
    EXPECT_EQ(revision.size(), 40u);
    EXPECT_EQ(revision.find_first_not_of("0123456789abcdef"), std::string::npos);
    const std::string identity = build_identity();
    EXPECT_EQ(identity.size(), 16u) << identity;
    EXPECT_EQ(identity.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(build_identity(), identity);
}

// The missing parent folders are created too. The folder has to be empty afterwards, so whatever
// was written to test it must be gone. A folder cannot be created under /proc, which gives the
// failing case.
TEST(ReplayCapture, ProbeMakesTheFolderAndLeavesNoProbeFile) {
    ScratchDir dir;
    const std::string target = dir / "a/b/replays";
    EXPECT_TRUE(probe_writable_directory(target));
    EXPECT_TRUE(std::filesystem::is_directory(target));
    EXPECT_TRUE(std::filesystem::is_empty(target));
    EXPECT_FALSE(probe_writable_directory("/proc/quenlo-cannot-be-made"));
}

TEST(ReplayCapture, AnUnwritableFolderFallsBackToAPrivateTemporaryFolder) {
    ScratchDir dir;
    const char* old = std::getenv("TMPDIR");
    // Copied before the variable is changed, because setenv may invalidate the text getenv
    // returned. Afterwards the old pointer is used only to tell whether the variable was set.
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", dir.str().c_str(), 1);
    replay_test::SyntheticMachine m;
    ReplaySession rec;
    // The configured folder cannot be created, which forces the fallback into the temporary folder
    // set above.
    ReplayConfig cfg = replay_test::config_for("/proc/quenlo-cannot-be-made");
    ::testing::internal::CaptureStderr();
    const bool started = rec.start_capture(cfg, m.hooks());
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Restored before the first assertion, since a failed ASSERT leaves the function at once and
    // would leak the changed variable into later tests.
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    ASSERT_TRUE(started) << err;
    namespace fs = std::filesystem;
    const fs::path folder = fs::path(rec.base_path).parent_path();
    EXPECT_EQ(folder.parent_path(), fs::path(dir.str()));
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the rest of the name varies.
    EXPECT_EQ(folder.filename().string().rfind("synthetic-replays-", 0), 0u) << folder;
    // The permission bits must be exactly 0700: full access for the owner and none for group or
    // others.
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    // Because the recording is not where the configuration asked, the message on stderr has to
    // give the actual path and name the setting that turns it off.
    EXPECT_NE(err.find("replay capture on: recording to " + rec.base_path + "-*.replay"), std::string::npos) << err;
    EXPECT_NE(err.find("CORVANTEL_DIAGNOSTICS=0"), std::string::npos) << err;
    // A second session gets a folder of its own.
    ReplaySession other;
    ::setenv("TMPDIR", dir.str().c_str(), 1);
    ::testing::internal::CaptureStderr();
    // The first session still exists and the configuration is the same, so a fixed folder name
    // would make the two share one folder.
    ASSERT_TRUE(other.start_capture(cfg, m.hooks()));
    ::testing::internal::GetCapturedStderr();
    if (old) ::setenv("TMPDIR", saved.c_str(), 1);
    else ::unsetenv("TMPDIR");
    EXPECT_NE(fs::path(other.base_path).parent_path(), folder);
}

}  // namespace
