// The suspend marker: battery-save token, writing, matching and resume.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/config/session_config.h"
#include "host/state/state_files.h"
#include "host/state/suspend_marker.h"
#include "support/scratch_dir.h"

namespace {

using quenlo_test::read_text;
using quenlo_test::write_text;

// sha1sum of the empty input and of "abc".
constexpr char kEmptySha1[] = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
// Serves both as an expected digest and as the second line of hand-written markers.
constexpr char kAbcSha1[] = "a9993e364706816aba3e25717850c26c9cd0d89d";

// Supplies two paths in a scratch folder. Neither file exists until a test writes it, and several
// tests depend on that. dir has to be declared first because the initializers of marker and save
// use it.
class StateMarkerTest : public ::testing::Test {
protected:
    quenlo_test::ScratchDir dir;
    std::string marker = dir / "game.suspend.pending";
    std::string save = dir / "game.sav";
};

// The token is one of four things: "disabled" for an empty path, "missing" for a path with no
// file, the lowercase SHA-1 of the content, or an empty string when the save cannot be digested.
// Having words for the first two keeps these normal states apart from a failure.
TEST_F(StateMarkerTest, TokenOfTheBatterySave) {
    EXPECT_EQ(corvantel::save_file_digest(""), "disabled");
    EXPECT_EQ(corvantel::save_file_digest(save), "missing");
    write_text(save, "");
    EXPECT_EQ(corvantel::save_file_digest(save), kEmptySha1);
    write_text(save, "abc");
    EXPECT_EQ(corvantel::save_file_digest(save), kAbcSha1);
    // A directory is not a readable battery save.
    EXPECT_EQ(corvantel::save_file_digest(dir.str()), "");
}

// The limit is inclusive: 16 * 1024 * 1024 = 16777216 bytes still give a digest, one byte more
// gives the empty token.
TEST_F(StateMarkerTest, SavesAbove16MiBHaveNoToken) {
    write_text(save, "");
    // Growing a file this way fills it with zero bytes, which makes the digest predictable.
    std::filesystem::resize_file(save, 16777216);
    EXPECT_EQ(corvantel::save_file_digest(save),
              "3b4417fc421cee30a9ad0fd9319220a8dae32da2");  // sha1sum, 16 MiB of zeros
    std::filesystem::resize_file(save, 16777217);
    EXPECT_EQ(corvantel::save_file_digest(save), "");
    // Without a token the write is refused before a marker file is created.
    EXPECT_FALSE(corvantel::write_state_marker(marker, save, 1));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// The format is the frame in decimal, a newline, the token and a newline. The second write
// replaces the whole content, and its frame is the largest 64-bit value, so the number must not
// pass through a signed or narrower type.
TEST_F(StateMarkerTest, MarkerHoldsFrameAndTokenLines) {
    write_text(save, "abc");
    ASSERT_TRUE(corvantel::write_state_marker(marker, save, 1234));
    EXPECT_EQ(read_text(marker), std::string("1234\n") + kAbcSha1 + "\n");
    ASSERT_TRUE(corvantel::write_state_marker(marker, "", 18446744073709551615ull));
    EXPECT_EQ(read_text(marker), "18446744073709551615\ndisabled\n");
}

// Matching works out the token of the save as it is now and compares it with the one stored in the
// marker. The frame number plays no part in the comparison.
TEST_F(StateMarkerTest, MatchingFollowsTheBatterySave) {
    // No battery save path on either side.
    ASSERT_TRUE(corvantel::write_state_marker(marker, "", 5));
    EXPECT_TRUE(corvantel::state_marker_matches(marker, ""));
    // The marker stores "disabled", while the save path, whose file does not exist yet, now gives
    // "missing".
    EXPECT_FALSE(corvantel::state_marker_matches(marker, save));
    // No file on either side.
    ASSERT_TRUE(corvantel::write_state_marker(marker, save, 5));
    EXPECT_TRUE(corvantel::state_marker_matches(marker, save));
    // A save changed by one byte after the marker was written.
    write_text(save, "abc");
    ASSERT_TRUE(corvantel::write_state_marker(marker, save, 6));
    EXPECT_TRUE(corvantel::state_marker_matches(marker, save));
    // The length stays at three bytes, so only a comparison of the content can notice this change.
    write_text(save, "abd");
    EXPECT_FALSE(corvantel::state_marker_matches(marker, save));
}

// A marker is read as words split by white space: first an unsigned decimal frame that fits in 64
// bits, then the token. Anything after these two is ignored, and line breaks count as no more than
// blanks.
TEST_F(StateMarkerTest, MarkerTextRules) {
    write_text(save, "abc");
    struct Case {
        std::string text;
        bool matches;
    };
    // 18446744073709551616 is 2 to the 64th, one past the largest frame. The token has to agree in
    // full: 39 of its 40 digits fail, and so does an extra 0 at the end.
    const Case cases[] = {
        {std::string("7\n") + kAbcSha1 + "\n", true},
        {std::string("7\n") + kAbcSha1 + "\nextra words here\n", true},
        {std::string("  7   ") + kAbcSha1, true},
        {std::string("seven\n") + kAbcSha1 + "\n", false},
        {std::string("-7\n") + kAbcSha1 + "\n", false},
        {std::string("18446744073709551616\n") + kAbcSha1 + "\n", false},
        {std::string("7x\n") + kAbcSha1 + "\n", false},
        {std::string("7\n") + std::string(kAbcSha1).substr(0, 39) + "\n", false},
        {std::string("7\n") + kAbcSha1 + "0\n", false},
        {"7\n", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        write_text(marker, c.text);
        EXPECT_EQ(corvantel::state_marker_matches(marker, save), c.matches);
    }
    // A marker that does not exist counts as no match, not as an error.
    std::filesystem::remove(marker);
    EXPECT_FALSE(corvantel::state_marker_matches(marker, save));
}

// The token is obtained before the marker is opened for writing; otherwise the old content would
// already be cut off when the digest fails.
TEST_F(StateMarkerTest, NoMarkerIsWrittenWithoutAToken) {
    write_text(marker, "old");
    // A directory as battery save gives no token: the marker stays as it was.
    EXPECT_FALSE(corvantel::write_state_marker(marker, dir.str(), 3));
    EXPECT_EQ(read_text(marker), "old");
    EXPECT_FALSE(corvantel::state_marker_matches(marker, dir.str()));
    testing::internal::CaptureStderr();
    // The autosave variant refuses in the same way but also reports the failure on stderr.
    EXPECT_FALSE(corvantel::write_autosave_marker(marker, dir.str(), 3));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[corvantel:runtime] autosave marker FAILED\n");
    // A marker that cannot be opened for writing.
    EXPECT_FALSE(corvantel::write_state_marker(dir / "missing-dir/m", "", 3));
}

// Adds a session config whose state_dir is the scratch folder, so the marker is
// dir/suspend.pending and not the marker path of the base fixture. The save path is shared with
// the base; as long as no test writes that file, its token is "missing".
class SuspendResumeTest : public StateMarkerTest {
protected:
    void SetUp() override {
        cfg.state_dir = dir.str();
        cfg.rom_path = "game.gba";
        cfg.save_path = save;
    }
    corvantel::SessionConfig cfg;
    std::string state_path() const { return corvantel::suspend_state_path(cfg); }
    std::string marker_path() const { return corvantel::suspend_marker_path(cfg); }
};

// A resume needs a matching marker and an existing state file. The load callback then gets the
// state's path, and on success the marker goes while the state stays.
TEST_F(SuspendResumeTest, MatchingMarkerLoadsTheStateAndIsRemoved) {
    write_text(state_path(), "state bytes");
    ASSERT_TRUE(corvantel::write_state_marker(marker_path(), save, 40));
    std::string loaded_path;
    testing::internal::CaptureStdout();
    // The marker says 40 and the frame callback 41; the report prints 41, so the number comes from
    // the session after the load and not from the marker.
    const auto result = corvantel::resume_suspended_session(
        cfg,
        [&](const std::string& path, std::string*) {
            loaded_path = path;
            return true;
        },
        [] { return std::uint64_t{41}; });
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "suspend_resumed path=\"" + state_path() + "\" frame=41\n");
    EXPECT_EQ(result, corvantel::SuspendResume::resumed);
    EXPECT_EQ(loaded_path, state_path());
    EXPECT_FALSE(std::filesystem::exists(marker_path()));
    EXPECT_TRUE(std::filesystem::exists(state_path()));
}

// The marker is removed after a failed load too, so the next start does not try the same state
// again. The text the callback puts in error becomes part of the report.
TEST_F(SuspendResumeTest, FailedLoadBootsNormallyAndRemovesTheMarker) {
    write_text(state_path(), "state bytes");
    ASSERT_TRUE(corvantel::write_state_marker(marker_path(), save, 40));
    testing::internal::CaptureStderr();
    const auto result = corvantel::resume_suspended_session(
        cfg,
        [](const std::string&, std::string* error) {
            *error = "snapshot: bad magic (not a GBAS file)";
            return false;
        },
        [] { return std::uint64_t{0}; });
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[corvantel:runtime] suspend resume failed: snapshot: bad magic (not a GBAS file) (booting normally)\n");
    EXPECT_EQ(result, corvantel::SuspendResume::failed);
    EXPECT_FALSE(std::filesystem::exists(marker_path()));
}

// In both cases the answer is not_pending, the load callback is not called and the marker stays on
// disk.
TEST_F(SuspendResumeTest, StaleMarkerOrMissingStateIsLeftAlone) {
    bool called = false;
    // The assignment is also the return value: the callback records the call and reports success.
    auto load = [&](const std::string&, std::string*) { return called = true; };
    // Marker matches, but there is no suspend state.
    ASSERT_TRUE(corvantel::write_state_marker(marker_path(), save, 40));
    // No frame callback is needed here, since nothing gets resumed.
    EXPECT_EQ(corvantel::resume_suspended_session(cfg, load, nullptr), corvantel::SuspendResume::not_pending);
    EXPECT_TRUE(std::filesystem::exists(marker_path()));
    // State exists, but the battery save changed since.
    write_text(state_path(), "state bytes");
    // The marker was written while the save did not exist and holds "missing"; now the save has a
    // digest, so the two differ.
    write_text(save, "changed");
    EXPECT_EQ(corvantel::resume_suspended_session(cfg, load, nullptr), corvantel::SuspendResume::not_pending);
    EXPECT_TRUE(std::filesystem::exists(marker_path()));
    EXPECT_FALSE(called);
}

}  // namespace
