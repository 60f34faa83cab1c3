// The session's native-set command for the replay player: the record's
// form, the bound on its length and the hand-over to run-time healing,
// which is off here, so nothing new becomes native.
#include <gtest/gtest.h>

#include "host/session/replay_hooks.h"
#include "runtime/heal/healed_registry.h"
#include "runtime/scheduler/scheduler.h"
#include "selfheal/native_set.h"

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
        selfheal::native_set_reset();
        selfheal_publish(0x10000000, HealProduct{});
        selfheal_publish(0x10000011, HealProduct{});
    }
    void TearDown() override {
        selfheal_registry_reset();
        selfheal::native_set_reset();
    }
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
                                    "cannot make native here: 0x10000000(thumb) (self-heal recompile is disabled)"},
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

// A well-formed record goes to run-time healing whole and its answer is the
// command's: the healed set becomes the record's keys (the others are set
// aside) and keys it cannot heal are named. A malformed or oversized record
// never reaches it.
TEST(ReplayNativeSetHealing, RecordsInTheirFormGoToHealing) {
    struct Case {
        std::string text;
        bool ok;
        std::vector<std::uint64_t> healed;  // afterwards
        const char* error;
    };
    const Case cases[] = {
        {"", true, {}, ""},
        {"10000000", true, {0x10000000u}, ""},
        {"10000011 10000000", true, {0x10000000u, 0x10000011u}, ""},
        {"10000000 20000001",
         false,
         {0x10000000u},
         "cannot make native here: 0x10000000(thumb) (self-heal recompile is disabled)"},
        {"10000000,10000011", false, {0x10000000u, 0x10000011u}, "invalid native-set record"},
        {many_keys(kReplayNativeSetLimit + 1),
         false,
         {0x10000000u, 0x10000011u},
         "native-set record lists more than 4096 functions"},
    };
    for (const Case& c : cases) {
        selfheal_registry_reset();
        selfheal::native_set_reset();
        selfheal_publish(0x10000000, HealProduct{});
        selfheal_publish(0x10000011, HealProduct{});
        std::string error;
        EXPECT_EQ(replay_native_set_command(c.text, error), c.ok) << c.text.substr(0, 40);
        EXPECT_EQ(error, c.error) << c.text.substr(0, 40);
        EXPECT_EQ(selfheal_healed_keys(), c.healed) << c.text.substr(0, 40);
    }
    selfheal_registry_reset();
    selfheal::native_set_reset();
}

}  // namespace
