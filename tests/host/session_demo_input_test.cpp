// The demo input timelines at their edges, and the once-per-frame write.
#include <gtest/gtest.h>

#include "gba/io/io_block.h"
#include "host/config/environment_options.h"
#include "host/session/demo_input.h"

namespace corvantel {
namespace {

// KEYINPUT bits: A 0x001, B 0x002, Start 0x008, Right 0x010, R 0x100, L 0x200.
struct DemoCase {
    // Passed to demo_timeline_from as text, so a row can also hold a name that matches no
    // timeline; the rows "nonsense" and "Walk" expect the menu keys.
    const char* timeline;
    // Matters from frame 14500 of campaign-clear: at 14530 golem_attempt expects 0x101 where
    // jump_slash expects 0x003.
    const char* strategy;
    std::uint64_t frame;
    // Active high, one set bit per held key, so 0x011 is Right plus A. The driver writes the
    // inverse into the register: 0x3FF with those bits cleared is 0x3EE.
    std::uint16_t pressed;
};

class DemoTimelineTest : public ::testing::TestWithParam<DemoCase> {};

TEST_P(DemoTimelineTest, PressesTheKeysOfItsFrame) {
    const DemoCase& c = GetParam();
    EXPECT_EQ(demo_pressed_keys(demo_timeline_from(c.timeline), c.strategy, c.frame), c.pressed)
        << c.timeline << " " << c.strategy << " frame " << c.frame;
}

// Many rows sit on both sides of a switch: 8999 and 9000 for menu to campaign, 14499 and 14500 for
// the start of the strategy, 14679 and 14680 for 180 frames into it. A menu entry takes 12 frames,
// six held and six released: 8988 / 12 = 749 starts an entry with Right held, and 8999, eleven
// frames later, is in its released half. Moving a phase length or start frame means working these
// numbers out again.
INSTANTIATE_TEST_SUITE_P(Edges, DemoTimelineTest,
                         ::testing::Values(DemoCase{"walk", "", 0, 0x011},          // Right and A: word 0x3EE
                                           DemoCase{"walk", "", 180, 0x081},        // Down, A again at 180 % 60 == 0
                                           DemoCase{"walk", "", 2, 0x010},          // A only on the first two of sixty
                                           DemoCase{"nonsense", "", 0, 0x008},      // menu: Start
                                           DemoCase{"nonsense", "", 6, 0x000},      // odd sixth: released
                                           DemoCase{"nonsense", "", 20004, 0x002},  // menu forever: entry 11, B
                                           DemoCase{"Walk", "", 20004, 0x002},      // names are case-sensitive
                                           DemoCase{"campaign", "", 8988, 0x010},   // last menu steps: entry 5, Right
                                           DemoCase{"campaign", "", 8999, 0x000},
                                           DemoCase{"campaign", "", 9000, 0x011},       // first campaign frame
                                           DemoCase{"campaign-safe", "", 9000, 0x012},  // Right, B
                                           DemoCase{"campaign-safe", "", 9018, 0x011},  // Right, A
                                           DemoCase{"campaign-traverse", "", 9018, 0x211},
                                           DemoCase{"campaign-traverse", "", 9075, 0x010},
                                           DemoCase{"campaign-combat", "", 9030, 0x211},
                                           DemoCase{"campaign-combat", "", 9053, 0x010},
                                           DemoCase{"campaign-clear", "golem_attempt", 14499, 0x010},
                                           DemoCase{"campaign-clear", "golem_attempt", 14500, 0x000},
                                           DemoCase{"campaign-clear", "golem_attempt", 14530, 0x101},
                                           DemoCase{"campaign-clear", "golem_attempt", 20000, 0x010},
                                           DemoCase{"campaign-clear", "golem_attempt", 20054, 0x001},
                                           DemoCase{"campaign-clear", "golem_attempt", 20058, 0x000},
                                           DemoCase{"campaign-clear", "golem_attempt", 24320, 0x010},
                                           DemoCase{"campaign-clear", "golem_attempt", 24390, 0x000},
                                           DemoCase{"campaign-clear", "jump_fire", 14500, 0x002},
                                           DemoCase{"campaign-clear", "retreat_jump_fire", 14679, 0x020},
                                           DemoCase{"campaign-clear", "retreat_jump_fire", 14680, 0x002},
                                           DemoCase{"campaign-clear", "jump_slash", 14530, 0x003},
                                           DemoCase{"campaign-clear", "stand_fire", 14503, 0x000},
                                           DemoCase{"campaign-clear", "charge_jump", 14571, 0x002},
                                           DemoCase{"campaign-clear", "charge_jump", 14572, 0x000},
                                           DemoCase{"campaign-clear", "saber_charge_jump", 14530, 0x101},
                                           DemoCase{"campaign-clear", "other", 14518, 0x011}));

TEST(DemoInputDriverTest, WritesTheKeysOnlyOncePerFrame) {
    gba::IoBlock io;
    DemoInputDriver driver(DemoTimeline::walk, "golem_attempt");
    // Frame 0 must count as new on a fresh driver; a remembered frame that started out as 0 would
    // skip this write.
    driver.apply(io, 0);
    EXPECT_EQ(io.keys, 0x3EE);
    // A marker that differs from both demo words, so a repeated write in frame 0 would show.
    io.set_keys(0x123);
    driver.apply(io, 0);  // a second loop pass in the same frame
    EXPECT_EQ(io.keys, 0x123);
    // The frame number jumps from 0 to 2, so any change of frame has to bring a new write. Only
    // Right is held here: 0x3FF less 0x010 is 0x3EF.
    driver.apply(io, 2);
    EXPECT_EQ(io.keys, 0x3EF);
}

TEST(DemoInputDriverTest, TakesTimelineAndStrategyFromTheSessionOptions) {
    const struct {
        const char* timeline;
        const char* strategy;  // null: the default
        std::uint64_t frame;
        // The register word, active low, unlike DemoCase::pressed: 0x3FF means no key is held.
        std::uint16_t keys;
    } cases[] = {
        {"walk", nullptr, 0, 0x3EE},
        {"campaign-clear", "stand_fire", 14503, 0x3FF},
        {"campaign-clear", "other", 14518, 0x3EE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeline);
        HostOptions host;
        host.demo_input = c.timeline;
        // A null leaves the field as HostOptions set it, so the default itself reaches the driver.
        if (c.strategy) host.boss_strategy = c.strategy;
        // A new block and a new driver for each row keep one row's keys and frame memory out of
        // the next.
        gba::IoBlock io;
        DemoInputDriver::from_options(host).apply(io, c.frame);
        EXPECT_EQ(io.keys, c.keys);
    }
}

TEST(DemoInputDriverTest, DefaultStrategyIsTheGolemAttempt) {
    HostOptions host;
    host.demo_input = "campaign-clear";
    DemoInputDriver from_options = DemoInputDriver::from_options(host);
    DemoInputDriver golem(DemoTimeline::campaign_clear, "golem_attempt");
    // Strategies can agree on a single frame, as golem_attempt at 14500 and stand_fire at 14503
    // both hold nothing, so 300 frames from the strategy's start are compared.
    for (std::uint64_t frame = 14500; frame < 14800; ++frame) {
        gba::IoBlock a, b;
        from_options.apply(a, frame);
        golem.apply(b, frame);
        // Stops at the first differing frame, which the message names.
        ASSERT_EQ(a.keys, b.keys) << frame;
    }
}

}  // namespace
}  // namespace corvantel
