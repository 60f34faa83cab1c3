// The trusted plug-in registry and the session reset list.
#include <gtest/gtest.h>

#include <string>

#include "mods/plugins/trusted_plugins.h"

namespace {

int g_calls = 0;
// The tests tell these two apart by address and do not call them.
void first() { ++g_calls; }
void second() { g_calls += 10; }

TEST(TrustedPluginRegistryTest, SameCallbackAgainIsFineAnotherIsRefused) {
    EXPECT_EQ(gba_mod_register_trusted_plugin("test.plugin-a", first), 1);
    EXPECT_EQ(gba_mod_register_trusted_plugin("test.plugin-a", first), 1);
    // A refused registration leaves the first callback in place, as the lookup below shows.
    EXPECT_EQ(gba_mod_register_trusted_plugin("test.plugin-a", second), 0);
    EXPECT_EQ(trusted_plugin_registry().at("test.plugin-a"), &first);
}

// An id has 1 to 96 characters: lower-case letters, '-', '_' and '.', with no dot at either end,
// though two dots may meet inside. Upper case, spaces, slashes and non-ASCII bytes are refused.
TEST(TrustedPluginRegistryTest, IdsFollowTheModIdRule) {
    struct Case {
        std::string id;
        int result;
    };
    const Case cases[] = {
        {"t", 1},
        {std::string(96, 'p'), 1},
        {"t..x", 1},
        {"-t_", 1},
        {"_", 1},
        {"", 0},
        {std::string(97, 'p'), 0},
        {".t", 0},
        {"t.", 0},
        {"Tx", 0},
        {"t x", 0},
        {"t/x", 0},
        {"t\xC3\xA9", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(gba_mod_register_trusted_plugin(c.id.c_str(), first), c.result) << c.id;
    EXPECT_EQ(gba_mod_register_trusted_plugin(nullptr, first), 0);
    EXPECT_EQ(gba_mod_register_trusted_plugin("test.null", nullptr), 0);
    EXPECT_EQ(trusted_plugin_registry().count("test.null"), 0u);
}

TEST(TrustedPluginRegistryTest, RegistryIsInByteOrder) {
    // Registered b before a, so the walk below would fail if the registry kept the order of
    // arrival.
    ASSERT_EQ(gba_mod_register_trusted_plugin("test.order-b", first), 1);
    ASSERT_EQ(gba_mod_register_trusted_plugin("test.order-a", first), 1);
    // Starts empty, which sorts before any id the registry accepts, so the first comparison holds
    // as well.
    std::string previous;
    for (const auto& [id, callback] : trusted_plugin_registry()) {
        EXPECT_LT(previous, id);
        previous = id;
    }
}

TEST(SessionResetCallbacksTest, NoDuplicatesNoNulls) {
    // The list is shared by the whole process and may already hold entries, so the checks count
    // from here.
    const std::size_t before = session_reset_callbacks().size();
    EXPECT_EQ(gba_mod_register_session_reset(nullptr), 0);
    EXPECT_EQ(gba_mod_register_session_reset(second), 1);
    EXPECT_EQ(gba_mod_register_session_reset(first), 1);
    // A repeat answers 1 but adds nothing: three accepted calls make two entries, and second keeps
    // its earlier place.
    EXPECT_EQ(gba_mod_register_session_reset(second), 1);
    ASSERT_EQ(session_reset_callbacks().size(), before + 2);
    EXPECT_EQ(session_reset_callbacks()[before], &second);
    EXPECT_EQ(session_reset_callbacks()[before + 1], &first);
}

}  // namespace
