// The pickers through a stand-in dialog program on PATH that records its
// arguments: texts arrive as single entries, exit 1 is a cancel, a missing
// program is "could not run", and the type check with its warning box.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "launcher/platform/launcher_pickers.h"
#include "support/fake_dialog.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// Drives the file pickers through a fake dialog program and checks both the answer and the exact
// arguments the program received. PATH is cut down to one scratch folder, so a test decides which
// program can be found by installing or removing it. The FAKE_ variables set what the fake prints
// and how it exits, and its log gives back each run as a list of arguments. Those variables must
// be set before the picker is called.
class PickerTest : public ::testing::Test {
protected:
    PickerTest() {
        std::filesystem::create_directory(bin_);
        // Replaces PATH instead of adding to it; otherwise a real zenity or kdialog on the machine
        // could be found and open a window.
        setenv("PATH", bin_.c_str(), 1);
        setenv("DISPLAY", ":fake", 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("FAKE_LOG", log_.c_str(), 1);
        setenv("FAKE_PICK", "", 1);
        setenv("FAKE_EXIT", "0", 1);
        unsetenv("FAKE_CRASH");
    }
    ~PickerTest() override {
        // A variable that was not set before is removed again, since an empty value is not the
        // same as none.
        for (const auto& [name, value] : saved_) value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    }
    void install(const std::string& name) { quenlo_test::install_fake_dialog(bin_, name); }
    std::vector<std::vector<std::string>> runs() const { return quenlo_test::fake_dialog_runs(log_); }
    static std::optional<std::string> env(const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
    }

    // Filled before the constructor body runs, so these are the values from before the test
    // changed them.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_ = {
        {"PATH", env("PATH")}, {"DISPLAY", env("DISPLAY")}, {"WAYLAND_DISPLAY", env("WAYLAND_DISPLAY")}};
    ScratchDir dir_;
    // Built from dir_, which therefore has to be declared above it.
    const std::string bin_ = dir_ / "bin";
    const std::string log_ = dir_ / "dialog.log";
};

const char* const kGba[] = {"*.gba"};

TEST_F(PickerTest, HostileTitlesArriveAsOneArgumentAndRunNothing) {
    install("zenity");
    const std::string marker = dir_ / "ran";
    // Quotes, a command substitution, backticks and a line break in one title. If a shell saw any
    // of it, the marker file would appear.
    const std::string title = "Pick \"the\" 'ROM' $(touch " + marker + "); `touch " + marker + "`\nsecond line";
    const std::string rom = dir_ / "game.gba";
    write_text(rom, "x");
    // The dialog ends its answer with a line break, which must not become part of the path.
    setenv("FAKE_PICK", (rom + "\n").c_str(), 1);
    char out[512];
    EXPECT_EQ(launcher_pick_open_file(title.c_str(), kGba, 1, "Game; \"ROM\"\n|x", out, sizeof out), 1);
    EXPECT_EQ(std::string(out), rom);
    const auto recorded = runs();
    ASSERT_EQ(recorded.size(), 1u);
    // The line break is dropped from the title. In the filter name it is dropped too, and "|"
    // becomes "/", because zenity splits the name from the patterns at that character.
    const std::string flat_title = "Pick \"the\" 'ROM' $(touch " + marker + "); `touch " + marker + "`second line";
    EXPECT_EQ(recorded[0], (std::vector<std::string>{"zenity", "--file-selection", "--title=" + flat_title,
                                                     "--file-filter=Game; \"ROM\"/x | *.gba"}));
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(PickerTest, SaveAndFolderDialogsTakeTheirOwnArguments) {
    install("zenity");
    setenv("FAKE_PICK", (dir_.str() + "\n").c_str(), 1);
    char out[512];
    EXPECT_EQ(launcher_pick_folder(nullptr, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), dir_.str());
    // This file does not exist, and a save still accepts it; opening a missing file gives 0
    // instead.
    setenv("FAKE_PICK", (dir_ / "new.sav\n").c_str(), 1);
    EXPECT_EQ(launcher_pick_save_file(nullptr, nullptr, 0, nullptr, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), dir_ / "new.sav");
    const auto recorded = runs();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0],
              (std::vector<std::string>{"zenity", "--file-selection", "--title=Select folder", "--directory"}));
    EXPECT_EQ(recorded[1], (std::vector<std::string>{"zenity", "--file-selection", "--title=Save file", "--save",
                                                     "--confirm-overwrite"}));
    // With zenity gone, the same calls have to go through kdialog, which takes its title as a
    // separate argument, wants a start folder, and puts the patterns before the name.
    std::filesystem::remove(bin_ + "/zenity");
    install("kdialog");
    // Starts the log afresh, so the count below covers the kdialog runs alone.
    std::filesystem::remove(log_);
    setenv("FAKE_PICK", (dir_.str() + "\n").c_str(), 1);
    EXPECT_EQ(launcher_pick_folder("Mods", out, sizeof out), 1);
    setenv("FAKE_PICK", (dir_ / "x.gba\n").c_str(), 1);
    EXPECT_EQ(launcher_pick_save_file("Save", kGba, 1, "Game", out, sizeof out), 1);
    const auto k = runs();
    ASSERT_EQ(k.size(), 2u);
    EXPECT_EQ(k[0], (std::vector<std::string>{"kdialog", "--title", "Mods", "--getexistingdirectory", "."}));
    EXPECT_EQ(k[1], (std::vector<std::string>{"kdialog", "--title", "Save", "--getsavefilename", ".", "*.gba|Game"}));
}

TEST_F(PickerTest, CancelCouldNotRunAndBadAnswers) {
    char out[64] = "stale";
    // No program at all: not a cancel.
    EXPECT_EQ(launcher_pick_open_file("t", nullptr, 0, nullptr, out, sizeof out), kPickerCouldNotRun);
    EXPECT_EQ(launcher_pick_folder("t", out, sizeof out), kPickerCouldNotRun);
    EXPECT_EQ(launcher_pick_save_file("t", nullptr, 0, nullptr, out, sizeof out), kPickerCouldNotRun);
    EXPECT_EQ(launcher_native_picker_available(), 0);
    install("zenity");
    const std::string rom = dir_ / "game.gba";
    write_text(rom, "x");
    struct Case {
        const char* name;
        std::string pick;
        const char* exit_code;
        bool crash;
        int result;
    };
    // 0 means that the player ended up with no file: a cancel, a path that is gone, or one that
    // doesn't fit. Answers no working dialog would give, such as two lines, raw bytes or a
    // relative path, count as "could not run", and so do a crash and an unexpected exit code, even
    // with a good path printed.
    const Case cases[] = {
        {"cancel", "", "1", false, 0},
        {"crash", rom + "\n", "0", true, kPickerCouldNotRun},
        {"exit 5", rom + "\n", "5", false, kPickerCouldNotRun},
        {"several lines", rom + "\n" + rom + "\n", "0", false, kPickerCouldNotRun},
        {"binary", "\001\002\377\n", "0", false, kPickerCouldNotRun},
        {"vanished path", dir_ / "gone.gba\n", "0", false, 0},
        {"relative path", "game.gba\n", "0", false, kPickerCouldNotRun},
        {"too long for the buffer", rom + "\n", "0", false, 0},
    };
    for (const Case& c : cases) {
        setenv("FAKE_PICK", c.pick.c_str(), 1);
        setenv("FAKE_EXIT", c.exit_code, 1);
        c.crash ? setenv("FAKE_CRASH", "1", 1) : unsetenv("FAKE_CRASH");
        char buffer[512];
        // Old text in the buffer must be emptied on each failure, so a caller that ignores the
        // result can't open a stale path.
        std::snprintf(buffer, sizeof buffer, "stale");
        // A size equal to the path's length is one byte short, because the terminator needs room
        // as well.
        const std::size_t size = std::string(c.name) == "too long for the buffer" ? rom.size() : sizeof buffer;
        EXPECT_EQ(launcher_pick_open_file("t", nullptr, 0, nullptr, buffer, size), c.result) << c.name;
        EXPECT_STREQ(buffer, "") << c.name;
    }
    EXPECT_EQ(launcher_pick_open_file("t", nullptr, 0, nullptr, nullptr, 0), -1);
    // The bool forms turn -1 into 0, since a caller testing for nonzero would take -1 as success.
    EXPECT_EQ(launcher_pick_open_file_bool("t", nullptr, 0, nullptr, nullptr, 0), 0);
    EXPECT_EQ(launcher_pick_folder(nullptr, nullptr, 0), -1);
    EXPECT_EQ(launcher_pick_folder_bool(nullptr, nullptr, 0), 0);
    EXPECT_EQ(launcher_pick_save_file(nullptr, nullptr, 0, nullptr, nullptr, 0), -1);
    EXPECT_EQ(launcher_pick_save_file_bool(nullptr, nullptr, 0, nullptr, nullptr, 0), 0);
}

TEST_F(PickerTest, TheTypeCheckAndItsWarning) {
    struct Case {
        const char* file;
        std::vector<const char*> patterns;
        bool allowed;
    };
    // Just the last extension of the file name counts, and case doesn't: "X.gba.zip" is a zip, and
    // the ".gba" of a folder says nothing about the file in it. An empty pattern list allows any
    // type. "gba", "*gba" and "*." are not usable patterns and match nothing here.
    const Case cases[] = {
        {"X.GBA", {"*.gba"}, true},
        {"X.gba.zip", {"*.gba"}, false},
        {"X.zip", {"*.gba", "*.zip"}, true},
        {"noext", {"*.gba"}, false},
        {"anything.bin", {"*"}, true},
        {"a.b", {"*.*"}, true},
        {"a.gba", {"*."}, false},
        {"a.gba", {"gba"}, false},
        {"a.gba", {"*gba"}, false},
        {"dir.gba/file", {"*.gba"}, false},
        {"a.cue", {}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(launcher_picker_type_allowed(c.file, c.patterns.data(), static_cast<int>(c.patterns.size())),
                  c.allowed)
            << c.file;
    }
    install("zenity");
    // The player can get past the dialog's filter, so the picked file is checked again. It exists,
    // but its type is refused.
    const std::string zip = dir_ / "X.gba.zip";
    write_text(zip, "x");
    setenv("FAKE_PICK", (zip + "\n").c_str(), 1);
    char out[512];
    EXPECT_EQ(launcher_pick_open_file("Pick a ROM", kGba, 1, "GBA ROM", out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    const auto recorded = runs();
    // One run for the picker and a second for the warning. --no-markup keeps zenity from reading
    // the text as markup.
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[1],
              (std::vector<std::string>{"zenity", "--warning", "--no-markup", "--title=Pick a ROM",
                                        "--text=That file type is not allowed for this picker.\nPlease choose a file "
                                        "matching the filter (for PlayStation discs, select the .cue sheet)."}));
    const std::string upper = dir_ / "X.GBA";
    write_text(upper, "x");
    setenv("FAKE_PICK", (upper + "\n").c_str(), 1);
    // The upper-case extension passes the same check, and null title and filter names are
    // accepted.
    EXPECT_EQ(launcher_pick_open_file(nullptr, kGba, 1, nullptr, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), upper);
}

TEST_F(PickerTest, TheSelfTestPrintsItsThreeLines) {
    install("zenity");
    const std::string rom = dir_ / "game.gba";
    write_text(rom, "x");
    setenv("FAKE_PICK", (rom + "\n").c_str(), 1);
    setenv("QUENLO_UI_PICKER_SELFTEST", "1", 1);
    testing::internal::CaptureStdout();
    // Returns 1 because the self-test ran; its findings are in the printed lines.
    EXPECT_EQ(launcher_picker_selftest(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    // ":fake" names no display socket, so the desktop route is not there.
    EXPECT_EQ(out, "[picker-selftest] native_available=0\n[picker-selftest] result=1 path=[" + rom +
                       "]\n[picker-selftest] builtin_fallback=yes\n");
    // "0", "false" and an empty value switch the self-test off just as an unset variable does.
    for (const char* off : {"0", "false", ""}) {
        setenv("QUENLO_UI_PICKER_SELFTEST", off, 1);
        EXPECT_EQ(launcher_picker_selftest(), 0) << off;
    }
    unsetenv("QUENLO_UI_PICKER_SELFTEST");
    EXPECT_EQ(launcher_picker_selftest(), 0);
    // The one run is from the first call, so the switched-off calls opened no dialog.
    EXPECT_EQ(runs().size(), 1u);
}

}  // namespace
}  // namespace corvantel
