// The shutdown's verdict on a replay diagnostic, from the player's flags.
#include <gtest/gtest.h>

#include "diagnostics/replay/replay_session.h"

namespace {

using corvantel::debug::ReplaySession;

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

TEST(ReplaySessionTest, StartsRefuseInThisBuildWithTheirReason) {
    ReplaySession replay;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(replay.start_replay("run.replay"));
    EXPECT_FALSE(replay.start_capture());
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot play run.replay"), std::string::npos) << err;
    EXPECT_NE(err.find("replay capture is not offered"), std::string::npos) << err;
    EXPECT_FALSE(replay.replaying);
    EXPECT_FALSE(replay.capturing);
    EXPECT_EQ(corvantel::debug::replay_outcome_code(replay), 0);
}

}  // namespace
