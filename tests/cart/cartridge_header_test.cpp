// Cartridge header parsing: entry branch, title, codes, complement, logo
// plausibility and the three validity rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "gba/cart/cartridge_header.h"

namespace {

// Complement of this header's bytes 0xA0-0xBC, computed with Python.
constexpr std::uint8_t kComplement = 0xB1;

// Stores the low byte first: 0xEA00002E becomes 2E 00 00 EA. The caller must leave four bytes of
// room at the offset.
void put_le32(std::vector<std::uint8_t>& rom, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) rom[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Copies embedded zeros too and adds neither terminator nor padding. Bytes behind a short text
// keep their old value, and nothing checks that the text fits.
void put_text(std::vector<std::uint8_t>& rom, std::size_t at, const std::string& text) {
    std::memcpy(rom.data() + at, text.data(), text.size());
}

// A header that passes every check: "B 0x080000C0", a logo-like area,
// title "QUENLOTEST", game code "AQTE", maker "01".
std::vector<std::uint8_t> valid_rom(std::size_t size = 0xC0) {
    std::vector<std::uint8_t> rom(size, 0);
    put_le32(rom, 0, 0xEA00002Eu);
    // The factor 7 is odd, so values repeat only after 256 steps. Over these 156 bytes 0x00 and
    // 0xFF can each occur once at most, which keeps the area far from looking blank.
    for (std::size_t i = 0x04; i < 0xA0; ++i) rom[i] = static_cast<std::uint8_t>(i * 7 + 3);
    put_text(rom, 0xA0, "QUENLOTEST");
    put_text(rom, 0xAC, "AQTE");
    put_text(rom, 0xB0, "01");
    rom[0xB2] = 0x96;
    // Bytes 0xA0 to 0xBC add up to 0x536; with 0x19 added that is 0x54F, and the negated low byte
    // is 0xB1. Changing a byte in that range needs a new constant.
    rom[0xBD] = kComplement;
    return rom;
}

gba::CartridgeHeader parse(const std::vector<std::uint8_t>& rom) {
    return gba::parse_cartridge_header(rom.data(), rom.size());
}

TEST(CartridgeHeaderTest, ParsesAValidHeaderOfExactlyHeaderSize) {
    const gba::CartridgeHeader h = parse(valid_rom());
    EXPECT_EQ(h.valid, 1);
    EXPECT_EQ(h.error, "");
    EXPECT_EQ(h.entry_word, 0xEA00002Eu);
    EXPECT_EQ(h.entry_is_branch, 1);
    EXPECT_EQ(h.entry_target, 0x080000C0u);
    EXPECT_EQ(h.title, "QUENLOTEST");
    EXPECT_EQ(h.game_code, "AQTE");
    EXPECT_EQ(h.maker_code, "01");
    EXPECT_EQ(h.fixed_byte, 0x96);
    EXPECT_EQ(h.unit_code, 0);
    EXPECT_EQ(h.version, 0);
    EXPECT_EQ(h.complement, kComplement);
    EXPECT_EQ(h.computed_complement, kComplement);
    EXPECT_EQ(h.complement_ok, 1);
    EXPECT_EQ(h.logo_plausible, 1);
    EXPECT_EQ(h.save_type, gba::SaveType::Unknown);
    EXPECT_EQ(h.save_signature_offset, 0);
    EXPECT_EQ(h.save_signature, "");
}

TEST(CartridgeHeaderTest, ImageSmallerThanHeaderIsRejectedWithZeroFields) {
    auto rom = valid_rom();
    for (const std::uint8_t* data :
         {static_cast<const std::uint8_t*>(rom.data()), static_cast<const std::uint8_t*>(nullptr)}) {
        // Real data is announced as 0xBF bytes, one too few, while null comes with the sufficient
        // size 0xC0, so that null alone must cause the rejection.
        const gba::CartridgeHeader h = gba::parse_cartridge_header(data, data ? 0xBF : 0xC0);
        EXPECT_EQ(h.valid, 0);
        EXPECT_EQ(h.error, "rom smaller than header (need at least 0xC0 bytes)");
        EXPECT_EQ(h.entry_word, 0u);
        EXPECT_EQ(h.entry_is_branch, 0);
        EXPECT_EQ(h.title, "");
        EXPECT_EQ(h.game_code, "");
        EXPECT_EQ(h.fixed_byte, 0);
        EXPECT_EQ(h.complement_ok, 0);
        EXPECT_EQ(h.logo_plausible, 0);
    }
}

// The low 24 bits are a signed word offset: target = 0x08000000 + 8 + 4 * offset. 0x00002E gives
// 0xB8 + 8 = 0xC0, and 0xFFFFFE is -2, which leads back to 0x08000000.
TEST(CartridgeHeaderTest, EntryBranchTargets) {
    struct Case {
        std::uint32_t word;
        bool branch;
        std::uint32_t target;
    };
    // A branch needs condition 0xE in the top four bits and 101 in bits 25-27; bit 24 chooses
    // between B and BL. The two extreme offsets still count as valid, so the distance of the
    // target plays no part in validity.
    const Case cases[] = {
        {0xEA00002Eu, true, 0x080000C0u},  // B over the header
        {0xEAFFFFFEu, true, 0x08000000u},  // B to itself
        {0xEB000010u, true, 0x08000048u},  // BL
        {0xEA7FFFFFu, true, 0x0A000004u},  // largest forward offset
        {0xEA800000u, true, 0x06000008u},  // largest backward offset
        {0xE59FF018u, false, 0},           // LDR PC, [PC, #0x18]
        {0x0A00002Eu, false, 0},           // BEQ: not "always"
        {0xFA00002Eu, false, 0},           // condition 0xF
        {0xEE00002Eu, false, 0},           // coprocessor space, bits 25-27 = 111
        {0xE800002Eu, false, 0},           // block transfer, bits 25-27 = 100
        {0x00000000u, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word);
        auto rom = valid_rom();
        put_le32(rom, 0, c.word);
        const gba::CartridgeHeader h = parse(rom);
        EXPECT_EQ(h.entry_word, c.word);
        EXPECT_EQ(h.entry_is_branch, c.branch ? 1 : 0);
        EXPECT_EQ(h.entry_target, c.target);
        EXPECT_EQ(h.valid, c.branch ? 1 : 0);
        EXPECT_EQ(h.error, c.branch ? "" : "entry word is not an ARM B/BL");
    }
}

// One fault is reported, the first in the order entry word, fixed byte, unit code. The first row
// breaks the three rules at once, the second just the last two. Unit 0x80 shows that the whole
// byte must be zero, not just its low bits.
TEST(CartridgeHeaderTest, ValidityRulesAreTestedInOrder) {
    struct Case {
        std::uint32_t entry;
        std::uint8_t fixed;
        std::uint8_t unit;
        const char* error;
    };
    const Case cases[] = {
        {0xE59FF018u, 0x00, 0x01, "entry word is not an ARM B/BL"},
        {0xEA00002Eu, 0x00, 0x01, "fixed byte 0xB2 != 0x96"},
        {0xEA00002Eu, 0x97, 0x00, "fixed byte 0xB2 != 0x96"},
        {0xEA00002Eu, 0x96, 0x01, "main unit code != 0"},
        {0xEA00002Eu, 0x96, 0x80, "main unit code != 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        auto rom = valid_rom();
        put_le32(rom, 0, c.entry);
        rom[0xB2] = c.fixed;
        rom[0xB3] = c.unit;
        const gba::CartridgeHeader h = parse(rom);
        EXPECT_EQ(h.valid, 0);
        EXPECT_EQ(h.error, c.error);
        // The fields are still filled in after a failed rule.
        EXPECT_EQ(h.fixed_byte, c.fixed);
        EXPECT_EQ(h.unit_code, c.unit);
        EXPECT_EQ(h.title, "QUENLOTEST");
    }
}

TEST(CartridgeHeaderTest, WrongComplementIsReportedButStillValid) {
    auto rom = valid_rom();
    // Flipping the lowest bit turns 0xB1 into 0xB0. The byte at 0xBD lies outside the summed
    // range, so the computed value does not move.
    rom[0xBD] = kComplement ^ 0x01;
    gba::CartridgeHeader h = parse(rom);
    EXPECT_EQ(h.valid, 1);
    EXPECT_EQ(h.complement, kComplement ^ 0x01);
    EXPECT_EQ(h.computed_complement, kComplement);
    EXPECT_EQ(h.complement_ok, 0);

    // The version byte is part of the sum (complement 0xAE from Python).
    rom[0xBC] = 3;
    // Raising the version from 0 to 3 adds 3 to the sum, so the complement drops by 3, from 0xB1
    // to 0xAE.
    rom[0xBD] = 0xAE;
    h = parse(rom);
    EXPECT_EQ(h.version, 3);
    EXPECT_EQ(h.computed_complement, 0xAE);
    EXPECT_EQ(h.complement_ok, 1);
}

// Zeros and ones are counted separately, and up to 140 of either are accepted. The mixed row holds
// 150 blank bytes but no more than 100 of one kind, so it passes.
TEST(CartridgeHeaderTest, LogoPlausibilityCountsBlankBytes) {
    struct Case {
        const char* name;
        int zeros;
        int ones;
        bool plausible;
    };
    // Of the 156 logo bytes, `zeros` are 0x00, `ones` are 0xFF, the rest 0x5A.
    const Case cases[] = {
        {"all 0xFF", 0, 156, false},     {"all 0x00", 156, 0, false}, {"140 zeros", 140, 0, true},
        {"141 zeros", 141, 0, false},    {"140 ones", 0, 140, true},  {"141 ones", 0, 141, false},
        {"mixed blanks", 100, 50, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rom = valid_rom();
        // The three loops share this index and fill 0x04 to 0x9F. zeros + ones must not exceed
        // 156, or they would run into the title.
        std::size_t at = 0x04;
        for (int i = 0; i < c.zeros; ++i) rom[at++] = 0x00;
        for (int i = 0; i < c.ones; ++i) rom[at++] = 0xFF;
        while (at < 0xA0) rom[at++] = 0x5A;
        const gba::CartridgeHeader h = parse(rom);
        EXPECT_EQ(h.logo_plausible, c.plausible ? 1 : 0);
        EXPECT_EQ(h.valid, 1);
    }
}

// Trailing spaces and zero bytes are removed in any mixture, back to the last other character.
// Leading and inner ones stay: a zero inside the title does not end it.
TEST(CartridgeHeaderTest, TitleDropsOnlyTrailingBlanks) {
    struct Case {
        std::string stored;  // 12 bytes
        std::string title;
    };
    // Rows with zero bytes pass an explicit length or count, since building a string from a plain
    // literal stops at the first zero.
    const Case cases[] = {
        {std::string("ABC") + std::string(9, '\0'), "ABC"},
        {"AB D        ", "AB D"},
        {std::string("A\0B", 3) + std::string(9, '\0'), std::string("A\0B", 3)},
        {std::string("AB \0 \0", 6) + std::string(6, ' '), "AB"},
        {"TWELVECHARS!", "TWELVECHARS!"},
        {std::string(12, '\0'), ""},
        {std::string(12, ' '), ""},
        {std::string(" X") + std::string(10, '\0'), " X"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // A shorter text would leave letters of QUENLOTEST in the field, and a longer one would
        // overwrite the game code.
        ASSERT_EQ(c.stored.size(), 12u);
        auto rom = valid_rom();
        put_text(rom, 0xA0, c.stored);
        EXPECT_EQ(parse(rom).title, c.title);
    }
}

TEST(CartridgeHeaderTest, CodesAreKeptAsStored) {
    auto rom = valid_rom();
    put_text(rom, 0xAC, std::string("A\0 Z", 4));
    // The literal is split because \07 written in one piece would be read as a single octal
    // escape.
    put_text(rom, 0xB0,
             std::string("\0"
                         "7",
                         2));
    rom[0xBC] = 0x12;
    const gba::CartridgeHeader h = parse(rom);
    EXPECT_EQ(h.game_code, std::string("A\0 Z", 4));
    EXPECT_EQ(h.maker_code, std::string("\0"
                                        "7",
                                        2));
    EXPECT_EQ(h.version, 0x12);
}

TEST(CartridgeHeaderTest, ReportsTheSaveSignatureOfTheWholeImage) {
    // The image has to grow beyond the bare header to hold a signature at 0x0F00. The digits 103
    // behind FLASH1M_V are not part of the reported text.
    auto rom = valid_rom(0x1000);
    put_text(rom, 0x0F00, "FLASH1M_V103");
    const gba::CartridgeHeader h = parse(rom);
    EXPECT_EQ(h.valid, 1);
    EXPECT_EQ(h.save_type, gba::SaveType::Flash128K);
    EXPECT_EQ(h.save_signature_offset, 0x0F00);
    EXPECT_EQ(h.save_signature, "FLASH1M_V");
}

}  // namespace
