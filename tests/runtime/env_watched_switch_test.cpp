// A switch read at every call that scans the environment only after it
// changed: every way of changing the environment between two reads must
// show in the next answer, exactly as a fresh getenv would.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/env/env_switch.h"
#include "support/env_guard.h"

// Checks that a WatchedSwitch that lives through many environment changes answers each read as the
// environment then stands. The changes come through set and unset calls, edits inside a string
// given to putenv, a swapped environ array, and clearenv followed by a rebuild. The same switch
// object is read before and after the changes, so an answer wrongly kept from an earlier read
// shows up as a failed check.
extern "C" char** environ;

namespace {

constexpr const char* kName = "QUENLO_TEST_WATCHED_SWITCH";
constexpr const char* kOther = "QUENLO_TEST_WATCHED_OTHER";
constexpr const char* kThird = "QUENLO_TEST_WATCHED_THIRD";

struct Step {
    const char* name;   // variable changed before the read
    const char* value;  // null: unset it
    bool on;            // answer expected afterwards
};

// Each step changes one variable, then reads; the answer must match both the
// expected value and the plain getenv rule.
void run_steps(const Step* steps, std::size_t count) {
    // One object serves all the steps. A new one per step would hold no earlier answer and could
    // not show a stale one.
    runtime_env::WatchedSwitch watched(kName);
    EnvGuard env;
    env.unset(kName);
    env.unset(kOther);
    env.unset(kThird);
    EXPECT_FALSE(watched.on());
    for (std::size_t i = 0; i < count; ++i) {
        const Step& s = steps[i];
        SCOPED_TRACE(std::string(s.name) + "=" + (s.value ? s.value : "(unset)"));
        if (s.value) env.set(s.name, s.value);
        else env.unset(s.name);
        EXPECT_EQ(watched.on(), s.on);
        // A second read with no change in between, so a repeated answer is held against the fresh
        // lookup too.
        EXPECT_EQ(watched.on(), runtime_env::switch_on(kName));
    }
}

TEST(WatchedSwitchTest, SeesTheSwitchSetChangedAndUnsetBetweenReads) {
    // The last step expects off for "01", because the rule looks at the first character and not at
    // the number.
    const Step steps[] = {
        {kName, "1", true}, {kName, "0", false},     {kName, "yes", true}, {kName, "", false},
        {kName, "2", true}, {kName, nullptr, false}, {kName, "1", true},   {kName, "01", false},
    };
    run_steps(steps, std::size(steps));
}

TEST(WatchedSwitchTest, SeesTheSwitchAmongOtherVariablesComingAndGoing) {
    // The expected answer follows kName alone: kOther set to "1" leaves it off, and kOther removed
    // while kName is "1" leaves it on.
    const Step steps[] = {
        {kOther, "1", false},    {kName, "1", true},   {kThird, "x", true},      {kOther, nullptr, true},
        {kName, nullptr, false}, {kOther, "1", false}, {kName, "1", true},       {kThird, nullptr, true},
        {kOther, "2", true},     {kName, "0", false},  {kOther, nullptr, false}, {kName, "3", true},
    };
    run_steps(steps, std::size(steps));
}

TEST(WatchedSwitchTest, SeesAStringHandedToPutenvEditedInPlace) {
    EnvGuard env;
    env.unset(kName);
    runtime_env::WatchedSwitch watched(kName);
    EXPECT_FALSE(watched.on());
    // putenv puts this very array into the environment instead of a copy. It is static so that it
    // outlives the test body, and writing to it changes the environment with no library call.
    static char entry[] = "QUENLO_TEST_WATCHED_SWITCH=0";
    ASSERT_EQ(putenv(entry), 0);
    EXPECT_FALSE(watched.on());
    // The length of the name plus one steps over the '=' to the single value character.
    entry[std::strlen(kName) + 1] = '1';
    EXPECT_TRUE(watched.on());
    entry[std::strlen(kName) + 1] = '0';
    EXPECT_FALSE(watched.on());
    entry[std::strlen(kName) + 1] = '7';
    EXPECT_TRUE(watched.on());
    // The name edited away: the switch is no longer set.
    entry[0] = 'X';
    EXPECT_FALSE(watched.on());
    EXPECT_FALSE(runtime_env::switch_on(kName));
    // The entry now goes by its edited name, so it has to be removed under that name.
    unsetenv("XUENLO_TEST_WATCHED_SWITCH");
    EXPECT_FALSE(watched.on());
}

TEST(WatchedSwitchTest, SeesAReplacedEnvironmentArrayAndTheFirstOfTwoEntries) {
    EnvGuard env;
    env.unset(kName);
    runtime_env::WatchedSwitch watched(kName);
    EXPECT_FALSE(watched.on());
    char on_entry[] = "QUENLO_TEST_WATCHED_SWITCH=1";
    char off_entry[] = "QUENLO_TEST_WATCHED_SWITCH=0";
    char other_entry[] = "QUENLO_TEST_WATCHED_OTHER=1";
    // With two entries of one name the first decides, as with getenv: first_on has 1 ahead of 0,
    // first_off has 0 ahead of 1.
    char* first_on[] = {other_entry, on_entry, off_entry, nullptr};
    char* first_off[] = {off_entry, other_entry, on_entry, nullptr};
    char* empty[] = {nullptr};
    // The arrays are locals, so environ must be put back before the test ends. The answers are
    // kept in variables and checked only after that.
    char** const saved = environ;
    environ = first_on;
    const bool with_first_on = watched.on();
    environ = first_off;
    const bool with_first_off = watched.on();
    environ = empty;
    const bool with_none = watched.on();
    // A null environ is a different case from an array holding only the terminator, and both must
    // read as off.
    environ = nullptr;
    const bool without_environment = watched.on();
    environ = first_on;
    const bool back_on = watched.on();
    environ = saved;
    EXPECT_TRUE(with_first_on);
    EXPECT_FALSE(with_first_off);
    EXPECT_FALSE(with_none);
    EXPECT_FALSE(without_environment);
    EXPECT_TRUE(back_on);
    EXPECT_FALSE(watched.on());
}

TEST(WatchedSwitchTest, SeesTheEnvironmentClearedAndRebuilt) {
    std::vector<std::string> saved;
    // Full copies are taken because the rebuild needs the names and values after clearenv has
    // dropped the list.
    for (char** e = environ; e && *e; ++e) saved.emplace_back(*e);
    runtime_env::WatchedSwitch watched(kName);
    setenv(kName, "1", 1);
    EXPECT_TRUE(watched.on());
    ASSERT_EQ(clearenv(), 0);
    const bool after_clear = watched.on();
    setenv(kName, "1", 1);
    const bool after_set = watched.on();
    setenv(kName, "0", 1);
    const bool after_zero = watched.on();
    clearenv();
    for (const std::string& entry : saved) {
        // Splitting at the first '=' keeps later ones in the value: "A=b=c" becomes name A with
        // value "b=c".
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos) setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
    }
    // The saved entries may themselves have held this name, so it is removed before the last read,
    // which expects off.
    unsetenv(kName);
    EXPECT_FALSE(after_clear);
    EXPECT_TRUE(after_set);
    EXPECT_FALSE(after_zero);
    EXPECT_FALSE(watched.on());
}

}  // namespace
