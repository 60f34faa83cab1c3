#pragma once
// The window's input devices: the key map and hotkeys, the game controller,
// the device gyro, haptics and the assist keys (fast forward, rewind).
#include <SDL.h>

#include <cstdint>

#include "host/config/key_bindings.h"
#include "host/config/key_names.h"
#include "host/window/sdl_setup.h"

namespace corvantel {

struct InputDevices {
    std::int32_t key_map[10] = {};  // scancodes of A, B, Select, Start, Right, Left, Up, Down, R, L
    Hotkey hotkeys[kHotkeyCount] = {};
    GameControllerSlot controller;
    SDL_Sensor* device_gyro = nullptr;
    std::uint8_t device_gyro_logged = 0;
    SDL_Haptic* haptic = nullptr;
    std::uint8_t haptic_tried = 0;
    std::int32_t assist_rewind_key = 30;
    std::int32_t assist_fast_key = 31;
    std::int32_t assist_rewind_pad = 109;
    std::int32_t assist_fast_pad = 111;
    std::uint8_t assist_tools = 1;
    std::int32_t fast_forward_multiplier = 4;
    std::uint8_t rewind_held = 0;
    std::uint32_t rewind_next_ticks = 0;
    std::uint8_t background_reported = 0;
    std::uint64_t events_polled = 0;  // SDL events taken by poll_input, ever
};

// The controller and the device gyro at creation; everything at shutdown.
void open_input_devices(InputDevices& in);
void close_input_devices(InputDevices& in);

// A [Launcher] pad code: 1-21 a button (SDL's number + 1), 100-111 an axis
// direction (even negative, odd positive).
bool pad_code_pressed(SDL_GameController* controller, std::int32_t code);
// SDL's key and scancode names as the settings files' key-name lookups.
std::int32_t sdl_keycode_of_name(const char* name);
std::int32_t sdl_scancode_of_name(const char* name);

}  // namespace corvantel
