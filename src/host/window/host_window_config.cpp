// The host window's settings: its config.ini sections, the key map files, the
// touch policy and the small setters and queries of the session, its hotkeys
// and the settings menu.
#include <SDL.h>

#include <algorithm>
#include <string>

#include "host/touch/touch_input.h"
#include "host/window/host_config_file.h"
#include "host/window/host_window.h"
#include "host/window/window_messages.h"

namespace corvantel {
static_assert(kHotkeyTableSize == static_cast<std::size_t>(kHotkeyCount));
namespace {

std::string settings_path(const std::string& directory, const char* name) { return directory + "/" + name; }

HostConfigValues config_values(const HostWindow::Impl& m) {
    HostConfigValues v;
    v.pad_visible = m.pad_visible != 0;
    v.pad_visible_saved = m.pad_visible_saved != 0;
    v.toggle_x = m.toggle_x;
    v.toggle_y = m.toggle_y;
    v.toggle_saved = m.toggle_saved != 0;
    v.enhanced_audio = m.enhanced_audio != 0;
    v.enhanced_audio_saved = m.enhanced_audio_saved != 0;
    return v;
}

// A keybinds.ini value: SDL's key name, else one of the short aliases; 0 unbinds.
std::int32_t binding_scancode(const std::string& value) {
    if (value.empty()) return 0;
    const std::int32_t code = SDL_GetScancodeFromName(value.c_str());
    return code != SDL_SCANCODE_UNKNOWN ? code : key_alias_scancode(value);
}

void clear_pad_slots(HostWindow::Impl& m) {
    for (PadSlot& slot : m.pad_slots) slot = PadSlot{};
}

}  // namespace

void HostWindow::load_key_config(const char* directory, bool assist_tools_default, std::int32_t fast_forward_default) {
    if (!created || impl == nullptr) return;
    HostWindow::Impl& m = *impl;
    m.assist_tools = assist_tools_default ? 1 : 0;
    m.fast_forward_multiplier = std::clamp(fast_forward_default, 2, 10);
    if (directory == nullptr) return;
    const std::string dir(directory);
    const std::string keybinds = read_settings_file(settings_path(dir, "keybinds.ini")).value_or(std::string());
    const std::string config = read_settings_file(settings_path(dir, "config.ini")).value_or(std::string());
    const KeyBindingTexts texts = read_key_binding_texts(keybinds, config);
    for (std::size_t i = 0; i < texts.keys.size(); ++i) {
        if (texts.keys[i]) m.key_map[i] = binding_scancode(*texts.keys[i]);
    }
    for (std::size_t i = 0; i < texts.hotkeys.size(); ++i) {
        if (texts.hotkeys[i]) m.hotkeys[i] = unpack_hotkey(parse_hotkey(texts.hotkeys[i]->c_str()));
    }
    if (texts.assist_tools) m.assist_tools = settings_decimal(*texts.assist_tools) != 0;
    if (texts.fast_forward_multiplier)
        m.fast_forward_multiplier = std::clamp(settings_decimal(*texts.fast_forward_multiplier), 2, 10);
    if (texts.assist_rewind_key) m.assist_rewind_key = settings_decimal(*texts.assist_rewind_key);
    if (texts.assist_fast_key) m.assist_fast_key = settings_decimal(*texts.assist_fast_key);
    if (texts.assist_rewind_pad) m.assist_rewind_pad = settings_decimal(*texts.assist_rewind_pad);
    if (texts.assist_fast_pad) m.assist_fast_pad = settings_decimal(*texts.assist_fast_pad);
}

void HostWindow::load_host_config(const char* directory) {
    if (!created || impl == nullptr || directory == nullptr) return;
    HostWindow::Impl& m = *impl;
    m.config_dir = directory;
    const auto text = read_settings_file(settings_path(m.config_dir, "config.ini"));
    if (!text) return;
    HostConfigValues v = config_values(m);
    read_host_config_text(*text, m.touch_controls != 0, v);
    m.pad_visible = v.pad_visible;
    m.pad_visible_saved = v.pad_visible_saved;
    m.toggle_x = v.toggle_x;
    m.toggle_y = v.toggle_y;
    m.toggle_saved = v.toggle_saved;
    m.enhanced_audio = v.enhanced_audio;
    m.enhanced_audio_saved = v.enhanced_audio_saved;
}

void HostWindow::save_host_config() {
    if (!created || impl == nullptr || impl->config_dir.empty()) return;
    // A file that cannot be written stays as it was; nothing is reported.
    (void)save_host_config_file(settings_path(impl->config_dir, "config.ini"), config_values(*impl));
}

bool HostWindow::enhanced_audio(bool* on) {
    if (!created || impl == nullptr || !impl->enhanced_audio_saved) return false;
    if (on != nullptr) *on = impl->enhanced_audio != 0;
    return true;
}

void HostWindow::set_enhanced_audio(bool on) {
    if (!created || impl == nullptr) return;
    impl->enhanced_audio = on ? 1 : 0;
    impl->enhanced_audio_saved = 1;
    save_host_config();
}

void HostWindow::set_touch_pad_visible(bool visible) {
    if (!created || impl == nullptr) return;
    HostWindow::Impl& m = *impl;
    const std::uint8_t shown = visible && m.touch_controls ? 1 : 0;
    if (shown == m.pad_visible && m.pad_visible_saved) return;
    m.pad_visible = shown;
    m.pad_visible_saved = 1;
    clear_pad_slots(m);
    save_host_config();
    window_say("host_window: touch pad %s\n", shown ? "shown" : "hidden");
}

bool HostWindow::touch_pad_visible() { return created && impl != nullptr && impl->pad_visible != 0; }

void HostWindow::set_touch_policy(bool game_uses_touch, std::uint32_t claims, bool pad_shown_by_default,
                                  bool mouse_emulation) {
    if (!created || impl == nullptr) return;
    HostWindow::Impl& m = *impl;
    m.game_touch = game_uses_touch ? 1 : 0;
    m.touch_claims = claims;
    m.mouse_emulation = mouse_emulation ? 1 : 0;
    if (mouse_emulation) {
        SDL_SetHint("SDL_MOUSE_TOUCH_EVENTS", "1");
        m.touch_controls = 1;
    }
    if (!m.pad_visible_saved) m.pad_visible = pad_shown_by_default && m.touch_controls ? 1 : 0;
    TouchInput& touch = TouchInput::instance();
    touch.set_claims(game_uses_touch ? claims : 0);
    // A game that owns long presses keeps the short press time; otherwise
    // the long press opens the settings menu and waits longer.
    const bool game_long_press = game_uses_touch && (claims & TouchInput::kClaimLongPress) != 0;
    touch.set_gesture_timing(350, game_long_press ? 450 : 650);
    window_say("host_window: touch policy=%s claims=0x%x pad=%s(%s) emulation=%s px_per_mm=%.2f insets=%d,%d,%d,%d\n",
               m.game_touch ? "game" : "none", m.touch_claims, m.pad_visible ? "visible" : "hidden",
               m.pad_visible_saved ? "saved" : "default", m.mouse_emulation ? "on" : "off",
               static_cast<double>(m.touch_px_per_mm), m.safe_insets[0], m.safe_insets[1], m.safe_insets[2],
               m.safe_insets[3]);
}

void HostWindow::set_fullscreen_mode(std::int32_t mode) {
    if (!created || impl == nullptr) return;
    HostWindow::Impl& m = *impl;
    mode = std::clamp(mode, 0, 2);
    if (mode == m.fullscreen_mode) return;
    Uint32 flags = 0;
    const char* name = "windowed";
    if (mode == 1) {
        flags = SDL_WINDOW_FULLSCREEN_DESKTOP;
        name = "fullscreen-borderless";
    } else if (mode == 2) {
        flags = SDL_WINDOW_FULLSCREEN;
        name = "fullscreen-exclusive";
    }
    if (SDL_SetWindowFullscreen(m.window, flags) != 0) return;
    m.fullscreen_mode = mode;
    const int display = SDL_GetWindowDisplayIndex(m.window);
    SDL_DisplayMode dm;
    if (display >= 0 && SDL_GetWindowDisplayMode(m.window, &dm) == 0)
        window_say("host_window: %s display=%d mode=%dx%d@%dHz\n", name, display, dm.w, dm.h, dm.refresh_rate);
}

std::int32_t HostWindow::fullscreen_mode() { return created && impl != nullptr ? impl->fullscreen_mode : 0; }

void HostWindow::change_window_scale(std::int32_t delta) {
    if (!created || impl == nullptr) return;
    HostWindow::Impl& m = *impl;
    if (m.fullscreen_mode != 0) return;
    const std::int32_t scale = std::clamp(m.window_scale + delta, 1, 8);
    if (scale == m.window_scale) return;
    m.window_scale = scale;
    SDL_SetWindowSize(m.window, scale * m.source_width, scale * m.source_height);
    const int display = std::max(SDL_GetWindowDisplayIndex(m.window), 0);
    SDL_SetWindowPosition(m.window, SDL_WINDOWPOS_CENTERED_DISPLAY(display), SDL_WINDOWPOS_CENTERED_DISPLAY(display));
}

std::int32_t HostWindow::window_scale() { return created && impl != nullptr ? impl->window_scale : 1; }

void HostWindow::set_volume(std::int32_t volume) {
    if (!created || impl == nullptr) return;
    impl->volume = std::clamp(volume, 0, 100);
}

std::int32_t HostWindow::volume() { return created && impl != nullptr ? impl->volume : 100; }

void HostWindow::set_linear_filter(bool on) {
    if (!created || impl == nullptr) return;
    HostWindow::Impl& m = *impl;
    if (on && m.sharp_scaler) {
        m.sharp_scaler = 0;
        if (m.sharp_target != nullptr) SDL_DestroyTexture(m.sharp_target);
        m.sharp_target = nullptr;
        m.sharp_target_width = m.sharp_target_height = 0;
    }
    m.linear_filter = on ? 1 : 0;
    if (m.frame_texture != nullptr)
        SDL_SetTextureScaleMode(m.frame_texture, on ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

bool HostWindow::linear_filter() { return created && impl != nullptr && impl->linear_filter != 0; }

void HostWindow::set_audio_enabled(bool on) {
    if (!created || impl == nullptr || impl->audio_device == 0) return;
    SDL_PauseAudioDevice(impl->audio_device, on ? 0 : 1);
}

bool HostWindow::audio_enabled() {
    return created && impl != nullptr && impl->audio_device != 0 &&
           SDL_GetAudioDeviceStatus(impl->audio_device) == SDL_AUDIO_PLAYING;
}

void HostWindow::set_resize_driven_view(bool on) {
    if (!created || impl == nullptr) return;
    HostWindow::Impl& m = *impl;
    m.resize_driven = on ? 1 : 0;
    if (m.non_native || on) {
        SDL_RenderSetLogicalSize(m.renderer, 0, 0);
        SDL_RenderSetViewport(m.renderer, nullptr);
        if (!m.non_native) SDL_SetWindowResizable(m.window, SDL_TRUE);
        return;
    }
    SDL_RenderSetLogicalSize(m.renderer, 240, 160);
    SDL_SetWindowResizable(m.window, m.resizable ? SDL_TRUE : SDL_FALSE);
}

void HostWindow::set_settings_menu(SettingsMenu* menu) {
    if (created && impl != nullptr) impl->settings_menu = menu;
}

void HostWindow::set_view_margins(std::int32_t left, std::int32_t right, std::int32_t top, std::int32_t bottom) {
    if (!created || impl == nullptr) return;
    impl->view_margins[0] = left;
    impl->view_margins[1] = right;
    impl->view_margins[2] = top;
    impl->view_margins[3] = bottom;
}

void HostWindow::set_overlay_hook(std::function<void(const HostOverlay&)> hook) {
    if (created && impl != nullptr) impl->overlay_hook = std::move(hook);
}

float HostWindow::px_per_mm() { return created && impl != nullptr ? impl->touch_px_per_mm : 3.7795277f; }

void HostWindow::set_top_aligned(bool on) {
    if (created && impl != nullptr) impl->top_aligned = on ? 1 : 0;
}

void HostWindow::set_fps_readout(bool on) {
    if (!created || impl == nullptr) return;
    HostWindow::Impl& m = *impl;
    if ((m.fps_readout != 0) == on) return;
    m.fps_readout = on ? 1 : 0;
    m.fps_last_ticks = 0;
    if (!on) SDL_SetWindowTitle(m.window, m.base_title.c_str());
}

bool HostWindow::fps_readout() { return created && impl != nullptr && impl->fps_readout != 0; }

bool HostWindow::assist_tools_enabled() { return !created || impl == nullptr || impl->assist_tools != 0; }

std::int32_t HostWindow::fast_forward_multiplier() {
    return created && impl != nullptr ? impl->fast_forward_multiplier : 4;
}

}  // namespace corvantel
