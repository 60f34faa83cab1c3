// The settings view's pages (DISPLAY, AUDIO, HOTKEYS, the shader presets,
// the solar sensor) and the assist tools page, drawn headless and driven
// through ImGui's input, with this game's launch description and with
// descriptions that offer what this game does not.
#include <gtest/gtest.h>

#include <SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/imgui_driver.h"
#include "launcher/input/launcher_input.h"
#include "launcher/media/launcher_media.h"
#include "launcher/profiles/launcher_model_init.h"
#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/settings_pages.h"
#include "support/env_guard.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

namespace fs = std::filesystem;
using quenlo_test::ImGuiDriver;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// This game's four views, as its run options name them.
const char* const kAspects[] = {"3:2 (Native)", "9:5 (288 px)", "12:5 (384 px)", "6:2 (480 px)"};

// The baseline description most tests start from. Value-initialising it leaves each offer not
// named here at 0 or null, so a test copies it, turns on one offer and sees only that offer's
// effect.
LauncherLaunchConfig gba_config() {
    LauncherLaunchConfig c{};
    c.title = "Orrivane";
    c.console_name = "GAME BOY ADVANCE";
    c.platform_code = "gba";
    c.media_noun = "ROM";
    c.player_limit = 1;
    c.screen_model_offered = 1;
    c.bios_required = 1;
    c.aspect_names = kAspects;
    c.aspect_count = 4;
    c.aspect_experimental = 1;
    return c;
}

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, so the find()
// checks on it fail instead of stopping the test.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The id of `label` under the id scopes `scopes` of the first window whose
// name holds `window`.
ImGuiID id_path(const std::string& window, std::initializer_list<const char*> scopes, const char* label) {
    ImGuiWindow* w = ImGuiDriver::window("*" + window);
    // 0 is never searched for: find() rejects it at once, so a missing window fails quickly
    // instead of costing a sweep.
    if (w == nullptr) return 0;
    ImGuiID seed = w->ID;
    // The same hash chain as ImGui's PushID and GetID: each scope's hash seeds the next. The label
    // is hashed too, so a button whose label shows its value gets a new id whenever that value
    // changes.
    for (const char* s : scopes) seed = ImHashStr(s, 0, seed);
    return ImHashStr(label, 0, seed);
}

// Draws one page per test without a screen. The picker state, the active theme, the URL opener and
// the presets root are process-wide, so the fixture puts them back around each test; otherwise one
// test's folder or opener would reach the next.
class SettingsPagesTest : public ::testing::Test {
protected:
    SettingsPagesTest() : ui_(ImVec2(1100, 3000)) {
        builtin_picker = BuiltinPickerState{};
        launcher_set_active_theme(&theme_);
        init(gba_config());
    }
    ~SettingsPagesTest() override {
        // The active theme was given as a pointer to theme_, so it is cleared here, while the
        // member still exists.
        launcher_set_active_theme(nullptr);
        builtin_picker = BuiltinPickerState{};
        launcher_set_url_opener(nullptr);
        shader_presets_root_set(nullptr);
    }
    // Starts the model again from a description. The argument is often a temporary, so it is
    // copied to config_ first and the model is given the member's address. The model object stays
    // the same one, so a body set earlier draws the new description on its next frame.
    void init(const LauncherLaunchConfig& config, const LauncherSettings* stored = nullptr) {
        config_ = config;
        launcher_model_init(model_.get(), stored, &config_, nullptr);
    }
    // The body reads the model and the theme anew in each frame, so a test may change settings or
    // call init() afterwards without setting it again.
    void settings_body() {
        ui_.set_body([this] { draw_settings_view(model_.get(), theme_); });
    }
    // Where the item `id` is: the pointer is moved over the window until
    // ImGui reports the item hovered.
    bool find(const std::string& window, ImGuiID id, ImVec2* at) {
        // Children that size to their content settle over a few frames.
        ui_.frames(4);
        ImGuiWindow* w = ImGuiDriver::window("*" + window);
        if (w == nullptr || id == 0) return false;
        // Only the visible part of the window is swept, so an item scrolled or clipped away is not
        // found. One frame is drawn per probe: a 300 by 240 area takes at most 30 x 40 = 1200
        // frames. An item smaller than the 10 by 6 pixel step could fall between two probes.
        const ImRect area = w->InnerClipRect;
        ImGuiIO& io = ImGui::GetIO();
        for (float y = area.Min.y + 2; y < area.Max.y; y += 6) {
            for (float x = area.Min.x + 3; x < area.Max.x; x += 10) {
                io.MousePos = ImVec2(x, y);
                ui_.frame();
                // HoveredId is set while the frame's items are drawn, so it is read after the
                // frame. On success the pointer stays on the item, which lets a test go on drawing
                // frames to wait for a tooltip or press right away.
                if (GImGui->HoveredId == id) {
                    *at = io.MousePos;
                    return true;
                }
            }
        }
        return false;
    }
    // Three frames: one to hover, one with the button down and one with it up. ImGui's plain
    // buttons act on the release, so the click takes effect within the last frame, and text drawn
    // before the widget in that frame still shows the old value. Tests that read the new label
    // draw one more frame first.
    void press(ImVec2 at) {
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = at;
        ui_.frame();
        io.MouseDown[0] = true;
        ui_.frame();
        io.MouseDown[0] = false;
        ui_.frame();
    }
    // A frame with the pointer away: no tooltip cuts the frame's text short.
    void away() {
        ImGui::GetIO().MousePos = ImVec2(-100, -100);
        ui_.frame();
    }
    // False means the item was not found. True means only that it was pressed: a disabled item is
    // found and pressed as well, so callers check the setting itself. The pointer stays on the
    // item; call away() before reading the text if a tooltip could interfere.
    bool click(const std::string& window, std::initializer_list<const char*> scopes, const char* label) {
        ImVec2 at;
        if (!find(window, id_path(window, scopes, label), &at)) return false;
        press(at);
        return true;
    }

    LauncherTheme theme_ = launcher_theme_make(ThemeSet::kGba);
    LauncherLaunchConfig config_{};
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
    // Declared last so that it is destroyed first: the body it holds refers to the model and the
    // theme above.
    ImGuiDriver ui_;
};

// A missing piece gives SIZE_MAX, the largest position. In at(a) < at(b) a missing a therefore
// fails, but a missing b passes, so the last name of such a chain needs its own check against
// SIZE_MAX.
std::size_t at(const std::string& text, const char* piece) {
    const std::size_t p = text.find(piece);
    return p == std::string::npos ? SIZE_MAX : p;
}

TEST_F(SettingsPagesTest, DisplayShowsTheFiveGbaRowsInOrder) {
    settings_body();
    ui_.frames(3);
    const std::string text = ui_.text();
    const char* const rows[] = {"Window scale", "Fullscreen",       "Aspect ratio",
                                "EXPERIMENTAL", "Linear filtering", "Screen model"};
    std::size_t last = 0;
    for (const char* row : rows) {
        const std::size_t p = at(text, row);
        ASSERT_NE(p, SIZE_MAX) << row << " in " << text;
        EXPECT_GE(p, last) << row << " after the row before it";
        // One past the row's start, so the next name has to begin later; two names cannot be met
        // by the same place in the text.
        last = p + 1;
    }
    // No row this game's description does not offer.
    for (const char* absent : {"Integer scaling", "Renderer", "Internal resolution", "Screen layout", "Scaling filter",
                               "Texture filtering", "Frame blending", "FMV filtering", "Affine background smoothing",
                               "Shader", "Scanlines", "VSync", "Rewind", "Run-ahead", "HD texture", "Graphics preset"})
        EXPECT_EQ(at(text, absent), SIZE_MAX) << absent;
}

// Both buttons carry their current value as label, so their ids change with each press. The place
// is therefore found once, by the first label, and pressed again by position.
TEST_F(SettingsPagesTest, AspectStepsThroughTheFourViewsAndScreenModelThroughFive) {
    settings_body();
    ui_.frames(2);
    ImVec2 aspect;
    ASSERT_TRUE(find("disp", id_path("disp", {"aspect_ratio"}, "3:2 (Native)"), &aspect));
    // From view 0 the presses give 1, 2, 3, then wrap to 0; the fifth shows that stepping goes on
    // after the wrap.
    const int views[] = {1, 2, 3, 0, 1};
    for (int expected : views) {
        press(aspect);
        EXPECT_EQ(model_->settings.aspect_index, expected);
        ui_.frame();
        EXPECT_TRUE(ui_.shows(kAspects[expected])) << "AFTER:" << ui_.text();
    }
    ImVec2 screen;
    ASSERT_TRUE(find("disp", id_path("disp", {"screen_model"}, "Raw"), &screen));
    // Listed from the model after the first one: press i selects model (i + 1) % 5, so "Unlit" is
    // 1 and "Raw", the starting model 0, comes back last.
    const char* const models[] = {"Unlit", "Frontlit", "Backlit", "Classic", "Raw"};
    for (int i = 0; i < 5; ++i) {
        press(screen);
        EXPECT_EQ(model_->settings.screen_model, (i + 1) % 5);
        ui_.frame();
        EXPECT_TRUE(ui_.shows(models[i])) << ui_.text();
    }
}

// The range is 1 to 8. Values below it become 1 and values above it 8, with INT32_MAX included to
// show that the clamp does not overflow.
TEST_F(SettingsPagesTest, WindowScaleShowsAndKeepsTheSessionsRange) {
    struct Case {
        std::int32_t stored;
        std::int32_t kept;
        const char* shown;
    };
    // 7x and 8x are scales config.ini and the session take: opening the
    // view must not lower them.
    const Case cases[] = {{0, 1, "1x"}, {-4, 1, "1x"}, {3, 3, "3x"}, {6, 6, "6x"},
                          {7, 7, "7x"}, {8, 8, "8x"},  {9, 8, "8x"}, {INT32_MAX, 8, "8x"}};
    settings_body();
    for (const Case& c : cases) {
        // Written straight to the model after init(), so it is the drawing of the row that
        // corrects the value and stores the result. The aspect and screen model rows differ: they
        // clamp only the label they show.
        model_->settings.window_scale = c.stored;
        ui_.frame();
        EXPECT_EQ(model_->settings.window_scale, c.kept) << c.stored;
        // The drawn text puts this row's value in braces, while a button's label appears in square
        // brackets, so the whole row can be matched and not just the number.
        const std::string row = std::string("Window scale { ") + c.shown + " }";
        EXPECT_TRUE(ui_.shows(row)) << c.stored << ": " << ui_.text().substr(0, 60);
    }
}

// Two separate defences: init() clamps what was stored, and the labels clamp again whatever the
// model holds when drawn. Aspect 9 becomes 3, the last of four views; screen model -3 becomes 0;
// window mode 7 becomes 2.
TEST_F(SettingsPagesTest, OutOfRangeStoredIndicesDrawAndClamp) {
    LauncherSettings stored{};
    stored.window_scale = 3;
    stored.aspect_index = 9;
    stored.screen_model = -3;
    stored.window_mode = 7;
    init(gba_config(), &stored);
    settings_body();
    ui_.frames(2);
    EXPECT_EQ(model_->settings.aspect_index, 3);
    EXPECT_EQ(model_->settings.screen_model, 0);
    EXPECT_EQ(model_->settings.window_mode, 2);
    EXPECT_TRUE(ui_.shows("6:2 (480 px)")) << ui_.text();
    // An index the model still holds out of range shows the nearest choice.
    model_->settings.aspect_index = 42;
    // 99 shows as "Classic", which is model 4, the last of the five.
    model_->settings.screen_model = 99;
    ui_.frame();
    EXPECT_TRUE(ui_.shows("6:2 (480 px)"));
    EXPECT_TRUE(ui_.shows("Classic"));
    EXPECT_EQ(model_->settings.aspect_index, 42) << "a label is no write";
}

// Widgets that clamp or round while being drawn could change a user's settings without a click.
// The stored values are therefore valid but mostly unusual, such as a sample rate of 22050 that
// the button's cycle never reaches.
TEST_F(SettingsPagesTest, DrawingAloneWritesNothingAtAnyWidth) {
    LauncherSettings stored{};
    stored.window_scale = 8;
    stored.window_mode = 1;
    stored.aspect_index = 2;
    stored.screen_model = 4;
    stored.linear_filter = 1;
    stored.volume = 35;
    stored.sample_rate = 22050;
    init(gba_config(), &stored);
    // Set on the model after init(), so the solar panel and the shader row are drawn as well and
    // come under the same check.
    model_->solar_offered = 1;
    model_->shaders_offered = 1;
    settings_body();
    LauncherSettings before;
    // Copied with memcpy and compared with memcmp so that the whole struct is covered, padding
    // included. A plain assignment need not copy padding bytes, and the comparison could then fail
    // with no field changed.
    std::memcpy(&before, &model_->settings, sizeof before);
    // Narrower than one column, one column, two columns.
    for (const float width : {90.0f, 300.0f, 700.0f, 1100.0f, 2400.0f}) {
        ImGui::GetIO().DisplaySize.x = width;
        ui_.frames(4);
        EXPECT_EQ(std::memcmp(&before, &model_->settings, sizeof before), 0) << "settings changed at " << width;
        EXPECT_TRUE(ui_.shows("Window scale { 8x }")) << width;
    }
}

// The interval button steps through 1, 4, 8, 12, 15 and 30 and wraps. Turning rewind off disables
// the interval and buffer buttons without removing them, so they can still be found but must
// ignore a press.
TEST_F(SettingsPagesTest, RewindRowsNameEveryIntervalAndGreyWithTheSwitch) {
    LauncherLaunchConfig c = gba_config();
    c.rewind_offered = 1;
    LauncherSettings stored{};
    stored.window_scale = 2;
    stored.rewind_enabled = 1;
    stored.rewind_interval = 30;
    init(c, &stored);
    settings_body();
    ui_.frames(2);
    ASSERT_EQ(model_->settings.rewind_interval, 30);
    ImVec2 interval;
    ASSERT_TRUE(find("disp", id_path("disp", {"rewind_interval"}, "30"), &interval));
    // Held over the button past the tooltip's delay.
    for (int i = 0; i < 40; ++i) ui_.frame();
    EXPECT_TRUE(ui_.shows("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15 / 30)")) << ui_.text();
    press(interval);
    EXPECT_EQ(model_->settings.rewind_interval, 1) << "30 steps on to 1";

    // Cleared: both cycle buttons are greyed in that frame and take no click.
    ASSERT_TRUE(click("disp", {}, "##rewind_enabled"));
    EXPECT_EQ(model_->settings.rewind_enabled, 0);
    // Taken after the switch is cleared and compared after the press, so the check does not depend
    // on which depth the profile starts with.
    const std::int32_t depth = model_->settings.rewind_depth;
    ImVec2 buffer;
    ASSERT_TRUE(find("disp", id_path("disp", {"rewind_buffer"}, launcher_rewind_depth_label(model_.get())), &buffer));
    press(buffer);
    EXPECT_EQ(model_->settings.rewind_depth, depth);
}

// Volume moves in steps of 5 and stops at 0 and 100 instead of wrapping. The sample rate cycles,
// and a stored rate outside the cycle is shown unchanged until the first click, which takes it to
// 32000.
TEST_F(SettingsPagesTest, VolumeAndSampleRateButtons) {
    settings_body();
    model_->settings.volume = 100;
    model_->settings.sample_rate = 22050;
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("22050 Hz")) << ui_.text();
    ASSERT_TRUE(click("audio", {"vol"}, "+"));
    EXPECT_EQ(model_->settings.volume, 100);
    EXPECT_TRUE(ui_.shows("100%"));
    ui_.frame();
    EXPECT_TRUE(ui_.shows("100%"));

    ASSERT_TRUE(click("audio", {}, "22050 Hz##sample_rate"));
    EXPECT_EQ(model_->settings.sample_rate, 32000) << "one click";
    // The cycle is not in rising order: 32000, 44100, 48000, then 32040, and back to 32000.
    for (std::int32_t next : {44100, 48000, 32040, 32000}) {
        char label[32];
        // The rate is part of the label and so of the id, which is why the label is built again
        // from the current setting before each click.
        std::snprintf(label, sizeof label, "%d Hz##sample_rate", model_->settings.sample_rate);
        ASSERT_TRUE(click("audio", {}, label));
        EXPECT_EQ(model_->settings.sample_rate, next);
    }

    model_->settings.volume = 0;
    ASSERT_TRUE(click("audio", {"vol"}, "-"));
    EXPECT_EQ(model_->settings.volume, 0);
    model_->settings.volume = 50;
    ASSERT_TRUE(click("audio", {"vol"}, "-"));
    EXPECT_EQ(model_->settings.volume, 45);
}

TEST_F(SettingsPagesTest, ProfilesThatHideTheSampleRateStartWithVolume) {
    LauncherLaunchConfig c = gba_config();
    c.console_name = "NINTENDO ENTERTAINMENT SYSTEM";
    c.platform_code = "nes";
    init(c);
    // Stops here if the description did not select the nes profile; the checks below would
    // otherwise run against another console's panels.
    ASSERT_STREQ(model_->profile->id, "nes");
    settings_body();
    ui_.frames(2);
    EXPECT_FALSE(ui_.shows("Sample rate"));
    EXPECT_TRUE(ui_.shows("Volume"));
}

// Finds the exact width at which the layout changes and tries one pixel to each side of it, since
// an off-by-one in the comparison shows nowhere else.
TEST_F(SettingsPagesTest, TwoColumnsFromTheThresholdOnePixelMatters) {
    settings_body();
    ui_.frame();
    const ImGuiStyle& style = ImGui::GetStyle();
    const float need = ImGui::CalcTextSize("Affine background smoothing").x + 150 + 3 * theme_.space_md;
    // The window's content region, where the view starts.
    const float threshold = 2 * need + theme_.space_md;
    for (const float delta : {-1.0f, 0.0f, 1.0f}) {
        // The threshold is measured inside the window, so the padding of both sides is added to
        // get the display width that yields it.
        ImGui::GetIO().DisplaySize.x = threshold + delta + 2 * style.WindowPadding.x;
        ui_.frames(3);
        ImGuiWindow* l = ImGuiDriver::window("*set_l");
        ImGuiWindow* r = ImGuiDriver::window("*set_r");
        ASSERT_TRUE(l != nullptr && r != nullptr);
        // The threshold itself already gives two columns; only a width below it stacks the panels.
        const bool two = delta >= 0;
        EXPECT_EQ(g_settings_two_columns, two) << delta;
        if (two) {
            EXPECT_GT(r->Pos.x, l->Pos.x + l->Size.x) << "AUDIO beside DISPLAY at " << delta;
            EXPECT_EQ(r->Pos.y, l->Pos.y);
        } else {
            EXPECT_EQ(r->Pos.x, l->Pos.x) << "AUDIO under DISPLAY at " << delta;
            EXPECT_GE(r->Pos.y, l->Pos.y + l->Size.y);
        }
    }
}

// The hotkeys panel inside a column of a given width.
class HotkeysTest : public SettingsPagesTest {
protected:
    // The body reads width_ when it draws, so the width has to live in the fixture and not in this
    // call's argument.
    void column(float width) {
        width_ = width;
        ui_.set_body([this] {
            ImGui::BeginChild("col", ImVec2(width_, 0), false);
            draw_hotkeys_panel(model_.get(), theme_);
            ImGui::EndChild();
        });
    }
    int table_columns() {
        // The table's id is hashed from its window like any other item's. -1 stands for no table,
        // which no expected column count equals.
        ImGuiTable* t = ImGui::TableFindByID(id_path("hotkeys", {}, "hk"));
        return t != nullptr ? t->ColumnsCount : -1;
    }
    float inner_width() {
        ImGuiWindow* w = ImGuiDriver::window("*hotkeys");
        return w != nullptr ? w->ContentRegionRect.GetWidth() : -1;
    }
    float width_ = 0;
};

// The count is the inner width divided by 280, rounded down and held between 1 and 3. So 279 gives
// 0, raised to 1; 559 still gives 1 and 560 gives 2; 1400 would give 5 and is held at 3.
TEST_F(HotkeysTest, TheTableHasOneToThreeColumnsBy280Pixels) {
    column(600);
    ui_.frames(2);
    // Measured from a first layout instead of written as a number, so the cases can ask for an
    // exact inner width whatever the style's padding and border are.
    const float frame = 600 - inner_width();  // the bordered child's padding
    struct Case {
        float inner;
        int columns;
    };
    const Case cases[] = {{120, 1}, {279, 1}, {280, 1}, {559, 1}, {560, 2}, {839, 2}, {840, 3}, {1400, 3}};
    for (const Case& c : cases) {
        column(c.inner + frame);
        ui_.frames(2);
        // Checks the premise first: were the inner width off by a pixel, the boundary cases would
        // test the wrong side.
        ASSERT_FLOAT_EQ(inner_width(), c.inner);
        EXPECT_EQ(table_columns(), c.columns) << c.inner;
    }
    // A window narrower than one column still draws every hotkey.
    column(60);
    ui_.frames(2);
    EXPECT_EQ(table_columns(), 1);
    EXPECT_TRUE(ui_.shows("FPS readout"));
}

// The names come in index order, and the mask has one bit per hotkey index. 0x3F5 has bits 0, 2
// and 4 to 9 set, which makes the eight names; Fast-forward, the third of them, is bit 4.
TEST_F(HotkeysTest, GbaShowsItsEightHotkeysAndTheSolarOnesWhenPresent) {
    column(900);
    ui_.frames(2);
    const char* const gba[] = {"Fullscreen",     "Pause",     "Fast-forward", "Window bigger",
                               "Window smaller", "Volume up", "Volume down",  "FPS readout"};
    std::size_t last = 0;
    for (const char* name : gba) {
        const std::size_t p = at(ui_.text(), name);
        ASSERT_NE(p, SIZE_MAX) << name;
        EXPECT_GE(p, last) << name;
        last = p;
    }
    for (const char* absent : {"Reset", "Pause (dimmed)", "Toggle renderer", "Solar level up", "Rewind",
                               "Save states menu", "Open launcher", "Fast-forward toggle"})
        EXPECT_EQ(at(ui_.text(), absent), SIZE_MAX) << absent;
    EXPECT_EQ(launcher_hotkey_shown_mask(model_.get()), 0x3F5u);

    model_->solar_offered = 1;
    ui_.frame();
    const std::string text = ui_.text();
    EXPECT_LT(at(text, "FPS readout"), at(text, "Solar level up"));
    EXPECT_LT(at(text, "Solar level up"), at(text, "Solar level down"));
    EXPECT_LT(at(text, "Solar level down"), at(text, "Resume live solar"));
    // The comparisons above would all pass if this last name were missing, because at() would then
    // give SIZE_MAX for it.
    EXPECT_NE(at(text, "Resume live solar"), SIZE_MAX);
}

// A key press as SDL reports it. The modifiers held are passed separately in mods, so Ctrl+Tab is
// one Tab event with a control bit, not two events. All other fields are zero.
SDL_Event key_event(SDL_Keycode key, SDL_Scancode scancode, std::uint16_t mods) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = scancode;
    e.key.keysym.mod = mods;
    return e;
}

// Follows one capture from the button through the key events to config.ini, then cancels a capture
// and unbinds the key. The file starts with a setting of its own, which has to survive all the
// rewriting.
TEST_F(HotkeysTest, ACaptureWritesKeyMapAndShowsTheBinding) {
    ScratchDir dir;
    const std::string config = dir / "config.ini";
    write_text(config, "[Launcher]\nscale = 3\n");
    launcher_bindings_load(model_.get(), config.c_str(), (dir / "keybinds.ini").c_str());
    column(900);
    ui_.frames(2);
    // Fast-forward is hotkey 4: its button sits in its row's id scope
    // inside the table's.
    const std::string before = model_->hotkey_text[4];
    ASSERT_FALSE(before.empty());
    const ImGuiTable* table = ImGui::TableFindByID(id_path("hotkeys", {}, "hk"));
    ASSERT_NE(table, nullptr);
    const int row = 4;
    ImVec2 button;
    // Rebuilds the button's id: the table's id seeds the hash of the row number, as PushID(int)
    // does, and that seeds the hash of the label.
    ASSERT_TRUE(find("hotkeys", ImHashStr(before.c_str(), 0, ImHashData(&row, sizeof row, table->ID)), &button));
    press(button);
    EXPECT_TRUE(model_->capture.hotkey);
    EXPECT_EQ(model_->capture.hotkey_slot, 4);
    away();
    EXPECT_TRUE(ui_.shows("Fast-forward [ [ press... ] ]")) << ui_.text();
    // The listening button's face is the theme's accent.
    const ImU32 accent = ImGui::GetColorU32(ImVec4(theme_.accent.r, theme_.accent.g, theme_.accent.b, theme_.accent.a));
    int accent_vertices = 0;
    // Looks at the vertices handed to the renderer, since a colour does not show in the text. A
    // filled rectangle has at least four corners, so four or more vertices in the accent colour
    // mean a face was drawn with it.
    for (const ImDrawVert& v : ImGuiDriver::window("*hotkeys")->DrawList->VtxBuffer) accent_vertices += v.col == accent;
    EXPECT_GE(accent_vertices, 4) << "a filled face in the accent colour";
    struct Step {
        SDL_Keycode key;
        SDL_Scancode scancode;
        std::uint16_t mods;
        bool listening_after;
        const char* shown;      // on the button afterwards
        const char* file_line;  // in config.ini afterwards, or null
    };
    // A modifier pressed alone is taken by the capture but does not end it. The binding's prefix
    // comes from the event's modifier bits: the Tab event carries left control, and the result is
    // "Ctrl+Tab" whichever control key came before.
    const Step steps[] = {
        {SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, KMOD_LSHIFT, true, "[ press... ]", nullptr},
        {SDLK_RCTRL, SDL_SCANCODE_RCTRL, KMOD_RCTRL, true, "[ press... ]", nullptr},
        {SDLK_TAB, SDL_SCANCODE_TAB, KMOD_LCTRL, false, "Ctrl+Tab", "Turbo = Ctrl+Tab"},
    };
    for (const Step& s : steps) {
        SDL_Event e = key_event(s.key, s.scancode, s.mods);
        // The modifier events must be reported as taken too, or they would pass on to the rest of
        // the launcher while the button is listening.
        EXPECT_TRUE(launcher_capture_event(model_.get(), e));
        ui_.frame();
        EXPECT_EQ(model_->capture.hotkey, s.listening_after) << s.shown;
        EXPECT_TRUE(ui_.shows(s.shown)) << s.shown << " in " << ui_.text();
        if (s.file_line != nullptr) {
            EXPECT_NE(read_file(config).find(s.file_line), std::string::npos) << read_file(config);
        }
    }
    // Escape ends listening and changes nothing.
    const std::string kept = read_file(config);
    launcher_capture_hotkey_begin(model_.get(), 4);
    SDL_Event esc = key_event(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 0);
    launcher_capture_event(model_.get(), esc);
    ui_.frame();
    EXPECT_FALSE(model_->capture.hotkey);
    EXPECT_TRUE(ui_.shows("Ctrl+Tab"));
    EXPECT_EQ(read_file(config), kept);
    // Backspace unbinds: "None" in the file, "(unbound)" on the button.
    launcher_capture_hotkey_begin(model_.get(), 4);
    SDL_Event back = key_event(SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, 0);
    launcher_capture_event(model_.get(), back);
    ui_.frame();
    EXPECT_NE(read_file(config).find("Turbo = None"), std::string::npos) << read_file(config);
    EXPECT_TRUE(ui_.shows("(unbound)"));
    EXPECT_NE(read_file(config).find("scale = 3"), std::string::npos) << "the rest of the file stays";
}

// A presets folder with what a user's folder holds.
class ShaderPresetsTest : public SettingsPagesTest {
protected:
    // Five of these twelve files are presets. A name starting with "_" or "." is passed over,
    // whether file or folder, and so is another extension, "notes.glsl.txt" included; "GLSLP" in
    // capitals counts. abc.glsl and abC.glsl are two files only on a file system that tells case
    // apart.
    ShaderPresetsTest() {
        root_ = dir_ / "assets/shaders";
        for (const char* f : {"crt/soft_scan.glsl", "_common/include.glsl", "_common/deep/more.glsl", ".git/hooks.glsl",
                              "crt/.hidden.glsl", "crt/_part.glsl", "lcd/grid-3x.GLSLP", "abc.glsl", "abC.glsl",
                              "readme.txt", "notes.glsl.txt", "zz_last.glslp"}) {
            const fs::path path = fs::path(root_) / f;
            fs::create_directories(path.parent_path());
            write_text(path.string(), "void main() {}\n");
        }
        shader_presets_root_set(root_.c_str());
        LauncherLaunchConfig c = gba_config();
        c.shaders_offered = 1;
        init(c);
    }
    // Returned in the list's own order, so comparing with the expected names checks the sorting
    // too.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const ShaderPreset& p : g_shader_presets) out.push_back(p.name);
        return out;
    }
    ScratchDir dir_;
    std::string root_;
};

// A name is made from the path below the root: the extension goes, "/", "_" and "-" become spaces
// and each word gets a capital. So "crt/soft_scan.glsl" becomes "Crt Soft Scan" and
// "lcd/grid-3x.GLSLP" becomes "Lcd Grid 3x".
TEST_F(ShaderPresetsTest, TheScanNamesPresetsAndSkipsIncludesAndHiddenOnes) {
    scan_shader_presets();
    // "AbC" before "Abc": byte order puts every capital before every small letter.
    const std::vector<std::string> expected = {"AbC", "Abc", "Crt Soft Scan", "Lcd Grid 3x", "Zz Last"};
    EXPECT_EQ(names(), expected);
    ASSERT_EQ(g_shader_presets.size(), expected.size());
    EXPECT_EQ(g_shader_presets[2].path, (fs::path(root_) / "crt/soft_scan.glsl").generic_string());
}

// Of the links only alias.glsl ends at a regular file, so "Alias" is the one new name. Had the
// walk entered crt/loop, the same presets would come back under longer names such as "Crt Loop
// Abc".
TEST_F(ShaderPresetsTest, LinksAreTakenForWhatTheyNameAndLoopsEndTheWalk) {
    fs::create_directory_symlink(root_, fs::path(root_) / "crt" / "loop");  // a folder that holds itself
    fs::create_symlink(fs::path(root_) / "a.glsl", fs::path(root_) / "b.glsl");
    fs::create_symlink(fs::path(root_) / "b.glsl", fs::path(root_) / "a.glsl");  // a loop of two links
    fs::create_symlink(fs::path(root_) / "missing.glsl", fs::path(root_) / "dangling.glsl");
    fs::create_symlink(fs::path(root_) / "abc.glsl", fs::path(root_) / "alias.glsl");
    scan_shader_presets();
    const std::vector<std::string> expected = {"AbC", "Abc", "Alias", "Crt Soft Scan", "Lcd Grid 3x", "Zz Last"};
    EXPECT_EQ(names(), expected);
}

TEST_F(ShaderPresetsTest, AMissingOrUnreadableFolderGivesNoPresets) {
    shader_presets_root_set((dir_ / "nowhere").c_str());
    scan_shader_presets();
    EXPECT_TRUE(g_shader_presets.empty());
    // The root is itself a file here, with a preset's extension, and still gives no entry: only
    // what lies inside a folder is listed.
    const std::string file = dir_ / "plain.glsl";
    write_text(file, "x");
    shader_presets_root_set(file.c_str());
    scan_shader_presets();
    EXPECT_TRUE(g_shader_presets.empty());
}

// The paths are compared as places, not as text: doubled slashes, "." and ".." and a path relative
// to the working folder all match. The last case names a file that exists, to show that existing
// is not enough.
TEST_F(ShaderPresetsTest, StoredPathsInOtherFormsStillMatch) {
    scan_shader_presets();
    const std::string preset = (fs::path(root_) / "crt/soft_scan.glsl").generic_string();
    struct Case {
        std::string stored;
        bool matches;
    };
    const Case cases[] = {
        {preset, true},
        {root_ + "//crt/./soft_scan.glsl", true},
        {(fs::path(root_) / "crt" / ".." / "crt" / "soft_scan.glsl").string(), true},
        {fs::relative(preset).string(), true},
        {"", false},
        {root_ + "/crt/missing.glsl", false},
        {root_ + "/abc.glsl", false},
    };
    for (const Case& c : cases) EXPECT_EQ(shader_path_matches(preset.c_str(), c.stored.c_str()), c.matches) << c.stored;
}

TEST_F(ShaderPresetsTest, TheRowWalksTheFolderOnceAndAgainOnlyWhenAsked) {
    std::vector<std::string> opened;
    // The opener is a plain function pointer, so its lambda cannot capture. It reaches the local
    // vector through this static pointer, which is set again on each run of the test.
    static std::vector<std::string>* sink = nullptr;
    sink = &opened;
    launcher_set_url_opener([](const char* url) {
        sink->emplace_back(url);
        return 0;
    });
    // Draws nothing in any other view, so changing the view takes the row off the screen, as
    // leaving the settings page does.
    ui_.set_body([this] {
        if (model_->view == kLauncherViewSettings) draw_settings_view(model_.get(), theme_);
    });
    model_->view = kLauncherViewSettings;
    // The counter runs for the whole process and other tests add to it, so only differences from a
    // value taken here mean anything.
    const std::uint64_t before = shader_scan_count();
    ui_.frames(10);
    EXPECT_EQ(shader_scan_count(), before + 1) << "walked when the row first shows, not every frame";
    EXPECT_TRUE(ui_.shows("Shader"));
    EXPECT_TRUE(ui_.shows("None"));

    // Away and back: the row shows again and the folder is read again.
    model_->view = kLauncherViewDashboard;
    ui_.frames(2);
    write_text((fs::path(root_) / "new.glsl").string(), "x");
    model_->view = kLauncherViewSettings;
    ui_.frames(3);
    EXPECT_EQ(shader_scan_count(), before + 2);
    // The five presets of the fixture and new.glsl, which only a second walk can have found.
    EXPECT_EQ(g_shader_presets.size(), 6u);

    // "Folder" makes a missing folder and opens it through the URL opener.
    const std::string fresh = dir_ / "other place/shaders";
    shader_presets_root_set(fresh.c_str());
    ui_.frame();
    // Read after a frame with the new root, so a walk caused by the change of root would already
    // be counted and the one below belongs to the click. The search for the button draws many
    // frames and must add none.
    const std::uint64_t walked = shader_scan_count();
    ASSERT_TRUE(click("disp", {}, "Folder##shader"));
    away();
    EXPECT_TRUE(fs::is_directory(fresh));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "file://" + (dir_ / "other%20place/shaders"));
    EXPECT_EQ(shader_scan_count(), walked + 1) << "walked again after Folder";

    // Browse, with no desktop dialog program: the built-in browser opens and
    // the folder is walked again.
    EnvGuard env;
    const std::string bin = dir_ / "bin";
    fs::create_directory(bin);
    // PATH holds nothing but an empty folder, so no dialog program can be found and the launcher
    // has to fall back on its own browser.
    env.set("PATH", bin.c_str());
    env.set("HOME", dir_.str().c_str());
    const std::uint64_t before_browse = shader_scan_count();
    ASSERT_TRUE(click("disp", {}, "Browse##shader"));
    away();
    EXPECT_TRUE(builtin_picker.open);
    EXPECT_EQ(shader_scan_count(), before_browse + 1) << "walked again after Browse";
    builtin_picker = BuiltinPickerState{};
}

// The path is stored relative to the working folder, and choosing a shader also moves the renderer
// to entry 1. Later a path outside the list has to show as "Custom" without being replaced.
TEST_F(ShaderPresetsTest, ChoosingAPresetStoresItRelativeToTheWorkingFolder) {
    scan_shader_presets();
    settings_body();
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("None"));
    // Choose "Crt Soft Scan" from the combo.
    ASSERT_TRUE(click("disp", {}, "##shader_preset"));
    ImGuiWindow* popup = ImGuiDriver::window("##Combo_");
    ASSERT_NE(popup, nullptr);
    // Each entry of the list has its position in g_shader_presets as id scope, which keeps presets
    // of the same name apart. "Crt Soft Scan" comes third in the sorted list, hence 2.
    const int index = 2;
    ImVec2 item;
    ASSERT_TRUE(find("##Combo_", ImHashStr("Crt Soft Scan", 0, ImHashData(&index, sizeof index, popup->ID)), &item));
    press(item);
    const std::string preset = (fs::path(root_) / "crt/soft_scan.glsl").generic_string();
    EXPECT_EQ(std::string(model_->settings.shader_preset), fs::relative(preset).generic_string());
    EXPECT_EQ(model_->settings.renderer_index, 1) << "a shader takes the OpenGL entry";
    ui_.frame();
    EXPECT_TRUE(ui_.shows("Crt Soft Scan"));

    // A shader outside the presets shows as Custom; Clear empties it.
    std::snprintf(model_->settings.shader_preset, sizeof model_->settings.shader_preset, "%s",
                  (dir_ / "elsewhere.glsl").c_str());
    ui_.frame();
    EXPECT_TRUE(ui_.shows("Custom"));
    ASSERT_TRUE(click("disp", {}, "Clear##shader"));
    EXPECT_STREQ(model_->settings.shader_preset, "");
    ui_.frame();
    EXPECT_TRUE(ui_.shows("None"));
}

// This profile stores a fixed "assets/shaders/" prefix and the path below the presets folder,
// although the folder really lies in a scratch directory. The file name keeps its own case: the
// entry reads "AbC" and the stored name is abC.glsl.
TEST_F(ShaderPresetsTest, TheSnesProfileStoresPresetsUnderAssetsShaders) {
    LauncherLaunchConfig c = gba_config();
    c.console_name = "SUPER NINTENDO";
    c.platform_code = "snes";
    c.shaders_offered = 1;
    init(c);
    scan_shader_presets();
    settings_body();
    ui_.frames(2);
    ASSERT_TRUE(click("disp", {}, "##shader_preset"));
    ImGuiWindow* popup = ImGuiDriver::window("##Combo_");
    ASSERT_NE(popup, nullptr);
    const int index = 0;
    ImVec2 item;
    ASSERT_TRUE(find("##Combo_", ImHashStr("AbC", 0, ImHashData(&index, sizeof index, popup->ID)), &item));
    press(item);
    EXPECT_STREQ(model_->settings.shader_preset, "assets/shaders/abC.glsl");
}

TEST_F(ShaderPresetsTest, ThousandsOfPresetsAreWalkedOnceAndListed) {
    for (int i = 0; i < 10000; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "bulk/p%05d.glsl", i);
        const fs::path path = fs::path(root_) / name;
        // All the files share one folder, so it is made once, for the first of them. Each file is
        // closed at the end of its statement, which keeps ten thousand of them from being open
        // together.
        if (i == 0) fs::create_directories(path.parent_path());
        std::ofstream(path).put('x');
    }
    settings_body();
    const std::uint64_t before = shader_scan_count();
    ui_.frames(3);
    EXPECT_EQ(shader_scan_count(), before + 1);
    // The 10000 new files and the fixture's five presets.
    EXPECT_EQ(g_shader_presets.size(), 10005u);
    ASSERT_TRUE(click("disp", {}, "##shader_preset"));
    EXPECT_NE(ImGuiDriver::window("##Combo_"), nullptr) << "the list opens";
    // Finding and opening the combo draws many frames, and the count still shows a single walk.
    EXPECT_EQ(shader_scan_count(), before + 1);
}

// Slashes stay and bytes that a URL cannot carry become "%" with two capital hex digits. The
// escaping works byte by byte, so a letter of two UTF-8 bytes gives two escapes: "\xC3\xA9"
// becomes "%C3%A9". A relative path is first joined to the working folder.
TEST_F(SettingsPagesTest, FolderUrlsAreAbsoluteAndEscaped) {
    const struct {
        const char* path;
        const char* url;
    } cases[] = {
        {"/opt/game/assets/shaders", "file:///opt/game/assets/shaders"},
        {"/a b/c#d?e%f", "file:///a%20b/c%23d%3Fe%25f"},
        {"/\xC3\xA9t\xC3\xA9", "file:///%C3%A9t%C3%A9"},
    };
    for (const auto& c : cases) EXPECT_EQ(launcher_folder_url(c.path), c.url) << c.path;
    EXPECT_EQ(launcher_folder_url("rel/dir"), "file://" + (fs::current_path() / "rel/dir").generic_string());
}

class SolarPanelTest : public SettingsPagesTest {
protected:
    // Draws the solar panel by itself in place of the whole settings view; a test that wants the
    // view calls settings_body() over it.
    SolarPanelTest() {
        LauncherLaunchConfig c = gba_config();
        c.solar_offered = 1;
        init(c);
        ui_.set_body([this] { draw_solar_panel(model_.get(), theme_); });
    }
};

TEST_F(SolarPanelTest, TheSettingsViewShowsThePanelOnlyWithASensor) {
    settings_body();
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("Light source"));
    // The body is unchanged; only the description has lost its sensor, and the panel goes with it
    // on the next frames.
    init(gba_config());
    ui_.frames(2);
    EXPECT_FALSE(ui_.shows("Light source"));
}

// Typed text stays in an edit buffer until Enter or Save stores it, and Cancel throws it away.
// Storing trims spaces and tabs at both ends and cuts to the field's length.
TEST_F(SolarPanelTest, CodesAreEditedTrimmedAndCut) {
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("Live \xE2\x9C\x93"));
    EXPECT_TRUE(ui_.shows("(not set \xE2\x80\x94 sensor stays dark)"));
    EXPECT_TRUE(ui_.shows("900 W/m\xC2\xB2")) << "full sun 0 starts at 900: " << ui_.text();
    // A stored 0 means no choice yet and is displayed as 900 W/m²; displaying it must not turn the
    // 0 into a stored 900.
    EXPECT_EQ(model_->settings.solar_full_sun, 0) << "showing is no write";

    ASSERT_TRUE(click("solar", {}, "Edit"));
    ASSERT_TRUE(click("solar", {}, "##solarzip"));
    ui_.type("  12345");
    ui_.key(ImGuiKey_Enter);
    EXPECT_STREQ(model_->settings.solar_zip, "12345");
    ui_.frame();
    EXPECT_TRUE(ui_.shows("12345"));
    // The Cancel button exists only while editing, so its absence shows that Enter closed the
    // editor.
    EXPECT_FALSE(ui_.shows("Cancel"));

    ASSERT_TRUE(click("solar", {}, "Edit##cc"));
    ASSERT_TRUE(click("solar", {}, "##solarcc"));
    ui_.replace_text("abcdefghij");
    ASSERT_TRUE(click("solar", {}, "Save##cc"));
    EXPECT_STREQ(model_->settings.solar_country, "abcdefg") << "the buffer keeps seven";

    // Cancel drops what was typed.
    ASSERT_TRUE(click("solar", {}, "Edit"));
    ASSERT_TRUE(click("solar", {}, "##solarzip"));
    ui_.replace_text("99999");
    ASSERT_TRUE(click("solar", {}, "Cancel"));
    EXPECT_STREQ(model_->settings.solar_zip, "12345");

    // The setters trim what the field cannot hold (a tab).
    const struct {
        const char* in;
        const char* zip;
    } cases[] = {{"  12345\t", "12345"}, {"\t \t", ""}, {"1234567890123456789", "123456789012345"}};
    // Goes through the setter directly, since a tab cannot be typed into the field. Text of blanks
    // alone becomes empty, and nineteen digits are cut to the first fifteen.
    for (const auto& c : cases) {
        launcher_solar_zip_set(model_.get(), c.in);
        EXPECT_STREQ(model_->settings.solar_zip, c.zip) << c.in;
    }
}

// The chosen source has a check mark in its label and so another id. "Fixed" and "Live" without
// the mark each find the button that is not chosen at that moment, which is the one to press.
TEST_F(SolarPanelTest, TheFixedSourceHoldsALevel) {
    ui_.frames(2);
    ASSERT_TRUE(click("solar", {}, "Fixed"));
    EXPECT_EQ(model_->settings.solar_source, 1);
    away();
    EXPECT_TRUE(ui_.shows("Fixed \xE2\x9C\x93"));
    EXPECT_TRUE(ui_.shows("Live"));
    EXPECT_TRUE(ui_.shows("0 / 8")) << ui_.text();
    EXPECT_FALSE(ui_.shows("Postal code"));
    ASSERT_TRUE(click("solar", {}, "Live"));
    EXPECT_EQ(model_->settings.solar_source, 0);
}

class AssistPageTest : public SettingsPagesTest {
protected:
    AssistPageTest() {
        LauncherLaunchConfig c = gba_config();
        c.assist_offered = 1;
        c.assist_slot_count = 2;
        c.assist_control_names = kNames;
        c.assist_default_keys = kKeys;
        c.assist_default_pads = kPads;
        c.assist_speed_min = 2;
        c.assist_speed_max = 10;
        init(c);
        ui_.set_body([this] { draw_assist_tools_page(model_.get(), theme_); });
    }
    // Static, because the description holds pointers to these arrays and is used long after the
    // constructor's locals are gone. The port offers two slots; the entries beyond them stay 0.
    static constexpr const char* kNames[] = {"Rewind", "Fast-forward"};
    static constexpr std::int32_t kKeys[8] = {30, 31, 0, 0, 0, 0, 0, 0};
    static constexpr std::int32_t kPads[8] = {109, 111, 0, 0, 0, 0, 0, 0};
};

TEST_F(AssistPageTest, ThePageShowsTheSpeedAndTheShortcuts) {
    // -1 marks a slot without a key, unlike 0, which only fills the unused places of the default
    // tables. The reset at the end has to bring back the default, 31.
    model_->settings.assist_key_binding[1] = -1;
    ui_.frames(2);
    const std::string text = ui_.text();
    EXPECT_NE(at(text, "Enable Assist Tools / Cheats"), SIZE_MAX);
    EXPECT_NE(at(text, "FAST-FORWARD SPEED"), SIZE_MAX);
    EXPECT_NE(at(text, "This optional host mode"), SIZE_MAX) << "the fallback description";
    // The expected name is asked of SDL for the default scancode, so it follows SDL's own naming.
    EXPECT_NE(at(text, SDL_GetScancodeName(static_cast<SDL_Scancode>(30))), SIZE_MAX);
    EXPECT_NE(at(text, "(unbound)"), SIZE_MAX) << "key -1";
    EXPECT_NE(at(text, "set Player 1's input source to a gamepad"), SIZE_MAX);
    // Source 2 is a gamepad. None is connected in the test, so the hint changes from choosing a
    // gamepad to reporting that it is missing.
    model_->settings.player_source[0] = 2;
    ui_.frame();
    EXPECT_TRUE(ui_.shows("Player 1's gamepad is not connected"));

    ASSERT_TRUE(click("assist_tools_page", {}, "Enable Assist Tools / Cheats"));
    EXPECT_EQ(model_->settings.assist_enabled, 1);
    ASSERT_TRUE(click("assist_tools_page", {}, "Reset Host Shortcuts"));
    EXPECT_EQ(model_->settings.assist_key_binding[1], 31);
}

TEST_F(AssistPageTest, OnlyTheListeningSlotAsksForAKey) {
    ui_.frames(2);
    launcher_capture_assist_begin(model_.get(), 1, 0);
    ui_.frame();
    const std::string text = ui_.text();
    // The first and the last occurrence are the same, so there are not two. That also holds when
    // there is none, which the next check rules out.
    EXPECT_EQ(text.find("[ press a key... ]"), text.rfind("[ press a key... ]")) << "one slot";
    EXPECT_NE(at(text, "[ press a key... ]"), SIZE_MAX);
    EXPECT_NE(at(text, SDL_GetScancodeName(static_cast<SDL_Scancode>(30))), SIZE_MAX) << "slot 0 keeps its key";
    EXPECT_NE(at(text, "Listening... (Esc cancels, Backspace unbinds)"), SIZE_MAX);
}

TEST_F(AssistPageTest, EqualSpeedLimitsHideTheSlider) {
    // A copy of the fixture's description keeps the two slots and their defaults, so the equal
    // limits are the only difference. With nothing to choose, the heading goes along with the
    // slider and the rest of the page stays.
    LauncherLaunchConfig c = config_;
    c.assist_speed_min = 4;
    c.assist_speed_max = 4;
    init(c);
    ui_.frames(2);
    EXPECT_FALSE(ui_.shows("FAST-FORWARD SPEED"));
    EXPECT_FALSE(ui_.shows("Target emulation speed"));
    EXPECT_TRUE(ui_.shows("Enable Assist Tools / Cheats"));
}

// Draws through launcher_frame() instead of the page function, to check that the view number leads
// to this page.
TEST_F(AssistPageTest, TheFrameDrawsThePageInItsView) {
    ui_.set_body([this] { launcher_frame(model_.get(), theme_, 1100); });
    model_->view = kLauncherViewAssist;
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("Enable Assist Tools / Cheats"));
}

// The same check for the settings view, with the panels this description does not have, solar
// sensor and input, staying away in the full frame too.
TEST_F(SettingsPagesTest, TheFrameDrawsTheGbaSettingsPanels) {
    ui_.set_body([this] { launcher_frame(model_.get(), theme_, 1100); });
    model_->view = kLauncherViewSettings;
    ui_.frames(3);
    const std::string text = ui_.text();
    for (const char* piece : {"Window scale", "Screen model", "Sample rate", "Volume", "Fast-forward", "FPS readout"})
        EXPECT_NE(at(text, piece), SIZE_MAX) << piece;
    EXPECT_EQ(at(text, "SOLAR SENSOR"), SIZE_MAX);
    EXPECT_EQ(at(text, "INPUT"), SIZE_MAX);
}

// A description that offers what this game does not: the DISPLAY rows of a
// disc port, its output devices (with a hole and an empty name in the list)
// and a high-quality SPU.
const char* const kDevices[] = {"USB Headset", "", nullptr, "HDMI Output"};

// Built on the GBA description, so the profile stays the same and only the offers differ. The
// device count covers the hole and the empty name, which the list has to step over.
LauncherLaunchConfig disc_config() {
    LauncherLaunchConfig c = gba_config();
    c.internal_width_offered = 1;
    c.resolution_offered = 1;
    c.antialiasing_offered = 1;
    c.fmv_filter_offered = 1;
    c.perspective_offered = 1;
    c.present_target_offered = 1;
    c.skip_fmv_offered = 1;
    c.spu_hq_offered = 1;
    c.audio_device_names = kDevices;
    c.audio_device_count = 4;
    return c;
}

// Renderer 1 and interpolation on are both needed: without them the interpolation and presentation
// target rows are not drawn, and the tests could not find them.
LauncherSettings disc_settings() {
    LauncherSettings s{};
    s.window_scale = 2;
    s.renderer_index = 1;
    s.internal_width = 960;
    s.supersampling = 1;
    s.antialiasing = 2;
    s.fmv_filter = 4;
    s.frame_interpolation = 1;
    s.sample_rate = 44100;
    s.volume = 80;
    return s;
}

TEST_F(SettingsPagesTest, ADiscPortsDisplayRowsComeInTheirPlaces) {
    const LauncherSettings stored = disc_settings();
    init(disc_config(), &stored);
    settings_body();
    ui_.frames(3);
    const std::string text = ui_.text();
    const char* const rows[] = {
        "Window size",      "960 \xC3\x97 720",    "Supersampling",       "Fullscreen",      "Aspect ratio",
        "Linear filtering", "Antialiasing",        "FMV filtering",       "Bicubic",         "Perspective textures",
        "Screen model",     "Frame interpolation", "Presentation target", "Display refresh", "Skip FMVs"};
    std::size_t last = 0;
    for (const char* row : rows) {
        const std::size_t p = at(text, row);
        ASSERT_NE(p, SIZE_MAX) << row << " in " << text;
        EXPECT_GE(p, last) << row << " after the row before it";
        last = p + 1;
    }
    EXPECT_EQ(at(text, "Window scale"), SIZE_MAX) << "the window size row takes its place";
    const char* const audio[] = {"Volume", "Output device", "(system default)", "High-quality SPU"};
    // Starts from the sample rate's place, which checks that row as well: if it were missing, last
    // would be SIZE_MAX and the rows after it would fail.
    last = at(text, "Sample rate");
    for (const char* row : audio) {
        const std::size_t p = at(text, row);
        ASSERT_NE(p, SIZE_MAX) << row;
        EXPECT_GE(p, last) << row;
        last = p + 1;
    }
}

// Each offer alone, over a description whose DISPLAY is otherwise compact:
// the offer brings in the full layout and its own row.
TEST_F(SettingsPagesTest, EachOfferShowsItsRowAndOnlyThen) {
    // The offers are lambdas without captures, so they fit a plain function pointer. Each also
    // gets the stored settings, because interpolation needs renderer 1 besides its offer. The
    // hidden text is a row that another offer would bring, which catches one flag switching on too
    // much.
    struct Case {
        const char* name;
        void (*offer)(LauncherLaunchConfig&, LauncherSettings&);
        const char* shown;
        const char* hidden;
    };
    const Case cases[] = {
        {"window size", [](LauncherLaunchConfig& c, LauncherSettings&) { c.internal_width_offered = 1; }, "Window size",
         "Window scale"},
        {"supersampling", [](LauncherLaunchConfig& c, LauncherSettings&) { c.resolution_offered = 1; }, "Supersampling",
         "Internal resolution"},
        {"antialiasing", [](LauncherLaunchConfig& c, LauncherSettings&) { c.antialiasing_offered = 1; }, "Antialiasing",
         "FMV filtering"},
        {"perspective", [](LauncherLaunchConfig& c, LauncherSettings&) { c.perspective_offered = 1; },
         "Perspective textures", "Window size"},
        {"interpolation on OpenGL",
         [](LauncherLaunchConfig& c, LauncherSettings& s) {
             c.present_target_offered = 1;
             s.renderer_index = 1;
         },
         "Frame interpolation", "Presentation target"},
        {"skip FMVs", [](LauncherLaunchConfig& c, LauncherSettings&) { c.skip_fmv_offered = 1; }, "Skip FMVs",
         "Frame interpolation"},
        {"high-quality SPU", [](LauncherLaunchConfig& c, LauncherSettings&) { c.spu_hq_offered = 1; },
         "High-quality SPU", "Output device"},
        {"output devices",
         [](LauncherLaunchConfig& c, LauncherSettings&) {
             c.audio_device_names = kDevices;
             c.audio_device_count = 1;
         },
         "Output device", "High-quality SPU"},
    };
    for (const Case& c : cases) {
        LauncherLaunchConfig config = gba_config();
        config.screen_model_offered = 0;
        LauncherSettings stored{};
        stored.window_scale = 2;
        c.offer(config, stored);
        init(config, &stored);
        settings_body();
        ui_.frames(3);
        EXPECT_TRUE(ui_.shows(c.shown)) << c.name << ": " << ui_.text();
        EXPECT_FALSE(ui_.shows(c.hidden)) << c.name;
    }
    // Frame interpolation is not offered on the software renderer, nor a
    // device row for a list the port did not give.
    LauncherLaunchConfig config = gba_config();
    config.present_target_offered = 1;
    // A count without a list: the names pointer is still null, so the row must stay away and the
    // count must not be used to read names.
    config.audio_device_count = 3;
    init(config);
    settings_body();
    ui_.frames(3);
    EXPECT_FALSE(ui_.shows("Frame interpolation"));
    EXPECT_FALSE(ui_.shows("Output device"));
}

TEST_F(SettingsPagesTest, TheNewRowsActThroughTheirSetters) {
    const LauncherSettings stored = disc_settings();
    init(disc_config(), &stored);
    settings_body();
    ui_.frames(2);
    // A reference into the model, so the field pointers in the tables below see each write the
    // clicks make.
    LauncherSettings& s = model_->settings;
    struct Cycle {
        const char* scope;
        const char* before;
        std::int32_t* field;
        std::int32_t after;
    };
    // Each click takes one step: 960 to 1280, 1x to 2x, 2x to 4x, and the display's own refresh to
    // 90 fps. The window size shows a 4:3 height worked out from the width, so 1280 reads 1280 ×
    // 960.
    const Cycle cycles[] = {
        {"window_size", "960 \xC3\x97 720", &s.internal_width, 1280},
        {"supersampling", "1x", &s.supersampling, 2},
        {"antialiasing", "2x", &s.antialiasing, 4},
        {"present_target", "Display refresh", &s.present_target, 90},
    };
    for (const Cycle& c : cycles) {
        ASSERT_TRUE(click("disp", {c.scope}, c.before)) << c.scope << ": " << ui_.text();
        EXPECT_EQ(*c.field, c.after) << c.scope;
    }
    away();
    EXPECT_TRUE(ui_.shows("1280 \xC3\x97 960"));
    EXPECT_TRUE(ui_.shows("90 fps"));
    struct Toggle {
        const char* id;
        std::int32_t* field;
        std::int32_t after;
    };
    const Toggle toggles[] = {{"##persptex", &s.perspective_textures, 1}, {"##skipfmv", &s.skip_fmv, 1}};
    for (const Toggle& t : toggles) {
        ASSERT_TRUE(click("disp", {}, t.id)) << t.id;
        EXPECT_EQ(*t.field, t.after) << t.id;
    }
    ASSERT_TRUE(click("audio", {}, "##spuhq"));
    EXPECT_EQ(s.spu_hq, 1);
    // Turning interpolation off takes its target row away.
    ASSERT_TRUE(click("disp", {}, "##fi"));
    EXPECT_EQ(s.frame_interpolation, 0);
    away();
    EXPECT_FALSE(ui_.shows("Presentation target"));
}

// With antialiasing off the row shows "Nearest" and is disabled, but the stored filter stays, so
// turning antialiasing on again brings the user's choice back.
TEST_F(SettingsPagesTest, WithoutAntialiasingFmvFilteringIsHardPixels) {
    LauncherSettings stored = disc_settings();
    stored.antialiasing = 0;
    stored.fmv_filter = 4;
    init(disc_config(), &stored);
    settings_body();
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("FMV filtering [ Nearest ]")) << ui_.text();
    EXPECT_FALSE(ui_.shows("Bicubic")) << "whatever the filter holds";
    ImVec2 button;
    ASSERT_TRUE(find("disp", id_path("disp", {"fmv_filter"}, "Nearest"), &button));
    // Shown at once, on the disabled button too.
    ui_.frame();
    EXPECT_TRUE(ui_.shows("Antialiasing is off, so video is presented with hard pixels.")) << ui_.text();
    press(button);
    EXPECT_EQ(model_->settings.fmv_filter, 4) << "a disabled button takes no click";

    // Antialiasing on: the filter shows and cycles.
    model_->settings.antialiasing = 8;
    away();
    EXPECT_TRUE(ui_.shows("FMV filtering [ Bicubic ]")) << ui_.text();
    ASSERT_TRUE(click("disp", {"fmv_filter"}, "Bicubic"));
    // Bicubic is 4, the end of the cycle, so the click wraps to 1.
    EXPECT_EQ(model_->settings.fmv_filter, 1);
    // A description without antialiasing never holds the filter back.
    LauncherLaunchConfig c = disc_config();
    c.antialiasing_offered = 0;
    init(c, &stored);
    away();
    EXPECT_TRUE(ui_.shows("FMV filtering [ Bicubic ]")) << ui_.text();
}

TEST_F(SettingsPagesTest, ThePortNamesTheAspectRowAndExplainsIt) {
    LauncherLaunchConfig c = gba_config();
    c.aspect_label = "Picture shape";
    c.aspect_help = "Wider views show more of the field.";
    init(c);
    settings_body();
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("Picture shape")) << ui_.text();
    EXPECT_FALSE(ui_.shows("Aspect ratio"));
    ImVec2 button;
    ASSERT_TRUE(find("disp", id_path("disp", {"aspect_ratio"}, "3:2 (Native)"), &button));
    // Finding the button leaves the pointer on it, and too few frames have passed for the tooltip.
    // The forty frames that follow take it past the delay.
    EXPECT_FALSE(ui_.shows("Wider views")) << "not before the hover delay";
    for (int i = 0; i < 40; ++i) ui_.frame();
    EXPECT_TRUE(ui_.shows("Wider views show more of the field.")) << ui_.text();

    // An empty title is no title; this game's row has no tooltip.
    c.aspect_label = "";
    c.aspect_help = nullptr;
    init(c);
    // The pointer still rests on the button, so forty frames are long enough for a tooltip to
    // appear if the row had one.
    ui_.frames(40);
    EXPECT_TRUE(ui_.shows("Aspect ratio"));
    EXPECT_FALSE(ui_.shows("Wider views"));
}

TEST_F(SettingsPagesTest, ThePresetNoteNamesTheDetectedPreset) {
    struct Case {
        std::int32_t detected;
        std::int32_t preset;
        std::int32_t base;
        const char* note;
        const char* shown;   // or null
        const char* hidden;  // or null
    };
    // Presets 2, 3 and 4 read Medium, High and Ultra. A detected value of 0 or 7 names none, so
    // the note stands alone. Preset 5 is custom and names its base, unless the base is 0, when the
    // detected preset is named instead. Without a note nothing is shown.
    const Case cases[] = {
        {3, 3, 3, "A fast graphics card.", "Detected High: A fast graphics card.", nullptr},
        {0, 1, 1, "A fast graphics card.", "A fast graphics card.", "Detected High"},
        {7, 1, 1, "A fast graphics card.", "A fast graphics card.", ": A fast"},
        {2, 5, 4, "Slow.", "Custom, based on Ultra", nullptr},
        {2, 5, 0, "Slow.", "Detected Medium: Slow.", "Custom, based on"},
        {2, 5, 4, "", nullptr, "Custom, based on"},
        {2, 5, 4, nullptr, nullptr, "Detected Medium"},
    };
    for (const Case& k : cases) {
        LauncherLaunchConfig c = gba_config();
        c.preset_mask = 0xF;
        c.preset_apply = [](std::int32_t, LauncherSettings*) {};
        c.detected_preset = k.detected;
        c.preset_note = k.note;
        LauncherSettings stored{};
        stored.window_scale = 2;
        stored.preset = k.preset;
        stored.preset_base = k.base;
        init(c, &stored);
        // Set on the model after init(), so the row is drawn with exactly the case's value, the
        // out-of-range 7 included.
        model_->detected_preset = k.detected;
        settings_body();
        ui_.frames(2);
        EXPECT_TRUE(ui_.shows("Graphics preset"));
        if (k.shown != nullptr) {
            EXPECT_TRUE(ui_.shows(k.shown)) << k.shown << " in " << ui_.text();
        }
        if (k.hidden != nullptr) {
            EXPECT_FALSE(ui_.shows(k.hidden)) << k.hidden << " in " << ui_.text();
        }
    }
}

TEST_F(SettingsPagesTest, TheOutputDeviceComboStoresTheChosenName) {
    // A name as long as the field holds and one past it.
    const std::string longest(127, 'd');
    const std::string too_long = longest + "e";
    const char* const devices[] = {"USB Headset", "", nullptr, "HDMI Output", longest.c_str(), too_long.c_str()};
    LauncherLaunchConfig c = disc_config();
    c.audio_device_names = devices;
    c.audio_device_count = 6;
    const LauncherSettings stored = disc_settings();
    init(c, &stored);
    settings_body();
    ui_.frames(2);
    // Opens the combo and presses an entry. A device's id scope is its position in the port's own
    // list, not in the entries shown, so "HDMI Output" is 3 although two places before it are
    // skipped. The "(system default)" entry has no scope, which a negative index stands for.
    auto choose = [&](const char* name, int index) {
        if (!click("audio", {}, "##audiodev")) return false;
        ImGuiWindow* popup = ImGuiDriver::window("##Combo_");
        if (popup == nullptr) return false;
        const ImGuiID id =
            index < 0 ? ImHashStr(name, 0, popup->ID) : ImHashStr(name, 0, ImHashData(&index, sizeof index, popup->ID));
        ImVec2 item;
        if (!find("##Combo_", id, &item)) return false;
        press(item);
        return true;
    };
    ASSERT_TRUE(choose("HDMI Output", 3));
    EXPECT_STREQ(model_->settings.audio_device, "HDMI Output");
    away();
    EXPECT_TRUE(ui_.shows("Output device { HDMI Output }")) << ui_.text();
    ASSERT_TRUE(choose(too_long.c_str(), 5));
    EXPECT_EQ(std::string(model_->settings.audio_device), longest) << "cut to the field";
    ASSERT_TRUE(choose("(system default)", -1));
    // The system default is stored as an empty name, so a device whose own name is empty could not
    // be told apart from it.
    EXPECT_STREQ(model_->settings.audio_device, "");

    // A device that has gone from the list still shows until another is chosen.
    std::snprintf(model_->settings.audio_device, sizeof model_->settings.audio_device, "Gone Speakers");
    away();
    EXPECT_TRUE(ui_.shows("Output device { Gone Speakers }")) << ui_.text();
    EXPECT_STREQ(model_->settings.audio_device, "Gone Speakers");
}

// Repeats the check that drawing writes nothing for the rows a port can add. Here too the values
// are ones that a careless widget would correct, such as a device missing from the list.
TEST_F(SettingsPagesTest, DrawingEveryOfferedRowWritesNothingAtAnyWidth) {
    LauncherSettings stored = disc_settings();
    stored.antialiasing = 3;  // not a step of the cycle: shown as "On", kept
    stored.present_target = 144;
    std::snprintf(stored.audio_device, sizeof stored.audio_device, "Gone Speakers");
    LauncherLaunchConfig c = disc_config();
    c.aspect_label = "Picture shape";
    c.aspect_help = "Wider views.";
    c.preset_mask = 0xF;
    c.preset_apply = [](std::int32_t, LauncherSettings*) {};
    c.preset_note = "A note.";
    c.launcher_hotkey_offered = 1;
    init(c, &stored);
    settings_body();
    LauncherSettings before;
    std::memcpy(&before, &model_->settings, sizeof before);
    for (const float width : {90.0f, 300.0f, 700.0f, 1100.0f, 2400.0f}) {
        ImGui::GetIO().DisplaySize.x = width;
        ui_.frames(4);
        EXPECT_EQ(std::memcmp(&before, &model_->settings, sizeof before), 0) << "settings changed at " << width;
        EXPECT_TRUE(ui_.shows("Antialiasing [ On ]")) << width;
        EXPECT_TRUE(ui_.shows("144 fps")) << width;
    }
}

TEST_F(HotkeysTest, TheOpenLauncherHotkeyShowsWhenThePortOffersIt) {
    struct Case {
        const char* console;
        bool solar;
        bool open_launcher;
        std::uint32_t mask;
    };
    // Open launcher is bit 16: it turns 0x3F5 into 0x103F5. The sensor adds bits 11 to 13, 0x3800,
    // which gives 0x13BF5. The PlayStation masks differ from each other by that same bit 16.
    const Case cases[] = {
        {"GAME BOY ADVANCE", false, false, 0x3F5}, {"GAME BOY ADVANCE", false, true, 0x103F5},
        {"GAME BOY ADVANCE", true, true, 0x13BF5}, {"PLAYSTATION", false, true, 0x3C391},
        {"PLAYSTATION", false, false, 0x2C391},
    };
    for (const Case& k : cases) {
        LauncherLaunchConfig c = gba_config();
        c.console_name = k.console;
        c.solar_offered = k.solar ? 1 : 0;
        c.launcher_hotkey_offered = k.open_launcher ? 1 : 0;
        init(c);
        EXPECT_EQ(launcher_hotkey_shown_mask(model_.get()), k.mask) << k.console << " " << k.open_launcher;
    }
    LauncherLaunchConfig c = gba_config();
    c.launcher_hotkey_offered = 1;
    init(c);
    column(900);
    ui_.frames(2);
    const std::string text = ui_.text();
    ASSERT_NE(at(text, "Open launcher"), SIZE_MAX) << text;
    EXPECT_LT(at(text, "FPS readout"), at(text, "Open launcher")) << "in index order";
    EXPECT_EQ(at(text, "Fast-forward toggle"), SIZE_MAX);
}

TEST_F(AssistPageTest, GlobalControlsSayTheyNeedAssistTools) {
    LauncherLaunchConfig c = config_;
    c.assist_global = 1;
    init(c);
    // Changed from its default first, so that the reset to 30 below proves something.
    model_->settings.assist_key_binding[0] = 44;
    ui_.frames(2);
    EXPECT_TRUE(ui_.shows("ASSIST CONTROLS"));
    EXPECT_TRUE(ui_.shows("Global controls; they only operate while Assist Tools is enabled."));
    EXPECT_FALSE(ui_.shows("HOST SHORTCUTS"));
    EXPECT_FALSE(ui_.shows("Press a controller button or chord."));
    ASSERT_TRUE(click("assist_tools_page", {}, "Reset Assist Controls"));
    EXPECT_EQ(model_->settings.assist_key_binding[0], 30);
}

TEST_F(SettingsPagesTest, TheInputPanelShowsWhenItHasASwitch) {
    struct Case {
        const char* console;
        std::int32_t players;
        std::int32_t stylus;
        const char* shown;   // or null: no INPUT panel, so neither switch
        const char* hidden;  // or null
    };
    // The multitap switch shows for four players and not for two, and the stylus switch needs its
    // offer. A panel left without a switch is not drawn at all, and an offer cannot add the panel
    // to a console whose list does not have it.
    const Case cases[] = {
        {"PLAYSTATION", 4, 0, "Multitap analog (hack)", "Virtual Stylus"},
        {"PLAYSTATION", 2, 0, nullptr, nullptr},
        {"NINTENDO DS", 1, 1, "Virtual Stylus", "Multitap"},
        {"NINTENDO DS", 1, 0, nullptr, nullptr},
        {"GAME BOY ADVANCE", 1, 1, nullptr, nullptr},  // its list has no INPUT panel
    };
    for (const Case& k : cases) {
        LauncherLaunchConfig c = gba_config();
        c.console_name = k.console;
        c.player_limit = k.players;
        c.virtual_stylus_offered = k.stylus;
        init(c);
        settings_body();
        ui_.frames(3);
        if (k.shown != nullptr) {
            EXPECT_TRUE(ui_.shows(k.shown)) << k.console << " " << k.players << ": " << ui_.text();
        } else {
            EXPECT_FALSE(ui_.shows("Multitap")) << k.console << " " << k.players;
            EXPECT_FALSE(ui_.shows("Virtual Stylus")) << k.console << " " << k.players;
        }
        if (k.hidden != nullptr) {
            EXPECT_FALSE(ui_.shows(k.hidden)) << k.console;
        }
    }
    // Its switch acts through the port's toggle.
    LauncherLaunchConfig c = gba_config();
    c.console_name = "NINTENDO DS";
    c.virtual_stylus_offered = 1;
    init(c);
    settings_body();
    ui_.frames(2);
    const bool before = launcher_virtual_stylus_enabled(model_.get()) != 0;
    // ImGui names a child window after its parent, a slash and its own name, so the slash in the
    // search keeps other windows with "input" inside their names from matching.
    ASSERT_TRUE(click("/input_", {}, "Virtual Stylus"));
    EXPECT_NE(launcher_virtual_stylus_enabled(model_.get()) != 0, before);
}

// Two columns hold a plain DISPLAY and AUDIO in 240-pixel boxes that clip;
// any row beyond the plain ones makes its column size to its content.
TEST_F(SettingsPagesTest, AnOfferedRowLetsItsColumnGrow) {
    struct Case {
        const char* name;
        void (*offer)(LauncherLaunchConfig&);
        bool left_fixed;
        bool right_fixed;
    };
    // left_fixed is DISPLAY and right_fixed AUDIO. An offer frees only the column its row is in:
    // the SPU and device rows leave DISPLAY at 240 pixels, and the others leave AUDIO there.
    const Case cases[] = {
        {"plain", [](LauncherLaunchConfig&) {}, true, true},
        {"high-quality SPU", [](LauncherLaunchConfig& c) { c.spu_hq_offered = 1; }, true, false},
        {"output devices",
         [](LauncherLaunchConfig& c) {
             c.audio_device_names = kDevices;
             c.audio_device_count = 4;
         },
         true, false},
        {"perspective", [](LauncherLaunchConfig& c) { c.perspective_offered = 1; }, false, true},
        {"skip FMVs", [](LauncherLaunchConfig& c) { c.skip_fmv_offered = 1; }, false, true},
        {"integer scaling", [](LauncherLaunchConfig& c) { c.integer_scale_offered = 1; }, false, true},
        {"aspect choices", [](LauncherLaunchConfig& c) { c.aspect_mask = 0x6; }, false, true},
    };
    for (const Case& k : cases) {
        LauncherLaunchConfig c = gba_config();
        // The GBA description already brings rows beyond the plain ones, so they are removed
        // first; otherwise DISPLAY would grow in every case and show nothing about the offer.
        c.screen_model_offered = 0;
        c.aspect_names = nullptr;
        c.aspect_count = 0;
        c.aspect_experimental = 0;
        k.offer(c);
        init(c);
        settings_body();
        ui_.frames(4);
        // The fixed height belongs to the two-column layout, so the window has to be wide enough
        // before the sizes mean anything.
        ASSERT_TRUE(g_settings_two_columns);
        ImGuiWindow* l = ImGuiDriver::window("*set_l");
        ImGuiWindow* r = ImGuiDriver::window("*set_r");
        ASSERT_TRUE(l != nullptr && r != nullptr);
        EXPECT_EQ(l->Size.y == 240, k.left_fixed) << k.name << ": DISPLAY " << l->Size.y;
        EXPECT_EQ(r->Size.y == 240, k.right_fixed) << k.name << ": AUDIO " << r->Size.y;
    }
}

}  // namespace
}  // namespace corvantel
