// The rules of the environment-switch reader, one table per rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "platform/env/env_switch.h"
#include "support/env_guard.h"

namespace {

// Pins down how the runtime_env readers turn an environment variable, or a piece of text, into a
// switch or a number. The table tests set or unset one shared variable for each row and then ask
// the readers, so a row states its whole environment and does not lean on the row before. The text
// parsers are called directly and need no variable.
constexpr const char* kName = "QUENLO_TEST_ENV_SWITCH";

struct SwitchCase {
    const char* value;  // null: not set
    bool switch_on;
    bool present;
    bool on_unless_zero;
    bool nonempty;
};

TEST(EnvSwitchTest, OnOffRulesDifferOnEmptyAndZeroValues) {
    // The rows pull the rules apart. switch_on goes by the first character, so "0x1" is off and "
    // 0" is on, while on_unless_zero turns off for "0" but not for "00".
    const SwitchCase cases[] = {
        {nullptr, false, false, true, false}, {"", false, true, true, false},   {"0", false, true, false, true},
        {"00", false, true, true, true},      {"0x1", false, true, true, true}, {"1", true, true, true, true},
        {"yes", true, true, true, true},      {" 0", true, true, true, true},
    };
    for (const SwitchCase& c : cases) {
        EnvGuard env;
        if (c.value) env.set(kName, c.value);
        else env.unset(kName);
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(runtime_env::switch_on(kName), c.switch_on);
        EXPECT_EQ(runtime_env::present(kName), c.present);
        EXPECT_EQ(runtime_env::on_unless_zero(kName), c.on_unless_zero);
        EXPECT_EQ(runtime_env::nonempty_text(kName) != nullptr, c.nonempty);
    }
}

TEST(EnvSwitchTest, OnUnlessZeroFallsBackOnlyWhenUnset) {
    EnvGuard env;
    env.unset(kName);
    EXPECT_FALSE(runtime_env::on_unless_zero(kName, false));
    // Set but empty still counts as set, so the false fallback must not be used.
    env.set(kName, "");
    EXPECT_TRUE(runtime_env::on_unless_zero(kName, false));
}

struct NumberCase {
    const char* value;
    int base;
    std::optional<std::uint64_t> number;
};

TEST(EnvSwitchTest, NumbersTakeCBasePrefixesAndStopAtTheFirstNonDigit) {
    // Base 0 lets the prefix choose the radix: "010" is 8, but 10 when base 10 is asked for. Unset
    // and empty give no number, while text without digits gives 0. "-1" wraps to all ones, the
    // same value an overflow ends at.
    const NumberCase cases[] = {
        {nullptr, 0, std::nullopt},
        {"", 0, std::nullopt},
        {"0x10", 0, 16},
        {"010", 0, 8},
        {"010", 10, 10},
        {"12abc", 0, 12},
        {"abc", 0, 0},
        {"0x", 0, 0},
        {"-1", 0, 0xFFFFFFFFFFFFFFFFull},
        {"99999999999999999999", 0, 0xFFFFFFFFFFFFFFFFull},
    };
    for (const NumberCase& c : cases) {
        EnvGuard env;
        if (c.value) env.set(kName, c.value);
        else env.unset(kName);
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(runtime_env::number(kName, c.base), c.number);
    }
}

TEST(EnvSwitchTest, IntegerTextParsers) {
    EXPECT_EQ(runtime_env::parse_whole_integer("-0x20"), -32);
    EXPECT_EQ(runtime_env::parse_whole_integer("017"), 15);
    // The whole-integer parser refuses the text over one trailing space, and refuses a value one
    // past INT64_MAX. The leading parsers below stop at the bad character and clamp instead.
    EXPECT_EQ(runtime_env::parse_whole_integer("12 "), std::nullopt);
    EXPECT_EQ(runtime_env::parse_whole_integer(""), std::nullopt);
    EXPECT_EQ(runtime_env::parse_whole_integer("9223372036854775808"), std::nullopt);
    EXPECT_EQ(runtime_env::parse_leading_integer("0x7fz"), 127);
    EXPECT_EQ(runtime_env::parse_leading_integer("junk"), 0);
    EXPECT_EQ(runtime_env::parse_leading_integer("-99999999999999999999"), INT64_MIN);
    EXPECT_EQ(runtime_env::parse_leading_decimal("0x10"), 0);
    EXPECT_EQ(runtime_env::parse_leading_decimal("+42s"), 42);
    EXPECT_EQ(runtime_env::parse_leading_decimal("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(runtime_env::parse_leading_decimal("99999999999999999999"), INT64_MAX);
    EXPECT_EQ(runtime_env::parse_leading_decimal("x1"), std::nullopt);
    EXPECT_EQ(runtime_env::parse_leading_unsigned(nullptr), 0u);
}

}  // namespace
