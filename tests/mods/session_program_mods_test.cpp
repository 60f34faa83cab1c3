// A package made by Python's zipfile, installed, its cheat feature chosen and
// committed here; the next headless session of the real program loads that
// choice by itself and its RAM shows the cheat's writes, also after a state
// saved in that session is loaded back.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/session_program_support.h"
#include "mods/install/mod_install.h"
#include "mods/launcher_ops/launcher_mod_ops.h"
#include "mods/session/mod_session.h"
#include "mods/state/mod_state.h"
#include "mods_support.h"

using namespace session_test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kCart = "session_save_absent.gba";
constexpr const char* kGameId = "orrivane-us";  // this program's game id

std::string cheat_manifest(const std::string& rom_sha1) {
    return "format_version = 1\nid = \"demo\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
           "[[target]]\ngame_id = \"" +
           std::string(kGameId) + "\"\nrom_sha1 = \"" + rom_sha1 +
           "\"\n"
           "[[feature]]\nid = \"lives\"\nname = \"Lives\"\n"
           "[[cheat]]\nfeature = \"lives\"\nformat = \"codebreaker\"\n"
           "codes = [\"83001000 BEEF\", \"33001006 00AB\"]\n";
}

class SessionModsTest : public ::testing::Test {
protected:
    void TearDown() override { ModCatalog::instance().reset(); }

    ProgramRun run(const std::vector<std::string>& extra, std::vector<std::string> env = {}) {
        std::vector<std::string> args = {"--no-launcher",
                                         "--bios",
                                         fixture("test_bios.bin"),
                                         "--bios-sha1",
                                         sha1_of(fixture("test_bios.bin")),
                                         "--rom",
                                         fixture(kCart),
                                         "--rom-sha1",
                                         sha1_of(fixture(kCart)),
                                         "--save",
                                         (dir_.path() / "probe.sav").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        env.push_back("CORVANTEL_IWRAM_DUMP=iw.bin");
        return dir_.run(args, env);
    }
    // The halfword and the byte the cheat writes, from the session's IWRAM dump.
    std::pair<std::uint32_t, std::uint32_t> cheat_cells() {
        const std::string iwram = read_text(dir_.path() / "iw.bin");
        if (iwram.size() != 32768u) {
            ADD_FAILURE() << "no IWRAM dump";
            return {0, 0};
        }
        return {dump_word(iwram, 0x1000) & 0xFFFF, dump_word(iwram, 0x1004) >> 16 & 0xFF};
    }

    WorkDir dir_;
};

}  // namespace

TEST_F(SessionModsTest, CommittedCheatReachesTheNextSessionAndItsState) {
    const fs::path mods = dir_.path() / "mods";
    const std::string rom_sha1 = sha1_of(fixture(kCart));
    std::string error;
    ASSERT_TRUE(load_mod_state(mods, kGameId, rom_sha1, &error)) << error;
    const std::string manifest = (dir_.path() / "manifest.toml").string();
    quenlo_test::write_text(manifest, cheat_manifest(rom_sha1));
    const std::string package = (dir_.path() / "demo.gbamod").string();
    mods_test::run_python({"package", package, manifest});
    ASSERT_EQ(install_mod_archive(nullptr, package.c_str()), 1) << ModCatalog::instance().last_error;

    // Installed but not chosen: the session runs without the cheat.
    ASSERT_EQ(mod_ops_commit(nullptr, fixture(kCart).c_str()), 1) << ModCatalog::instance().last_error;
    ProgramRun r = run({"--frames", "2"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("mod cheats ENABLED"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("mods unavailable"), std::string::npos) << r.err;
    EXPECT_NE(cheat_cells().first, 0xBEEFu);
    r = run({"--frames", "1"}, {"CORVANTEL_DIAGNOSTICS=1"});
    EXPECT_EQ(r.err.find("replay capture disabled"), std::string::npos) << r.err;

    ASSERT_EQ(mod_ops_set_feature_enabled(nullptr, "demo", "lives", 1), 1);
    ASSERT_EQ(mod_ops_commit(nullptr, fixture(kCart).c_str()), 1) << ModCatalog::instance().last_error;
    const std::string toml = (mods / "state.toml").string();
    quenlo_test::write_text((dir_.path() / "dump.py").string(),
                            "import sys, tomllib\n"
                            "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
                            "print([(f['package_id'], f['id'], f.get('enabled')) for f in d['feature']])\n");
    corvantel::platform::ProgramRun parsed =
        corvantel::platform::run_program({"python3", (dir_.path() / "dump.py").string(), toml});
    EXPECT_EQ(parsed.output, "[('demo', 'lives', True)]\n") << parsed.errors;

    r = run({"--frames", "2", "--dump-state", "cheat.state"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("mod cheats ENABLED count=1: demo/lives"), std::string::npos) << r.err;
    EXPECT_EQ(cheat_cells(), std::make_pair(0xBEEFu, 0xABu));
    ASSERT_TRUE(fs::exists(dir_.path() / "cheat.state"));
    // A recording of a session with cheats would not replay without them.
    r = run({"--frames", "1"}, {"CORVANTEL_DIAGNOSTICS=1"});
    EXPECT_NE(r.err.find("[corvantel:diagnostics] replay capture disabled while mod cheats are enabled\n"),
              std::string::npos)
        << r.err;

    // The state made with the cheat loads back into a session that has it.
    fs::remove(dir_.path() / "iw.bin");
    r = run({"--frames", "1", "--load-state", "cheat.state"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("mod cheats ENABLED count=1"), std::string::npos) << r.err;
    EXPECT_EQ(cheat_cells(), std::make_pair(0xBEEFu, 0xABu));

    // A choice that no longer resolves (its feature now claims a plug-in this
    // program lacks) ends the start-up before the machine is built.
    const fs::path installed = mods / "packages" / "demo" / "1.0.0" / "manifest.toml";
    quenlo_test::write_text(installed.string(),
                            cheat_manifest(rom_sha1) + "[[plugin]]\nfeature = \"lives\"\nid = \"no.such.plugin\"\n");
    const std::string kept = read_text(toml);
    r = run({"--frames", "1"});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("[corvantel:runtime] cannot launch with selected mods: Resolve the highlighted mod conflicts "
                         "before Play."),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_text(toml), kept);
}

namespace {

std::string view_manifest(const std::string& id, const std::string& rom_sha1, const std::string& plugins) {
    return "format_version = 1\nid = \"" + id +
           "\"\nversion = \"1.0.0\"\nname = \"View\"\n"
           "[[target]]\ngame_id = \"" +
           std::string(kGameId) + "\"\nrom_sha1 = \"" + rom_sha1 +
           "\"\n"
           "[[feature]]\nid = \"wide\"\nname = \"Wide\"\n"
           "[[cheat]]\nfeature = \"wide\"\nformat = \"codebreaker\"\ncodes = [\"83001000 BEEF\"]\n" +
           plugins;
}

}  // namespace

// This game's wider views come from its adaptive-view mod: a width asked
// for without a kind of view is the mod's to decide, an explicit fixed view
// is the game's own. Through the real program, with packages made here.
TEST_F(SessionModsTest, AViewNotChosenOnTheCommandLineFollowsTheAdaptiveViewMod) {
    const fs::path mods = dir_.path() / "mods";
    const std::string rom_sha1 = sha1_of(fixture(kCart));
    std::string error;
    ASSERT_TRUE(load_mod_state(mods, kGameId, rom_sha1, &error)) << error;
    const std::string claim = "[[plugin]]\nfeature = \"wide\"\nid = \"orrivane.adaptive-view\"\n";
    struct Package {
        const char* id;
        std::string plugins;
    };
    // The program provides the plug-in; so must this process, which commits the choices.
    ASSERT_TRUE(register_adaptive_view_plugin());
    const Package packages[] = {{"adaptive", claim}, {"plain", ""}, {"twice", claim}};
    for (const Package& p : packages) {
        const std::string manifest = (dir_.path() / (std::string(p.id) + ".toml")).string();
        quenlo_test::write_text(manifest, view_manifest(p.id, rom_sha1, p.plugins));
        const std::string package = (dir_.path() / (std::string(p.id) + ".gbamod")).string();
        mods_test::run_python({"package", package, manifest});
        ASSERT_EQ(install_mod_archive(nullptr, package.c_str()), 1) << p.id << ModCatalog::instance().last_error;
    }
    const std::string mod_hint = "; disable the game's view mod for the faithful view\n";
    const std::string own_hint = "; set --view-width 240 for the faithful view\n";
    struct Case {
        const char* what;
        const char* enabled;  // the package whose feature is on, or null
        std::vector<std::string> args;
        unsigned width;
        std::string hint;  // the extended-view line's ending, empty when the view is native
        bool resize_request;
    };
    const Case cases[] = {
        {"no view mod: the faithful view", nullptr, {"--view-width", "288"}, 240, "", false},
        {"the adaptive view mod: its view", "adaptive", {"--view-width", "288"}, 288, mod_hint, true},
        {"a mod without the adaptive view", "plain", {"--view-width", "288"}, 240, "", false},
        {"another package's claim", "twice", {"--view-width", "288"}, 288, mod_hint, true},
        {"an explicit fixed view", nullptr, {"--view-width", "288", "--no-resize-view"}, 288, own_hint, false},
        {"an explicit fixed view beside the mod",
         "adaptive",
         {"--view-width", "288", "--no-resize-view"},
         288,
         own_hint,
         false},
    };
    for (const Case& c : cases) {
        for (const Package& p : packages)
            ASSERT_EQ(mod_ops_set_feature_enabled(nullptr, p.id, "wide", c.enabled && p.id == std::string(c.enabled)),
                      1)
                << c.what;
        ASSERT_EQ(mod_ops_commit(nullptr, fixture(kCart).c_str()), 1) << c.what << ModCatalog::instance().last_error;
        std::vector<std::string> args = {"--frames", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProgramRun r = run(args);
        ASSERT_EQ(r.code, 0) << c.what << "\n" << r.err;
        EXPECT_NE(r.out.find(" view_width=" + std::to_string(c.width) + " "), std::string::npos) << c.what << r.out;
        const std::size_t on = r.err.find("[corvantel:runtime] extended view ON: requested=288x160 effective=");
        EXPECT_EQ(on != std::string::npos, !c.hint.empty()) << c.what << "\n" << r.err;
        if (on != std::string::npos) {
            EXPECT_EQ(r.err.substr(r.err.find(';', on), c.hint.size()), c.hint) << c.what;
        }
        // The mod's adaptive view asks for the resize-driven view, which a headless run cannot give.
        EXPECT_EQ(r.err.find("[corvantel:runtime] resize-driven request: ") != std::string::npos, c.resize_request)
            << c.what << "\n"
            << r.err;
    }

    // A feature that claims the adaptive view twice is a conflict the start names once.
    ASSERT_EQ(mod_ops_set_feature_enabled(nullptr, "adaptive", "wide", 0), 1);
    ASSERT_EQ(mod_ops_set_feature_enabled(nullptr, "twice", "wide", 1), 1);
    ASSERT_EQ(mod_ops_commit(nullptr, fixture(kCart).c_str()), 1) << ModCatalog::instance().last_error;
    const fs::path twice = mods / "packages" / "twice" / "1.0.0" / "manifest.toml";
    quenlo_test::write_text(twice.string(), view_manifest("twice", rom_sha1, claim + claim));
    const ProgramRun r = run({"--frames", "1", "--view-width", "288"});
    EXPECT_EQ(r.code, 1) << r.err;
    const std::string line =
        "[corvantel:runtime] cannot launch with selected mods: Resolve the highlighted mod conflicts before Play.\n";
    EXPECT_EQ(r.err.find(line), r.err.rfind(line)) << r.err;
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
}
