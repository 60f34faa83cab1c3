// The settings operations of the launcher pages, one table per family:
// cycles, clamps, labels and the port's offers.
#include <gmock/gmock.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "launcher/records/launcher_records.h"
#include "launcher/settings_ops/launcher_settings_ops.h"

namespace corvantel {
namespace {

// Exercises the launcher's settings operations against a real LauncherModel, mostly by running
// tables of rows through one loop per test. A row plants stored values, calls an operation through
// a function pointer or callable, and compares a field or label with the expected result; the
// row's name is attached to the failure message. Table loops take a fresh model from this helper
// for each row, so rows cannot affect one another, while the sections after the loops keep one
// model and depend on the order of their calls. Many operations also look at an "offered" flag or
// a list pointer in the model, which has to be set before the call.
std::unique_ptr<LauncherModel> model() { return std::make_unique<LauncherModel>(); }

// One step of a cycle: the field before, the operation, the field after.
struct CycleRow {
    const char* name;
    // Pointer to member, so one loop can plant and read back whichever setting the row concerns.
    std::int32_t LauncherSettings::*field;
    std::int32_t before;
    // Plain function pointer: an operation whose signature matches goes into the table directly,
    // others need a small wrapper.
    void (*step)(LauncherModel*);
    std::int32_t after;
};

// These three wrappers give the window operations the exact void(LauncherModel*) shape that
// CycleRow::step requires.
void scale_cycle(LauncherModel* m) { launcher_window_scale_cycle(m); }
void mode_cycle(LauncherModel* m) { launcher_window_mode_cycle(m); }
void fullscreen(LauncherModel* m) { launcher_fullscreen_toggle(m); }

// Covers normal steps, the wrap at the end of a range, and stored values that are not a step at
// all. The last kind matters because a cycle must still land on a usable value: window mode -1
// moves to 1 as if it had been 0, and 9 goes to 0.
TEST(LauncherSettingsOpsTest, CyclesStepThroughTheirValues) {
    using S = LauncherSettings;
    // Values that are not steps do not share one rule, so keep a row for each cycle. Width 1000
    // goes to 1280, just as 960 does, and supersampling 0 goes to 2 as if it were 1, but
    // supersampling 9 restarts at 1 and antialiasing 3 drops to 0. The present target 100 moves to
    // 90 while 165 moves up to 240, so an unlisted number does not simply advance to the next
    // larger one.
    const CycleRow rows[] = {
        {"scale 5", &S::window_scale, 5, scale_cycle, 6},
        {"scale 6", &S::window_scale, 6, scale_cycle, 1},
        {"scale 7 stored", &S::window_scale, 7, scale_cycle, 1},
        {"mode 2", &S::window_mode, 2, mode_cycle, 0},
        {"mode -1", &S::window_mode, -1, mode_cycle, 1},
        {"mode 9", &S::window_mode, 9, mode_cycle, 0},
        {"fullscreen 0", &S::window_mode, 0, fullscreen, 1},
        {"fullscreen 2", &S::window_mode, 2, fullscreen, 0},
        {"width 960", &S::internal_width, 960, launcher_internal_width_cycle, 1280},
        {"width 1920", &S::internal_width, 1920, launcher_internal_width_cycle, 960},
        {"width 1000", &S::internal_width, 1000, launcher_internal_width_cycle, 1280},
        {"ss 4", &S::supersampling, 4, launcher_supersampling_cycle, 1},
        {"ss 0", &S::supersampling, 0, launcher_supersampling_cycle, 2},
        {"ss 9", &S::supersampling, 9, launcher_supersampling_cycle, 1},
        {"aa 8", &S::antialiasing, 8, launcher_antialiasing_cycle, 0},
        {"aa 3", &S::antialiasing, 3, launcher_antialiasing_cycle, 0},
        {"aa 2", &S::antialiasing, 2, launcher_antialiasing_cycle, 4},
        {"present 100", &S::present_target, 100, launcher_present_target_cycle, 90},
        {"present 240", &S::present_target, 240, launcher_present_target_cycle, 0},
        {"present 165", &S::present_target, 165, launcher_present_target_cycle, 240},
        {"rate 32768", &S::sample_rate, 32768, launcher_sample_rate_cycle, 32000},
        {"rate 32040", &S::sample_rate, 32040, launcher_sample_rate_cycle, 32000},
        {"rate 44100", &S::sample_rate, 44100, launcher_sample_rate_cycle, 48000},
        {"texture 0", &S::texture_filter, 0, launcher_texture_filter_cycle, 1},
        {"model 3", &S::screen_model, 3, launcher_screen_model_cycle, 0},
        {"model -1", &S::screen_model, -1, launcher_screen_model_cycle, 1},
    };
    for (const CycleRow& row : rows) {
        auto m = model();
        // The value is written straight into the settings, bypassing the setters and their clamps;
        // that is how an out-of-range number such as scale 7 gets in.
        m->settings.*row.field = row.before;
        row.step(m.get());
        EXPECT_EQ(m->settings.*row.field, row.after) << row.name;
    }
}

// Each operation here is tied to a flag saying that the port offers the feature. With the flag
// clear the call must leave the stored value exactly as it was, even when that value is out of
// range.
TEST(LauncherSettingsOpsTest, OfferedCyclesDoNothingUnlessOffered) {
    using S = LauncherSettings;
    struct Row {
        const char* name;
        // The flag that gates the operation. Pairing the wrong flag with a step makes the offered
        // pass fail, because the operation then sees its own flag still clear.
        std::uint8_t LauncherModel::*offer;
        std::int32_t S::*field;
        std::int32_t before;
        void (*step)(LauncherModel*);
        std::int32_t after;
    };
    // Cycle and toggle treat the same stored value differently: vsync 3 becomes 1 through the
    // cycle but 2 through the toggle. Unlisted values act like the first step in the rewind rows,
    // so interval 7 moves to 30 as 15 does, and depth 0 moves to 100 as 50 would.
    const Row rows[] = {
        {"rewind interval 15", &LauncherModel::rewind_offered, &S::rewind_interval, 15, launcher_rewind_interval_cycle,
         30},
        {"rewind interval 30", &LauncherModel::rewind_offered, &S::rewind_interval, 30, launcher_rewind_interval_cycle,
         1},
        {"rewind interval 7", &LauncherModel::rewind_offered, &S::rewind_interval, 7, launcher_rewind_interval_cycle,
         30},
        {"rewind depth 200", &LauncherModel::rewind_offered, &S::rewind_depth, 200, launcher_rewind_depth_cycle, 50},
        {"rewind depth 0", &LauncherModel::rewind_offered, &S::rewind_depth, 0, launcher_rewind_depth_cycle, 100},
        {"rewind toggle", &LauncherModel::rewind_offered, &S::rewind_enabled, 0, launcher_rewind_toggle, 1},
        {"vsync 3", &LauncherModel::vsync_offered, &S::vsync, 3, launcher_vsync_cycle, 1},
        {"vsync 0", &LauncherModel::vsync_offered, &S::vsync, 0, launcher_vsync_cycle, 2},
        {"vsync toggle 2", &LauncherModel::vsync_offered, &S::vsync, 2, launcher_vsync_toggle, 1},
        {"vsync toggle 3", &LauncherModel::vsync_offered, &S::vsync, 3, launcher_vsync_toggle, 2},
        {"fmv 4", &LauncherModel::fmv_filter_offered, &S::fmv_filter, 4, launcher_fmv_filter_cycle, 1},
        {"fmv 0", &LauncherModel::fmv_filter_offered, &S::fmv_filter, 0, launcher_fmv_filter_cycle, 1},
        {"affine", &LauncherModel::affine_filter_offered, &S::affine_filter, 0, launcher_affine_filter_toggle, 1},
        {"blend", &LauncherModel::frame_blend_offered, &S::frame_blend, 1, launcher_frame_blend_toggle, 0},
        {"widescreen", &LauncherModel::widescreen_offered, &S::widescreen_fixed, 0, launcher_widescreen_toggle, 1},
        {"adaptive", &LauncherModel::adaptive_view_offered, &S::adaptive_view, 0, launcher_adaptive_view_toggle, 1},
        {"scanlines", &LauncherModel::scanlines_offered, &S::scanlines, 0, launcher_scanlines_toggle, 1},
    };
    for (const Row& row : rows) {
        // Runs each row twice, first with the flag clear and then set, on a new model each time so
        // the first pass leaves nothing behind.
        for (std::uint8_t offered : {0, 1}) {
            auto m = model();
            // unique_ptr has no ->* operator, so the raw pointer is needed to apply the member
            // pointer.
            m.get()->*row.offer = offered;
            m->settings.*row.field = row.before;
            row.step(m.get());
            // The unary plus promotes the uint8_t to int; without it the stream would print a
            // character instead of 0 or 1.
            EXPECT_EQ(m->settings.*row.field, offered ? row.after : row.before) << row.name << " offered " << +offered;
        }
    }
    // Switching scanlines on with no strength gives them one.
    auto m = model();
    // The flag has to come first, since the toggle ignores the call otherwise and the strength
    // would not be filled in.
    m->scanlines_offered = 1;
    launcher_scanlines_toggle(m.get());
    EXPECT_EQ(m->settings.scanline_strength, 50);
    EXPECT_EQ(launcher_scanline_strength_get(nullptr), 50);
    // A stored zero also reads as 50, so the getter supplies the fallback itself and does not
    // depend on the toggle having run.
    m->settings.scanline_strength = 0;
    EXPECT_EQ(launcher_scanline_strength_get(m.get()), 50);
}

// Setters and adjusters given values beyond their limits. Most pull the value to the nearest end,
// but not all: an invalid vsync choice is ignored and the deadzone cycle wraps.
TEST(LauncherSettingsOpsTest, ClampsKeepValuesInRange) {
    struct Row {
        const char* name;
        // Does the whole set-up as well as the call, so a row can plant a starting value or raise
        // an offer flag first.
        std::function<void(LauncherModel*)> act;
        // Reads any expression from the model, not just one field, which lets a row check a second
        // array slot or combine two results.
        std::function<std::int32_t(const LauncherModel*)> read;
        std::int32_t expected;
    };
    // The volume row with INT32_MAX guards the addition itself: added to a positive volume in 32
    // bits it would overflow before a clamp could act. The player row packs two results into one
    // number, current_player * 10 + view, so 72 means that player 12 was limited to 7 and the view
    // became 2.
    const Row rows[] = {
        {"scale 9", [](LauncherModel* m) { launcher_window_scale_set(m, 9); },
         [](const LauncherModel* m) { return m->settings.window_scale; }, 6},
        {"scale 0", [](LauncherModel* m) { launcher_window_scale_set(m, 0); },
         [](const LauncherModel* m) { return m->settings.window_scale; }, 1},
        {"mode 5", [](LauncherModel* m) { launcher_window_mode_set(m, 5); },
         [](const LauncherModel* m) { return m->settings.window_mode; }, 2},
        {"volume +500", [](LauncherModel* m) { launcher_volume_adjust(m, 500); },
         [](const LauncherModel* m) { return m->settings.volume; }, 100},
        {"volume -5 from 3",
         [](LauncherModel* m) {
             // Starting at 3, a change of -5 would give -2, which the lower limit turns into 0.
             m->settings.volume = 3;
             launcher_volume_adjust(m, -5);
         },
         [](const LauncherModel* m) { return m->settings.volume; }, 0},
        {"volume huge", [](LauncherModel* m) { launcher_volume_adjust(m, INT32_MAX); },
         [](const LauncherModel* m) { return m->settings.volume; }, 100},
        {"run ahead 9",
         [](LauncherModel* m) {
             // Run-ahead is an offered feature, so the flag is raised before the setter is tried;
             // 9 is then limited to 4.
             m->run_ahead_offered = 1;
             launcher_run_ahead_set(m, 9);
         },
         [](const LauncherModel* m) { return m->settings.run_ahead; }, 4},
        {"strength 300",
         [](LauncherModel* m) {
             m->scanlines_offered = 1;
             launcher_scanline_strength_set(m, 300);
         },
         [](const LauncherModel* m) { return m->settings.scanline_strength; }, 100},
        {"deadzone 47",
         [](LauncherModel* m) {
             // Only slot 0 is planted but the row reads slot 1, so it also proves that the cycle
             // writes its result to both slots. 47 is not a multiple of the step and ends at 50.
             m->settings.pad_deadzone[0] = 47;
             launcher_deadzone_cycle(m);
         },
         [](const LauncherModel* m) { return m->settings.pad_deadzone[1]; }, 50},
        {"deadzone 50",
         [](LauncherModel* m) {
             // 50 is the top of the deadzone range, so the next step wraps to 0.
             m->settings.pad_deadzone[0] = 50;
             launcher_deadzone_cycle(m);
         },
         [](const LauncherModel* m) { return m->settings.pad_deadzone[0]; }, 0},
        {"player 12", [](LauncherModel* m) { launcher_configure_player(m, 12); },
         [](const LauncherModel* m) { return m->current_player * 10 + m->view; }, 72},
        {"vsync set 7",
         [](LauncherModel* m) {
             m->vsync_offered = 1;
             // A known valid value is planted so that the row can tell "ignored" from "clamped":
             // after the request for 7 the setting must still be 2.
             m->settings.vsync = 2;
             launcher_vsync_set(m, 7);
         },
         [](const LauncherModel* m) { return m->settings.vsync; }, 2},
    };
    for (const Row& row : rows) {
        auto m = model();
        row.act(m.get());
        EXPECT_EQ(row.read(m.get()), row.expected) << row.name;
    }
    // Null-safe setters.
    launcher_window_scale_set(nullptr, 3);
    // There is nothing to assert for a null model; the check is that both calls return without
    // dereferencing it.
    launcher_restore_defaults_cancel(nullptr);
}

// Labels take a const model, so they must cope with odd stored values without repairing them.
// Window mode 7 shows the last mode's name, rewind depth 75 shows "50" and interval 7 shows "15".
// A lookup that used the raw value as an index would read past its table here.
TEST(LauncherSettingsOpsTest, LabelsName) {
    struct Row {
        const char* name;
        std::function<void(LauncherModel*)> set;
        const char* (*label)(const LauncherModel*);
        const char* expected;
    };
    // Static storage serves two needs: the captureless lambda below can use the array, and the
    // model can hold a pointer to it.
    static const char* const kLayouts[] = {"Stacked", "Side"};
    const Row rows[] = {
        {"mode 7", [](LauncherModel* m) { m->settings.window_mode = 7; }, launcher_window_mode_label, "Exclusive"},
        {"filter sharp", [](LauncherModel* m) { m->settings.sharp_fractional = 1; }, launcher_filter_label,
         "Sharp fractional"},
        {"filter linear", [](LauncherModel* m) { m->settings.linear_filter = 1; }, launcher_filter_label, "Linear"},
        {"size 1280 ultrawide",
         [](LauncherModel* m) {
             // The height follows from the width and the aspect. Index 2 is 21:9, so 1280 * 9 / 21
             // = 548.57, cut down to 548. The default row works the same way with 4:3: 960 * 3 / 4
             // = 720.
             m->settings.internal_width = 1280;
             m->settings.aspect_index = 2;
         },
         launcher_internal_size_label, "1280 \xC3\x97 548"},
        {"size default", [](LauncherModel*) {}, launcher_internal_size_label, "960 \xC3\x97 720"},
        {"ss 7", [](LauncherModel* m) { m->settings.supersampling = 7; }, launcher_supersampling_label, "4x"},
        {"aa 6", [](LauncherModel* m) { m->settings.antialiasing = 6; }, launcher_antialiasing_label, "On"},
        {"present 0", [](LauncherModel*) {}, launcher_present_target_label, "Display refresh"},
        {"present 144", [](LauncherModel* m) { m->settings.present_target = 144; }, launcher_present_target_label,
         "144 fps"},
        {"vsync 3", [](LauncherModel* m) { m->settings.vsync = 3; }, launcher_vsync_label, "Adaptive"},
        {"fmv 9", [](LauncherModel* m) { m->settings.fmv_filter = 9; }, launcher_fmv_filter_label, "Bicubic"},
        {"rate 32768", [](LauncherModel* m) { m->settings.sample_rate = 32768; }, launcher_sample_rate_label, "32768"},
        {"depth 75", [](LauncherModel* m) { m->settings.rewind_depth = 75; }, launcher_rewind_depth_label, "50"},
        {"interval 30", [](LauncherModel* m) { m->settings.rewind_interval = 30; }, launcher_rewind_interval_label,
         "30"},
        {"interval 7", [](LauncherModel* m) { m->settings.rewind_interval = 7; }, launcher_rewind_interval_label, "15"},
        {"deadzone 80", [](LauncherModel* m) { m->settings.pad_deadzone[0] = 80; }, launcher_deadzone_label, "50%"},
        {"cells 0", [](LauncherModel*) {}, launcher_cells_label, "8 cells"},
        {"model 9", [](LauncherModel* m) { m->settings.screen_model = 9; }, launcher_screen_model_label, "Trinitron"},
        {"layout none", [](LauncherModel*) {}, launcher_screen_layout_label, "Default"},
        {"layout 5",
         [](LauncherModel* m) {
             m->screen_layout_names = kLayouts;
             m->screen_layout_count = 2;
             // With two names the valid indexes are 0 and 1; index 5 must show the last name,
             // "Side", and not read beyond the array.
             m->settings.screen_layout = 5;
         },
         launcher_screen_layout_label, "Side"},
        {"texture 1", [](LauncherModel* m) { m->settings.texture_filter = 1; }, launcher_texture_filter_label,
         "Bilinear"},
        {"language none", [](LauncherModel*) {}, launcher_language_label, ""},
    };
    for (const Row& row : rows) {
        auto m = model();
        row.set(m.get());
        EXPECT_STREQ(row.label(m.get()), row.expected) << row.name;
    }
    // A null model still yields text that can be shown. The vsync fallback is "On", not an off
    // state.
    EXPECT_STREQ(launcher_filter_label(nullptr), "Nearest");
    EXPECT_STREQ(launcher_vsync_label(nullptr), "On");
    EXPECT_STREQ(launcher_aspect_mode_label(nullptr), "Native");
}

// This game's aspect choices and the combined aspect row.
TEST(LauncherSettingsOpsTest, AspectChoices) {
    // Stands for a list supplied by the port. When it is set, its entries replace the built-in
    // 4:3, 16:9 and 21:9 choices; the model stores only the pointer and a separate count, so the
    // two must agree.
    static const char* const kLabels[] = {"3:2 (Native)", "9:5 (288 px)", "12:5 (384 px)", "6:2 (480 px)"};
    struct Row {
        const char* name;
        bool port_list;
        // Bit n allows the built-in aspect index n: 4 is bit 2, giving 21:9, and 6 is bits 1 and
        // 2, giving 16:9 and 21:9. Index 0 needs no bit.
        std::uint32_t mask;
        bool adaptive_offered;
        bool widescreen_offered;
        std::vector<const char*> labels;  // aspect mode labels after each cycle step
    };
    // Adaptive, where offered, comes after the list or mask choices and before the return to the
    // native one. With neither list nor mask, the row cycles through the fixed widescreen and
    // adaptive settings instead. Each label list ends on the native choice, so the wrap is covered
    // too.
    const Row rows[] = {
        {"port list", true, 0, false, false, {"9:5 (288 px)", "12:5 (384 px)", "6:2 (480 px)", "3:2 (Native)"}},
        {"port list adaptive",
         true,
         0,
         true,
         false,
         {"9:5 (288 px)", "12:5 (384 px)", "6:2 (480 px)", "Adaptive", "3:2 (Native)"}},
        {"mask 21:9 only", false, 4, false, false, {"21:9 (Ultrawide)", "4:3 (Native)"}},
        {"mask both adaptive",
         false,
         6,
         true,
         false,
         {"16:9 (Widescreen)", "21:9 (Ultrawide)", "Adaptive", "4:3 (Native)"}},
        {"plain", false, 0, true, true, {"16:9 fixed", "Adaptive", "Native"}},
        {"plain nothing offered", false, 0, false, false, {"Native"}},
    };
    for (const Row& row : rows) {
        auto m = model();
        if (row.port_list) {
            m->aspect_names = kLabels;
            m->aspect_count = 4;
        }
        m->aspect_mask = row.mask;
        m->adaptive_view_offered = row.adaptive_offered;
        m->widescreen_offered = row.widescreen_offered;
        // The same model is cycled through the whole label list, so one wrong step also shifts the
        // labels that follow.
        for (const char* expected : row.labels) {
            launcher_aspect_mode_cycle(m.get());
            EXPECT_STREQ(launcher_aspect_mode_label(m.get()), expected) << row.name;
        }
    }
    // The plain aspect cycle: a mask of 21:9 only goes 4:3 -> 21:9 -> 4:3.
    auto m = model();
    // Only bit 2 is set, so the cycle has to skip index 1 and go from 0 to 2, then wrap.
    m->aspect_mask = 4;
    launcher_aspect_cycle(m.get());
    EXPECT_EQ(m->settings.aspect_index, 2);
    launcher_aspect_cycle(m.get());
    EXPECT_EQ(m->settings.aspect_index, 0);
    EXPECT_EQ(launcher_aspect_allowed(m.get(), 1), 0);
    EXPECT_EQ(launcher_aspect_allowed(m.get(), 2), 1);
    // The native aspect is allowed although bit 0 of the mask is clear, so the cycle has a place
    // to return to whatever the mask holds.
    EXPECT_EQ(launcher_aspect_allowed(m.get(), 0), 1);
    // Port list: a negative index goes to the second entry; adaptive fullscreen holds it.
    m->aspect_names = kLabels;
    m->aspect_count = 4;
    // -1 is treated as index 0 before the step, which is why the result is 1 and not 0.
    m->settings.aspect_index = -1;
    launcher_aspect_cycle(m.get());
    EXPECT_EQ(m->settings.aspect_index, 1);
    EXPECT_STREQ(launcher_aspect_label(m.get()), "9:5 (288 px)");
    m->adaptive_view_offered = 1;
    m->settings.adaptive_view = 1;
    // The index is still 1 from the previous cycle. An ordinary step would move it to 2, so an
    // unchanged 1 shows that the cycle was held.
    m->settings.window_mode = 1;
    launcher_aspect_cycle(m.get());
    EXPECT_EQ(m->settings.aspect_index, 1);
}

// One visible filter choice is stored in two flags, linear_filter and sharp_fractional. The cycle
// and the toggle have to keep them consistent, otherwise the label would depend on which flag is
// looked at first.
TEST(LauncherSettingsOpsTest, FiltersFollowTheSharpOffer) {
    auto m = model();
    launcher_filter_cycle(m.get());  // not offered
    EXPECT_EQ(m->settings.linear_filter, 0);
    m->sharp_filter_offered = 1;
    // Four steps over three choices: the repeated "Linear" checks that the cycle continues
    // properly after returning to "Nearest".
    const char* expected[] = {"Linear", "Sharp fractional", "Nearest", "Linear"};
    for (const char* label : expected) {
        launcher_filter_cycle(m.get());
        EXPECT_STREQ(launcher_filter_label(m.get()), label);
    }
    // Starts from the sharp filter by planting the flags directly. Turning linear on must also
    // clear sharp_fractional, so that both are not set together.
    m->settings.linear_filter = 0;
    m->settings.sharp_fractional = 1;
    launcher_linear_filter_toggle(m.get());
    EXPECT_EQ(m->settings.linear_filter, 1);
    EXPECT_EQ(m->settings.sharp_fractional, 0);
}

// Restoring copies the defaults into the settings, but the values are still brought into range on
// the way. The second half checks view changes and when the netplay callback is told about them.
TEST(LauncherSettingsOpsTest, RestoreDefaultsAndViews) {
    auto m = model();
    launcher_restore_defaults_prompt(m.get());
    EXPECT_EQ(m->restore_defaults_prompt, 0);  // no defaults given
    // From here the prompt may open, because it needs defaults to restore.
    m->has_defaults = 1;
    m->defaults.volume = 42;
    m->defaults.rewind_interval = 30;
    // 75 and the run-ahead of 9 are deliberately invalid: defaults come from outside too, so
    // restoring must turn them into 50 and 4 instead of copying them as they are.
    m->defaults.rewind_depth = 75;
    m->defaults.run_ahead = 9;
    m->settings.volume = 5;
    launcher_restore_defaults_prompt(m.get());
    EXPECT_EQ(m->restore_defaults_prompt, 1);
    launcher_restore_defaults(m.get());
    EXPECT_EQ(m->settings.volume, 42);
    EXPECT_EQ(m->settings.rewind_interval, 30);  // one of the cycle's steps: kept
    EXPECT_EQ(m->settings.rewind_depth, 50);
    EXPECT_EQ(m->settings.run_ahead, 4);
    EXPECT_EQ(m->restore_defaults_prompt, 0);
    // 20 is not one of the interval steps, so it falls back to 15, in contrast to the 30 that was
    // kept. This restore runs without opening the prompt first, which shows that the prompt is not
    // a precondition.
    m->defaults.rewind_interval = 20;
    launcher_restore_defaults(m.get());
    EXPECT_EQ(m->settings.rewind_interval, 15);

    // Static so that the captureless callback can reach it. It outlives the test body, hence the
    // clear before use in case the test is repeated in one process.
    static std::vector<std::pair<int, int>> told;
    told.clear();
    m->netplay_enabled = 1;
    m->netplay_activity = [](std::int32_t active, std::int32_t view) { told.emplace_back(active, view); };
    // 12 is not a valid view; the model stays on view 0 and the callback must not be called, as
    // the recorded list below confirms.
    launcher_view_set(m.get(), 12);
    EXPECT_EQ(m->view, 0);
    launcher_view_set(m.get(), kLauncherViewNetplay);
    launcher_view_set(m.get(), kLauncherViewLobby);
    launcher_view_set(m.get(), kLauncherViewDashboard);
    launcher_view_set(m.get(), kLauncherViewDashboard);
    // Four valid view changes give only two reports. Entering netplay sends {1, 3}; going on to
    // the lobby stays within netplay and sends nothing; the dashboard sends {0, 0}; and setting
    // the dashboard again is no change.
    EXPECT_EQ(told, (std::vector<std::pair<int, int>>{{1, 3}, {0, 0}}));
    EXPECT_EQ(m->view, 0);
}

// A build match needs a selected ROM, a declared identity and the matching result flags. Nothing
// is hashed here: the flags are set by hand, so the test covers only how they are combined.
TEST(LauncherSettingsOpsTest, IdentityAndLaunchPath) {
    auto m = model();
    EXPECT_STREQ(launcher_launch_path(nullptr), "");
    m->rom.selected = 1;
    std::strcpy(m->rom.path, "/g/game.gba");
    EXPECT_EQ(launcher_rom_matches_build(m.get()), 0);  // no identity declared
    const char* list[] = {"x"};
    // Declaring a hash is not enough on its own. The answer stays 0 until sha1_match is set, and
    // the text in the list plays no part in that.
    m->expected_sha1 = list;
    m->expected_sha1_count = 1;
    EXPECT_EQ(launcher_rom_matches_build(m.get()), 0);
    m->rom.sha1_match = 1;
    EXPECT_EQ(launcher_rom_matches_build(m.get()), 1);
    // Asking for a CRC32 check adds a condition. The CRC result has not been set, so the earlier
    // match is withdrawn even though the SHA-1 still agrees.
    m->check_crc32 = 1;
    EXPECT_EQ(launcher_rom_matches_build(m.get()), 0);
    EXPECT_STREQ(launcher_launch_path(m.get()), "/g/game.gba");
    // A patched file, once its path is filled in, takes precedence for launching, while
    // launcher_rom_path still points at the user's own selection.
    std::strcpy(m->patched_rom_path, "/cache/p.gba");
    EXPECT_STREQ(launcher_launch_path(m.get()), "/cache/p.gba");
    EXPECT_EQ(launcher_rom_path(m.get()), m->rom.path);
}

// The renderer is stored both as an index and as an id. Sync reconciles them after loading, and
// the rows pin down which one wins.
TEST(LauncherSettingsOpsTest, RendererChoices) {
    // The empty name at index 1 is intentional: the label for that entry must fall back to its id,
    // "gl".
    static const char* const kNames[] = {"Software", "", "Vulkan"};
    static const char* const kIds[] = {"soft", "gl", "vk"};
    static const char* const kNamesOnly[] = {"Fast", "OpenGL 3.3"};
    struct Row {
        const char* name;
        const char* const* names;
        const char* const* ids;
        std::int32_t count;
        std::int32_t index_before;
        const char* id_before;
        std::int32_t index_after_sync;
        const char* label_after_sync;
        const char* label_after_cycle;
    };
    // When ids exist, the stored id decides: "vk" turns index 0 into 2, while an unknown or empty
    // id resets index 2 to 0. Without ids the index is limited to the list, so 7 of 2 becomes 1.
    // With no lists at all, a built-in pair of Software and OpenGL is used, and index 5 returns to
    // 0.
    const Row rows[] = {
        {"ids", kNames, kIds, 3, 0, "vk", 2, "Vulkan", "Software"},
        {"ids unknown", kNames, kIds, 3, 2, "dx", 0, "Software", "gl"},
        {"ids empty id", kNames, kIds, 3, 2, "", 0, "Software", "gl"},
        {"names only", kNamesOnly, nullptr, 2, 7, "", 1, "OpenGL 3.3", "Fast"},
        {"no lists", nullptr, nullptr, 0, 5, "", 0, "Software", "OpenGL"},
    };
    for (const Row& row : rows) {
        auto m = model();
        m->renderer_offered = 1;
        m->renderer_names = row.names;
        m->renderer_ids = row.ids;
        m->renderer_count = row.count;
        m->settings.renderer_index = row.index_before;
        std::snprintf(m->settings.renderer_id, sizeof(m->settings.renderer_id), "%s", row.id_before);
        // Sync has to run before the label and cycle checks, since both start from the index it
        // settles.
        launcher_renderer_sync(m.get());
        EXPECT_EQ(m->settings.renderer_index, row.index_after_sync) << row.name;
        EXPECT_STREQ(launcher_renderer_label(m.get()), row.label_after_sync) << row.name;
        launcher_renderer_cycle(m.get());
        EXPECT_STREQ(launcher_renderer_label(m.get()), row.label_after_cycle) << row.name;
        // A count of 0 in the row stands for the built-in pair, so the reported count is 2.
        EXPECT_EQ(launcher_renderer_count(m.get()), row.count ? row.count : 2) << row.name;
    }
    auto m = model();
    m->renderer_ids = kIds;
    m->renderer_names = kNames;
    m->renderer_count = 3;
    launcher_renderer_set(m.get(), 9);  // not offered
    EXPECT_EQ(m->settings.renderer_index, 0);
    m->renderer_offered = 1;
    // With the offer in place, 9 is limited to the last index, 2, and the id follows it to "vk",
    // so index and id stay in step.
    launcher_renderer_set(m.get(), 9);
    EXPECT_EQ(m->settings.renderer_index, 2);
    EXPECT_STREQ(launcher_renderer_id(m.get()), "vk");
    launcher_renderer_set_by_id(m.get(), "gl");
    EXPECT_EQ(m->settings.renderer_index, 1);
    EXPECT_STREQ(launcher_renderer_name(m.get(), 1), "gl");  // no name: the id
    EXPECT_STREQ(launcher_renderer_name(m.get(), 5), "");
    m->render_thread_offered = 1;
    m->settings.render_thread = 1;
    EXPECT_EQ(launcher_render_thread_enabled(m.get()), 1);
    m->shaders_offered = 1;
    // The renderer is already "gl" at this point, and choosing a shader must leave it so and set
    // render_path to 2.
    launcher_shader_set(m.get(), "crt.glslp");
    EXPECT_STREQ(m->settings.shader_preset, "crt.glslp");
    EXPECT_STREQ(m->settings.renderer_id, "gl");
    EXPECT_EQ(m->settings.render_path, 2);
    launcher_shader_clear(m.get());
    EXPECT_EQ(m->settings.shader_preset[0], '\0');
}

// Resolutions are stored by value but chosen by list index, so the two must not be mixed up: index
// 2 here means the value 4. The second half covers presets, including how a manual change turns
// one into Custom.
TEST(LauncherSettingsOpsTest, ResolutionListAndPresets) {
    static const char* const kNames[] = {"Native", "2x", "4x"};
    static const std::int32_t kValues[] = {1, 2, 4};
    auto m = model();
    EXPECT_EQ(launcher_resolution_index(m.get()), -1);
    m->resolution_offered = 1;
    m->resolution_names = kNames;
    m->resolution_values = kValues;
    m->resolution_count = 3;
    // 3 is a valid-looking number that is not in the value list. The index lookup reports -1 and
    // changes nothing; the separate sanitise call replaces it with the first value, 1.
    m->settings.resolution_value = 3;
    EXPECT_EQ(launcher_resolution_index(m.get()), -1);
    launcher_resolution_sanitise(m.get());
    EXPECT_EQ(m->settings.resolution_value, 1);
    launcher_resolution_set(m.get(), 2);
    EXPECT_STREQ(launcher_resolution_label(m.get()), "4x");
    // Index 3 is one past the end of the three entries, and the value must remain 4.
    launcher_resolution_set(m.get(), 3);
    EXPECT_EQ(m->settings.resolution_value, 4);
    m->settings.video_flag_a = 1;
    EXPECT_EQ(launcher_video_flag_a_active(m.get()), 0);  // the list decides: value 4, not 1

    // Presets count from 1, so preset p uses bit p - 1. 0x5 has bits 0 and 2 set, which allows 1
    // and 3 and rejects 2.
    m->preset_mask = 0x5;  // Low and High
    // The callback writes a result that depends on the preset, so the 3 * 2 = 6 checked below
    // proves it ran with the right number and on the model's own settings.
    m->preset_apply = [](std::int32_t p, LauncherSettings* s) { s->antialiasing = p * 2; };
    launcher_preset_apply(m.get(), 2);  // not in the mask
    EXPECT_EQ(m->settings.preset, 0);
    launcher_preset_apply(m.get(), 3);
    EXPECT_EQ(m->settings.preset, 3);
    EXPECT_EQ(m->settings.antialiasing, 6);
    struct Change {
        const char* name;
        void (*change)(LauncherSettings&);
        std::int32_t preset_after;
    };
    // Order matters, because the changes build up on one model. The two that must leave preset 3
    // alone come first; the antialiasing change then moves it to 5, after which a row expecting 3
    // could no longer pass.
    const Change changes[] = {
        {"renderer index", [](LauncherSettings& s) { s.renderer_index = 1; }, 3},
        {"internal width", [](LauncherSettings& s) { s.internal_width = 1920; }, 3},
        {"antialiasing", [](LauncherSettings& s) { s.antialiasing = 0; }, 5},
    };
    for (const Change& c : changes) {
        c.change(m->settings);
        launcher_preset_track_changes(m.get());
        EXPECT_EQ(m->settings.preset, c.preset_after) << c.name;
    }
    // The preset the user started from is remembered, although the current one is now Custom.
    EXPECT_EQ(m->settings.preset_base, 3);
    m->preset_detect = [](LauncherModel*) -> std::int32_t { return 1; };
    // Detection both records its result and applies it, replacing the Custom state left by the
    // loop.
    launcher_preset_detect(m.get());
    EXPECT_EQ(m->detected_preset, 1);
    EXPECT_EQ(m->settings.preset, 1);
    EXPECT_STREQ(launcher_preset_name(5), "Custom");
    EXPECT_STREQ(launcher_preset_name(6), "");
}

}  // namespace
}  // namespace corvantel
