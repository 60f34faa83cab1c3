// The button binding grids of the controller view: the PlayStation's fixed
// 8 x 3 grids (pad, or keyboard with a primary and an alternate key) and
// the generic grid with its own "Auto Map All" sequence. A click starts a
// capture in the core; the event loop stores what comes.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/emoji/emoji_text.h"
#include "launcher/input/launcher_input.h"
#include "launcher/platform/launcher_gamepads.h"
#include "launcher/ports/port_dispatch.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/controller_pages.h"
#include "launcher/ui/launcher_theme.h"

namespace corvantel {

// Redraws the binding tables each frame from the launcher model, with little state of its own.
// draw_binding_grids picks one of three tables from the profile id and the player's input source.
// A press on a cell calls a begin function; the cell then shows a prompt because it compares
// m->capture with its own slot, and goes back to the stored label once the capture ends. The
// generic table's auto map keeps its progress in the two globals below and moves only while
// draw_auto_map is drawn for the player who started it.
std::int32_t g_auto_map_step = -1;
// Zero-based player the auto map belongs to; set and cleared together with the step, and -1 when
// none runs.
std::int32_t g_auto_map_player = -1;
// ImGui times, in seconds, up to which each "saved" note stays visible; indexed by the kSaved
// constants.
double g_profile_saved_until[3] = {0, 0, 0};

namespace {

constexpr int kSavedPsxPad = 1;
constexpr int kSavedPsxKeyboard = 2;

// Rows of the PlayStation grid, by slot: Up | Cross | L1 down to
// Right | Triangle | R2, then the sticks beside Start, Select, L3 and R3.
constexpr int kPsxGrid[8][3] = {{0, 6, 8},    {1, 5, 9},    {2, 7, 10},   {3, 4, 11},
                                {16, 20, 14}, {17, 21, 15}, {18, 22, 12}, {19, 23, 13}};

ImVec4 v4(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }

// Kept within 0 to 7 because the result indexes the per-player arrays of settings, labels and pad
// ids.
int player_of(const LauncherModel* m) { return std::clamp(m->current_player, 0, 7); }

// Source 2 alone is not enough: without a device name the PlayStation view falls back to the
// keyboard grid.
bool has_pad(const LauncherModel* m, int p) {
    return m->settings.player_source[p] == 2 && m->settings.pad_device_name[p][0] != '\0';
}

// Never returns null, so callers can measure or print the result directly; a missing profile, a
// slot out of range or an unnamed button gives "?".
const char* slot_name(const LauncherModel* m, int slot) {
    if (m->profile == nullptr || m->profile->buttons == nullptr || slot < 0 || slot >= m->profile->button_count)
        return "?";
    const char* name = m->profile->buttons[slot].name;
    return name != nullptr ? name : "?";
}

const char* or_unbound(const char* text) { return text != nullptr && text[0] != '\0' ? text : "(unbound)"; }

// `count` is the end index, not a length from `first`. The widest name plus 20 pixels wins over
// `least`: a widest name of 60 gives 80, so a `least` of 90 is used.
float label_width(const LauncherModel* m, int first, int count, float least) {
    float w = 0;
    for (int i = first; i < count; ++i) w = std::max(w, ImGui::CalcTextSize(slot_name(m, i)).x);
    return std::max(least, w + 20);
}

void slot_label(const LauncherTheme& theme, const char* name, float label_w) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(theme.text_dim), "%s", name);
    // Pads the gap so that the next item starts label_w after the label did: with label_w 90 and a
    // 50 pixel name the gap is 40. This lines up the buttons of a column.
    ImGui::SameLine(0, std::max(6.0f, label_w - ImGui::CalcTextSize(name).x));
}

// A button that shows the capture prompt on the accent colour.
bool binding_button(const LauncherTheme& theme, const char* text, bool listening, float width) {
    if (listening) {
        ImGui::PushStyleColor(ImGuiCol_Button, v4(theme.accent));
        ImGui::PushStyleColor(ImGuiCol_Text, v4(theme.accent_text));
    }
    // `listening` is a copy, so a press cannot change it between the push above and the pop below,
    // and the style stack stays balanced.
    const bool pressed = ImGui::Button(text, ImVec2(width, 0));
    if (listening) ImGui::PopStyleColor(2);
    return pressed;
}

// Assist captures count for neither this nor key_captured, so no cell of these grids lights up for
// them. The two can never be true together.
bool pad_captured(const LauncherBindingCapture& c) { return c.active && c.gamepad && !c.assist; }
bool key_captured(const LauncherBindingCapture& c) { return c.active && !c.gamepad && !c.assist; }

void saved_note(const LauncherTheme& theme, int which) {
    if (ImGui::GetTime() < g_profile_saved_until[which])
        ImGui::TextColored(v4(theme.highlight), "%s", ui_text("Input Profile Saved!"));
}

// Must follow an item on the same row, since it begins with SameLine. With a content edge at 800
// and a width of 120 the button goes to 680; if the row already reaches past that, it simply
// follows the last item.
void right_aligned_button(const char* label, float width, bool* pressed) {
    const float x = ImGui::GetWindowContentRegionMax().x - width;
    ImGui::SameLine();
    if (ImGui::GetCursorPosX() < x) ImGui::SetCursorPosX(x);
    *pressed = ImGui::Button(label, ImVec2(width, 0));
}

// After a pad capture starts, wait for the pad to be let go first.
void arm_release_wait(LauncherModel* m, int p) {
    // Call this after the begin function, because it looks at capture.active. The flag is only
    // ever raised here; an idle pad or a zero id leaves it as it was.
    if (m->capture.active && m->pad_instance_id[p] != 0 && launcher_gamepad_is_idle(m->pad_instance_id[p]) == 0)
        m->capture.map_all_wait_idle = true;
}

// The space after the last escape matters: a hex digit there would be read as part of the escape.
const char* map_all_suffix(const LauncherModel* m) { return m->capture.map_all ? " \xE2\x80\x94 Map All" : ""; }

void draw_psx_pad_grid(LauncherModel* m, const LauncherTheme& theme, int p) {
    char title[64];
    std::snprintf(title, sizeof title, "%s %d", ui_text("GAMEPAD BINDINGS - PLAYER"), p + 1);
    ImGui::TextColored(v4(theme.highlight), "%s", title);
    ImGui::Spacing();
    // A reference, not a copy: a capture started by a click below already shows in the later cells
    // and in the prompt under the table in the same frame.
    const LauncherBindingCapture& c = m->capture;
    const float label_w = label_width(m, 0, 24, 90);
    if (ImGui::BeginTable("psx_pad_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
        for (int col = 0; col < 3; ++col) {
            // Button width 140, the label and 16 of spare room: a label width of 90 makes a column
            // of 246. Change the 140 together with the one passed to binding_button.
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, 140 + label_w + 16);
        }
        for (const auto& row : kPsxGrid) {
            for (const int slot : row) {
                ImGui::TableNextColumn();
                // ImGui takes a button's identity from its text, and many cells can read
                // "(unbound)" at once; the slot keeps them apart.
                ImGui::PushID(slot);
                slot_label(theme, slot_name(m, slot), label_w);
                const bool listening = pad_captured(c) && c.slot == slot;
                const char* text = listening ? (c.map_all_wait_idle ? "[ release button... ]" : "[ press a button... ]")
                                             : or_unbound(m->pad_labels[p][slot]);
                if (binding_button(theme, text, listening, 140)) {
                    // A click on one cell drops any Map All mark. Both flags are cleared before
                    // the begin call because arm_release_wait may raise the wait flag again
                    // afterwards; clearing later would lose it.
                    m->capture.map_all = false;
                    m->capture.map_all_wait_idle = false;
                    launcher_capture_button_begin(m, slot);
                    arm_release_wait(m, p);
                }
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ImGui::Button(ui_text("Map All Bindings"))) {
        launcher_map_all_begin(m);
        arm_release_wait(m, p);
    }
    ImGui::SameLine();
    // The player number passed here counts from 1, while p counts from 0.
    if (ImGui::Button(ui_text("Reset to Defaults"))) launcher_player_bindings_default(m, p + 1);
    bool save = false;
    right_aligned_button(ui_text("Save Profile"), 120, &save);
    if (save) {
        launcher_psx_pad_profile_save(m, p + 1);
        // The note stays for two and a half seconds from the press.
        g_profile_saved_until[kSavedPsxPad] = ImGui::GetTime() + 2.5;
    }
    if (pad_captured(c)) {
        const char* name = c.slot >= 0 && c.slot <= 23 ? slot_name(m, c.slot) : "?";
        if (c.map_all_wait_idle)
            ImGui::TextColored(v4(theme.warn), "Release Button (Esc cancels, Backspace unbinds)%s", map_all_suffix(m));
        else
            ImGui::TextColored(v4(theme.warn), "Map an input to %s (Esc cancels, Backspace unbinds)%s", name,
                               map_all_suffix(m));
    }
    saved_note(theme, kSavedPsxPad);
}

// Every other place that shows the same text, in slot order.
std::string also_bound(const LauncherModel* m, int p, int slot, bool alternate, const char* text) {
    std::string list;
    for (int s = 0; s < 24; ++s) {
        // Only the cell asked about is left out, not its whole slot: asked for the primary key of
        // slot 3, the alternate key of slot 3 still counts. A slot that matches in both columns is
        // listed once.
        const bool primary_same = std::strcmp(m->key_labels[p][s], text) == 0 && (alternate || s != slot);
        const bool alt_same = std::strcmp(m->alt_key_labels[p][s], text) == 0 && (!alternate || s != slot);
        if (!primary_same && !alt_same) continue;
        if (!list.empty()) list += ", ";
        list += slot_name(m, s);
    }
    if (list.size() > 159) list.resize(159);
    return list;
}

// Counts both columns over the 24 slots of one player, the asking cell included, so a text bound
// once gives 1 and a duplicate gives 2 or more. The comparison is on label text, not on key codes.
int occurrences(const LauncherModel* m, int p, const char* text) {
    int n = 0;
    for (int s = 0; s < 24; ++s) {
        n += std::strcmp(m->key_labels[p][s], text) == 0 ? 1 : 0;
        n += std::strcmp(m->alt_key_labels[p][s], text) == 0 ? 1 : 0;
    }
    return n;
}

// Draws one of a slot's two key buttons: `which` is 0 for the primary key and 1 for the alternate.
// It handles the left click, the right click and the tooltip, in that order, and stops at the
// first click it acts on.
void draw_psx_key_button(LauncherModel* m, const LauncherTheme& theme, int p, int slot, int which) {
    const LauncherBindingCapture& c = m->capture;
    const bool listening = key_captured(c) && c.slot == slot && c.alternate == which;
    const char* stored = which == 0 ? m->key_labels[p][slot] : m->alt_key_labels[p][slot];
    // Both spellings of unbound count as empty; otherwise two cells storing "(unbound)" would be
    // marked as duplicates of each other.
    const bool empty = stored[0] == '\0' || std::strcmp(stored, "(unbound)") == 0;
    const char* text = listening ? "[ press... ]" : (which == 0 ? or_unbound(stored) : (empty ? "-" : stored));
    const bool duplicate = !listening && !empty && occurrences(m, p, stored) > 1;
    // Counts the colours pushed here so that exactly as many are popped. A listening button pushes
    // none, leaving the text colour to binding_button.
    int pushed = 0;
    if (duplicate) {
        ImGui::PushStyleColor(ImGuiCol_Text, v4(theme.warn));
        ++pushed;
    } else if (!listening && which == 1 && empty) {
        ImGui::PushStyleColor(ImGuiCol_Text, v4(theme.text_dim));
        ++pushed;
    }
    // The two buttons of a slot share its pushed id and may show the same text, so the column is
    // needed as well.
    ImGui::PushID(which);
    const bool pressed = binding_button(theme, text, listening, 112);
    ImGui::PopID();
    // Popped before the tooltip is drawn, so the warning colour does not reach its text. Popping
    // leaves the last item alone, and IsItemHovered below still means this button.
    if (pushed > 0) ImGui::PopStyleColor(pushed);
    if (pressed) {
        m->capture.map_all = false;
        launcher_capture_key_alt_begin(m, slot, which);
        return;
    }
    if (!ImGui::IsItemHovered() || listening) return;
    // A right-click clears only when no capture is active, as mouse buttons can be bound too.
    // Storing 0 empties just this column of the slot.
    if (!m->capture.active && !empty && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        launcher_store_dual_key_binding(m, m->current_player + 1, slot, which, 0);
        return;
    }
    const char* kind = which == 0 ? "Primary" : "Alternate";
    const char* shown = empty ? "(unbound)" : stored;
    // The search for the other places runs only for a hovered duplicate, not for every cell each
    // frame.
    const std::string others = duplicate ? also_bound(m, p, slot, which == 1, stored) : std::string();
    if (!others.empty())
        ImGui::SetTooltip("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to clear",
                          kind, shown, others.c_str());
    else ImGui::SetTooltip("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear", kind, shown);
}

void draw_psx_key_grid(LauncherModel* m, const LauncherTheme& theme, int p) {
    char title[64];
    std::snprintf(title, sizeof title, "%s %d", ui_text("KEYBOARD BINDINGS - PLAYER"), p + 1);
    ImGui::TextColored(v4(theme.highlight), "%s", title);
    ImGui::SameLine();
    ImGui::TextColored(v4(theme.text_dim), "%s",
                       ui_text("  (click to rebind, right-click to clear; yellow = bound more than once)"));
    ImGui::Spacing();
    const float label_w = label_width(m, 0, 24, 90);
    if (ImGui::BeginTable("psx_key_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
        for (int col = 0; col < 3; ++col) {
            // Two buttons of 112, the gap of 6 between them, the label and 16 of spare room: a
            // label width of 90 gives 336.
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, 224 + label_w + 6 + 16);
        }
        for (const auto& row : kPsxGrid) {
            for (const int slot : row) {
                ImGui::TableNextColumn();
                ImGui::PushID(slot);
                slot_label(theme, slot_name(m, slot), label_w);
                draw_psx_key_button(m, theme, p, slot, 0);
                ImGui::SameLine(0, 6);
                draw_psx_key_button(m, theme, p, slot, 1);
                ImGui::PopID();
            }
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ImGui::Button(ui_text("Map All Bindings"))) launcher_map_all_begin(m);
    ImGui::SameLine();
    if (ImGui::Button(ui_text("Reset to Defaults"))) launcher_player_bindings_default(m, p + 1);
    bool save = false;
    right_aligned_button(ui_text("Save Profile"), 120, &save);
    if (save) {
        launcher_psx_keyboard_save(m, p + 1);
        g_profile_saved_until[kSavedPsxKeyboard] = ImGui::GetTime() + 2.5;
    }
    const LauncherBindingCapture& c = m->capture;
    if (key_captured(c)) {
        const char* name = c.slot >= 0 && c.slot <= 23 ? slot_name(m, c.slot) : "?";
        ImGui::TextColored(v4(theme.warn), "Map %s to %s (Esc cancels, Backspace unbinds)%s",
                           c.alternate == 1 ? "an alternate key / mouse button" : "a key", name, map_all_suffix(m));
    }
    saved_note(theme, kSavedPsxKeyboard);
}

// A borrowed view of the profile's grid, owning nothing. A null table means there is none, and
// slots are then laid out in number order.
struct GridLayout {
    const std::int32_t* table = nullptr;
    int columns = 0;
    int rows = 0;
};

GridLayout profile_layout(const LauncherModel* m, int n) {
    GridLayout g;
    const ConsoleProfile* pr = m->profile;
    if (pr == nullptr || pr->binding_grid == nullptr || pr->grid_columns <= 0 || pr->grid_rows <= 0) return g;
    // The grid is used only if it has exactly one cell per button: 3 x 4 is taken for 12 buttons
    // and refused for 10. Refusal returns the empty layout.
    if (pr->grid_columns * pr->grid_rows != n) return g;
    g.table = pr->binding_grid;
    g.columns = pr->grid_columns;
    g.rows = pr->grid_rows;
    return g;
}

// Clears the sequence only. A capture still listening goes on unless the caller also cancels it.
void end_auto_map() {
    g_auto_map_step = -1;
    g_auto_map_player = -1;
}

// g_auto_map_step is the next step to start. While running, a frame that finds no active capture
// starts one and moves the step on; the following frames wait until that capture ends. `n` and `g`
// must be those the table was drawn with, so both agree on the slots.
void draw_auto_map(LauncherModel* m, const LauncherTheme& theme, int p, bool pad_mode, int n, const GridLayout& g) {
    const int total = g.table != nullptr ? g.columns * g.rows : n;
    // Takes the table entries in stored order, which runs down each column in turn. Steps out of
    // range give slot 0 instead of reading past the table.
    auto slot_at = [&](int step) {
        if (step < 0 || step >= total) return 0;
        return g.table != nullptr ? static_cast<int>(g.table[step]) : step;
    };
    const std::int32_t pad_id = m->pad_instance_id[p];
    // On another player's page the sequence stands still and keeps its place; pressing "Auto Map
    // All" there takes it over from step 0.
    bool running = g_auto_map_step >= 0 && g_auto_map_player == p;
    if (running) {
        // The event loop takes Escape from a listening capture before ImGui
        // sees it and leaves its mark instead.
        const bool escaped = m->capture_escaped != 0 || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true);
        // The mark is used up here, so one Escape cancels only once.
        m->capture_escaped = 0;
        if (escaped) {
            end_auto_map();
            launcher_capture_cancel(m);
            running = false;
        } else if (!m->capture.active) {
            // In pad mode the next slot waits until the pad is let go, or the button still held
            // from the last slot could be taken for this one as well.
            const bool may_start = pad_id == 0 || !pad_mode || launcher_gamepad_is_idle(pad_id) != 0;
            if (may_start) {
                if (g_auto_map_step < total) {
                    const int slot = slot_at(g_auto_map_step);
                    // With 12 steps, the first start leaves the step at 1 and the last at 12; once
                    // that capture ends, 12 < 12 fails and the sequence closes.
                    ++g_auto_map_step;
                    if (pad_mode) launcher_capture_button_begin(m, slot);
                    else launcher_capture_key_begin(m, slot);
                } else {
                    end_auto_map();
                    running = false;
                }
            }
        }
    }
    const bool in_settings = m->bindings_in_settings != 0;
    auto reset = [&] {
        // This call takes the player counted from 0, the other one counted from 1.
        if (in_settings) launcher_player_bindings_reset(m, m->current_player);
        else launcher_player_bindings_default(m, m->current_player + 1);
    };
    if (running) {
        if (ImGui::Button(ui_text("Cancel Auto Map"))) {
            end_auto_map();
            launcher_capture_cancel(m);
            running = false;
        }
        ImGui::SameLine();
        if (ImGui::Button(ui_text("Reset to Defaults"))) reset();
        if (running) {
            // The step has already moved on, so the slot being asked for is one behind it: "Auto
            // Map 1/12" names the slot of step 0.
            const int slot = slot_at(g_auto_map_step - 1);
            if (pad_mode && pad_id != 0 && !m->capture.active && launcher_gamepad_is_idle(pad_id) == 0) {
                ImGui::TextColored(v4(theme.warn), "%s", ui_text("Auto Map - release the controller to continue"));
            } else {
                ImGui::TextColored(v4(theme.accent), "Auto Map %d/%d - press %s%s", g_auto_map_step, total,
                                   slot_name(m, slot), pad_mode ? " on the controller" : "");
            }
        }
        return;
    }
    if (ImGui::Button(ui_text("Auto Map All"))) {
        // Only arms the sequence: the first capture starts on the next frame, or later if another
        // capture is active or the pad is held.
        g_auto_map_step = 0;
        g_auto_map_player = p;
        // An Escape mark left by an earlier capture would otherwise cancel the new sequence on its
        // first frame.
        m->capture_escaped = 0;
    }
    ImGui::SameLine();
    if (ImGui::Button(ui_text("Reset to Defaults"))) reset();
    if (m->capture.active)
        ImGui::TextColored(v4(theme.warn), "%s", ui_text("Listening... (Esc cancels, Backspace unbinds)"));
}

// Draws the table for every profile but the PlayStation's, with a pad button, one key or two keys
// per slot. In the settings mode labels come from the stored settings; otherwise from the label
// arrays of the model.
void draw_generic_grid(LauncherModel* m, const LauncherTheme& theme, int p) {
    const bool in_settings = m->bindings_in_settings != 0;
    const bool pad_table = m->profile != nullptr && m->profile->pad_bindings != 0;
    const int keys = in_settings ? 1 : std::clamp(m->profile != nullptr ? m->profile->binding_columns : 1, 1, 2);
    const bool pad_mode = (in_settings || pad_table) && m->settings.player_source[p] == 2;
    char title[64];
    std::snprintf(title, sizeof title, "%s %d",
                  ui_text(in_settings || pad_table ? "INPUT BINDINGS - PLAYER" : "KEYBOARD BINDINGS - PLAYER"), p + 1);
    ImGui::TextColored(v4(theme.highlight), "%s", title);
    ImGui::Spacing();
    // Must come before the cells, which read the label arrays below.
    launcher_binding_labels_refresh(m);

    const int n = std::clamp(launcher_player_button_count(m, p), 0, 24);
    const float label_w = label_width(m, 0, n, 70);
    const float button_w = keys == 1 ? 160.0f : 118.0f;
    // The button part of a cell plus 16 of spare room: 160 + 16 = 176 for one button, 118 + 6 +
    // 118 + 16 = 258 for two.
    const float cell_w = label_w + (keys == 1 ? 176.0f : 258.0f);
    const GridLayout g = profile_layout(m, n);
    // Without a profile grid, as many columns as fit, from 1 to 4: 1000 pixels and cells of 246
    // give 4, while a window narrower than one cell still gets 1.
    const int columns = g.table != nullptr
                            ? g.columns
                            : std::clamp(static_cast<int>(std::floor(ImGui::GetContentRegionAvail().x / cell_w)), 1, 4);
    const int cells = g.table != nullptr ? g.columns * g.rows : n;
    const LauncherBindingCapture& c = m->capture;
    if (n > 0 && ImGui::BeginTable("binds", columns, ImGuiTableFlags_SizingFixedFit)) {
        for (int col = 0; col < columns; ++col) {
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, cell_w);
        }
        for (int j = 0; j < cells; ++j) {
            // ImGui fills row by row but the table is stored column by column, so the index is
            // turned round: with 3 columns and 4 rows, cell 1 (top row, second column) reads entry
            // 4.
            const int slot =
                g.table != nullptr ? static_cast<int>(g.table[j / g.columns + (j % g.columns) * g.rows]) : j;
            // The label and settings arrays are read with this slot below, so anything outside 0
            // to 23 is passed over before an id is pushed.
            if (slot < 0 || slot >= 24) continue;
            ImGui::TableNextColumn();
            ImGui::PushID(slot);
            slot_label(theme, slot_name(m, slot), label_w);
            if (keys == 1 && pad_mode) {
                ImGui::PushID("pad");
                const bool listening = pad_captured(c) && c.slot == slot;
                char text[48];
                if (listening) std::snprintf(text, sizeof text, "%s", "[ press a button... ]");
                else if (in_settings) gamepad_binding_text(m->settings.pad_binding[p][slot], text, sizeof text);
                else std::snprintf(text, sizeof text, "%s", or_unbound(m->pad_labels[p][slot]));
                if (binding_button(theme, text, listening, button_w)) launcher_capture_button_begin(m, slot);
                ImGui::PopID();
            } else if (keys == 1) {
                const bool listening = key_captured(c) && c.slot == slot;
                const char* text = "[ press a key... ]";
                if (!listening) {
                    if (in_settings) {
                        const std::int32_t code = m->settings.key_binding[p][slot];
                        // Codes outside SDL's scancode range are not looked up. They give an empty
                        // name, as SDL does for a key without one, and both read "(unbound)".
                        const char* name = code >= 1 && code < SDL_NUM_SCANCODES
                                               ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code))
                                               : "";
                        text = or_unbound(name);
                    } else {
                        text = or_unbound(m->key_labels[p][slot]);
                    }
                }
                if (binding_button(theme, text, listening, button_w)) launcher_capture_key_begin(m, slot);
            } else {
                for (int k = 0; k < keys; ++k) {
                    if (k > 0) ImGui::SameLine(0, 6);
                    ImGui::PushID(k);
                    const bool listening = key_captured(c) && c.slot == slot && c.alternate == k;
                    const char* stored = k == 0 ? m->key_labels[p][slot] : m->alt_key_labels[p][slot];
                    // The prompt needs the column to match too, so only the clicked one of the two
                    // buttons lights up.
                    if (binding_button(theme, listening ? "[ press a key... ]" : or_unbound(stored), listening,
                                       button_w))
                        launcher_capture_key_alt_begin(m, slot, k);
                    ImGui::PopID();
                }
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    // Drawn after the table, so a capture it starts shows in its cell from the next frame on.
    draw_auto_map(m, theme, p, pad_mode, n, g);
}

}  // namespace

// Entry point for one frame; does nothing without a model. Only the profile id "psx" gets the
// fixed grids, and a missing profile or id falls to the generic one.
void draw_binding_grids(LauncherModel* m, const LauncherTheme& theme) {
    if (m == nullptr) return;
    const int p = player_of(m);
    const bool psx = m->profile != nullptr && m->profile->id != nullptr && std::strcmp(m->profile->id, "psx") == 0;
    if (!psx) {
        draw_generic_grid(m, theme, p);
        return;
    }
    if (has_pad(m, p)) draw_psx_pad_grid(m, theme, p);
    else draw_psx_key_grid(m, theme, p);
}

}  // namespace corvantel
