// The rewind history of a window session: which capture a rewind applies
// and how many captures are kept.
#include <gtest/gtest.h>

#include "host/config/run_options.h"
#include "host/session/host_actions.h"

namespace {

using corvantel::HostActions;
using corvantel::RewindEntry;

std::deque<RewindEntry> captures_every(std::uint64_t step, std::uint64_t last) {
    std::deque<RewindEntry> history;
    for (std::uint64_t f = 0; f <= last; f += step) history.push_back({f, {}});
    return history;
}

TEST(RewindHistoryTest, RewindAppliesTheNewestCaptureOneSecondBack) {
    const auto history = captures_every(15, 90);  // 0, 15, ..., 90
    struct Case {
        std::uint64_t frame;
        std::uint64_t applied;  // frame of the capture, or ~0 when none is old enough
    };
    const Case cases[] = {
        {100, 30}, {59, 0}, {0, 0}, {75, 15}, {74, 0}, {150, 90}, {1000, 90},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(corvantel::rewind_target_frame(c.frame), c.frame < 60 ? 0 : c.frame - 60) << c.frame;
        const std::size_t i = corvantel::find_rewind_entry(history, corvantel::rewind_target_frame(c.frame));
        ASSERT_LT(i, history.size()) << c.frame;
        EXPECT_EQ(history[i].frame, c.applied) << c.frame;
    }
    // Nothing old enough, and nothing at all.
    const std::deque<RewindEntry> late = {{120, {}}, {135, {}}};
    EXPECT_EQ(corvantel::find_rewind_entry(late, corvantel::rewind_target_frame(150)), late.size());
    EXPECT_EQ(corvantel::find_rewind_entry({}, 0), 0u);
}

TEST(RewindHistoryTest, DepthCoversTheSecondsPlusOne) {
    struct Case {
        std::uint8_t seconds, interval;
        std::uint64_t depth, used_interval;
    };
    const Case cases[] = {
        {0, 15, 0, 15},    // no rewind in this game
        {10, 15, 41, 15},  // 600 frames in steps of 15, plus the newest
        {1, 0, 61, 1},     // interval 0 is taken as 1
        {1, 7, 10, 7},     // rounds up: 60 / 7 -> 9, plus one
    };
    for (const Case& c : cases) {
        corvantel::RunOptions options;
        options.rewind_seconds = c.seconds;
        options.rewind_interval = c.interval;
        HostActions actions;
        actions.rewind_history.push_back({5, {}});
        corvantel::arm_rewind_history(actions, options, 123);
        EXPECT_EQ(actions.rewind_depth, c.depth) << int(c.seconds) << "/" << int(c.interval);
        EXPECT_EQ(actions.rewind_interval, c.used_interval);
        EXPECT_EQ(actions.rewind_next_frame, 123u);
        EXPECT_TRUE(actions.rewind_history.empty());
    }
}

}  // namespace
