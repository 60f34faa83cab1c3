// The solar override that host actions step through, and the level the
// sensor then reads.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gba/gpio/solar_sensor.h"
#include "host/session/sensor_feed.h"

namespace {

using corvantel::g_solar_level_source;
using corvantel::g_solar_override_index;

// 77 is none of the brightness values this suite expects from the override (0, 31, 63, 95, 159),
// so reading 77 back shows that the game's source was asked.
std::uint8_t game_level() { return 77; }

struct Step {
    bool brighter, darker, reset;
};

// An index of -1 means the override is off; 0 to 8 are its steps, printed one higher as 1/9 to
// 9/9. The captured output is compared whole, so a missing or extra line fails the case.
struct OverrideCase {
    const char* name;
    std::int32_t start;
    std::vector<Step> steps;
    std::int32_t index;
    std::string out;
};

class SolarOverrideTest : public ::testing::TestWithParam<OverrideCase> {
protected:
    // The index and the level source are globals of the process, so they go back to off and null
    // here. Otherwise a case would hand its override on to the next test.
    void TearDown() override {
        g_solar_override_index = -1;
        g_solar_level_source = nullptr;
    }
};

TEST_P(SolarOverrideTest, StepsTheIndexAndReportsTheLevel) {
    const OverrideCase& c = GetParam();
    g_solar_override_index = c.start;
    ::testing::internal::CaptureStdout();
    // The steps act on the same global index one after another. MiddleLevels goes 3, 4, 5, 4 and
    // so prints levels 5, 6 and 5.
    for (const Step& s : c.steps) corvantel::step_solar_override(s.brighter, s.darker, s.reset);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.out);
    EXPECT_EQ(g_solar_override_index, c.index);
}

constexpr Step kBrighter{true, false, false};
constexpr Step kDarker{false, true, false};
constexpr Step kBoth{true, true, false};
constexpr Step kReset{false, false, true};

// From off, the first press enters at the far end: brighter gives index 0, darker gives index 8. A
// press against a limit leaves the index alone but still prints its line, while both keys or
// neither print nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, SolarOverrideTest,
    ::testing::Values(OverrideCase{"BrighterFromOffStartsDarkest",
                                   -1,
                                   {kBrighter},
                                   0,
                                   "solar_level=1/9 brightness=0 (override; SolarLive releases)\n"},
                      OverrideCase{"DarkerFromOffStartsBrightest",
                                   -1,
                                   {kDarker},
                                   8,
                                   "solar_level=9/9 brightness=159 (override; SolarLive releases)\n"},
                      OverrideCase{"BrighterStopsAtTheTop",
                                   7,
                                   {kBrighter, kBrighter},
                                   8,
                                   "solar_level=9/9 brightness=159 (override; SolarLive releases)\n"
                                   "solar_level=9/9 brightness=159 (override; SolarLive releases)\n"},
                      OverrideCase{"DarkerStopsAtTheBottom",
                                   1,
                                   {kDarker, kDarker},
                                   0,
                                   "solar_level=1/9 brightness=0 (override; SolarLive releases)\n"
                                   "solar_level=1/9 brightness=0 (override; SolarLive releases)\n"},
                      OverrideCase{"MiddleLevels",
                                   3,
                                   {kBrighter, kBrighter, kDarker},
                                   4,
                                   "solar_level=5/9 brightness=31 (override; SolarLive releases)\n"
                                   "solar_level=6/9 brightness=63 (override; SolarLive releases)\n"
                                   "solar_level=5/9 brightness=31 (override; SolarLive releases)\n"},
                      OverrideCase{"BothOrNeitherDoNothing", 2, {kBoth, Step{false, false, false}}, 2, ""},
                      OverrideCase{
                          "ResetWithoutProvider", 5, {kReset}, -1, "solar_override=off (no provider, sensor dark)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// This shares the fixture for its TearDown. A TEST_F has no parameter, so GetParam must not be
// called here.
TEST_F(SolarOverrideTest, ResetHandsBackToTheGamesProvider) {
    g_solar_level_source = game_level;
    g_solar_override_index = 6;
    gba::GbaSolarSensor sensor;
    // With both set, the override wins: index 6 gives 95, not the game's 77.
    EXPECT_EQ(corvantel::solar_level_provider(sensor), 95);
    ::testing::internal::CaptureStdout();
    // Reset turns the override off but keeps the game's source, which is why the message differs
    // from that of ResetWithoutProvider.
    corvantel::step_solar_override(false, false, true);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "solar_override=off (game provider resumes)\n");
    EXPECT_EQ(corvantel::solar_level_provider(sensor), 77);
    g_solar_level_source = nullptr;
    EXPECT_EQ(corvantel::solar_level_provider(sensor), 0);  // no provider: dark
}

TEST(LowerAsciiTest, LowersOnlyAsciiLetters) {
    // The last two bytes are the UTF-8 form of an accented capital. They must pass through
    // unchanged, since altering either one alone would break the character.
    EXPECT_EQ(corvantel::lower_ascii("SolarLive ON_9 \xC3\x89"), "solarlive on_9 \xC3\x89");
}

}  // namespace
