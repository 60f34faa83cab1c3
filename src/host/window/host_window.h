#pragma once
// The session's one SDL window: window, renderer and streaming texture, the
// Dear ImGui context of the menu and overlays, the audio device, the first
// game controller, the device gyro and the presentation statistics. While
// the window is not created every operation does nothing and every query
// returns its default.
#include <SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/audio/audio_bridge.h"
#include "host/colour/lcd_color_lut.h"
#include "host/gpu/hd_gpu_renderer.h"

struct ImGuiContext;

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

// A finger on the on-screen pad.
struct PadSlot {
    std::int64_t finger_id = 0;
    float x = 0.0f;
    float y = 0.0f;
    std::uint16_t keys = 0;
    std::uint8_t active = 0;
    std::uint8_t on_pad = 0;
    std::uint8_t toggle_grab = 0;
    std::uint8_t toggle_moved = 0;
    float start_x = 0.0f;
    float start_y = 0.0f;
    float grab_dx = 0.0f;
    float grab_dy = 0.0f;
    std::uint8_t forwarded = 0;
};

// An SDL keycode (0 = unbound) and modifier mask (Ctrl 0xC0, Alt 0x300, Shift 0x3).
struct Hotkey {
    std::int32_t keycode = 0;
    std::uint16_t modifiers = 0;
};

// The hotkey table's order.
enum HotkeyIndex : int {
    kHotkeyFullscreen,
    kHotkeyPause,
    kHotkeyTurbo,
    kHotkeyWindowBigger,
    kHotkeyWindowSmaller,
    kHotkeyVolumeUp,
    kHotkeyVolumeDown,
    kHotkeyDisplayPerf,
    kHotkeySolarBrighter,
    kHotkeySolarDimmer,
    kHotkeySolarLive,
    kHotkeyCount,
};

struct PresentCadenceRecord {
    std::uint64_t start_counter = 0;
    std::uint64_t dwm_refresh = 0;  // compositor refresh counter, 0 = unknown
    std::uint32_t block_us = 0;
    std::uint32_t gap_us = 0;
    std::uint8_t fullscreen = 0;
};

inline constexpr std::size_t kCadenceRingSize = 16384;

// Frame gaps and audio trouble of the running session.
struct SessionHealth {
    std::uint64_t frames = 0;
    std::uint64_t late_frames = 0;
    std::uint64_t hitches = 0;
    std::uint64_t max_gap_us = 0;
    std::uint64_t last_tick = 0;
    std::uint64_t first_tick = 0;
    std::uint32_t hitches_logged = 0;
    std::uint64_t pending_gap_us = 0;
    std::uint64_t pending_frame = 0;
    std::uint64_t pending_tick = 0;
    std::uint64_t prev_underruns = 0;
    std::uint64_t prev_overflow_drops = 0;
    std::uint64_t dry_frames = 0;
    std::uint64_t dropped_frames = 0;
};

// Statistics of the queue audio mode.
struct DirectAudioStats {
    std::uint64_t pushes = 0;
    std::uint64_t samples = 0;
    std::uint32_t min_queued = 0;
    std::uint32_t max_queued = 0;
    std::uint64_t underruns = 0;
    std::uint64_t nonzero_samples = 0;
    std::uint64_t window_samples = 0;
    std::int32_t peak = 0;
    long double sum_squares = 0.0L;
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

struct HostWindow::Impl {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* frame_texture = nullptr;
    HdGpuRenderer::Holder hd_renderer;
    std::uint8_t hd_tried = 0;
    SDL_Texture* pending_hd_texture = nullptr;  // owned by hd_renderer
    std::uint32_t upload_format = SDL_PIXELFORMAT_RGB24;
    std::vector<std::uint32_t> packed_pixels;
    std::int32_t surface_width = 0;
    std::int32_t surface_height = 0;
    std::vector<std::uint8_t> downsampled_pixels;
    SDL_Texture* sharp_target = nullptr;
    std::int32_t sharp_target_width = 0;
    std::int32_t sharp_target_height = 0;
    std::uint8_t sharp_fallback_logged = 0;
    SDL_AudioDeviceID audio_device = 0;
    SDL_GameController* controller = nullptr;
    std::int32_t controller_id = -1;
    std::uint8_t controller_gyro = 0;
    SDL_Sensor* device_gyro = nullptr;
    std::uint8_t device_gyro_logged = 0;
    PadSlot pad_slots[10] = {};
    std::uint8_t touch_controls = 0;
    std::uint8_t pad_visible = 0;
    std::uint8_t pad_visible_saved = 0;
    std::uint8_t toggle_saved = 0;
    float toggle_x = 0.0f;
    float toggle_y = 0.0f;
    std::string config_dir;
    std::uint8_t game_touch = 0;
    std::uint32_t touch_claims = 0;
    std::uint8_t enhanced_audio = 0;
    std::uint8_t enhanced_audio_saved = 0;
    std::uint8_t mouse_emulation = 0;
    float touch_px_per_mm = 3.7795277f;
    float display_px_per_mm = 3.7795277f;
    std::uint8_t touch_dpi_override = 0;
    std::int32_t safe_insets[4] = {};   // left, top, right, bottom
    std::int32_t view_margins[4] = {};  // left, right, top, bottom
    std::int32_t drawable_w = 0;
    std::int32_t drawable_h = 0;
    std::int32_t image_x = 0;
    std::int32_t image_y = 0;
    std::int32_t image_w = 0;
    std::int32_t image_h = 0;
    std::int32_t image_scale = 0;
    std::function<void(const HostOverlay&)> overlay_hook;
    std::uint8_t top_aligned = 0;
    std::uint8_t insets_from_env = 0;
    std::uint8_t background_reported = 0;
    SDL_Haptic* haptic = nullptr;
    std::uint8_t haptic_tried = 0;
    AudioBridge bridge;
    std::uint8_t bridge_ready = 0;
    SDL_mutex* bridge_mutex = nullptr;
    std::uint8_t direct_audio = 0;
    std::uint8_t direct_playing = 0;
    std::uint32_t direct_rate = 65536;
    DirectAudioStats direct_stats;
    SessionHealth health;
    std::unique_ptr<LcdColorLut> lcd_lut;
    std::vector<std::uint8_t> lut_pixels;
    SettingsMenu* settings_menu = nullptr;  // not owned
    ImGuiContext* imgui_context = nullptr;
    std::uint8_t imgui_running = 0;
    std::int32_t swallow_fingers = 0;
    std::uint32_t swallow_until = 0;
    std::int32_t menu_held_action = -1;
    std::uint32_t menu_held_since = 0;
    std::uint32_t menu_last_repeat = 0;
    std::int32_t menu_axis_x = 0;
    std::int32_t menu_axis_y = 0;
    std::uint8_t chord_latch = 0;
    std::int32_t source_width = 240;
    std::int32_t source_height = 160;
    std::uint8_t non_native = 0;
    std::uint8_t resize_driven = 0;
    std::uint8_t resizable = 0;
    std::uint8_t linear_filter = 0;
    std::uint8_t sharp_scaler = 0;
    std::int32_t key_map[10] = {};  // scancodes of A, B, Select, Start, Right, Left, Up, Down, R, L
    Hotkey hotkeys[kHotkeyCount] = {};
    std::int32_t assist_rewind_key = 30;
    std::int32_t assist_fast_key = 31;
    std::int32_t assist_rewind_pad = 109;
    std::int32_t assist_fast_pad = 111;
    std::uint8_t assist_tools = 1;
    std::int32_t fast_forward_multiplier = 4;
    std::uint8_t rewind_held = 0;
    std::uint32_t rewind_next_ticks = 0;
    std::int32_t window_scale = 1;
    std::int32_t fullscreen_mode = 0;
    std::int32_t volume = 100;
    std::vector<std::int16_t> volume_scratch;
    std::uint8_t fps_readout = 0;
    std::string base_title;
    std::uint32_t fps_last_ticks = 0;
    std::uint32_t fps_frames = 0;
    std::vector<PresentCadenceRecord> cadence_ring;
    std::uint64_t present_count = 0;
    std::uint64_t perf_frequency = 0;
    std::uint64_t last_present_start = 0;
    std::uint8_t cadence_enabled = 0;
    std::string cadence_path = "_present_cadence.csv";
    // The compositor timing query has no counterpart off Windows; it stays empty.
    std::function<bool(std::uint64_t* refresh_count)> dwm_timing_query;
};

// The window most recently created; cleared when that window shuts down.
HostWindow* current_host_window();

// Session health (host_window_stats.cpp).
void session_health_tick(HostWindow::Impl& impl);
void report_session_health(HostWindow::Impl& impl, const char* reason);
std::uint32_t percentile_u32(std::vector<std::uint32_t>& values, double q);

// Controllers, hotkeys and the menu (host_window_input.cpp).
bool pad_code_pressed(SDL_GameController* controller, std::int32_t code);
// The packed hotkey value: keycode in the low 32 bits, modifier mask in the
// high 32 bits, 0 = unbound.
std::uint64_t parse_hotkey(const char* text);
Hotkey unpack_hotkey(std::uint64_t value);
void open_first_controller(HostWindow::Impl& impl);
void open_settings_menu_from_touch(HostWindow::Impl& impl);
void host_rumble(std::uint32_t duration_ms, float strength);
void request_settings_menu();
// Menu routing of one event (true when the menu consumed it) and the repeat of
// a held menu action (host_window_menu.cpp).
bool route_settings_menu_event(HostWindow::Impl& impl, const SDL_Event& e);
void repeat_settings_menu(HostWindow::Impl& impl);

// Audio output (host_window_audio.cpp): opens the device at creation.
void open_audio_output(HostWindow::Impl& impl);

}  // namespace corvantel
