/*
 * Supplies the constant tables that tell the pad-binding store how each of the two input.ini kinds
 * looks. Key names and defaults are matched by index, so reordering one array means reordering the
 * other.
 */
#include "launcher/ports/pad_specs.h"

#include "launcher/ports/psx_keybinds.h"

namespace corvantel {
namespace {

constexpr const char* kPsxDefaults[24] = {
    "dpup",         "dpdown",      "dpleft",        "dpright",      "y",         "b",          "a",       "x",
    "leftshoulder", "lefttrigger", "rightshoulder", "righttrigger", "leftstick", "rightstick", "start",   "back",
    "lefty-",       "lefty+",      "leftx-",        "leftx+",       "righty-",   "righty+",    "rightx-", "rightx+"};
// A file with no line starting with either prefix is rewritten on load, which adds the full key
// list.
constexpr const char* kPsxMarkers[] = {"ls_", "rs_", nullptr};
constexpr const char* kPsxHeader =
    "; PSXQuenlo input mapping. PSX buttons are active when any listed\n"
    "; source is pressed. Per-device overrides live in [mapping.<guid>].\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 3277\n"
    "\n";

constexpr const char* kN64Keys[18] = {"a",         "b",          "z",        "start",      "dpad_up",    "dpad_down",
                                      "dpad_left", "dpad_right", "l",        "r",          "c_up",       "c_down",
                                      "c_left",    "c_right",    "stick_up", "stick_down", "stick_left", "stick_right"};
constexpr const char* kN64Defaults[18] = {"a",       "b",       "lefttrigger+", "start",         "dpup",    "dpdown",
                                          "dpleft",  "dpright", "leftshoulder", "rightshoulder", "righty-", "righty+",
                                          "rightx-", "rightx+", "lefty-",       "lefty+",        "leftx-",  "leftx+"};
constexpr const char* kN64Header =
    "; brevok input mapping. An N64 input is active when its listed source is\n"
    "; pressed. Per-device overrides live in [mapping.<guid>], keyed by SDL\n"
    "; joystick GUID so each controller keeps its own layout.\n"
    "; [gamepads] lists previously used pads (guid = display name).\n"
    "; Keyboard binds are NOT here \xE2\x80\x94 they stay in the runners' own input.cfg.\n"
    "\n";

// Repair covers keys 0 to 3, whose defaults are the four d-pad directions. The 24 keys fill
// kPadKeysMax exactly, so one more would be cut off.
const PadBindSpec kPsxSpec{kPsxInputNames, kPsxDefaults, 24, 0, 4, 10, 9, kPsxHeader, kPsxMarkers};
// Here the d-pad sits at keys 4 to 7, hence the repair start of 4. Width 0 means computed:
// "stick_right" gives 11. Without markers, the format alone never causes a rewrite.
const PadBindSpec kN64Spec{kN64Keys, kN64Defaults, 18, 4, 4, 15, 0, kN64Header, nullptr};

}  // namespace

const PadBindSpec* psx_pad_spec() { return &kPsxSpec; }
const PadBindSpec* n64_pad_spec() { return &kN64Spec; }

}  // namespace corvantel
