#pragma once
// The session's answers to the settings menu: values, changes, actions and
// enabled states by item key, with unknown keys passed to the game's own
// settings callbacks. The hooks fit SettingsMenuDesc's callbacks and take a
// SettingsState as their user data.
#include <cstdint>
#include <string>

#include "host/menu/settings_menu.h"

namespace gba {
class Apu;
}

namespace corvantel {

class HostWindow;
struct RunOptions;

struct SettingsState {
    HostWindow* window = nullptr;
    gba::Apu* apu = nullptr;
    SettingsMenu* menu = nullptr;
    float* gyro_sensitivity = nullptr;
    std::int32_t* resolution = nullptr;
    std::int32_t view_mode = 0;
    std::uint8_t view_mode_changed = 0;
    std::int32_t state_slot = 1;
    std::int32_t slot_count = 9;
    std::int32_t save_request = 0;
    std::int32_t load_request = 0;
    std::uint8_t rewind_request = 0;
    std::uint8_t quit_request = 0;
    std::int64_t quit_deadline = 0;  // steady-clock ns; 0 = not armed
    std::uint8_t assist_gated = 0;
    std::uint8_t assist_enabled = 0;
    std::uint8_t fast_forward = 0;
    std::int32_t fast_forward_speed = 4;
    const RunOptions* game = nullptr;
    // config.ini, where the lasting display choices go ([Display]); empty:
    // nothing is saved. `display_changed` says one of them changed since.
    std::string settings_file;
    std::uint8_t display_changed = 0;
    std::uint8_t save_failure_reported = 0;
};

bool settings_get_int(void* state, const SettingsItem* item, std::int32_t* out);
bool settings_set_int(void* state, const SettingsItem* item, std::int32_t value);
bool settings_action(void* state, const SettingsItem* item);
bool settings_enabled(void* state, const SettingsItem* item);
bool settings_format(void* state, const SettingsItem* item, char* out, std::uint64_t size);
bool settings_edit(void* state, const SettingsItem* item, const char* value, SettingsMenu* menu);
// After an accepted change: a changed display choice is written to
// config.ini at once; a file that cannot be written is said once, and the
// menu shows "Not saved" in place of "Saved".
void settings_changed(void* state);

}  // namespace corvantel
