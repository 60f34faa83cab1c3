// The settings menu model: built-in items, sections and groups, navigation,
// activation, two-press actions and the open/close callbacks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "host/menu/settings_menu.h"

namespace corvantel {
namespace {

// A host that keeps values by key and records every callback.
struct FakeHost {
    // Values are keyed by the item's key string. A key that no test has set reads as 0, because
    // get goes through operator[], which also inserts it.
    std::map<std::string, std::int32_t> values;
    std::vector<std::string> actions;
    std::vector<std::tuple<int, int, int>> open_calls;
    int changes = 0;
    // While set, get fails before it touches the output, which stands for a host that cannot
    // supply a value.
    bool refuse_get = false;
    // Holds a single key, so at most one item is reported as disabled at a time.
    std::string disabled;

    // Callbacks receive the user_data pointer that desc filled with this. The host therefore has
    // to outlive the menu; the tests declare it before the MenuPtr, so it is destroyed after it.
    static FakeHost& of(void* p) { return *static_cast<FakeHost*>(p); }
    static bool get(void* p, const SettingsItem* item, std::int32_t* out) {
        FakeHost& h = of(p);
        if (h.refuse_get) return false;
        *out = h.values[item->key];
        return true;
    }
    // Stores whatever it is given without clamping, so a value found in the map after a step is
    // the one the model worked out. It leaves the change counter alone; that moves through the
    // separate changed callback.
    static bool set(void* p, const SettingsItem* item, std::int32_t v) {
        of(p).values[item->key] = v;
        return true;
    }
    static bool run(void* p, const SettingsItem* item) {
        of(p).actions.push_back(item->key);
        return true;
    }
    // Compares a std::string with a C string, so the text decides and not the pointer.
    static bool enabled(void* p, const SettingsItem* item) { return of(p).disabled != item->key; }
    static void changed(void* p) { ++of(p).changes; }
    // Keeps the three words in callback order, so tests can compare whole tuples and not just the
    // open flag.
    static void open_changed(void* p, int open, int a, int b) { of(p).open_calls.emplace_back(open, a, b); }

    // Builds a description with all callbacks wired to this host. Capability bits choose the
    // built-in items; fields not assigned here stay zero from the value initialisation, so extra
    // items and limits are unset until a test fills them in.
    SettingsMenuDesc desc(std::uint64_t caps) {
        SettingsMenuDesc d{};
        d.title = "Game";
        d.subtitle = "Game Boy Advance runtime settings";
        // Stores the address of this object, so a FakeHost must not be copied or moved once a menu
        // uses its description.
        d.user_data = this;
        d.get_value = get;
        d.set_value = set;
        d.run_action = run;
        d.is_enabled = enabled;
        d.on_changed = changed;
        d.on_open_changed = open_changed;
        d.console_id = "gba";
        d.capabilities = caps;
        // 6 sets bits 1 and 2, which gives the view mode item its three options. The limit test
        // passes 4 and gets two.
        d.view_mode_flags = 6;
        return d;
    }
};

constexpr std::uint64_t kAllBits = (1ull << 22) - 1;

// Owns a menu for one scope, so a failed ASSERT that returns early still destroys it. Copying is
// deleted because two owners would destroy the same menu twice. A null pointer is fine, as
// settings_menu_destroy accepts it.
struct MenuPtr {
    SettingsMenu* m;
    explicit MenuPtr(SettingsMenu* menu) : m(menu) {}
    ~MenuPtr() { settings_menu_destroy(m); }
    MenuPtr(const MenuPtr&) = delete;
    MenuPtr& operator=(const MenuPtr&) = delete;
};

// Linear search by key text over the flat item list, so items inside groups are found too. Returns
// null for an unknown key; the result points into the menu's own array and must not be used after
// the menu is destroyed.
const SettingsItem* find_item(const SettingsMenu* m, const char* key) {
    for (std::uint64_t i = 0; i < m->item_count; ++i) {
        if (std::strcmp(m->items[i].key, key) == 0) return &m->items[i];
    }
    return nullptr;
}

// Moves the selection onto the item with this key (sections focus, then rows).
void select_item(SettingsMenu* m, const char* key) {
    // Searches the top-level rows of each section and does not enter groups. On success the
    // section being searched stays selected, so the caller can activate the row or send Accept
    // straight away.
    for (std::uint64_t s = 0; s < m->section_count; ++s) {
        settings_menu_select_section(m, s);
        for (std::uint64_t r = 0; r < settings_menu_entry_count(m); ++r) {
            const SettingsItem* item = settings_menu_entry(m, r, nullptr, 0);
            // A group row yields a null item, so it has to be skipped before its key is compared.
            if (item != nullptr && std::strcmp(item->key, key) == 0) {
                // Writes the selection directly, without Up or Down events, so no navigation rule
                // affects where it lands.
                m->selected = r;
                return;
            }
        }
    }
    // FAIL returns from this helper only, which is why the helper returns void. The calling test
    // is marked as failed but carries on.
    FAIL() << "no row for " << key;
}

TEST(SettingsMenuModelTest, BuiltInItemsInOrderWithKeysLabelsHelpAndRanges) {
    // One expected item. In the table, kind 0 rows run from 0 to 1, kind 1 rows have a numeric
    // range, kind 2 rows have options, and kind 3 rows are actions with a zero range and step.
    struct Row {
        const char* key;
        const char* section;
        const char* label;
        const char* help;
        std::uint32_t kind;
        std::int32_t min, max, step;
        std::uint64_t options;
    };
    // Rows are matched by index, so their order is part of the check. For rows with options the
    // maximum is the option count minus one: four FMV filters give a range of 0 to 3.
    const Row rows[] = {
        {"display.fullscreen", "Display", "Fullscreen", "Choose windowed or fullscreen output.", 2, 0, 2, 1, 3},
        {"display.window_scale", "Display", "Window scale", "Resize the window in native-size steps.", 1, 1, 8, 1, 0},
        {"display.view_mode", "Display", "View mode", "Native, fixed widescreen, or live window aspect.", 2, 0, 2, 1,
         3},
        {"display.widescreen_hud", "Display", "Edge HUD", "Anchor status groups to widescreen edges.", 0, 0, 1, 1, 0},
        {"display.menu_dim", "Display", "Game dimming", "How dark the game gets behind a menu.", 1, 0, 100, 10, 0},
        {"display.menu_opacity", "Display", "Menu opacity", "How solid the menus' backgrounds are.", 1, 0, 100, 10, 0},
        {"graphics.integer_scale", "Graphics", "Integer scaling", "Snap output to whole native-pixel multiples.", 0, 0,
         1, 1, 0},
        {"graphics.linear_filter", "Graphics", "Linear filter", "Smooth the final game image.", 0, 0, 1, 1, 0},
        {"graphics.texture_filter", "Graphics", "Texture filtering", "Choose nearest or linear sampling.", 2, 0, 1, 1,
         2},
        {"graphics.fmv_filter", "Graphics", "FMV filtering", "Choose how full-motion video is scaled up.", 2, 0, 3, 1,
         4},
        {"graphics.resolution_scale", "Graphics", "Resolution scale", "Set the internal rendering resolution.", 1, 1, 8,
         1, 0},
        {"graphics.color_correction", "Graphics", "Color correction", "Use display-aware handheld color correction.", 0,
         0, 1, 1, 0},
        {"graphics.lcd_ghosting", "Graphics", "LCD ghosting", "Simulate the original LCD response.", 0, 0, 1, 1, 0},
        {"audio.enabled", "Audio", "Audio", "Enable or mute game audio output.", 0, 0, 1, 1, 0},
        {"audio.volume", "Audio", "Volume", "Set the in-game mixer volume.", 1, 0, 100, 5, 0},
        {"system.resume", "System", "Resume game", "Close settings and return to the game.", 3, 0, 0, 0, 0},
        {"system.state_slot", "System", "State slot", "The slot Save state and Load state use.", 1, 1, 10, 1, 0},
        {"system.save_state", "System", "Save state", "Save the current state.", 3, 0, 0, 0, 0},
        {"system.load_state", "System", "Load state", "Load the current state slot.", 3, 0, 0, 0, 0},
        {"system.pause_in_menu", "System", "Pause in menu", "Hold the game while a menu is open.", 0, 0, 1, 1, 0},
        {"system.reset", "System", "Reset game", "Reset the emulated machine.", 3, 0, 0, 0, 0},
        {"system.return_to_launcher", "System", "Return to launcher", "Close the game, open the launcher. Press twice.",
         3, 0, 0, 0, 0},
        {"system.quit", "System", "Quit game", "Close the game. Press twice.", 3, 0, 0, 0, 0},
    };
    FakeHost host;
    const SettingsMenuDesc d = host.desc(kAllBits);
    MenuPtr menu(settings_menu_create(&d));
    ASSERT_NE(menu.m, nullptr);
    // Has to be an ASSERT: the loop below indexes the menu's items by the table's size and would
    // read past them if the menu had fewer.
    ASSERT_EQ(menu.m->item_count, std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const SettingsItem& it = menu.m->items[i];
        SCOPED_TRACE(rows[i].key);
        EXPECT_STREQ(it.key, rows[i].key);
        EXPECT_STREQ(it.section, rows[i].section);
        EXPECT_STREQ(it.label, rows[i].label);
        EXPECT_STREQ(it.help, rows[i].help);
        EXPECT_EQ(it.kind, rows[i].kind);
        EXPECT_EQ(it.min, rows[i].min);
        EXPECT_EQ(it.max, rows[i].max);
        EXPECT_EQ(it.step, rows[i].step);
        EXPECT_EQ(it.option_count, rows[i].options);
    }
    // Sections come from the items in order of first appearance: Display, Graphics, Audio, System.
    // That puts System at index 3.
    ASSERT_EQ(menu.m->section_count, 4u);
    EXPECT_STREQ(menu.m->sections[0], "Display");
    EXPECT_STREQ(menu.m->sections[3], "System");
    EXPECT_STREQ(settings_menu_confirm_text(menu.m, find_item(menu.m, "system.quit")), "Press again to quit");
    EXPECT_STREQ(settings_menu_confirm_text(menu.m, find_item(menu.m, "system.return_to_launcher")),
                 "Press again for the launcher");
    // Reset has no prompt of its own, and a null here is what lets it run on the first press.
    EXPECT_EQ(settings_menu_confirm_text(menu.m, find_item(menu.m, "system.reset")), nullptr);
    // The backdrop before any settings_menu_set_backdrop call. Dim needs a tolerance because its
    // literal is rounded; 1.0 is exact and can be compared directly.
    EXPECT_NEAR(menu.m->dim, 0.5882353f, 1e-6f);
    EXPECT_EQ(menu.m->opacity, 1.0f);
}

TEST(SettingsMenuModelTest, EachCapabilityBitMakesItsItems) {
    // Pairs a bit number with the keys it must create. Bit order is not list order: bit 16 makes
    // graphics.fmv_filter, which sits between the items of bits 6 and 7 in the full menu.
    const std::pair<int, std::vector<std::string>> cases[] = {
        {0, {"display.fullscreen"}},
        {1, {"display.window_scale"}},
        {2, {"display.view_mode"}},
        {3, {"display.widescreen_hud"}},
        {4, {"graphics.integer_scale"}},
        {5, {"graphics.linear_filter"}},
        {6, {"graphics.texture_filter"}},
        {7, {"graphics.resolution_scale"}},
        {8, {"graphics.color_correction"}},
        {9, {"graphics.lcd_ghosting"}},
        {10, {"audio.enabled"}},
        {11, {"audio.volume"}},
        {12, {"system.resume"}},
        {13, {"system.save_state"}},
        {14, {"system.load_state"}},
        {15, {"system.reset"}},
        {16, {"graphics.fmv_filter"}},
        {17, {"system.return_to_launcher"}},
        {18, {"system.quit"}},
        {19, {"display.menu_dim", "display.menu_opacity"}},
        {20, {"system.pause_in_menu"}},
        {21, {"system.state_slot"}},
    };
    for (const auto& [bit, keys] : cases) {
        FakeHost host;
        // One bit at a time with a fresh host, so an item that appears under the wrong bit shows
        // up as a wrong count or key.
        const SettingsMenuDesc d = host.desc(1ull << bit);
        MenuPtr menu(settings_menu_create(&d));
        ASSERT_NE(menu.m, nullptr) << bit;
        ASSERT_EQ(menu.m->item_count, keys.size()) << bit;
        // The right side is a std::string, so EXPECT_EQ compares text here and not addresses.
        for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(menu.m->items[i].key, keys[i]) << bit;
    }
}

TEST(SettingsMenuModelTest, CreationRefusesEmptyListsAndAppliesLimitDefaults) {
    FakeHost host;
    EXPECT_EQ(settings_menu_create(nullptr), nullptr);
    // No capability bits and no extra items leave nothing to show, and creation answers with null
    // instead of an empty menu.
    SettingsMenuDesc d = host.desc(0);
    EXPECT_EQ(settings_menu_create(&d), nullptr);
    d.capabilities = 1ull << 40;  // no item behind this bit
    EXPECT_EQ(settings_menu_create(&d), nullptr);

    // Window scale, resolution scale, state slot and view mode: the items whose range or options
    // depend on the description.
    d = host.desc((1ull << 1) | (1ull << 7) | (1ull << 21) | (1ull << 2));
    d.window_scale_max = 3;
    // A positive limit is taken as given, so 3 stays 3. Zero or a negative limit falls back to the
    // item's default, here 8 for the resolution scale and 10 for the state slot.
    d.resolution_scale_max = -2;
    d.state_slot_max = 0;
    d.view_mode_flags = 4;  // adaptive only
    d.adaptive_label = "Live";
    MenuPtr menu(settings_menu_create(&d));
    ASSERT_NE(menu.m, nullptr);
    EXPECT_EQ(find_item(menu.m, "display.window_scale")->max, 3);
    EXPECT_EQ(find_item(menu.m, "graphics.resolution_scale")->max, 8);
    EXPECT_EQ(find_item(menu.m, "system.state_slot")->max, 10);
    const SettingsItem* view = find_item(menu.m, "display.view_mode");
    ASSERT_EQ(view->option_count, 2u);
    EXPECT_STREQ(view->options[0], "Native");
    EXPECT_STREQ(view->options[1], "Live");
    // An option's position and its stored value differ once a mode is left out: Live is at
    // position 1 but still stands for value 2.
    EXPECT_EQ(view->option_values[1], 2);
}

TEST(SettingsMenuModelTest, GroupsListOnceAndBreadcrumbShowsThePath) {
    // The section string is a path: the first part names the section and the rest name nested
    // groups. The three bad entries each have an empty part and must add no section, group or row.
    // A null section puts the item under "Settings".
    const SettingsItem extra[] = {
        {"a.one", "Audio/Advanced", "One", nullptr, kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr},
        {"a.two", "Audio/Advanced", "Two", nullptr, kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr},
        {"a.deep", "Audio/Advanced/Deep", "Deep", nullptr, kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr},
        {"bad.lead", "/Audio", "x", nullptr, kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr},
        {"bad.double", "Audio//Advanced", "x", nullptr, kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr},
        {"bad.trail", "Audio/", "x", nullptr, kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr},
        {"plain", nullptr, "Plain", nullptr, kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr},
    };
    FakeHost host;
    // Bits 10 and 11 add the Audio and Volume items, which come before the extras, so Audio is
    // section 0.
    SettingsMenuDesc d = host.desc((1ull << 10) | (1ull << 11));
    d.extra_items = extra;
    d.extra_count = std::size(extra);
    MenuPtr menu(settings_menu_create(&d));
    ASSERT_NE(menu.m, nullptr);
    ASSERT_EQ(menu.m->section_count, 2u);
    EXPECT_STREQ(menu.m->sections[1], "Settings");

    settings_menu_open(menu.m);
    settings_menu_select_section(menu.m, 0);
    // Three extra items lie somewhere below Advanced, yet the group takes up one row, after the
    // section's own items.
    ASSERT_EQ(settings_menu_entry_count(menu.m), 3u);  // Audio, Volume, Advanced
    char name[64];
    // For a group row the returned item is null and the buffer receives the group's name; that is
    // how a caller tells the two kinds of row apart.
    EXPECT_EQ(settings_menu_entry(menu.m, 2, name, sizeof name), nullptr);
    EXPECT_STREQ(name, "Advanced");

    menu.m->selected = 2;
    // Accepting a group row enters it. The stepping test passes false for this third argument,
    // where the direction changes a value instead.
    ASSERT_TRUE(settings_menu_activate(menu.m, 1, true, false));
    char crumb[64];
    settings_menu_breadcrumb(menu.m, crumb, sizeof crumb);
    EXPECT_STREQ(crumb, "Audio > Advanced");
    // Listing works one level at a time: the item in Audio/Advanced/Deep appears here as the group
    // Deep, not as its own row.
    ASSERT_EQ(settings_menu_entry_count(menu.m), 3u);  // One, Two, Deep
    EXPECT_STREQ(settings_menu_entry(menu.m, 1, nullptr, 0)->key, "a.two");
    EXPECT_EQ(settings_menu_entry(menu.m, 2, name, sizeof name), nullptr);
    EXPECT_STREQ(name, "Deep");

    // Back leaves the group to the saved row, then moves focus to the sections.
    settings_menu_input(menu.m, kSettingsEventBack, true, false);
    // Row 2 is where Advanced was entered, so leaving restores the old selection and does not
    // start again at row 0. Focus remains on the items until the next Back.
    EXPECT_EQ(menu.m->selected, 2u);
    EXPECT_EQ(menu.m->path_depth, 0u);
    EXPECT_EQ(menu.m->focus, 1);
    settings_menu_input(menu.m, kSettingsEventBack, true, false);
    EXPECT_EQ(menu.m->focus, 0);
    EXPECT_TRUE(settings_menu_is_open(menu.m));
}

TEST(SettingsMenuModelTest, StepsClampsWrapsAndToasts) {
    // One step from a starting value. The toast flag also says whether the value is expected to
    // change, since the two go together.
    struct Case {
        const char* key;
        std::int32_t start;
        int direction;
        bool repeat;
        std::int32_t expected;
        bool toast;
    };
    // Volume steps by 5, so 3 down gives -2, which is clamped to 0 and saved; 100 up clamps back
    // to 100, which is no change. A toggle treats 7 as on and turns it to 0. Fullscreen has three
    // options, so 0 down wraps to 2.
    const Case cases[] = {
        {"audio.volume", 100, +1, false, 100, false},  // clamped, no toast
        {"audio.volume", 3, -1, false, 0, true},
        {"audio.volume", 50, +1, true, 55, true},  // repeats keep stepping
        {"audio.enabled", 0, +1, false, 1, true},
        {"audio.enabled", 7, -1, false, 0, true},
        {"audio.enabled", 0, +1, true, 0, false},  // a repeated toggle does nothing
        {"display.fullscreen", 0, -1, false, 2, true},
        {"display.fullscreen", 2, +1, false, 0, true},
        {"display.fullscreen", 9, +1, false, 1, true},  // out of range still wraps into it
        {"display.view_mode", 0, -1, false, 2, true},
        {"display.view_mode", 5, +1, false, 1, true},  // unknown value counts as the first option
        {"display.window_scale", 8, +1, false, 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " from " + std::to_string(c.start));
        FakeHost host;
        const SettingsMenuDesc d = host.desc(kAllBits);
        MenuPtr menu(settings_menu_create(&d));
        ASSERT_NE(menu.m, nullptr);
        settings_menu_open(menu.m);
        select_item(menu.m, c.key);
        // Set after the menu is created and the row selected, so the step works only if the model
        // asks the host for the value at activation time.
        host.values[c.key] = c.start;
        settings_menu_activate(menu.m, c.direction, false, c.repeat);
        EXPECT_EQ(host.values[c.key], c.expected);
        // A saved change shows its toast for 90 frames. With no change the counter must still be
        // 0, as the menu is new in each case.
        EXPECT_EQ(menu.m->toast_frames, c.toast ? 90u : 0u);
        if (c.toast) {
            EXPECT_STREQ(menu.m->toast, "Saved");
        }
        // on_changed fires once for a stored change and not at all when clamping or a repeat
        // leaves the value as it was.
        EXPECT_EQ(host.changes, c.toast ? 1 : 0);
    }
}

TEST(SettingsMenuModelTest, ValuesStayWhenUnavailableOrDisabled) {
    FakeHost host;
    const SettingsMenuDesc d = host.desc(kAllBits);
    MenuPtr menu(settings_menu_create(&d));
    settings_menu_open(menu.m);
    select_item(menu.m, "audio.volume");
    // A successful step would give 45, well inside the range, so an unchanged 40 cannot be the
    // result of clamping.
    host.values["audio.volume"] = 40;
    host.refuse_get = true;
    settings_menu_activate(menu.m, 1, false, false);
    // Reads work again before the item is disabled, so the second activation is stopped by
    // is_enabled alone.
    host.refuse_get = false;
    host.disabled = "audio.volume";
    settings_menu_activate(menu.m, 1, false, false);
    EXPECT_EQ(host.values["audio.volume"], 40);
    EXPECT_EQ(host.changes, 0);
}

TEST(SettingsMenuModelTest, QuitAsksForASecondPressWhileItsToastShows) {
    FakeHost host;
    const SettingsMenuDesc d = host.desc(kAllBits);
    MenuPtr menu(settings_menu_create(&d));
    settings_menu_open(menu.m);
    select_item(menu.m, "system.quit");

    // The first press only arms the confirmation and shows the prompt; run_action is not called
    // yet.
    settings_menu_input(menu.m, kSettingsEventAccept, true, false);
    EXPECT_TRUE(host.actions.empty());
    EXPECT_STREQ(menu.m->toast, "Press again to quit");
    // Twice the 90 frames of a saved change, and also the time in which the second press counts.
    EXPECT_EQ(menu.m->toast_frames, 180u);
    settings_menu_input(menu.m, kSettingsEventAccept, true, true);  // a held key does not confirm
    EXPECT_TRUE(host.actions.empty());
    settings_menu_input(menu.m, kSettingsEventAccept, true, false);
    // Exactly one entry, so neither the first press nor the held one ran the action.
    EXPECT_EQ(host.actions, std::vector<std::string>{"system.quit"});
    EXPECT_STREQ(menu.m->toast, "Done");

    // Once the toast has run out, the next press asks again.
    settings_menu_input(menu.m, kSettingsEventAccept, true, false);
    // Stands in for 180 frames passing. A pending confirmation is valid only while its toast has
    // frames left.
    menu.m->toast_frames = 0;
    settings_menu_input(menu.m, kSettingsEventAccept, true, false);
    // Still the one run from before: the late press was taken as a new first press.
    EXPECT_EQ(host.actions.size(), 1u);
    EXPECT_STREQ(menu.m->toast, "Press again to quit");

    // Actions without a confirmation run at once.
    select_item(menu.m, "system.reset");
    settings_menu_input(menu.m, kSettingsEventAccept, true, false);
    EXPECT_EQ(host.actions.back(), "system.reset");
}

TEST(SettingsMenuModelTest, OpenCloseEventsAndTheirCallbackWords) {
    FakeHost host;
    const SettingsMenuDesc d = host.desc(kAllBits);
    MenuPtr menu(settings_menu_create(&d));
    // A closed menu reacts only to a fresh Menu press. The held key, the other event and the
    // release return false, so the caller knows they were not used.
    EXPECT_FALSE(settings_menu_input(menu.m, kSettingsEventMenu, true, true));
    EXPECT_FALSE(settings_menu_input(menu.m, kSettingsEventAccept, true, false));
    EXPECT_FALSE(settings_menu_input(menu.m, kSettingsEventMenu, false, false));
    EXPECT_TRUE(settings_menu_input(menu.m, kSettingsEventMenu, true, false));
    EXPECT_TRUE(settings_menu_is_open(menu.m));
    ASSERT_EQ(host.open_calls.size(), 1u);
    // The first word is 1 for open and 0 for close. The second is 1 here, where an input event
    // caused the change.
    EXPECT_EQ(host.open_calls[0], std::make_tuple(1, 1, 0));

    // Sections wrap at both ends; releases and unknown events are swallowed.
    settings_menu_input(menu.m, kSettingsEventUp, true, false);
    // Up from section 0 wraps to 3, the last of the four.
    EXPECT_EQ(menu.m->current_section, 3u);
    settings_menu_input(menu.m, kSettingsEventDown, true, false);
    EXPECT_EQ(menu.m->current_section, 0u);
    EXPECT_TRUE(settings_menu_input(menu.m, 9, true, false));
    EXPECT_TRUE(settings_menu_input(menu.m, kSettingsEventBack, false, false));
    // A held Back must not act as a second press, or one long press could walk out of a group and
    // close the menu.
    EXPECT_TRUE(settings_menu_input(menu.m, kSettingsEventBack, true, true));
    EXPECT_TRUE(settings_menu_is_open(menu.m));

    // Accept enters the items; up from row 0 wraps to the last entry.
    settings_menu_input(menu.m, kSettingsEventAccept, true, false);
    EXPECT_EQ(menu.m->focus, 1);
    settings_menu_input(menu.m, kSettingsEventUp, true, false);
    EXPECT_EQ(menu.m->selected, settings_menu_entry_count(menu.m) - 1);

    settings_menu_input(menu.m, kSettingsEventBack, true, false);
    // The first Back moved focus from the items to the sections; this one, with nothing left to
    // leave, closes the menu.
    settings_menu_input(menu.m, kSettingsEventBack, true, false);
    EXPECT_FALSE(settings_menu_is_open(menu.m));
    ASSERT_EQ(host.open_calls.size(), 2u);
    EXPECT_EQ(host.open_calls[1], std::make_tuple(0, 1, 0));
}

TEST(SettingsMenuModelTest, DestroyWhileOpenReportsTheCloseWithEveryWord) {
    FakeHost host;
    const SettingsMenuDesc d = host.desc(kAllBits);
    // A raw pointer, because the test destroys the menu itself and then looks at what the host
    // recorded.
    SettingsMenu* menu = settings_menu_create(&d);
    settings_menu_open(menu);
    settings_menu_destroy(menu);
    ASSERT_EQ(host.open_calls.size(), 2u);
    // The close is reported during destruction, so the host must still exist then. The second word
    // is 0, unlike a close through input.
    EXPECT_EQ(host.open_calls[1], std::make_tuple(0, 0, 0));

    SettingsMenu* closed = settings_menu_create(&d);
    settings_menu_destroy(closed);
    EXPECT_EQ(host.open_calls.size(), 2u);  // closed menus say nothing
}

TEST(SettingsMenuModelTest, GroupDepthAndPathLengthAreBounded) {
    // Nine nested levels: only eight can be entered.
    std::string nine = "S";
    // Builds S/g1/g2 up to g9: the section S with nine groups inside one another.
    for (int i = 1; i <= 9; ++i) nine += "/g" + std::to_string(i);
    // A single group name that would make the path longer than 191 characters.
    const std::string wide = "W/" + std::string(192, 'x');
    const std::string fits = "F/" + std::string(191, 'y');
    const SettingsItem extra[] = {
        {"deep", nine.c_str(), "Deep", nullptr, kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr},
        {"wide", wide.c_str(), "Wide", nullptr, kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr},
        {"fits", fits.c_str(), "Fits", nullptr, kSettingsToggle, 0, 1, 1, nullptr, 0, nullptr},
    };
    FakeHost host;
    // No built-in items, so the extras alone make up the menu and its sections are S, W and F in
    // that order.
    SettingsMenuDesc d = host.desc(0);
    d.extra_items = extra;
    d.extra_count = std::size(extra);
    MenuPtr menu(settings_menu_create(&d));
    ASSERT_NE(menu.m, nullptr);
    settings_menu_open(menu.m);
    settings_menu_select_section(menu.m, 0);
    // Each level holds a single row, the next group, so row 0 is the one to enter throughout.
    for (int level = 0; level < 8; ++level) ASSERT_TRUE(settings_menu_enter_group(menu.m, 0)) << level;
    // The ninth group is listed at row 0 but cannot be entered; the refusal leaves depth and path
    // as they were.
    EXPECT_FALSE(settings_menu_enter_group(menu.m, 0));
    EXPECT_EQ(menu.m->path_depth, 8u);
    // The path leaves out the section name: eight two-character names and seven slashes make 23
    // characters.
    EXPECT_EQ(std::strlen(menu.m->path), std::string("g1/g2/g3/g4/g5/g6/g7/g8").size());

    settings_menu_select_section(menu.m, 1);
    // This group's name has 192 characters, one over the limit. Selecting a section also drops the
    // old group path, as the next section shows by letting its group be entered after the depth
    // had reached 8.
    EXPECT_FALSE(settings_menu_enter_group(menu.m, 0));
    settings_menu_select_section(menu.m, 2);
    EXPECT_TRUE(settings_menu_enter_group(menu.m, 0));
    // Exactly at the limit, and stored whole without truncation.
    EXPECT_EQ(std::strlen(menu.m->path), 191u);
    EXPECT_STREQ(settings_menu_entry(menu.m, 0, nullptr, 0)->key, "fits");
}

TEST(SettingsMenuModelTest, NullMenuIsIgnoredEverywhere) {
    // Starts out non-empty so that the check after settings_menu_entry can tell a cleared buffer
    // from an untouched one.
    char text[8] = "x";
    std::int32_t v = 0;
    settings_menu_destroy(nullptr);
    settings_menu_open(nullptr);
    settings_menu_close(nullptr);
    settings_menu_select_section(nullptr, 0);
    settings_menu_focus_sections(nullptr);
    settings_menu_set_backdrop(nullptr, 1, 1);
    settings_menu_show_toast(nullptr, "t");
    settings_menu_set_notification(nullptr, "a", "b");
    EXPECT_FALSE(settings_menu_is_open(nullptr));
    EXPECT_FALSE(settings_menu_is_editing(nullptr));
    EXPECT_FALSE(settings_menu_input(nullptr, 0, true, false));
    EXPECT_EQ(settings_menu_entry_count(nullptr), 0u);
    EXPECT_EQ(settings_menu_entry(nullptr, 0, text, sizeof text), nullptr);
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(settings_menu_enter_group(nullptr, 0));
    EXPECT_FALSE(settings_menu_leave_group(nullptr));
    EXPECT_FALSE(settings_menu_activate(nullptr, 1, true, false));
    EXPECT_FALSE(settings_menu_get_value(nullptr, nullptr, &v));
    EXPECT_FALSE(settings_menu_get_text(nullptr, nullptr, text, sizeof text));
    EXPECT_FALSE(settings_menu_commit_text(nullptr, nullptr, "t"));
    EXPECT_FALSE(settings_menu_has_notification(nullptr));
    EXPECT_FALSE(settings_menu_confirm(nullptr, nullptr, nullptr));
}

TEST(SettingsMenuModelTest, BackdropNotificationAndConfirmHelpers) {
    FakeHost host;
    const SettingsMenuDesc d = host.desc(kAllBits);
    MenuPtr menu(settings_menu_create(&d));
    // Both values are clamped to the range 0 to 1: 3 becomes 1 and -1 becomes 0.
    settings_menu_set_backdrop(menu.m, 3.0f, -1.0f);
    EXPECT_EQ(menu.m->dim, 1.0f);
    EXPECT_EQ(menu.m->opacity, 0.0f);
    // NaN compares false with everything, so a plain range check can let it through; the model has
    // to turn it into 0. The 0.25 is exact in binary, so EXPECT_EQ is enough.
    settings_menu_set_backdrop(menu.m, std::nanf(""), 0.25f);
    EXPECT_EQ(menu.m->dim, 0.0f);
    EXPECT_EQ(menu.m->opacity, 0.25f);

    EXPECT_FALSE(settings_menu_has_notification(menu.m));
    const std::string long_body(500, 'b');
    settings_menu_set_notification(menu.m, "Saved", long_body.c_str());
    EXPECT_TRUE(settings_menu_has_notification(menu.m));
    // A body that is too long is cut, not refused: 500 characters become 319 plus the terminator.
    EXPECT_EQ(std::strlen(menu.m->notification_body), 319u);

    const SettingsItem* reset = find_item(menu.m, "system.reset");
    // With no text passed and none defined for the item, the general prompt is used. False means
    // asked but not confirmed; the same call again while the toast shows returns true.
    EXPECT_FALSE(settings_menu_confirm(menu.m, reset, nullptr));
    EXPECT_STREQ(menu.m->toast, "Press again to confirm");
    EXPECT_EQ(menu.m->toast_frames, 180u);
    EXPECT_TRUE(settings_menu_confirm(menu.m, reset, nullptr));

    // Closing drops a pending confirmation and its toast.
    settings_menu_open(menu.m);
    settings_menu_confirm(menu.m, reset, "again");
    settings_menu_close(menu.m);
    // Both must be cleared, or the first press after reopening could count as the second one.
    EXPECT_EQ(menu.m->pending_confirm, nullptr);
    EXPECT_EQ(menu.m->toast_frames, 0u);
}

}  // namespace
}  // namespace corvantel
