// Feature resolution: issue order, plug-in claims and conflicts, targets and
// required assets found by their SHA-1.
#include <gtest/gtest.h>

#include "gba/digest/sha1.h"
#include "mods/resolve/mod_resolve.h"
#include "mods_support.h"

using namespace mods_test;

namespace {

// The bodies are empty because resolution only hands the pointers on; the tests compare addresses
// to see which plug-in was picked.
void plugin_p() {}
void plugin_q() {}

// The fixture adds two plug-ins to a registry that lives outside the catalog. Resetting the
// catalog is not relied on to remove them, so TearDown erases both by name and later tests do not
// find them.
class ResolveTest : public CatalogTest {
protected:
    void SetUp() override {
        CatalogTest::SetUp();
        trusted_plugin_registry()["p"] = plugin_p;
        trusted_plugin_registry()["q"] = plugin_q;
    }
    void TearDown() override {
        trusted_plugin_registry().erase("p");
        trusted_plugin_registry().erase("q");
        CatalogTest::TearDown();
    }
    // Stores a package under the single version "1" and replaces an earlier one of the same id.
    // With supported false the target names the right game but a hash of forty "f", so only the
    // ROM fails to match.
    ModPackage& add(const std::string& id, std::vector<std::pair<std::string, std::vector<std::string>>> features,
                    bool supported = true) {
        ModPackage package;
        package.id = id;
        package.version = "1";
        package.targets.push_back({kGame, supported ? kSha1 : std::string(40, 'f')});
        for (auto& [feature_id, plugins] : features) {
            ModFeature feature = make_feature(feature_id, feature_id);
            feature.plugins = plugins;
            package.features.push_back(feature);
        }
        // The assignment yields the element inside the catalog, not the local copy. That is why
        // callers can add assets through the returned reference and have the resolver see them.
        return catalog().packages[id]["1"] = package;
    }
    // The choice is marked explicit even when it is off, so the feature's default plays no part in
    // the result.
    void enable(const std::string& package, const std::string& feature, bool on = true) {
        FeatureSelection& chosen = catalog().selection(package).features[feature];
        chosen.explicit_choice = true;
        chosen.enabled = on;
    }
    // "package/feature key other_package/other_feature" per issue.
    std::vector<std::string> issues(const ModResolution& r) {
        std::vector<std::string> out;
        for (const ModIssue& i : r.issues) {
            std::string line = i.package_id + "/" + i.feature_id + " " + i.key;
            // Only a clash between two features has a counterpart. Issues about a target, an asset
            // or an unknown plug-in end after the key, as in "zeta/z plugin:missing".
            if (!i.other_package_id.empty()) line += " " + i.other_package_id + "/" + i.other_feature_id;
            out.push_back(line);
        }
        return out;
    }
};

}  // namespace

// The first feature to claim a plug-in keeps it, and each later claimant adds two issues, its own
// and then the mirror one for the holder. With a, b and c all on, "p" stays with a, so c is
// reported against a and not against b. In the last row a is off, so b becomes the holder and c
// clashes with b.
TEST_F(ResolveTest, ClaimsAndConflicts) {
    struct Case {
        const char* what;
        bool a_on, b_on, c_on;
        std::vector<std::string> issues;
        std::vector<std::string> activations;  // plug-in:package/feature
    } cases[] = {
        {"nothing enabled", false, false, false, {}, {}},
        {"a alone", true, false, false, {}, {"p:a/fa", "q:a/fa"}},
        {"a and b claim p", true, true, false, {"b/fb plugin:p a/fa", "a/fa plugin:p b/fb"}, {"p:a/fa", "q:a/fa"}},
        {"three claimants",
         true,
         true,
         true,
         {"b/fb plugin:p a/fa", "a/fa plugin:p b/fb", "c/fc plugin:p a/fa", "a/fa plugin:p c/fc",
          "c/fc plugin:missing"},
         {"p:a/fa", "q:a/fa"}},
        {"b and c", false, true, true, {"c/fc plugin:p b/fb", "b/fb plugin:p c/fc", "c/fc plugin:missing"}, {"p:b/fb"}},
    };
    for (const Case& c : cases) {
        // Packages and choices are both cleared, since the catalog outlives each row of the table.
        catalog().packages.clear();
        catalog().selections.clear();
        // "q" is listed before "p" here, but the expected activations name "p" first, so their
        // order does not follow the manifest.
        add("a", {{"fa", {"q", "p"}}});
        add("b", {{"fb", {"p"}}});
        add("c", {{"fc", {"p", "missing"}}});
        enable("a", "fa", c.a_on);
        enable("b", "fb", c.b_on);
        enable("c", "fc", c.c_on);
        ModResolution r = resolve_mod_features(catalog());
        EXPECT_EQ(issues(r), c.issues) << c.what;
        // The holder's activations are listed even when there are conflicts, so a caller has to
        // look at ok before using them.
        EXPECT_EQ(r.ok, c.issues.empty()) << c.what;
        std::vector<std::string> activations;
        for (const PluginActivation& a : r.plugin_activations) {
            activations.push_back(a.plugin_id + ":" + a.package_id + "/" + a.feature_id);
            EXPECT_EQ(a.activate, a.plugin_id == "p" ? &plugin_p : &plugin_q) << c.what;
        }
        EXPECT_EQ(activations, c.activations) << c.what;
    }
}

// A wrong target hides the feature's other problems: "f1" also names an unknown plug-in and an
// asset without a file, and neither is reported. "zeta" names the same unknown plug-in on a
// supported target and does get the plug-in issue, so the shortcut applies per package and does
// not end the whole run.
TEST_F(ResolveTest, UnsupportedTargetGetsOnlyItsTargetIssue) {
    ModPackage& other = add("other", {{"f1", {"missing"}}, {"f2", {}}}, false);
    other.assets.push_back({"f1", "bank", "Bank", std::string(40, 'a'), 4, {"bin"}, "p"});
    add("zeta", {{"z", {"missing"}}});
    enable("other", "f1");
    enable("other", "f2");
    enable("zeta", "z");
    ModResolution r = resolve_mod_features(catalog());
    EXPECT_EQ(issues(r), (std::vector<std::string>{"other/f1 target:orrivane", "other/f2 target:orrivane",
                                                   "zeta/z plugin:missing"}));
    EXPECT_EQ(r.issues[0].message, "This feature does not support the selected stock ROM.");
    EXPECT_EQ(r.issues[2].message, "The executable does not provide this trusted plugin.");
    EXPECT_FALSE(r.ok);
}

TEST_F(ResolveTest, RequiredAssetsAreCheckedByTheirSha1) {
    const std::string good = "bank contents";
    const std::string good_sha1 = gba::sha1_hex(gba::sha1(good.data(), good.size()));
    quenlo_test::write_text(scratch_ / "good.bin", good);
    // The text has the same 13 bytes in length as the right one and differs only in the last
    // letter, so a size check alone could not tell them apart.
    quenlo_test::write_text(scratch_ / "wrong.bin", "bank contentz");
    ModPackage& pkg = add("a", {{"fa", {}}, {"off", {}}});
    pkg.assets.push_back({"fa", "bank", "Sound bank", good_sha1, static_cast<std::int64_t>(good.size()), {"bin"}, ""});
    // This asset asks for "png" but is later given good.bin and passes: the contents decide, not
    // the extension of the chosen file.
    pkg.assets.push_back({"fa", "art", "Art", good_sha1, static_cast<std::int64_t>(good.size()), {"png"}, "Pictures"});
    // The feature "off" is not enabled, so its asset may stay without a file and must not raise an
    // issue.
    pkg.assets.push_back({"off", "never", "Never", good_sha1, 1, {"bin"}, "x"});
    enable("a", "fa");
    struct Case {
        const char* what;
        std::string bank_path;
        std::string bank_message;  // empty: no issue for the bank
        bool reason_follows;       // the image check's own text ends the message
    } cases[] = {
        {"not chosen", "", "Required asset 'Sound bank' has not been selected. ", false},
        {"right file", scratch_ / "good.bin", "", false},
        {"wrong SHA-1", scratch_ / "wrong.bin", "Required asset 'Sound bank' is unavailable or invalid: Sound bank",
         true},
        {"missing file", scratch_ / "gone.bin", "Required asset 'Sound bank' is unavailable or invalid: Sound bank",
         true},
    };
    for (const Case& c : cases) {
        catalog().selection("a").assets["bank"] = c.bank_path;
        // The second asset is right in every row, which leaves the bank as the only possible
        // source of an issue.
        catalog().selection("a").assets["art"] = scratch_ / "good.bin";
        ModResolution r = resolve_mod_features(catalog());
        if (c.bank_message.empty()) {
            EXPECT_TRUE(r.ok) << c.what;
            EXPECT_TRUE(r.issues.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(r.issues.size(), 1u) << c.what;
        EXPECT_EQ(r.issues[0].key, "asset:bank");
        // A search that may only match at position 0 is a prefix test. The rest of the message
        // comes from the image check and is not fixed here; only the "not chosen" text is compared
        // in full below.
        EXPECT_EQ(r.issues[0].message.rfind(c.bank_message, 0), 0u) << c.what << ": " << r.issues[0].message;
        if (!c.reason_follows) {
            EXPECT_EQ(r.issues[0].message, c.bank_message) << c.what;
        }
    }
}

TEST(AssetPickerSpecTest, FilterTitleAndCopies) {
    ModAsset asset{"f", "bank", "Sound bank", std::string(40, 'a'), 99, {"bin", "raw"}, "p"};
    AssetPickerSpec spec = build_asset_picker_spec(asset);
    // The separator is built with an explicit length because a NUL inside a plain literal would
    // end the text there. The filter is a run of label and pattern pairs, each part closed by a
    // NUL and the whole list by one more. Every extension appears in lower and upper case, so
    // "bin" gives "*.bin;*.BIN".
    const std::string nul(1, '\0');
    const std::string expected_filter = "Sound bank (*.bin;*.BIN;*.raw;*.RAW)" + nul + "*.bin;*.BIN;*.raw;*.RAW" + nul +
                                        "All Files (*.*)" + nul + "*.*" + nul + nul;
    EXPECT_EQ(spec.filter, expected_filter);
    EXPECT_STREQ(spec.spec.dialog_title, "Select Sound bank");
    EXPECT_STREQ(spec.spec.label, "Sound bank");
    EXPECT_EQ(spec.spec.expected_size, 99u);
    EXPECT_TRUE(spec.spec.strict);
    EXPECT_FALSE(spec.spec.remember);
    EXPECT_EQ(spec.spec.expected_crc32, 0u);
    // The inner spec holds raw pointers into the strings of its owner. A copy must point to its
    // own strings, or changing the original's title would alter or invalidate the copy's.
    AssetPickerSpec copy = spec;
    spec.title = "changed";
    EXPECT_STREQ(copy.spec.dialog_title, "Select Sound bank");
    EXPECT_EQ(copy.spec.filter, copy.filter.c_str());

    // Without extensions the label keeps its empty brackets and the pattern is an empty string,
    // which is why two NULs stand side by side before "All Files".
    asset.extensions.clear();
    EXPECT_EQ(build_asset_picker_spec(asset).filter,
              "Sound bank ()" + nul + nul + "All Files (*.*)" + nul + "*.*" + nul + nul);
    // Control bytes of the manifest never reach the dialog's texts.
    asset.name = "Evil\n--title=x\x1B[2J";
    asset.extensions = {"b\tin"};
    AssetPickerSpec evil = build_asset_picker_spec(asset);
    // Only the newline and the escape byte are dropped; the printable characters around them stay
    // and close up.
    EXPECT_EQ(evil.title, "Select Evil--title=x[2J");
    // NUL is allowed because it separates the filter's parts. The cast keeps bytes above 0x7F from
    // counting as negative where char is signed.
    for (char c : evil.filter) EXPECT_TRUE(c == '\0' || static_cast<unsigned char>(c) >= 0x20);
}
