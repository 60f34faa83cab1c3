// The IPS, IPS32 and BPS patcher against patches and images made by an
// independent writer (patch_writer.py), and the patched-ROM cache that Play
// builds.
#include <gmock/gmock.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gba/digest/crc32.h"
#include "gba/digest/sha1.h"
#include "launcher/image/launcher_image.h"
#include "launcher/patch/rom_patch.h"
#include "launcher/records/launcher_files.h"
#include "launcher/records/launcher_records.h"
#include "platform/dialog.h"
#include "support/scratch_dir.h"

namespace corvantel {
namespace {

using quenlo_test::read_text;
using quenlo_test::ScratchDir;
using quenlo_test::write_text;

// A file that can't be read gives the same empty vector as an empty file, so a caller that must
// tell them apart can't rely on this.
std::vector<std::uint8_t> bytes_of(const std::string& path) {
    const std::optional<std::string> text = read_text(path);
    return text ? std::vector<std::uint8_t>(text->begin(), text->end()) : std::vector<std::uint8_t>{};
}

TEST(LauncherPatchTest, PatchesEqualTheIndependentWriter) {
    ScratchDir dir;
    // The writer gets the seed as its last argument, and each run writes its cases into the same
    // directory, so a run must be read to the end before the next one starts.
    for (const char* seed : {"39", "40"}) {
        const platform::ProgramRun run =
            platform::run_program({"python3", QUENLO_TEST_DATA_DIR "/patch_writer.py", dir.str(), seed});
        // Without this stop, a failed writer would leave no case list, and the next line would
        // read from an empty optional.
        ASSERT_TRUE(run.exited && run.exit_status == 0) << run.errors;
        std::istringstream cases(*read_text(dir / "cases.txt"));
        std::string name, verdict;
        int count = 0;
        // Each entry in cases.txt is a name and a verdict. The name leads to the .src and .patch
        // files, and for "ok" also to the .out file with the expected image.
        while (cases >> name >> verdict) {
            ++count;
            const std::vector<std::uint8_t> source = bytes_of(dir / (name + ".src"));
            const std::vector<std::uint8_t> patch = bytes_of(dir / (name + ".patch"));
            // Filled beforehand on purpose: success must replace the old bytes rather than append
            // to them, and a refusal must leave the vector empty.
            std::vector<std::uint8_t> out{1, 2, 3};
            const std::int32_t applied = apply_rom_patch(source.data(), source.size(), patch.data(), patch.size(), out);
            if (verdict == "ok") {
                ASSERT_EQ(applied, 1) << name;
                // The vectors are compared inside EXPECT_TRUE so that a mismatch prints the name
                // and size, not every byte of both images.
                EXPECT_TRUE(out == bytes_of(dir / (name + ".out"))) << name << ": " << out.size() << " bytes";
            } else {
                EXPECT_EQ(applied, 0) << name;
                EXPECT_TRUE(out.empty()) << name;
            }
        }
        // A loop over an empty or cut-off list would pass without testing anything, so a minimum
        // number of cases is demanded.
        EXPECT_GT(count, 100);
    }
}

TEST(LauncherPatchTest, RefusesNullsAndUnknownFormats) {
    std::vector<std::uint8_t> out;
    // The smallest IPS patch: the header followed at once by the end mark, with no record between
    // them, so it changes nothing.
    const std::uint8_t patch[] = {'P', 'A', 'T', 'C', 'H', 'E', 'O', 'F'};
    // A null source is refused when its length is 5 but accepted with length 0 two lines down,
    // where it stands for an empty image and gives an empty result.
    EXPECT_EQ(apply_rom_patch(nullptr, 5, patch, sizeof(patch), out), 0);
    EXPECT_EQ(apply_rom_patch(nullptr, 0, nullptr, 0, out), 0);
    EXPECT_EQ(apply_rom_patch(nullptr, 0, patch, sizeof(patch), out), 1);
    EXPECT_TRUE(out.empty());
    const std::uint8_t unknown[] = {'U', 'P', 'S', '1', 0, 0, 0, 0, 0};
    EXPECT_EQ(apply_rom_patch(patch, 3, unknown, sizeof(unknown), out), 0);
}

// Holds a 4096-byte image, an IPS patch for it and an empty cache directory, with a model that
// knows the image's SHA-1. The refusal test calls SetUp again for each row, so SetUp must bring
// back everything a row may have spoilt.
class PatchedRomTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directory(dir_ / "cache");
        rom_.assign(4096, 'r');
        write_text(dir_ / "game.gba", rom_);
        // Bytes 10..12 become "NEW".
        write_text(dir_ / "fix.ips", std::string("PATCH\x00\x00\x0a\x00\x03NEWEOF", 16));
        rom_sha1_ = gba::sha1_hex(gba::sha1(rom_.data(), rom_.size()));
        // The list points into rom_sha1_, so it has to be set again whenever that string is
        // assigned, as happens here.
        list_[0] = rom_sha1_.c_str();
        m_ = new LauncherModel{};
        m_->rom_patch_offered = 1;
        m_->expected_sha1 = list_;
        m_->expected_sha1_count = 1;
        cache_ = dir_ / "cache";
        // The model keeps only the pointer; cache_ must be assigned before this line and not
        // changed while the model is in use.
        m_->rom_patch_cache_dir = cache_.c_str();
    }
    void TearDown() override { delete m_; }

public:
    // Public because the rows of the refusal test reach these members through a reference to the
    // base fixture, which C++ doesn't allow for protected members from a derived test class.
    ScratchDir dir_;
    std::string rom_, rom_sha1_, cache_;
    const char* list_[1] = {nullptr};
    LauncherModel* m_ = nullptr;
};

TEST_F(PatchedRomTest, PlayBuildsTheCacheFileUnderItsContentName) {
    launcher_select_rom(m_, (dir_ / "game.gba").c_str());
    launcher_rom_patch_path_set(m_, (dir_ / "fix.ips").c_str());
    // Setting a path also switches patching on; no separate toggle is needed before the build.
    EXPECT_EQ(m_->settings.rom_patch_enabled, 1);
    ASSERT_EQ(launcher_build_patched_rom(m_), 1) << m_->rom_patch_message;
    std::string patched = rom_;
    patched.replace(10, 3, "NEW");
    const std::string patch_text = *read_text(dir_ / "fix.ips");
    // The name joins the SHA-1 of the source, a dash, the SHA-1 of the patch and the image's
    // extension, so the same pair leads to the same file. The patch is 16 bytes long: 5 of header,
    // 3 of offset, 2 of length, 3 of data and 3 of end mark.
    const std::string name = cache_ + "/" + rom_sha1_ + "-" + gba::sha1_hex(gba::sha1(patch_text.data(), 16)) + ".gba";
    EXPECT_STREQ(m_->patched_rom_path, name.c_str());
    EXPECT_EQ(read_text(name), patched);
    const std::string patched_sha1 = gba::sha1_hex(gba::sha1(patched.data(), patched.size()));
    EXPECT_STREQ(m_->settings.rom_patch_result_sha1, patched_sha1.c_str());
    // Eight hex digits and the terminator; the format pads with zeros, so a small checksum still
    // has eight digits.
    char crc[9];
    std::snprintf(crc, sizeof(crc), "%08x",
                  gba::crc32(reinterpret_cast<const std::uint8_t*>(patched.data()), patched.size()));
    EXPECT_STREQ(m_->settings.rom_patch_result_crc32, crc);
    EXPECT_STREQ(m_->settings.rom_patch_source_path, (dir_ / "game.gba").c_str());
    EXPECT_STREQ(m_->rom_patch_message, "Patch prepared and checksum-verified.");
    // Only the published file: no temporary left.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache_), std::filesystem::directory_iterator{}), 1);
    // Built again at the next Play: the same name, replaced in place.
    ASSERT_EQ(launcher_build_patched_rom(m_), 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache_), std::filesystem::directory_iterator{}), 1);
}

TEST_F(PatchedRomTest, RefusalsSayWhyAndLeaveNoFile) {
    struct Row {
        const char* name;
        std::function<void(PatchedRomTest&)> set_up;
        const char* message;
    };
    const Row rows[] = {
        {"unverified source", [](PatchedRomTest& t) { t.list_[0] = "0000000000000000000000000000000000000000"; },
         "The source ROM must verify before applying a patch."},
        {"no cache", [](PatchedRomTest& t) { t.m_->rom_patch_cache_dir = ""; },
         "Patch file or cache directory is unavailable."},
        {"unreadable patch", [](PatchedRomTest& t) { std::filesystem::remove(t.dir_ / "fix.ips"); },
         "Could not read the ROM or patch file."},
        {"bad patch", [](PatchedRomTest& t) { write_text(t.dir_ / "fix.ips", "PATCH\x00\x00"); },
         "Patch rejected: wrong source, invalid data, or checksum failure."},
        {"other release",
         [](PatchedRomTest& t) { t.m_->rom_patch_release_sha1 = "ABCDEF0123456789ABCDEF0123456789ABCDEF01"; },
         "This executable was built for a different patch release."},
        {"cache is a file",
         [](PatchedRomTest& t) {
             // A plain file takes the place of the cache directory, so nothing can be created
             // under that path. The plain remove works because the directory is still empty.
             std::filesystem::remove(t.cache_);
             write_text(t.cache_, "file");
         },
         "Could not write the patched-ROM cache."},
    };
    for (const Row& row : rows) {
        // The order matters: the cache path may hold a file or old results and must go before
        // SetUp creates the directory, and the old model must be deleted before SetUp overwrites
        // the pointer to it.
        std::filesystem::remove_all(cache_);
        delete m_;
        SetUp();
        // Runs before the ROM is selected, so a changed digest list is already in place when the
        // image is verified.
        row.set_up(*this);
        launcher_select_rom(m_, (dir_ / "game.gba").c_str());
        launcher_rom_patch_path_set(m_, (dir_ / "fix.ips").c_str());
        EXPECT_EQ(launcher_build_patched_rom(m_), 0) << row.name;
        EXPECT_STREQ(m_->rom_patch_message, row.message) << row.name;
        EXPECT_EQ(m_->patched_rom_path[0], '\0') << row.name;
        // In the last row the cache path is a file, so there is no directory to look into.
        if (std::filesystem::is_directory(cache_)) {
            EXPECT_TRUE(std::filesystem::is_empty(cache_)) << row.name;
        }
    }
}

TEST_F(PatchedRomTest, CacheNamesAndThePanelSwitches) {
    write_text(dir_ / "noext", rom_);
    write_text(dir_ / "game.verylongextension", rom_);
    // Ends in a slash so that joining it with a file name could produce "//", which the loop
    // checks for.
    std::string trailing = cache_ + "/";
    m_->rom_patch_cache_dir = trailing.c_str();
    for (const char* file : {"noext", "game.verylongextension"}) {
        launcher_select_rom(m_, (dir_ / file).c_str());
        launcher_rom_patch_path_set(m_, (dir_ / "fix.ips").c_str());
        ASSERT_EQ(launcher_build_patched_rom(m_), 1) << file;
        const std::string path = m_->patched_rom_path;
        // An image without an extension and one with an overlong extension both get ".rom" in the
        // cache.
        EXPECT_EQ(path.substr(path.size() - 4), ".rom") << path;
        EXPECT_EQ(path.find("//"), std::string::npos) << path;
    }
    launcher_rom_patch_toggle(m_);
    EXPECT_EQ(m_->settings.rom_patch_enabled, 0);
    // With patching switched off the build still reports success, but the patched path is empty:
    // callers must look at the path, not just at the result.
    EXPECT_EQ(launcher_build_patched_rom(m_), 1);
    EXPECT_EQ(m_->patched_rom_path[0], '\0');
    EXPECT_STREQ(m_->settings.rom_patch_source_path, (dir_ / "game.verylongextension").c_str());
    launcher_rom_patch_clear(m_);
    EXPECT_EQ(m_->settings.rom_patch_path[0], '\0');
    // With no path stored the toggle has nothing to switch on and explains that instead.
    launcher_rom_patch_toggle(m_);
    EXPECT_STREQ(m_->rom_patch_message, "Select a patch file first.");
    // Once patching isn't offered, setting a path is ignored and the field stays empty.
    m_->rom_patch_offered = 0;
    launcher_rom_patch_path_set(m_, "x.ips");
    EXPECT_EQ(m_->settings.rom_patch_path[0], '\0');
}

TEST(LauncherMsu1Test, PatchedCopyBesideTheImageIsSelected) {
    ScratchDir dir;
    const std::string image(2048, 'g');
    write_text(dir / "game.sfc", image);
    // One record at offset 5 with 2 bytes, "MU". The explicit length of 15 is needed because the
    // text contains zero bytes, at which a plain C string would end.
    write_text(dir / "msu1.ips", std::string("PATCH\x00\x00\x05\x00\x02MUEOF", 15));
    write_text(dir / "broken.ips", "PATCX");
    struct Row {
        const char* patch;
        bool written;
    };
    for (const Row& row : {Row{"msu1.ips", true}, Row{"broken.ips", false}}) {
        auto m = std::make_unique<LauncherModel>();
        const std::string patch = dir / row.patch;
        m->msu1_offered = 1;
        m->msu1_patch_file = patch.c_str();
        m->check_crc32 = 1;
        // The checksum of the unpatched image, so game.sfc counts as the known ROM and selecting
        // it makes the patch pending.
        m->expected_crc32 = gba::crc32(reinterpret_cast<const std::uint8_t*>(image.data()), image.size());
        launcher_select_rom(m.get(), (dir / "game.sfc").c_str());
        ASSERT_EQ(m->msu1_patch_pending, 1);
        testing::internal::CaptureStderr();
        launcher_patch_msu1_rom(m.get());
        const std::string err = testing::internal::GetCapturedStderr();
        // Holds for both rows: the patched bytes go into a separate file, and the user's own image
        // is never rewritten.
        EXPECT_EQ(read_text(dir / "game.sfc"), image);
        if (row.written) {
            std::string patched = image;
            patched.replace(5, 2, "MU");
            // ".msu1" goes in front of the extension, and bytes 5 and 6 of the copy are now "MU".
            EXPECT_EQ(read_text(dir / "game.msu1.sfc"), patched);
            EXPECT_EQ(std::string(m->rom.path), dir / "game.msu1.sfc");
            // Success clears pending and sets skipped as well, the same end state that an explicit
            // skip reaches in the other branch.
            EXPECT_EQ(m->msu1_patch_skipped, 1);
            EXPECT_EQ(m->msu1_patch_pending, 0);
            EXPECT_EQ(err, "launcher: wrote MSU-1 patched ROM: " + (dir / "game.msu1.sfc") + "\n");
        } else {
            EXPECT_EQ(err, "launcher: IPS patch failed (" + patch + ")\n");
            // After a failed patch the original stays selected, and the skip below is what settles
            // the pending question.
            EXPECT_EQ(std::string(m->rom.path), dir / "game.sfc");
            launcher_msu1_patch_skip(m.get());
            EXPECT_EQ(m->msu1_patch_pending, 0);
            EXPECT_EQ(m->msu1_patch_skipped, 1);
        }
    }
}

}  // namespace
}  // namespace corvantel
