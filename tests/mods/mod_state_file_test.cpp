// state.toml: the writer's exact layout, Python's tomllib reading the same
// values, the line reader's rules, and publishing without losing the old file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mods/state/mod_state_file.h"
#include "platform/process_info.h"
#include "python_oracle.h"
#include "support/scratch_dir.h"

namespace {

using quenlo_test::read_text;
using quenlo_test::write_text;

// Tests the state file in both directions and the way it is put on disk. One sample selection with
// awkward texts is written, then read by Python's tomllib and by the program's own line reader;
// comparing against both shows that the file is real TOML and that nothing is lost between writer
// and reader. The publishing tests use a real folder and check that a failed write leaves what was
// there before. Selections are compared by walking both containers in step, which relies on equal
// contents having equal order.
bool same(const ModSelections& a, const ModSelections& b) {
    if (a.size() != b.size()) return false;
    // Only a's end is tested; the size check above keeps ib from running past its own.
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia->first != ib->first || ia->second.version != ib->second.version ||
            ia->second.assets != ib->second.assets || ia->second.features.size() != ib->second.features.size())
            return false;
        // Safe to walk in step because the condition above has already returned when the feature
        // counts differ.
        for (auto fa = ia->second.features.begin(), fb = ib->second.features.begin(); fa != ia->second.features.end();
             ++fa, ++fb)
            if (fa->first != fb->first || fa->second.enabled != fb->second.enabled ||
                fa->second.explicit_choice != fb->second.explicit_choice || fa->second.values != fb->second.values)
                return false;
    }
    return true;
}

// Gathers the texts that are hardest to write: dotted ids, quotes, backslashes, a # in a path,
// control bytes and non-ASCII letters. It also holds two entries that do not survive a write,
// which the round-trip test has to allow for.
ModSelections sample() {
    ModSelections s;
    PackageSelection& a = s["zeta.pack"];
    a.version = "1.10.0";
    a.features["b-feature"].enabled = true;  // not explicit: follows the manifest
    FeatureSelection& off = a.features["a_feature"];
    off.explicit_choice = true;
    off.enabled = false;
    off.values["scale"] = "2";
    off.values["view.width"] = "288";  // a dotted id, which TOML would split
    off.values["mode"] = "tab\there \"quoted\" back\\slash";
    a.assets["bios"] = "C:\\roms\\a \"b\" #c.bin";
    a.assets["unused"] = "";
    PackageSelection& b = s["alpha"];
    b.version = "v\x01\x1f\x7f\r\n";
    b.features["x"].explicit_choice = true;
    b.features["x"].enabled = true;
    // The two bytes form one valid UTF-8 letter. tomllib decodes the file as UTF-8, so a stray
    // high byte here would make it refuse the whole file.
    b.assets["pic"] = "/home/u/caf\xC3\xA9 #1.png";
    return s;
}

// Must give the same text as h in the Python script: two lower-case digits per byte, and "-" for
// an empty text so that no column vanishes.
std::string hex(const std::string& s) {
    static const char* d = "0123456789abcdef";
    std::string out;
    // Unsigned, because a negative char would index before the digit table. The letter a is 0x61
    // and gives d[6] and d[1], "61".
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out.empty() ? "-" : out;
}

// The values as Python's tomllib sees them, one line each, texts in hex.
constexpr const char* kTomlView = R"(import sys, tomllib
h = lambda s: s.encode('utf-8').hex() or '-'
try:
    d = tomllib.load(open(sys.argv[1], 'rb'))
except Exception as e:
    print('TOML ERROR', e); sys.exit(0)
print('format', d.get('format_version'))
for p in d.get('package', []):
    print('P', h(p['id']), h(p['version']))
for f in d.get('feature', []):
    print('F', h(f['package_id']), h(f['id']), {True: 'on', False: 'off'}.get(f.get('enabled'), '-'))
    for k, v in f.get('values', {}).items():
        print('V', h(k), h(v))
for a in d.get('asset', []):
    print('A', h(a['package_id']), h(a['id']), h(a['path']))
)";

// Builds the output the script should print, so the order has to match it: packages first, then
// each feature with its values, then assets.
std::string expected_view(const ModSelections& s) {
    std::string out = "format 1\n";
    for (const auto& [id, p] : s) out += "P " + hex(id) + " " + hex(p.version) + "\n";
    for (const auto& [id, p] : s)
        for (const auto& [fid, f] : p.features) {
            // Without an explicit choice the flag prints as "-", even when enabled is true, as the
            // file has no enabled line in that case.
            out +=
                "F " + hex(id) + " " + hex(fid) + " " + (f.explicit_choice ? (f.enabled ? "on" : "off") : "-") + "\n";
            // Python prints values in file order and this walks the map in key order, so a match
            // also shows that the writer sorts them.
            for (const auto& [k, v] : f.values) out += "V " + hex(k) + " " + hex(v) + "\n";
        }
    for (const auto& [id, p] : s)
        for (const auto& [aid, path] : p.assets)
            if (!path.empty()) out += "A " + hex(id) + " " + hex(aid) + " " + hex(path) + "\n";
    return out;
}

// Pins the layout byte by byte. Entries come out sorted, not in the order they were set: auto
// before hud, and a.b before size. A key with a dot is quoted, since TOML would otherwise read it
// as a nested table.
TEST(ModStateFileTest, WriterLayout) {
    ModSelections s;
    s["pkg"].version = "1.0.0";
    FeatureSelection& f = s["pkg"].features["hud"];
    f.explicit_choice = true;
    f.enabled = false;
    f.values["size"] = "3";
    f.values["a.b"] = "x";
    // The lookup alone creates the feature. It has no choice and no values, so it is written with
    // its ids and nothing more.
    s["pkg"].features["auto"];
    s["pkg"].assets["rom"] = "r.gba";
    EXPECT_EQ(mod_state_toml(s),
              "format_version = 1\n"
              "\n[[package]]\nid = \"pkg\"\nversion = \"1.0.0\"\n"
              "\n[[feature]]\npackage_id = \"pkg\"\nid = \"auto\"\n"
              "\n[[feature]]\npackage_id = \"pkg\"\nid = \"hud\"\nenabled = false\n"
              "\n[feature.values]\n\"a.b\" = \"x\"\nsize = \"3\"\n"
              "\n[[asset]]\npackage_id = \"pkg\"\nid = \"rom\"\npath = \"r.gba\"\n");
    EXPECT_EQ(mod_state_toml({}), "format_version = 1\n");
}

TEST(ModStateFileTest, TomllibReadsWhatTheWriterWrote) {
    quenlo_test::ScratchDir dir;
    const ModSelections s = sample();
    const std::string text = mod_state_toml(s);
    write_text(dir / "state.toml", text);
    // Values travel as hex, so control bytes and line breaks cannot disturb the line-by-line
    // comparison.
    EXPECT_EQ(mods_test::run_python(dir, kTomlView, dir / "state.toml"), expected_view(s)) << text;
}

TEST(ModStateFileTest, ReaderRoundTripsEveryText) {
    const ModSelections s = sample();
    const std::string text = mod_state_toml(s);
    ModSelections back;
    read_mod_state_toml(text, back);
    // The reader cannot return what was never written, so the expectation is adjusted in the two
    // places where the writer drops something.
    ModSelections want = s;
    want["zeta.pack"].assets.erase("unused");                 // empty paths are not written
    want["zeta.pack"].features["b-feature"].enabled = false;  // nor a flag that is no choice
    EXPECT_TRUE(same(back, want)) << text;
    // What was dropped leaves no trace in the text, so writing the reduced selection gives the
    // same bytes again.
    EXPECT_EQ(mod_state_toml(back), text) << "two writes of one selection are byte-identical";

    // Windows line ends read the same.
    std::string crlf;
    // Line breaks inside values are escaped in the text, so this changes the line ends alone and
    // the values must come back as before.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ModSelections back_crlf;
    read_mod_state_toml(crlf, back_crlf);
    EXPECT_TRUE(same(back_crlf, want));
}

TEST(ModStateFileTest, ReaderRules) {
    // Mixes usable lines with ones the reader must pass over without giving up on the rest. Even
    // the unfamiliar format_version does not stop it, and entries without an id or outside a
    // section must not create a package.
    const std::string text =
        "format_version = 7\n"
        "id = \"before-any-section\"\n"
        "[[package]]\n"
        "id = \"p\"   # a comment after the quote\n"
        "version = 1.0\n"  // not quoted: ignored
        "version = \"2.0\"\n"
        "version = \"3.0\"\n"  // a later line replaces
        "[[feature]]\n"
        "package_id = \"p\"\n"
        "enabled = true\n"  // before the id: ignored
        "id = \"f\"\n"
        "enabled = maybe\n"
        "[feature.values]\n"
        "scale = 2\n"
        "zoom = \"2\"\n"
        "odd = \"bad \\q escape\"\n"
        "tail = \"ends in backslash\\\"\n"
        "hash = \"a#b\" # c\n"
        "[[feature]]\n"
        "package_id = \"p\"\n"
        "id = \"g\"\n"
        "enabled = false\n"
        "[other]\n"  // unknown header: section unchanged
        "enabled = true\n"
        "[[asset]]\n"
        "id = \"no-package\"\n"
        "path = \"lost\"\n"
        "package_id = \"p\"\n"
        "path = \"no-id\"\n"
        "id = \"a\"\n"
        "path = \"x\\\\y\"\n"
        "[[package]]\n"
        "version = \"orphan\"\n";
    ModSelections s;
    read_mod_state_toml(text, s);
    ASSERT_EQ(s.size(), 1u);
    const PackageSelection& p = s["p"];
    // The unquoted 1.0 is skipped, 2.0 is stored, and 3.0 then replaces it.
    EXPECT_EQ(p.version, "3.0");
    ASSERT_EQ(p.features.size(), 2u);
    const FeatureSelection& f = p.features.at("f");
    // One enabled line comes before the id and the other says maybe, so neither counts as a
    // choice.
    EXPECT_FALSE(f.explicit_choice);
    // scale has no quotes, odd has an unknown escape and tail never closes, so these three are
    // dropped one by one while the lines around them are kept.
    EXPECT_EQ(f.values, (std::map<std::string, std::string>{{"zoom", "2"}, {"hash", "a#b"}}));
    const FeatureSelection& g = p.features.at("g");
    EXPECT_TRUE(g.explicit_choice);
    EXPECT_TRUE(g.enabled) << "the later enabled line under [other] still belongs to g";
    // A path counts once both package_id and id are known. "lost" and "no-id" come too early, and
    // the third path is stored with its escaped backslash undone.
    EXPECT_EQ(p.assets, (std::map<std::string, std::string>{{"a", "x\\y"}}));
}

TEST(ModStateFileTest, QuotingRoundTripsEveryByte) {
    std::string all;
    // Starts at 1, so the zero byte is not covered.
    for (int c = 1; c < 256; ++c) all += static_cast<char>(c);
    std::string back;
    ASSERT_TRUE(mod_state_unquote(mod_state_quote(all), &back));
    EXPECT_EQ(back, all);
    // The writer's control escapes are TOML's.
    EXPECT_EQ(mod_state_quote(std::string("\x01\x1f\x7f", 3)), "\"\\u0001\\u001F\\u007F\"");
    for (const char* bad : {"", "\"", "x", "\"abc", "abc\"", "\"a\\q\"", "\"a\\\"", "\"\\u12\"", "\"\\uD800\""})
        EXPECT_FALSE(mod_state_unquote(bad, &back)) << bad;
}

class ModStatePublishTest : public ::testing::Test {
protected:
    std::string root() const { return dir / "mods"; }
    std::string state() const { return dir / "mods/state.toml"; }
    // Has to build the same name as the publisher, process id included. If that naming changes,
    // the two tests that occupy this path would no longer get in its way.
    std::string temp() const {
        return dir / ("mods/state.toml." + std::to_string(corvantel::platform::process_id()) + ".tmp");
    }
    quenlo_test::ScratchDir dir;
};

TEST_F(ModStatePublishTest, CreatesTheRootAndLeavesNoTemporaryFile) {
    std::string error;
    ASSERT_TRUE(publish_mod_state_file(root(), "one\n", &error)) << error;
    EXPECT_EQ(read_text(state()), "one\n");
    ASSERT_TRUE(publish_mod_state_file(root(), "two\n", &error)) << error;
    EXPECT_EQ(read_text(state()), "two\n");
    // Counts the folder's entries. A single one means state.toml is there and the temporary file
    // is gone, after replacing a file as well as after creating one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root()), {}), 1);
}

TEST_F(ModStatePublishTest, FailuresKeepTheOldFile) {
    // The error pointer may be null.
    ASSERT_TRUE(publish_mod_state_file(root(), "old\n", nullptr));
    std::string error;
    // Something that cannot be removed holds the temporary name.
    std::filesystem::create_directories(temp());
    // The file inside makes the folder non-empty, so a plain remove of the temporary name fails.
    write_text(temp() + "/x", "");
    EXPECT_FALSE(publish_mod_state_file(root(), "new\n", &error));
    EXPECT_EQ(error, "cannot write mod state " + state() + " (is the folder writable?)");
    EXPECT_EQ(read_text(state()), "old\n");
    // Frees the name again, so the second half fails at the replacing step and not at the same
    // point as the first.
    std::filesystem::remove_all(temp());

    // A directory in place of state.toml cannot be replaced.
    std::filesystem::remove(state());
    std::filesystem::create_directories(state() + "/keep");
    EXPECT_FALSE(publish_mod_state_file(root(), "new\n", &error));
    // Checks the beginning only, because the rest of the message is not fixed by this test.
    EXPECT_EQ(error.rfind("cannot publish mod state: ", 0), 0u) << error;
    EXPECT_TRUE(std::filesystem::is_directory(state() + "/keep"));
}

TEST_F(ModStatePublishTest, PlantedLinkAtTheTemporaryNameIsNotWrittenThrough) {
    // The root has to exist before a link can be placed in it; here the publisher does not get to
    // create it.
    std::filesystem::create_directories(root());
    write_text(dir / "victim", "keep");
    std::filesystem::create_symlink(dir / "victim", temp());
    ASSERT_TRUE(publish_mod_state_file(root(), "new\n", nullptr));
    // Opening the temporary name through the link would have overwritten this file. The publish
    // must still succeed, with the new text in state.toml.
    EXPECT_EQ(read_text(dir / "victim"), "keep");
    EXPECT_EQ(read_text(state()), "new\n");
}

TEST_F(ModStatePublishTest, LoadingTheFile) {
    ModSelections s;
    s["kept"].version = "0";
    std::string error;
    // A missing file is a success, and the selections passed in stay as they were, so a caller's
    // starting values survive a first run.
    EXPECT_TRUE(load_mod_state_file(root(), s, &error)) << "no file: nothing to read";
    EXPECT_EQ(s.size(), 1u);
    ASSERT_TRUE(publish_mod_state_file(root(), mod_state_toml(sample()), nullptr));
    ModSelections loaded;
    EXPECT_TRUE(load_mod_state_file(root(), loaded, &error));
    EXPECT_EQ(loaded.count("zeta.pack"), 1u);
    std::filesystem::remove(state());
    // A folder under the file's name exists but cannot be read as a file, so this is an error and
    // not the missing-file case.
    std::filesystem::create_directories(state());
    EXPECT_FALSE(load_mod_state_file(root(), loaded, &error));
    EXPECT_EQ(error, "cannot read mod state");
}

}  // namespace
