/*
 * Checks which libraries of a cache folder are taken up at start, and which are passed over, held
 * back or deleted. Most tests heal entries into a scratch folder with the real tcc, clear
 * g_healed_functions, change a file or an image, and then compare what the warm load returns and
 * publishes. The healed functions add to a counter in the fixture, so calling one proves that it
 * was loaded and given its table. g_emit and g_healed_functions are global and have to be reset
 * between cases.
 */
#include "selfheal/warm/warm_load.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "gba/digest/crc32.h"
#include "platform/child_process.h"
#include "selfheal/cache/selfheal_cache.h"
#include "selfheal/test_overlay.h"
#include "support/env_guard.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using selfheal::WarmLoadImages;

// Holds both images, the cache folders and the counter. g_emit must not change between cache() and
// library(), because the emitted text goes into the checksum in the file name.
class WarmLoadTest : public ::testing::Test {
protected:
    // Loops also call this to start a row afresh. It restores the images, g_emit and the compiler
    // variable, but leaves the files on disk and counter_ as they are.
    void SetUp() override {
        g_emit = EmitterSetup{};
        rom_.resize(256);
        bios_.resize(0x4000);
        // The factor is odd, so all 256 bytes differ and functions at different offsets have
        // different bytes.
        for (std::size_t i = 0; i < rom_.size(); ++i) rom_[i] = static_cast<std::uint8_t>(i * 5 + 3);
        for (std::size_t i = 0; i < bios_.size(); ++i) bios_[i] = static_cast<std::uint8_t>(i * 11);
        gcc_dir_ = dir_ / "gcc";
        tcc_dir_ = dir_ / "tcc";
        g_healed_functions.clear();
        env_.unset("CORVANTEL_HEAL_TCC");
    }
    void TearDown() override { g_healed_functions.clear(); }
    // Built anew for each call, so a changed or cleared vector is seen; the pointers last only
    // until the vector is resized.
    WarmLoadImages images() const { return {bios_.data(), bios_.size(), rom_.data(), rom_.size()}; }
    // Heals pc into `dir` with the real tcc, as an earlier run would have.
    void cache(const std::string& dir, std::uint32_t pc, bool thumb) {
        HealJob job;
        job.pc = pc;
        job.thumb = thumb ? 1 : 0;
        // The base makes the PC an image offset: 0x08000010 is ROM byte 0x10, while 0x100 is BIOS
        // byte 0x100.
        if (pc < 0x4000) {
            job.code = bios_.data();
            job.size = bios_.size();
            job.base = 0;
        } else {
            job.code = rom_.data();
            job.size = rom_.size();
            job.base = 0x08000000;
        }
        HealProduct p;
        std::string error;
        // A failed ASSERT leaves only this helper, and the calling test runs on.
        ASSERT_TRUE(selfheal::heal_compile_with(emit_test_overlay, job, dir, table(), true, 1, &p, &error)) << error;
    }
    // Works out the path under which cache() stored an entry by emitting the same text again and
    // taking the checksum over the function's bytes and that text. It does not look at the disk.
    std::string library(const std::string& dir, std::uint32_t pc, bool thumb, const std::vector<std::uint8_t>& img,
                        std::uint32_t base) const {
        std::uint32_t end = 0;
        const std::string text = emit_test_overlay(pc, thumb, img.data(), img.size(), base, &end);
        const std::uint32_t crc = selfheal::entry_crc(img.data() + (pc - base), g_emit.length, text);
        return dir + "/" + selfheal::heal_entry_name(pc, crc, thumb) + ".so";
    }
    int warm(const std::string& dir, std::unordered_set<std::uint64_t>& tried, std::string* refused = nullptr) {
        return selfheal::warm_load_with(emit_test_overlay, dir, 1, tried, images(), table(), refused);
    }
    // The emitted overlay_init casts the pointer back to int*, so each call of a healed function
    // adds to counter_. The table is never used as real callbacks.
    const GbaOverlayCallbacks* table() { return reinterpret_cast<const GbaOverlayCallbacks*>(&counter_); }

    quenlo_test::ScratchDir dir_;
    EnvGuard env_;
    std::vector<std::uint8_t> rom_, bios_;
    std::string gcc_dir_, tcc_dir_;
    int counter_ = 0;
};

// The same PC in Thumb and ARM mode makes two separate entries, hence three in all. Each function
// is called once, which brings the counter to 3.
TEST_F(WarmLoadTest, CachedFunctionsOfRomAndBiosComeBackWithoutACompile) {
    cache(tcc_dir_, 0x08000010, true);
    cache(tcc_dir_, 0x08000010, false);
    cache(tcc_dir_, 0x00000100, false);
    g_healed_functions.clear();
    // A compile from here on would fail loudly.
    env_.set("CORVANTEL_HEAL_TCC", (dir_ / "no-compiler").c_str());
    std::unordered_set<std::uint64_t> tried;
    EXPECT_EQ(warm(tcc_dir_, tried), 3);
    for (const auto& [pc, thumb] : {std::pair{0x08000010u, true}, {0x08000010u, false}, {0x100u, false}}) {
        const auto it = g_healed_functions.find(heal_key(pc, thumb));
        ASSERT_NE(it, g_healed_functions.end()) << std::hex << pc;
        EXPECT_EQ(it->second.end, pc + 8);
        EXPECT_EQ(it->second.native_calls, 0u);
        it->second.fn();
    }
    EXPECT_EQ(counter_, 3);
    EXPECT_EQ(tried.size(), 3u);
}

// Counts only runs through counting_emitter; cache() and library() call emit_test_overlay directly
// and do not show up here.
int g_emitter_runs = 0;
std::string counting_emitter(std::uint32_t pc, bool thumb, const std::uint8_t* code, std::size_t size,
                             std::uint32_t base, std::uint32_t* out_end) {
    ++g_emitter_runs;
    return emit_test_overlay(pc, thumb, code, size, base, out_end);
}

// An entry whose key file names the images of this start is loaded as it
// is, with its resume points, and neither the finder nor the emitter runs.
// Any other image, or a key that does not read or is not the user's own,
// goes the long way, which leaves a key for the next start.
TEST_F(WarmLoadTest, KeyOfTheSameImageLoadsWithoutTheFinderOrTheEmitter) {
    struct Case {
        const char* what;
        std::function<void(const std::string& key)> make;
        int emitter_runs;
    };
    // Byte 200 lies outside the function at 0x10 to 0x17, so the entry still fits but its key no
    // longer names this image. The rows that cost one emitter run must load the entry all the
    // same.
    const Case cases[] = {
        {"the same image", [](const std::string&) {}, 0},
        {"a ROM byte outside the function changed", [&](const std::string&) { rom_[200] ^= 1; }, 1},
        {"a key that does not read",
         [](const std::string& key) { quenlo_test::write_text(key, "quenlo overlay key 1\nimage 256 0\n"); }, 1},
        {"a key others may write", [](const std::string& key) { fs::permissions(key, fs::perms::all); }, 1},
        {"no key", [](const std::string& key) { fs::remove(key); }, 1},
    };
    for (const Case& c : cases) {
        // Has to come before g_emit.resume is set, since it replaces g_emit, and it undoes the ROM
        // change of an earlier row.
        SetUp();
        fs::remove_all(tcc_dir_);
        g_emit.resume = {0x08000012, 0x08000014};
        cache(tcc_dir_, 0x08000010, true);
        const std::string lib = library(tcc_dir_, 0x08000010, true, rom_, 0x08000000);
        // Dropping the three characters of ".so" gives the name the library and its key share.
        const std::string key = lib.substr(0, lib.size() - 3) + ".key";
        ASSERT_TRUE(quenlo_test::exists(key)) << c.what;
        g_healed_functions.clear();
        c.make(key);
        env_.set("CORVANTEL_HEAL_TCC", (dir_ / "no-compiler").c_str());
        g_emitter_runs = 0;
        std::unordered_set<std::uint64_t> tried;
        EXPECT_EQ(selfheal::warm_load_with(counting_emitter, tcc_dir_, 1, tried, images(), table()), 1) << c.what;
        EXPECT_EQ(g_emitter_runs, c.emitter_runs) << c.what;
        const auto it = g_healed_functions.find(heal_key(0x08000010, true));
        ASSERT_NE(it, g_healed_functions.end()) << c.what;
        EXPECT_EQ(it->second.end, 0x08000018u) << c.what;
        // Taken over the function's eight bytes alone, unlike the checksum in the file name, which
        // also covers the text.
        EXPECT_EQ(it->second.crc, gba::crc32(rom_.data() + 0x10, 8)) << c.what;
        EXPECT_EQ(it->second.resume_points, (std::vector<std::uint32_t>{0x08000012, 0x08000014})) << c.what;
        // Whichever way it came, the next start needs neither.
        g_healed_functions.clear();
        // `tried` is emptied as well, or the entry would be passed over as already seen. No
        // emitter run in any row shows that the long way left a usable key.
        g_emitter_runs = 0;
        tried.clear();
        EXPECT_EQ(selfheal::warm_load_with(counting_emitter, tcc_dir_, 1, tried, images(), table()), 1) << c.what;
        EXPECT_EQ(g_emitter_runs, 0) << c.what;
        env_.unset("CORVANTEL_HEAL_TCC");
    }
}

// A cartridge entry healed ahead of any miss (its held marker beside it) is
// loaded but held, not published; the BIOS keeps no marker, and a marker of
// another pc or instruction set holds nothing.
TEST_F(WarmLoadTest, HeldMarkersKeepCartridgeEntriesUnpublished) {
    // Of the three markers only the Thumb one at 0x08000010 has an effect: nothing is cached at
    // 0x08000030, and 0x100 is in the BIOS.
    cache(tcc_dir_, 0x08000010, true);
    cache(tcc_dir_, 0x08000010, false);
    cache(tcc_dir_, 0x08000020, true);
    cache(tcc_dir_, 0x00000100, false);
    for (const auto& [pc, thumb] : {std::pair{0x08000010u, true}, {0x08000030u, true}, {0x100u, false}})
        quenlo_test::write_text(selfheal::held_marker_path(tcc_dir_, pc, thumb), "");
    g_healed_functions.clear();
    std::unordered_set<std::uint64_t> tried;
    std::unordered_map<std::uint64_t, HealProduct> held;
    // The count includes the held entry: three published and one held make 4.
    EXPECT_EQ(selfheal::warm_load_with(emit_test_overlay, tcc_dir_, 1, tried, images(), table(), nullptr, &held), 4);
    ASSERT_EQ(held.size(), 1u);
    const auto it = held.find(heal_key(0x08000010, true));
    ASSERT_NE(it, held.end());
    EXPECT_EQ(it->second.end, 0x08000018u);
    ASSERT_NE(it->second.fn, nullptr);
    // A held function is already initialised with the table, so it can be called before it is
    // published.
    it->second.fn();
    EXPECT_EQ(counter_, 1);
    EXPECT_EQ(g_healed_functions.count(heal_key(0x08000010, true)), 0u);
    for (const auto& [pc, thumb] : {std::pair{0x08000010u, false}, {0x08000020u, true}, {0x100u, false}})
        EXPECT_EQ(g_healed_functions.count(heal_key(pc, thumb)), 1u) << std::hex << pc << " " << thumb;
    // Without a place to hold them every entry is published, as before.
    g_healed_functions.clear();
    tried.clear();
    EXPECT_EQ(warm(tcc_dir_, tried), 4);
    EXPECT_EQ(g_healed_functions.size(), 4u);
}

// Neither case is an error, and an absent folder must not be created by looking for it.
TEST_F(WarmLoadTest, MissingOrEmptyFoldersLoadNothing) {
    std::unordered_set<std::uint64_t> tried;
    EXPECT_EQ(warm(dir_ / "absent", tried), 0);
    EXPECT_FALSE(quenlo_test::exists(dir_ / "absent")) << "the warm load creates nothing";
    fs::create_directory(dir_ / "empty");
    EXPECT_EQ(warm(dir_ / "empty", tried), 0);
}

TEST_F(WarmLoadTest, OnlyEntriesThatStillFitTheirBytesAreTaken) {
    cache(tcc_dir_, 0x08000010, true);
    // Worked out once for all rows: SetUp restores the same bytes and settings, so every fresh
    // cache() gives the same name.
    const std::string good = library(tcc_dir_, 0x08000010, true, rom_, 0x08000000);
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    // ROM byte 0x12 is inside the function, so its checksum no longer matches the name. The ROM
    // has 0x100 bytes, which makes 0x08000100 the first address past it. The link points to a good
    // library and is still not followed.
    const Case cases[] = {
        {"changed ROM bytes", [&] { rom_[0x12] ^= 0xFF; }},
        {"a RAM function", [&] { fs::rename(good, tcc_dir_ + "/03000000_00000000_t.so"); }},
        {"past the ROM", [&] { fs::rename(good, tcc_dir_ + "/08000100_00000000_t.so"); }},
        {"BIOS entry without a BIOS copy",
         [&] {
             fs::rename(good, tcc_dir_ + "/00000010_00000000_t.so");
             bios_.clear();
         }},
        {"lower-case digits", [&] { fs::rename(good, tcc_dir_ + "/0800001a_00000000_t.so"); }},
        {"temporary name", [&] { fs::rename(good, good + ".tmp"); }},
        {"a link to a good library",
         [&] {
             fs::rename(good, dir_ / "outside.so");
             fs::create_symlink(dir_ / "outside.so", good);
         }},
        {"owned by another user", [&] { ASSERT_EQ(::chown(good.c_str(), 65534, -1), 0); }},
    };
    for (const Case& c : cases) {
        // Giving a file to another user needs root.
        if (std::string(c.what) == "owned by another user" && ::geteuid() != 0) continue;
        SetUp();
        fs::remove_all(tcc_dir_);
        // This file lies beside the cache folder, so remove_all does not reach it.
        fs::remove(dir_ / "outside.so");
        cache(tcc_dir_, 0x08000010, true);
        // Healing publishes too; without this the emptiness check below would find the entry just
        // compiled.
        g_healed_functions.clear();
        c.make();
        std::unordered_set<std::uint64_t> tried;
        EXPECT_EQ(warm(tcc_dir_, tried), 0) << c.what;
        EXPECT_TRUE(g_healed_functions.empty()) << c.what;
    }
}

// `tried` is shared by both folders. The failed load in the first still marks the key, so the
// second folder yields only the function at 0x08000020.
TEST_F(WarmLoadTest, AKeyIsTriedOnceInTheFirstFolderThatHasIt) {
    cache(gcc_dir_, 0x08000010, true);
    cache(tcc_dir_, 0x08000010, true);
    cache(tcc_dir_, 0x08000020, true);
    g_healed_functions.clear();
    // The first folder's copy is spoilt: the second is still not tried.
    const std::string spoilt = library(gcc_dir_, 0x08000010, true, rom_, 0x08000000);
    // Removed first so that the text goes into a new file, not into one the process may still have
    // mapped. Mode 0600 then leaves the contents as the only thing wrong.
    fs::remove(spoilt);
    quenlo_test::write_text(spoilt, "not a library");
    ::chmod(spoilt.c_str(), 0600);
    std::unordered_set<std::uint64_t> tried;
    EXPECT_EQ(warm(gcc_dir_, tried), 0);
    EXPECT_EQ(warm(tcc_dir_, tried), 1);
    EXPECT_EQ(g_healed_functions.count(heal_key(0x08000010, true)), 0u);
    EXPECT_EQ(g_healed_functions.count(heal_key(0x08000020, true)), 1u);
}

// Mode 0775 lets the group write. The entry inside is good, yet nothing is loaded and the reason
// is handed back.
TEST_F(WarmLoadTest, FolderOthersMayWriteIsRefusedWhole) {
    cache(tcc_dir_, 0x08000010, true);
    g_healed_functions.clear();
    ::chmod(tcc_dir_.c_str(), 0775);
    std::unordered_set<std::uint64_t> tried;
    std::string refused;
    EXPECT_EQ(warm(tcc_dir_, tried, &refused), 0);
    EXPECT_NE(refused.find("written by others"), std::string::npos) << refused;
    EXPECT_TRUE(g_healed_functions.empty());
}

TEST_F(WarmLoadTest, WrongAbiEntryIsDeletedOnTheWay) {
    g_emit.abi_body = "return 5u;";
    // Built by hand: heal_compile itself would refuse and delete it.
    fs::create_directories(tcc_dir_);
    ::chmod(tcc_dir_.c_str(), 0700);
    // The name is computed with the changed ABI text, so the checksum fits and the entry gets as
    // far as the ABI check.
    const std::string lib = library(tcc_dir_, 0x08000010, true, rom_, 0x08000000);
    std::uint32_t end = 0;
    // Null code is fine because literal_at is -1 and the emitter then reads no image byte; the
    // text equals the one behind the name.
    quenlo_test::write_text(dir_ / "old.c", emit_test_overlay(0x08000010, true, nullptr, 0, 0, &end));
    corvantel::platform::ChildSpec spec;
    spec.argv = {corvantel::platform::find_program("tcc", std::getenv("PATH")), "-shared", "-o", lib, dir_ / "old.c"};
    spec.time_limit_ms = 20000;
    ASSERT_EQ(corvantel::platform::run_child(spec).exit_code, 0);
    std::unordered_set<std::uint64_t> tried;
    EXPECT_EQ(warm(tcc_dir_, tried), 0);
    // The library has to be gone from disk, not just left unloaded.
    EXPECT_FALSE(quenlo_test::exists(lib));
}

}  // namespace
