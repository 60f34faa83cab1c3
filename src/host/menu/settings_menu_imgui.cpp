// The settings menu as one Dear ImGui window over the game picture: the
// section list, the rows of the current section, control hints, the toast,
// "Resume", and the notification box. Written against ImGui 1.86 (child
// windows take a border flag; the overlap flag is AllowItemOverlap; keys go
// through GetKeyIndex).
#include "host/menu/settings_menu_imgui.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/menu/settings_menu.h"

namespace corvantel {
namespace {

struct Theme {
    ImVec4 window, pane, border, text, muted, accent, header, header_hovered, header_active, button;
};

// Other consoles share the "gba" theme until they get their own.
const Theme kGbaTheme{{0.047f, 0.043f, 0.090f, 1.0f}, {0.094f, 0.086f, 0.165f, 1.0f}, {0.204f, 0.188f, 0.325f, 1.0f},
                      {0.922f, 0.918f, 0.957f, 1.0f}, {0.525f, 0.510f, 0.647f, 1.0f}, {0.463f, 0.427f, 0.945f, 1.0f},
                      {0.161f, 0.149f, 0.271f, 1.0f}, {0.145f, 0.133f, 0.247f, 1.0f}, {0.325f, 0.290f, 0.741f, 1.0f},
                      {0.118f, 0.110f, 0.200f, 1.0f}};

// Lengths at a metric scale of 1. kRowHeight is also the divisor that turns a wanted row height
// into the scale of a compact layout.
constexpr float kItemSpacing = 8.0f, kLabelInset = 16.0f, kPadding = 24.0f, kRounding = 6.0f, kWindowRounding = 14.0f,
                kRowHeight = 44.0f;

// Replaces the alpha instead of multiplying it, so a caller that wants to keep the colour's own
// alpha has to work it in.
ImVec4 with_alpha(ImVec4 c, float a) { return {c.x, c.y, c.z, a}; }

// The lengths in the last group are unscaled, and code that uses them in a compact layout
// multiplies them by k. The tight flag is set with k at 1.
struct Layout {
    bool compact;
    float k;  // metric scale
    float m;  // the display's smaller side
    // A window too small for the normal metrics (a 1x or 2x game window):
    // thin margins and padding, short rows without their help line.
    bool tight;
    float margin, padding, spacing, inset, row;
};

// The initialiser is positional and must follow the field order of Layout. Bit 0 of the flags asks
// for the compact layout, which rules out the tight one whatever the display size.
Layout layout_of(const SettingsMenu& menu, ImVec2 display) {
    Layout l{(menu.flags & 1u) != 0,
             1.0f,
             std::min(display.x, display.y),
             false,
             24.0f,
             kPadding,
             kItemSpacing,
             kLabelInset,
             kRowHeight};
    if (l.compact) {
        // A row should take 8.5% of the smaller side, held between 92 and 124 pixels. A side of
        // 1200 gives 102, so k is 102 / 44, about 2.32, and the other metrics grow along with the
        // rows.
        l.k = std::min(124.0f, std::max(92.0f, 0.085f * l.m)) / kRowHeight;
    } else if (display.x < 600.0f || display.y < 400.0f) {
        // The scale stays 1 and the metrics themselves shrink. The row height comes from the
        // current font, so a line of text fits with 4 pixels above and below it.
        l.tight = true;
        l.margin = 4.0f;
        l.padding = 6.0f;
        l.spacing = 4.0f;
        l.inset = 6.0f;
        l.row = ImGui::GetTextLineHeight() + 8.0f;
    }
    return l;
}

// The longest head of `text` that fits `width` pixels, ended by "..." when
// cut; empty when not even that fits.
std::string fitted(const char* text, float width) {
    if (text == nullptr) return {};
    if (ImGui::CalcTextSize(text).x <= width) return text;
    const float dots = ImGui::CalcTextSize("...").x;
    // Bytes come off the end until the rest and the dots fit, with a new measurement after each
    // one because glyph widths differ. Spaces left at the end go as well, so a cut after "Save "
    // reads "Save...".
    std::string head(text);
    while (!head.empty() && ImGui::CalcTextSize(head.c_str()).x + dots > width) head.pop_back();
    while (!head.empty() && head.back() == ' ') head.pop_back();
    return head.empty() ? std::string() : head + "...";
}

// Keyboard steps move the selection off the visible rows; the list follows
// them, while the mouse wheel still scrolls freely between steps.
struct Followed {
    // The start values match no real menu, so the first comparison counts as a move and the list
    // scrolls to its selection.
    const SettingsMenu* menu = nullptr;
    std::uint64_t section = ~std::uint64_t{0}, row = ~std::uint64_t{0};
    std::int32_t focus = -1;
};
// One record serves all menus. Drawing a different menu therefore counts as a move.
Followed g_followed;

// Compares and stores in one go, so it has to be called once per frame: a second call would report
// no move. draw_window calls it before the rows are drawn, and a selection changed by those rows
// shows up in the next frame's call.
bool selection_moved(const SettingsMenu& menu) {
    const bool moved = g_followed.menu != &menu || g_followed.section != menu.current_section ||
                       g_followed.row != menu.selected || g_followed.focus != menu.focus;
    g_followed = {&menu, menu.current_section, menu.selected, menu.focus};
    return moved;
}

// Shows another section's rows without moving the focus.
void show_section(SettingsMenu& menu, std::uint64_t index) {
    // Hovering calls this every frame, so the section already shown must return early; otherwise
    // it would be selected afresh each time.
    if (index == menu.current_section) return;
    const std::int32_t focus = menu.focus;
    settings_menu_select_section(&menu, index);
    menu.focus = focus;
}

// The row is an index into the current entry list, groups included, as settings_menu_entry counts
// it. A focus of 1 means the items, as opposed to the section list.
void select_row(SettingsMenu& menu, std::uint64_t row) {
    menu.focus = 1;
    menu.selected = row;
}

// Hovering selects a row only when the pointer moved: a pointer resting over
// the menu would otherwise pull the focus back to the items every frame and
// Back could never reach the sections or close the menu.
bool hovered_by_moving_pointer() {
    // ImGui answers for the item submitted last, so this has to come directly after the row's
    // Selectable and before anything else is added.
    const ImVec2 d = ImGui::GetIO().MouseDelta;
    return ImGui::IsItemHovered() && (d.x != 0.0f || d.y != 0.0f);
}

// Builds the display text for a row of any kind; item_row shortens it to the room it has.
// settings_menu_imgui_value_text returns the same text to callers outside this namespace.
std::string value_text(const SettingsMenu& menu, const SettingsItem& item) {
    if (item.kind == kSettingsAction) return "OPEN";
    if (item.kind == kSettingsText) {
        // Zeroed so that a failed read and an empty text can share the "(not set)" answer below.
        char text[128] = {};
        if (!settings_menu_get_text(&menu, &item, text, sizeof text) || text[0] == '\0') return "(not set)";
        return text;
    }
    std::int32_t value = 0;
    if (!settings_menu_get_value(&menu, &item, &value)) return "Unavailable";
    if (item.kind == kSettingsToggle) return value != 0 ? "On" : "Off";
    // A choice without an options array falls through to the plain number at the end, while one
    // with options reports "Unavailable" for a value that none of them stands for.
    if (item.kind == kSettingsChoice && item.options != nullptr) {
        if (value < item.min) return "Unavailable";
        for (std::uint64_t i = 0; i < item.option_count; ++i) {
            // With a value list the options may stand for arbitrary numbers; without one they
            // count up from min, so min = 1 makes the first option 1 and the second 2.
            const std::int64_t v =
                item.option_values != nullptr ? item.option_values[i] : static_cast<std::int64_t>(item.min) + i;
            if (v == value) return item.options[i] != nullptr ? item.options[i] : "Unavailable";
        }
        return "Unavailable";
    }
    char text[32];
    // This setting is stored in hundredths and shown as a factor: 150 becomes "1.50x".
    if (item.key != nullptr && std::strcmp(item.key, "input.gyro_sensitivity") == 0)
        std::snprintf(text, sizeof text, "%.2fx", value / 100.0);
    else std::snprintf(text, sizeof text, "%d", value);
    return text;
}

// The editor of a text row gets the keyboard once when it appears.
struct EditFocus {
    // Remembers which menu and row have already been given the keyboard. A null menu means that
    // the next editor to appear will ask for it.
    const SettingsMenu* menu = nullptr;
    std::uint64_t row = 0;
};
EditFocus g_edit_focus;

// With two panes a click and a hover do the same: they change which rows the other pane shows and
// leave the focus alone. In a single pane a click goes through settings_menu_select_section
// without restoring the focus, while a hover merely changes the current section.
void section_rows(SettingsMenu& menu, const Layout& l, bool two_panes) {
    for (std::uint64_t i = 0; i < menu.section_count; ++i) {
        // ImGui derives an item's identity from its label, so the index keeps two sections of the
        // same name apart.
        ImGui::PushID(static_cast<int>(i));
        const bool clicked =
            ImGui::Selectable(menu.sections[i], i == menu.current_section, 0, ImVec2(0.0f, l.row * l.k));
        const bool hovered = ImGui::IsItemHovered();
        if (two_panes) {
            if (clicked || hovered) show_section(menu, i);
        } else if (clicked) {
            settings_menu_select_section(&menu, i);
        } else if (hovered) {
            show_section(menu, i);
        }
        ImGui::PopID();
    }
}

// A full-width Selectable takes the clicks and the highlight, the text is painted over it through
// the draw list, and a text field or the two buttons are then placed on top. Those extra widgets
// move the cursor, so it is put back afterwards for the next row to start in the right place.
void item_row(SettingsMenu& menu, const Layout& l, const Theme& theme, std::uint64_t row, const SettingsItem& item,
              bool follow) {
    const float k = l.k;
    const bool enabled = settings_menu_item_enabled(&menu, &item);
    const bool selected = menu.focus == 1 && menu.selected == row;
    // The tight layout has no room for the help line, so the row also stays at its plain height
    // there. A normal row with help is 44 + 8 = 52 high.
    const bool has_help = item.help != nullptr && item.help[0] != '\0' && !l.tight;
    const float t = l.row * k + (has_help ? kItemSpacing * k : 0.0f);
    const float inset = l.inset * k;
    const std::string value = value_text(menu, item);
    // The state is read once and reused at the end of the function. A click in between may change
    // whether the item is enabled, and BeginDisabled and EndDisabled must still pair up.
    if (!enabled) ImGui::BeginDisabled();
    // Rows of these kinds carry widgets on top of the Selectable. Without the overlap flag the
    // Selectable would keep the mouse and the widgets would miss their clicks.
    const bool overlap = item.kind == kSettingsRange || item.kind == kSettingsText;
    if (ImGui::Selectable("##setting", selected, overlap ? ImGuiSelectableFlags_AllowItemOverlap : 0,
                          ImVec2(0.0f, t))) {
        select_row(menu, row);
        // Clicking a range row just selects it, because a step there needs a direction, which the
        // "-" and "+" buttons give.
        if (item.kind != kSettingsRange) settings_menu_activate(&menu, 1, true, false);
    } else if (hovered_by_moving_pointer()) {
        select_row(menu, row);
    }
    // The rectangle and the cursor are taken now, while the Selectable is still the last item;
    // each widget added later would change both.
    const ImVec2 lo = ImGui::GetItemRectMin(), hi = ImGui::GetItemRectMax();
    const ImVec2 after = ImGui::GetCursorScreenPos();
    const bool compact = l.compact;
    const float field_h = std::max(ImGui::GetFrameHeight(), compact ? 0.72f * t : 0.0f);
    const float button_w = compact ? std::max(76.0f, 0.9f * t) : (l.tight ? 20.0f : 38.0f);
    const float gap = compact ? 12.0f : (l.tight ? 4.0f : 6.0f);
    // The row's right edge as the pane shows it: the selectable reaches
    // into the spacing beyond it.
    const float right = std::min(hi.x, ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x);

    // Measured, so nothing overlaps at any window size: the value (at most
    // half the row) right-aligned before the "-" and "+" buttons, the label
    // and help clipped with "..." before the value.
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const float text_left = lo.x + inset;
    float value_right = right - inset;
    // From the right come a spacing, two buttons with a gap between them, and another spacing. In
    // the normal layout with right at 500 the value ends at 500 - 8 - 76 - 6 - 8 = 402; "-" starts
    // at 410 and "+" at 454.
    if (item.kind == kSettingsRange) value_right = right - l.spacing * k - 2.0f * button_w - gap - l.spacing * k;
    const bool editing = selected && menu.editing && item.kind == kSettingsText;
    const std::string shown_value = fitted(value.c_str(), std::max(0.0f, 0.5f * (value_right - text_left)));
    const float value_w = ImGui::CalcTextSize(shown_value.c_str()).x;
    // While editing this is the left edge of the input field and not of the value text: up to 200
    // pixels or half the row, or 42% of it between 240 and 520 in the compact layout. The label is
    // then clipped before the field in the same way as before a value.
    const float value_left = editing ? right - inset -
                                           (compact ? std::clamp(0.42f * (hi.x - lo.x), 240.0f, 520.0f)
                                                    : std::min(200.0f, 0.5f * (right - lo.x)))
                                     : value_right - value_w;
    // Can reach zero on a narrow row, and fitted then returns an empty string, so label and help
    // disappear instead of running under the value.
    const float text_room = std::max(0.0f, value_left - l.spacing * k - text_left);
    // A tight row has a single line and centres it. Otherwise the label sits near the top, which
    // leaves the space below it for the help.
    const float label_y = l.tight ? lo.y + (t - ImGui::GetTextLineHeight()) * 0.5f : lo.y + kItemSpacing * k;
    const ImVec4 label_colour = enabled ? theme.text : with_alpha(theme.muted, theme.muted.w * 0.65f);
    draw->AddText(ImVec2(text_left, label_y), ImGui::GetColorU32(label_colour), fitted(item.label, text_room).c_str());
    if (!editing)
        draw->AddText(ImVec2(value_left, lo.y + (t - ImGui::GetTextLineHeight()) * 0.5f),
                      ImGui::GetColorU32(selected && enabled ? theme.accent : theme.muted), shown_value.c_str());
    if (has_help)
        draw->AddText(ImVec2(text_left, lo.y + kItemSpacing * k + ImGui::GetTextLineHeight() + 2.0f),
                      ImGui::GetColorU32(theme.muted), fitted(item.help, text_room).c_str());

    if (editing) {
        const float w = right - inset - value_left;
        ImGui::SetCursorScreenPos(ImVec2(value_left, lo.y + (t - field_h) * 0.5f));
        ImGui::SetNextItemWidth(w);
        // Asked once per edit. Doing it every frame would keep pulling the keyboard back, and the
        // field could not be left by clicking elsewhere.
        if (g_edit_focus.menu != &menu || g_edit_focus.row != row) {
            ImGui::SetKeyboardFocusHere();
            g_edit_focus = {&menu, row};
        }
        // An input field's height is the font size plus twice this padding, so the padding is
        // raised until the field is field_h high: 73 with a font size of 37 needs 18 above and
        // below.
        const float pad = std::max(ImGui::GetStyle().FramePadding.y, (field_h - ImGui::GetFontSize()) * 0.5f);
        ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(ImGui::GetStyle().FramePadding.x, pad));
        // The field edits the menu's own buffer in place and returns true on Enter, not on each
        // change.
        const bool enter = ImGui::InputText("##edit", menu.edit_buffer, sizeof menu.edit_buffer,
                                            ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_AutoSelectAll);
        ImGui::PopStyleVar();
        // Enter commits the buffer. Escape or losing the field ends the edit without a commit, so
        // the setting keeps its value.
        if (enter) {
            settings_menu_commit_text(&menu, &item, menu.edit_buffer);
            menu.editing = 0;
        } else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape)) || ImGui::IsItemDeactivated()) {
            menu.editing = 0;
        }
        // Forgetting the row here lets a later edit of the same row ask for the keyboard again.
        if (!menu.editing) g_edit_focus = {};
        ImGui::SetCursorScreenPos(after);
    } else if (enabled && item.kind == kSettingsRange) {
        const float y = lo.y + (t - field_h) * 0.5f;
        // Must agree with the room left out of value_right above, or the buttons would cover the
        // value.
        const float plus_x = right - l.spacing * k - button_w;
        ImGui::SetCursorScreenPos(ImVec2(plus_x - gap - button_w, y));
        if (ImGui::Button("-", ImVec2(button_w, field_h))) {
            // settings_menu_activate is not told which row to change, so the row is selected
            // before the step is applied.
            select_row(menu, row);
            settings_menu_activate(&menu, -1, true, false);
        }
        ImGui::SetCursorScreenPos(ImVec2(plus_x, y));
        if (ImGui::Button("+", ImVec2(button_w, field_h))) {
            select_row(menu, row);
            settings_menu_activate(&menu, 1, true, false);
        }
        ImGui::SetCursorScreenPos(after);
    }
    if (!enabled) ImGui::EndDisabled();
    if (selected && follow) ImGui::SetScrollHereY(0.5f);
}

// Walks the entries of the current section or group. An entry without an item is a group: it gets
// its name and an arrow, and a click enters it.
void item_rows(SettingsMenu& menu, const Layout& l, const Theme& theme, bool follow) {
    const std::uint64_t count = settings_menu_entry_count(&menu);
    for (std::uint64_t row = 0; row < count; ++row) {
        char name[kSettingsPathMax + 2] = {};
        const SettingsItem* item = settings_menu_entry(&menu, row, name, sizeof name);
        ImGui::PushID(static_cast<int>(row));
        if (item == nullptr) {
            // A name fills at most kSettingsPathMax + 1 characters, and the two spaces, the arrow
            // and the terminator need four more, so the label fits.
            char label[kSettingsPathMax + 8];
            std::snprintf(label, sizeof label, "%s  >", name);
            const bool selected = menu.focus == 1 && menu.selected == row;
            if (ImGui::Selectable(label, selected, 0, ImVec2(0.0f, l.row * l.k))) {
                select_row(menu, row);
                // Entering a group replaces the entry list, so the count and the row numbers of
                // this loop no longer apply. The loop stops here, after popping the ID it pushed,
                // and the group's rows appear with the next frame.
                settings_menu_enter_group(&menu, row);
                ImGui::PopID();
                return;
            }
            if (hovered_by_moving_pointer()) select_row(menu, row);
            if (selected && follow) ImGui::SetScrollHereY(0.5f);
        } else {
            item_row(menu, l, theme, row, *item, follow);
        }
        ImGui::PopID();
    }
}

// The text goes through "%s" because TextColored takes a format string, and a percent sign in a
// name would otherwise be read as a conversion.
void breadcrumb(const SettingsMenu& menu, const Theme& theme) {
    char text[kSettingsPathMax + 64] = {};
    settings_menu_breadcrumb(&menu, text, sizeof text);
    ImGui::TextColored(theme.accent, "%s", fitted(text, ImGui::GetContentRegionAvail().x).c_str());
}

// Works in a fixed order: choose layout and size, push the style, draw title, body and footer,
// then pop the style. The body has to leave room for the footer in advance, so its height is
// worked out from what the footer will need.
void draw_window(SettingsMenu& menu, const Theme& theme) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (display.x <= 0.0f || display.y <= 0.0f) return;
    const Layout l = layout_of(menu, display);
    const float k = l.k;
    ImVec2 size;
    if (l.compact) {
        const float margin = std::max(20.0f, 0.025f * l.m);
        size = ImVec2(display.x - 2.0f * margin, display.y - 2.0f * margin);
    } else {
        // Capped at 780 by 680 and smaller on a small display. Two panes need a window width of
        // 640, which the normal layout with its margins of 24 reaches at a display width of 688.
        size = ImVec2(std::min(display.x - 2.0f * l.margin, 780.0f), std::min(display.y - 2.0f * l.margin, 680.0f));
    }
    const bool two_panes = size.x >= (l.compact ? 900.0f : 640.0f);

    // Adding a half rounds to the nearest step. The clamp keeps a dim outside 0 to 1 from spilling
    // into the other bytes of the packed colour.
    const auto dim = static_cast<int>(255.0f * menu.dim + 0.5f);
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0, 0), display, IM_COL32(0, 0, 0, std::clamp(dim, 0, 255)));
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);

    const ImGuiStyle& style = ImGui::GetStyle();
    // Both sizes are read before anything is pushed, so the layouts other than the compact one
    // keep the values the host has set.
    const float bar = l.compact ? std::max(30.0f, 36.0f * k) : style.ScrollbarSize;
    const float grab = l.compact ? std::max(30.0f, 36.0f * k) : style.GrabMinSize;
    // Seven variables and eleven colours are pushed from here on. The pops at the end of the
    // function name the same counts, so a push added or removed here must change them too.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kWindowRounding * k);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, kRounding * k);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, kRounding * k);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(l.padding * k, l.padding * k));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(l.spacing * k, l.spacing * k));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, bar);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, with_alpha(theme.window, 0.98f * menu.opacity));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, with_alpha(theme.pane, 0.96f * menu.opacity));
    ImGui::PushStyleColor(ImGuiCol_Border, theme.border);
    ImGui::PushStyleColor(ImGuiCol_Text, theme.text);
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, theme.muted);
    ImGui::PushStyleColor(ImGuiCol_Header, theme.header);
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, theme.header_hovered);
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, theme.header_active);
    ImGui::PushStyleColor(ImGuiCol_Button, theme.button);
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme.header);
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme.header_active);

    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings;
    // The menu keeps its own selection, so ImGui's keyboard and gamepad navigation stays off in
    // this window unless a text is being edited.
    if (!settings_menu_is_editing(&menu)) flags |= ImGuiWindowFlags_NoNavInputs;
    if (ImGui::Begin("##quenlo-runtime-ui", nullptr, flags)) {
        if (l.compact) {
            // Aims for text of 3.6% of the smaller side, between 34 and 48 pixels, and divides by
            // the size the font has now. A side of 1080 wants about 38.9, which a 13 pixel font
            // reaches at a scale of about 3.
            const float target = std::min(48.0f, std::max(34.0f, 0.036f * l.m));
            const float base = ImGui::GetFont()->FontSize * ImGui::GetFont()->Scale * ImGui::GetIO().FontGlobalScale;
            ImGui::SetWindowFontScale(std::clamp(target / base, 1.0f, 4.0f));
        } else {
            ImGui::SetWindowFontScale(1.0f);  // the window keeps a scale it was given
        }
        // Taken once for the whole window, before any click or hover in this frame can change the
        // selection.
        const bool follow = selection_moved(menu);
        const float pad = ImGui::GetStyle().WindowPadding.x;
        const float width = ImGui::GetContentRegionAvail().x;
        const float gap = ImGui::GetStyle().ItemSpacing.x;
        const std::string title = fitted(menu.title != nullptr && menu.title[0] ? menu.title : "Settings", width);
        ImGui::TextColored(theme.accent, "%s", title.c_str());
        if (menu.subtitle != nullptr && menu.subtitle[0] != '\0') {
            // The subtitle gives way to the title.
            const std::string subtitle =
                fitted(menu.subtitle, width - ImGui::CalcTextSize(title.c_str()).x - 2.0f * gap);
            if (!subtitle.empty()) {
                ImGui::SameLine();
                ImGui::SetCursorPosX(ImGui::GetWindowWidth() - pad - ImGui::CalcTextSize(subtitle.c_str()).x);
                ImGui::TextColored(theme.muted, "%s", subtitle.c_str());
            }
        }
        ImGui::Separator();

        const float footer = std::max(0.82f * kRowHeight * k, ImGui::GetFrameHeight());
        const float avail = ImGui::GetContentRegionAvail().y;
        // What is subtracted is the space for the separator and the footer line. In the tight
        // layout that is two spacings of 4, one pixel for the separator and the height of a frame.
        const float body = l.compact ? avail - (2.0f * kItemSpacing * k + footer)
                           : l.tight ? avail - (2.0f * ImGui::GetStyle().ItemSpacing.y + 1.0f + ImGui::GetFrameHeight())
                                     : avail - (ImGui::GetTextLineHeightWithSpacing() + 24.0f + 2.0f);
        if (two_panes) {
            // A fifth of the window in the compact layout, so 380 of 1900, within 280 and 520. The
            // items pane takes the rest of the line.
            const float list_w = l.compact ? std::clamp(0.2f * size.x, 280.0f, 520.0f) : 190.0f;
            ImGui::BeginChild("##sections", ImVec2(list_w, body), true);
            section_rows(menu, l, true);
            ImGui::EndChild();
            ImGui::SameLine();
            ImGui::BeginChild("##items", ImVec2(0.0f, body), true);
            if (menu.path_depth > 0) {
                // Comes before the breadcrumb and the rows, so both already show the parent level
                // in the frame of the click.
                if (ImGui::Button("< Back")) settings_menu_leave_group(&menu);
                ImGui::SameLine();
            }
            breadcrumb(menu, theme);
            ImGui::Separator();
            item_rows(menu, l, theme, follow);
            ImGui::EndChild();
        } else {
            ImGui::BeginChild("##content", ImVec2(0.0f, body), true);
            if (menu.focus == 1) {
                if (ImGui::Button("< Back")) {
                    // Back climbs one group at a time. When there is no group left to leave, it
                    // returns to the section list.
                    if (!settings_menu_leave_group(&menu)) settings_menu_focus_sections(&menu);
                }
                ImGui::SameLine();
                breadcrumb(menu, theme);
                ImGui::Separator();
                // Tested again because the Back button above may just have moved the focus to the
                // sections, which are drawn from the next frame on.
                if (menu.focus == 1) item_rows(menu, l, theme, follow);
            } else {
                section_rows(menu, l, false);
            }
            ImGui::EndChild();
        }

        ImGui::Separator();
        // Measured from the right: "Resume" (left out of a tight window
        // when the short hints would not fit beside it), then the toast,
        // then the hints in the room that is left.
        float resume_w = 2.0f * kPadding * k + ImGui::CalcTextSize("Resume").x;
        if (l.compact) resume_w = std::max(resume_w, 320.0f);
        if (l.tight) resume_w = 2.0f * l.padding + ImGui::CalcTextSize("Resume").x;
        const char* select = menu.select_label != nullptr ? menu.select_label : "Select";
        const char* back = menu.back_label != nullptr ? menu.back_label : "Back";
        // snprintf cuts labels that are too long for these buffers and still ends the string, so
        // long button names cost some of the hint and nothing else.
        char full[160], brief[120];
        std::snprintf(full, sizeof full, "%s  Select    %s  Back    D-pad / Arrows  Navigate", select, back);
        std::snprintf(brief, sizeof brief, "%s Select  %s Back", select, back);
        const bool resume_shown = !l.tight || width - resume_w - gap >= ImGui::CalcTextSize(brief).x;
        // In the normal layout with 732 pixels of width and a "Resume" text 42 wide, the button
        // takes 48 + 42 = 90 and the gap 8, which leaves 634 for hints and toast.
        const float room = width - (resume_shown ? resume_w + gap : 0.0f);
        const bool toast_on = menu.toast_frames > 0;
        const float toast_w = toast_on ? ImGui::CalcTextSize(menu.toast).x + gap : 0.0f;
        std::string hint;
        if (l.compact) hint = fitted("Tap a section or setting", room - toast_w);
        else if (ImGui::CalcTextSize(full).x <= room - toast_w) hint = full;
        else hint = fitted(brief, room - toast_w);
        // A tight line gives the toast the hints' place rather than cut both.
        if (l.tight && toast_on && hint != brief) hint.clear();
        const float hint_w = hint.empty() ? 0.0f : ImGui::CalcTextSize(hint.c_str()).x + gap;
        ImGui::AlignTextToFramePadding();
        bool line_started = false;
        if (!hint.empty()) {
            ImGui::TextColored(theme.muted, "%s", hint.c_str());
            line_started = true;
        }
        if (toast_on) {
            // SameLine joins an item to the one before it. Without a hint, the item before would
            // be the separator, so the toast has to begin the line itself.
            if (line_started) ImGui::SameLine();
            ImGui::TextColored(theme.accent, "%s", fitted(menu.toast, room - hint_w).c_str());
            line_started = true;
            // Counts elapsed time in sixtieths of a second, which makes the toast last equally
            // long at any draw rate. At 144 frames per second a draw adds about 0.417; the third
            // reaches 1.25, takes one off toast_frames and carries 0.25 over.
            menu.toast_age += 60.0f * ImGui::GetIO().DeltaTime;
            // Checked before subtracting, so the whole part taken off below is smaller than the
            // count and can't push it past zero.
            if (menu.toast_age >= static_cast<float>(menu.toast_frames)) {
                menu.toast_frames = 0;
                menu.toast_age = 0.0f;
            } else {
                const float whole = std::floor(menu.toast_age);
                menu.toast_frames -= static_cast<std::uint32_t>(whole);
                menu.toast_age -= whole;
            }
        }
        if (resume_shown) {
            if (line_started) ImGui::SameLine();
            // Placed from the right edge with the width reserved earlier, so the button stays put
            // whatever the hint and the toast take up.
            ImGui::SetCursorPosX(ImGui::GetWindowWidth() - pad - resume_w);
            if (ImGui::Button("Resume", ImVec2(resume_w, l.compact ? footer : 0.0f))) settings_menu_close(&menu);
        }
    }
    // ImGui wants End for every Begin, even when Begin returned false, so this stands outside the
    // if.
    ImGui::End();
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(7);
}

// The box sizes itself to its text and takes neither mouse input nor focus, so clicks go through
// to the menu or whatever lies under it. It shares the layout's scale and therefore grows with the
// compact layout.
void draw_notification(const SettingsMenu& menu, const Theme& theme) {
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    const float k = layout_of(menu, display).k;
    // The pivot of 0.5 and 0 ties the middle of the top edge to this point, which keeps the box
    // centred while its width follows the text.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, kPadding * k), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowBgAlpha(0.92f * menu.opacity);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, kWindowRounding * k);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(kPadding * k, 16.0f * k));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, theme.pane);
    ImGui::PushStyleColor(ImGuiCol_Border, with_alpha(theme.accent, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, theme.text);
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoMouseInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus;
    if (ImGui::Begin("##quenlo-runtime-ui-toast", nullptr, flags)) {
        // Either part may be empty; the separator is drawn when there is something on both sides
        // of it.
        const bool title = menu.notification_title[0] != '\0', body = menu.notification_body[0] != '\0';
        if (title) ImGui::TextColored(theme.accent, "%s", menu.notification_title);
        if (title && body) ImGui::Separator();
        // Printed without a format string, so percent signs in the message come out as they are.
        if (body) ImGui::TextUnformatted(menu.notification_body);
    }
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

}  // namespace

// A null menu or item gives an empty string, which differs from the "Unavailable" of a value that
// can't be read.
std::string settings_menu_imgui_value_text(const SettingsMenu* menu, const SettingsItem* item) {
    return menu != nullptr && item != nullptr ? value_text(*menu, *item) : std::string();
}

void settings_menu_draw_imgui(SettingsMenu* menu) {
    // Without a current ImGui context there is nothing to draw into, and the calls below would
    // fail. The host must call this between ImGui's NewFrame and Render.
    if (menu == nullptr || ImGui::GetCurrentContext() == nullptr) return;
    const Theme& theme = kGbaTheme;
    // Editing that ended elsewhere (the menu closed, a key) asks for the
    // keyboard again next time.
    if (!settings_menu_is_editing(menu) && g_edit_focus.menu == menu) g_edit_focus = {};
    // Whether there is a notification is asked after the window has been drawn, so one raised by a
    // click in this frame can show at once. It is drawn with the menu closed as well.
    if (settings_menu_is_open(menu)) draw_window(*menu, theme);
    if (settings_menu_has_notification(menu)) draw_notification(*menu, theme);
}

}  // namespace corvantel
