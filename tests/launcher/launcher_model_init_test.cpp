// Building the launcher model: what an absent launch description gives, what
// this game's description gives, and how stored settings are checked.
#include <gmock/gmock.h>

#include <cstring>
#include <memory>
#include <string>

#include "launcher/media/launcher_media.h"
#include "launcher/profiles/launcher_model_init.h"
#include "launcher/records/launcher_records.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::ScratchDir;
using quenlo_test::write_text;

std::unique_ptr<LauncherModel> fresh() { return std::make_unique<LauncherModel>(); }

// The least description that stands for this game. Value initialisation leaves the other fields
// zero or null, so they count as not offered or not given, and a test switches on just what it
// needs.
LauncherLaunchConfig gba_config() {
    LauncherLaunchConfig c{};
    c.title = "Quenlo";
    c.console_name = "GAME BOY ADVANCE";
    c.player_limit = 1;
    c.rewind_offered = 1;
    c.screen_model_offered = 1;
    c.solar_offered = 1;
    return c;
}

TEST(LauncherModelInitTest, WithoutADescriptionTheModelIsAnUnknownSnesGame) {
    auto m = fresh();
    // A field that the setup forgets would keep this filling, an int for example 0x5A5A5A5A, and
    // fail its check below. On zeroed memory a forgotten field that should be 0 would go
    // unnoticed. The cast to void* keeps compilers from warning about memset on a class type.
    std::memset(static_cast<void*>(m.get()), 0x5A, sizeof(LauncherModel));  // stale bytes are cleared
    launcher_model_init(m.get(), nullptr, nullptr, nullptr);
    EXPECT_STREQ(m->title, "Unknown Game");
    EXPECT_STREQ(m->subtitle, "");
    EXPECT_STREQ(m->media_noun, "ROM");
    ASSERT_NE(m->profile, nullptr);
    EXPECT_STREQ(m->profile->id, "snes");
    EXPECT_EQ(m->player_limit, 2);
    EXPECT_EQ(m->netplay_seats, 2);
    EXPECT_EQ(m->assist_chord_slot, -1);
    EXPECT_EQ(m->settings.assist_fast_forward_speed, 0);
    // No disc is -1 because 0 is already the index of the first disc.
    EXPECT_EQ(m->current_disc, -1);
    EXPECT_EQ(m->setup_step, 1);
    EXPECT_FLOAT_EQ(m->job_progress, -1.0f);
    EXPECT_STREQ(m->lobby_port, "7777");
    EXPECT_STREQ(m->netplay_address, "127.0.0.1");
    EXPECT_STREQ(m->netplay_status, "Detecting...");
    EXPECT_EQ(m->lobby_size, 6);
    EXPECT_EQ(m->netplay_count, 10);
    EXPECT_EQ(m->netplay_ready, 1);
    EXPECT_EQ(m->rom.selected, 0);
}

// Null settings make the model take its defaults, here a rewind depth of 50 and an interval of 15.
// The seats for netplay stay at 2 even though the game allows one local player.
TEST(LauncherModelInitTest, ThisGamesDescriptionGivesTheGbaProfileAndOnePlayer) {
    ScratchDir dir;
    const std::string save = dir / "game.sav";
    LauncherLaunchConfig c = gba_config();
    c.battery_save_path = save.c_str();
    auto m = fresh();
    launcher_model_init(m.get(), nullptr, &c, nullptr);
    ASSERT_NE(m->profile, nullptr);
    EXPECT_STREQ(m->profile->id, "gba");
    EXPECT_EQ(m->player_limit, 1);
    EXPECT_EQ(m->netplay_seats, 2);
    EXPECT_EQ(m->current_disc, -1);
    EXPECT_EQ(m->disc_count, 0);
    EXPECT_STREQ(m->title, "Quenlo");
    // The file game.sav was not created, so a path in the description is enough to set this flag.
    EXPECT_EQ(m->has_battery_save, 1);
    EXPECT_EQ(m->settings.rewind_depth, 50);
    EXPECT_EQ(m->settings.rewind_interval, 15);
    // Until the bindings load, the ten buttons show the default names by position.
    const char* labels[] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C"};
    for (int i = 0; i < 10; ++i) {
        EXPECT_STREQ(m->key_labels[0][i], labels[i]);
        EXPECT_STREQ(m->key_labels[1][i], "(unbound)");
        EXPECT_STREQ(m->pad_labels[0][i], "(unbound)");
    }
    // The gba profile has ten buttons, so the label after the last one must stay empty.
    EXPECT_STREQ(m->key_labels[0][10], "");
}

// The netplay and setup texts a port may give reach the model; this game's
// description gives none of them.
TEST(LauncherModelInitTest, TheNetplayAndSetupTextsOfTheDescriptionReachTheModel) {
    // Sets up the same model twice, first with a bare description and then with the texts filled
    // in. Texts held by pointer are null when absent, while lobby_url is a character array in the
    // model and is therefore empty.
    LauncherLaunchConfig c = gba_config();
    auto m = fresh();
    launcher_model_init(m.get(), nullptr, &c, nullptr);
    EXPECT_STREQ(m->lobby_url, "");
    EXPECT_EQ(m->identity_panel, 0);
    EXPECT_EQ(m->identity_note, nullptr);
    EXPECT_EQ(m->convert_title, nullptr);
    EXPECT_EQ(m->convert_note, nullptr);
    EXPECT_EQ(m->convert_button, nullptr);
    EXPECT_EQ(m->convert_uses_selected, 0);
    EXPECT_EQ(m->convert_rebuilds, 0);
    EXPECT_EQ(m->memcard_mode_allowed, 0);
    EXPECT_EQ(m->memcard_mode, 0);

    // 8 + 400 + 8 = 416 characters, meant to be more than the field holds. The expected text
    // leaves one byte of the field for the terminating zero.
    const std::string long_url = "https://" + std::string(400, 'l') + ".example";
    c.lobby_url = long_url.c_str();
    c.identity_panel = 5;
    c.identity_note = "Shown to other players.";
    c.convert_title = "Convert";
    c.convert_note = "Writes next to the game.";
    c.convert_button = "Convert now";
    c.convert_uses_selected = 2;
    c.convert_rebuilds = 1;
    c.memcard_mode_allowed = 9;
    c.memcard_mode = 2;
    launcher_model_init(m.get(), nullptr, &c, nullptr);
    EXPECT_EQ(std::string(m->lobby_url), long_url.substr(0, sizeof m->lobby_url - 1));  // cut to its field
    // Flags are reduced to 0 or 1, so 5 here, and 2 and 9 below, all arrive as 1. memcard_mode is
    // a value and not a flag, and its 2 is kept.
    EXPECT_EQ(m->identity_panel, 1);
    EXPECT_STREQ(m->identity_note, "Shown to other players.");
    EXPECT_STREQ(m->convert_title, "Convert");
    EXPECT_STREQ(m->convert_note, "Writes next to the game.");
    EXPECT_STREQ(m->convert_button, "Convert now");
    EXPECT_EQ(m->convert_uses_selected, 1);
    EXPECT_EQ(m->convert_rebuilds, 1);
    EXPECT_EQ(m->memcard_mode_allowed, 1);
    EXPECT_EQ(m->memcard_mode, 2);
}

// Every case stores one setting or a related group, builds a model from it and looks at the
// settings the model ended up with.
TEST(LauncherModelInitTest, StoredValuesAreCheckedAgainstWhatIsOffered) {
    struct Case {
        const char* name;
        // The three steps of a case: offer changes the description, store changes the saved
        // settings, and expect judges the model's copy after setup.
        void (*offer)(LauncherLaunchConfig&);
        void (*store)(LauncherSettings&);
        bool (*expect)(const LauncherSettings&);
    };
    // A bad value is handled by the kind of setting: depth, interval and present target fall back
    // to a default, while the screen model is clamped, so 9 becomes 4. The pair with internal
    // width 1000 shows that this value is corrected to 960 only when the option is offered and is
    // otherwise left alone.
    const Case cases[] = {
        {"rewind depth 75 becomes 50", [](LauncherLaunchConfig&) {}, [](LauncherSettings& s) { s.rewind_depth = 75; },
         [](const LauncherSettings& s) { return s.rewind_depth == 50; }},
        {"rewind depth 150 stays", [](LauncherLaunchConfig&) {}, [](LauncherSettings& s) { s.rewind_depth = 150; },
         [](const LauncherSettings& s) { return s.rewind_depth == 150; }},
        {"rewind interval 30 stays, the cycle offers it", [](LauncherLaunchConfig&) {},
         [](LauncherSettings& s) { s.rewind_interval = 30; },
         [](const LauncherSettings& s) { return s.rewind_interval == 30; }},
        {"rewind interval 12 stays", [](LauncherLaunchConfig&) {}, [](LauncherSettings& s) { s.rewind_interval = 12; },
         [](const LauncherSettings& s) { return s.rewind_interval == 12; }},
        {"rewind interval 7 becomes 15", [](LauncherLaunchConfig&) {},
         [](LauncherSettings& s) { s.rewind_interval = 7; },
         [](const LauncherSettings& s) { return s.rewind_interval == 15; }},
        {"present target 100 becomes 0", [](LauncherLaunchConfig& c) { c.present_target_offered = 1; },
         [](LauncherSettings& s) { s.present_target = 100; },
         [](const LauncherSettings& s) { return s.present_target == 0; }},
        {"present target 144 stays", [](LauncherLaunchConfig& c) { c.present_target_offered = 1; },
         [](LauncherSettings& s) { s.present_target = 144; },
         [](const LauncherSettings& s) { return s.present_target == 144; }},
        {"internal width 1000 becomes 960 when offered", [](LauncherLaunchConfig& c) { c.internal_width_offered = 1; },
         [](LauncherSettings& s) { s.internal_width = 1000; },
         [](const LauncherSettings& s) { return s.internal_width == 960; }},
        {"internal width 1000 stays when not offered", [](LauncherLaunchConfig&) {},
         [](LauncherSettings& s) { s.internal_width = 1000; },
         [](const LauncherSettings& s) { return s.internal_width == 1000; }},
        {"sharp and linear both on: linear stays, sharp cleared",
         [](LauncherLaunchConfig& c) { c.sharp_filter_offered = 1; },
         [](LauncherSettings& s) {
             // Any non-zero value means on, so 5 is stored back as 1. The case offers the sharp
             // filter, so its clearing comes from the conflict with linear and not from a missing
             // offer.
             s.linear_filter = 5;
             s.sharp_fractional = 1;
         },
         [](const LauncherSettings& s) { return s.linear_filter == 1 && s.sharp_fractional == 0; }},
        {"screen model beyond the gba list is clamped to its last", [](LauncherLaunchConfig&) {},
         [](LauncherSettings& s) { s.screen_model = 9; },
         [](const LauncherSettings& s) { return s.screen_model == 4; }},
        {"a ROM patch is dropped when patches are not offered", [](LauncherLaunchConfig&) {},
         [](LauncherSettings& s) {
             // Both the switch and the path must go, so that no path of an unoffered patch is left
             // behind in the settings.
             s.rom_patch_enabled = 1;
             std::strcpy(s.rom_patch_path, "fix.ips");
         },
         [](const LauncherSettings& s) { return s.rom_patch_enabled == 0 && s.rom_patch_path[0] == '\0'; }},
        {"the netplay area is cleared", [](LauncherLaunchConfig&) {},
         [](LauncherSettings& s) { std::memset(s.netplay_settings, 7, sizeof(s.netplay_settings)); },
         [](const LauncherSettings& s) {
             // Looks at every byte, because a clear that stopped early would leave some of the
             // sevens behind.
             for (std::uint8_t b : s.netplay_settings)
                 if (b) return false;
             return true;
         }},
        {"a negative memory-card flag is off, zero is on", [](LauncherLaunchConfig&) {},
         [](LauncherSettings& s) {
             // Zero counts as not yet chosen and turns the card on, so settings that start out
             // zero-filled have both cards enabled. Off therefore has to be stored as a negative
             // number.
             s.memcard_enabled[0] = -1;
             s.memcard_enabled[1] = 0;
         },
         [](const LauncherSettings& s) { return s.memcard_enabled[0] == 0 && s.memcard_enabled[1] == 1; }},
    };
    for (const Case& k : cases) {
        LauncherLaunchConfig c = gba_config();
        k.offer(c);
        // The settings start from a depth of 100 and an interval of 4. store runs after these two
        // lines, so a case can replace them, as the first one does with 75.
        LauncherSettings stored{};
        stored.rewind_depth = 100;
        stored.rewind_interval = 4;
        k.store(stored);
        auto m = fresh();
        launcher_model_init(m.get(), &stored, &c, nullptr);
        EXPECT_TRUE(k.expect(m->settings)) << k.name;
    }
}

TEST(LauncherModelInitTest, DiscListsCountTheirLeadingEntriesWithAPath) {
    // Counting stops at the first entry without a path. The third has none, so the count is 2, and
    // d.cue after the gap is not reached.
    const LauncherDiscEntry discs[4] = {{1, "", "a.cue"}, {2, "", "b.cue"}, {3, "", ""}, {4, "", "d.cue"}};
    LauncherLaunchConfig c{};
    c.console_name = "PLAYSTATION";
    c.discs = discs;
    c.disc_count = 4;
    LauncherSettings stored{};
    // Index 9 is beyond the two usable discs and is brought down to the last one, index 1.
    stored.selected_disc = 9;
    auto m = fresh();
    launcher_model_init(m.get(), &stored, &c, nullptr);
    EXPECT_EQ(m->disc_count, 2);
    EXPECT_EQ(m->current_disc, 1);
    EXPECT_STREQ(m->profile->id, "psx");
}

// A known console name decides the profile. For an unknown name the features decide: one that
// points to discs gives psx, and without it the result is snes.
TEST(LauncherModelInitTest, ConsoleNamesSelectRowsAndUnknownNamesFollowTheFeatures) {
    struct Case {
        const char* name;
        bool disc_features;
        const char* id;
        int players;
    };
    // Case does not matter but spacing does: "game boy" is found, while "GameBoy" is unknown and
    // follows its features. As no case sets a player limit, the expected counts come from the
    // chosen profile.
    const Case cases[] = {
        {"game boy", false, "gb", 1}, {"GameBoy", false, "snes", 2},    {"GameBoy", true, "psx", 2},
        {"", false, "snes", 2},       {"nintendo 64", false, "n64", 2}, {"Super Nintendo", false, "snes", 2},
    };
    for (const Case& k : cases) {
        LauncherLaunchConfig c{};
        c.console_name = k.name;
        // A required BIOS is the one disc feature these cases use, and it is enough to move
        // "GameBoy" from snes to psx.
        c.bios_required = k.disc_features ? 1 : 0;
        auto m = fresh();
        launcher_model_init(m.get(), nullptr, &c, nullptr);
        EXPECT_STREQ(m->profile->id, k.id) << k.name;
        EXPECT_EQ(m->player_limit, k.players) << k.name;
    }
}

// Both images exist, so the first setup has a real choice to make. The second proposes a missing
// file and must go back to the remembered one instead of ending up without an image.
TEST(LauncherModelInitTest, TheProposedImageWinsOverTheRememberedOne) {
    ScratchDir dir;
    const std::string remembered = dir / "remembered.gba";
    const std::string proposed = dir / "proposed.gba";
    write_text(remembered, std::string(256, 'r'));
    write_text(proposed, std::string(512, 'p'));
    // The remembered path is read from rom.cfg in the folder of the settings file, and its line
    // end must not become part of the path. config.ini itself is not written, as only its location
    // matters here.
    write_text(dir / "rom.cfg", remembered + "\n");
    const std::string settings = dir / "config.ini";
    LauncherLaunchConfig c = gba_config();
    c.settings_file = settings.c_str();

    auto m = fresh();
    launcher_model_init(m.get(), nullptr, &c, proposed.c_str());
    EXPECT_STREQ(m->rom.path, proposed.c_str());
    launcher_model_init(m.get(), nullptr, &c, (dir / "missing.gba").c_str());
    EXPECT_STREQ(m->rom.path, remembered.c_str());
}

}  // namespace
}  // namespace corvantel
