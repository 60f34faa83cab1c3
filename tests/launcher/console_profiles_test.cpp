// The console profile table: every row reachable by its console name, this
// game's row complete, and the grids that lay out the binding tables.
#include <gmock/gmock.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "launcher/profiles/console_profiles.h"

namespace corvantel {
namespace {

// Copies an array of C strings that ends with a null pointer into a vector, so a failed match can
// print the names. A null array gives an empty vector, which makes the matcher fail instead of
// reading through the pointer.
std::vector<std::string> names_of(const char* const* list) {
    std::vector<std::string> out;
    for (; list && *list; ++list) out.emplace_back(*list);
    return out;
}

TEST(ConsoleProfileTest, TableHoldsElevenRowsInOrder) {
    const char* ids[] = {"vb", "smsgg", "nds", "gbc", "gb", "genesis", "nes", "n64", "gba", "psx", "snes"};
    const ConsoleProfile* table = console_profile_table();
    // The loop runs to kConsoleProfileCount but indexes ids as well, so a new row in the table
    // needs its id added here at the same position. Both lookups are compared by address: they
    // must hand back the table's own row, and an equal copy would fail.
    for (int i = 0; i < kConsoleProfileCount; ++i) {
        EXPECT_STREQ(table[i].id, ids[i]);
        EXPECT_EQ(console_profile_by_id(ids[i]), &table[i]);
        EXPECT_EQ(console_profile_for_name(table[i].display_name), &table[i]) << ids[i];
    }
    EXPECT_STREQ(console_profile_default()->id, "snes");
}

TEST(ConsoleProfileTest, GbaRowIsComplete) {
    const ConsoleProfile* p = console_profile_by_id("gba");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->display_name, "GAME BOY ADVANCE");
    EXPECT_STREQ(p->binding_code, "gba");
    EXPECT_STREQ(p->media_noun, "ROM");
    // This has to stop the test on a mismatch, because the loop below reads ten entries whatever
    // the row says.
    ASSERT_EQ(p->button_count, 10);
    const char* buttons[] = {"Up", "Down", "Left", "Right", "A", "B", "L", "R", "Start", "Select"};
    for (int i = 0; i < 10; ++i) {
        EXPECT_STREQ(p->buttons[i].name, buttons[i]);
        // A button's value is its place in the row, so Up is 0 and Select is 9.
        EXPECT_EQ(p->buttons[i].value, i);
    }
    EXPECT_STREQ(p->pad_image, "pad_gba.tga");
    EXPECT_EQ(p->pad_image_analog, nullptr);
    EXPECT_EQ(p->pad_image_digital, nullptr);
    EXPECT_EQ(p->max_players, 1);
    EXPECT_EQ(p->binding_columns, 0);
    EXPECT_EQ(p->pad_type_count, 0);
    EXPECT_EQ(p->pad_bindings, 0);
    EXPECT_EQ(p->binding_grid, nullptr);
    EXPECT_EQ(p->has_paks, 0);
    EXPECT_EQ(p->save_panel, 1);
    EXPECT_EQ(p->memcard_slots, 1);
    EXPECT_EQ(p->has_cells, 0);
    EXPECT_EQ(p->disc_based, 0);
    EXPECT_EQ(p->hotkey_mask, 0x3F5u);
    EXPECT_THAT(names_of(p->dashboard_panels), ::testing::ElementsAre("game", "controller"));
    EXPECT_THAT(names_of(p->settings_panels), ::testing::ElementsAre("video", "audio", "system", "solar", "hotkeys"));
    EXPECT_THAT(names_of(p->controller_panels), ::testing::ElementsAre("controller_config"));
    // The vector below is built from a range of five pointers, so the count must hold before that
    // range is read. The file patterns follow the same order with three.
    ASSERT_EQ(p->screen_model_count, 5);
    EXPECT_THAT(std::vector<std::string>(p->screen_models, p->screen_models + 5),
                ::testing::ElementsAre("Raw", "Unlit", "Frontlit", "Backlit", "Classic"));
    ASSERT_EQ(p->file_pattern_count, 3);
    EXPECT_THAT(std::vector<std::string>(p->file_patterns, p->file_patterns + 3),
                ::testing::ElementsAre("*.gba", "*.agb", "*.bin"));
    EXPECT_STREQ(p->file_filter, "Game Boy Advance ROM (.gba)");
    EXPECT_EQ(p->renderer_pair, nullptr);
    EXPECT_EQ(p->fixed_sample_rate, 0);
    EXPECT_EQ(p->brand_image, nullptr);
    EXPECT_EQ(p->wordmark_image, nullptr);
}

TEST(ConsoleProfileTest, RowsDifferWhereTheConsolesDo) {
    // The expected numbers for one console. A null binding_code means that the profile must have
    // none either, not that the check is skipped.
    struct Row {
        const char* id;
        int buttons;
        int max_players;
        int columns;
        int save;
        std::uint32_t mask;
        const char* binding_code;
    };
    const Row rows[] = {
        {"vb", 12, 2, 0, 0, 0x7FF, nullptr},
        {"smsgg", 12, 2, 0, 0, 0x7FF, nullptr},
        {"nds", 12, 1, 0, 0, 0, "nds"},
        {"gbc", 8, 1, 2, 1, 0, "gbc"},
        {"gb", 8, 1, 2, 1, 0, "gb"},
        {"genesis", 12, 4, 1, 1, 0, "genesis"},
        {"nes", 8, 4, 0, 1, 0, "nes"},
        {"n64", 18, 4, 1, 1, 0, "n64"},
        {"gba", 10, 1, 0, 1, 0x3F5, "gba"},
        {"psx", 24, 8, 2, 2, 0x2C391, "psx"},
        {"snes", 12, 2, 1, 1, 0xC7FF, nullptr},
    };
    // The id goes into the messages because the same checks run for eleven consoles. A missing row
    // ends the test, since the lines after it read through p.
    for (const Row& r : rows) {
        const ConsoleProfile* p = console_profile_by_id(r.id);
        ASSERT_NE(p, nullptr) << r.id;
        EXPECT_EQ(p->button_count, r.buttons) << r.id;
        EXPECT_EQ(p->max_players, r.max_players) << r.id;
        EXPECT_EQ(p->binding_columns, r.columns) << r.id;
        EXPECT_EQ(p->save_panel, r.save) << r.id;
        EXPECT_EQ(p->hotkey_mask, r.mask) << r.id;
        if (r.binding_code) EXPECT_STREQ(p->binding_code, r.binding_code);
        else EXPECT_EQ(p->binding_code, nullptr) << r.id;
        // Button names are unique within a console.
        std::set<std::string> seen;
        // insert reports false for a name that is already in the set. The set holds strings, so
        // two equal names at different addresses still count as a repeat.
        for (int i = 0; i < p->button_count; ++i) EXPECT_TRUE(seen.insert(p->buttons[i].name).second) << r.id;
        // A grid lays out every button exactly once.
        if (p->binding_grid) {
            // The next line reads button_count cells, so the grid's size is settled first. For
            // n64, columns times rows must give 18.
            ASSERT_EQ(p->grid_columns * p->grid_rows, p->button_count) << r.id;
            std::set<int> cells(p->binding_grid, p->binding_grid + p->button_count);
            // A set drops repeats: 18 cells with one value used twice would leave 17 and fail.
            EXPECT_EQ(static_cast<int>(cells.size()), p->button_count) << r.id;
        }
    }
    EXPECT_STREQ(console_profile_by_id("psx")->media_noun, "Disc");
    EXPECT_EQ(console_profile_by_id("psx")->disc_based, 1);
    EXPECT_EQ(console_profile_by_id("genesis")->has_cells, 1);
    EXPECT_EQ(console_profile_by_id("genesis")->pad_types[1].button_count, 12);
    EXPECT_STREQ(console_profile_by_id("nes")->renderer_pair[1], "Software");
    // Cells 0 and 17 are the two ends of the 18-cell grid, so a shifted or reversed layout shows
    // up here.
    EXPECT_EQ(console_profile_by_id("n64")->binding_grid[0], 4);
    EXPECT_EQ(console_profile_by_id("n64")->binding_grid[17], 9);
}

TEST(ConsoleProfileTest, ConsoleNamesFoldCaseAndKnowTheAliases) {
    struct Case {
        const char* name;
        const char* id;  // null: no row
    };
    // Case is ignored but spacing is not: "GameBoy" lacks the space, "GAME BOY ADVANCE " has one
    // too many, and both find no row. Three different names lead to the nes row.
    const Case cases[] = {
        {"Game Boy", "gb"},
        {"game boy color", "gbc"},
        {"GameBoy", nullptr},
        {"genesis", "genesis"},
        {"Nintendo", "nes"},
        {"famicom", "nes"},
        {"Famicom Disk System", "nes"},
        {"playstation", "psx"},
        {"", nullptr},
        {"GAME BOY ADVANCE ", nullptr},
    };
    for (const Case& c : cases) {
        const ConsoleProfile* p = console_profile_for_name(c.name);
        if (c.id) {
            ASSERT_NE(p, nullptr) << c.name;
            EXPECT_STREQ(p->id, c.id) << c.name;
        } else {
            EXPECT_EQ(p, nullptr) << c.name;
        }
    }
    // A null name is valid input and answers null, just as the empty name does above.
    EXPECT_EQ(console_profile_for_name(nullptr), nullptr);
}

}  // namespace
}  // namespace corvantel
