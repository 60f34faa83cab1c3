// The session's native-set command for the replay player: the record's
// form, the bound on its length, the hand-over to run-time healing, and
// that without healing it makes nothing native that this process has not
// translated.
#include <gtest/gtest.h>

#include "host/session/replay_hooks.h"
#include "host/session/selfheal_slots.h"
#include "runtime/heal/healed_registry.h"
#include "runtime/scheduler/scheduler.h"

namespace {

using corvantel::kReplayNativeSetLimit;
using corvantel::replay_native_set_command;

struct NativeSetCase {
    const char* name;
    std::string text;
    bool ok;
    const char* error;
};

class ReplayNativeSet : public ::testing::TestWithParam<NativeSetCase> {
protected:
    void SetUp() override {
        selfheal_registry_reset();
        selfheal_publish(0x10000000, HealProduct{});
        selfheal_publish(0x10000011, HealProduct{});
    }
    void TearDown() override { selfheal_registry_reset(); }
};

TEST_P(ReplayNativeSet, AcceptsOnlyTranslatedKeysInItsForm) {
    std::string error;
    EXPECT_EQ(replay_native_set_command(GetParam().text, error), GetParam().ok) << error;
    EXPECT_EQ(error, GetParam().error);
}

std::string many_keys(std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) text += (i ? " " : "") + std::string("10000000");
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplayNativeSet,
    ::testing::Values(NativeSetCase{"Empty", "", true, ""},
                      NativeSetCase{"TwoKnownKeys", "10000000 10000011", true, ""},
                      NativeSetCase{"Comma", "10000000,10000011", false, "invalid native-set record"},
                      NativeSetCase{"Prefix", "0x10000000", false, "invalid native-set record"},
                      NativeSetCase{"TooLong", "1" + std::string(16, '0'), false, "invalid native-set record"},
                      NativeSetCase{"Unknown", "10000000 20000001", false,
                                    "1 recorded native function was not translated in this session"},
                      NativeSetCase{"AtTheBound", many_keys(kReplayNativeSetLimit), true, ""},
                      NativeSetCase{"PastTheBound", many_keys(kReplayNativeSetLimit + 1), false,
                                    "native-set record lists more than 4096 functions"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The "T" record: exactly five numbers restore the scheduler's clock, and
// the text the recorder writes is one the player reads back.
TEST(ReplayBookkeeping, ParsesExactlyFiveValues) {
    RuntimeClockState saved;
    runtime_clock_save(saved);
    const std::pair<const char*, bool> cases[] = {{"1 2 3 4 -5", true}, {"1 2 3 4", false},    {"1 2 3 4 5 6", false},
                                                  {"a b c d e", false}, {"1 2 3 4 5x", false}, {"", false}};
    for (const auto& [text, ok] : cases) EXPECT_EQ(corvantel::parse_host_bookkeeping(text), ok) << text;
    ASSERT_TRUE(corvantel::parse_host_bookkeeping("100 7 6 5 -4"));
    EXPECT_EQ(corvantel::host_bookkeeping_text(), "100 7 6 5 -4");
    RuntimeClockState now;
    runtime_clock_save(now);
    EXPECT_EQ(now.clock, 100u);
    EXPECT_EQ(now.countdown, -4);
    runtime_clock_restore(saved);
}

// With run-time healing in the program, a well-formed record goes to it
// whole and its answer is the command's; a malformed or oversized record
// never reaches it.
std::vector<std::vector<std::uint64_t>> g_batches;
bool fake_heal_batch(const std::vector<std::uint64_t>& keys, std::string* error) {
    g_batches.push_back(keys);
    if (keys.size() == 1 && keys[0] == 0xBADu) {
        *error = "cannot make native here: 0x000005D6(thumb)";
        return false;
    }
    return true;
}

TEST(ReplayNativeSetHealing, RecordsInTheirFormGoToTheHealingSlot) {
    struct Case {
        std::string text;
        bool ok;
        std::vector<std::uint64_t> keys;  // what healing is given
        const char* error;
    };
    const Case cases[] = {
        {"", true, {}, ""},
        {"10000000 2fffffffe", true, {0x10000000u, 0x2fffffffeull}, ""},
        {"20000001", true, {0x20000001u}, ""},  // not translated yet: healing decides
        {"bad", false, {0xBADu}, "cannot make native here: 0x000005D6(thumb)"},
        {"10000000,10000011", false, {}, "invalid native-set record"},
        {many_keys(kReplayNativeSetLimit + 1), false, {}, "native-set record lists more than 4096 functions"},
    };
    g_host_selfheal_slots.heal_batch = fake_heal_batch;
    for (const Case& c : cases) {
        g_batches.clear();
        std::string error;
        EXPECT_EQ(replay_native_set_command(c.text, error), c.ok) << c.text.substr(0, 40);
        EXPECT_EQ(error, c.error) << c.text.substr(0, 40);
        if (!c.ok && c.keys.empty()) {
            EXPECT_TRUE(g_batches.empty()) << c.text.substr(0, 40);
        } else {
            ASSERT_EQ(g_batches.size(), 1u) << c.text.substr(0, 40);
            EXPECT_EQ(g_batches[0], c.keys) << c.text.substr(0, 40);
        }
    }
    g_host_selfheal_slots.heal_batch = nullptr;
}

}  // namespace
