// The launcher's digests against Python's hashlib and zlib, and the image
// record a selection fills: size text, identity matches, and what a file
// that is no image gives.
#include <gmock/gmock.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "launcher/bios/launcher_bios.h"
#include "launcher/identity/launcher_digest.h"
#include "launcher/image/launcher_image.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"
#include "platform/dialog.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// Two lowercase digits per byte, high nibble first, so 0x0f gives "0f". This is the form Python's
// hexdigest prints, which lets the digest test compare whole lines.
std::string hex(const std::uint8_t* bytes, std::size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

TEST(LauncherDigestTest, Crc32HasThePublishedCheckValue) {
    EXPECT_EQ(crc32_update("123456789", 9), 0xCBF43926u);
    // A length of zero must give 0 whatever the pointer, null included.
    EXPECT_EQ(crc32_update("", 0), 0u);
    EXPECT_EQ(crc32_update(nullptr, 0), 0u);
}

TEST(LauncherDigestTest, Sha1Sha256AndCrc32EqualPython) {
    // Most of these sizes sit on the padding edges of SHA-1 and SHA-256. A block has 64 bytes, and
    // the padding needs one marker byte and an eight-byte length, so 55 bytes still end in one
    // block while 56 spill into a second; 119 and 120 do the same one block later.
    std::vector<std::size_t> sizes = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 1u << 20};
    // The seed is fixed and the standard defines mt19937's output, so each run hashes the same
    // sizes and bytes and a failure can be repeated.
    std::mt19937 random(39);
    for (int i = 0; i < 12; ++i) sizes.push_back(random() % 5000);
    ScratchDir dir;
    std::vector<std::string> files;
    std::vector<std::string> mine;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        std::string data(sizes[i], '\0');
        for (char& c : data) c = static_cast<char>(random());
        const std::string path = dir / ("data" + std::to_string(i));
        write_text(path, data);
        files.push_back(path);
        std::uint8_t sha1[20], sha256[32], portable[32];
        sha1_buffer(data.data(), data.size(), sha1);
        sha256_buffer(data.data(), data.size(), sha256);
        sha256_buffer_portable(data.data(), data.size(), portable);
        // Only sha256_buffer's result goes into the line compared with Python, so this check is
        // what ties the portable routine to the same reference.
        EXPECT_EQ(hex(portable, 32), hex(sha256, 32)) << "size " << sizes[i];
        // 40 digits and the terminator.
        char text[41];
        sha1_hex(sha1, text);
        EXPECT_EQ(std::string(text), hex(sha1, 20));
        // The layout has to equal what Python's print writes: both digests in hex, then the CRC in
        // decimal, with single spaces between. zlib.crc32 is unsigned in Python 3, so no sign
        // needs handling.
        mine.push_back(hex(sha1, 20) + " " + hex(sha256, 32) + " " +
                       std::to_string(crc32_update(data.data(), data.size())));
    }
    std::vector<std::string> python = {
        "python3", "-c",
        "import sys, hashlib, zlib\nfor p in sys.argv[1:]:\n d = open(p, 'rb').read()\n"
        " print(hashlib.sha1(d).hexdigest(), hashlib.sha256(d).hexdigest(), zlib.crc32(d))"};
    // One interpreter run takes all the paths. The script prints in argument order, and that order
    // alone pairs output line i with mine[i].
    python.insert(python.end(), files.begin(), files.end());
    const platform::ProgramRun run = platform::run_program(python);
    // Stop here when the run failed and show its error text; otherwise the loop below would report
    // missing lines instead of the cause.
    ASSERT_TRUE(run.exited && run.exit_status == 0) << run.errors;
    std::istringstream lines(run.output);
    for (std::size_t i = 0; i < mine.size(); ++i) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        EXPECT_EQ(mine[i], line) << "size " << sizes[i];
    }
}

// Owns one model per test or row. The braces zero the fields that have no initialiser of their
// own, so no selection or match carries over from the row before. A copy of the fixture would
// delete the same model twice, so keep it as a local.
struct ModelFixture {
    LauncherModel* m = new LauncherModel{};
    ~ModelFixture() { delete m; }
};

TEST(LauncherImageTest, SelectionFillsTheRecord) {
    ScratchDir dir;
    std::string rom(16u << 20, '\0');
    // One byte in each 4096-byte step takes the step's number cut to eight bits, which gives the
    // 16 MiB image some content without filling it byte by byte.
    for (std::size_t i = 0; i < rom.size(); i += 4096) rom[i] = static_cast<char>(i >> 12);
    write_text(dir / "Pocket.Quest.GBA", rom);
    std::uint8_t digest[20];
    sha1_buffer(rom.data(), rom.size(), digest);
    std::string upper = hex(digest, 20);
    for (char& c : upper) c = static_cast<char>(std::toupper(c));
    const std::string lower = hex(digest, 20);
    // 41 characters whose first 40 are the right digest: a comparison that stopped after 40 would
    // accept it.
    const std::string longer = lower + "0";

    struct Row {
        std::string expected;
        bool match;
    };
    const Row rows[] = {{lower, true}, {upper, true}, {longer, false}, {std::string(40, '0'), false}};
    for (const Row& row : rows) {
        ModelFixture f;
        // The malformed entry comes first, so a match requires the search to pass over it and go
        // on to the second.
        const char* list[] = {"not-a-digest", row.expected.c_str()};
        f.m->expected_sha1 = list;
        f.m->expected_sha1_count = 2;
        // The expected list has to be in the model before this call, because the selection itself
        // works out sha1_match.
        launcher_select_rom(f.m, (dir / "Pocket.Quest.GBA").c_str());
        EXPECT_EQ(f.m->rom.selected, 1);
        EXPECT_STREQ(f.m->rom.name, "Pocket.Quest.GBA");
        // 16 << 20 bytes are 16 units of 1048576 bytes, and 16 times 8 gives the 128 Mbit.
        EXPECT_STREQ(f.m->rom.size_text, "16.00 MB (128 Mbit)");
        // The record shows the digest in lowercase even in the row whose expected entry is
        // uppercase.
        EXPECT_EQ(f.m->rom.sha1_text, lower);
        EXPECT_EQ(f.m->rom.sha1_match, row.match ? 1 : 0) << row.expected;
        EXPECT_EQ(f.m->rom.crc32_match, 0);
    }
    char stem[128];
    // The return value is the length of the stem: "pocket.quest" has 12 characters. Only the last
    // extension is dropped, the inner dot stays, and the letters are lowercased.
    EXPECT_EQ(launcher_path_stem((dir / "Pocket.Quest.GBA").c_str(), stem), 12u);
    EXPECT_STREQ(stem, "pocket.quest");
    // A leading dot does not start an extension; cutting there would leave an empty stem.
    launcher_path_stem("/x/.hidden", stem);
    EXPECT_STREQ(stem, ".hidden");
}

// A cartridge image is hashed whole, as the session hashes it; only the
// consoles whose dumps carry a copier header skip it.
TEST(LauncherImageTest, OnlyHeaderCarryingConsolesSkipAHeader) {
    ScratchDir dir;
    // 1536 is 1024 + 512, the shape of a dump with a 512-byte copier header in front of its data.
    std::string image(1536, '\0');
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 13);
    std::string nes = image;
    // Four bytes without the terminator, written over the start so that the file keeps its 1536
    // bytes and could still pass for one with a 512-byte header.
    std::memcpy(nes.data(), "NES\x1a", 4);
    write_text(dir / "plain.bin", image);
    write_text(dir / "nes.bin", nes);
    write_text(dir / "nes16.bin", nes.substr(0, 16));
    // Digest of everything from offset `at` to the end. `at` must not exceed the size, or the
    // unsigned subtraction wraps round.
    auto sha1_from = [](const std::string& s, std::size_t at) {
        std::uint8_t d[20];
        sha1_buffer(s.data() + at, s.size() - at, d);
        return hex(d, 20);
    };
    const ConsoleProfile gba = [] {
        ConsoleProfile p{};
        p.id = "gba";
        p.display_name = "GAME BOY ADVANCE";
        p.media_noun = "ROM";
        return p;
    }();
    const ConsoleProfile snes = [] {
        ConsoleProfile p{};
        p.id = "snes";
        p.display_name = "SUPER NINTENDO";
        p.media_noun = "ROM";
        return p;
    }();
    struct Row {
        const ConsoleProfile* profile;
        const char* file;
        std::string expected;
    };
    // Without a profile, or with gba, all 1536 bytes are hashed. With snes, the plain file is
    // hashed from 512, leaving 1024 bytes, while the NES mark wins over the size and skips just
    // 16, leaving 1520. The 16-byte file is hashed whole, since skipping its header would leave
    // nothing.
    const Row rows[] = {
        {nullptr, "plain.bin", sha1_from(image, 0)},           {&gba, "plain.bin", sha1_from(image, 0)},
        {&snes, "plain.bin", sha1_from(image, 512)},           {&snes, "nes.bin", sha1_from(nes, 16)},
        {&snes, "nes16.bin", sha1_from(nes.substr(0, 16), 0)},
    };
    for (const Row& row : rows) {
        ModelFixture f;
        const char* list[] = {row.expected.c_str()};
        f.m->profile = row.profile;
        f.m->expected_sha1 = list;
        f.m->expected_sha1_count = 1;
        launcher_select_rom(f.m, (dir / row.file).c_str());
        // The list holds a single digest, so a match tells exactly which bytes were hashed.
        EXPECT_EQ(f.m->rom.sha1_match, 1) << row.file << " " << (row.profile ? row.profile->id : "none");
    }
}

TEST(LauncherImageTest, FilesThatAreNoImageGiveNoSizeAndNoMatch) {
    ScratchDir dir;
    write_text(dir / "empty.gba", "");
    std::filesystem::create_directory(dir / "folder.gba");
    {
        // 4 GiB without the disk space: the size is known, nothing is read.
        std::FILE* f = std::fopen((dir / "sparse.gba").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Writing one byte at offset 4294967295 makes the length 4294967296, which a 32-bit size
        // would cut to 0. The offset itself needs a 64-bit long.
        ASSERT_EQ(std::fseek(f, (4LL << 30) - 1, SEEK_SET), 0);
        std::fputc(0, f);
        std::fclose(f);
    }
    struct Row {
        std::string path;
        const char* size_text;
        int selected;
    };
    // A path counts as selected even when it names nothing usable; only the missing path does not.
    // /dev/zero has no end, so reading it until end of file would never return. For the sparse
    // file, 4294967296 / 1048576 gives 4096 MB, and times 8 gives 32768 Mbit.
    const Row rows[] = {{"", "--", 0},
                        {dir / "empty.gba", "--", 1},
                        {dir / "folder.gba", "--", 1},
                        {dir / "missing.gba", "--", 1},
                        {"/dev/zero", "--", 1},
                        {dir / "sparse.gba", "4096.00 MB (32768 Mbit)", 1}};
    for (const Row& row : rows) {
        ModelFixture f;
        const char* list[] = {"0000000000000000000000000000000000000000"};
        f.m->expected_sha1 = list;
        f.m->expected_sha1_count = 1;
        // A patch is on offer in each row, so msu1_patch_pending staying 0 below shows that an
        // image without a match does not queue it.
        f.m->msu1_offered = 1;
        f.m->msu1_patch_file = "x.ips";
        // The empty row goes in as null; the deselection in SelectionIsRememberedInOnePlace passes
        // an empty string instead.
        launcher_select_rom(f.m, row.path.empty() ? nullptr : row.path.c_str());
        EXPECT_EQ(f.m->rom.selected, row.selected) << row.path;
        EXPECT_STREQ(f.m->rom.size_text, row.size_text) << row.path;
        EXPECT_STREQ(f.m->rom.name, row.selected ? f.m->rom.name : "(none)");
        EXPECT_EQ(f.m->rom.sha1_text[0], '\0') << row.path;
        EXPECT_EQ(f.m->rom.sha1_match + f.m->rom.crc32_match + f.m->rom.sha256_match, 0);
        EXPECT_EQ(f.m->msu1_patch_pending, 0);
        // A known size is not enough to play: the sparse row has one and is still refused.
        EXPECT_EQ(launcher_can_play(f.m), 0) << row.path;
    }
}

// rom.cfg, disc.cfg and bios.cfg go to the one files directory, nowhere else.
TEST(LauncherImageTest, SelectionIsRememberedInOnePlace) {
    ScratchDir dir;
    std::filesystem::create_directory(dir / "base");
    write_text(dir / "game.gba", "rom bytes");
    write_text(dir / "bios.bin", "bios");
    ModelFixture f;
    std::snprintf(f.m->files_dir, sizeof(f.m->files_dir), "%s", (dir / "base").c_str());
    f.m->bios_required = 1;
    std::snprintf(f.m->settings.bios_path, 512, "%s", (dir / "bios.bin").c_str());
    // Takes what the callback is given. The strings are copied, so the checks after the call do
    // not depend on how long the passed pointers stay valid.
    struct Told {
        std::string image, bios;
        int calls = 0;
    } told;
    f.m->selection_user = &told;
    // The hook is a plain function pointer, so the lambda captures nothing and reaches `told`
    // through selection_user.
    f.m->selection_committed = [](void* user, const char* image, const char* bios) {
        auto* t = static_cast<Told*>(user);
        t->image = image;
        t->bios = bios;
        ++t->calls;
    };
    launcher_select_rom(f.m, (dir / "game.gba").c_str());
    launcher_save_selection(f.m);
    EXPECT_EQ(read_text(dir / "base/rom.cfg"), (dir / "game.gba") + "\n");
    EXPECT_EQ(read_text(dir / "base/disc.cfg"), (dir / "game.gba") + "\n");
    EXPECT_EQ(read_text(dir / "base/bios.cfg"), (dir / "bios.bin") + "\n");
    // Selecting and saving together announce the selection once, not once per step or per file
    // written.
    EXPECT_EQ(told.calls, 1);
    EXPECT_EQ(told.bios, dir / "bios.bin");
    EXPECT_FALSE(quenlo_test::exists("rom.cfg"));  // not in the working folder
    // Nothing left under a temporary name.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "base"))
        EXPECT_EQ(entry.path().extension(), ".cfg") << entry.path();

    char out[1024] = "unchanged";
    // The line read back has lost its newline, and the result is 1 because game.gba exists and can
    // be opened.
    EXPECT_EQ(launcher_read_cfg_path((dir / "base").c_str(), "rom.cfg", out, sizeof(out)), 1);
    EXPECT_EQ(std::string(out), dir / "game.gba");
    // Deselected: the file goes; a remembered path that no longer opens is not found.
    launcher_select_rom(f.m, "");
    // no_cfg_files holds back the changes on disk but not the callback: rom.cfg from the first
    // save survives while the count goes to 2. With the flag cleared, the same save removes the
    // file.
    f.m->no_cfg_files = 1;
    launcher_save_selection(f.m);
    EXPECT_TRUE(quenlo_test::exists(dir / "base/rom.cfg"));
    EXPECT_EQ(told.calls, 2);
    f.m->no_cfg_files = 0;
    launcher_save_selection(f.m);
    EXPECT_FALSE(quenlo_test::exists(dir / "base/rom.cfg"));
    write_text(dir / "base/rom.cfg", (dir / "gone.gba") + "\n");
    std::strcpy(out, "unchanged");
    EXPECT_EQ(launcher_read_cfg_path((dir / "base").c_str(), "rom.cfg", out, sizeof(out)), 0);
    // A failed read leaves the caller's buffer as it was, so a value put there beforehand still
    // stands.
    EXPECT_STREQ(out, "unchanged");
}

TEST(LauncherImageTest, PlayRemembersOnlyAnAcceptedImage) {
    ScratchDir dir;
    write_text(dir / "game.gba", "rom bytes");
    std::uint8_t d[20];
    sha1_buffer("rom bytes", 9, d);
    const std::string good = hex(d, 20);
    // Well formed at 40 hex digits but wrong, so the refusal comes from the comparison and not
    // from the format.
    const std::string bad(40, 'a');
    for (const std::string* expected : {&good, &bad}) {
        // The accepted digest runs first and leaves a rom.cfg behind; without this removal the
        // second pass would find that file and fail.
        std::filesystem::remove(dir / "rom.cfg");
        ModelFixture f;
        std::snprintf(f.m->files_dir, sizeof(f.m->files_dir), "%s", dir.str().c_str());
        const char* list[] = {expected->c_str()};
        f.m->expected_sha1 = list;
        f.m->expected_sha1_count = 1;
        f.m->settings.volume = 77;
        launcher_select_rom(f.m, (dir / "game.gba").c_str());
        LauncherSettings out{};
        // The settings are exported in both passes, while the image path is written to rom.cfg
        // only when the digest matched.
        launcher_export_settings(f.m, &out);
        EXPECT_EQ(out.volume, 77);
        EXPECT_EQ(quenlo_test::exists(dir / "rom.cfg"), expected == &good);
    }
}

TEST(LauncherImageTest, DiscSetsFindTheirOtherDiscs) {
    struct Row {
        const char* first;     // file of disc 1
        const char* expected;  // file found for disc 2; "" none
    };
    // The number after "disc" or "CD" is swapped, with or without a space, and the rest of the
    // name keeps its spelling. "Disc 12" must not be read as disc 1 with a 2 behind it, and a name
    // without a number offers nothing to swap.
    const Row rows[] = {{"Game (Disc 1).cue", "Game (Disc 2).cue"},
                        {"game disc1.cue", "game disc2.cue"},
                        {"GAME CD 1.bin", "GAME CD 2.bin"},
                        {"Game (Disc 12).cue", ""},
                        {"Game.cue", ""}};
    for (const Row& row : rows) {
        ScratchDir dir;
        write_text(dir / row.first, "disc");
        if (*row.expected) write_text(dir / row.expected, "disc");
        // Begins with the very name the first row looks for, so a search by prefix would pick it
        // up; it must not count in the rows that expect nothing.
        write_text(dir / "Game (Disc 2).cue.not", "decoy");
        const std::string first = dir / row.first;
        // The entry keeps a pointer into `first`, which therefore has to outlive the search. Disc
        // 2 has no path, and that is the gap the search fills.
        const LauncherDiscEntry discs[2] = {{1, "", first.c_str()}, {2, nullptr, nullptr}};
        ModelFixture f;
        f.m->discs = discs;
        f.m->disc_count = 2;
        EXPECT_EQ(launcher_find_other_discs(f.m), *row.expected ? 1 : 0) << row.first;
        // The override is stored by position in the list, so disc 2 is at index 1.
        EXPECT_EQ(std::string(f.m->disc_override_path[1]), *row.expected ? dir / row.expected : "") << row.first;
    }
}

TEST(LauncherImageTest, SubchannelFilesGoThroughThePortsResolver) {
    ScratchDir dir;
    write_text(dir / "game.cue", "disc");
    write_text(dir / "resolved.cue", "disc2");
    ModelFixture f;
    // No file of this name is ever created: the extension alone, in capitals here, sends the path
    // down the SBI branch.
    launcher_select_rom(f.m, (dir / "extra.SBI").c_str());
    EXPECT_STREQ(f.m->error_text, "Select a supported disc first, then select its matching SBI file.");
    EXPECT_EQ(f.m->rom.selected, 0);
    launcher_select_rom(f.m, (dir / "game.cue").c_str());
    // Static, because sbi_resolve is a plain function pointer: the lambda cannot capture a local
    // but may use a static one.
    static std::string resolved;
    resolved = dir / "resolved.cue";
    f.m->sbi_resolve = [](const char*, const char*, char* out, std::size_t size, char*, std::size_t) -> std::int32_t {
        std::snprintf(out, size, "%s", resolved.c_str());
        return 1;
    };
    launcher_select_rom(f.m, (dir / "extra.SBI").c_str());
    // What the resolver wrote becomes the selected path, in place of the SBI file and of the disc
    // chosen before.
    EXPECT_EQ(std::string(f.m->rom.path), resolved);
    EXPECT_EQ(f.m->error_text[0], '\0');
}

TEST(LauncherFilesTest, SharedHelpers) {
    char out[64];
    // A path with a drive letter is already complete, so the directory is left out.
    EXPECT_EQ(launcher_join_path("dir", "C:\\x.gba", out, sizeof(out)), 1);
    EXPECT_STREQ(out, "C:\\x.gba");
    EXPECT_EQ(launcher_join_path("dir", "x.gba", out, sizeof(out)), 1);
    EXPECT_STREQ(out, "dir/x.gba");
    // An empty directory adds no slash; "/x.gba" would point at the root.
    EXPECT_EQ(launcher_join_path("", "x.gba", out, sizeof(out)), 1);
    EXPECT_STREQ(out, "x.gba");
    EXPECT_EQ(launcher_join_path("dir", "", out, sizeof(out)), 0);
    // A result that does not fit is refused rather than cut, since a shortened path would name
    // another file.
    EXPECT_EQ(launcher_join_path("a-long-directory-name", "and-a-long-file-name.gba", out, 16), 0);
    EXPECT_EQ(launcher_name_equals("Rom.GBA", "rom.gba"), 1);
    // These are the UTF-8 bytes of a capital and a small a-umlaut: case is ignored for ASCII
    // letters only.
    EXPECT_EQ(launcher_name_equals("\xc3\x84", "\xc3\xa4"), 0);
    EXPECT_EQ(launcher_file_name_equals("/a/B.gba", "c\\b.GBA"), 1);
    // Two empty names are not the same file, so two unset paths never match each other.
    EXPECT_EQ(launcher_file_name_equals("", ""), 0);
    // Four bytes hold three characters and the terminator; the result is the 3 copied, not the
    // source's length of 6.
    EXPECT_EQ(launcher_copy_text(out, 4, "abcdef"), 3u);
    EXPECT_STREQ(out, "abc");

    ScratchDir dir;
    write_text(dir / "src.bin", std::string(20000, 'q'));
    EXPECT_EQ(launcher_copy_file((dir / "src.bin").c_str(), (dir / "dst.bin").c_str()), 1);
    EXPECT_EQ(read_text(dir / "dst.bin"), std::string(20000, 'q'));
    EXPECT_EQ(launcher_copy_file((dir / "missing").c_str(), (dir / "dst2.bin").c_str()), 0);
    // A missing source must not leave an empty destination behind.
    EXPECT_FALSE(quenlo_test::exists(dir / "dst2.bin"));
    // A directory under the target name makes both the copy and the cfg write fail, which shows
    // that they report it.
    std::filesystem::create_directory(dir / "taken");
    EXPECT_EQ(launcher_copy_file((dir / "src.bin").c_str(), (dir / "taken").c_str()), 0);
    EXPECT_EQ(launcher_write_cfg_line(dir.str().c_str(), "taken", "x"), 0);
    EXPECT_EQ(launcher_write_cfg_line((dir.str() + "/").c_str(), "line.cfg", "value"), 1);
    EXPECT_EQ(read_text(dir / "line.cfg"), "value\n");
    // An empty value removes the file and counts as success.
    EXPECT_EQ(launcher_write_cfg_line(dir.str().c_str(), "line.cfg", ""), 1);
    EXPECT_FALSE(quenlo_test::exists(dir / "line.cfg"));
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(launcher_read_whole_file(dir / "taken", bytes));
    EXPECT_TRUE(launcher_read_whole_file(dir / "src.bin", bytes));
    EXPECT_EQ(bytes.size(), 20000u);
}

}  // namespace
}  // namespace corvantel
