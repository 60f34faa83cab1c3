/*
 * Checks how a game's TOML-like config file is turned into a SessionConfig. Most tests write a
 * text into a scratch folder, parse it and compare the result with a default config changed by
 * hand, so both the fields that are set and those left alone count. Others cover refused values
 * with their line numbers, path resolution, and the loader that reads region overlays after the
 * main file. The last test reads the same text with Python's tomllib and expects equal values,
 * which ties the accepted subset to real TOML.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "host/config/game_config.h"
#include "host/config/session_config.h"
#include "support/scratch_dir.h"

namespace {

using corvantel::load_game_config;
using corvantel::parse_game_config_file;
using corvantel::resolve_config_path;
using corvantel::SessionConfig;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// Holds the outputs of the latest parse next to the scratch folder. gtest builds a new fixture for
// each test, so files and config values do not leak from one test to the next.
class GameConfigTest : public ::testing::Test {
protected:
    // Parses `text` as dir/game.toml into `config`.
    bool parse(const std::string& text, std::string* region = nullptr) {
        // Replaces the file of the previous call. error and line are reset, but config is not:
        // values add up over several calls, and a test that wants the defaults has to assign a new
        // SessionConfig first.
        write_text(path(), text);
        error.clear();
        // No real line has this number, so a line left unset by the parser can be told from a
        // reported one.
        line = -1;
        return parse_game_config_file(path(), config, region, error, &line);
    }
    std::string path() const { return dir / "game.toml"; }
    // Overlays are looked up in a config folder beside the main file, so tests with overlays call
    // this before writing them.
    void mkdir_config() { std::filesystem::create_directories(dir / "config"); }

    ScratchDir dir;
    SessionConfig config;
    std::string error;
    int line = -1;
};

// One config text and the change it should make. The change is a function and not a field with a
// value because the fields differ in type and some cases set two of them or none.
struct KeyCase {
    const char* text;
    std::function<void(SessionConfig&, const std::string& dir)> expect;  // applied to the defaults
};

// Relative paths are joined to the file's folder and normalized, so "./a/../b.gba" becomes
// dir/b.gba; absolute ones stay as written, and an empty path is ignored. SHA-1 text is
// lowercased, and TBD, quoted or not, means empty. A crc32 is hexadecimal with or without 0x, so
// 1f is 31. Booleans accept true or 1, but not True. When a key is repeated, the last one wins. An
// empty function body means the config must equal the defaults.
TEST_F(GameConfigTest, EverySectionAndKeySetsItsField) {
    // Sizes and widths follow C prefixes: 0x8000 is 32768 and 0100 is octal for 64. A view_width
    // of 200 or "wide" is dropped without an error. widescreen counts the extra pixels on each
    // side, so the width is 240 + 2 * n: 24 gives 288. The largest accepted n is 1073741703,
    // giving 2147483646; one more would give 2147483648, which no longer fits a 32-bit int, and is
    // ignored.
    const std::vector<KeyCase> cases = {
        {"[game]\nshort_name = \"abc_usa\"", [](SessionConfig& c, auto&) { c.short_name = "abc_usa"; }},
        {"[game]\nshort_name = \"\"", [](SessionConfig& c, auto&) { c.short_name = ""; }},
        {"[game]\ndefault_region = \"USA\"", [](SessionConfig&, auto&) {}},
        {"[rom]\npath = \"roms/game.gba\"", [](SessionConfig& c, auto& d) { c.rom_path = d + "/roms/game.gba"; }},
        {"[rom]\npath = \"/abs/../x.gba\"", [](SessionConfig& c, auto&) { c.rom_path = "/abs/../x.gba"; }},
        {"[rom]\npath = \"\"", [](SessionConfig&, auto&) {}},
        {"[rom]\npath = \"./a/../b.gba\"", [](SessionConfig& c, auto& d) { c.rom_path = d + "/b.gba"; }},
        {"[rom]\nsha1 = \"F7C3BC1D808E04732ADF679965CCC34CA7AE3441\"",
         [](SessionConfig& c, auto&) { c.rom_sha1 = "f7c3bc1d808e04732adf679965ccc34ca7ae3441"; }},
        {"[rom]\nsha1 = TBD", [](SessionConfig& c, auto&) { c.rom_sha1 = ""; }},
        {"[rom]\nsha1 = \"TBD\"", [](SessionConfig& c, auto&) { c.rom_sha1 = ""; }},
        {"[rom]\ncrc32 = \"0xCBF43926\"", [](SessionConfig& c, auto&) { c.rom_crc32 = 0xCBF43926u; }},
        {"[rom]\ncrc32 = 1f", [](SessionConfig& c, auto&) { c.rom_crc32 = 31; }},
        {"[rom]\ncrc32 = \"nonsense\"", [](SessionConfig&, auto&) {}},
        {"[bios]\npath = \"gba_bios.bin\"", [](SessionConfig& c, auto& d) { c.bios_path = d + "/gba_bios.bin"; }},
        {"[bios]\nsha1 = \"ABC\"", [](SessionConfig& c, auto&) { c.bios_sha1 = "abc"; }},
        {"[bios]\nsha1 = \"\"", [](SessionConfig& c, auto&) { c.bios_sha1 = ""; }},
        {"[bios]\ncrc32 = \"81977335\"", [](SessionConfig& c, auto&) { c.bios_crc32 = 0x81977335u; }},
        {"[bios]\nhle = true", [](SessionConfig& c, auto&) { c.bios_hle = 1; }},
        {"[bios]\nhle = 1", [](SessionConfig& c, auto&) { c.bios_hle = 1; }},
        {"[bios]\nhle = True", [](SessionConfig&, auto&) {}},
        {"[bios]\nhle = true\nhle = false", [](SessionConfig&, auto&) {}},
        {"[bios]\nhle_keep_intro = true", [](SessionConfig& c, auto&) { c.bios_hle_keep_intro = 1; }},
        {"[bios]\nskip_intro = true", [](SessionConfig& c, auto&) { c.bios_skip_intro = 1; }},
        {"[bios]\nskip_intro = false", [](SessionConfig& c, auto&) { c.bios_skip_intro = 0; }},
        {"[bios]\nskip_intro = \"\"", [](SessionConfig& c, auto&) { c.bios_skip_intro = 0; }},
        {"[save]\npath = \"saves/a.sav\"", [](SessionConfig& c, auto& d) { c.save_path = d + "/saves/a.sav"; }},
        {"[save]\ntype = \"sram\"",
         [](SessionConfig& c, auto&) {
             // The type is stored as a number, and save_type_set records that the file named one.
             // An empty type, further down, sets neither.
             c.save_type = 1;
             c.save_type_set = 1;
         }},
        {"[save]\ntype = \"flash512\"",
         [](SessionConfig& c, auto&) {
             c.save_type = 2;
             c.save_type_set = 1;
         }},
        {"[save]\ntype = \"FLASH1M\"",
         [](SessionConfig& c, auto&) {
             // The name is matched without regard to case, here and for the bare EEPROM below.
             c.save_type = 3;
             c.save_type_set = 1;
         }},
        {"[save]\ntype = EEPROM",
         [](SessionConfig& c, auto&) {
             c.save_type = 4;
             c.save_type_set = 1;
         }},
        {"[save]\ntype = \"\"", [](SessionConfig&, auto&) {}},
        {"[save]\nsize = 0x8000 # bytes", [](SessionConfig& c, auto&) { c.save_size = 32768; }},
        {"[save]\nsize = 8192", [](SessionConfig& c, auto&) { c.save_size = 8192; }},
        {"[save]\nsize = 0100", [](SessionConfig& c, auto&) { c.save_size = 64; }},
        {"[save]\nsize = \"\"", [](SessionConfig&, auto&) {}},
        {"[video]\nscreen = \"gba-sp\"", [](SessionConfig& c, auto&) { c.screen = "gba-sp"; }},
        {"[video]\nscreen = \"lcd # warm\" # comment", [](SessionConfig& c, auto&) { c.screen = "lcd # warm"; }},
        {"[video]\nview_width = 288", [](SessionConfig& c, auto&) { c.view_width = 288; }},
        {"[video]\nview_width = 0x120", [](SessionConfig& c, auto&) { c.view_width = 288; }},
        {"[video]\nview_width = 200", [](SessionConfig&, auto&) {}},
        {"[video]\nview_width = wide", [](SessionConfig&, auto&) {}},
        {"[video]\nresize_view = true", [](SessionConfig& c, auto&) { c.resize_view = 1; }},
        {"[video]\nsharp_filter = 1", [](SessionConfig& c, auto&) { c.sharp_filter = 1; }},
        {"[video]\ninternal_resolution = 64", [](SessionConfig& c, auto&) { c.internal_resolution = 64; }},
        {"[video]\naffine_filter = true", [](SessionConfig& c, auto&) { c.affine_filter = 1; }},
        {"[video]\nwidescreen = 24", [](SessionConfig& c, auto&) { c.view_width = 288; }},
        {"[video]\nwidescreen = 0", [](SessionConfig& c, auto&) { c.view_width = 240; }},
        {"[video]\nwidescreen = -1", [](SessionConfig&, auto&) {}},
        {"[video]\nwidescreen = 1073741704", [](SessionConfig&, auto&) {}},
        {"[video]\nwidescreen = 1073741703", [](SessionConfig& c, auto&) { c.view_width = 2147483646; }},
        {"[audio]\nshadow = true", [](SessionConfig& c, auto&) { c.audio_shadow = 1; }},
        // No key here reaches a command-line-only field.
        {"[video]\ninternal_resolution_set = 1\n[game]\nquiet = true\n[rom]\nframes = 3", [](SessionConfig&, auto&) {}},
    };
    for (const KeyCase& t : cases) {
        // Needed on each round because parse adds to the config it finds.
        config = SessionConfig{};
        ASSERT_TRUE(parse(t.text)) << t.text << ": " << error;
        SessionConfig expected;
        t.expect(expected, dir.str());
        // Whole configs are compared, so a key that also changes some other field fails its row.
        EXPECT_TRUE(config == expected) << t.text << "\n rom_path=" << config.rom_path;
    }
}

// Section and key names are case-sensitive, and blanks inside the brackets are dropped.
// [video.extra] and [[video]] are not the video section, so their keys are skipped like those of
// an unknown one. A line without '=' is skipped as well, while "screen =" sets an empty value. The
// split is at the first '=', which leaves "a = b" as the value of the third-to-last kind of
// assignment shown, screen = a = b.
TEST_F(GameConfigTest, CommentsQuotesAndOddLinesFollowTheSubset) {
    // One pair of outer double quotes is removed if the value has at least two characters: three
    // quotes leave one, and a lone quote stays. Single quotes and backslashes are plain text. A
    // '#' starts a comment only outside quotes. In "a"b"#c" three quotes come before it, so the
    // scan is inside a quoted part and '#' stays in the value; in "a" "b" # c there are four, so
    // the comment is cut off.
    const std::vector<KeyCase> cases = {
        {"# only a comment\n\n   \n\t# another\n", [](SessionConfig&, auto&) {}},
        {"", [](SessionConfig&, auto&) {}},
        // Before the first header the section is empty: the key is skipped.
        {"screen = \"x\"\n[video]", [](SessionConfig&, auto&) {}},
        {"[ video ]\nscreen = x", [](SessionConfig& c, auto&) { c.screen = "x"; }},
        {"[Video]\nscreen = x", [](SessionConfig&, auto&) {}},
        {"[video]\nScreen = x", [](SessionConfig&, auto&) {}},
        {"[video.extra]\nscreen = x", [](SessionConfig&, auto&) {}},
        {"[[video]]\nscreen = x", [](SessionConfig&, auto&) {}},
        {"[video]\nscreen x", [](SessionConfig&, auto&) {}},
        {"[video]\nscreen = \"a\"\nscreen =", [](SessionConfig& c, auto&) { c.screen = ""; }},
        {"[video]\nscreen = a = b", [](SessionConfig& c, auto&) { c.screen = "a = b"; }},
        {"[video]\nscreen = 'single'", [](SessionConfig& c, auto&) { c.screen = "'single'"; }},
        {"[video]\nscreen = \"esc\\\"aped\"", [](SessionConfig& c, auto&) { c.screen = "esc\\\"aped"; }},
        {"[video]\nscreen = \"\"\"", [](SessionConfig& c, auto&) { c.screen = "\""; }},
        {"[video]\nscreen = \"", [](SessionConfig& c, auto&) { c.screen = "\""; }},
        // Every quote toggles, so the '#' after a third quote starts a comment.
        {"[video]\nscreen = \"a\"b\"#c\"", [](SessionConfig& c, auto&) { c.screen = "a\"b\"#c"; }},
        {"[video]\nscreen = \"a\" \"b\" # c", [](SessionConfig& c, auto&) { c.screen = "a\" \"b"; }},
        {"[video]\nscreen = x#y", [](SessionConfig& c, auto&) { c.screen = "x"; }},
        {"[video]\r\nscreen = \"crlf\"\r\nview_width = 288\r\n",
         [](SessionConfig& c, auto&) {
             // The carriage return has to go before the quotes are examined, or the value would
             // not end in a quote and would keep both.
             c.screen = "crlf";
             c.view_width = 288;
         }},
        {"[video]\nscreen = TBD", [](SessionConfig& c, auto&) { c.screen = ""; }},
        {"[video]\nscreen = TBDX", [](SessionConfig& c, auto&) { c.screen = "TBDX"; }},
        {"[video]\nscreen = [\"a\", \"b\"]", [](SessionConfig& c, auto&) { c.screen = "[\"a\", \"b\"]"; }},
        {"[unknown]\nscreen = x\n[video]\nnope = 1", [](SessionConfig&, auto&) {}},
        {"[video]\nscreen = last-line-without-newline",
         [](SessionConfig& c, auto&) { c.screen = "last-line-without-newline"; }},
    };
    for (const KeyCase& t : cases) {
        // The rows expect changes from the defaults, not from the row before.
        config = SessionConfig{};
        ASSERT_TRUE(parse(t.text)) << t.text << ": " << error;
        SessionConfig expected;
        t.expect(expected, dir.str());
        EXPECT_TRUE(config == expected) << t.text << "\n screen=" << config.screen;
    }
}

// A text the parser must refuse. The line counts from 1 and includes comments, blank lines and
// headers.
struct BadCase {
    const char* text;
    std::string message;  // "@" stands for the file's path
    int line;
};

// Save type, save size and internal resolution are strict: a bad value ends the read, whereas a
// bad crc32 or view_width is passed over.
TEST_F(GameConfigTest, RefusedValuesEndTheReadWithTheirMessageAndLine) {
    // Blanks inside quotes belong to the value, so "sram " is not a known type. A size must be a
    // whole number without trailing text or a minus sign, even behind a blank in quotes, and must
    // fit in 64 bits: 0x10000000000000000 is 2 to the 64th, one too many. An empty
    // internal_resolution is refused, unlike an empty save type or size.
    const std::vector<BadCase> cases = {
        {"[save]\ntype = \"flash\"", "invalid [save].type value \"flash\" in @ (expected sram|eeprom|flash512|flash1m)",
         2},
        {"# c\n[save]\n\ntype = \"sram \"  # trailing blank inside quotes",
         "invalid [save].type value \"sram \" in @ (expected sram|eeprom|flash512|flash1m)", 4},
        {"[save]\nsize = big", "invalid [save].size value in @", 2},
        {"[save]\nsize = 12kb", "invalid [save].size value in @", 2},
        {"[save]\nsize = -1", "invalid [save].size value in @", 2},
        {"[save]\nsize = \" -32768\"", "invalid [save].size value in @", 2},
        {"[save]\nsize = 99999999999999999999", "invalid [save].size value in @", 2},
        {"[save]\nsize = 0x10000000000000000", "invalid [save].size value in @", 2},
        {"[video]\ninternal_resolution = 0", "video.internal_resolution must be from 1 through 64", 2},
        {"[video]\ninternal_resolution = 65", "video.internal_resolution must be from 1 through 64", 2},
        {"[video]\ninternal_resolution = x", "video.internal_resolution must be from 1 through 64", 2},
        {"[video]\ninternal_resolution = \"\"", "video.internal_resolution must be from 1 through 64", 2},
    };
    for (const BadCase& t : cases) {
        config = SessionConfig{};
        EXPECT_FALSE(parse(t.text)) << t.text;
        std::string expected = t.message;
        // The resolution messages contain no '@' and are compared as they stand; the others
        // contain exactly one.
        if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, path());
        EXPECT_EQ(error, expected);
        EXPECT_EQ(line, t.line) << t.text;
    }
}

// Values are stored as lines are read, and a refusal does not roll them back. A caller that gets
// false therefore holds a partly filled config.
TEST_F(GameConfigTest, ValuesBeforeARefusedLineStayAndLaterOnesAreNotRead) {
    EXPECT_FALSE(parse("[video]\nscreen = a\n[save]\ntype = bogus\n[video]\nview_width = 300\n"));
    EXPECT_EQ(config.screen, "a");
    // The 300 comes after the refused line, so the default of 240 is still there.
    EXPECT_EQ(config.view_width, 240);
    EXPECT_EQ(line, 4);
}

TEST_F(GameConfigTest, MissingFileCannotBeOpened) {
    const std::string missing = dir / "none.toml";
    std::string err;
    // Starts at -1 so that the 0 expected below must have been written by the parser; 0 stands for
    // a failure that belongs to no line.
    int ln = -1;
    EXPECT_FALSE(parse_game_config_file(missing, config, nullptr, err, &ln));
    EXPECT_EQ(err, "could not open config " + missing + ": " + std::strerror(ENOENT));
    EXPECT_EQ(ln, 0);
}

// A sparse file far over the limit is refused by its size, unread.
TEST_F(GameConfigTest, OversizedFileIsRefusedWithItsSize) {
    const std::string big = dir / "big.toml";
    { std::ofstream(big).put('\n'); }
    // Sets the length to 2 to the 30th, 1073741824 bytes, the figure the message must repeat. The
    // limit in it, 16777216, is 16 MiB.
    std::filesystem::resize_file(big, std::uintmax_t{1} << 30);
    std::string err;
    int ln = -1;
    EXPECT_FALSE(parse_game_config_file(big, config, nullptr, err, &ln));
    EXPECT_EQ(err, "could not open config " + big + ": file too large (1073741824 bytes, at most 16777216)");
}

// The region is handed out through its own pointer and is not stored in the config. A null pointer
// is accepted, and the key is then read without effect.
TEST_F(GameConfigTest, RegionIsReportedOnlyWhenAsked) {
    std::string region;
    ASSERT_TRUE(parse("[game]\ndefault_region = \"EUR\"\n", &region));
    EXPECT_EQ(region, "EUR");
    ASSERT_TRUE(parse("[game]\ndefault_region = \"EUR\"\n", nullptr));
    EXPECT_TRUE(config == SessionConfig{});
}

// Resolution works on the text of the path alone; none of these folders has to exist. Only
// relative values are normalized: "../y/./b.bin" under /games/x becomes /games/y/b.bin, while the
// absolute path keeps its "./".
TEST(ResolveConfigPathTest, JoinsRelativeValuesAndKeepsAbsoluteOnes) {
    EXPECT_EQ(resolve_config_path("/games/x", "roms/game.gba"), "/games/x/roms/game.gba");
    EXPECT_EQ(resolve_config_path("/games/x", "../y/./b.bin"), "/games/y/b.bin");
    EXPECT_EQ(resolve_config_path("/games/x/config", "../saves/a.sav"), "/games/x/saves/a.sav");
    EXPECT_EQ(resolve_config_path("/games/x", "/abs/./path.gba"), "/abs/./path.gba");
    // Shell syntax is only text in a file name.
    EXPECT_EQ(resolve_config_path("/games/x", "$(touch y);`z`.gba"), "/games/x/$(touch y);`z`.gba");
}

// ---- load_game_config: the main file and its region overlays ----

TEST_F(GameConfigTest, LoadWithoutAFileIsAllowedOnlyForTheDefaultName) {
    // The working directory belongs to the whole process, so it is put back at the end. The checks
    // in between use EXPECT because an ASSERT would return early and leave later tests in the
    // scratch folder.
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.str());
    std::string err;
    config.config_path = "game.toml";
    EXPECT_TRUE(load_game_config(config, err));
    // An empty name is treated like the default one: no file is needed. Any explicitly different
    // name, such as mine.toml below, must exist.
    config.config_path = "";
    EXPECT_TRUE(load_game_config(config, err));
    config.config_path = "mine.toml";
    EXPECT_FALSE(load_game_config(config, err));
    EXPECT_EQ(err, "config file does not exist: mine.toml");
    std::filesystem::current_path(old);
}

// Paths in the file are relative to games/x, where the file lies, and not to the working
// directory.
TEST_F(GameConfigTest, RelativeMainFileResolvesPathsAgainstItsOwnFolder) {
    std::filesystem::create_directories(dir / "games/x");
    write_text(dir / "games/x/game.toml", "[rom]\npath = \"roms/game.gba\"\n");
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir.str());
    config.config_path = "games/./x/game.toml";
    std::string err;
    EXPECT_TRUE(load_game_config(config, err)) << err;
    // Restored before the comparison; rom_path must already be a full path with the "./" removed,
    // so it no longer depends on the working directory.
    std::filesystem::current_path(old);
    EXPECT_EQ(config.rom_path, dir / "games/x/roms/game.gba");
}

// Three overlays are read after the main file, the later ones winning: region, short name with
// region, and the short name without its underscore with region. For abc_usa and USA these are
// USA.toml, abc_usa_USA.toml and abcusa_USA.toml.
TEST_F(GameConfigTest, OverlaysAreReadInOrderAfterTheMainFile) {
    mkdir_config();
    write_text(path(),
               "[game]\nshort_name = \"abc_usa\"\ndefault_region = \"USA\"\n"
               "[video]\nscreen = \"main\"\n[save]\npath = \"main.sav\"\n");
    // Each overlay records itself in screen; the ones before it leave traces elsewhere.
    write_text(dir / "config/USA.toml", "[video]\nscreen = \"region\"\nview_width = 288\n[save]\npath = \"r.sav\"\n");
    write_text(dir / "config/abc_usa_USA.toml", "[video]\nscreen = \"short\"\n[bios]\nhle = true\n");
    // Names another region on purpose: the region is taken from the main file only, so this must
    // not lead to EUR.toml.
    write_text(dir / "config/abcusa_USA.toml", "[video]\nscreen = \"squeezed\"\n[game]\ndefault_region = \"EUR\"\n");
    // If the region of an overlay were followed, this file would leave "chained" in screen.
    write_text(dir / "config/EUR.toml", "[video]\nscreen = \"chained\"\n");
    config.config_path = path();
    std::string err;
    ASSERT_TRUE(load_game_config(config, err)) << err;
    // Set by all the files, so it shows which one came last. The width of 288 and the hle flag
    // show that the first and second overlay were read too.
    EXPECT_EQ(config.screen, "squeezed");
    EXPECT_EQ(config.view_width, 288);
    EXPECT_EQ(config.bios_hle, 1);
    EXPECT_EQ(config.save_path, dir / "config/r.sav");  // relative to the overlay's folder
}

// short_name may be set before the load. It then serves in the overlay names unless the main file
// gives its own.
TEST_F(GameConfigTest, OverlayNamesFollowTheRunOptionsTitleWhenTheFileHasNoShortName) {
    mkdir_config();
    write_text(path(), "[game]\ndefault_region = \"JPN\"\n");
    write_text(dir / "config/Orrivane_JPN.toml", "[video]\nscreen = \"title\"\n");
    config.short_name = "Orrivane";  // from the run options
    config.config_path = path();
    std::string err;
    ASSERT_TRUE(load_game_config(config, err)) << err;
    EXPECT_EQ(config.screen, "title");

    // A [game] short_name replaces the title in the overlay names.
    write_text(path(), "[game]\nshort_name = \"zz\"\ndefault_region = \"JPN\"\n");
    // Starts over so that "title" from the first load cannot hide the result of the second.
    config = SessionConfig{};
    config.short_name = "Orrivane";
    config.config_path = path();
    ASSERT_TRUE(load_game_config(config, err)) << err;
    // The overlay names are now built from zz, and no such file exists. A missing overlay is
    // skipped, and the load still succeeds.
    EXPECT_EQ(config.screen, "");
}

TEST_F(GameConfigTest, NoRegionMeansNoOverlays) {
    mkdir_config();
    write_text(path(), "[game]\nshort_name = \"abc\"\n");
    // This name and the next are what an empty region would produce if it were put into the
    // overlay names.
    write_text(dir / "config/.toml", "[video]\nscreen = \"x\"\n");
    write_text(dir / "config/abc_.toml", "[video]\nscreen = \"y\"\n");
    config.config_path = path();
    std::string err;
    ASSERT_TRUE(load_game_config(config, err)) << err;
    EXPECT_EQ(config.screen, "");
}

// A refused value in an overlay fails the whole load, with the same message as in a main file.
TEST_F(GameConfigTest, FailingOverlayEndsTheLoadWithItsMessage) {
    mkdir_config();
    write_text(path(), "[game]\ndefault_region = \"USA\"\n[video]\nscreen = \"main\"\n");
    write_text(dir / "config/USA.toml", "[video]\nscreen = \"overlay\"\n\ninternal_resolution = 99\n");
    config.config_path = path();
    std::string err;
    int ln = 0;
    EXPECT_FALSE(load_game_config(config, err, &ln));
    EXPECT_EQ(err, "video.internal_resolution must be from 1 through 64");
    // Counted in the overlay, where the blank third line counts too.
    EXPECT_EQ(ln, 4);
    // The overlay's screen was stored before its refused line and has already replaced "main".
    EXPECT_EQ(config.screen, "overlay");
}

// Joined as text, the region would give config/../elsewhere/x.toml, a file that does exist here.
// The load must succeed without reading it, so screen stays empty.
TEST_F(GameConfigTest, RegionThatIsAPathReadsNothingOutsideTheConfigFolder) {
    mkdir_config();
    std::filesystem::create_directories(dir / "elsewhere");
    write_text(dir / "elsewhere/x.toml", "[video]\nscreen = \"escaped\"\n");
    write_text(path(), "[game]\ndefault_region = \"../elsewhere/x\"\n");
    config.config_path = path();
    std::string err;
    ASSERT_TRUE(load_game_config(config, err)) << err;
    EXPECT_EQ(config.screen, "");
}

// ---- The same files read by Python's tomllib ----

// section.key -> (type name, value) as tomllib sees the file.
std::map<std::string, std::pair<std::string, std::string>> read_with_tomllib(const std::string& file) {
    // Prints one row per key: section.key, type name and value, separated by tabs. A crc32 is a
    // quoted hexadecimal string in the file, so the script converts it to an integer, which prints
    // in decimal like the config's number.
    const std::string script =
        "import sys, tomllib\n"
        "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
        "for s, t in d.items():\n"
        "    for k, v in t.items():\n"
        "        if k == 'crc32': v = int(v, 16)\n"
        "        print(f'{s}.{k}\\t{type(v).__name__}\\t{v}')\n";
    // The shell sees the script in double quotes, so the script itself may use only single quotes.
    // The file path is in single quotes and must not contain one.
    const std::string command = "python3 -c \"" + script + "\" '" + file + "'";
    std::map<std::string, std::pair<std::string, std::string>> out;
    FILE* pipe = ::popen(command.c_str(), "r");
    // With no pipe, or a Python without tomllib, the map stays empty; the caller's check on the
    // number of keys turns that into a failure.
    if (pipe == nullptr) return out;
    char buffer[512];
    // Each read is taken as one row, so a row has to fit in the buffer.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string row(buffer);
        if (!row.empty() && row.back() == '\n') row.pop_back();
        // The key ends at the first tab and the type at the second; whatever follows is the value,
        // blanks included.
        const auto a = row.find('\t');
        const auto b = row.find('\t', a + 1);
        out[row.substr(0, a)] = {row.substr(a + 1, b - a - 1), row.substr(b + 1)};
    }
    ::pclose(pipe);
    return out;
}

std::string lower(std::string s) {
    // The cast to unsigned char matters because tolower is undefined for negative values other
    // than EOF.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Both readers get the same file, and the rows from tomllib decide what is compared. The texts
// must therefore be valid TOML: no bare TBD, no repeated keys, and crc32 in quotes.
TEST_F(GameConfigTest, SharedSubsetAgreesWithTomllib) {
    // The first text covers each section, with a '#' inside quotes. The second mixes CRLF and LF
    // line ends, has blanks inside a header, and sets the width through widescreen.
    const char* files[] = {
        "# Orrivane session defaults\n"
        "[game]\nshort_name = \"abc_usa\"   # trailing comment\n\n"
        "[rom]\npath = \"roms/game.gba\"\nsha1 = \"F7C3BC1D808E04732ADF679965CCC34CA7AE3441\"\ncrc32 = \"0xCBF43926\"\n"
        "[bios]\npath = \"bios/gba_bios.bin\"\nsha1 = \"300C20DF6731A33952DED8C436F7F186D25D3492\"\n"
        "crc32 = \"81977335\"\nhle = true\nhle_keep_intro = false\nskip_intro = true\n"
        "[save]\npath = \"saves/x.sav\"\ntype = \"flash1m\"\nsize = 0x20000\n"
        "[video]\nscreen = \"gba # sp\"\nview_width = 288\nresize_view = false\nsharp_filter = true\n"
        "internal_resolution = 2\naffine_filter = true\n"
        "[audio]\nshadow = true\n",

        "[ video ]\r\nwidescreen = 72\r\ninternal_resolution = 4\r\n"
        "[save]\ntype = \"EEPROM\"\nsize = 8192\n[bios]\nskip_intro = false\nhle = false\n"
        "[rom]\nsha1 = \"a9993e364706816aba3e25717850c26c9cd0d89d\" # lower already\ncrc32 = \"1f\"\n",
    };
    using Getter = std::function<std::string(const SessionConfig&)>;
    // Tells how a value printed by Python is brought into the config's form before the comparison.
    enum Kind { Text, Lower, Path, Bool, Int, SaveType };
    // Maps each key to its kind and to a getter that returns the config's value as text. A key
    // added to the texts above needs an entry here, or the lookup fails the test. The widescreen
    // getter reverses the width formula: 72 is stored as 240 + 144 = 384, and (384 - 240) / 2 is
    // 72 again.
    const std::map<std::string, std::pair<Kind, Getter>> fields = {
        {"game.short_name", {Text, [](auto& c) { return c.short_name; }}},
        {"rom.path", {Path, [](auto& c) { return c.rom_path; }}},
        {"rom.sha1", {Lower, [](auto& c) { return c.rom_sha1; }}},
        {"rom.crc32", {Int, [](auto& c) { return std::to_string(c.rom_crc32); }}},
        {"bios.path", {Path, [](auto& c) { return c.bios_path; }}},
        {"bios.sha1", {Lower, [](auto& c) { return c.bios_sha1; }}},
        {"bios.crc32", {Int, [](auto& c) { return std::to_string(c.bios_crc32); }}},
        {"bios.hle", {Bool, [](auto& c) { return std::to_string(c.bios_hle); }}},
        {"bios.hle_keep_intro", {Bool, [](auto& c) { return std::to_string(c.bios_hle_keep_intro); }}},
        {"bios.skip_intro", {Bool, [](auto& c) { return std::to_string(c.bios_skip_intro); }}},
        {"save.path", {Path, [](auto& c) { return c.save_path; }}},
        {"save.type", {SaveType, [](auto& c) { return std::to_string(c.save_type); }}},
        {"save.size", {Int, [](auto& c) { return std::to_string(c.save_size); }}},
        {"video.screen", {Text, [](auto& c) { return c.screen; }}},
        {"video.view_width", {Int, [](auto& c) { return std::to_string(c.view_width); }}},
        {"video.widescreen", {Int, [](auto& c) { return std::to_string((c.view_width - 240) / 2); }}},
        {"video.resize_view", {Bool, [](auto& c) { return std::to_string(c.resize_view); }}},
        {"video.sharp_filter", {Bool, [](auto& c) { return std::to_string(c.sharp_filter); }}},
        {"video.internal_resolution", {Int, [](auto& c) { return std::to_string(c.internal_resolution); }}},
        {"video.affine_filter", {Bool, [](auto& c) { return std::to_string(c.affine_filter); }}},
        {"audio.shadow", {Bool, [](auto& c) { return std::to_string(c.audio_shadow); }}},
    };
    // The same numbers that the save type cases of the first table expect.
    const std::map<std::string, std::string> save_types = {
        {"sram", "1"}, {"flash512", "2"}, {"flash1m", "3"}, {"eeprom", "4"}};

    for (const char* text : files) {
        config = SessionConfig{};
        ASSERT_TRUE(parse(text)) << error;
        const auto reference = read_with_tomllib(path());
        // The second text has exactly eight keys, so losing even one of its rows is noticed.
        ASSERT_GE(reference.size(), 8u) << "tomllib read nothing from:\n" << text;
        for (const auto& [key, typed] : reference) {
            const auto& [type, value] = typed;
            auto field = fields.find(key);
            ASSERT_NE(field, fields.end()) << key;
            const auto& [kind, get] = field->second;
            std::string expected;
            // Python prints booleans as True and False, the config as 1 and 0. Integers need no
            // change: 0x20000 arrives as 131072 from both sides. Paths are joined to the scratch
            // folder, as the parser does.
            switch (kind) {
                case Text: expected = value; break;
                case Lower: expected = lower(value); break;
                case Path: expected = dir / value; break;
                case Bool: expected = value == "True" ? "1" : "0"; break;
                case Int: expected = value; break;
                case SaveType: expected = save_types.at(lower(value)); break;
            }
            // The type check makes sure the text holds a real TOML boolean or integer and not a
            // quoted one that happens to print alike.
            if (kind == Bool) {
                EXPECT_EQ(type, "bool") << key;
            } else if (kind == Int) {
                EXPECT_EQ(type, "int") << key;
            }
            EXPECT_EQ(get(config), expected) << key << " (tomllib: " << type << " " << value << ")";
        }
    }
}

}  // namespace
