/*
 * Fills a LauncherModel from nothing, using the stored settings, the port's launch configuration
 * and an optional image path. The configuration goes in first, because the later checks use its
 * offers and counts to bring stored settings into range. The console profile then limits the
 * players, pad types and screen models. Image, BIOS and netplay state follow, and the decision to
 * open the setup comes after them because it reads their results. Strings, lists and callbacks of
 * the configuration are mostly kept as bare pointers, so they must outlive the model.
 */
#include "launcher/profiles/launcher_model_init.h"

#include <algorithm>
#include <cstring>

#include "launcher/bios/launcher_bios.h"
#include "launcher/image/launcher_image.h"
#include "launcher/media/launcher_media.h"
#include "launcher/profiles/console_profiles.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/netplay_ops.h"
#include "launcher/settings_ops/launcher_settings_ops.h"

namespace corvantel {
namespace {

// Expects lo <= hi. Callers that pass count - 1 as the upper bound first make sure the count is
// above zero.
std::int32_t clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
float clampf(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Compares instead of casting: a value such as 256 would become 0 when narrowed to eight bits, but
// gives 1 here.
std::uint8_t flag(std::int32_t v) { return v != 0 ? 1 : 0; }

// The result may be null. Code that runs only with netplay_enabled set can skip the test, because
// that flag is set only when there is a table.
const LauncherNetplayOps* netplay_table(const LauncherModel* m) {
    return static_cast<const LauncherNetplayOps*>(m->netplay_ops);
}

// The table keeps its functions under one generic pointer type. Each has to be cast back to its
// real signature before the call, so Slot must match what the service stored.
template <typename Slot>
Slot slot_as(LauncherNetplaySlot slot) {
    return reinterpret_cast<Slot>(slot);
}

template <std::size_t N>
bool listed(const std::int32_t (&values)[N], std::int32_t v) {
    return std::find(values, values + N, v) != values + N;
}

// A null list holds nothing, so the answer is false and no element is read.
bool in_list(const std::int32_t* values, std::int32_t count, std::int32_t v) {
    for (std::int32_t i = 0; values && i < count; ++i)
        if (values[i] == v) return true;
    return false;
}

// The directory part of a path ("" when it has none).
void directory_of(const char* path, char* out, std::size_t size) {
    out[0] = '\0';
    if (!path) return;
    // Both separators are searched and the later one wins, so a mixed path works:
    // "games/a\settings.ini" gives "games/a".
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    const char* last = slash > back ? slash : back;
    if (!last) return;
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(last - path), size - 1);
    std::memcpy(out, path, n);
    out[n] = '\0';
    // A file directly under the root has nothing before its slash. "/" is stored because an empty
    // directory would later be read as the current one.
    if (n == 0 && size > 1) launcher_copy_text(out, size, "/");
}

// Expects a zeroed model, since several fields are written only under a condition. Apart from
// files_dir and lobby_url, which are copied as text, strings and lists are taken over as pointers.
void take_configuration(LauncherModel* m, const LauncherLaunchConfig& c) {
    m->title = c.title ? c.title : "Unknown Game";
    m->subtitle = c.subtitle ? c.subtitle : "";
    m->media_noun = c.media_noun ? c.media_noun : "ROM";
    m->console_name = c.console_name;
    m->rom_cfg_name = c.rom_cfg_name;
    directory_of(c.settings_file, m->files_dir, sizeof(m->files_dir));

    m->expected_crc32 = c.expected_crc32;
    m->check_crc32 = flag(c.check_crc32);
    m->expected_sha256 = c.expected_sha256;
    m->expected_sha256_count = c.expected_sha256_count;
    m->expected_sha1 = c.expected_sha1;
    m->expected_sha1_count = c.expected_sha1_count;
    m->widescreen_offered = flag(c.widescreen_offered);
    m->msu1_offered = flag(c.msu1_offered);
    m->msu1_note = c.msu1_note;
    m->msu1_patch_file = c.msu1_patch_file;
    m->battery_save_path = c.battery_save_path;
    m->has_battery_save = flag(c.battery_save_path && *c.battery_save_path);
    m->paks_offered = flag(c.paks_offered);
    m->aspect_mask = c.aspect_mask;
    m->renderer_offered = flag(c.renderer_offered);
    m->resolution_offered = flag(c.resolution_offered);
    m->screen_model_offered = flag(c.screen_model_offered);
    m->bios_required = flag(c.bios_required);
    m->language_names = c.language_names;
    // A count without its names becomes 0, and so does a negative one. Later code can therefore
    // test the count alone before it uses the list.
    m->language_count = c.language_names ? std::max(c.language_count, 0) : 0;
    m->file_patterns = c.file_patterns;
    m->file_pattern_count = c.file_patterns && c.file_pattern_count >= 1 ? c.file_pattern_count : 0;
    m->file_filter = c.file_filter;
    m->bios_patterns = c.bios_patterns;
    m->bios_pattern_count = c.bios_patterns && c.bios_pattern_count >= 1 ? c.bios_pattern_count : 0;
    m->bios_filter = c.bios_filter;
    m->disc_identify = c.disc_identify;
    m->box_art = c.box_art;
    m->aspect_names = c.aspect_names;
    m->aspect_count = c.aspect_names ? std::max(c.aspect_count, 0) : 0;
    m->aspect_experimental = flag(c.aspect_experimental);
    m->renderer_names = c.renderer_names;
    m->renderer_count = c.renderer_names ? std::max(c.renderer_count, 0) : 0;
    m->renderer_ids = c.renderer_ids;
    m->renderer_note = c.renderer_note;
    m->integer_scale_offered = flag(c.integer_scale_offered);
    m->hd_pack_offered = flag(c.hd_pack_offered);
    m->zapper_offered = flag(c.zapper_offered);
    m->solar_offered = flag(c.solar_offered);
    m->adaptive_view_offered = flag(c.adaptive_view_offered);
    m->bios_check = c.bios_check;
    m->selection_committed = c.selection_committed;
    m->selection_user = c.selection_user;
    m->mod_ops = c.mod_ops;
    m->gyro_offered = flag(c.gyro_offered);
    m->sharp_filter_offered = flag(c.sharp_filter_offered);
    m->affine_filter_offered = flag(c.affine_filter_offered);
    m->screen_layout_names = c.screen_layout_names;
    m->screen_layout_count = c.screen_layout_names ? std::max(c.screen_layout_count, 0) : 0;
    m->setup_confirm_only = flag(c.setup_confirm_only);
    m->rewind_offered = flag(c.rewind_offered);
    m->vsync_offered = flag(c.vsync_offered);
    m->build_support = flag(c.build_support);
    m->assist_offered = flag(c.assist_offered);
    m->assist_description = c.assist_description;
    m->assist_control_names = c.assist_control_names;
    m->shaders_offered = flag(c.shaders_offered);
    m->fmv_filter_offered = flag(c.fmv_filter_offered);
    m->rom_patch_offered = flag(c.rom_patch_offered);
    m->rom_patch_note = c.rom_patch_note;
    m->rom_patch_cache_dir = c.rom_patch_cache_dir;
    m->rom_patch_release_sha1 = c.rom_patch_release_sha1;
    m->discs_committed = c.discs_committed;
    m->sbi_resolve = c.sbi_resolve;
    m->frame_blend_offered = flag(c.frame_blend_offered);
    m->run_ahead_offered = flag(c.run_ahead_offered);
    m->in_game = flag(c.in_game);
    m->scanlines_offered = flag(c.scanlines_offered);
    m->bios_noun = c.bios_noun;
    m->host_bios_check = c.host_bios_check;
    m->host_bios_user = c.host_bios_user;
    m->no_cfg_files = flag(c.no_cfg_files);
    m->resolution_names = c.resolution_names;
    m->resolution_values = c.resolution_values;
    // Names and values run in parallel, so the count holds only when both are there.
    m->resolution_count = c.resolution_names && c.resolution_values ? std::max(c.resolution_count, 0) : 0;
    m->resolution_note = c.resolution_note;
    m->dynamic_resolution_offered = flag(c.dynamic_resolution_offered);
    m->render_thread_offered = flag(c.render_thread_offered);
    m->preset_mask = c.preset_mask;
    m->detected_preset = c.detected_preset;
    m->preset_apply = c.preset_apply;
    m->preset_detect = c.preset_detect;
    // All three or none. With the count left at 0, display_checks treats the texture filter as a
    // plain on/off setting.
    if (c.texture_filter_names && c.texture_filter_values && c.texture_filter_count > 0) {
        m->texture_filter_names = c.texture_filter_names;
        m->texture_filter_values = c.texture_filter_values;
        m->texture_filter_count = c.texture_filter_count;
    }
    m->memcard_usage_query = c.memcard_usage_query;
    m->pak_query = c.pak_query;
    m->password_text_file = c.password_text_file;
    m->password_fallback_label = c.password_fallback_label;
    m->password_save_file = c.password_save_file;
    m->password_label = c.password_label;
    m->password_file_size = c.password_file_size;
    m->password_offset = c.password_offset;
    m->virtual_stylus_offered = flag(c.virtual_stylus_offered);
    m->keyboard_mouse_offered = flag(c.keyboard_mouse_offered);
    m->player_sources_offered = flag(c.player_sources_offered);
    m->pad_types_offered = flag(c.pad_types_offered);
    m->bindings_in_settings = flag(c.bindings_in_settings);
    m->bindings_hidden = flag(c.bindings_hidden);
    m->internal_width_offered = flag(c.internal_width_offered);
    m->antialiasing_offered = flag(c.antialiasing_offered);
    m->present_target_offered = flag(c.present_target_offered);
    m->perspective_offered = flag(c.perspective_offered);
    m->skip_fmv_offered = flag(c.skip_fmv_offered);
    m->spu_hq_offered = flag(c.spu_hq_offered);
    m->launcher_hotkey_offered = flag(c.launcher_hotkey_offered);
    m->assist_global = flag(c.assist_global);
    m->aspect_title = c.aspect_label;
    m->aspect_tooltip = c.aspect_help;
    m->preset_note = c.preset_note;
    m->audio_devices = c.audio_device_names;
    m->audio_device_count = c.audio_device_names ? std::max(c.audio_device_count, 0) : 0;

    // Zero means the port gave no limit and becomes 2; other values are held to 1 to 8.
    // launcher_model_init lowers the result further to what the console profile allows.
    m->player_limit = c.player_limit == 0 ? 2 : clamp(c.player_limit, 1, 8);
    m->default_pad_type = clamp(c.default_pad_type, 0, 2);
    m->pak_slot_limit = clamp(c.pak_slot_limit, 0, 4);
    m->assist_slot_count = clamp(c.assist_slot_count, 0, 8);
    // The configuration counts slots from 1 and the model from 0, with -1 for none. With four
    // slots, 3 becomes 2, while 0 and 5 both become -1.
    m->assist_chord_slot =
        c.assist_chord_slot >= 1 && c.assist_chord_slot <= m->assist_slot_count ? c.assist_chord_slot - 1 : -1;
    m->assist_speed_min = c.assist_speed_min < 1 ? 2 : c.assist_speed_min;
    // Raised to at least the minimum, so the clamp in check_settings always gets a valid range.
    m->assist_speed_max = std::max(c.assist_speed_max, m->assist_speed_min);

    // The build hooks only where the port can build itself; the FMV timing pass always.
    if (c.build_support) {
        m->disc_prepare = c.disc_prepare;
        m->prepare_progress_text = c.prepare_progress_text;
        m->prepare_done_text = c.prepare_done_text;
        m->disc_prepare_progress = c.disc_prepare_progress;
        m->rebuild = c.rebuild;
        m->build_after_prepare = flag(c.build_after_prepare);
        m->relaunch_after_build = flag(c.relaunch_after_build);
        m->build_progress_text = c.build_progress_text;
        m->build_done_text = c.build_done_text;
        m->pgo_optimize = c.pgo_optimize;
        m->pgo_progress_text = c.pgo_progress_text;
        m->pgo_done_text = c.pgo_done_text;
        m->toolchain_step = flag(c.toolchain_step);
        m->toolchain_present = c.toolchain_present;
        m->toolchain_ensure = c.toolchain_ensure;
        m->bios_prepare = c.bios_prepare;
        m->bios_prepare_title = c.bios_prepare_title;
        m->bios_prepare_progress_text = c.bios_prepare_progress_text;
        m->bios_ready_text = c.bios_ready_text;
    }
    m->fmv_timing_optimize = c.fmv_timing_optimize;
    m->fmv_timing_progress_text = c.fmv_timing_progress_text;
    m->fmv_timing_done_text = c.fmv_timing_done_text;

    // Set only when there is a table as well as an offer; netplay_seats and netplay_autostart rely
    // on this when they use the table without a null test.
    m->netplay_enabled = flag(c.netplay_offered && c.netplay_ops);
    m->netplay_ops = c.netplay_ops;
    m->netplay_activity = c.netplay_activity;
    m->netplay_view_names = c.netplay_view_names;
    // Without names or without netplay there are no views, and check_settings then puts the stored
    // view back to 0.
    m->netplay_view_count = c.netplay_view_names && m->netplay_enabled ? clamp(c.netplay_view_count, 0, 16) : 0;
    m->netplay_autostart = flag(c.netplay_autostart);
    if (c.lobby_url) launcher_copy_text(m->lobby_url, sizeof(m->lobby_url), c.lobby_url);
    m->identity_panel = flag(c.identity_panel);
    m->identity_note = c.identity_note;
    m->convert_title = c.convert_title;
    m->convert_note = c.convert_note;
    m->convert_button = c.convert_button;
    m->convert_uses_selected = flag(c.convert_uses_selected);
    m->convert_rebuilds = flag(c.convert_rebuilds);
    m->memcard_mode_allowed = flag(c.memcard_mode_allowed);
    m->memcard_mode = static_cast<std::uint8_t>(c.memcard_mode);

    // A disc list counts its leading entries with a path.
    if (c.discs && c.disc_count > 0 && c.discs[0].path && c.discs[0].path[0]) {
        m->discs = c.discs;
        // Stops at the first entry without a path, even if later ones have one: paths "a", "b",
        // "", "d" give 2. The count starts from the zero left by the memset in
        // launcher_model_init, and 8 is the most it reaches.
        const std::int32_t limit = std::min(c.disc_count, 8);
        while (m->disc_count < limit && c.discs[m->disc_count].path && c.discs[m->disc_count].path[0]) ++m->disc_count;
    }
}

// Repairs stored settings that don't depend on the console profile, which is not chosen yet at
// this point. The configuration may be null, but its counts must already be in the model.
void check_settings(LauncherModel* m, const LauncherLaunchConfig* c) {
    LauncherSettings& s = m->settings;
    if (s.netplay_view < 0 || s.netplay_view >= m->netplay_view_count) s.netplay_view = 0;
    // The setting counts discs from 1, the model from 0. With two discs, a stored 0 selects disc 0
    // and a stored 9 selects disc 1; without discs the value is -1.
    m->current_disc = m->disc_count > 0 ? clamp(s.selected_disc - 1, 0, m->disc_count - 1) : -1;

    constexpr std::int32_t kDepths[] = {50, 100, 150, 200};
    // 30 is kept: the interval cycle offers it.
    constexpr std::int32_t kIntervals[] = {1, 4, 8, 12, 15, 30};
    // A value that is not in the list goes to the default and not to its nearest neighbour: a
    // depth of 140 becomes 50, not 150.
    if (!listed(kDepths, s.rewind_depth)) s.rewind_depth = 50;
    if (!listed(kIntervals, s.rewind_interval)) s.rewind_interval = 15;

    // A patch counts as enabled only with a path, so a switch left on without a file is turned
    // off.
    if (m->rom_patch_offered) s.rom_patch_enabled = s.rom_patch_enabled && s.rom_patch_path[0] ? 1 : 0;
    else {
        s.rom_patch_enabled = 0;
        s.rom_patch_path[0] = '\0';
    }
    // The source path and the result hashes are emptied at each start, whether or not patches are
    // offered, so none from an earlier run is carried over.
    s.rom_patch_source_path[0] = '\0';
    s.rom_patch_result_sha1[0] = '\0';
    s.rom_patch_result_crc32[0] = '\0';

    // A speed below 1 counts as not set and takes the minimum; the others are held between the two
    // limits.
    if (s.assist_fast_forward_speed < 1) s.assist_fast_forward_speed = m->assist_speed_min;
    else s.assist_fast_forward_speed = clamp(s.assist_fast_forward_speed, m->assist_speed_min, m->assist_speed_max);

    if (c && c->assist_default_keys && c->assist_default_pads) {
        // Copies the full size of the model's arrays whatever the slot count, so the port's
        // default tables must be at least that long.
        std::memcpy(m->assist_default_keys, c->assist_default_keys, sizeof(m->assist_default_keys));
        std::memcpy(m->assist_default_pads, c->assist_default_pads, sizeof(m->assist_default_pads));
        for (std::int32_t i = 0; i < m->assist_slot_count; ++i) {
            // Zero marks a binding that was not set. The port's default fills it in, and a key the
            // user chose stays.
            if (s.assist_key_binding[i] == 0) s.assist_key_binding[i] = m->assist_default_keys[i];
            if (s.assist_pad_binding[i] == 0) s.assist_pad_binding[i] = m->assist_default_pads[i];
        }
    } else {
        // Without port defaults the stored bindings serve as the defaults, so the default arrays
        // do not stay empty when the settings hold bindings.
        std::memcpy(m->assist_default_keys, s.assist_key_binding, sizeof(m->assist_default_keys));
        std::memcpy(m->assist_default_pads, s.assist_pad_binding, sizeof(m->assist_default_pads));
    }

    if (m->sharp_filter_offered) {
        s.linear_filter = s.linear_filter ? 1 : 0;
        // The linear and the sharp filter exclude each other; if both were stored, linear wins.
        if (s.linear_filter) s.sharp_fractional = 0;
    }
    if (m->frame_blend_offered) s.frame_blend = s.frame_blend ? 1 : 0;
    if (m->run_ahead_offered) s.run_ahead = clamp(s.run_ahead, 0, 4);

    // Per-match netplay settings are not carried over from the stored settings; each start begins
    // with them zeroed.
    std::memset(s.netplay_settings, 0, sizeof(s.netplay_settings));
    const LauncherNetplayOps* ops = netplay_table(m);
    // An empty player name takes the account name from the service. This has to happen before
    // netplay_defaults, which copies the player name into the nickname.
    if (!s.player_name[0] && ops && ops->account_display_name) {
        const char* nickname = slot_as<LauncherNetplayTextSlot>(ops->account_display_name)(ops->user);
        if (nickname) launcher_copy_text(s.player_name, sizeof(s.player_name), nickname);
    }
}

// Must run after check_settings has settled the player name, because the nickname and the lobby
// name are both derived from it.
void netplay_defaults(LauncherModel* m) {
    launcher_copy_text(m->netplay_nickname, sizeof(m->netplay_nickname), m->settings.player_name);
    const LauncherNetplayOps* ops = netplay_table(m);
    if (ops && ops->account_handle) {
        const char* account = slot_as<LauncherNetplayTextSlot>(ops->account_handle)(ops->user);
        if (account) launcher_copy_text(m->netplay_account, sizeof(m->netplay_account), account);
    }
    // Without a nickname the lobby name stays empty. With "Ann" it becomes "Ann's Lobby"; the
    // local buffer cuts the text at 95 characters.
    if (m->netplay_nickname[0]) {
        char lobby[96];
        std::snprintf(lobby, sizeof(lobby), "%s's Lobby", m->netplay_nickname);
        launcher_copy_text(m->lobby_name, sizeof(m->lobby_name), lobby);
    }
    launcher_copy_text(m->lobby_port, sizeof(m->lobby_port), "7777");
    launcher_copy_text(m->netplay_address, sizeof(m->netplay_address), "127.0.0.1");
    launcher_copy_text(m->netplay_status, sizeof(m->netplay_status), "Detecting...");
    m->lobby_size = 6;
    m->netplay_count = 10;
    m->selected_lobby = -1;
    m->netplay_ready = 1;
    // The lobby's match settings start from the same counters.
    m->input_delay = m->lobby_size;
    m->input_prediction = m->netplay_count;
    m->rollback_enabled = 1;
}

// The seats a netplay match offers: the lobby service's suggestion when it
// has one, else the local player count, and never fewer than two.
void netplay_seats(LauncherModel* m) {
    // Needs player_limit already lowered to the profile's maximum, so launcher_model_init calls
    // this after choosing the profile.
    const LauncherNetplayOps* ops = netplay_table(m);
    std::int32_t seats = 0;
    if (m->netplay_enabled && ops->suggest_seat_count) {
        const std::int32_t answer =
            slot_as<LauncherNetplaySeatsSlot>(ops->suggest_seat_count)(ops->user, 0, m->player_limit);
        // An answer of 1 or less counts as no suggestion, and a larger one is capped at 8.
        if (answer > 1) seats = std::min(answer, 8);
    }
    // The local limit stands in for the suggestion: 4 gives 4 seats, while a single-player console
    // still gets 2.
    if (seats == 0) seats = m->player_limit > 1 ? std::min(m->player_limit, 8) : 2;
    m->netplay_seats = seats;
    if (ops && ops->set_max_players) {
        const std::int32_t fits = slot_as<LauncherNetplayPlayersSlot>(ops->set_max_players)(ops->user, seats);
        // A negative answer leaves netplay_ready as netplay_defaults set it; zero clears it and a
        // positive one sets it.
        if (fits >= 0) m->netplay_ready = fits != 0 ? 1 : 0;
    }
    m->max_players = seats;
    // Follows the readiness just found, replacing the 1 from netplay_defaults.
    m->rollback_enabled = m->netplay_ready;
}

// A port may open the launcher straight onto the netplay page; a session
// the service already holds gives the code to join and the lobby's shape.
void netplay_autostart(LauncherModel* m, const LauncherLaunchConfig* c) {
    if (!m->netplay_autostart || !m->netplay_enabled) return;
    if (m->netplay_activity) m->netplay_activity(1, kLauncherViewNetplay);
    m->netplay_activity_on = 1;
    // Replaces the dashboard view, so this function has to run after launcher_model_init has set
    // that view.
    m->view = kLauncherViewNetplay;
    const LauncherNetplayOps* ops = netplay_table(m);
    // Without a running session the netplay page is still shown, but the join text, the readiness
    // and the lobby size keep their defaults.
    if (!ops->is_connected || !slot_as<LauncherNetplayQuerySlot>(ops->is_connected)(ops->user)) return;
    launcher_copy_text(m->netplay_autostart_text, sizeof(m->netplay_autostart_text),
                       c && c->netplay_autostart_text ? c->netplay_autostart_text : "");
    if (ops->rollback_enabled)
        m->netplay_ready = slot_as<LauncherNetplayQuerySlot>(ops->rollback_enabled)(ops->user) != 0 ? 1 : 0;
    if (ops->seat_count) {
        const std::int32_t size = slot_as<LauncherNetplayQuerySlot>(ops->seat_count)(ops->user);
        // Fewer than 2 seats is not taken as a usable size, so the default of 6 is used.
        m->lobby_size = size < 2 ? 6 : size;
    }
}

// A known console name decides. Without one, or with an unknown one, a port that offers any of the
// five features below is taken for PlayStation and the others for SNES. Both rows are in the
// table, so the result is not null and launcher_model_init uses it without a test.
const ConsoleProfile* choose_profile(const LauncherLaunchConfig* c) {
    if (!c) return console_profile_default();
    if (const ConsoleProfile* p = console_profile_for_name(c->console_name)) return p;
    const bool disc_like = c->player_sources_offered || c->internal_width_offered || c->renderer_offered ||
                           c->resolution_offered || c->bios_required;
    return disc_like ? console_profile_by_id("psx") : console_profile_default();
}

// Needs the profile to be set. Stored pad types are left alone when the port does not offer player
// sources.
void controller_types(LauncherModel* m, const LauncherLaunchConfig& c) {
    LauncherSettings& s = m->settings;
    if (!c.player_sources_offered) return;
    if (!c.pad_types_offered) {
        // With no choice of pad types, a stored one is overwritten for every player, so an old
        // setting cannot linger unseen.
        for (std::int32_t& t : s.pad_type) t = m->default_pad_type;
        return;
    }
    const ConsoleProfile* p = m->profile;
    if (p && p->pad_types && p->pad_type_count > 0) {
        for (std::int32_t& t : s.pad_type) {
            bool known = false;
            for (std::int32_t i = 0; i < p->pad_type_count; ++i) known = known || p->pad_types[i].id == t;
            // An id the console doesn't know falls back to its first type. Genesis knows 0 and 1,
            // so a stored 2 becomes 0.
            if (!known) t = p->pad_types[0].id;
        }
        return;
    }
    for (int i = 0; i < 8; ++i) {
        if (s.pad_type[i] == 0) s.pad_type[i] = 1;
        // Comes after the zero check so that the source decides: type 0 with source 1 ends as 2,
        // not 1.
        if (s.player_source[i] == 1) s.pad_type[i] = 2;
    }
}

// Brings the display and input settings into the ranges this port and console offer. It needs the
// profile and the configuration's counts in the model; c itself may be null, and the checks that
// read it are then skipped.
void display_checks(LauncherModel* m, const LauncherLaunchConfig* c) {
    LauncherSettings& s = m->settings;
    // A list of names takes precedence over the mask, which is looked at only when there are no
    // names.
    if (m->aspect_names && m->aspect_count > 0) {
        s.aspect_index = clamp(s.aspect_index, 0, m->aspect_count - 1);
    } else if (m->aspect_mask) {
        if (s.aspect_index < 1) {
            s.aspect_index = 0;
        } else {
            // Index 0 is accepted without its bit, and indexes above 2 count as 2. With mask 3, a
            // stored 2 lacks its bit and falls to 1, because bit 1 is set. With mask 5, a stored 1
            // falls to 0.
            const std::int32_t index = std::min(s.aspect_index, 2);
            if (m->aspect_mask & (1u << index)) s.aspect_index = index;
            else s.aspect_index = (m->aspect_mask & 2u) && index != 1 ? 1 : 0;
        }
    }
    s.screen_layout = m->screen_layout_count > 0 ? clamp(s.screen_layout, 0, m->screen_layout_count - 1) : 0;

    const bool width_offered = c && c->internal_width_offered;
    constexpr std::int32_t kWidths[] = {960, 1280, 1600, 1920};
    if (width_offered && !listed(kWidths, s.internal_width)) s.internal_width = 960;
    if (m->resolution_offered) {
        s.supersampling = clamp(s.supersampling, 1, 4);
        // A value the port does not list is replaced by the first listed one, so the setting
        // always matches an entry.
        if (m->resolution_count > 0 && !in_list(m->resolution_values, m->resolution_count, s.resolution_value))
            s.resolution_value = m->resolution_values[0];
    }
    if (m->screen_model_offered) {
        const ConsoleProfile* p = m->profile;
        // The 4 is the length of kDefaultScreenModels, used for consoles without their own list.
        // On Game Boy Advance, with five models, a stored 9 becomes 4.
        const std::int32_t count = p && p->screen_models && p->screen_model_count > 0 ? p->screen_model_count : 4;
        s.screen_model = clamp(s.screen_model, 0, count - 1);
    }
    if (c && c->texture_filter_offered) {
        if (m->texture_filter_count > 0) {
            if (!in_list(m->texture_filter_values, m->texture_filter_count, s.texture_filter))
                s.texture_filter = m->texture_filter_values[0];
        } else {
            // Without a value list the filter is a switch, so any non-zero number becomes 1.
            s.texture_filter = s.texture_filter ? 1 : 0;
        }
    }
    if (m->fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
    launcher_renderer_sync(m);
    constexpr std::int32_t kTargets[] = {0, 90, 120, 144, 165, 240};
    if (c && c->present_target_offered && !listed(kTargets, s.present_target)) s.present_target = 0;
    if (m->vsync_offered && (s.vsync < 1 || s.vsync > 3)) s.vsync = 1;
    if (m->language_count > 0) s.language_index = clamp(s.language_index, 0, m->language_count - 1);
    if (c && c->deadzone_steps_offered) {
        // Integer division rounds down to a step of 5: 23 gives 4 * 5 = 20, and 50 is the most.
        // Both players get the first player's value.
        const std::int32_t dz = clamp(s.pad_deadzone[0] / 5 * 5, 0, 50);
        s.pad_deadzone[0] = dz;
        s.pad_deadzone[1] = dz;
    }
    if (c && c->keyboard_mouse_offered) {
        // A sensitivity of zero or less marks mouse settings that were never made, as in zeroed
        // settings. The whole group is then set at once; otherwise only the sensitivity is
        // limited, so the user's buttons and inversion stay.
        if (s.mouse_sensitivity <= 0.0f) {
            s.player_source[0] = 1;
            s.keyboard_mouse = 1;
            s.mouse_sensitivity = 0.06f;
            s.mouse_invert_x = 0;
            s.mouse_invert_y = 1;
            s.mouse_buttons[0] = 0;
            s.mouse_buttons[1] = 2;
            s.mouse_buttons[2] = -1;
        } else {
            s.mouse_sensitivity = clampf(s.mouse_sensitivity, 0.01f, 0.5f);
        }
    }
    if (m->gyro_offered)
        s.gyro_sensitivity = s.gyro_sensitivity <= 0.0f ? 1.0f : clampf(s.gyro_sensitivity, 0.25f, 4.0f);
    if (m->profile && m->profile->has_cells)
        s.widescreen_cells = s.widescreen_cells == 0 ? 8 : clamp(s.widescreen_cells, 1, 16);
}

void select_first_image(LauncherModel* m, const char* proposed) {
    // A proposed image wins only if it opens; otherwise the path remembered in the cfg files is
    // tried.
    if (proposed && *proposed && launcher_file_opens(proposed)) {
        launcher_select_rom(m, proposed);
        return;
    }
    // The cfg files are looked for next to the settings file, or in the current directory when the
    // settings path had no directory part.
    const char* dir = m->files_dir[0] ? m->files_dir : ".";
    const char* own = m->rom_cfg_name && *m->rom_cfg_name ? m->rom_cfg_name : "rom.cfg";
    char found[512] = {};
    bool have = launcher_read_cfg_path(dir, own, found, sizeof(found)) != 0;
    // The port's own cfg file comes first, then rom.cfg, then disc.cfg. The name comparison avoids
    // reading the same file twice when the own name is already one of these.
    if (!have && !launcher_file_name_equals(own, "rom.cfg"))
        have = launcher_read_cfg_path(dir, "rom.cfg", found, sizeof(found)) != 0;
    if (!have && !launcher_file_name_equals(own, "disc.cfg"))
        have = launcher_read_cfg_path(dir, "disc.cfg", found, sizeof(found)) != 0;
    // When no cfg file gives a path, the proposed one is passed on even though it did not open,
    // and it may be null.
    launcher_select_rom(m, have ? found : proposed);
}

// Until the bindings are loaded the first player's labels name the buttons'
// default keys by position; everything else reads "(unbound)".
void initial_labels(LauncherModel* m) {
    // The upper limit of 24 matches the longest button list in the profile table, that of
    // PlayStation.
    const std::int32_t count = m->profile ? std::clamp(m->profile->button_count, 1, 24) : 12;
    for (std::int32_t i = 0; i < count; ++i) {
        launcher_copy_text(m->key_labels[0][i], sizeof(m->key_labels[0][i]),
                           i < 12 ? kDefaultButtonNames[i] : "(unbound)");
        launcher_copy_text(m->key_labels[1][i], sizeof(m->key_labels[1][i]), "(unbound)");
        launcher_copy_text(m->pad_labels[0][i], sizeof(m->pad_labels[0][i]), "(unbound)");
        launcher_copy_text(m->pad_labels[1][i], sizeof(m->pad_labels[1][i]), "(unbound)");
    }
    for (auto& text : m->hotkey_text) text[0] = '\0';
}

}  // namespace

// Does nothing for a null model; stored, c and image_path may each be null. The order of the steps
// matters, as most of them read what earlier ones wrote.
void launcher_model_init(LauncherModel* m, const LauncherSettings* stored, const LauncherLaunchConfig* c,
                         const char* image_path) {
    if (!m) return;
    // Everything after this counts on zeroed fields, such as the disc count and null pointers.
    // stored must not point into m, because the settings would be wiped before they are copied.
    std::memset(static_cast<void*>(m), 0, sizeof(*m));
    if (c) {
        take_configuration(m, *c);
    } else {
        m->title = "Unknown Game";
        m->subtitle = "";
        m->media_noun = "ROM";
        m->player_limit = 2;
        // Set by hand because the zero from the memset would mean the first slot instead of none.
        m->assist_chord_slot = -1;
    }
    // Works on a copy, so the caller's settings stay unchanged. Without stored settings all fields
    // are zero, and the checks turn many of them into defaults, such as a rewind depth of 50.
    if (stored) m->settings = *stored;
    check_settings(m, c);
    netplay_defaults(m);
    if (c && c->defaults) {
        // Copied by value, unlike most of the configuration, so the port's defaults need not live
        // on.
        m->defaults = *c->defaults;
        m->has_defaults = 1;
    }
    LauncherSettings& s = m->settings;
    s.adaptive_view = m->adaptive_view_offered && s.adaptive_view ? 1 : 0;
    // Only a negative value turns a card off: -1 gives 0, while 0 and 1 give 1. Zeroed settings
    // therefore start with the cards enabled.
    for (std::int32_t& e : s.memcard_enabled) e = e >= 0 ? 1 : 0;

    m->profile = choose_profile(c);
    // The port may ask for more players than the console has: a limit of 8 on SNES becomes 2.
    // netplay_seats and the pak slots below come after this.
    m->player_limit = std::min(m->player_limit, m->profile->max_players);
    netplay_seats(m);
    if (c) controller_types(m, *c);
    for (std::int32_t slot = 0; slot < launcher_pak_slot_count(m); ++slot) launcher_pak_refresh(m, slot);
    display_checks(m, c);

    select_first_image(m, image_path);
    launcher_read_password(m);
    if (m->memcard_usage_query)
        for (int card = 0; card < 2; ++card)
            if (s.memcard_path[card][0]) launcher_memcard_set_path(m, card, s.memcard_path[card]);

    m->view = kLauncherViewDashboard;
    m->exit_action = 0;
    m->current_player = 0;
    m->setup_open = 0;
    m->setup_step = 1;
    m->toolchain_auto_download = 1;
    m->job_phase = 0.0f;
    m->job_progress = -1.0f;
    // Without the toolchain step its callbacks are dropped, so code that tests only the pointers
    // does not call them either.
    if (!m->toolchain_step) {
        m->toolchain_present = nullptr;
        m->toolchain_ensure = nullptr;
    }
    // Placed before the setup decision below, which reads the BIOS fields of the model.
    launcher_refresh_bios_status(m);

    netplay_autostart(m, c);

    if (m->build_support && c) {
        // A selected image whose size text is "--" counts as no image.
        const bool no_image = !m->rom.selected || std::strcmp(m->rom.size_text, "--") == 0;
        const bool bios_missing = m->bios_required && !m->bios_usable && !m->bios_needs_build;
        // Setup opens by itself only in ports that can build themselves. A missing BIOS is a
        // reason only when one is required and the model neither has a usable one nor marks it as
        // needing a build.
        if (no_image || bios_missing || c->setup_required) m->setup_open = 1;
        if (m->toolchain_step && m->toolchain_present) m->toolchain_installed = flag(m->toolchain_present());
    }
    initial_labels(m);
}

}  // namespace corvantel
