#pragma once
// The session's one SDL window: window, renderer and streaming texture, the
// Dear ImGui context of the menu and overlays, the audio device, the first
// game controller, the device gyro and the presentation statistics. While
// the window is not created every operation does nothing and every query
// returns its default. Nothing of SDL or ImGui shows here; the parts live in
// host_window_detail.h.
#include <cstdint>
#include <functional>
#include <vector>

namespace corvantel {

class SettingsMenu;  // the in-game settings menu
class HostOverlay;   // the overlay drawing interface (host_overlay.h)

// One frame's input, in the KEYINPUT bit order (a 0 bit is pressed).
struct HostInput {
    std::uint8_t quit = 0;
    std::uint16_t keys = 0;
    std::int32_t save_slot = 0;
    std::int32_t load_slot = 0;
    std::uint8_t solar_brighter = 0;
    std::uint8_t solar_dimmer = 0;
    std::uint8_t solar_live = 0;
    std::uint8_t fast_forward = 0;
    std::uint8_t rewind = 0;
    std::uint8_t toggle_fullscreen = 0;
    std::uint8_t toggle_pause = 0;
    std::uint8_t window_bigger = 0;
    std::uint8_t window_smaller = 0;
    std::uint8_t volume_up = 0;
    std::uint8_t volume_down = 0;
    std::uint8_t toggle_fps = 0;
    std::int32_t mouse_dx = 0;
    std::uint8_t mouse_drag = 0;
    float gyro_z = 0.0f;
    std::uint8_t background = 0;
    std::uint8_t terminating = 0;
};

class HostWindow {
public:
    struct Impl;

    HostWindow();
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    static bool supported();

    // Creation and shutdown (host_window.cpp).
    bool create(std::int32_t scale, std::int32_t source_width, std::int32_t source_height, const char* title,
                const char* screen_profile, bool linear, bool sharp, bool resize_driven, bool resizable);
    void shutdown();
    void set_title(const char* title);

    // Presentation (host_window_present.cpp).
    void present(const std::uint8_t* pixels, std::int32_t internal_width, std::int32_t internal_height);
    void present_frame(const std::uint8_t* pixels);
    // draw_frame is the GPU renderer's draw frame; without that renderer the
    // call presents nothing and returns false.
    bool present_hd(const void* draw_frame);
    bool hd_available();
    bool set_source_size(std::int32_t width, std::int32_t height);
    bool drawable_size(std::int32_t* width, std::int32_t* height);
    bool capture_presentation(std::vector<std::uint8_t>* pixels, std::int32_t* width, std::int32_t* height);

    // Input (host_window_input.cpp).
    HostInput poll_input();
    // Events taken by poll_input so far: a count that moves when the user did
    // something (0 while the window is not created).
    std::uint64_t input_events();
    void load_key_config(const char* directory, bool assist_tools_default, std::int32_t fast_forward_default);
    bool suspend_in_background();
    void pump_events();
    void rumble(std::uint32_t duration_ms, float strength);

    // Configuration and settings (host_window_config.cpp).
    void load_host_config(const char* directory);
    void save_host_config();
    bool enhanced_audio(bool* on);
    void set_enhanced_audio(bool on);
    void set_touch_pad_visible(bool visible);
    bool touch_pad_visible();
    void set_touch_policy(bool game_uses_touch, std::uint32_t claims, bool pad_shown_by_default, bool mouse_emulation);
    void set_fullscreen_mode(std::int32_t mode);
    std::int32_t fullscreen_mode();
    void change_window_scale(std::int32_t delta);
    std::int32_t window_scale();
    void set_volume(std::int32_t volume);
    std::int32_t volume();
    void set_linear_filter(bool on);
    bool linear_filter();
    void set_audio_enabled(bool on);
    bool audio_enabled();
    void set_resize_driven_view(bool on);
    void set_settings_menu(SettingsMenu* menu);
    void set_view_margins(std::int32_t left, std::int32_t right, std::int32_t top, std::int32_t bottom);
    void set_overlay_hook(std::function<void(const HostOverlay&)> hook);
    float px_per_mm();
    void set_top_aligned(bool on);
    void set_fps_readout(bool on);
    bool fps_readout();
    bool assist_tools_enabled();
    std::int32_t fast_forward_multiplier();

    // Audio output (host_window_audio.cpp).
    void queue_audio(const std::int16_t* samples, std::int32_t count, std::uint32_t source_rate);
    void queue_audio(const std::int16_t* samples, std::int32_t count);

    std::uint8_t created = 0;
    Impl* impl = nullptr;
    std::uint8_t prefer_opengl = 0;
};

// The window most recently created; cleared when that window shuts down.
HostWindow* current_host_window();

// Rumble on the current window's haptic device (nothing without one), and
// a request, from any thread, to open the settings menu at the next poll.
void host_rumble(std::uint32_t duration_ms, float strength);
void request_settings_menu();

}  // namespace corvantel
