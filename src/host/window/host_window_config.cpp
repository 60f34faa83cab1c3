// The host window's settings: its config.ini sections, the key map files, the
// touch policy and the small setters and queries of the session, its hotkeys
// and the settings menu.
#include <SDL.h>

#include <algorithm>
#include <string>

#include "host/config/config_ini.h"
#include "host/config/ini_file.h"
#include "host/touch/touch_input.h"
#include "host/window/host_window_detail.h"
#include "host/window/window_messages.h"
#include "platform/log/messages.h"

namespace corvantel {
namespace {

// Applies the key, touch, video and audio settings to the window's Impl, and lets the session, its
// hotkeys and the settings menu change and query them. Loading writes defaults first and then lays
// the values from the files over them. load_host_config also records the directory that
// save_host_config needs, so a choice made before it stays in memory only. The saved flags
// separate a user's choice from a default, and set_touch_policy replaces only the default. Without
// a created window the setters do nothing and the queries answer with fixed values.
std::string settings_path(const std::string& directory, const char* name) { return directory + "/" + name; }

// Used in both directions: save_host_config writes this snapshot out, and load_host_config hands
// it to the parser as the starting values. A setting that is to be kept in config.ini must be
// copied here as well as in load_host_config.
HostConfigValues config_values(const HostWindow::Impl& m) {
    HostConfigValues v;
    v.pad_visible = m.pad.pad_visible != 0;
    v.pad_visible_saved = m.pad.pad_visible_saved != 0;
    v.toggle_x = m.pad.toggle_x;
    v.toggle_y = m.pad.toggle_y;
    v.toggle_saved = m.pad.toggle_saved != 0;
    v.enhanced_audio = m.audio.enhanced_audio != 0;
    v.enhanced_audio_saved = m.audio.enhanced_audio_saved != 0;
    return v;
}

}  // namespace

// The arguments are applied before the directory is looked at, so a null directory still leaves
// usable defaults. Values found in the files then replace them one by one.
void HostWindow::load_key_config(const char* directory, bool assist_tools_default, std::int32_t fast_forward_default) {
    if (!created || impl == nullptr) return;
    HostWindow::Impl& m = *impl;
    m.input.assist_tools = assist_tools_default ? 1 : 0;
    // Holds the multiplier to 2..10: a default of 1 becomes 2, and 15 becomes 10.
    m.input.fast_forward_multiplier = std::clamp(fast_forward_default, 2, 10);
    if (directory == nullptr) return;
    const std::string dir(directory);
    // config.ini is named by the start-up's own read of it; keybinds.ini
    // only here.
    std::string refused;
    const std::string keybinds_path = settings_path(dir, "keybinds.ini");
    // A file that cannot be read counts as empty text, so the bindings in config.ini are still
    // looked at.
    const std::string keybinds = read_settings_file(keybinds_path, nullptr, &refused).value_or(std::string());
    if (!refused.empty())
        quenlo::log::message(quenlo::log::Module::corvantel_runtime, "%s not read: %s\n", keybinds_path.c_str(),
                             refused.c_str());
    const std::string config = read_settings_file(settings_path(dir, "config.ini")).value_or(std::string());
    const KeyBindingTexts texts = read_key_binding_texts(keybinds, config);
    // Only entries with a text are assigned; a button the files do not mention keeps the scancode
    // it already has.
    for (std::size_t i = 0; i < texts.keys.size(); ++i) {
        if (texts.keys[i]) m.input.key_map[i] = binding_scancode(*texts.keys[i], sdl_scancode_of_name);
    }
    // Hotkeys resolve to keycodes because handle_key_press compares them with the event's keysym,
    // which follows the keyboard layout. The pad keys above resolve to scancodes because
    // poll_input looks them up in SDL's keyboard state, which goes by key position.
    for (std::size_t i = 0; i < texts.hotkeys.size(); ++i) {
        if (texts.hotkeys[i])
            m.input.hotkeys[i] = unpack_hotkey(parse_hotkey(texts.hotkeys[i]->c_str(), sdl_keycode_of_name));
    }
    if (texts.assist_tools) m.input.assist_tools = settings_decimal(*texts.assist_tools) != 0;
    // The file's number has not passed the clamp above, so it gets its own: a text of 25 gives 10.
    if (texts.fast_forward_multiplier)
        m.input.fast_forward_multiplier = std::clamp(settings_decimal(*texts.fast_forward_multiplier), 2, 10);
    // These four are plain numbers, not names, and are stored unchecked. scancode_down and
    // pad_code_pressed do the range check at use, so a key of 600 or a pad code of 50 simply never
    // counts as pressed.
    if (texts.assist_rewind_key) m.input.assist_rewind_key = settings_decimal(*texts.assist_rewind_key);
    if (texts.assist_fast_key) m.input.assist_fast_key = settings_decimal(*texts.assist_fast_key);
    if (texts.assist_rewind_pad) m.input.assist_rewind_pad = settings_decimal(*texts.assist_rewind_pad);
    if (texts.assist_fast_pad) m.input.assist_fast_pad = settings_decimal(*texts.assist_fast_pad);
}

void HostWindow::load_host_config(const char* directory) {
    if (!created || impl == nullptr || directory == nullptr) return;
    HostWindow::Impl& m = *impl;
    // Stored before the read, so that save_host_config has a path even when there is no config.ini
    // yet.
    m.config_dir = directory;
    const auto text = read_settings_file(settings_path(m.config_dir, "config.ini"));
    if (!text) return;
    // Starts from the window's current state rather than from blank values, since all the fields
    // are copied back below.
    HostConfigValues v = config_values(m);
    read_host_config_text(*text, m.pad.touch_controls != 0, v);
    m.pad.pad_visible = v.pad_visible;
    m.pad.pad_visible_saved = v.pad_visible_saved;
    m.pad.toggle_x = v.toggle_x;
    m.pad.toggle_y = v.toggle_y;
    m.pad.toggle_saved = v.toggle_saved;
    m.audio.enhanced_audio = v.enhanced_audio;
    m.audio.enhanced_audio_saved = v.enhanced_audio_saved;
}

void HostWindow::save_host_config() {
    if (!created || impl == nullptr || impl->config_dir.empty()) return;
    // A file that cannot be written stays as it was; nothing is reported.
    (void)save_host_config_file(settings_path(impl->config_dir, "config.ini"), config_values(*impl));
}

// The return value says whether a choice was ever saved, not whether the sound is enhanced. On
// false, *on is left untouched; a null pointer asks only the first question.
bool HostWindow::enhanced_audio(bool* on) {
    if (!created || impl == nullptr || !impl->audio.enhanced_audio_saved) return false;
    if (on != nullptr) *on = impl->audio.enhanced_audio != 0;
    return true;
}

// The saved flag has to be set before the save, because config_values copies it into what is
// written.
void HostWindow::set_enhanced_audio(bool on) {
    if (!created || impl == nullptr) return;
    impl->audio.enhanced_audio = on ? 1 : 0;
    impl->audio.enhanced_audio_saved = 1;
    save_host_config();
}

void HostWindow::set_touch_pad_visible(bool visible) {
    if (!created || impl == nullptr) return;
    HostWindow::Impl& m = *impl;
    // Without touch controls a request to show the pad counts as hidden, and hidden is what gets
    // saved.
    const std::uint8_t shown = visible && m.pad.touch_controls ? 1 : 0;
    // An unchanged state returns early only once it has been saved. If the pad is visible by
    // default and the user asks for visible, the call goes on, so that the default becomes a saved
    // choice.
    if (shown == m.pad.pad_visible && m.pad.pad_visible_saved) return;
    m.pad.pad_visible = shown;
    m.pad.pad_visible_saved = 1;
    m.pad.clear_slots();
    save_host_config();
    window_say("host_window: touch pad %s\n", shown ? "shown" : "hidden");
}

bool HostWindow::touch_pad_visible() { return created && impl != nullptr && impl->pad.pad_visible != 0; }

void HostWindow::set_touch_policy(bool game_uses_touch, std::uint32_t claims, bool pad_shown_by_default,
                                  bool mouse_emulation) {
    if (!created || impl == nullptr) return;
    HostWindow::Impl& m = *impl;
    m.pad.game_touch = game_uses_touch ? 1 : 0;
    m.pad.touch_claims = claims;
    m.pad.mouse_emulation = mouse_emulation ? 1 : 0;
    // The hint makes SDL report the mouse as a touch device. touch_controls is raised here, ahead
    // of the default visibility below, which would otherwise keep the pad hidden on a machine
    // without a touch screen.
    if (mouse_emulation) {
        SDL_SetHint("SDL_MOUSE_TOUCH_EVENTS", "1");
        m.pad.touch_controls = 1;
    }
    // A visibility that was loaded or chosen earlier wins over the default passed in.
    if (!m.pad.pad_visible_saved) m.pad.pad_visible = pad_shown_by_default && m.pad.touch_controls ? 1 : 0;
    TouchInput& touch = TouchInput::instance();
    // The claims count only for a game that uses touch; the value kept in the pad state is the one
    // passed in, and the log line prints that.
    touch.set_claims(game_uses_touch ? claims : 0);
    // A game that owns long presses keeps the short press time; otherwise
    // the long press opens the settings menu and waits longer.
    const bool game_long_press = game_uses_touch && (claims & TouchInput::kClaimLongPress) != 0;
    // Claims that include the long press give 450 only together with game_uses_touch; the same
    // claims without it give 650.
    touch.set_gesture_timing(350, game_long_press ? 450 : 650);
    window_say("host_window: touch policy=%s claims=0x%x pad=%s(%s) emulation=%s px_per_mm=%.2f insets=%d,%d,%d,%d\n",
               m.pad.game_touch ? "game" : "none", m.pad.touch_claims, m.pad.pad_visible ? "visible" : "hidden",
               m.pad.pad_visible_saved ? "saved" : "default", m.pad.mouse_emulation ? "on" : "off",
               static_cast<double>(m.pad.touch_px_per_mm), m.video.safe_insets[0], m.video.safe_insets[1],
               m.video.safe_insets[2], m.video.safe_insets[3]);
}

// Modes are 0 windowed, 1 borderless at desktop size and 2 exclusive; other numbers go to the
// nearest, so 5 means 2.
void HostWindow::set_fullscreen_mode(std::int32_t mode) {
    if (!created || impl == nullptr) return;
    HostWindow::Impl& m = *impl;
    mode = std::clamp(mode, 0, 2);
    if (mode == m.video.fullscreen_mode) return;
    Uint32 flags = 0;
    const char* name = "windowed";
    if (mode == 1) {
        flags = SDL_WINDOW_FULLSCREEN_DESKTOP;
        name = "fullscreen-borderless";
    } else if (mode == 2) {
        flags = SDL_WINDOW_FULLSCREEN;
        name = "fullscreen-exclusive";
    }
    // The mode is recorded only after SDL accepts it. After a failure fullscreen_mode still
    // describes the real window, and the same request can be tried again.
    if (SDL_SetWindowFullscreen(m.video.window, flags) != 0) return;
    m.video.fullscreen_mode = mode;
    const int display = SDL_GetWindowDisplayIndex(m.video.window);
    SDL_DisplayMode dm;
    // Both queries serve the log line only; if one fails, the change of mode still stands.
    if (display >= 0 && SDL_GetWindowDisplayMode(m.video.window, &dm) == 0)
        window_say("host_window: %s display=%d mode=%dx%d@%dHz\n", name, display, dm.w, dm.h, dm.refresh_rate);
}

std::int32_t HostWindow::fullscreen_mode() { return created && impl != nullptr ? impl->video.fullscreen_mode : 0; }

// Takes a step, not a target. With a 240x160 source, scale 3 and delta 1 give a 960x640 window; at
// scale 8 the same delta changes nothing. In fullscreen the step is ignored.
void HostWindow::change_window_scale(std::int32_t delta) {
    if (!created || impl == nullptr) return;
    HostWindow::Impl& m = *impl;
    if (m.video.fullscreen_mode != 0) return;
    const std::int32_t scale = std::clamp(m.video.window_scale + delta, 1, 8);
    if (scale == m.video.window_scale) return;
    m.video.window_scale = scale;
    SDL_SetWindowSize(m.video.window, scale * m.video.source_width, scale * m.video.source_height);
    // SDL returns a negative index on failure, which becomes display 0. The resized window is
    // centred again on the display it is on.
    const int display = std::max(SDL_GetWindowDisplayIndex(m.video.window), 0);
    SDL_SetWindowPosition(m.video.window, SDL_WINDOWPOS_CENTERED_DISPLAY(display),
                          SDL_WINDOWPOS_CENTERED_DISPLAY(display));
}

std::int32_t HostWindow::window_scale() { return created && impl != nullptr ? impl->video.window_scale : 1; }

void HostWindow::set_volume(std::int32_t volume) {
    if (!created || impl == nullptr) return;
    impl->audio.volume = std::clamp(volume, 0, 100);
}

std::int32_t HostWindow::volume() { return created && impl != nullptr ? impl->audio.volume : 100; }

// Linear filtering and the sharp scaler exclude each other, so switching the filter on drops the
// scaler and its target texture. Switching it off does not bring the scaler back.
void HostWindow::set_linear_filter(bool on) {
    if (!created || impl == nullptr) return;
    HostWindow::Impl& m = *impl;
    if (on && m.video.sharp_scaler) {
        m.video.sharp_scaler = 0;
        if (m.video.sharp_target != nullptr) SDL_DestroyTexture(m.video.sharp_target);
        // The pointer and the size are cleared together, so that nothing still describes the
        // destroyed texture.
        m.video.sharp_target = nullptr;
        m.video.sharp_target_width = m.video.sharp_target_height = 0;
    }
    m.video.linear_filter = on ? 1 : 0;
    // A scale mode belongs to the texture, so an existing frame texture has to be changed too; the
    // flag alone would not alter it.
    if (m.video.frame_texture != nullptr)
        SDL_SetTextureScaleMode(m.video.frame_texture, on ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
}

bool HostWindow::linear_filter() { return created && impl != nullptr && impl->video.linear_filter != 0; }

void HostWindow::set_audio_enabled(bool on) {
    if (!created || impl == nullptr || impl->audio.audio_device == 0) return;
    // SDL's argument means pause, hence the inversion.
    SDL_PauseAudioDevice(impl->audio.audio_device, on ? 0 : 1);
}

// Asks SDL rather than a flag of its own, so a pause made by suspend_in_background shows here as
// well.
bool HostWindow::audio_enabled() {
    return created && impl != nullptr && impl->audio.audio_device != 0 &&
           SDL_GetAudioDeviceStatus(impl->audio.audio_device) == SDL_AUDIO_PLAYING;
}

void HostWindow::set_resize_driven_view(bool on) {
    if (!created || impl == nullptr) return;
    HostWindow::Impl& m = *impl;
    m.video.resize_driven = on ? 1 : 0;
    // A logical size of 0 by 0 turns SDL's own scaling off and the null viewport covers the whole
    // target, so drawing works in real window pixels.
    if (m.video.non_native || on) {
        SDL_RenderSetLogicalSize(m.video.renderer, 0, 0);
        SDL_RenderSetViewport(m.video.renderer, nullptr);
        if (!m.video.non_native) SDL_SetWindowResizable(m.video.window, SDL_TRUE);
        return;
    }
    // SDL scales this logical size to fit and keeps its shape: an 800x480 window shows it at 3
    // times, 720x480, with 40 pixels left over on either side.
    SDL_RenderSetLogicalSize(m.video.renderer, 240, 160);
    SDL_SetWindowResizable(m.video.window, m.video.resizable ? SDL_TRUE : SDL_FALSE);
}

// Keeps the bare pointer and takes no ownership, so the menu must outlive its use here or be
// replaced by nullptr first. With nullptr, route_settings_menu_event passes events on.
void HostWindow::set_settings_menu(SettingsMenu* menu) {
    if (created && impl != nullptr) impl->menu.settings_menu = menu;
}

void HostWindow::set_view_margins(std::int32_t left, std::int32_t right, std::int32_t top, std::int32_t bottom) {
    if (!created || impl == nullptr) return;
    impl->video.view_margins[0] = left;
    impl->video.view_margins[1] = right;
    impl->video.view_margins[2] = top;
    impl->video.view_margins[3] = bottom;
}

void HostWindow::set_overlay_hook(std::function<void(const HostOverlay&)> hook) {
    if (created && impl != nullptr) impl->video.overlay_hook = std::move(hook);
}

// The fallback equals 96 pixels per inch: 96 / 25.4 = 3.7795.
float HostWindow::px_per_mm() { return created && impl != nullptr ? impl->pad.touch_px_per_mm : 3.7795277f; }

void HostWindow::set_top_aligned(bool on) {
    if (created && impl != nullptr) impl->video.top_aligned = on ? 1 : 0;
}

void HostWindow::set_fps_readout(bool on) {
    if (!created || impl == nullptr) return;
    HostWindow::Impl& m = *impl;
    if ((m.stats.fps_readout != 0) == on) return;
    m.stats.fps_readout = on ? 1 : 0;
    // Zeroed on each switch, so that no time from an earlier readout is carried into a new one.
    m.stats.fps_last_ticks = 0;
    // The readout changes the window title, so switching it off has to put the base title back.
    if (!on) sdl_set_window_title(m.video.window, m.video.base_title.c_str());
}

bool HostWindow::fps_readout() { return created && impl != nullptr && impl->stats.fps_readout != 0; }

// Unlike the other yes-or-no queries, this one answers true when there is no window.
bool HostWindow::assist_tools_enabled() { return !created || impl == nullptr || impl->input.assist_tools != 0; }

std::int32_t HostWindow::fast_forward_multiplier() {
    return created && impl != nullptr ? impl->input.fast_forward_multiplier : 4;
}

}  // namespace corvantel
