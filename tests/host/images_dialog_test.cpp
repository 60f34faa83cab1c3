/*
 * Checks how the host opens file pickers and message boxes by running outside programs, with fake
 * zenity and kdialog programs in place of real ones. The fixture puts a scratch folder first on
 * PATH and steers the fakes through FAKE_ variables; a test installs a fake, calls a dialog
 * function, then compares the result and the recorded command lines. One test carries a picked
 * path on through image resolution, and the last one exercises the program runner with ordinary
 * commands. The environment belongs to the whole process, so the fixture puts back each variable
 * it changes.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/images/image_resolve.h"
#include "platform/dialog.h"
#include "support/fake_dialog.h"
#include "support/scratch_dir.h"

namespace {

namespace platform = corvantel::platform;
using platform::DialogStatus;
using platform::MessageKind;
using quenlo_test::exists;
using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// Puts one environment variable back when it goes out of scope. An empty optional means the
// variable was unset, so it is removed again instead of coming back as an empty string.
class SavedEnv {
public:
    // The pointer is kept, not the text, so the name must outlive the object; the fixture passes
    // string literals.
    explicit SavedEnv(const char* name) : name_(name) {
        // Copied at once, because a later setenv may invalidate the pointer getenv returned.
        if (const char* v = std::getenv(name)) value_ = v;
    }
    ~SavedEnv() {
        if (value_) {
            setenv(name_, value_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    const char* name_;
    std::optional<std::string> value_;
};

class DialogSpawnTest : public ::testing::Test {
protected:
    DialogSpawnTest() {
        // The system folders stay on PATH behind the fakes, so a real zenity or kdialog can still
        // be found here. Tests that need a program to be absent cut PATH down to bin_.
        setenv("PATH", (bin_ + ":/usr/bin:/bin").c_str(), 1);
        setenv("DISPLAY", ":fake", 1);
        unsetenv("WAYLAND_DISPLAY");
        setenv("FAKE_LOG", log_.c_str(), 1);
        setenv("FAKE_PICK", "", 1);
        setenv("FAKE_ERR", "", 1);
        setenv("FAKE_EXIT", "0", 1);
        std::filesystem::create_directory(bin_);
    }

    // A fake program of this name in the test's bin folder, first on PATH.
    void install(const std::string& name) { quenlo_test::install_fake_dialog(bin_, name); }

    // The recorded runs: each a list of program name and arguments.
    std::vector<std::vector<std::string>> runs() const { return quenlo_test::fake_dialog_runs(log_); }

    // Initialised before the constructor body runs, so they record the values from before its
    // setenv calls. Being declared first, they are also destroyed last.
    SavedEnv path_{"PATH"}, display_{"DISPLAY"}, wayland_{"WAYLAND_DISPLAY"}, log_env_{"FAKE_LOG"}, pick_{"FAKE_PICK"},
        err_{"FAKE_ERR"}, exit_{"FAKE_EXIT"};
    // Must stay above bin_ and log_, whose initialisers read it.
    ScratchDir dir_;
    const std::string bin_ = dir_ / "bin";
    const std::string log_ = dir_ / "dialog.log";
};

platform::OpenFileRequest rom_request(const std::string& title) {
    // The patterns use the semicolon form; the expected arguments below show them split by spaces,
    // with "*.*" turned into a plain "*".
    return {title, {{"GBA ROM (*.gba;*.GBA)", "*.gba;*.GBA"}, {"All Files (*.*)", "*.*"}}};
}

TEST_F(DialogSpawnTest, ZenityGetsEveryArgumentUnchangedAndItsPathComesBack) {
    install("zenity");
    const std::string marker = dir_ / "shell-ran";
    // Spaces, quotes and shell syntax that a shell would act on.
    const std::string title =
        "Pick \"the\" 'ROM'; $(touch " + marker + ") `touch " + marker + "` & | > < * $HOME \\n ~";
    // This file is never created: the picker's answer must come back as given, without a check
    // that it exists.
    const std::string chosen = dir_ / "my games/$HOME's rom (1).gba";
    // The fake's answer ends in a newline, which must be gone from r.path.
    setenv("FAKE_PICK", (chosen + "\n").c_str(), 1);
    const platform::OpenFileResult r = platform::open_file_dialog(rom_request(title));
    EXPECT_EQ(r.status, DialogStatus::chosen) << r.reason;
    EXPECT_EQ(r.path, chosen);
    const auto recorded = runs();
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0], (std::vector<std::string>{"zenity", "--file-selection", "--title=" + title,
                                                     "--file-filter=GBA ROM (*.gba;*.GBA) | *.gba *.GBA",
                                                     "--file-filter=All Files (*.*) | *"}));
    // Either touch would have created the marker had the title passed through a shell.
    EXPECT_FALSE(exists(marker));
}

TEST_F(DialogSpawnTest, ExitOneIsACancel) {
    install("zenity");
    // Exit status 1 with nothing on standard error counts as the user's cancel; the same status
    // with a display error is tested further down as unavailable.
    setenv("FAKE_EXIT", "1", 1);
    const platform::OpenFileResult r = platform::open_file_dialog(rom_request("t"));
    EXPECT_EQ(r.status, DialogStatus::cancelled);
    EXPECT_EQ(r.path, "");
    EXPECT_EQ(runs().size(), 1u);
}

TEST_F(DialogSpawnTest, KdialogIsTheFallbackWithItsOwnArguments) {
    install("kdialog");
    setenv("PATH", bin_.c_str(), 1);  // no zenity anywhere
    setenv("FAKE_PICK", "/roms/a b.gba\n", 1);
    const platform::OpenFileResult r = platform::open_file_dialog(rom_request("Select the game ROM (.gba)"));
    EXPECT_EQ(r.status, DialogStatus::chosen) << r.reason;
    EXPECT_EQ(r.path, "/roms/a b.gba");
    const auto recorded = runs();
    ASSERT_EQ(recorded.size(), 1u);
    // Each kdialog filter has its patterns first, then a bar and the description, the reverse of
    // zenity's order, and all filters share one argument, parted by newlines.
    EXPECT_EQ(recorded[0],
              (std::vector<std::string>{"kdialog", "--title", "Select the game ROM (.gba)", "--getopenfilename", ".",
                                        "*.gba *.GBA|GBA ROM (*.gba;*.GBA)\n*|All Files (*.*)"}));
}

TEST_F(DialogSpawnTest, NoDialogCouldBeShownIsNotACancel) {
    struct Case {
        const char* name;
        const char* display;
        const char* wayland;
        bool zenity;
        const char* exit_code;
        const char* stderr_text;
        const char* reason;
    };
    // A null display or wayland means the variable is unset, while "" means set but empty; both
    // count as no display. In the last case WAYLAND_DISPLAY alone is enough to get as far as
    // running zenity.
    const Case cases[] = {
        {"no display", nullptr, nullptr, true, "0", "", "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        {"empty display", "", "", true, "0", "", "no display (neither DISPLAY nor WAYLAND_DISPLAY is set)"},
        {"neither program", ":0", nullptr, false, "0", "", "zenity is not installed, kdialog is not installed"},
        {"display refused", ":0", nullptr, true, "1", "Gtk-WARNING **: cannot open display: :0\n",
         "zenity could not open the display, kdialog is not installed"},
        {"zenity error", nullptr, "wayland-0", true, "5", "",
         "zenity failed (exit status 5), kdialog is not installed"},
    };
    for (const Case& c : cases) {
        // Clears a fake left by the previous case, so a case without zenity really has none.
        std::filesystem::remove_all(bin_);
        std::filesystem::create_directory(bin_);
        std::filesystem::remove(log_);
        if (c.zenity) install("zenity");
        setenv("PATH", bin_.c_str(), 1);
        c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
        c.wayland ? setenv("WAYLAND_DISPLAY", c.wayland, 1) : unsetenv("WAYLAND_DISPLAY");
        setenv("FAKE_EXIT", c.exit_code, 1);
        setenv("FAKE_ERR", c.stderr_text, 1);
        const platform::OpenFileResult r = platform::open_file_dialog(rom_request("t"));
        EXPECT_EQ(r.status, DialogStatus::unavailable) << c.name;
        EXPECT_EQ(r.reason, c.reason) << c.name;
        std::string reason;
        // Both dialog functions must report the same reason for the same surroundings.
        EXPECT_FALSE(platform::show_message_dialog(MessageKind::error, "c", "t", &reason)) << c.name;
        EXPECT_EQ(reason, c.reason) << c.name;
    }
}

TEST_F(DialogSpawnTest, MessageBoxesTakeTheirTextLiterally) {
    install("zenity");
    // Markup, an ampersand, a command substitution and newlines must all arrive inside one
    // argument.
    const std::string text = "GBA BIOS hash mismatch:\n  SHA-1 got <b>x</b> & $(id)\n\nPlease pick.";
    EXPECT_TRUE(platform::show_message_dialog(MessageKind::error, "GBA BIOS", text));
    EXPECT_TRUE(platform::show_message_dialog(MessageKind::warning, "My Game", "careful"));
    const auto recorded = runs();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_EQ(recorded[0],
              (std::vector<std::string>{"zenity", "--error", "--no-markup", "--title=GBA BIOS", "--text=" + text}));
    EXPECT_EQ(recorded[1],
              (std::vector<std::string>{"zenity", "--warning", "--no-markup", "--title=My Game", "--text=careful"}));
    // With zenity gone the same call has to reach kdialog; the log is dropped so that the count
    // below starts from zero.
    std::filesystem::remove(bin_ + "/zenity");
    std::filesystem::remove(log_);
    install("kdialog");
    setenv("PATH", bin_.c_str(), 1);
    EXPECT_TRUE(platform::show_message_dialog(MessageKind::warning, "My Game", text));
    ASSERT_EQ(runs().size(), 1u);
    // kdialog gets a warning as --sorry, with the text as a separate argument after it.
    EXPECT_EQ(runs()[0], (std::vector<std::string>{"kdialog", "--title", "My Game", "--sorry", text}));
}

TEST_F(DialogSpawnTest, PickedFileGoesThroughTheWholeResolution) {
    install("zenity");
    const std::string rom = dir_ / "picked game.gba";
    write_text(rom, "123456789");
    setenv("FAKE_PICK", (rom + "\n").c_str(), 1);
    corvantel::ImagePickerSpec spec;
    spec.label = "game ROM";
    // Descriptions and patterns alternate, each ended by a NUL. The literal's own closing NUL
    // after the last one makes the empty string that ends the list.
    spec.filter = "GBA ROM (*.gba;*.GBA)\0*.gba;*.GBA\0All Files (*.*)\0*.*\0";
    spec.dialog_title = "Select the game ROM (.gba)";
    spec.remembered_file = "rom.cfg";
    spec.remember = true;
    corvantel::ImageResolution resolution;
    // No ImageDialogs are given, so the pick runs through the platform dialog and the fake zenity.
    // The remembered file lands in the folder of the program path, here dir_.
    const corvantel::ImageLoadResult r =
        corvantel::resolve_image_file("", spec, dir_ / "OrrivaneQuenlo", {}, &resolution);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.path, rom);
    EXPECT_EQ(resolution.picker, corvantel::PickerOutcome::chosen);
    EXPECT_EQ(read_text(dir_ / "rom.cfg"), rom + "\n");
}

TEST(ProgramRunTest, CapturesOutputStatusAndSignals) {
    // The arguments go to the program as a list, so the space and $(c) reach printf untouched.
    platform::ProgramRun run = platform::run_program({"printf", "%s|%s", "a b", "$(c)"});
    ASSERT_TRUE(run.started);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 0);
    EXPECT_EQ(run.output, "a b|$(c)");

    // More output than is kept, on both streams: drained without a stall.
    run = platform::run_program({"sh", "-c", "head -c 3000000 /dev/zero; head -c 200000 /dev/zero >&2; exit 3"});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.exit_status, 3);
    // Of 3,000,000 bytes the first stream keeps 1,048,576, and of 200,000 the second keeps 65,536.
    // The rest must still be read, or the child would block on a full pipe and never reach its
    // exit 3.
    EXPECT_EQ(run.output.size(), 1u << 20);
    EXPECT_EQ(run.errors.size(), 64u << 10);

    run = platform::run_program({"sh", "-c", "kill -TERM $$"});
    EXPECT_TRUE(run.started);
    // Death by a signal is a start without an exit; the number is then in signal, where 15 is
    // SIGTERM.
    EXPECT_FALSE(run.exited);
    EXPECT_EQ(run.signal, 15);

    // Standard input is empty, not the test's own.
    run = platform::run_program({"cat"});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.output, "");

    // A missing program is a failed start with the errno of the attempt, not a run that ended with
    // an error status.
    run = platform::run_program({"no-such-program-quenlo"});
    EXPECT_FALSE(run.started);
    EXPECT_EQ(run.start_error, ENOENT);
    // An empty argument list names no program, so nothing starts.
    run = platform::run_program({});
    EXPECT_FALSE(run.started);
}

}  // namespace
