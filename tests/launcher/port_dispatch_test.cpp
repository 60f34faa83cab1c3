// The binding operations on the consoles whose ports keep their own files:
// a key captured on the controller page lands in that port's file, in its
// format, and the page's label follows; the generic keybinds.ini is left alone.
#include <gmock/gmock.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/input/launcher_bind_files.h"
#include "launcher/input/launcher_input.h"
#include "launcher/platform/launcher_gamepads.h"
#include "launcher/ports/pad_binds.h"
#include "launcher/ports/pad_specs.h"
#include "launcher/ports/port_dispatch.h"
#include "launcher/ports/snes_pad_map.h"
#include "launcher/profiles/console_profiles.h"
#include "launcher/records/launcher_records.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::read_text;
using quenlo_test::ScratchDir;

struct DispatchFixture {
    ScratchDir dir;
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    std::string config = dir / "config.ini";
    std::string bindings;
    DispatchFixture(const char* id, const char* file) : bindings(dir / file) {
        pad_binds_reset_stores();
        m->profile = console_profile_by_id(id);
        m->player_limit = 2;
        launcher_bindings_load(m.get(), config.c_str(), bindings.c_str());
    }
    ~DispatchFixture() {
        pad_binds_reset_stores();
        g_launcher_bindings_path = nullptr;
        g_launcher_config_path = nullptr;
    }
};

TEST(PortDispatchTest, ACapturedKeyLandsInThePortsOwnFile) {
    struct Case {
        const char* id;
        const char* file;
        int slot;
        const char* line;  // what the file then holds
    };
    const Case cases[] = {
        {"psx", "keybinds.ini", 6, "cross     = Space\n"},
        {"n64", "input.cfg", 2, "kb.Z.0=key:44\n"},
        {"nes", "keybinds.ini", 4, "a = Space\n"},
        {"genesis", "settings.ini", 4, "key.A = 44\n"},
        {"gb", "runtime_prefs.ini", 4, "keyboard.a.0=key:44\n"},
        {"gbc", "runtime_prefs.ini", 4, "keyboard.a.0=key:44\n"},
    };
    for (const Case& c : cases) {
        DispatchFixture f(c.id, c.file);
        launcher_store_key_binding(f.m.get(), 1, c.slot, 44);
        EXPECT_THAT(read_text(f.bindings).value_or(""), ::testing::HasSubstr(c.line)) << c.id;
        EXPECT_STREQ(f.m->key_labels[0][c.slot], "Space") << c.id;
        EXPECT_FALSE(quenlo_test::exists(f.dir / "keybinds.ini") && std::string(c.file) != "keybinds.ini") << c.id;
    }
}

TEST(PortDispatchTest, DefaultsAndAlternatesOfTheTwoColumnPorts) {
    DispatchFixture f("psx", "keybinds.ini");
    launcher_store_dual_key_binding(f.m.get(), 1, 4, 1, 515);  // triangle's alternate: right mouse button
    EXPECT_STREQ(f.m->alt_key_labels[0][4], "Mouse3");
    EXPECT_THAT(read_text(f.bindings).value_or(""), ::testing::HasSubstr("triangle  = A, Mouse3\n"));
    launcher_player_bindings_default(f.m.get(), 1);
    EXPECT_STREQ(f.m->alt_key_labels[0][4], "(unbound)");
    EXPECT_STREQ(f.m->key_labels[0][4], "A");
    EXPECT_STREQ(f.m->pad_labels[0][4], "y");

    DispatchFixture gb("gb", "runtime_prefs.ini");
    launcher_store_dual_key_binding(gb.m.get(), 1, 7, 1, 26);  // select's second key W, taken from up
    EXPECT_STREQ(gb.m->alt_key_labels[0][7], "W");
    EXPECT_STREQ(gb.m->alt_key_labels[0][0], "(unbound)");
}

TEST(PortDispatchTest, PadBindingsGoToTheStoreOfThePlayersPad) {
    DispatchFixture f("n64", "input.cfg");
    std::strcpy(f.m->settings.pad_device_name[0], "03000000de280000ff11000001000000");
    f.m->settings.player_source[0] = 2;
    launcher_store_pad_binding(f.m.get(), 1, 0, 2, 5, 1);  // A on the right trigger
    EXPECT_STREQ(f.m->pad_labels[0][0], "righttrigger+");
    const std::string ini = read_text(f.dir / "input.ini").value_or("");
    EXPECT_THAT(ini, ::testing::HasSubstr("[mapping.03000000de280000ff11000001000000]\n"));
    EXPECT_THAT(ini, ::testing::HasSubstr("a           = righttrigger+\n"));
    EXPECT_THAT(read_text(f.bindings).value_or(""), ::testing::HasSubstr("pad.A.0=axis+:5\n"));

    DispatchFixture g("genesis", "settings.ini");
    launcher_store_pad_binding(g.m.get(), 2, 4, 2, 1, -1);
    EXPECT_STREQ(g.m->pad_labels[1][4], "lefty-");
    EXPECT_THAT(read_text(g.bindings).value_or(""), ::testing::HasSubstr("[input.p2]\n"));
    EXPECT_THAT(read_text(g.bindings).value_or(""), ::testing::HasSubstr("pad.A = axis:1:-\n"));
}

TEST(PortDispatchTest, NesCameraKeysAndZapperFlags) {
    DispatchFixture f("nes", "keybinds.ini");
    EXPECT_STREQ(f.m->camera_key_labels[0], "Keypad 8");
    EXPECT_EQ(f.m->zapper_mouse_now, 1);
    launcher_camera_key_store(f.m.get(), 11, 44);
    EXPECT_STREQ(f.m->camera_key_labels[11], "Space");
    launcher_zapper_flags_write(0, 1);
    const std::string written = read_text(f.bindings).value_or("");
    EXPECT_THAT(written, ::testing::HasSubstr("toggle = Space\n"));
    EXPECT_THAT(written, ::testing::HasSubstr("mouse = false\n"));
    launcher_bindings_load(f.m.get(), f.config.c_str(), f.bindings.c_str());
    EXPECT_EQ(f.m->zapper_mouse_now, 0);
    EXPECT_EQ(f.m->zapper_crosshair_now, 1);
}

TEST(PortDispatchTest, DeletingAPadProfileTurnsItsPlayersIntoKeyboardPlayers) {
    DispatchFixture f("psx", "keybinds.ini");
    const char* guid = "03000000de280000ff11000001000000";
    for (int p : {1, 2}) launcher_player_input_set(f.m.get(), p, 2, 7, "Gamepad", guid);
    f.m->settings.pad_deadzone[1] = 120;
    launcher_psx_pad_profile_save(f.m.get(), 2);
    EXPECT_STREQ(f.m->pad_custom_name[1],
                 "Controller \xE2\x80\xA6"
                 "01000000");
    EXPECT_EQ(launcher_psx_saved_pad_count(), 1);
    launcher_psx_pad_rename(f.m.get(), 2, "Blue pad");
    EXPECT_EQ(launcher_psx_saved_pad_find(guid), 1);
    f.m->settings.pad_deadzone[2] = 0;
    launcher_psx_pad_profile_apply(f.m.get(), 2);  // 0-based: player 3 takes the saved name and dead zone
    EXPECT_STREQ(f.m->pad_custom_name[2], "Blue pad");
    EXPECT_EQ(f.m->settings.pad_deadzone[2], 100);
    launcher_psx_pad_delete(f.m.get(), 2);
    EXPECT_EQ(launcher_psx_saved_pad_count(), 0);
    for (int p : {1, 2}) {
        EXPECT_EQ(f.m->settings.player_source[p], 1) << p;
        EXPECT_STREQ(f.m->settings.pad_device_name[p], "") << p;
    }
}

TEST(PortDispatchTest, AWaitingPadPlayerTakesASavedProfileOrAConnectedPad) {
    DispatchFixture f("psx", "keybinds.ini");
    pad_binds_profile_save(psx_pad_spec(), (f.dir / "input.ini").c_str(), "aaaa0000bbbb1111", "Gamepad", 0, 20);
    launcher_player_input_set(f.m.get(), 0, 2, 0, nullptr, "");
    f.m->settings.pad_device_name[0][0] = '\0';
    launcher_psx_pads_autoassign(f.m.get(), nullptr, 0);
    EXPECT_STREQ(f.m->settings.pad_device_name[0], "aaaa0000bbbb1111");
    EXPECT_STREQ(f.m->pad_custom_name[0],
                 "Controller \xE2\x80\xA6"
                 "bbbb1111");
    EXPECT_EQ(f.m->pad_instance_id[0], 0);

    LauncherGamepadInfo pads[2]{};
    pads[0].instance_id = 4;
    std::strcpy(pads[0].name, "Pad One");
    std::strcpy(pads[0].guid, "aaaa0000bbbb1111");
    pads[1].instance_id = 5;
    std::strcpy(pads[1].name, "Pad Two");
    std::strcpy(pads[1].guid, "cccc0000dddd2222");
    launcher_player_input_set(f.m.get(), 1, 2, 0, nullptr, "");
    f.m->settings.pad_device_name[1][0] = '\0';
    launcher_psx_pads_autoassign(f.m.get(), pads, 2);
    EXPECT_EQ(f.m->pad_instance_id[0], 4);  // the known pad is connected now
    EXPECT_STREQ(f.m->pad_custom_name[0], "Pad One");
    EXPECT_STREQ(f.m->settings.pad_device_name[1], "cccc0000dddd2222");  // the pad nobody uses
    EXPECT_EQ(f.m->pad_instance_id[1], 5);
}

struct SnesFixture {
    ScratchDir dir;
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    std::string config = dir / "config.ini";
    std::string bindings = dir / "keybinds.ini";
    explicit SnesFixture(const std::string& config_text) {
        quenlo_test::write_text(config, config_text);
        m->profile = console_profile_by_id("snes");
        m->player_limit = 2;
        launcher_bindings_load(m.get(), config.c_str(), bindings.c_str());
    }
    ~SnesFixture() {
        g_launcher_bindings_path = nullptr;
        g_launcher_config_path = nullptr;
    }
    std::string map(int player_index) {
        char tokens[kSnesPadTokens][48];
        snes_pad_map_read(player_index, tokens);
        std::string out;
        for (auto& t : tokens) out += std::string(t) + "|";
        return out;
    }
};

TEST(SnesPadMapTest, AShortControlsLineChangesTheDpadAndKeepsTheRest) {
    SnesFixture f("[Video]\nScale = 3\n[gamepadmap]\nControls = Y, X, B, A # swapped\n");
    EXPECT_EQ(f.map(0), "Y|X|B|A|Back|Start|B|A|Y|X|Lb|Rb|");
    EXPECT_EQ(f.map(1), "DpadUp|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb|");
    EXPECT_STREQ(f.m->pad_labels[0][0], "Y");
    EXPECT_STREQ(f.m->pad_labels[1][0], "D-Pad Up");
    EXPECT_STREQ(f.m->pad_labels[0][8], "L1");  // L is token "Lb"
}

TEST(SnesPadMapTest, CapturedPadInputsBecomeTokens) {
    SnesFixture f("[Video]\nScale = 3\n");
    launcher_store_pad_binding(f.m.get(), 1, 4, 1, 1, 0);  // slot A, the east face button
    EXPECT_EQ(f.map(0), "DpadUp|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb|");
    EXPECT_STREQ(f.m->pad_labels[0][4], "B");
    launcher_store_pad_binding(f.m.get(), 1, 5, 2, 0, 1);  // the left stick: nothing
    EXPECT_EQ(f.map(0), "DpadUp|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|Rb|");
    launcher_store_pad_binding(f.m.get(), 2, 9, 2, 5, 1);  // player 2's R on the right trigger
    EXPECT_EQ(f.map(1), "DpadUp|DpadDown|DpadLeft|DpadRight|Back|Start|B|A|Y|X|Lb|R2|");
    EXPECT_STREQ(f.m->pad_labels[1][9], "R2");
    const std::string written = read_text(f.config).value_or("");
    EXPECT_THAT(written, ::testing::StartsWith("[Video]\nScale = 3\n"));
    EXPECT_THAT(written, ::testing::HasSubstr("ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, "
                                              "Y, X, Lb, R2"));
}

TEST(SnesPadMapTest, ADeletedProfileKeepsTheMapAndGivesTheDefaultDeadzone) {
    SnesFixture f("[GamepadMap]\nControls = Y, X, B, A\n");
    std::strcpy(f.m->settings.pad_device_name[0], "03000000de280000ff11000001000000");
    f.m->settings.pad_deadzone[0] = 33;
    launcher_snes_pad_rename(f.m.get(), 1, "Blue pad");
    launcher_snes_pad_profile_save(f.m.get(), 1);
    EXPECT_EQ(snes_pad_profile_exists(f.m.get(), 1), 1);
    launcher_snes_pad_profile_delete(f.m.get(), 1);
    EXPECT_EQ(snes_pad_profile_exists(f.m.get(), 1), 0);
    char value[16];
    EXPECT_EQ(snes_controller_value_read("03000000de280000ff11000001000000", "NameCustom", value, sizeof(value)), 1);
    EXPECT_STREQ(value, "0");
    launcher_snes_pad_map_apply(f.m.get(), 1);
    EXPECT_EQ(f.map(0), "Y|X|B|A|Back|Start|B|A|Y|X|Lb|Rb|");
    EXPECT_EQ(f.m->settings.pad_deadzone[0], 10);
    EXPECT_STREQ(f.m->pad_custom_name[0], "Blue pad");
}

TEST(SnesPadMapTest, TokenLabels) {
    struct Case {
        const char* token;
        const char* label;
    };
    const Case cases[] = {{"", "(unbound)"},          {"Lb", "L1"},       {"r1", "R1"}, {"L2", "L2"}, {"r3", "R3"},
                          {"dpadleft", "D-Pad Left"}, {"start", "Start"}, {"A", "A"},   {"Rx", "Rx"}};
    for (const Case& c : cases) {
        char label[32];
        snes_pad_token_label(c.token, label, sizeof(label));
        EXPECT_STREQ(label, c.label) << c.token;
    }
}

}  // namespace
}  // namespace corvantel
