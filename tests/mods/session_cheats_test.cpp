// Mod cheats in the session: the frame hook's writer goes through the
// console's bus into work RAM, and the session lists the cheats it applies.
#include <gtest/gtest.h>

#include "gba/console/console.h"
#include "host/session/mod_session_slots.h"
#include "host/session/session_automation.h"
#include "mods/cheats/codebreaker.h"

namespace {

// EXPECT rather than ASSERT, because a fatal assertion can't be used in a function that returns a
// value: bad lines fail the test, yet the caller still gets whatever is in the list.
std::vector<CodeBreakerCode> codes(const std::vector<std::string>& lines) {
    std::vector<CodeBreakerCode> out;
    std::string error;
    EXPECT_TRUE(parse_codebreaker_codes(lines, &out, &error)) << error;
    return out;
}

class SessionCheatsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The active list outlives the fixture, so it is emptied on both sides of a test; a cheat
        // left behind would change the count and names in the next test's log line.
        mod_active_cheats().clear();
        install_mod_cheat_slots();
    }
    void TearDown() override {
        mod_active_cheats().clear();
        corvantel::set_mod_session_slots({});
    }
    gba::Console console;
    gba::GbaBus& bus = console.bus();
};

TEST_F(SessionCheatsTest, EachFrameWritesWorkRamThroughTheBus) {
    // The first code puts the halfword 0x0063 at 0x03000100, the second the byte 0xAB at
    // 0x02000005.
    mod_active_cheats().push_back({"demo.pack", "lives", codes({"83000100 0063", "32000005 00AB"})});
    mod_active_cheats().push_back({"demo.pack", "coins", codes({"E3000200 0010"})});
    corvantel::SessionAutomation a;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(corvantel::arm_mod_cheats(a, bus, false));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[corvantel:runtime] mod cheats ENABLED count=2: demo.pack/lives, demo.pack/coins\n");
    // A start value other than 0x63, so the first frame's check can only pass if the cheat wrote.
    bus.write16(0x03000100, 0x0001);
    for (int frame = 1; frame <= 3; ++frame) {
        corvantel::apply_mod_cheats(a);
        EXPECT_EQ(bus.iwram[0x100] | bus.iwram[0x101] << 8, 0x63);
        EXPECT_EQ(bus.ewram[5], 0xAB);
        EXPECT_EQ(bus.read16(0x03000200), 0x10 * frame);  // the add code runs once a frame
        EXPECT_EQ(a.mod_cheat_frames.load(), static_cast<std::uint64_t>(frame));
    }
}

TEST_F(SessionCheatsTest, NoCheatsOrADiagnosticReplayMeansNoHook) {
    corvantel::SessionAutomation a;
    EXPECT_FALSE(corvantel::arm_mod_cheats(a, bus, false));
    mod_active_cheats().push_back({"demo.pack", "lives", codes({"83000100 0063"})});
    EXPECT_FALSE(corvantel::arm_mod_cheats(a, bus, true));
    // Applying without a hook must do nothing, not even count a frame.
    corvantel::apply_mod_cheats(a);
    EXPECT_EQ(bus.iwram[0x100], 0);
    EXPECT_EQ(a.mod_cheat_frames.load(), 0u);
    // The cheat is still in the list and replay is off, so only the emptied slots can explain the
    // refusal.
    corvantel::set_mod_session_slots({});
    EXPECT_FALSE(corvantel::arm_mod_cheats(a, bus, false)) << "a build without mods";
}

}  // namespace
