// The launcher's mod table: record contents, indices, edits and their errors.
#include <gtest/gtest.h>

#include <cstring>

#include "mods/install/mod_install.h"
#include "mods/launcher_ops/launcher_mod_ops.h"
#include "mods/store/package_store.h"
#include "mods_support.h"

using namespace mods_test;

namespace {

// Drives the launcher's C-style function table against a catalog that each test fills itself. The
// fixture fetches the table after the base fixture is set up, then writes manifests to disk and
// scans them, so indices passed to the table refer to the scanned catalog. Reads copy data into
// caller-owned records and return 1 or 0; edits return the same and leave their text in
// last_error. Packages and features are addressed by index when listed and by id when edited, so
// ids must survive the copy whole. One test installs a real archive instead of scanning.
class LauncherOpsTest : public CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        ops_ = gba_mod_launcher_ops();
    }
    // Splits each key at its first slash, so "alpha/1.0" becomes folder alpha and version 1.0. A
    // key without a slash would pass the whole text as both parts, because npos + 1 wraps to 0.
    void load(const std::vector<std::pair<std::string, std::string>>& manifests) {
        for (const auto& [dir, text] : manifests) {
            auto slash = dir.find('/');
            install_by_hand(dir.substr(0, slash), dir.substr(slash + 1), text);
        }
        std::string error;
        // A fatal assertion in a helper leaves only the helper; the calling test goes on with
        // whatever the catalog holds.
        ASSERT_TRUE(catalog().scan_packages(error)) << error;
    }
    const LauncherModOps* ops_ = nullptr;
};

// Appended to a manifest that already has a feature, so "second" becomes feature index 1. Within
// it speed is option 0 and mode is option 1; the tests below use these positions.
const std::string kOptions =
    "[[feature]]\nid = \"second\"\nname = \"Second\"\ngroup = \"Looks\"\ndescription = \"two\"\n"
    "[[option]]\nfeature = \"second\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 0\nmax = 10\n"
    "step = 5\ndefault = 5\n"
    "[[option]]\nfeature = \"second\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"b\"\n"
    "[[option.choice]]\nvalue = \"a\"\nlabel = \"Alpha\"\n[[option.choice]]\nvalue = \"b\"\nlabel = \"Beta\"\n";

}  // namespace

TEST_F(LauncherOpsTest, EmptyCatalog) {
    EXPECT_EQ(ops_->package_count(nullptr), 0);
    EXPECT_EQ(ops_->feature_count(nullptr), 0);
    QuenloLauncherCModPackage package;
    QuenloLauncherCModFeature feature;
    // With a count of 0 even index 0 is out of range, and the getter reports that by returning 0.
    EXPECT_EQ(ops_->get_package(nullptr, 0, &package), 0);
    EXPECT_EQ(ops_->get_feature(nullptr, 0, &feature), 0);
    EXPECT_STREQ(ops_->extension, ".gbamod");
    EXPECT_STREQ(ops_->file_type, "GBA mod package");
    // Compares function addresses, so wrapping either function in another one would fail here even
    // if it behaved the same.
    EXPECT_EQ(ops_->install_archive, &install_mod_archive);
    EXPECT_EQ(ops_->remove_version, &remove_package_version);
    // After the match-preparation and resource entries only the failed-package
    // pair is filled; the switches and the PLAY preparation stay zero.
    for (int i = 0; i < 12; ++i) {
        if (i == 4 || i == 5) continue;
        EXPECT_EQ(ops_->trailing[i], nullptr) << "trailing word " << i;
    }
    // The trailing words are untyped pointers, hence the casts. Moving either function to another
    // slot breaks this check and the null check in the loop above.
    EXPECT_EQ(ops_->trailing[4], reinterpret_cast<void*>(&mod_ops_failed_package_count));
    EXPECT_EQ(ops_->trailing[5], reinterpret_cast<void*>(&mod_ops_get_failed_package));
    // The switch is consulted at each call: with it off the accessor yields null, and turning it
    // back on yields the same table pointer as before.
    catalog().mods_enabled = false;
    EXPECT_EQ(gba_mod_launcher_ops_if_enabled(), nullptr);
    catalog().mods_enabled = true;
    EXPECT_EQ(gba_mod_launcher_ops_if_enabled(), ops_);
}

TEST_F(LauncherOpsTest, RecordsHoldWholeIdsAndCutLongTexts) {
    const std::string long_id(96, 'z');
    std::string long_name(300, 'N');
    // The long id starts with z and is listed after alpha, so it is package 1. Features run on
    // across packages: alpha gives 0 and 1, the long package gives 2.
    load({{"alpha/1.0", manifest_text("alpha", "1.0") + kOptions},
          {long_id + "/" + std::string(31, '7'),
           "format_version = 1\nid = \"" + long_id + "\"\nversion = \"" + std::string(31, '7') + "\"\nname = \"" +
               long_name + "\"\nauthor = \"Me\"\nlicense = \"MIT\"\n[[target]]\ngame_id = \"orrivane\"\nrom_sha1 = \"" +
               kSha1 + "\"\n[[feature]]\nid = \"" + long_id + "\"\nname = \"F\"\n"}});
    ASSERT_EQ(ops_->package_count(nullptr), 2);
    ASSERT_EQ(ops_->feature_count(nullptr), 3);
    QuenloLauncherCModPackage package;
    // Fills the record with a non-zero pattern first, so the zero check on unused_a below proves
    // that the getter clears the padding itself.
    std::memset(&package, 0x55, sizeof package);
    ASSERT_EQ(ops_->get_package(nullptr, 1, &package), 1);
    EXPECT_EQ(std::string(package.id), long_id);  // the whole 96-byte id, usable as the key
    EXPECT_EQ(std::string(package.version), std::string(31, '7'));
    // 300 characters are cut to 127 and still end in a terminator, or building the string would
    // read past the field.
    EXPECT_EQ(std::string(package.name), long_name.substr(0, 127));
    EXPECT_STREQ(package.author, "Me");
    EXPECT_STREQ(package.license, "MIT");
    EXPECT_STREQ(package.status, "Installed");
    EXPECT_EQ(package.enabled, 0);
    EXPECT_EQ(package.removable, 1);
    for (char c : package.unused_a) ASSERT_EQ(c, 0);  // zero-filled first
    // Feeds the id from the record back in as a key. A cut id would find no package and give 0
    // versions.
    EXPECT_EQ(ops_->package_version_count(nullptr, package.id), 1);
    // Valid indices are 0 and 1. The count itself, a negative index and a null record are each
    // answered with 0.
    EXPECT_EQ(ops_->get_package(nullptr, 2, &package), 0);
    EXPECT_EQ(ops_->get_package(nullptr, -1, &package), 0);
    EXPECT_EQ(ops_->get_package(nullptr, 0, nullptr), 0);

    QuenloLauncherCModFeature feature;
    ASSERT_EQ(ops_->get_feature(nullptr, 1, &feature), 1);
    EXPECT_STREQ(feature.id, "second");
    EXPECT_STREQ(feature.package_id, "alpha");
    EXPECT_STREQ(feature.group, "Looks");
    EXPECT_STREQ(feature.description, "two");
    EXPECT_STREQ(feature.status, "Disabled");
    EXPECT_EQ(feature.option_count, 2);
    ASSERT_EQ(ops_->get_feature(nullptr, 2, &feature), 1);
    EXPECT_EQ(std::string(feature.id), long_id);
    EXPECT_EQ(std::string(feature.package_id), long_id);

    QuenloLauncherCModOption option;
    // The option index counts within the named feature, not within the package. Nothing has been
    // set yet, so value shows the manifest default "b".
    ASSERT_EQ(ops_->get_option(nullptr, "alpha", "second", 1, &option), 1);
    EXPECT_STREQ(option.id, "mode");
    EXPECT_STREQ(option.value, "b");
    EXPECT_EQ(option.type, 1);
    EXPECT_EQ(option.choice_count, 2);
    EXPECT_EQ(ops_->get_option(nullptr, "alpha", "second", 2, &option), 0);
    EXPECT_EQ(ops_->get_option(nullptr, "alpha", "nope", 0, &option), 0);
    QuenloLauncherCModChoice choice;
    ASSERT_EQ(ops_->get_option_choice(nullptr, "alpha", "second", "mode", 0, &choice), 1);
    EXPECT_STREQ(choice.value, "a");
    EXPECT_STREQ(choice.label, "Alpha");
    EXPECT_EQ(ops_->get_option_choice(nullptr, "alpha", "second", "mode", 2, &choice), 0);
    // mode exists in the package but belongs to second, so asking for it under main finds nothing.
    EXPECT_EQ(ops_->get_option_choice(nullptr, "alpha", "main", "mode", 0, &choice), 0);
}

TEST_F(LauncherOpsTest, EditsAndTheirErrors) {
    // Only version 1.0 carries the "second" feature, so the later edits depend on 1.0 being
    // selected first.
    load({{"alpha/1.0", manifest_text("alpha", "1.0") + kOptions}, {"alpha/2.0", manifest_text("alpha", "2.0")}});
    EXPECT_EQ(ops_->select_package_version(nullptr, "alpha", "3.0"), 0);
    EXPECT_STREQ(ops_->last_error(nullptr), "Unknown package version.");
    ASSERT_EQ(ops_->select_package_version(nullptr, "alpha", "1.0"), 1);
    // A successful edit clears the message left by the failed one before it.
    EXPECT_STREQ(ops_->last_error(nullptr), "");
    EXPECT_EQ(catalog().active_package("alpha")->version, "1.0");

    // A value on a disabled feature is stored; the feature stays off.
    EXPECT_EQ(ops_->set_option_value(nullptr, "alpha", "second", "speed", "3"), 0);
    // 3 lies between 0 and 10 but is not a multiple of the step 5 counted from 0. The same message
    // covers a value off the step; 10 is two steps and passes.
    EXPECT_STREQ(ops_->last_error(nullptr), "Speed is outside its allowed range");
    ASSERT_EQ(ops_->set_option_value(nullptr, "alpha", "second", "speed", "10"), 1);
    EXPECT_STREQ(ops_->last_error(nullptr), "");
    QuenloLauncherCModOption option;
    ASSERT_EQ(ops_->get_option(nullptr, "alpha", "second", 0, &option), 1);
    EXPECT_STREQ(option.value, "10");
    // Setting a value leaves the default alone, so the record shows 10 beside 5.
    EXPECT_STREQ(option.default_value, "5");
    QuenloLauncherCModFeature feature;
    ASSERT_EQ(ops_->get_feature(nullptr, 1, &feature), 1);
    EXPECT_EQ(feature.enabled, 0);
    EXPECT_EQ(ops_->set_option_value(nullptr, "alpha", "second", "nope", "1"), 0);
    // A null value is refused with 0, like an unknown option id.
    EXPECT_EQ(ops_->set_option_value(nullptr, "alpha", "second", "speed", nullptr), 0);

    ASSERT_EQ(ops_->set_feature_enabled(nullptr, "alpha", "second", 1), 1);
    ASSERT_EQ(ops_->get_feature(nullptr, 1, &feature), 1);
    EXPECT_STREQ(feature.status, "Enabled");
    QuenloLauncherCModVersion version;
    ASSERT_EQ(ops_->get_package_version(nullptr, "alpha", 0, &version), 1);
    EXPECT_STREQ(version.version, "1.0");
    EXPECT_EQ(version.active, 1);
    // Version 1.0 is active and has an enabled feature, so it is not removable, while the idle 2.0
    // is.
    EXPECT_EQ(version.removable, 0);
    ASSERT_EQ(ops_->get_package_version(nullptr, "alpha", 1, &version), 1);
    EXPECT_EQ(version.active, 0);
    EXPECT_EQ(version.removable, 1);
    EXPECT_EQ(ops_->get_package_version(nullptr, "alpha", 2, &version), 0);

    ASSERT_EQ(ops_->set_package_enabled(nullptr, "alpha", 0), 1);
    QuenloLauncherCModPackage package;
    ASSERT_EQ(ops_->get_package(nullptr, 0, &package), 1);
    // Switching the package off takes the feature enabled above with it, and the status returns to
    // Installed.
    EXPECT_EQ(package.enabled, 0);
    EXPECT_STREQ(package.status, "Installed");
    EXPECT_EQ(ops_->set_package_enabled(nullptr, "ghost", 1), 0);

    EXPECT_EQ(ops_->set_package_option(nullptr, "alpha", "x", "y"), 0);
    EXPECT_STREQ(ops_->last_error(nullptr), "Package-level options are not used; edit the feature.");
    // Package 0 exists, yet the getter returns 0: options are reached through their feature.
    EXPECT_EQ(ops_->get_package_option(nullptr, 0, 0, &option), 0);
}

TEST_F(LauncherOpsTest, IssuesAreTheFeaturesProblems) {
    load({{"alpha/1.0", manifest_text("alpha", "1.0") +
                            "[[asset]]\nfeature = \"main\"\nid = \"bank\"\nname = \"Bank\"\nsha1 = \"" +
                            std::string(40, 'a') +
                            "\"\nsize = 3\nextensions = [\"bin\"]\npurpose = \"Sound\"\n"
                            "[[plugin]]\nfeature = \"main\"\nid = \"not-provided\"\n"}});
    // Enabling succeeds although the asset and the plugin are missing; the problems are reported
    // as issues instead of blocking the switch.
    ASSERT_EQ(ops_->set_feature_enabled(nullptr, "alpha", "main", 1), 1);
    ASSERT_EQ(ops_->issue_count(nullptr, "alpha", "main"), 2);
    EXPECT_EQ(ops_->issue_count(nullptr, "alpha", "other"), 0);
    QuenloLauncherCModIssue issue;
    ASSERT_EQ(ops_->get_issue(nullptr, "alpha", "main", 0, &issue), 1);
    EXPECT_EQ(issue.kind, 2);
    // The plugin comes first although the manifest lists the asset first, so issue order is not
    // file order.
    EXPECT_STREQ(issue.resource, "plugin:not-provided");
    ASSERT_EQ(ops_->get_issue(nullptr, "alpha", "main", 1, &issue), 1);
    EXPECT_STREQ(issue.resource, "asset:bank");
    EXPECT_STREQ(issue.message, "Required asset 'Bank' has not been selected. Sound");
    EXPECT_EQ(ops_->get_issue(nullptr, "alpha", "main", 2, &issue), 0);
    QuenloLauncherCModPackage package;
    ASSERT_EQ(ops_->get_package(nullptr, 0, &package), 1);
    // The feature's issues surface in the package record too, as both a text and a flag.
    EXPECT_STREQ(package.status, "Needs attention");
    EXPECT_EQ(package.needs_attention, 1);
}

TEST_F(LauncherOpsTest, FailedPackagesAreListed) {
    // name needs a quoted string, so 5 makes this manifest unreadable. The scan inside load still
    // has to succeed: one bad package must not hide alpha.
    load({{"alpha/1.0", manifest_text("alpha", "1.0")}, {"broken/1", "name = 5\n"}});
    EXPECT_EQ(ops_->package_count(nullptr), 1);
    ASSERT_EQ(mod_ops_failed_package_count(nullptr), 1);
    QuenloLauncherCModIssue failed;
    ASSERT_EQ(mod_ops_get_failed_package(nullptr, 0, &failed), 1);
    EXPECT_STREQ(failed.resource, "broken");
    // The folder names identify the failure: "broken" is the resource, and the version folder "1"
    // is the prefix of the message.
    EXPECT_STREQ(failed.message, "1: invalid or unsupported manifest field 'name' on line 1");
    EXPECT_EQ(mod_ops_get_failed_package(nullptr, 1, &failed), 0);
}

// The launcher's install and remove slots on a package made by zipfile.
TEST_F(LauncherOpsTest, InstallListAndRemoveThroughTheTable) {
    const std::string manifest_path = scratch_ / "m.toml";
    quenlo_test::write_text(manifest_path, manifest_text("zipped", "0.1.0") + kOptions);
    run_python({"package", scratch_ / "zipped.gbamod", manifest_path, "readme.txt=hello"});
    ASSERT_EQ(ops_->install_archive(nullptr, (scratch_ / "zipped.gbamod").c_str()), 1) << ops_->last_error(nullptr);
    // There is no scan between the install and this count, so installing must itself bring the
    // package into the catalog.
    ASSERT_EQ(ops_->package_count(nullptr), 1);
    QuenloLauncherCModPackage package;
    ASSERT_EQ(ops_->get_package(nullptr, 0, &package), 1);
    EXPECT_STREQ(package.id, "zipped");
    EXPECT_STREQ(package.version, "0.1.0");
    // The package record adds up options over its features; both come from second.
    EXPECT_EQ(package.option_count, 2);
    ASSERT_EQ(ops_->set_feature_enabled(nullptr, "zipped", "second", 1), 1);
    ASSERT_EQ(ops_->set_option_value(nullptr, "zipped", "second", "mode", "a"), 1);
    EXPECT_EQ(catalog().selections["zipped"].features["second"].values["mode"], "a");
    // An enabled feature blocks removal. Disabling the whole package below lifts the block without
    // naming the feature.
    EXPECT_EQ(ops_->remove_version(nullptr, "zipped", "0.1.0"), 0);
    EXPECT_STREQ(ops_->last_error(nullptr), "Disable this package's features before removing it.");
    ASSERT_EQ(ops_->set_package_enabled(nullptr, "zipped", 0), 1);
    ASSERT_EQ(ops_->remove_version(nullptr, "zipped", "0.1.0"), 1) << ops_->last_error(nullptr);
    EXPECT_EQ(ops_->package_count(nullptr), 0);
    // Removal has to delete the version folder from disk as well as the catalog entry, or a later
    // scan would find the package again.
    EXPECT_FALSE(std::filesystem::exists(root() / "packages" / "zipped" / "0.1.0"));
}
