// The package store: the scan, one bad version left out on its own, and
// removal confined to versions the store holds.
#include <gtest/gtest.h>

#include <filesystem>

#include "mods/store/package_store.h"
#include "mods_support.h"

using namespace mods_test;
namespace fs = std::filesystem;

class PackageStoreTest : public CatalogTest {};

// A version is a directory packages/<id>/<version> with a manifest.toml in it. A directory without
// a manifest and a loose file are passed over without being listed as failures.
TEST_F(PackageStoreTest, ScanBuildsTheTableAndSkipsNonPackages) {
    install_by_hand("demo", "1.9.0", manifest_text("demo", "1.9.0"));
    install_by_hand("demo", "1.10.0", manifest_text("demo", "1.10.0"));
    install_by_hand("other", "2", manifest_text("other", "2"));
    fs::create_directories(root() / "packages" / "demo" / "no-manifest");
    quenlo_test::write_text((root() / "packages" / "stray.txt").string(), "x");
    std::string error;
    ASSERT_TRUE(catalog().scan_packages(error)) << error;
    ASSERT_EQ(catalog().packages.size(), 2u);
    ASSERT_EQ(catalog().packages["demo"].size(), 2u);
    // Versions sort as text, not by number: at the third character '1' comes before '9', so 1.10.0
    // is first and 1.9.0 last. With no version chosen, the active one below is 1.9.0, the last in
    // that order.
    EXPECT_EQ(catalog().packages["demo"].begin()->first, "1.10.0");
    EXPECT_EQ(catalog().packages["demo"]["1.9.0"].directory, root() / "packages" / "demo" / "1.9.0");
    EXPECT_EQ(catalog().active_package("demo")->version, "1.9.0");
    EXPECT_TRUE(catalog().package_failures.empty());
}

// Nothing installed: nothing found and nothing made (the program's folder
// may be read-only); the first install makes the tree.
TEST_F(PackageStoreTest, MissingTreeIsEmptyAndNotCreated) {
    std::string error;
    ASSERT_TRUE(catalog().scan_packages(error)) << error;
    EXPECT_FALSE(fs::exists(root() / "packages"));
    EXPECT_TRUE(catalog().packages.empty());
}

TEST_F(PackageStoreTest, BadVersionIsLeftOutWithItsMessage) {
    // The directory says 1.0 and the manifest 1.0.0. The two are compared as written, so an equal
    // meaning is not enough.
    install_by_hand("demo", "1.0", manifest_text("demo", "1.0.0"));
    install_by_hand("good", "1", manifest_text("good", "1"));
    install_by_hand("broken", "1", "id = oops\n");
    // Directory and manifest agree here; the version is refused for its length alone, one
    // character over the limit of 31.
    install_by_hand("long", std::string(32, 'v'), manifest_text("long", std::string(32, 'v')));
    std::string error;
    // The scan still succeeds: a bad version becomes an entry in package_failures and does not
    // hide the good packages.
    ASSERT_TRUE(catalog().scan_packages(error)) << error;
    ASSERT_EQ(catalog().packages.size(), 1u);
    EXPECT_EQ(catalog().packages.count("good"), 1u);
    ASSERT_EQ(catalog().package_failures.size(), 3u);
    // Keyed by package directory, so the checks do not depend on the order in which the scan met
    // the failures.
    std::map<std::string, std::string> messages;
    for (const auto& failure : catalog().package_failures) messages[failure.package_dir] = failure.message;
    EXPECT_EQ(messages["demo"], "package directory does not match manifest: " +
                                    (root() / "packages" / "demo" / "1.0" / "manifest.toml").string());
    EXPECT_EQ(messages["broken"], "invalid or unsupported manifest field 'id' on line 1");
    EXPECT_EQ(messages["long"], "package version '" + std::string(32, 'v') +
                                    "' cannot name a directory (1 to 31 printable characters, no '/', '\\' or ':')");
}

TEST_F(PackageStoreTest, RemovalRules) {
    install_by_hand("demo", "1.0.0", manifest_text("demo", "1.0.0"));
    install_by_hand("demo", "2.0.0", manifest_text("demo", "2.0.0"));
    std::string error;
    ASSERT_TRUE(catalog().scan_packages(error));
    // Active 2.0.0 with its feature on: refused; 1.0.0 goes.
    FeatureSelection& main = catalog().selection("demo").features["main"];
    main.explicit_choice = true;
    main.enabled = true;
    // The refusal comes before anything is deleted, so the manifest must still be on disk.
    EXPECT_EQ(remove_package_version(nullptr, "demo", "2.0.0"), 0);
    EXPECT_EQ(catalog().last_error, "Disable this package's features before removing it.");
    EXPECT_TRUE(fs::exists(root() / "packages" / "demo" / "2.0.0" / "manifest.toml"));
    // The enabled feature protects only the active version; an inactive one of the same package
    // can go. Success also clears the message of the refusal before it.
    EXPECT_EQ(remove_package_version(nullptr, "demo", "1.0.0"), 1);
    EXPECT_EQ(catalog().last_error, "");
    EXPECT_FALSE(fs::exists(root() / "packages" / "demo" / "1.0.0"));
    // The pair has left the table together with its directory, so a second removal is treated like
    // an unknown version.
    EXPECT_EQ(remove_package_version(nullptr, "demo", "1.0.0"), 0);
    EXPECT_EQ(catalog().last_error, "Cannot remove package version.");
    // A marker text: null arguments are refused without touching last_error, unlike an unknown
    // version, which sets it.
    catalog().last_error = "kept";
    EXPECT_EQ(remove_package_version(nullptr, nullptr, "1.0.0"), 0);
    EXPECT_EQ(remove_package_version(nullptr, "demo", nullptr), 0);
    EXPECT_EQ(catalog().last_error, "kept");
    // The last version: the package directory stays, empty; the selection stays.
    main.enabled = false;
    // Clearing enabled through the reference taken above is enough to release the active version,
    // even with explicit_choice still set. The reference stays usable because removing a version
    // does not erase the selection.
    EXPECT_EQ(remove_package_version(nullptr, "demo", "2.0.0"), 1);
    EXPECT_TRUE(fs::is_directory(root() / "packages" / "demo"));
    EXPECT_TRUE(fs::is_empty(root() / "packages" / "demo"));
    EXPECT_TRUE(catalog().packages.empty());
    EXPECT_EQ(catalog().selections.count("demo"), 1u);
}

// Only a pair the store holds goes, and only inside packages/.
TEST_F(PackageStoreTest, RemovalStaysInsideTheStore) {
    // A real installed version, so that "demo" is a known id and the bad version strings below are
    // what gets refused.
    install_by_hand("demo", "1.0.0", manifest_text("demo", "1.0.0"));
    std::string error;
    ASSERT_TRUE(catalog().scan_packages(error));
    const fs::path outside = fs::path(scratch_.str()) / "outside";
    fs::create_directories(outside / "keep");
    quenlo_test::write_text((outside / "keep" / "file").string(), "precious");
    fs::create_directories(root() / "elsewhere");
    // Joined to packages/demo, three steps up lead out of the mods root, and
    // 1.0.0/../../../elsewhere ends in the root's own elsewhere folder. An absolute version such
    // as /tmp would replace the whole path when joined. The last two rows are harmless names that
    // the store does not hold.
    struct Case {
        const char* id;
        const char* version;
    } cases[] = {
        {"demo", "../../../outside/keep"},    {"demo", ".."},      {"demo", "/tmp"},    {"..", "outside"},
        {"demo", "1.0.0/../../../elsewhere"}, {"demo", "missing"}, {"nobody", "1.0.0"},
    };
    for (const Case& c : cases) {
        // Paths that climb out get the same answer and message as a version that is simply not
        // there.
        EXPECT_EQ(remove_package_version(nullptr, c.id, c.version), 0) << c.id << " " << c.version;
        EXPECT_EQ(catalog().last_error, "Cannot remove package version.") << c.id << " " << c.version;
    }
    EXPECT_TRUE(fs::exists(outside / "keep" / "file"));
    EXPECT_TRUE(fs::exists(root() / "elsewhere"));
    EXPECT_TRUE(fs::exists(root() / "packages" / "demo" / "1.0.0" / "manifest.toml"));

    // A package folder that is a link to a folder outside: scanned (the
    // link's target is a directory) but never removed through.
    fs::create_directories(outside / "linked" / "3.0.0");
    quenlo_test::write_text((outside / "linked" / "3.0.0" / "manifest.toml").string(),
                            manifest_text("linked", "3.0.0"));
    fs::create_directory_symlink(outside / "linked", root() / "packages" / "linked");
    ASSERT_TRUE(catalog().scan_packages(error));
    // The pair is now in the table, so a lookup alone would allow the removal; the refusal must
    // come from where the directory really lies.
    ASSERT_EQ(catalog().packages.count("linked"), 1u);
    EXPECT_EQ(remove_package_version(nullptr, "linked", "3.0.0"), 0);
    EXPECT_EQ(catalog().last_error, "Cannot remove package version.");
    EXPECT_TRUE(fs::exists(outside / "linked" / "3.0.0" / "manifest.toml"));

    // The packages folder itself as a link out of the mods root.
    fs::rename(root() / "packages", outside / "store");
    fs::create_directory_symlink(outside / "store", root() / "packages");
    // The demo folder is an ordinary directory this time and the link is one level higher, so
    // checking only the package folder for a link would miss it.
    ASSERT_TRUE(catalog().scan_packages(error));
    ASSERT_EQ(catalog().packages.count("demo"), 1u);
    EXPECT_EQ(remove_package_version(nullptr, "demo", "1.0.0"), 0);
    EXPECT_TRUE(fs::exists(outside / "store" / "demo" / "1.0.0" / "manifest.toml"));
}

// A version becomes a directory name: 1 to 31 printable ASCII characters without '/', '\\' or ':'.
// Only the exact names "." and ".." are refused for their dots, so "..x" passes, and a space is
// allowed. The 31 and 32 character rows mark the limit.
TEST(StorableVersionTest, Rule) {
    struct Case {
        std::string version;
        bool ok;
    } cases[] = {
        {"1.0.0", true},
        {std::string(31, '9'), true},
        {std::string(32, '9'), false},
        {"", false},
        {".", false},
        {"..", false},
        {"..x", true},
        {"a/b", false},
        {"a\\b", false},
        {"c:", false},
        {"1.0\n", false},
        {"1.0\x7F", false},
        {"\xC3\xA9", false},
        {"1.0 beta", true},
    };
    for (const Case& c : cases) EXPECT_EQ(is_storable_version(c.version), c.ok) << c.version;
}
