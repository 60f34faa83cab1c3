// The binding files of the other console ports, read from and written to
// fixture files: the PlayStation keybinds.ini, the N64 input.cfg, the
// input.ini pad stores, the Genesis settings.ini and the Game Boy
// runtime_prefs.ini; and what each does with files that are no such file.
#include <gmock/gmock.h>

#include <cstring>
#include <string>
#include <vector>

#include "launcher/ports/gb_prefs.h"
#include "launcher/ports/genesis_settings.h"
#include "launcher/ports/n64_input_cfg.h"
#include "launcher/ports/nes_keybinds.h"
#include "launcher/ports/pad_binds.h"
#include "launcher/ports/pad_specs.h"
#include "launcher/ports/port_text.h"
#include "launcher/ports/psx_keybinds.h"
#include "platform/dialog.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// Each test writes a fixture into a scratch directory, loads it through the port's own functions,
// and checks both the values read and the text written back. Every call names the file by its
// path, and the values loaded for it are kept between calls, so loading again is how a test proves
// that a change reached the disk. The formats differ on purpose in what they do with bad or
// missing entries: some fall back to a default, some read as unbound, some rewrite the file. Keys
// are SDL scancodes, such as 44 for Space, 82 for Up and 26 for W.
constexpr int kCross = 6;
// Both constants are positions in the PlayStation port's list of inputs, in which 0 is up. The pad
// store tests use the same positions.
constexpr int kTriangle = 4;

// Files no binding reader may choke on; each must leave the defaults.
std::vector<std::pair<const char*, std::string>> hostile_files() {
    std::string binary(4096, '\0');
    // 97 is odd, so the sequence runs through all 256 byte values, NUL and line ends included, and
    // is the same on every run.
    for (std::size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 97 + 13);
    // The entry with the NUL gives its length, 18, because a plain C string would end at that
    // byte. The long line has no line end at all.
    return {
        {"empty", ""},
        {"binary", binary},
        {"a 10 MB line", std::string(10u << 20, 'x')},
        {"NULs inside entries", std::string("[player1]\nup = \0Z\n", 18)},
        {"600-byte value", "[player1]\nup = " + std::string(600, 'Q') + "\n"},
        {"unknown names", "[player1]\nwarp = Z\n[nowhere]\nup = Z\n"},
    };
}

// Python's parser serves as a second opinion on the written files. In strict mode it refuses
// repeated sections and keys, and without interpolation a percent sign is plain text. A failure
// returns a text starting with "error: ", which matches no expected list; a success ends with the
// line end that print adds.
std::string configparser_sections(const std::string& path) {
    const platform::ProgramRun run = platform::run_program(
        {"python3", "-c",
         "import sys, configparser\nc = configparser.ConfigParser(strict=True, interpolation=None)\n"
         "c.read(sys.argv[1])\nprint(' '.join(c.sections()))",
         path});
    return run.exited && run.exit_status == 0 ? run.output : "error: " + run.errors;
}

// This layout names its buttons a and b, which the PlayStation port does not use. The file is
// replaced as a whole, not merged: even up = W, valid in both layouts, gives way to the default.
TEST(PsxKeybindsTest, GenericFormatIsReplacedByThePortsOwnFile) {
    ScratchDir dir;
    const std::string path = dir / "keybinds.ini";
    write_text(path, "[player1]\na = X\nb = Z\nup = W\nl2 = Q\n");
    psx_keybinds_load(path.c_str());
    EXPECT_EQ(psx_keybind_get(path.c_str(), 0, 0), 82);  // up back at its default
    const std::string written = read_text(path).value_or("");
    EXPECT_THAT(written, ::testing::StartsWith("# PSXQuenlo Keyboard Keybinds (keyboard -> DualShock).\n"));
    EXPECT_THAT(written, ::testing::HasSubstr("[player5]\n"));
    EXPECT_THAT(written, ::testing::HasSubstr("triangle  = A\n"));
    EXPECT_EQ(configparser_sections(path), "player1 player2 player3 player4 player5\n");
}

// Players are numbered from 1 to 5 in the file and from 0 to 4 in the calls. Sections 0 and 6 fall
// just outside and must not spill over into a neighbour.
TEST(PsxKeybindsTest, OwnFormatIsKeptAndMouseAlternatesRoundTrip) {
    ScratchDir dir;
    const std::string path = dir / "keybinds.ini";
    const std::string file =
        "[player1]\ntriangle = A\ncross = Space, mouse2\nup = W\n[player0]\nup = Q\n[player6]\nup = Q\n";
    write_text(path, file);
    psx_keybinds_load(path.c_str());
    EXPECT_EQ(read_text(path).value_or(""), file);  // kept as read
    EXPECT_EQ(psx_keybind_get(path.c_str(), 0, kCross), 44);
    // Mouse buttons share the number space with keys, as 512 plus the button: mouse2 is 514.
    EXPECT_EQ(psx_keybind_get_slot(path.c_str(), 0, kCross, 1), 514);
    EXPECT_EQ(psx_keybind_get(path.c_str(), 0, 0), 26);
    EXPECT_EQ(psx_keybind_get(path.c_str(), 1, 0), 82);  // player 2 untouched by [player0] / [player6]
    // Loading left the text alone; only saving puts it into the port's own form, with names padded
    // to ten columns and Mouse2 capitalised.
    psx_keybinds_save(path.c_str());
    EXPECT_THAT(read_text(path).value_or(""), ::testing::HasSubstr("cross     = Space, Mouse2\n"));
}

// A key may sit in only one slot of an input. Making B the main key therefore empties the
// alternate that held it, and 0 stands for an empty slot.
TEST(PsxKeybindsTest, SettingASlotTakesTheKeyFromTheOtherSlot) {
    ScratchDir dir;
    const std::string path = dir / "keybinds.ini";
    write_text(path, "[player1]\ntriangle = A, B\n");
    psx_keybinds_load(path.c_str());
    psx_keybind_set(path.c_str(), 0, kTriangle, 5);  // B, the alternate
    EXPECT_EQ(psx_keybind_get_slot(path.c_str(), 0, kTriangle, 1), 0);
    psx_keybind_set_slot(path.c_str(), 0, kTriangle, 1, 6);
    // Emptying the main slot does not move the alternate up. The state "no main key, alternate C"
    // has to survive the file too, which the reload below checks.
    psx_keybind_set(path.c_str(), 0, kTriangle, 0);
    EXPECT_EQ(psx_keybind_get_slot(path.c_str(), 0, kTriangle, 1), 6);
    psx_keybinds_load(path.c_str());  // what was written reads back
    EXPECT_EQ(psx_keybind_get(path.c_str(), 0, kTriangle), 0);
    EXPECT_EQ(psx_keybind_get_slot(path.c_str(), 0, kTriangle, 1), 6);
}

// Names are matched without regard to case, and short aliases stand beside SDL's own names. Mouse
// buttons run from 1 to 5, 513 to 517, with rmb as button 3. Whatever is not known, mouse6
// included, gives 0, the same as no key.
TEST(PsxKeybindsTest, KeyNamesAndAliases) {
    struct Case {
        const char* name;
        int code;
    };
    const Case cases[] = {{"", 0},       {"Space", 44}, {"space", 44},   {"LALT", 226},
                          {"ralt", 230}, {"esc", 41},   {"mouse1", 513}, {"Mouse5", 517},
                          {"mouse6", 0}, {"rmb", 515},  {"none", 0},     {"Frobnicate", 0}};
    for (const Case& c : cases) EXPECT_EQ(psx_key_from_name(c.name), c.code) << c.name;
}

TEST(PsxKeybindsTest, HostileFilesLoadTheDefaults) {
    for (const auto& [name, bytes] : hostile_files()) {
        // A fresh directory for each case keeps a file rewritten by one load from becoming the
        // input of the next.
        ScratchDir dir;
        const std::string path = dir / "keybinds.ini";
        write_text(path, bytes);
        psx_keybinds_load(path.c_str());
        EXPECT_EQ(psx_keybind_get(path.c_str(), 0, 0), 82) << name;
        // The last player is checked as well as the first, since damage early in a file could
        // upset the sections after it.
        EXPECT_EQ(psx_keybind_get(path.c_str(), 4, kCross), 27) << name;
    }
}

// Naming slot 0 in the file also drops the default of slot 1, while naming only slot 1 leaves slot
// 0 as it was. Names are case-sensitive, and a line that breaks a rule is skipped without harm to
// the lines around it.
TEST(N64InputCfgTest, SlotRulesOfTheReader) {
    ScratchDir dir;
    const std::string path = dir / "input.cfg";
    write_text(path,
               "# comment\nkb.Z.0=key:29\npad.L.1=button:3\nkb.A.0 = key:4\nkb.a.0=key:4\nkb.B.2=key:4\n"
               "pad.START.0=axis+:bad\nkb.STICK_UP.0=joyaxis-:7\n");
    n64_input_cfg_load(path.c_str());
    // Device 0 is the keyboard and 1 the pad. Kind 0 with value -1 is an unbound slot, 1 a key, 2
    // a pad button and 7 the negative side of a joystick axis.
    struct Case {
        int device, input, slot, kind, value;
    };
    const Case cases[] = {
        {0, 2, 0, 1, 29}, {0, 2, 1, 0, -1},  // Z's default second key is gone
        {1, 8, 0, 2, 9},  {1, 8, 1, 2, 3},   // L keeps its default first binding
        {0, 0, 0, 1, 27},                    // blanks around '=' make no key
        {0, 1, 0, 1, 29},                    // slot 2 is no slot
        {1, 3, 0, 2, 6},                     // malformed value ignored
        {0, 14, 0, 7, 7},
    };
    for (const Case& c : cases) {
        // -9 is no valid kind or value, so it shows up if the getter fails to write either one.
        std::int32_t kind = -9, value = -9;
        n64_binding_get(path.c_str(), c.device, c.input, c.slot, &kind, &value);
        EXPECT_EQ(kind, c.kind) << c.device << " " << c.input << " " << c.slot;
        EXPECT_EQ(value, c.value) << c.device << " " << c.input << " " << c.slot;
    }
}

TEST(N64InputCfgTest, AnUnboundSlotSurvivesAReload) {
    ScratchDir dir;
    const std::string path = dir / "input.cfg";
    n64_input_cfg_load(path.c_str());
    // An unbound slot must be written as "none". If its line were left out, the next load would
    // find nothing and bring the default key back.
    n64_binding_set(path.c_str(), 0, 0, 0, kN64None, -1);  // unbind A on the keyboard
    const std::string written = read_text(path).value_or("");
    EXPECT_THAT(written, ::testing::StartsWith("# Brindlemoor input bindings - managed by the launcher's\n"));
    EXPECT_THAT(written, ::testing::HasSubstr("\nkb.A.0=none\n"));
    // Because a line for slot 0 drops the default of slot 1 on loading, Z's second key survives
    // only if it is written out too.
    EXPECT_THAT(written, ::testing::HasSubstr("\nkb.Z.1=key:44\n"));
    EXPECT_THAT(written, ::testing::HasSubstr("\npad.C_UP.0=axis-:3\n"));
    n64_input_cfg_load(path.c_str());
    std::int32_t kind = -9, value = -9;
    n64_binding_get(path.c_str(), 0, 0, 0, &kind, &value);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(value, -1);
    n64_binding_get(path.c_str(), 0, 2, 1, &kind, &value);  // Z's second key kept
    EXPECT_EQ(kind, 1);
    EXPECT_EQ(value, 44);
}

// Kinds 3 and 4 are the two directions of one pad axis, so the kind chooses between names such as
// Right and Up. A value without a name falls back to a general word, as button 15 does, and an
// unknown kind gives a single dash, three bytes in UTF-8.
TEST(N64InputCfgTest, BindingTextsAndThePadFileBeside) {
    struct Case {
        int kind, value;
        const char* text;
    };
    const Case cases[] = {{1, 44, "Space"},        {1, 0, "Key 0"},      {2, 11, "D-Pad Up"},   {2, 15, "Button"},
                          {3, 0, "L-Stick Right"}, {4, 1, "L-Stick Up"}, {4, 6, "Axis-"},       {5, 3, "Btn 3"},
                          {6, 2, "Axis 2+"},       {7, 2, "Axis 2-"},    {9, 0, "\xE2\x80\x94"}};
    for (const Case& c : cases) {
        char text[32];
        n64_binding_text(c.kind, c.value, text, sizeof(text));
        EXPECT_STREQ(text, c.text) << c.kind << " " << c.value;
    }
    char ini[64];
    // Either slash may come last, and both may occur in one path. Only the part after the last one
    // is replaced; without one the result is the bare file name.
    n64_input_ini_path("C:\\games/n64\\input.cfg", ini, sizeof(ini));
    EXPECT_STREQ(ini, "C:\\games/n64\\input.ini");
    n64_input_ini_path("input.cfg", ini, sizeof(ini));
    EXPECT_STREQ(ini, "input.ini");
}

TEST(N64InputCfgTest, HostileFilesLoadTheDefaults) {
    for (const auto& [name, bytes] : hostile_files()) {
        ScratchDir dir;
        const std::string path = dir / "input.cfg";
        // The added line end also closes the 10 MB line, which has none of its own, so the R entry
        // stands on a line by itself.
        write_text(path, bytes + "\nkb.R.0=key:9\n");  // a line after the hostile part still counts
        n64_input_cfg_load(path.c_str());
        std::int32_t kind = 0, value = 0;
        n64_binding_get(path.c_str(), 0, 0, 0, &kind, &value);
        EXPECT_EQ(value, 27) << name;
        n64_binding_get(path.c_str(), 0, 9, 0, &kind, &value);
        EXPECT_EQ(value, 9) << name;
    }
}

// The pad stores live outside the fixture and would carry over from test to test. They are reset
// before and after each one, so that the order of the tests does not matter.
class PadStoreTest : public ::testing::Test {
protected:
    void SetUp() override { pad_binds_reset_stores(); }
    void TearDown() override { pad_binds_reset_stores(); }
    ScratchDir dir;
    // This initialiser uses dir, so dir has to be declared first.
    std::string path = dir / "input.ini";
    // An empty pad name asks for the shared [mapping] section, a pad's identifier for its own
    // profile. No load is needed beforehand: the first question about a path reads its file.
    std::string text(const char* pad, int key) {
        char buffer[48];
        pad_binds_binding_text(psx_pad_spec(), path.c_str(), pad, key, buffer, sizeof(buffer));
        return buffer;
    }
};

TEST_F(PadStoreTest, MissingFileIsCreatedWithTheHeaderAndDefaults) {
    // Asking for the store is enough to create the file.
    ASSERT_NE(pad_binds_store_get(psx_pad_spec(), path.c_str()), nullptr);
    const std::string written = read_text(path).value_or("");
    EXPECT_THAT(written, ::testing::StartsWith("; PSXQuenlo input mapping."));
    EXPECT_THAT(written, ::testing::HasSubstr("[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n\n[mapping]\n"
                                              "up        = dpup\n"));
    EXPECT_THAT(written, ::testing::HasSubstr("rs_right  = rightx+\n\n"));
    // The [gamepads] section appears only once there is a profile to list.
    // ProfilesNamesAndTheSeventeenthPad finds it after adding some.
    EXPECT_THAT(written, ::testing::Not(::testing::HasSubstr("\n[gamepads]\n")));
    EXPECT_EQ(configparser_sections(path), "controller mapping\n");
}

// Two inputs on one source are a conflict. dpdown is down's own default, so down keeps it and up
// returns to dpup. Sections the store does not know stay in place with their entries, though runs
// of blank lines are dropped.
TEST_F(PadStoreTest, DuplicatesAreRepairedAndForeignSectionsKept) {
    write_text(path,
               "[controller]\nenabled = true\n\n\n[mine]\nkeep = me\n[mapping]\nup = dpdown\ndown = dpdown\n"
               "cross = A, B\ncircle = Disabled\nls_up = lefty-\n");
    pad_binds_store_get(psx_pad_spec(), path.c_str());
    EXPECT_EQ(text("", 0), "dpup");  // up held down's default while down kept it
    EXPECT_EQ(text("", 6), "a");     // the first of two sources
    EXPECT_EQ(text("", 5), "b");     // disabled: unbound, shown as the default
    const std::string written = read_text(path).value_or("");
    EXPECT_THAT(written, ::testing::StartsWith("[controller]\nenabled = true\n[mine]\nkeep = me\n[mapping]\n"));
    // The file records the input as unbound although the text shown for it is "b". The shown text
    // alone therefore does not tell whether an input is bound.
    EXPECT_THAT(written, ::testing::HasSubstr("circle    = none\n"));
}

TEST_F(PadStoreTest, ProfilesNamesAndTheSeventeenthPad) {
    for (int i = 0; i < 17; ++i) {
        const std::string pad = "03000000de280000ff1100000100" + std::to_string(1000 + i);
        // Each identifier has 28 fixed characters and four digits, 32 in all. The call binds up,
        // input 0, to the negative side of axis 0, which reads back as "leftx-".
        pad_binds_binding_set(psx_pad_spec(), path.c_str(), pad.c_str(), 0, 2, 0, -1);
    }
    // A file holds at most 16 profiles. The seventeenth call adds nothing, and that pad goes on
    // using the shared mapping.
    EXPECT_EQ(pad_binds_profile_count(psx_pad_spec(), path.c_str()), 16);
    EXPECT_EQ(text("03000000de280000ff11000001001000", 0), "leftx-");
    EXPECT_EQ(text("03000000de280000ff11000001001016", 0), "dpup");  // no profile: the [mapping] value
    // A name as general as "Gamepad" is not kept; the profile gets one made from the last eight
    // characters of its identifier. The same call sets the deadzone to 40.
    pad_binds_profile_rename(psx_pad_spec(), path.c_str(), "03000000de280000ff11000001001001", "Gamepad", 40);
    char key[40], name[80];
    ASSERT_EQ(pad_binds_profile_at(psx_pad_spec(), path.c_str(), 1, key, sizeof(key), name, sizeof(name)), 1);
    EXPECT_STREQ(key, "03000000de280000ff11000001001001");
    // The literal is split because a hex escape takes in every hex digit that follows, and the
    // identifier begins with one.
    EXPECT_STREQ(name,
                 "Controller \xE2\x80\xA6"
                 "01001001");
    EXPECT_EQ(pad_binds_profile_deadzone(psx_pad_spec(), path.c_str(), key), 40);
    pad_binds_profile_set_name(psx_pad_spec(), path.c_str(), key, "Blue pad");
    // Only the file carries the name across this call. The count afterwards also shows that just
    // 16 profiles were written.
    pad_binds_reload(psx_pad_spec(), path.c_str());  // what was written reads back
    pad_binds_profile_custom_name(psx_pad_spec(), path.c_str(), key, name, sizeof(name));
    EXPECT_STREQ(name, "Blue pad");
    EXPECT_EQ(pad_binds_profile_name_custom(psx_pad_spec(), path.c_str(), key), 1);
    EXPECT_EQ(pad_binds_profile_count(psx_pad_spec(), path.c_str()), 16);
    EXPECT_THAT(configparser_sections(path),
                ::testing::StartsWith("controller gamepads mapping mapping.03000000de280000ff11000001001000 "));
    pad_binds_profile_delete(psx_pad_spec(), path.c_str(), key);
    EXPECT_EQ(pad_binds_profile_count(psx_pad_spec(), path.c_str()), 15);
}

TEST_F(PadStoreTest, AFileWithoutTheFormatMarkersIsRewritten) {
    const std::string file = "[mapping]\nup = dpup\n";
    write_text(path, file);
    // No value has changed here; opening the store is what rewrites the file.
    pad_binds_store_get(psx_pad_spec(), path.c_str());
    EXPECT_THAT(read_text(path).value_or(""), ::testing::HasSubstr("ls_up     = lefty-\n"));
    // The N64 kind has no markers: an unrepaired file stays as it is.
    const std::string n64 = dir / "n64.ini";
    write_text(n64, file);
    pad_binds_store_get(n64_pad_spec(), n64.c_str());
    EXPECT_EQ(read_text(n64).value_or(""), file);
}

TEST_F(PadStoreTest, AFifthSpecGetsNoStore) {
    const char* keys[] = {"a"};
    const char* defaults[] = {"a"};
    // Four specs plus the built-in one make five, one more than there are stores. Their contents
    // are identical, so the refusal of the last shows that specs are told apart by identity and
    // not by content. Callers must be ready for a null store.
    PadBindSpec specs[4];
    for (PadBindSpec& s : specs) s = PadBindSpec{keys, defaults, 1, 0, 0, 10, 0, "", nullptr};
    EXPECT_NE(pad_binds_store_get(psx_pad_spec(), path.c_str()), nullptr);
    for (int i = 0; i < 3; ++i) EXPECT_NE(pad_binds_store_get(&specs[i], (dir / "x.ini").c_str()), nullptr);
    EXPECT_EQ(pad_binds_store_get(&specs[3], (dir / "y.ini").c_str()), nullptr);
}

TEST_F(PadStoreTest, HostileFilesLoadTheDefaults) {
    for (const auto& [name, bytes] : hostile_files()) {
        // The cases share one path, so without the reset the store read from the previous file
        // would answer for the next.
        pad_binds_reset_stores();
        write_text(path, bytes);
        EXPECT_EQ(text("", 0), "dpup") << name;
        EXPECT_EQ(text("", 23), "rightx+") << name;
    }
}

// The direction may be left out of an axis and is then positive. A value that cannot be read
// counts as unbound, 0, whereas the N64 reader keeps the default in that case. Blanks before a key
// are allowed, but key.a is not key.A.
TEST(GenesisSettingsTest, PadValuesAndKeys) {
    ScratchDir dir;
    const std::string path = dir / "settings.ini";
    write_text(path,
               "[video]\nscale = 3\n[input.p1]\n  key.A = 44\npad.A = axis:1:-\npad.B = axis:1\npad.C = dial:4\n"
               "key.Up = many\nkey.a = 7\n");
    genesis_bindings_load(path.c_str());
    std::int32_t kind, index, direction;
    genesis_pad_binding_get(path.c_str(), 0, 4, &kind, &index, &direction);
    EXPECT_EQ(std::vector<int>({kind, index, direction}), std::vector<int>({2, 1, -1}));
    genesis_pad_binding_get(path.c_str(), 0, 5, &kind, &index, &direction);
    EXPECT_EQ(std::vector<int>({kind, index, direction}), std::vector<int>({2, 1, 1}));
    genesis_pad_binding_get(path.c_str(), 0, 6, &kind, &index, &direction);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(genesis_key_get(path.c_str(), 0, 4), 44);
    EXPECT_EQ(genesis_key_get(path.c_str(), 0, 0), 0);  // not a number
    // The file has no section for the second player, whose keys therefore come from the defaults.
    EXPECT_EQ(genesis_key_get(path.c_str(), 1, 0), 12);
}

// Setting one key writes out the whole section of that player. Lines already there keep their
// place, unknown ones like turbo included, and the missing keys go in after them but before the
// blank lines that end the section.
TEST(GenesisSettingsTest, RewritingASectionKeepsEveryOtherLine) {
    ScratchDir dir;
    const std::string path = dir / "settings.ini";
    write_text(path, "[video]\nscale = 3\n[input.p1]\nkey.Up = 26\nturbo = on\n\n\n[audio]\nrate = 48000");
    genesis_bindings_load(path.c_str());
    genesis_key_set(path.c_str(), 0, 1, 99);
    // There is no [input.p2] yet, so it is added at the end. The last line lacked its line end and
    // has to get one first, or the new header would run on from it.
    genesis_key_set(path.c_str(), 1, 0, 5);
    const std::string written = read_text(path).value_or("");
    EXPECT_THAT(written,
                ::testing::StartsWith("[video]\nscale = 3\n[input.p1]\nkey.Up = 26\nturbo = on\nkey.Down = 99\n"));
    EXPECT_THAT(written,
                ::testing::HasSubstr("pad.Mode = button:4\n\n\n[audio]\nrate = 48000\n\n[input.p2]\nkey.Up = 5\n"));
    EXPECT_EQ(configparser_sections(path), "video input.p1 audio input.p2\n");
    genesis_bindings_load(path.c_str());
    EXPECT_EQ(genesis_key_get(path.c_str(), 0, 1), 99);
    EXPECT_EQ(genesis_key_get(path.c_str(), 1, 0), 5);
}

// A key written in the file beats the same key coming from a default: 82 stays with b, and up,
// whose default it is, goes empty. When the file itself gives 100 to both a and b, a comes first
// and keeps it.
TEST(GbPrefsTest, DuplicateKeysKeepTheUsersChoice) {
    ScratchDir dir;
    const std::string path = dir / "runtime_prefs.ini";
    write_text(path, "volume=7\nkeyboard.b.0=key:82\nkeyboard.a.1 = key:100\nkeyboard.b.1=key:100\n");
    gb_keys_load(path.c_str());
    EXPECT_EQ(gb_key_get(path.c_str(), 5, 0), 82);
    EXPECT_EQ(gb_key_get(path.c_str(), 0, 0), 0);
    EXPECT_EQ(gb_key_get(path.c_str(), 4, 1), 100);
    EXPECT_EQ(gb_key_get(path.c_str(), 5, 1), 0);
    // The conflicts are settled in memory only; loading does not touch the file.
    EXPECT_EQ(read_text(path).value_or(""),
              "volume=7\nkeyboard.b.0=key:82\nkeyboard.a.1 = key:100\nkeyboard.b.1=key:100\n");
}

// Here a key is unique across all buttons, not just within one. Giving W to select, input 7,
// therefore takes it away from up.
TEST(GbPrefsTest, SettingAKeyTakesItFromEveryOtherSlot) {
    ScratchDir dir;
    const std::string path = dir / "runtime_prefs.ini";
    write_text(path, "volume=7\r\nkeyboard.up.1=key:26\r\nlast=1");
    gb_keys_load(path.c_str());
    gb_key_set(path.c_str(), 7, 1, 26);  // W
    EXPECT_EQ(gb_key_get(path.c_str(), 0, 1), 0);
    // Scancodes end at 511, so 512 is refused and the slot keeps what it had. Unlike the
    // PlayStation port, this one has no mouse buttons above that number.
    gb_key_set(path.c_str(), 7, 1, 512);
    EXPECT_EQ(gb_key_get(path.c_str(), 7, 1), 26);
    const std::string written = read_text(path).value_or("");
    // Changed entries are rewritten where they stood, and missing ones are added at the end. The
    // mixed line ends come out as plain line feeds, and the last line gains one.
    EXPECT_THAT(written, ::testing::StartsWith("volume=7\nkeyboard.up.1=none\nlast=1\nkeyboard.up.0=key:82\n"));
    EXPECT_THAT(written, ::testing::HasSubstr("\nkeyboard.select.1=key:26\n"));
    EXPECT_THAT(written, ::testing::HasSubstr("\nkeyboard.start.1=none\n"));
}

TEST(GbPrefsTest, HostileFilesLoadTheDefaults) {
    for (const auto& [name, bytes] : hostile_files()) {
        ScratchDir dir;
        const std::string path = dir / "runtime_prefs.ini";
        write_text(path, bytes);
        gb_keys_load(path.c_str());
        EXPECT_EQ(gb_key_get(path.c_str(), 0, 0), 82) << name;
        // The last button's second slot is checked too; 229 is the right Shift key.
        EXPECT_EQ(gb_key_get(path.c_str(), 7, 1), 229) << name;
    }
}

TEST(NesKeybindsTest, AMissingFileIsMadeFromTheTemplate) {
    ScratchDir dir;
    const std::string path = dir / "keybinds.ini";
    nes_keybinds_load(path.c_str());
    const std::string written = read_text(path).value_or("");
    EXPECT_THAT(written, ::testing::StartsWith("# NES Controller Keybinds\n"));
    EXPECT_THAT(written, ::testing::HasSubstr("[player1]\na = Z\nb = X\nselect = \\\nstart = Return\nup = Up\n"));
    EXPECT_THAT(written, ::testing::HasSubstr("[zapper]\n"));
    EXPECT_THAT(written, ::testing::HasSubstr("mouse = true\n"));
    EXPECT_THAT(written, ::testing::HasSubstr("look_up = Keypad 8\n"));
    EXPECT_THAT(written, ::testing::HasSubstr("[gamepad2]\na = a,b\n"));
    EXPECT_THAT(written, ::testing::Not(::testing::HasSubstr("[player3]")));
    EXPECT_EQ(configparser_sections(path), "player1 player2 zapper camera gamepad1 gamepad2\n");
}

TEST(NesKeybindsTest, OlderFilesGainTheCameraKeysAndSectionsAreCaseSensitive) {
    ScratchDir dir;
    const std::string path = dir / "keybinds.ini";
    write_text(path,
               "[player1]\nup = W\n[Player2]\nup = Q\n[zapper]\nmouse = Yes\ncrosshair = on\n[camera]\nlook_up = I\n");
    nes_keybinds_load(path.c_str());
    EXPECT_EQ(nes_key_get(path.c_str(), 0, 0), 26);
    EXPECT_EQ(nes_key_get(path.c_str(), 1, 0), 26);  // [Player2] is no section of this file: player 2's default W
    std::int32_t mouse = -1, crosshair = -1;
    nes_zapper_get(path.c_str(), &mouse, &crosshair);
    // "Yes" counts as true whatever its case, but "on" does not, so the crosshair reads as 0.
    EXPECT_EQ(mouse, 1);
    EXPECT_EQ(crosshair, 0);
    EXPECT_EQ(nes_camera_key_get(path.c_str(), 0), 12);
    const std::string written = read_text(path).value_or("");
    EXPECT_THAT(written, ::testing::StartsWith("[player1]\nup = W\n[Player2]\nup = Q\n"));
    EXPECT_THAT(written, ::testing::HasSubstr("look_up = I\nlook_down = Keypad 2\n"));
    EXPECT_THAT(written, ::testing::HasSubstr("toggle = Keypad 0\n"));
    nes_key_set(path.c_str(), 0, 4, 44);
    nes_keybinds_load(path.c_str());
    EXPECT_EQ(nes_key_get(path.c_str(), 0, 4), 44);
    // Saving one key must write the others back unchanged, so the W read from the file is checked
    // again after the reload.
    EXPECT_EQ(nes_key_get(path.c_str(), 0, 0), 26);
}

TEST(NesKeybindsTest, HostileFilesLoadTheDefaults) {
    for (const auto& [name, bytes] : hostile_files()) {
        ScratchDir dir;
        const std::string path = dir / "keybinds.ini";
        write_text(path, bytes);
        nes_keybinds_load(path.c_str());
        EXPECT_EQ(nes_key_get(path.c_str(), 1, 5), 15) << name;
        // Input 11 is the camera's toggle, with Keypad 0 as its default, 98.
        EXPECT_EQ(nes_camera_key_get(path.c_str(), 11), 98) << name;
    }
}

}  // namespace
}  // namespace corvantel
