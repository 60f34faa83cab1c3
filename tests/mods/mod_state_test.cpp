// Loading the catalog for a target and committing the choice: the launch
// checks in their order, state.toml as tomllib reads it, the session data
// and the option values read back from the file.
#include "mods/state/mod_state.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "gba/digest/sha1.h"
#include "mods/cheats/codebreaker.h"
#include "mods/launcher_ops/launcher_mod_ops.h"
#include "mods/session/mod_session.h"
#include "mods_support.h"
#include "python_oracle.h"

using namespace mods_test;
namespace fs = std::filesystem;

namespace {

// A package with a cheat feature, an option feature on by default and an
// integer option of range 1..4.
std::string full_manifest(const std::string& sha1 = kSha1) {
    // The features differ on purpose: "lives" has no default_enabled line and has to be switched
    // on, while "look" is on without a choice and owns the option. The sha1 parameter lets a test
    // aim the target at a ROM it writes itself. The text ends with a newline, so callers can
    // append another table such as [[plugin]] straight after it.
    return "format_version = 1\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
           "[[target]]\ngame_id = \"" +
           std::string(kGame) + "\"\nrom_sha1 = \"" + sha1 +
           "\"\n"
           "[[feature]]\nid = \"lives\"\nname = \"Lives\"\n"
           "[[feature]]\nid = \"look\"\nname = \"Look\"\ndefault_enabled = true\n"
           "[[option]]\nfeature = \"look\"\nid = \"scale\"\nlabel = \"Scale\"\ntype = \"integer\"\n"
           "default = 2\nmin = 1\nmax = 4\nstep = 1\n"
           "[[cheat]]\nfeature = \"lives\"\nformat = \"codebreaker\"\ncodes = [\"83001000 BEEF\"]\n";
}

class ModStateTest : public CatalogTest {
protected:
    std::string state_path() { return (root() / "state.toml").string(); }
    bool load(const std::string& sha1 = kSha1, std::string* error = nullptr) {
        return load_mod_state(root(), kGame, sha1, error);
    }
    std::string state_text() { return quenlo_test::read_text(state_path()).value_or("<none>"); }
};

// What tomllib makes of state.toml: one line per entry.
constexpr const char* kTomlDump = R"(import sys, tomllib
with open(sys.argv[1], "rb") as f:
    d = tomllib.load(f)
print("format", d["format_version"])
for p in d.get("package", []): print("package", p["id"], p["version"])
for f in d.get("feature", []):
    print("feature", f["package_id"], f["id"], f.get("enabled", "-"), sorted(f.get("values", {}).items()))
for a in d.get("asset", []): print("asset", a["package_id"], a["id"], a["path"])
)";

}  // namespace

// A valid hash is exactly 40 lowercase hex digits. The rows break one rule each: no game id,
// uppercase digits, 39 digits, 41 digits, and a "g" among 40 characters.
TEST_F(ModStateTest, TargetIdentityIsCheckedBeforeAnything) {
    const struct {
        const char* game;
        std::string sha1;
    } cases[] = {
        {"", kSha1},
        {kGame, "0123456789ABCDEF0123456789abcdef01234567"},
        {kGame, std::string(kSha1).substr(0, 39)},
        {kGame, std::string(kSha1) + "0"},
        {kGame, "0123456789abcdeg0123456789abcdef01234567"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(load_mod_state(root(), c.game, c.sha1, &error)) << c.sha1;
        EXPECT_EQ(error, "invalid GBA mod target identity") << c.sha1;
        // SetUp leaves mods_enabled true, so false after the first row shows that the refused load
        // itself switched it off.
        EXPECT_FALSE(catalog().mods_enabled);
        EXPECT_FALSE(fs::exists(root() / "packages")) << "no scan after a bad identity";
    }
}

// With mods off a commit counts as a success with nothing to do. The ROM path names a file that
// does not exist and still causes no error, so it is not checked in this state, and a null path
// through gba_mod_commit gives 1 as well.
TEST_F(ModStateTest, WithoutALoadedCatalogTheCommitWritesNothing) {
    catalog().mods_enabled = false;
    std::string error = "untouched";
    EXPECT_TRUE(write_mod_state(scratch_ / "missing.gba", true, &error));
    EXPECT_EQ(error, "untouched");
    EXPECT_FALSE(fs::exists(state_path()));
    EXPECT_EQ(gba_mod_commit(nullptr), 1);
}

TEST_F(ModStateTest, CommitWritesStateTheSessionDataAndItReadsBack) {
    install_by_hand("demo", "1.0.0", full_manifest());
    ASSERT_TRUE(load()) << catalog().last_error;
    EXPECT_TRUE(catalog().mods_enabled);
    ASSERT_EQ(mod_ops_set_feature_enabled(nullptr, "demo", "lives", 1), 1) << catalog().last_error;
    // The value goes straight into the catalog, past the launcher operations. "look" gets an entry
    // in the selections this way without anybody having chosen to enable or disable it.
    catalog().selection("demo").features["look"].values["scale"] = "3";
    std::string error;
    ASSERT_TRUE(commit_mod_state({}, &error)) << error;

    // The one list the session applies is the catalog's.
    ASSERT_EQ(gba_mod_active_cheat_count(), 1u);
    // Addresses are compared, not contents: the session and the catalog must share one list,
    // because a copy could go stale after a later commit.
    EXPECT_EQ(&mod_active_cheats(), &catalog().active_cheats);
    EXPECT_EQ(gba_mod_active_cheat_names(), std::vector<std::string>{"demo/lives"});
    EXPECT_EQ(catalog().session_option_values["demo"]["look"]["scale"], "3");

    const std::string first = state_text();
    // The whole file is compared, so order and blank lines count. "lives" was set explicitly and
    // gets an enabled line; "look" only follows its default and gets none, which keeps it open to
    // a changed default. The integer option is stored as a quoted string.
    EXPECT_EQ(first,
              "format_version = 1\n\n[[package]]\nid = \"demo\"\nversion = \"1.0.0\"\n\n"
              "[[feature]]\npackage_id = \"demo\"\nid = \"lives\"\nenabled = true\n\n"
              "[[feature]]\npackage_id = \"demo\"\nid = \"look\"\n\n[feature.values]\nscale = \"3\"\n");
    // An independent parser must see the same data. The "-" stands for the absent enabled key of
    // "look", and "True" shows that the key of "lives" is a TOML boolean, not a string.
    EXPECT_EQ(run_python(scratch_, kTomlDump, state_path()),
              "format 1\npackage demo 1.0.0\nfeature demo lives True []\n"
              "feature demo look - [('scale', '3')]\n");

    // A new load finds the same choice; a second write gives the same bytes.
    ASSERT_TRUE(load());
    EXPECT_TRUE(catalog().selections["demo"].features["lives"].enabled);
    EXPECT_TRUE(catalog().selections["demo"].features["lives"].explicit_choice);
    // The commit above had armed one cheat, so a count of 0 here means that the load emptied the
    // list, although the stored choice still has "lives" enabled.
    EXPECT_EQ(gba_mod_active_cheat_count(), 0u) << "cheats come only from a commit";
    ASSERT_TRUE(commit_mod_state({}, &error)) << error;
    EXPECT_EQ(state_text(), first);
    EXPECT_EQ(gba_mod_active_cheat_count(), 1u);
}

// A stored value that breaks the option's rules does not fail the load or the commit; the session
// gets the default 2 instead. Both ends of the range 1..4 are accepted, while 5 and 0 fall just
// outside it. "3.0" is refused although it equals a whole number, since the text has to be an
// integer.
TEST_F(ModStateTest, StoredOptionValuesAreValidatedLikeEnteredOnes) {
    install_by_hand("demo", "1.0.0", full_manifest());
    const struct {
        const char* stored;
        const char* session;
    } cases[] = {{"4", "4"}, {"1", "1"}, {"5", "2"}, {"0", "2"}, {"two", "2"}, {"", "2"}, {"3.0", "2"}, {"true", "2"}};
    for (const auto& c : cases) {
        // The feature block has no enabled key, so "look" stays on by default and its options
        // reach the session. The file also lacks format_version, and the load accepts that.
        quenlo_test::write_text(state_path(), std::string("[[feature]]\npackage_id = \"demo\"\nid = \"look\"\n"
                                                          "[feature.values]\nscale = \"") +
                                                  c.stored + "\"\n");
        ASSERT_TRUE(load()) << catalog().last_error;
        std::string error;
        ASSERT_TRUE(commit_mod_state({}, &error)) << error;
        EXPECT_EQ(catalog().session_option_values["demo"]["look"]["scale"], c.session) << c.stored;
    }
}

TEST_F(ModStateTest, LaunchChecksRunInOrderAndKeepTheOldFile) {
    const std::string rom = scratch_ / "game.gba";
    quenlo_test::write_text(rom, std::string(256, '\x2A'));
    // The target hash is computed from the same 256 bytes that go into game.gba, so this file is
    // the one ROM here that matches the manifest.
    const std::string rom_sha1 = gba::sha1_hex(gba::sha1(std::string(256, '\x2A').data(), 256));
    const std::string big = scratch_ / "big.gba";
    quenlo_test::write_text(big, "");
    // 0x10000001 is 256 MiB plus one byte. The file's hash would not match the target either, so
    // getting the size message shows that the size is tested before the hash.
    fs::resize_file(big, 0x10000001);  // sparse: nothing is read
    const std::string other = scratch_ / "other.gba";
    quenlo_test::write_text(other, std::string(256, '\x2B'));
    // No plug-in is registered under this id, so enabling "lives" creates a conflict on demand and
    // disabling it takes the conflict away.
    install_by_hand("demo", "1.0.0",
                    full_manifest(rom_sha1) + "[[plugin]]\nfeature = \"lives\"\nid = \"no.such.plugin\"\n");
    // A lone comment is valid TOML without any choice, and a commit would not write it, so it
    // serves as a marker that the file was left alone.
    quenlo_test::write_text(state_path(), "# the old choice\n");
    ASSERT_TRUE(load(rom_sha1)) << catalog().last_error;

    // The third row has two faults, a wrong ROM and an unresolved plug-in, and must report the
    // ROM, which fixes the order of the checks. The last row has an empty path: the ROM checks are
    // skipped but the conflicts still stop the commit.
    const struct {
        std::string rom;
        bool claim_missing_plugin;
        std::string message;
    } cases[] = {
        {scratch_ / "absent.gba", false, "cannot open " + (scratch_ / "absent.gba")},
        {big, false, "cartridge image is too large"},
        {other, true, "The selected ROM does not match this mod catalog target."},
        {rom, true, "Resolve the highlighted mod conflicts before Play."},
        {"", true, "Resolve the highlighted mod conflicts before Play."},
    };
    for (const auto& c : cases) {
        // Setting the feature succeeds even though its plug-in is missing; the conflict is raised
        // by the commit, not by the choice.
        ASSERT_EQ(mod_ops_set_feature_enabled(nullptr, "demo", "lives", c.claim_missing_plugin ? 1 : 0), 1);
        std::string error;
        EXPECT_FALSE(commit_mod_state(c.rom, &error)) << c.rom;
        EXPECT_EQ(error, c.message) << c.rom;
        EXPECT_EQ(catalog().last_error, c.message) << c.rom;
        EXPECT_EQ(gba_mod_active_cheat_count(), 0u) << c.rom;
        EXPECT_EQ(state_text(), "# the old choice\n") << c.rom;
    }
    // Through the launcher's commit slot the same refusal lands in last_error.
    EXPECT_EQ(gba_mod_launcher_ops()->commit(nullptr, other.c_str()), 0);
    EXPECT_EQ(std::string(mod_ops_last_error(nullptr)), "The selected ROM does not match this mod catalog target.");
    // With "lives" off and the matching ROM both obstacles are gone, so the same slot now returns
    // 1 and replaces the marker text.
    ASSERT_EQ(mod_ops_set_feature_enabled(nullptr, "demo", "lives", 0), 1);
    EXPECT_EQ(gba_mod_launcher_ops()->commit(nullptr, rom.c_str()), 1) << catalog().last_error;
    EXPECT_NE(state_text(), "# the old choice\n");
}

TEST_F(ModStateTest, LoadFailuresLeaveModsOff) {
    // A file in place of the package folder fails the scan.
    fs::create_directories(root());
    quenlo_test::write_text((root() / "packages").string(), "not a folder");
    std::string error;
    EXPECT_FALSE(load(kSha1, &error));
    EXPECT_EQ(error, "cannot scan mods directory: " + (root() / "packages").string() + " is not a folder");
    EXPECT_FALSE(catalog().mods_enabled);
    // The blocking file has to go first, or the next load would stop at the scan again and not get
    // as far as state.toml.
    fs::remove(root() / "packages");
    // state.toml that is a folder cannot be read.
    fs::create_directories(root() / "state.toml");
    EXPECT_FALSE(load(kSha1, &error));
    EXPECT_EQ(error, "cannot read mod state");
    EXPECT_EQ(catalog().last_error, "cannot read mod state");
    EXPECT_FALSE(catalog().mods_enabled);
    // The C entry point reports failure as 0 and accepts a null hash without crashing.
    EXPECT_EQ(gba_mod_load(root().c_str(), kGame, nullptr), 0);
}

TEST_F(ModStateTest, BuiltInAdaptiveViewFollowsTheCommittedChoice) {
    ASSERT_TRUE(register_adaptive_view_plugin());
    EXPECT_TRUE(register_adaptive_view_plugin()) << "registering the same callbacks again is harmless";
    install_by_hand("demo", "1.0.0",
                    full_manifest() + "[[plugin]]\nfeature = \"lives\"\nid = \"orrivane.adaptive-view\"\n");
    // The sequence on, off, on covers both directions of change. Each pass loads the file that the
    // pass before committed, so the new choice has to override a stored one.
    for (int enabled : {1, 0, 1}) {
        ASSERT_TRUE(load()) << catalog().last_error;
        ASSERT_EQ(mod_ops_set_feature_enabled(nullptr, "demo", "lives", enabled), 1);
        std::string error;
        ASSERT_TRUE(commit_mod_state({}, &error)) << error;
        // The flag is set to the opposite of the expected value, 0 before an enabled pass and 1
        // before a disabled one. Beginning the session must therefore write it in both cases, not
        // just switch it on.
        gba_mod_set_adaptive_view(1 - enabled);  // left over from an earlier session
        gba_mod_begin_session();
        EXPECT_EQ(gba_mod_adaptive_view(), enabled);
    }
}

// No folder exists for "gone", yet its package, feature and asset entries must survive a rewrite
// so that the choices are there if the package is installed again. The asset path holds escaped
// quotes and a "#" to show that the string is parsed and escaped again correctly.
TEST_F(ModStateTest, ChoicesOfPackagesNoLongerInstalledAreKept) {
    install_by_hand("demo", "1.0.0", full_manifest());
    const std::vector<std::string> blocks = {
        "[[package]]\nid = \"gone\"\nversion = \"2.0.0\"\n",
        "[[feature]]\npackage_id = \"gone\"\nid = \"x\"\nenabled = false\n\n[feature.values]\nlevel = \"7\"\n",
        "[[asset]]\npackage_id = \"gone\"\nid = \"rom\"\npath = \"a \\\"b\\\" #c\"\n"};
    std::string text = "format_version = 1\n";
    for (const std::string& block : blocks) text += "\n" + block;
    quenlo_test::write_text(state_path(), text);
    ASSERT_TRUE(load()) << catalog().last_error;
    std::string error;
    ASSERT_TRUE(commit_mod_state({}, &error)) << error;
    const std::string written = state_text();
    // Each block is searched for on its own, so its bytes must match while its position in the
    // file is free.
    for (const std::string& block : blocks) EXPECT_NE(written.find(block), std::string::npos) << block << written;
    // Being kept in the file is not being active: nothing of the absent package is handed to the
    // session.
    EXPECT_EQ(catalog().session_option_values.count("gone"), 0u);
    EXPECT_EQ(catalog().session_asset_paths.count("gone"), 0u);
}
