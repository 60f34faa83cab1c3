/*
 * Turns the launcher's input choices and SDL events into stored bindings and display labels. A
 * begin call puts m->capture into a listening state, launcher_capture_event routes the next key,
 * click or pad event to the fitting store, and finish_capture ends the capture or moves a map-all
 * run to its next slot. The launcher_store_ functions offer a binding to the port first, and only
 * single keys fall back to the keyboard table and keybinds.ini. launcher_bindings_load sets the
 * file paths and fills the labels, so it comes before captures. The remaining setters clamp what
 * they store in m->settings.
 */
#include "launcher/input/launcher_input.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "launcher/input/launcher_bind_files.h"
#include "launcher/platform/launcher_gamepads.h"
#include "launcher/ports/port_dispatch.h"
#include "launcher/records/launcher_records.h"

namespace corvantel {
namespace {

// Maps a launcher slot, which counts from Up, to a row of the keyboard table, which counts from a:
// slot 4 is kRowA, row 0.
constexpr std::int32_t kGbaSlotRows[10] = {kRowUp, kRowDown, kRowLeft, kRowRight, kRowA,
                                           kRowB,  kRowL,    kRowR,    kRowStart, kRowSelect};
constexpr std::int32_t kGenericSlotRows[12] = {kRowUp, kRowDown, kRowLeft, kRowRight, kRowA,     kRowB,
                                               kRowX,  kRowY,    kRowL,    kRowR,     kRowStart, kRowSelect};
// The slot asked for at each step of a map-all run; step 4 asks for slot 16. Each slot from 0 to
// 23 appears once. The first entry must stay 0, because launcher_map_all_begin starts on slot 0
// without reading the table.
constexpr std::int32_t kMapAllOrder[24] = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                           20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};

// Players count from 0 here, and a number outside the eight goes to the nearest one.
std::int32_t clamp_player(std::int32_t p) { return std::clamp(p, 0, 7); }

// A model without a profile or id matches no console.
bool profile_is(const LauncherModel* m, const char* id) {
    return m->profile != nullptr && m->profile->id != nullptr && std::strcmp(m->profile->id, id) == 0;
}

bool is_gba(const LauncherModel* m) { return profile_is(m, "gba"); }

// The generic family: every console without a binding file of its own.
bool generic_family(const LauncherModel* m) {
    // A missing profile counts as generic. So does "gba", which is not in the list below and
    // differs only in its slot order.
    if (m->profile == nullptr || m->profile->id == nullptr) return true;
    for (const char* id : {"psx", "n64", "nes", "genesis", "gb", "gbc"}) {
        if (std::strcmp(m->profile->id, id) == 0) return false;
    }
    return true;
}

// Cuts text that is too long and takes null as empty.
void copy_text(char* out, std::size_t size, const char* text) {
    if (text == nullptr) text = "";
    std::snprintf(out, size, "%s", text);
}

bool pad_types_apply(const LauncherModel* m) { return m->player_sources_offered && m->pad_types_offered; }
// A profile with its own list decides which types are valid. The automatic choice of type 1 or 2
// by source applies only without one.
bool has_pad_type_list(const LauncherModel* m) {
    return m->profile != nullptr && m->profile->pad_types != nullptr && m->profile->pad_type_count > 0;
}

// Zero stands for "no pad" in both number fields; the two texts are emptied with them so no label
// or GUID match is left over.
void clear_pad(LauncherModel* m, std::int32_t p) {
    m->pad_instance_id[p] = 0;
    m->settings.player_pad_ref[p] = 0;
    m->pad_custom_name[p][0] = '\0';
    m->settings.pad_device_name[p][0] = '\0';
}

// Slots the player begins may name: the console's buttons, at most 24.
std::int32_t slot_bound(const LauncherModel* m) {
    // Without a profile the twelve generic slots apply. The upper limit equals the number of steps
    // in a map-all run.
    if (m->profile == nullptr) return 12;
    return std::clamp(m->profile->button_count, 0, 24);
}

std::int32_t profile_key_columns(const LauncherModel* m) {
    return m->profile != nullptr ? m->profile->binding_columns : 0;
}

// launcher_capture_event tests camera and hotkey before the player slots, so a leftover flag would
// take the key meant for the player.
void clear_for_player_begin(LauncherBindingCapture& c) {
    c.camera = false;
    c.assist = false;
    c.hotkey = false;
}

// Gives 1 once it listens, or the number of slots when the slot is out of range. In that case no
// capture starts, though a gamepad request still switches a running one to pad input.
std::int32_t player_begin(LauncherModel* m, std::int32_t slot, bool gamepad, std::int32_t alternate) {
    const std::int32_t bound = slot_bound(m);
    if (slot < 0 || slot >= bound) {
        if (gamepad && m->capture.active) m->capture.gamepad = true;
        return bound;
    }
    LauncherBindingCapture& c = m->capture;
    c.active = true;
    c.slot = slot;
    c.mouse_accepted = true;
    c.alternate = alternate;
    c.gamepad = gamepad;
    clear_for_player_begin(c);
    return 1;
}

// The field holds the GUID text given to launcher_player_input_set, and pad_counts compares it
// with the GUIDs of connected pads.
bool player_has_guid(const LauncherModel* m, std::int32_t p) { return m->settings.pad_device_name[p][0] != '\0'; }

void finish_capture(LauncherModel* m) {
    // A map-all run must not go through the cancel, which would clear map_all and end the run
    // after one slot.
    if (m->capture.map_all) {
        launcher_map_all_next(m);
    } else {
        launcher_capture_cancel(m);
    }
}

const char* key_label_of(std::int32_t code) {
    if (code == 0) return "(unbound)";
    // Shared by every call, so the caller has to copy a mouse label before asking for the next
    // one.
    static char mouse[8];
    // Mouse buttons 1 to 5 are kept as 512 plus the number, just above SDL's scancodes, so one
    // integer holds either: 514 reads "Mouse2".
    if (code >= 513 && code <= 517) {
        std::snprintf(mouse, sizeof mouse, "Mouse%d", code - 512);
        return mouse;
    }
    const char* name = code > 0 && code < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : "";
    return *name != '\0' ? name : "(unbound)";
}

// Must agree with the lengths of kGbaSlotRows and kGenericSlotRows; the gba order has no x and y.
std::int32_t family_slot_count(const LauncherModel* m) { return is_gba(m) ? 10 : 12; }

// The key a player slot stores, by the console's number of key columns.
void store_player_key(LauncherModel* m, std::int32_t code) {
    // current_player counts from 0, while the store functions count players from 1.
    const std::int32_t player = m->current_player + 1;
    // With fewer than two key columns there is one key per slot. Otherwise capture.alternate tells
    // which of the two is stored.
    if (profile_key_columns(m) < 2) {
        launcher_store_key_binding(m, player, m->capture.slot, code);
    } else {
        launcher_store_dual_key_binding(m, player, m->capture.slot, m->capture.alternate, code);
    }
}

// Whether an event of this pad counts for the current player's capture.
bool pad_counts(const LauncherModel* m, SDL_JoystickID which) {
    const std::int32_t p = clamp_player(m->current_player);
    // A known instance id decides alone; 0 goes on to the GUID.
    if (m->pad_instance_id[p] != 0) return which == m->pad_instance_id[p];
    if (player_has_guid(m, p)) {
        LauncherGamepadInfo pads[kLauncherGamepadSlots];
        const int n = launcher_gamepads_scan(pads, kLauncherGamepadSlots, 0);
        bool any = false;
        for (int i = 0; i < n; ++i) {
            // Any connected pad with the player's GUID counts, so two pads of one model are both
            // accepted.
            if (std::strcmp(pads[i].guid, m->settings.pad_device_name[p]) != 0) continue;
            any = true;
            if (pads[i].instance_id == which) return true;
        }
        // A pad with the GUID is connected but this event came from another, so it is refused.
        // With none connected the last rule applies.
        if (any) return false;
    }
    // With no pad to go by, events of any pad count, except on psx and n64, which refuse them.
    return !profile_is(m, "psx") && !profile_is(m, "n64");
}

// Returns true on every path: an event that is not stored is still consumed, and the capture goes
// on listening.
bool handle_pad_event(LauncherModel* m, const SDL_Event& e) {
    LauncherBindingCapture& c = m->capture;
    const SDL_JoystickID which = e.type == SDL_CONTROLLERAXISMOTION ? e.caxis.which : e.cbutton.which;
    if (!pad_counts(m, which)) return true;
    // In a map-all run the button or stick just used may still be held and would fill the next
    // slot too. Nothing is stored until the pad is idle, and the event that finds it idle is
    // itself swallowed.
    if (c.map_all_wait_idle) {
        if (launcher_gamepad_is_idle(which)) c.map_all_wait_idle = false;
        return true;
    }
    const bool psx = profile_is(m, "psx");
    const bool assist_store = c.assist && m->bindings_in_settings;
    if (e.type == SDL_CONTROLLERAXISMOTION) {
        const int value = e.caxis.value;
        // An axis counts from 20000 either way, out of a range of about 32767, so drift or a light
        // touch binds nothing.
        if (value >= -19999 && value <= 19999) return true;
        const int axis = e.caxis.axis;
        if (assist_store) {
            // Two codes per axis from 100 on, the odd one for the positive direction: axis 3 gives
            // 106 when negative and 107 when positive.
            launcher_capture_store_button(m, 100 + 2 * axis + (value > 0 ? 1 : 0));
        } else {
            // On psx the first sixteen slots take only axes 4 and 5, SDL's triggers, so a nudged
            // stick does not bind a button.
            if (psx && c.slot < 16 && axis != 4 && axis != 5) return true;
            // The kind is 2 for an axis, which also needs a direction, 1 for a button and 0 to
            // unbind.
            launcher_store_pad_binding(m, m->current_player + 1, c.slot, 2, axis, value > 0 ? 1 : -1);
        }
        finish_capture(m);
        return true;
    }
    const int button = e.cbutton.button;
    if (assist_store) {
        const std::uint32_t held = launcher_gamepad_buttons(which) | (1u << button);
        // held & (held - 1) clears the lowest set bit, so it is nonzero only with two or more
        // buttons down. Back (4) held while A (0) is pressed gives 17, stored as 1017.
        if ((held & (held - 1)) != 0) {
            launcher_capture_store_button(m, 1000 + static_cast<std::int32_t>(held));
        } else {
            // Back alone stores nothing and keeps listening, so it can be held until a second
            // button completes a chord.
            if (button == SDL_CONTROLLER_BUTTON_BACK) return true;
            launcher_capture_store_button(m, launcher_assist_button_code(m, c.slot, button));
        }
    } else {
        if (psx) {
            const bool dpad_button = button >= 11 && button <= 14;
            // On psx slots 0 to 3 take only their own d-pad button, which SDL numbers 11 to 14:
            // slot 2 accepts just 13. The other slots refuse all four.
            if (c.slot < 4 ? button != 11 + c.slot : dpad_button) return true;
        }
        launcher_store_pad_binding(m, m->current_player + 1, c.slot, 1, button, 0);
    }
    finish_capture(m);
    return true;
}

}  // namespace

// Source 0 is none, 1 the keyboard and 2 a pad; larger values count as 2. Only a pad keeps an id,
// name and GUID, so the other sources clear them.
void launcher_player_input_set(LauncherModel* m, std::int32_t player, std::int32_t source, std::int32_t pad_id,
                               const char* custom_name, const char* guid) {
    if (m == nullptr) return;
    const std::int32_t p = clamp_player(player);
    // A negative source means none as well, but returns before the pad type is touched.
    if (source < 0) {
        m->settings.player_source[p] = 0;
        clear_pad(m, p);
        return;
    }
    source = std::min(source, 2);
    m->settings.player_source[p] = source;
    if (source == 2) {
        m->pad_instance_id[p] = pad_id;
        // Stored one higher than the id, because SDL counts instance ids from 0 and 0 here means
        // no pad.
        m->settings.player_pad_ref[p] = pad_id + 1;
        copy_text(m->pad_custom_name[p], sizeof m->pad_custom_name[p],
                  custom_name != nullptr ? custom_name : "Gamepad");
        copy_text(m->settings.pad_device_name[p], sizeof m->settings.pad_device_name[p], guid);
    } else {
        clear_pad(m, p);
    }
    // Without a list of types the source decides: 2 goes with the keyboard and 1 with a pad.
    if (pad_types_apply(m) && !has_pad_type_list(m)) {
        if (source == 1) m->settings.pad_type[p] = 2;
        if (source == 2) m->settings.pad_type[p] = 1;
    }
}

// Puts the first player on the keyboard whatever the flag; the flag only says whether the mouse
// joins in.
void launcher_player1_keyboard_mouse_set(LauncherModel* m, std::int32_t flag) {
    if (m == nullptr || !m->keyboard_mouse_offered) return;
    m->settings.player_source[0] = 1;
    clear_pad(m, 0);
    if (pad_types_apply(m) && !has_pad_type_list(m)) m->settings.pad_type[0] = 2;
    m->settings.keyboard_mouse = flag != 0;
}

void launcher_player_pad_type_set(LauncherModel* m, std::int32_t player, std::int32_t type) {
    if (m == nullptr || !pad_types_apply(m)) return;
    const std::int32_t p = std::clamp(player, 0, 1);
    if (has_pad_type_list(m)) {
        // An id the profile does not list changes nothing, so the stored type stays a listed one
        // if it was one before.
        for (std::int32_t i = 0; i < m->profile->pad_type_count; ++i) {
            if (m->profile->pad_types[i].id == type) m->settings.pad_type[p] = type;
        }
        return;
    }
    // A keyboard player can only have type 2; other requests are ignored.
    if (m->settings.player_source[p] == 1) {
        if (type == 2) m->settings.pad_type[p] = 2;
        return;
    }
    // Everything below 1 becomes 1 and everything above 2 becomes 2.
    m->settings.pad_type[p] = type < 0 ? 1 : std::clamp(type, 1, 2);
}

std::int32_t launcher_player_button_count(const LauncherModel* m, std::int32_t player) {
    if (m == nullptr || m->profile == nullptr) return 12;
    const std::int32_t p = std::clamp(player, 0, 1);
    std::int32_t count = m->profile->button_count;
    if (has_pad_type_list(m)) {
        for (std::int32_t i = 0; i < m->profile->pad_type_count; ++i) {
            // The chosen pad type's own count replaces the profile's; a stored type that is not in
            // the list leaves the profile's count.
            if (m->profile->pad_types[i].id == m->settings.pad_type[p]) count = m->profile->pad_types[i].button_count;
        }
    }
    return std::clamp(count, 0, 24);
}

void launcher_player_deadzone_set(LauncherModel* m, std::int32_t player, std::int32_t percent) {
    if (m != nullptr) m->settings.pad_deadzone[clamp_player(player)] = std::clamp(percent, 0, 100);
}

void launcher_player_deadzone_adjust(LauncherModel* m, std::int32_t player, std::int32_t delta) {
    if (m == nullptr) return;
    std::int32_t& dz = m->settings.pad_deadzone[clamp_player(player)];
    // Added in 64 bits, so a huge delta cannot overflow before the clamp: 95 plus 10 gives 100.
    dz = static_cast<std::int32_t>(std::clamp<std::int64_t>(static_cast<std::int64_t>(dz) + delta, 0, 100));
}

// Steps none, keyboard, pad and back to none. A stored value outside the range is clamped first,
// so 7 counts as 2 and goes to 0. Unlike launcher_player_input_set it leaves the pad's id, name
// and GUID as they are.
std::int32_t launcher_player_source_cycle(LauncherModel* m, std::int32_t player) {
    if (m == nullptr) return 0;
    const std::int32_t p = clamp_player(player);
    const std::int32_t source = (std::clamp(m->settings.player_source[p], 0, 2) + 1) % 3;
    m->settings.player_source[p] = source;
    if (pad_types_apply(m) && !has_pad_type_list(m)) {
        if (source == 1) m->settings.pad_type[p] = 2;
        if (source == 2) m->settings.pad_type[p] = 1;
    }
    return source;
}

void launcher_mouse_sensitivity_set(LauncherModel* m, float value) {
    if (m == nullptr) return;
    if (!(value >= 0.01f)) value = 0.01f;  // NaN too
    m->settings.mouse_sensitivity = std::min(value, 0.5f);
}

void launcher_mouse_invert_x_toggle(LauncherModel* m) {
    if (m != nullptr) m->settings.mouse_invert_x = !m->settings.mouse_invert_x;
}

void launcher_mouse_invert_y_toggle(LauncherModel* m) {
    if (m != nullptr) m->settings.mouse_invert_y = !m->settings.mouse_invert_y;
}

void launcher_mouse_button_set(LauncherModel* m, std::int32_t index, std::int32_t button) {
    if (m == nullptr || index < 0 || index > 2) return;
    // Every negative value is kept as -1, so readers have one value to test.
    m->settings.mouse_buttons[index] = button < 0 ? -1 : button;
}

void launcher_gyro_sensitivity_set(LauncherModel* m, float value) {
    if (m == nullptr || !m->gyro_offered) return;
    // The negated test also catches NaN, which std::min alone would let through.
    if (!(value >= 0.25f)) value = 0.25f;
    m->settings.gyro_sensitivity = std::min(value, 4.0f);
}

// The text may point into the model, so it holds only until that player's input changes.
const char* launcher_player_input_label(const LauncherModel* m, std::int32_t player) {
    if (m == nullptr) return "None";
    const std::int32_t p = clamp_player(player);
    switch (m->settings.player_source[p]) {
        case 2:
            // "Gamepad" is the name filled in when none was given, so the stored device text is
            // preferred to it.
            if (m->pad_custom_name[p][0] != '\0' && std::strcmp(m->pad_custom_name[p], "Gamepad") != 0)
                return m->pad_custom_name[p];
            if (m->settings.pad_device_name[p][0] != '\0') return m->settings.pad_device_name[p];
            return "Gamepad";
        case 1:
            // player <= 0 covers the negative numbers that clamp_player turns into the first
            // player.
            if (m->keyboard_mouse_offered && player <= 0 && m->settings.keyboard_mouse) return "Keyboard + Mouse";
            return "Keyboard";
        default: return "None";
    }
}

std::int32_t launcher_capture_key_begin(LauncherModel* m, std::int32_t slot) {
    if (m == nullptr) return 0;
    return player_begin(m, slot, false, 0);
}

std::int32_t launcher_capture_key_alt_begin(LauncherModel* m, std::int32_t slot, std::int32_t which) {
    if (m == nullptr) return 0;
    // Only 1 picks the second key column; any other value means the first.
    return player_begin(m, slot, false, which == 1 ? 1 : 0);
}

std::int32_t launcher_capture_button_begin(LauncherModel* m, std::int32_t slot) {
    if (m == nullptr) return 0;
    return player_begin(m, slot, true, 0);
}

void launcher_map_all_begin(LauncherModel* m) {
    // A map-all run exists only on psx; elsewhere the call does nothing.
    if (m == nullptr || !profile_is(m, "psx")) return;
    LauncherBindingCapture& c = m->capture;
    c.map_all = true;
    c.map_all_wait_idle = false;
    c.map_all_step = 0;
    const std::int32_t p = clamp_player(m->current_player);
    // The run asks for pad input only when the player is set to a pad and its GUID is known;
    // otherwise it asks for keys.
    if (m->settings.player_source[p] == 2 && player_has_guid(m, p)) {
        launcher_capture_button_begin(m, 0);
    } else {
        launcher_capture_key_begin(m, 0);
    }
}

void launcher_map_all_next(LauncherModel* m) {
    if (m == nullptr || !m->capture.map_all) return;
    LauncherBindingCapture& c = m->capture;
    ++c.map_all_step;
    // Step 23 is the last entry of kMapAllOrder. After it everything is cleared, so the capture
    // stops listening.
    if (c.map_all_step > 23) {
        c.map_all_wait_idle = false;
        c.map_all_step = 0;
        c.active = false;
        c.gamepad = false;
        c.map_all = false;
        return;
    }
    const std::int32_t slot = kMapAllOrder[c.map_all_step];
    const std::int32_t p = clamp_player(m->current_player);
    if (m->settings.player_source[p] == 2 && player_has_guid(m, p)) {
        // Set for pads only; handle_pad_event clears it once the pad is released. Keys need no
        // wait, since their repeats are dropped in launcher_capture_event.
        c.map_all_wait_idle = true;
        if (slot < slot_bound(m)) launcher_capture_button_begin(m, slot);
    } else {
        c.map_all_wait_idle = false;
        if (slot < slot_bound(m)) launcher_capture_key_begin(m, slot);
    }
}

// Assist slots have their own count and binding arrays, so the range is checked against
// assist_slot_count rather than the console's buttons.
void launcher_capture_assist_begin(LauncherModel* m, std::int32_t slot, std::int32_t gamepad) {
    if (m == nullptr || slot < 0 || slot >= m->assist_slot_count) return;
    LauncherBindingCapture& c = m->capture;
    c.active = true;
    c.assist = true;
    c.slot = slot;
    c.gamepad = gamepad != 0;
    c.alternate = 0;
    c.hotkey = false;
}

void launcher_capture_hotkey_begin(LauncherModel* m, std::int32_t hotkey) {
    if (m == nullptr || hotkey < 0 || hotkey >= kLauncherHotkeyCount) return;
    m->capture.hotkey = true;
    m->capture.hotkey_slot = hotkey;
    // Hotkeys and camera keys listen through their own flags. With active off, mouse and pad
    // events pass by unconsumed and only the keyboard can answer.
    m->capture.active = false;
    m->capture.camera = false;
}

void launcher_capture_hotkey_end(LauncherModel* m) {
    if (m != nullptr) m->capture.hotkey = false;
}

void launcher_capture_camera_key_begin(LauncherModel* m, std::int32_t action) {
    if (m == nullptr || action < 0 || action > 11) return;
    m->capture.camera = true;
    m->capture.camera_slot = action;
    m->capture.active = false;
    m->capture.gamepad = false;
    m->capture.hotkey = false;
}

void launcher_capture_camera_key_end(LauncherModel* m) {
    if (m != nullptr) m->capture.camera = false;
}

// Leaves the hotkey and camera flags alone; they have their own end calls.
void launcher_capture_cancel(LauncherModel* m) {
    if (m == nullptr) return;
    LauncherBindingCapture& c = m->capture;
    c.active = false;
    c.assist = false;
    c.gamepad = false;
    c.map_all = false;
    c.map_all_wait_idle = false;
    c.map_all_step = 0;
}

// Writes only while a key capture runs and does not end it, so the caller follows with
// finish_capture.
void launcher_capture_store_key(LauncherModel* m, std::int32_t code) {
    if (m == nullptr || !m->capture.active || m->capture.gamepad) return;
    const std::int32_t slot = m->capture.slot;
    if (m->capture.assist) {
        if (slot >= 0 && slot < m->assist_slot_count) m->settings.assist_key_binding[slot] = code;
        return;
    }
    // Checked against the chosen pad type's count, which can differ from the profile's count that
    // the begin call used.
    if (slot >= 0 && slot < launcher_player_button_count(m, m->current_player))
        m->settings.key_binding[clamp_player(m->current_player)][slot] = code;
}

// The pad counterpart of launcher_capture_store_key: it stores only while the capture wants a pad.
void launcher_capture_store_button(LauncherModel* m, std::int32_t code) {
    if (m == nullptr || !m->capture.active || !m->capture.gamepad) return;
    const std::int32_t slot = m->capture.slot;
    if (m->capture.assist) {
        if (slot >= 0 && slot < m->assist_slot_count) m->settings.assist_pad_binding[slot] = code;
        return;
    }
    if (slot >= 0 && slot < launcher_player_button_count(m, m->current_player))
        m->settings.pad_binding[clamp_player(m->current_player)][slot] = code;
}

std::int32_t launcher_assist_button_code(const LauncherModel* m, std::int32_t slot, std::int32_t button) {
    if (button < 0 || button >= 32) return 0;
    // The chord slot always keeps a bit mask above 1000, even for one button: button 4 gives 1016
    // there and 5 in other slots. The plus one below leaves 0 free for "unbound".
    if (m != nullptr && slot == m->assist_chord_slot) return 1000 + static_cast<std::int32_t>(1u << button);
    return button + 1;
}

void launcher_player_bindings_reset(LauncherModel* m, std::int32_t player) {
    // Without recorded defaults nothing is copied, so the present bindings stay rather than being
    // overwritten with blank ones.
    if (m == nullptr || !m->bindings_in_settings || !m->has_defaults) return;
    const std::int32_t p = clamp_player(player);
    std::memcpy(m->settings.key_binding[p], m->defaults.key_binding[p], sizeof m->settings.key_binding[p]);
    std::memcpy(m->settings.pad_binding[p], m->defaults.pad_binding[p], sizeof m->settings.pad_binding[p]);
}

void launcher_assist_binds_reset(LauncherModel* m) {
    if (m == nullptr) return;
    std::memcpy(m->settings.assist_key_binding, m->assist_default_keys, sizeof m->settings.assist_key_binding);
    std::memcpy(m->settings.assist_pad_binding, m->assist_default_pads, sizeof m->settings.assist_pad_binding);
}

bool launcher_capture_listening(const LauncherModel* m) {
    return m != nullptr && (m->capture.active || m->capture.hotkey || m->capture.camera);
}

// True means the event was consumed and should not act on the rest of the launcher.
bool launcher_capture_event(LauncherModel* m, const SDL_Event& e) {
    if (!launcher_capture_listening(m)) return false;
    LauncherBindingCapture& c = m->capture;
    if (e.type == SDL_KEYDOWN) {
        const SDL_Keycode key = e.key.keysym.sym;
        const std::int32_t scancode = e.key.keysym.scancode;
        // Escape ends all three kinds of capture at once, so it can never be bound.
        // capture_escaped stays set for the caller to see.
        if (key == SDLK_ESCAPE) {
            m->capture_escaped = 1;
            launcher_capture_cancel(m);
            launcher_capture_hotkey_end(m);
            launcher_capture_camera_key_end(m);
            return true;
        }
        // The first press of Backspace unbinds, which the stores below express as code 0.
        const bool unbind = key == SDLK_BACKSPACE && e.key.repeat == 0;
        if (c.camera) {
            // The camera keys are the NES port's; other ports keep none.
            launcher_camera_key_store(m, c.camera_slot, unbind ? 0 : scancode);
            launcher_capture_camera_key_end(m);
            return true;
        }
        if (c.hotkey) {
            if (unbind) {
                launcher_hotkey_bind(m, c.hotkey_slot, 0, 0);
            } else {
                // A modifier pressed alone is swallowed and the capture waits on, so pressing Ctrl
                // and then R is stored as Ctrl+R.
                if (scancode >= SDL_SCANCODE_LCTRL && scancode <= SDL_SCANCODE_RGUI) return true;
                launcher_hotkey_bind(m, c.hotkey_slot, key, static_cast<std::uint16_t>(e.key.keysym.mod));
            }
            launcher_capture_hotkey_end(m);
            return true;
        }
        if (!c.active) return true;
        if (unbind) {
            // Backspace on the keyboard also clears a slot that is waiting for a pad.
            if (c.gamepad) {
                if (c.assist) {
                    launcher_capture_store_button(m, 0);
                } else {
                    launcher_store_pad_binding(m, m->current_player + 1, c.slot, 0, 0, 0);
                }
            } else if (c.assist) {
                launcher_capture_store_key(m, 0);
            } else {
                store_player_key(m, 0);
            }
            finish_capture(m);
            return true;
        }
        // Other keys are swallowed while a pad is awaited, so they do not steer the launcher
        // meanwhile.
        if (c.gamepad) return true;
        // A key still held from the last step would otherwise fill the following slots with its
        // repeats.
        if (c.map_all && e.key.repeat != 0) return true;
        if (c.assist) {
            if (m->bindings_in_settings) launcher_capture_store_key(m, scancode);
        } else {
            store_player_key(m, scancode);
        }
        finish_capture(m);
        return true;
    }
    if (e.type == SDL_MOUSEBUTTONDOWN) {
        // Mouse buttons can be bound only where a slot has two key columns; elsewhere the click is
        // handed back unconsumed.
        if (!c.active || c.gamepad || c.assist || profile_key_columns(m) < 2 || !c.mouse_accepted) return false;
        if (e.button.button < 1 || e.button.button > 5) return false;
        // The left button, 1 in SDL, is stored as 513 and labelled "Mouse1".
        launcher_store_dual_key_binding(m, m->current_player + 1, c.slot, c.alternate, 512 + e.button.button);
        finish_capture(m);
        return true;
    }
    if ((e.type == SDL_CONTROLLERAXISMOTION || e.type == SDL_CONTROLLERBUTTONDOWN) && c.active && c.gamepad)
        return handle_pad_event(m, e);
    return false;
}

// Gives -1 for a slot without a row, which callers must test before using it on the table. Slot 6
// is kRowL on gba and kRowX elsewhere.
std::int32_t launcher_slot_row(const LauncherModel* m, std::int32_t slot) {
    if (m == nullptr || slot < 0) return -1;
    if (is_gba(m)) return slot < 10 ? kGbaSlotRows[slot] : -1;
    return slot < 12 ? kGenericSlotRows[slot] : -1;
}

void launcher_store_key_binding(LauncherModel* m, std::int32_t player, std::int32_t slot, std::int32_t scancode) {
    // When the port takes the key, neither the table nor the label is touched here.
    if (m != nullptr && port_store_key_binding(m, player, slot, scancode)) return;
    // The keyboard table has two player blocks only.
    if (player < 1 || player > 2) return;
    const std::int32_t row =
        m != nullptr ? launcher_slot_row(m, slot) : (slot >= 0 && slot < 12 ? kGenericSlotRows[slot] : -1);
    if (row < 0) return;
    // The table is changed first because the save writes it out whole; the label follows so the
    // screen agrees with the file.
    controller_keybind_set(player, row, scancode);
    controller_keybinds_save();
    if (m != nullptr)
        copy_text(m->key_labels[player - 1][slot], sizeof m->key_labels[player - 1][slot], key_label_of(scancode));
}

void launcher_store_pad_binding(LauncherModel* m, std::int32_t player, std::int32_t slot, std::int32_t kind,
                                std::int32_t index, std::int32_t direction) {
    // The generic family keeps no gamepad bindings.
    if (m != nullptr) port_store_pad_binding(m, player, slot, kind, index, direction);
}

void launcher_store_dual_key_binding(LauncherModel* m, std::int32_t player, std::int32_t slot, std::int32_t alternate,
                                     std::int32_t code) {
    // The generic family has one key per button.
    if (m != nullptr) port_store_dual_key_binding(m, player, slot, alternate, code);
}

void launcher_player_bindings_default(LauncherModel* m, std::int32_t player) {
    if (m != nullptr && port_player_bindings_default(m, player)) return;
    if (player < 1 || player > 2) return;
    // The order matters: the save writes the restored table, and the labels are then read back
    // from it.
    controller_keybinds_defaults(player);
    controller_keybinds_save();
    launcher_player_binding_labels_load(m, player);
    port_after_generic_default(m, player);
}

void launcher_player_binding_labels_load(LauncherModel* m, std::int32_t player) {
    if (m != nullptr && port_player_binding_labels_load(m, player)) return;
    // Consoles with a binding file of their own are left to the port, and the generic table knows
    // only players 1 and 2.
    if (m == nullptr || !generic_family(m) || player < 1 || player > 2) return;
    // The slot count keeps launcher_slot_row from giving -1 here.
    for (std::int32_t slot = 0; slot < family_slot_count(m); ++slot) {
        const std::int32_t code = controller_keybind_get(player, launcher_slot_row(m, slot));
        copy_text(m->key_labels[player - 1][slot], sizeof m->key_labels[player - 1][slot], key_label_of(code));
    }
    port_after_generic_labels(m, player);
}

void launcher_binding_labels_refresh(LauncherModel* m) {
    // Runs over all eight because the port may fill labels for players past the second; the
    // generic part ignores those.
    for (std::int32_t p = 1; p <= 8; ++p) launcher_player_binding_labels_load(m, p);
}

void launcher_bindings_load(LauncherModel* m, const char* config_path, const char* bindings_path) {
    // Set before the loads, since launcher_hotkey_texts_load finds its file through this pointer.
    g_launcher_config_path = config_path;
    g_launcher_bindings_path = bindings_path;
    if (m == nullptr || !port_bindings_load(m)) {
        // The binding path names keybinds.ini beside the base directory,
        // where the session reads it: it is the loader's sibling.
        controller_keybinds_load(bindings_path);
    }
    // Must follow the load, because the generic labels are read from the table it fills.
    launcher_binding_labels_refresh(m);
    launcher_hotkey_texts_load(m);
}

const char* launcher_window_scale_label(const LauncherModel* m) {
    // Holds up to "999999x" with its terminator, which is why the scale is clamped there. The next
    // call overwrites the text.
    static char text[8];
    std::snprintf(text, sizeof text, "%dx", m != nullptr ? std::clamp(m->settings.window_scale, 1, 999999) : 1);
    return text;
}

const char* launcher_button_name(std::int32_t index) {
    // In the slot order of kGenericSlotRows, so the two must change together.
    static constexpr const char* kNames[12] = {"Up", "Down", "Left", "Right", "A",     "B",
                                               "X",  "Y",    "L",    "R",     "Start", "Select"};
    return index >= 0 && index < 12 ? kNames[index] : "?";
}

const char* launcher_view_name(std::int32_t view) {
    static constexpr const char* kNames[8] = {"Dashboard", "Settings",     "Controller", "Netplay",
                                              "Mods",      "Assist Tools", "Credits",    "Lobby"};
    return view >= 0 && view < 8 ? kNames[view] : "?";
}

// Null means there is no text for this id, and the caller has to cope with that. The flag matters
// only for "relay_unavailable", where nonzero picks the wording about a missing connection and 0
// the one about ports.
const char* launcher_netplay_start_error_text(const char* id, std::int32_t flag) {
    if (id == nullptr || *id == '\0') return nullptr;
    const std::string_view v(id);
    if (v == "ice_not_connected")
        return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show "
               "connected, remove anyone stuck, and press Play again. Spectators can't join a match carried by the "
               "host.";
    if (v == "host_relay_unproven")
        return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
               "connected, then press Play again.";
    if (v == "host_relay_spectators")
        return "A match carried by the host can't include spectators. Remove them and press Play again.";
    if (v == "relay_unavailable")
        return flag != 0 ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each "
                           "seat to show connected and remove any spectators."
                         : "Couldn't start through the host. A guest can't reach your port, or no public endpoint "
                           "was found. Check port forwarding/UPnP and remove any spectators.";
    return nullptr;
}

}  // namespace corvantel
