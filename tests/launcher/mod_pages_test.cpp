// The mods pages in a headless ImGui over a recording mod table: option
// widgets, the packages page, the features page and the files a feature
// needs; then the packages page over this game's own table and catalog.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imgui_driver.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_theme.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/mod_pages.h"
#include "mod_pages_support.h"
#include "mods/mods_support.h"
#include "support/env_guard.h"
#include "support/fake_dialog.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using mod_pages_test::FakeFeature;
using mod_pages_test::FakeMods;
using mod_pages_test::put;
using quenlo_test::ImGuiDriver;

// Shared by the whole test program, so the fixture empties it before each test.
std::vector<std::string> g_opened;
// Takes the place of the launcher's URL opener, so no test starts a browser. The 0 counts as
// success: opening a folder then reports "opened" in the status line.
int record_open(const char* url) {
    g_opened.emplace_back(url);
    return 0;
}

// Moves the pointer over the window until the item with this id is hovered,
// then clicks it (for items inside PushID scopes, which the driver's label
// lookup cannot name).
bool click_id(ImGuiDriver& driver, const std::string& window_prefix, ImGuiID id) {
    ImGuiWindow* w = ImGuiDriver::window(window_prefix);
    // 0 is what the id helpers return for a missing window, and also what ImGui holds while
    // nothing is hovered. Without this check such a call would click the first empty spot and
    // report success.
    if (w == nullptr || id == 0) return false;
    const ImRect area = w->InnerClipRect;
    ImGuiIO& io = ImGui::GetIO();
    // The scan steps 4 pixels down and 10 across inside the clipped area. An item smaller than
    // that can be stepped over, and one scrolled out of view is not found.
    for (float y = area.Min.y + 2; y < area.Max.y; y += 4) {
        for (float x = area.Min.x + 3; x < area.Max.x; x += 10) {
            io.MousePos = ImVec2(x, y);
            // The hovered id belongs to the frame that was drawn with this pointer position, so
            // each probe needs a frame of its own.
            driver.frame();
            if (ImGui::GetCurrentContext()->HoveredId != id) continue;
            // Press and release each get their own frame, since an ordinary ImGui button acts when
            // a press it has seen is released over it.
            io.MouseDown[0] = true;
            driver.frame();
            io.MouseDown[0] = false;
            driver.frame();
            return true;
        }
    }
    return false;
}

// The id of a label under PushID(text) scopes of a window.
ImGuiID id_path(const std::string& window_prefix, const std::vector<std::string>& path) {
    ImGuiWindow* w = ImGuiDriver::window(window_prefix);
    if (w == nullptr) return 0;
    ImGuiID id = w->ID;
    // Repeats what PushID does: each text is hashed with the id before it as the seed, starting
    // from the window's own id. For {"lives", "##integer", "+"} the last result is the plus button
    // of that one option.
    for (const std::string& p : path) id = ImHashStr(p.c_str(), 0, id);
    return id;
}

// The id of a label under PushID(int).
ImGuiID id_at(const std::string& window_prefix, int n, const char* label) {
    ImGuiWindow* w = ImGuiDriver::window(window_prefix);
    if (w == nullptr) return 0;
    // PushID(int) hashes the bytes of the number and not its digits, so the number goes through
    // ImHashData before the label is hashed on top.
    return ImHashStr(label, 0, ImHashData(&n, sizeof n, w->ID));
}

std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    // Moves on by one character after a hit, so overlapping hits count too: "aa" is found twice in
    // "aaa".
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Connects a FakeMods, a model and a headless ImGui. The URL opener, the built-in picker and the
// lobby dialog's memory are globals, so they are reset here and a test does not inherit what the
// one before it left.
class ModPagesTest : public ::testing::Test {
protected:
    ModPagesTest() {
        model_->mod_ops = &mods_.ops;
        g_opened.clear();
        // Saved before it is replaced, so the destructor can put back whatever was there.
        saved_opener_ = g_launcher_url_opener;
        g_launcher_url_opener = record_open;
        builtin_picker = BuiltinPickerState{};
        lobby_mod_files_modal_reset();
    }
    ~ModPagesTest() override {
        g_launcher_url_opener = saved_opener_;
        builtin_picker = BuiltinPickerState{};
    }
    void features_page() {
        // The page is drawn again from the model on each frame, so a test changes the model or the
        // table and then draws one or two frames to see the effect.
        driver_.set_body([this] { draw_mod_features(model_.get(), theme_); });
    }
    void packages_page() {
        driver_.set_body([this] { draw_mod_packages(model_.get(), theme_); });
    }
    bool click_id(const std::string& window_prefix, ImGuiID id) {
        // The qualified name is needed: the member hides the free function of the same name, and a
        // bare call would look only at the member.
        return corvantel::click_id(driver_, window_prefix, id);
    }
    // The status line, the table's calls of one kind.
    std::string status() const { return model_->mod_status; }

    // Declared before the model and the driver and so destroyed after them. The model holds a
    // pointer to this table, and the driver's body uses the model and the theme.
    FakeMods mods_;
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
    LauncherTheme theme_ = launcher_theme_make(ThemeSet::kDefault);
    ImGuiDriver driver_;
    int (*saved_opener_)(const char*) = nullptr;
};

// Option widgets.

TEST(ModIntegerOptionTest, CommitsOntoTheGridWithinItsRange) {
    // The results are those of clamping to the range and then rounding down to min plus whole
    // steps. 50 in 0..10 by 3 clamps to 10 and lands on 9; from -7 by 4, 0 lands on -3 because the
    // next point is 1. The full-range rows matter because INT64_MAX minus INT64_MIN does not fit a
    // signed 64-bit number, so a plain subtraction would overflow. With a step of INT64_MAX, two
    // steps from INT64_MIN end at INT64_MAX - 1.
    struct Case {
        std::int64_t min, max, step, typed, committed;
    } cases[] = {
        {0, 10, 3, 10, 9},
        {0, 10, 3, 50, 9},
        {0, 10, 3, -4, 0},
        {0, 10, 3, 7, 6},
        {5, 1, 1, 3, 5},  // min above max: min wins
        {5, 1, 1, 100, 5},
        {0, 10, 0, 7, 7},    // no step: steps of 1
        {0, 10, -5, 7, 7},   // negative step: steps of 1
        {-7, 20, 4, 0, -3},  // the grid starts at min
        {INT64_MIN, INT64_MAX, 1, INT64_MAX, INT64_MAX},
        {INT64_MIN, INT64_MAX, 1, INT64_MIN, INT64_MIN},
        {INT64_MIN, INT64_MAX, 1, -1, -1},
        {INT64_MIN, INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX - 1},  // min + 2 steps
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mod_integer_on_grid(c.typed, c.min, c.max, c.step), c.committed)
            << c.min << ".." << c.max << " step " << c.step << " typed " << c.typed;
    }
}

// Leading spaces and a sign are accepted, but the number has to reach the end of the text: "12abc"
// and even "1 " with its trailing space fall back. Both 64-bit limits are read exactly, and one
// beyond either of them falls back and is not clamped.
TEST(ModIntegerOptionTest, ReadsValuesAsSignedDecimalsOrStartsAtMin) {
    struct Case {
        const char* value;
        std::int64_t parsed;
    } cases[] = {
        {"", 0},
        {"42", 42},
        {"  -17", -17},
        {"+8", 8},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", -5},   // out of range
        {"-9223372036854775809", -5},  // out of range
        {"12abc", -5},                 // text after the number
        {"abc", -5},
        {"-", -5},
        {"  ", -5},
        {"1 ", -5},
    };
    // The fallback -5 is not the right reading of any text in the table, so falling back cannot be
    // mistaken for a parsed number.
    for (const Case& c : cases) EXPECT_EQ(mod_integer_parse(c.value, -5), c.parsed) << "[" << c.value << "]";
}

// Starts with one enabled feature, and the tests add options to it. feature_ points into the
// table's vector, so a test here must not add a second feature.
class ModOptionRowTest : public ModPagesTest {
protected:
    ModOptionRowTest() {
        feature_ = &mods_.add_feature("pak", "feat", "Feature", "", true);
        features_page();
    }
    // The option's field, then `text` typed into it and Enter.
    void type_into(const std::string& option_id, const char* text) {
        // The option may have been added just before, and ImGui needs frames to lay the new row
        // out before the pointer can find it.
        driver_.frames(2);
        // The option's id is a scope of its own, so several integer fields with the same label can
        // sit in one pane.
        const ImGuiID id = id_path("##launcher/##mod_feature_detail", {option_id, "##integer"});
        // A failed assertion returns from this helper only. The calling test goes on and fails at
        // its own check of the logged values.
        ASSERT_TRUE(click_id("##launcher/##mod_feature_detail", id)) << option_id;
        driver_.replace_text(text);
        driver_.key(ImGuiKey_Enter);
    }
    FakeFeature* feature_ = nullptr;
};

// The same grid as in the test of the plain function, here through the real field, so the numbers
// also pass through text on the way in and out.
TEST_F(ModOptionRowTest, TypedIntegersCommitOnTheStepGrid) {
    struct Case {
        std::int64_t min, max, step;
        const char* typed;
        std::string committed;
    } cases[] = {
        {0, 10, 3, "10", "9"},
        {0, 10, 3, "50", "9"},
        {0, 10, 3, "-4", "0"},
        {5, 1, 1, "3", "5"},
        {INT64_MIN, INT64_MAX, 1, "9223372036854775807", "9223372036854775807"},
        {INT64_MIN, INT64_MAX, 1, "-9223372036854775808", "-9223372036854775808"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // A new option id for each case gives each field a new ImGui id, so text being edited in
        // one case cannot carry over into the next.
        const std::string id = "opt" + std::to_string(n++);
        FakeMods::add_option(*feature_, id, 2, "0", c.min, c.max, c.step);
        mods_.calls.clear();
        type_into(id, c.typed);
        const std::vector<std::string> values = mods_.calls_starting("value ");
        // A write is expected even when the result equals the stored value: -4 commits as 0 and
        // the option already holds 0.
        ASSERT_FALSE(values.empty()) << c.typed;
        // Only the last write is compared, so the test does not depend on whether the field writes
        // more than once.
        EXPECT_EQ(values.back(), "value pak/feat/" + id + "=" + c.committed) << c.typed;
    }
}

TEST_F(ModOptionRowTest, StepButtonsMoveByTheStepOrByOneWithoutOne) {
    // The stored value is 3 each time. A step of 3 gives 6, while 0 and -2 both count as a step of
    // 1 and give 4, so the plus button never moves downwards.
    struct Case {
        std::int64_t step;
        std::string after_plus;
    } cases[] = {{3, "6"}, {0, "4"}, {-2, "4"}};
    int n = 0;
    for (const Case& c : cases) {
        const std::string id = "step" + std::to_string(n++);
        FakeMods::add_option(*feature_, id, 2, "3", 0, 100, c.step);
        mods_.calls.clear();
        driver_.frames(2);
        // ImGui draws the plus button inside the integer field's own id scope, so the field's
        // label is part of the path.
        const ImGuiID plus = id_path("##launcher/##mod_feature_detail", {id, "##integer", "+"});
        ASSERT_TRUE(click_id("##launcher/##mod_feature_detail", plus));
        const std::vector<std::string> values = mods_.calls_starting("value ");
        // One click has to make exactly one write, not one for each frame the button is held.
        ASSERT_EQ(values.size(), 1u) << c.step;
        EXPECT_EQ(values[0], "value pak/feat/" + id + "=" + c.after_plus);
    }
}

TEST_F(ModOptionRowTest, ABooleanInCapitalsShowsUntickedAndAClickWritesTrue) {
    // The box has to read this as off. If it were drawn ticked, the click would switch it off and
    // write "false" in place of "true".
    FakeMods::add_option(*feature_, "flag", 0, "TRUE");
    driver_.frames(2);
    const ImGuiID box = id_path("##launcher/##mod_feature_detail", {"flag", "flag label"});
    ASSERT_TRUE(click_id("##launcher/##mod_feature_detail", box));
    EXPECT_EQ(mods_.calls_starting("value "), std::vector<std::string>{"value pak/feat/flag=true"});
}

TEST_F(ModOptionRowTest, AChoiceMatchingNoneShowsTheRawValueAndAnEmptyLabelItsValue) {
    // The stored value matches neither of the choices added below, so the preview can only show
    // the raw text.
    auto& o = FakeMods::add_option(*feature_, "mode", 1, "legacy");
    for (auto [value, label] : {std::pair{"fast", "Fast"}, std::pair{"slow", ""}}) {
        QuenloLauncherCModChoice c{};
        put(c.value, value);
        put(c.label, label);
        o.choices.push_back(c);
    }
    // Pushing choices does not update the count in the record, so it is set here.
    o.record.choice_count = 2;
    driver_.frames(2);
    EXPECT_TRUE(driver_.shows("legacy")) << driver_.text();
    // Writes into the record directly, with no call to the table. The next frames show it because
    // the page reads its options again.
    put(mods_.option("pak", "feat", "mode")->record.value, "slow");
    driver_.frames(2);
    EXPECT_TRUE(driver_.shows("slow")) << driver_.text();
    put(mods_.option("pak", "feat", "mode")->record.value, "fast");
    driver_.frames(2);
    EXPECT_TRUE(driver_.shows("Fast")) << driver_.text();
}

TEST_F(ModOptionRowTest, ARefusedValueShowsTheTablesTextAndTheStoredValueAgain) {
    FakeMods::add_option(*feature_, "lives", 2, "3", 0, 100, 1);
    // The value lies within 0..100, so the field lets it through and the refusal comes from the
    // table.
    mods_.refuse_value.insert("42");
    type_into("lives", "42");
    EXPECT_EQ(mods_.calls_starting("value "), std::vector<std::string>{"value pak/feat/lives=42"});
    // This is the text the table left in its last error. The page passes it on unchanged.
    EXPECT_EQ(status(), "lives label is outside its allowed range");
    // The field shows the stored value again: a step goes on from 3.
    driver_.frames(2);
    mods_.calls.clear();
    const ImGuiID plus = id_path("##launcher/##mod_feature_detail", {"lives", "##integer", "+"});
    ASSERT_TRUE(click_id("##launcher/##mod_feature_detail", plus));
    // 3 plus 1. A field that had kept the refused text would have gone on from 42 and sent 43.
    EXPECT_EQ(mods_.calls_starting("value "), std::vector<std::string>{"value pak/feat/lives=4"});
    // A value written elsewhere replaces the field's content.
    put(mods_.option("pak", "feat", "lives")->record.value, "20");
    driver_.frames(2);
    mods_.calls.clear();
    ASSERT_TRUE(click_id("##launcher/##mod_feature_detail", plus));
    // 20 plus 1, although the page itself last wrote 4: the record wins over what the field
    // remembers.
    EXPECT_EQ(mods_.calls_starting("value "), std::vector<std::string>{"value pak/feat/lives=21"});
}

TEST_F(ModOptionRowTest, ALockedOptionWritesNothing) {
    auto& o = FakeMods::add_option(*feature_, "flag", 0, "false");
    o.record.locked = 1;
    driver_.frames(2);
    const ImGuiID box = id_path("##launcher/##mod_feature_detail", {"flag", "flag label"});
    // The result is ignored on purpose. Whether or not a locked box can be hovered, the rule under
    // test is that nothing is written.
    click_id("##launcher/##mod_feature_detail", box);
    EXPECT_TRUE(mods_.calls_starting("value ").empty());
}

// The features page.

TEST(ModSearchTest, FeatureAndPackageRules) {
    QuenloLauncherCModFeature f{};
    put(f.name, "Infinite Lives");
    put(f.id, "lives");
    put(f.group, "Cheats");
    put(f.author, "ann");
    put(f.package_id, "demo.pack");
    put(f.package_name, "Demo");
    put(f.status, "Disabled");
    // A query is looked for, ignoring case, in the fields laid one after another with a single
    // space between. "cheats ann" runs from the group into the author and matches; "lives ann"
    // skips the group and does not, and two spaces in a row match nothing here.
    struct Case {
        const char* query;
        bool matches;
    } cases[] = {
        {"", true},
        {"LIVES", true},
        {"infinite lives lives", true},
        {"ANN", true},
        {"cheats ann", true},
        {"lives ann", false},
        {"demo demo.pack", true},
        {"disabled", true},
        {"experimental", false},
        {"lives  cheats", false},
    };
    for (const Case& c : cases) EXPECT_EQ(mod_feature_matches(c.query, f), c.matches) << c.query;
    // The same record that did not match "experimental" in the table above has to match it after
    // this call.
    mod_feature_put_camera_and_tag(f, 0, 1);
    EXPECT_TRUE(mod_feature_matches("experimental", f));

    // The order here is name, id, author, description. "Ann Lee more" runs from the author into
    // the description, while "demo ann" fails because the id stands between the two.
    QuenloLauncherCModPackage p{};
    put(p.name, "Demo");
    put(p.id, "demo.pack");
    put(p.author, "ann lee");
    put(p.description, "More lives");
    EXPECT_TRUE(mod_package_matches("DEMO DEMO.PACK", p));
    EXPECT_TRUE(mod_package_matches("Ann Lee more", p));
    EXPECT_TRUE(mod_package_matches("LEE", p));
    EXPECT_FALSE(mod_package_matches("demo ann", p));
}

TEST(ModFeatureOrderTest, GroupThenNameThenPackageThenIdAndStable) {
    auto row = [](int index, const char* group, const char* name, const char* pkg, const char* id) {
        ModFeatureRow r{};
        r.index = index;
        put(r.feature.group, group);
        put(r.feature.name, name);
        put(r.feature.package_id, pkg);
        put(r.feature.id, id);
        return r;
    };
    // Worked through by hand: row 2 has no group and comes first, then group B, then General.
    // Within B all names are equal, so package "a" goes before "p", and id "a" before "b". Rows 4
    // and 5 are equal in every key, so only a stable sort is sure to keep them in that order.
    std::vector<ModFeatureRow> rows = {row(0, "B", "x", "p", "a"), row(1, "General", "a", "p", "a"),
                                       row(2, "", "z", "p", "a"),  row(3, "B", "x", "a", "b"),
                                       row(4, "B", "x", "a", "a"), row(5, "B", "x", "a", "a")};
    std::stable_sort(rows.begin(), rows.end(), mod_feature_row_less);
    std::vector<int> order;
    for (const auto& r : rows) order.push_back(r.index);
    EXPECT_EQ(order, (std::vector<int>{2, 4, 5, 3, 0, 1}));
}

TEST_F(ModPagesTest, AnEmptyGroupHasAGeneralHeaderOfItsOwn) {
    mods_.add_feature("p", "named", "Named", "General");
    mods_.add_feature("p", "plain", "Plain", "");
    features_page();
    driver_.frames(2);
    const std::string text = driver_.text();
    // Positions in the collected text stand for the order on screen, so comparing offsets checks
    // which header each feature sits under.
    const std::size_t first = text.find("General");
    ASSERT_NE(first, std::string::npos) << text;
    const std::size_t plain = text.find("Plain");
    // Starts one past the first hit, or the same header would be found again.
    const std::size_t second = text.find("General", first + 1);
    const std::size_t named = text.find("Named");
    // The empty group sorts first, under its own header.
    EXPECT_LT(first, plain);
    EXPECT_LT(plain, second);
    EXPECT_LT(second, named);
    // Folding the empty group's header leaves the named one open.
    ASSERT_TRUE(
        click_id("##launcher/##mod_feature_list", id_path("##launcher/##mod_feature_list", {"##general", "General"})));
    // The header folds on the click, and one more frame draws the list without the rows below it.
    driver_.frames(1);
    EXPECT_FALSE(driver_.shows("Plain")) << driver_.text();
    EXPECT_TRUE(driver_.shows("Named")) << driver_.text();
}

TEST_F(ModPagesTest, SelectionIsRepairedOntoAListedFeature) {
    mods_.add_feature("p", "b", "Beta", "G");
    mods_.add_feature("p", "a", "Alpha", "G");
    mods_.add_feature("p", "c", "Gamma", "G");
    features_page();
    // Selections are indexes into the table and not rows of the sorted list: Beta is 0, Alpha 1
    // and Gamma 2, though Alpha is listed first.
    struct Case {
        std::int32_t before;
        const char* search;
        std::int32_t after;
    } cases[] = {
        {99, "", 2},        // past the end: the last one
        {1, "", 1},         // listed: kept
        {1, "nothing", 1},  // hidden by the search only: kept
    };
    for (const Case& c : cases) {
        model_->mod_selected_feature = c.before;
        put(model_->mod_search, c.search);
        // One frame is enough, since the repair happens while the page is being drawn.
        driver_.frames(1);
        EXPECT_EQ(model_->mod_selected_feature, c.after) << c.before << " " << c.search;
    }
    // A search that hides everything: the list says so, the detail stays.
    EXPECT_TRUE(driver_.shows("No matching features.")) << driver_.text();
    EXPECT_TRUE(driver_.shows("Alpha")) << driver_.text();

    // A restricted feature is not listed while the table hides them.
    mods_.features[0].record.restricted = 1;
    // The first flag makes the table hide restricted features. Marking Beta as restricted has no
    // effect on the list until this is set.
    mod_ops_set_words(mods_.ops, true, false, nullptr, nullptr);
    model_->mod_selected_feature = 0;
    put(model_->mod_search, "");
    driver_.frames(1);
    EXPECT_EQ(model_->mod_selected_feature, 1) << "the first after sorting: Alpha";

    // With no features left there is no valid index. The selection goes to 0, and both panes have
    // to cope with that pointing at nothing.
    mods_.features.clear();
    driver_.frames(1);
    EXPECT_EQ(model_->mod_selected_feature, 0);
    EXPECT_TRUE(driver_.shows("No mod features installed.")) << driver_.text();
    EXPECT_TRUE(driver_.shows("Install or select a feature to configure it.")) << driver_.text();
}

// Switching off stops at the first refusal and puts back what it had already done. A goes off, B
// refuses, A goes on again, and C is never asked, which is why the log has exactly three entries.
TEST_F(ModPagesTest, DisableAllIsAllOrNothing) {
    mods_.add_feature("p", "a", "A", "", true);
    mods_.add_feature("p", "b", "B", "", true);
    mods_.add_feature("p", "c", "C", "", true);
    mods_.refuse_enable.insert("p/b/0");
    mod_disable_all(model_.get());
    for (const auto& f : mods_.features) EXPECT_EQ(f.record.enabled, 1) << f.record.id;
    EXPECT_EQ(status(), "cannot switch b");
    EXPECT_EQ(mods_.calls, (std::vector<std::string>{"enable p/a/0", "enable p/b/0", "enable p/a/1"}));

    mods_.refuse_enable.clear();
    mods_.calls.clear();
    // A feature that is already off is left out, so this run asks only for A and C.
    mods_.features[1].record.enabled = 0;
    mod_disable_all(model_.get());
    for (const auto& f : mods_.features) EXPECT_EQ(f.record.enabled, 0) << f.record.id;
    EXPECT_EQ(status(), "All mod features disabled. Changes apply on PLAY.");
    EXPECT_EQ(mods_.calls, (std::vector<std::string>{"enable p/a/0", "enable p/c/0"}));
}

// Alpha and Beta go off and Gamma refuses. On the way back Alpha refuses too while Beta comes on,
// so Alpha is the only one left off and has to be named.
TEST_F(ModPagesTest, DisableAllNamesTheFeaturesItCouldNotSwitchBackOn) {
    mods_.add_feature("p", "a", "Alpha", "", true);
    mods_.add_feature("p", "b", "Beta", "", true);
    mods_.add_feature("p", "c", "Gamma", "", true);
    mods_.refuse_enable = {"p/c/0", "p/a/1"};
    mod_disable_all(model_.get());
    EXPECT_EQ(mods_.features[0].record.enabled, 0);
    EXPECT_EQ(mods_.features[1].record.enabled, 1);
    // The first refusal's text has to be kept before anything is switched back: Alpha's refusal
    // overwrites the table's error and a success clears it. The feature is given by its name, not
    // its id.
    EXPECT_EQ(status(), "cannot switch c These features stayed off: Alpha.");
}

TEST_F(ModPagesTest, EnablingAFeatureFromItsBoxAsksForNoFilesWithoutResourceEntries) {
    auto& f = mods_.add_feature("p", "a", "Alpha");
    // offer_resources() is not called, so the feature has a resource that the table offers no way
    // to read.
    f.resources.resize(1);
    features_page();
    driver_.frames(2);
    // The box's id includes both the package id and the feature id, so equal feature ids in two
    // packages do not share one box.
    ASSERT_TRUE(click_id("##launcher/##mod_feature_list",
                         id_path("##launcher/##mod_feature_list", {"##general", "p", "a", "##enabled"})));
    EXPECT_EQ(mods_.calls, std::vector<std::string>{"enable p/a/1"});
    EXPECT_FALSE(builtin_picker.open);
}

// Links from manifests open only when they are web addresses.

TEST_F(ModPagesTest, LinksOpenOnlyHttpAndHttps) {
    struct Case {
        const char* url;
        bool opens;
    } cases[] = {
        {"https://example.org/mod", true},
        {"http://example.org", true},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"javascript:alert(1)", false},
        {"HTTPS://example.org", false},
        {"", false},
    };
    for (const Case& c : cases) {
        g_opened.clear();
        // The body refers to this round's case, so all frames that use it are drawn before the
        // loop moves on.
        driver_.set_body([&] {
            // A fixed position lets the pointer be placed on the text without looking for it:
            // (110, 105) lies just inside its top left corner.
            ImGui::SetCursorScreenPos(ImVec2(100, 100));
            draw_mod_link("Project page", c.url, theme_);
        });
        ImGuiIO& io = ImGui::GetIO();
        io.MousePos = ImVec2(110, 105);
        // A frame with the button up comes first, so the link is hovered before the press.
        driver_.frame();
        io.MouseDown[0] = true;
        driver_.frame();
        io.MouseDown[0] = false;
        driver_.frame();
        EXPECT_EQ(g_opened, c.opens ? std::vector<std::string>{c.url} : std::vector<std::string>{}) << c.url;
        // A refused address loses its click, not its text.
        EXPECT_TRUE(driver_.shows("Project page")) << c.url;
    }
}

TEST_F(ModPagesTest, AuthorLineLinksEachNameInTextOrder) {
    // The links are given in the opposite order to the names in the text, so drawing them in array
    // order would put Bob first and the clicks below would miss.
    QuenloLauncherCModLink links[2] = {};
    put(links[0].label, "Bob");
    put(links[0].url, "https://bob.example");
    put(links[1].label, "Ann");
    put(links[1].url, "file:///home/ann");
    float ann_x = 0;
    float bob_x = 0;
    driver_.set_body([&] {
        ImGui::SetCursorScreenPos(ImVec2(100, 100));
        // Measured inside the body, where ImGui has a current font. The extra 3 pixels put the
        // pointer inside the name and not on its edge.
        ann_x = 100 + ImGui::CalcTextSize("by: ").x + 3;
        bob_x = 100 + ImGui::CalcTextSize("by: Ann and ").x + 3;
        draw_author_line("Ann and Bob", links, 2, theme_);
    });
    // This first frame sets the two positions that the loop below reads.
    driver_.frame();
    EXPECT_TRUE(driver_.shows("by: ")) << driver_.text();
    EXPECT_TRUE(driver_.shows(" and ")) << driver_.text();
    ImGuiIO& io = ImGui::GetIO();
    for (float x : {ann_x, bob_x}) {
        io.MousePos = ImVec2(x, 105);
        driver_.frame();
        io.MouseDown[0] = true;
        driver_.frame();
        io.MouseDown[0] = false;
        driver_.frame();
    }
    // Ann's file: link stayed text; Bob's web link opened, as one address.
    EXPECT_EQ(g_opened, std::vector<std::string>{"https://bob.example"});
}

// The packages page.

TEST_F(ModPagesTest, RemovingAVersionKeepsThePaneOnItsPackageWhileListed) {
    mods_.add_package("a", "Alpha");
    mods_.add_package("b", "Beta", {"1.0", "2.0"});
    mods_.add_package("c", "Gamma");
    // Beta sits in the middle on purpose: after it is gone, an index left at 1 would point at
    // Gamma.
    model_->mod_selected_package = 1;
    packages_page();
    driver_.frames(2);
    ASSERT_TRUE(driver_.click("##launcher/##mod_detail", "Remove"));
    driver_.frames(2);  // the modal takes its size
    ASSERT_TRUE(ImGuiDriver::showing("Remove mod package?"));
    // The active version is the one offered for removal, and add_package makes the last one
    // active.
    EXPECT_TRUE(driver_.shows("Remove Beta 2.0 from this installation?")) << driver_.text();
    ASSERT_TRUE(driver_.click("Remove mod package?", "Remove"));
    EXPECT_EQ(mods_.calls_starting("remove "), std::vector<std::string>{"remove b 2.0"});
    // Version 1.0 is still installed, so Beta stays in the list and keeps its index.
    EXPECT_EQ(model_->mod_selected_package, 1);
    driver_.frames(2);
    EXPECT_FALSE(ImGuiDriver::showing("Remove mod package?"));

    // Its last version gone, the package leaves the list: one lower.
    ASSERT_TRUE(driver_.click("##launcher/##mod_detail", "Remove"));
    driver_.frames(2);  // the modal takes its size
    ASSERT_TRUE(driver_.click("Remove mod package?", "Remove"));
    // Beta was at 1 and has left the table, so the selection moves to Alpha at 0.
    EXPECT_EQ(model_->mod_selected_package, 0);
}

TEST_F(ModPagesTest, VersionComboOnlyWithTwoVersionsAndItSwitches) {
    mods_.add_package("a", "Alpha", {"1.0", "2.0"});
    packages_page();
    driver_.frames(2);
    ASSERT_TRUE(driver_.click("##launcher/##mod_detail", "##mod_version"));
    driver_.frames(2);  // the list takes its size
    // ImGui opens a combo's list as a window of its own with a name starting ##Combo_, and the
    // entries are scoped by index. 0 is the first installed version.
    ASSERT_TRUE(click_id("*##Combo_", id_at("*##Combo_", 0, "1.0")));
    EXPECT_EQ(mods_.calls_starting("select "), std::vector<std::string>{"select a 1.0"});
    driver_.frames(2);
    // The list's label, the pane's version and the combo's preview.
    EXPECT_EQ(count_of(driver_.text(), "1.0"), 3u) << driver_.text();

    // With a single version there is nothing to choose, so the combo goes away and its preview
    // with it: three places showing 1.0 become two.
    mods_.versions["a"] = {"1.0"};
    driver_.frames(2);
    EXPECT_EQ(count_of(driver_.text(), "1.0"), 2u) << driver_.text();
}

TEST_F(ModPagesTest, PagesWithNothingToListSayWhatToDo) {
    packages_page();
    driver_.frames(2);
    EXPECT_TRUE(driver_.shows("No matching packages.")) << driver_.text();
    EXPECT_TRUE(driver_.shows("Install or select a package to configure it.")) << driver_.text();
    EXPECT_TRUE(driver_.shows("Install .gbamod")) << driver_.text();

    // Without an extension from the table the button falls back to a built-in one, so the page has
    // to cope with the null pointer.
    mods_.ops.extension = nullptr;
    driver_.frames(1);
    EXPECT_TRUE(driver_.shows("Install .radade")) << driver_.text();

    // A table that cannot count packages gets no install button at all.
    mods_.ops.package_count = nullptr;
    driver_.frames(1);
    EXPECT_FALSE(driver_.shows("Install")) << driver_.text();
}

// Bad input: every field filled to its last byte, invalid UTF-8, control
// characters, absurd counts and ranges. The pages draw and nothing runs
// past a record.
TEST_F(ModPagesTest, FullFieldsAndHostileTextsDraw) {
    for (int i = 0; i < 3; ++i) {
        QuenloLauncherCModPackage& p = mods_.add_package("x" + std::to_string(i), "n");
        // Overwrites the whole record, including each terminating zero, so any reader has to stop
        // at the size of the field. The count and the removable flag are set again afterwards,
        // since the fill has given them nonsense values too.
        std::memset(&p, i == 0 ? 'A' : '\xFF', sizeof p);
        p.option_count = INT32_MAX;
        p.removable = 1;
        auto& f = mods_.add_feature("x", "f" + std::to_string(i), "\x01\x1b[31m\xC3");
        // Stops before the enabled field: the text in front of it is filled to the last byte and
        // the numbers behind it keep sensible values.
        std::memset(&f.record, i == 0 ? 'B' : '\x80', offsetof(QuenloLauncherCModFeature, enabled));
        f.record.option_count = 2;
        // The record claims INT32_MAX choices while the table refuses even index 0, so a list that
        // trusts the count would run on for a very long time.
        FakeMods::add_option(f, "o", 1, "v").record.choice_count = INT32_MAX;
        // Everything is wrong at once: the value is not a number, min lies above max and the step
        // is negative.
        auto& o = FakeMods::add_option(f, "i", 2, "zz", 10, -10, -3);
        std::memset(o.record.label, 'C', sizeof o.record.label);
        QuenloLauncherCModIssue issue;
        std::memset(&issue, 'D', sizeof issue);
        issue.kind = 2;
        f.issues.push_back(issue);
        f.record.option_count = 2;
    }
    // Draws both pages with each of the three records selected, as the detail pane reads far more
    // of a record than the list does.
    for (bool packages : {false, true}) {
        model_->mod_show_packages = packages;
        for (int selected = 0; selected < 3; ++selected) {
            model_->mod_selected_feature = selected;
            model_->mod_selected_package = selected;
            if (packages) packages_page();
            else features_page();
            driver_.frames(2);
        }
    }
    // There is nothing to compare. Getting here without a crash or a failed ImGui assertion is the
    // result.
    SUCCEED();
}

// Files a feature needs.

TEST(ModResourcePatternsTest, EmptyPiecesAreDroppedAndNothingIsTrimmed) {
    // Empty pieces between commas disappear, but spaces inside a piece stay, so " *.a " is kept
    // with both of its spaces.
    struct Case {
        const char* extensions;
        std::vector<std::string> patterns;
    } cases[] = {
        {",*.a,,*.b,", {"*.a", "*.b"}}, {"", {}}, {",,,", {}}, {"*.iso", {"*.iso"}}, {" *.a , *.b", {" *.a ", " *.b"}},
    };
    for (const Case& c : cases) EXPECT_EQ(mod_resource_patterns(c.extensions), c.patterns) << c.extensions;

    QuenloLauncherCModPathResource r{};
    // Both words are matched exactly, including case, and anything else counts as a file.
    struct Kind {
        const char* kind;
        bool folder;
    } kinds[] = {{"directory", true}, {"folder", true}, {"Folder", false}, {"file", false}, {"", false}};
    for (const Kind& k : kinds) {
        put(r.kind, k.kind);
        EXPECT_EQ(mod_resource_is_folder(r), k.folder) << k.kind;
    }
}

// Runs the real picker code against a fake dialog program that is steered by environment variables
// and logs its arguments. A test chooses the answer with pick() or cancel() and reads the runs
// back with runs().
class ModResourcesTest : public ModPagesTest {
protected:
    ModResourcesTest() {
        std::filesystem::create_directory(bin_);
        // PATH holds only the scratch folder, so a dialog program installed on the machine cannot
        // be found and opened.
        env_.set("PATH", bin_.c_str());
        env_.set("DISPLAY", "stand-in:0");
        env_.unset("WAYLAND_DISPLAY");
        env_.set("FAKE_LOG", (dir_ / "dialog.log").c_str());
        env_.set("FAKE_PICK", "");
        env_.set("FAKE_EXIT", "0");
        env_.unset("FAKE_CRASH");
        env_.set("HOME", dir_.str().c_str());
        quenlo_test::install_fake_dialog(bin_, "zenity");
        picked_ = dir_ / "data.bin";
        quenlo_test::write_text(picked_, "x");
        // Without this the table has no resource entries and the prompts would have nothing to
        // work with.
        mods_.offer_resources();
        feature_ = &mods_.add_feature("p", "f", "Feature");
    }
    // Dialog programs print the chosen path followed by a line break. The tests expect the path to
    // be stored without it.
    void pick(const std::string& path) { env_.set("FAKE_PICK", (path + "\n").c_str()); }
    // A non-zero exit code is how a dialog reports that the user closed it without choosing.
    void cancel() { env_.set("FAKE_EXIT", "1"); }
    // The reference holds until the next resource is added, so a test that changes a record does
    // so before adding another.
    QuenloLauncherCModPathResource& add_resource(const std::string& id, bool required, const std::string& path = "") {
        QuenloLauncherCModPathResource r{};
        put(r.id, id);
        put(r.name, id + " file");
        put(r.path, path);
        r.required = required;
        feature_->resources.push_back(r);
        return feature_->resources.back();
    }
    std::vector<std::vector<std::string>> runs() const { return quenlo_test::fake_dialog_runs(dir_ / "dialog.log"); }

    EnvGuard env_;
    quenlo_test::ScratchDir dir_;
    // Built from dir_, so it has to stay declared after it: members are initialised in the order
    // they are declared.
    const std::string bin_ = dir_ / "bin";
    std::string picked_;
    FakeFeature* feature_ = nullptr;
};

// The first and third resources are required and have no path, so they get a dialog each. The
// second already has a path and the last is optional, so both are passed over.
TEST_F(ModResourcesTest, EnablingAsksForEachMissingRequiredFileInTurn) {
    add_resource("first", true);
    add_resource("second", true, "/already/there");
    add_resource("third", true);
    add_resource("optional", false);
    pick(picked_);
    prompt_missing_mod_resources(model_.get(), "p", "f", 0);
    EXPECT_EQ(mods_.calls_starting("resource "),
              (std::vector<std::string>{"resource p/f/first=" + picked_, "resource p/f/third=" + picked_}));
    EXPECT_EQ(runs().size(), 2u);
    // Each file sets its own message, so what is left at the end is the one for the last file.
    EXPECT_EQ(status(), "third file verified. Changes apply on PLAY.");
}

TEST_F(ModResourcesTest, ACancelStopsTheChainWithTheNotSelectedText) {
    add_resource("first", true);
    add_resource("third", true);
    // Only the exit code changes. The chain has to stop at the first cancel and not ask for the
    // third file as well.
    cancel();
    prompt_missing_mod_resources(model_.get(), "p", "f", 0);
    EXPECT_TRUE(mods_.calls_starting("resource ").empty());
    EXPECT_EQ(runs().size(), 1u);
    // The message says where to choose the file later, since the chain does not come back by
    // itself.
    EXPECT_EQ(status(), "first file not selected. Select it under Files before PLAY.");
}

TEST_F(ModResourcesTest, ARefusedFileStopsTheChainWithTheTablesText) {
    add_resource("first", true);
    add_resource("third", true);
    pick(picked_);
    mods_.refuse_resource.insert(picked_);
    prompt_missing_mod_resources(model_.get(), "p", "f", 0);
    // The table logs a request before refusing it, so the refused file is in the list. The missing
    // entry for the third file shows that the chain stopped.
    EXPECT_EQ(mods_.calls_starting("resource "), std::vector<std::string>{"resource p/f/first=" + picked_});
    EXPECT_EQ(status(), "That file is not the one this mod needs.");
}

TEST_F(ModResourcesTest, ManifestTextsReachTheDialogAsArgumentsWithoutControlCharacters) {
    QuenloLauncherCModPathResource& r = add_resource("disc", true);
    // The line break and the escape byte have to go, while "[2J" stays because it consists of
    // ordinary printable characters. The title comes out as "Discimage[2J".
    put(r.name, "Disc\nimage\x1b[2J");
    // The tab and the carriage return sit inside the pieces, so the patterns have to be cleaned as
    // well as split.
    put(r.extensions, ",*.iso\t,*.bin\r,");
    put(r.filter_description, "Disc\x07 images");
    pick(picked_);
    pick_mod_feature_resource(model_.get(), "p", "f", r);
    const auto all = runs();
    ASSERT_EQ(all.size(), 1u);
    const std::vector<std::string>& argv = all[0];
    EXPECT_NE(std::find(argv.begin(), argv.end(),
                        "--title=Disc"
                        "image[2J"),
              argv.end());
    bool filter = false;
    for (const std::string& a : argv) {
        // The cast matters where char is signed: a byte of a UTF-8 letter would otherwise be
        // negative and count as a control character.
        for (char c : a) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << a;
        // Looks for the patterns joined by a space in one argument, which is how the dialog takes
        // several patterns for one filter.
        if (a.find("--file-filter=") == 0) filter = a.find("*.iso *.bin") != std::string::npos;
    }
    EXPECT_TRUE(filter);

    // With no dialog program the built-in browser gets the same clean texts.
    env_.set("PATH", (dir_ / "empty").c_str());
    pick_mod_feature_resource(model_.get(), "p", "f", r);
    ASSERT_TRUE(builtin_picker.open);
    // The same title as in the dialog, without the option name in front.
    EXPECT_STREQ(builtin_picker.title, "Discimage[2J");
    EXPECT_EQ(builtin_picker.patterns, (std::vector<std::string>{"*.iso", "*.bin"}));
}

TEST_F(ModResourcesTest, FilesSectionOffersWhatEachResourceAllows) {
    add_resource("req", true, "/x/req.bin");
    add_resource("opt", false);
    add_resource("optset", false, "/x/opt.bin");
    // A path that exists, since this is the folder opened at the end of the test.
    QuenloLauncherCModPathResource& dir = add_resource("dir", false, dir_.str());
    put(dir.kind, "directory");
    features_page();
    driver_.frames(2);
    const std::string w = "##launcher/##mod_feature_detail";
    EXPECT_TRUE(driver_.shows("Files")) << driver_.text();
    EXPECT_TRUE(driver_.shows("opt file (optional)")) << driver_.text();
    // "Clear selection" only for an optional resource with a path (and
    // the folder's, which has one too).
    EXPECT_EQ(count_of(driver_.text(), "Clear selection"), 2u) << driver_.text();
    // Only "opt" has no path yet, so it alone says "Select". "req" and "optset" offer to change a
    // file and "dir" to change a folder.
    EXPECT_EQ(count_of(driver_.text(), "Select file"), 1u) << driver_.text();
    EXPECT_EQ(count_of(driver_.text(), "Change file"), 2u) << driver_.text();
    EXPECT_EQ(count_of(driver_.text(), "Change folder"), 1u) << driver_.text();
    ASSERT_TRUE(click_id(w, id_path(w, {"optset", "Clear selection"})));
    // Clearing uses the same table entry as choosing, with nothing after the equals sign.
    EXPECT_EQ(mods_.calls_starting("resource "), std::vector<std::string>{"resource p/f/optset="});
    EXPECT_EQ(status(), "optset file selection cleared. Changes apply on PLAY.");

    ASSERT_TRUE(click_id(w, id_path(w, {"dir", "Open folder"})));
    ASSERT_EQ(g_opened.size(), 1u);
    // The folder is handed over as a file address with a full path. Links from manifests may not
    // do this, but here the launcher builds the address itself.
    EXPECT_EQ(g_opened[0].rfind("file:///", 0), 0u) << g_opened[0];
    EXPECT_EQ(status(), "dir file opened.");
}

TEST_F(ModResourcesTest, LobbyDialogReopensOnlyWhenItsListGrows) {
    std::vector<LobbyModResource> entries(1);
    entries[0].package_id = "p";
    entries[0].feature_id = "f";
    entries[0].package_name = "Pack";
    put(entries[0].resource.id, "one");
    put(entries[0].resource.name, "One");
    // The list is captured by reference, so adding an entry further down is seen in the next frame
    // without setting the body again.
    driver_.set_body([&] { draw_lobby_mod_files_modal(model_.get(), theme_, entries, true); });
    driver_.frames(2);
    EXPECT_TRUE(ImGuiDriver::showing("Mod files needed"));
    EXPECT_TRUE(driver_.shows("(Pack)")) << driver_.text();
    // Closing the dialog leaves the list as it is, so what has been shown already must be
    // remembered outside the list.
    ASSERT_TRUE(driver_.click("Mod files needed", "Later"));
    driver_.frames(2);
    EXPECT_FALSE(ImGuiDriver::showing("Mod files needed"));
    // The same list, or a shorter one: it stays shut.
    driver_.frames(2);
    EXPECT_FALSE(lobby_mod_files_modal_open());
    entries.push_back(entries[0]);
    // A different resource id makes this a second missing file and not a repeat of the first.
    put(entries[1].resource.id, "two");
    driver_.frames(2);
    EXPECT_TRUE(ImGuiDriver::showing("Mod files needed"));
}

// The packages page over this game's own table and catalog.

class ModPagesGbaTableTest : public mods_test::CatalogTest {
protected:
    void SetUp() override {
        // The base class has to be set up first, since the catalog used in the next lines belongs
        // to it.
        CatalogTest::SetUp();
        std::string error;
        // The catalog is scanned before the page draws for the first time, so it starts from what
        // is really on disk.
        ASSERT_TRUE(catalog().scan_packages(error)) << error;
        model_->mod_ops = gba_mod_launcher_ops();
        std::filesystem::create_directory(bin_);
        env_.set("PATH", bin_.c_str());
        env_.set("DISPLAY", "stand-in:0");
        env_.unset("WAYLAND_DISPLAY");
        env_.set("FAKE_LOG", (dir_ / "dialog.log").c_str());
        env_.set("FAKE_EXIT", "0");
        quenlo_test::install_fake_dialog(bin_, "zenity");
        driver_.set_body([this] { draw_mod_packages(model_.get(), theme_); });
    }
    std::string archive(const std::string& name, const std::string& version) {
        const std::string path = dir_ / name;
        // The package's id and version come from the manifest inside, so the archive's file name
        // can be anything.
        quenlo_test::write_text(path,
                                mods_test::craft_zip({{"manifest.toml", mods_test::manifest_text("demo", version)}}));
        return path;
    }
    // Through the desktop dialog (the stand-in answers with the path).
    void install(const std::string& path) {
        // PATH is set each time because install_later() points it elsewhere, and the two are mixed
        // within one test.
        env_.set("PATH", bin_.c_str());
        env_.set("FAKE_PICK", (path + "\n").c_str());
        driver_.frames(2);
        ASSERT_TRUE(driver_.click("##launcher", "Install .gbamod"));
    }
    // Through the built-in browser, whose answer comes in a later frame
    // (here any path, as the browser's own filter is not what is tested).
    void install_later(const std::string& path) {
        // This folder is never created, so no dialog program is found and the launcher falls back
        // to its built-in browser.
        env_.set("PATH", (dir_ / "no-dialogs").c_str());
        driver_.frames(2);
        ASSERT_TRUE(driver_.click("##launcher", "Install .gbamod"));
        ASSERT_TRUE(builtin_picker.open);
        EXPECT_EQ(builtin_picker.patterns, std::vector<std::string>{"*.gbamod"});
        // The frame that took the click is over before the answer arrives, so the install has to
        // work from what was remembered and not from the button.
        driver_.frames(1);
        finish_builtin_picker(path.c_str());
    }

    EnvGuard env_;
    quenlo_test::ScratchDir dir_;
    const std::string bin_ = dir_ / "bin";
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
    LauncherTheme theme_ = launcher_theme_make(ThemeSet::kDefault);
    ImGuiDriver driver_;
};

TEST_F(ModPagesGbaTableTest, InstallSwitchRemoveThroughThePage) {
    // The steps build on each other: two versions go in, a repeat and a wrong extension are
    // refused, then the version is switched and removed. Changing an early step changes what the
    // later ones find.
    install(archive("demo-1.gbamod", "1.0.0"));
    EXPECT_STREQ(model_->mod_status, "Package installed. Changes apply when you press PLAY.");
    install(archive("demo-2.gbamod", "2.0.0"));
    EXPECT_STREQ(model_->mod_status, "Package installed. Changes apply when you press PLAY.");
    install_later(archive("demo-again.gbamod", "2.0.0"));
    EXPECT_NE(std::string(model_->mod_status).find(" is already installed"), std::string::npos) << model_->mod_status;
    const std::string zip = dir_ / "demo.zip";
    quenlo_test::write_text(zip, mods_test::craft_zip({{"manifest.toml", mods_test::manifest_text("demo", "3")}}));
    // The archive itself is well formed and its version is new, so the extension is the only
    // reason to refuse it. Passing the path straight to the picker's end skips the browser's own
    // filter.
    install_later(zip);
    EXPECT_STREQ(model_->mod_status, "GBA mod archives must use the .gbamod extension");

    // The picker was asked for the table's one pattern.
    const auto runs = quenlo_test::fake_dialog_runs(dir_ / "dialog.log");
    // Only the first two installs went through the dialog program. The later ones used the
    // built-in browser and left nothing in this log.
    ASSERT_FALSE(runs.empty());
    EXPECT_NE(std::find(runs[0].begin(), runs[0].end(), "--title=Install Mod Package"), runs[0].end());

    driver_.frames(2);
    EXPECT_TRUE(driver_.shows("2.0.0")) << driver_.text();
    ASSERT_TRUE(driver_.click("##launcher/##mod_detail", "##mod_version"));
    driver_.frames(2);  // the list takes its size
    ASSERT_TRUE(click_id(driver_, "*##Combo_", id_at("*##Combo_", 0, "1.0.0")));
    driver_.frames(2);
    QuenloLauncherCModPackage p{};
    // Asks the table and not the page, which shows that the switch reached the catalog.
    ASSERT_EQ(model_->mod_ops->get_package(nullptr, 0, &p), 1);
    EXPECT_STREQ(p.version, "1.0.0");

    // A feature on: the active version stays.
    ASSERT_EQ(model_->mod_ops->set_feature_enabled(nullptr, "demo", "main", 1), 1);
    ASSERT_TRUE(driver_.click("##launcher/##mod_detail", "Remove"));
    driver_.frames(2);  // the modal takes its size
    ASSERT_TRUE(driver_.click("Remove mod package?", "Remove"));
    EXPECT_STREQ(model_->mod_status, "Disable this package's features before removing it.");
    // The refusal has to come before anything is deleted, so the folder on disk is checked as well
    // as the message.
    EXPECT_TRUE(std::filesystem::exists(root() / "packages" / "demo" / "1.0.0"));

    ASSERT_EQ(model_->mod_ops->set_feature_enabled(nullptr, "demo", "main", 0), 1);
    driver_.frames(2);
    ASSERT_TRUE(driver_.click("##launcher/##mod_detail", "Remove"));
    driver_.frames(2);  // the modal takes its size
    ASSERT_TRUE(driver_.click("Remove mod package?", "Remove"));
    // Only the active version goes. Version 2.0.0 stays on disk, the package stays listed, and the
    // selection therefore stays at 0.
    EXPECT_FALSE(std::filesystem::exists(root() / "packages" / "demo" / "1.0.0"));
    EXPECT_TRUE(std::filesystem::exists(root() / "packages" / "demo" / "2.0.0"));
    EXPECT_EQ(model_->mod_selected_package, 0);
    driver_.frames(2);
    EXPECT_TRUE(driver_.shows("Remove")) << driver_.text();
    EXPECT_FALSE(driver_.shows("Install or select a package")) << driver_.text();
}

TEST_F(ModPagesGbaTableTest, DamagedArchivesReportTheModSystemsMessage) {
    // All the names carry the right extension, so each refusal has to come from the contents. The
    // last archive has a manifest too, and what makes it bad is the entry that climbs out of its
    // folder.
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty.gbamod", ""},
        {"garbage.gbamod", std::string(300, '\x55')},
        {"nomanifest.gbamod", mods_test::craft_zip({{"readme.txt", "hi"}})},
        {"escape.gbamod", mods_test::craft_zip({{"manifest.toml", mods_test::manifest_text()}, {"../evil", "x"}})},
    };
    for (const Case& c : cases) {
        const std::string path = dir_ / c.name;
        quenlo_test::write_text(path, c.bytes);
        // Cleared for each case, or the message from the previous archive would satisfy the check
        // below.
        model_->mod_status[0] = '\0';
        install_later(path);
        EXPECT_NE(model_->mod_status[0], '\0') << c.name;
        EXPECT_STRNE(model_->mod_status, "Package installed. Changes apply when you press PLAY.") << c.name;
    }
    // Checks two places, the mod folder itself and the package's own folder, so a stray file is
    // noticed whichever level the entry was resolved against.
    EXPECT_FALSE(std::filesystem::exists(root() / "evil"));
    EXPECT_FALSE(std::filesystem::exists(root() / "packages" / "demo" / "evil"));
}

}  // namespace
}  // namespace corvantel
