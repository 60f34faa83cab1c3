// The launcher frame, its panel table and the font build in a headless
// ImGui: input goes in through io, the model shows what the clicks did.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/imgui_harness.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_frame.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_theme.h"
#include "mods/launcher_ops/launcher_mod_ops.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using test::ImGuiHarness;

std::unique_ptr<LauncherModel> blank_model() {
    // No browser left open by an earlier test covers the frame.
    builtin_picker = BuiltinPickerState{};
    // Held on the heap through a unique_ptr, so each test case can drop its model and start over.
    auto m = std::make_unique<LauncherModel>();
    // Zeroing overrides whatever the constructor left: pointers are null, offers are off and the
    // view is 0, the dashboard. Tests then set only the fields they are about.
    std::memset(m.get(), 0, sizeof(LauncherModel));
    m->title = "Game";
    return m;
}

// One frame of the launcher at the harness's size, with the mouse at (x, y).
void frame(ImGuiHarness& h, LauncherModel* m, const LauncherTheme& theme, float x, float y, bool down,
           int width = 1100) {
    // Input has to be queued before NewFrame, which is where ImGui takes it in; set later, it
    // would count for the next frame.
    h.mouse(x, y, down);
    ImGui::NewFrame();
    launcher_frame(m, theme, width);
    ImGui::Render();
}

// An ImGui button fires when the mouse is released over it after being pressed there. The three
// frames hover, press and release at one spot, so the view changes in the last one.
void click(ImGuiHarness& h, LauncherModel* m, const LauncherTheme& theme, float x, float y) {
    frame(h, m, theme, x, y, false);
    frame(h, m, theme, x, y, true);
    frame(h, m, theme, x, y, false);
}

// The right edge of "##launcher"'s content region, in screen units.
float content_right(ImGuiHarness& h, LauncherModel* m, const LauncherTheme& theme) {
    // A frame has to be drawn first, or the window would not exist yet or would hold the measures
    // of an earlier model. The mouse at (-1, -1) touches nothing.
    frame(h, m, theme, -1, -1, false);
    ImGuiWindow* w = ImGui::FindWindowByName("##launcher");
    // ContentRegionRect is already in absolute coordinates, so the result equals its Max.x.
    return w->Pos.x + w->ContentRegionRect.Max.x - w->Pos.x;
}

// ImGui builds a child window's full name from the parent's name, the given name and an id, hence
// the substring search. Windows stay in the list after they are no longer submitted, so Active
// tells those of the latest frame from leftovers.
bool child_exists(const char* name) {
    for (ImGuiWindow* w : GImGui->Windows) {
        if (std::strstr(w->Name, name) != nullptr && w->Active) return true;
    }
    return false;
}

TEST(LauncherFrameTest, DashboardButtonsEndAtTheContentEdge) {
    ImGuiHarness h;
    const LauncherTheme theme = launcher_theme_for("gba");
    LauncherModOps ops{};
    struct Case {
        bool mods;
        bool assist;
        int buttons;
        // Buttons are 110 wide with a gap of 6, so each further one adds 116: 110, then 226, then
        // 342.
        float left;  // where the row starts, from the content edge
        // The view the second button opens, or -1 when the row holds only "Settings".
        int second_target;
    };
    const Case cases[] = {
        {false, false, 1, 110, -1},
        {true, false, 2, 226, kLauncherViewMods},
        {false, true, 2, 226, kLauncherViewAssist},
        {true, true, 3, 342, kLauncherViewMods},
    };
    for (const Case& c : cases) {
        auto m = blank_model();
        // The table is all zeros: that it is present is enough for the Mods button to appear.
        m->mod_ops = c.mods ? &ops : nullptr;
        m->assist_offered = c.assist ? 1 : 0;
        EXPECT_EQ(launcher_header_button_count(m.get()), c.buttons);
        // Measured again for each model, since the click positions below count back from this
        // edge.
        const float r = content_right(h, m.get(), theme);
        const float y = 24 + 6 + 17;  // window padding, the row's offset, half a button
        // Just left of the row: nothing.
        click(h, m.get(), theme, r - c.left - 3, y);
        EXPECT_EQ(m->view, kLauncherViewDashboard) << c.buttons;
        // The first button is "Settings".
        click(h, m.get(), theme, r - c.left + 3, y);
        EXPECT_EQ(m->view, kLauncherViewSettings) << c.buttons;
        if (c.second_target >= 0) {
            // The click on "Settings" left the dashboard, so its row of buttons has to be brought
            // back before the second one can be hit.
            m->view = kLauncherViewDashboard;
            // One button and gap further on. With two buttons this is r - 226 + 116 + 3 = r - 107,
            // three units inside the last button. With both offers on, Mods comes before Assist.
            click(h, m.get(), theme, r - c.left + 116 + 3, y);
            EXPECT_EQ(m->view, c.second_target) << c.buttons;
        }
    }
}

TEST(LauncherFrameTest, BackLeadsToTheDashboardOrTheNetplayChooser) {
    // The two netplay pages go back to the chooser, not to the dashboard; the table below checks
    // the same rule through real clicks.
    EXPECT_EQ(launcher_back_target(kLauncherViewNetplay), kLauncherViewNetplayMode);
    EXPECT_EQ(launcher_back_target(kLauncherViewSignIn), kLauncherViewNetplayMode);
    ImGuiHarness h;
    const LauncherTheme theme = launcher_theme_for("gba");
    struct Case {
        int view;
        int after;
    };
    // Without a lobby service nothing holds the player in the lobby view: it
    // has a way out too.
    const Case cases[] = {{1, 0}, {2, 0}, {4, 0}, {5, 0}, {6, 0}, {3, 8}, {9, 8}, {12, 0}, {7, 0}};
    for (const Case& c : cases) {
        auto m = blank_model();
        m->view = c.view;
        const float r = content_right(h, m.get(), theme);
        // Back is the only button in these views' headers: 110 wide and ending at the content
        // edge, so r - 55 is its middle.
        click(h, m.get(), theme, r - 55, 24 + 6 + 17);
        EXPECT_EQ(m->view, c.after) << "from view " << c.view;
    }
}

TEST(LauncherFrameTest, DashboardSplitsIntoColumnsFrom820) {
    ImGuiHarness h;
    const LauncherTheme theme = launcher_theme_for("gba");
    // 820 and 819 are the two sides of the limit. The harness is shared, so 819 also shows that
    // the columns of the frame before are gone, and 1100 that they come back.
    for (int width : {820, 819, 1100, 400}) {
        auto m = blank_model();
        frame(h, m.get(), theme, -1, -1, false, width);
        const bool wide = width >= 820;
        EXPECT_EQ(child_exists("dash_l"), wide) << width;
        EXPECT_EQ(child_exists("dash_r"), wide) << width;
        // The flag must follow each frame in both directions; a value left from the width before
        // would fail here.
        EXPECT_TRUE(game_panel_alone == wide) << width;
    }
}

TEST(LauncherPanelTableTest, LookupsFollowTheProfileListsAndPredicates) {
    // A lookup succeeds only if the id is in the given list, has a row in the panel table and its
    // visibility predicate agrees. Each check below breaks one of these.
    auto m = blank_model();
    const LauncherPanelLists gba = launcher_profile_panel_lists("gba");
    EXPECT_NE(launcher_profile_panel(gba.dashboard, "game", m.get()), nullptr);
    EXPECT_EQ(launcher_profile_panel(gba.dashboard, "save", m.get()), nullptr);  // not listed
    EXPECT_EQ(launcher_profile_panel(gba.settings, "solar", m.get()), nullptr);  // no sensor
    // Only the offer changes between the two solar lookups, so the difference comes from the
    // predicate.
    m->solar_offered = 1;
    EXPECT_NE(launcher_profile_panel(gba.settings, "solar", m.get()), nullptr);
    // "wizard" is listed but has no table row; being listed is not enough.
    const char* const listed_unknown[] = {"game", "wizard", nullptr};
    EXPECT_EQ(launcher_profile_panel(listed_unknown, "wizard", m.get()), nullptr);
    // A null list counts as an empty one. That matters because an unknown console, such as "zx"
    // below, gets a null dashboard list.
    EXPECT_EQ(launcher_profile_panel(nullptr, "game", m.get()), nullptr);
    EXPECT_EQ(launcher_profile_panel(gba.dashboard, "Game", m.get()), nullptr);  // case counts
    EXPECT_EQ(launcher_panel_find(nullptr), nullptr);
    EXPECT_FALSE(launcher_panel_visible(nullptr, m.get()));
    EXPECT_STREQ(launcher_ui_backend_name(), "Dear ImGui");
    int rows = 0;
    // A row with a null id ends the table and is not counted. Adding or removing a panel means
    // changing the 12.
    for (const LauncherPanel* p = launcher_panel_table(); p->id != nullptr; ++p) ++rows;
    EXPECT_EQ(rows, 12);
    EXPECT_STREQ(launcher_profile_panel_lists("psx").dashboard[2], "save");
    EXPECT_STREQ(launcher_profile_panel_lists("n64").controller[0], "controller_config");
    EXPECT_EQ(launcher_profile_panel_lists("zx").dashboard, nullptr);
}

TEST(LauncherFontsTest, ScaleTwoRebuildKeepsTheSpacingAndDoublesTheFont) {
    ImGuiHarness h;
    const LauncherTheme theme = launcher_theme_for("gba");
    const std::string lato = launcher_font_path("assets/fonts/LatoLatin-Regular.ttf");
    build_fonts_and_style(theme, 1, lato.c_str(), "", "", "");
    EXPECT_FLOAT_EQ(ImGui::GetIO().Fonts->Fonts[0]->FontSize, 18);
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1);
    // The second build runs on the style and atlas of the first. Fonts[0] at 36 shows that the old
    // fonts were replaced, not added to, and a padding of 24 that the style is not scaled.
    build_fonts_and_style(theme, 2, lato.c_str(), "", "", "");
    const ImGuiStyle& s = ImGui::GetStyle();
    EXPECT_FLOAT_EQ(s.WindowPadding.x, 24);
    EXPECT_FLOAT_EQ(s.FrameRounding, 6);
    EXPECT_FLOAT_EQ(ImGui::GetIO().Fonts->Fonts[0]->FontSize, 36);
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 0.5f);
    // Drawn at 1/scale, a line of text stays 18 logical units high.
    ImGui::NewFrame();
    EXPECT_FLOAT_EQ(ImGui::GetFontSize(), 18);
    // The atlas is locked between NewFrame and EndFrame, so the frame has to end before the next
    // build.
    ImGui::EndFrame();
    // A scale that is not above 0 counts as 1.
    build_fonts_and_style(theme, 0, lato.c_str(), "", "", "");
    EXPECT_FLOAT_EQ(ImGui::GetIO().FontGlobalScale, 1);
}

TEST(LauncherFontsTest, DamagedFontsAreNeverRasterised) {
    ImGuiHarness h;
    const LauncherTheme theme = launcher_theme_for("gba");
    quenlo_test::ScratchDir dir;
    const std::string lato = launcher_font_path("assets/fonts/LatoLatin-Regular.ttf");
    // Without a good font the damaged variants below would all be cut from an empty string, so the
    // test stops here.
    ASSERT_FALSE(lato.empty()) << "fonts-lato is not installed";
    EXPECT_TRUE(launcher_font_file_sound(lato));
    std::ifstream in(lato, std::ios::binary);
    const std::string good((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string far_table = good;
    // The first table's offset pointed past the end.
    far_table[12 + 8] = '\x7f';
    // Bytes are kept as std::string because some hold zero bytes; the last row gives its length,
    // 16, since a plain literal would end at the first zero.
    const Case cases[] = {
        {"empty", ""},
        {"text", "this is no font at all"},
        {"cut short", good.substr(0, good.size() / 3)},
        {"header only", good.substr(0, 12)},
        {"table past the end", far_table},
        {"collection of nothing", std::string("ttcf\0\1\0\0\0\0\0\1\0\0\0\x10", 16)},
    };
    for (const Case& c : cases) {
        const std::string path = dir / "bad.ttf";
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the check. Opening also truncates what the row before wrote.
        std::ofstream(path, std::ios::binary) << c.bytes;
        EXPECT_FALSE(launcher_font_file_sound(path)) << c.what;
        // The build goes on with ImGui's own font.
        EXPECT_FALSE(build_fonts_and_style(theme, 1, path.c_str(), path.c_str(), path.c_str(), "")) << c.what;
        // The false above only reports a font that was turned down; the atlas still has to be
        // usable.
        EXPECT_TRUE(ImGui::GetIO().Fonts->IsBuilt()) << c.what;
    }
    EXPECT_FALSE(launcher_font_file_sound(dir / "missing.ttf"));
    EXPECT_FALSE(launcher_font_file_sound(dir.str()));
    // A sound file must still build after all the failed ones in the same ImGui context.
    EXPECT_TRUE(build_fonts_and_style(theme, 1, lato.c_str(), "", "", ""));
}

TEST(LauncherAssetsTest, RelativePathsResolveBesideTheProgram) {
    EXPECT_EQ(resolve_asset_path("/abs/x.tga"), "/abs/x.tga");
    EXPECT_EQ(resolve_asset_path("C:\\img\\x.tga"), "C:/img/x.tga");
    // An empty path yields the base folder itself, which the test cannot know in advance; the next
    // checks are built from it.
    const std::string base = resolve_asset_path("");
    // The separator is added only when the base is not empty and does not already end in a slash.
    EXPECT_EQ(resolve_asset_path("assets\\img\\x.tga"),
              base + (base.empty() || base.back() == '/' ? "" : "/") + "assets/img/x.tga");
    EXPECT_EQ(resolve_asset_path(nullptr), base);
}

}  // namespace
}  // namespace corvantel
