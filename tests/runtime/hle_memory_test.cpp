// The copy, affine, sound and checksum calls, the numbers left to the BIOS
// and the mode slot.
#include "hle_support.h"
#include "runtime/exceptions/exceptions.h"

namespace machine_test {
namespace {

// Reads are little-endian, so bytes 55 66 77 88 come back as 0x88776655. half() widens to 32 bits
// to compare directly with unsigned literals.
std::uint32_t word(std::uint32_t address) { return bus_read_u32(address); }
std::uint32_t half(std::uint32_t address) { return bus_read_u16(address); }

// R2 packs the whole request: the unit count in its low bits, bit 24 for fill and bit 26 for words
// instead of halfwords. Unlike CpuFastSet, the call leaves R0 and R1 at the start addresses.
TEST_F(HleTest, CpuSetCopiesAndFillsHalfwordsAndWords) {
    put_bytes(kSrc, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88});
    fill(kDst, 16, 0xEE);
    regs(kSrc, kDst, 3);  // 3 halfwords, copy
    EXPECT_EQ(call(11), 16u);
    EXPECT_EQ(get_bytes(kDst, 8), (std::vector<std::uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xEE, 0xEE}));
    EXPECT_EQ(g_cpu.R[0], kSrc);
    EXPECT_EQ(g_cpu.R[1], kDst);

    regs(kSrc + 4, kDst, (1u << 26) | (1u << 24) | 3);  // 3 words, fill
    EXPECT_EQ(call(11), 16u);
    EXPECT_EQ(word(kDst), 0x88776655u);
    EXPECT_EQ(word(kDst + 4), 0x88776655u);
    EXPECT_EQ(word(kDst + 8), 0x88776655u);
    EXPECT_EQ(word(kDst + 12), 0xEEEEEEEEu);

    // The mode bits are set but the count below them is 0, so the call ends early for 10 cycles
    // instead of 16.
    regs(kSrc, kDst, 0x0F000000);  // no units
    EXPECT_EQ(call(11), 10u);
}

// The count is in words and rounds up to a multiple of eight: 1 becomes 8 and 9 becomes 16. The
// two costs fit 10 cycles plus 16 for each block.
TEST_F(HleTest, CpuFastSetWorksInBlocksOfEightWords) {
    for (std::uint32_t i = 0; i < 16; ++i) bus_write_u32(kSrc + 4 * i, 0x1000 + i);
    fill(kDst, 96, 0xEE);
    regs(kSrc, kDst, 1);  // rounded up to one block
    EXPECT_EQ(call(12), 26u);
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(word(kDst + 4 * i), 0x1000 + i);
    EXPECT_EQ(word(kDst + 32), 0xEEEEEEEEu);
    EXPECT_EQ(g_cpu.R[0], kSrc + 32);
    EXPECT_EQ(g_cpu.R[1], kDst + 32);
    // R3 keeps the second word of the last block copied, here 0x1001. In the fill below it holds
    // the fill value instead.
    EXPECT_EQ(g_cpu.R[3], 0x1001u);

    regs(kSrc + 8, kDst + 32, (1u << 24) | 9);  // fill, two blocks
    EXPECT_EQ(call(12), 42u);
    for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(word(kDst + 32 + 4 * i), 0x1002u);
    // A fill reads one source word, so R0 stays put while R1 still moves past the 64 bytes
    // written.
    EXPECT_EQ(g_cpu.R[0], kSrc + 8);
    EXPECT_EQ(g_cpu.R[1], kDst + 96);
    EXPECT_EQ(g_cpu.R[3], 0x1002u);
}

// Refusing means returning 0 with clock, registers and memory untouched, so that the BIOS routine
// can start from the caller's state. hle_swi is called directly because call() expects the call to
// be handled.
TEST_F(HleTest, CpuFastSetLeavesMisalignedAddressesToTheBios) {
    fill(kDst, 32, 0xEE);
    regs(0x02000002, kDst, 8, 0x33);
    const std::uint64_t before = g_runtime_clock;
    EXPECT_EQ(hle_swi(12), 0);
    EXPECT_EQ(g_runtime_clock, before);
    EXPECT_EQ(word(kDst), 0xEEEEEEEEu);
    EXPECT_EQ(g_cpu.R[0], 0x02000002u);
    EXPECT_EQ(g_cpu.R[3], 0x33u);
    // Only the destination is misaligned this time, which shows that each address is checked by
    // itself.
    regs(kSrc, kDst + 2, 8);
    EXPECT_EQ(hle_swi(12), 0);
}

TEST_F(HleTest, BiosChecksumReportsTheConsolesValue) {
    regs(0, 0, 0x22);
    EXPECT_EQ(call(13), 45u);
    EXPECT_EQ(g_cpu.R[0], 0xBAAE187Fu);
    EXPECT_EQ(g_cpu.R[1], 1u);
    // R1 and R3 were loaded with 0, so their values here are part of what the call must produce.
    EXPECT_EQ(g_cpu.R[3], 0x4000u);
}

// {s32 cx, s32 cy, s16 dx, s16 dy, s16 sx, s16 sy, u16 angle}
void put_bg_source(std::uint32_t at, std::int32_t cx, std::int32_t cy, std::int16_t dx, std::int16_t dy,
                   std::int16_t sx, std::int16_t sy, std::uint16_t angle) {
    // An entry holds 18 bytes of data but takes 20, which is why the second one goes to kSrc + 20.
    // cx and cy have 8 fraction bits, so 0x1000 is 16, and a scale of 0x100 is 1.
    bus_write_u32(at, static_cast<std::uint32_t>(cx));
    bus_write_u32(at + 4, static_cast<std::uint32_t>(cy));
    bus_write_u16(at + 8, static_cast<std::uint16_t>(dx));
    bus_write_u16(at + 10, static_cast<std::uint16_t>(dy));
    bus_write_u16(at + 12, static_cast<std::uint16_t>(sx));
    bus_write_u16(at + 14, static_cast<std::uint16_t>(sy));
    bus_write_u16(at + 16, angle);
}

// Each result takes 16 bytes: four matrix halfwords, then the reference point as two words. The
// point is the centre minus the matrix applied to (dx, dy). For the quarter turn x = 0x1000 +
// 0x100 * 4 = 0x1400 and y = 0x2000 - 0x100 * 8 = 0x1800. The cost is 10 cycles plus 60 for each
// entry.
TEST_F(HleTest, BgAffineSetBuildsTheMatrixAndReferencePoint) {
    put_bg_source(kSrc, 0x1000, 0x2000, 8, 4, 0x100, 0x100, 0x0000);       // identity about (16, 32)
    put_bg_source(kSrc + 20, 0x1000, 0x2000, 8, 4, 0x100, 0x100, 0x40FF);  // quarter turn; low byte unused
    fill(kDst, 48, 0xEE);
    regs(kSrc, kDst, 2);
    EXPECT_EQ(call(14), 130u);
    EXPECT_EQ(half(kDst), 0x0100u);
    EXPECT_EQ(half(kDst + 2), 0x0000u);
    EXPECT_EQ(half(kDst + 4), 0x0000u);
    EXPECT_EQ(half(kDst + 6), 0x0100u);
    EXPECT_EQ(word(kDst + 8), 0x0800u);   // 16 - 8
    EXPECT_EQ(word(kDst + 12), 0x1C00u);  // 32 - 4
    EXPECT_EQ(half(kDst + 16), 0x0000u);  // cos 90 degrees is a hair below 0
    EXPECT_EQ(half(kDst + 18), 0xFF00u);  // -sin
    EXPECT_EQ(half(kDst + 20), 0x0100u);
    EXPECT_EQ(half(kDst + 22), 0x0000u);
    EXPECT_EQ(word(kDst + 24), 0x1400u);  // 16 + 4
    EXPECT_EQ(word(kDst + 28), 0x1800u);  // 32 - 8
    EXPECT_EQ(word(kDst + 32), 0xEEEEEEEEu);

    fill(kDst, 16, 0xEE);
    regs(kSrc, kDst, 0);
    EXPECT_EQ(call(14), 10u);
    EXPECT_EQ(word(kDst), 0xEEEEEEEEu);
}

// Source entries are 8 bytes apart though only 6 are used. R3 is the distance in bytes between
// output halfwords, so two entries fill eight slots 8 bytes apart. A half turn at scale 1 gives
// -1, or 0xFF00, on the diagonal.
TEST_F(HleTest, ObjAffineSetWritesFourParametersAtTheStride) {
    bus_write_u16(kSrc, 0x200);  // scale 2, angle 0
    bus_write_u16(kSrc + 2, 0x080);
    bus_write_u16(kSrc + 4, 0x0000);
    bus_write_u16(kSrc + 8, 0x100);  // scale 1, half turn
    bus_write_u16(kSrc + 10, 0x100);
    bus_write_u16(kSrc + 12, 0x8000);
    fill(kDst, 64, 0xEE);
    regs(kSrc, kDst + 6, 2, 8);  // OAM layout: every 4th halfword
    EXPECT_EQ(call(15), 90u);
    const std::uint32_t expected[8] = {0x0200, 0x0000, 0x0000, 0x0080, 0xFF00, 0x0000, 0x0000, 0xFF00};
    for (std::uint32_t i = 0; i < 8; ++i) EXPECT_EQ(half(kDst + 6 + 8 * i), expected[i]) << i;
    // The halfword just before the first slot must survive, since in OAM the bytes between
    // parameters belong to object attributes.
    EXPECT_EQ(half(kDst + 4), 0xEEEEu);
    // The count is taken as signed: 0xFFFFFFFF is -1 and costs the same 10 cycles as an empty
    // BgAffineSet, rather than looping four billion times.
    regs(kSrc, kDst, 0xFFFFFFFF, 8);
    EXPECT_EQ(call(15), 10u);
}

// 0 selects level 0 and a nonzero argument such as 7 selects 0x200. The register holds the final
// level after a single call, with no steps in between to wait for.
TEST_F(HleTest, SoundBiasSetsTheLevelAtOnce) {
    regs(0, 0);
    EXPECT_EQ(call(25), 45u);
    EXPECT_EQ(bus_read_u16(0x04000088), 0x0000u);
    regs(7, 0);
    EXPECT_EQ(call(25), 45u);
    EXPECT_EQ(bus_read_u16(0x04000088), 0x0200u);
}

// The frequency word at offset 4 applies to key 180, and every 12 keys below halve it: key 60 is
// ten octaves down, so 8363 * 1024 becomes 8363. The fine value counts 256ths of a key, so 72 with
// 128 means 72.5. Fractions are dropped: key 69 works out near 14064.8 and gives 14064.
TEST_F(HleTest, MidiKeyToFreqScalesTheWaveFrequency) {
    constexpr std::uint32_t kWave = 0x02000100;
    bus_write_u32(kWave + 4, 8363 * 1024);
    struct Case {
        std::uint32_t key, fine, freq;
    };
    constexpr Case kCases[] = {
        {180, 0, 8363 * 1024}, {168, 0, 8363 * 512}, {60, 0, 8363}, {69, 0, 14064}, {72, 128, 17216}, {57, 64, 7134},
    };
    for (const Case& c : kCases) {
        regs(kWave, c.key, c.fine, 0x33);
        EXPECT_EQ(call(31), 45u);
        EXPECT_EQ(g_cpu.R[0], c.freq) << c.key << "/" << c.fine;
        EXPECT_EQ(g_cpu.R[3], 0x33u);
    }
}

// The list also holds numbers past the BIOS table, 0x2A and 0xFF, which must be passed on in the
// same way and not be treated as handled.
TEST_F(HleTest, ResetHaltWaitAndSoundDriverCallsRunInTheBios) {
    for (const std::uint32_t n : {0u, 1u, 2u, 3u, 4u, 5u, 26u, 27u, 28u, 29u, 30u, 32u, 0x2Au, 0xFFu}) {
        regs(1, 2, 3, 4);
        const std::uint64_t before = g_runtime_clock;
        EXPECT_EQ(hle_swi(n), 0) << n;
        EXPECT_EQ(g_runtime_clock, before);
        EXPECT_EQ(g_cpu.R[0], 1u);
    }
}

TEST_F(HleTest, BiosModeInstallsAndClearsTheSwiHook) {
    runtime_set_bios_mode(1);
    EXPECT_EQ(runtime_bios_mode(), 1);
    EXPECT_EQ(g_runtime_swi_hook, &hle_swi);
    EXPECT_STREQ(runtime_bios_mode_name(1), "HLE (with LLE fallback)");
    // The unknown mode is set while the hook is still installed, so the null check proves that it
    // was cleared.
    runtime_set_bios_mode(2);
    EXPECT_EQ(g_runtime_swi_hook, nullptr);
    EXPECT_STREQ(runtime_bios_mode_name(2), "unknown");
    // Ending in mode 0 also leaves the global hook empty for whatever runs next.
    runtime_set_bios_mode(0);
    EXPECT_EQ(g_runtime_swi_hook, nullptr);
    EXPECT_STREQ(runtime_bios_mode_name(0), "LLE (recompiled BIOS)");
    EXPECT_EQ(runtime_bios_math_hle_enabled(), 0);
}

}  // namespace
}  // namespace machine_test
