#pragma once
// Up to eight game controllers kept open for the launcher, read while the
// user picks bindings. The backend scans every frame, so unplugged pads are
// closed and new ones opened.
#include <SDL.h>

#include <cstdint>

namespace corvantel {

inline constexpr int kLauncherGamepadSlots = 8;

struct LauncherGamepadSlot {
    SDL_JoystickID instance_id;
    SDL_GameController* controller;  // null: free
    std::int32_t gyro_enabled;
};
extern LauncherGamepadSlot g_launcher_gamepad_slots[kLauncherGamepadSlots];

struct LauncherGamepadInfo {
    std::int32_t instance_id;
    char name[64];
    char guid[40];
    std::int32_t gyro_present;
    float gyro_z;  // last reading of the third axis
};

// Entries filled (at most min(capacity, 8)); opens new pads into free slots
// and closes the slots of pads no longer listed.
int launcher_gamepads_scan(LauncherGamepadInfo* list, int capacity, int with_gyro);
void launcher_gamepads_close_all();
// 1 when the pad is not open or nothing on it is held.
int launcher_gamepad_is_idle(std::int32_t instance_id);
// Bit i while button i (0..20) is held.
std::uint32_t launcher_gamepad_buttons(std::int32_t instance_id);

// The gyro calls, replaceable for tests (virtual joysticks have no sensor).
struct LauncherGyroCalls {
    bool (*has)(SDL_GameController*);
    bool (*enable)(SDL_GameController*, bool on);
    bool (*read)(SDL_GameController*, float out[3]);
};
void launcher_gamepads_set_gyro_calls(const LauncherGyroCalls* calls);  // null: SDL's own

}  // namespace corvantel
