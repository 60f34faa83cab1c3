// Forced runs execute the common data-processing forms, the fixed-form
// loads and the first BL half of a decoded run in line, with the run's
// fixed charges taken at once. Whatever step a run stops at (a step limit,
// an event falling inside the run, an access that leaves work RAM), the
// registers, flags, clock and count are those of one step at a time with
// every word decoded afresh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

#include "machine_support.h"
#include "runtime/bridge/bridge.h"
#include "runtime/misses/dispatch_miss.h"
#include "step_bus_detail.h"

namespace machine_test {
namespace {

constexpr std::uint32_t kCode = 0x03000200;
constexpr std::uint32_t kData = 0x02000400;

// Thumb: every shift form with its carry, ADC/SBC reading it, logical and
// test forms, a high-register ADD, loads of every width at odd and aligned
// addresses, stores of every width, then loads from I/O (WAITCNT or
// VCOUNT), the cartridge and the last bytes of IWRAM, a BL pair into a
// subroutine and the branch back.
constexpr std::uint16_t kThumb[] = {
    0x2001,  // loop: movs r0, #1
    0x07c1,  // lsls r1, r0, #31
    0x004a,  // lsls r2, r1, #1
    0x4142,  // adcs r2, r0
    0x0fcb,  // lsrs r3, r1, #31
    0x110c,  // asrs r4, r1, #4
    0x08e4,  // lsrs r4, r4, #3
    0x2507,  // movs r5, #7
    0x1a2f,  // subs r7, r5, r0
    0x4187,  // sbcs r7, r0
    0x42af,  // cmp r7, r5
    0x43ff,  // mvns r7, r7
    0x4387,  // bics r7, r0
    0x430f,  // orrs r7, r1
    0x4047,  // eors r7, r0
    0x420f,  // tst r7, r1
    0x425b,  // negs r3, r3
    0x42c3,  // cmn r3, r0
    0x19e4,  // adds r4, r4, r7
    0x46a0,  // mov r8, r4
    0x4480,  // add r8, r0
    0x5970,  // ldr r0, [r6, r5]      (odd: rotated)
    0x6871,  // ldr r1, [r6, #4]
    0x5b72,  // ldrh r2, [r6, r5]     (odd: rotated)
    0x5f73,  // ldrsh r3, [r6, r5]    (odd: the byte)
    0x2506,  // movs r5, #6
    0x5f74,  // ldrsh r4, [r6, r5]
    0x5d75,  // ldrb r5, [r6, r5]
    0x5777,  // ldrsb r7, [r6, r5]
    0x6170,  // str r0, [r6, #20]
    0x5571,  // strb r1, [r6, r5]
    0x82f2,  // strh r2, [r6, #22]
    0x5173,  // str r3, [r6, r5]      (odd: the word below)
    0x6977,  // ldr r7, [r6, #20]
    0x1840,  // adds r0, r0, r1
    0x68b4,  // ldr r4, [r6, #8]
    0x8821,  // ldrh r1, [r4, #0]     (WAITCNT or VCOUNT)
    0x68f3,  // ldr r3, [r6, #12]
    0x681a,  // ldr r2, [r3, #0]      (cartridge)
    0x6933,  // ldr r3, [r6, #16]
    0x681b,  // ldr r3, [r3, #0]      (the last bytes of IWRAM)
    0x1889,  // adds r1, r1, r2
    0x3b01,  // subs r3, #1
    0xf000,  // bl sub
    0xf801,
    0xe7d1,  // b loop
    0x1840,  // sub: adds r0, r0, r1
    0x0089,  // lsls r1, r1, #2
    0x4770,  // bx lr
};

// ARM: a rotated immediate that sets the carry, every immediate shift, the
// carry-reading arithmetic, a conditional step, LSR #32, and loads and
// stores with offsets counting up and down (immediate and register).
constexpr std::uint32_t kArm[] = {
    0xE3B00102,  // loop: movs r0, #0x80000000
    0xE3A010FF,  // mov r1, #255
    0xE3A0A003,  // mov r10, #3
    0xE0912C01,  // adds r2, r1, r1, lsl #24
    0xE1B03221,  // movs r3, r1, lsr #4
    0xE1B030C1,  // movs r3, r1, asr #1
    0xE1B04260,  // movs r4, r0, ror #4
    0xE1B04080,  // movs r4, r0, lsl #1
    0xE2B15001,  // adcs r5, r1, #1
    0xE2755000,  // rsbs r5, r5, #0
    0xE0F55001,  // rscs r5, r5, r1
    0xE0D57181,  // sbcs r7, r5, r1, lsl #3
    0xE1370001,  // teq r7, r1
    0xE3100102,  // tst r0, #0x80000000
    0xE3D170F0,  // bics r7, r1, #0xF0
    0xE1877FE0,  // orr r7, r7, r0, ror #31
    0xE02770A1,  // eor r7, r7, r1, lsr #1
    0xE1E08007,  // mvn r8, r7
    0xE1580007,  // cmp r8, r7
    0x12899001,  // addne r9, r9, #1
    0xE1B09029,  // movs r9, r9, lsr #32
    0xE5960004,  // ldr r0, [r6, #4]
    0xE5161004,  // ldr r1, [r6, #-4]
    0xE796200A,  // ldr r2, [r6, r10]
    0xE756300A,  // ldrb r3, [r6, -r10]
    0xE19640BA,  // ldrh r4, [r6, r10]
    0xE19650FA,  // ldrsh r5, [r6, r10]
    0xE15650F2,  // ldrsh r5, [r6, #-2]
    0xE19670DA,  // ldrsb r7, [r6, r10]
    0xE5860014,  // str r0, [r6, #20]
    0xE746100A,  // strb r1, [r6, -r10]  (read back by the next pass)
    0xE1C621B6,  // strh r2, [r6, #22]
    0xE786300A,  // str r3, [r6, r10]    (the word at kData, read back too)
    0xE5967014,  // ldr r7, [r6, #20]
    0xE596B008,  // ldr r11, [r6, #8]
    0xE1DBB0B0,  // ldrh r11, [r11]      (WAITCNT or VCOUNT)
    0xE09BB000,  // adds r11, r11, r0
    0xEAFFFFD9,  // b loop
};

struct End {
    GuestCpuState cpu;
    std::vector<std::uint8_t> data;
    std::uint64_t clock, insns;
};

constexpr std::uint32_t kWaitcnt = 0x04000204;
constexpr std::uint32_t kVcount = 0x04000006;

// The program written at kCode and run for `steps` steps from power-on, on a
// machine of its own (a machine booted again keeps its picture's position):
// in batches (forced) or one step at a time, each word decoded afresh. The
// I/O load reads `io` (WAITCNT, or VCOUNT, which counts lines as they pass).
End run_program(bool thumb, bool batches, std::uint64_t steps, std::uint32_t io = kWaitcnt) {
    const auto own = std::make_unique<runtime_harness::Machine>();
    runtime_harness::Machine& machine = *own;
    boot(machine, {});
    if (thumb) {
        for (std::uint32_t i = 0; i < std::size(kThumb); ++i) bus_write_u16(kCode + 2 * i, kThumb[i]);
    } else {
        for (std::uint32_t i = 0; i < std::size(kArm); ++i) bus_write_u32(kCode + 4 * i, kArm[i]);
    }
    const std::uint32_t data[] = {0x11223344, 0x8899AABB, io, 0x08000000, 0x03007FF0};
    for (std::uint32_t i = 0; i < std::size(data); ++i) bus_write_u32(kData + 4 * i, data[i]);
    bus_write_u32(kData - 4, 0xCAFEF00D);
    for (std::uint32_t i = 0; i < 0x100; ++i) bus_write_u8(kData + 20 + i, static_cast<std::uint8_t>(i * 37));
    for (std::uint32_t r = 0; r < 15; ++r) g_cpu.R[r] = 0x100 + r;
    g_cpu.R[6] = kData;
    g_cpu.R[15] = kCode;
    g_cpu.cpsr = 0x0000009F | (thumb ? CPSR_T_BIT : 0u);  // System mode, IRQ masked
    const std::uint64_t clock = g_runtime_clock, insns = runtime_interpreted_insn_count();
    g_force_interp = batches ? 1 : 0;
    runtime_bridge::g_decoded_insns_busy = !batches;
    if (batches) {
        for (std::uint64_t left = steps; left != 0;) left -= std::min(left, force_interp_steps(left));
    } else {
        for (std::uint64_t i = 0; i < steps; ++i) force_interp();
    }
    runtime_bridge::g_decoded_insns_busy = false;
    g_force_interp = 0;
    return {g_cpu, get_bytes(kData - 4, 0x140), g_runtime_clock - clock, runtime_interpreted_insn_count() - insns};
}

class ForceInterpInlineTest : public MachineTest {
protected:
    void TearDown() override {
        g_force_interp = 0;
        runtime_bridge::g_decoded_insns_busy = false;
    }
};

TEST_F(ForceInterpInlineTest, RunsLeaveWhatFreshSingleStepsLeave) {
    // Stops inside the first pass and later ones; the long runs cross line
    // events, so the sum fills up inside runs.
    const std::vector<std::uint64_t> counts = {1, 2, 5, 21, 22, 23, 30, 38, 41, 44, 45, 100, 777, 3000, 12000};
    for (const bool thumb : {true, false}) {
        for (const std::uint32_t io : {kWaitcnt, kVcount})
            for (const std::uint64_t steps : counts) {
                const End single = run_program(thumb, false, steps, io);
                const End runs = run_program(thumb, true, steps, io);
                const char* state =
                    thumb ? (io == kVcount ? "Thumb, VCOUNT" : "Thumb") : (io == kVcount ? "ARM, VCOUNT" : "ARM");
                for (int r = 0; r < 16; ++r)
                    EXPECT_EQ(runs.cpu.R[r], single.cpu.R[r]) << state << " R" << r << " after " << steps;
                EXPECT_EQ(runs.cpu.cpsr, single.cpu.cpsr) << state << " after " << steps;
                EXPECT_EQ(runs.data, single.data) << state << " after " << steps;
                EXPECT_EQ(runs.clock, single.clock) << state << " after " << steps;
                EXPECT_EQ(runs.insns, steps) << state;
                EXPECT_EQ(single.insns, steps) << state;
            }
    }
}

// A load's result as the console gives it, after one pass of each
// program's loads.
TEST_F(ForceInterpInlineTest, LoadsRotateAndExtendAsTheConsoleDoes) {
    const End thumb = run_program(true, true, 29);  // up to the ldrsb
    EXPECT_EQ(thumb.cpu.R[0], 0x99AABB88u);         // ldr at kData + 7: the word rotated by 24
    EXPECT_EQ(thumb.cpu.R[1], 0x8899AABBu);
    EXPECT_EQ(thumb.cpu.R[2], 0x99000088u);  // ldrh at kData + 7: 0x8899 rotated by 8
    EXPECT_EQ(thumb.cpu.R[3], 0xFFFFFF88u);  // ldrsh at kData + 7: the byte, sign-extended
    EXPECT_EQ(thumb.cpu.R[4], 0xFFFF8899u);  // ldrsh at kData + 6
    EXPECT_EQ(thumb.cpu.R[5], 0x99u);        // ldrb at kData + 6
    EXPECT_EQ(thumb.cpu.R[7], 0x39u);        // ldrsb at kData + 0x99: 133 * 37 mod 256
    EXPECT_EQ(thumb.cpu.R[15], kCode + 2 * 29);
    const End arm = run_program(false, true, 29);  // up to the ldrsb
    EXPECT_EQ(arm.cpu.R[0], 0x8899AABBu);
    EXPECT_EQ(arm.cpu.R[1], 0xCAFEF00Du);  // ldr at kData - 4
    EXPECT_EQ(arm.cpu.R[2], 0x22334411u);  // ldr at kData + 3: the word rotated by 24
    EXPECT_EQ(arm.cpu.R[3], 0xF0u);        // ldrb at kData - 3
    EXPECT_EQ(arm.cpu.R[4], 0x22000011u);  // ldrh at kData + 3: 0x1122 rotated by 8
    EXPECT_EQ(arm.cpu.R[5], 0xFFFFCAFEu);  // ldrsh at kData - 2
    EXPECT_EQ(arm.cpu.R[7], 0x11u);        // ldrsb at kData + 3
    EXPECT_EQ(arm.cpu.R[15], kCode + 4 * 29);
}

}  // namespace
}  // namespace machine_test
