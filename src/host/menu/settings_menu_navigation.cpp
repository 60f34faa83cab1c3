// Opening, closing, navigation input and activation of the settings menu.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/menu/settings_menu.h"
#include "host/menu/settings_menu_detail.h"

namespace corvantel {
namespace {

void clear_path(SettingsMenu& m) {
    m.path[0] = '\0';
    m.path_depth = 0;
}

// Without a pending action, the notice on screen belongs to something else, such as "Saved", and
// is left alone.
void drop_confirmation(SettingsMenu& m) {
    if (m.pending_confirm == nullptr) return;
    m.pending_confirm = nullptr;
    m.toast_frames = 0;
    m.toast[0] = '\0';
}

// Edit mode and an armed action are dropped even when the menu is already closed, but the callback
// fires only on a real change, after the state is cleared.
void close_menu(SettingsMenu& m, int word_a, int word_b, bool drop_toast) {
    m.editing = 0;
    drop_confirmation(m);
    if (drop_toast) {
        m.toast_frames = 0;
        m.toast[0] = '\0';
    }
    if (!m.open) return;
    m.open = 0;
    m.focus = 0;
    clear_path(m);
    if (m.on_open_changed != nullptr) m.on_open_changed(m.user_data, 0, word_a, word_b);
}

void focus_items(SettingsMenu& m) {
    m.focus = 1;
    m.selected = 0;
    clear_path(m);
}

// Only the sign of delta counts. With 4 rows, up from 0 gives (0 + 3) % 4 = 3. A position past the
// end restarts at 0.
std::uint64_t wrap_step(std::uint64_t value, std::uint64_t count, int delta) {
    if (count == 0) return 0;
    if (value >= count) return 0;
    return delta > 0 ? (value + 1) % count : (value + count - 1) % count;
}

// In C++ -1 % 3 is -1; adding n and reducing again gives 2. n must be above 0.
std::int64_t positive_mod(std::int64_t v, std::int64_t n) { return ((v % n) + n) % n; }

// Works in 64 bits, so a step at either end of the 32-bit range cannot overflow before it is
// clamped or wrapped.
bool step_value(SettingsMenu& m, const SettingsItem& item, int direction, bool repeat) {
    if (m.set_value == nullptr) return false;
    std::int32_t value = 0;
    if (!settings_menu_get_value(&m, &item, &value)) return false;
    std::int64_t next = value;
    if (item.kind == kSettingsToggle) {
        if (repeat) return false;
        next = value != 0 ? 0 : 1;
    } else if (item.kind == kSettingsChoice) {
        const bool listed = item.option_values != nullptr && item.option_count > 0;
        const std::int64_t n = item.option_count > 0
                                   ? static_cast<std::int64_t>(std::min<std::uint64_t>(item.option_count, INT32_MAX))
                                   : static_cast<std::int64_t>(item.max) - item.min + 1;
        if (n < 1) return false;
        if (listed) {
            // A current value missing from the list counts as entry 0, so a step forward moves on
            // from there to entry 1.
            std::int64_t index = 0;
            for (std::int64_t i = 0; i < n; ++i) {
                if (item.option_values[i] == value) {
                    index = i;
                    break;
                }
            }
            next = item.option_values[positive_mod(index + (direction < 0 ? n - 1 : 1), n)];
        } else {
            // With min 1 and three choices, stepping back from 1 gives offset 0 + 3, then (3 + 2)
            // % 3 = 2, so the result is 3.
            const std::int64_t offset = static_cast<std::int64_t>(value) - item.min + n;
            next = item.min + positive_mod(offset + (direction < 0 ? n - 1 : 1), n);
        }
    } else {
        const std::int64_t step = std::max<std::int32_t>(item.step, 1);
        next = static_cast<std::int64_t>(value) + (direction < 0 ? -step : step);
        // From 95 with step 10 and maximum 100, 105 becomes 100; a further step up changes nothing
        // and is not saved.
        next = std::clamp<std::int64_t>(next, item.min, std::max(item.min, item.max));
    }
    if (next == value) return false;
    if (!m.set_value(m.user_data, &item, static_cast<std::int32_t>(next))) return false;
    menu_detail::show_toast(m, "Saved", 90);
    // With a new notice up, an action left armed here could run on its next press although its
    // prompt is gone.
    m.pending_confirm = nullptr;
    if (m.on_changed != nullptr) m.on_changed(m.user_data);
    return true;
}

// An action with a confirm text takes two presses: the first shows the text and returns false, the
// second runs it if a notice is still up and the same item is armed.
bool run_action(SettingsMenu& m, const SettingsItem& item) {
    if (m.run_action == nullptr) return false;
    const char* confirm = settings_menu_confirm_text(&m, &item);
    const bool armed = menu_detail::same_item(m.pending_confirm, &item) && m.toast_frames > 0;
    if (confirm != nullptr && !armed) {
        menu_detail::show_toast(m, confirm, 180);
        m.pending_confirm = &item;
        return false;
    }
    // Disarmed before the call, so an action the host refuses has to be confirmed again.
    m.pending_confirm = nullptr;
    if (!m.run_action(m.user_data, &item)) return false;
    menu_detail::show_toast(m, "Done", 90);
    return true;
}

}  // namespace

void settings_menu_open(SettingsMenu* menu) {
    if (menu == nullptr) return;
    menu->focus = 0;
    menu->selected = 0;
    clear_path(*menu);
    // Opening a menu that is already open only returns it to the section list; the callback is not
    // repeated.
    if (menu->open) return;
    menu->open = 1;
    if (menu->on_open_changed != nullptr) menu->on_open_changed(menu->user_data, 1, 0, 0);
}

void settings_menu_close(SettingsMenu* menu) {
    if (menu != nullptr) close_menu(*menu, 0, 0, false);
}

void settings_menu_select_section(SettingsMenu* menu, std::uint64_t index) {
    if (menu == nullptr || index >= menu->section_count) return;
    focus_items(*menu);
    menu->current_section = index;
}

void settings_menu_focus_sections(SettingsMenu* menu) {
    if (menu == nullptr) return;
    menu->focus = 0;
    menu->selected = 0;
    clear_path(*menu);
}

bool settings_menu_enter_group(SettingsMenu* menu, std::uint64_t row) {
    if (menu == nullptr || menu->path_depth >= kSettingsDepthMax) return false;
    char name[kSettingsPathMax + 2];
    if (settings_menu_entry(menu, row, name, sizeof name) != nullptr) return false;
    const std::uint64_t count = settings_menu_entry_count(menu);
    if (row >= count) return false;
    const std::size_t have = std::strlen(menu->path);
    // Inside "Video" (5), entering "Filters" adds 8 with its slash, for 13; a path over the limit
    // is refused before anything changes.
    const std::size_t add = std::strlen(name) + (menu->path_depth > 0 ? 1 : 0);
    if (name[0] == '\0' || have + add > kSettingsPathMax) return false;
    if (menu->path_depth > 0) std::strcat(menu->path, "/");
    std::strcat(menu->path, name);
    // Saved at the old depth, so leaving the group can put the cursor back on this row.
    menu->saved_rows[menu->path_depth++] = row;
    menu->selected = 0;
    return true;
}

bool settings_menu_leave_group(SettingsMenu* menu) {
    if (menu == nullptr || menu->path_depth == 0) return false;
    --menu->path_depth;
    menu->selected = menu->saved_rows[menu->path_depth];
    // "Video/Filters" is cut back to "Video"; at depth 0 the whole text goes.
    char* cut = std::strrchr(menu->path, '/');
    if (menu->path_depth == 0 || cut == nullptr) menu->path[0] = '\0';
    else *cut = '\0';
    return true;
}

// Accept arrives with press set, left and right without it. Groups, actions and text fields react
// only to a fresh press, while toggles, ranges and choices also step on left and right.
bool settings_menu_activate(SettingsMenu* menu, int direction, bool press, bool repeat) {
    if (menu == nullptr) return false;
    char name[kSettingsPathMax + 2];
    const SettingsItem* item = settings_menu_entry(menu, menu->selected, name, sizeof name);
    if (item == nullptr) {
        if (name[0] == '\0' || !press || repeat) return false;
        return settings_menu_enter_group(menu, menu->selected);
    }
    if (!settings_menu_item_enabled(menu, item)) return false;
    switch (item->kind) {
        case kSettingsAction: return press && !repeat && run_action(*menu, *item);
        case kSettingsText:
            if (!press || repeat) return false;
            settings_menu_get_text(menu, item, menu->edit_buffer, sizeof menu->edit_buffer);
            menu->editing = 1;
            return true;
        case kSettingsToggle:
        case kSettingsRange:
        case kSettingsChoice: return step_value(*menu, *item, direction, repeat);
        default: return false;
    }
}

// While open, the menu consumes every event by returning true, releases and unknown ones included;
// while closed it takes only a fresh press of the menu key.
bool settings_menu_input(SettingsMenu* menu, int event, bool pressed, bool repeat) {
    if (menu == nullptr) return false;
    SettingsMenu& m = *menu;
    if (!m.open) {
        if (event != kSettingsEventMenu || !pressed || repeat) return false;
        m.focus = 0;
        m.selected = 0;
        clear_path(m);
        m.open = 1;
        if (m.on_open_changed != nullptr) m.on_open_changed(m.user_data, 1, pressed ? 1 : 0, event);
        return true;
    }
    if (!pressed || event < 0 || event > kSettingsEventAccept) return true;
    const bool on_items = m.focus == 1;
    switch (event) {
        case kSettingsEventMenu:
            if (!repeat) close_menu(m, 1, 0, true);
            break;
        case kSettingsEventBack:
            if (repeat) break;
            // From two groups deep, four Back presses lead to depth 1, to depth 0, to the section
            // list and then out of the menu.
            if (!on_items) close_menu(m, 1, 0, true);
            else if (!settings_menu_leave_group(menu)) settings_menu_focus_sections(menu);
            break;
        case kSettingsEventUp:
        case kSettingsEventDown: {
            const int delta = event == kSettingsEventUp ? -1 : 1;
            if (on_items) m.selected = wrap_step(m.selected, settings_menu_entry_count(menu), delta);
            else m.current_section = wrap_step(m.current_section, m.section_count, delta);
            break;
        }
        case kSettingsEventAccept:
            if (on_items) settings_menu_activate(menu, 1, true, repeat);
            else if (!repeat) focus_items(m);
            break;
        case kSettingsEventLeft:
        case kSettingsEventRight:
            if (on_items) settings_menu_activate(menu, event == kSettingsEventLeft ? -1 : 1, false, repeat);
            break;
        default: break;
    }
    return true;
}

}  // namespace corvantel
