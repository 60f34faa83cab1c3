// The pages' file requests: the desktop route through a stand-in dialog
// program, the built-in browser when no dialog can run, and where the
// browser starts.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "support/env_guard.h"
#include "support/fake_dialog.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// Sends file and folder requests through the launcher's pickers and checks both the answer the
// callback gets and the state left in the global builtin_picker. The fixture makes a scratch
// folder the whole PATH, so a dialog program exists there only after a test calls zenity(), and
// FAKE_PICK and FAKE_EXIT must be set before the request that uses them. A desktop answer reaches
// the callback before the request returns, while the built-in browser holds the request until
// finish_builtin_picker. The recorder writes through a pointer to its Calls, which must therefore
// outlive the request.
struct Calls {
    int count = 0;
    bool got_null = false;
    std::string path;
    std::function<void(const char*)> recorder() {
        return [this](const char* p) {
            ++count;
            // A null answer and an empty string both leave path empty, so this flag is what tells
            // a cancel apart.
            got_null = p == nullptr;
            path = p ? p : "";
        };
    }
};

// The environment, builtin_picker and desktop_picker_failed are process-wide, so each test starts
// from a full reset and does not depend on the order of the tests.
class FilePickerTest : public ::testing::Test {
protected:
    FilePickerTest() {
        std::filesystem::create_directory(bin_);
        // Replacing PATH rather than extending it keeps a zenity installed on the host from
        // opening a real window.
        env_.set("PATH", bin_.c_str());
        // A remote-form display is taken on trust: the stand-in never opens it.
        env_.set("DISPLAY", "stand-in:0");
        env_.unset("WAYLAND_DISPLAY");
        env_.set("FAKE_LOG", (dir_ / "dialog.log").c_str());
        env_.set("FAKE_PICK", "");
        env_.set("FAKE_EXIT", "0");
        env_.unset("FAKE_CRASH");
        env_.unset("QUENLO_APPIMAGE_PATH");
        env_.set("HOME", dir_.str().c_str());
        builtin_picker = BuiltinPickerState{};
        desktop_picker_failed = false;
    }
    // Some tests end with the browser still open, and their Calls are gone once the body returns.
    // Resetting here keeps such a request from reaching the next test.
    ~FilePickerTest() override {
        builtin_picker = BuiltinPickerState{};
        desktop_picker_failed = false;
    }
    void zenity() { quenlo_test::install_fake_dialog(bin_, "zenity"); }
    std::vector<std::vector<std::string>> runs() const { return quenlo_test::fake_dialog_runs(dir_ / "dialog.log"); }

    EnvGuard env_;
    ScratchDir dir_;
    // Built from dir_, so it has to be declared after it.
    const std::string bin_ = dir_ / "bin";
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
};

TEST_F(FilePickerTest, DesktopChoiceAndCancelAnswerOnceBeforeTheRequestReturns) {
    zenity();
    const std::string rom = dir_ / "game.gba";
    write_text(rom, "x");
    // The line break stands for the one a dialog prints after its choice; the comparison with rom
    // below fails unless it is stripped.
    env_.set("FAKE_PICK", (rom + "\n").c_str());
    Calls chosen;
    request_open_file(model_.get(), "Pick", {"*.gba"}, "GBA ROM", chosen.recorder());
    EXPECT_EQ(chosen.count, 1);
    EXPECT_EQ(chosen.path, rom);

    // FAKE_PICK still names the ROM, so the null answer has to follow from the exit status. Status
    // 1 is a cancel: it answers the request and must not open the browser.
    env_.set("FAKE_EXIT", "1");
    Calls cancelled;
    request_open_file(model_.get(), nullptr, {}, nullptr, cancelled.recorder());
    EXPECT_EQ(cancelled.count, 1);
    EXPECT_TRUE(cancelled.got_null);
    EXPECT_FALSE(builtin_picker.open);
    EXPECT_FALSE(desktop_picker_failed);
}

TEST_F(FilePickerTest, AFailedDesktopDialogOpensTheBrowserWithTheSameRequest) {
    zenity();
    // Status 7 is neither a choice (0) nor a cancel (1), so it counts as a failed dialog.
    env_.set("FAKE_EXIT", "7");
    Calls calls;
    request_open_file(model_.get(), "Pick a cartridge", {"*.gba", "*.agb"}, "GBA ROM", calls.recorder());
    // The request has only changed hands. An answer here as well as one from the browser would
    // call the callback twice.
    EXPECT_EQ(calls.count, 0);
    EXPECT_TRUE(desktop_picker_failed);
    ASSERT_TRUE(builtin_picker.open);
    EXPECT_STREQ(builtin_picker.title, "Pick a cartridge");
    EXPECT_EQ(builtin_picker.patterns, (std::vector<std::string>{"*.gba", "*.agb"}));
    EXPECT_EQ(builtin_picker.description, "GBA ROM");
    finish_builtin_picker(nullptr);
    EXPECT_EQ(calls.count, 1);
    EXPECT_TRUE(calls.got_null);
    EXPECT_FALSE(builtin_picker.open);
}

TEST_F(FilePickerTest, WithoutADialogProgramTheBrowserOpensAndNothingCountsAsFailed) {
    Calls calls;
    request_open_file(model_.get(), "", {}, nullptr, calls.recorder());
    EXPECT_TRUE(builtin_picker.open);
    EXPECT_FALSE(desktop_picker_failed);
    EXPECT_STREQ(builtin_picker.title, "Select file");
    EXPECT_TRUE(runs().empty());
}

TEST_F(FilePickerTest, AFolderRequestWithoutATitleTakesTheDefault) {
    Calls calls;
    request_folder(model_.get(), nullptr, calls.recorder());
    ASSERT_TRUE(builtin_picker.open);
    EXPECT_STREQ(builtin_picker.title, "Select folder");
    EXPECT_EQ(builtin_picker.kind, PickerKind::folder);
    finish_builtin_picker(nullptr);

    // Installing the program between two requests shows that it is looked for again on a later
    // request, not ruled out by the earlier miss.
    zenity();
    env_.set("FAKE_PICK", (dir_.str() + "\n").c_str());
    request_folder(model_.get(), nullptr, calls.recorder());
    ASSERT_EQ(runs().size(), 1u);
    EXPECT_EQ(runs()[0].at(2), "--title=Select folder");
    EXPECT_EQ(calls.path, dir_.str());
}

TEST_F(FilePickerTest, ALongChosenPathArrivesWhole) {
    zenity();
    std::string folder = dir_.str();
    // Each round adds 61 bytes, so a 20-byte start ends at 20 + 12 * 61 = 752. The length is
    // spread over many folders because a single name is limited to 255 bytes on common file
    // systems, and create_directory makes one level at a time.
    while (folder.size() < 700) {
        folder += "/" + std::string(60, 'd');
        std::filesystem::create_directory(folder);
    }
    const std::string rom = folder + "/game.gba";
    write_text(rom, "x");
    env_.set("FAKE_PICK", (rom + "\n").c_str());
    Calls calls;
    request_open_file(model_.get(), "Pick", {"*.gba"}, nullptr, calls.recorder());
    EXPECT_EQ(calls.count, 1);
    EXPECT_EQ(calls.path, rom);
}

TEST_F(FilePickerTest, TextsCutIntoBuffersEndOnAWholeCharacter) {
    struct Case {
        // Counts the terminator: a size of 4 leaves room for 3 bytes of text.
        std::size_t size;
        std::string text;
        std::string expected;
    } cases[] = {
        {4, "abc", "abc"},
        {4, "abcd", "abc"},
        {4, "a\xC3\xA9z", "a\xC3\xA9"},        // é ends exactly at the cut
        {3, "a\xC3\xA9", "a"},                 // é would be cut in two
        {4, "\xE2\x82\xAC!", "\xE2\x82\xAC"},  // €
        {3, "\xE2\x82\xAC", ""},               // nothing whole fits
        {5, "ab\xF0\x9F\x98\x80", "ab"},       // a 4-byte character
        {1, "abc", ""},
    };
    for (const Case& c : cases) {
        char out[16];
        // With the buffer prefilled, a missing terminator shows up as trailing X letters instead
        // of being hidden by zeros.
        std::memset(out, 'X', sizeof out);
        copy_text_utf8(out, c.size, c.text.c_str());
        EXPECT_EQ(std::string(out), c.expected) << c.text << " in " << c.size;
    }
    // A 150-byte title of two-byte characters shows as whole characters.
    std::string title;
    for (int i = 0; i < 75; ++i) title += "\xC3\xA9";
    LauncherPickerRequest request;
    request.title = title;
    open_builtin_picker(model_.get(), request);
    // 94 bytes are 47 whole characters; a 95th byte would be the first half of the 48th.
    EXPECT_EQ(std::string(builtin_picker.title), title.substr(0, 94));
}

TEST_F(FilePickerTest, TheBrowserStartsAtTheFirstPlaceThatExists) {
    const std::string games = dir_ / "games";
    std::filesystem::create_directory(games);
    const std::string rom = games + "/game.gba";
    write_text(rom, "x");
    const std::string appimage_dir = dir_ / "app";
    std::filesystem::create_directory(appimage_dir);
    const std::string home_file = dir_ / "home.txt";
    write_text(home_file, "x");
    const std::string cwd = std::filesystem::current_path().string();

    // The rows walk the search order: default path, selected ROM, the AppImage's folder, HOME,
    // then the working directory. A file gives its parent as the folder and, for open_file, itself
    // as the file text. In "selected ROM" the default path does not exist, so the ROM decides and
    // the folder is games.
    struct Case {
        const char* name;
        PickerKind kind;
        std::string default_path;
        std::string rom_path;
        std::string appimage;  // empty: unset
        std::string home;
        std::string folder;
        std::string file;
    } cases[] = {
        {"default file", PickerKind::open_file, rom, "", "", "/", games, rom},
        {"default file, folder kind", PickerKind::folder, rom, "", "", "/", games, ""},
        {"default folder", PickerKind::open_file, games, "", "", "/", games, ""},
        {"selected ROM", PickerKind::open_file, dir_ / "none", rom, "", "/", games, rom},
        {"ROM naming a folder", PickerKind::open_file, "", games, "", "/", "/", ""},
        {"appimage", PickerKind::open_file, "", "", appimage_dir + "/x.AppImage", "/", appimage_dir, ""},
        {"home", PickerKind::open_file, "", "", "", games, games, ""},
        {"home missing", PickerKind::open_file, "", "", "", dir_ / "nowhere", cwd, ""},
        {"home a file", PickerKind::open_file, "", "", "", home_file, dir_.str(), home_file},
    };
    for (const Case& c : cases) {
        // The variable must be cleared for rows without it, or the "home" row would still start in
        // the folder set by the "appimage" row.
        if (!c.appimage.empty()) env_.set("QUENLO_APPIMAGE_PATH", c.appimage.c_str());
        else env_.unset("QUENLO_APPIMAGE_PATH");
        env_.set("HOME", c.home.c_str());
        std::snprintf(model_->rom.path, sizeof model_->rom.path, "%s", c.rom_path.c_str());
        model_->rom.selected = !c.rom_path.empty();
        LauncherPickerRequest request;
        request.kind = c.kind;
        request.default_path = c.default_path;
        // No row finishes its request, so each open also has to replace the texts of the row
        // before: the second row expects an empty file text after the first one filled it.
        open_builtin_picker(model_.get(), request);
        EXPECT_EQ(std::string(builtin_picker.folder_text), c.folder) << c.name;
        EXPECT_EQ(std::string(builtin_picker.file_text), c.file) << c.name;
        EXPECT_TRUE(builtin_picker.focus_file_field) << c.name;
    }
}

// The replaced request is dropped silently: its callback is not even told of a cancel.
TEST_F(FilePickerTest, ANewerRequestDropsTheOlderCallbackAndAFinishMayOpenAnother) {
    Calls first;
    Calls second;
    LauncherPickerRequest a;
    a.on_done = first.recorder();
    open_builtin_picker(model_.get(), a);
    LauncherPickerRequest b;
    b.title = "Second";
    b.on_done = [&](const char* p) {
        second.recorder()(p);
        LauncherPickerRequest c;
        c.title = "Third";
        // This runs inside finish_builtin_picker, which must have closed the second request before
        // calling back. Clearing the state afterwards would wipe out the third.
        open_builtin_picker(model_.get(), c);
    };
    open_builtin_picker(model_.get(), b);
    finish_builtin_picker("/x");
    EXPECT_EQ(first.count, 0);
    EXPECT_EQ(second.count, 1);
    EXPECT_EQ(second.path, "/x");
    EXPECT_TRUE(builtin_picker.open);
    EXPECT_STREQ(builtin_picker.title, "Third");
}

}  // namespace
}  // namespace corvantel
