#pragma once
// The settings menu that opens over the running game. A C-style module: one
// record from settings_menu_create, free functions on its pointer, memory
// from calloc and free, and host callbacks that carry one user-data word.
// The menu knows nothing about the settings; it lists items, asks the host
// for values and tells it what changed.
#include <cstdint>

namespace corvantel {

enum : std::uint32_t {
    kSettingsToggle = 0,
    kSettingsRange = 1,
    kSettingsChoice = 2,
    kSettingsAction = 3,
    kSettingsText = 4,
};

// Navigation events of settings_menu_input.
enum : int {
    kSettingsEventMenu = 0,
    kSettingsEventBack = 1,
    kSettingsEventUp = 2,
    kSettingsEventDown = 3,
    kSettingsEventLeft = 4,
    kSettingsEventRight = 5,
    kSettingsEventAccept = 6,
};

struct SettingsItem {
    const char* key;
    const char* section;  // "Section/Group/..."; null or empty is "Settings"
    const char* label;
    const char* help;
    std::uint32_t kind;
    std::int32_t min;
    std::int32_t max;
    std::int32_t step;
    const char* const* options;
    std::uint64_t option_count;
    const std::int32_t* option_values;  // null: option i has value min + i
};

class SettingsMenu;

struct SettingsMenuDesc {
    const char* title;
    const char* subtitle;
    const SettingsItem* items;  // ignored: the menu builds its own list
    std::uint64_t item_count;
    void* user_data;
    bool (*get_value)(void* user_data, const SettingsItem* item, std::int32_t* out);
    bool (*set_value)(void* user_data, const SettingsItem* item, std::int32_t value);
    bool (*run_action)(void* user_data, const SettingsItem* item);
    bool (*is_enabled)(void* user_data, const SettingsItem* item);
    void (*on_changed)(void* user_data);
    void (*on_open_changed)(void* user_data, int open, int event_a, int event_b);
    bool (*get_text)(void* user_data, const SettingsItem* item, char* buffer, std::uint64_t size);
    bool (*set_text)(void* user_data, const SettingsItem* item, const char* text, SettingsMenu* menu);
    const char* console_id;
    const char* select_label;
    const char* back_label;
    std::uint32_t flags;  // bit 0: compact (touch) layout
    std::uint64_t capabilities;
    std::uint32_t view_mode_flags;  // bit 1: "16:9 fixed", bit 2: "Adaptive"
    const char* native_label;
    const char* fixed_label;
    const char* adaptive_label;
    std::int32_t window_scale_max;
    std::int32_t resolution_scale_max;
    const SettingsItem* extra_items;
    std::uint64_t extra_count;
    std::int32_t state_slot_max;
};

inline constexpr std::uint64_t kSettingsPathMax = 191;
inline constexpr std::uint64_t kSettingsDepthMax = 8;

class SettingsMenu {
public:
    char* title;
    char* subtitle;
    void* user_data;
    bool (*get_value)(void*, const SettingsItem*, std::int32_t*);
    bool (*set_value)(void*, const SettingsItem*, std::int32_t);
    bool (*run_action)(void*, const SettingsItem*);
    bool (*is_enabled)(void*, const SettingsItem*);
    void (*on_changed)(void*);
    void (*on_open_changed)(void*, int, int, int);
    bool (*get_text)(void*, const SettingsItem*, char*, std::uint64_t);
    bool (*set_text)(void*, const SettingsItem*, const char*, SettingsMenu*);
    char* console_id;
    char* select_label;
    char* back_label;
    std::uint32_t flags;

    SettingsItem* items;
    std::uint64_t item_count;
    char** sections;
    std::uint64_t section_count;
    std::uint64_t current_section;
    std::uint64_t selected;
    std::int32_t open;
    std::int32_t focus;  // 0 the section list, 1 the items
    char path[kSettingsPathMax + 1];
    std::uint64_t path_depth;
    std::uint64_t saved_rows[kSettingsDepthMax];
    std::uint32_t toast_frames;
    float toast_age;
    char toast[48];
    const SettingsItem* pending_confirm;
    std::int32_t editing;
    char edit_buffer[128];
    float dim;
    float opacity;
    char notification_title[96];
    char notification_body[320];

    const char** view_mode_labels;
    std::int32_t* view_mode_values;
    const char** confirm_texts;  // one per item, null when none
};

SettingsMenu* settings_menu_create(const SettingsMenuDesc* desc);
void settings_menu_destroy(SettingsMenu* menu);
bool settings_menu_is_open(const SettingsMenu* menu);
bool settings_menu_is_editing(const SettingsMenu* menu);
void settings_menu_open(SettingsMenu* menu);
void settings_menu_close(SettingsMenu* menu);
bool settings_menu_input(SettingsMenu* menu, int event, bool pressed, bool repeat);
void settings_menu_select_section(SettingsMenu* menu, std::uint64_t index);
void settings_menu_focus_sections(SettingsMenu* menu);
std::uint64_t settings_menu_entry_count(const SettingsMenu* menu);
const SettingsItem* settings_menu_entry(const SettingsMenu* menu, std::uint64_t index, char* name, std::uint64_t size);
bool settings_menu_enter_group(SettingsMenu* menu, std::uint64_t row);
bool settings_menu_leave_group(SettingsMenu* menu);
void settings_menu_breadcrumb(const SettingsMenu* menu, char* text, std::uint64_t size);
bool settings_menu_activate(SettingsMenu* menu, int direction, bool press, bool repeat);
bool settings_menu_item_enabled(const SettingsMenu* menu, const SettingsItem* item);
bool settings_menu_get_value(const SettingsMenu* menu, const SettingsItem* item, std::int32_t* out);
bool settings_menu_get_text(const SettingsMenu* menu, const SettingsItem* item, char* buffer, std::uint64_t size);
bool settings_menu_commit_text(SettingsMenu* menu, const SettingsItem* item, const char* text);
void settings_menu_set_notification(SettingsMenu* menu, const char* title, const char* body);
bool settings_menu_has_notification(const SettingsMenu* menu);
void settings_menu_set_backdrop(SettingsMenu* menu, float dim, float opacity);
void settings_menu_show_toast(SettingsMenu* menu, const char* text);
bool settings_menu_confirm(SettingsMenu* menu, const SettingsItem* item, const char* text);
// The confirmation text of an item (the two-press actions), or null.
const char* settings_menu_confirm_text(const SettingsMenu* menu, const SettingsItem* item);

}  // namespace corvantel

namespace corvantel {

// Draws the menu (when open) and the notification box into 0xAARRGGBB pixels
// with the built-in 5x7 font; pitch is in bytes.
void settings_menu_draw_software(SettingsMenu* menu, std::uint32_t* pixels, int width, int height, int pitch);

}  // namespace corvantel
