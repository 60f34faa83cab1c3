// The controller view: everything about the selected player in a column of
// auto-height sections (input source and deadzone, pak, mouse, motion, the
// binding grids, the light gun, the shortcut bindings). It never stores a
// binding: it starts captures and shows their state.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "launcher/emoji/emoji_text.h"
#include "launcher/input/launcher_input.h"
#include "launcher/media/launcher_media.h"
#include "launcher/platform/launcher_gamepads.h"
#include "launcher/ports/port_dispatch.h"
#include "launcher/ports/snes_pad_map.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/controller_pages.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/settings_pages.h"
#include "mods/launcher_ops/launcher_mod_ops.h"

namespace corvantel {
namespace {

// Builds the controller view anew each frame: draw_controller_config settles which player is
// shown, then draws one bordered child per section that applies. Widgets work on local copies and
// pass changes to launcher functions, so the model stays the one source of what is shown. A few
// things live between frames: the rename popups' text and open flags, the time until which the
// saved notice shows, and the frame the camera section was last drawn. The motion, camera and
// assist controller parts concern player 1, whichever slot the model's pad data holds for the
// others.
constexpr int kSavedN64Pad = 0;
constexpr float kTooltipDelay = 0.5f;

ImVec4 v4(const ThemeColor& c) { return ImVec4(c.r, c.g, c.b, c.a); }
ImU32 u32(const ThemeColor& c) { return ImGui::ColorConvertFloat4ToU32(v4(c)); }

// Without a profile or an id this is false for every name, so the port-specific parts stay hidden.
bool profile_is(const LauncherModel* m, const char* id) {
    return m->profile != nullptr && m->profile->id != nullptr && std::strcmp(m->profile->id, id) == 0;
}

// The rename popups of the SNES, N64 and PSX pads.
struct RenameText {
    // Edited in place by the popup's input field; it holds 63 bytes of name and the terminator.
    char text[64];
    // A request that outlasts the click. The button sets it, draw_rename_popup opens the popup
    // from it, and each way of closing must clear it or the popup opens again on the next frame.
    bool open;
};
RenameText g_rename_pad_text[3];

// Ties the child window to a scope. The destructor closes it on every path, including the early
// return when visible is false, as ImGui requires an end for each begun child.
struct Section {
    explicit Section(const char* id) { visible = begin_child_auto_height(id, ImVec2(0, 0), true); }
    ~Section() { end_child_auto_height(); }
    // A copy would close the same child a second time.
    Section(const Section&) = delete;
    Section& operator=(const Section&) = delete;
    bool visible;
};

// Leaves the cursor on the label's line, so the next widget drawn sits beside it.
void dim_label(const LauncherTheme& theme, const char* text) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(v4(theme.text_dim), "%s", ui_text(text));
    ImGui::SameLine(0, theme.space_md);
}

// Tests the item drawn last, so it has to follow its widget directly.
void delayed_tooltip(const char* text) {
    if (item_hovered_for(kTooltipDelay)) ImGui::SetTooltip("%s", text);
}

// A button at content width - `width` when the cursor is left of it.
bool right_button(const char* label, float width) {
    // Stays on the current line and only ever moves right. With a content edge of 600 and a width
    // of 130 the target is 470: a cursor at 300 jumps there, while one at 500 stays, so the button
    // does not cover what precedes it.
    ImGui::SameLine();
    const float x = ImGui::GetWindowContentRegionMax().x - width;
    if (ImGui::GetCursorPosX() < x) ImGui::SetCursorPosX(x);
    return ImGui::Button(label, ImVec2(width, 0));
}

// Runs every frame, whether or not the popup is showing. It opens the popup on request, draws it,
// and calls rename once when a non-empty name is confirmed.
void draw_rename_popup(RenameText& r, const char* title, const char* prompt, const char* input_id,
                       const std::function<void(const char*)>& rename) {
    // Opening here and not in the button's handler gives OpenPopup the same ID stack as the
    // BeginPopupModal below; the two would otherwise name different popups.
    if (r.open && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    // The pivot of one half centres the popup on the viewport. Appearing applies that once per
    // opening, so the user can still move it.
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Appearing,
                            ImVec2(0.5f, 0.5f));
    bool keep = true;
    if (!ImGui::BeginPopupModal(title, &keep, ImGuiWindowFlags_AlwaysAutoResize)) {
        // The title bar's close box clears keep. The request must go with it, and EndPopup must
        // not be called when the begin returned false.
        if (!keep) r.open = false;
        return;
    }
    if (!keep) {
        r.open = false;
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        return;
    }
    ImGui::TextUnformatted(ui_text(prompt));
    ImGui::SetNextItemWidth(320);
    const bool enter = ImGui::InputText(input_id, r.text, sizeof r.text, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::Spacing();
    if (ImGui::Button(ui_text("Cancel"), ImVec2(120, 0))) {
        r.open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // Taken once after the input field, so that BeginDisabled and EndDisabled see the same answer
    // and stay paired.
    const bool empty = r.text[0] == '\0';
    if (empty) ImGui::BeginDisabled();
    const bool ok = ImGui::Button(ui_text("OK"), ImVec2(120, 0));
    if (empty) ImGui::EndDisabled();
    // Enter in the text field does not pass through the disabled OK button, so the empty name has
    // to be refused here too.
    if ((ok || enter) && !empty) {
        rename(r.text);
        r.open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Starts from the current name, cut to 63 bytes if longer. The popup appears in the same frame,
// since the source section draws the popups after the buttons.
void open_rename(RenameText& r, const char* name) {
    std::snprintf(r.text, sizeof r.text, "%s", name);
    r.open = true;
}

// Offers the buttons the active port has functions for; other ports get none. Players count from 0
// here and from 1 in the profile functions, hence the p + 1 in the calls.
void draw_profile_buttons(LauncherModel* m, int p, bool pad) {
    const char* keep_tip =
        "Store this controller's mapping, name and deadzone so it comes back next time it is selected";
    // Without a chosen gamepad the buttons stay in place but greyed out, and the tooltips are
    // skipped. The matching EndDisabled at the end tests the same flag.
    if (!pad) ImGui::BeginDisabled();
    if (profile_is(m, "snes")) {
        ImGui::SameLine();
        if (ImGui::Button(ui_text("Save Profile"))) launcher_snes_pad_profile_save(m, p + 1);
        if (pad) delayed_tooltip(keep_tip);
        ImGui::SameLine();
        if (ImGui::Button(ui_text("Rename"))) open_rename(g_rename_pad_text[0], m->pad_custom_name[p]);
        if (right_button(ui_text("Delete Profile"), 130)) launcher_snes_pad_profile_delete(m, p + 1);
        if (pad) delayed_tooltip("Forget this controller's saved profile. The mapping in use is not changed.");
    } else if (profile_is(m, "n64")) {
        ImGui::SameLine();
        if (ImGui::Button(ui_text("Save Profile"))) {
            launcher_n64_pad_profile_save(m, p + 1);
            // An end time and not a countdown: a save at 10.0 seconds shows the notice until 12.5,
            // and another save moves the end on.
            g_profile_saved_until[kSavedN64Pad] = ImGui::GetTime() + 2.5;
        }
        if (pad) delayed_tooltip(keep_tip);
        ImGui::SameLine();
        if (ImGui::Button(ui_text("Rename Gamepad"))) open_rename(g_rename_pad_text[1], m->pad_custom_name[p]);
        if (right_button(ui_text("Delete Gamepad"), 130)) launcher_n64_pad_delete(m, p + 1);
        if (pad) delayed_tooltip("Forget this controller's saved mapping, name and deadzone.");
    } else if (profile_is(m, "psx")) {
        ImGui::SameLine();
        if (ImGui::Button(ui_text("Rename Gamepad"))) open_rename(g_rename_pad_text[2], m->pad_custom_name[p]);
        if (right_button(ui_text("Delete Gamepad"), 130)) launcher_psx_pad_delete(m, p + 1);
    }
    if (!pad) ImGui::EndDisabled();
}

void draw_rename_popups(LauncherModel* m, int p) {
    // Drawn for all ports, but its open flag is set only by the SNES button, so it stays closed
    // elsewhere.
    draw_rename_popup(g_rename_pad_text[0], "Rename Controller",
                      "Display name for this controller:", "##snes_rename_pad",
                      [&](const char* t) { launcher_snes_pad_rename(m, p + 1, t); });
    const bool n64 = profile_is(m, "n64");
    // The N64 and PSX popups share a title, and with it a popup ID, so only the one of the current
    // profile is drawn in a frame. The callbacks capture by reference, which holds because they
    // run inside this call.
    draw_rename_popup(g_rename_pad_text[n64 ? 1 : 2], "Rename Gamepad",
                      "Display name for this gamepad:", n64 ? "##n64_rename_pad" : "##rename_pad", [&](const char* t) {
                          if (n64) launcher_n64_pad_rename(m, p + 1, t);
                          else launcher_psx_pad_rename(m, p + 1, t);
                      });
}

void draw_source_section(LauncherModel* m, const LauncherTheme& theme, int p, bool pad) {
    Section s("cfg_src");
    if (!s.visible) return;
    char title[64];
    std::snprintf(title, sizeof title, "%s %d", ui_text("CONTROLLER - PLAYER"), p + 1);
    ImGui::TextColored(v4(theme.highlight), "%s", title);
    ImGui::Spacing();
    dim_label(theme, "Input source");
    ImGui::SetNextItemWidth(200);
    if (ImGui::BeginCombo("##csrc", launcher_player_input_label(m, p))) {
        draw_input_source_items(m, p);
        ImGui::EndCombo();
    }
    draw_profile_buttons(m, p, pad);
    // The time is checked each frame, so the notice goes away without anything having to clear it.
    if (profile_is(m, "n64") && ImGui::GetTime() < g_profile_saved_until[kSavedN64Pad])
        ImGui::TextColored(v4(theme.highlight), "%s", ui_text("Input Profile Saved!"));
    draw_rename_popups(m, p);

    dim_label(theme, "Deadzone");
    ImGui::SetNextItemWidth(240);
    int dz = m->settings.pad_deadzone[p];
    // The slider normally ends at 50, but a stored value above that widens it to 100 so the value
    // can be shown. A stored 30 gives 0 to 50 and a stored 70 gives 0 to 100; once the stored
    // value is 50 or less, the shorter range returns.
    const int top = dz >= 51 ? 100 : 50;
    if (ImGui::SliderInt("##dz", &dz, 0, top, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_player_deadzone_set(m, p, std::clamp(dz, 0, top));
}

void draw_pak_section(LauncherModel* m, const LauncherTheme& theme, int p) {
    Section s("cfg_pak");
    if (!s.visible) return;
    draw_section_header(ui_text("CONTROLLER PAK"));
    // Separates the widget IDs of each player's pak, so state kept by ImGui does not carry over
    // when another player is selected.
    ImGui::PushID(p);
    draw_pak_kind_combo(m, p, ImGui::GetContentRegionAvail().x);
    // Read after the combo has been drawn, so a choice the combo applies at once already selects
    // the body below.
    const std::int32_t kind = launcher_pak_kind(m, p);
    for (const PakKindRow& row : g_pak_kinds) {
        // A kind whose row has no body shows just the combo.
        if (row.kind != kind || row.body == nullptr) continue;
        ImGui::Dummy(ImVec2(0, 8));
        row.body(m, theme, p);
    }
    ImGui::PopID();
}

void draw_mouse_section(LauncherModel* m, const LauncherTheme& theme) {
    Section s("cfg_mouse");
    if (!s.visible) return;
    draw_section_header(ui_text("MOUSE"));
    dim_label(theme, "Sensitivity");
    ImGui::SetNextItemWidth(200);
    float sens = m->settings.mouse_sensitivity;
    if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f")) launcher_mouse_sensitivity_set(m, sens);
    bool invert_x = m->settings.mouse_invert_x != 0;
    if (ImGui::Checkbox(ui_text("Invert X"), &invert_x)) launcher_mouse_invert_x_toggle(m);
    bool invert_y = m->settings.mouse_invert_y != 0;
    if (ImGui::Checkbox(ui_text("Invert Y"), &invert_y)) launcher_mouse_invert_y_toggle(m);
    static constexpr const char* kMouseButtons[3] = {"Left click", "Right click", "Middle click"};
    // Zero when the profile or its button list is missing, which also keeps the preview and the
    // loop below from touching either pointer.
    const int count = m->profile != nullptr && m->profile->buttons != nullptr ? m->profile->button_count : 0;
    for (int i = 0; i < 3; ++i) {
        ImGui::PushID(i);
        dim_label(theme, kMouseButtons[i]);
        ImGui::SetNextItemWidth(200);
        const std::int32_t chosen = m->settings.mouse_buttons[i];
        // A stored index outside the list, such as 14 with 12 buttons, previews as "None".
        const char* preview = chosen >= 0 && chosen < count ? m->profile->buttons[chosen].name : "None";
        if (ImGui::BeginCombo("##mbtn", ui_text(preview))) {
            // -1 stands for no pad button on this mouse button.
            if (ImGui::Selectable(ui_text("None"), chosen < 0)) launcher_mouse_button_set(m, i, -1);
            for (int j = 0; j < count; ++j) {
                // The inner index joins the mouse button's own ID, so the same pad button name can
                // appear in all three combos.
                ImGui::PushID(j);
                if (ImGui::Selectable(ui_text(m->profile->buttons[j].name), chosen == j))
                    launcher_mouse_button_set(m, i, j);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        ImGui::PopID();
    }
}

// Finds player 1's pad in the connected list, or returns null if the source is not a gamepad or
// nothing matches. The result points into the shared list and is not a copy, so it is meant for
// use within the current frame.
const LauncherGamepadInfo* player1_pad(const LauncherModel* m) {
    if (m->settings.player_source[0] != 2) return nullptr;
    const std::int32_t id = m->pad_instance_id[0];
    const char* guid = m->settings.pad_device_name[0];
    // The clamp makes a negative count an empty list and stops a large one at eight entries.
    const int n = std::clamp(g_launcher_gamepad_count, 0, 8);
    for (int i = 0; i < n; ++i) {
        const LauncherGamepadInfo& pad = g_launcher_gamepads[i];
        const bool same_guid = guid[0] != '\0' && pad.guid[0] != '\0' && std::strcmp(pad.guid, guid) == 0;
        // Without an instance id only the GUID can match. With one, either will do, so a pad that
        // came back under a new instance id is still found by its GUID.
        if (id != 0 ? (pad.instance_id == id || same_guid) : same_guid) return &pad;
    }
    return nullptr;
}

void draw_motion_section(LauncherModel* m, const LauncherTheme& theme) {
    Section s("cfg_motion");
    if (!s.visible) return;
    draw_section_header(ui_text("MOTION"));
    dim_label(theme, "Gyro sensitivity");
    ImGui::SetNextItemWidth(200);
    float gyro = m->settings.gyro_sensitivity;
    if (ImGui::SliderFloat("##gyrosens", &gyro, 0.25f, 4.0f, "%.2fx")) launcher_gyro_sensitivity_set(m, gyro);
    ImGui::Spacing();
    const LauncherGamepadInfo* pad = player1_pad(m);
    const bool sensor = pad != nullptr && pad->gyro_present != 0;
    const char* message = pad == nullptr ? "No gyro controller detected"
                                         : (sensor ? pad->name : "Selected controller has no gyro sensor");
    // Without a sensor the reading is a plain zero, so the meter below still draws and rests at
    // its centre.
    const float reading = sensor ? pad->gyro_z : 0.0f;
    // At sensitivity 1, a turn of 2 rad/s gives -256, and the limit of 1536 is reached at 12
    // rad/s. The sign is flipped, so a positive reading moves the marker left.
    const float output = std::clamp(reading * -128.0f * m->settings.gyro_sensitivity, -1536.0f, 1536.0f);
    // A NaN reading passes through the clamp, as its comparisons are false; the test sends it to
    // the centre before it becomes a coordinate.
    const float z = std::isfinite(output) ? output / 1536.0f : 0.0f;
    ImGui::TextUnformatted(message);
    const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f);
    // Reserves the meter's space in the layout and provides its rectangle. The width is kept at 1
    // or more because ImGui asserts on a zero size here.
    ImGui::InvisibleButton("##gyro_meter", ImVec2(std::max(w, 1.0f), 26));
    const ImVec2 a = ImGui::GetItemRectMin();
    const ImVec2 b = ImGui::GetItemRectMax();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(a, b, u32(theme.frame), theme.frame_rounding);
    dl->AddRect(a, b, u32(theme.border), theme.frame_rounding, 0, 1);
    const float cx = (a.x + b.x) / 2;
    const float width = b.x - a.x;
    // Five ticks, a fifth of the width apart: at a width of 360 they stand at -144, -72, 0, 72 and
    // 144 from the centre.
    for (int i = -2; i <= 2; ++i) {
        const float x = cx + static_cast<float>(i) * width * 0.2f;
        dl->AddLine(ImVec2(x, a.y + 7), ImVec2(x, b.y - 7), u32(i == 0 ? theme.text_dim : theme.border),
                    i == 0 ? 2.0f : 1.0f);
    }
    // z runs from -1 to 1, so half the width is full scale. An output of -256 gives z of -1/6,
    // which puts the marker 30 left of centre at a width of 360.
    const float marker = cx + width * z / 2;
    if (z != 0) {
        // The bar grows to either side of the centre, so min and max put its corners in left to
        // right order.
        dl->AddRectFilled(ImVec2(std::min(cx, marker), a.y + 9), ImVec2(std::max(cx, marker), b.y - 9),
                          u32(theme.accent), 3);
    }
    // Drawn even at rest, where its colour tells a live sensor from a missing one.
    dl->AddLine(ImVec2(marker, a.y + 3), ImVec2(marker, b.y - 3), u32(sensor ? theme.ok : theme.warn), 3);
    ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", static_cast<double>(output), static_cast<double>(reading));
    ImGui::PushTextWrapPos(0);
    ImGui::TextColored(v4(theme.text_dim), "%s",
                       ui_text("A compatible controller motion sensor is used automatically. Mouse drag remains "
                               "available as a fallback."));
    ImGui::PopTextWrapPos();
}

void draw_zapper_section(LauncherModel* m, const LauncherTheme& theme) {
    Section s("cfg_zapper");
    if (!s.visible) return;
    ImGui::TextColored(v4(theme.accent), "%s", ui_text("ZAPPER (LIGHT GUN)"));
    ImGui::Spacing();
    ImGui::TextColored(v4(theme.text_dim), "%s", ui_text("The mouse is the Zapper: move to aim, left-click to fire."));
    ImGui::Dummy(ImVec2(0, 4));
    // Both switches show the model's current values and not the stored settings; the toggles
    // receive just the model.
    bool mouse = m->zapper_mouse_now != 0;
    if (ImGui::Checkbox(ui_text("Mouse acts as the Zapper"), &mouse)) launcher_zapper_mouse_toggle(m);
    bool crosshair = m->zapper_crosshair_now != 0;
    if (ImGui::Checkbox(ui_text("Show crosshair (hides the OS cursor)"), &crosshair))
        launcher_zapper_crosshair_toggle(m);
}

// Edits the same slots and settings as the table of the assist tools page, so a binding changed in
// one shows in the other. The columns stretch with the window here.
void draw_assist_section(LauncherModel* m, const LauncherTheme& theme) {
    Section s("cfg_assist_binds");
    if (!s.visible) return;
    const bool global = m->assist_offered != 0;
    ImGui::TextColored(v4(theme.highlight), "%s", ui_text(global ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
    ImGui::SameLine();
    ImGui::TextColored(v4(theme.text_dim), "%s",
                       ui_text(global ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
    // Always asks about player 1, even while another player is shown, because these shortcuts are
    // not kept per player.
    const bool pad = player1_pad_ready(m);
    const LauncherBindingCapture& c = m->capture;
    // At most eight rows are drawn, whatever count the port gives.
    const int slots = std::min(m->assist_slot_count, 8);
    if (ImGui::BeginTable("controller_assist_binds", pad ? 3 : 2,
                          ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn(ui_text("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
        ImGui::TableSetupColumn(ui_text("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        if (pad) ImGui::TableSetupColumn(ui_text("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int i = 0; i < slots; ++i) {
            ImGui::TableNextRow();
            ImGui::PushID(i);
            ImGui::TableNextColumn();
            const char* name = m->assist_control_names != nullptr ? m->assist_control_names[i] : nullptr;
            ImGui::TextUnformatted(ui_text(name));
            ImGui::TableNextColumn();
            ImGui::PushID("key");
            // The key and pad prompts test the same capture but opposite devices, so a slot never
            // shows both at once.
            const bool key_listening = c.active && c.assist && !c.gamepad && c.slot == i;
            const std::int32_t key = m->settings.assist_key_binding[i];
            const char* key_name =
                key >= 1 && key < SDL_NUM_SCANCODES ? SDL_GetScancodeName(static_cast<SDL_Scancode>(key)) : "";
            // A code out of range and a scancode without a name both read as "(unbound)". The
            // width of -1 stretches the button to the column's right edge.
            if (ImGui::Button(key_listening ? "[ key... ]" : (key_name[0] != '\0' ? key_name : "(unbound)"),
                              ImVec2(-1, 0)))
                launcher_capture_assist_begin(m, i, 0);
            ImGui::PopID();
            if (pad) {
                ImGui::TableNextColumn();
                ImGui::PushID("pad");
                const bool pad_listening = c.active && c.assist && c.gamepad && c.slot == i;
                char text[112];
                const std::int32_t code = m->settings.assist_pad_binding[i];
                char binding[96];
                gamepad_binding_text(code, binding, sizeof binding);
                // The prompt comes before the binding, so an old binding is hidden while its slot
                // listens. On PSX, codes 1 to 999 get the Select prefix; 0 and codes from 1000 up
                // are shown plain.
                if (pad_listening) std::snprintf(text, sizeof text, "%s", "[ button... ]");
                else if (profile_is(m, "psx") && code >= 1 && code <= 999)
                    std::snprintf(text, sizeof text, "select + %s", binding);
                else std::snprintf(text, sizeof text, "%s", binding);
                if (ImGui::Button(text, ImVec2(-1, 0))) launcher_capture_assist_begin(m, i, 1);
                ImGui::PopID();
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (pad) {
        draw_assist_shortcut_hint(m, theme);
    } else {
        ImGui::TextColored(v4(theme.text_dim), "%s",
                           ui_text(m->settings.player_source[0] == 2
                                       ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                       : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
    }
    if (c.active && c.assist)
        ImGui::TextColored(v4(theme.warn), "%s", ui_text("Listening... (Esc cancels, Backspace unbinds)"));
}

struct CameraAction {
    const char* name;
    // Display text for the third column only; nothing here binds or reads a controller input
    // through it.
    const char* pad_default;
};
// The position in this table is the slot number: it indexes camera_key_labels and goes to the key
// capture. Reordering the rows alone would put names beside the wrong keys.
constexpr CameraAction kCameraActions[12] = {
    {"Look up", "Right stick up"},
    {"Look down", "Right stick down"},
    {"Look left", "Right stick left"},
    {"Look right", "Right stick right"},
    {"Roll left", "-"},
    {"Roll right", "-"},
    {"Zoom in", "-"},
    {"Zoom out", "-"},
    {"Sprites smaller", "-"},
    {"Sprites larger", "-"},
    {"Reset view", "-"},
    {"Toggle Voxel 3D", "-"},
};

// An enabled feature of the mod table that adds live camera input.
bool camera_mod_enabled(const LauncherModel* m) {
    const LauncherModOps* ops = m->mod_ops;
    // The table and both functions are optional. Lacking any of them means no camera mod, and so
    // no camera section.
    if (ops == nullptr || ops->feature_count == nullptr || ops->get_feature == nullptr) return false;
    const std::int32_t n = ops->feature_count(ops->user_data);
    for (std::int32_t i = 0; i < n; ++i) {
        QuenloLauncherCModFeature f;
        // Cleared for each feature, so a field that the callback does not fill reads as off and
        // not as the previous feature's value.
        std::memset(&f, 0, sizeof f);
        // A zero result means the feature could not be read; the scan goes on with the next one.
        if (ops->get_feature(ops->user_data, i, &f) == 0) continue;
        if (f.enabled != 0 && f.camera != 0) return true;
    }
    return false;
}

void draw_camera_section(LauncherModel* m, const LauncherTheme& theme) {
    Section s("cfg_camera");
    if (!s.visible) return;
    // The key names come from the binding file when the section appears,
    // not every frame; stores and the reset update them themselves.
    static int s_last_frame = -2;
    const int frame = ImGui::GetFrameCount();
    // Drawn at frame 100 and next at 101, this loads nothing; after a gap, say at 150, it loads
    // again. The second test covers two draws in one frame, and the starting value of -2 makes the
    // first draw load.
    if (frame != s_last_frame + 1 && frame != s_last_frame) launcher_camera_key_names_load(m);
    // Not reached while the section is clipped, so scrolling it back into view also reloads the
    // names.
    s_last_frame = frame;
    draw_section_header(ui_text("3D CAMERA"));
    ImGui::TextColored(v4(theme.text_dim), "%s",
                       ui_text("Active while the enabled Voxel mod is running. Right-stick look is the gamepad "
                               "default; keyboard actions use the numpad."));
    ImGui::Spacing();
    const LauncherBindingCapture& c = m->capture;
    if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
        ImGui::TableSetupColumn(ui_text("Action"), ImGuiTableColumnFlags_WidthStretch, 1.2f);
        ImGui::TableSetupColumn(ui_text("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn(ui_text("Gamepad default"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        for (int j = 0; j < 12; ++j) {
            ImGui::TableNextRow();
            ImGui::PushID(j);
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(ui_text(kCameraActions[j].name));
            ImGui::TableNextColumn();
            // Camera captures have a flag and slot of their own, apart from the active and assist
            // fields that the shortcut table checks.
            const bool listening = c.camera && c.camera_slot == j;
            bool pressed = false;
            if (listening) {
                ImGui::PushStyleColor(ImGuiCol_Button, v4(theme.accent));
                ImGui::PushStyleColor(ImGuiCol_Text, v4(theme.accent_text));
                // The result is kept so that both pushed colours are popped before the click is
                // handled.
                pressed = ImGui::Button(ui_text("[ press a key... ]"), ImVec2(-1, 0));
                ImGui::PopStyleColor(2);
            } else {
                const char* label = m->camera_key_labels[j];
                pressed = ImGui::Button(label[0] != '\0' ? label : ui_text("(unbound)"), ImVec2(-1, 0));
            }
            // Also runs for the row that is already listening, where a click begins its capture
            // again.
            if (pressed) launcher_capture_camera_key_begin(m, j);
            ImGui::TableNextColumn();
            ImGui::TextColored(v4(theme.text_dim), "%s", ui_text(kCameraActions[j].pad_default));
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    if (ImGui::Button(ui_text("Reset Camera Bindings"))) launcher_camera_bindings_reset(m);
    if (c.camera) ImGui::TextColored(v4(theme.warn), "%s", ui_text("Listening... (Esc cancels, Backspace unbinds)"));
}

}  // namespace

// The order of the calls is the order on the page. Each section is its own child, and the tests
// here decide whether it is begun at all.
void draw_controller_config(LauncherModel* m, const LauncherTheme& theme) {
    if (m == nullptr) return;
    // The index is used on per-player arrays all through this view, so it is held to 0 to 7 before
    // anything reads it.
    const int p = std::clamp(m->current_player, 0, 7);
    // True for a chosen gamepad with a stored device, connected or not, so a profile can be
    // managed while the pad is unplugged. player1_pad_ready asks a separate question for the
    // shortcuts.
    const bool pad = m->settings.player_source[p] == 2 && m->settings.pad_device_name[p][0] != '\0';
    // Checked every frame, but the names are requested only while this player's is still empty. It
    // comes before the source section, whose Rename button starts from that name.
    if (profile_is(m, "psx") && pad && m->pad_custom_name[p][0] == '\0') launcher_psx_pad_names_load(m);

    draw_source_section(m, theme, p, pad);
    // Only players below the port's pak slot count get a pak section: with a count of 4, these are
    // indexes 0 to 3.
    if (p < launcher_pak_slot_count(m)) draw_pak_section(m, theme, p);
    // Source 1 is the one that goes with the mouse settings; they disappear when the player
    // changes to a gamepad.
    if (m->keyboard_mouse_offered != 0 && m->settings.player_source[p] == 1) draw_mouse_section(m, theme);
    if (m->gyro_offered != 0 && p == 0) draw_motion_section(m, theme);
    if (p == 0 && camera_mod_enabled(m)) draw_camera_section(m, theme);
    // Hidden bindings also drop the light gun and shortcut sections below, while the sections
    // above stay.
    if (m->bindings_hidden != 0) return;
    {
        // The inner block ends this child before the next section begins. Without it the light gun
        // and shortcut sections would be nested inside the grids' child.
        Section s("cfg_binds");
        if (s.visible) draw_binding_grids(m, theme);
    }
    if (m->zapper_offered != 0) draw_zapper_section(m, theme);
    // Both the count and the names are needed, since the table labels each row from the names
    // array.
    if (m->assist_slot_count > 0 && m->assist_control_names != nullptr) draw_assist_section(m, theme);
}

void controller_config_entry(LauncherModel* model, const LauncherTheme& theme) { draw_controller_config(model, theme); }

}  // namespace corvantel
