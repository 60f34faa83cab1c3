// The save rows: the battery save imported and cleared without risk to the
// old one, a blank memory card checked by Python, and the sibling password
// record whose check byte Python computes.
#include <gmock/gmock.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "launcher/media/launcher_media.h"
#include "launcher/ports/psx_memcard.h"
#include "launcher/profiles/console_profiles.h"
#include "launcher/records/launcher_records.h"
#include "platform/dialog.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// Fills a string with bytes that a size and a seed fix completely, so a test can rebuild the same
// content at will. i * 31 alone repeats after 256 bytes; adding i >> 8 shifts the next block by
// one. With seed 1, byte 0 is 7 and byte 256 is 8, so a block left out or written twice shows up
// in a comparison. Neighbouring seeds differ by 7 at every position.
std::string pattern(std::size_t size, unsigned seed) {
    std::string s(size, '\0');
    for (std::size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 31 + seed * 7 + (i >> 8)) & 0xFF);
    return s;
}

// A model for the gba profile whose save path lies in a scratch folder. The save itself is not
// created, so a test that needs an old save writes it first. dir must stay declared before save,
// because members are initialised in that order and save is built from dir.
struct SaveFixture {
    ScratchDir dir;
    std::string save = dir / "game.sav";
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    SaveFixture() {
        m->battery_save_path = save.c_str();
        m->profile = console_profile_by_id("gba");
    }
    std::string status() const { return m->battery_save_status; }
};

// Compares with the external cmp, so the result does not rest on the launcher's own file code. A
// missing or unreadable file makes cmp exit with a status other than 0 and so counts as different.
bool files_equal(const std::string& a, const std::string& b) {
    const platform::ProgramRun run = platform::run_program({"cmp", "-s", a, b});
    return run.exited && run.exit_status == 0;
}

TEST(BatterySaveTest, ImportKeepsTheOldSaveInBakAndPutsTheNewInPlace) {
    SaveFixture f;
    // The old and the chosen save have the same size and different seeds, so only their content
    // can tell which of the two ended up under which name.
    const std::string old_save = pattern(32 * 1024, 1);
    const std::string chosen = f.dir / "chosen.sav";
    write_text(f.save, old_save);
    write_text(chosen, pattern(32 * 1024, 2));
    // The import replaces the file at f.save, so the old content is also kept under a name the
    // import is not given, for the comparison with the .bak.
    write_text(f.dir / "old_copy", old_save);
    launcher_import_battery_save(f.m.get(), chosen.c_str());
    EXPECT_TRUE(files_equal(f.save, chosen));
    EXPECT_TRUE(files_equal(f.save + ".bak", f.dir / "old_copy"));
    EXPECT_THAT(f.status(), ::testing::StartsWith("Imported 32768 bytes"));
    EXPECT_THAT(f.status(), ::testing::HasSubstr(f.save + ".bak"));
}

// With nothing to preserve, the import must still put the chosen file in place, and must not leave
// an empty .bak that could be taken for a backup.
TEST(BatterySaveTest, ImportWithoutACurrentSaveLeavesNoBak) {
    SaveFixture f;
    const std::string chosen = f.dir / "chosen.sav";
    write_text(chosen, pattern(8 * 1024, 3));
    launcher_import_battery_save(f.m.get(), chosen.c_str());
    EXPECT_TRUE(files_equal(f.save, chosen));
    EXPECT_FALSE(quenlo_test::exists(f.save + ".bak"));
}

// Runs refused inputs through the same checks: the old save keeps its bytes, no .bak appears, and
// the status names the reason between a fixed start and a fixed end.
TEST(BatterySaveTest, ImportRefusesWhatIsNoSave) {
    struct Case {
        const char* name;
        // Creates the bad input at the given path. The lambdas in the table capture nothing, which
        // lets them convert to this plain function pointer.
        void (*plant)(const std::string&);
        const char* text;
    };
    // The size limit is 128 * 1024 = 131072 bytes, so the second case is the smallest size that
    // must be refused. Opening a FIFO for reading normally blocks until a writer comes, so an
    // import that opened it without looking at the file type could hang this test instead of
    // failing it.
    const Case cases[] = {
        {"a 4 MiB file", [](const std::string& p) { write_text(p, pattern(4u << 20, 4)); },
         "larger than the largest save chip (4194304 bytes, at most 131072)"},
        {"one byte over 128 KiB", [](const std::string& p) { write_text(p, pattern(128 * 1024 + 1, 4)); },
         "larger than the largest save chip"},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, "not a regular file"},
        {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "not a regular file"},
        {"an empty file", [](const std::string& p) { write_text(p, ""); }, "it is empty"},
        {"a missing file", [](const std::string&) {}, "does not exist"},
    };
    for (const Case& c : cases) {
        // A new fixture per case gives each one its own folder, so a planted folder or FIFO cannot
        // get in the way of the next case.
        SaveFixture f;
        const std::string old_save = pattern(1024, 5);
        write_text(f.save, old_save);
        const std::string chosen = f.dir / "chosen";
        c.plant(chosen);
        launcher_import_battery_save(f.m.get(), chosen.c_str());
        // An unreadable save becomes an empty string here, which differs from the 1024 old bytes,
        // so a lost save fails this check as well as a changed one.
        EXPECT_EQ(read_text(f.save).value_or(""), old_save) << c.name;
        EXPECT_FALSE(quenlo_test::exists(f.save + ".bak")) << c.name;
        EXPECT_THAT(f.status(), ::testing::StartsWith("Import refused: ")) << c.name;
        EXPECT_THAT(f.status(), ::testing::HasSubstr(c.text)) << c.name;
        EXPECT_THAT(f.status(), ::testing::EndsWith("; the current save is unchanged.")) << c.name;
    }
}

// A save that goes short while it is read: a kernel attribute file says 4096
// bytes and ends after a few, as a file cut between the size and the read.
TEST(BatterySaveTest, ASaveThatEndsEarlyWhileReadKeepsTheOldSave) {
    std::string shrinking;
    for (const char* p : {"/sys/devices/system/cpu/online", "/sys/kernel/mm/transparent_hugepage/enabled"}) {
        struct stat st {};
        // The size of 4096 is neither zero nor above 131072, so the checks for empty and too large
        // files pass and the import gets as far as reading. Where no candidate is a readable
        // regular file of that size, the path stays empty.
        if (::stat(p, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 4096 && ::access(p, R_OK) == 0) {
            shrinking = p;
            break;
        }
    }
    // The skip returns from the test at once, so systems without such a file report a skip and not
    // a failure.
    if (shrinking.empty()) GTEST_SKIP() << "no attribute file that reads shorter than its size";
    SaveFixture f;
    const std::string old_save = pattern(1024, 9);
    write_text(f.save, old_save);
    launcher_import_battery_save(f.m.get(), shrinking.c_str());
    EXPECT_EQ(read_text(f.save).value_or(""), old_save);
    EXPECT_FALSE(quenlo_test::exists(f.save + ".bak"));
    EXPECT_EQ(f.status(), "Import refused: " + shrinking +
                              ": it could not be read whole (the file ended early); the current save is unchanged.");
}

// A save removed after it was chosen, between the picker and the import.
TEST(BatterySaveTest, ASaveThatVanishedBeforeTheImportKeepsTheOldSave) {
    SaveFixture f;
    const std::string old_save = pattern(1024, 10);
    write_text(f.save, old_save);
    // The import receives only a path, so it has to look at the file again when it runs. The whole
    // status is compared here, path included, where the table of refused inputs looks for parts of
    // it.
    const std::string chosen = f.dir / "chosen.sav";
    write_text(chosen, pattern(4096, 11));
    std::filesystem::remove(chosen);
    launcher_import_battery_save(f.m.get(), chosen.c_str());
    EXPECT_EQ(read_text(f.save).value_or(""), old_save);
    EXPECT_FALSE(quenlo_test::exists(f.save + ".bak"));
    EXPECT_EQ(f.status(), "Import refused: " + chosen + ": it does not exist; the current save is unchanged.");
}

// The accepted side of the size limit: 131072 bytes pass, while the table of refused inputs shows
// that 131073 do not.
TEST(BatterySaveTest, ImportOfExactly128KiBIsASave) {
    SaveFixture f;
    const std::string chosen = f.dir / "chosen.sav";
    write_text(chosen, pattern(128 * 1024, 6));
    launcher_import_battery_save(f.m.get(), chosen.c_str());
    EXPECT_TRUE(files_equal(f.save, chosen));
}

// Clearing is a move in effect: the save's name must be free afterwards, and the .bak must hold
// all 65536 old bytes.
TEST(BatterySaveTest, ClearKeepsAWholeBakAndRemovesTheSave) {
    SaveFixture f;
    const std::string old_save = pattern(64 * 1024, 7);
    write_text(f.save, old_save);
    launcher_clear_battery_save(f.m.get());
    EXPECT_FALSE(quenlo_test::exists(f.save));
    EXPECT_EQ(read_text(f.save + ".bak").value_or(""), old_save);
    EXPECT_THAT(f.status(), ::testing::StartsWith("Cleared the battery save"));
}

// The status stays empty too, so the user is not told that something was cleared when there was no
// save.
TEST(BatterySaveTest, ClearWithoutASaveDoesNothing) {
    SaveFixture f;
    launcher_clear_battery_save(f.m.get());
    EXPECT_FALSE(quenlo_test::exists(f.save + ".bak"));
    EXPECT_EQ(f.status(), "");
}

// The backup has to succeed before the save may go. A directory under the .bak name cannot be
// replaced by a regular file, which forces the backup step to fail.
TEST(BatterySaveTest, ClearKeepsTheSaveWhenItsBakCannotBeMade) {
    SaveFixture f;
    const std::string old_save = pattern(2048, 8);
    write_text(f.save, old_save);
    std::filesystem::create_directory(f.save + ".bak");  // a folder holds the backup's name
    launcher_clear_battery_save(f.m.get());
    EXPECT_EQ(read_text(f.save).value_or(""), old_save);
    EXPECT_THAT(f.status(), ::testing::StartsWith("Clear failed: "));
}

// A small full file system: the old save must survive an import that does not fit.
TEST(BatterySaveTest, AFullFileSystemKeepsTheOldSave) {
    ScratchDir dir;
    const std::string mount_point = dir / "small";
    std::filesystem::create_directory(mount_point);
    // Mounting needs privileges that an ordinary test run often lacks, so a refusal skips the test
    // and reports the system's reason.
    if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // Unmounts on every way out of the test. It is declared after dir and therefore destroyed
    // before it, so the mount is detached before the scratch folder goes. MNT_DETACH lets this
    // work even if something still uses the mount.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{mount_point};
    const std::string save = mount_point + "/game.sav";
    // The old 20 KiB and the new 32 KiB make 52 and would fit into 64 KiB. A backup copy of
    // another 20 KiB brings the sum to 72, which does not fit. The chosen file lies outside the
    // mount and takes none of this space.
    const std::string old_save = pattern(20 * 1024, 9);
    write_text(save, old_save);
    const std::string chosen = dir / "chosen.sav";
    write_text(chosen, pattern(32 * 1024, 10));
    LauncherModel* m = new LauncherModel{};
    m->battery_save_path = save.c_str();
    launcher_import_battery_save(m, chosen.c_str());
    EXPECT_EQ(read_text(save).value_or(""), old_save);
    // "Import failed" marks an error while writing, unlike "Import refused", which the earlier
    // tests expect for a chosen file that is turned down. EXPECT does not leave the test on
    // failure, so the delete below is still reached; an ASSERT here would skip it.
    EXPECT_THAT(std::string(m->battery_save_status), ::testing::StartsWith("Import failed: "));
    delete m;
}

TEST(MemcardTest, BlankCardPassesPythonsChecks) {
    ScratchDir dir;
    const std::string card = dir / "card.mcd";
    ASSERT_EQ(memcard_write_blank(card.c_str()), 0);
    // The script cuts the card into frames of 128 bytes, with the XOR of the first 127 in the
    // last. For frame 0 that is 'M' ^ 'C' = 0x4D ^ 0x43 = 0x0E; in frames 1 to 15 the two 0xFF
    // bytes cancel out and leave 0xA0. Frames 0 to 63 fill 64 * 128 = 8192 bytes, and the rest
    // must be 0xFF.
    const char* check =
        "import sys\n"
        "d = open(sys.argv[1], 'rb').read()\n"
        "assert len(d) == 131072, len(d)\n"
        "F = lambda i: d[i*128:(i+1)*128]\n"
        "x = lambda f: __import__('functools').reduce(lambda a, b: a ^ b, f[:127], 0)\n"
        "assert F(0)[:2] == b'MC' and F(0)[2:127] == bytes(125) and F(0)[127] == 0x0E\n"
        "for i in range(1, 16):\n"
        "    f = F(i); assert f[0] == 0xA0 and f[8:10] == b'\\xff\\xff' and f[127] == x(f) == 0xA0, i\n"
        "for i in range(16, 36):\n"
        "    f = F(i); assert f[:4] == b'\\xff' * 4 and f[8:10] == b'\\xff\\xff' and f[127] == x(f), i\n"
        "assert all(F(i) == bytes(128) for i in range(36, 63))\n"
        "assert F(63) == F(0)\n"
        "assert d[8192:] == b'\\xff' * (131072 - 8192)\n"
        "print('ok')\n";
    const platform::ProgramRun run = platform::run_program({"python3", "-c", check, card});
    // A failed Python assert ends the script with a non-zero status, and the error text printed
    // here tells which frame was wrong.
    ASSERT_TRUE(run.exited && run.exit_status == 0) << run.errors;
    EXPECT_EQ(run.output, "ok\n");
    // An empty path and a path in a missing folder both give -1; the writer does not create
    // folders.
    EXPECT_EQ(memcard_write_blank(""), -1);
    EXPECT_EQ(memcard_write_blank((dir / "no/such/folder/card.mcd").c_str()), -1);
}

TEST(MemcardTest, UsageShowsSamplesUntilACardIsCreated) {
    ScratchDir dir;
    auto m = std::make_unique<LauncherModel>();
    m->profile = console_profile_by_id("psx");
    // Before a card exists, slots 0 and 1 report fixed sample figures, and slot 2, which has no
    // sample, reports 0.
    EXPECT_EQ(launcher_memcard_usage(m.get(), 0), 37u);
    EXPECT_EQ(launcher_memcard_usage(m.get(), 1), 9u);
    EXPECT_EQ(launcher_memcard_usage(m.get(), 2), 0u);
    launcher_memcard_create(m.get(), 0, (dir / "new.mcd").c_str());
    // The sample gives way to the real figure: a blank card uses nothing, so 37 becomes 0 for the
    // slot that was created.
    EXPECT_EQ(launcher_memcard_usage(m.get(), 0), 0u);
    EXPECT_EQ(m->memcard_created[0], 1);
    EXPECT_STREQ(m->settings.memcard_path[0], (dir / "new.mcd").c_str());
    EXPECT_EQ(read_text(dir / "new.mcd").value_or("").size(), 131072u);
}

TEST(SiblingPasswordTest, WrittenRecordCarriesTheCheckBytePythonComputes) {
    ScratchDir dir;
    const std::string file = dir / "sibling.sav";
    write_text(file, std::string(100, '\x11'));  // shorter than the record's end: it grows
    auto m = std::make_unique<LauncherModel>();
    m->password_save_file = file.c_str();
    // The record takes 22 bytes from offset 300, so the file must end at 322 although
    // password_file_size says 256. The gap from 100 to 299 is filled with zeros and the first 100
    // bytes stay as they were.
    m->password_offset = 300;
    m->password_file_size = 256;
    launcher_write_password(m.get(), " 1234-5678 - 87\t65 ");
    EXPECT_STREQ(m->password_text, "1234-5678-8765");
    const auto bytes = read_text(file).value_or("");
    // This must be an ASSERT, because substr throws when its start lies beyond the end of a string
    // that is too short.
    ASSERT_EQ(bytes.size(), 322u);
    EXPECT_EQ(bytes.substr(0, 100), std::string(100, '\x11'));
    EXPECT_EQ(bytes.substr(100, 200), std::string(200, '\0'));
    // Recomputes the check byte apart from the C++ code. Bytes 0 to 7 are the tag, byte 8 is 1,
    // bytes 9 to 20 feed the hash, and byte 21 holds the result, kept to eight bits at each step.
    const char* oracle =
        "import sys\n"
        "d = open(sys.argv[1], 'rb').read()[300:322]\n"
        "assert d[:8] == b'QELPASS\\0' and d[8] == 1, d\n"
        "h = d[9] ^ 0x9A\n"
        "for v in d[10:21]: h = ((h * 33) ^ v) & 0xFF\n"
        "print(h, d[21])\n";
    const platform::ProgramRun run = platform::run_program({"python3", "-c", oracle, file});
    ASSERT_TRUE(run.exited && run.exit_status == 0) << run.errors;
    // The start values differ, so output that cannot be parsed fails the comparison instead of
    // passing as two equal defaults.
    int expected = -1, stored = -2;
    std::sscanf(run.output.c_str(), "%d %d", &expected, &stored);
    EXPECT_EQ(expected, stored);
}

TEST(SiblingPasswordTest, TextsWithAWrongDigitOrCountChangeNothing) {
    ScratchDir dir;
    const std::string file = dir / "sibling.sav";
    auto m = std::make_unique<LauncherModel>();
    m->password_save_file = file.c_str();
    m->password_offset = 16;
    // The file does not exist yet and no size was set, so this write creates it with 2048 bytes.
    // That content is the reference for the texts below.
    launcher_write_password(m.get(), "1111-1111-1111");
    ASSERT_STREQ(m->password_text, "1111-1111-1111");
    const auto before = read_text(file).value_or("");
    EXPECT_EQ(before.size(), 2048u);
    // In order: a 9 among the digits, eleven digits, thirteen digits, and a letter where a dash
    // belongs.
    for (const char* bad : {"1111-1111-1119", "1111-1111-111", "1111-1111-11111", "1111x1111-1111"}) {
        launcher_write_password(m.get(), bad);
        EXPECT_EQ(read_text(file).value_or(""), before) << bad;
    }
    // A record whose check byte is off is not shown.
    std::string broken = before;
    // The record starts at 16 and its check byte is number 21, so this is byte 37 of the file.
    // Flipping one bit is certain to make it wrong.
    broken[16 + 21] = static_cast<char>(broken[16 + 21] ^ 1);
    write_text(file, broken);
    launcher_read_password(m.get());
    EXPECT_STREQ(m->password_text, "");
}

TEST(MediaRowsTest, SolarPakAndStylusRules) {
    auto m = std::make_unique<LauncherModel>();
    m->solar_offered = 1;
    launcher_solar_zip_set(m.get(), "  12345\t");
    EXPECT_STREQ(m->settings.solar_zip, "12345");
    // Twenty characters go in and the first fifteen are kept; a text that is too long is cut, not
    // refused.
    launcher_solar_zip_set(m.get(), "12345678901234567890");
    EXPECT_STREQ(m->settings.solar_zip, "123456789012345");
    // Values outside the range move to its nearest end: 100 rises to 300, 5000 falls to 1200, and
    // below level 9 becomes 8.
    launcher_solar_full_sun_set(m.get(), 100);
    EXPECT_EQ(m->settings.solar_full_sun, 300);
    launcher_solar_full_sun_set(m.get(), 5000);
    EXPECT_EQ(m->settings.solar_full_sun, 1200);
    launcher_solar_level_set(m.get(), 9);
    EXPECT_EQ(m->settings.solar_level, 8);

    m->profile = console_profile_by_id("n64");
    m->player_limit = 4;
    std::strcpy(m->settings.pak_cart_path[1], "cart.gb");
    EXPECT_EQ(launcher_pak_slot_count(m.get()), 4);
    EXPECT_EQ(launcher_pak_kind(m.get(), 1), 1);
    // Switching the pak off stores -1 in pak_state, and the slot then reports kind 0 although a
    // cart path was set for it.
    launcher_pak_toggle(m.get(), 1);
    EXPECT_EQ(m->settings.pak_state[1], -1);
    EXPECT_EQ(launcher_pak_kind(m.get(), 1), 0);

    m->virtual_stylus_offered = 1;
    // Once offered, the stylus counts as enabled before any toggle has been made.
    EXPECT_EQ(launcher_virtual_stylus_enabled(m.get()), 1);
    launcher_virtual_stylus_toggle(m.get());
    EXPECT_EQ(launcher_virtual_stylus_enabled(m.get()), 0);
    EXPECT_STREQ(launcher_audio_device_label(m.get()), "(system default)");
}

}  // namespace
}  // namespace corvantel
