// Gamepads on SDL's virtual joysticks with a controller mapping: listing,
// opening, held buttons, a detached pad, a ninth pad, and the gyro through
// the test seam (virtual joysticks have no sensor).
#include <SDL.h>
#include <gtest/gtest.h>

#include <vector>

#include "launcher/platform/launcher_gamepads.h"

namespace corvantel {
namespace {

// Attaches virtual SDL pads and checks what the launcher's gamepad functions report about them. A
// scan fills the caller's list and also opens the pads it lists into the global
// g_launcher_gamepad_slots, and the idle and button queries then find a pad by its instance id.
// Input set on a virtual pad is read only after SDL_GameControllerUpdate. Because the slots are
// global, teardown closes them while SDL is still running, then detaches the pads and quits.
class GamepadTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_JOYSTICK), 0) << SDL_GetError(); }
    void TearDown() override {
        launcher_gamepads_close_all();
        launcher_gamepads_set_gyro_calls(nullptr);
        while (SDL_NumJoysticks() > 0) SDL_JoystickDetachVirtual(0);
        SDL_Quit();
    }

    // A virtual pad with 6 axes and 21 buttons; SDL maps virtual
    // controllers itself (buttons 0..19 to the controller's 0..19).
    int attach() { return SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 21, 0); }

    std::vector<LauncherGamepadInfo> scan(int capacity, int with_gyro = 0) {
        // At least one element is allocated so that a capacity of 0 still passes a real pointer,
        // which tests the capacity and not the null check.
        std::vector<LauncherGamepadInfo> list(static_cast<std::size_t>(capacity > 0 ? capacity : 1));
        const int n = launcher_gamepads_scan(list.data(), capacity, with_gyro);
        list.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
        return list;
    }

    static int open_slots() {
        int n = 0;
        for (const LauncherGamepadSlot& s : g_launcher_gamepad_slots) n += s.controller != nullptr;
        return n;
    }
    static bool opened(SDL_JoystickID id) {
        // The controller pointer decides whether a slot is in use; an id alone does not count.
        for (const LauncherGamepadSlot& s : g_launcher_gamepad_slots) {
            if (s.controller != nullptr && s.instance_id == id) return true;
        }
        return false;
    }
};

TEST_F(GamepadTest, TwoPadsAreListedWithNameAndGuidAndOpened) {
    ASSERT_GE(attach(), 0) << SDL_GetError();
    ASSERT_GE(attach(), 0) << SDL_GetError();
    ASSERT_TRUE(SDL_IsGameController(0));
    const auto list = scan(8);
    ASSERT_EQ(list.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        EXPECT_STREQ(list[i].name, SDL_GameControllerNameForIndex(i));
        EXPECT_STRNE(list[i].name, "");
        char* mapping = SDL_GameControllerMappingForDeviceIndex(i);
        EXPECT_NE(mapping, nullptr);
        // SDL allocates the mapping string and leaves it to the caller to free.
        SDL_free(mapping);
        char guid[40];
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
        EXPECT_STREQ(list[i].guid, guid);
        EXPECT_EQ(list[i].instance_id, SDL_JoystickGetDeviceInstanceID(i));
        EXPECT_TRUE(opened(list[i].instance_id));
        EXPECT_EQ(launcher_gamepad_is_idle(list[i].instance_id), 1);
    }
    EXPECT_NE(list[0].instance_id, list[1].instance_id);
    EXPECT_EQ(open_slots(), 2);
    // A second scan opens nothing new.
    EXPECT_EQ(scan(8).size(), 2u);
    EXPECT_EQ(open_slots(), 2);
    // An id that matches no open pad reads as idle with no buttons held, not as an error.
    EXPECT_EQ(launcher_gamepad_is_idle(12345), 1);
    EXPECT_EQ(launcher_gamepad_buttons(12345), 0u);
}

TEST_F(GamepadTest, HeldButtonsAndAxesAreNotIdle) {
    ASSERT_GE(attach(), 0);
    const auto list = scan(8);
    ASSERT_EQ(list.size(), 1u);
    const SDL_JoystickID id = list[0].instance_id;
    // SDL finds only joysticks that are already open by instance id, so this relies on the scan
    // having opened the pad.
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(id);
    ASSERT_NE(joystick, nullptr);
    for (int button : {0, 7, 19}) {
        SDL_JoystickSetVirtualButton(joystick, button, 1);
        SDL_GameControllerUpdate();
        EXPECT_EQ(launcher_gamepad_is_idle(id), 0) << button;
        // The mask has one bit per button number: button 7 alone gives 1 << 7 = 128.
        EXPECT_EQ(launcher_gamepad_buttons(id), 1u << button) << button;
        SDL_JoystickSetVirtualButton(joystick, button, 0);
        SDL_GameControllerUpdate();
        EXPECT_EQ(launcher_gamepad_is_idle(id), 1) << button;
        EXPECT_EQ(launcher_gamepad_buttons(id), 0u);
    }
    struct AxisCase {
        int axis;
        Sint16 value;
        int idle;
    };
    // The limit is checked on both sides and in both directions: 7999 still counts as rest, while
    // 8000 and -8000 do not.
    for (const AxisCase& c : {AxisCase{0, 7999, 1}, AxisCase{0, 8000, 0}, AxisCase{1, -7999, 1}, AxisCase{1, -8000, 0},
                              AxisCase{5, 32767, 0}}) {
        SDL_JoystickSetVirtualAxis(joystick, c.axis, c.value);
        SDL_GameControllerUpdate();
        EXPECT_EQ(launcher_gamepad_is_idle(id), c.idle) << c.axis << " " << c.value;
        // Without this reset the 8000 left on axis 0 would make the next row, -7999 on axis 1,
        // read as not idle.
        SDL_JoystickSetVirtualAxis(joystick, c.axis, 0);
        SDL_GameControllerUpdate();
    }
}

TEST_F(GamepadTest, ADetachedPadsSlotClosesAtTheNextScan) {
    ASSERT_GE(attach(), 0);
    ASSERT_GE(attach(), 0);
    const auto before = scan(8);
    ASSERT_EQ(before.size(), 2u);
    // Detaching moves the second pad from device index 1 to 0 but keeps its instance id, which is
    // why pads are matched by id.
    ASSERT_EQ(SDL_JoystickDetachVirtual(0), 0);
    const auto after = scan(8);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].instance_id, before[1].instance_id);
    EXPECT_FALSE(opened(before[0].instance_id));
    EXPECT_EQ(open_slots(), 1);
}

TEST_F(GamepadTest, ANinthPadIsNeverOpenedAndTheCapacityLimitsTheList) {
    for (int i = 0; i < 9; ++i) ASSERT_GE(attach(), 0);
    EXPECT_EQ(scan(0).size(), 0u);
    EXPECT_EQ(launcher_gamepads_scan(nullptr, 8, 0), 0);
    const auto three = scan(3);
    EXPECT_EQ(three.size(), 3u);
    // Pads beyond the capacity are not opened either, so the slots in use match the list.
    EXPECT_EQ(open_slots(), 3);
    const auto all = scan(12);
    // Nine pads are attached and there is room for 12, so the limit of 8 comes from the launcher
    // and not from the caller.
    ASSERT_EQ(all.size(), 8u);
    EXPECT_EQ(open_slots(), 8);
    EXPECT_FALSE(opened(SDL_JoystickGetDeviceInstanceID(8)));
    launcher_gamepads_close_all();
    EXPECT_EQ(open_slots(), 0);
}

struct FakeGyro {
    int enables = 0;
    int disables = 0;
};
// The gyro callbacks capture nothing and receive no context argument, so their counters have to be
// global.
FakeGyro g_gyro;

TEST_F(GamepadTest, TheGyroThroughTheSeam) {
    g_gyro = FakeGyro{};
    // Static because only its address is handed over: if an assertion ends the test early,
    // TearDown closes the pads before it clears that pointer.
    static const LauncherGyroCalls calls = {
        [](SDL_GameController*) { return true; },
        [](SDL_GameController*, bool on) {
            (on ? g_gyro.enables : g_gyro.disables)++;
            return true;
        },
        [](SDL_GameController*, float out[3]) {
            out[0] = 1.0f;
            out[1] = 2.0f;
            out[2] = -0.75f;
            return true;
        },
    };
    launcher_gamepads_set_gyro_calls(&calls);
    ASSERT_GE(attach(), 0);
    auto list = scan(8, 1);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].gyro_present, 1);
    EXPECT_FLOAT_EQ(list[0].gyro_z, -0.75f);
    EXPECT_EQ(g_gyro.enables, 1);
    list = scan(8, 1);
    EXPECT_EQ(g_gyro.enables, 1);  // enabled once
    // Scanning without the gyro switches off the sensor that an earlier scan enabled and reports
    // it as absent, although the callbacks still offer one.
    list = scan(8, 0);
    EXPECT_EQ(list[0].gyro_present, 0);
    EXPECT_EQ(g_gyro.disables, 1);
    // Without the seam a virtual pad has no gyro.
    launcher_gamepads_set_gyro_calls(nullptr);
    list = scan(8, 1);
    EXPECT_EQ(list[0].gyro_present, 0);
}

}  // namespace
}  // namespace corvantel
