// The shutdown's verdict on a replay diagnostic, from the player's flags.
#include <gtest/gtest.h>

#include "diagnostics/replay/replay_session.h"

namespace {

using corvantel::debug::ReplaySession;

// One set of player flags with the exit code and the complete error output expected for it.
// Without a replay the code is 0 whatever the other flags say. With one, failed is weighed before
// finished, and neither flag means an early stop with code 4.
struct Outcome {
    const char* name;
    bool replaying, finished, failed;
    std::uint64_t matched;
    int code;
    const char* line;  // on standard error
};

class ReplayOutcomeTest : public ::testing::TestWithParam<Outcome> {};

TEST_P(ReplayOutcomeTest, GivesTheExitCode) {
    const Outcome& o = GetParam();
    ReplaySession replay;
    replay.replaying = o.replaying;
    replay.finished = o.finished;
    replay.failed = o.failed;
    replay.matched_frames = o.matched;
    ::testing::internal::CaptureStderr();
    const int code = corvantel::debug::replay_outcome_code(replay);
    // The output is compared whole, so the cases with an empty line also prove that nothing is
    // printed.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), o.line);
    EXPECT_EQ(code, o.code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayOutcomeTest,
    ::testing::Values(Outcome{"NoReplay", false, false, false, 0, 0, ""},
                      Outcome{"NoReplayIgnoresStaleFlags", false, false, true, 9, 0, ""},
                      Outcome{"FinishedAllMatched", true, true, false, 1200, 0, ""},
                      Outcome{"Mismatch", true, false, true, 17, 3, ""},
                      Outcome{"MismatchWinsOverFinished", true, true, true, 17, 3, ""},
                      Outcome{"StoppedEarly", true, false, false, 42, 4,
                              "[corvantel:diagnostics] replay stopped early after 42 matched frames\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReplaySessionTest, APathThatNamesNoSegmentIsRefusedWithItsReason) {
    ReplaySession replay;
    ::testing::internal::CaptureStderr();
    // Empty hooks are enough because the path is refused before any of them is needed. An outcome
    // without a replay is 0 even with failed set, so the 3 below also shows that a refused start
    // still counts as a replay.
    EXPECT_FALSE(replay.start_replay("run.replay", {}, {}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("replay FAILED at frame 0: replay path must name a <stem>-NNNNNN.replay segment"),
              std::string::npos)
        << err;
    EXPECT_TRUE(replay.failed);
    EXPECT_FALSE(replay.capturing);
    EXPECT_EQ(corvantel::debug::replay_outcome_code(replay), 3);
}

}  // namespace
