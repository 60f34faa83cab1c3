// The manifest reader: value parsers, the package checks in their order with
// their messages, and the values Python's tomllib reads from the same file.
#include <gtest/gtest.h>

#include "mods/manifest/manifest.h"
#include "mods_support.h"
#include "support/special_files.h"

using namespace mods_test;

namespace {

// Tests the manifest reader from single values up to whole files. The value parsers are fed raw
// text with the quotes still on, then complete manifests are written to a scratch folder and read
// back, because the reader takes a path. Most whole-file cases start from a valid base text and
// change one thing, so the expected message, with its line number, points at that change. Further
// tests cover very large input, paths that are not ordinary files, and agreement with Python's
// tomllib, which needs python3 on the machine.
struct Read {
    bool ok;
    std::string error;
    ModPackage package;
};

// Writes the text to a file of its own, reads it and hands back the verdict, the message and the
// package together, so a case can check whichever it needs.
Read read_text_manifest(const std::string& text) {
    quenlo_test::ScratchDir dir;
    quenlo_test::write_text(dir / "manifest.toml", text);
    Read r;
    r.ok = read_manifest(dir / "manifest.toml", r.package, &r.error);
    return r;
}

// Has no type line, so a case can add its own. Its 4 lines follow the 10 of the base text, which
// puts the next appended line at 15.
const std::string kOption = "[[option]]\nfeature = \"main\"\nid = \"speed\"\nlabel = \"Speed\"\n";
// Leaves out extensions for the cases to supply. Its 7 lines fill 11 to 17 after the base text, so
// an appended line is number 18.
const std::string kAsset =
    "[[asset]]\nfeature = \"main\"\nid = \"bank\"\nname = \"Bank\"\n"
    "sha1 = \"0123456789abcdef0123456789abcdef01234567\"\nsize = 10\npurpose = \"sound\"\n";

}  // namespace

TEST(ManifestValueTest, Parsers) {
    struct StringCase {
        std::string raw;
        bool ok;
        std::string value;
    } strings[] = {
        {"\"abc\"", true, "abc"},
        {"  \"a b\"  ", true, "a b"},
        {"\"\"", true, ""},
        {"\"a\\\"b\"", true, "a\"b"},
        {"\"a\"b\"", true, "a\"b"},  // an inner quote needs no escape
        {"\"\\\\ \\n\\r\\t\"", true, "\\ \n\r\t"},
        {"\"C:\\path\"", false, ""},
        {"\"ends\\\"", false, ""},
        {"'single'", false, ""},
        {"\"", false, ""},
        {"abc", false, ""},
        {"\"\\u0041\"", false, ""},
    };
    for (const StringCase& c : strings) {
        std::string value;
        EXPECT_EQ(parse_manifest_string(c.raw, value), c.ok) << c.raw;
        // The output is compared for accepted input only, so what a parser leaves in it after a
        // refusal is not fixed by this test.
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.raw;
        }
    }
    // Decimal only, with an optional sign and leading zeros allowed. Both ends of the 64-bit range
    // are accepted and the next number beyond each is refused, so overflow must be detected and
    // not wrapped.
    struct IntegerCase {
        std::string raw;
        bool ok;
        std::int64_t value;
    } integers[] = {
        {"7", true, 7},
        {"007", true, 7},
        {"+5", true, 5},
        {" -12 ", true, -12},
        {"9223372036854775807", true, INT64_MAX},
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"", false, 0},
        {"-", false, 0},
        {"1_000", false, 0},
        {"0x10", false, 0},
        {"1e3", false, 0},
        {"1 2", false, 0},
    };
    for (const IntegerCase& c : integers) {
        std::int64_t value = 0;
        EXPECT_EQ(parse_manifest_integer(c.raw, value), c.ok) << c.raw;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.raw;
        }
    }
    bool flag = false;
    // flag starts out false, so the next check proves that the parser stored the value and did not
    // just return success.
    EXPECT_TRUE(parse_manifest_bool(" true ", flag));
    EXPECT_TRUE(flag);
    // The words are matched by case; "True" is no bool here.
    EXPECT_FALSE(parse_manifest_bool("True", flag));
    // Commas and escaped quotes inside a string must not split it: the fourth case holds the two
    // values a", and b. A trailing comma is refused, although TOML itself allows one.
    struct ArrayCase {
        std::string raw;
        bool ok;
        std::vector<std::string> values;
    } arrays[] = {
        {"[]", true, {}},
        {"[ ]", true, {}},
        {"[\"a\", \"b,c\"]", true, {"a", "b,c"}},
        {"[\"a\\\",\", \"b\"]", true, {"a\",", "b"}},
        {"[\"a\",]", false, {}},
        {"[\"a\",,\"b\"]", false, {}},
        {"[a]", false, {}},
        {"[\"a\"", false, {}},
    };
    for (const ArrayCase& c : arrays) {
        std::vector<std::string> values;
        EXPECT_EQ(parse_manifest_string_array(c.raw, values), c.ok) << c.raw;
        if (c.ok) {
            EXPECT_EQ(values, c.values) << c.raw;
        }
    }
}

TEST(ManifestValueTest, TomlQuoteReadsBackUnchanged) {
    // Holds the bytes 1 to 255. Zero is left out, so nothing is promised here about texts that
    // contain it.
    std::string every_byte;
    for (int b = 1; b < 256; ++b) every_byte.push_back(static_cast<char>(b));
    for (const std::string& text : {std::string(), std::string("plain"), std::string("\"q\" \\ \t\n\r"), every_byte}) {
        std::string back;
        // The quoted form goes through the manifest's own parser, so the writer may use just those
        // escapes which that parser accepts.
        ASSERT_TRUE(parse_manifest_string(toml_quote(text), back)) << toml_quote(text);
        EXPECT_EQ(back, text);
    }
    // Pins the exact output as well, since a round trip alone would also pass with a different but
    // matching pair of escapes.
    EXPECT_EQ(toml_quote("a\"b\\c\td\ne\rf"), "\"a\\\"b\\\\c\\td\\ne\\rf\"");
}

// Each case differs from a valid manifest in one place, and the first failing check decides the
// message. Sections depend on order: an option.choice needs an option before it, and a plugin may
// name only a feature already declared above it. A section left wholly empty can still pass, as
// the plugin case shows.
TEST(ManifestTest, ChecksInOrderWithTheirMessages) {
    const std::string base = manifest_text();
    struct Case {
        const char* what;
        std::string text;
        std::string error;  // empty: accepted
    } cases[] = {
        {"valid", base, ""},
        {"only comments", "# nothing\n\n   # here\n", "manifest is missing required package fields"},
        {"no feature", manifest_text().substr(0, base.find("[[feature]]")),
         "manifest is missing required package fields"},
        {"bad package id", manifest_text("Demo"), "manifest is missing required package fields"},
        {"format 2", "format_version = 2\n" + base, "invalid or unsupported manifest field 'format_version' on line 1"},
        {"resolver", "resolver = \"other\"\n" + base, "invalid or unsupported manifest field 'resolver' on line 1"},
        {"resolver declarative", "resolver = \"declarative\"\nsave_compatibility = \"x\"\n" + base, ""},
        {"unknown key", base + "colour = \"red\"\n", "invalid or unsupported manifest field 'colour' on line 11"},
        {"empty key", base + "= 1\n", "invalid or unsupported manifest field '' on line 11"},
        {"no equals", "\n\n" + base + "oops\n", "invalid manifest line 13"},
        {"single bracket", "[package]\n" + base, "invalid manifest line 1"},
        {"capital section", base + "[[Feature]]\n", "unsupported manifest section [[Feature]]"},
        {"blanks in header", base + "[[ feature ]]\nid = \"second\"\nname = \"Second\"\n", ""},
        {"hash in string", base + "description = \"a # b\" # comment\n", ""},
        {"windows path", base + "description = \"C:\\path\"\n",
         "invalid or unsupported manifest field 'description' on line 11"},
        {"wrong kind", base + "default_enabled = \"true\"\n",
         "invalid or unsupported manifest field 'default_enabled' on line 11"},
        {"upper-case sha1",
         manifest_text() + "[[target]]\ngame_id = \"g\"\nrom_sha1 = \"" + std::string(40, 'A') + "\"\n",
         "manifest has an invalid target"},
        {"duplicate feature", base + "[[feature]]\nid = \"main\"\nname = \"Again\"\n",
         "manifest has an invalid or duplicate feature"},
        {"option.choice first", base + "[[option.choice]]\n", "option.choice appears before option"},
        {"integer without default", base + kOption + "type = \"integer\"\nmax = 9\n",
         "Speed is outside its allowed range"},
        {"option type text", base + kOption + "type = \"text\"\n",
         "invalid or unsupported manifest field 'type' on line 15"},
        {"bare default true", base + kOption + "default = true\n", ""},
        {"choice default unknown",
         base + kOption + "type = \"choice\"\ndefault = \"c\"\n[[option.choice]]\nvalue = \"a\"\nlabel = \"A\"\n",
         "Speed has an unknown choice"},
        {"choice empty label",
         base + kOption + "type = \"choice\"\ndefault = \"a\"\n[[option.choice]]\nvalue = \"a\"\n",
         "choice option has no valid choices"},
        {"option of unknown feature", base + "[[option]]\nfeature = \"nope\"\nid = \"x\"\nlabel = \"X\"\n",
         "manifest has an invalid option"},
        {"duplicate option", base + kOption + kOption, "manifest has an invalid option"},
        {"plugin before its feature",
         manifest_text().substr(0, base.find("[[feature]]")) +
             "[[plugin]]\nfeature = \"main\"\nid = \"p\"\n[[feature]]\nid = \"main\"\nname = \"M\"\n",
         "plugin has an invalid feature or id"},
        {"plugin bad id", base + "[[plugin]]\nfeature = \"main\"\nid = \"P\"\n", "plugin has an invalid feature or id"},
        {"empty plugin section", base + "[[plugin]]\n", ""},
        {"asset", base + kAsset + "extensions = [\"bin\", \"RAW\"]\n", ""},
        {"asset no extensions", base + kAsset + "extensions = []\n",
         "manifest has an invalid or duplicate required asset"},
        {"asset dotted extension", base + kAsset + "extensions = [\".bin\"]\n",
         "manifest has an invalid or duplicate required asset"},
        {"asset trailing comma", base + kAsset + "extensions = [\"bin\",]\n",
         "invalid or unsupported manifest field 'extensions' on line 18"},
        {"asset size 0", base + kAsset + "size = 0\n", "invalid or unsupported manifest field 'size' on line 18"},
        {"duplicate asset", base + kAsset + "extensions = [\"bin\"]\n" + kAsset + "extensions = [\"bin\"]\n",
         "manifest has an invalid or duplicate required asset"},
        {"cheat format", base + "[[cheat]]\nfeature = \"main\"\nformat = \"gameshark\"\ncodes = [\"82000000 0001\"]\n",
         "cheat has an unknown feature or unsupported format"},
        {"cheat on default feature",
         manifest_text("demo", "1.0.0", "default_enabled = true\n") +
             "[[cheat]]\nfeature = \"main\"\nformat = \"codebreaker\"\ncodes = [\"82000000 0001\"]\n",
         "cheat feature 'main' must have default_enabled = false"},
        {"cheat without codes", base + "[[cheat]]\nfeature = \"main\"\nformat = \"codebreaker\"\ncodes = []\n",
         "cheat feature 'main': CodeBreaker line 1: no codes"},
        {"binary bytes in a string", base + "description = \"\x01\xFF\x80\"\n", ""},
        {"carriage returns", "format_version = 1\r\nid = \"demo\"\r\n" + base.substr(base.find("\nversion =") + 1), ""},
    };
    // Runs each text through a fresh file and package, so no case sees leftovers from the one
    // before.
    for (const Case& c : cases) {
        Read r = read_text_manifest(c.text);
        EXPECT_EQ(r.ok, c.error.empty()) << c.what << ": " << r.error;
        // The message is compared for refused files only; the text is also the sign of which
        // result is expected.
        if (!c.error.empty()) {
            EXPECT_EQ(r.error, c.error) << c.what;
        }
    }
}

TEST(ManifestTest, MissingFileAndHugeInputs) {
    ModPackage package;
    std::string error;
    // A missing file is reported with its path, and the call returns instead of throwing.
    EXPECT_FALSE(read_manifest("/nonexistent/manifest.toml", package, &error));
    EXPECT_EQ(error, "cannot open manifest: /nonexistent/manifest.toml");
    // A huge array and many headers: read whole, no recursion, no limit hit.
    std::string huge = manifest_text() + "[[asset]]\nfeature = \"main\"\nid = \"a\"\nname = \"A\"\nsha1 = \"" +
                       std::string(40, 'a') + "\"\nsize = 1\npurpose = \"p\"\nextensions = [";
    // Puts a comma before each element but the first, as a trailing or leading one would be
    // refused. The values repeat, e0 to e8, so the count checked below also shows that duplicates
    // are kept.
    for (int i = 0; i < 100000; ++i) huge += (i ? ", " : "") + std::string("\"e") + std::to_string(i % 9) + "\"";
    huge += "]\n";
    for (int i = 0; i < 20000; ++i) huge += "[[feature]]\nid = \"f" + std::to_string(i) + "\"\nname = \"F\"\n";
    Read r = read_text_manifest(huge);
    EXPECT_TRUE(r.ok) << r.error;
    // 20000 added features plus the one in the base text. Their ids must differ, since a duplicate
    // feature is an error.
    EXPECT_EQ(r.package.features.size(), 20001u);
    EXPECT_EQ(r.package.assets.at(0).extensions.size(), 100000u);
}

// Sized before it is read: a pipe, a device, a link to nothing or a sparse
// file of gigabytes is refused with one message, without waiting or memory.
TEST(ManifestTest, SpecialOrHugeFilesAreRefusedBeforeAnyRead) {
    // One folder serves all the kinds; each file is named after its kind, so the plants do not
    // collide.
    quenlo_test::ScratchDir dir;
    // The first number is the size of the sparse file, 3 GiB. It appears again in the expected
    // message below, so the two have to change together.
    for (const quenlo_test::SpecialFile& f : quenlo_test::special_files(3221225472ull, kManifestFileLimit)) {
        const std::string path = dir / (std::string(f.kind) + ".toml");
        f.plant(path);
        ModPackage package;
        std::string error;
        EXPECT_FALSE(read_manifest(path, package, &error)) << f.kind;
        // The sparse file is an ordinary file that is too long, so its message gives the size and
        // the limit. The other kinds cannot be opened as a manifest and carry their own reason.
        // The limit is printed from the constant, so changing it does not break the text.
        const std::string expected = std::string(f.kind) == "sparse file"
                                         ? "manifest too large: " + path + " (3221225472 bytes, at most " +
                                               std::to_string(kManifestFileLimit) + ")"
                                         : "cannot open manifest: " + path + ": " + f.reason;
        EXPECT_EQ(error, expected) << f.kind;
    }
}

// The same file through tomllib: every value the reader keeps agrees.
TEST(ManifestTest, ValuesAgreeWithTomllib) {
    // Chosen so that a careless reader would differ from tomllib: a comment after a number, a #
    // inside quotes, escaped quotes and tabs, a plus sign, a negative minimum, and choices that
    // belong to the option above them.
    std::string text =
        "format_version = 1 # first\n"
        "id = \"rich.pkg\"\n"
        "version = \"2.0.1\"\n"
        "name = \"Rich \\\"quoted\\\" # not a comment\"\n"
        "author = \"Tab\\there\"\n"
        "description = \"line\\nbreak \\\\ slash\"\n"
        "license = \"MIT\"\n"
        "[[target]]\n"
        "game_id = \"orrivane\"\n"
        "rom_sha1 = \"0123456789abcdef0123456789abcdef01234567\"\n"
        "[[feature]]\n"
        "id = \"main\"\n"
        "name = \"Main\"\n"
        "group = \"Look\"\n"
        "default_enabled = true\n"
        "[[feature]]\n"
        "id = \"extra\"\n"
        "name = \"Extra\"\n"
        "[[option]]\n"
        "feature = \"main\"\n"
        "id = \"level\"\n"
        "label = \"Level\"\n"
        "type = \"integer\"\n"
        "min = -10\n"
        "max = +20\n"
        "step = 2\n"
        "default = 4\n"
        "[[option]]\n"
        "feature = \"extra\"\n"
        "id = \"mode\"\n"
        "label = \"Mode\"\n"
        "type = \"choice\"\n"
        "default = \"b\"\n"
        "[[option.choice]]\n"
        "value = \"a\"\n"
        "label = \"A\"\n"
        "[[option.choice]]\n"
        "value = \"b\"\n"
        "label = \"B\"\n"
        "[[asset]]\n"
        "feature = \"extra\"\n"
        "id = \"bank\"\n"
        "name = \"Sound bank\"\n"
        "sha1 = \"00112233445566778899aabbccddeeff00112233\"\n"
        "size = 4096\n"
        "extensions = [\"bin\", \"raw\"]\n"
        "purpose = \"Music\"\n";
    quenlo_test::ScratchDir dir;
    quenlo_test::write_text(dir / "manifest.toml", text);
    ModPackage p;
    std::string error;
    // Fatal on purpose: the lines below index into options, assets, targets and choices without
    // checking their sizes.
    ASSERT_TRUE(read_manifest(dir / "manifest.toml", p, &error)) << error;
    // Our values printed in tomllib's JSON shape, compared by Python.
    auto q = [](const std::string& s) {
        std::string out = "\"";
        // The unsigned type matters: as a signed char a byte from 0x80 up would be negative and be
        // taken for a control character.
        for (unsigned char c : s) {
            if (c == '"' || c == '\\') out += '\\', out += static_cast<char>(c);
            else if (c < 0x20) {
                // The escape is 6 characters plus the terminator, which fits in 8.
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else out += static_cast<char>(c);
        }
        return out + "\"";
    };
    // Options are kept in file order, so level is 0 and mode is 1.
    const ModOption& level = p.options[0];
    const ModOption& mode = p.options[1];
    const ModAsset& bank = p.assets[0];
    // Prints just the keys the file contains. The second feature has no group or default_enabled
    // here, because tomllib reports no such keys for it and an extra key would make the comparison
    // fail. Key order does not matter to Python, but list order does. The integer default goes in
    // without quotes so that JSON reads a number, as tomllib does.
    std::string ours =
        "{\"format_version\": 1, \"id\": " + q(p.id) + ", \"version\": " + q(p.version) + ", \"name\": " + q(p.name) +
        ", \"author\": " + q(p.author) + ", \"description\": " + q(p.description) + ", \"license\": " + q(p.license) +
        ", \"target\": [{\"game_id\": " + q(p.targets[0].game_id) + ", \"rom_sha1\": " + q(p.targets[0].rom_sha1) +
        "}]" + ", \"feature\": [{\"id\": " + q(p.features[0].id) + ", \"name\": " + q(p.features[0].name) +
        ", \"group\": " + q(p.features[0].group) +
        ", \"default_enabled\": " + (p.features[0].default_enabled ? "true" : "false") +
        "}, {\"id\": " + q(p.features[1].id) + ", \"name\": " + q(p.features[1].name) + "}]" +
        ", \"option\": [{\"feature\": " + q(level.feature) + ", \"id\": " + q(level.id) +
        ", \"label\": " + q(level.label) + ", \"type\": \"integer\", \"min\": " + std::to_string(level.min) +
        ", \"max\": " + std::to_string(level.max) + ", \"step\": " + std::to_string(level.step) +
        ", \"default\": " + level.default_value + "}, {\"feature\": " + q(mode.feature) + ", \"id\": " + q(mode.id) +
        ", \"label\": " + q(mode.label) + ", \"type\": \"choice\", \"default\": " + q(mode.default_value) +
        ", \"choice\": [{\"value\": " + q(mode.choices[0].value) + ", \"label\": " + q(mode.choices[0].label) +
        "}, {\"value\": " + q(mode.choices[1].value) + ", \"label\": " + q(mode.choices[1].label) + "}]}]" +
        ", \"asset\": [{\"feature\": " + q(bank.feature) + ", \"id\": " + q(bank.id) + ", \"name\": " + q(bank.name) +
        ", \"sha1\": " + q(bank.sha1) + ", \"size\": " + std::to_string(bank.size) + ", \"extensions\": [" +
        q(bank.extensions[0]) + ", " + q(bank.extensions[1]) + "], \"purpose\": " + q(bank.purpose) + "}]}";
    quenlo_test::write_text(dir / "ours.json", ours);
    // Loads both files and compares them as Python values. Given a text, sys.exit prints it to
    // standard error and ends with status 1, so a mismatch shows both sides in run.errors.
    auto run = corvantel::platform::run_program(
        {"python3", "-c",
         "import json,sys,tomllib\nt=tomllib.load(open(sys.argv[1],'rb'))\no=json.load(open(sys.argv[2]))\n"
         "sys.exit(0 if t==o else 'tomllib '+json.dumps(t)+'\\nours    '+json.dumps(o))",
         dir / "manifest.toml", dir / "ours.json"});
    // Both conditions are needed, as a program that did not exit normally must not count as
    // agreement.
    EXPECT_TRUE(run.exited && run.exit_status == 0) << run.errors;
}

// A bare integer is stored in its plain form, so 007 becomes "7" and -0 becomes "0", while a
// quoted default keeps its exact text. Code that compares stored defaults must expect both "7" and
// "007".
TEST(ManifestTest, OptionDefaultsAreStoredAsText) {
    struct Case {
        std::string line;
        std::string stored;
    } cases[] = {
        {"default = 007", "7"}, {"default = \"7\"", "7"},     {"default = 7", "7"},
        {"default = -0", "0"},  {"default = \"007\"", "007"},
    };
    for (const Case& c : cases) {
        // The type and range lines come before the default here, and each default lies on the step
        // grid of 0 to 10, so the range check cannot be what decides the result.
        Read r = read_text_manifest(manifest_text() + kOption + "type = \"integer\"\nmin = 0\nmax = 10\nstep = 1\n" +
                                    c.line + "\n");
        // "007" as text is still an integer for the range check.
        ASSERT_TRUE(r.ok) << c.line << ": " << r.error;
        EXPECT_EQ(r.package.options.at(0).default_value, c.stored) << c.line;
    }
    // Without a type line a bare true is accepted, and it is stored as the word.
    Read flag = read_text_manifest(manifest_text() + kOption + "default = true\n");
    ASSERT_TRUE(flag.ok) << flag.error;
    EXPECT_EQ(flag.package.options.at(0).default_value, "true");
    EXPECT_EQ(flag.package.features.at(0).group, "General");
}
