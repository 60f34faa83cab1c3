// The DISPLAY section of the settings view: one routine for every console
// port, each row drawn only when the port offers it.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/emoji/emoji_text.h"
#include "launcher/media/launcher_media.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/settings_pages.h"

namespace corvantel {
namespace {

// Draws the display settings in immediate mode: each frame the rows read the model, show the
// current value and hand a change back to it. draw_display_controls is the entry; it draws the
// preset block if one is available, then picks the full or the compact layout from what the port
// offers. Both layouts are ordered lists of row functions, and most rows return at once when their
// option is not offered. Small helpers supply the shared row shapes: a checkbox, a button that
// steps a value, and a combo over a fixed table. Rows later in the list see changes made by
// earlier ones in the same frame.
ImVec4 v4(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

struct Choice {
    // The number stored in the settings. It need not match the entry's position in its table, so
    // code compares values and not indexes.
    std::int32_t value;
    const char* label;
};
constexpr Choice kWindowModes[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
constexpr Choice kRunAhead[] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
// Listed in display order, not by value: "Off" is stored as 2. The compact layout's checkbox
// relies on the same number when it tests for anything other than 2.
constexpr Choice kVsyncModes[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}};
// Apart from 1 for "Native", the values are the heights named in the labels.
constexpr Choice kLowestResolution[] = {{1, "Native"}, {720, "720p"}, {1080, "1080p"}, {1440, "1440p"}};

constexpr float kCombo = 150.0f;
constexpr float kCycleHeight = 30.0f;

// Gives an empty string for a value the table lacks, never null. draw_dynamic_resolution_rows uses
// that as its test for an unknown value; elsewhere it leaves the combo preview blank.
template <std::size_t N>
const char* label_of(const Choice (&table)[N], std::int32_t value) {
    for (const Choice& c : table)
        if (c.value == value) return c.label;
    return "";
}

// A combo over a fixed table; `value` becomes the chosen entry's.
template <std::size_t N>
void table_combo(const char* id, const Choice (&table)[N], std::int32_t& value) {
    ImGui::SetNextItemWidth(kCombo);
    // EndCombo may only follow a BeginCombo that returned true, so a closed combo leaves here.
    if (!ImGui::BeginCombo(id, label_of(table, value))) return;
    for (const Choice& c : table) {
        // Writes straight into the caller's variable. The callers therefore pass a local copy and
        // decide afterwards how it reaches the settings.
        if (ImGui::Selectable(c.label, c.value == value)) value = c.value;
    }
    ImGui::EndCombo();
}

// Refers to the item submitted last, so the call has to come directly after the widget it
// explains. A label or SameLine text drawn in between would take over the tooltip.
void tip(const char* text) {
    if (item_hovered_for(kTooltipDelay)) ImGui::SetTooltip("%s", text);
}

// A checkbox without visible text is a square as high as a frame, so this height is also the width
// to reserve in the row.
float checkbox_width() { return ImGui::GetFrameHeight(); }

// A checkbox row whose change goes through the port's toggle.
void toggle_row(const LauncherTheme& theme, const char* label, const char* id, std::int32_t value,
                void (*toggle)(LauncherModel*), LauncherModel* m) {
    draw_row_label(theme, ui_text(label), checkbox_width());
    // A throwaway copy for ImGui to flip. The setting itself changes only through toggle, and the
    // next frame reads the new value back from the model.
    bool on = value != 0;
    if (ImGui::Checkbox(id, &on)) toggle(m);
}

// A button that steps a value, in its own id scope.
void cycle_row(const LauncherTheme& theme, const char* label, const char* scope, float width, const char* text,
               void (*cycle)(LauncherModel*), LauncherModel* m) {
    draw_row_label(theme, ui_text(label), width);
    // The button's label is the current value, and two rows can both read "Off", for example. The
    // scope keeps their ids distinct.
    ImGui::PushID(scope);
    if (ImGui::Button(ui_text(text), ImVec2(width, kCycleHeight))) cycle(m);
    ImGui::PopID();
}

// One offered option from this list is enough for the full layout. Options that both layouts can
// draw, such as VSync, run-ahead and the HD pack, are left out because they do not decide between
// them. A new row that exists only in draw_full_layout needs its flag here, or a port offering
// nothing else from the list would not show it.
bool full_layout(const LauncherModel* m) {
    return m->internal_width_offered || launcher_renderer_is_selectable(m) || m->resolution_offered ||
           m->antialiasing_offered || m->texture_filter_count > 0 || m->screen_model_offered || m->scanlines_offered ||
           m->fmv_filter_offered || m->present_target_offered || m->skip_fmv_offered || m->perspective_offered ||
           m->rewind_offered;
}

bool has_text(const char* text) { return text != nullptr && text[0] != '\0'; }

void draw_preset_block(LauncherModel* m, const LauncherTheme& theme) {
    // Runs before s.preset is read, so the preview shows the preset as this call leaves it. The
    // option rows are drawn further down, so their changes can be noticed here in the next frame
    // at the earliest.
    launcher_preset_track_changes(m);
    LauncherSettings& s = m->settings;
    // Reserves room for the whole control: the 110 wide combo, the gap and the 92 wide button. The
    // three numbers have to follow the widget sizes used below.
    draw_row_label(theme, ui_text("Graphics preset"), 110 + theme.space_sm + 92);
    ImGui::SetNextItemWidth(110);
    const char* preview = s.preset == 0 ? "Detected" : launcher_preset_name(s.preset);
    if (ImGui::BeginCombo("##quality_preset", ui_text(preview))) {
        for (std::int32_t p = 1; p <= 4; ++p) {
            // Preset p is offered when bit p - 1 is set: a mask of 5, binary 101, lists presets 1
            // and 3.
            if ((m->preset_mask & (1u << (p - 1))) == 0) continue;
            char name[48];
            if (p == m->detected_preset) std::snprintf(name, sizeof name, "%s (detected)", launcher_preset_name(p));
            else std::snprintf(name, sizeof name, "%s", launcher_preset_name(p));
            if (ImGui::Selectable(name, s.preset == p)) launcher_preset_apply(m, p);
        }
        // Preset 5 is a state reached by changing options, not something to pick, so it appears
        // only while active and is disabled.
        if (s.preset == 5) ImGui::Selectable("Custom", true, ImGuiSelectableFlags_Disabled);
        ImGui::EndCombo();
    }
    tip("Sets every graphics option below for your hardware.\nChange any of them and the preset becomes Custom;\n"
        "your choices are then kept until you pick a preset again.\nDynamic resolution still steps down if a frame "
        "runs late.");
    ImGui::SameLine(0, theme.space_sm);
    // Without a detection callback the button stays visible but greyed. The flag is constant, so
    // BeginDisabled and EndDisabled stay paired.
    const bool can_detect = m->preset_detect != nullptr;
    if (!can_detect) ImGui::BeginDisabled();
    if (ImGui::Button(ui_text("Re-detect"), ImVec2(92, 0))) launcher_preset_detect(m);
    if (!can_detect) ImGui::EndDisabled();
    // A disabled item does not normally count as hovered; the flag lets the greyed button explain
    // itself too.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", "Detect this computer again and apply the preset it suits.");
    if (!has_text(m->preset_note)) return;
    // A position of 0 wraps at the right edge of the content area. The early return above comes
    // before the push, so push and pop stay balanced.
    ImGui::PushTextWrapPos(0);
    // The name is looked up only for presets 1 to 4. With any other number the note stands alone,
    // without the "Detected" prefix.
    if (m->detected_preset >= 1 && m->detected_preset <= 4)
        ImGui::TextColored(v4(theme.text_dim), "%s %s: %s", ui_text("Detected"),
                           launcher_preset_name(m->detected_preset), m->preset_note);
    else ImGui::TextColored(v4(theme.text_dim), "%s", m->preset_note);
    // Preset 5 has no options of its own to name, so the line tells which of the four real presets
    // it started from.
    if (s.preset == 5 && s.preset_base >= 1 && s.preset_base <= 4)
        ImGui::TextColored(v4(theme.text_dim), "%s %s", ui_text("Custom, based on"),
                           launcher_preset_name(s.preset_base));
    ImGui::PopTextWrapPos();
}

// Draws exactly one of three rows, the sharp filter first. sharp_width is also the sign of which
// layout is calling: the full layout passes kCombo and can get the texture filter row, while the
// compact one passes 180 and falls through to the linear filter checkbox. Changing either width to
// match the other would change which row appears.
void draw_filter_rows(LauncherModel* m, const LauncherTheme& theme, float sharp_width) {
    if (m->sharp_filter_offered) {
        cycle_row(theme, "Scaling filter", "scaling_filter", sharp_width, launcher_filter_label(m),
                  launcher_filter_cycle, m);
    } else if (m->texture_filter_count > 0 && sharp_width == kCombo) {
        cycle_row(theme, "Texture filtering", "texture_filter", kCombo, launcher_texture_filter_label(m),
                  launcher_texture_filter_cycle, m);
    } else {
        toggle_row(theme, "Linear filtering", "##filter", m->settings.linear_filter, launcher_linear_filter_toggle, m);
    }
}

void draw_frame_blend_row(LauncherModel* m, const LauncherTheme& theme) {
    if (!m->frame_blend_offered) return;
    toggle_row(theme, "Frame blending", "##frame_blend", m->settings.frame_blend, launcher_frame_blend_toggle, m);
    tip("Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
        "explosions) as a CRT would; costs a\nlittle motion ghosting.");
}

void draw_affine_row(LauncherModel* m, const LauncherTheme& theme) {
    if (!m->affine_filter_offered) return;
    toggle_row(theme, "Affine background smoothing", "##affine_filter", m->settings.affine_filter,
               launcher_affine_filter_toggle, m);
}

void draw_screen_layout_row(LauncherModel* m, const LauncherTheme& theme) {
    // The count doubles as the offer flag: zero or less means the port has no layouts to step
    // through.
    if (m->screen_layout_count <= 0) return;
    cycle_row(theme, "Screen layout", "screen_layout", 180, launcher_screen_layout_label(m),
              launcher_screen_layout_cycle, m);
}

void draw_integer_scale_row(LauncherModel* m, const LauncherTheme& theme) {
    if (!m->integer_scale_offered) return;
    toggle_row(theme, "Integer scaling", "##intscale", m->settings.integer_scale, launcher_integer_scale_toggle, m);
}

void draw_renderer_rows(LauncherModel* m, const LauncherTheme& theme) {
    if (!launcher_renderer_is_selectable(m)) return;
    draw_row_label(theme, ui_text("Renderer"), kCombo);
    ImGui::SetNextItemWidth(kCombo);
    if (ImGui::BeginCombo("##renderer", ui_text(launcher_renderer_label(m)))) {
        for (std::int32_t i = 0; i < launcher_renderer_count(m); ++i) {
            const char* name = launcher_renderer_name(m, i);
            // Unnamed entries are skipped but keep their index, so the number passed to
            // launcher_renderer_set is the position in the model's list and not in the visible
            // one. If entry 1 has no name, the second visible line still stores 2.
            if (name == nullptr || name[0] == '\0') continue;
            ImGui::PushID(i);
            if (ImGui::Selectable(name, m->settings.renderer_index == i)) launcher_renderer_set(m, i);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    tip(ui_text(launcher_renderer_label(m)));
    const char* note = launcher_renderer_note(m);
    // Fetched after the combo, so it belongs to the renderer chosen in this frame.
    if (note != nullptr && note[0] != '\0') ImGui::TextColored(v4(theme.text_dim), "%s", note);
}

void draw_resolution_rows(LauncherModel* m, const LauncherTheme& theme) {
    // There are two ways to offer resolution: a list of named heights, or failing that a
    // supersampling button. They exclude each other, and the list wins when both are available.
    if (!launcher_resolution_list_available(m)) {
        if (!m->resolution_offered) return;
        cycle_row(theme, "Supersampling", "supersampling", kCombo, launcher_supersampling_label(m),
                  launcher_supersampling_cycle, m);
        tip("Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality "
            "via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
        return;
    }
    draw_row_label(theme, ui_text("Internal resolution"), kCombo);
    ImGui::SetNextItemWidth(kCombo);
    if (ImGui::BeginCombo("##internal_resolution", ui_text(launcher_resolution_label(m)))) {
        const std::int32_t current = launcher_resolution_index(m);
        for (std::int32_t i = 0; i < launcher_resolution_count(m); ++i) {
            const char* name = launcher_resolution_name(m, i);
            // Blank names are hidden without renumbering the rest. The first character is read
            // directly, so launcher_resolution_name has to return a string for each index below
            // the count.
            if (name[0] == '\0') continue;
            ImGui::PushID(i);
            if (ImGui::Selectable(name, current == i)) launcher_resolution_set(m, i);
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    tip("Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display "
        "uses your monitor's full resolution.\nApplies when the game starts.\nNetplay: your view only; other players "
        "are unaffected.");
    const char* note = launcher_resolution_note(m);
    if (note != nullptr && note[0] != '\0') {
        ImGui::PushTextWrapPos(0);
        ImGui::TextColored(v4(theme.text_dim), "%s", note);
        ImGui::PopTextWrapPos();
    }
}

void draw_dynamic_resolution_rows(LauncherModel* m, const LauncherTheme& theme) {
    LauncherSettings& s = m->settings;
    // Shown only with renderer index 1 and a resolution value other than 1. Since the settings are
    // read here, the rows come and go in the same frame as a change made in the renderer or
    // resolution row above.
    if (!m->dynamic_resolution_offered || s.renderer_index != 1 || s.resolution_value == 1) return;
    draw_row_label(theme, ui_text("Dynamic resolution"), kCombo);
    bool dynamic = s.dynamic_resolution != 0;
    // Stored directly as 0 or 1, without going through a toggle function of the model.
    if (ImGui::Checkbox("##dynamic_resolution", &dynamic)) s.dynamic_resolution = dynamic ? 1 : 0;
    tip("Steps down when the game misses frame budgets, then returns to full resolution when there is room.");
    // Tests the setting after the checkbox has been handled, so the row for the lowest resolution
    // appears or vanishes at once.
    if (!s.dynamic_resolution) return;
    draw_row_label(theme, ui_text("Lowest resolution"), kCombo);
    // A value the table does not know shows as 720p; only a choice stores.
    const std::int32_t shown =
        label_of(kLowestResolution, s.dynamic_resolution_min)[0] != '\0' ? s.dynamic_resolution_min : 720;
    std::int32_t lowest = shown;
    table_combo("##dynamic_resolution_min", kLowestResolution, lowest);
    // Compared with the value shown, not the one stored: a stored 900 shows as 720p and stays 900
    // while nobody picks another entry, and picking 1080p stores 1080.
    if (lowest != shown) s.dynamic_resolution_min = lowest;
}

void draw_scanline_rows(LauncherModel* m, const LauncherTheme& theme) {
    if (!m->scanlines_offered) return;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(theme.text_dim), "%s", ui_text("Scanlines"));
    ImGui::SameLine(0, theme.space_md);
    bool on = m->settings.scanlines != 0;
    if (ImGui::Checkbox("##scanlines", &on)) launcher_scanlines_toggle(m);
    tip("Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; "
        "cleanest when the\nwindow is at least twice the console's line count tall.");
    // Read from the settings again rather than from the local flag, so the slider follows what the
    // toggle actually did.
    if (!m->settings.scanlines) return;
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(theme.text_dim), "%s", ui_text("Scanline strength"));
    ImGui::SameLine(0, theme.space_md);
    ImGui::PushID("scanline_strength");
    int strength = launcher_scanline_strength_get(m);
    ImGui::SetNextItemWidth(kCombo);
    // The doubled percent sign prints one, so 50 shows as "50%". The setter runs only in frames
    // where the slider changed the value.
    if (ImGui::SliderInt("##scanline_strength", &strength, 1, 100, "%d%%")) launcher_scanline_strength_set(m, strength);
    ImGui::PopID();
}

void draw_antialiasing_rows(LauncherModel* m, const LauncherTheme& theme) {
    if (m->antialiasing_offered)
        cycle_row(theme, "Antialiasing", "antialiasing", kCombo, launcher_antialiasing_label(m),
                  launcher_antialiasing_cycle, m);
    if (!m->fmv_filter_offered) return;
    // Without antialiasing the video has hard pixels whatever its filter says.
    const bool hard = m->antialiasing_offered && m->settings.antialiasing == 0;
    if (!hard) {
        cycle_row(theme, "FMV filtering", "fmv_filter", kCombo, launcher_fmv_filter_label(m), launcher_fmv_filter_cycle,
                  m);
        return;
    }
    ImGui::BeginDisabled();
    // Shows what the player will get instead of the stored choice. The button is disabled and
    // cannot fire, so the stored filter is kept and returns once antialiasing is on.
    cycle_row(theme, "FMV filtering", "fmv_filter", kCombo, "Nearest", launcher_fmv_filter_cycle, m);
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", ui_text("Antialiasing is off, so video is presented with hard pixels."));
}

void draw_perspective_row(LauncherModel* m, const LauncherTheme& theme) {
    if (!m->perspective_offered) return;
    toggle_row(theme, "Perspective textures", "##persptex", m->settings.perspective_textures,
               launcher_perspective_textures_toggle, m);
    // Uses a plain hover test, so this text appears without the kTooltipDelay wait of tip.
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", ui_text("Interpolates textures with perspective, which stops large floors and walls "
                                        "from warping as the camera moves.\n\nApplied only to polygons the runtime "
                                        "can prove came from the 3D pipeline, so 2D art and menus are left alone."));
}

// Not offered with the software renderer (index 0).
void draw_frame_interpolation_rows(LauncherModel* m, const LauncherTheme& theme) {
    if (!m->present_target_offered || m->settings.renderer_index == 0) return;
    toggle_row(theme, "Frame interpolation", "##fi", m->settings.frame_interpolation,
               launcher_frame_interpolation_toggle, m);
    // The target has a meaning only while interpolation is on; the test follows the checkbox and
    // so sees this frame's click.
    if (!m->settings.frame_interpolation) return;
    cycle_row(theme, "Presentation target", "present_target", kCombo, launcher_present_target_label(m),
              launcher_present_target_cycle, m);
}

void draw_skip_fmv_row(LauncherModel* m, const LauncherTheme& theme) {
    if (!m->skip_fmv_offered) return;
    toggle_row(theme, "Skip FMVs", "##skipfmv", m->settings.skip_fmv, launcher_skip_fmv_toggle, m);
}

void draw_vsync_combo_row(LauncherModel* m, const LauncherTheme& theme) {
    if (!m->vsync_offered) return;
    draw_row_label(theme, ui_text("VSync"), kCombo);
    ImGui::SetNextItemWidth(kCombo);
    if (ImGui::BeginCombo("##vsync_mode", launcher_vsync_label(m))) {
        for (const Choice& c : kVsyncModes) {
            // Passes the table's value, not the line's position: the first line, "Off", sends 2.
            if (ImGui::Selectable(c.label, m->settings.vsync == c.value)) launcher_vsync_set(m, c.value);
        }
        ImGui::EndCombo();
    }
    tip("On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display "
        "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops below the refresh "
        "rate.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run the game "
        "fast.");
}

void draw_rewind_rows(LauncherModel* m, const LauncherTheme& theme) {
    if (!m->rewind_offered) return;
    toggle_row(theme, "Rewind", "##rewind_enabled", m->settings.rewind_enabled, launcher_rewind_toggle, m);
    tip("Rewind the last few seconds of play (F8, or Select+R3).\nOff by default: it keeps whole-machine snapshots in "
        "memory,\nwhich costs hundreds of MB and a capture every few frames.\nTurning it off frees that immediately.");
    // Greyed in the frame the checkbox is cleared.
    const bool off = m->settings.rewind_enabled == 0;
    if (off) ImGui::BeginDisabled();
    // Both rows stay visible while rewind is off, greyed and with their stored values unchanged.
    cycle_row(theme, "Rewind buffer", "rewind_buffer", kCombo, launcher_rewind_depth_label(m),
              launcher_rewind_depth_cycle, m);
    tip("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nEach one is a few MB of machine state.\n"
        "Takes effect on the next launch.");
    cycle_row(theme, "Rewind interval", "rewind_interval", kCombo, launcher_rewind_interval_label(m),
              launcher_rewind_interval_cycle, m);
    // Every step the cycle offers, 30 included.
    tip("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15 / 30).\nFMV still densifies toward 4 when this is "
        "sparser.\nTakes effect on the next launch.");
    if (off) ImGui::EndDisabled();
}

// Accepts both kinds of separator: "packs/hd\neo" gives "neo". The result points into path, so it
// lives only as long as path does. A path without separators comes back whole, and one ending in a
// separator gives an empty string.
const char* last_component(const char* path) {
    const char* name = path;
    for (const char* p = path; *p != '\0'; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

void draw_hd_full_row(LauncherModel* m, const LauncherTheme& theme) {
    if (!m->hd_pack_offered) return;
    bool on = m->settings.hd_texture_pack != 0;
    if (ImGui::Checkbox(ui_text("HD textures"), &on)) launcher_hd_texture_pack_toggle(m);
    ImGui::SameLine(0, 14);
    const char* folder = m->settings.hd_pack_folder;
    const char* name = last_component(folder);
    char shown[192];
    // Shortens the name to the space left in the line and writes the result to the buffer, leaving
    // the setting untouched.
    fit_text_ellipsis(name[0] != '\0' ? name : ui_text("(none selected)"), ImGui::GetContentRegionAvail().x, shown,
                      sizeof shown);
    ImGui::TextColored(v4(theme.text_dim), "%s", shown);
    // The row shows only the last folder name, so the tooltip carries the whole path.
    if (folder[0] != '\0' && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", folder);
}

// Unlike the full layout's row, this one shows the path itself and adds a button for choosing the
// folder.
void draw_hd_compact_row(LauncherModel* m, const LauncherTheme& theme) {
    if (!m->hd_pack_offered) return;
    bool on = m->settings.hd_texture_pack != 0;
    if (ImGui::Checkbox(ui_text("HD texture pack"), &on)) launcher_hd_texture_pack_toggle(m);
    ImGui::SameLine(0, 14);
    const char* folder = m->settings.hd_pack_folder;
    char shown[192];
    // Keeps space for the 78 wide button and a gap: with 300 available and a gap of 8 the path
    // gets 214. In a narrow window the result is held at 50, so the fitting function does not
    // receive a tiny or negative width.
    const float room = std::max(50.0f, ImGui::GetContentRegionAvail().x - 78 - theme.space_sm);
    fit_text_ellipsis(folder[0] != '\0' ? folder : ui_text("(not set)"), room, shown, sizeof shown);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(theme.text_dim), "%s", shown);
    ImGui::SameLine();
    // Aligns the button with the right edge of the content. Taking the larger position stops it
    // from moving back over the path when the line is already full.
    ImGui::SetCursorPosX(std::max(ImGui::GetCursorPosX(), ImGui::GetWindowContentRegionMax().x - 78));
    if (ImGui::Button(ui_text("Browse##hdpack"), ImVec2(78, kCycleHeight))) {
        // The callback holds only the model pointer, so the model has to outlive the request. A
        // null path leaves the current folder as it was.
        request_folder(m, "Select HD pack folder (contains hires.txt)", [m](const char* path) {
            if (path != nullptr) launcher_hd_pack_folder_set(m, path);
        });
    }
}

// The order of the calls is the order on screen, and it matters beyond looks: the dynamic
// resolution rows depend on the renderer and resolution rows, and the frame interpolation rows on
// the renderer, so those that decide come first.
void draw_full_layout(LauncherModel* m, const LauncherTheme& theme) {
    // A port offers either its own window sizes or the general 1x and up scale, so only one of the
    // two rows is drawn.
    if (m->internal_width_offered)
        cycle_row(theme, "Window size", "window_size", kCombo, launcher_internal_size_label(m),
                  launcher_internal_width_cycle, m);
    else draw_window_scale_row(m, theme);
    draw_integer_scale_row(m, theme);
    draw_renderer_rows(m, theme);
    draw_resolution_rows(m, theme);
    draw_dynamic_resolution_rows(m, theme);
    draw_window_mode_row(m, theme);
    draw_screen_layout_row(m, theme);
    draw_aspect_row(m, theme);
    draw_filter_rows(m, theme, kCombo);
    draw_frame_blend_row(m, theme);
    draw_antialiasing_rows(m, theme);
    draw_affine_row(m, theme);
    draw_shader_row(m, theme);
    draw_perspective_row(m, theme);
    if (m->screen_model_offered)
        cycle_row(theme, "Screen model", "screen_model", 220, launcher_screen_model_label(m),
                  launcher_screen_model_cycle, m);
    draw_scanline_rows(m, theme);
    draw_frame_interpolation_rows(m, theme);
    draw_vsync_combo_row(m, theme);
    draw_skip_fmv_row(m, theme);
    draw_rewind_rows(m, theme);
    draw_run_ahead_row(m, theme);
    draw_hd_full_row(m, theme);
}

void draw_compact_layout(LauncherModel* m, const LauncherTheme& theme) {
    draw_window_scale_row(m, theme);
    if (launcher_render_thread_available(m)) {
        LauncherSettings& s = m->settings;
        // Works on a reference to the settings field and writes 0 or 1 into it directly. The hover
        // test accepts disabled items, so the greyed rows can still say that they need the render
        // thread.
        auto flag_row = [&](const char* label, const char* id, std::int32_t& value, const char* text) {
            draw_row_label(theme, ui_text(label), kCombo);
            bool on = value != 0;
            if (ImGui::Checkbox(id, &on)) value = on ? 1 : 0;
            if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled) && item_hovered_for(kTooltipDelay))
                ImGui::SetTooltip("%s", text);
        };
        flag_row("Render thread", "##render_thread", s.render_thread,
                 "Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see "
                 "stutter or glitches. Applies at next launch.");
        // Asked after the "Render thread" checkbox has been handled. The two rows below are only
        // greyed when it is off; their stored values are not cleared.
        const bool threaded = launcher_render_thread_enabled(m) != 0;
        if (!threaded) ImGui::BeginDisabled();
        flag_row("Present thread", "##present_thread", s.present_thread,
                 "Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds "
                 "Render thread. Applies at next launch.");
        flag_row("Smooth motion", "##frame_generation", s.frame_generation,
                 "Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to "
                 "one frame of delay. Needs Render thread. Applies at next launch.");
        if (!threaded) ImGui::EndDisabled();
    }
    draw_window_mode_row(m, theme);
    draw_screen_layout_row(m, theme);
    draw_aspect_row(m, theme);
    draw_integer_scale_row(m, theme);
    // The width of 180 rules out the texture filter row in draw_filter_rows. Nothing is lost by
    // that, because a port with texture filters gets the full layout.
    draw_filter_rows(m, theme, 180);
    draw_affine_row(m, theme);
    draw_frame_blend_row(m, theme);
    draw_run_ahead_row(m, theme);
    if (m->vsync_offered) {
        draw_row_label(theme, ui_text("VSync"), checkbox_width());
        // Only 2 counts as off, so a stored 3, "Adaptive", shows as ticked. This checkbox has no
        // way to tell it from plain on.
        bool on = m->settings.vsync != 2;
        if (ImGui::Checkbox("##vsync", &on)) launcher_vsync_toggle(m);
        tip("On: the swap waits for the panel \xE2\x80\x94 no tearing.\nOff: swap immediately \xE2\x80\x94 lowest "
            "display latency, may tear.\n\nThe runtime still paces frames to the console's own rate either way, so "
            "Off does not run the game fast.");
    }
    draw_shader_row(m, theme);
    draw_hd_compact_row(m, theme);
}

}  // namespace

// Uses m without a null test, as do the other row functions here that are visible outside this
// file, so a caller has to pass a valid model.
void draw_window_scale_row(LauncherModel* m, const LauncherTheme& theme) {
    draw_row_label(theme, ui_text("Window scale"), kCombo);
    // The session and config.ini take 1x to 8x: a stored 7 or 8 is kept,
    // only values outside that range are brought into it.
    std::int32_t scale = std::clamp(m->settings.window_scale, 1, kWindowScaleMax);
    char preview[8];
    std::snprintf(preview, sizeof preview, "%dx", scale);
    ImGui::SetNextItemWidth(kCombo);
    if (ImGui::BeginCombo("##window_scale", preview)) {
        for (std::int32_t i = 1; i <= kWindowScaleMax; ++i) {
            char label[8];
            std::snprintf(label, sizeof label, "%dx", i);
            if (ImGui::Selectable(label, i == scale)) scale = i;
        }
        ImGui::EndCombo();
    }
    // Written in each frame, not just after a choice, so merely drawing the row corrects an
    // out-of-range value: a stored 0 becomes 1.
    m->settings.window_scale = scale;
}

void draw_window_mode_row(LauncherModel* m, const LauncherTheme& theme) {
    draw_row_label(theme, ui_text("Fullscreen"), kCombo);
    std::int32_t mode = m->settings.window_mode;
    table_combo("##fullscreen", kWindowModes, mode);
    // Called in each frame with the chosen or the unchanged mode, so the setter has to cope with
    // receiving the value it already has.
    launcher_window_mode_set(m, mode);
}

void draw_run_ahead_row(LauncherModel* m, const LauncherTheme& theme) {
    if (!m->run_ahead_offered) return;
    draw_row_label(theme, ui_text("Run-ahead"), kCombo);
    std::int32_t frames = m->settings.run_ahead;
    table_combo("##run_ahead", kRunAhead, frames);
    tip("Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of "
        "depth\ncosts one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during "
        "netplay,\nwhere a peer's input cannot be predicted.");
    // Like the window mode, this is passed on in each frame, whether or not an entry was picked.
    // It comes after the tooltip, which has to follow the combo directly.
    launcher_run_ahead_set(m, frames);
}

void draw_aspect_row(LauncherModel* m, const LauncherTheme& theme) {
    // The port can describe its aspect ratios by a list of names or by a mask. The row is hidden
    // only when it gives neither.
    const bool listed = m->aspect_names != nullptr && m->aspect_count > 0;
    if (!listed && m->aspect_mask == 0) return;
    const bool experimental = m->aspect_experimental != 0;
    const char* mark = "EXPERIMENTAL";
    // The mark sits to the right of the button, so its width and the gap are reserved as well: a
    // 90 wide mark makes 180 + 90 + 8 = 278.
    const float width = 180 + (experimental ? ImGui::CalcTextSize(mark).x + 8 : 0.0f);
    // A title supplied by the port replaces the default and is shown as given, without passing
    // through ui_text.
    draw_row_label(theme, has_text(m->aspect_title) ? m->aspect_title : ui_text("Aspect ratio"), width);
    ImGui::PushID("aspect_ratio");
    if (ImGui::Button(ui_text(launcher_aspect_label(m)), ImVec2(180, kCycleHeight))) launcher_aspect_cycle(m);
    ImGui::PopID();
    // Has to stay before the mark is drawn, or the tooltip would belong to the mark instead of the
    // button.
    if (has_text(m->aspect_tooltip)) tip(m->aspect_tooltip);
    if (experimental) {
        ImGui::SameLine(0, 8);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(v4(theme.warn), "%s", mark);
    }
}

void draw_display_controls(LauncherModel* model, const LauncherTheme& theme) {
    // The rows below use the model without testing it, so this check protects the whole section.
    if (model == nullptr) return;
    draw_section_header(ui_text("DISPLAY"));
    if (launcher_preset_available(model)) draw_preset_block(model, theme);
    // Decided anew in each frame from the model, so no layout choice is stored anywhere.
    if (full_layout(model)) draw_full_layout(model, theme);
    else draw_compact_layout(model, theme);
}

}  // namespace corvantel
