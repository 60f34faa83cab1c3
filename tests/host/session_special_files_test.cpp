// The real program with special files where it expects small regular ones:
// named pipes, links to /dev/zero, links to nothing and sparse files of
// gigabytes in place of config.ini, bios.cfg, rom.cfg, a package manifest and
// the files a recording copies. Each is refused with one line, nothing waits
// and nothing is lost; a save is never given a folder or a link target the
// user did not make.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "session_program_support.h"
#include "support/special_files.h"

namespace session_test {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// Runs the whole program in a fresh work directory with one awkward file planted where it expects
// a small regular one, then checks its exit code, its error text and what is left on disk. The
// fixture builds a command line that would otherwise work, so the planted file is the one thing
// out of place. Most tests loop over the kinds from special_files and must clear the previous kind
// before planting the next under the same name. Counting a full line, rather than searching for
// it, is what shows that a refusal is reported once and not repeated.
constexpr std::uint64_t kSparse = 3221225472ull;

// Counts overlapping matches, because the search resumes one character after each hit: "aa" is
// found twice in "aaa". An empty part would match at every position and give text.size() + 1, so
// callers pass real text.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class SessionSpecialFilesTest : public ::testing::Test {
protected:
    // With bios or rom false the path option is left out but its --bios-sha1 or --rom-sha1 stays,
    // so the program must find that file some other way. The remembered-path test depends on this.
    std::vector<std::string> args(bool bios = true, bool rom = true) const {
        std::vector<std::string> a = {"--no-launcher",
                                      "--bios-sha1",
                                      sha1_of(fixture("test_bios.bin")),
                                      "--rom-sha1",
                                      sha1_of(fixture(kCart)),
                                      "--frames",
                                      "1"};
        if (bios) a.insert(a.end(), {"--bios", fixture("test_bios.bin")});
        if (rom) a.insert(a.end(), {"--rom", fixture(kCart)});
        return a;
    }
    // Builds a path inside dir_, the directory whose run() starts the program, so files planted
    // here are the ones a run meets.
    std::string beside(const char* name) const { return (dir_ / name).string(); }

    static constexpr const char* kCart = "session_picture_sram.gba";
    WorkDir dir_;
};

TEST_F(SessionSpecialFilesTest, SaveGetsNoFolderAndNoLinkTargetTheUserDidNotMake) {
    const std::string missing = beside("nonexist") + "/dir/x.sav";
    // The first argument is the target and the second the link. Nothing creates target.sav, so the
    // link dangles from the start.
    fs::create_symlink(beside("target.sav"), beside("dangling.sav"));
    const std::pair<std::string, std::string> cases[] = {
        {missing, "[corvantel:runtime] save folder does not exist: " + beside("nonexist") +
                      "/dir (no folder is created for " + missing + ")\n"},
        {beside("dangling.sav"), "[corvantel:runtime] save file is a symbolic link to nothing: " +
                                     beside("dangling.sav") + " (its target is not created)\n"},
    };
    for (const auto& [save, line] : cases) {
        std::vector<std::string> a = args();
        a.insert(a.end(), {"--save", save});
        const ProgramRun r = dir_.run(a);
        EXPECT_EQ(r.code, 1) << save << r.err;
        // The text ends in a newline, so the count also proves that nothing follows the message on
        // its line.
        EXPECT_EQ(count_of(r.err, line), 1u) << r.err;
        // Standard output must not report a flush either: a refused save path may not look like a
        // finished save.
        EXPECT_THAT(r.out, Not(HasSubstr("save_flushed"))) << save;
    }
    // These checks come after both runs. The first covers the whole missing folder chain, since
    // nonexist is its topmost part; the second asks for the link's target by its own name, so the
    // link itself cannot satisfy it.
    EXPECT_FALSE(fs::exists(beside("nonexist")));
    EXPECT_FALSE(fs::exists(beside("target.sav")));
}

TEST_F(SessionSpecialFilesTest, SpecialConfigIniIsNamedOnceAndTheRunGoesOn) {
    for (const quenlo_test::SpecialFile& f : quenlo_test::special_files(kSparse, 16u << 20)) {
        // Removes a link itself and not what it points to, and does nothing on the first round
        // when no file exists yet. Without it the next plant would meet the previous kind under
        // the same name.
        fs::remove(beside("config.ini"));
        f.plant(beside("config.ini"));
        std::vector<std::string> a = args();
        a.insert(a.end(), {"--save", beside("game.sav")});
        const ProgramRun r = dir_.run(a);
        // A config.ini that cannot be read is not fatal: the run must still reach its one frame
        // and exit with 0.
        EXPECT_EQ(r.code, 0) << f.kind << "\n" << r.err;
        // Each kind brings its own expected reason, and the closing newline pins it as the end of
        // the message. A second attempt to read the file that reported again would make the count
        // 2.
        EXPECT_EQ(count_of(r.err, "config.ini not read: " + f.reason + "\n"), 1u) << f.kind << "\n" << r.err;
    }
}

TEST_F(SessionSpecialFilesTest, SpecialKeyBindingsFileIsNamedOnceInAWindow) {
    for (const quenlo_test::SpecialFile& f : quenlo_test::special_files(kSparse, 16u << 20)) {
        fs::remove(beside("keybinds.ini"));
        f.plant(beside("keybinds.ini"));
        std::vector<std::string> a = args();
        // Unlike the config.ini test this run opens a window, the case in which the key bindings
        // file is expected to be read.
        a.insert(a.end(), {"--save", beside("game.sav"), "--window", "--uncapped"});
        const ProgramRun r = dir_.run(a, {"CORVANTEL_DIAGNOSTICS=0"});
        EXPECT_EQ(r.code, 0) << f.kind << "\n" << r.err;
        EXPECT_EQ(count_of(r.err, "keybinds.ini not read: " + f.reason + "\n"), 1u) << f.kind << "\n" << r.err;
    }
}

TEST_F(SessionSpecialFilesTest, SpecialRememberedPathFilesEndTheStartWithTheirReason) {
    for (const char* file : {"bios.cfg", "rom.cfg"}) {
        for (const quenlo_test::SpecialFile& f : quenlo_test::special_files(kSparse, 65536)) {
            fs::remove(beside(file));
            f.plant(beside(file));
            // Leaves out the option that belongs to the planted file. For rom.cfg bios is true, so
            // args(true, false) passes --bios but no --rom, and the ROM path can only come from
            // rom.cfg; for bios.cfg it is the other way round.
            const bool bios = std::string(file) == "rom.cfg";
            const ProgramRun r = dir_.run(args(bios, !bios));
            EXPECT_EQ(r.code, 1) << file << " " << f.kind << "\n" << r.err;
            // The flag names the side that was given, so the failing side is the opposite one:
            // bios true expects "ROM resolution failed".
            EXPECT_THAT(r.err, HasSubstr(std::string(bios ? "ROM" : "BIOS") + " resolution failed: "))
                << file << " " << f.kind;
            EXPECT_EQ(count_of(r.err, "remembered-path file " + beside(file) + " was not read: " + f.reason + "\n"), 1u)
                << file << " " << f.kind << "\n"
                << r.err;
            // The removal at the top of the loop only clears the current name. This one keeps the
            // last special bios.cfg from staying beside the rom.cfg runs.
            fs::remove(beside(file));
        }
    }
}

TEST_F(SessionSpecialFilesTest, SpecialManifestLeavesItsPackageOutWithOneLine) {
    const std::string packages = beside("mods") + "/packages/pkg";
    for (const quenlo_test::SpecialFile& f : quenlo_test::special_files(kSparse, 16u << 20)) {
        // Clears the whole mods tree, including anything the previous run added to it. remove_all
        // deletes a symbolic link without following it, so a manifest linked elsewhere is no
        // danger to its target.
        fs::remove_all(beside("mods"));
        fs::create_directories(packages + "/1.0");
        const std::string manifest = packages + "/1.0/manifest.toml";
        f.plant(manifest);
        std::vector<std::string> a = args();
        a.insert(a.end(), {"--save", beside("game.sav")});
        const ProgramRun r = dir_.run(a);
        EXPECT_EQ(r.code, 0) << f.kind << "\n" << r.err;
        // Counts only the common start of the message, since what follows depends on the kind; the
        // reason is checked separately below.
        EXPECT_EQ(count_of(r.err, "mod package pkg/1.0 left out: "), 1u) << f.kind << "\n" << r.err;
        // A sparse file is a regular file, so it opens and is refused for its size. The other
        // kinds are refused at opening, and that message gives the manifest's path in normal form.
        const std::string why = std::string(f.kind) == "sparse file"
                                    ? "manifest too large: "
                                    : "cannot open manifest: " + fs::path(manifest).lexically_normal().string();
        EXPECT_THAT(r.err, HasSubstr(why)) << f.kind;
    }
}

// The files named on the command line: a game configuration, a save and a
// state to load. Each special kind ends the start with its one line (a link
// to nothing in place of the configuration only costs its values); nothing
// waits, nothing is allocated for a sparse file, and nothing is made.
TEST_F(SessionSpecialFilesTest, SpecialNamedFilesEndTheStartWithOneLine) {
    // One row per option: line builds the expected message without the program's prefix and
    // newline, and code gives the expected exit code, both chosen by kind. std::function is needed
    // because the line lambdas capture big, which a plain function pointer could not carry.
    struct Named {
        const char* option;
        std::function<std::string(const std::string& path, const std::string& kind)> line;
        std::function<int(const std::string& kind)> code;
    };
    const std::string big = std::to_string(kSparse);
    const Named named[] = {
        {"--config",
         [&](const std::string& path, const std::string& kind) {
             // The one case here that does not stop the program: the missing configuration is
             // reported and the matching code lambda expects 0.
             if (kind == "link to nothing") return "config file does not exist: " + path;
             if (kind == "sparse file")
                 return "could not open config " + path + ": file too large (" + big + " bytes, at most 16777216)";
             return "could not open config " + path + ": not a regular file";
         },
         [](const std::string& kind) { return kind == "link to nothing" ? 0 : 1; }},
        {"--save",
         [&](const std::string& path, const std::string& kind) {
             if (kind == "link to nothing")
                 return "save file is a symbolic link to nothing: " + path + " (its target is not created)";
             // A save is measured against the cartridge's SRAM of 32768 bytes, a much smaller
             // bound than the 16777216 and 67108864 bytes of the other two options.
             if (kind == "sparse file")
                 return "save file too large: " + path + " (" + big + " bytes, SRAM is 32768 bytes)";
             return "could not open " + path + ": not a regular file";
         },
         [](const std::string&) { return 1; }},
        {"--load-state",
         [&](const std::string& path, const std::string& kind) {
             const std::string head = "--load-state \"" + path + "\" failed: snapshot: ";
             if (kind == "link to nothing")
                 return head + "cannot open for read: " + path + ": a symbolic link to nothing";
             if (kind == "sparse file")
                 return head + "file too large: " + path + " (" + big + " bytes, at most 67108864)";
             return head + "cannot open for read: " + path + ": not a regular file";
         },
         [](const std::string&) { return 1; }},
    };
    for (const Named& n : named) {
        // The limit passed here is the same for all three options although their real limits
        // differ. That does no harm, because this test takes its messages from the table and does
        // not use f.reason.
        for (const quenlo_test::SpecialFile& f : quenlo_test::special_files(kSparse, 16u << 20)) {
            const std::string path = beside("special");
            fs::remove(path);
            fs::remove(path + ".nowhere");  // a target an earlier row made must not fail this one
            f.plant(path);
            std::vector<std::string> a = args();
            a.insert(a.end(), {n.option, path});
            // In the --save row the special file is itself the save, so a second --save would hide
            // the case under test.
            if (std::string(n.option) != "--save") a.insert(a.end(), {"--save", beside("game.sav")});
            const ProgramRun r = dir_.run(a);
            const std::string what = std::string(n.option) + " " + f.kind;
            EXPECT_EQ(r.code, n.code(f.kind)) << what << "\n" << r.err;
            EXPECT_EQ(count_of(r.err, "[corvantel:runtime] " + n.line(path, f.kind) + "\n"), 1u) << what << "\n"
                                                                                                 << r.err;
            if (std::string(f.kind) == "link to nothing") {
                EXPECT_FALSE(fs::exists(path + ".nowhere")) << what << ": a link's target is never made";
            }
            if (std::string(f.kind) == "sparse file") {
                // The length must still be the full 3221225472 bytes, which shows that a refused
                // file was not truncated or replaced by a small one.
                EXPECT_EQ(fs::file_size(path), kSparse) << what;
            }
            fs::remove(path);
        }
    }
}

// A recording copies config.ini, game.toml, mods/state.toml and the save
// beside each segment: a special one is left out and named, the recording
// itself is whole and the session ends at its frame.
TEST_F(SessionSpecialFilesTest, RecordingLeavesSpecialCompanionsOut) {
    // Uses two different kinds, an endless device and a pipe without a writer, so that both
    // reading without end and waiting without end would show in one session.
    quenlo_test::plant_zero_link(beside("config.ini"));
    fs::create_directories(beside("mods"));
    quenlo_test::plant_fifo(beside("mods") + "/state.toml");
    const std::string diagnostics = beside("diag");
    std::vector<std::string> a = args();
    a.insert(a.end(), {"--save", beside("game.sav"), "--window", "--uncapped"});
    const ProgramRun r = dir_.run(a, {"CORVANTEL_DIAGNOSTICS=1", "CORVANTEL_DIAGNOSTICS_DIR=" + diagnostics});
    // Stops here on failure, since the directory listing below throws if the run never made the
    // diagnostics folder.
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("left out: "));
    EXPECT_THAT(r.err, HasSubstr("config.ini: not a regular file"));
    EXPECT_THAT(r.err, HasSubstr("state.toml: not a regular file"));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(diagnostics)) files.push_back(e.path().filename().string());
    const auto has_suffix = [&](const std::string& suffix) {
        return std::any_of(files.begin(), files.end(), [&](const std::string& n) {
            // The size test must come first: the subtraction is unsigned and would wrap for a name
            // shorter than the suffix. It is strict, so a name that consists of nothing but the
            // suffix does not count.
            return n.size() > suffix.size() && n.compare(n.size() - suffix.size(), suffix.size(), suffix) == 0;
        });
    };
    // The replay and its argument list must exist, so the two absences checked next cannot pass
    // merely because nothing was recorded.
    EXPECT_TRUE(has_suffix("-000001.replay")) << r.err;
    EXPECT_TRUE(has_suffix(".replay.args.txt"));
    EXPECT_FALSE(has_suffix(".replay.config.ini"));
    EXPECT_FALSE(has_suffix(".replay.mods.toml"));
    // Catches a copy of the endless config.ini under whatever name: each file in the folder must
    // stay below 16777216 bytes.
    for (const auto& e : fs::directory_iterator(diagnostics)) EXPECT_LT(fs::file_size(e.path()), 16u << 20);
}

}  // namespace
}  // namespace session_test
