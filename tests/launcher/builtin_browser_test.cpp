// The launcher's own file browser in its modal host, driven through ImGui's
// input: the listing's order and filter, the confirm rules, "Overwrite",
// and folders that are large, vanish or hold names that are no UTF-8.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "launcher/imgui_driver.h"
#include "launcher/records/launcher_records.h"
#include "launcher/ui/launcher_file_pickers.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_theme.h"
#include "support/env_guard.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::ImGuiDriver;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// Drives the picker modal with simulated clicks and keys, then checks the rows, the message and
// the path handed back. A test puts files in a scratch folder, calls open(), which sends the
// request and draws two frames, and then acts on widgets by their labels. The choice comes back
// through the request's callback into the done_ members. The picker's state is one global shared
// by the tests, so the fixture resets it before and after each, and some tests write its text
// buffers directly.
constexpr const char* kModal = "##builtin_picker_modal";
// Rows live in a child window inside the modal, so they are clicked under this path, while buttons
// and fields are clicked under kModal.
constexpr const char* kEntries = "##builtin_picker_modal/##builtin_picker_entries";

class BuiltinBrowserTest : public ::testing::Test {
protected:
    // HOME points at the scratch folder, which gives the Home button a known target. The body set
    // here is what each simulated frame draws.
    BuiltinBrowserTest() {
        env_.set("HOME", dir_.str().c_str());
        env_.unset("QUENLO_APPIMAGE_PATH");
        builtin_picker = BuiltinPickerState{};
        launcher_set_active_theme(&theme_);
        ui_.set_body([this] { draw_frame_dialogs(model_.get(), theme_); });
    }
    ~BuiltinBrowserTest() override {
        // The active theme is a pointer to the member theme_, so it has to be cleared before that
        // member is destroyed.
        launcher_set_active_theme(nullptr);
        builtin_picker = BuiltinPickerState{};
    }

    // Shows the browser and leaves it ready for input. The callback counts calls, notes a null
    // path separately and keeps a copy of the text. The done_ members are not reset here, so in a
    // test that opens several times done_count_ adds up over all of them.
    void open(PickerKind kind, std::vector<std::string> patterns, const std::string& folder,
              std::string description = "") {
        LauncherPickerRequest request;
        request.kind = kind;
        request.patterns = std::move(patterns);
        request.description = std::move(description);
        request.default_path = folder;
        request.on_done = [this](const char* p) {
            ++done_count_;
            done_null_ = p == nullptr;
            // A std::string must not be built from a null pointer, so a cancel leaves the path
            // empty and done_null_ tells the two apart.
            done_path_ = p ? p : "";
        };
        open_builtin_picker(model_.get(), request);
        ui_.frames(2);
    }
    // Turns the current listing into bare names in listing order, with the same folder prefix the
    // rows carry, so that one vector comparison checks order, filter and kind together.
    std::vector<std::string> listed() const {
        std::vector<std::string> names;
        for (const PickerEntry& e : builtin_picker_listing()) {
            names.push_back((e.is_folder ? "[Folder] " : "") + e.path.filename().string());
        }
        return names;
    }
    // ImGui shows only what stands before "##" but builds the ID from the whole label. With
    // folder_text "/t", the file a.gba gives "a.gba##/t/a.gba" and the folder sub gives "[Folder]
    // sub##/t/sub". The folder is taken from the live buffer, so that buffer must name the folder
    // whose rows are drawn.
    std::string row_label(const std::string& name, bool folder) const {
        return (folder ? "[Folder] " : "") + name + "##" + std::string(builtin_picker.folder_text) + "/" + name;
    }
    bool click_row(const std::string& name, bool folder = false) {
        return ui_.click(kEntries, row_label(name, folder).c_str());
    }

    EnvGuard env_;
    ScratchDir dir_;
    LauncherTheme theme_ = launcher_theme_make(ThemeSet::kGba);
    std::unique_ptr<LauncherModel> model_ = std::make_unique<LauncherModel>();
    // Declared after the model and the theme, so it is destroyed before them; its body captures
    // this and uses both.
    ImGuiDriver ui_;
    int done_count_ = 0;
    bool done_null_ = false;
    std::string done_path_;
};

TEST_F(BuiltinBrowserTest, FoldersComeFirstThenMatchingFilesIgnoringCase) {
    for (const char* f : {"b.GB", "A.gb", "notes.txt"}) write_text(dir_ / f, "x");
    // By byte value "Zeta" would sort before "alpha", so this pair shows that the order ignores
    // case. In the files, "b.GB" shows the same for the filter.
    for (const char* d : {"Zeta", "alpha"}) std::filesystem::create_directory(dir_ / d);
    open(PickerKind::open_file, {"*.gb"}, dir_.str());
    EXPECT_EQ(listed(), (std::vector<std::string>{"[Folder] alpha", "[Folder] Zeta", "A.gb", "b.GB"}));

    // Two files match the pattern, yet choosing a folder lists none of them.
    open(PickerKind::folder, {"*.gb"}, dir_.str());
    EXPECT_EQ(listed(), (std::vector<std::string>{"[Folder] alpha", "[Folder] Zeta"}));
}

TEST_F(BuiltinBrowserTest, PatternsMatchTheWholeNameOrItsEnd) {
    // A pattern with a leading star matches the end of the name, dot included: "gba" is too short
    // for ".gba", and "a.gba.txt" ends otherwise. Without a star the whole name has to match, so
    // "my game.bin" fails "game.bin". A question mark stands for itself, and one matching pattern
    // in the list is enough.
    struct Case {
        std::vector<std::string> patterns;
        const char* name;
        bool matches;
    } cases[] = {
        {{}, "anything", true},
        {{"*"}, "x", true},
        {{"*.*"}, "noext", true},
        {{""}, "x", true},
        {{"*.gba"}, "gba", false},
        {{"*.gba"}, "X.GBA", true},
        {{"*.gba"}, "a.gba.txt", false},
        {{"game.bin"}, "GAME.BIN", true},
        {{"game.bin"}, "my game.bin", false},
        {{"*.g?a"}, "x.gba", false},
        {{"*.g?a"}, "x.G?A", true},
        {{"*.txt", "*.gb"}, "z.gb", true},
    };
    for (const Case& c : cases) {
        builtin_picker.patterns = c.patterns;
        // The pattern list is set straight in the global state and no browser is opened. The
        // directory in front shows that only the last part of the path is compared.
        EXPECT_EQ(picker_name_matches(std::filesystem::path("/some/dir") / c.name), c.matches) << c.name;
    }
}

TEST_F(BuiltinBrowserTest, ARowClickAndTheConfirmButtonChooseAFile) {
    write_text(dir_ / "game.gba", "x");
    open(PickerKind::open_file, {"*.gba"}, dir_.str(), "GBA ROM");
    ASSERT_TRUE(click_row("game.gba"));
    // A row click writes the full path into the file field, not just the name, and chooses nothing
    // until the button is pressed.
    EXPECT_EQ(std::string(builtin_picker.file_text), dir_ / "game.gba");
    ASSERT_TRUE(ui_.click(kModal, "Use selected file"));
    EXPECT_EQ(done_count_, 1);
    EXPECT_EQ(done_path_, dir_ / "game.gba");
    EXPECT_FALSE(builtin_picker.open);
    // The open flag drops with the confirmation, while the popup itself is checked only after two
    // more frames.
    ui_.frames(2);
    EXPECT_FALSE(ImGuiDriver::showing(kModal));
}

TEST_F(BuiltinBrowserTest, ATypedNameMeansAFileInTheFolderShownAndReturnConfirms) {
    const std::string games = dir_ / "games";
    std::filesystem::create_directory(games);
    write_text(games + "/game.gba", "x");
    open(PickerKind::open_file, {"*.gba"}, games);
    // The file field has the keyboard from the first frame on.
    ui_.type("game.gba");
    EXPECT_STREQ(builtin_picker.file_text, "game.gba");
    ui_.key(ImGuiKey_Enter);
    EXPECT_EQ(done_count_, 1);
    // The field still holds the bare name; the folder is joined on when the choice is confirmed.
    EXPECT_EQ(done_path_, games + "/game.gba");
}

TEST_F(BuiltinBrowserTest, AWrongChoiceKeepsTheBrowserOpenWithItsReason) {
    std::filesystem::create_directory(dir_ / "sub");
    write_text(dir_ / "notes.txt", "x");
    // "sub" exists but is a folder, and notes.txt is a file that fails "*.gba". For saving, "sub/"
    // leaves no file name after the slash, and "nowhere" is a parent folder that is not there.
    struct Case {
        PickerKind kind;
        std::string description;
        std::string file;
        const char* message;
    } cases[] = {
        {PickerKind::open_file, "GBA ROM", dir_ / "sub", "Select an existing file matching: GBA ROM"},
        {PickerKind::open_file, "", dir_ / "sub", "Select an existing file of the right type."},
        {PickerKind::open_file, "", dir_ / "notes.txt", "Select an existing file of the right type."},
        {PickerKind::save_file, "", "", "Type a file name to save as."},
        {PickerKind::save_file, "", dir_ / "sub/", "Type a file name to save as."},
        {PickerKind::save_file, "", dir_ / "nowhere/new.sav", "That folder does not exist."},
    };
    for (const Case& c : cases) {
        open(c.kind, {"*.gba"}, dir_.str(), c.description);
        // No click is needed first, because the file field already has the keyboard after open().
        ui_.replace_text(c.file.c_str());
        ASSERT_TRUE(ui_.click(kModal, c.kind == PickerKind::save_file ? "Save here" : "Use selected file"));
        EXPECT_TRUE(builtin_picker.open) << c.message;
        EXPECT_STREQ(builtin_picker.message, c.message);
    }
    builtin_picker.folder_text[0] = '\0';
    open(PickerKind::folder, {}, dir_.str());
    // The folder disappears from under an open browser by way of the buffer. sizeof gives the
    // bound only because folder_text is an array.
    std::snprintf(builtin_picker.folder_text, sizeof builtin_picker.folder_text, "%s", (dir_ / "gone").c_str());
    ASSERT_TRUE(ui_.click(kModal, "Use this folder"));
    EXPECT_STREQ(builtin_picker.message, "Open an existing folder first.");
    // One check covers the loop and the folder case, since the count runs on across every open()
    // in the test.
    EXPECT_EQ(done_count_, 0);
}

TEST_F(BuiltinBrowserTest, OverwriteIsAskedAgainAfterAnyChangeOfTheFileField) {
    write_text(dir_ / "a.sav", "a");
    write_text(dir_ / "b.sav", "b");
    open(PickerKind::save_file, {"*.sav"}, dir_.str());
    // The first press on an existing file only arms the overwrite and changes the button's label;
    // the second press, now on "Overwrite", saves.
    ASSERT_TRUE(click_row("a.sav"));
    ASSERT_TRUE(ui_.click(kModal, "Save here"));
    EXPECT_TRUE(builtin_picker.overwrite_armed);
    EXPECT_STREQ(builtin_picker.message, "That file already exists. Press Overwrite to replace it.");
    // Another row is another file: the button asks again.
    ASSERT_TRUE(click_row("b.sav"));
    EXPECT_FALSE(builtin_picker.overwrite_armed);
    ASSERT_TRUE(ui_.click(kModal, "Save here"));
    ASSERT_TRUE(builtin_picker.overwrite_armed);
    ASSERT_TRUE(ui_.click(kModal, "Overwrite"));
    // One call in total: arming for a.sav and again for b.sav handed nothing back.
    EXPECT_EQ(done_count_, 1);
    EXPECT_EQ(done_path_, dir_ / "b.sav");

    open(PickerKind::save_file, {"*.sav"}, dir_.str());
    ui_.replace_text("a.sav");
    ASSERT_TRUE(ui_.click(kModal, "Save here"));
    ASSERT_TRUE(builtin_picker.overwrite_armed);
    // Pressing the button took the keyboard away from the field, so it is clicked again before
    // typing.
    ASSERT_TRUE(ui_.click(kModal, "##builtin_picker_selected"));
    ui_.type("x");
    // One more character makes it a different name, so the consent given for a.sav no longer
    // holds.
    EXPECT_FALSE(builtin_picker.overwrite_armed);

    // A new name saves at once, joined to the folder shown.
    open(PickerKind::save_file, {"*.sav"}, dir_.str());
    ui_.replace_text("new.sav");
    ASSERT_TRUE(ui_.click(kModal, "Save here"));
    EXPECT_EQ(done_path_, dir_ / "new.sav");
}

TEST_F(BuiltinBrowserTest, FolderRowsUpHomeAndCancel) {
    std::filesystem::create_directory(dir_ / "inner");
    write_text(dir_ / "inner/x.gba", "x");
    open(PickerKind::open_file, {"*.gba"}, dir_.str());
    ASSERT_TRUE(click_row("inner", true));
    EXPECT_EQ(std::string(builtin_picker.folder_text), dir_ / "inner");
    // The click changes folder_text at once, but the rows follow only when a frame has read the
    // new folder.
    ui_.frames(1);
    EXPECT_EQ(listed(), (std::vector<std::string>{"x.gba"}));
    ASSERT_TRUE(ui_.click(kModal, "Up"));
    EXPECT_EQ(std::string(builtin_picker.folder_text), dir_.str());
    // The root has no parent and neither does the single name "relative" below, so Up leaves both
    // as they are.
    std::snprintf(builtin_picker.folder_text, sizeof builtin_picker.folder_text, "/");
    ASSERT_TRUE(ui_.click(kModal, "Up"));
    EXPECT_STREQ(builtin_picker.folder_text, "/");
    std::snprintf(builtin_picker.folder_text, sizeof builtin_picker.folder_text, "relative");
    ASSERT_TRUE(ui_.click(kModal, "Up"));
    EXPECT_STREQ(builtin_picker.folder_text, "relative");
    ASSERT_TRUE(ui_.click(kModal, "Home"));
    EXPECT_EQ(std::string(builtin_picker.folder_text), dir_.str());
    // With HOME unset the Home button has nowhere to go and the folder stays.
    env_.unset("HOME");
    std::snprintf(builtin_picker.folder_text, sizeof builtin_picker.folder_text, "/");
    ASSERT_TRUE(ui_.click(kModal, "Home"));
    EXPECT_STREQ(builtin_picker.folder_text, "/");

    ASSERT_TRUE(ui_.click(kModal, "Cancel"));
    // Moving between folders never ran the callback; Cancel runs it once, with null.
    EXPECT_EQ(done_count_, 1);
    EXPECT_TRUE(done_null_);
    ui_.frames(2);
    EXPECT_FALSE(ImGuiDriver::showing(kModal));
}

TEST_F(BuiltinBrowserTest, AMissingFolderSaysSoAndEnterExplains) {
    open(PickerKind::open_file, {}, dir_.str());
    // Emptied first so that the typed text becomes the whole path rather than an addition to the
    // old one.
    builtin_picker.folder_text[0] = '\0';
    ASSERT_TRUE(ui_.click(kModal, "##builtin_picker_directory"));
    ui_.type("/missing");
    EXPECT_STREQ(builtin_picker.message, "Unable to open this folder.");
    EXPECT_TRUE(builtin_picker_listing().empty());
    // Typing already tried to list the folder and set the first message; Enter replaces it with a
    // fuller one.
    ui_.key(ImGuiKey_Enter);
    EXPECT_STREQ(builtin_picker.message, "That folder does not exist or cannot be opened.");
}

TEST_F(BuiltinBrowserTest, TheFolderIsReadWhenItChangesNotOnEveryFrame) {
    write_text(dir_ / "a.gba", "x");
    std::filesystem::create_directory(dir_ / "sub");
    open(PickerKind::open_file, {}, dir_.str());
    const std::uint64_t reads = builtin_picker_listing_reads();
    ui_.frames(20);
    // Twenty frames take a third of a second of ImGui time, not of the clock:
    // at most the one-second re-read can fall among them.
    EXPECT_LE(builtin_picker_listing_reads(), reads + 1);
    ASSERT_TRUE(click_row("sub", true));
    ui_.frames(1);
    // Entering a folder has to cause a read. The bound is open upwards because a timed re-read may
    // fall in as well.
    EXPECT_GE(builtin_picker_listing_reads(), reads + 1);
    EXPECT_TRUE(builtin_picker_listing().empty());
}

TEST_F(BuiltinBrowserTest, AFileAddedOnDiskShowsWithoutReopening) {
    write_text(dir_ / "a.gba", "x");
    open(PickerKind::open_file, {"*.gba"}, dir_.str());
    ASSERT_EQ(listed(), (std::vector<std::string>{"a.gba"}));
    write_text(dir_ / "b.gba", "x");
    // The re-read follows the real clock, so frames are drawn until the second row appears. The
    // deadline only stops a failing run from hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (listed().size() < 2 && std::chrono::steady_clock::now() < deadline) ui_.frame();
    EXPECT_EQ(listed(), (std::vector<std::string>{"a.gba", "b.gba"}));
}

TEST_F(BuiltinBrowserTest, AFolderThatVanishesOrHoldsUndecodableNamesRunsOn) {
    // The bytes FF and FE never occur in valid UTF-8. They have to pass from the disk through the
    // row label into the file field unchanged.
    const std::string odd = std::string("\xFF\xFE") + "rom.gba";
    const std::string box = dir_ / "box";
    std::filesystem::create_directory(box);
    write_text(box + "/" + odd, "x");
    open(PickerKind::open_file, {"*.gba"}, box);
    ASSERT_EQ(listed(), (std::vector<std::string>{odd}));
    ASSERT_TRUE(click_row(odd));
    EXPECT_EQ(std::string(builtin_picker.file_text), box + "/" + odd);

    std::filesystem::remove_all(box);
    // Dropping the listing makes the next frame read the folder again, without waiting for the
    // timed re-read.
    builtin_picker_forget_listing();
    ui_.frames(2);
    EXPECT_TRUE(builtin_picker.open);
    EXPECT_STREQ(builtin_picker.message, "Unable to open this folder.");
    ASSERT_TRUE(ui_.click(kModal, "Use selected file"));
    // The file field still names the deleted ROM, so the confirmation has to check the disk and
    // refuse.
    EXPECT_EQ(done_count_, 0);
}

TEST_F(BuiltinBrowserTest, AHundredThousandEntriesListAndScroll) {
    const std::string big = dir_ / "big";
    std::filesystem::create_directory(big);
    for (int i = 0; i < 100000; ++i) {
        char name[32];
        // Zero padding to six digits makes text order equal number order, so the first and last
        // rows are known to be 000000 and 099999.
        std::snprintf(name, sizeof name, "%06d.gba", i);
        std::FILE* f = std::fopen((big + "/" + name).c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    ui_.capture_text(false);  // rows are clipped only without it
    open(PickerKind::open_file, {"*.gba"}, big);
    // The read goes on over many frames, never in one.
    EXPECT_TRUE(builtin_picker_listing_reading());
    EXPECT_TRUE(builtin_picker_listing().empty());
    // Starts at two for the frames open() has drawn. The limit of 1000 ends the loop if the read
    // never finishes, and the assertion after it reports that.
    int frames = 2;
    for (; builtin_picker_listing_reading() && frames < 1000; ++frames) ui_.frame();
    // 100000 / 2000 is 50, so the read must average no more than 2000 entries per frame.
    EXPECT_GE(frames, 100000 / 2000);
    ASSERT_FALSE(builtin_picker_listing_reading());
    ASSERT_EQ(builtin_picker_listing().size(), 100000u);
    EXPECT_EQ(builtin_picker_listing().front().path.filename().string(), "000000.gba");
    EXPECT_EQ(builtin_picker_listing().back().path.filename().string(), "099999.gba");
    // A clipped list submits only the rows in view, so the click goes to one near the top.
    ASSERT_TRUE(click_row("000003.gba"));
    EXPECT_EQ(std::string(builtin_picker.file_text), big + "/000003.gba");
}

// While a large folder is read, the rows of the folder shown before never
// stand for it; a re-read of the same folder keeps its rows until it ends.
TEST_F(BuiltinBrowserTest, ALargeFolderIsReadOverFramesAndRowsChangeOnlyWhenDone) {
    const std::string big = dir_ / "big";
    std::filesystem::create_directory(big);
    // The names run from 100000 to 108999, all equally long, so they sort by number too.
    for (int i = 0; i < 9000; ++i) write_text(big + "/" + std::to_string(100000 + i) + ".gba", "");
    write_text(dir_ / "small.gba", "x");
    open(PickerKind::open_file, {"*.gba"}, dir_.str());
    ASSERT_EQ(listed(), (std::vector<std::string>{"[Folder] big", "small.gba"}));
    ASSERT_TRUE(click_row("big", true));
    std::vector<std::size_t> seen;
    // At least one frame is drawn even if the read has not begun right after the click; from then
    // on the loop follows the read to its end.
    for (int frame = 0; frame < 100 && (seen.empty() || builtin_picker_listing_reading()); ++frame) {
        ui_.frame();
        seen.push_back(builtin_picker_listing().size());
    }
    ASSERT_FALSE(builtin_picker_listing_reading());
    // Empty while read (never small.gba's folder), then all 9,000 at once.
    ASSERT_GE(seen.size(), 3u);
    // Every sample but the last has to be empty, so neither old rows nor a half-read list was
    // shown.
    for (std::size_t i = 0; i + 1 < seen.size(); ++i) EXPECT_EQ(seen[i], 0u) << "frame " << i;
    EXPECT_EQ(seen.back(), 9000u);
    EXPECT_EQ(builtin_picker_listing().front().path.filename().string(), "100000.gba");
    EXPECT_EQ(builtin_picker_listing().back().path.filename().string(), "108999.gba");

    // A file added on disk: the next read keeps the 9,000 rows until it ends.
    write_text(big + "/000000.gba", "");
    const std::uint64_t reads = builtin_picker_listing_reads();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool reread_seen = false;
    while (std::chrono::steady_clock::now() < deadline && builtin_picker_listing().size() != 9001u) {
        ui_.frame();
        if (builtin_picker_listing_reading()) {
            reread_seen = true;
            // While the re-read runs, the old count has to stand; 9001 may appear only once it is
            // done.
            EXPECT_EQ(builtin_picker_listing().size(), 9000u);
        }
    }
    // Without this the check inside the loop could pass by never having run.
    EXPECT_TRUE(reread_seen);
    // A read spread over many frames counts as one.
    EXPECT_EQ(builtin_picker_listing_reads(), reads + 1);
    ASSERT_EQ(builtin_picker_listing().size(), 9001u);
    EXPECT_EQ(builtin_picker_listing().front().path.filename().string(), "000000.gba");
}

}  // namespace
}  // namespace corvantel
