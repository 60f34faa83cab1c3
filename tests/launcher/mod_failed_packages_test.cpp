// The mods view's list of packages that failed to load, read from the mod
// system's own table through the launcher's trailing-word accessors.
#include <gtest/gtest.h>

#include <cstring>

#include "launcher/mods/mod_ops_words.h"
#include "mods/mods_support.h"

using namespace corvantel;
using namespace mods_test;

namespace {

class ModFailedPackagesTest : public CatalogTest {
protected:
    void scan() {
        std::string error;
        ASSERT_TRUE(catalog().scan_packages(error)) << error;
    }
};

TEST_F(ModFailedPackagesTest, BrokenPackageIsListedWithItsNote) {
    install_by_hand("alpha", "1.0", manifest_text("alpha", "1.0"));
    install_by_hand("broken", "2", "name = 5\n");
    scan();
    const LauncherModOps* ops = gba_mod_launcher_ops();
    ASSERT_NE(mod_ops_failed_package_count_fn(ops), nullptr);
    ASSERT_NE(mod_ops_get_failed_package_fn(ops), nullptr);
    const std::vector<ModFailedPackage> failed = mod_ops_failed_packages(ops);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].message, "2: invalid or unsupported manifest field 'name' on line 1");
    EXPECT_EQ(failed[0].note, "broken");
    // The good package is installed and not in the list.
    EXPECT_EQ(ops->package_count(nullptr), 1);
}

TEST_F(ModFailedPackagesTest, NothingListedWhenEveryPackageLoads) {
    install_by_hand("alpha", "1.0", manifest_text("alpha", "1.0"));
    scan();
    EXPECT_TRUE(mod_ops_failed_packages(gba_mod_launcher_ops()).empty());
}

// The PLAY switches and preparation words sit after the failed-package pair,
// so setting them leaves the pair readable, and the pair never reads as a switch.
TEST(ModOpsWordsTest, SwitchesAndEntriesKeepTheirOwnWords) {
    LauncherModOps ops;
    std::memcpy(&ops, gba_mod_launcher_ops(), sizeof ops);
    EXPECT_FALSE(mod_ops_restrict_features(&ops));
    EXPECT_FALSE(mod_ops_commit_in_background(&ops));
    EXPECT_EQ(mod_ops_prepare(&ops), nullptr);
    EXPECT_EQ(mod_ops_prepare_mods_for_match(&ops), nullptr);
    struct Case {
        bool restrict_features, background;
    } cases[] = {{true, false}, {false, true}, {true, true}};
    for (const Case& c : cases) {
        mod_ops_set_words(ops, c.restrict_features, c.background, nullptr, nullptr);
        EXPECT_EQ(mod_ops_restrict_features(&ops), c.restrict_features);
        EXPECT_EQ(mod_ops_commit_in_background(&ops), c.background);
        EXPECT_EQ(mod_ops_failed_package_count_fn(&ops), &mod_ops_failed_package_count);
        EXPECT_EQ(mod_ops_get_failed_package_fn(&ops), &mod_ops_get_failed_package);
    }
}

}  // namespace
