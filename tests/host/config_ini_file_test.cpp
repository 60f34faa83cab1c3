// config.ini and keybinds.ini as the window reads and rewrites them: the
// launcher's lines survive every save unchanged, the window's own sections
// are found without case both when read and when replaced, a damaged or
// hostile file only ever falls back to defaults, and key and hotkey texts
// follow one rule set.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>

#include "host/config/config_ini.h"
#include "host/config/ini_file.h"
#include "host/config/key_bindings.h"
#include "host/config/key_names.h"
#include "platform/file_crash_child.h"
#include "support/scratch_dir.h"

namespace {

using corvantel::HostConfigValues;
using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// Counts matches at each byte offset, so overlapping ones count too. The bound adds word.size() to
// i instead of subtracting it from text.size(), which would wrap around for a text shorter than
// the word.
int count_no_case(const std::string& text, const std::string& word) {
    int n = 0;
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (corvantel::equals_no_case(std::string_view(text).substr(i, word.size()), word)) ++n;
    }
    return n;
}

// Starts from default values on each call, so nothing read from one text can leak into the next
// check.
HostConfigValues read_values(const std::string& text, bool touch_controls = true) {
    HostConfigValues values;
    corvantel::read_host_config_text(text, touch_controls, values);
    return values;
}

TEST(HostConfigRewriteTest, KeepsLauncherLinesAndPutsOwnSectionsLast) {
    // A section runs to the next header, so the comment line just above [KeyMap] still belongs to
    // [Touch] and disappears with it. The indented launcher line keeps its blanks at both ends.
    const std::string old_text =
        "; launcher settings\n"
        "[Launcher]\n"
        "last_rom = /games/a b.gba\n"
        "  indented = kept as is  \n"
        "\n"
        "[Touch]\n"
        "pad_visible = 1\n"
        "\n"
        "# a comment inside the window's section\n"
        "[KeyMap]\n"
        "Pause = Shift+Ctrl+P\n";
    HostConfigValues values;
    values.pad_visible_saved = true;
    values.pad_visible = false;
    values.toggle_saved = true;
    // One third is written as 0.333333 and a whole 1 as 1, so a value read back can differ
    // slightly from the one that was saved.
    values.toggle_x = 1.0f / 3.0f;
    values.toggle_y = 1.0f;
    values.enhanced_audio_saved = true;
    values.enhanced_audio = true;
    EXPECT_EQ(corvantel::rewrite_host_config_text(old_text, values),
              "; launcher settings\n"
              "[Launcher]\n"
              "last_rom = /games/a b.gba\n"
              "  indented = kept as is  \n"
              "\n"
              "[KeyMap]\n"
              "Pause = Shift+Ctrl+P\n"
              "\n"
              "[Touch]\n"
              "pad_visible = 0\n"
              "toggle_x = 0.333333\n"
              "toggle_y = 1\n"
              "\n"
              "[Audio]\n"
              "enhanced = 1\n");
}

TEST(HostConfigRewriteTest, OwnSectionsAreMatchedWithoutCaseAndNeverPileUp) {
    // The headers vary in case, surrounding blanks, trailing words, CRLF ends and a missing
    // closing bracket. Reading and replacing must agree on them, or a save would keep the old
    // section beside the new one.
    const std::string cases[] = {
        "[touch]\npad_visible = 1\n",
        "  [TOUCH]  \npad_visible = 1\n[audio]\nenhanced = 0\n",
        "[Touch] trailing words\npad_visible = 1\n",
        "[Touch]\r\npad_visible = 1\r\n[Audio\r\nenhanced = 1\r\n",
    };
    for (const std::string& old_text : cases) {
        HostConfigValues values = read_values(old_text);
        EXPECT_TRUE(values.pad_visible_saved) << old_text;
        std::string text = old_text;
        // Feeding the output back in makes a section that was missed once show up as a second
        // header. [Audio] may also count zero, because it is written only when its saved flag is
        // set.
        for (int save = 0; save < 3; ++save) text = corvantel::rewrite_host_config_text(text, values);
        EXPECT_EQ(count_no_case(text, "[touch"), 1) << text;
        EXPECT_LE(count_no_case(text, "[audio"), 1) << text;
        EXPECT_EQ(read_values(text).pad_visible, values.pad_visible) << text;
    }
}

TEST(HostConfigRewriteTest, SavingAgainGivesTheSameFile) {
    HostConfigValues values;
    // One flag covers both coordinates, so toggle_y is written as 0 although only toggle_x was
    // set.
    values.toggle_saved = true;
    values.toggle_x = 0.25f;
    // The blank lines at the end of the kept text shrink to a single separator. Without that,
    // repeated saves would make the file grow by a blank line each time.
    const std::string first = corvantel::rewrite_host_config_text("[Launcher]\nx = 1\n\n\n", values);
    EXPECT_EQ(first, "[Launcher]\nx = 1\n\n[Touch]\ntoggle_x = 0.25\ntoggle_y = 0\n");
    EXPECT_EQ(corvantel::rewrite_host_config_text(first, values), first);
    // Without kept lines there is no leading blank line, and [Audio] stays out unsaved.
    EXPECT_EQ(corvantel::rewrite_host_config_text("", HostConfigValues{}), "[Touch]\n");
}

TEST(HostConfigReadTest, LastOccurrenceWinsAcrossRepeatedSections) {
    // Repeated sections merge key by key: pad_visible goes from 0 to 1 and enhanced from 1 to 0,
    // while toggle_x keeps 0.1 because the second [touch] does not mention it. The same keys under
    // [Launcher] have no effect.
    const HostConfigValues values = read_values(
        "[Touch]\npad_visible = 0\ntoggle_x = 0.1\n[Audio]\nenhanced = 1\n"
        "[Launcher]\npad_visible = 1\nenhanced = 0\n"
        "[touch]\nPAD_VISIBLE = 1 # shown\n[AUDIO]\nEnhanced = 0\n");
    EXPECT_TRUE(values.pad_visible);
    EXPECT_FLOAT_EQ(values.toggle_x, 0.1f);
    EXPECT_TRUE(values.toggle_saved);
    EXPECT_FALSE(values.enhanced_audio);
    EXPECT_TRUE(values.enhanced_audio_saved);
}

TEST(HostConfigReadTest, ValuesFallBackOrClamp) {
    struct Case {
        const char* line;
        float toggle_x;
        bool pad_visible;
    };
    // Infinity clamps to 1 like any value that is too large, but nan falls back to 0. For
    // pad_visible the leading number decides: 2abc counts as 2 and is shown, yes has no digits and
    // is hidden, and a number too big for 32 bits still counts as nonzero.
    const Case cases[] = {
        {"toggle_x = 1.5", 1.0f, false},
        {"toggle_x = -3", 0.0f, false},
        {"toggle_x = abc", 0.0f, false},
        {"toggle_x = nan", 0.0f, false},
        {"toggle_x = inf", 1.0f, false},
        {"toggle_x = 0.5 # half", 0.5f, false},
        {"pad_visible = 99999999999999", 0.0f, true},
        {"pad_visible = yes", 0.0f, false},
        {"pad_visible = 2abc", 0.0f, true},
    };
    for (const Case& c : cases) {
        const HostConfigValues values = read_values(std::string("[Touch]\n") + c.line + "\n");
        EXPECT_FLOAT_EQ(values.toggle_x, c.toggle_x) << c.line;
        EXPECT_EQ(values.pad_visible, c.pad_visible) << c.line;
    }
    // Without touch controls a shown pad reads as hidden but still counts as saved.
    const HostConfigValues off = read_values("[Touch]\npad_visible = 1\n", false);
    EXPECT_FALSE(off.pad_visible);
    EXPECT_TRUE(off.pad_visible_saved);
    // Because the flag stays set, saving in this mode writes 0 over the 1 that was in the file.
    EXPECT_EQ(corvantel::rewrite_host_config_text("[Touch]\npad_visible = 1\n", off), "[Touch]\npad_visible = 0\n");
}

TEST(HostConfigReadTest, OverlongLineTailIsNoLineOfItsOwn) {
    // The tail past the line limit reads like a section header and a key.
    const std::string line = "note = " + std::string(corvantel::kSettingsLineLimit, 'x') + "[Touch]";
    // pad_visible really sits under [Launcher], so it could count as saved only if the tail of the
    // long line had opened [Touch].
    const HostConfigValues values = read_values("[Launcher]\n" + line + "\npad_visible = 1\n");
    EXPECT_FALSE(values.pad_visible_saved);
    // The rewrite keeps the long line whole.
    const std::string text = corvantel::rewrite_host_config_text("[Launcher]\n" + line + "\n", values);
    EXPECT_NE(text.find(line + "\n"), std::string::npos);
}

TEST(HostConfigReadTest, BinaryAndEmptyTextGiveDefaultsAndBinaryLinesSurvive) {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string binary;
    for (int i = 0; i < 20000; ++i) binary.push_back(static_cast<char>(random()));
    // The rewrite does not preserve a carriage return at a line end, so these bytes must go before
    // the exact comparison below.
    binary.erase(std::remove(binary.begin(), binary.end(), '\r'), binary.end());
    EXPECT_FALSE(read_values(binary).pad_visible_saved);
    EXPECT_FALSE(read_values(binary).enhanced_audio_saved);
    EXPECT_EQ(corvantel::rewrite_host_config_text("", HostConfigValues{}), "[Touch]\n");
    // Every byte the window does not own comes back in its order.
    const std::string rewritten = corvantel::rewrite_host_config_text(binary, HostConfigValues{});
    // Only the start and the last 8 characters, the length of the [Touch] line, are checked. What
    // joins them depends on how the random bytes end.
    EXPECT_EQ(rewritten.compare(0, binary.size(), binary), 0);
    EXPECT_EQ(rewritten.substr(rewritten.size() - 8), "[Touch]\n");
    // The length 21 counts the NUL and the final newline. Without it the string would stop at the
    // NUL after a.
    const std::string kept = std::string("[Launcher]\nk = a\0b\x01\xff\n", 21);
    EXPECT_EQ(corvantel::rewrite_host_config_text(kept, HostConfigValues{}), kept + "\n[Touch]\n");
}

TEST(HostConfigFileTest, SaveReplacesTheFileAndLeavesAnUnreadableOneAlone) {
    ScratchDir dir;
    const std::string path = dir / "config.ini";
    HostConfigValues values;
    values.enhanced_audio_saved = true;
    ASSERT_TRUE(corvantel::save_host_config_file(path, values));  // a missing file is made
    EXPECT_EQ(read_text(path), "[Touch]\n\n[Audio]\nenhanced = 0\n");

    write_text(path, "[Launcher]\nname = x\n[Touch]\npad_visible = 1\n");
    // The file's pad_visible = 1 is gone afterwards because values does not mark it as saved. A
    // save writes the window's sections from values alone, so callers must read the file first to
    // keep its choices.
    ASSERT_TRUE(corvantel::save_host_config_file(path, values));
    EXPECT_EQ(read_text(path), "[Launcher]\nname = x\n\n[Touch]\n\n[Audio]\nenhanced = 0\n");
    // A successful save must not leave its temporary sibling behind.
    EXPECT_FALSE(read_text(path + ".tmp").has_value());

    // Too large to read: the launcher's lines cannot be carried over, so the file stays.
    const std::string huge = "[Launcher]\n" + std::string(corvantel::kSettingsFileLimit, '#');
    write_text(path, huge);
    EXPECT_FALSE(corvantel::save_host_config_file(path, values));
    EXPECT_EQ(read_text(path)->size(), huge.size());
    EXPECT_FALSE(corvantel::read_settings_file(path).has_value());

    // Not a file at all: nothing is read and nothing replaces it.
    const std::string folder = dir / "folder.ini";
    std::filesystem::create_directory(folder);
    // Starts as true so that the later check proves the call cleared it. Callers need the
    // difference: a missing file may be created, but something that exists and cannot be read must
    // not be replaced.
    bool missing = true;
    EXPECT_FALSE(corvantel::read_settings_file(folder, &missing).has_value());
    EXPECT_FALSE(missing);
    EXPECT_FALSE(corvantel::save_host_config_file(folder, values));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
}

TEST(HostConfigFileTest, KilledDuringSaveLeavesTheOldOrTheNewFile) {
    const std::string old_text = "[Launcher]\nlast = 1\n[touch]\npad_visible = 1\n";
    HostConfigValues values;
    values.toggle_saved = true;
    values.toggle_x = 0.5f;
    const std::string new_text = corvantel::rewrite_host_config_text(old_text, values);
    // Walks the replace steps by number, which relies on directory_synced being the last one and
    // on the values running from 0 without gaps. A new step added after it would go untested. The
    // fresh directory keeps leftovers of one crash out of the next round.
    for (int step = 0; step <= static_cast<int>(corvantel::ReplaceStep::directory_synced); ++step) {
        ScratchDir dir;
        const std::string path = dir / "config.ini";
        write_text(path, old_text);
        // The save runs in a child so that the crash does not take the test runner with it. The
        // parent judges only by the child's outcome and the file left on disk.
        const auto outcome = corvantel::platform::run_in_child([&] {
            corvantel::FileReplaceOps ops;
            ops.on_step = [&](corvantel::ReplaceStep at) {
                if (static_cast<int>(at) == step) corvantel::platform::crash_this_process();
            };
            if (!corvantel::save_host_config_file(path, values, ops)) throw 1;
        });
        // A clean exit is accepted as well, since a step that is not reported during the save
        // never triggers the crash.
        EXPECT_TRUE(outcome.killed || (outcome.exited && outcome.exit_code == 0)) << step;
        const auto left = read_text(path);
        ASSERT_TRUE(left.has_value()) << step;
        // Either complete text passes, but an empty, cut or mixed file does not.
        EXPECT_TRUE(*left == old_text || *left == new_text) << "step " << step << ": " << *left;
    }
}

TEST(KeyBindingTextTest, ReadsPlayerKeysHotkeysAndAssistSettings) {
    // The first text holds the player keys, the second the hotkeys and assist settings. The later
    // l = lshift replaces L = c, and [Player2] does not reach the keys checked below.
    const auto texts = corvantel::read_key_binding_texts(
        "[Player2]\na = Q\n"
        "[PLAYER1]\n  A = Left Shift  # comment\nselect=\nL = c\nunknown = X\nl = lshift\n",
        "[KeyMap]\npause = Shift+Ctrl+P\nFullscreen = None\nNoSuchHotkey = F2\n"
        "[Launcher]\nassist_tools = 0\nASSIST_FAST_FORWARD_MULTIPLIER = 50\nassist_rewind_pad = 108\n"
        "[Other]\nassist_fast_key = 4\n");
    EXPECT_EQ(texts.keys[0], "Left Shift");
    EXPECT_FALSE(texts.keys[1].has_value());
    // An empty text is not the same as no value: select= was present with nothing after it, while
    // keys[1] never appeared.
    EXPECT_EQ(texts.keys[2], "");
    EXPECT_EQ(texts.keys[9], "lshift");
    // The index belongs to the hotkey, not to the line order: pause comes first in the text but
    // lands in slot 1. The unknown name is dropped without taking a slot.
    EXPECT_EQ(texts.hotkeys[1], "Shift+Ctrl+P");
    EXPECT_EQ(texts.hotkeys[0], "None");
    EXPECT_FALSE(texts.hotkeys[2].has_value());
    EXPECT_EQ(texts.assist_tools, "0");
    // Values stay as raw text at this stage, with no number parsing or range check yet.
    EXPECT_EQ(texts.fast_forward_multiplier, "50");
    EXPECT_EQ(texts.assist_rewind_pad, "108");
    EXPECT_FALSE(texts.assist_fast_key.has_value());
}

TEST(KeyBindingTextTest, AliasesAndDecimals) {
    // A result of 0 means no alias. A bare shift gets 0 because it does not say which side is
    // meant.
    const std::pair<const char*, int> aliases[] = {
        {"lshift", 225},   {"LShift", 225}, {"Return", 40}, {"enter", 40}, {"ESC", 41},
        {"backspace", 42}, {"rctrl", 228},  {"shift", 0},   {"", 0},
    };
    for (const auto& [name, code] : aliases) EXPECT_EQ(corvantel::key_alias_scancode(name), code) << name;
    // More lenient than parse_int32: trailing letters end the number instead of refusing it, and
    // text without a number gives 0. Both clamp at the 32-bit limits.
    const std::pair<const char*, std::int32_t> numbers[] = {
        {"12abc", 12},
        {"  -5", -5},
        {"+7", 7},
        {"", 0},
        {"x1", 0},
        {"99999999999999", INT32_MAX},
        {"-99999999999999", INT32_MIN},
    };
    for (const auto& [text, value] : numbers) EXPECT_EQ(corvantel::settings_decimal(text), value) << text;
}

// A toolkit stand-in: two known names and their codes.
std::int32_t two_names(const char* name) {
    const std::string text(name);
    return text == "P" ? 112 : text == "Left Shift" ? 225 : 0;
}

TEST(KeyBindingTextTest, ToolkitNameFirstThenAliasThenUnbound) {
    // The lookup does not know rshift, so its 229 can only come from the alias table.
    const std::pair<const char*, std::int32_t> cases[] = {
        {"Left Shift", 225}, {"rshift", 229}, {"P", 112}, {"", 0}, {"NoSuchKey", 0},
    };
    for (const auto& [text, code] : cases) EXPECT_EQ(corvantel::binding_scancode(text, two_names), code) << text;
}

TEST(KeyBindingTextTest, HotkeyPrefixesInAnyOrderWithTheLookupsKey) {
    // The key code fills the low 32 bits and the modifier mask the high ones. Shift adds 0x0003,
    // Ctrl 0x00C0 and Alt 0x0300, so Shift+Ctrl gives 0x00C3 and a repeated Alt changes nothing.
    // Prefixes are case-sensitive, and an unknown key makes the whole result 0 instead of leaving
    // bare modifiers.
    const std::pair<const char*, std::uint64_t> cases[] = {
        {"Shift+Ctrl+P", 112 | std::uint64_t{0x00C3} << 32},
        {"Alt+Shift+Alt+P", 112 | std::uint64_t{0x0303} << 32},
        {"P", 112},
        {"Alt+", 0},
        {"ctrl+P", 0},
        {"Ctrl+Q", 0},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(corvantel::parse_hotkey(text, two_names), value) << text;
    // Each modifier has a bit for either side, and one of the pair is enough: 0x0042 satisfies the
    // mask 0x00C3. The match is also strict about extras, so the held Shift makes the Ctrl-only
    // mask 0x00C0 fail.
    const std::uint16_t left_ctrl_right_shift = 0x0040 | 0x0002;
    EXPECT_TRUE(corvantel::hotkey_modifiers_match(0x00C3, left_ctrl_right_shift));
    EXPECT_FALSE(corvantel::hotkey_modifiers_match(0x00C0, left_ctrl_right_shift));
    EXPECT_TRUE(corvantel::hotkey_modifiers_match(0, 0x1000));  // other modifiers do not count
}

}  // namespace
