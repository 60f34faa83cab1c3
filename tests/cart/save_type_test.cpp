// Save-type detection: signature table, search order, alignment and the
// end-of-image margin.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gba/cart/save_type.h"

namespace {

struct Placed {
    std::size_t offset;
    std::string text;
};

std::vector<std::uint8_t> rom_with(std::size_t size, const std::vector<Placed>& placed) {
    // 0xCC appears in no signature, so a match can come only from the placed texts.
    std::vector<std::uint8_t> rom(size, 0xCC);
    for (const Placed& p : placed) {
        // A text that does not fit is a mistake in the test table; it is recorded and skipped so
        // that memcpy cannot write past the vector.
        if (p.offset + p.text.size() > size) {
            ADD_FAILURE() << "signature at " << p.offset << " does not fit the image";
            continue;
        }
        std::memcpy(rom.data() + p.offset, p.text.data(), p.text.size());
    }
    return rom;
}

struct Found {
    gba::SaveType type;
    std::int32_t offset;
    std::string signature;
};

// Outputs start at sentinels so that "left untouched" is visible.
Found detect(const std::vector<std::uint8_t>& rom) {
    // -7 cannot be a real result, since matches sit at non-negative multiples of 4.
    Found f{gba::SaveType::Unknown, -7, "sentinel"};
    f.type = gba::detect_save_type(rom.data(), rom.size(), &f.offset, &f.signature);
    return f;
}

TEST(SaveTypeTest, NamesEveryType) {
    EXPECT_STREQ(gba::save_type_name(gba::SaveType::Unknown), "unknown");
    EXPECT_STREQ(gba::save_type_name(gba::SaveType::Sram), "SRAM");
    EXPECT_STREQ(gba::save_type_name(gba::SaveType::Flash64K), "Flash 64KB (512 Kbit)");
    EXPECT_STREQ(gba::save_type_name(gba::SaveType::Flash128K), "Flash 128KB (1 Mbit)");
    EXPECT_STREQ(gba::save_type_name(gba::SaveType::Eeprom), "EEPROM");
    // 5 is the first value after Eeprom and 0xFFFFFFFF the largest; both must yield the question
    // mark instead of a lookup beyond the known names.
    EXPECT_STREQ(gba::save_type_name(static_cast<gba::SaveType>(5)), "?");
    EXPECT_STREQ(gba::save_type_name(static_cast<gba::SaveType>(0xFFFFFFFFu)), "?");
    // Inserting a type before Eeprom or changing the width of the enum breaks these two checks.
    EXPECT_EQ(static_cast<std::uint32_t>(gba::SaveType::Eeprom), 4u);
    EXPECT_EQ(sizeof(gba::SaveType), 4u);
}

// No signature is the start of another: FLASH_V and FLASH1M_V part at the sixth character. So at
// most one can match at a given offset, whatever the table order.
TEST(SaveTypeTest, FindsEachSignature) {
    const Found cases[] = {
        {gba::SaveType::Eeprom, 0x100, "EEPROM_V"},     {gba::SaveType::Sram, 0x100, "SRAM_V"},
        {gba::SaveType::Flash128K, 0x100, "FLASH1M_V"}, {gba::SaveType::Flash64K, 0x100, "FLASH512_V"},
        {gba::SaveType::Flash64K, 0x100, "FLASH_V"},
    };
    for (const Found& c : cases) {
        SCOPED_TRACE(c.signature);
        // The library's version digits follow the signature.
        const Found f = detect(rom_with(0x400, {{0x100, c.signature + "124"}}));
        EXPECT_EQ(f.type, c.type);
        EXPECT_EQ(f.offset, c.offset);
        EXPECT_EQ(f.signature, c.signature);
    }
}

// Position decides, not the kind of signature or the order of placing. The first two rows swap the
// offsets of SRAM_V and EEPROM_V, and the winner swaps with them.
TEST(SaveTypeTest, LowestAlignedOffsetWins) {
    struct Case {
        std::vector<Placed> placed;
        Found expected;
    };
    const Case cases[] = {
        {{{0x100, "SRAM_V"}, {0x200, "EEPROM_V"}}, {gba::SaveType::Sram, 0x100, "SRAM_V"}},
        {{{0x200, "SRAM_V"}, {0x100, "EEPROM_V"}}, {gba::SaveType::Eeprom, 0x100, "EEPROM_V"}},
        {{{0x100, "FLASH_V"}, {0x108, "FLASH1M_V"}}, {gba::SaveType::Flash64K, 0x100, "FLASH_V"}},
        {{{0x000, "FLASH512_V"}, {0x010, "SRAM_V"}}, {gba::SaveType::Flash64K, 0, "FLASH512_V"}},
        // Misaligned copies are skipped, the aligned one behind them is found.
        {{{0x102, "EEPROM_V"}, {0x205, "SRAM_V"}, {0x300, "FLASH1M_V"}},
         {gba::SaveType::Flash128K, 0x300, "FLASH1M_V"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.signature);
        const Found f = detect(rom_with(0x400, c.placed));
        EXPECT_EQ(f.type, c.expected.type);
        EXPECT_EQ(f.offset, c.expected.offset);
        EXPECT_EQ(f.signature, c.expected.signature);
    }
}

TEST(SaveTypeTest, NoMatchLeavesOutputsUntouched) {
    // The misaligned rows use offsets with remainders 1, 2 and 3. FLASH1M and FLASH512 lack the _V
    // that completes a signature.
    const std::vector<std::vector<Placed>> cases = {
        {},
        {{0x102, "FLASH_V"}},  // not a multiple of 4
        {{0x101, "SRAM_V"}, {0x183, "EEPROM_V"}},
        {{0x100, "SRAM_"}},   // incomplete
        {{0x100, "sram_v"}},  // case matters
        {{0x100, "FLASH1M"}, {0x180, "FLASH512"}},
        {{0x1F0, "SRAM_V"}},  // starts 16 bytes before the end
        {{0x1F4, "EEPROM_V"}},
    };
    for (const auto& placed : cases) {
        const Found f = detect(rom_with(0x200, placed));
        EXPECT_EQ(f.type, gba::SaveType::Unknown);
        EXPECT_EQ(f.offset, -7);
        EXPECT_EQ(f.signature, "sentinel");
    }
}

// An offset is searched while offset + 16 < size. Here 0x1EC + 16 = 0x1FC lies below 0x200,
// whereas 0x1F0 + 16 equals it, and that row of the previous test finds nothing.
TEST(SaveTypeTest, LastSearchedOffsetLeavesMoreThanSixteenBytes) {
    const Found f = detect(rom_with(0x200, {{0x1EC, "SRAM_V"}}));
    EXPECT_EQ(f.type, gba::SaveType::Sram);
    EXPECT_EQ(f.offset, 0x1EC);
}

TEST(SaveTypeTest, TinyOrNullImagesAreUnknown) {
    // With 16 bytes even offset 0 fails the margin, although SRAM_V would fit; one more byte makes
    // 0 + 16 < 17 true.
    const Found sixteen = detect(rom_with(16, {{0, "SRAM_V"}}));
    EXPECT_EQ(sixteen.type, gba::SaveType::Unknown);
    EXPECT_EQ(sixteen.offset, -7);
    const Found seventeen = detect(rom_with(17, {{0, "SRAM_V"}}));
    EXPECT_EQ(seventeen.type, gba::SaveType::Sram);
    EXPECT_EQ(seventeen.offset, 0);
    std::int32_t offset = -7;
    // Null must be refused even with a size that would allow a search. The offset output keeps its
    // sentinel, as after a failed search.
    EXPECT_EQ(gba::detect_save_type(nullptr, 0x1000, &offset, nullptr), gba::SaveType::Unknown);
    EXPECT_EQ(offset, -7);
}

// The outputs are optional separately: first both are null, then just the offset, and the
// signature is still delivered.
TEST(SaveTypeTest, OutputsMayBeNull) {
    const auto rom = rom_with(0x400, {{0x40, "EEPROM_V"}});
    EXPECT_EQ(gba::detect_save_type(rom.data(), rom.size(), nullptr, nullptr), gba::SaveType::Eeprom);
    std::string signature;
    EXPECT_EQ(gba::detect_save_type(rom.data(), rom.size(), nullptr, &signature), gba::SaveType::Eeprom);
    EXPECT_EQ(signature, "EEPROM_V");
}

}  // namespace
