// Flash chip command protocol as the cartridge's save library drives it.
#include <gtest/gtest.h>

#include "gba/save/save_chips.h"

namespace {

using gba::SaveChips;

// Plays flash command sequences into SaveChips and checks what is stored, which state the command
// decoder is in and how changes are counted. A command is two unlock writes and a code; some codes
// then wait for one more write carrying data, a bank number or an erase target. The fixture's
// helpers build these sequences on its own chip, which starts out absent, so a test has to enable
// a size before commands have any effect. Offsets passed in are relative to the 64 KiB window,
// while the chip's flash array is indexed over both banks.
class FlashTest : public ::testing::Test {
protected:
    void command(std::uint8_t code) {
        chips.flash_write8(0x5555, 0xAA);
        chips.flash_write8(0x2AAA, 0x55);
        chips.flash_write8(0x5555, code);
    }
    // One command covers one byte; the decoder is idle afterwards, so the next byte needs the
    // whole sequence again.
    void program(std::uint32_t offset, std::uint8_t value) {
        command(0xA0);
        chips.flash_write8(offset, value);
    }
    // Stops one write short of an erase. The caller finishes with 0x10 at 0x5555 for the whole
    // chip, or 0x30 at an offset inside the sector to clear.
    void erase_prefix() {
        command(0x80);
        chips.flash_write8(0x5555, 0xAA);
        chips.flash_write8(0x2AAA, 0x55);
    }
    // The bank number is a separate write to offset 0 after the command, not part of the code.
    void select_bank(std::uint8_t bank) {
        command(0xB0);
        chips.flash_write8(0x0000, bank);
    }
    SaveChips chips;
};

struct FlashIdCase {
    std::size_t size;
    std::uint8_t maker;
    std::uint8_t device;
    bool default_id;  // the id a freshly enabled chip of this size answers
};

// Manufacturer/device ids of the chips found on cartridges.
const FlashIdCase kIdCases[] = {
    {65536, 0xC2, 0x1C, true},    // Macronix MX29L512
    {65536, 0x32, 0x1B, false},   // Panasonic MN63F805MNP
    {65536, 0xBF, 0xD4, false},   // SST 39VF512
    {131072, 0xC2, 0x09, true},   // Macronix MX29L010
    {131072, 0x62, 0x13, false},  // Sanyo LE26FV10N1TS
};

TEST_F(FlashTest, IdModeAnswersMakerAndDeviceForEachChip) {
    for (const FlashIdCase& c : kIdCases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.maker) << "/" << int(c.device));
        chips = SaveChips{};
        chips.enable_flash(c.size);
        // Comes after enable_flash(), since an id is accepted only if it belongs to a chip of the
        // enabled size.
        if (!c.default_id) {
            ASSERT_TRUE(chips.set_flash_id(c.maker, c.device));
        }
        command(0x90);
        EXPECT_EQ(chips.flash_read8(0x0000), c.maker);
        EXPECT_EQ(chips.flash_read8(0x0001), c.device);
        EXPECT_EQ(chips.flash_read8(0x0002), 0xFFFFFFFFu);
        // The 64 KiB window repeats through the save region.
        EXPECT_EQ(chips.flash_read8(0x10000), c.maker);
        // Outside a sequence a single 0xF0 ends ID mode at any offset, with no unlock writes.
        chips.flash_write8(0x1234, 0xF0);
        EXPECT_EQ(chips.flash_id_mode, 0);
        EXPECT_EQ(chips.flash_read8(0x0000), 0xFFu);
    }
}

TEST_F(FlashTest, IdOfAnotherSizeOrUnknownChipIsRefused) {
    chips.enable_flash(65536);
    EXPECT_FALSE(chips.set_flash_id(0x62, 0x13));  // a 128 KiB part
    EXPECT_FALSE(chips.set_flash_id(0x12, 0x34));
    // A refused id leaves both old values in place, so maker and device still belong together.
    EXPECT_EQ(chips.flash_maker, 0xC2);
    EXPECT_EQ(chips.flash_device, 0x1C);
}

TEST_F(FlashTest, EnableChoosesSizeBanksAndDevice) {
    struct Case {
        std::size_t asked;
        std::uint64_t size;
        std::uint32_t banks;
        std::uint8_t device;
    };
    // Only exactly 65536 gives the one-bank chip. 65535 is not rounded up to it but gets the 128
    // KiB default, as 0 does.
    const Case cases[] = {
        {65536, 65536, 1, 0x1C}, {65535, 131072, 2, 0x09}, {131072, 131072, 2, 0x09}, {0, 131072, 2, 0x09}};
    for (const Case& c : cases) {
        SaveChips s;
        s.enable_flash(c.asked);
        EXPECT_EQ(s.flash_size, c.size) << c.asked;
        EXPECT_EQ(s.flash_banks, c.banks) << c.asked;
        EXPECT_EQ(s.flash_device, c.device) << c.asked;
        EXPECT_EQ(s.flash_maker, 0xC2) << c.asked;
        EXPECT_EQ(s.flash.size(), c.size);
        EXPECT_EQ(s.flash_read8(0x4321), 0xFFu);
    }
}

TEST_F(FlashTest, ProgramStoresByteAndCountsOnlyChanges) {
    chips.enable_flash(65536);
    program(0x0123, 0x5A);
    EXPECT_EQ(chips.flash_read8(0x0123), 0x5Au);
    EXPECT_EQ(chips.write_count, 1u);
    EXPECT_EQ(chips.dirty, 1);
    program(0x0123, 0x5A);  // same value: no change
    EXPECT_EQ(chips.write_count, 1u);
    // Without the unlock sequence a write stores nothing.
    chips.flash_write8(0x0200, 0x11);
    EXPECT_EQ(chips.flash_read8(0x0200), 0xFFu);
}

TEST_F(FlashTest, ProgrammingTheResetValueStoresIt) {
    chips.enable_flash(65536);
    // After 0xA0 the next write is data, so 0xF0 is stored here and does not act as a reset.
    program(0x1234, 0xF0);
    EXPECT_EQ(chips.flash_read8(0x1234), 0xF0u);
    EXPECT_EQ(chips.flash_state, 0);
}

TEST_F(FlashTest, ResetValueAbortsAnyUnfinishedSequence) {
    chips.enable_flash(65536);
    erase_prefix();
    chips.flash_write8(0x5555, 0xF0);
    EXPECT_EQ(chips.flash_state, 0);
    // Erases are counted even if no byte changes, so a count of 0 proves that none took place.
    chips.flash_write8(0x0000, 0x30);  // no longer an erase
    EXPECT_EQ(chips.write_count, 0u);
}

TEST_F(FlashTest, BrokenSequenceReturnsToIdle) {
    chips.enable_flash(65536);
    chips.flash_write8(0x5555, 0xAA);
    // One wrong address drops the first unlock write as well; the sequence has to begin again from
    // 0xAA.
    chips.flash_write8(0x2AAB, 0x55);  // wrong address
    EXPECT_EQ(chips.flash_state, 0);
    chips.flash_write8(0x5555, 0xAA);
    chips.flash_write8(0x2AAA, 0x55);
    chips.flash_write8(0x5555, 0x77);  // unknown command
    EXPECT_EQ(chips.flash_state, 0);
}

TEST_F(FlashTest, ChipEraseClearsBothBanks) {
    chips.enable_flash(131072);
    program(0x0010, 0x00);
    select_bank(1);
    program(0x0010, 0x00);
    // The two programmed bytes have counted already. The erase adds one for the whole chip, not
    // one for each byte or bank.
    const auto before = chips.write_count;
    erase_prefix();
    chips.flash_write8(0x5555, 0x10);
    EXPECT_EQ(chips.write_count, before + 1);
    for (std::uint8_t b : chips.flash) ASSERT_EQ(b, 0xFF);
}

TEST_F(FlashTest, SectorEraseClearsOne4KSectorOfTheSelectedBank) {
    chips.enable_flash(131072);
    std::vector<std::uint8_t> image(131072, 0x00);
    ASSERT_TRUE(chips.load_flash(image.data(), image.size()));
    select_bank(1);
    erase_prefix();
    // The offset may be anywhere in the sector: 0x1FFF belongs to the one at 0x1000, and bank 1
    // adds 0x10000, so 0x11000 to 0x11FFF is cleared.
    chips.flash_write8(0x1FFF, 0x30);
    for (std::size_t i = 0; i < image.size(); ++i) {
        const bool erased = i >= 0x11000 && i < 0x12000;
        ASSERT_EQ(chips.flash[i], erased ? 0xFF : 0x00) << std::hex << i;
    }
    // Loading the image did not count as a change; the 1 comes from the erase alone.
    EXPECT_EQ(chips.write_count, 1u);
    EXPECT_EQ(chips.dirty, 1);
}

TEST_F(FlashTest, EraseCountsEvenWhenNothingChanged) {
    chips.enable_flash(65536);
    erase_prefix();
    chips.flash_write8(0x3000, 0x30);
    EXPECT_EQ(chips.write_count, 1u);
}

TEST_F(FlashTest, BankSwitchSelectsUpperHalfOn128KOnly) {
    chips.enable_flash(131072);
    // With two banks, 3 selects bank 1 and is not refused.
    select_bank(3);
    EXPECT_EQ(chips.flash_bank, 1);
    program(0x0042, 0x24);
    // Bank 1 begins at 0x10000 in the array, while the game still uses offset 0x0042 for it.
    EXPECT_EQ(chips.flash[0x10042], 0x24);
    EXPECT_EQ(chips.flash_read8(0x0042), 0x24u);
    select_bank(0);
    EXPECT_EQ(chips.flash_read8(0x0042), 0xFFu);

    // The helpers write to the fixture's chip, so the sequence is spelled out for this one. With a
    // single bank the selection stays at 0.
    SaveChips small;
    small.enable_flash(65536);
    small.flash_write8(0x5555, 0xAA);
    small.flash_write8(0x2AAA, 0x55);
    small.flash_write8(0x5555, 0xB0);
    small.flash_write8(0x0000, 3);
    EXPECT_EQ(small.flash_bank, 0);
}

TEST_F(FlashTest, AbsentChipAnswersAllOnesAndIgnoresWrites) {
    EXPECT_EQ(chips.flash_read8(0), 0xFFFFFFFFu);
    command(0x90);
    // The ID command is ignored too, so the all-ones answer cannot be taken for a maker or device
    // id.
    EXPECT_EQ(chips.flash_id_mode, 0);
    EXPECT_EQ(chips.flash_read8(0), 0xFFFFFFFFu);
}

TEST_F(FlashTest, SequenceInterruptedBySnapshotResumes) {
    chips.enable_flash(65536);
    chips.flash_write8(0x5555, 0xAA);
    chips.flash_write8(0x2AAA, 0x55);
    std::vector<std::uint8_t> payload;
    // Taken between the unlock writes and the code. The decoder state has to travel with the
    // snapshot, or the restored chip would ignore 0xA0 and the byte after it.
    chips.write_snapshot(payload);
    SaveChips restored;
    SnapshotReader in = SnapshotReader::over(payload.data(), payload.size());
    ASSERT_TRUE(restored.read_snapshot(in));
    restored.flash_write8(0x5555, 0xA0);
    restored.flash_write8(0x0777, 0x12);
    EXPECT_EQ(restored.flash_read8(0x0777), 0x12u);
}

}  // namespace
