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
#include "host/window/overlay_draw_detail.h"
#include "host/window/window_messages.h"

namespace corvantel {
namespace {

std::atomic<std::uint8_t> g_settings_menu_request{0};

// The settings files' modifier masks are SDL's.
static_assert(kHotkeyCtrl == (KMOD_LCTRL | KMOD_RCTRL));
static_assert(kHotkeyAlt == (KMOD_LALT | KMOD_RALT));
static_assert(kHotkeyShift == (KMOD_LSHIFT | KMOD_RSHIFT));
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

bool hotkey_matches(const Hotkey& hotkey, SDL_Keycode key, std::uint16_t held) {
    return hotkey.keycode != 0 && hotkey.keycode == key && hotkey_modifiers_match(hotkey.modifiers, held);
}

bool scancode_down(const Uint8* keyboard, int count, std::int32_t scancode) {
    return scancode > 0 && scancode < 512 && scancode < count && keyboard[scancode] != 0;
}

void handle_key_press(HostWindow::Impl& m, const SDL_KeyboardEvent& key, HostInput& in) {
    const SDL_Keycode code = key.keysym.sym;
    const std::uint16_t mods = key.keysym.mod;
    if (code == SDLK_AC_BACK || (code == SDLK_BACKSPACE && m.pad.mouse_emulation)) {
        TouchGesture back;
        back.kind = GestureKind::back;
        back.t_ms = touch_clock_ms();
        back.fingers = 1;
        back.source = TouchSource::finger;
        TouchInput::instance().push_gesture(back);
        return;
    }
    if (code == SDLK_ESCAPE) {
        in.quit = 1;
        return;
    }
    if (code >= SDLK_F1 && code <= SDLK_F9) {
        const std::int32_t slot = static_cast<std::int32_t>(code - SDLK_F1) + 1;
        ((mods & kHotkeyShift) != 0 ? in.save_slot : in.load_slot) = slot;
        return;
    }
    std::uint8_t* results[kHotkeyCount] = {
        &in.toggle_fullscreen, &in.toggle_pause, nullptr,         &in.window_bigger,
        &in.window_smaller,    &in.volume_up,    &in.volume_down, &in.toggle_fps,
        &in.solar_brighter,    &in.solar_dimmer, &in.solar_live,
    };
    for (int i = 0; i < kHotkeyCount; ++i) {
        if (results[i] != nullptr && hotkey_matches(m.input.hotkeys[i], code, mods)) *results[i] = 1;
    }
}

void forward_pointer(const HostWindow::Impl& m, std::int64_t finger, TouchPhase phase, TouchSource source, float x,
                     float y) {
    TouchPointerEvent ev;
    ev.t_ms = touch_clock_ms();
    ev.pointer = static_cast<std::int32_t>(finger & 0x7FFFFFFF);
    ev.phase = phase;
    ev.source = source;
    ev.x = x;
    ev.y = y;
    ev.in_view = drawable_to_source(m.video, x, y, ev.vx, ev.vy) ? 1 : 0;
    TouchInput::instance().push_event(ev);
}

bool inside_grown(const PadRect& r, float grow, float x, float y) {
    return x >= r.x - grow && x <= r.x + r.w + grow && y >= r.y - grow && y <= r.y + r.h + grow;
}

void finger_down(HostWindow::Impl& m, const SDL_TouchFingerEvent& f, float x, float y, TouchSource source) {
    PadSlot* slot = m.pad.slot_of(f.fingerId);
    if (slot == nullptr) {
        for (PadSlot& free : m.pad.pad_slots) {
            if (!free.active) {
                slot = &free;
                break;
            }
        }
        if (slot == nullptr) return;  // an eleventh finger
        *slot = PadSlot{};
        slot->active = 1;
        slot->finger_id = f.fingerId;
    }
    slot->x = slot->start_x = x;
    slot->y = slot->start_y = y;
    const PadLayout pad = compute_pad_layout(m);
    const float grow = 2.0f * m.pad.touch_px_per_mm;
    if (m.pad.game_touch && (m.pad.touch_controls || m.pad.mouse_emulation) && inside_grown(pad.toggle, grow, x, y)) {
        slot->toggle_grab = 1;
        slot->grab_dx = pad.toggle.x + pad.toggle.w / 2 - x;
        slot->grab_dy = pad.toggle.y + pad.toggle.h / 2 - y;
        return;
    }
    if (m.pad.pad_visible && m.pad.touch_controls) {
        const std::uint16_t keys = pad_hit_test(pad, x, y, m.pad.touch_px_per_mm);
        if (keys != 0) {
            slot->on_pad = 1;
            slot->keys = keys;
            return;
        }
    }
    slot->forwarded = 1;
    forward_pointer(m, f.fingerId, TouchPhase::down, source, x, y);
}

void finger_moved(HostWindow& window, HostWindow::Impl& m, const SDL_TouchFingerEvent& f, float x, float y,
                  TouchSource source, bool up) {
    PadSlot* slot = m.pad.slot_of(f.fingerId);
    if (slot == nullptr) return;
    slot->x = x;
    slot->y = y;
    if (slot->on_pad) slot->keys = pad_hit_test(compute_pad_layout(m), x, y, m.pad.touch_px_per_mm);
    if (slot->forwarded) forward_pointer(m, f.fingerId, up ? TouchPhase::up : TouchPhase::move, source, x, y);
    if (slot->toggle_grab) {
        const float p = m.pad.touch_px_per_mm;
        if (!slot->toggle_moved) {
            if (std::hypot(x - slot->start_x, y - slot->start_y) > 2.5f * p) slot->toggle_moved = 1;
        }
        if (!slot->toggle_moved) {
            if (up && inside_grown(compute_pad_layout(m).toggle, 2.0f * p, x, y)) {
                *slot = PadSlot{};  // the visibility change clears every slot anyway
                window.set_touch_pad_visible(!m.pad.pad_visible);
                return;
            }
        } else {
            const float w = std::max(
                static_cast<float>(m.video.drawable_w - m.video.safe_insets[0] - m.video.safe_insets[2]), 1.0f);
            const float h = std::max(
                static_cast<float>(m.video.drawable_h - m.video.safe_insets[1] - m.video.safe_insets[3]), 1.0f);
            m.pad.toggle_x =
                std::clamp((x + slot->grab_dx - static_cast<float>(m.video.safe_insets[0])) / w, 0.0f, 1.0f);
            m.pad.toggle_y =
                std::clamp((y + slot->grab_dy - static_cast<float>(m.video.safe_insets[1])) / h, 0.0f, 1.0f);
            m.pad.toggle_saved = 1;
            if (up) window.save_host_config();
        }
    }
    if (up) *slot = PadSlot{};
}

void handle_finger(HostWindow& window, HostWindow::Impl& m, const SDL_Event& e) {
    if (!m.pad.in_use()) return;
    const SDL_TouchFingerEvent& f = e.tfinger;
    if (settings_menu_is_open(m.menu.settings_menu)) {
        if (e.type == SDL_FINGERUP) {
            if (PadSlot* slot = m.pad.slot_of(f.fingerId)) *slot = PadSlot{};
        }
        return;
    }
    // A position that is no number counts as the corner, so its up still
    // frees the slot and nothing downstream sees NaN.
    const float x = std::isfinite(f.x) ? f.x * static_cast<float>(m.video.drawable_w) : 0.0f;
    const float y = std::isfinite(f.y) ? f.y * static_cast<float>(m.video.drawable_h) : 0.0f;
    const TouchSource source = f.touchId == SDL_MOUSE_TOUCHID ? TouchSource::mouse : TouchSource::finger;
    if (e.type == SDL_FINGERDOWN) finger_down(m, f, x, y, source);
    else finger_moved(window, m, f, x, y, source, e.type == SDL_FINGERUP);
}

// With mouse emulation the right button is a two-finger tap and the middle
// button a three-finger tap.
void handle_mouse_button(HostWindow::Impl& m, const SDL_MouseButtonEvent& b) {
    if (!m.pad.mouse_emulation || b.which == SDL_TOUCH_MOUSEID) return;
    if (b.button != SDL_BUTTON_RIGHT && b.button != SDL_BUTTON_MIDDLE) return;
    int win_w = 0;
    int win_h = 0;
    SDL_GetWindowSize(m.video.window, &win_w, &win_h);
    const float x =
        win_w > 0 ? static_cast<float>(b.x) * static_cast<float>(m.video.drawable_w) / static_cast<float>(win_w) : 0.0f;
    const float y =
        win_h > 0 ? static_cast<float>(b.y) * static_cast<float>(m.video.drawable_h) / static_cast<float>(win_h) : 0.0f;
    TouchGesture g;
    const bool right = b.button == SDL_BUTTON_RIGHT;
    g.kind = right ? GestureKind::two_finger_tap : GestureKind::three_finger_tap;
    g.fingers = right ? 2 : 3;
    g.source = TouchSource::mouse;
    g.t_ms = touch_clock_ms();
    g.drawable_x = g.start_drawable_x = x;
    g.drawable_y = g.start_drawable_y = y;
    g.start_in_view = drawable_to_source(m.video, x, y, g.x, g.y) ? 1 : 0;
    g.start_x = g.x;
    g.start_y = g.y;
    TouchInput::instance().push_gesture(g);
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
            if (!m.input.background_reported) {
                m.input.background_reported = 1;
                in.background = 1;
            }
            break;
        case SDL_CONTROLLERDEVICEADDED:
        case SDL_CONTROLLERDEVICEREMOVED: m.input.controller.follow_device_event(e, kWindowTag); break;
        case SDL_KEYDOWN:
            if (!e.key.repeat) handle_key_press(m, e.key, in);
            break;
        case SDL_FINGERDOWN:
        case SDL_FINGERMOTION:
        case SDL_FINGERUP: handle_finger(window, m, e); break;
        case SDL_MOUSEBUTTONDOWN: handle_mouse_button(m, e.button); break;
        default: break;
    }
}

}  // namespace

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
        break;
    }
}

void close_input_devices(InputDevices& in) {
    in.controller.close();
    if (in.device_gyro) SDL_SensorClose(in.device_gyro);
    in.device_gyro = nullptr;
    if (in.haptic) SDL_HapticClose(in.haptic);
    in.haptic = nullptr;
}

void open_settings_menu_from_touch(HostWindow::Impl& m) {
    if (m.menu.settings_menu == nullptr || settings_menu_is_open(m.menu.settings_menu)) return;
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
    if (!created || impl == nullptr) {
        in.quit = 1;
        in.keys = 0x3FF;
        return in;
    }
    HostWindow::Impl& m = *impl;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        if (e.type == SDL_RENDER_TARGETS_RESET || e.type == SDL_RENDER_DEVICE_RESET) {
            HdGpuRenderer::release_after_reset(m.video.hd_renderer, e.type == SDL_RENDER_DEVICE_RESET);
            m.video.hd_tried = 0;
            m.video.pending_hd_texture = nullptr;
        }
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
        touch.tick(touch_clock_ms());
        if (!touch.take_host_gestures().empty()) open_settings_menu_from_touch(m);
    }
    if (g_settings_menu_request.exchange(0) != 0) open_settings_menu_from_touch(m);
    repeat_settings_menu(m.menu);

    int key_count = 0;
    const Uint8* keyboard = SDL_GetKeyboardState(&key_count);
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
    in.keys = settings_menu_is_open(m.menu.settings_menu) ? 0x3FF : keys;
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
    const Uint32 buttons = SDL_GetRelativeMouseState(&mouse_dx, nullptr);
    if (!m.pad.touch_controls && !m.pad.game_touch && !m.pad.mouse_emulation && (buttons & SDL_BUTTON_LMASK) != 0) {
        in.mouse_drag = 1;
        in.mouse_dx = mouse_dx;
    }

    float data[3] = {};
    if (m.input.device_gyro != nullptr && SDL_SensorGetData(m.input.device_gyro, data, 3) == 0) {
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
    if (m.input.controller.gyro && attached &&
        SDL_GameControllerGetSensorData(m.input.controller.device, SDL_SENSOR_GYRO, data, 3) == 0)
        in.gyro_z = std::fabs(data[2]) >= 0.035f ? data[2] : 0.0f;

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
            m.stats.health.last_tick = 0;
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

void HostWindow::pump_events() {
    if (created && impl != nullptr) SDL_PumpEvents();
}

void HostWindow::rumble(std::uint32_t duration_ms, float strength) {
    if (!created || impl == nullptr || duration_ms == 0) return;
    HostWindow::Impl& m = *impl;
    if (!m.input.haptic_tried) {
        m.input.haptic_tried = 1;
        if (SDL_WasInit(SDL_INIT_HAPTIC) != 0 || SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0) {
            if (SDL_NumHaptics() > 0) {
                m.input.haptic = SDL_HapticOpen(0);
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

void host_rumble(std::uint32_t duration_ms, float strength) {
    if (HostWindow* window = current_host_window()) window->rumble(duration_ms, strength);
}

}  // namespace corvantel
