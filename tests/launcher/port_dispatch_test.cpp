// The binding operations on the consoles whose ports keep their own files:
// a key captured on the controller page lands in that port's file, in its
// format, and the page's label follows; the generic keybinds.ini is left alone.
#include <gmock/gmock.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/input/launcher_bind_files.h"
#include "launcher/input/launcher_input.h"
#include "launcher/ports/pad_binds.h"
#include "launcher/ports/port_dispatch.h"
#include "launcher/profiles/console_profiles.h"
#include "launcher/records/launcher_records.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::read_text;
using quenlo_test::ScratchDir;

// Loads one console's bindings from an empty scratch folder. The members are built in declaration
// order, so dir exists before config and bindings are made from it. The destructor body runs
// before those two strings are destroyed, so the global path pointers are already null when the
// text goes.
struct DispatchFixture {
    ScratchDir dir;
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    std::string config = dir / "config.ini";
    std::string bindings;
    DispatchFixture(const char* id, const char* file) : bindings(dir / file) {
        // Reset before the load as well as after the test, so a table case starts without the pad
        // stores of the case before it.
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

// The player argument counts from 1 and the label arrays from 0, so player 1's key is read back
// from key_labels[0].
TEST(PortDispatchTest, ACapturedKeyLandsInThePortsOwnFile) {
    struct Case {
        const char* id;
        const char* file;
        int slot;
        const char* line;  // what the file then holds
    };
    // Slot numbers belong to the console: A is slot 4 on nes and genesis, while slot 2 on n64 is
    // Z. The key is SDL scancode 44, Space, which some files hold as a name and others as the
    // number.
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
        // Fails only when keybinds.ini appears for a port that keeps another file.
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
    // A key held by another button moves instead of being shared: W (scancode 26) becomes select's
    // alternate in slot 7 and leaves slot 0 unbound.
    launcher_store_dual_key_binding(gb.m.get(), 1, 7, 1, 26);  // select's second key W, taken from up
    EXPECT_STREQ(gb.m->alt_key_labels[0][7], "W");
    EXPECT_STREQ(gb.m->alt_key_labels[0][0], "(unbound)");
}

TEST(PortDispatchTest, PadBindingsGoToTheStoreOfThePlayersPad) {
    DispatchFixture f("n64", "input.cfg");
    std::strcpy(f.m->settings.pad_device_name[0], "03000000de280000ff11000001000000");
    f.m->settings.player_source[0] = 2;
    // The last three arguments are kind, index and direction. Here kind 2, axis 5, direction 1
    // becomes "righttrigger+" on the page and "axis+:5" in the port's file; the mapping also goes
    // to input.ini, under a section named after the pad's id string.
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
    // The call takes no model, so the page's flags are checked only after the second load has read
    // them back from the file.
    launcher_zapper_flags_write(0, 1);
    const std::string written = read_text(f.bindings).value_or("");
    EXPECT_THAT(written, ::testing::HasSubstr("toggle = Space\n"));
    EXPECT_THAT(written, ::testing::HasSubstr("mouse = false\n"));
    launcher_bindings_load(f.m.get(), f.config.c_str(), f.bindings.c_str());
    EXPECT_EQ(f.m->zapper_mouse_now, 0);
    EXPECT_EQ(f.m->zapper_crosshair_now, 1);
}

}  // namespace
}  // namespace corvantel
