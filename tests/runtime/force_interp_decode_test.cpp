// force_interp decodes the opcode fetched at R15 for every instruction: what
// runs is always the instruction in memory now, at its own address and in
// the current state, however often the same address or opcode came before.
#include <gtest/gtest.h>

#include "machine_support.h"
#include "runtime/bridge/bridge.h"

namespace machine_test {
namespace {

constexpr std::uint32_t kSystemThumb = 0x000000BF;  // System mode, IRQ masked, Thumb
constexpr std::uint32_t kSystemArm = 0x0000009F;

class ForceInterpDecodeTest : public MachineTest {
protected:
    void step_at(std::uint32_t pc, std::uint32_t cpsr) {
        g_cpu.R[15] = pc;
        g_cpu.cpsr = cpsr;
        force_interp();
    }
};

TEST_F(ForceInterpDecodeTest, CodeRewrittenInPlaceRunsTheNewInstruction) {
    constexpr std::uint32_t pc = 0x03000200;
    const std::uint16_t movs_r0[] = {0x2001, 0x2002, 0x2001, 0x20FF};  // movs r0, #imm
    for (const std::uint16_t op : movs_r0) {
        bus_write_u16(pc, op);
        step_at(pc, kSystemThumb);
        EXPECT_EQ(g_cpu.R[0], op & 0xFFu);
        EXPECT_EQ(g_cpu.R[15], pc + 2);
    }
}

TEST_F(ForceInterpDecodeTest, SameOpcodeAtAnotherAddressUsesThatAddress) {
    // adr r0, #0: r0 = (pc + 4) with bits 0-1 clear.
    const std::uint32_t pcs[] = {0x03000100, 0x03000900, 0x03001100, 0x03000100, 0x03000902};
    for (const std::uint32_t pc : pcs) bus_write_u16(pc, 0xA000);
    for (const std::uint32_t pc : pcs) {
        step_at(pc, kSystemThumb);
        EXPECT_EQ(g_cpu.R[0], (pc + 4) & ~3u) << std::hex << pc;
    }
}

TEST_F(ForceInterpDecodeTest, SameBitsRunAsThumbOrArmByTheCurrentState) {
    constexpr std::uint32_t pc = 0x03000400;
    bus_write_u32(pc, 0x00003001);  // Thumb: adds r0, #1; ARM: andeq r3, r0, r1
    g_cpu.R[0] = 0x0000000E;
    g_cpu.R[1] = 0x0000000B;
    g_cpu.R[3] = 0;
    step_at(pc, kSystemThumb);
    EXPECT_EQ(g_cpu.R[0], 0x0Fu);
    EXPECT_EQ(g_cpu.R[15], pc + 2);
    step_at(pc, kSystemArm | CPSR_Z_BIT);
    EXPECT_EQ(g_cpu.R[3], 0x0Fu & 0x0Bu);
    EXPECT_EQ(g_cpu.R[15], pc + 4);
    g_cpu.R[3] = 0;
    step_at(pc, kSystemArm);  // EQ fails with Z clear
    EXPECT_EQ(g_cpu.R[3], 0u);
    EXPECT_EQ(g_cpu.R[15], pc + 4);
    step_at(pc, kSystemThumb);
    EXPECT_EQ(g_cpu.R[0], 0x10u);
}

}  // namespace
}  // namespace machine_test
