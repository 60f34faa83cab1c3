// Creation, sections, entries and the thin callback wrappers of the menu.
#include "host/menu/settings_menu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/menu/settings_menu_detail.h"

namespace corvantel {
namespace {

// Builds the settings menu's record and answers queries about it. Creation filters a table of
// built-in items by the host's capability bits, appends the host's extra items and derives the
// section list from the item paths. The visible rows are not stored: they are worked out on every
// call from the item list, the current section and the open group path. Values and texts stay with
// the host and are reached through its callbacks, while the toast, the pending confirmation and
// the editing flag live in the record. A record must come from settings_menu_create and go back
// through settings_menu_destroy.
struct BuiltinItem {
    // Position in the host's capability word. It need not be unique: the two backdrop items share
    // bit 19, so they appear or vanish together.
    int bit;
    SettingsItem item;
    // Null for an item that acts on the first press.
    const char* confirm;
};

// With no option_values, the position in these arrays is the value the host sees: Borderless is 1.
// Reordering them changes what the host's values mean.
const char* const kFullscreenOptions[] = {"Windowed", "Borderless", "Exclusive"};
const char* const kTextureFilterOptions[] = {"Nearest", "Linear"};
const char* const kFmvFilterOptions[] = {"Nearest", "Bilinear", "Sharp", "Bicubic"};

SettingsItem toggle(const char* key, const char* section, const char* label, const char* help) {
    return SettingsItem{key, section, label, help, kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr};
}
SettingsItem range(const char* key, const char* section, const char* label, const char* help, std::int32_t lo,
                   std::int32_t hi, std::int32_t step) {
    return SettingsItem{key, section, label, help, kSettingsRange, lo, hi, step, nullptr, 0, nullptr};
}
// The highest value is count - 1, so four options give 0 to 3. The view mode passes a count of 0
// and gets a max of -1, which holds only until settings_menu_create fills in its real options.
SettingsItem choice(const char* key, const char* section, const char* label, const char* help,
                    const char* const* options, std::uint64_t count) {
    return SettingsItem{key, section, label, help,   kSettingsChoice, 0, static_cast<std::int32_t>(count) - 1,
                        1,   options, count, nullptr};
}
SettingsItem action(const char* key, const char* section, const char* label, const char* help) {
    return SettingsItem{key, section, label, help, kSettingsAction, 0, 0, 0, nullptr, 0, nullptr};
}

// Zero and negative limits both count as unset, so a zero-filled description still gives usable
// ranges.
std::int32_t or_default(std::int32_t value, std::int32_t fallback) { return value < 1 ? fallback : value; }

// The built-in items in menu order; the view-mode options are filled in by create.
std::uint64_t builtin_items(const SettingsMenuDesc& d, BuiltinItem* out) {
    const std::int32_t window_max = or_default(d.window_scale_max, 8);
    const std::int32_t resolution_max = or_default(d.resolution_scale_max, 8);
    const std::int32_t slot_max = or_default(d.state_slot_max, 10);
    // The row order here is the menu order and also decides the order of the sections; the bit
    // numbers play no part in it. The table is built per call because three of its maxima come
    // from the description.
    const BuiltinItem table[] = {
        {0,
         choice("display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.",
                kFullscreenOptions, 3),
         nullptr},
        {1,
         range("display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", 1,
               window_max, 1),
         nullptr},
        {2,
         choice("display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.",
                nullptr, 0),
         nullptr},
        {3, toggle("display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges."),
         nullptr},
        {19, range("display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", 0, 100, 10),
         nullptr},
        {19,
         range("display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", 0, 100, 10),
         nullptr},
        {4,
         toggle("graphics.integer_scale", "Graphics", "Integer scaling",
                "Snap output to whole native-pixel multiples."),
         nullptr},
        {5, toggle("graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image."), nullptr},
        {6,
         choice("graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.",
                kTextureFilterOptions, 2),
         nullptr},
        {16,
         choice("graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.",
                kFmvFilterOptions, 4),
         nullptr},
        {7,
         range("graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.", 1,
               resolution_max, 1),
         nullptr},
        {8,
         toggle("graphics.color_correction", "Graphics", "Color correction",
                "Use display-aware handheld color correction."),
         nullptr},
        {9, toggle("graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response."),
         nullptr},
        {10, toggle("audio.enabled", "Audio", "Audio", "Enable or mute game audio output."), nullptr},
        {11, range("audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", 0, 100, 5), nullptr},
        {12, action("system.resume", "System", "Resume game", "Close settings and return to the game."), nullptr},
        {21,
         range("system.state_slot", "System", "State slot", "The slot Save state and Load state use.", 1, slot_max, 1),
         nullptr},
        {13, action("system.save_state", "System", "Save state", "Save the current state."), nullptr},
        {14, action("system.load_state", "System", "Load state", "Load the current state slot."), nullptr},
        {20, toggle("system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open."), nullptr},
        {15, action("system.reset", "System", "Reset game", "Reset the emulated machine."), nullptr},
        {17,
         action("system.return_to_launcher", "System", "Return to launcher",
                "Close the game, open the launcher. Press twice."),
         "Press again for the launcher"},
        {18, action("system.quit", "System", "Quit game", "Close the game. Press twice."), "Press again to quit"},
    };
    std::uint64_t n = 0;
    for (const BuiltinItem& b : table) {
        // With capabilities 0x9 only bits 0 and 3 are set, so Fullscreen and Edge HUD are kept and
        // the count is 2.
        if ((d.capabilities >> b.bit) & 1u) {
            // A null `out` only counts. The counter advances either way, so a counting pass and a
            // filling pass over the same description agree.
            if (out != nullptr) out[n] = b;
            ++n;
        }
    }
    return n;
}

// A null text becomes an owned empty string, so a null result can only mean that the allocation
// failed.
char* copy_text(const char* text) {
    const char* s = text != nullptr ? text : "";
    const std::size_t n = std::strlen(s);
    char* out = static_cast<char*>(std::malloc(n + 1));
    if (out != nullptr) std::memcpy(out, s, n + 1);
    return out;
}

// Also takes a half-built record: the record starts zeroed, and freeing a null field does nothing.
// The items' keys and labels and the confirmation texts are borrowed, so only the arrays holding
// them are freed.
void free_record(SettingsMenu* m) {
    if (m == nullptr) return;
    for (std::uint64_t i = 0; i < m->section_count; ++i) std::free(m->sections[i]);
    std::free(m->sections);
    std::free(m->items);
    std::free(m->confirm_texts);
    std::free(m->view_mode_labels);
    std::free(m->view_mode_values);
    std::free(m->title);
    std::free(m->subtitle);
    std::free(m->console_id);
    std::free(m->select_label);
    std::free(m->back_label);
    std::free(m);
}

// Collects the distinct first path segments in order of first appearance. False means an
// allocation failed, and the caller then frees the record.
bool build_sections(SettingsMenu* m) {
    if (m->item_count == 0) return true;
    // There can't be more sections than items, so this size is enough and the array never has to
    // grow.
    m->sections = static_cast<char**>(std::calloc(m->item_count, sizeof(char*)));
    if (m->sections == nullptr) return false;
    for (std::uint64_t i = 0; i < m->item_count; ++i) {
        const std::string path = menu_detail::item_path(m->items[i]);
        // An item with a malformed path stays in the item list but gets no section, and entries()
        // skips it too, so it never becomes a row.
        if (!menu_detail::path_valid(path)) continue;
        // "Video/Advanced" gives "Video". Without a slash, find returns npos and substr keeps the
        // whole path.
        const std::string first = path.substr(0, path.find('/'));
        bool seen = false;
        for (std::uint64_t s = 0; s < m->section_count && !seen; ++s) seen = first == m->sections[s];
        if (seen) continue;
        char* name = copy_text(first.c_str());
        if (name == nullptr) return false;
        // The count goes up only once the name exists, so free_record walks over valid names even
        // after a failure halfway.
        m->sections[m->section_count++] = name;
    }
    return true;
}

// Cuts the text to fit and ends it with a NUL, with null read as empty. The "%s" keeps percent
// signs in host text from being taken as format codes.
void copy_limited(char* out, std::size_t size, const char* text) {
    std::snprintf(out, size, "%s", text != nullptr ? text : "");
}

}  // namespace

namespace menu_detail {

std::string item_path(const SettingsItem& item) {
    if (item.section == nullptr || item.section[0] == '\0') return "Settings";
    return item.section;
}

// Makes sure that no segment is empty: "A/B" passes, while "/A", "A/" and "A//B" do not. The empty
// test must come first, since front() and back() need at least one character.
bool path_valid(const std::string& path) {
    return !path.empty() && path.front() != '/' && path.back() != '/' && path.find("//") == std::string::npos;
}

// Joins the section name and the open groups: section "Video" with path "Advanced" gives
// "Video/Advanced". Empty when there is no current section.
std::string current_prefix(const SettingsMenu& m) {
    if (m.current_section >= m.section_count) return {};
    std::string p = m.sections[m.current_section];
    if (m.path_depth > 0) p += "/" + std::string(m.path);
    return p;
}

// Lists the rows directly under the current prefix, in item order. The item pointers lead into the
// record's own array, so they must not outlive the menu.
std::vector<Entry> entries(const SettingsMenu& m) {
    std::vector<Entry> out;
    if (m.current_section >= m.section_count) return out;
    const std::string p = current_prefix(m);
    // The trailing slash keeps section "Video" from also matching a path such as "Video2/Extra".
    const std::string below = p + "/";
    for (std::uint64_t i = 0; i < m.item_count; ++i) {
        const std::string path = item_path(m.items[i]);
        if (!path_valid(path)) continue;
        if (path == p) {
            out.push_back(Entry{&m.items[i], {}});
        } else if (path.compare(0, below.size(), below) == 0) {
            // Under "Video", the path "Video/Advanced/Color" leaves "Advanced/Color", and only
            // "Advanced" becomes a row. The deeper level shows once that group is open.
            const std::string rest = path.substr(below.size());
            const std::string group = rest.substr(0, rest.find('/'));
            bool seen = false;
            // A group gets one row, placed where its first item stands, however many items lie
            // below it. The null test keeps item rows out of the comparison.
            for (const Entry& e : out) seen = seen || (e.item == nullptr && e.group == group);
            if (!seen) out.push_back(Entry{nullptr, group});
        }
    }
    return out;
}

// Replaces any toast still showing and restarts its age. Text beyond 47 bytes is cut.
void show_toast(SettingsMenu& m, const char* text, std::uint32_t frames) {
    copy_limited(m.toast, sizeof m.toast, text);
    m.toast_frames = frames;
    m.toast_age = 0.0f;
}

}  // namespace menu_detail

// Returns null for a null description, an empty item list or a failed allocation. The title,
// subtitle, console id and button labels are copied. Item strings, option arrays and view-mode
// labels are kept as pointers, so the host must keep them alive as long as the menu.
SettingsMenu* settings_menu_create(const SettingsMenuDesc* desc) {
    if (desc == nullptr) return nullptr;
    const SettingsMenuDesc& d = *desc;
    const std::uint64_t extra = d.extra_items != nullptr ? d.extra_count : 0;
    const std::uint64_t builtin = builtin_items(d, nullptr);
    // The second test bounds the total so that its size in bytes still fits in 64 bits.
    if (builtin + extra == 0 || extra > (UINT64_MAX / sizeof(SettingsItem)) - builtin) return nullptr;

    // Zeroed memory gives the starting state: closed, first section, no toast, nothing pending. It
    // also lets free_record run at any later point.
    auto* m = static_cast<SettingsMenu*>(std::calloc(1, sizeof(SettingsMenu)));
    if (m == nullptr) return nullptr;
    const std::uint64_t total = builtin + extra;
    m->items = static_cast<SettingsItem*>(std::calloc(total, sizeof(SettingsItem)));
    m->confirm_texts = static_cast<const char**>(std::calloc(total, sizeof(const char*)));
    m->view_mode_labels = static_cast<const char**>(std::calloc(3, sizeof(const char*)));
    m->view_mode_values = static_cast<std::int32_t*>(std::calloc(3, sizeof(std::int32_t)));
    m->title = copy_text(d.title);
    m->subtitle = copy_text(d.subtitle);
    m->console_id = copy_text(d.console_id);
    m->select_label = copy_text(d.select_label != nullptr ? d.select_label : "Select");
    m->back_label = copy_text(d.back_label != nullptr ? d.back_label : "Back");
    // One check after all the allocations is enough, because free_record accepts any mix of null
    // and filled fields.
    if (m->items == nullptr || m->confirm_texts == nullptr || m->view_mode_labels == nullptr ||
        m->view_mode_values == nullptr || m->title == nullptr || m->subtitle == nullptr || m->console_id == nullptr ||
        m->select_label == nullptr || m->back_label == nullptr) {
        free_record(m);
        return nullptr;
    }

    // View-mode options: native always, the other two as the host offers them.
    std::uint64_t modes = 0;
    m->view_mode_labels[modes] = d.native_label != nullptr ? d.native_label : "Native";
    // Each label is stored with its own value because modes can be missing. With only bit 2 set in
    // the flags, the options are Native and Adaptive with values 0 and 2; counting by position
    // would give Adaptive the value 1.
    m->view_mode_values[modes++] = 0;
    if (d.view_mode_flags & 2u) {
        m->view_mode_labels[modes] = d.fixed_label != nullptr ? d.fixed_label : "16:9 fixed";
        m->view_mode_values[modes++] = 1;
    }
    if (d.view_mode_flags & 4u) {
        m->view_mode_labels[modes] = d.adaptive_label != nullptr ? d.adaptive_label : "Adaptive";
        m->view_mode_values[modes++] = 2;
    }

    // Must hold every row of the table, now 23, because builtin_items writes without knowing the
    // array's size.
    BuiltinItem built[32];
    builtin_items(d, built);
    for (std::uint64_t i = 0; i < builtin; ++i) {
        m->items[i] = built[i].item;
        m->confirm_texts[i] = built[i].confirm;
        if (std::strcmp(built[i].item.key, "display.view_mode") == 0) {
            // The highest value, not the last option index: Adaptive is 2 even when it is the
            // second of two options.
            m->items[i].max = 2;
            m->items[i].options = m->view_mode_labels;
            m->items[i].option_count = modes;
            m->items[i].option_values = m->view_mode_values;
        }
    }
    // Extra items follow the built-in ones, and their confirmation texts stay null from the zeroed
    // array.
    for (std::uint64_t i = 0; i < extra; ++i) m->items[builtin + i] = d.extra_items[i];
    // Has to be set before build_sections, which reads it.
    m->item_count = total;

    m->user_data = d.user_data;
    m->get_value = d.get_value;
    m->set_value = d.set_value;
    m->run_action = d.run_action;
    m->is_enabled = d.is_enabled;
    m->on_changed = d.on_changed;
    m->on_open_changed = d.on_open_changed;
    m->get_text = d.get_text;
    m->set_text = d.set_text;
    m->flags = d.flags;
    // About 0.59, used until the host calls settings_menu_set_backdrop.
    m->dim = 150.0f / 255.0f;
    m->opacity = 1.0f;
    if (!build_sections(m)) {
        free_record(m);
        return nullptr;
    }
    return m;
}

void settings_menu_destroy(SettingsMenu* menu) {
    if (menu == nullptr) return;
    // The host hears the close with every event word set, never left undefined.
    if (menu->open && menu->on_open_changed != nullptr) menu->on_open_changed(menu->user_data, 0, 0, 0);
    // Comes after the callback, so a host that queries the menu while hearing of the close still
    // finds a live record.
    free_record(menu);
}

bool settings_menu_is_open(const SettingsMenu* menu) { return menu != nullptr && menu->open != 0; }
bool settings_menu_is_editing(const SettingsMenu* menu) { return menu != nullptr && menu->editing != 0; }

std::uint64_t settings_menu_entry_count(const SettingsMenu* menu) {
    return menu == nullptr ? 0 : menu_detail::entries(*menu).size();
}

// Null is returned for a group row as well as for a null menu or an index past the end. A name
// tells them apart: it is filled in only for a group, and a group name is never empty.
const SettingsItem* settings_menu_entry(const SettingsMenu* menu, std::uint64_t index, char* name, std::uint64_t size) {
    if (name != nullptr && size > 0) name[0] = '\0';
    if (menu == nullptr) return nullptr;
    const std::vector<menu_detail::Entry> list = menu_detail::entries(*menu);
    if (index >= list.size()) return nullptr;
    if (list[index].item == nullptr && name != nullptr && size > 0) copy_limited(name, size, list[index].group.c_str());
    return list[index].item;
}

// Turns "Video/Advanced" into "Video > Advanced", cut to the buffer's size.
void settings_menu_breadcrumb(const SettingsMenu* menu, char* text, std::uint64_t size) {
    if (text == nullptr || size == 0) return;
    text[0] = '\0';
    if (menu == nullptr) return;
    std::string out;
    for (const char c : menu_detail::current_prefix(*menu)) {
        if (c == '/') out += " > ";
        else out += c;
    }
    copy_limited(text, size, out.c_str());
}

// Without an is_enabled callback, every item counts as enabled.
bool settings_menu_item_enabled(const SettingsMenu* menu, const SettingsItem* item) {
    if (menu == nullptr || item == nullptr) return false;
    return menu->is_enabled == nullptr || menu->is_enabled(menu->user_data, item);
}

bool settings_menu_get_value(const SettingsMenu* menu, const SettingsItem* item, std::int32_t* out) {
    if (menu == nullptr || item == nullptr || out == nullptr || menu->get_value == nullptr) return false;
    return menu->get_value(menu->user_data, item, out);
}

bool settings_menu_get_text(const SettingsMenu* menu, const SettingsItem* item, char* buffer, std::uint64_t size) {
    if (buffer == nullptr || size == 0) return false;
    buffer[0] = '\0';
    bool ok = false;
    if (menu != nullptr && item != nullptr && menu->get_text != nullptr)
        ok = menu->get_text(menu->user_data, item, buffer, size);
    // A host that fails may have written part of a text; clearing it means the caller sees either
    // a full answer or an empty string.
    if (!ok) buffer[0] = '\0';
    // Ends the text even when the host filled the buffer to its last byte.
    buffer[size - 1] = '\0';
    return ok;
}

// The host decides first. If it refuses the text, editing goes on and neither the toast nor the
// pending confirmation changes.
bool settings_menu_commit_text(SettingsMenu* menu, const SettingsItem* item, const char* text) {
    if (menu == nullptr || item == nullptr || menu->set_text == nullptr) return false;
    if (!menu->set_text(menu->user_data, item, text != nullptr ? text : "", menu)) return false;
    menu->editing = 0;
    // Shown after set_text returns, so it replaces any toast the host put up during that call.
    menu_detail::show_toast(*menu, "Saved", 90);
    menu->pending_confirm = nullptr;
    // Called last, so the host finds editing already finished.
    if (menu->on_changed != nullptr) menu->on_changed(menu->user_data);
    return true;
}

// Passing null or empty for both texts removes the notification, since its presence is judged by
// the texts alone.
void settings_menu_set_notification(SettingsMenu* menu, const char* title, const char* body) {
    if (menu == nullptr) return;
    copy_limited(menu->notification_title, sizeof menu->notification_title, title);
    copy_limited(menu->notification_body, sizeof menu->notification_body, body);
}

bool settings_menu_has_notification(const SettingsMenu* menu) {
    return menu != nullptr && (menu->notification_title[0] != '\0' || menu->notification_body[0] != '\0');
}

// Both values are limited to 0 to 1: 1.5 becomes 1 and -0.2 becomes 0.
void settings_menu_set_backdrop(SettingsMenu* menu, float dim, float opacity) {
    if (menu == nullptr) return;
    // A NaN from the host counts as 0 rather than passing through the clamp.
    auto clamp01 = [](float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; };
    menu->dim = clamp01(dim);
    menu->opacity = clamp01(opacity);
}

void settings_menu_show_toast(SettingsMenu* menu, const char* text) {
    if (menu != nullptr) menu_detail::show_toast(*menu, text, 180);
}

// The first press arms the item, shows the prompt and returns false; the second returns true.
// Pressing another item in between moves the confirmation there, so after A then B, A needs two
// presses again.
bool settings_menu_confirm(SettingsMenu* menu, const SettingsItem* item, const char* text) {
    if (menu == nullptr || item == nullptr) return false;
    if (menu_detail::same_item(menu->pending_confirm, item)) {
        // Disarmed before returning, so a third press asks again instead of running the action.
        menu->pending_confirm = nullptr;
        return true;
    }
    // Only the pointer is kept, so the item must stay valid while the confirmation is pending.
    menu->pending_confirm = item;
    menu_detail::show_toast(*menu, text != nullptr ? text : "Press again to confirm", 180);
    return false;
}

// The item must point into the menu's own array, because its offset there picks the text. A copied
// item gives null, although same_item would match it by key.
const char* settings_menu_confirm_text(const SettingsMenu* menu, const SettingsItem* item) {
    if (menu == nullptr || item == nullptr || item < menu->items || item >= menu->items + menu->item_count)
        return nullptr;
    return menu->confirm_texts[item - menu->items];
}

}  // namespace corvantel
