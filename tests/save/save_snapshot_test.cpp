// "SAV0" payload: layout, byte-for-byte round trips, the short-payload
// rule, and refusal of payloads no real chip can be in.
#include <gtest/gtest.h>

#include <functional>

#include "gba/save/save_chips.h"

namespace {

using gba::SaveChips;
using Bytes = std::vector<std::uint8_t>;

// Appends the low n bytes of v, lowest first: 512 written as eight bytes is 00 02 followed by six
// zeros.
void put(Bytes& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The payload laid out field by field from the format table.
struct Sav0 {
    // The defaults are the payload of a SaveChips with nothing enabled, which the first test
    // compares byte for byte. They therefore have to follow the initial values of that class, such
    // as one flash bank and the IDs below.
    std::uint8_t eeprom_present = 0, dirty = 0;
    std::uint64_t eeprom_size = 0;
    std::uint32_t addr_bits = 0, addr_mask = 0;
    // The image takes 8192 bytes in the payload even when the chip is smaller or absent, so the
    // fields after it do not move with the chip size.
    Bytes eeprom = Bytes(8192, 0xFF);
    // Kept apart from the vector so that a test can state a count the data does not match.
    std::uint32_t bits_count = 0;  // written as stated; `bits` follow
    Bytes bits;
    std::uint8_t reading = 0;
    std::uint32_t read_addr = 0, read_index = 0;
    std::uint8_t flash_present = 0;
    std::uint64_t flash_size = 0;
    std::uint32_t flash_banks = 1;
    std::uint8_t maker = 0xC2, device = 0x09, state = 0, id_mode = 0, bank = 0;
    std::uint32_t flash_count = 0;
    Bytes flash;
    std::uint8_t sram_present = 0;
    std::uint64_t sram_size = 0;
    std::uint32_t sram_count = 0;
    Bytes sram;

    // The order of the writes is the format. This part is a function of its own because a payload
    // may end right after it, and some tests build such payloads.
    Bytes eeprom_part() const {
        Bytes out;
        put(out, eeprom_present, 1);
        put(out, dirty, 1);
        put(out, eeprom_size, 8);
        put(out, addr_bits, 4);
        put(out, addr_mask, 4);
        out.insert(out.end(), eeprom.begin(), eeprom.end());
        put(out, bits_count, 4);
        out.insert(out.end(), bits.begin(), bits.end());
        put(out, reading, 1);
        put(out, read_addr, 4);
        put(out, read_index, 4);
        return out;
    }
    // The EEPROM part with the flash part after it: the second place where a payload may end
    // without being short.
    Bytes through_flash() const {
        Bytes out = eeprom_part();
        put(out, flash_present, 1);
        put(out, flash_size, 8);
        put(out, flash_banks, 4);
        put(out, maker, 1);
        put(out, device, 1);
        put(out, state, 1);
        put(out, id_mode, 1);
        put(out, bank, 1);
        put(out, flash_count, 4);
        out.insert(out.end(), flash.begin(), flash.end());
        return out;
    }
    // The complete payload, ending with the SRAM part.
    Bytes bytes() const {
        Bytes out = through_flash();
        put(out, sram_present, 1);
        put(out, sram_size, 8);
        put(out, sram_count, 4);
        out.insert(out.end(), sram.begin(), sram.end());
        return out;
    }

    // Size, bank count, stated count and image have to agree for the payload to be accepted. The
    // default maker and device IDs already suit a 128 KiB chip.
    static Sav0 flash128k() {
        Sav0 p;
        p.flash_present = 1;
        p.flash_size = 131072;
        p.flash_banks = 2;
        p.flash_count = 131072;
        p.flash.assign(131072, 0xFF);
        return p;
    }
    // 512 bytes are 64 blocks of 8, which need 6 address bits and the mask 63.
    static Sav0 eeprom512() {
        Sav0 p;
        p.eeprom_present = 1;
        p.eeprom_size = 512;
        p.addr_bits = 6;
        p.addr_mask = 63;
        return p;
    }
    // Filled with zeros, unlike the other images, which hold 0xFF.
    static Sav0 sram32k() {
        Sav0 p;
        p.sram_present = 1;
        p.sram_size = 32768;
        p.sram_count = 32768;
        p.sram.assign(32768, 0x00);
        return p;
    }
};

Bytes payload_of(const SaveChips& s) {
    Bytes out;
    s.write_snapshot(out);
    return out;
}

// The return value says whether the payload was accepted, and `ok` whether it was also complete;
// short payloads give true and false.
bool load(SaveChips& s, const Bytes& payload, std::string* error = nullptr, bool* ok = nullptr) {
    SnapshotReader in = SnapshotReader::over(payload.data(), payload.size());
    const bool result = s.read_snapshot(in, error);
    if (ok) *ok = in.ok;
    return result;
}

TEST(Sav0Test, FreshChipsWriteTheTableLayout) {
    SaveChips s;
    EXPECT_EQ(payload_of(s), Sav0{}.bytes());
}

TEST(Sav0Test, LayoutFieldsLandInTheirPlaces) {
    Sav0 p = Sav0::eeprom512();
    p.dirty = 1;
    p.eeprom[100] = 0x42;
    // The first bits of a next request, while the answer to the previous one is still being read;
    // the format has to hold both at once.
    p.bits = {1, 1, 0, 1};
    p.bits_count = 4;
    p.reading = 1;
    // The read address counts bytes and not blocks, so block 7 is stored as 56.
    p.read_addr = 8 * 7;
    p.read_index = 9;
    SaveChips s;
    ASSERT_TRUE(load(s, p.bytes()));
    EXPECT_EQ(s.eeprom_present, 1);
    EXPECT_EQ(s.dirty, 1);
    EXPECT_EQ(s.eeprom[100], 0x42);
    EXPECT_EQ(s.eeprom_bits, (Bytes{1, 1, 0, 1}));
    EXPECT_EQ(s.eeprom_read_addr, 56u);
    EXPECT_EQ(s.eeprom_read_index, 9u);
    EXPECT_EQ(s.flash_present, 0);
    EXPECT_EQ(s.flash_banks, 1u);
}

TEST(Sav0Test, StatesRoundTripByteForByte) {
    std::vector<std::function<void(SaveChips&)>> setups = {
        [](SaveChips& s) {  // EEPROM mid-request and mid-answer
            s.enable_eeprom(8192);
            // A full read request for the 8 KiB chip: two command bits, 14 address bits naming
            // block 6, and a stop bit, 17 in all. The next call takes one bit of the answer, and
            // three more bits begin another request.
            for (int b : {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0}) s.eeprom_write_bit(b);
            s.eeprom_read_bit();
            s.eeprom_write_bit(1);
            s.eeprom_write_bit(0);
            s.eeprom_write_bit(1);
            s.eeprom[3] = 0x99;
        },
        [](SaveChips& s) {  // Flash in bank 1, ID mode, half-way through a sequence
            s.enable_flash(131072);
            s.set_flash_id(0x62, 0x13);
            s.flash_write8(0x5555, 0xAA);
            s.flash_write8(0x2AAA, 0x55);
            // 0xB0 after the two unlock writes selects a bank, and the 1 written to address 0
            // names it. The byte 0x12 programmed further down thus lands in the second bank.
            s.flash_write8(0x5555, 0xB0);
            s.flash_write8(0, 1);
            s.flash_write8(0x5555, 0xAA);
            s.flash_write8(0x2AAA, 0x55);
            s.flash_write8(0x5555, 0xA0);
            s.flash_write8(0x0100, 0x12);
            s.flash_write8(0x5555, 0xAA);
            s.flash_write8(0x2AAA, 0x55);
            s.flash_write8(0x5555, 0x90);
            // One more unlock write after entering ID mode leaves the command sequence half done,
            // so a state other than the resting one has to be saved.
            s.flash_write8(0x5555, 0xAA);
        },
        [](SaveChips& s) {  // 64 KiB SRAM with data
            s.enable_sram(65536);
            // A step of 97 does not divide the size, so the written bytes vary and a shifted or
            // repeated image would show up.
            for (std::uint32_t i = 0; i < 65536; i += 97) s.sram_write8(i, static_cast<std::uint8_t>(i));
        },
    };
    for (std::size_t i = 0; i < setups.size(); ++i) {
        SCOPED_TRACE(i);
        SaveChips original;
        setups[i](original);
        const Bytes payload = payload_of(original);
        // Nothing is enabled on the receiving side, so present flags, sizes and images must all
        // come from the payload.
        SaveChips restored;
        bool ok = false;
        ASSERT_TRUE(load(restored, payload, nullptr, &ok));
        EXPECT_TRUE(ok);
        EXPECT_EQ(payload_of(restored), payload);
        EXPECT_EQ(restored.write_count, 0u);  // not part of the payload
    }
}

TEST(Sav0Test, RestoresIntoASessionOfAnotherSaveKind) {
    SaveChips sram_game;
    sram_game.enable_sram(32768);
    sram_game.sram_write8(0x20, 0x77);
    SaveChips flash_session;
    flash_session.enable_flash(65536);
    ASSERT_TRUE(load(flash_session, payload_of(sram_game)));
    EXPECT_EQ(flash_session.sram_present, 1);
    // The payload decides which chips exist: the flash of the running session goes away, its size
    // included.
    EXPECT_EQ(flash_session.flash_present, 0);
    EXPECT_EQ(flash_session.flash_size, 0u);
    // The chip has 32 KiB, so 0x8020 is a mirror of 0x20, where 0x77 was written.
    EXPECT_EQ(flash_session.sram_read8(0x8020), 0x77u);
}

TEST(Sav0Test, PayloadEndingAfterAPartLeavesTheLaterParts) {
    SaveChips s;
    s.enable_flash(65536);
    s.enable_sram(32768);
    s.flash[9] = 0x09;
    s.sram[9] = 0x19;
    Sav0 p = Sav0::eeprom512();
    bool ok = false;
    ASSERT_TRUE(load(s, p.eeprom_part(), nullptr, &ok));
    // Ending exactly after a part is a complete payload: `ok` stays true, and the flash and SRAM
    // enabled above keep their data.
    EXPECT_TRUE(ok);
    EXPECT_EQ(s.eeprom_present, 1);
    EXPECT_EQ(s.flash_present, 1);
    EXPECT_EQ(s.flash[9], 0x09);
    EXPECT_EQ(s.sram[9], 0x19);

    // This second payload goes one part further: the flash is now replaced, growing from 64 to 128
    // KiB, while the SRAM is still left alone.
    ASSERT_TRUE(load(s, Sav0::flash128k().through_flash(), nullptr, &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(s.flash_size, 131072u);
    EXPECT_EQ(s.sram_present, 1);
    EXPECT_EQ(s.sram[9], 0x19);
}

TEST(Sav0Test, ShortImageIsZeroFilledAndClearsOk) {
    Sav0 p = Sav0::sram32k();
    p.sram.assign(32768, 0xAB);
    Bytes payload = p.bytes();
    payload.resize(payload.size() - 1000);
    SaveChips s;
    bool ok = true;
    ASSERT_TRUE(load(s, payload, nullptr, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.sram.size(), 32768u);  // the stated count
    // The whole image becomes zero, not just the missing 1000 bytes: none of the 0xAB bytes that
    // did arrive are kept.
    for (std::uint8_t b : s.sram) ASSERT_EQ(b, 0x00);
}

TEST(Sav0Test, ShortFieldKeepsItsLowBytesAndLaterFieldsReadZero) {
    Sav0 p = Sav0::eeprom512();
    p.reading = 1;
    p.read_index = 0x05;
    Bytes payload = p.eeprom_part();
    // The last field has four bytes, so one is left. As the lowest byte comes first, that is the
    // 05, and the index still reads 5.
    payload.resize(payload.size() - 3);  // cut inside the last field
    SaveChips s;
    s.enable_flash(65536);
    bool ok = true;
    ASSERT_TRUE(load(s, payload, nullptr, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.eeprom_read_index, 5u);
    // The cut lies inside a part and not after it, so the later parts read as zeros and the flash
    // enabled above is lost. A cut three bytes later would have kept it.
    EXPECT_EQ(s.flash_present, 0);  // read as zeros
    EXPECT_EQ(s.flash_size, 0u);
    EXPECT_TRUE(s.flash.empty());
}

TEST(Sav0Test, ShortEepromBlockZeroFillsAndEndsThePayload) {
    Bytes payload = Sav0::eeprom512().bytes();
    // The cut falls inside the EEPROM image. The size in front of it was read whole, so it stays
    // 512, while the image turns to zeros although thousands of 0xFF bytes arrived.
    payload.resize(22 + 4000);
    SaveChips s;
    bool ok = true;
    ASSERT_TRUE(load(s, payload, nullptr, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.eeprom_size, 512u);
    for (std::uint8_t b : s.eeprom) ASSERT_EQ(b, 0x00);
    EXPECT_TRUE(s.eeprom_bits.empty());
}

TEST(Sav0Test, AbsentSectionReadsAsAllZero) {
    SaveChips s;
    s.enable_sram(32768);
    SnapshotReader in;  // no section: null cursor
    ASSERT_TRUE(s.read_snapshot(in));
    // Missing data is accepted as zeros and reported through `ok` alone. The SRAM of the running
    // session is cleared as a result.
    EXPECT_FALSE(in.ok);
    EXPECT_EQ(s.sram_present, 0);
    EXPECT_TRUE(s.sram.empty());
}

struct Refusal {
    const char* what;
    // Gets a valid 512-byte EEPROM payload and spoils it. Where one change would break several
    // rules at once, the row adjusts the other fields so that a single contradiction remains.
    std::function<void(Sav0&)> mutate;
};

const Refusal kRefusals[] = {
    {"eeprom size 1024", [](Sav0& p) { p.eeprom_size = 1024; }},
    {"eeprom width of the other chip", [](Sav0& p) { p.addr_bits = 14; }},
    {"eeprom mask of the other chip", [](Sav0& p) { p.addr_mask = 1023; }},
    {"eeprom present without size",
     [](Sav0& p) {
         // Width and mask go to 0 along with the size, so what is left to refuse is the present
         // flag.
         p.eeprom_size = 0;
         p.addr_bits = 0;
         p.addr_mask = 0;
     }},
    {"request longer than any",
     [](Sav0& p) {
         // Even the longest request, a write with 14 address bits, is complete at 2 + 14 + 64 + 1
         // = 81 bits, so 81 can never be waiting.
         p.bits.assign(81, 1);
         p.bits_count = 81;
     }},
    {"huge request count", [](Sav0& p) { p.bits_count = 0xFFFFFFFF; }},
    {"request bit 2",
     [](Sav0& p) {
         // Each request bit takes a whole byte in the payload, so values other than 0 and 1 can be
         // written there and must be checked.
         p.bits = {1, 2};
         p.bits_count = 2;
     }},
    {"request not a command",
     [](Sav0& p) {
         // A request begins with a 1, so a leading 0 could not have been collected.
         p.bits = {0, 1, 1};
         p.bits_count = 3;
     }},
    {"read request past its stop bit",
     [](Sav0& p) {
         // With 6 address bits a read request is 2 + 6 + 1 = 9 bits long. The ninth completes it,
         // so nine are never left pending.
         p.bits.assign(9, 1);
         p.bits_count = 9;
     }},
    {"answer index 68",
     [](Sav0& p) {
         // An answer has 4 leading bits and 64 data bits, so the index runs from 0 to 67.
         p.reading = 1;
         p.read_index = 68;
     }},
    {"index without a read", [](Sav0& p) { p.read_index = 3; }},
    {"read address not a block", [](Sav0& p) { p.read_addr = 12; }},
    {"read address past the chip", [](Sav0& p) { p.read_addr = 64 * 8; }},
    {"flash size 100000", [](Sav0& p) { p.flash_size = 100000; }},
    {"flash banks 1 for 128K",
     [](Sav0& p) {
         // Count and image match the 128 KiB size, which leaves the bank number as the fault.
         p.flash_size = 131072;
         p.flash_banks = 1;
         p.flash_count = 131072;
         p.flash.assign(131072, 0);
     }},
    {"flash id of a 64K chip on 128K",
     [](Sav0& p) {
         p.flash_size = 131072;
         p.flash_banks = 2;
         // 0x1C goes with the 64 KiB chip; the row with the short image below uses it with that
         // size.
         p.device = 0x1C;
         p.flash_count = 131072;
         p.flash.assign(131072, 0);
     }},
    {"flash present without size", [](Sav0& p) { p.flash_present = 1; }},
    {"flash bank 1 without a second bank", [](Sav0& p) { p.bank = 1; }},
    {"flash state 8", [](Sav0& p) { p.state = 8; }},
    {"flash image shorter than chip",
     [](Sav0& p) {
         p.flash_size = 65536;
         p.device = 0x1C;
         // Count and data agree with each other here, and both disagree with the size of the chip.
         p.flash_count = 4;
         p.flash.assign(4, 0);
     }},
    {"huge flash count", [](Sav0& p) { p.flash_count = 0xFFFFFFFF; }},
    {"sram size 40000",
     [](Sav0& p) {
         p.sram_size = 40000;
         // The count follows the odd size, so the size itself has to be what is refused.
         p.sram_count = 40000;
         p.sram.assign(40000, 0);
     }},
    {"sram present without size", [](Sav0& p) { p.sram_present = 1; }},
    {"sram image of another size",
     [](Sav0& p) {
         p.sram_size = 32768;
         // Both numbers are valid SRAM sizes taken alone; it is their difference that is refused.
         p.sram_count = 65536;
         p.sram.assign(65536, 0);
     }},
};

TEST(Sav0Test, InconsistentPayloadsAreRefusedAndChangeNothing) {
    SaveChips s;
    s.enable_flash(65536);
    // Leaves the chip in the middle of a command, so that `before` holds more than default values
    // and a reset during a refusal would be noticed.
    s.flash_write8(0x5555, 0xAA);
    s.flash[7] = 0x70;
    const Bytes before = payload_of(s);
    for (const Refusal& r : kRefusals) {
        SCOPED_TRACE(r.what);
        Sav0 p = Sav0::eeprom512();
        r.mutate(p);
        const Bytes payload = p.bytes();
        std::string error;
        bool ok = true;
        // The check needs no SaveChips object, so a payload can be judged before any state is at
        // stake. It has to agree with the load that follows.
        EXPECT_FALSE(SaveChips::check_snapshot(SnapshotReader::over(payload.data(), payload.size())));
        EXPECT_FALSE(load(s, payload, &error, &ok));
        EXPECT_FALSE(ok);
        // rfind with position 0 finds the text at the very start or not at all, so the reason
        // after the prefix stays free.
        EXPECT_EQ(error.rfind("snapshot: SAV0 refused: ", 0), 0u) << error;
        EXPECT_EQ(payload_of(s), before);
    }
}

// Every row of the table starts from this payload. If it were refused itself, the rows would pass
// without testing their own change.
TEST(Sav0Test, TheBaseOfTheRefusalTableIsAccepted) {
    SaveChips s;
    const Bytes payload = Sav0::eeprom512().bytes();
    EXPECT_TRUE(SaveChips::check_snapshot(SnapshotReader::over(payload.data(), payload.size())));
    EXPECT_TRUE(load(s, payload));
}

}  // namespace
