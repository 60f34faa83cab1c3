// Settings menu hooks of a window session.
#include "host/session/settings_hooks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "gba/apu/apu.h"
#include "host/config/display_settings.h"
#include "host/config/run_options.h"
#include "host/window/host_window.h"
#include "platform/log/messages.h"
#include "runtime/scheduler/scheduler.h"

namespace corvantel {
namespace {

// Answers the settings menu by comparing an item's key with the built-in names and then reading or
// changing the window, the audio unit or the shared SettingsState. Keys that match no built-in
// name go to the game's callbacks, if it has them. Changes made by settings_set_int() apply at
// once, and those to lasting display choices also raise a flag that settings_changed() later turns
// into one file write. Actions such as saving, loading or quitting are not carried out here: they
// leave a request in the state and close the menu.
constexpr std::int64_t kQuitWindowNs = 3'000'000'000;

std::int64_t steady_now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

SettingsState* state_of(void* p) { return static_cast<SettingsState*>(p); }

// Passes a missing item on as a null key, so each hook can test both cases at once before
// comparing text.
const char* key_of(const SettingsItem* item) { return item != nullptr ? item->key : nullptr; }

bool is(const char* key, const char* name) { return std::strcmp(key, name) == 0; }

// The keys whose values outlive the session ([Display] in config.ini).
bool lasting(const char* key) {
    // These keys match the five fields that settings_changed() writes. A key added here needs a
    // field there too, or its change would trigger a write that leaves it out.
    return is(key, "display.fullscreen") || is(key, "display.window_scale") || is(key, "display.view_mode") ||
           is(key, "graphics.linear_filter") || is(key, "audio.volume");
}

// Succeeds only when the game has the callback and it returns non-zero, so a key that nobody knows
// ends as false.
bool game_get(const SettingsState& s, const char* key, std::int32_t* out) {
    return s.game != nullptr && s.game->game_settings_get != nullptr && s.game->game_settings_get(key, out) != 0;
}
bool game_set(const SettingsState& s, const char* key, std::int32_t value) {
    return s.game != nullptr && s.game->game_settings_set != nullptr && s.game->game_settings_set(key, value) != 0;
}

}  // namespace

bool settings_get_int(void* state, const SettingsItem* item, std::int32_t* out) {
    SettingsState* s = state_of(state);
    const char* key = key_of(item);
    if (s == nullptr || key == nullptr || out == nullptr || s->window == nullptr) return false;
    HostWindow& w = *s->window;
    // A key whose test includes a pointer, such as the resolution, falls through to the game when
    // that pointer is null. Gyro sensitivity is shown in percent: 1.5 reads as 150.
    if (is(key, "display.fullscreen")) *out = w.fullscreen_mode();
    else if (is(key, "display.window_scale")) *out = w.window_scale();
    else if (is(key, "display.view_mode")) *out = s->view_mode;
    else if (is(key, "graphics.resolution_scale") && s->resolution != nullptr) *out = *s->resolution;
    else if (is(key, "graphics.linear_filter")) *out = w.linear_filter() ? 1 : 0;
    else if (is(key, "audio.enabled")) *out = w.audio_enabled() ? 1 : 0;
    else if (is(key, "audio.volume")) *out = w.volume();
    else if (is(key, "system.state_slot")) *out = s->state_slot;
    else if (is(key, "display.fps_readout")) *out = w.fps_readout() ? 1 : 0;
    else if (is(key, "audio.enhanced") && s->apu != nullptr) *out = s->apu->mp2k.armed != 0 ? 1 : 0;
    else if (is(key, "assist.enabled")) *out = s->assist_enabled;
    else if (is(key, "assist.fast_forward")) *out = s->fast_forward;
    else if (is(key, "assist.fast_forward_speed")) *out = s->fast_forward_speed;
    else if (is(key, "input.gyro_sensitivity") && s->gyro_sensitivity != nullptr)
        *out = static_cast<std::int32_t>(std::lround(*s->gyro_sensitivity * 100.0f));
    else return game_get(*s, key, out);
    return true;
}

bool settings_set_int(void* state, const SettingsItem* item, std::int32_t value) {
    SettingsState* s = state_of(state);
    const char* key = key_of(item);
    if (s == nullptr || key == nullptr || s->window == nullptr) return false;
    HostWindow& w = *s->window;
    if (is(key, "display.fullscreen")) {
        w.set_fullscreen_mode(value);
    } else if (is(key, "display.window_scale")) {
        // The window takes a step, not a target: going from scale 3 to 5 passes 2. The subtraction
        // is done in 64 bits and limited, so extreme values cannot overflow.
        w.change_window_scale(static_cast<std::int32_t>(
            std::clamp<std::int64_t>(std::int64_t{value} - w.window_scale(), INT32_MIN, INT32_MAX)));
    } else if (is(key, "display.view_mode")) {
        // The new mode is only stored and flagged here; the window itself is not touched.
        s->view_mode = value;
        s->view_mode_changed = 1;
    } else if (is(key, "graphics.resolution_scale") && s->resolution != nullptr) {
        *s->resolution = std::clamp(value, 1, 64);
    } else if (is(key, "graphics.linear_filter")) {
        w.set_linear_filter(value != 0);
    } else if (is(key, "audio.enabled")) {
        w.set_audio_enabled(value != 0);
    } else if (is(key, "audio.volume")) {
        w.set_volume(value);
    } else if (is(key, "system.state_slot")) {
        // Keeps the slot between 1 and slot_count: with 9 slots, 12 becomes 9 and 0 becomes 1. A
        // slot count below 1 is treated as 1.
        s->state_slot = std::min(std::max(s->slot_count, 1), std::max(value, 1));
    } else if (is(key, "display.fps_readout")) {
        w.set_fps_readout(value != 0);
    } else if (is(key, "audio.enhanced") && s->apu != nullptr) {
        // The mixer switch moves only between instructions, with the clock settled.
        runtime_flush_pending_cycles();
        s->apu->set_mp2k_shadow_enabled(value != 0);
        runtime_resync_cycles();
        w.set_enhanced_audio(value != 0);
    } else if (is(key, "assist.enabled")) {
        s->assist_enabled = value != 0 ? 1 : 0;
        // Turning the assists off also ends a running fast-forward, which would otherwise stay on
        // while its menu item may be disabled.
        if (s->assist_enabled == 0) s->fast_forward = 0;
    } else if (is(key, "assist.fast_forward")) {
        s->fast_forward = value != 0 ? 1 : 0;
    } else if (is(key, "assist.fast_forward_speed")) {
        s->fast_forward_speed = std::clamp(value, 2, 10);
    } else if (is(key, "input.gyro_sensitivity") && s->gyro_sensitivity != nullptr) {
        *s->gyro_sensitivity = std::clamp(static_cast<float>(value) / 100.0f, 0.25f, 4.0f);
    } else {
        // Returns directly, so a game setting never marks the display choices as changed.
        return game_set(*s, key, value);
    }
    // Reached only after a built-in key was applied. The mark is set even if the new value equals
    // the old one.
    if (lasting(key)) s->display_changed = 1;
    return true;
}

void settings_changed(void* state) {
    SettingsState* s = state_of(state);
    // Without a settings file the hook leaves before touching the flag, and nothing is written.
    if (s == nullptr || s->display_changed == 0 || s->window == nullptr || s->settings_file.empty()) return;
    // Cleared before the write, so a failed save is not tried again until another lasting choice
    // changes.
    s->display_changed = 0;
    HostWindow& w = *s->window;
    // Most values are read back from the window instead of being remembered from the menu, so the
    // file gets what the window actually holds.
    DisplaySettings d;
    d.window_scale = w.window_scale();
    d.fullscreen = w.fullscreen_mode();
    d.view_mode = s->view_mode;
    d.linear_filter = w.linear_filter() ? 1 : 0;
    d.volume = w.volume();
    if (save_display_settings_file(s->settings_file, d)) return;
    if (s->menu != nullptr) settings_menu_show_toast(s->menu, "Not saved");
    // The toast appears at each failure, but the log line only at the first.
    if (s->save_failure_reported == 0) {
        s->save_failure_reported = 1;
        quenlo::log::message(quenlo::log::Module::corvantel_runtime,
                             "settings not saved: %s cannot be written; they last until the game closes\n",
                             s->settings_file.c_str());
    }
}

bool settings_action(void* state, const SettingsItem* item) {
    SettingsState* s = state_of(state);
    const char* key = key_of(item);
    if (s == nullptr || key == nullptr) return false;
    if (is(key, "system.resume")) {
        settings_menu_close(s->menu);
    } else if (is(key, "system.save_state")) {
        // The slot number itself is the request. settings_set_int() keeps it at 1 or more, so it
        // differs from the field's initial 0.
        s->save_request = s->state_slot;
        settings_menu_close(s->menu);
    } else if (is(key, "system.load_state")) {
        s->load_request = s->state_slot;
        settings_menu_close(s->menu);
    } else if (is(key, "assist.rewind")) {
        s->rewind_request = 1;
        settings_menu_close(s->menu);
    } else if (is(key, "system.quit")) {
        const std::int64_t now = steady_now_ns();
        // Quitting takes two presses within three seconds. A press at 10 s arms the deadline for
        // 13 s; a second at 12 s quits, while one at 13 s or later only arms it again.
        if (s->quit_deadline == 0 || now >= s->quit_deadline) {
            s->quit_deadline = now + kQuitWindowNs;
            // The first press counts as handled but leaves the menu open for the second.
            return true;
        }
        s->quit_deadline = 0;
        s->quit_request = 1;
        settings_menu_close(s->menu);
    } else {
        // The menu is not closed here after a game action, unlike after the built-in ones.
        return s->game != nullptr && s->game->game_settings_action != nullptr &&
               s->game->game_settings_action(key) != 0;
    }
    return true;
}

bool settings_enabled(void* state, const SettingsItem* item) {
    SettingsState* s = state_of(state);
    const char* key = key_of(item);
    // An item without a key stays enabled, whereas the other hooks answer false for it.
    if (s == nullptr || key == nullptr) return true;
    // The window scale can be changed only outside fullscreen. This answer is final, so neither
    // the assist gate nor the game is asked.
    if (is(key, "display.window_scale")) return s->window == nullptr || s->window->fullscreen_mode() == 0;
    if (s->assist_gated != 0) {
        // "assist.enabled" itself is left out of the gate; otherwise the assists could not be
        // switched on again from the menu.
        const bool assist = std::strncmp(key, "assist.", 7) == 0 && !is(key, "assist.enabled");
        // With the gate on, the state slot, saving and loading count as assists too, and the game
        // is not asked about them.
        if (assist || is(key, "system.state_slot") || is(key, "system.save_state") || is(key, "system.load_state"))
            return s->assist_enabled != 0;
    }
    // The game decides for all remaining keys, built-in ones included; without a callback they are
    // enabled.
    if (s->game != nullptr && s->game->game_settings_enabled != nullptr)
        return s->game->game_settings_enabled(key) != 0;
    return true;
}

bool settings_format(void* state, const SettingsItem* item, char* out, std::uint64_t size) {
    SettingsState* s = state_of(state);
    const char* key = key_of(item);
    // No built-in key is formatted here. False means that no game text was supplied, also when the
    // buffer has no room at all.
    if (s == nullptr || key == nullptr || out == nullptr || size == 0 || s->game == nullptr ||
        s->game->game_settings_format == nullptr)
        return false;
    return s->game->game_settings_format(key, out, static_cast<std::size_t>(size)) != 0;
}

bool settings_edit(void* state, const SettingsItem* item, const char* value, SettingsMenu*) {
    SettingsState* s = state_of(state);
    const char* key = key_of(item);
    // Text edits go to the game alone, and a null value is refused before the callback sees it.
    if (s == nullptr || key == nullptr || value == nullptr || s->game == nullptr ||
        s->game->game_settings_edit == nullptr)
        return false;
    return s->game->game_settings_edit(key, value) != 0;
}

}  // namespace corvantel
