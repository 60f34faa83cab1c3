// Input of the host window: one poll per frame turns SDL's events, the
// keyboard state and the controller into the session's HostInput; controller
// codes, hotkey texts, hot-plug, the background suspension and rumble.
#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_sdl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "host/menu/settings_menu.h"
#include "host/touch/touch_input.h"
#include "host/window/host_window_detail.h"
#include "host/window/window_messages.h"

namespace corvantel {
namespace {

// Gathers one frame of input: poll_input drains SDL's queue, then samples the keyboard,
// controller, mouse and sensors into a fresh HostInput. Each event is offered to the touch
// swallowing, ImGui and the settings menu before handle_event sees it, and the first two routers
// can end its way. One-shot commands come from events, while pad keys, fast forward and rewind
// come from held state. This flag carries a menu request to the next poll; being atomic, it can be
// set from another thread, and several requests before a poll count as one.
std::atomic<std::uint8_t> g_settings_menu_request{0};

// The settings files' modifier masks are SDL's.
static_assert(kHotkeyCtrl == (KMOD_LCTRL | KMOD_RCTRL));
static_assert(kHotkeyAlt == (KMOD_LALT | KMOD_RALT));
static_assert(kHotkeyShift == (KMOD_LSHIFT | KMOD_RSHIFT));
// hotkey_matches and scancode_down read the same 0 as unbound, so a name SDL does not know becomes
// a binding that never fires.
static_assert(SDLK_UNKNOWN == 0 && SDL_SCANCODE_UNKNOWN == 0, "0 is the lookups' unknown name");

// The fixed controller mapping, in KEYINPUT bit order.
constexpr SDL_GameControllerButton kPadButtons[10] = {
    SDL_CONTROLLER_BUTTON_A,
    SDL_CONTROLLER_BUTTON_B,
    SDL_CONTROLLER_BUTTON_BACK,
    SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_DPAD_UP,
    SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
};

// The test for 0 comes first because a key SDL cannot name also arrives as keycode 0 and would
// match an unbound hotkey.
bool hotkey_matches(const Hotkey& hotkey, SDL_Keycode key, std::uint16_t held) {
    return hotkey.keycode != 0 && hotkey.keycode == key && hotkey_modifiers_match(hotkey.modifiers, held);
}

// The numbers can come straight from the settings file, so they are checked against both the fixed
// limit and SDL's own count before the array is indexed. 0 and negative values read as not
// pressed.
bool scancode_down(const Uint8* keyboard, int count, std::int32_t scancode) {
    return scancode > 0 && scancode < 512 && scancode < count && keyboard[scancode] != 0;
}

// The order decides who owns a key: back, Escape and F1 to F9 return before the hotkey table, so a
// hotkey bound to one of them does not fire.
void handle_key_press(HostWindow::Impl& m, const SDL_KeyboardEvent& key, HostInput& in) {
    const SDL_Keycode code = key.keysym.sym;
    const std::uint16_t mods = key.keysym.mod;
    // A back key is queued as a one-finger gesture, the same channel touch uses. Backspace stands
    // in for it only under mouse emulation.
    if (code == SDLK_AC_BACK || (code == SDLK_BACKSPACE && m.pad.mouse_emulation)) {
        TouchGesture back;
        back.kind = GestureKind::back;
        back.t_ms = touch_clock_ms();
        back.fingers = 1;
        back.source = TouchSource::finger;
        TouchInput::instance().push_gesture(back);
        return;
    }
    // Reached only when no settings menu is set; otherwise route_settings_menu_event has already
    // taken the key, to open the menu or to go back in it.
    if (code == SDLK_ESCAPE) {
        in.quit = 1;
        return;
    }
    if (code >= SDLK_F1 && code <= SDLK_F9) {
        // F1 to F9 give slots 1 to 9: F3 loads slot 3 and Shift+F3 saves it.
        const std::int32_t slot = static_cast<std::int32_t>(code - SDLK_F1) + 1;
        ((mods & kHotkeyShift) != 0 ? in.save_slot : in.load_slot) = slot;
        return;
    }
    // The entries must stand in the order of the hotkey indexes, as position i is matched against
    // hotkeys[i]. A null entry raises nothing on a press; turbo is read as a held key in
    // poll_input.
    std::uint8_t* results[kHotkeyCount] = {
        &in.toggle_fullscreen, &in.toggle_pause, nullptr,         &in.window_bigger,
        &in.window_smaller,    &in.volume_up,    &in.volume_down, &in.toggle_fps,
        &in.solar_brighter,    &in.solar_dimmer, &in.solar_live,
    };
    for (int i = 0; i < kHotkeyCount; ++i) {
        if (results[i] != nullptr && hotkey_matches(m.input.hotkeys[i], code, mods)) *results[i] = 1;
    }
}

void handle_event(HostWindow& window, HostWindow::Impl& m, const SDL_Event& e, HostInput& in) {
    switch (e.type) {
        case SDL_QUIT: in.quit = 1; break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_CLOSE) in.quit = 1;
            break;
        case SDL_APP_TERMINATING:
            in.terminating = 1;
            in.quit = 1;
            break;
        case SDL_APP_WILLENTERBACKGROUND:
        case SDL_APP_DIDENTERBACKGROUND:
            // SDL sends two events on the way to the background; the flag reports only the first.
            // suspend_in_background clears it, ready for the next time.
            if (!m.input.background_reported) {
                m.input.background_reported = 1;
                in.background = 1;
            }
            break;
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED: m.input.controller.follow_device_event(e, kWindowTag); break;
        case SDL_KEYDOWN:
            // Keyboard repeats are dropped, so a held key gives one toggle or volume step, not a
            // stream of them.
            if (!e.key.repeat) handle_key_press(m, e.key, in);
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP:
        case SDL_MOUSEBUTTONDOWN: route_touch_event(window, m, e); break;
        default: break;
    }
}

}  // namespace

// Decodes the pad numbers of the settings file. 1 to 21 are SDL's buttons 0 to 20. From 100 on,
// two codes share an axis, the even one for its negative half and the odd one for its positive:
// 103 is axis 1 above 15999, the left stick pushed down. Other codes, and a missing or detached
// controller, give false.
bool pad_code_pressed(SDL_GameController* controller, std::int32_t code) {
    if (controller == nullptr || !SDL_GameControllerGetAttached(controller)) return false;
    if (code >= 1 && code <= 21)
        return SDL_GameControllerGetButton(controller, static_cast<SDL_GameControllerButton>(code - 1)) != 0;
    if (code >= 100 && code <= 111) {
        const Sint16 value =
            SDL_GameControllerGetAxis(controller, static_cast<SDL_GameControllerAxis>((code - 100) / 2));
        return (code & 1) != 0 ? value > 15999 : value < -15999;
    }
    return false;
}

std::int32_t sdl_keycode_of_name(const char* name) { return SDL_GetKeyFromName(name); }

std::int32_t sdl_scancode_of_name(const char* name) { return SDL_GetScancodeFromName(name); }

// Can be called again: a gyro that is already open is kept.
void open_input_devices(InputDevices& in) {
    in.controller.open_first(kWindowTag);
    if (in.device_gyro) return;
    for (int i = 0, n = SDL_NumSensors(); i < n; ++i) {
        if (SDL_SensorGetDeviceType(i) != SDL_SENSOR_GYRO) continue;
        in.device_gyro = SDL_SensorOpen(i);
        if (in.device_gyro) {
            const char* name = SDL_SensorGetName(in.device_gyro);
            window_say("host_window: device gyro=%s\n", name ? name : "available");
        }
        // Stops at the first gyro found, whether or not it could be opened.
        break;
    }
}

// The pointers are nulled after closing, so a second call does not close them twice and poll_input
// skips the gyro.
void close_input_devices(InputDevices& in) {
    in.controller.close();
    if (in.device_gyro) SDL_SensorClose(in.device_gyro);
    in.device_gyro = nullptr;
    if (in.haptic) SDL_HapticClose(in.haptic);
    in.haptic = nullptr;
}

void open_settings_menu_from_touch(HostWindow::Impl& m) {
    if (m.menu.settings_menu == nullptr || settings_menu_is_open(m.menu.settings_menu)) return;
    // Counted before clear_slots below resets the pad's touches. The count tells
    // swallow_menu_touch how many finger-up events still belong to the opening gesture.
    const int fingers = m.pad.active_fingers();
    settings_menu_open(m.menu.settings_menu);
    m.menu.swallow_fingers = fingers;
    m.menu.swallow_until = fingers > 0 ? 0 : SDL_GetTicks() + 250;
    if (m.video.imgui_running) {
        ImGui::SetCurrentContext(m.video.imgui_context);
        ImGuiIO& io = ImGui::GetIO();
        // ClearInputMouse is newer than this ImGui; releasing the buttons and
        // moving the pointer away does the same here.
        for (bool& down : io.MouseDown) down = false;
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }
    TouchInput::instance().cancel_all(touch_clock_ms());
    m.pad.clear_slots();
}

void request_settings_menu() { g_settings_menu_request.store(1); }

HostInput HostWindow::poll_input() {
    HostInput in;
    // Without a window the caller is told to quit, and all ten keys read as released, since a set
    // bit means not pressed.
    if (!created || impl == nullptr) {
        in.quit = 1;
        in.keys = 0x3FF;
        return in;
    }
    HostWindow::Impl& m = *impl;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        ++m.input.events_polled;
        // The HD renderer's resources do not survive these resets. It is released with word of
        // which kind occurred, and the texture pointer and the tried flag are cleared with it.
        if (e.type == SDL_RENDER_TARGETS_RESET || e.type == SDL_RENDER_DEVICE_RESET) {
            HdGpuRenderer::release_after_reset(m.video.hd_renderer, e.type == SDL_RENDER_DEVICE_RESET);
            m.video.hd_tried = 0;
            m.video.pending_hd_texture = nullptr;
        }
        // Comes before ImGui, so that the fingers which opened the menu cannot also press
        // something in it.
        if (swallow_menu_touch(m.menu, e)) continue;
        if (m.video.imgui_running) {
            ImGui::SetCurrentContext(m.video.imgui_context);
            ImGui_ImplSDL2_ProcessEvent(&e);
        }
        if (route_settings_menu_event(m.menu, m.input.controller, e)) continue;
        handle_event(*this, m, e, in);
    }

    if (m.pad.in_use()) {
        TouchInput& touch = TouchInput::instance();
        // Ticked before the gestures are taken, so one that the passing of time completes opens
        // the menu in this same frame.
        touch.tick(touch_clock_ms());
        if (!touch.take_host_gestures().empty()) open_settings_menu_from_touch(m);
    }
    // The exchange reads and clears in one step, so a request arriving at the same moment is not
    // lost.
    if (g_settings_menu_request.exchange(0) != 0) open_settings_menu_from_touch(m);
    repeat_settings_menu(m.menu);

    int key_count = 0;
    const Uint8* keyboard = SDL_GetKeyboardState(&key_count);
    // Starts with all ten keys released; each source can only clear bits, so keyboard, controller
    // and touch pad add up. A on the keyboard and Start on the controller give 0x3FF & ~0x001 &
    // ~0x008 = 0x3F6.
    std::uint16_t keys = 0x3FF;
    for (int bit = 0; bit < 10; ++bit) {
        if (m.input.key_map[bit] != 0 && scancode_down(keyboard, key_count, m.input.key_map[bit])) keys &= ~(1u << bit);
    }
    const bool attached = m.input.controller.attached();
    if (attached) {
        for (int bit = 0; bit < 10; ++bit) {
            if (SDL_GameControllerGetButton(m.input.controller.device, kPadButtons[bit])) keys &= ~(1u << bit);
        }
    }
    if (m.pad.touch_controls) keys &= static_cast<std::uint16_t>(~m.pad.pressed_keys());
    // An open menu hides the pad from the game altogether.
    in.keys = settings_menu_is_open(m.menu.settings_menu) ? 0x3FF : keys;
    // After the Start and Back chord, bits 2 and 3 (0xC) stay released until both buttons are up.
    // Otherwise closing the menu by the chord would hand the game a Start or Select press.
    if (m.menu.chord_latch) {
        const bool held =
            attached && (SDL_GameControllerGetButton(m.input.controller.device, SDL_CONTROLLER_BUTTON_START) ||
                         SDL_GameControllerGetButton(m.input.controller.device, SDL_CONTROLLER_BUTTON_BACK));
        if (held) {
            in.keys |= 0xC;
        } else {
            m.menu.chord_latch = 0;
        }
    }

    int mouse_dx = 0;
    // Read on every poll, even when the drag is not used: SDL returns the movement since the last
    // call, and skipped calls would pile up into one jump.
    const Uint32 buttons = SDL_GetRelativeMouseState(&mouse_dx, nullptr);
    if (!m.pad.touch_controls && !m.pad.game_touch && !m.pad.mouse_emulation && (buttons & SDL_BUTTON_LMASK) != 0) {
        in.mouse_drag = 1;
        in.mouse_dx = mouse_dx;
    }

    float data[3] = {};
    if (m.input.device_gyro != nullptr && SDL_SensorGetData(m.input.device_gyro, data, 3) == 0) {
        // Small readings count as rest, so sensor noise does not turn the view: 0.02 becomes 0,
        // 0.03 passes.
        if (std::fabs(data[2]) >= 0.025f) {
            in.gyro_z = data[2];
            if (!m.input.device_gyro_logged) {
                m.input.device_gyro_logged = 1;
                window_say("host_window: device gyro input active z=%.3f rad/s\n", static_cast<double>(data[2]));
            }
        } else {
            in.gyro_z = 0.0f;
        }
    }
    // Read after the device gyro, so an attached controller's value replaces that one, even with
    // 0. Its rest limit is a little wider.
    if (m.input.controller.gyro && attached &&
        SDL_GameControllerGetSensorData(m.input.controller.device, SDL_SENSOR_GYRO, data, 3) == 0)
        in.gyro_z = std::fabs(data[2]) >= 0.035f ? data[2] : 0.0f;

    // Turbo lasts as long as it is held, so it is tested against the live keyboard state. The
    // hotkey's keycode has to be turned into a scancode first, as that state is indexed by
    // scancode.
    const Hotkey& turbo = m.input.hotkeys[kHotkeyTurbo];
    const bool turbo_down =
        turbo.keycode != 0 &&
        scancode_down(keyboard, key_count, SDL_GetScancodeFromKey(static_cast<SDL_Keycode>(turbo.keycode))) &&
        hotkey_modifiers_match(turbo.modifiers, static_cast<std::uint16_t>(SDL_GetModState()));
    if (turbo_down || scancode_down(keyboard, key_count, m.input.assist_fast_key) ||
        pad_code_pressed(m.input.controller.device, m.input.assist_fast_pad))
        in.fast_forward = 1;

    const Uint32 now = SDL_GetTicks();
    if (scancode_down(keyboard, key_count, m.input.assist_rewind_key) ||
        pad_code_pressed(m.input.controller.device, m.input.assist_rewind_pad)) {
        // A held rewind fires on the first poll and then once every 500 ms: pressed at 1000, it
        // fires again from 1500 on. Letting go clears the flag, so the next press fires at once.
        if (m.input.rewind_held && !SDL_TICKS_PASSED(now, m.input.rewind_next_ticks)) {
            in.rewind = 0;
        } else {
            in.rewind = 1;
            m.input.rewind_next_ticks = now + 500;
        }
        m.input.rewind_held = 1;
    } else {
        in.rewind = 0;
        m.input.rewind_next_ticks = 0;
        m.input.rewind_held = 0;
    }
    return in;
}

// Counts the events poll_input takes off the queue, including those swallowed or used by the menu;
// events read while suspended are not in it.
std::uint64_t HostWindow::input_events() { return created && impl != nullptr ? impl->input.events_polled : 0; }

// Blocks the calling thread until the app returns to the foreground (true) or is ended or the wait
// fails (false). Other events that arrive meanwhile are read and dropped. Touch state is cancelled
// beforehand, because the finger-up events may be among them.
bool HostWindow::suspend_in_background() {
    if (!created || impl == nullptr) return false;
    HostWindow::Impl& m = *impl;
    window_say("host_window: background \xE2\x80\x94 emulation suspended\n");
    report_session_health(m.stats.health, m.audio, "background");
    if (m.audio.audio_device != 0) SDL_PauseAudioDevice(m.audio.audio_device, 1);
    TouchInput::instance().cancel_all(touch_clock_ms());
    m.pad.clear_slots();
    SDL_Event e;
    for (;;) {
        const bool got = SDL_WaitEvent(&e) != 0;
        if (got && e.type == SDL_APP_DIDENTERFOREGROUND) {
            m.input.background_reported = 0;
            // Cleared so that the time spent suspended is not measured as one very long tick.
            m.stats.health.last_tick = 0;
            // With direct audio the stale queue is thrown away and the device stays paused here,
            // with direct_playing cleared; otherwise the device is started again at once.
            if (m.audio.direct_audio) {
                if (m.audio.audio_device != 0) SDL_ClearQueuedAudio(m.audio.audio_device);
                m.audio.direct_playing = 0;
            } else if (m.audio.audio_device != 0) {
                SDL_PauseAudioDevice(m.audio.audio_device, 0);
            }
            window_say("host_window: %s\n", "foreground \xE2\x80\x94 emulation resumed");
            return true;
        }
        if (!got || e.type == SDL_QUIT || e.type == SDL_APP_TERMINATING) {
            m.input.background_reported = 0;
            m.stats.health.last_tick = 0;
            window_say("host_window: %s\n", "terminated while suspended");
            return false;
        }
    }
}

// Moves pending system events into SDL's queue without taking any out, so they wait for the next
// poll_input.
void HostWindow::pump_events() {
    if (created && impl != nullptr) SDL_PumpEvents();
}

void HostWindow::rumble(std::uint32_t duration_ms, float strength) {
    if (!created || impl == nullptr || duration_ms == 0) return;
    HostWindow::Impl& m = *impl;
    // The haptic device is looked for once, at the first rumble; a failure is remembered too, so
    // later calls do not search again.
    if (!m.input.haptic_tried) {
        m.input.haptic_tried = 1;
        if (SDL_WasInit(SDL_INIT_HAPTIC) != 0 || SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0) {
            if (SDL_NumHaptics() > 0) {
                m.input.haptic = SDL_HapticOpen(0);
                // A device that opens but cannot do a simple rumble is closed and treated as
                // absent.
                if (m.input.haptic != nullptr && SDL_HapticRumbleInit(m.input.haptic) != 0) {
                    SDL_HapticClose(m.input.haptic);
                    m.input.haptic = nullptr;
                }
            }
        }
        window_say("host_window: haptics %s\n", m.input.haptic != nullptr ? "available" : "unavailable");
    }
    if (m.input.haptic != nullptr)
        SDL_HapticRumblePlay(m.input.haptic, std::fmin(std::fmax(strength, 0.0f), 1.0f), duration_ms);
}

// For callers that hold no window; without a current one the rumble is dropped.
void host_rumble(std::uint32_t duration_ms, float strength) {
    if (HostWindow* window = current_host_window()) window->rumble(duration_ms, strength);
}

}  // namespace corvantel
