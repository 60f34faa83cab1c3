// The launcher entry's decision and the argument list it hands on.
#include <gmock/gmock.h>

#include "host/config/run_options.h"
#include "launcher/entry/launcher_entry.h"

namespace corvantel {
namespace {

// env is handed straight to launcher_wanted, so no row depends on the real environment; nullptr
// stands for an unset variable.
struct LauncherCase {
    std::vector<std::string> args;  // after the program path
    const char* env;
    bool shown;
};

class LauncherDecisionTest : public ::testing::TestWithParam<LauncherCase> {};

TEST_P(LauncherDecisionTest, FollowsTheStartUpRule) {
    // Element 0 plays the program path, so the row's own arguments start at index 1, as they would
    // in a real start.
    std::vector<std::string> list{"OrrivaneQuenlo"};
    list.insert(list.end(), GetParam().args.begin(), GetParam().args.end());
    EXPECT_EQ(launcher_wanted(list, GetParam().env), GetParam().shown);
}

// The rows also fix which rule wins: --launcher beats both --frames and a variable of "1". With no
// arguments "1" hides the launcher, while "0" and an empty value leave it on. Options match as
// whole words, so "--frames=3" does not count as --frames.
INSTANTIATE_TEST_SUITE_P(
    Rules, LauncherDecisionTest,
    ::testing::Values(LauncherCase{{}, nullptr, true}, LauncherCase{{"game.toml"}, nullptr, true},
                      LauncherCase{{"--launcher", "--frames", "3"}, nullptr, true},
                      LauncherCase{{"--launcher"}, "1", true}, LauncherCase{{"--no-launcher"}, nullptr, false},
                      LauncherCase{{}, "1", false}, LauncherCase{{}, "0", true}, LauncherCase{{}, "", true},
                      LauncherCase{{"--frames", "3"}, nullptr, false}, LauncherCase{{"--rom", "x.gba"}, nullptr, false},
                      LauncherCase{{"--tcp", "9"}, nullptr, false}, LauncherCase{{"--steps", "9"}, nullptr, false},
                      LauncherCase{{"--dump-bmp", "a"}, nullptr, false},
                      LauncherCase{{"--dump-png", "a"}, nullptr, false}, LauncherCase{{"--no-window"}, nullptr, false},
                      LauncherCase{{"--load-state", "a"}, nullptr, false},
                      LauncherCase{{"--replay-diagnostic", "a"}, nullptr, false}, LauncherCase{{"-h"}, nullptr, false},
                      LauncherCase{{"--help"}, nullptr, false}, LauncherCase{{"--bios", "b.bin"}, nullptr, true},
                      LauncherCase{{"--frames=3"}, nullptr, true}));

// The switch stands at index 0, where it must be skipped; reading it there would give false.
TEST(LauncherDecisionTest, TheProgramPathIsNotAnArgument) { EXPECT_TRUE(launcher_wanted({"--no-launcher"}, nullptr)); }

TEST(LauncherEntryTest, HandsOnTheListWithoutTheLauncherSwitches) {
    const RunOptions options{};
    // The middle --no-launcher sits where the value of --rom would be and is still taken out: the
    // filter goes by the word alone, not by its position.
    std::vector<std::string> list{"prog", "--launcher", "--rom", "--no-launcher", "a.gba", "--no-launcher"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_entry(list, options), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(list, ::testing::ElementsAre("prog", "--rom", "a.gba"));
    EXPECT_EQ(err, "[corvantel:runtime] launcher is not offered in this build; starting the session directly\n");
}

TEST(LauncherEntryTest, SaysNothingWhenTheLauncherIsNotWanted) {
    const RunOptions options{};
    // Frames are asked for and the launcher is declined, so only the switch may vanish and stderr
    // must stay empty.
    std::vector<std::string> list{"prog", "--no-launcher", "--frames", "1"};
    testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_entry(list, options), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_THAT(list, ::testing::ElementsAre("prog", "--frames", "1"));
}

}  // namespace
}  // namespace corvantel
