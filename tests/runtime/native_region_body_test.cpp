// The region object that emitted native-region text runs on: it starts as
// a copy of the live CPU, its flag helpers follow the live ones on the
// copy alone, and it admits only accesses that nothing observes.
#include <gtest/gtest.h>

#include "runtime/flags/arm_flags.h"
#include "runtime/region/native_region.h"

namespace {

// Runs one RuntimeNativeRegion beside the global g_cpu and compares the two. Each flag helper is
// applied to the region's CPU first and to g_cpu second, from the same starting cpsr, and the
// results must match. The other tests ask the region which accesses it admits and how it counts
// ticks. A region takes its registers from g_cpu when it is constructed, so g_cpu has to be set up
// before the region is created.
std::uint32_t cpsr_c_live() { return (g_cpu.cpsr >> 29) & 1u; }

TEST(NativeRegionBodyTest, FlagHelpersMatchTheLiveOnesAndLeaveGCpuAlone) {
    const std::uint32_t values[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 0x12345678u};
    for (std::uint32_t nzcv = 0; nzcv < 16; ++nzcv) {
        for (const std::uint32_t a : values) {
            for (const std::uint32_t b : values) {
                // The sixteen flag combinations go into bits 28 to 31 above a mode field of 0x1F;
                // nzcv = 2, for example, gives 0x2000001F, where only carry is set.
                g_cpu.cpsr = (nzcv << 28) | 0x1Fu;
                RuntimeNativeRegion region;
                ASSERT_EQ(region.cpu.cpsr, g_cpu.cpsr);
                const std::uint32_t live_before = g_cpu.cpsr;
                struct Step {
                    void (*live)(std::uint32_t, std::uint32_t);
                    void (*copy)(RuntimeNativeRegionCpu&, std::uint32_t, std::uint32_t);
                };
                const Step steps[] = {
                    {[](std::uint32_t x, std::uint32_t y) { arm_set_nzcv_add(x, y, x + y); },
                     [](RuntimeNativeRegionCpu& c, std::uint32_t x, std::uint32_t y) {
                         c.arm_set_nzcv_add(x, y, x + y);
                     }},
                    {[](std::uint32_t x, std::uint32_t y) { arm_set_nzcv_sub(x, y, x - y); },
                     [](RuntimeNativeRegionCpu& c, std::uint32_t x, std::uint32_t y) {
                         c.arm_set_nzcv_sub(x, y, x - y);
                     }},
                    {[](std::uint32_t x, std::uint32_t y) {
                         // Both carry reads are arguments, so they are evaluated before the helper
                         // runs and see the carry as it was before the flags change.
                         arm_set_nzcv_adc(x, y, cpsr_c_live(), x + y + cpsr_c_live());
                     },
                     [](RuntimeNativeRegionCpu& c, std::uint32_t x, std::uint32_t y) {
                         c.arm_set_nzcv_adc(x, y, c.cpsr_c(), x + y + c.cpsr_c());
                     }},
                    {[](std::uint32_t x, std::uint32_t y) {
                         // A clear carry takes one more away: 0 - 0 is passed as 0xFFFFFFFF with
                         // carry clear and as 0 with carry set.
                         arm_set_nzcv_sbc(x, y, cpsr_c_live(), x - y - (1u - cpsr_c_live()));
                     },
                     [](RuntimeNativeRegionCpu& c, std::uint32_t x, std::uint32_t y) {
                         c.arm_set_nzcv_sbc(x, y, c.cpsr_c(), x - y - (1u - c.cpsr_c()));
                     }},
                    {[](std::uint32_t x, std::uint32_t y) { arm_set_nzc_logic(x & y, static_cast<int>(y & 1u)); },
                     [](RuntimeNativeRegionCpu& c, std::uint32_t x, std::uint32_t y) {
                         c.arm_set_nzc_logic(x & y, static_cast<int>(y & 1u));
                     }},
                    {[](std::uint32_t x, std::uint32_t) { arm_set_nz(x); },
                     [](RuntimeNativeRegionCpu& c, std::uint32_t x, std::uint32_t) { c.arm_set_nz(x); }},
                };
                for (const Step& s : steps) {
                    // Both sides restart from the same flags before every step. Otherwise adc and
                    // sbc would take the carry left by the step before instead of the one under
                    // test.
                    g_cpu.cpsr = live_before;
                    region.cpu.cpsr = live_before;
                    // The copy goes first: once the live helper has run, g_cpu may differ from
                    // live_before and the check below would prove nothing.
                    s.copy(region.cpu, a, b);
                    EXPECT_EQ(g_cpu.cpsr, live_before) << "the copy's helper wrote g_cpu";
                    s.live(a, b);
                    EXPECT_EQ(region.cpu.cpsr, g_cpu.cpsr) << std::hex << nzcv << " " << a << " " << b;
                }
                for (std::uint32_t cond = 0; cond < 16; ++cond) {
                    g_cpu.cpsr = live_before;
                    region.cpu.cpsr = live_before;
                    EXPECT_EQ(region.cpu.arm_cond_passes(cond), arm_cond_passes(cond)) << cond;
                }
            }
        }
    }
}

TEST(NativeRegionBodyTest, OnlyAccessesWithoutSideEffectsMayRunInside) {
    // The expected answer depends on the whole span, not just its first byte: four bytes at
    // 0x080000C2 reach 0x080000C5 and are refused, while two bytes at 0x080000CA are admitted.
    // Cartridge ROM at 0x08000100 can be read but not written.
    const struct {
        std::uint32_t address, size;
        bool write, allowed;
    } cases[] = {
        {0x02000000u, 4, true, true},   {0x03007FFCu, 4, true, true},   {0x03FFFFFFu, 1, false, true},
        {0x03FFFFFFu, 2, false, false},  // runs into the I/O registers
        {0x04000130u, 2, false, false}, {0x04000000u, 4, true, false},  {0x05000000u, 2, false, false},
        {0x08000100u, 4, false, true},  {0x08000100u, 4, true, false},  {0x080000C4u, 2, false, false},
        {0x080000C2u, 4, false, false},  // overlaps the GPIO data port
        {0x080000CAu, 2, false, true},  {0x0BFFFFFCu, 4, false, true},  {0x0D000000u, 2, false, false},
        {0x0E000000u, 1, false, false}, {0x00000100u, 4, false, false},
    };
    const RuntimeNativeRegion region;
    for (const auto& c : cases) {
        EXPECT_EQ(region.memory_range(c.address, c.size, c.write), c.allowed)
            << std::hex << c.address << " size " << c.size << (c.write ? " write" : " read");
    }
}

TEST(NativeRegionBodyTest, TicksAddUpInsteadOfAdvancingTheClock) {
    const std::uint64_t clock = g_runtime_clock;
    RuntimeNativeRegion region;
    // Ticks of 3 and 5 leave 8 cycles, and each call counts as one instruction, so insn_count ends
    // at 2.
    region.runtime_tick(3);
    region.runtime_tick(5);
    EXPECT_EQ(region.cycles_used, 8u);
    EXPECT_EQ(region.insn_count, 2u);
    EXPECT_EQ(g_runtime_clock, clock);
}

}  // namespace
