/*
 * Keeps a table of open SDL controllers in step with the pads SDL reports. Each scan lists the
 * pads, opens newly found ones into free slots, reads the gyro when asked, and finally closes
 * slots whose pad is not in the list. The idle and button queries look only at this table, so a
 * pad must have been opened by a scan before they can report input from it. Names are cached in a
 * second array that shares the slot index.
 */
#include "launcher/platform/launcher_gamepads.h"

#include <cstdio>
#include <cstring>

namespace corvantel {

// A null controller marks a free slot.
LauncherGamepadSlot g_launcher_gamepad_slots[kLauncherGamepadSlots];

namespace {

constexpr int kButtonCount = 21;
constexpr int kAxisCount = 6;
// SDL axes run from -32768 to 32767; a stick resting slightly off centre must still count as idle.
constexpr int kAxisDeadZone = 7999;

bool sdl_has_gyro(SDL_GameController* c) { return SDL_GameControllerHasSensor(c, SDL_SENSOR_GYRO) == SDL_TRUE; }
bool sdl_enable_gyro(SDL_GameController* c, bool on) {
    return SDL_GameControllerSetSensorEnabled(c, SDL_SENSOR_GYRO, on ? SDL_TRUE : SDL_FALSE) == 0;
}
bool sdl_read_gyro(SDL_GameController* c, float out[3]) {
    return SDL_GameControllerGetSensorData(c, SDL_SENSOR_GYRO, out, 3) == 0;
}
const LauncherGyroCalls kSdlGyro = {sdl_has_gyro, sdl_enable_gyro, sdl_read_gyro};
// Never null: launcher_gamepads_set_gyro_calls puts the SDL table back when given null.
const LauncherGyroCalls* g_gyro = &kSdlGyro;

// What SDL said of an open slot's pad: asking SDL again every frame (its
// mapping look-ups) costs more than the rest of the scan together.
struct SlotNames {
    char name[64];
    char guid[40];
};
SlotNames g_slot_names[kLauncherGamepadSlots];

// The pointer must point into g_launcher_gamepad_slots; the result also indexes g_slot_names.
int slot_index(const LauncherGamepadSlot* s) { return static_cast<int>(s - g_launcher_gamepad_slots); }

LauncherGamepadSlot* slot_of(SDL_JoystickID id) {
    for (LauncherGamepadSlot& s : g_launcher_gamepad_slots) {
        // The controller test comes first because a free slot holds id 0, which SDL can also give
        // to a real pad.
        if (s.controller != nullptr && s.instance_id == id) return &s;
    }
    return nullptr;
}

void close_slot(LauncherGamepadSlot& s) {
    if (s.controller == nullptr) return;
    // The gyro is switched off while the handle is still valid; after the close it must not be
    // used.
    if (s.gyro_enabled) g_gyro->enable(s.controller, false);
    SDL_GameControllerClose(s.controller);
    s = LauncherGamepadSlot{0, nullptr, 0};
    g_slot_names[slot_index(&s)] = SlotNames{};
}

void copy_text(char* out, std::size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

}  // namespace

void launcher_gamepads_set_gyro_calls(const LauncherGyroCalls* calls) { g_gyro = calls ? calls : &kSdlGyro; }

int launcher_gamepads_scan(LauncherGamepadInfo* list, int capacity, int with_gyro) {
    if (list == nullptr || capacity < 1) return 0;
    if (capacity > kLauncherGamepadSlots) capacity = kLauncherGamepadSlots;
    // Zeroed first, so an entry whose gyro is not read reports none present.
    std::memset(list, 0, sizeof(LauncherGamepadInfo) * static_cast<std::size_t>(capacity));
    int count = 0;
    const int joysticks = SDL_NumJoysticks();
    for (int index = 0; index < joysticks && count < capacity; ++index) {
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
        // A negative id means SDL has no device at this index, for instance after the pad was
        // unplugged.
        if (id < 0) continue;
        LauncherGamepadSlot* slot = slot_of(id);
        // A pad that already has a slot passed this test when it was opened, so the look-up is
        // skipped.
        if (slot == nullptr && !SDL_IsGameController(index)) continue;
        LauncherGamepadInfo& info = list[count++];
        info.instance_id = id;
        if (slot != nullptr) {
            const SlotNames& known = g_slot_names[slot_index(slot)];
            copy_text(info.name, sizeof info.name, known.name);
            copy_text(info.guid, sizeof info.guid, known.guid);
        } else {
            const char* name = SDL_GameControllerNameForIndex(index);
            copy_text(info.name, sizeof info.name, (name && name[0]) ? name : "Gamepad");
            SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(index), info.guid, sizeof info.guid);
        }
        if (slot == nullptr) {
            for (LauncherGamepadSlot& s : g_launcher_gamepad_slots) {
                if (s.controller == nullptr) {
                    slot = &s;
                    break;
                }
            }
            if (slot != nullptr) {
                SDL_GameController* controller = SDL_GameControllerOpen(index);
                if (controller != nullptr) {
                    *slot = LauncherGamepadSlot{id, controller, 0};
                    SlotNames& known = g_slot_names[slot_index(slot)];
                    copy_text(known.name, sizeof known.name, info.name);
                    copy_text(known.guid, sizeof known.guid, info.guid);
                    // SDL hands over ownership of this string, so it is freed after printing.
                    char* mapping = SDL_GameControllerMapping(controller);
                    std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n",
                                 static_cast<unsigned>(id), info.name, info.guid[0] ? info.guid : "unknown",
                                 mapping ? mapping : "");
                    if (mapping) SDL_free(mapping);
                } else {
                    // A failed open leaves the slot free. The pad stays in the list without gyro
                    // data, and the next scan tries again.
                    slot = nullptr;
                }
            }
        }
        if (slot == nullptr) continue;
        if (with_gyro) {
            // Enabled once per opened pad; while that fails, each scan tries again.
            if (!slot->gyro_enabled && g_gyro->has(slot->controller) && g_gyro->enable(slot->controller, true)) {
                slot->gyro_enabled = 1;
            }
            float values[3] = {0, 0, 0};
            if (slot->gyro_enabled && g_gyro->read(slot->controller, values)) {
                info.gyro_present = 1;
                info.gyro_z = values[2];
            }
        } else if (slot->gyro_enabled) {
            // Stops the sensor once a scan no longer asks for it.
            g_gyro->enable(slot->controller, false);
            slot->gyro_enabled = 0;
        }
    }
    // Runs after the listing because it needs the complete list. A pad beyond `capacity` counts as
    // absent too: with capacity 1, a second open pad is closed.
    for (LauncherGamepadSlot& s : g_launcher_gamepad_slots) {
        if (s.controller == nullptr) continue;
        bool listed = false;
        for (int i = 0; i < count && !listed; ++i) listed = list[i].instance_id == s.instance_id;
        if (!listed) close_slot(s);
    }
    return count;
}

void launcher_gamepads_close_all() {
    for (LauncherGamepadSlot& s : g_launcher_gamepad_slots) close_slot(s);
}

int launcher_gamepad_is_idle(std::int32_t instance_id) {
    LauncherGamepadSlot* s = slot_of(instance_id);
    // A pad without a slot counts as idle, so waiting for a release ends when it is unplugged and
    // a scan has closed it.
    if (s == nullptr) return 1;
    for (int b = 0; b < kButtonCount; ++b) {
        if (SDL_GameControllerGetButton(s->controller, static_cast<SDL_GameControllerButton>(b))) return 0;
    }
    for (int a = 0; a < kAxisCount; ++a) {
        const int v = SDL_GameControllerGetAxis(s->controller, static_cast<SDL_GameControllerAxis>(a));
        // 7999 is still idle, 8000 is not, in either direction.
        if (v < -kAxisDeadZone || v > kAxisDeadZone) return 0;
    }
    return 1;
}

std::uint32_t launcher_gamepad_buttons(std::int32_t instance_id) {
    LauncherGamepadSlot* s = slot_of(instance_id);
    if (s == nullptr) return 0;
    std::uint32_t bits = 0;
    for (int b = 0; b < kButtonCount; ++b) {
        // Bit b is SDL button b, and 21 buttons fit in the 32 bits: A (0) and Start (6) together
        // give 0x41.
        if (SDL_GameControllerGetButton(s->controller, static_cast<SDL_GameControllerButton>(b))) bits |= 1u << b;
    }
    return bits;
}

}  // namespace corvantel
