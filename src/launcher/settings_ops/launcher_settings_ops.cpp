/*
 * Steps the launcher model's settings through their permitted values and supplies the texts the
 * pages show for them. Most settings have a writer that changes m->settings and a label that reads
 * the same field, and the two must agree on what a value outside the list counts as, or a press
 * would seem to skip or repeat an entry. Lists supplied through the model take precedence over the
 * built-in ones. Renderers are kept both as an index and as an id text, which
 * launcher_renderer_sync brings into line. Applying a preset stores a baseline, and
 * launcher_preset_track_changes later compares the settings with it.
 */
#include "launcher/settings_ops/launcher_settings_ops.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"

namespace corvantel {
namespace {

// The index is aspect_index. Bits 2 and 4 of aspect_mask permit entries 1 and 2; entry 0 needs no
// bit.
constexpr const char* kAspectNames[] = {"4:3 (Native)", "16:9 (Widescreen)", "21:9 (Ultrawide)"};
constexpr const char* kWindowModes[] = {"Off", "Borderless", "Exclusive"};
constexpr const char* kScreenModels[] = {"Raw", "CRT", "Composite", "Trinitron"};
constexpr std::int32_t kPresentTargets[] = {0, 90, 120, 144, 165, 240};
constexpr std::int32_t kRewindDepths[] = {50, 100, 150, 200};
constexpr std::int32_t kRewindIntervals[] = {1, 4, 8, 12, 15, 30};
// The order is the order of the cycle, not of size: 48000 is followed by 32040, which goes back to
// 32000.
constexpr std::int32_t kSampleRates[] = {32000, 44100, 48000, 32040};
constexpr std::int32_t kInternalWidths[] = {960, 1280, 1600, 1920};

// std::clamp needs lo <= hi, so callers that pass count - 1 must first make sure the count is
// above 0.
std::int32_t clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) { return std::clamp(v, lo, hi); }

// The value after `v` in a cycle; `other` when `v` is not in it.
template <std::size_t N>
std::int32_t next_in(const std::int32_t (&cycle)[N], std::int32_t v, std::int32_t other) {
    // From the last entry the index wraps: 240 in kPresentTargets is entry 5, and 6 % 6 leads back
    // to 0.
    for (std::size_t i = 0; i < N; ++i)
        if (cycle[i] == v) return cycle[(i + 1) % N];
    return other;
}

template <std::size_t N>
bool listed(const std::int32_t (&values)[N], std::int32_t v) {
    return std::find(std::begin(values), std::end(values), v) != std::end(values);
}

// Next entry of a list of `count`, wrapping; a negative index goes to entry 1.
std::int32_t next_entry(std::int32_t index, std::int32_t count) {
    // Labels clamp a negative index and show entry 0, so entry 1 is the next one the user expects.
    // The remainder keeps a list of one entry at 0.
    if (index < 0) return 1 % count;
    return (index + 1) % count;
}

// Any non-zero value counts as on, so the result is exactly 0 or 1.
void flip(std::int32_t& flag) { flag = flag ? 0 : 1; }

bool has_port_aspects(const LauncherModel* m) { return m->aspect_names && m->aspect_count > 0; }
// A stored flag has no effect when the port does not offer the adaptive view.
bool adaptive_on(const LauncherModel* m) { return m->adaptive_view_offered && m->settings.adaptive_view; }
// Names and values are parallel lists, so both must be there before either is indexed.
bool resolution_list(const LauncherModel* m) {
    return m->resolution_offered && m->resolution_names && m->resolution_values && m->resolution_count > 0;
}

// A path in disc_override_path wins over the disc's own, and a null path becomes empty text.
const char* disc_path_of(const LauncherModel* m, std::int32_t i) {
    if (m->disc_override_path[i][0]) return m->disc_override_path[i];
    return (m->discs[i].path) ? m->discs[i].path : "";
}

// Guards access to the disc list and to the per-disc texts in the model. The limit of 8 holds even
// when disc_count is larger.
bool disc_index_ok(const LauncherModel* m, std::int32_t i) {
    return m && m->discs && i >= 0 && i < m->disc_count && i < 8;
}

}  // namespace

char* launcher_rom_path(LauncherModel* m) { return m ? m->rom.path : nullptr; }

const char* launcher_launch_path(const LauncherModel* m) {
    if (!m) return "";
    // Once a patched ROM has been made, it is started in place of the selected one.
    return m->patched_rom_path[0] ? m->patched_rom_path : m->rom.path;
}

// Answers yes only when the ROM passes each check the build asks for. With no check configured the
// answer is 0, since nothing has confirmed the ROM.
std::int32_t launcher_rom_matches_build(const LauncherModel* m) {
    if (!m || !m->rom.selected) return 0;
    const bool sha256 = m->expected_sha256 && m->expected_sha256_count;
    const bool sha1 = m->expected_sha1 && m->expected_sha1_count;
    if (!m->check_crc32 && !sha256 && !sha1) return 0;
    if (m->check_crc32 && !m->rom.crc32_match) return 0;
    if (sha256 && !m->rom.sha256_match) return 0;
    return sha1 ? m->rom.sha1_match : 1;
}

void launcher_view_set(LauncherModel* m, std::int32_t v) {
    // The cast turns a negative view into a large number, so one comparison rejects both ends: -1
    // becomes 4294967295.
    if (!m || static_cast<std::uint32_t>(v) > 9) return;
    // Of all the views, only the dashboard ends the netplay activity; going from the lobby to the
    // settings leaves it on.
    if (v == kLauncherViewDashboard && m->netplay_activity_on) {
        if (m->netplay_activity) m->netplay_activity(0, 0);
        m->netplay_activity_on = 0;
    }
    const bool netplay_view = v == kLauncherViewNetplay || v == kLauncherViewLobby || v == kLauncherViewNetplayMode ||
                              v == kLauncherViewSignIn;
    // The flag makes the start call come once, however many netplay views are visited before the
    // dashboard.
    if (netplay_view && m->netplay_enabled && !m->netplay_activity_on) {
        if (m->netplay_activity) m->netplay_activity(1, v);
        m->netplay_activity_on = 1;
    }
    // Tests the old view, so this has to come before m->view is overwritten. Setting the netplay
    // view again while it is shown resets nothing.
    if (m->view == kLauncherViewNetplay && v != kLauncherViewNetplay) {
        m->netplay_autostart = 0;
        m->online_started = 0;  // the lobby list starts over when it is shown again
    }
    m->view = v;
}

void launcher_configure_player(LauncherModel* m, std::int32_t player) {
    if (!m) return;
    m->view = kLauncherViewController;
    m->current_player = clamp(player, 0, 7);
}

std::int32_t launcher_defaults_available(const LauncherModel* m) { return m ? m->has_defaults : 0; }

// Turning the setting off takes effect at once. Turning it on just raises the prompt; the setting
// changes in launcher_skip_launcher_confirm.
void launcher_skip_launcher_toggle(LauncherModel* m) {
    if (!m) return;
    if (m->settings.skip_launcher) {
        m->settings.skip_launcher = 0;
        m->skip_launcher_prompt = 0;
    } else {
        m->skip_launcher_prompt = 1;
    }
}

void launcher_skip_launcher_confirm(LauncherModel* m) {
    if (!m) return;
    m->settings.skip_launcher = 1;
    m->skip_launcher_prompt = 0;
}

void launcher_skip_launcher_cancel(LauncherModel* m) {
    if (m) m->skip_launcher_prompt = 0;
}

void launcher_restore_defaults_prompt(LauncherModel* m) {
    if (m && m->has_defaults) m->restore_defaults_prompt = 1;
}

void launcher_restore_defaults(LauncherModel* m) {
    if (!m || !m->has_defaults) return;
    // Replaces the whole settings record, so the lines below have to repair defaults that the
    // cycles do not know.
    std::memcpy(&m->settings, &m->defaults, sizeof(m->settings));
    LauncherSettings& s = m->settings;
    // 50 is also what the depth label shows for an unlisted value, so the text stays the same
    // while the stored value becomes valid.
    if (!listed(kRewindDepths, s.rewind_depth)) s.rewind_depth = 50;
    // 30 is one of the cycle's steps, so a default of 30 stays.
    if (!listed(kRewindIntervals, s.rewind_interval)) s.rewind_interval = 15;
    s.run_ahead = clamp(s.run_ahead, 0, 4);
    m->restore_defaults_prompt = 0;
}

void launcher_restore_defaults_cancel(LauncherModel* m) {
    if (m) m->restore_defaults_prompt = 0;
}

std::int32_t launcher_disc_count(const LauncherModel* m) { return m ? m->disc_count : 0; }

// Answers -1 when there are no discs. A selection left over from a longer list is held to the last
// one: 5 with two discs gives 1.
std::int32_t launcher_disc_selected(const LauncherModel* m) {
    if (!m || m->disc_count <= 0) return -1;
    return clamp(m->current_disc, 0, m->disc_count - 1);
}

std::int32_t launcher_disc_number(const LauncherModel* m, std::int32_t i) {
    if (!disc_index_ok(m, i)) return 0;
    // A disc without a number of its own is counted by position, starting at 1.
    return m->discs[i].number > 0 ? m->discs[i].number : i + 1;
}

const char* launcher_disc_label(LauncherModel* m, std::int32_t i) {
    if (!disc_index_ok(m, i)) return "";
    if (m->discs[i].label && *m->discs[i].label) return m->discs[i].label;
    // The text goes into a buffer of the model kept per disc, so labels of several discs can be
    // held at the same time.
    std::snprintf(m->disc_label_text[i], sizeof(m->disc_label_text[i]), "Disc %d", launcher_disc_number(m, i));
    return m->disc_label_text[i];
}

const char* launcher_disc_path(const LauncherModel* m, std::int32_t i) {
    return disc_index_ok(m, i) ? disc_path_of(m, i) : "";
}

const char* launcher_disc_file_name(const LauncherModel* m, std::int32_t i) {
    if (!disc_index_ok(m, i) || !m->discs[i].path) return "";
    const char* name = m->discs[i].path;
    // Both separators are recognised on every platform: "a\b/c.cue" gives "c.cue". A path without
    // a separator is returned whole.
    for (const char* p = name; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

std::int32_t launcher_disc_exists(const LauncherModel* m, std::int32_t i) {
    return disc_index_ok(m, i) && launcher_file_opens(disc_path_of(m, i)) ? 1 : 0;
}

std::int32_t launcher_disc_found_count(const LauncherModel* m) { return launcher_count_found_discs(m); }

std::int32_t launcher_window_scale_cycle(LauncherModel* m) {
    if (!m) return 0;
    std::int32_t& v = m->settings.window_scale;
    // Goes from 1 up to 6 and back to 1; a value above 6 also returns to 1.
    v = v <= 5 ? v + 1 : 1;
    return v;
}

void launcher_window_scale_set(LauncherModel* m, std::int32_t v) {
    if (m) m->settings.window_scale = clamp(v, 1, 6);
}

std::int32_t launcher_window_mode_cycle(LauncherModel* m) {
    if (!m) return 0;
    std::int32_t& v = m->settings.window_mode;
    // A negative value is shown as "Off" by the label, so it steps to 1 just as 0 does.
    v = v < 0 ? 1 : (v >= 2 ? 0 : v + 1);
    return v;
}

const char* launcher_window_mode_label(const LauncherModel* m) {
    return kWindowModes[m ? clamp(m->settings.window_mode, 0, 2) : 0];
}

void launcher_window_mode_set(LauncherModel* m, std::int32_t v) {
    if (m) m->settings.window_mode = clamp(v, 0, 2);
}

std::int32_t launcher_fullscreen_toggle(LauncherModel* m) {
    if (!m) return 0;
    // Exclusive mode also counts as fullscreen, so it is switched off to 0; switching on gives
    // borderless.
    m->settings.window_mode = m->settings.window_mode == 0 ? 1 : 0;
    return m->settings.window_mode;
}

void launcher_linear_filter_toggle(LauncherModel* m) {
    if (!m) return;
    flip(m->settings.linear_filter);
    // Linear and sharp filtering exclude each other, and the one just chosen wins.
    if (m->settings.linear_filter && m->sharp_filter_offered) m->settings.sharp_fractional = 0;
}

// Goes from nearest to linear to sharp fractional and back. Each step writes the flags so that at
// most one of the two is set.
void launcher_filter_cycle(LauncherModel* m) {
    if (!m || !m->sharp_filter_offered) return;
    LauncherSettings& s = m->settings;
    if (s.sharp_fractional) {
        s.sharp_fractional = 0;
        s.linear_filter = 0;
    } else if (s.linear_filter) {
        s.linear_filter = 0;
        s.sharp_fractional = 1;
    } else {
        s.linear_filter = 1;
    }
}

const char* launcher_filter_label(const LauncherModel* m) {
    if (!m) return "Nearest";
    // Tested first, so sharp is shown should both flags be set.
    if (m->settings.sharp_fractional) return "Sharp fractional";
    return m->settings.linear_filter ? "Linear" : "Nearest";
}

void launcher_affine_filter_toggle(LauncherModel* m) {
    if (m && m->affine_filter_offered) flip(m->settings.affine_filter);
}
void launcher_frame_blend_toggle(LauncherModel* m) {
    if (m && m->frame_blend_offered) flip(m->settings.frame_blend);
}
void launcher_run_ahead_set(LauncherModel* m, std::int32_t v) {
    if (m && m->run_ahead_offered) m->settings.run_ahead = clamp(v, 0, 4);
}
void launcher_widescreen_toggle(LauncherModel* m) {
    if (m && m->widescreen_offered) flip(m->settings.widescreen_fixed);
}
void launcher_adaptive_view_toggle(LauncherModel* m) {
    if (m && m->adaptive_view_offered) flip(m->settings.adaptive_view);
}

void launcher_aspect_cycle(LauncherModel* m) {
    if (!m) return;
    LauncherSettings& s = m->settings;
    // While the adaptive view is on in a borderless or exclusive window, the aspect cannot be
    // changed from here.
    if (m->adaptive_view_offered && s.adaptive_view && s.window_mode != 0) return;
    if (has_port_aspects(m)) {
        s.aspect_index = next_entry(s.aspect_index, m->aspect_count);
    } else if (m->aspect_mask) {
        const bool wide = m->aspect_mask & 2, ultra = m->aspect_mask & 4;
        // Skips formats whose bit is missing: with a mask of 4 the cycle is 0, 2, 0. With neither
        // bit set it stays at 0.
        if (s.aspect_index <= 0) s.aspect_index = wide ? 1 : (ultra ? 2 : 0);
        else if (s.aspect_index == 1) s.aspect_index = ultra ? 2 : 0;
        else s.aspect_index = 0;
    }
}

const char* launcher_aspect_label(const LauncherModel* m) {
    if (!m) return kAspectNames[0];
    if (has_port_aspects(m)) return m->aspect_names[clamp(m->settings.aspect_index, 0, m->aspect_count - 1)];
    return kAspectNames[clamp(m->settings.aspect_index, 0, 2)];
}

// The native aspect is permitted even without a model.
std::int32_t launcher_aspect_allowed(const LauncherModel* m, std::int32_t i) {
    if (i == 0) return 1;
    if (!m) return 0;
    if (i == 1) return (m->aspect_mask & 2) ? 1 : 0;
    if (i == 2) return (m->aspect_mask & 4) ? 1 : 0;
    return 0;
}

// Combines the fixed aspects and the adaptive view in one cycle: the fixed choices in order, then
// adaptive where offered, then the first again.
void launcher_aspect_mode_cycle(LauncherModel* m) {
    if (!m) return;
    LauncherSettings& s = m->settings;
    if (adaptive_on(m)) {
        // Adaptive is left for the first choice.
        s.adaptive_view = 0;
        s.aspect_index = 0;
        s.widescreen_fixed = 0;
        return;
    }
    // Reached from the last fixed choice. When adaptive is not offered, resetting the other two
    // fields is already the wrap to the first choice.
    auto to_adaptive_or_first = [&] {
        s.aspect_index = 0;
        s.widescreen_fixed = 0;
        if (m->adaptive_view_offered) s.adaptive_view = 1;
    };
    if (has_port_aspects(m)) {
        // Compares with the count instead of taking a remainder, because the step after the last
        // entry is adaptive, not entry 0.
        if (s.aspect_index >= 0 && s.aspect_index + 1 < m->aspect_count) ++s.aspect_index;
        else if (s.aspect_index < 0) s.aspect_index = 1 % m->aspect_count;
        else to_adaptive_or_first();
    } else if (m->aspect_mask) {
        const bool wide = m->aspect_mask & 2, ultra = m->aspect_mask & 4;
        // With both bits the steps are 0, 1, 2. Without the 16:9 bit, index 0 falls through to the
        // second test and goes straight to 2.
        if (s.aspect_index <= 0 && wide) s.aspect_index = 1;
        else if (s.aspect_index <= 1 && ultra) s.aspect_index = 2;
        else to_adaptive_or_first();
    } else {
        if (!s.widescreen_fixed && m->widescreen_offered) s.widescreen_fixed = 1;
        else to_adaptive_or_first();
    }
}

const char* launcher_aspect_mode_label(const LauncherModel* m) {
    if (!m) return "Native";
    if (adaptive_on(m)) return "Adaptive";
    if (has_port_aspects(m)) return m->aspect_names[clamp(m->settings.aspect_index, 0, m->aspect_count - 1)];
    if (m->aspect_mask) return kAspectNames[clamp(m->settings.aspect_index, 0, 2)];
    return m->settings.widescreen_fixed ? "16:9 fixed" : "Native";
}

std::int32_t launcher_cells_adjust(LauncherModel* m, std::int32_t delta) {
    if (!m || !m->profile || !m->profile->has_cells) return 0;
    // A stored 0 stands for the default of 8, so a first step of -1 gives 7.
    const std::int32_t current = m->settings.widescreen_cells == 0 ? 8 : m->settings.widescreen_cells;
    // The delta is limited before it is added, which keeps the sum from overflowing on an extreme
    // request.
    m->settings.widescreen_cells = clamp(current + clamp(delta, -16, 16), 1, 16);
    return m->settings.widescreen_cells;
}

const char* launcher_cells_label(const LauncherModel* m) {
    // The returned text lives in this one buffer and changes with the next call, so a caller that
    // needs two labels at once must copy the first. The other labels with a static buffer work the
    // same way.
    static char text[16];
    const std::int32_t v = m ? (m->settings.widescreen_cells == 0 ? 8 : m->settings.widescreen_cells) : 8;
    std::snprintf(text, sizeof(text), "%d cells", clamp(v, 1, 16));
    return text;
}

void launcher_screen_layout_cycle(LauncherModel* m) {
    if (!m || !m->screen_layout_names || m->screen_layout_count <= 0) return;
    m->settings.screen_layout = next_entry(m->settings.screen_layout, m->screen_layout_count);
}

const char* launcher_screen_layout_label(const LauncherModel* m) {
    if (!m || !m->screen_layout_names || m->screen_layout_count <= 0) return "Default";
    return m->screen_layout_names[clamp(m->settings.screen_layout, 0, m->screen_layout_count - 1)];
}

void launcher_screen_model_cycle(LauncherModel* m) {
    if (!m) return;
    const bool own = m->profile && m->profile->screen_models && m->profile->screen_model_count > 0;
    // The cycle and its label use the same test, so the index is always counted in the list that
    // is shown.
    const std::int32_t count = own ? m->profile->screen_model_count : 4;
    m->settings.screen_model = next_entry(m->settings.screen_model, count);
}

const char* launcher_screen_model_label(const LauncherModel* m) {
    if (m && m->profile && m->profile->screen_models && m->profile->screen_model_count > 0)
        return m->profile->screen_models[clamp(m->settings.screen_model, 0, m->profile->screen_model_count - 1)];
    return kScreenModels[m ? clamp(m->settings.screen_model, 0, 3) : 0];
}

void launcher_internal_width_cycle(LauncherModel* m) {
    // 1280 is the follower of 960, the width launcher_internal_size_label shows when none is set.
    if (m) m->settings.internal_width = next_in(kInternalWidths, m->settings.internal_width, 1280);
}

const char* launcher_internal_size_label(const LauncherModel* m) {
    static char text[32];
    std::int32_t width = m ? m->settings.internal_width : 960;
    if (width <= 0) width = 960;
    const std::int32_t aspect = m ? m->settings.aspect_index : 0;
    // Integer division rounds down. A width of 1280 gives 960 lines at 4:3, 720 at 16:9 and 548 at
    // 21:9.
    const std::int32_t height = aspect <= 0 ? width * 3 / 4 : (aspect == 1 ? width * 9 / 16 : width * 9 / 21);
    // The two escaped bytes are the UTF-8 form of the multiplication sign.
    std::snprintf(text, sizeof(text), "%d \xC3\x97 %d", width, height);
    return text;
}

void launcher_supersampling_cycle(LauncherModel* m) {
    if (!m) return;
    std::int32_t& v = m->settings.supersampling;
    // 0 and below are shown as "1x", so they step to 2 like 1 does; 4 goes back to 1.
    v = v <= 0 ? 2 : (v >= 4 ? 1 : v + 1);
}

const char* launcher_supersampling_label(const LauncherModel* m) {
    static char text[8];
    const std::int32_t v = m ? m->settings.supersampling : 1;
    std::snprintf(text, sizeof(text), "%dx", v >= 2 ? std::min(v, 4) : 1);
    return text;
}

void launcher_antialiasing_cycle(LauncherModel* m) {
    if (!m) return;
    constexpr std::int32_t kCycle[] = {0, 2, 4, 8};
    m->settings.antialiasing = next_in(kCycle, m->settings.antialiasing, 0);
}

const char* launcher_antialiasing_label(const LauncherModel* m) {
    switch (m ? m->settings.antialiasing : 0) {
        case 0: return "Off";
        case 2: return "2x";
        case 4: return "4x";
        case 8: return "8x";
        // A value outside the cycle still shows as switched on; the next press takes it to 0.
        default: return "On";
    }
}

// Turns any value into one the port knows: an unlisted one becomes the first entry. Without a
// list, non-zero becomes 1.
std::int32_t launcher_texture_filter_normalise(const LauncherModel* m, std::int32_t v) {
    if (m && m->texture_filter_values && m->texture_filter_count > 0) {
        for (std::int32_t i = 0; i < m->texture_filter_count; ++i)
            if (m->texture_filter_values[i] == v) return v;
        return m->texture_filter_values[0];
    }
    return v != 0 ? 1 : 0;
}

void launcher_texture_filter_cycle(LauncherModel* m) {
    if (!m) return;
    std::int32_t& v = m->settings.texture_filter;
    if (m->texture_filter_values && m->texture_filter_count > 0) {
        for (std::int32_t i = 0; i < m->texture_filter_count; ++i) {
            if (m->texture_filter_values[i] == v) {
                v = m->texture_filter_values[(i + 1) % m->texture_filter_count];
                return;
            }
        }
        // Not found in the list: the first entry is taken, the same one the normaliser would
        // choose.
        v = m->texture_filter_values[0];
        return;
    }
    v = v ? 0 : 1;
}

const char* launcher_texture_filter_label(const LauncherModel* m) {
    // The label needs the names as well as the values. With values alone it falls back to the
    // built-in pair of names.
    if (m && m->texture_filter_names && m->texture_filter_values && m->texture_filter_count > 0) {
        for (std::int32_t i = 0; i < m->texture_filter_count; ++i)
            if (m->texture_filter_values[i] == m->settings.texture_filter) return m->texture_filter_names[i];
        return m->texture_filter_names[0];
    }
    return (m && m->settings.texture_filter) ? "Bilinear" : "Nearest";
}

void launcher_fmv_filter_cycle(LauncherModel* m) {
    if (!m || !m->fmv_filter_offered) return;
    std::int32_t& v = m->settings.fmv_filter;
    // 4 and any value outside 1..3 are shown as "Bicubic", and from there the cycle starts again
    // at 1.
    v = (v >= 1 && v <= 3) ? v + 1 : 1;
}

const char* launcher_fmv_filter_label(const LauncherModel* m) {
    switch (m ? m->settings.fmv_filter : 0) {
        case 1: return "Nearest";
        case 2: return "Bilinear";
        case 3: return "Sharp";
        default: return "Bicubic";
    }
}

void launcher_scanlines_toggle(LauncherModel* m) {
    if (!m || !m->scanlines_offered) return;
    flip(m->settings.scanlines);
    // Without this, a strength of 0 would leave the scanlines switched on but with no strength
    // set.
    if (m->settings.scanlines && m->settings.scanline_strength == 0) m->settings.scanline_strength = 50;
}

void launcher_scanline_strength_set(LauncherModel* m, std::int32_t v) {
    if (m && m->scanlines_offered) m->settings.scanline_strength = clamp(v, 1, 100);
}

std::int32_t launcher_scanline_strength_get(const LauncherModel* m) {
    if (!m) return 50;
    const std::int32_t v = m->settings.scanline_strength;
    // Answers 50 for a strength outside 1..100 without storing it.
    return (v >= 1 && v <= 100) ? v : 50;
}

void launcher_frame_interpolation_toggle(LauncherModel* m) {
    if (m) flip(m->settings.frame_interpolation);
}

void launcher_present_target_cycle(LauncherModel* m) {
    if (m) m->settings.present_target = next_in(kPresentTargets, m->settings.present_target, 90);
}

const char* launcher_present_target_label(const LauncherModel* m) {
    static char text[16];
    const std::int32_t v = m ? m->settings.present_target : 0;
    // 0 is a choice in its own right and has no number to show.
    if (v == 0) return "Display refresh";
    std::snprintf(text, sizeof(text), "%d fps", v);
    return text;
}

void launcher_vsync_set(LauncherModel* m, std::int32_t v) {
    if (m && m->vsync_offered && v >= 1 && v <= 3) m->settings.vsync = v;
}

void launcher_vsync_cycle(LauncherModel* m) {
    if (!m || !m->vsync_offered) return;
    std::int32_t& v = m->settings.vsync;
    // 1 is on, 2 is off and 3 is adaptive. Any other value is labelled "On" and therefore steps to
    // 2, like 1.
    v = v == 1 ? 2 : (v == 2 ? 3 : (v == 3 ? 1 : 2));
}

void launcher_vsync_toggle(LauncherModel* m) {
    // Adaptive counts as on here, so 3 goes to 2, and the next toggle gives 1, not 3.
    if (m && m->vsync_offered) m->settings.vsync = m->settings.vsync == 2 ? 1 : 2;
}

const char* launcher_vsync_label(const LauncherModel* m) {
    const std::int32_t v = m ? m->settings.vsync : 1;
    return v == 2 ? "Off" : (v == 3 ? "Adaptive" : "On");
}

void launcher_perspective_textures_toggle(LauncherModel* m) {
    if (m) flip(m->settings.perspective_textures);
}

std::int32_t launcher_video_flag_a_toggle(LauncherModel* m) {
    if (!m) return 0;
    flip(m->settings.video_flag_a);
    return m->settings.video_flag_a;
}

// Tells whether the flag takes effect, not whether it is set. With a resolution list that needs
// the value 1, otherwise supersampling below 2; the setting itself is left alone.
std::int32_t launcher_video_flag_a_active(const LauncherModel* m) {
    if (!m || !m->settings.video_flag_a) return 0;
    if (resolution_list(m)) return m->settings.resolution_value == 1 ? 1 : 0;
    return m->settings.supersampling < 2 ? 1 : 0;
}

std::int32_t launcher_video_flag_b_toggle(LauncherModel* m) {
    if (!m) return 0;
    flip(m->settings.video_flag_b);
    return m->settings.video_flag_b;
}

void launcher_skip_fmv_toggle(LauncherModel* m) {
    if (m) flip(m->settings.skip_fmv);
}

void launcher_shader_set(LauncherModel* m, const char* path) {
    if (!m || !m->shaders_offered) return;
    LauncherSettings& s = m->settings;
    launcher_copy_text(s.shader_preset, sizeof(s.shader_preset), path ? path : "");
    // An empty path only clears the preset; the renderer choice below is made for a real one
    // alone.
    if (!s.shader_preset[0]) return;
    s.render_path = 2;
    // A shader preset brings its renderer with it: entry 1 is selected, and its id text is written
    // too so that a later launcher_renderer_sync does not move the index back.
    s.renderer_index = 1;
    const bool second = m->renderer_ids && m->renderer_count >= 2;
    launcher_copy_text(s.renderer_id, sizeof(s.renderer_id), second ? m->renderer_ids[1] : "");
}

void launcher_shader_clear(LauncherModel* m) {
    // The renderer that launcher_shader_set selected stays in place.
    if (m && m->shaders_offered) m->settings.shader_preset[0] = '\0';
}

void launcher_sample_rate_cycle(LauncherModel* m) {
    if (m) m->settings.sample_rate = next_in(kSampleRates, m->settings.sample_rate, 32000);
}

const char* launcher_sample_rate_label(const LauncherModel* m) {
    static char text[16];
    std::snprintf(text, sizeof(text), "%d", m ? m->settings.sample_rate : 0);
    return text;
}

void launcher_volume_adjust(LauncherModel* m, std::int32_t delta) {
    // Both parts are limited to 1000 either way before the addition, so the sum cannot overflow;
    // the result is then held to 0..100.
    if (m) m->settings.volume = clamp(clamp(m->settings.volume, -1000, 1000) + clamp(delta, -1000, 1000), 0, 100);
}

void launcher_spu_hq_toggle(LauncherModel* m) {
    if (m) flip(m->settings.spu_hq);
}

void launcher_rewind_toggle(LauncherModel* m) {
    if (m && m->rewind_offered) flip(m->settings.rewind_enabled);
}

void launcher_rewind_depth_cycle(LauncherModel* m) {
    // An unlisted depth is shown as 50, so the step from it leads to 100.
    if (m && m->rewind_offered) m->settings.rewind_depth = next_in(kRewindDepths, m->settings.rewind_depth, 100);
}

const char* launcher_rewind_depth_label(const LauncherModel* m) {
    static char text[16];
    const std::int32_t v = m ? m->settings.rewind_depth : 50;
    std::snprintf(text, sizeof(text), "%d", listed(kRewindDepths, v) ? v : 50);
    return text;
}

void launcher_rewind_interval_cycle(LauncherModel* m) {
    if (m && m->rewind_offered)
        m->settings.rewind_interval = next_in(kRewindIntervals, m->settings.rewind_interval, 30);
}

const char* launcher_rewind_interval_label(const LauncherModel* m) {
    static char text[16];
    const std::int32_t v = m ? m->settings.rewind_interval : 15;
    std::snprintf(text, sizeof(text), "%d", listed(kRewindIntervals, v) ? v : 15);
    return text;
}

void launcher_language_cycle(LauncherModel* m) {
    if (!m || !m->language_names || m->language_count <= 0) return;
    // Clamped before the step, so an index outside the list moves on from the entry the label
    // shows.
    m->settings.language_index = (clamp(m->settings.language_index, 0, m->language_count - 1) + 1) % m->language_count;
}

const char* launcher_language_label(const LauncherModel* m) {
    if (!m || !m->language_names || m->language_count <= 0) return "";
    return m->language_names[clamp(m->settings.language_index, 0, m->language_count - 1)];
}

std::int32_t launcher_deadzone_cycle(LauncherModel* m) {
    if (!m) return 0;
    // Rounds down to a multiple of 5 and adds 5: 12 becomes 15, and 50 becomes 55, which wraps to
    // 0.
    std::int32_t v = clamp(m->settings.pad_deadzone[0], 0, 50) / 5 * 5 + 5;
    if (v > 50) v = 0;
    // Both entries get the same value; the label reads the first one.
    m->settings.pad_deadzone[0] = m->settings.pad_deadzone[1] = v;
    return v;
}

const char* launcher_deadzone_label(const LauncherModel* m) {
    static char text[16];
    std::snprintf(text, sizeof(text), "%d%%", m ? clamp(m->settings.pad_deadzone[0], 0, 50) : 0);
    return text;
}

namespace {

// A port with ids is handled by id even when its list is empty; id_count then answers 0.
bool has_ids(const LauncherModel* m) { return m->renderer_ids != nullptr; }
bool has_names(const LauncherModel* m) { return m->renderer_names && m->renderer_count > 0; }
std::int32_t id_count(const LauncherModel* m) { return m->renderer_count > 0 ? m->renderer_count : 0; }

void copy_renderer_id(LauncherModel* m, std::int32_t i) {
    // An index outside the list, or a null entry, stores an empty id instead of leaving the old
    // one behind.
    const char* id = (i >= 0 && i < id_count(m) && m->renderer_ids[i]) ? m->renderer_ids[i] : "";
    launcher_copy_text(m->settings.renderer_id, sizeof(m->settings.renderer_id), id);
}

// Entry 0 means no preset, 1 to 4 can be applied, and 5 is set by launcher_preset_track_changes
// once the user departs from one.
constexpr const char* kPresetNames[] = {"", "Low", "Medium", "High", "Ultra", "Custom"};

void take_baseline(LauncherModel* m) {
    std::memcpy(&m->preset_baseline, &m->settings, sizeof(m->settings));
    m->preset_baseline_taken = 1;
}

}  // namespace

// Makes index and id agree, for instance after settings were loaded. With ids the text decides and
// the index follows, so a saved choice survives a reordered list.
void launcher_renderer_sync(LauncherModel* m) {
    if (!m || !m->renderer_offered) return;
    LauncherSettings& s = m->settings;
    if (has_ids(m)) {
        // Stays 0 when the stored id is empty or no longer listed, and the text is then rewritten
        // to that of entry 0.
        std::int32_t found = 0;
        if (s.renderer_id[0]) {
            for (std::int32_t i = 0; i < id_count(m); ++i)
                if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], s.renderer_id) == 0) {
                    found = i;
                    break;
                }
        }
        s.renderer_index = found;
        copy_renderer_id(m, found);
    } else if (has_names(m)) {
        if (s.renderer_index < 0 || s.renderer_index >= m->renderer_count) {
            s.renderer_index = 0;
            // An index outside the names falls back to the first name containing "OpenGL", or to
            // entry 0 if there is none.
            for (std::int32_t i = 0; i < m->renderer_count; ++i)
                if (m->renderer_names[i] && std::strstr(m->renderer_names[i], "OpenGL")) {
                    s.renderer_index = i;
                    break;
                }
        }
    } else {
        s.renderer_index = s.renderer_index == 1 ? 1 : 0;
    }
}

void launcher_renderer_cycle(LauncherModel* m) {
    if (!m) return;
    LauncherSettings& s = m->settings;
    if (has_ids(m) && id_count(m) > 0) {
        // The id text is written together with the index, since launcher_renderer_sync would
        // otherwise restore the old renderer.
        s.renderer_index = (clamp(s.renderer_index, 0, id_count(m) - 1) + 1) % id_count(m);
        copy_renderer_id(m, s.renderer_index);
    } else if (has_names(m)) {
        s.renderer_index = (clamp(s.renderer_index, 0, m->renderer_count - 1) + 1) % m->renderer_count;
    } else {
        s.renderer_index = s.renderer_index ? 0 : 1;
    }
}

std::int32_t launcher_renderer_count(const LauncherModel* m) {
    if (!m) return 0;
    if (has_ids(m)) return id_count(m);
    // Without any list there are the two built-in renderers, which launcher_renderer_name names.
    return m->renderer_count > 0 ? m->renderer_count : 2;
}

std::int32_t launcher_renderer_is_selectable(const LauncherModel* m) {
    if (!m || !m->renderer_offered) return 0;
    return has_ids(m) ? (id_count(m) > 0 ? 1 : 0) : 1;
}

const char* launcher_renderer_id(const LauncherModel* m) { return m ? m->settings.renderer_id : ""; }

// An id that is not listed changes nothing, unlike launcher_renderer_sync, which falls back to
// entry 0.
void launcher_renderer_set_by_id(LauncherModel* m, const char* id) {
    if (!m || !m->renderer_offered || !has_ids(m) || !id || !*id) return;
    for (std::int32_t i = 0; i < id_count(m); ++i) {
        if (m->renderer_ids[i] && std::strcmp(m->renderer_ids[i], id) == 0) {
            m->settings.renderer_index = i;
            copy_renderer_id(m, i);
            return;
        }
    }
}

void launcher_renderer_set(LauncherModel* m, std::int32_t i) {
    if (!m || !m->renderer_offered) return;
    LauncherSettings& s = m->settings;
    if (has_ids(m) && id_count(m) >= 1) {
        s.renderer_index = i < 0 ? 0 : std::min(i, id_count(m) - 1);
        copy_renderer_id(m, s.renderer_index);
        return;
    }
    // Without names the built-in pair is used, whose last index is 1.
    const std::int32_t last = has_names(m) ? m->renderer_count - 1 : 1;
    s.renderer_index = clamp(i, 0, last);
    // No id belongs to this choice, so an old one must not remain beside the new index.
    s.renderer_id[0] = '\0';
}

const char* launcher_renderer_name(const LauncherModel* m, std::int32_t i) {
    if (!m) return "";
    if (has_ids(m)) {
        if (i < 0 || i >= id_count(m)) return "";
        const char* name = (m->renderer_names && m->renderer_names[i]) ? m->renderer_names[i] : "";
        // A renderer without a display name is shown by its id.
        return *name ? name : (m->renderer_ids[i] ? m->renderer_ids[i] : "");
    }
    if (has_names(m)) return (i >= 0 && i < m->renderer_count && m->renderer_names[i]) ? m->renderer_names[i] : "";
    if (m->profile && m->profile->renderer_pair) return m->profile->renderer_pair[i != 0 ? 1 : 0];
    return i != 0 ? "OpenGL" : "Software";
}

const char* launcher_renderer_label(const LauncherModel* m) {
    if (!m) return "";
    std::int32_t i = m->settings.renderer_index;
    // The names are clamped so that an index outside the list still shows one. With ids, such an
    // index gives empty text.
    if (!has_ids(m) && has_names(m)) i = clamp(i, 0, m->renderer_count - 1);
    return launcher_renderer_name(m, i);
}

const char* launcher_renderer_note(const LauncherModel* m) { return m ? m->renderer_note : nullptr; }

std::int32_t launcher_render_thread_available(const LauncherModel* m) {
    // The render thread goes with renderer entry 1, so switching to another renderer makes it
    // unavailable without changing the setting.
    return m && m->render_thread_offered && m->settings.renderer_index == 1 ? 1 : 0;
}

std::int32_t launcher_render_thread_enabled(const LauncherModel* m) {
    return launcher_render_thread_available(m) && m->settings.render_thread ? 1 : 0;
}

std::int32_t launcher_resolution_list_available(const LauncherModel* m) { return m && resolution_list(m) ? 1 : 0; }

std::int32_t launcher_resolution_count(const LauncherModel* m) {
    return launcher_resolution_list_available(m) ? m->resolution_count : 0;
}

const char* launcher_resolution_name(const LauncherModel* m, std::int32_t i) {
    if (!launcher_resolution_list_available(m) || i < 0 || i >= m->resolution_count) return "";
    return m->resolution_names[i] ? m->resolution_names[i] : "";
}

// Looks the stored value up in the list. -1 means there is no list or the value is not in it, and
// launcher_resolution_name turns that into empty text.
std::int32_t launcher_resolution_index(const LauncherModel* m) {
    if (!launcher_resolution_list_available(m)) return -1;
    for (std::int32_t i = 0; i < m->resolution_count; ++i)
        if (m->resolution_values[i] == m->settings.resolution_value) return i;
    return -1;
}

const char* launcher_resolution_label(const LauncherModel* m) {
    return launcher_resolution_name(m, launcher_resolution_index(m));
}

void launcher_resolution_set(LauncherModel* m, std::int32_t i) {
    if (launcher_resolution_list_available(m) && i >= 0 && i < m->resolution_count)
        m->settings.resolution_value = m->resolution_values[i];
}

const char* launcher_resolution_note(const LauncherModel* m) {
    return launcher_resolution_list_available(m) ? m->resolution_note : nullptr;
}

void launcher_resolution_sanitise(LauncherModel* m) {
    // Replaces a value the list does not hold by its first entry; a listed value is kept.
    if (launcher_resolution_list_available(m) && launcher_resolution_index(m) < 0)
        m->settings.resolution_value = m->resolution_values[0];
}

std::int32_t launcher_preset_available(const LauncherModel* m) {
    // Needs at least one of the four preset bits and the port's function that fills in the
    // settings.
    return m && (m->preset_mask & 0xF) && m->preset_apply ? 1 : 0;
}

const char* launcher_preset_name(std::int32_t i) { return (i >= 0 && i <= 5) ? kPresetNames[i] : ""; }

void launcher_preset_apply(LauncherModel* m, std::int32_t p) {
    // Bit p - 1 permits preset p: preset 3 needs the bit of value 4.
    if (!launcher_preset_available(m) || p < 1 || p > 4 || !(m->preset_mask & (1u << (p - 1)))) return;
    m->preset_apply(p, &m->settings);
    // Set after the port's function has run, so the numbers hold whatever it wrote into the
    // record.
    m->settings.preset = m->settings.preset_base = p;
    // The baseline has to be taken last, or the values of the preset itself would count as changes
    // by the user.
    take_baseline(m);
}

void launcher_preset_detect(LauncherModel* m) {
    if (!m || !m->preset_detect) return;
    const std::int32_t p = m->preset_detect(m);
    // Any answer outside 1..4 leaves the settings and detected_preset as they were.
    if (p < 1 || p > 4) return;
    m->detected_preset = p;
    launcher_preset_apply(m, p);
}

void launcher_preset_track_changes(LauncherModel* m) {
    if (!m || m->settings.preset < 1 || m->settings.preset > 4) return;
    // Without a baseline there is nothing to compare with, so the present settings become it and
    // the first call reports no change.
    if (!m->preset_baseline_taken) return take_baseline(m);
    const LauncherSettings& a = m->settings;
    const LauncherSettings& b = m->preset_baseline;
    // Lists the fields that count as part of a preset. Others, such as the volume, can change
    // without making it custom; a setting added to the presets needs a comparison here.
    const bool changed = a.resolution_value != b.resolution_value || a.supersampling != b.supersampling ||
                         a.dynamic_resolution != b.dynamic_resolution ||
                         a.dynamic_resolution_min != b.dynamic_resolution_min || a.render_thread != b.render_thread ||
                         a.present_thread != b.present_thread || a.frame_generation != b.frame_generation ||
                         a.antialiasing != b.antialiasing || a.texture_filter != b.texture_filter ||
                         a.fmv_filter != b.fmv_filter || a.video_flag_a != b.video_flag_a ||
                         a.perspective_textures != b.perspective_textures ||
                         a.frame_interpolation != b.frame_interpolation || a.present_target != b.present_target;
    if (!changed) return;
    // Remembers which preset the custom settings started from. The order matters, as the next line
    // overwrites preset with 5, after which this function returns early.
    m->settings.preset_base = m->settings.preset;
    m->settings.preset = 5;
}

}  // namespace corvantel
