// The register/status conversion between g_cpu and the interpreter, and the
// classifier of instructions that may run inside a native region.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "fixtures/fixture_files.h"
#include "gba/bus/gba_bus.h"
#include "runtime/bridge/bridge.h"

namespace {

TEST(BridgeConversionTest, FlagsMoveBetweenPackedAndUnpackedStatus) {
    GuestCpuState cpu{};
    cpu.cpsr = 0xFFFFFFFF;  // bits 8-27 are not carried
    armv4t::InterpreterState state{};
    state.psr = 0xE080;  // bit 7 and bits 13-15 keep their value
    runtime_cpu_to_interpreter(cpu, state);
    EXPECT_EQ(state.psr, 0xFFFFu);
    EXPECT_EQ(state.thumb, 1u);

    const struct {
        std::uint32_t cpsr;
        std::uint16_t psr;
    } kCases[] = {
        {0x80000000, 0x0001}, {0x40000000, 0x0002}, {0x20000000, 0x0004}, {0x10000000, 0x0008},
        {0x00000080, 0x0010}, {0x00000040, 0x0020}, {0x00000020, 0x0040}, {0x00000013, 0x1300},
    };
    for (const auto& c : kCases) {
        armv4t::InterpreterState s{};
        cpu.cpsr = c.cpsr;
        runtime_cpu_to_interpreter(cpu, s);
        EXPECT_EQ(s.psr, c.psr) << std::hex << c.cpsr;
        GuestCpuState back{};
        back.cpsr = 0x0FFFFF00;
        runtime_interpreter_to_cpu(s, back);
        EXPECT_EQ(back.cpsr, c.cpsr) << std::hex << c.cpsr;
    }
}

TEST(BridgeConversionTest, RegistersAndBanksRoundTripInOrder) {
    GuestCpuState cpu{};
    auto* words = reinterpret_cast<std::uint32_t*>(&cpu);
    for (std::uint32_t i = 0; i < sizeof cpu / 4; ++i) words[i] = 0x1000 + i;
    cpu.cpsr = 0x6000003F;
    armv4t::InterpreterState state{};
    runtime_cpu_to_interpreter(cpu, state);
    EXPECT_EQ(state.r[15], 0x100Fu);
    EXPECT_EQ(state.bank_sp[0], 0x1011u);
    EXPECT_EQ(state.bank_lr[5], 0x101Cu);
    EXPECT_EQ(state.spsr[2], 0x101Fu);
    EXPECT_EQ(state.user_r8_r12[0], 0x1023u);
    EXPECT_EQ(state.fiq_r8_r12[4], 0x102Cu);
    GuestCpuState back{};
    runtime_interpreter_to_cpu(state, back);
    EXPECT_EQ(std::memcmp(&back, &cpu, sizeof cpu), 0);
}

class BreakClassifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus = std::make_unique<gba::GbaBus>();
        const auto image = quenlo::fixtures::read_fixture(quenlo::fixtures::test_bios::kFile);
        ASSERT_TRUE(bios.load_from_memory(image.data(), image.size(), {}, nullptr));
        bus->bios = &bios;
        rom.assign(0x400, 0);
        bus->rom = rom.data();
        bus->rom_size = rom.size();
        cpu.cpsr = 0x1F;
    }
    std::uint8_t arm(std::uint32_t word, std::uint32_t r1 = 0) {
        std::memcpy(bus->iwram + 0x100, &word, 4);
        cpu.R[15] = 0x03000100;
        cpu.R[1] = r1;
        cpu.cpsr = 0x1F;
        return classify_break_instruction(*bus, cpu);
    }
    std::uint8_t thumb(std::uint16_t half, std::uint32_t r1 = 0) {
        std::memcpy(bus->ewram + 0x100, &half, 2);
        cpu.R[15] = 0x02000100;
        cpu.R[1] = r1;
        cpu.cpsr = 0x3F;
        return classify_break_instruction(*bus, cpu);
    }

    std::unique_ptr<gba::GbaBus> bus;
    gba::BiosImage bios;
    std::vector<std::uint8_t> rom;
    GuestCpuState cpu{};
};

TEST_F(BreakClassifierTest, LoadsAndStoresCountOnlyWhenTheyReachPlainMemory) {
    const struct {
        std::uint32_t word, r1;
        std::uint8_t expected;
    } kCases[] = {
        {0xE5910000, 0x04000000, 0},  // ldr r0, [r1]: I/O
        {0xE5910000, 0x03007FFC, 1},  // IWRAM
        {0xE5910000, 0x06000000, 1},  // VRAM
        {0xE5810000, 0x08000200, 0},  // str r0, [r1]: cartridge
        {0xE5910000, 0x08000200, 1},  // a load from the cartridge
        {0xE5910000, 0x080000C4, 0},  // GPIO registers
        {0xE5910004, 0x03007FF8, 1},  // ldr r0, [r1, #4] -> 0x03007FFC
        {0xE5910004, 0x03FFFFFC, 0},  // -> 0x04000000
        {0xE7910101, 0x02000000, 0},  // ldr r0, [r1, r1, lsl #2]: IWRAM base x 5 leaves RAM
        {0xE8910001, 0x02000040, 1},  // ldm r1, {r0}: window inside EWRAM
        {0xE8910001, 0x02000020, 0},  // the window begins below 0x02000000
        {0xE8910001, 0x00000020, 0},  // base below 64
        {0xE8810001, 0x08000200, 0},  // stm into the cartridge
        {0xE8910001, 0x08000200, 1},  // ldm from it
    };
    for (const auto& c : kCases) EXPECT_EQ(arm(c.word, c.r1), c.expected) << std::hex << c.word << " r1=" << c.r1;
}

TEST_F(BreakClassifierTest, RegisterWorkBranchesAndPsrMovesCountSwisAndSwapsDoNot) {
    EXPECT_EQ(arm(0xE0800001), 1);            // add r0, r0, r1
    EXPECT_EQ(arm(0xEAFFFFFE), 1);            // b .
    EXPECT_EQ(arm(0xE0000291), 1);            // mul r0, r1, r2
    EXPECT_EQ(arm(0xE10F0000), 1);            // mrs r0, cpsr
    EXPECT_EQ(arm(0xEF000000), 0);            // swi 0
    EXPECT_EQ(arm(0xE1010092), 0);            // swp r0, r2, [r1]
    EXPECT_EQ(arm(0xE7F000F0), 0);            // undefined
    EXPECT_EQ(thumb(0x47FF), 1);              // below 0x4800: answered from the halfword
    EXPECT_EQ(thumb(0x4770), 1);              // bx lr
    EXPECT_EQ(thumb(0xDF05), 0);              // swi 5
    EXPECT_EQ(thumb(0x6808, 0x02000000), 1);  // ldr r0, [r1]
    EXPECT_EQ(thumb(0x6808, 0x04000000), 0);
}

TEST_F(BreakClassifierTest, UnreadableCodeIsNeverClassified) {
    cpu.R[15] = 0x03000102;  // misaligned ARM pc outside the BIOS
    EXPECT_EQ(classify_break_instruction(*bus, cpu), 0);
    cpu.R[15] = 0x08000400;  // past the end of the cartridge
    EXPECT_EQ(classify_break_instruction(*bus, cpu), 0);
    cpu.R[15] = 0x05000000;  // not a code region
    EXPECT_EQ(classify_break_instruction(*bus, cpu), 0);
    cpu.R[15] = 0x00000068;  // the BIOS: readable with an image
    EXPECT_EQ(classify_break_instruction(*bus, cpu), 1);
    cpu.R[15] = 0x00003FFE;  // runs off the BIOS end
    EXPECT_EQ(classify_break_instruction(*bus, cpu), 0);
    bus->bios = nullptr;
    cpu.R[15] = 0x00000068;
    EXPECT_EQ(classify_break_instruction(*bus, cpu), 0);
}

}  // namespace
