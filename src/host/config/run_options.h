#pragma once
// The per-game record between a game build and the generic runtime: who the
// game is, which game hooks and session features the runtime uses and what
// the launcher offers. Filled once by the program entry; read-only
// afterwards. Empty fields mean "not offered".
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "gba/ppu/ppu.h"

namespace corvantel {

struct SettingsItem;  // in-game settings menu item (C-style menu module)
class HostOverlay;
struct TouchFrameRecord;

// What a netplay host is handed when it runs the session in place of the
// runtime: the checked images, the picture and sound settings, the frame
// limit (-1: none) and the resolved save.
struct NetplayLaunch {
    std::string expected_rom_sha1;
    std::string rom_path;
    std::string bios_path;
    std::string title;
    std::string screen;
    std::int32_t scale = 0;
    std::int32_t fullscreen = 0;
    std::int32_t volume = 0;
    std::uint8_t linear_filter = 0;
    std::uint8_t sharp_filter = 0;
    std::int32_t internal_resolution = 1;
    std::int64_t frame_limit = -1;
    std::uint32_t save_type = 0;    // gba::SaveType
    std::uint64_t save_size = 0;    // bytes
    std::uint32_t save_source = 0;  // 0 rom-signature, 1 game-config, 2 environment
    std::string save_path;
    std::string exe_dir;
};

// A netplay build's host table; this program's options carry none. With
// `netplay` set the session is handed to `launch`, whose result is the exit
// code.
struct NetplayHost {
    std::uint8_t netplay = 0;
    int (*launch)(const NetplayLaunch& launch, void* context) = nullptr;
    void* context = nullptr;
};

// The view the session is about to set up, in native pixels; a request hook
// may rewrite the margins.
struct ViewRequest {
    std::uint32_t width;
    std::uint32_t left;
    std::uint32_t right;
    std::uint32_t height;
    std::uint32_t top;
    std::uint32_t bottom;
};

// What the view-geometry hook is told at start-up and every frame.
struct ViewGeometry {
    std::uint64_t frame;
    std::uint32_t width;  // 240 + left + right
    std::uint32_t left;
    std::uint32_t right;
    std::uint32_t height;  // 160 + top + bottom
    std::uint32_t top;
    std::uint32_t bottom;
    const std::uint8_t* io_registers;
    std::uint64_t io_registers_size;  // 1024
    std::uint64_t guest_steps;
};

using ViewRequestHook = void (*)(ViewRequest* request, std::uint32_t drawable_width, std::uint32_t drawable_height);
// answer[0] nonzero keeps the current view; answer[1] nonzero aligns it to the top.
using ViewStateQuery = void (*)(std::uint8_t* answer, void* user);
// Returns the address of the function-entry hook slot; the session ignores it.
using InstallViewHooks = void* (*)(std::uint32_t left_margin, std::uint32_t right_margin);
using ViewGeometryHook = void (*)(const ViewGeometry* geometry);
// Low 10 bits of the answer (active low) become the second key source.
using TouchPolicyHook = std::uint16_t (*)(const TouchFrameRecord* frame);
using OverlayHook = void (*)(HostOverlay* overlay);
using DiagnosticsAppend = void (*)(void* sink, const char* bytes, std::size_t length);
using GameDiagnosticsHook = void (*)(DiagnosticsAppend append, void* sink);
using LightLevelProvider = std::uint8_t (*)();
// Game settings callbacks: nonzero means handled (enabled: the item is enabled).
using GameSettingsGet = int (*)(const char* key, std::int32_t* out);
using GameSettingsSet = int (*)(const char* key, std::int32_t value);
using GameSettingsAction = int (*)(const char* key);
using GameSettingsEnabled = int (*)(const char* key);
using GameSettingsFormat = int (*)(const char* key, char* buffer, std::size_t size);
using GameSettingsEdit = int (*)(const char* key, const char* argument);

// Who the game is and what its files are called: what the configuration and
// the launcher's identity checks read.
struct GameIdentity {
    const char* title = nullptr;
    const char* rom_sha1 = nullptr;
    std::uint32_t rom_crc32 = 0;
    const char* game_id = nullptr;
    const char* region = nullptr;
    const char* config_name = nullptr;
    const char* config_ini_name = nullptr;
    const char* keybinds_ini_name = nullptr;
    const char* rom_cfg_name = nullptr;
    const char* bios_cfg_name = nullptr;
    const char* default_save_path = nullptr;
};

// What the session calls in the game, with the session features, limits and
// defaults the game sets beside those hooks.
struct GameHooks {
    // The game's wider views come from its adaptive-view mod: a view the
    // command line did not choose (or chose as a kind the game does not
    // support itself) is left to that mod.
    std::uint8_t adaptive_view_mod = 0;
    std::uint8_t fixed_view_supported = 0;   // the game itself supports the fixed extended view
    std::uint8_t resize_view_supported = 0;  // the game itself supports the resize-driven view
    ViewRequestHook view_request_hook = nullptr;
    void* hd_context = nullptr;
    // Lines whose affine layers the high-resolution frame samples at scale; null = no higher resolution.
    gba::PpuHdLineHint hd_line_hint = nullptr;
    std::uint16_t max_view_width = 0;
    std::uint16_t max_resize_width = 0;
    std::uint16_t max_resize_height = 0;
    std::uint8_t resize_view_capable = 0;
    std::uint8_t view_density_default = 0;
    float view_density_factor = 0.0f;
    ViewStateQuery view_state_query = nullptr;
    std::uint8_t suspend_supported = 0;
    std::uint8_t resizable_window = 0;
    std::uint8_t fps_readout_default = 0;
    std::uint8_t assist_tools_supported = 0;
    std::uint8_t assist_tools_default = 0;
    std::uint8_t replay_capture_default = 0;
    std::uint8_t fast_forward_default = 0;
    std::uint8_t state_slot_count = 0;
    std::uint8_t rewind_seconds = 0;
    std::uint8_t rewind_interval = 0;
    std::uint8_t autosave_seconds = 0;
    InstallViewHooks install_view_hooks = nullptr;
    ViewGeometryHook view_geometry_hook = nullptr;
    TouchPolicyHook touch_policy_hook = nullptr;
    std::uint32_t touch_claims = 0;
    std::int32_t pad_visible_default = 0;
    OverlayHook overlay_hook = nullptr;
    GameDiagnosticsHook game_diagnostics_hook = nullptr;
    std::uint8_t solar_present = 0;
    LightLevelProvider light_level_provider = nullptr;
    const SettingsItem* game_settings_items = nullptr;
    std::uint64_t game_settings_item_count = 0;
    GameSettingsGet game_settings_get = nullptr;
    GameSettingsSet game_settings_set = nullptr;
    GameSettingsAction game_settings_action = nullptr;
    GameSettingsEnabled game_settings_enabled = nullptr;
    GameSettingsFormat game_settings_format = nullptr;
    GameSettingsEdit game_settings_edit = nullptr;
    std::uint8_t settings_compact_layout = 0;
    float gyro_calibration = 0.0f;
};

// What the launcher offers before the session (patching, view and filter
// choices, its notice and box art) and what it hands on to the session.
struct LauncherOffers {
    const NetplayHost* netplay_host = nullptr;
    std::uint8_t rom_patch_supported = 0;
    const char* launcher_notice = nullptr;
    const char* launcher_rom_sha1 = nullptr;
    const char* patch_release_id = nullptr;
    std::uint8_t widescreen_offered = 0;
    std::uint8_t resize_view_offered = 0;
    std::uint8_t gyro_offered = 0;
    std::uint8_t sharp_filter_offered = 0;
    std::uint8_t sharp_filter_default = 0;
    std::uint8_t affine_filter_offered = 0;
    std::uint8_t affine_filter_default = 0;
    std::uint16_t launcher_view_width = 0;
    const char* const* aspect_labels = nullptr;
    const std::uint16_t* aspect_widths = nullptr;
    std::int32_t aspect_count = 0;
    const char* box_art_path = nullptr;
};

// The three parts in one record, so that each reader can take only the part it needs.
struct RunOptions : GameIdentity, GameHooks, LauncherOffers {};

}  // namespace corvantel
