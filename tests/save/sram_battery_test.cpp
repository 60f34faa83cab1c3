// SRAM behaviour and battery-save images: the file is the raw chip image
// and loads back byte for byte.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "gba/save/save_chips.h"

namespace {

using gba::SaveChips;
using gba::SaveType;

// A fixed seed gives the same bytes on each run, since the mt19937 sequence is set by the
// standard. The cast keeps the low 8 bits of each draw.
std::vector<std::uint8_t> random_image(std::size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> out(size);
    for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    return out;
}

// The random number keeps test processes that share one temporary folder from writing over each
// other's files.
std::string temp_path(const char* name) {
    return testing::TempDir() + "quenlo_save_" + std::to_string(std::random_device{}()) + "_" + name;
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// istreambuf_iterator reads raw bytes without skipping whitespace, so the length compares exactly
// with the chip size. A file that can't be opened gives an empty vector.
std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

TEST(SramTest, EnableKeepsOnlyTheRealSizes) {
    // Two sizes are kept as asked; the other requests fall back to 32768. That includes 131072,
    // which is not cut to the nearer 65536, and 0.
    const std::pair<std::size_t, std::uint64_t> cases[] = {
        {65536, 65536}, {32768, 32768}, {40000, 32768}, {131072, 32768}, {0, 32768}};
    for (auto [asked, size] : cases) {
        SaveChips s;
        s.enable_sram(asked);
        EXPECT_EQ(s.sram_size, size) << asked;
        EXPECT_EQ(s.sram.size(), size);
        EXPECT_EQ(s.sram_read8(0), 0xFFu);
    }
}

// A 32 KiB chip repeats every 0x8000 bytes, so 0x8010 and 0x1FF0010 both land on offset 0x10.
// write_count rises when a stored byte changes, not on each write.
TEST(SramTest, RepeatsThroughTheSaveRegionAndCountsChanges) {
    SaveChips s;
    s.enable_sram(32768);
    s.sram_write8(0x0010, 0x5A);
    EXPECT_EQ(s.sram_read8(0x8010), 0x5Au);
    EXPECT_EQ(s.sram_read8(0x1FF0010), 0x5Au);
    EXPECT_EQ(s.write_count, 1u);
    EXPECT_EQ(s.dirty, 1);
    s.sram_write8(0x8010, 0x5A);  // same byte through a mirror
    EXPECT_EQ(s.write_count, 1u);
    // Offset 0x11 still holds the erased 0xFF, so writing 0x00 is a real change and the count goes
    // from 1 to 2.
    s.sram_write8(0x8011, 0x00);
    EXPECT_EQ(s.sram[0x11], 0x00);
    EXPECT_EQ(s.write_count, 2u);
}

TEST(SramTest, AbsentSramAnswersAllOnes) {
    SaveChips s;
    // With no chip the read fills all 32 bits with ones, while an erased chip gives 0xFF, so a
    // caller can tell the two apart.
    EXPECT_EQ(s.sram_read8(0), 0xFFFFFFFFu);
    s.sram_write8(0, 1);
    EXPECT_EQ(s.write_count, 0u);
}

struct ChipCase {
    const char* name;
    SaveType type;
    std::size_t size;
};

const ChipCase kChips[] = {
    {"sram32k", SaveType::Sram, 32768},      {"sram64k", SaveType::Sram, 65536},
    {"flash64k", SaveType::Flash64K, 65536}, {"flash128k", SaveType::Flash128K, 131072},
    {"eeprom512", SaveType::Eeprom, 512},    {"eeprom8k", SaveType::Eeprom, 8192},
};

// The size passed on is in bytes. The three conditions exclude each other, so at most one chip is
// enabled per call.
void enable(SaveChips& s, const ChipCase& c) {
    if (c.type == SaveType::Sram) s.enable_sram(c.size);
    if (c.type == SaveType::Eeprom) s.enable_eeprom(c.size);
    if (c.type == SaveType::Flash64K || c.type == SaveType::Flash128K) s.enable_flash(c.size);
}

TEST(BatteryFileTest, ExportedFileIsTheRawImageAndLoadsBack) {
    unsigned seed = 1;
    for (const ChipCase& c : kChips) {
        SCOPED_TRACE(c.name);
        SaveChips s;
        enable(s, c);
        EXPECT_EQ(s.present_type(), c.type);
        // Each chip gets its own seed, so bytes left over from an earlier row could not pass for
        // this row's image.
        const auto image = random_image(c.size, seed++);
        ASSERT_TRUE(s.load_image(image.data(), image.size()));
        // Loaded bytes match what is on disk, so a load must not mark the chip as needing a save.
        EXPECT_EQ(s.dirty, 0);

        const std::string path = temp_path(c.name);
        write_file(path, s.export_image());
        const auto file = read_file(path);
        EXPECT_EQ(file.size(), c.size);  // no header
        EXPECT_EQ(file, image);

        SaveChips fresh;
        // The chip has to be enabled before the load, because a load for a chip that is not there
        // is refused.
        enable(fresh, c);
        ASSERT_TRUE(fresh.load_image(file.data(), file.size()));
        EXPECT_EQ(fresh.export_image(), image);
        std::remove(path.c_str());
    }
}

TEST(BatteryFileTest, ShortFileLeavesTheRestErased) {
    SaveChips s;
    s.enable_flash(131072);
    // Half of the 131072-byte chip: offsets 0 to 65535 take the file's bytes, and 65536 to 131071
    // must still read 0xFF.
    const auto half = random_image(65536, 9);
    ASSERT_TRUE(s.load_flash(half.data(), half.size()));
    const auto image = s.export_flash();
    EXPECT_TRUE(std::equal(half.begin(), half.end(), image.begin()));
    for (std::size_t i = 65536; i < image.size(); ++i) ASSERT_EQ(image[i], 0xFF);
}

TEST(BatteryFileTest, RefusedLoadsChangeNothing) {
    SaveChips s;
    s.enable_sram(32768);
    s.sram_write8(5, 0x33);
    // One byte more than the chip holds. The load is refused as a whole rather than cut to fit.
    const auto big = random_image(32769, 3);
    EXPECT_FALSE(s.load_sram(big.data(), big.size()));
    // A null pointer is refused when a length comes with it; null with length 0 is a valid empty
    // load, as the EEPROM case at the end shows.
    EXPECT_FALSE(s.load_sram(nullptr, 4));
    EXPECT_FALSE(s.load_flash(big.data(), 16));   // no Flash chip
    EXPECT_FALSE(s.load_eeprom(big.data(), 16));  // no EEPROM
    EXPECT_EQ(s.sram[5], 0x33);
    // Still set by the write to offset 5: a refused load neither clears the flag nor touches the
    // stored byte.
    EXPECT_EQ(s.dirty, 1);
    EXPECT_TRUE(s.export_flash().empty());
    EXPECT_TRUE(s.export_eeprom().empty());

    SaveChips e;
    e.enable_eeprom(512);
    EXPECT_FALSE(e.load_eeprom(big.data(), 513));
    EXPECT_TRUE(e.load_eeprom(nullptr, 0));
}

TEST(BatteryFileTest, LoadingResetsFlashCommandState) {
    SaveChips s;
    s.enable_flash(131072);
    // AA, 55 and then 90 is the Flash command sequence that enters ID mode, in which reads give
    // the chip's ID instead of saved data.
    s.flash_write8(0x5555, 0xAA);
    s.flash_write8(0x2AAA, 0x55);
    s.flash_write8(0x5555, 0x90);
    ASSERT_EQ(s.flash_id_mode, 1);
    // An empty load copies no bytes yet still succeeds and resets the command state, so a game
    // never starts in the middle of a command.
    ASSERT_TRUE(s.load_flash(nullptr, 0));
    EXPECT_EQ(s.flash_id_mode, 0);
    EXPECT_EQ(s.flash_bank, 0);
    EXPECT_EQ(s.flash_state, 0);
}

TEST(BatteryFileTest, EnableForDetectedTypes) {
    // A detected type carries no size of its own, so Sram gets 32768 and Eeprom gets 8192, the
    // larger of its two sizes above.
    const std::pair<SaveType, std::uint64_t> cases[] = {
        {SaveType::Sram, 32768}, {SaveType::Flash64K, 65536}, {SaveType::Flash128K, 131072}, {SaveType::Eeprom, 8192}};
    for (auto [type, size] : cases) {
        SaveChips s;
        s.enable_for(type);
        EXPECT_EQ(s.present_type(), type);
        EXPECT_EQ(s.export_image().size(), size);
    }
    SaveChips none;
    none.enable_for(SaveType::Unknown);
    EXPECT_EQ(none.present_type(), SaveType::Unknown);
    EXPECT_TRUE(none.export_image().empty());
}

}  // namespace
