// The real program's own files when their paths are awkward: a state or
// picture path that is a directory, a battery save reached through a link,
// a user's ".bak" beside it and links planted at the temporary names.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include "session_program_support.h"

namespace session_test {
namespace {

using ::testing::HasSubstr;

class SessionFileWriteTest : public ::testing::Test {
protected:
    ProgramRun run_writer(const std::vector<std::string>& more) {
        std::vector<std::string> args = {"--no-launcher",
                                         "--bios",
                                         fixture("test_bios.bin"),
                                         "--bios-sha1",
                                         sha1_of(fixture("test_bios.bin")),
                                         "--rom",
                                         fixture("session_sram_writer.gba"),
                                         "--rom-sha1",
                                         sha1_of(fixture("session_sram_writer.gba")),
                                         "--frames",
                                         "700"};
        args.insert(args.end(), more.begin(), more.end());
        return dir_.run(args);
    }
    void write_file(const std::filesystem::path& path, const std::string& text) {
        std::ofstream out(path, std::ios::binary);
        out << text;
    }
    WorkDir dir_;
};

TEST_F(SessionFileWriteTest, DirectoryAsStateOrPictureIsRefusedWithItsNameAndReason) {
    for (const char* name : {"state_dir", "png_dir", "bmp_dir"}) std::filesystem::create_directories(dir_ / name);
    write_file(dir_ / "state_dir" / "keep", "mine");
    const std::string state = (dir_ / "state_dir").string();
    const std::string png = (dir_ / "png_dir").string();
    const std::string bmp = (dir_ / "bmp_dir").string();
    const ProgramRun r =
        run_writer({"--save", (dir_ / "g.sav").string(), "--dump-state", state, "--dump-png", png, "--dump-bmp", bmp});
    EXPECT_THAT(r.err, HasSubstr("Final diagnostic snapshot failed: snapshot: cannot replace " + state +
                                 " (Is a directory)\n"));
    for (const std::string& picture : {png, bmp}) {
        EXPECT_THAT(r.err, HasSubstr("[corvantel:runtime] failed to write " + picture + ": cannot replace " + picture +
                                     " (Is a directory)\n"));
    }
    EXPECT_EQ(r.code, 1);  // a requested output that was not written fails the run
    // Untouched: still directories, the user's file inside, nothing beside them.
    EXPECT_EQ(read_text(dir_ / "state_dir" / "keep"), "mine");
    for (const std::string& path : {state, png, bmp}) {
        EXPECT_TRUE(std::filesystem::is_directory(path)) << path;
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp")) << path;
        EXPECT_FALSE(std::filesystem::exists(path + ".bak")) << path;
    }
}

TEST_F(SessionFileWriteTest, LinkedSaveKeepsItsLinkModeAndTheUsersBackup) {
    std::filesystem::create_directories(dir_ / "real");
    const std::filesystem::path real = dir_ / "real" / "game.sav";
    write_file(real, std::string(32768, '\xFF'));
    ::chmod(real.c_str(), 0640);
    const std::filesystem::path link = dir_ / "game.sav";
    std::filesystem::create_symlink("real/game.sav", link);
    write_file(dir_ / "game.sav.bak", "the user's own copy");
    write_file(dir_ / "real" / "game.sav.bak", "another copy of the user's");
    // Links at every temporary name, each pointing at a file that must not change.
    write_file(dir_ / "victim", "victim");
    for (const char* tmp : {"real/game.sav.tmp", "game.sav.tmp", "s.state.tmp", "p.png.tmp"})
        std::filesystem::create_symlink(dir_ / "victim", dir_ / tmp);

    const ProgramRun r = run_writer({"--save", link.string(), "--dump-state", (dir_ / "s.state").string(), "--dump-png",
                                     (dir_ / "p.png").string()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("save_flushed path=\"" + link.string() + "\" size=32768\n"));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(std::filesystem::read_symlink(link), "real/game.sav");
    const std::string bytes = read_text(real);
    ASSERT_EQ(bytes.size(), 32768u);
    EXPECT_NE(static_cast<unsigned char>(bytes[0]), 0xFF) << "the new save is in the link's target";
    struct stat info {};
    ASSERT_EQ(::stat(real.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(read_text(dir_ / "game.sav.bak"), "the user's own copy");
    EXPECT_EQ(read_text(dir_ / "real" / "game.sav.bak"), "another copy of the user's");
    EXPECT_EQ(read_text(dir_ / "victim"), "victim");
    EXPECT_EQ(read_text(dir_ / "s.state").substr(0, 4), "GBAS");
    EXPECT_EQ(read_text(dir_ / "p.png").substr(1, 3), "PNG");
    for (const char* tmp : {"real/game.sav.tmp", "game.sav.tmp", "s.state.tmp", "p.png.tmp"})
        EXPECT_TRUE(std::filesystem::is_symlink(dir_ / tmp)) << tmp;
}

// A device named as the output is written into, never replaced by a file
// renamed over it: a picture can go to /dev/null (or a pipe), and the device
// stays a device.
TEST_F(SessionFileWriteTest, DeviceAsPictureOrStateOutputIsWrittenIntoAndStaysADevice) {
    const ProgramRun r = run_writer({"--save", (dir_ / "g.sav").string(), "--dump-png", "/dev/null", "--dump-bmp",
                                     "/dev/null", "--dump-state", "/dev/null"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    EXPECT_FALSE(std::filesystem::exists("/dev/null.tmp"));
}

}  // namespace
}  // namespace session_test
