// config.ini [Display]: the settings menu's lasting choices, read with one
// line for each refused value, rewritten with the other sections kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/config/display_settings.h"
#include "host/config/run_options.h"
#include "host/config/session_config.h"

namespace corvantel {
namespace {

TEST(DisplaySettingsTest, ValuesInRangeAreTakenAndOthersRefusedWithTheAcceptedOnes) {
    struct Case {
        const char* text;
        // The fields run window_scale, fullscreen, view_mode, linear_filter, volume, and an empty
        // one means the file gave no usable choice. The names fixed and adaptive read as 1 and 2.
        DisplaySettings want;
        std::vector<std::string> refused;
    };
    // A refused line also cancels an earlier good one: window_scale = 3 followed by an empty
    // window_scale leaves the field unset, not 3. Keys of the same name in another section, such
    // as the 7 under [Touch], are neither taken nor reported.
    const Case cases[] = {
        {"", {}, {}},
        {"[Display]\nwindow_scale = 4\nfullscreen = 2\nview_mode = fixed\nlinear_filter = 1\nvolume = 35\n",
         {4, 2, 1, 1, 35},
         {}},
        {"[display]\nVIEW_MODE = Adaptive  # comment\n",
         {std::nullopt, std::nullopt, 2, std::nullopt, std::nullopt},
         {}},
        {"[Launcher]\nscale = 5\n[Display]\nwindow_scale = 2\n[Touch]\nwindow_scale = 7\n", {2, {}, {}, {}, {}}, {}},
        {"[Display]\nwindow_scale = 9\n", {}, {"config.ini [Display] window_scale = '9' ignored (expected 1..8)"}},
        {"[Display]\nwindow_scale = 3\nwindow_scale =\n",
         {},
         {"config.ini [Display] window_scale = '' ignored (expected 1..8)"}},
        {"[Display]\nfullscreen = -1\nvolume = 101\nlinear_filter = on\nview_mode = wide\n",
         {},
         {"config.ini [Display] fullscreen = '-1' ignored (expected 0..2)",
          "config.ini [Display] volume = '101' ignored (expected 0..100)",
          "config.ini [Display] linear_filter = 'on' ignored (expected 0..1)",
          "config.ini [Display] view_mode = 'wide' ignored (expected native, fixed or adaptive)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> refused;
        EXPECT_EQ(read_display_settings(c.text, &refused), c.want);
        // Whole lists are compared, so the messages must come in the order of the lines in the
        // text, with no extras.
        EXPECT_EQ(refused, c.refused);
    }
}

TEST(DisplaySettingsTest, RewriteKeepsTheOtherSectionsAndReadsBackTheSame) {
    // The mixed line ends, the unknown key and the section's place in the middle all matter. The
    // rewrite turns CRLF into LF, drops stale together with the old [Display] body, and appends a
    // fresh [Display] after the kept sections.
    const std::string old_text =
        "[Launcher]\r\nscale = 5\n\n[Display]\nwindow_scale = 1\nstale = yes\n\n[KeyMap]\nPause = Shift+P\n";
    const DisplaySettings d{3, 0, 1, 1, 80};
    const std::string text = rewrite_display_settings_text(old_text, d);
    EXPECT_EQ(text,
              "[Launcher]\nscale = 5\n\n[KeyMap]\nPause = Shift+P\n\n[Display]\nwindow_scale = 3\nfullscreen = 0\n"
              "linear_filter = 1\nvolume = 80\nview_mode = fixed\n");
    // The second argument is left out here, so collecting refusals is optional for callers.
    EXPECT_EQ(read_display_settings(text), d);
    EXPECT_EQ(rewrite_display_settings_text(text, d), text);  // saving again changes nothing
}

TEST(DisplaySettingsTest, SavedChoicesSitBetweenTheFileAndTheCommandLine) {
    // The empty third field is view_mode, which the saved choices may leave open.
    const DisplaySettings saved{5, 1, std::nullopt, 1, 40};
    const char* plain[] = {"prog"};
    SessionConfig config;
    RunOptions options;
    ASSERT_TRUE(build_session_config(1, plain, options, config, &saved).ok);
    EXPECT_EQ(config.scale, 5);
    EXPECT_EQ(config.fullscreen, 1);
    EXPECT_EQ(config.linear_filter, 1);
    EXPECT_EQ(config.volume, 40);
    // Both option spellings are covered, a separate value and one joined by an equals sign. The
    // same options and config objects are filled again, so the command line has to replace the 5,
    // 40 and 1 left by the first call, while linear_filter, not given, keeps the saved 1.
    const char* given[] = {"prog", "--scale", "2", "--volume", "90", "--fullscreen=0"};
    ASSERT_TRUE(build_session_config(6, given, options, config, &saved).ok);
    EXPECT_EQ(config.scale, 2);
    EXPECT_EQ(config.volume, 90);
    EXPECT_EQ(config.fullscreen, 0);
    EXPECT_EQ(config.linear_filter, 1);
}

}  // namespace
}  // namespace corvantel
