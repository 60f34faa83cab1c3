/*
 * Checks how a SessionConfig is put together from its layers: built-in defaults, the game's own
 * RunOptions, a TOML file and the command line, plus the environment switches that are applied by
 * separate calls. The switch tests feed those calls from a map reached through g_fake_env, so a
 * fixture must have set that pointer first. The build tests work in a scratch directory, since the
 * default config path is relative. Many cases build an expected record from the defaults and
 * compare whole records, which also catches a write to a field that should have stayed alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "argv_fixture.h"
#include "host/config/run_options.h"
#include "host/config/session_config.h"
#include "support/scratch_dir.h"

namespace {

using corvantel::RunOptions;
using corvantel::SessionConfig;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

TEST(SessionConfigTest, DefaultsAreTheBuiltInValues) {
    const SessionConfig c;
    EXPECT_EQ(c.config_path, "game.toml");
    EXPECT_EQ(c.short_name, "");
    EXPECT_EQ(c.bios_path, "");
    // SHA-1 of the retail console BIOS dump, 40 lower-case digits.
    EXPECT_EQ(c.bios_sha1, "300c20df6731a33952ded8c436f7f186d25d3492");
    EXPECT_EQ(c.bios_crc32, 0u);
    EXPECT_EQ(c.rom_path, "");
    EXPECT_EQ(c.rom_sha1, "");
    EXPECT_EQ(c.rom_crc32, 0u);
    EXPECT_EQ(c.save_path, "");
    EXPECT_EQ(c.state_dir, "");
    EXPECT_EQ(c.save_type_set, 0);
    EXPECT_EQ(c.save_size, 0u);
    EXPECT_EQ(c.steps, 16);
    EXPECT_EQ(c.frames, -1);
    EXPECT_EQ(c.scale, 3);
    EXPECT_EQ(c.tcp_port, 0);
    // OR-ing the flags gives 0 only if each of them is 0, so one check covers six fields. When it
    // fails, the printed value does not tell which flag was set.
    EXPECT_EQ(c.steps_set | c.frames_set | c.window_set | c.quiet | c.window | c.uncapped, 0);
    // Joined strings are empty only when every part is empty, the same trick as the OR of the
    // flags above.
    EXPECT_EQ(
        c.dump_bmp_path + c.dump_png_path + c.load_state_path + c.replay_diagnostic_path + c.dump_state_path + c.screen,
        "");
    EXPECT_EQ(c.fullscreen, 0);
    EXPECT_EQ(c.volume, 100);
    EXPECT_EQ(c.linear_filter | c.sharp_filter | c.affine_filter | c.internal_resolution_set, 0);
    EXPECT_EQ(c.internal_resolution, 1);
    EXPECT_FLOAT_EQ(c.gyro_sensitivity, 0.25f);
    EXPECT_EQ(c.audio_shadow | c.bios_hle | c.bios_hle_keep_intro, 0);
    EXPECT_EQ(c.bios_skip_intro, -1);
    EXPECT_EQ(c.view_width, 240);
    EXPECT_EQ(c.resize_view | c.resize_view_set | c.touch_emulation | c.view_density, 0);
    EXPECT_FLOAT_EQ(c.view_zoom, 1.0f);
    EXPECT_EQ(c.tcp_observe_port, 0);
}

// The identity step writes only what the options really hold. A value-initialised record and one
// with empty texts both have to leave the config equal to the defaults, so an empty title cannot
// wipe an existing name.
TEST(SessionConfigTest, RunOptionsIdentityFillsOnlyWhatItCarries) {
    RunOptions o{};
    SessionConfig c;
    corvantel::apply_run_options_identity(c, o);
    EXPECT_TRUE(c == SessionConfig{});

    o.title = "";
    o.rom_sha1 = "";
    corvantel::apply_run_options_identity(c, o);
    EXPECT_TRUE(c == SessionConfig{});

    o.title = "Orrivane";
    // Given in upper case and expected back in lower case: the identity step folds the digest, so
    // later layers and comparisons see one spelling.
    o.rom_sha1 = "A9993E364706816ABA3E25717850C26C9CD0D89D";
    o.rom_crc32 = 0x352441C2;
    corvantel::apply_run_options_identity(c, o);
    SessionConfig expected;
    expected.short_name = "Orrivane";
    expected.rom_sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    expected.rom_crc32 = 0x352441C2;
    EXPECT_TRUE(c == expected);
}

// A fake environment for the switch tables.
std::map<std::string, std::string>* g_fake_env = nullptr;
// Behaves like getenv: null for an absent name, otherwise a pointer into the map's own string,
// which holds only until that entry changes. A plain function carries no state, hence the global
// pointer, and calling this outside a fixture's SetUp and TearDown would dereference null.
const char* fake_lookup(const char* name) {
    auto it = g_fake_env->find(name);
    return it == g_fake_env->end() ? nullptr : it->second.c_str();
}

// Lends its own map to fake_lookup for the length of one test. TearDown clears the pointer before
// the map is destroyed, so it is never left dangling between tests.
class EnvironmentSwitchTest : public ::testing::Test {
protected:
    void SetUp() override { g_fake_env = &env_; }
    void TearDown() override { g_fake_env = nullptr; }
    std::map<std::string, std::string> env_;
};

struct OnOffSwitch {
    const char* variable;
    // A pointer to member lets one loop set, change and check a different byte for each table row
    // through c.*s.field.
    std::uint8_t SessionConfig::*field;
    bool bios;  // applied with the BIOS switches rather than the view ones
};

// Set to a non-empty value not beginning with '0': on; empty or '0...': off,
// even over a command-line on; unset: the field keeps its value.
TEST_F(EnvironmentSwitchTest, OnOffSwitchesAssignBothDirections) {
    const OnOffSwitch switches[] = {
        {"CORVANTEL_BIOS_HLE", &SessionConfig::bios_hle, true},
        {"CORVANTEL_BIOS_HLE_KEEP_INTRO", &SessionConfig::bios_hle_keep_intro, true},
        {"CORVANTEL_TOUCH_EMULATION", &SessionConfig::touch_emulation, false},
        {"CORVANTEL_VIEW_DENSITY", &SessionConfig::view_density, false},
        {"CORVANTEL_RESIZE_VIEW", &SessionConfig::resize_view, false},
    };
    struct Value {
        // nullopt leaves the variable out of the map, which is not the same as an empty text:
        // unset keeps the field, empty turns it off.
        std::optional<std::string> text;
        // The result wanted when the field starts at 0 and when it starts at 1. Only the unset row
        // has two different results, 0 and 1, because there the start value survives.
        std::uint8_t from_off, from_on;
    };
    const Value values[] = {
        {std::nullopt, 0, 1}, {"1", 1, 1}, {"yes", 1, 1}, {"10", 1, 1},
        {"", 0, 0},           {"0", 0, 0}, {"00", 0, 0},  {"0x1", 0, 0},
    };
    // Its adaptive_view_mod is not set, so CORVANTEL_RESIZE_VIEW is honoured like the other view
    // switches in the table.
    RunOptions no_view_mod{};
    for (const OnOffSwitch& s : switches) {
        for (const Value& v : values) {
            for (std::uint8_t start : {std::uint8_t{0}, std::uint8_t{1}}) {
                env_.clear();
                if (v.text) env_[s.variable] = *v.text;
                SessionConfig c;
                c.*s.field = start;
                // Copied after the start value is written, so the two records differ at most in
                // the field under test and the comparison covers all the others.
                SessionConfig expected = c;
                expected.*s.field = start ? v.from_on : v.from_off;
                if (s.bios) corvantel::apply_bios_environment(c, fake_lookup);
                else corvantel::apply_view_environment(c, no_view_mod, fake_lookup);
                // The unary plus promotes the byte to int; without it the stream would print start
                // as a raw character.
                EXPECT_TRUE(c == expected) << s.variable << "=" << v.text.value_or("(unset)") << " from " << +start;
            }
        }
    }
}

// This field has three states: -1 means nobody has chosen, 0 and 1 are explicit choices. An unset
// variable must keep -1, while an empty one is a choice of 0.
TEST_F(EnvironmentSwitchTest, SkipIntroTakesOneOrZeroOverTheCommandLine) {
    const std::pair<std::optional<std::string>, std::int32_t> cases[] = {
        {std::nullopt, -1}, {"1", 1}, {"", 0}, {"0", 0}, {"on", 1}};
    for (const auto& [text, expected] : cases) {
        env_.clear();
        if (text) env_["CORVANTEL_BIOS_SKIP_INTRO"] = *text;
        SessionConfig c;
        corvantel::apply_bios_environment(c, fake_lookup);
        EXPECT_EQ(c.bios_skip_intro, expected) << text.value_or("(unset)");
    }
    env_ = {{"CORVANTEL_BIOS_SKIP_INTRO", "0"}};
    SessionConfig c;
    c.bios_skip_intro = 1;  // "--bios-skip-intro"
    corvantel::apply_bios_environment(c, fake_lookup);
    EXPECT_EQ(c.bios_skip_intro, 0);
}

// The same config goes through both calls. Staying 0 after the first shows that adaptive_view_mod
// holds the switch back, and turning 1 after the second shows that the variable was readable all
// along.
TEST_F(EnvironmentSwitchTest, ResizeViewIsLeftToTheViewModWhenTheGameHasOne) {
    env_ = {{"CORVANTEL_RESIZE_VIEW", "1"}};
    RunOptions game{};
    game.adaptive_view_mod = 1;  // as this game's options have it
    SessionConfig c;
    corvantel::apply_view_environment(c, game, fake_lookup);
    EXPECT_EQ(c.resize_view, 0);
    RunOptions plain{};
    corvantel::apply_view_environment(c, plain, fake_lookup);
    EXPECT_EQ(c.resize_view, 1);
}

// A number is read from its leading digits, so 4000abc gives 4000 and 1.5x gives 1.5. Text without
// a number, or a number outside the range, leaves the field as it was.
TEST_F(EnvironmentSwitchTest, NumberSwitchesAreTakenOnlyInRange) {
    struct Case {
        const char* text;
        std::int32_t port;
    };
    for (const Case& t : {Case{"1", 1}, Case{"65535", 65535}, Case{"0", 7}, Case{"65536", 7}, Case{"-5", 7},
                          Case{"4000abc", 4000}, Case{"abc", 7}, Case{"", 7}}) {
        env_ = {{"CORVANTEL_TCP_OBSERVE", t.text}};
        SessionConfig c;
        // 7 is neither the default 0 nor a result of any accepted case, so a refused value is seen
        // to keep the old port and not to reset it.
        c.tcp_observe_port = 7;
        corvantel::apply_view_environment(c, RunOptions{}, fake_lookup);
        EXPECT_EQ(c.tcp_observe_port, t.port) << t.text;
    }
    struct Zoom {
        const char* text;
        float zoom;
    };
    // Both ends, 0.25 and 4.0, are accepted; 0.2 and 4.01 fall just outside and leave the default
    // of 1.0.
    for (const Zoom& t : {Zoom{"0.25", 0.25f}, Zoom{"4.0", 4.0f}, Zoom{"2.5", 2.5f}, Zoom{"0.2", 1.0f},
                          Zoom{"4.01", 1.0f}, Zoom{"abc", 1.0f}, Zoom{"1.5x", 1.5f}}) {
        env_ = {{"CORVANTEL_VIEW_ZOOM", t.text}};
        SessionConfig c;
        corvantel::apply_view_environment(c, RunOptions{}, fake_lookup);
        EXPECT_FLOAT_EQ(c.view_zoom, t.zoom) << t.text;
    }
}

// Sets a process variable for one test and puts the old state back.
class ScopedEnv {
public:
    // The old value is copied into a string before the change, because setenv or unsetenv may
    // invalidate the pointer that getenv returned. A null value means unset the variable for this
    // scope.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    // An empty old_ means the variable did not exist before, so it is removed again; an old value
    // that was an empty string is put back as such.
    ~ScopedEnv() {
        if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
        else ::unsetenv(name_.c_str());
    }

private:
    std::string name_;
    std::optional<std::string> old_;
};

// Without a lookup argument the calls read the real process environment. Each block has its own
// guard, so one variable's change is undone before the next block starts.
TEST(EnvironmentProcessTest, DefaultLookupReadsTheProcessEnvironment) {
    {
        ScopedEnv env("CORVANTEL_TOUCH_EMULATION", "0");
        SessionConfig c;
        c.touch_emulation = 1;  // "--touch-emulation"
        corvantel::apply_view_environment(c, RunOptions{});
        EXPECT_EQ(c.touch_emulation, 0);
    }
    {
        ScopedEnv env("CORVANTEL_BIOS_HLE", "");
        SessionConfig c;
        c.bios_hle = 1;  // "--bios-hle"
        corvantel::apply_bios_environment(c);
        EXPECT_EQ(c.bios_hle, 0);
    }
    {
        ScopedEnv env("CORVANTEL_BIOS_HLE", nullptr);
        SessionConfig c;
        c.bios_hle = 1;
        corvantel::apply_bios_environment(c);
        EXPECT_EQ(c.bios_hle, 1);
    }
}

using host_test::Argv;

// Runs with the working directory inside a scratch folder.
class BuildConfigTest : public ::testing::Test {
protected:
    // Both members are built before the body changes directory. The destructor body runs before
    // members are destroyed, so the process has left the scratch folder by the time dir_ goes
    // away.
    BuildConfigTest() : old_cwd_(std::filesystem::current_path()) { std::filesystem::current_path(dir_.str()); }
    ~BuildConfigTest() override { std::filesystem::current_path(old_cwd_); }
    ScratchDir dir_;
    std::filesystem::path old_cwd_;
};

TEST_F(BuildConfigTest, NoTomlAndNoArgumentsGiveDefaultsPlusIdentity) {
    RunOptions o{};
    o.title = "Orrivane";
    o.rom_sha1 = "A9993E364706816ABA3E25717850C26C9CD0D89D";
    o.rom_crc32 = 0x352441C2;
    Argv a({});
    SessionConfig c;
    c.volume = 3;  // whatever the record held is replaced
    const auto r = corvantel::build_session_config(a.argc(), a.argv(), o, c);
    ASSERT_TRUE(r.ok) << r.error;
    // The default game.toml is missing here and that is no news. Only a file named on the command
    // line gives a notice when it is absent.
    EXPECT_EQ(r.notice, "");
    SessionConfig expected;
    expected.short_name = "Orrivane";
    expected.rom_sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    expected.rom_crc32 = 0x352441C2;
    EXPECT_TRUE(c == expected);
}

// Each layer overrides just the values it names: run options first, then TOML, then the command
// line. view_width goes from 288 to 480, while screen stays at the TOML's value because no
// argument mentions it.
TEST_F(BuildConfigTest, LayersOverrideInOrder) {
    write_text(dir_ / "game.toml",
               "[game]\nshort_name = \"abc\"\n[rom]\nsha1 = \"F7C3BC1D808E04732ADF679965CCC34CA7AE3441\"\n"
               "crc32 = \"CBF43926\"\npath = \"roms/a.gba\"\n[video]\nview_width = 288\nscreen = \"gba\"\n");
    RunOptions o{};
    o.title = "Orrivane";
    o.rom_sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    Argv a({"--view-width", "480", "--rom", "cli.gba"});
    SessionConfig c;
    const auto r = corvantel::build_session_config(a.argc(), a.argv(), o, c);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c.short_name, "abc");                                     // TOML over run options
    EXPECT_EQ(c.rom_sha1, "f7c3bc1d808e04732adf679965ccc34ca7ae3441");  // TOML, lower-cased
    // The TOML text has no 0x prefix and is read as hexadecimal.
    EXPECT_EQ(c.rom_crc32, 0xCBF43926u);
    EXPECT_EQ(c.rom_path, "cli.gba");  // command line over TOML
    EXPECT_EQ(c.view_width, 480);
    EXPECT_EQ(c.screen, "gba");
}

TEST_F(BuildConfigTest, BarePositionalPathNamesTheToml) {
    write_text(dir_ / "other.toml", "[save]\ntype = \"eeprom\"\n");
    // The first game.toml is the value of --rom and is consumed with it, whatever its ending; only
    // other.toml is left as a positional argument.
    Argv a({"--rom", "game.toml", "other.toml"});
    SessionConfig c;
    const auto r = corvantel::build_session_config(a.argc(), a.argv(), RunOptions{}, c);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(c.config_path, "other.toml");
    EXPECT_EQ(c.save_type, 4u);
    EXPECT_EQ(c.rom_path, "game.toml");
}

// The run goes on without the file: the result is ok, the notice names the path, and --quiet from
// the same command line is still applied.
TEST_F(BuildConfigTest, MissingNamedTomlIsANoticeNotAFailure) {
    Argv a({"--config", "absent.toml", "--quiet"});
    SessionConfig c;
    const auto r = corvantel::build_session_config(a.argc(), a.argv(), RunOptions{}, c);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.notice, "config file does not exist: absent.toml");
    EXPECT_EQ(c.quiet, 1);
}

TEST_F(BuildConfigTest, BrokenTomlOrCommandLineEndsWithItsMessage) {
    write_text(dir_ / "game.toml", "[video]\ninternal_resolution = 0\n");
    Argv a({});
    SessionConfig c;
    auto r = corvantel::build_session_config(a.argc(), a.argv(), RunOptions{}, c);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "video.internal_resolution must be from 1 through 64");

    // The file has to be valid from here on, so that the next failure can only come from the
    // command line.
    write_text(dir_ / "game.toml", "# fine\n");
    Argv b({"--rom"});
    r = corvantel::build_session_config(b.argc(), b.argv(), RunOptions{}, c);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, "missing value for --rom");

    // An existing file that cannot be read as one is not silently skipped.
    std::filesystem::create_directory(dir_ / "dir.toml");
    Argv d({"--config", "dir.toml"});
    r = corvantel::build_session_config(d.argc(), d.argv(), RunOptions{}, c);
    EXPECT_FALSE(r.ok);
    // rfind with start 0 returning 0 is a prefix test; the rest of the message is left open.
    EXPECT_EQ(r.error.rfind("could not open config ", 0), 0u) << r.error;
}

// An explicit empty argument is a value and not an omission, so it replaces the digest that the
// run options supplied.
TEST_F(BuildConfigTest, EmptyRomSha1OnTheCommandLineClearsTheExpectation) {
    RunOptions o{};
    o.rom_sha1 = "a9993e364706816aba3e25717850c26c9cd0d89d";
    Argv a({"--rom-sha1", ""});
    SessionConfig c;
    ASSERT_TRUE(corvantel::build_session_config(a.argc(), a.argv(), o, c).ok);
    EXPECT_EQ(c.rom_sha1, "");
}

}  // namespace
