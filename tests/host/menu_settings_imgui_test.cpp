// The settings menu's ImGui window: layout by display size and form, the
// texts it shows, value texts, mouse hover and clicks, toast ageing and the
// navigation flag; screenshots of the real SDL back end under Xvfb at
// 1280x720 and 600x400 checked for the window, panes and colours.
#include <imgui.h>
#include <imgui_impl_sdl.h>
#include <imgui_impl_sdlrenderer.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/game_run_options.h"
#include "host/menu/settings_menu.h"
#include "host/menu/settings_menu_imgui.h"
#include "host/session/session_menu.h"
#include "host/window/host_window.h"
#include "xvfb_gl_window.h"

namespace corvantel {
namespace {

// Fake back end behind the menu's callbacks. The menu hands back the user_data pointer it was
// given, and of() turns it into this object, so tests steer the menu by changing fields here and
// read the effects from the same fields.
struct Host {
    std::map<std::string, std::int32_t> values;
    std::vector<std::string> actions;
    std::string text;
    int closes = 0;
    // When set, get() fails without touching *out. get_text() does not look at it, so text items
    // still answer.
    bool refuse = false;

    static Host& of(void* p) { return *static_cast<Host*>(p); }
    static bool get(void* p, const SettingsItem* item, std::int32_t* out) {
        if (of(p).refuse) return false;
        *out = of(p).values[item->key];
        return true;
    }
    static bool set(void* p, const SettingsItem* item, std::int32_t v) {
        of(p).values[item->key] = v;
        return true;
    }
    static bool run(void* p, const SettingsItem* item) {
        of(p).actions.push_back(item->key);
        return true;
    }
    // Key of the one item reported as disabled. The comparison is of contents, std::string against
    // the C string, so clearing it enables test.locked.
    std::string disabled = "test.locked";
    static bool enabled(void* p, const SettingsItem* item) { return of(p).disabled != item->key; }
    // Counts closings only: open == 0 adds 1, any other value adds 0, so the opening done by
    // Menu's constructor leaves the count at 0.
    static void open_changed(void* p, int open, int, int) { of(p).closes += open == 0; }
    static bool get_text(void* p, const SettingsItem*, char* buffer, std::uint64_t size) {
        // snprintf cuts the text to size - 1 characters and terminates it, so a long text cannot
        // run past the menu's buffer.
        std::snprintf(buffer, size, "%s", of(p).text.c_str());
        return true;
    }
    static bool set_text(void* p, const SettingsItem*, const char* text, SettingsMenu*) {
        of(p).text = text;
        return true;
    }
};

const char* const kSpeeds[] = {"Slow", "Fast"};
// Parallel to kSpeeds: the stored value is 3 or 7, not the index, so 7 reads "Fast". A number such
// as 5 lies inside the range but belongs to no label.
const std::int32_t kSpeedValues[] = {3, 7};
// Rows added to the built-in ones, one for each kind the tests need. The path "Input/Motion" puts
// the gyro row in a group "Motion" inside the section "Input"; the others sit directly in "Input".
// The number of rows must agree with extra_count in Menu.
const SettingsItem kExtra[] = {
    {"input.gyro_sensitivity", "Input/Motion", "Gyro sensitivity", "How far a tilt turns.", kSettingsRange, 10, 400, 5,
     nullptr, 0, nullptr},
    {"test.name", "Input", "Player name", nullptr, kSettingsText, 0, 0, 0, nullptr, 0, nullptr},
    {"test.speed", "Input", "Speed", nullptr, kSettingsChoice, 3, 7, 1, kSpeeds, 2, kSpeedValues},
    {"test.locked", "Input", "Locked level", "Not now.", kSettingsRange, 0, 9, 1, nullptr, 0, nullptr},
};

// A menu wired to its own Host, already open when the constructor ends. The descriptor holds &host
// and the destructor frees m, so an object must stay where it was built and not be copied.
struct Menu {
    Host host;
    SettingsMenu* m = nullptr;
    explicit Menu(std::uint32_t flags = 0) {
        SettingsMenuDesc d{};
        d.title = "Game";
        d.subtitle = "Runtime settings";
        d.user_data = &host;
        d.get_value = Host::get;
        d.set_value = Host::set;
        d.run_action = Host::run;
        d.is_enabled = Host::enabled;
        d.on_open_changed = Host::open_changed;
        d.get_text = Host::get_text;
        d.set_text = Host::set_text;
        d.console_id = "gba";
        d.flags = flags;
        // Sets the lowest 22 bits, 0x3FFFFF.
        d.capabilities = (1ull << 22) - 1;
        d.view_mode_flags = 6;
        d.extra_items = kExtra;
        d.extra_count = 4;
        m = settings_menu_create(&d);
        // Tests that want a closed menu have to close it themselves first.
        settings_menu_open(m);
    }
    ~Menu() { settings_menu_destroy(m); }
    // Linear search over the menu's flat item list, whatever section is showing. An unknown key
    // gives nullptr, which ValueTextsByKind passes on unchecked, so its keys must exist.
    const SettingsItem* item(const char* key) const {
        for (std::uint64_t i = 0; i < m->item_count; ++i)
            if (std::strcmp(m->items[i].key, key) == 0) return &m->items[i];
        return nullptr;
    }
};

// An ImGui context without a renderer: frames are built and inspected.
class Gui {
public:
    Gui(float w, float h) {
        ctx_ = ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        // Without a file name ImGui neither loads nor saves window positions, so one run cannot
        // influence the next.
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(w, h);
        io.DeltaTime = 1.0f / 60.0f;
        // Maps ImGui's logical keys to indices in KeysDown: key(m, 13) is Enter and key(m, 27) is
        // Escape.
        io.KeyMap[ImGuiKey_Enter] = 13;
        io.KeyMap[ImGuiKey_Escape] = 27;
        unsigned char* pixels = nullptr;
        int tw = 0, th = 0;
        // Asking for the pixels builds the font atlas. NewFrame needs a built atlas, and no
        // renderer is there to do it; it also fills in the glyph texture corners that frame()
        // looks up.
        io.Fonts->GetTexDataAsRGBA32(&pixels, &tw, &th);
    }
    ~Gui() { ImGui::DestroyContext(ctx_); }

    // One frame; returns every text drawn, spaces left out: glyph quads are
    // read back from the draw lists through the font atlas.
    std::string frame(SettingsMenu* m) {
        ImGui::NewFrame();
        settings_menu_draw_imgui(m);
        ImGui::Render();
        ImFont* font = ImGui::GetFont();
        // Glyphs by their top-left texture corner, for the visible ASCII codes 33 to 126. The
        // no-fallback lookup keeps a missing character from being entered under the fallback
        // glyph's corner.
        std::map<std::pair<float, float>, const ImFontGlyph*> glyphs;
        for (ImWchar c = 33; c < 127; ++c)
            if (const ImFontGlyph* g = font->FindGlyphNoFallback(c)) glyphs[{g->U0, g->V0}] = g;
        std::string text;
        const ImDrawData* data = ImGui::GetDrawData();
        for (int l = 0; l < data->CmdListsCount; ++l) {
            const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
            // A text quad is four vertices with the top-left at i and the bottom-right at i + 2.
            // Shapes use other vertex counts, so after a mismatch the scan moves on by one vertex
            // to find the next quad, and after a match by four.
            for (int i = 0; i + 3 < v.Size;) {
                const auto it = glyphs.find({v[i].uv.x, v[i].uv.y});
                // Both corners are compared exactly: ImGui copies these floats from the glyph, and
                // a shape that happens to share the first corner is still turned down by the
                // second.
                if (it != glyphs.end() && v[i + 2].uv.x == it->second->U1 && v[i + 2].uv.y == it->second->V1) {
                    text += static_cast<char>(it->second->Codepoint);
                    i += 4;
                } else {
                    ++i;
                }
            }
            // Ends each draw list, so a search cannot match across two windows. Texts drawn one
            // after the other in the same list do run together, as in "Motion>".
            text += '|';
        }
        return text;
    }
    // Brings an expected text into the form frame() returns: "Runtime settings" has to be searched
    // as "Runtimesettings".
    static std::string squeeze(std::string s) {
        s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
        return s;
    }
    // Only stores the state; ImGui acts on it in the next frame.
    void mouse(float x, float y, bool down) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        ImGui::GetIO().MouseDown[0] = down;
    }
    // Hover, press and release each get a frame of their own, since ImGui finds presses and
    // releases by comparing the button with the frame before. The button is up again afterwards,
    // ready for another click.
    void click(SettingsMenu* m, float x, float y) {
        mouse(x, y, false);
        frame(m);
        mouse(x, y, true);
        frame(m);
        mouse(x, y, false);
        frame(m);
    }

    // The second frame sees the key up, so the next call counts as a new press and not as a held
    // key.
    void key(SettingsMenu* m, int index) {
        ImGui::GetIO().KeysDown[index] = true;
        frame(m);
        ImGui::GetIO().KeysDown[index] = false;
        frame(m);
    }
    void type(SettingsMenu* m, const char* text) {
        // Queues the characters for one frame; the text field that is active in that frame takes
        // them, so an editor must already have the keyboard.
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame(m);
    }

    static ImGuiWindow* window(const char* name) { return ImGui::FindWindowByName(name); }
    static ImGuiWindow* child(const char* part) {
        // ImGui builds a child's full name from its parent's name, the given part and an ID, hence
        // the substring match. Active leaves out children which exist in the context but were not
        // drawn in the last frame.
        ImGuiWindow* main = window("##quenlo-runtime-ui");
        for (ImGuiWindow* w : GImGui->Windows)
            if (w->ParentWindow == main && std::strstr(w->Name, part) != nullptr && w->Active) return w;
        return nullptr;
    }

private:
    ImGuiContext* ctx_;
};

// Draws the menu at each display size and compares ImGui's own window records with the expected
// rectangle, scaling and set of panes. A fresh context and menu for each case keep one layout from
// leaking into the next.
TEST(SettingsMenuImguiTest, WindowSizeAndPanesFollowTheDisplayAndTheForm) {
    struct Case {
        float w, h;
        std::uint32_t flags;
        float x, y, ww, wh;
        const char* panes;  // the child holding the rows
        float list_w;       // width of "##sections" (0: one pane)
    };
    // In the normal form the margin is 24 and the width stops at 780, centred: (1280 - 780) / 2 =
    // 250. The 688 and 687 cases stand on either side of the switch to two panes, at window widths
    // of 640 and 639. In the compact form the margins 27 and 20 are 2.5 percent of the display
    // width, and 760 is still one pane.
    const Case cases[] = {
        {1280, 720, 0, 250, 24, 780, 672, "##items", 190},   {600, 400, 0, 24, 24, 552, 352, "##content", 0},
        {688, 400, 0, 24, 24, 640, 352, "##items", 190},     {687, 400, 0, 24, 24, 639, 352, "##content", 0},
        {1080, 2400, 1, 27, 27, 1026, 2346, "##items", 280}, {800, 600, 1, 20, 20, 760, 560, "##content", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " flags " << c.flags);
        Gui gui(c.w, c.h);
        Menu menu(c.flags);
        // Two frames, because ImGui lays out a new window partly from what it measured in the
        // frame before; the second one is inspected.
        gui.frame(menu.m);
        gui.frame(menu.m);
        ImGuiWindow* w = Gui::window("##quenlo-runtime-ui");
        ASSERT_NE(w, nullptr);
        EXPECT_FLOAT_EQ(w->Pos.x, c.x);
        EXPECT_FLOAT_EQ(w->Pos.y, c.y);
        EXPECT_FLOAT_EQ(w->Size.x, c.ww);
        EXPECT_FLOAT_EQ(w->Size.y, c.wh);
        // The compact form scales its metrics by 92 / 44, about 2.09: the padding of 24 becomes
        // about 50.2 and the rounding of 14 about 29.3.
        const float k = c.flags ? 92.0f / 44.0f : 1.0f;
        EXPECT_FLOAT_EQ(w->WindowRounding, 14.0f * k);
        EXPECT_FLOAT_EQ(w->WindowPadding.x, 24.0f * k);
        if (c.list_w > 0) {
            ImGuiWindow* list = Gui::child("##sections");
            ASSERT_NE(list, nullptr);
            EXPECT_FLOAT_EQ(list->Size.x, c.list_w);
            EXPECT_NE(Gui::child("##items"), nullptr);
            EXPECT_EQ(Gui::child("##content"), nullptr);
        } else {
            EXPECT_EQ(Gui::child("##sections"), nullptr);
            EXPECT_NE(Gui::child("##content"), nullptr);
        }
        // The game is dimmed at 150 of 255 with the default backdrop.
        ImDrawList* bg = ImGui::GetBackgroundDrawList();
        ASSERT_FALSE(bg->VtxBuffer.empty());
        // Alpha is shifted down from the top of the packed colour. The vertex is the first one in
        // the background list, so the dimming must be the first thing drawn there.
        EXPECT_EQ(bg->VtxBuffer[0].col >> IM_COL32_A_SHIFT, 150u);
    }
}

TEST(SettingsMenuImguiTest, TitleSectionsFooterAndResumeAreShown) {
    Gui gui(1280, 720);
    Menu menu;
    gui.frame(menu.m);
    const std::string log = gui.frame(menu.m);
    for (const char* text : {"Game", "Runtime settings", "Display", "Graphics", "Input", "System", "Resume",
                             "Select  Select    Back  Back    D-pad / Arrows  Navigate"})
        EXPECT_NE(log.find(Gui::squeeze(text)), std::string::npos) << text << " in\n" << log;
    // The compact form has its own footer; the one-pane form lists sections.
    Gui small(600, 400);
    Menu compact(1);
    small.frame(compact.m);
    const std::string clog = small.frame(compact.m);
    // (Beside its wide "Resume" there is room only for the hint's head here.)
    EXPECT_NE(clog.find("Tap"), std::string::npos) << clog;
    EXPECT_EQ(clog.find("D-pad / Arrows"), std::string::npos);
    // A group row ends in "  >"; in it, "< Back" leaves it.
    for (std::uint64_t s = 0; s < menu.m->section_count; ++s)
        if (std::strcmp(menu.m->sections[s], "Input") == 0) settings_menu_select_section(menu.m, s);
    // The label and the arrow are separate in spacing only: once frame() has dropped the spaces
    // they read "Motion>".
    EXPECT_NE(gui.frame(menu.m).find("Motion>"), std::string::npos);
    // Row 0 of "Input" is the group row; entering it must bring up the gyro item that kExtra
    // places in "Input/Motion".
    menu.m->selected = 0;
    ASSERT_TRUE(settings_menu_enter_group(menu.m, 0));
    const std::string inside = gui.frame(menu.m);
    EXPECT_NE(inside.find("<Back"), std::string::npos) << inside;
    // Row labels, values and help are drawn on the rows themselves.
    EXPECT_NE(inside.find("Gyrosensitivity"), std::string::npos) << inside;
    EXPECT_NE(inside.find("Howfaratiltturns."), std::string::npos) << inside;
}

// Calls the value text function directly. No ImGui context is made, so the function must work
// without one.
TEST(SettingsMenuImguiTest, ValueTextsByKind) {
    Menu menu;
    Host& h = menu.host;
    h.values["display.widescreen_hud"] = 1;
    h.values["input.gyro_sensitivity"] = 125;
    h.values["test.speed"] = 7;
    h.values["display.window_scale"] = 3;
    struct Case {
        const char* key;
        const char* text;
    };
    // The cases go through the kinds: 1 and an unset 0 for toggles, 125 shown as 1.25x, the choice
    // value 7 by its label, a plain number, and a text item whose host text is empty.
    const Case cases[] = {
        {"display.widescreen_hud", "On"}, {"graphics.integer_scale", "Off"}, {"input.gyro_sensitivity", "1.25x"},
        {"test.speed", "Fast"},           {"display.window_scale", "3"},     {"test.name", "(not set)"},
    };
    for (const Case& c : cases) EXPECT_EQ(settings_menu_imgui_value_text(menu.m, menu.item(c.key)), c.text) << c.key;
    h.values["test.speed"] = 5;  // between the options
    EXPECT_EQ(settings_menu_imgui_value_text(menu.m, menu.item("test.speed")), "Unavailable");
    h.values["test.speed"] = 2;  // below min
    EXPECT_EQ(settings_menu_imgui_value_text(menu.m, menu.item("test.speed")), "Unavailable");
    h.text = "Ada";
    EXPECT_EQ(settings_menu_imgui_value_text(menu.m, menu.item("test.name")), "Ada");
    // The window scale still has 3 stored; the failing callback alone must turn the text into
    // "Unavailable".
    h.refuse = true;
    EXPECT_EQ(settings_menu_imgui_value_text(menu.m, menu.item("display.window_scale")), "Unavailable");
    // The host still refuses values here, so this also shows that an action's text does not depend
    // on one.
    for (std::uint64_t i = 0; i < menu.m->item_count; ++i) {
        if (menu.m->items[i].kind != kSettingsAction) continue;
        EXPECT_EQ(settings_menu_imgui_value_text(menu.m, &menu.m->items[i]), "OPEN") << menu.m->items[i].key;
    }
}

TEST(SettingsMenuImguiTest, HoverShowsASectionAndClicksActivateRowsAndResume) {
    Gui gui(1280, 720);
    Menu menu;
    // Parks the pointer outside the window, so that the first frames hover nothing and the menu
    // starts from its own state.
    gui.mouse(-100, -100, false);
    gui.frame(menu.m);
    gui.frame(menu.m);
    ImGuiWindow* list = Gui::child("##sections");
    ASSERT_NE(list, nullptr);
    // Rows of 44 with 8 between them, after the pane's padding of 24.
    const float sx = list->Pos.x + list->Size.x * 0.5f;
    // Centre of section row i: 46 below the pane's top for row 0, and 98 for row 1.
    const auto section_y = [&](int i) { return list->Pos.y + 24.0f + i * 52.0f + 22.0f; };
    gui.mouse(sx, section_y(1), false);
    gui.frame(menu.m);
    EXPECT_EQ(menu.m->current_section, 1u) << "hover shows the section";
    EXPECT_EQ(menu.m->focus, 0) << "the focus stays on the sections";
    gui.click(menu.m, sx, section_y(0));
    EXPECT_EQ(menu.m->current_section, 0u);
    EXPECT_EQ(menu.m->focus, 0);

    // Hover down the items pane until a toggle row is selected, then click it.
    ImGuiWindow* items = Gui::child("##items");
    ASSERT_NE(items, nullptr);
    const float ix = items->Pos.x + 60.0f;
    const SettingsItem* toggle = nullptr;
    float ty = 0;
    // Steps of 4 pixels are small against a row's height, so no row is jumped over, and each step
    // is a movement, which is what lets the hover select.
    for (float y = items->Pos.y + 30; y < items->Pos.y + items->Size.y && toggle == nullptr; y += 4) {
        gui.mouse(ix, y, false);
        gui.frame(menu.m);
        // focus is 0 on the sections and 1 on the items. Until it becomes 1 the pointer has not
        // reached a row, and selected does not speak of this pane.
        if (menu.m->focus != 1) continue;
        // A row without an item behind it gives null and is passed over.
        const SettingsItem* it = settings_menu_entry(menu.m, menu.m->selected, nullptr, 0);
        if (it != nullptr && it->kind == kSettingsToggle) {
            toggle = it;
            ty = y;
        }
    }
    ASSERT_NE(toggle, nullptr) << "hovering selects item rows";
    // The key is copied before the click, since the later checks look the value up in the host by
    // name.
    const std::string key = toggle->key;
    const std::int32_t before = menu.host.values[key];
    gui.click(menu.m, ix, ty);
    EXPECT_EQ(menu.host.values[key], before ? 0 : 1) << key;

    // "Resume" sits right-aligned on the footer line, 24 from the right.
    ImGuiWindow* w = Gui::window("##quenlo-runtime-ui");
    // An ID is a hash of the label seeded by the window, so this finds the button only while it is
    // submitted in the main window itself, not in a child or under a pushed ID.
    const ImGuiID resume = w->GetID("Resume");
    // Three pixels inside the button's expected right edge: 250 + 780 - 24 - 3 = 1003.
    const float rx = w->Pos.x + w->Size.x - 24.0f - 3.0f;
    float ry = -1;
    // Scans upwards from the bottom edge through the last 80 pixels and stops at the first row of
    // pixels where the button is hovered. ry stays at -1 when there is none.
    for (float y = w->Pos.y + w->Size.y - 1; y > w->Pos.y + w->Size.y - 80 && ry < 0; y -= 1) {
        gui.mouse(rx, y, false);
        gui.frame(menu.m);
        if (GImGui->HoveredId == resume) ry = y;
    }
    ASSERT_GT(ry, 0) << "no Resume button at the right edge";
    // Four pixels further right is one pixel past the edge, so a button that reached into the
    // padding would still be hovered here.
    gui.mouse(rx + 4.0f, ry, false);
    gui.frame(menu.m);
    EXPECT_NE(GImGui->HoveredId, resume) << "the button ends 24 from the window's right edge";
    gui.click(menu.m, rx, ry);
    EXPECT_FALSE(settings_menu_is_open(menu.m));
    EXPECT_EQ(menu.host.closes, 1);
    gui.frame(menu.m);
    // ImGui keeps the record of a window it has once seen, so the test looks at Active and not for
    // a null pointer.
    EXPECT_FALSE(Gui::window("##quenlo-runtime-ui")->Active) << "a closed menu draws no window";
}

TEST(SettingsMenuImguiTest, ToastAgesByDisplayTimeAndKeyboardNavigationOnlyWhileEditing) {
    Gui gui(1280, 720);
    Menu menu;
    // Deliberately not 60 frames a second: a toast that counted drawn frames would end too early
    // here.
    ImGui::GetIO().DeltaTime = 1.0f / 144.0f;
    settings_menu_show_toast(menu.m, "Saved");
    const std::uint32_t frames = menu.m->toast_frames;
    ASSERT_GT(frames, 0u);
    // frames / 60 seconds of display time at 144 frames a second.
    const int expected = static_cast<int>(std::ceil(frames * 144.0 / 60.0));
    int shown = 0;
    // The limit of 10000 ends the loop if the toast does not run out; the comparison below then
    // fails.
    while (menu.m->toast_frames > 0 && shown < 10000) {
        gui.frame(menu.m);
        ++shown;
    }
    // One frame of slack for the rounding that builds up when 1/144 is added again and again.
    EXPECT_NEAR(shown, expected, 1);
    EXPECT_EQ(menu.m->toast_age, 0.0f);

    ImGuiWindow* w = Gui::window("##quenlo-runtime-ui");
    EXPECT_TRUE(w->Flags & ImGuiWindowFlags_NoNavInputs);
    // Set directly, without opening an editor, as only the flag's effect on the window matters
    // here. The flags change when the window is begun again, hence the extra frame.
    menu.m->editing = 1;
    gui.frame(menu.m);
    EXPECT_FALSE(w->Flags & ImGuiWindowFlags_NoNavInputs);
}

TEST(SettingsMenuImguiTest, NotificationWithoutTheMenuAndNothingWithoutAContext) {
    Gui gui(1280, 720);
    Menu menu;
    // The constructor opened the menu. It is closed before any frame is drawn, which is why the
    // main window can be expected not to exist at all further down.
    settings_menu_close(menu.m);
    settings_menu_set_notification(menu.m, "Saved state", "Slot 2");
    gui.frame(menu.m);
    const std::string log = gui.frame(menu.m);
    EXPECT_NE(log.find("Savedstate"), std::string::npos);
    EXPECT_NE(log.find("Slot2"), std::string::npos);
    ImGuiWindow* toast = Gui::window("##quenlo-runtime-ui-toast");
    ASSERT_NE(toast, nullptr);
    EXPECT_FLOAT_EQ(toast->Pos.y, 24.0f);
    // Centred across the display: half of 1280.
    EXPECT_NEAR(toast->Pos.x + toast->Size.x * 0.5f, 640.0f, 1.0f);
    // The notification lies over the game, so it must not catch the mouse.
    EXPECT_TRUE(toast->Flags & ImGuiWindowFlags_NoMouseInputs);
    EXPECT_EQ(Gui::window("##quenlo-runtime-ui"), nullptr);
    ImGuiContext* current = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(nullptr);
    settings_menu_draw_imgui(menu.m);  // no context: nothing happens
    settings_menu_draw_imgui(nullptr);
    // Puts the context back before the menu and the Gui are torn down.
    ImGui::SetCurrentContext(current);
}

// Does nothing when no section has the name; a following row_of() then reports the missing row.
void show_section(SettingsMenu* m, const char* name) {
    for (std::uint64_t s = 0; s < m->section_count; ++s)
        if (std::strcmp(m->sections[s], name) == 0) settings_menu_select_section(m, s);
}

// Index of an item among the rows now showing, the numbering that selected uses. The right section
// must be chosen first, and rows inside a group count only after it has been entered.
std::uint64_t row_of(SettingsMenu* m, const char* key) {
    for (std::uint64_t r = 0; r < settings_menu_entry_count(m); ++r) {
        const SettingsItem* it = settings_menu_entry(m, r, nullptr, 0);
        if (it != nullptr && std::strcmp(it->key, key) == 0) return r;
    }
    // Marks the test as failed but lets it run on with row 0, because the fatal checks of
    // GoogleTest cannot be used in a function that returns a value.
    ADD_FAILURE() << "no row " << key;
    return 0;
}

TEST(SettingsMenuImguiTest, TextRowsEditCommitWithEnterAndCancelWithEscape) {
    Gui gui(1280, 720);
    Menu menu;
    menu.host.text = "Ada";
    gui.mouse(-100, -100, false);
    show_section(menu.m, "Input");
    menu.m->selected = row_of(menu.m, "test.name");
    ASSERT_TRUE(settings_menu_activate(menu.m, 1, true, false));
    ASSERT_TRUE(settings_menu_is_editing(menu.m));
    // The editor has to be drawn once before it can take the keyboard, so typing must wait until
    // these frames have passed.
    gui.frame(menu.m);
    gui.frame(menu.m);
    EXPECT_NE(GImGui->ActiveId, 0u) << "the editor takes the keyboard when it appears";
    gui.type(menu.m, "Zed");
    EXPECT_STREQ(menu.m->edit_buffer, "Zed") << "the old text was selected and replaced";
    gui.key(menu.m, 13);
    EXPECT_EQ(menu.host.text, "Zed");
    EXPECT_FALSE(settings_menu_is_editing(menu.m));
    EXPECT_STREQ(menu.m->toast, "Saved");

    // The same row is still selected, so activating opens the editor again, now on "Zed". The
    // typed "Q" must be dropped when Escape is pressed.
    ASSERT_TRUE(settings_menu_activate(menu.m, 1, true, false));
    gui.frame(menu.m);
    gui.frame(menu.m);
    gui.type(menu.m, "Q");
    gui.key(menu.m, 27);
    EXPECT_FALSE(settings_menu_is_editing(menu.m));
    EXPECT_EQ(menu.host.text, "Zed") << "Escape does not commit";
}

TEST(SettingsMenuImguiTest, ADisabledRangeHasNoButtonsAndEnabledOnesStep) {
    Gui gui(1280, 720);
    Menu menu;
    gui.mouse(-100, -100, false);
    show_section(menu.m, "Input");
    const auto count = [](const std::string& s, char c) { return std::count(s.begin(), s.end(), c); };
    gui.frame(menu.m);
    std::string text = gui.frame(menu.m);
    EXPECT_NE(text.find("Lockedlevel"), std::string::npos);
    // test.locked is the only range shown at this level, since the gyro range is inside the group,
    // so the number of plus signs is the number of rows with step buttons.
    EXPECT_EQ(count(text, '+'), 0) << text;
    menu.host.disabled.clear();
    gui.frame(menu.m);
    text = gui.frame(menu.m);
    EXPECT_EQ(count(text, '+'), 1) << text;
    // "+" ends 8 from the row's right edge: click just inside it.
    ImGuiWindow* items = Gui::child("##items");
    ASSERT_NE(items, nullptr);
    // In the middle of the range 0 to 9 with a step of 1, so neither direction is stopped by a
    // limit.
    menu.host.values["test.locked"] = 4;
    const float right = items->Pos.x + items->Size.x - 24.0f;  // the row's right edge inside the pane padding
    // The row's vertical span, found by hovering its left part.
    const std::uint64_t locked = row_of(menu.m, "test.locked");
    float top = -1, bottom = -1;
    for (float probe = items->Pos.y + 30; probe < items->Pos.y + items->Size.y; probe += 1) {
        gui.mouse(items->Pos.x + 60.0f, probe, false);
        gui.frame(menu.m);
        // The selection stays after the pointer has left a row, so selected alone would stretch
        // the span; HoveredId proves that the pointer is on something now.
        const bool on = GImGui->HoveredId != 0 && menu.m->focus == 1 && menu.m->selected == locked;
        if (on && top < 0) top = probe;
        if (on) bottom = probe;
    }
    ASSERT_GT(top, 0);
    const float y = (top + bottom) * 0.5f;
    ASSERT_GT(y, 0);
    // The buttons are 38 wide with 6 between them, and the plus ends 8 from the row's edge. Its
    // centre is 8 + 19 = 27 from the edge, that of the minus 8 + 38 + 6 + 19 = 71.
    gui.click(menu.m, right - 8.0f - 19.0f, y);
    EXPECT_EQ(menu.host.values["test.locked"], 5) << "+ steps up";
    gui.click(menu.m, right - 8.0f - 38.0f - 6.0f - 19.0f, y);
    EXPECT_EQ(menu.host.values["test.locked"], 4) << "- steps down";
}

// With one pane the sections and the rows take turns in "##content", so a click on a section must
// also move the focus, unlike in the two-pane form where it stays at 0.
TEST(SettingsMenuImguiTest, OnePaneClicksMoveTheFocusAndBackReturnsToTheSections) {
    Gui gui(600, 400);
    Menu menu;
    gui.mouse(-100, -100, false);
    gui.frame(menu.m);
    gui.frame(menu.m);
    ImGuiWindow* pane = Gui::child("##content");
    ASSERT_NE(pane, nullptr);
    const float x = pane->Pos.x + 80.0f;
    const auto section_y = [&](int i) { return pane->Pos.y + 24.0f + i * 52.0f + 22.0f; };
    gui.mouse(x, section_y(2), false);
    gui.frame(menu.m);
    EXPECT_EQ(menu.m->current_section, 2u) << "hover shows the section";
    EXPECT_EQ(menu.m->focus, 0);
    gui.click(menu.m, x, section_y(1));
    EXPECT_EQ(menu.m->current_section, 1u);
    EXPECT_EQ(menu.m->focus, 1) << "a click moves the focus to the rows";
    // Takes the pointer off the rows before the next click, so that the approach to "< Back"
    // starts outside the window.
    gui.mouse(-100, -100, false);
    gui.frame(menu.m);
    gui.click(menu.m, pane->Pos.x + 24.0f + 10.0f, pane->Pos.y + 24.0f + 8.0f);  // "< Back"
    EXPECT_EQ(menu.m->focus, 0) << "Back at the top of a section returns to the list";
}

TEST(SettingsMenuImguiTest, CompactFormScalesFontsAndMetrics) {
    Gui gui(1080, 2400);
    Menu menu(1);
    gui.frame(menu.m);
    gui.frame(menu.m);
    ImGuiWindow* w = Gui::window("##quenlo-runtime-ui");
    ASSERT_NE(w, nullptr);
    // T = min(48, max(34, 0.036 * 1080)) = 38.88 over the 13-pixel font.
    EXPECT_NEAR(w->FontWindowScale, 38.88f / ImGui::GetFont()->FontSize, 1e-3);
    const float k = 92.0f / 44.0f;
    EXPECT_FLOAT_EQ(w->WindowPadding.y, 24.0f * k);
    ImGuiWindow* list = Gui::child("##sections");
    ASSERT_NE(list, nullptr);
    // The children carry the same scaled padding as the main window.
    EXPECT_FLOAT_EQ(list->WindowPadding.x, 24.0f * k);
}

// A pointer left over the items (as the mouse sits over the window when
// Escape opens the menu) selects a row only while it moves: Back then goes to
// the sections and closes the menu instead of the hover taking the focus back.
TEST(SettingsMenuImguiTest, ARestingPointerDoesNotHoldTheFocusOnTheItems) {
    Gui gui(1280, 720);
    Menu menu;
    gui.mouse(-100, -100, false);
    gui.frame(menu.m);
    gui.frame(menu.m);
    ImGuiWindow* items = Gui::child("##items");
    ASSERT_NE(items, nullptr);
    const float ix = items->Pos.x + 60.0f;
    float y = items->Pos.y + 30;
    // The step is added once more after the row has been found, so on leaving the loop the pointer
    // rests at y - 4.
    for (; y < items->Pos.y + items->Size.y && menu.m->focus != 1; y += 4) {
        gui.mouse(ix, y, false);
        gui.frame(menu.m);
    }
    ASSERT_EQ(menu.m->focus, 1) << "a moving pointer selects an item row";
    const std::uint64_t row = menu.m->selected;
    // Frames without any movement: the row must stay selected although nothing new is reported.
    for (int i = 0; i < 3; ++i) gui.frame(menu.m);
    EXPECT_EQ(menu.m->selected, row);
    // Back is sent as a press and a release, so that the next one is a fresh press and not a
    // repeat.
    settings_menu_input(menu.m, kSettingsEventBack, true, false);
    settings_menu_input(menu.m, kSettingsEventBack, false, false);
    EXPECT_EQ(menu.m->focus, 0);
    for (int i = 0; i < 3; ++i) gui.frame(menu.m);
    EXPECT_EQ(menu.m->focus, 0) << "the resting pointer leaves the focus on the sections";
    settings_menu_input(menu.m, kSettingsEventBack, true, false);
    settings_menu_input(menu.m, kSettingsEventBack, false, false);
    EXPECT_FALSE(settings_menu_is_open(menu.m));
    // Moving again over the open menu selects again.
    settings_menu_open(menu.m);
    gui.frame(menu.m);
    // This is where the pointer already rested, so it is no movement; the step to y - 2 is the one
    // that must select.
    gui.mouse(ix, y - 4, false);
    gui.frame(menu.m);
    gui.mouse(ix, y - 2, false);
    gui.frame(menu.m);
    EXPECT_EQ(menu.m->focus, 1);
}

// The real back ends on an X server: SDL's software renderer keeps the
// colours exact, so the picture can be checked value by value.
struct Shot {
    int w, h;
    // Three bytes a pixel, rows from the top without padding. Empty means that no picture could be
    // taken.
    std::vector<std::uint8_t> rgb;
    // No bounds check, so x and y must lie inside the picture. The cast makes the product run in
    // size_t; pixel (2, 2) of a 1280 wide shot is at byte (2 * 1280 + 2) * 3 = 7686.
    const std::uint8_t* at(int x, int y) const { return &rgb[(std::size_t(y) * w + x) * 3]; }
};

// Draws the menu for three frames and reads back the last one. When the server, the window or the
// reading fails the picture stays empty, and the caller skips its test.
Shot screenshot(int w, int h) {
    Shot shot{w, h, {}};
    xvfb_test::Server server(w, h);
    if (!server.ok()) return shot;
    xvfb_test::Window window(server, w, h, "software");
    if (!window.ok()) return shot;
    ImGuiContext* ctx = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    ImGui_ImplSDL2_InitForSDLRenderer(window.window);
    ImGui_ImplSDLRenderer_Init(window.renderer);
    Menu menu;
    for (int i = 0; i < 3; ++i) {
        ImGui_ImplSDLRenderer_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        // Must come after the SDL back end's NewFrame, which writes the size it gets from the
        // window, and before ImGui's, which uses it.
        ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(w), static_cast<float>(h));
        ImGui::NewFrame();
        settings_menu_draw_imgui(menu.m);
        ImGui::Render();
        // Stands in for the game's picture: a plain colour whose dimmed value can be worked out.
        SDL_SetRenderDrawColor(window.renderer, 200, 120, 40, 255);
        SDL_RenderClear(window.renderer);
        ImGui_ImplSDLRenderer_RenderDrawData(ImGui::GetDrawData());
        if (i == 2) {
            shot.rgb.resize(std::size_t(w) * h * 3);
            // Read before SDL_RenderPresent, because the back buffer's contents are not defined
            // after it. The last argument is the length of a row in bytes.
            if (SDL_RenderReadPixels(window.renderer, nullptr, SDL_PIXELFORMAT_RGB24, shot.rgb.data(), w * 3) != 0)
                shot.rgb.clear();
        }
        SDL_RenderPresent(window.renderer);
    }
    // The back ends keep their data with the ImGui context, so they are shut down before it is
    // destroyed.
    ImGui_ImplSDLRenderer_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext(ctx);
    return shot;
}

// c over base at alpha a, as 8-bit channels.
int over(float c, int base, float a) { return static_cast<int>(std::lround(c * 255.0f * a + base * (1.0f - a))); }

void expect_colour(const Shot& s, int x, int y, int r, int g, int b, const char* what) {
    const std::uint8_t* p = s.at(x, y);
    // Two steps of slack in each channel, for the rounding of each blending step.
    EXPECT_TRUE(std::abs(p[0] - r) <= 2 && std::abs(p[1] - g) <= 2 && std::abs(p[2] - b) <= 2)
        << what << " at " << x << "," << y << ": " << int(p[0]) << "/" << int(p[1]) << "/" << int(p[2]) << " expected "
        << r << "/" << g << "/" << b;
}

// Counts the pixels of a half-open rectangle, x1 and y1 excluded. The wide tolerance of 24 takes
// in part of the anti-aliased edges of a text.
int count_near(const Shot& s, int x0, int y0, int x1, int y1, int r, int g, int b) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint8_t* p = s.at(x, y);
            n += std::abs(p[0] - r) <= 24 && std::abs(p[1] - g) <= 24 && std::abs(p[2] - b) <= 24;
        }
    return n;
}

// The glyph rectangles of one frame, read from the draw lists: every glyph
// quad with the clip rectangle it is drawn under, and every solid shape
// (frames, buttons, panes) drawn after it.
struct Glyph {
    ImVec4 box;  // x0, y0, x1, y1
    ImVec4 clip;
    // Position of the triangle in the whole frame's drawing order; a greater number is drawn later
    // and so lies on top.
    std::uint64_t order;
    int run;  // glyphs of one text draw share a run
};
struct Layer {
    std::vector<Glyph> glyphs;
    // The boxes are already cut to their clip rectangles, and each comes with its drawing order.
    std::vector<std::pair<ImVec4, std::uint64_t>> solids;
};

Layer read_layers() {
    Layer out;
    // A glyph quad starts at its glyph's top-left texture corner; textured
    // lines and the white pixel of shapes start elsewhere.
    std::set<std::pair<float, float>> corners;
    const ImFont* font = ImGui::GetFont();
    for (const ImFontGlyph& g : font->Glyphs) corners.insert({g.U0, g.V0});
    const ImDrawData* data = ImGui::GetDrawData();
    std::uint64_t order = 0;
    int run = 0;
    for (int l = 0; l < data->CmdListsCount; ++l) {
        const ImDrawList* list = data->CmdLists[l];
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            bool in_text = false;
            for (unsigned t = 0; t + 2 < cmd.ElemCount; t += 3) {
                const ImDrawVert* v[3];
                // Indices are relative to the command's own vertex offset within the list.
                for (int k = 0; k < 3; ++k)
                    v[k] = &list->VtxBuffer[cmd.VtxOffset + list->IdxBuffer[cmd.IdxOffset + t + k]];
                ImVec4 box{v[0]->pos.x, v[0]->pos.y, v[0]->pos.x, v[0]->pos.y};
                for (const ImDrawVert* p : v) {
                    box.x = std::min(box.x, p->pos.x), box.y = std::min(box.y, p->pos.y);
                    box.z = std::max(box.z, p->pos.x), box.w = std::max(box.w, p->pos.y);
                }
                ++order;
                // Both triangles of a quad begin at its top-left vertex, so testing the first
                // vertex recognises either of them.
                const bool glyph = corners.count({v[0]->uv.x, v[0]->uv.y}) != 0;
                if (glyph) {
                    // A run goes on until a triangle that is no glyph, or a new draw command,
                    // comes in between.
                    if (!in_text) ++run;
                    in_text = true;
                    // The two triangles of a quad have the same bounding box, so the second one is
                    // dropped and the glyph keeps the order of the first.
                    if (out.glyphs.empty() || std::memcmp(&out.glyphs.back().box, &box, sizeof box) != 0)
                        out.glyphs.push_back({box, cmd.ClipRect, order, run});
                    continue;
                }
                in_text = false;
                // Anti-aliased fringes fade to nothing; only the solid core hides what is under it.
                const bool solid = (v[0]->col >> 24) > 128 && (v[1]->col >> 24) > 128 && (v[2]->col >> 24) > 128;
                if (solid) {
                    ImVec4 c = box;
                    c.x = std::max(c.x, cmd.ClipRect.x), c.y = std::max(c.y, cmd.ClipRect.y);
                    c.z = std::min(c.z, cmd.ClipRect.z), c.w = std::min(c.w, cmd.ClipRect.w);
                    // A shape that lies wholly outside its clip rectangle is not visible and
                    // cannot cover anything.
                    if (c.z > c.x && c.w > c.y) out.solids.push_back({c, order});
                }
            }
        }
    }
    return out;
}

// Intersection of two boxes. For boxes that do not meet the result is turned inside out, for
// example from x = 20 to 10, and area() makes 0 of it.
ImVec4 clipped(const ImVec4& a, const ImVec4& c) {
    return {std::max(a.x, c.x), std::max(a.y, c.y), std::min(a.z, c.z), std::min(a.w, c.w)};
}
// Each side is held at 0 before multiplying; otherwise two negative sides would give a positive
// area.
float area(const ImVec4& a) { return std::max(0.0f, a.z - a.x) * std::max(0.0f, a.w - a.y); }

// What is wrong with one frame's texts: glyphs of different texts on top
// of each other, a glyph under a shape drawn later, a text cut at the side
// of its pane, a glyph off the display.
std::vector<std::string> text_faults(const Layer& layer, ImVec2 display) {
    std::vector<std::string> faults;
    auto describe = [](const ImVec4& b) {
        char t[80];
        std::snprintf(t, sizeof t, "(%.0f,%.0f)-(%.0f,%.0f)", b.x, b.y, b.z, b.w);
        return std::string(t);
    };
    std::vector<ImVec4> shown(layer.glyphs.size());
    for (std::size_t i = 0; i < layer.glyphs.size(); ++i) {
        const Glyph& g = layer.glyphs[i];
        // Stored before the skip, because the pair loop below reads the visible part of every
        // glyph.
        shown[i] = clipped(g.box, g.clip);
        if (area(shown[i]) <= 0.0f) continue;  // scrolled out of its pane
        // Only left and right are tested: scrolling may rightly cut a row at the top or bottom of
        // its pane. Half a pixel is allowed for rounding.
        if (shown[i].x > g.box.x + 0.5f || shown[i].z < g.box.z - 0.5f)
            faults.push_back("glyph cut at its pane's side " + describe(g.box));
        if (g.box.x < 0 || g.box.y < 0 || g.box.z > display.x || g.box.w > display.y)
            faults.push_back("glyph off the display " + describe(g.box));
        for (const auto& [solid, order] : layer.solids) {
            // More than one square pixel must be covered, so shapes which merely touch a glyph do
            // not count. The first such shape is enough for each glyph.
            if (order > g.order && area(clipped(shown[i], solid)) > 1.0f) {
                faults.push_back("glyph " + describe(g.box) + " under a shape " + describe(solid));
                break;
            }
        }
    }
    for (std::size_t i = 0; i < layer.glyphs.size(); ++i) {
        if (area(shown[i]) <= 0.0f) continue;
        for (std::size_t j = i + 1; j < layer.glyphs.size(); ++j) {
            // Glyphs of the same run are neighbours in one text and may touch, so only different
            // runs are compared.
            if (layer.glyphs[j].run == layer.glyphs[i].run || area(shown[j]) <= 0.0f) continue;
            if (area(clipped(shown[i], shown[j])) > 1.0f)
                faults.push_back("glyphs " + describe(layer.glyphs[i].box) + " and " + describe(layer.glyphs[j].box) +
                                 " overlap");
        }
    }
    return faults;
}

// The session's own menu (its items, labels and value texts) at the window
// sizes of scales 1 to 4: in every section, with every row selected and a
// toast showing, no text overlaps another, hides under a button or pane,
// runs off its pane or off the window.
TEST(SettingsMenuImguiTest, SessionMenuTextsNeverOverlapAtAnyWindowScale) {
    const RunOptions options = make_game_run_options();
    HostWindow window;  // not created: the hooks read its defaults
    for (int scale = 1; scale <= 4; ++scale) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        SessionMenu session;
        session.state.window = &window;
        const SettingsMenuDesc d = session_menu_descriptor(options, session, true, true, true);
        SettingsMenu* m = settings_menu_create(&d);
        ASSERT_NE(m, nullptr);
        settings_menu_open(m);
        {
            // The inner block destroys the ImGui context before the menu, and gives every scale a
            // fresh one: 240x160, 480x320, 720x480 and 960x640.
            Gui gui(240.0f * scale, 160.0f * scale);
            std::size_t frames = 0, faulty = 0;
            std::string first;
            auto check = [&](const char* what) {
                gui.frame(m);
                gui.frame(m);
                ++frames;
                const std::vector<std::string> faults =
                    text_faults(read_layers(), ImVec2(240.0f * scale, 160.0f * scale));
                // Counts each faulty frame once and keeps the first fault of the first one for the
                // message. The short circuit leaves faulty alone for a frame without faults.
                if (!faults.empty() && faulty++ == 0) first = std::string(what) + ": " + faults.front();
            };
            check("sections");
            for (std::uint64_t s = 0; s < m->section_count; ++s) {
                settings_menu_select_section(m, s);
                for (std::uint64_t row = 0; row < settings_menu_entry_count(m); ++row) {
                    m->selected = row;
                    check(m->sections[s]);
                }
                // The toast stays up while the next section is gone through, so the rows are
                // checked with it as well.
                settings_menu_show_toast(m, "Not saved");
                check("toast");
            }
            // Guards against passing on an empty menu, where hardly any frame would have been
            // checked.
            EXPECT_GT(frames, 10u);
            EXPECT_EQ(faulty, 0u) << faulty << " of " << frames << " frames, first " << first;
            // The footer names the keys that accept and go back.
            settings_menu_focus_sections(m);
            // Ends the toast left by the last section, so that it cannot affect the footer read
            // next.
            m->toast_frames = 0;
            const std::string shown = gui.frame(m);
            EXPECT_NE(shown.find("Enter/A"), std::string::npos) << shown;
            EXPECT_NE(shown.find("Esc/B"), std::string::npos) << shown;
        }
        settings_menu_destroy(m);
    }
}

TEST(SettingsMenuImguiScreenshot, At1280x720And600x400) {
    struct Case {
        int w, h;
        int x, y, ww, wh;
        bool two_panes;
    };
    for (const Case& c : {Case{1280, 720, 250, 24, 780, 672, true}, Case{600, 400, 24, 24, 552, 352, false}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const Shot s = screenshot(c.w, c.h);
        if (s.rgb.empty()) GTEST_SKIP() << "no Xvfb or no SDL window";
        // The game dimmed by black at 150/255.
        const float dim = 150.0f / 255.0f;
        // Gives 82/49/16: 200, 120 and 40 each times 105/255.
        const int dr = over(0, 200, dim), dg = over(0, 120, dim), db = over(0, 40, dim);
        expect_colour(s, 2, 2, dr, dg, db, "dimmed game");
        // The window covers exactly its rectangle: everything else is the dimmed game.
        int x0 = c.w, y0 = c.h, x1 = -1, y1 = -1;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const std::uint8_t* p = s.at(x, y);
                if (std::abs(p[0] - dr) + std::abs(p[1] - dg) + std::abs(p[2] - db) <= 3) continue;
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        // (the border's anti-aliased fringe reaches half a pixel out)
        EXPECT_NEAR(x0, c.x, 1);
        EXPECT_NEAR(y0, c.y, 1);
        EXPECT_NEAR(x1, c.x + c.ww - 1, 1);
        EXPECT_NEAR(y1, c.y + c.wh - 1, 1);
        // Window and pane backgrounds (0.98 and 0.96 alpha).
        const int wr = over(0.047f, dr, 0.98f), wg = over(0.043f, dg, 0.98f), wb = over(0.090f, db, 0.98f);
        expect_colour(s, c.x + 12, c.y + c.wh / 2, wr, wg, wb, "window background");
        // Laid over the window colour in turn, which gives 24/22/41.
        const int pr = over(0.094f, wr, 0.96f), pg = over(0.086f, wg, 0.96f), pb = over(0.165f, wb, 0.96f);
        const int list_x = c.x + 24 + 4;
        // In the two-pane case this is x = 468: the list ends at 464, and 20 pixels further on the
        // items pane has begun.
        const int gap_x = c.x + 24 + 190 + 4;  // between the two panes
        const int body_y = c.y + c.wh / 2;
        expect_colour(s, list_x, body_y, pr, pg, pb, "pane background");
        if (c.two_panes) {
            expect_colour(s, gap_x, body_y, wr, wg, wb, "gap between the panes");
            expect_colour(s, gap_x + 20, body_y, pr, pg, pb, "items pane");
        } else {
            expect_colour(s, gap_x, body_y, pr, pg, pb, "one pane across");
        }
        // The title in the accent colour at the top left, the footer hint in
        // the muted colour along the bottom, the Resume button bottom right.
        EXPECT_GT(count_near(s, c.x + 24, c.y + 24, c.x + 120, c.y + 40, 118, 109, 241), 10) << "title";
        EXPECT_GT(count_near(s, c.x + 24, c.y + c.wh - 60, c.x + 300, c.y + c.wh - 20, 134, 130, 165), 10) << "footer";
        // The rectangle holds 60 * 40 = 2400 pixels, so more than 300 needs a filled area and not
        // just the strokes of the label.
        EXPECT_GT(count_near(s, c.x + c.ww - 24 - 60, c.y + c.wh - 60, c.x + c.ww - 24, c.y + c.wh - 20, 30, 28, 51),
                  300)
            << "Resume button";
        // The window colour does not count as button colour, since its blue is 51 - 23 = 28 away,
        // over the tolerance of 24. The last two columns are left out to keep clear of the
        // window's border.
        EXPECT_EQ(count_near(s, c.x + c.ww - 24, c.y + c.wh - 60, c.x + c.ww - 2, c.y + c.wh - 20, 30, 28, 51), 0)
            << "nothing of the button in the right padding";
    }
}

}  // namespace
}  // namespace corvantel
