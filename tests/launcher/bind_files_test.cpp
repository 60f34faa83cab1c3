// keybinds.ini and config.ini [KeyMap] as the launcher writes and reads them,
// and the one-key rewrite of ini files, checked against literal files, the
// session's own readers and Python's configparser.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "host/config/key_bindings.h"
#include "host/config/key_names.h"
#include "launcher/input/launcher_bind_files.h"
#include "launcher/records/launcher_records.h"
#include "platform/file_crash_child.h"
#include "support/scratch_dir.h"
#include "support/special_files.h"

namespace corvantel {
namespace {

using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;
using namespace std::string_literals;

// Checks how the launcher stores controller keys in keybinds.ini and hotkeys in the [KeyMap]
// section of config.ini. Controller keys go through a process-wide table that is loaded, changed
// and saved whole, while a hotkey bind rewrites one line of config.ini and leaves the other
// sections alone. Text written by the launcher is fed back to its own parser and to the session's
// readers, which must agree on the key. The remaining tests cover damaged, oversized and special
// files, a kill during a write, and reading by Python. The tests share global tables and paths,
// which the fixture resets before each one.
const std::string kHeader =
    "# Controller Keybinds\n"
    "# Edit values to customize. Restart the game to apply.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave a button unbound.\n"
    "#\n"
    "# l2/r2/l3/r3 are only used by systems with a deeper button set than\n"
    "# SNES (e.g. PSX L2/R2 shoulders, L3/R3 stick clicks); harmless if unused.\n"
    "#\n"
    "# Both players default to the same keys. Only a player whose Input\n"
    "# source is Keyboard reads them, so this is not a conflict unless you\n"
    "# put BOTH players on the keyboard -- rebind one if you do.\n"
    "\n";

// One player's rows in table order, with the names padded to a common width. The file test
// compares bytes, so the spacing and the closing blank line count too.
const std::string kDefaultSection =
    "a       = X\n"
    "b       = Z\n"
    "x       = S\n"
    "y       = A\n"
    "l       = C\n"
    "r       = V\n"
    "start   = Return\n"
    "select  = Right Shift\n"
    "up      = Up\n"
    "down    = Down\n"
    "left    = Left\n"
    "right   = Right\n"
    "l2      = Q\n"
    "r2      = E\n"
    "l3      = None\n"
    "r3      = None\n"
    "\n";

// The same defaults as SDL scancodes, in the row order of kDefaultSection: 27 is X for row a, 229
// is Right Shift for select, and 0 stands for None. Both players get the same sixteen values.
ControllerKeybinds defaults() {
    ControllerKeybinds t{};
    const std::int32_t rows[16] = {27, 29, 22, 4, 6, 25, 40, 229, 82, 81, 80, 79, 20, 8, 0, 0};
    for (auto& block : t.player) std::copy(std::begin(rows), std::end(rows), block);
    return t;
}

// Runs python3 on `code` with the given arguments; true when it exits 0.
bool python(const std::string& code, const std::string& args) {
    // The shell sees the code inside single quotes, so a single quote within it must be escaped by
    // the caller. The arguments are passed on as they are and need their own quotes.
    const std::string command = "/usr/bin/python3 -c '" + code + "' " + args;
    return std::system(command.c_str()) == 0;
}

class BindFilesTest : public ::testing::Test {
protected:
    // The table and the paths are globals that outlive a test, and some tests point
    // g_launcher_config_path into a local string. Without this reset a test would start from the
    // previous one's bindings or from a pointer to a string that is gone.
    void SetUp() override {
        g_controller_keybinds = defaults();
        g_controller_keybinds_path[0] = '\0';
        g_launcher_config_path = nullptr;
        g_launcher_bindings_path = nullptr;
    }
    ScratchDir dir;
};

TEST_F(BindFilesTest, KeybindsFileIsTheHeaderAndTwoSectionsByteForByte) {
    // Pins the length of the expected header itself, so an accidental edit to the literal above
    // shows up apart from a change in the writer.
    EXPECT_EQ(kHeader.size(), 638u);
    const std::string text = controller_keybinds_text(defaults());
    EXPECT_EQ(text, kHeader + "[player1]\n" + kDefaultSection + "[player2]\n" + kDefaultSection);
}

TEST_F(BindFilesTest, FirstStartWritesTheFileAndTheNextLoadsIt) {
    const std::string sibling = dir / "keybinds.ini";
    // Standard output is captured because the log lines are what tells the two calls apart: the
    // first finds no file and writes the defaults, the second loads them.
    testing::internal::CaptureStdout();
    controller_keybinds_load(sibling.c_str());
    controller_keybinds_load(sibling.c_str());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "[Keybinds] Wrote " + sibling + "\n[Keybinds] Loaded " + sibling + "\n");
    EXPECT_EQ(read_text(sibling), controller_keybinds_text(defaults()));
}

TEST_F(BindFilesTest, LoaderTakesTheSiblingsFolderOrTheWorkingDirectory) {
    // Only the folder of this path matters. The file that gets created there is keybinds.ini, and
    // config.ini itself need not exist.
    const std::string sibling = dir / "config.ini";
    controller_keybinds_load(sibling.c_str());
    EXPECT_STREQ(g_controller_keybinds_path, (dir / "keybinds.ini").c_str());
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "keybinds.ini"));
    // A separator too far into the path falls back to the working directory.
    const std::string long_sibling = std::string(500, 'd') + "/x.ini";
    const auto cwd = std::filesystem::current_path();
    // The fallback creates its file in the working directory, so the test moves into the scratch
    // folder first. It moves back before the check, so a failed expectation cannot leave later
    // tests in the wrong place.
    std::filesystem::current_path(dir.str());
    controller_keybinds_load(long_sibling.c_str());
    std::filesystem::current_path(cwd);
    EXPECT_STREQ(g_controller_keybinds_path, "keybinds.ini");
}

// The launcher reads keybinds.ini by the session's rules, so what the game
// binds is what the launcher shows and keeps on its next write.
TEST_F(BindFilesTest, ReadsTheFileByTheSessionsRules) {
    // Each case is a whole file and the scancode player 1's row a must end up with. 27 means the
    // text did not touch the row; 0 means the row was assigned but names no key, which unbinds it
    // instead of keeping the default.
    const struct {
        const char* name;
        std::string text;
        std::int32_t a;  // player 1 row a afterwards (default X = 27)
    } cases[] = {
        {"section without case", "[Player1]\na = S\n", 22},
        {"row without case", "[player1]\n A  = S\n", 22},
        {"alias enter", "[player1]\na = enter\n", 40},
        {"alias lalt", "[player1]\na = lalt\n", 226},
        {"alias ralt", "[PLAYER1]\na = RAlt\n", 230},
        {"SDL name", "[player1]\na = Left Alt\n", 226},
        {"empty value unbinds", "[player1]\na =\n", 0},
        {"unknown name unbinds", "[player1]\na = Nonsense\n", 0},
        {"None unbinds", "[player1]\na = None\n", 0},
        {"last of two wins", "[player1]\na = S\n[player1]\na = D\n", 7},
        {"other section", "[player3]\na = S\n", 27},
        {"outside a section", "a = S\n", 27},
        {"no equals sign", "[player1]\na S\n", 27},
        {"comment", "[player1]\n# a = S\n; a = S\n", 27},
        {"CR LF lines", "[player1]\r\na = S\r\n", 22},
        {"binary", "\0\xff[pl\0\n\x01\x02=\x03\n"s, 27},
        {"NUL in a value", "[player1]\na = S\0X\n"s, 22},
        {"600-byte value", "[player1]\na = " + std::string(600, 'S') + "\n", 0},
        // The rest of an over-long line is ignored, never read as lines.
        {"long line rest", "[player1]\nb = Z" + std::string(600, ' ') + "a = S\n", 27},
        {"long line tail", "[player1]\n#" + std::string(600, ' ') + "a = S\n", 27},
    };
    for (const auto& c : cases) {
        ControllerKeybinds t = defaults();
        controller_keybinds_parse(c.text, t);
        EXPECT_EQ(t.player[0][kRowA], c.a) << c.name;
        // Row b is either absent or set to Z, its default, so it must stay 29 in every case. That
        // catches a parser that spills a value into a neighbouring row.
        EXPECT_EQ(t.player[0][kRowB], 29) << c.name;
        // The game reads the same value.
        const KeyBindingTexts texts = read_key_binding_texts(c.text, "");
        // The session's reader returns texts, not codes, so an absent entry has to be mapped to
        // the default 27 here, while a present one goes through binding_scancode() and may give 0.
        const std::int32_t session =
            texts.keys[0] ? binding_scancode(*texts.keys[0],
                                             [](const char* n) -> std::int32_t { return SDL_GetScancodeFromName(n); })
                          : 27;
        EXPECT_EQ(session, c.a) << c.name;
    }
}

TEST_F(BindFilesTest, AHandEditedFileSurvivesTheNextBind) {
    const std::string path = dir / "keybinds.ini";
    // The file uses another case for the section and row, an alias, and only two rows. Saving
    // writes the whole table again, so those hand-made bindings survive only if the load
    // understood them.
    write_text(path, "[Player1]\nA = lalt\nup = w\n");
    controller_keybinds_load(path.c_str());
    controller_keybind_set(1, kRowB, SDL_SCANCODE_K);
    controller_keybinds_save();
    // Starting from zeros rather than from the defaults proves that each value below was in the
    // saved file, including start, which the hand-written file never mentioned.
    ControllerKeybinds back{};
    controller_keybinds_parse(*read_text(path), back);
    EXPECT_EQ(back.player[0][kRowA], SDL_SCANCODE_LALT);
    EXPECT_EQ(back.player[0][kRowUp], SDL_SCANCODE_W);
    EXPECT_EQ(back.player[0][kRowB], SDL_SCANCODE_K);
    EXPECT_EQ(back.player[0][kRowStart], SDL_SCANCODE_RETURN);
}

TEST_F(BindFilesTest, BadFilesGiveTheDefaultsAndAreNotOverwritten) {
    for (const auto& special : quenlo_test::special_files(64ull << 20, 16ull << 20)) {
        ScratchDir d;
        const std::string path = d / "keybinds.ini";
        special.plant(path);
        // symlink_status() looks at the entry itself and does not follow links, so a link replaced
        // by an ordinary file would be noticed.
        const auto before = std::filesystem::symlink_status(path).type();
        // Each round needs fresh defaults, because the bind at the end of the previous round
        // changed row a to K.
        g_controller_keybinds = defaults();
        controller_keybinds_load(path.c_str());
        EXPECT_EQ(g_controller_keybinds.player[0][kRowA], 27) << special.kind;
        // A later bind leaves the file to the user as well.
        controller_keybind_set(1, kRowA, SDL_SCANCODE_K);
        // The save must respect the failed load: writing the table now would replace something the
        // launcher could not read.
        controller_keybinds_save();
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), before) << special.kind << " was replaced";
        if (before == std::filesystem::file_type::regular) {
            EXPECT_EQ(std::filesystem::file_size(path), 64ull << 20) << special.kind;
        }
    }
    // Ten megabytes on one line: one line, the rest ignored.
    const std::string path = dir / "keybinds.ini";
    // The huge value names no key, so row a becomes unbound. The newline after it still ends the
    // line, so row b is read normally and becomes S.
    write_text(path, "[player1]\na = " + std::string(10u << 20, 'x') + "\nb = S\n");
    controller_keybinds_load(path.c_str());
    EXPECT_EQ(g_controller_keybinds.player[0][kRowA], 0);
    EXPECT_EQ(g_controller_keybinds.player[0][kRowB], SDL_SCANCODE_S);
}

TEST_F(BindFilesTest, TableRowsAndMask) {
    EXPECT_EQ(controller_keybind_count(), 16);
    EXPECT_STREQ(controller_keybind_name(7), "select");
    // The valid rows are 0 to 15. Names outside that range give "?", reads give 0 and writes are
    // dropped.
    EXPECT_STREQ(controller_keybind_name(16), "?");
    EXPECT_STREQ(controller_keybind_name(-1), "?");
    EXPECT_EQ(controller_keybind_get(1, 16), 0);
    controller_keybind_set(1, 16, 5);  // ignored
    controller_keybind_set(2, kRowA, SDL_SCANCODE_K);
    EXPECT_EQ(controller_keybind_get(2, kRowA), SDL_SCANCODE_K);
    EXPECT_EQ(controller_keybind_get(1, kRowA), 27);
    EXPECT_EQ(controller_keybind_get(7, kRowA), 27);  // not 2: the player-1 block
    controller_keybinds_defaults(2);
    EXPECT_EQ(controller_keybind_get(2, kRowA), 27);
    EXPECT_EQ(controller_keybinds_table(), &g_controller_keybinds);
    // Each row is a 4-byte scancode, and its offset counts from the start of a player block, not
    // of the whole table: select, row 7, lies at 28.
    for (int i = 0; i < 16; ++i) EXPECT_EQ(g_controller_keybind_rows[i].offset, 4 * i);
    // The row after the last has a null name and ends the list for code that walks it without a
    // count.
    EXPECT_EQ(g_controller_keybind_rows[16].name, nullptr);

    std::uint8_t keys[SDL_NUM_SCANCODES] = {};
    // No keyboard state at all counts as no key held.
    EXPECT_EQ(controller_keybinds_snes_mask(nullptr, 1), 0u);
    keys[27] = 1;   // X: row a, bit 3
    keys[229] = 1;  // Right Shift: select, bit 9
    keys[4] = 1;    // A: row y, bit 10
    // The key array is indexed by scancode and each bound row sets its own bit, which does not
    // follow the row order: row a is 0 but gives bit 3. The three keys together give 0x608.
    EXPECT_EQ(controller_keybinds_snes_mask(keys, 1), (1u << 3) | (1u << 9) | (1u << 10));
    // Unbinding stores 0, which is also a valid index into the key array. Holding index 0 must
    // therefore not count as pressing row a, so bit 3 drops out and 0x600 remains.
    controller_keybind_set(1, kRowA, 0);
    keys[0] = 1;  // an unbound row never counts
    EXPECT_EQ(controller_keybinds_snes_mask(keys, 1), (1u << 9) | (1u << 10));

    // The trim works in place, so it needs a writable array and not a string literal.
    char text[] = " \t Left Shift \t";
    keybinds_trim(text);
    EXPECT_STREQ(text, "Left Shift");
}

// One rewrite: the file before, the arguments to ini_set_value(), and the exact bytes expected
// after it.
struct SetCase {
    const char* name;
    std::string before;  // "\x01" = no file
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

TEST_F(BindFilesTest, SetValueEdgeList) {
    // The cases fix where a value lands. The last active assignment of the key in any section of
    // that name is replaced, failing that a commented one, and failing that a new line goes after
    // the last non-blank line of the first such section. A missing section is added at the end
    // behind a blank line. The caller's spelling of the key is written, and CR LF becomes LF
    // throughout.
    const SetCase cases[] = {
        {"CR LF lines", "[KeyMap]\r\nTurbo = Tab\r\n", "KeyMap", "turbo", "F9", "[KeyMap]\nturbo = F9\n"},
        {"commented assignment", "[KeyMap]\nTurbo = Tab\n# Pause = P\n", "KeyMap", "Pause", "F1",
         "[KeyMap]\nTurbo = Tab\nPause = F1\n"},
        {"active line before the comment", "[KeyMap]\n# Pause = P\n  Pause=Q\n", "KeyMap", "Pause", "F1",
         "[KeyMap]\n# Pause = P\nPause = F1\n"},
        {"prefix of a longer key", "[Launcher]\nControlsP2 = 1\n", "Launcher", "Controls", "2",
         "[Launcher]\nControlsP2 = 1\nControls = 2\n"},
        {"blank lines end the body", "[KeyMap]\nTurbo = Tab\n\n \n[Other]\nx = 1\n", "KeyMap", "Pause", "P",
         "[KeyMap]\nTurbo = Tab\nPause = P\n\n \n[Other]\nx = 1\n"},
        {"no final newline", "[KeyMap]\nTurbo = Tab", "KeyMap", "Pause", "P", "[KeyMap]\nTurbo = Tab\nPause = P\n"},
        {"header is the last line", "a = 1\n[KeyMap]", "KeyMap", "Pause", "P", "a = 1\n[KeyMap]\nPause = P\n"},
        {"section missing", "[Video]\nscale = 3\n", "KeyMap", "Pause", "P",
         "[Video]\nscale = 3\n\n[KeyMap]\nPause = P\n"},
        {"section missing after a blank line", "[Video]\nscale = 3\n\n", "KeyMap", "Pause", "P",
         "[Video]\nscale = 3\n\n[KeyMap]\nPause = P\n"},
        {"section missing after blanks", "[Video]\n  \n", "KeyMap", "Pause", "P",
         "[Video]\n  \n\n[KeyMap]\nPause = P\n"},
        {"section without case", "[keymap]\nx = 1\n[KEYMAP]\nPause = Q\n", "KeyMap", "Pause", "P",
         "[keymap]\nx = 1\n[KEYMAP]\nPause = P\n"},
        {"new key goes to the first section", "[keymap]\nx = 1\n[KEYMAP]\ny = 2\n", "KeyMap", "Pause", "P",
         "[keymap]\nx = 1\nPause = P\n[KEYMAP]\ny = 2\n"},
        // The readers take the last assignment, so the bind must change that one.
        {"key in a later section of the name", "[KeyMap]\nPause = P\n[Video]\n[keymap]\nTurbo = Tab\n", "KeyMap",
         "Turbo", "F9", "[KeyMap]\nPause = P\n[Video]\n[keymap]\nTurbo = F9\n"},
        {"key twice", "[KeyMap]\nTurbo = Tab\nTurbo = F1\n[KeyMap]\n# Turbo = F3\n", "KeyMap", "Turbo", "F9",
         "[KeyMap]\nTurbo = Tab\nTurbo = F9\n[KeyMap]\n# Turbo = F3\n"},
        {"empty body", "[KeyMap]\n\n\n[B]\n", "KeyMap", "Pause", "P", "[KeyMap]\nPause = P\n\n\n[B]\n"},
        {"other sections kept", "[A]\nPause = 1\n[KeyMap]\n", "KeyMap", "Pause", "P",
         "[A]\nPause = 1\n[KeyMap]\nPause = P\n"},
        {"indented header", "  [KeyMap]\nPause = Q\n", "KeyMap", "Pause", "P", "  [KeyMap]\nPause = P\n"},
        {"null value", "[KeyMap]\n", "KeyMap", "Pause", nullptr, "[KeyMap]\nPause = \n"},
        {"empty file", "", "KeyMap", "Pause", "P", "[KeyMap]\nPause = P\n"},
        {"missing file", "\x01", "KeyMap", "Pause", "P", "[KeyMap]\nPause = P\n"},
        {"lone CR at the end", "[KeyMap]\nTurbo = Tab\r", "KeyMap", "Turbo", "F9", "[KeyMap]\nTurbo = F9\n"},
        {"NUL bytes kept", "[KeyMap]\nx = \0\x01\n"s, "KeyMap", "Pause", "P", "[KeyMap]\nx = \0\x01\nPause = P\n"s},
    };
    for (const auto& c : cases) {
        const std::string path = dir / "config.ini";
        // The cases share one path, so the result of the previous one has to go; the "missing
        // file" case depends on it.
        std::filesystem::remove(path);
        if (c.before != "\x01") write_text(path, c.before);
        ini_set_value(path.c_str(), c.section, c.key, c.value);
        EXPECT_EQ(read_text(path), c.after) << c.name;
    }
}

TEST_F(BindFilesTest, SetValueCutsLongTexts) {
    const std::string path = dir / "config.ini";
    const std::string value(1000, 'v');
    const std::string section(200, 's');
    ini_set_value(path.c_str(), section.c_str(), "k", value.c_str());
    // The section name is cut so that its header still closes.
    const std::string want = "[" + std::string(93, 's') + "]\n" + ("k = " + value).substr(0, 767) + "\n";
    EXPECT_EQ(read_text(path), want);
}

TEST_F(BindFilesTest, SetValueLeavesAFileItCannotReadWhole) {
    for (const auto& special : quenlo_test::special_files(64ull << 20, 16ull << 20)) {
        ScratchDir d;
        const std::string path = d / "config.ini";
        special.plant(path);
        const auto before = std::filesystem::symlink_status(path).type();
        // Rewriting needs the whole old text, so a file that cannot be read in full must be left
        // as it is; saving a partial copy would lose the user's other settings.
        ini_set_value(path.c_str(), "KeyMap", "Pause", "P");
        EXPECT_EQ(std::filesystem::symlink_status(path).type(), before) << special.kind;
        if (before == std::filesystem::file_type::regular) {
            EXPECT_EQ(std::filesystem::file_size(path), 64ull << 20) << special.kind;
        }
    }
    // A folder at the path is another case that cannot be read and must not be replaced.
    const std::string folder = dir / "folder.ini";
    std::filesystem::create_directory(folder);
    ini_set_value(folder.c_str(), "KeyMap", "Pause", "P");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// Builds a long config with a section header every 500 keys. Only those headers end in CR LF, so
// the file mixes both line endings, and a single [KeyMap] with one Turbo line sits in the middle,
// right after key5000.
std::string big_config(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) {
        if (i % 500 == 0) text += "[Section" + std::to_string(i / 500) + "]\r\n";
        text += "key" + std::to_string(i) + " = value " + std::to_string(i * 7) + "\n";
        if (i == 5000) text += "[KeyMap]\nTurbo = Tab\n";
    }
    return text;
}

TEST_F(BindFilesTest, TenThousandLinesStayByteIdenticalOutsideTheChange) {
    const std::string path = dir / "config.ini";
    const std::string before_path = dir / "before.ini";
    const std::string old = big_config(10000);
    write_text(path, old);
    write_text(before_path, old);
    // The rewrite should differ from the old file in this line alone, once the old file's CR LF
    // pairs are read as LF. The script below compares the two copies that way and, on a mismatch,
    // exits with the first differing lines as its message, which gives a non-zero status.
    ini_set_value(path.c_str(), "KeyMap", "Turbo", "Ctrl+Tab");
    // diff sees one line changed, and the CRs of the section headers gone.
    const std::string script =
        "import difflib,sys\n"
        "a=open(sys.argv[1],\"rb\").read().decode(\"latin-1\").replace(\"\\r\\n\",\"\\n\").split(\"\\n\")\n"
        "b=open(sys.argv[2],\"rb\").read().decode(\"latin-1\").split(\"\\n\")\n"
        "d=[l for l in difflib.unified_diff(a,b,lineterm=\"\",n=0) if l[:1] in (\"+\",\"-\") and l[:3] not in "
        "(\"+++\",\"---\")]\n"
        "sys.exit(0 if d==[\"-Turbo = Tab\",\"+Turbo = Ctrl+Tab\"] else sys.exit(str(d[:6])))\n";
    std::string quoted;
    // python() wraps the code in single quotes, so a single quote inside has to close the string,
    // add an escaped quote and open it again.
    for (char ch : script) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    EXPECT_TRUE(python(quoted, "'" + before_path + "' '" + path + "'"));
}

TEST_F(BindFilesTest, AKillDuringTheWriteLeavesTheOldOrTheNewFile) {
    const std::string path = dir / "config.ini";
    const std::string old = big_config(10000);
    write_text(path, old);
    // The two complete results a write can leave, worked out in memory. They differ only in the
    // Turbo value, so writing A over B gives text_a again, however often the child alternates.
    const std::string text_a = ini_set_value_text(old, "KeyMap", "Turbo", "A");
    const std::string text_b = ini_set_value_text(text_a, "KeyMap", "Turbo", "B");
    for (int round = 0; round < 5; ++round) {
        // The writer runs in a child process because the kill takes down the whole process; the
        // parent survives to inspect the file.
        const platform::ChildOutcome outcome = platform::run_in_child([&] {
            // Writes until a watcher has seen `round` + 1 complete writes, then dies mid-write.
            std::atomic<int> done{0};
            std::thread killer([&] {
                while (done.load() <= round) std::this_thread::yield();
                platform::crash_this_process();
            });
            // This loop has no exit of its own; the killer thread ends it along with the process.
            for (int i = 0;; ++i) {
                ini_set_value(path.c_str(), "KeyMap", "Turbo", i % 2 == 0 ? "A" : "B");
                done.fetch_add(1);
            }
        });
        // The child must have died by the kill. Any other end would mean the write was never
        // interrupted and the round proved nothing.
        EXPECT_TRUE(outcome.killed);
        const auto now = read_text(path);
        ASSERT_TRUE(now.has_value());
        // The file must equal one complete text byte for byte. A cut or mixed file matches none of
        // them, and its size in the message shows how far the write got.
        EXPECT_TRUE(*now == text_a || *now == text_b || *now == old) << "round " << round << " size " << now->size();
    }
}

TEST_F(BindFilesTest, HotkeyBindWritesKeyMapAndTheDisplayText) {
    const std::string config = dir / "config.ini";
    g_launcher_config_path = config.c_str();
    auto m = std::make_unique<LauncherModel>();
    // With the model zeroed the display texts start empty, so what is checked later was put there
    // by the bind calls.
    std::memset(m.get(), 0, sizeof *m);
    // The second argument is the hotkey row: 4 is Turbo, 1 Reset, 0 Fullscreen and 2 Pause. Left
    // and right modifiers are written alike as Ctrl, Shift or Alt, Num Lock is dropped, and new
    // keys are appended in the order of the calls, not of the rows.
    launcher_hotkey_bind(m.get(), 4, SDLK_TAB, KMOD_LCTRL);
    launcher_hotkey_bind(m.get(), 1, SDLK_r, KMOD_RCTRL | KMOD_LSHIFT);
    launcher_hotkey_bind(m.get(), 0, SDLK_RETURN, KMOD_RALT | KMOD_NUM);
    // Key code 0 unbinds the row even with Ctrl given. The file then says None, while the display
    // says "(unbound)".
    launcher_hotkey_bind(m.get(), 2, 0, KMOD_CTRL);
    launcher_hotkey_bind(m.get(), 18, SDLK_a, 0);  // ignored
    EXPECT_EQ(read_text(config),
              "[KeyMap]\nTurbo = Ctrl+Tab\nReset = Ctrl+Shift+R\nFullscreen = Alt+Return\nPause = None\n");
    EXPECT_STREQ(m->hotkey_text[4], "Ctrl+Tab");
    EXPECT_STREQ(m->hotkey_text[1], "Ctrl+Shift+R");
    EXPECT_STREQ(m->hotkey_text[2], "(unbound)");

    // The game's own reader binds what was written.
    const KeyBindingTexts texts = read_key_binding_texts("", *read_text(config));
    const auto keycode = [](const char* n) -> std::int32_t { return SDL_GetKeyFromName(n); };
    const Hotkey turbo = unpack_hotkey(parse_hotkey(texts.hotkeys[kHotkeyTurbo]->c_str(), keycode));
    EXPECT_EQ(turbo.keycode, SDLK_TAB);
    EXPECT_TRUE(hotkey_modifiers_match(turbo.modifiers, KMOD_LCTRL));
    // The word None parses to 0, which is how an unbound hotkey looks after reading.
    EXPECT_EQ(parse_hotkey(texts.hotkeys[kHotkeyPause]->c_str(), keycode), 0u);
}

// "#" starts a comment for the session's reader, so keys whose names hold
// one must reach the game in another written form and come back the same.
TEST_F(BindFilesTest, KeysNamedWithAHashSurviveBothReaders) {
    // The first two keys have a "#" in their SDL names. Keypad + and S do not, and show that
    // ordinary names still pass through unchanged.
    const std::int32_t scancodes[] = {SDL_SCANCODE_KP_HASH, SDL_SCANCODE_NONUSHASH, SDL_SCANCODE_KP_PLUS,
                                      SDL_SCANCODE_S};
    const auto scancode = [](const char* n) -> std::int32_t { return SDL_GetScancodeFromName(n); };
    for (const std::int32_t code : scancodes) {
        ControllerKeybinds table = defaults();
        table.player[0][0] = code;  // row a
        const std::string text = controller_keybinds_text(table);
        const KeyBindingTexts session = read_key_binding_texts(text, "");
        ASSERT_TRUE(session.keys[0].has_value()) << code;
        EXPECT_EQ(binding_scancode(*session.keys[0], scancode), code) << *session.keys[0];
        // Row a starts as X here, which is none of the tested codes, so a match can only come from
        // the parsed text.
        ControllerKeybinds back = defaults();
        controller_keybinds_parse(text, back);
        EXPECT_EQ(back.player[0][0], code) << *session.keys[0];
    }

    const std::string config = dir / "config.ini";
    g_launcher_config_path = config.c_str();
    auto m = std::make_unique<LauncherModel>();
    std::memset(m.get(), 0, sizeof *m);
    launcher_hotkey_bind(m.get(), 4, SDLK_KP_HASH, KMOD_LCTRL);
    launcher_hotkey_bind(m.get(), 2, SDLK_HASH, 0);
    // The file spells the sign as the word Hash, since anything from "#" on would be read as a
    // comment. The display text keeps the sign, as the next checks show.
    EXPECT_EQ(read_text(config), "[KeyMap]\nTurbo = Ctrl+Keypad Hash\nPause = Hash\n");
    EXPECT_STREQ(m->hotkey_text[4], "Ctrl+Keypad #");
    EXPECT_STREQ(m->hotkey_text[2], "#");
    const auto keycode = [](const char* n) -> std::int32_t { return SDL_GetKeyFromName(n); };
    const KeyBindingTexts texts = read_key_binding_texts("", *read_text(config));
    const Hotkey turbo = unpack_hotkey(parse_hotkey(texts.hotkeys[kHotkeyTurbo]->c_str(), keycode));
    EXPECT_EQ(turbo.keycode, SDLK_KP_HASH);
    EXPECT_TRUE(hotkey_modifiers_match(turbo.modifiers, KMOD_LCTRL));
    EXPECT_EQ(unpack_hotkey(parse_hotkey(texts.hotkeys[kHotkeyPause]->c_str(), keycode)).keycode, SDLK_HASH);
    // Clearing the model drops the texts left by the bind calls, so the same display strings must
    // now be rebuilt from the file.
    std::memset(m.get(), 0, sizeof *m);
    launcher_hotkey_texts_load(m.get());
    EXPECT_STREQ(m->hotkey_text[4], "Ctrl+Keypad #");
    EXPECT_STREQ(m->hotkey_text[2], "#");

    // A hand-written form in another case binds too; other names are untouched.
    const struct {
        const char* text;
        const char* from_file;
    } forms[] = {{"keypad hash", "Keypad #"}, {"Shift+HASH", "Shift+#"}, {"Keypad +", "Keypad +"},
                 {"Hashes", "Hashes"},        {"Ctrl+", "Ctrl+"},        {"", ""}};
    // Only a key name that is exactly Hash or Keypad Hash, in any case and after any modifier
    // prefixes, is turned back. "Hashes" merely begins with the word, and "Ctrl+" has no key after
    // its prefix, so both stay as they are.
    for (const auto& f : forms) EXPECT_EQ(key_text_from_file(f.text), f.from_file) << f.text;
    EXPECT_EQ(binding_scancode("keypad hash", scancode), SDL_SCANCODE_KP_HASH);
    // The reverse direction changes the key part alone and keeps the prefixes in place.
    EXPECT_EQ(key_text_for_file("Alt+Shift+Keypad #"), "Alt+Shift+Keypad Hash");
    EXPECT_EQ(key_text_for_file("Keypad +"), "Keypad +");
}

TEST_F(BindFilesTest, KeyMapDisplayTexts) {
    const std::string config = dir / "config.ini";
    g_launcher_config_path = config.c_str();
    auto m = std::make_unique<LauncherModel>();
    std::memset(m.get(), 0, sizeof *m);
    launcher_hotkey_texts_load(m.get());  // no file: the defaults
    // The display texts of the 18 rows when no file says otherwise. An empty string is a row with
    // no default key, unlike "(unbound)", which a row shows once the file has unbound it.
    const char* want_defaults[18] = {"Alt+Return", "Ctrl+R", "Shift+P", "P", "Tab", "",   "",   "",       "",
                                     "F",          "R",      "",        "",  "",    "F8", "F7", "Ctrl+L", "F9"};
    for (int i = 0; i < 18; ++i) EXPECT_STREQ(m->hotkey_text[i], want_defaults[i]) << launcher_hotkey_name(i);

    // One file mixes the forms a user may write: a section name in lower case, a trailing comment,
    // the unbound words in any case, an empty value, a key name containing a plus sign, and an
    // unknown row name, which is skipped.
    write_text(config,
               "[keymap]\r\n"
               "pause = none\n"
               "Turbo = P # fast\n"
               "Reset = (UNBOUND)\n"
               "DisplayPerf =\n"
               "VolumeUp = Keypad +\n"
               "Fullscreen = ctrl+Return\n"  // the game binds no lower-case prefix
               "Rewind = " +
                   std::string(40, 'x') +
                   "\n"
                   "Unknown = Q\n"
                   "[Other]\nTurboToggle = F1\n");
    launcher_hotkey_texts_load(m.get());
    EXPECT_STREQ(m->hotkey_text[2], "(unbound)");
    EXPECT_STREQ(m->hotkey_text[4], "P");
    EXPECT_STREQ(m->hotkey_text[1], "(unbound)");
    EXPECT_STREQ(m->hotkey_text[9], "(unbound)");
    EXPECT_STREQ(m->hotkey_text[7], "Keypad +");
    EXPECT_STREQ(m->hotkey_text[0], "(unbound)");
    // The display field holds at most 31 characters, so the 40-character value is cut to fit.
    EXPECT_EQ(std::string(m->hotkey_text[14]), std::string(31, 'x'));
    // No line of [keymap] names row 17, so it keeps its default; the line under [Other] must not
    // count.
    EXPECT_STREQ(m->hotkey_text[17], "F9");
    EXPECT_STREQ(launcher_hotkey_name(4), "Fast-forward");
    EXPECT_STREQ(launcher_hotkey_name(18), "?");
}

TEST_F(BindFilesTest, KeyMapBadInputKeepsTheOtherTexts) {
    const std::string config = dir / "config.ini";
    g_launcher_config_path = config.c_str();
    auto m = std::make_unique<LauncherModel>();
    std::memset(m.get(), 0, sizeof *m);
    const struct {
        const char* name;
        std::string text;
        const char* turbo;  // what Fast-forward shows
    } cases[] = {
        {"empty", "", "Tab"},
        {"binary", "\0\xff\x01[KeyMap\0]\n\x02=\x03\n"s, "Tab"},
        {"a NUL cuts the value", "[KeyMap]\nTurbo = F9\0junk\n"s, "F9"},
        {"duplicate sections, last wins", "[KeyMap]\nTurbo = F9\n[Other]\n[KEYMAP]\nTurbo = F10\n", "F10"},
        {"600-byte value", "[KeyMap]\nTurbo = " + std::string(600, 'T') + "\n", "(unbound)"},
        {"10 MB line", "[KeyMap]\nPause = " + std::string(10u << 20, 'p') + "\nTurbo = F2\n", "F2"},
        {"rest of a long line", "[KeyMap]\n#" + std::string(600, ' ') + "Turbo = F3\n", "Tab"},
        {"larger than the reader takes", "[KeyMap]\nTurbo = F4\n" + std::string(17u << 20, '#'), "Tab"},
    };
    // The same model is loaded again for each case without clearing, so a load has to reset rows
    // the file does not mention. After the 10 MB case leaves F2, the next one must bring Tab back.
    for (const auto& c : cases) {
        write_text(config, c.text);
        launcher_hotkey_texts_load(m.get());
        // The last case is refused as a whole: its Turbo = F4 stands near the top, yet the default
        // Tab is shown, because a file over the reader's limit is not used in part.
        EXPECT_STREQ(m->hotkey_text[4], c.turbo) << c.name;
        // No case assigns row 0, so its default shows that bad input for one row does not spill
        // into the others.
        EXPECT_STREQ(m->hotkey_text[0], "Alt+Return") << c.name;
    }
}

TEST_F(BindFilesTest, ConfigparserReadsBothFiles) {
    const std::string keybinds = dir / "keybinds.ini";
    const std::string config = dir / "config.ini";
    g_launcher_config_path = config.c_str();
    // This first load creates the file and also sets the path that the save below writes to.
    controller_keybinds_load(keybinds.c_str());
    controller_keybind_set(1, kRowA, SDL_SCANCODE_S);
    controller_keybinds_save();
    write_text(config, "[Video]\nscale = 3\n");
    // With a null model there is no display text to update, but the config file must still be
    // written.
    launcher_hotkey_bind(nullptr, 4, SDLK_TAB, KMOD_LCTRL);
    // An independent parser is a strict check, since configparser rejects duplicate sections and
    // keys by default. It also lowers key names unless optionxform is replaced, which is why the
    // script does so before looking up Turbo.
    const std::string script =
        "import configparser,sys\n"
        "k=configparser.ConfigParser(); k.read(sys.argv[1])\n"
        "c=configparser.ConfigParser(); c.optionxform=str; c.read(sys.argv[2])\n"
        "ok=k[\"player1\"][\"a\"]==\"S\" and k[\"player2\"][\"a\"]==\"X\" and k[\"player1\"][\"select\"]==\"Right "
        "Shift\"\n"
        "ok=ok and len(k[\"player1\"])==16 and c[\"KeyMap\"][\"Turbo\"]==\"Ctrl+Tab\" and "
        "c[\"Video\"][\"scale\"]==\"3\"\n"
        "sys.exit(0 if ok else 1)\n";
    // Each path is in single quotes so that the shell passes it as one argument even if the
    // scratch folder's name contains a space.
    EXPECT_TRUE(python(script, "'" + keybinds + "' '" + config + "'"));
}

}  // namespace
}  // namespace corvantel
