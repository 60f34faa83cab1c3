// The header parser on cartridge images assembled at build time by the
// project's cartridge builder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/fixture_files.h"
#include "gba/cart/cartridge_header.h"

namespace {

// A missing fixture is recorded as a failure but does not stop the test, because the ASSERT macros
// need a void function. Parsing then runs on an empty vector and the caller's field checks fail
// too.
gba::CartridgeHeader parse_fixture(const std::string& name, std::vector<std::uint8_t>* image = nullptr) {
    const std::vector<std::uint8_t> rom = quenlo::fixtures::read_fixture(name + ".gba");
    EXPECT_FALSE(rom.empty()) << "fixture " << name << " missing";
    if (image != nullptr) *image = rom;
    return gba::parse_cartridge_header(rom.data(), rom.size());
}

// The same header values and offset are expected from the five images; only type and signature
// text vary. FLASH512_V and FLASH_V both mean Flash64K, so the type alone could not tell which
// text was found.
TEST(CartridgeFixtureTest, FindsEachSignatureInABuiltCartridge) {
    struct Case {
        const char* fixture;
        gba::SaveType type;
        const char* signature;
    };
    const Case cases[] = {
        {"cart_sig_eeprom_v", gba::SaveType::Eeprom, "EEPROM_V"},
        {"cart_sig_sram_v", gba::SaveType::Sram, "SRAM_V"},
        {"cart_sig_flash1m_v", gba::SaveType::Flash128K, "FLASH1M_V"},
        {"cart_sig_flash512_v", gba::SaveType::Flash64K, "FLASH512_V"},
        {"cart_sig_flash_v", gba::SaveType::Flash64K, "FLASH_V"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const gba::CartridgeHeader h = parse_fixture(c.fixture);
        EXPECT_EQ(h.valid, 1);
        EXPECT_EQ(h.error, "");
        EXPECT_EQ(h.title, "SAVETEST");
        EXPECT_EQ(h.game_code, "QSVE");
        EXPECT_EQ(h.maker_code, "01");
        EXPECT_EQ(h.entry_target, 0x080000C0u);
        EXPECT_EQ(h.complement_ok, 1);
        EXPECT_EQ(h.logo_plausible, 0);  // the builder leaves the logo blank
        EXPECT_EQ(h.save_type, c.type);
        EXPECT_EQ(h.save_signature, c.signature);
        // 0x1000 is a multiple of 4, as the search requires, and lies well past the 0xC0-byte
        // header.
        EXPECT_EQ(h.save_signature_offset, 0x1000);
    }
}

TEST(CartridgeFixtureTest, IgnoresMisalignedAndTooLateSignatures) {
    for (const char* fixture : {"cart_sig_misaligned", "cart_sig_near_end"}) {
        SCOPED_TRACE(fixture);
        const gba::CartridgeHeader h = parse_fixture(fixture);
        EXPECT_EQ(h.valid, 1);
        // Offset 0 is also a possible match position, so Unknown is the value that says nothing
        // was found.
        EXPECT_EQ(h.save_type, gba::SaveType::Unknown);
        EXPECT_EQ(h.save_signature, "");
        EXPECT_EQ(h.save_signature_offset, 0);
    }
}

// The stored byte and the recalculated one are separate fields; their mismatch clears
// complement_ok but leaves valid at 1.
TEST(CartridgeFixtureTest, BadComplementIsReportedOnly) {
    const gba::CartridgeHeader h = parse_fixture("cart_bad_complement");
    EXPECT_EQ(h.valid, 1);
    EXPECT_EQ(h.title, "BADSUM");
    EXPECT_EQ(h.version, 2);
    EXPECT_EQ(h.complement, 0x00);
    EXPECT_EQ(h.computed_complement, 0xFF);  // from Python over the same bytes
    EXPECT_EQ(h.complement_ok, 0);
}

TEST(CartridgeFixtureTest, BrokenHeadersNameTheirFirstFault) {
    struct Case {
        const char* fixture;
        const char* error;
    };
    const Case cases[] = {
        {"cart_ldr_entry", "entry word is not an ARM B/BL"},
        {"cart_wrong_unit", "main unit code != 0"},
        // Breaks every rule: the entry rule is reported.
        {"sample_cart_broken", "entry word is not an ARM B/BL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        const gba::CartridgeHeader h = parse_fixture(c.fixture);
        EXPECT_EQ(h.valid, 0);
        EXPECT_EQ(h.error, c.error);
    }
    // Parsed again to look beyond the error text: the entry word is kept as read, while the target
    // stays 0 because a word that is no B or BL has none.
    const gba::CartridgeHeader broken = parse_fixture("sample_cart_broken");
    EXPECT_EQ(broken.entry_word, 0xE59FF018u);
    EXPECT_EQ(broken.entry_target, 0u);
    // 0x102 is 258, which leaves 2 over when divided by 4, so the aligned search passes it by.
    EXPECT_EQ(broken.save_type, gba::SaveType::Unknown);  // its FLASH_V sits at 0x102
}

}  // namespace
