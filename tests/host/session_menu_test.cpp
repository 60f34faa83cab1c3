// The window session's settings menu contents (capability and view-mode
// masks, the session's extra items in their order) and the VBlank touch hook
// that feeds a game's touch handler into the console's second key source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gba/io/io_block.h"
#include "host/config/run_options.h"
#include "host/session/session_menu.h"
#include "host/touch/touch_input.h"
#include "host/touch/touch_keys.h"

namespace corvantel {
namespace {

TEST(SessionMenuTest, CapabilitiesFollowTheOfferedViews) {
    // Bit 2 of the capabilities (0x7C27 against 0x7C23) is set when some wider view is offered. In
    // the mode mask bit 0 is the native view, bit 1 the fixed wide one and bit 2 the resize-driven
    // one, so both together give 1 + 2 + 4 = 7. A fixed width of 240 equals the console's own
    // screen and adds nothing, and resizing needs both its offered and its capable flag.
    struct Case {
        const char* name;
        std::uint16_t fixed_width;
        std::uint8_t resize_offered, resize_capable;
        std::uint16_t resize_width;
        std::uint32_t caps, modes;
    } cases[] = {
        {"native only", 0, 0, 0, 0, 0x7C23, 1},          {"fixed 240 is no wider view", 240, 0, 0, 0, 0x7C23, 1},
        {"fixed wide", 480, 0, 0, 0, 0x7C27, 3},         {"resize-driven", 0, 1, 1, 480, 0x7C27, 5},
        {"resize not capable", 0, 1, 0, 480, 0x7C23, 1}, {"both", 480, 1, 1, 400, 0x7C27, 7},
    };
    for (const Case& c : cases) {
        RunOptions o;
        o.max_view_width = c.fixed_width;
        o.resize_view_offered = c.resize_offered;
        o.resize_view_capable = c.resize_capable;
        o.max_resize_width = c.resize_width;
        EXPECT_EQ(session_menu_capabilities(o), c.caps) << c.name;
        EXPECT_EQ(session_menu_view_modes(o), c.modes) << c.name;
    }
}

std::vector<std::string> keys_of(const std::vector<SettingsItem>& items) {
    std::vector<std::string> keys;
    for (const SettingsItem& i : items) keys.emplace_back(i.key);
    return keys;
}

TEST(SessionMenuTest, ExtraItemsComeInTheirOrderWhenOffered) {
    const SettingsItem game_item{"game.item", "Game", "Game item", "", kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr};
    RunOptions o;
    // The state slot and the FPS readout are present even when every optional item is off.
    EXPECT_EQ(keys_of(session_menu_items(o, false, false, false)),
              (std::vector<std::string>{"system.state_slot", "display.fps_readout"}));
    // The options hold only a pointer and a count, so game_item has to outlive the call that
    // builds the list.
    o.game_settings_items = &game_item;
    o.game_settings_item_count = 1;
    const std::vector<SettingsItem> all = session_menu_items(o, true, true, true);
    // The optional items are slotted in between the fixed ones instead of being appended, and the
    // game's own items come last.
    EXPECT_EQ(keys_of(all),
              (std::vector<std::string>{"graphics.resolution_scale", "input.gyro_sensitivity", "system.state_slot",
                                        "audio.enhanced", "display.fps_readout", "game.item"}));

    const SettingsItem& res = all[0];
    EXPECT_STREQ(res.section, "Display");
    EXPECT_EQ(res.kind, kSettingsChoice);
    // The assertion guards the indexing below, which goes up to 17. Index 3 is 4x and index 15 is
    // 16, one below the scale; the last two entries then jump to 32 and 64.
    ASSERT_EQ(res.option_count, 18u);
    EXPECT_STREQ(res.options[3], "4x");
    EXPECT_STREQ(res.options[4], "5x (experimental)");
    EXPECT_STREQ(res.options[17], "64x (experimental)");
    EXPECT_EQ(res.option_values[15], 16);
    EXPECT_EQ(res.option_values[16], 32);
    EXPECT_EQ(res.option_values[17], 64);
    const SettingsItem& gyro = all[1];
    EXPECT_STREQ(gyro.section, "Motion");
    EXPECT_EQ(gyro.kind, kSettingsRange);
    EXPECT_EQ(gyro.min, 25);
    EXPECT_EQ(gyro.max, 400);
    EXPECT_EQ(gyro.step, 25);
    EXPECT_STREQ(all[2].section, "System");
    EXPECT_STREQ(all[4].label, "Show FPS");
}

TEST(SessionMenuTest, StateSlotRangeFollowsTheSlotCount) {
    // A count of 0 means the default of 9 slots, and counts above 10 are cut to 10, so 12 gives
    // 10. Slots are numbered from 1.
    struct Case {
        std::uint8_t count;
        std::int32_t max;
    } cases[] = {{0, 9}, {4, 4}, {10, 10}, {12, 10}};
    for (const Case& c : cases) {
        RunOptions o;
        o.state_slot_count = c.count;
        const std::vector<SettingsItem> items = session_menu_items(o, false, false, false);
        ASSERT_EQ(std::string(items[0].key), "system.state_slot");
        EXPECT_EQ(items[0].min, 1);
        EXPECT_EQ(items[0].max, c.max) << int{c.count};
    }
}

std::uint16_t press_a_and_up(const TouchFrameRecord*) { return 0xFFBE; }  // A and Up; high bits dropped

// Keys are active low, so the two sources are joined with a bitwise AND: host 0x3FD (B) and touch
// 0x3BE (A and Up) give 0x3BC. When the menu is open or a replay runs, the touch source becomes
// 0x3FF, which leaves the host keys unchanged.
TEST(SessionTouchKeysTest, HandlerKeysJoinTheHostKeysUnlessTheMenuIsOpenOrAReplayRuns) {
    struct Case {
        const char* name;
        std::uint16_t host;
        bool menu_open, replay;
        std::uint16_t synth, keyinput;
    } cases[] = {
        {"touch alone", 0x3FF, false, false, 0x3BE, 0x3BE},
        {"host B and touch A", 0x3FD, false, false, 0x3BE, 0x3BC},
        {"both press A: neither releases it", 0x3FE, false, false, 0x3BE, 0x3BE},
        {"menu open", 0x3FD, true, false, 0x3FF, 0x3FD},
        {"input replay", 0x3FF, false, true, 0x3FF, 0x3FF},
    };
    // Each case advances this number, so a sample left in the ring by an earlier case cannot pass
    // for the current one.
    std::uint64_t frame = 500;
    for (const Case& c : cases) {
        gba::IoBlock io;
        io.set_keys(c.host);
        touch_set_menu_open(c.menu_open);
        // The running total before the call is also the position of the next sample, taken modulo
        // the ring size below.
        const std::uint64_t samples = TouchInput::instance().key_synth_total();
        EXPECT_EQ(feed_touch_keys(io, press_a_and_up, ++frame, false, c.replay), c.synth) << c.name;
        EXPECT_EQ(io.read16(0x130), c.keyinput) << c.name;
        // One sample is recorded per call, even when the menu or a replay suppresses the touch
        // keys.
        ASSERT_EQ(TouchInput::instance().key_synth_total(), samples + 1) << c.name;
        const TouchKeySynthSample s = TouchInput::instance().key_synth_ring_entry(samples % TouchInput::kKeySynthRing);
        EXPECT_EQ(s.frame, frame) << c.name;
        EXPECT_EQ(s.host, c.host) << c.name;
        EXPECT_EQ(s.synth, c.synth) << c.name;
        EXPECT_EQ(s.composed, c.keyinput) << c.name;
    }
    // The menu flag lives outside the test's own objects and would otherwise carry over into later
    // tests.
    touch_set_menu_open(false);
}

}  // namespace
}  // namespace corvantel
