/*
 * Pins down what each command line does to the session configuration and the exact text of each
 * refusal. Most tests are tables: a row's arguments are turned into an argv, run through the
 * parser or the pre-scan, and the resulting record or message is compared with the row. The
 * pre-scan only picks the TOML path and reports no errors; the full parser sets the other fields,
 * leaves that path alone and stops at the first bad argument. Both must agree on which options
 * take the next argument as their value, so the table of those options and the cursor that fetches
 * values are tested on their own as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "argv_fixture.h"
#include "host/config/command_line.h"
#include "host/config/session_config.h"

namespace {

using corvantel::CommandLineCursor;
using corvantel::kCliValueFlags;
using corvantel::parse_command_line;
using corvantel::prescan_config_path;
using corvantel::SessionConfig;

using host_test::Argv;

// One accepted command line, without the program name. `expect` edits a default record into the
// wanted one, so a row states only the fields that should change, and an empty function means that
// nothing may.
struct Accepted {
    std::vector<std::string> args;
    std::function<void(SessionConfig&)> expect;  // applied to the defaults
};

// The whole record is compared, so a stray side effect also fails.
TEST(CommandLineTest, EveryOptionSetsExactlyItsFields) {
    // Rows with a repeated or opposite option show that the last one wins. The ROM checksum is
    // read as hexadecimal with or without "0x", so "1f" and "0x1F" both give 1 * 16 + 15 = 31.
    // Text that is not hexadecimal, or has nine digits and so exceeds 32 bits, is not refused but
    // gives 0. SHA-1 text is stored in lower case.
    const std::vector<Accepted> cases = {
        {{}, [](SessionConfig&) {}},
        {{"--config", "x.toml"}, [](SessionConfig&) {}},
        {{"--bios", "b.bin"}, [](SessionConfig& c) { c.bios_path = "b.bin"; }},
        {{"--rom", "r.gba"}, [](SessionConfig& c) { c.rom_path = "r.gba"; }},
        {{"--rom", "--quiet"}, [](SessionConfig& c) { c.rom_path = "--quiet"; }},
        {{"--bios-sha1", "ABCdef12"}, [](SessionConfig& c) { c.bios_sha1 = "abcdef12"; }},
        {{"--rom-sha1", "F7C3BC1D"}, [](SessionConfig& c) { c.rom_sha1 = "f7c3bc1d"; }},
        {{"--rom-sha1", ""}, [](SessionConfig& c) { c.rom_sha1 = ""; }},
        {{"--rom-crc32", "0x1F"}, [](SessionConfig& c) { c.rom_crc32 = 31; }},
        {{"--rom-crc32", "1f"}, [](SessionConfig& c) { c.rom_crc32 = 31; }},
        {{"--rom-crc32", "CBF43926"}, [](SessionConfig& c) { c.rom_crc32 = 0xCBF43926u; }},
        {{"--rom-crc32", "xyz"}, [](SessionConfig& c) { c.rom_crc32 = 0; }},
        {{"--rom-crc32", "123456789"}, [](SessionConfig& c) { c.rom_crc32 = 0; }},
        {{"--steps", "0x20"},
         [](SessionConfig& c) {
             // The base follows the prefix: 0x20 is 2 * 16 = 32. The companion `_set` field
             // records that the option was given, whatever its value.
             c.steps = 32;
             c.steps_set = 1;
         }},
        {{"--steps", "010"},
         [](SessionConfig& c) {
             // A leading zero means octal, so "010" is 8 and not 10.
             c.steps = 8;
             c.steps_set = 1;
         }},
        {{"--steps", "-5"},
         [](SessionConfig& c) {
             // Negative counts are accepted by the parser, and the minus sign does not make the
             // value an option.
             c.steps = -5;
             c.steps_set = 1;
         }},
        {{"--steps", "99999999999"},
         [](SessionConfig& c) {
             // A number too large for the field is held at the 32-bit maximum instead of being
             // refused or wrapping round.
             c.steps = 2147483647;
             c.steps_set = 1;
         }},
        {{"--frames", "600"},
         [](SessionConfig& c) {
             c.frames = 600;
             c.frames_set = 1;
         }},
        {{"--frames", " 7"},
         [](SessionConfig& c) {
             // Leading space is skipped, while trailing space, as in "12 ", is refused in the
             // table further down.
             c.frames = 7;
             c.frames_set = 1;
         }},
        {{"--scale", "1"}, [](SessionConfig& c) { c.scale = 1; }},
        {{"--scale", "8"}, [](SessionConfig& c) { c.scale = 8; }},
        {{"--tcp", "5555"},
         [](SessionConfig& c) {
             c.tcp_port = 5555;
             // Asking for the TCP port also turns quiet on, without a --quiet argument.
             c.quiet = 1;
             c.tcp_set = 1;
         }},
        {{"--tcp", "0"},
         [](SessionConfig& c) {
             c.tcp_port = 0;
             c.quiet = 1;
             // Port 0 is a valid request for any free port, so tcp_set is what tells it from an
             // option that was not given.
             c.tcp_set = 1;
         }},
        {{"--tcp-observe", "1"}, [](SessionConfig& c) { c.tcp_observe_port = 1; }},
        {{"--tcp-observe", "65535"}, [](SessionConfig& c) { c.tcp_observe_port = 65535; }},
        {{"--dump-bmp", "a.bmp"}, [](SessionConfig& c) { c.dump_bmp_path = "a.bmp"; }},
        {{"--dump-png", "a.png"}, [](SessionConfig& c) { c.dump_png_path = "a.png"; }},
        {{"--load-state", "in.state"}, [](SessionConfig& c) { c.load_state_path = "in.state"; }},
        {{"--dump-state", "out.state"}, [](SessionConfig& c) { c.dump_state_path = "out.state"; }},
        {{"--view-width", "240"}, [](SessionConfig& c) { c.view_width = 240; }},
        {{"--view-width", "288"}, [](SessionConfig& c) { c.view_width = 288; }},
        {{"--widescreen", "24"}, [](SessionConfig& c) { c.view_width = 288; }},
        {{"--widescreen", "0"}, [](SessionConfig& c) { c.view_width = 240; }},
        {{"--widescreen", "1073741703"}, [](SessionConfig& c) { c.view_width = 2147483646; }},
        {{"--view-width", "480", "--widescreen", "24"}, [](SessionConfig& c) { c.view_width = 288; }},
        {{"--widescreen", "24", "--view-width", "480"}, [](SessionConfig& c) { c.view_width = 480; }},
        {{"--resize-view"},
         [](SessionConfig& c) {
             c.resize_view = 1;
             c.resize_view_set = 1;
         }},
        {{"--resize-view", "--no-resize-view"},
         [](SessionConfig& c) {
             c.resize_view = 0;
             // The later option switches the value back to 0 but still counts as an explicit
             // choice, so the `_set` field stays at 1.
             c.resize_view_set = 1;
         }},
        {{"--touch-emulation"}, [](SessionConfig& c) { c.touch_emulation = 1; }},
        {{"--view-density"}, [](SessionConfig& c) { c.view_density = 1; }},
        {{"--save", "a.sav"}, [](SessionConfig& c) { c.save_path = "a.sav"; }},
        {{"--save-path", "b.sav"}, [](SessionConfig& c) { c.save_path = "b.sav"; }},
        {{"--save", "a.sav", "--save-path", "b.sav"}, [](SessionConfig& c) { c.save_path = "b.sav"; }},
        {{"--replay-diagnostic", "r.rpl"}, [](SessionConfig& c) { c.replay_diagnostic_path = "r.rpl"; }},
        {{"--state-dir", "states"}, [](SessionConfig& c) { c.state_dir = "states"; }},
        {{"--screen", "backlit"}, [](SessionConfig& c) { c.screen = "backlit"; }},
        {{"--screen", "raw"}, [](SessionConfig& c) { c.screen = "raw"; }},
        {{"--fullscreen"}, [](SessionConfig& c) { c.fullscreen = 1; }},
        {{"--fullscreen=2"}, [](SessionConfig& c) { c.fullscreen = 2; }},
        {{"--fullscreen=0x2"}, [](SessionConfig& c) { c.fullscreen = 2; }},
        {{"--fullscreen", "--fullscreen=0"}, [](SessionConfig& c) { c.fullscreen = 0; }},
        {{"--volume", "100"}, [](SessionConfig& c) { c.volume = 100; }},
        {{"--volume", "0"}, [](SessionConfig& c) { c.volume = 0; }},
        {{"--linear-filter", "1"}, [](SessionConfig& c) { c.linear_filter = 1; }},
        {{"--sharp-filter", "1"}, [](SessionConfig& c) { c.sharp_filter = 1; }},
        {{"--sharp-filter", "1", "--sharp-filter", "0"}, [](SessionConfig& c) { c.sharp_filter = 0; }},
        {{"--affine-filter", "1"}, [](SessionConfig& c) { c.affine_filter = 1; }},
        {{"--internal-resolution", "1"}, [](SessionConfig& c) { c.internal_resolution_set = 1; }},
        {{"--internal-resolution", "64"},
         [](SessionConfig& c) {
             // The row above, with value 1, changes only the `_set` field, because 1 is already
             // the default.
             c.internal_resolution = 64;
             c.internal_resolution_set = 1;
         }},
        {{"--gyro-sensitivity", "0.25"}, [](SessionConfig& c) { c.gyro_sensitivity = 0.25f; }},
        {{"--gyro-sensitivity", "4"}, [](SessionConfig& c) { c.gyro_sensitivity = 4.0f; }},
        {{"--gyro-sensitivity", " 1.5"}, [](SessionConfig& c) { c.gyro_sensitivity = 1.5f; }},
        {{"--quiet"}, [](SessionConfig& c) { c.quiet = 1; }},
        {{"--bios-hle"}, [](SessionConfig& c) { c.bios_hle = 1; }},
        {{"--bios-hle", "--no-bios-hle"}, [](SessionConfig& c) { c.bios_hle = 0; }},
        {{"--no-bios-hle", "--bios-hle"}, [](SessionConfig& c) { c.bios_hle = 1; }},
        {{"--bios-hle-keep-intro"}, [](SessionConfig& c) { c.bios_hle_keep_intro = 1; }},
        {{"--bios-skip-intro"}, [](SessionConfig& c) { c.bios_skip_intro = 1; }},
        {{"--bios-skip-intro", "--no-bios-skip-intro"}, [](SessionConfig& c) { c.bios_skip_intro = 0; }},
        {{"--uncapped"}, [](SessionConfig& c) { c.uncapped = 1; }},
        {{"--window"},
         [](SessionConfig& c) {
             c.window = 1;
             c.window_set = 1;
             // A window turns quiet on too, as --tcp does.
             c.quiet = 1;
         }},
        {{"--no-window"},
         [](SessionConfig& c) {
             // On its own this option leaves quiet alone.
             c.window = 0;
             c.window_set = 1;
         }},
        {{"--window", "--no-window"},
         [](SessionConfig& c) {
             c.window = 0;
             c.window_set = 1;
             // --no-window takes back the window but not the quiet that --window switched on, so
             // the order of the two leaves a trace.
             c.quiet = 1;
         }},
        {{"--help"}, [](SessionConfig&) {}},
        {{"-h"}, [](SessionConfig&) {}},
        // Bare paths are the pre-scan's business; the parser leaves them alone.
        {{"game.toml"}, [](SessionConfig&) {}},
        {{"--frames", "-1", "other.toml"},
         [](SessionConfig& c) {
             // "-1" is consumed as the value of --frames. The path after it is a bare word, which
             // the parser passes over without storing.
             c.frames = -1;
             c.frames_set = 1;
         }},
        // A value may look like an option.
        {{"--bios", "-x"}, [](SessionConfig& c) { c.bios_path = "-x"; }},
    };
    // A fresh pair of records for each row keeps one row's settings out of the next.
    for (const Accepted& t : cases) {
        Argv a(t.args);
        SessionConfig expected;
        t.expect(expected);
        SessionConfig got;
        // A marker text: success must not write to the error string, not even to clear it.
        std::string error = "untouched";
        // Stops the whole test at the first refused row, since comparing a half-filled record
        // would only add noise. The parser's own message is printed with it.
        ASSERT_TRUE(parse_command_line(a.argc(), a.argv(), got, &error))
            << "argument " << (t.args.empty() ? "" : t.args.front()) << ": " << error;
        EXPECT_TRUE(got == expected) << "argument " << (t.args.empty() ? "(none)" : t.args.front());
        EXPECT_EQ(error, "untouched");
    }
}

// One refused command line and the full message expected for it, compared letter for letter.
struct Refused {
    std::vector<std::string> args;
    const char* message;
};

TEST(CommandLineTest, RefusalMessagesAreExact) {
    // Ranges are probed just outside their ends, such as 0 and 9 for a scale of 1..8. --widescreen
    // adds its value on both sides of 240, so 24 gives 240 + 2 * 24 = 288. The largest accepted
    // value, 1073741703, gives 2147483646; one more would give 2147483648, past the 32-bit
    // maximum, and is refused. "nan" needs a refusal of its own kind, as it compares false with
    // both ends of a range.
    const std::vector<Refused> cases = {
        {{"--rom"}, "missing value for --rom"},
        {{"--config"}, "missing value for --config"},
        {{"--save-path"}, "missing value for --save-path"},
        {{"--save"}, "missing value for --save"},
        {{"--rom-crc32"}, "missing value for --rom-crc32"},
        {{"--bios", "b.bin", "--volume"}, "missing value for --volume"},
        {{"--steps", "12abc"}, "invalid --steps value"},
        {{"--steps", ""}, "invalid --steps value"},
        {{"--steps", "12 "}, "invalid --steps value"},
        {{"--steps", "0x"}, "invalid --steps value"},
        {{"--frames", "ten"}, "invalid --frames value"},
        {{"--scale", "3.5"}, "invalid --scale value (expected 1..8)"},
        {{"--scale", "0"}, "invalid --scale value (expected 1..8)"},
        {{"--scale", "-2"}, "invalid --scale value (expected 1..8)"},
        {{"--scale", "9"}, "invalid --scale value (expected 1..8)"},
        {{"--scale", ""}, "invalid --scale value (expected 1..8)"},
        {{"--screen", "bogus"}, "invalid --screen value (expected raw, unlit, frontlit, backlit or classic)"},
        {{"--screen", ""}, "invalid --screen value (expected raw, unlit, frontlit, backlit or classic)"},
        {{"--screen", "Backlit"}, "invalid --screen value (expected raw, unlit, frontlit, backlit or classic)"},
        {{"--tcp", "port"}, "invalid --tcp port (expected 1-65535, or 0 for any free port)"},
        {{"--tcp", "-1"}, "invalid --tcp port (expected 1-65535, or 0 for any free port)"},
        {{"--tcp", "65536"}, "invalid --tcp port (expected 1-65535, or 0 for any free port)"},
        {{"--tcp", "70000"}, "invalid --tcp port (expected 1-65535, or 0 for any free port)"},
        {{"--tcp-observe", "0"}, "invalid --tcp-observe port"},
        {{"--tcp-observe", "65536"}, "invalid --tcp-observe port"},
        {{"--tcp-observe", "-1"}, "invalid --tcp-observe port"},
        {{"--view-width", "239"}, "invalid --view-width value (expected >= 240)"},
        {{"--view-width", "wide"}, "invalid --view-width value (expected >= 240)"},
        {{"--widescreen", "-1"}, "invalid --widescreen value (expected >= 0)"},
        {{"--widescreen", "1073741704"}, "invalid --widescreen value (expected >= 0)"},
        {{"--fullscreen="}, "invalid --fullscreen value (expected 0, 1 or 2)"},
        {{"--fullscreen=a"}, "invalid --fullscreen value (expected 0, 1 or 2)"},
        {{"--fullscreen=1 "}, "invalid --fullscreen value (expected 0, 1 or 2)"},
        {{"--fullscreen=7"}, "invalid --fullscreen value (expected 0, 1 or 2)"},
        {{"--fullscreen=-3"}, "invalid --fullscreen value (expected 0, 1 or 2)"},
        {{"--volume", "101"}, "invalid --volume value (expected 0..100)"},
        {{"--volume", "-1"}, "invalid --volume value (expected 0..100)"},
        {{"--linear-filter", "2"}, "invalid --linear-filter value (expected 0 or 1)"},
        {{"--sharp-filter", "2"}, "invalid --sharp-filter value (expected 0 or 1)"},
        {{"--affine-filter", "-1"}, "invalid --affine-filter value (expected 0 or 1)"},
        {{"--internal-resolution", "0"}, "--internal-resolution must be from 1 through 64"},
        {{"--internal-resolution", "65"}, "--internal-resolution must be from 1 through 64"},
        {{"--gyro-sensitivity", "0.2"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--gyro-sensitivity", "4.01"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--gyro-sensitivity", "inf"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--gyro-sensitivity", "nan"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--gyro-sensitivity", "1x"}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        {{"--gyro-sensitivity", ""}, "invalid --gyro-sensitivity value (expected 0.25..4.00)"},
        // An empty path would silently mean none given.
        {{"--rom", ""}, "empty value for --rom"},
        {{"--bios", ""}, "empty value for --bios"},
        {{"--config", ""}, "empty value for --config"},
        {{"--save", ""}, "empty value for --save"},
        {{"--save-path", ""}, "empty value for --save-path"},
        {{"--state-dir", ""}, "empty value for --state-dir"},
        {{"--dump-png", ""}, "empty value for --dump-png"},
        {{"--dump-bmp", ""}, "empty value for --dump-bmp"},
        {{"--dump-state", ""}, "empty value for --dump-state"},
        {{"--load-state", ""}, "empty value for --load-state"},
        {{"--replay-diagnostic", ""}, "empty value for --replay-diagnostic"},
        {{"-x"}, "unknown argument -x"},
        {{""}, "unknown argument "},
        {{"--launcher"}, "unknown argument --launcher"},
        {{"--no-launcher"}, "unknown argument --no-launcher"},
        {{"--Quiet"}, "unknown argument --Quiet"},
        {{"--quiet=1"}, "unknown argument --quiet=1"},
        {{"--help=1"}, "unknown argument --help=1"},
        {{"-H"}, "unknown argument -H"},
        {{"--no-touch-emulation"}, "unknown argument --no-touch-emulation"},
        // Only the first refusal is reported.
        {{"--volume", "200", "-x"}, "invalid --volume value (expected 0..100)"},
        {{"-y", "--volume", "200"}, "unknown argument -y"},
    };
    for (const Refused& t : cases) {
        Argv a(t.args);
        SessionConfig config;
        std::string error;
        // The record is not compared here, because options before the bad one may already have
        // been stored.
        EXPECT_FALSE(parse_command_line(a.argc(), a.argv(), config, &error)) << t.message;
        EXPECT_EQ(error, t.message);
    }
}

TEST(CommandLineTest, RefusalWithoutErrorTextFailsSilently) {
    // The error pointer is optional. The missing value would normally produce a message, so this
    // row reaches the place where a null pointer matters.
    Argv a({"--rom"});
    SessionConfig config;
    EXPECT_FALSE(parse_command_line(a.argc(), a.argv(), config, nullptr));
}

TEST(CommandLineTest, ParseStopsAtTheFirstRefusal) {
    // The bad argument sits between two good ones: the option before it stays applied and the one
    // after it is never reached. A caller that gets false therefore holds a partly filled record.
    Argv a({"--bios", "b.bin", "--nope", "--rom", "r.gba"});
    SessionConfig config;
    std::string error;
    ASSERT_FALSE(parse_command_line(a.argc(), a.argv(), config, &error));
    EXPECT_EQ(config.bios_path, "b.bin");
    EXPECT_EQ(config.rom_path, "");
}

TEST(CommandLineTest, ValueFlagTableHoldsTheValueOptionsInOrder) {
    // A new option that takes its value from the next argument belongs in this list and in the
    // table, at the same place. --fullscreen is absent because its value is joined on with "=".
    const char* const names[] = {"--config",
                                 "--bios",
                                 "--rom",
                                 "--bios-sha1",
                                 "--rom-sha1",
                                 "--rom-crc32",
                                 "--steps",
                                 "--frames",
                                 "--scale",
                                 "--tcp",
                                 "--tcp-observe",
                                 "--dump-bmp",
                                 "--dump-png",
                                 "--load-state",
                                 "--dump-state",
                                 "--view-width",
                                 "--widescreen",
                                 "--save",
                                 "--save-path",
                                 "--gyro-sensitivity",
                                 "--sharp-filter",
                                 "--linear-filter",
                                 "--affine-filter",
                                 "--internal-resolution",
                                 "--screen",
                                 "--volume",
                                 "--replay-diagnostic",
                                 "--state-dir"};
    // Must be an ASSERT: with a shorter table the loop below would read past its end.
    ASSERT_EQ(kCliValueFlags.size(), std::size(names));
    for (std::size_t i = 0; i < std::size(names); ++i) {
        EXPECT_STREQ(kCliValueFlags[i].name, names[i]);
        // The stored length has to match the name exactly, so editing a name means keeping its
        // length in step.
        EXPECT_EQ(kCliValueFlags[i].length, std::strlen(names[i])) << names[i];
    }
    EXPECT_TRUE(corvantel::is_cli_value_flag("--rom"));
    // One letter too few and one too many: neither a shortened name nor a longer one that begins
    // like an option may match.
    EXPECT_FALSE(corvantel::is_cli_value_flag("--ro"));
    EXPECT_FALSE(corvantel::is_cli_value_flag("--romx"));
    EXPECT_FALSE(corvantel::is_cli_value_flag("--quiet"));
}

TEST(CommandLineTest, ValueFetchGuardsAgainstAnIncompleteTable) {
    // Index 0 is the program name, so "--quiet" is at 1 and "next" at 2.
    Argv a({"--quiet", "next"});
    std::string error;
    CommandLineCursor cursor(a.argc(), a.argv(), &error);
    // --quiet takes no value and is not in the table. Fetching one for it is reported as an
    // internal error instead of swallowing "next", and the cursor stays where it was.
    EXPECT_EQ(cursor.fetch_option_value("--quiet"), nullptr);
    EXPECT_EQ(error, "internal: value flag --quiet is missing from kCliValueFlags");
    EXPECT_EQ(cursor.index(), 1);
    // The fetch goes by the name it is given, not by the argument under the cursor, so "--rom"
    // works here although "--quiet" is the current one. It returns the next argument and moves
    // onto it.
    const char* value = cursor.fetch_option_value("--rom");
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "next");
    EXPECT_EQ(cursor.index(), 2);
    // The cursor now stands on the last argument, so there is no value left to take.
    EXPECT_EQ(cursor.fetch_option_value("--rom"), nullptr);
    EXPECT_EQ(error, "missing value for --rom");
}

// One command line and the TOML path the pre-scan should pick from it; "game.toml" is the default
// when none is named.
struct Prescan {
    std::vector<std::string> args;
    const char* config_path;
};

TEST(CommandLineTest, PrescanFindsTheTomlPath) {
    // Bare paths and --config have equal rank, so whichever comes last decides. The word after a
    // value option belongs to that option: "r.gba" is skipped after --rom, and "--quiet" after
    // --config is taken as the path. Empty arguments and unknown options are passed over without
    // an error, because refusing them is left to the parser.
    const std::vector<Prescan> cases = {
        {{}, "game.toml"},
        {{"mine.toml"}, "mine.toml"},
        {{"--config", "a.toml"}, "a.toml"},
        {{"--config", "a.toml", "b.toml"}, "b.toml"},
        {{"b.toml", "--config", "a.toml"}, "a.toml"},
        {{"a.toml", "b.toml"}, "b.toml"},
        // Values of value options are never the TOML path.
        {{"--rom", "r.gba", "--bios", "b.bin"}, "game.toml"},
        {{"--rom", "r.gba", "x.toml"}, "x.toml"},
        {{"--save-path", "s.sav"}, "game.toml"},
        // A trailing "--config" passes here; the parser refuses it.
        {{"x.toml", "--config"}, "x.toml"},
        {{"--quiet", "", "-z", "y.toml"}, "y.toml"},
        {{"--config", "--quiet"}, "--quiet"},
        {{"--fullscreen=2", "z.toml"}, "z.toml"},
    };
    for (const Prescan& t : cases) {
        Argv a(t.args);
        SessionConfig config;
        // The pre-scan has no result to check and no error text; all it does shows in the record.
        prescan_config_path(a.argc(), a.argv(), config);
        EXPECT_EQ(config.config_path, t.config_path);
        // Puts the default path back, so the whole record can be compared with a new one and a
        // change to any other field shows up.
        config.config_path = "game.toml";
        EXPECT_TRUE(config == SessionConfig{}) << "pre-scan changed another field";
    }
}

}  // namespace
