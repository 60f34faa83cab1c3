#pragma once
// The plain records the launcher shares: what a console port describes
// (LauncherLaunchConfig), the settings block the pages edit and hand back
// (LauncherSettings) and the window's one model (LauncherModel). Texts in
// fixed arrays are always NUL-terminated, cut to the array size minus one.
#include <cstddef>
#include <cstdint>

#include "launcher/records/netplay_records.h"

struct LauncherModOps;  // the mod system's table (mods/launcher_ops)

namespace corvantel {

// What a BIOS check callback fills; zeroed before each call.
struct LauncherBiosCheck {
    std::int32_t usable;
    std::int32_t identified;
    char status[160];
    std::int32_t needs_build;
    std::int32_t builtin;
};
static_assert(sizeof(LauncherBiosCheck) == 176);

// What a disc port's identity reader fills.
struct LauncherDiscIdentity {
    char serial[16];
    char region[8];
    std::int32_t iso_ok;
    std::int32_t verdict;  // 0 not recognised, 1 verified, 2 with warnings, 3 failed
    std::int32_t track_count;
    std::int32_t tracks_ok;
    char title[65];
    char detail[160];
    std::int32_t sbi_state;
};

struct LauncherDiscEntry {
    std::int32_t number;  // 0 or less: position + 1
    const char* label;    // empty: "Disc %d"
    const char* path;
};

struct LauncherModel;

using LauncherBiosCheckFn = std::int32_t (*)(const char* bios_path, LauncherBiosCheck* out);
using LauncherHostBiosCheckFn = std::int32_t (*)(void* user, const char* bios_path, const char* image_path,
                                                 LauncherBiosCheck* out);
using LauncherDiscIdentifyFn = std::int32_t (*)(const char* image_path, LauncherDiscIdentity* out);
using LauncherProfileDiscIdentifyFn = std::int32_t (*)(LauncherModel* model, LauncherDiscIdentity* out);
using LauncherSbiResolveFn = std::int32_t (*)(const char* image_path, const char* sbi_path, char* result,
                                              std::size_t result_size, char* error, std::size_t error_size);
using LauncherSelectionCommittedFn = void (*)(void* user, const char* image_path, const char* bios_path);
using LauncherDiscsCommittedFn = void (*)(void* user, const char* const* paths, std::int32_t count,
                                          const char* bios_path);
using LauncherNetplayActivityFn = void (*)(std::int32_t active, std::int32_t view);

// The build hooks of a port that can rebuild itself; each returns non-zero on
// success and reports progress through the callback with its job word.
using LauncherJobProgressFn = void (*)(void* job, float fraction, const char* text);
using LauncherPathHook = std::int32_t (*)(const char* input, char* output, std::int32_t output_size, char* message,
                                          std::int32_t message_size, LauncherJobProgressFn progress, void* job);
using LauncherDiscPrepareHook = std::int32_t (*)(const char* input, char* output, std::int32_t output_size,
                                                 char* message, std::int32_t message_size);
using LauncherToolchainHook = std::int32_t (*)(std::int32_t mode, const char* archive, char* message,
                                               std::int32_t message_size, LauncherJobProgressFn progress, void* job);
using LauncherBiosPrepareHook = std::int32_t (*)(const char* input, char* message, std::int32_t message_size,
                                                 LauncherJobProgressFn progress, void* job);
using LauncherToolchainPresentHook = std::int32_t (*)();

// What a port's pak query fills for one controller-pak slot; the launcher
// only stores and shows it.
struct LauncherPakInfo {
    char title[96];
    char save_label[32];  // what the cartridge saves; empty: no save data
    char save_id[16];     // shown after the save label
    std::int32_t colour;  // cartridge colour 1..4 for its icon; other values the plain icon
    std::uint8_t reserved[4];
};
static_assert(sizeof(LauncherPakInfo) == 152, "the ports fill this record as laid out");

struct MemcardUsage;
using LauncherMemcardQueryFn = std::int32_t (*)(const char* card_path, MemcardUsage* out);
using LauncherPakQueryFn = std::int32_t (*)(const char* cartridge_path, const char* save_path, LauncherPakInfo* out);

struct LauncherSettings;
using LauncherPresetApplyFn = void (*)(std::int32_t preset, LauncherSettings* settings);
using LauncherPresetDetectFn = std::int32_t (*)(LauncherModel* model);

// What a console port passes to the launcher: zeroed, then what it offers.
// A zero or null field means not offered (or the default).
struct LauncherLaunchConfig {
    const char* title;
    const char* subtitle;
    std::uint32_t expected_crc32;
    std::int32_t check_crc32;
    const std::uint8_t (*expected_sha256)[32];
    std::uint64_t expected_sha256_count;
    const char* const* expected_sha1;
    std::uint64_t expected_sha1_count;
    std::int32_t widescreen_offered;
    std::int32_t player_limit;
    std::int32_t msu1_offered;
    const char* msu1_note;
    const char* msu1_patch_file;
    const char* battery_save_path;
    const char* console_name;
    const char* platform_code;
    const char* settings_file;
    const char* bindings_file;
    std::int32_t player_sources_offered;
    std::int32_t pad_types_offered;
    std::int32_t default_pad_type;
    std::int32_t paks_offered;
    std::uint32_t aspect_mask;
    std::int32_t internal_width_offered;
    std::int32_t renderer_offered;
    std::int32_t resolution_offered;
    std::int32_t antialiasing_offered;
    std::int32_t texture_filter_offered;
    std::int32_t screen_model_offered;
    std::int32_t present_target_offered;
    std::int32_t spu_hq_offered;
    std::int32_t skip_fmv_offered;
    std::int32_t bios_required;
    std::int32_t deadzone_steps_offered;
    const char* media_noun;
    const char* const* language_names;
    std::int32_t language_count;
    // The port's own picker patterns (over the profile's) and the BIOS picker's.
    const char* const* file_patterns;
    std::int32_t file_pattern_count;
    const char* file_filter;
    const char* const* bios_patterns;
    std::int32_t bios_pattern_count;
    const char* bios_filter;
    LauncherDiscIdentifyFn disc_identify;
    const char* box_art;
    const char* const* aspect_names;
    std::int32_t aspect_count;
    std::int32_t aspect_experimental;
    const char* const* audio_device_names;
    std::int32_t audio_device_count;
    const char* const* renderer_names;
    std::int32_t renderer_count;
    const char* const* renderer_ids;
    const char* renderer_note;
    std::int32_t bindings_hidden;
    std::int32_t keyboard_mouse_offered;
    std::int32_t integer_scale_offered;
    std::int32_t hd_pack_offered;
    std::int32_t zapper_offered;
    std::int32_t solar_offered;
    std::int32_t adaptive_view_offered;
    std::int32_t netplay_offered;
    const void* netplay_ops;
    std::int32_t setup_required;
    LauncherBiosCheckFn bios_check;
    const char* rom_cfg_name;
    LauncherSelectionCommittedFn selection_committed;
    void* selection_user;
    const ::LauncherModOps* mod_ops;
    std::int32_t gyro_offered;
    std::int32_t sharp_filter_offered;
    std::int32_t affine_filter_offered;
    const char* const* screen_layout_names;
    std::int32_t screen_layout_count;
    std::int32_t setup_confirm_only;
    std::int32_t rewind_offered;
    std::int32_t vsync_offered;
    std::int32_t build_support;
    const LauncherSettings* defaults;
    std::int32_t assist_offered;
    const char* assist_description;
    const char* credits;
    std::int32_t bindings_in_settings;
    const char* const* assist_control_names;
    std::int32_t assist_slot_count;
    std::int32_t shaders_offered;
    std::int32_t fmv_filter_offered;
    const std::int32_t* assist_default_keys;
    const std::int32_t* assist_default_pads;
    std::int32_t assist_speed_min;
    std::int32_t assist_speed_max;
    std::int32_t rom_patch_offered;
    const char* rom_patch_note;
    const char* rom_patch_cache_dir;
    const char* rom_patch_release_sha1;
    const LauncherDiscEntry* discs;
    std::int32_t disc_count;
    LauncherDiscsCommittedFn discs_committed;
    LauncherSbiResolveFn sbi_resolve;
    std::int32_t frame_blend_offered;
    std::int32_t run_ahead_offered;
    std::int32_t in_game;
    std::int32_t scanlines_offered;
    const char* bios_noun;
    LauncherHostBiosCheckFn host_bios_check;
    void* host_bios_user;
    std::int32_t no_cfg_files;
    const char* const* resolution_names;
    const std::int32_t* resolution_values;
    std::int32_t resolution_count;
    const char* resolution_note;
    std::int32_t dynamic_resolution_offered;
    std::int32_t render_thread_offered;
    LauncherNetplayActivityFn netplay_activity;
    std::uint32_t preset_mask;
    std::int32_t detected_preset;
    LauncherPresetApplyFn preset_apply;
    LauncherPresetDetectFn preset_detect;
    const char* const* texture_filter_names;
    const std::int32_t* texture_filter_values;
    std::int32_t texture_filter_count;
    // Build hooks and their texts; taken over only with build_support.
    LauncherDiscPrepareHook disc_prepare;
    const char* prepare_progress_text;
    const char* prepare_done_text;
    LauncherPathHook disc_prepare_progress;
    LauncherPathHook rebuild;
    std::int32_t build_after_prepare;
    std::int32_t relaunch_after_build;
    const char* build_progress_text;
    const char* build_done_text;
    LauncherPathHook pgo_optimize;
    const char* pgo_progress_text;
    const char* pgo_done_text;
    LauncherPathHook fmv_timing_optimize;
    const char* fmv_timing_progress_text;
    const char* fmv_timing_done_text;
    std::int32_t toolchain_step;
    LauncherToolchainPresentHook toolchain_present;
    LauncherToolchainHook toolchain_ensure;
    LauncherBiosPrepareHook bios_prepare;
    const char* bios_prepare_title;
    const char* bios_prepare_progress_text;
    const char* bios_ready_text;
    // Per-player media and extras.
    LauncherMemcardQueryFn memcard_usage_query;
    std::int32_t pak_slot_limit;
    LauncherPakQueryFn pak_query;
    const char* password_text_file;
    const char* password_fallback_label;
    const char* password_save_file;
    const char* password_label;
    std::int32_t password_file_size;
    std::int32_t password_offset;
    std::int32_t virtual_stylus_offered;
    std::int32_t netplay_autostart;
    const char* netplay_autostart_text;
    const char* const* netplay_view_names;
    std::int32_t netplay_view_count;
    std::int32_t assist_chord_slot;  // 1-based; 0 none
    // Rows of the settings pages that need more than a switch above:
    // perspective-correct textures, the aspect row's own title and tooltip,
    // the preset row's note, the "Open launcher" hotkey and assist controls
    // that act only while Assist Tools is on. This game sets none of them.
    std::int32_t perspective_offered;
    const char* aspect_label;
    const char* aspect_help;
    const char* preset_note;
    std::int32_t launcher_hotkey_offered;
    std::int32_t assist_global;
    // Netplay and first-run setup texts of a port that offers them; this
    // game leaves them empty and off.
    const char* lobby_url;  // the lobby server address the netplay screens start from
    std::int32_t identity_panel;
    const char* identity_note;
    const char* convert_title;
    const char* convert_note;
    const char* convert_button;
    std::int32_t convert_uses_selected;
    std::int32_t convert_rebuilds;
    // The memory-card mode a netplay match offers while the settings'
    // memcard_mode_switch is on.
    std::int32_t memcard_mode_allowed;
    std::int32_t memcard_mode;
};

// The settings block, always copied whole; the port passes it in, the pages
// change it and launcher_export_settings copies it out.
struct LauncherSettings {
    std::int32_t render_path;
    std::int32_t window_scale;
    std::int32_t window_mode;
    std::int32_t linear_filter;
    std::int32_t widescreen_fixed;
    std::int32_t sample_rate;
    std::int32_t volume;
    std::int32_t player_source[8];
    std::int32_t pad_deadzone[8];
    std::int32_t skip_launcher;
    std::int32_t msu1_enabled;
    char msu1_folder[512];
    std::int32_t pad_type[8];
    std::int32_t aspect_index;
    std::int32_t internal_width;
    std::int32_t renderer_index;
    std::int32_t supersampling;
    std::int32_t antialiasing;
    std::int32_t texture_filter;
    std::int32_t screen_model;
    std::int32_t frame_interpolation;
    std::int32_t present_target;
    std::int32_t spu_hq;
    std::int32_t skip_fmv;
    std::int32_t video_flag_b;
    std::int32_t language_index;
    char bios_path[512];
    char memcard_path[2][512];
    std::int32_t memcard_enabled[2];
    char audio_device[128];
    char pak_cart_path[4][512];
    char pak_save_path[4][512];
    std::int32_t pak_state[4];
    std::int32_t keyboard_mouse;
    float mouse_sensitivity;
    std::int32_t mouse_invert_x;
    std::int32_t mouse_invert_y;
    std::int32_t mouse_buttons[3];
    std::int32_t integer_scale;
    std::int32_t hd_texture_pack;
    char hd_pack_folder[512];
    std::int32_t widescreen_cells;
    std::int32_t adaptive_view;
    char player_name[64];
    std::uint8_t netplay_settings[248];
    char pad_device_name[8][40];
    float gyro_sensitivity;
    std::int32_t sharp_fractional;
    std::int32_t affine_filter;
    char solar_zip[16];
    char solar_country[8];
    std::int32_t solar_source;
    std::int32_t solar_level;
    std::int32_t solar_full_sun;
    std::int32_t screen_layout;
    std::int32_t video_flag_a;
    std::int32_t perspective_textures;
    std::int32_t multitap;
    std::int32_t multitap_analog;
    std::int32_t assist_enabled;
    std::int32_t key_binding[8][24];
    std::int32_t pad_binding[8][24];
    std::int32_t assist_fast_forward_speed;
    std::int32_t assist_key_binding[8];
    std::int32_t assist_pad_binding[8];
    std::int32_t rewind_depth;
    std::int32_t rewind_interval;
    char identity_name[64];
    char shader_preset[512];
    std::int32_t fmv_filter;
    std::int32_t vsync;
    std::int32_t rom_patch_enabled;
    char rom_patch_path[512];
    char rom_patch_source_path[512];
    char rom_patch_result_sha1[41];
    char rom_patch_result_crc32[9];
    std::uint8_t rom_patch_reserved[2];
    std::int32_t rewind_enabled;
    std::int32_t selected_disc;
    std::int32_t virtual_stylus;
    std::int32_t frame_blend;
    std::int32_t run_ahead;
    char renderer_id[64];
    std::int32_t player_pad_ref[8];
    std::int32_t scanlines;
    std::int32_t scanline_strength;
    std::int32_t netplay_view;
    std::int32_t resolution_value;
    std::int32_t zapper_mouse;
    std::int32_t zapper_crosshair;
    std::int32_t dynamic_resolution;
    std::int32_t dynamic_resolution_min;
    std::int32_t render_thread;
    std::int32_t present_thread;
    std::int32_t frame_generation;
    std::int32_t preset;
    std::int32_t preset_base;
    // Kept for ports whose own configuration has these switches.
    std::int32_t ignore_aspect;
    std::int32_t audio_enabled;
    // A netplay match takes the port's memory-card mode (with the port's leave).
    std::int32_t memcard_mode_switch;
};

// A memory card's block usage as a port's reader reports it.
struct MemcardUsage {
    std::int32_t formatted;
    std::int32_t unread;
    std::uint8_t blocks[15];  // non-zero: the block is used
};

using LauncherMemcardUsageFn = LauncherMemcardQueryFn;

struct ConsoleButton {
    const char* name;
    std::int32_t value;
};

struct ConsolePadType {
    std::int32_t id;
    const char* label;
    std::int32_t button_count;
};

// The read-only description of one console the launcher serves; one row per
// console in the profile table (profiles/console_profiles.h).
struct ConsoleProfile {
    const char* id;
    const char* display_name;
    const char* binding_code;  // null: the generic binding files
    const char* media_noun;
    const ConsoleButton* buttons;
    std::int32_t button_count;
    const char* pad_image;
    const char* pad_image_analog;
    const char* pad_image_digital;
    std::int32_t max_players;
    std::int32_t reserved_flag;    // no operation reads it
    std::int32_t binding_columns;  // 2 or more: a primary and an alternate key
    const ConsolePadType* pad_types;
    std::int32_t pad_type_count;
    std::int32_t pad_bindings;
    const std::int32_t* binding_grid;
    std::int32_t grid_columns;
    std::int32_t grid_rows;
    std::int32_t has_paks;
    std::int32_t save_panel;     // 0 none, 1 battery save, 2 memory cards
    std::int32_t memcard_slots;  // 1 or 2 (other values count as 2)
    LauncherMemcardUsageFn memcard_usage_fn;
    std::int32_t capability_words[16];  // no operation reads them
    std::int32_t has_cells;
    std::int32_t disc_based;
    LauncherProfileDiscIdentifyFn disc_identify_fn;
    std::uint32_t hotkey_mask;  // bit i: launcher hotkey i is shown
    const char* const* dashboard_panels;
    const char* const* settings_panels;
    const char* const* controller_panels;
    const char* const* screen_models;
    std::int32_t screen_model_count;
    const char* const* file_patterns;
    std::int32_t file_pattern_count;
    const char* file_filter;
    const char* const* renderer_pair;  // two names, or null
    std::int32_t fixed_sample_rate;
    const char* brand_image;
    const char* wordmark_image;
};

// The selected game image and what is known of it.
struct LauncherRomRecord {
    std::uint8_t selected;
    char path[512];
    char sha1_text[41];
    char name[128];
    char size_text[48];
    std::uint8_t crc32_match;
    std::uint8_t sha256_match;
    std::uint8_t sha1_match;
};

// Pages of the launcher window.
enum LauncherView : std::int32_t {
    kLauncherViewDashboard = 0,
    kLauncherViewSettings = 1,
    kLauncherViewController = 2,
    kLauncherViewNetplay = 3,
    kLauncherViewMods = 4,
    kLauncherViewAssist = 5,
    kLauncherViewCredits = 6,
    kLauncherViewLobby = 7,
    kLauncherViewNetplayMode = 8,
    kLauncherViewSignIn = 9,
};

// The binding capture of the controller, hotkey and assist pages.
struct LauncherBindingCapture {
    bool active;  // a player or assist slot waits for its input
    std::int32_t slot;
    std::int32_t alternate;  // 1: the slot's second key
    bool gamepad;
    bool map_all;
    bool map_all_wait_idle;
    std::int32_t map_all_step;
    bool mouse_accepted;
    bool camera;
    std::int32_t camera_slot;
    bool assist;
    bool hotkey;
    std::int32_t hotkey_slot;
};

// The window's one model; zero-filled before anything else. Texts that are
// pointers belong to the port and live as long as the model.
struct LauncherModel {
    // Copies of the configuration.
    const char* title;
    const char* subtitle;
    const char* console_name;
    const char* rom_cfg_name;
    // Where rom.cfg, disc.cfg and bios.cfg live: the base directory the
    // entry and the session read them from ("." when empty).
    char files_dir[512];
    std::uint8_t widescreen_offered;
    std::uint8_t msu1_offered;
    std::uint8_t msu1_patch_pending;
    std::uint8_t msu1_patch_skipped;
    std::uint8_t has_battery_save;
    std::uint8_t solar_offered;
    std::uint8_t in_game;
    std::uint8_t build_output_ready;
    char build_output_path[512];
    const char* msu1_note;
    const char* msu1_patch_file;
    const char* battery_save_path;
    LauncherDiscIdentifyFn disc_identify;
    LauncherSbiResolveFn sbi_resolve;
    LauncherBiosCheckFn bios_check;
    LauncherHostBiosCheckFn host_bios_check;
    void* host_bios_user;
    std::uint8_t no_cfg_files;
    LauncherSelectionCommittedFn selection_committed;
    LauncherDiscsCommittedFn discs_committed;
    void* selection_user;
    // The build hooks and texts of the background job.
    LauncherDiscPrepareHook disc_prepare;
    LauncherPathHook disc_prepare_progress;
    LauncherPathHook rebuild;
    LauncherPathHook pgo_optimize;
    LauncherPathHook fmv_timing_optimize;
    LauncherToolchainHook toolchain_ensure;
    LauncherToolchainPresentHook toolchain_present;
    LauncherBiosPrepareHook bios_prepare;
    std::uint8_t build_after_prepare;
    std::uint8_t relaunch_after_build;
    std::uint8_t toolchain_step;
    const char* prepare_progress_text;
    const char* prepare_done_text;
    const char* build_progress_text;
    const char* build_done_text;
    const char* pgo_progress_text;
    const char* pgo_done_text;
    const char* fmv_timing_progress_text;
    const char* fmv_timing_done_text;
    const char* bios_prepare_title;
    const char* bios_prepare_progress_text;
    const char* bios_ready_text;
    const char* box_art;

    // Lists.
    const char* const* renderer_names;
    std::int32_t renderer_count;
    const char* const* renderer_ids;
    const char* renderer_note;
    const char* const* resolution_names;
    const std::int32_t* resolution_values;
    std::int32_t resolution_count;
    const char* resolution_note;
    std::uint8_t dynamic_resolution_offered;
    std::uint8_t render_thread_offered;
    std::uint32_t preset_mask;
    std::int32_t detected_preset;
    LauncherPresetApplyFn preset_apply;
    LauncherPresetDetectFn preset_detect;
    LauncherSettings preset_baseline;
    std::uint8_t preset_baseline_taken;

    // Offers of the pages.
    std::uint8_t gyro_offered;
    std::uint8_t sharp_filter_offered;
    std::uint8_t affine_filter_offered;
    std::uint8_t frame_blend_offered;
    std::uint8_t run_ahead_offered;
    std::uint8_t shaders_offered;
    std::uint8_t netplay_enabled;
    std::uint8_t netplay_activity_on;
    std::uint8_t netplay_autostart;
    LauncherNetplayActivityFn netplay_activity;
    std::uint8_t build_support;
    const ::LauncherModOps* mod_ops;
    // The settings pages' rows for ports that offer more than this game:
    // the DISPLAY and AUDIO offers, the aspect row's title and tooltip (null
    // or empty: "Aspect ratio", no tooltip), the preset note, the output
    // devices, the "Open launcher" hotkey and global assist controls.
    std::uint8_t internal_width_offered;
    std::uint8_t antialiasing_offered;
    std::uint8_t present_target_offered;  // frame interpolation and its target
    std::uint8_t perspective_offered;
    std::uint8_t skip_fmv_offered;
    std::uint8_t spu_hq_offered;
    std::uint8_t launcher_hotkey_offered;
    std::uint8_t assist_global;
    const char* aspect_title;
    const char* aspect_tooltip;
    const char* preset_note;
    const char* const* audio_devices;
    std::int32_t audio_device_count;

    // ROM patch state.
    std::uint8_t rom_patch_offered;
    const char* rom_patch_note;
    const char* rom_patch_cache_dir;
    const char* rom_patch_release_sha1;
    char rom_patch_message[256];
    char patched_rom_path[512];
    char patched_rom_sha1[41];

    // Aspect, layout and assist.
    const char* const* aspect_names;
    std::int32_t aspect_count;
    std::uint8_t aspect_experimental;
    std::uint8_t adaptive_view_offered;
    const char* const* screen_layout_names;
    std::int32_t screen_layout_count;
    std::uint8_t assist_offered;
    const char* assist_description;
    const char* const* assist_control_names;
    std::int32_t assist_slot_count;
    std::int32_t assist_speed_min;
    std::int32_t assist_speed_max;
    std::int32_t assist_default_keys[8];
    std::int32_t assist_default_pads[8];

    // Identity and the remaining offers.
    std::int32_t player_limit;
    std::uint32_t expected_crc32;
    std::uint8_t check_crc32;
    const std::uint8_t (*expected_sha256)[32];
    std::uint64_t expected_sha256_count;
    const char* const* expected_sha1;
    std::uint64_t expected_sha1_count;
    std::uint8_t renderer_offered;
    std::uint8_t resolution_offered;
    std::uint8_t screen_model_offered;
    std::uint8_t bios_required;
    std::uint8_t setup_confirm_only;
    std::uint8_t rewind_offered;
    std::uint8_t vsync_offered;
    std::uint8_t fmv_filter_offered;
    std::uint8_t scanlines_offered;
    std::uint32_t aspect_mask;
    const char* const* texture_filter_names;
    const std::int32_t* texture_filter_values;
    std::int32_t texture_filter_count;
    const char* const* file_patterns;
    std::int32_t file_pattern_count;
    const char* file_filter;
    const char* bios_noun;
    const char* const* bios_patterns;
    std::int32_t bios_pattern_count;
    const char* bios_filter;
    const char* media_noun;
    const char* const* language_names;
    std::int32_t language_count;

    const ConsoleProfile* profile;
    LauncherRomRecord rom;

    // Discs of a multi-disc port.
    const LauncherDiscEntry* discs;
    std::int32_t disc_count;
    std::int32_t current_disc;
    char disc_override_path[8][512];
    char disc_label_text[8][32];
    LauncherDiscIdentity disc_identity;

    LauncherSettings settings;
    LauncherSettings defaults;
    std::uint8_t has_defaults;

    // Per-player media and extras: memory cards, paks, the battery save, the
    // sibling password and the offers of their rows.
    LauncherMemcardQueryFn memcard_usage_query;
    LauncherPakQueryFn pak_query;
    std::int32_t pak_slot_limit;
    std::int32_t default_pad_type;
    std::uint8_t paks_offered;
    std::uint8_t virtual_stylus_offered;
    std::uint8_t zapper_offered;
    std::uint8_t integer_scale_offered;
    std::uint8_t hd_pack_offered;
    std::uint32_t memcard_used_mask[2];
    std::uint8_t memcard_created[2];
    std::uint8_t memcard_formatted[2];
    std::uint8_t memcard_valid[2];
    LauncherPakInfo pak_info[4];
    std::uint8_t pak_info_valid[4];
    // The outcome of the last battery-save Import or Clear, for the save row.
    char battery_save_status[256];
    const char* password_text_file;
    const char* password_fallback_label;
    const char* password_save_file;
    const char* password_label;
    std::int32_t password_file_size;
    std::int32_t password_offset;
    char password_text[128];
    // battery_save_status tells of a refused or failed Import or Clear.
    std::uint8_t battery_save_failed;
    // What the netplay screens start from.
    const void* netplay_ops;
    const char* const* netplay_view_names;
    std::int32_t netplay_view_count;
    std::int32_t netplay_seats;
    std::uint8_t netplay_ready;
    char netplay_nickname[64];
    char netplay_account[256];
    char lobby_name[96];
    std::int32_t lobby_size;     // players a new lobby is made for
    std::int32_t netplay_count;  // the netplay screens' second counter
    char lobby_port[16];
    char netplay_address[64];
    char netplay_status[160];
    char netplay_autostart_text[96];
    // The NES light-gun options as the controller page shows them.
    std::uint8_t zapper_mouse_now;
    std::uint8_t zapper_crosshair_now;

    // View state.
    std::int32_t view;
    std::int32_t exit_action;
    std::int32_t current_player;
    std::uint8_t pgo_prompt;
    std::uint8_t fmv_timing_prompt;
    std::uint8_t setup_open;
    std::int32_t setup_step;  // 0 toolchain, 1 BIOS and image
    std::uint8_t toolchain_auto_download;
    std::uint8_t toolchain_installed;
    std::uint8_t toolchain_update_available;
    std::uint8_t toolchain_update_skipped;
    char toolchain_zip_path[512];
    std::uint8_t bios_usable;
    std::uint8_t bios_identified;
    std::uint8_t bios_needs_build;
    char bios_status[256];
    std::uint8_t bios_builtin;
    std::uint8_t bios_rejected;
    std::uint8_t bios_switch_prompt;
    char pending_bios_path[512];
    std::uint8_t return_to_setup;
    std::uint8_t bios_trial;
    char previous_bios_path[512];
    std::uint8_t bios_not_ready_prompt;
    std::uint8_t job_running;
    float job_phase;
    float job_progress;
    char job_title[128];
    char job_status[256];
    char error_text[256];
    std::uint8_t restore_defaults_prompt;
    std::int32_t assist_chord_slot;
    // The mods view's one status line: why the last mod operation failed.
    char mod_status[256];
    // The mods pages: the search both pages share, the package and the
    // feature their detail panes show (table indexes), and which page shows.
    char mod_search[96];
    std::int32_t mod_selected_package;
    std::int32_t mod_selected_feature;
    std::uint8_t mod_show_packages;

    // Input pages: the offers, the open pads, the capture and the labels.
    std::uint8_t keyboard_mouse_offered;
    std::uint8_t player_sources_offered;
    std::uint8_t pad_types_offered;
    std::uint8_t bindings_in_settings;
    std::int32_t pad_instance_id[8];
    char pad_custom_name[8][64];
    LauncherBindingCapture capture;
    char key_labels[8][24][32];
    char alt_key_labels[8][24][32];
    char pad_labels[8][24][32];
    char camera_key_labels[12][32];
    char hotkey_text[18][32];
    // Escape ended a listening capture; the controller view's Auto Map
    // reads and clears it (the event loop keeps Escape from ImGui then).
    std::uint8_t capture_escaped;
    // The port hides the button bindings of the controller view.
    std::uint8_t bindings_hidden;
    // "Skip the launcher on boot?" is open.
    std::uint8_t skip_launcher_prompt;

    // The netplay screens: the chosen mode, the lobby joined, the name
    // editor, the open flags of their dialogs and the network settings.
    std::int32_t netplay_mode;  // 0 none, 1 LAN or Direct IP, 2 online
    std::uint8_t online_started;
    std::int32_t selected_lobby;  // -1: none
    std::uint8_t lan_lobby;       // the lobby joined is a LAN or Direct IP one
    char lan_host_address[96];    // its host and port joined by ':'
    std::int32_t lobby_seat_count;
    char lobby_url[256];
    char name_edit[64];
    char name_error[128];
    std::uint8_t name_editor_open;
    std::uint8_t name_editor_forced;
    char lobby_name_error[128];
    std::uint8_t host_lobby_open;
    std::uint8_t host_is_lan;
    std::uint8_t network_settings_open;
    std::uint8_t join_lobby_open;
    std::uint8_t join_direct_open;
    std::uint8_t moderation_list_open;
    std::uint8_t automatch_open;
    std::uint8_t match_popup_open;
    std::uint8_t room_info_open;
    std::uint8_t lobby_mods_open;
    char join_password[64];
    char direct_host[64];
    char direct_port[16];
    char preferred_address[64];
    char selected_address[64];
    NetplayAddress local_addresses[8];
    std::int32_t local_address_count;
    char public_address[64];
    std::uint8_t public_address_fetched;
    char relay_text[200];
    char server_chat_edit[256];
    std::int32_t server_chat_serial;
    std::uint8_t server_chat_refocus;
    char report_message_id[40];
    char report_sender[64];
    std::int32_t report_reason;  // 0..6
    char report_note[512];
    char report_error[160];
    std::uint8_t report_open;
    // The lobby room's match settings, the Host Lobby dialog's own fields
    // and the lobby chat's edit line.
    std::uint8_t lan_mode;  // the Host Lobby dialog makes a LAN or Direct IP room
    char lobby_password[64];
    std::int32_t max_players;
    std::uint8_t rollback_enabled;  // 0: delay-sync
    std::int32_t input_delay;       // frames, 2..20
    std::uint8_t manual_input_delay;
    std::int32_t input_prediction;  // frames, 2..16
    std::uint8_t manual_input_prediction;
    const char* netplay_disc_note;  // why the loaded disc cannot be used for netplay; null or empty: none
    char lobby_chat_edit[256];
    std::int32_t lobby_chat_serial;
    std::uint8_t lobby_chat_refocus;
    // The dashboard's ONLINE panel, for a port that asks for it.
    std::uint8_t identity_panel;
    const char* identity_note;

    // The first-run setup wizard's toolchain versions and convert step, for a
    // port that builds; this game's description gives none.
    char toolchain_installed_version[64];
    char toolchain_latest_version[64];
    std::uint8_t toolchain_installed_version_present;
    std::uint8_t toolchain_latest_version_present;
    const char* convert_title;
    const char* convert_note;
    const char* convert_button;
    std::uint8_t convert_uses_selected;
    std::uint8_t convert_rebuilds;
    // The port's netplay memory-card mode and whether it may be used.
    std::uint8_t memcard_mode_allowed;
    std::uint8_t memcard_mode;
};

}  // namespace corvantel
