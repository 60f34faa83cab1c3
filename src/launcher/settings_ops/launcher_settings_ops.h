/*
 * Gives the launcher pages free functions to read and change the settings held in one
 * LauncherModel. That model is the state they share: every function except launcher_preset_name
 * takes a pointer to it. A const pointer marks a query, while a non-const one means the call may
 * write to the model. A page typically calls a cycle, toggle, adjust or set function, then asks
 * the matching label function for the text to draw. Restoring the defaults and turning on the boot
 * skip take more than one call, because a question has to be answered in between.
 */
#pragma once
// The operations the launcher pages call for a choice that has rules: they
// check the port's offer, step through the allowed values, clamp what they
// are given and give the text to show. A choice the port does not offer
// leaves the operation without effect; labels still answer.
#include <cstdint>

namespace corvantel {

// A forward declaration is enough here because the functions only take pointers. Code that creates
// a model or touches its fields needs the full definition as well.
struct LauncherModel;

// Model state and hand-back.
char* launcher_rom_path(LauncherModel* m);
// Read-only text, unlike launcher_rom_path, which returns a writable char* and passes no size with
// it. Code that writes through that pointer must know the buffer's capacity from elsewhere.
const char* launcher_launch_path(const LauncherModel* m);
std::int32_t launcher_rom_matches_build(const LauncherModel* m);
void launcher_view_set(LauncherModel* m, std::int32_t view);
void launcher_configure_player(LauncherModel* m, std::int32_t player);
std::int32_t launcher_defaults_available(const LauncherModel* m);
// First step of a pair: this raises the question, then either launcher_restore_defaults or
// launcher_restore_defaults_cancel answers it.
void launcher_restore_defaults_prompt(LauncherModel* m);
void launcher_restore_defaults(LauncherModel* m);
void launcher_restore_defaults_cancel(LauncherModel* m);
// "Skip launcher on boot": clearing acts at once, setting asks first.
void launcher_skip_launcher_toggle(LauncherModel* m);
// Needed only on the way to "on". With the choice off, the toggle asks and this call or the cancel
// settles it; with the choice on, the toggle has already cleared it and neither is called.
void launcher_skip_launcher_confirm(LauncherModel* m);
void launcher_skip_launcher_cancel(LauncherModel* m);

// Disc list.
std::int32_t launcher_disc_count(const LauncherModel* m);
std::int32_t launcher_disc_selected(const LauncherModel* m);
// Takes a position in the list and returns a disc number. The two are separate values, so don't
// pass the result back as i.
std::int32_t launcher_disc_number(const LauncherModel* m, std::int32_t i);
// The one disc query here that takes a non-const model. It can't be called through a const
// pointer, and callers shouldn't assume it leaves the model untouched or that the returned text
// outlives a later call.
const char* launcher_disc_label(LauncherModel* m, std::int32_t i);
const char* launcher_disc_path(const LauncherModel* m, std::int32_t i);
const char* launcher_disc_file_name(const LauncherModel* m, std::int32_t i);
std::int32_t launcher_disc_exists(const LauncherModel* m, std::int32_t i);
// Not a loop bound: walk the list with launcher_disc_count. If the second of three discs is
// missing, two are found, yet index 2 is still a valid entry.
std::int32_t launcher_disc_found_count(const LauncherModel* m);

// Display and video.
std::int32_t launcher_window_scale_cycle(LauncherModel* m);
// The value given may be clamped, so read the setting back afterwards instead of showing v.
void launcher_window_scale_set(LauncherModel* m, std::int32_t v);
std::int32_t launcher_window_mode_cycle(LauncherModel* m);
const char* launcher_window_mode_label(const LauncherModel* m);
void launcher_window_mode_set(LauncherModel* m, std::int32_t v);
std::int32_t launcher_fullscreen_toggle(LauncherModel* m);
void launcher_linear_filter_toggle(LauncherModel* m);
void launcher_filter_cycle(LauncherModel* m);
const char* launcher_filter_label(const LauncherModel* m);
void launcher_affine_filter_toggle(LauncherModel* m);
void launcher_frame_blend_toggle(LauncherModel* m);
void launcher_run_ahead_set(LauncherModel* m, std::int32_t v);
void launcher_widescreen_toggle(LauncherModel* m);
void launcher_adaptive_view_toggle(LauncherModel* m);
void launcher_aspect_cycle(LauncherModel* m);
const char* launcher_aspect_label(const LauncherModel* m);
// Tests one entry by index without selecting it, since the model is const.
std::int32_t launcher_aspect_allowed(const LauncherModel* m, std::int32_t i);
void launcher_aspect_mode_cycle(LauncherModel* m);
const char* launcher_aspect_mode_label(const LauncherModel* m);
// Takes a signed step relative to the current value, not a new value: -1 goes one down, 1 goes one
// up.
std::int32_t launcher_cells_adjust(LauncherModel* m, std::int32_t delta);
const char* launcher_cells_label(const LauncherModel* m);
void launcher_screen_layout_cycle(LauncherModel* m);
const char* launcher_screen_layout_label(const LauncherModel* m);
void launcher_screen_model_cycle(LauncherModel* m);
const char* launcher_screen_model_label(const LauncherModel* m);
void launcher_internal_width_cycle(LauncherModel* m);
const char* launcher_internal_size_label(const LauncherModel* m);
void launcher_supersampling_cycle(LauncherModel* m);
const char* launcher_supersampling_label(const LauncherModel* m);
void launcher_antialiasing_cycle(LauncherModel* m);
const char* launcher_antialiasing_label(const LauncherModel* m);
// Returns the adjusted value and leaves the model alone, so the caller must store the result. The
// model is passed because what is allowed depends on the port's offer.
std::int32_t launcher_texture_filter_normalise(const LauncherModel* m, std::int32_t v);
void launcher_texture_filter_cycle(LauncherModel* m);
const char* launcher_texture_filter_label(const LauncherModel* m);
void launcher_fmv_filter_cycle(LauncherModel* m);
const char* launcher_fmv_filter_label(const LauncherModel* m);
void launcher_scanlines_toggle(LauncherModel* m);
void launcher_scanline_strength_set(LauncherModel* m, std::int32_t v);
std::int32_t launcher_scanline_strength_get(const LauncherModel* m);
void launcher_frame_interpolation_toggle(LauncherModel* m);
void launcher_present_target_cycle(LauncherModel* m);
const char* launcher_present_target_label(const LauncherModel* m);
void launcher_vsync_set(LauncherModel* m, std::int32_t v);
void launcher_vsync_cycle(LauncherModel* m);
void launcher_vsync_toggle(LauncherModel* m);
// One label serves the setting whether it was changed by set, cycle or toggle.
const char* launcher_vsync_label(const LauncherModel* m);
void launcher_perspective_textures_toggle(LauncherModel* m);
std::int32_t launcher_video_flag_a_toggle(LauncherModel* m);
std::int32_t launcher_video_flag_a_active(const LauncherModel* m);
std::int32_t launcher_video_flag_b_toggle(LauncherModel* m);
void launcher_skip_fmv_toggle(LauncherModel* m);
void launcher_shader_set(LauncherModel* m, const char* path);
void launcher_shader_clear(LauncherModel* m);

// Renderer choice: the port's id list, else its name list, else two entries.
void launcher_renderer_sync(LauncherModel* m);
void launcher_renderer_cycle(LauncherModel* m);
// Bounds the index taken by launcher_renderer_set and launcher_renderer_name. A port that gives
// neither list still has two entries, so indexes 0 and 1 are valid there.
std::int32_t launcher_renderer_count(const LauncherModel* m);
std::int32_t launcher_renderer_is_selectable(const LauncherModel* m);
const char* launcher_renderer_id(const LauncherModel* m);
// An id names a renderer whatever its place in the list, while the index used by
// launcher_renderer_set only has meaning against the current list.
void launcher_renderer_set_by_id(LauncherModel* m, const char* id);
void launcher_renderer_set(LauncherModel* m, std::int32_t i);
const char* launcher_renderer_name(const LauncherModel* m, std::int32_t i);
// Text for the current choice; launcher_renderer_name gives the text for a chosen index.
const char* launcher_renderer_label(const LauncherModel* m);
const char* launcher_renderer_note(const LauncherModel* m);
std::int32_t launcher_render_thread_available(const LauncherModel* m);
std::int32_t launcher_render_thread_enabled(const LauncherModel* m);

// Internal-resolution list.
std::int32_t launcher_resolution_list_available(const LauncherModel* m);
std::int32_t launcher_resolution_count(const LauncherModel* m);
const char* launcher_resolution_name(const LauncherModel* m, std::int32_t i);
std::int32_t launcher_resolution_index(const LauncherModel* m);
const char* launcher_resolution_label(const LauncherModel* m);
void launcher_resolution_set(LauncherModel* m, std::int32_t i);
const char* launcher_resolution_note(const LauncherModel* m);
// Works on the stored choice in place, unlike launcher_texture_filter_normalise, which returns a
// value to store.
void launcher_resolution_sanitise(LauncherModel* m);

// Graphics presets.
std::int32_t launcher_preset_available(const LauncherModel* m);
// Depends on the index alone, so it can't tell whether the port offers presets; ask
// launcher_preset_available for that.
const char* launcher_preset_name(std::int32_t i);
void launcher_preset_apply(LauncherModel* m, std::int32_t preset);
// Runs the opposite way to launcher_preset_apply, which is handed a preset. This takes no index
// and returns none, so its result can only be left in the model.
void launcher_preset_detect(LauncherModel* m);
void launcher_preset_track_changes(LauncherModel* m);

// Audio, rewind, language and the shared deadzone.
void launcher_sample_rate_cycle(LauncherModel* m);
const char* launcher_sample_rate_label(const LauncherModel* m);
// The delta is signed and relative, as in launcher_cells_adjust.
void launcher_volume_adjust(LauncherModel* m, std::int32_t delta);
void launcher_spu_hq_toggle(LauncherModel* m);
void launcher_rewind_toggle(LauncherModel* m);
void launcher_rewind_depth_cycle(LauncherModel* m);
const char* launcher_rewind_depth_label(const LauncherModel* m);
void launcher_rewind_interval_cycle(LauncherModel* m);
const char* launcher_rewind_interval_label(const LauncherModel* m);
void launcher_language_cycle(LauncherModel* m);
const char* launcher_language_label(const LauncherModel* m);
// Takes no player, because one deadzone is shared instead of being kept for each player.
std::int32_t launcher_deadzone_cycle(LauncherModel* m);
const char* launcher_deadzone_label(const LauncherModel* m);

}  // namespace corvantel
