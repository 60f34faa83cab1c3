// Forced runs walk decoded runs of instructions, but an instruction whose
// word changed since it was decoded runs as it now reads: a loop that
// rewrites the head of its own body (past the two fetched instructions)
// runs the new instruction on its next pass, in batches as in single steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include "block_cache.h"
#include "machine_support.h"
#include "runtime/bridge/bridge.h"

namespace machine_test {
namespace {

constexpr std::uint32_t kCode = 0x03000200;

class ForceInterpBlocksTest : public MachineTest {
protected:
    void TearDown() override { g_force_interp = 0; }

    // Thumb code at kCode in System mode with IRQ masked, run for `steps`
    // instructions in batches or one step at a time; its store writes r6 to
    // `target`.
    template <std::size_t N>
    void run_rewriting(const std::uint16_t (&code)[N], std::uint32_t target, std::uint64_t steps, bool batches) {
        boot(machine, {});
        for (std::uint32_t i = 0; i < N; ++i) bus_write_u16(kCode + 2 * i, code[i]);
        g_cpu.R[6] = 0x3010;
        g_cpu.R[7] = target;
        g_cpu.R[15] = kCode;
        g_cpu.cpsr = 0x0000009F | CPSR_T_BIT;
        g_force_interp = batches ? 1 : 0;
        if (batches) {
            for (std::uint64_t left = steps; left != 0;) left -= std::min(left, force_interp_steps(left));
        } else {
            for (std::uint64_t i = 0; i < steps; ++i) force_interp();
        }
        g_force_interp = 0;
    }
};

TEST_F(ForceInterpBlocksTest, RewrittenInstructionRunsAsItNowReads) {
    const std::uint16_t code[] = {
        0x2000,  // movs r0, #0
        0x2502,  // movs r5, #2
        0x3001,  // loop: adds r0, #1   (rewritten to adds r0, #16)
        0x3002,  // adds r0, #2
        0x3004,  // adds r0, #4
        0x803E,  // strh r6, [r7]
        0x3D01,  // subs r5, #1
        0xD1F9,  // bne loop
        0xE7FE,  // b .
    };
    for (const bool batches : {false, true}) {
        run_rewriting(code, kCode + 4, 2 + 2 * 6 + 4, batches);
        // 1 + 2 + 4, then 16 + 2 + 4.
        EXPECT_EQ(g_cpu.R[0], 29u) << (batches ? "batches" : "single steps");
        EXPECT_EQ(g_cpu.R[15], kCode + 16) << (batches ? "batches" : "single steps");
    }
}

// A store that rewrites an instruction further on in its own run (past the
// two fetched ones): the rewritten instruction runs as it now reads on the
// same pass, and the flags the run set before the store are those of the
// instructions before it.
TEST_F(ForceInterpBlocksTest, StoreAheadInItsOwnRunRunsTheNewWordAtOnce) {
    const std::uint16_t code[] = {
        0x2000,  // movs r0, #0
        0x2502,  // movs r5, #2
        0x3001,  // loop: adds r0, #1
        0x4240,  // negs r0, r0       (sets N; overwritten by the adds below)
        0x4240,  // negs r0, r0
        0x803E,  // strh r6, [r7]     (rewrites the adds r0, #4 below)
        0x3002,  // adds r0, #2
        0x3002,  // adds r0, #2
        0x3004,  // adds r0, #4       (becomes adds r0, #16)
        0x3D01,  // subs r5, #1
        0xD1F6,  // bne loop
        0xE7FE,  // b .
    };
    for (const bool batches : {false, true}) {
        run_rewriting(code, kCode + 16, 2 + 2 * 9 + 1, batches);
        // Each pass: 1 + 2 + 2 + 16.
        const char* how = batches ? "batches" : "single steps";
        EXPECT_EQ(g_cpu.R[0], 42u) << how;
        EXPECT_EQ(g_cpu.R[5], 0u) << how;
        EXPECT_EQ(g_cpu.R[15], kCode + 22) << how;
        EXPECT_EQ(g_cpu.cpsr & (CPSR_N_BIT | CPSR_Z_BIT | CPSR_C_BIT | CPSR_V_BIT), CPSR_Z_BIT | CPSR_C_BIT) << how;
    }
}

// A cartridge booted into the buffer of the one before (same size, so the
// same host bytes and the same fetch window) runs its own code: runs
// decoded from the old image are compared again in every later walk.
TEST_F(ForceInterpBlocksTest, CartridgeBootedInPlaceRunsItsOwnCode) {
    constexpr std::uint32_t kEntry = 0x100;
    const auto cartridge = [](std::uint16_t first, std::uint16_t second, std::uint16_t third) {
        std::vector<std::uint8_t> rom(0x400, 0);
        const std::uint16_t code[] = {first, second, third, 0x3001, 0xE7FE};  // ..., adds r0, #1, b .
        std::memcpy(rom.data() + kEntry, code, sizeof code);
        return rom;
    };
    struct Case {
        std::vector<std::uint8_t> rom;
        std::uint32_t r0;
    };
    const Case cases[] = {
        {cartridge(0x2001, 0x3002, 0x3004), 1 + 2 + 4 + 1},      // movs r0, #1; adds r0, #2; adds r0, #4
        {cartridge(0x2008, 0x3010, 0x3020), 8 + 16 + 32 + 1},    // movs r0, #8; adds r0, #16; adds r0, #32
        {cartridge(0x2003, 0x0040, 0x3005), (3 << 1) + 5 + 1},   // movs r0, #3; lsls r0, r0, #1; adds r0, #5
    };
    const std::uint8_t* buffer = nullptr;
    for (const Case& c : cases) {
        boot(machine, c.rom);
        if (buffer) {
            ASSERT_EQ(machine.bus().rom, buffer) << "the premise: the same host bytes";
        }
        buffer = machine.bus().rom;
        g_cpu.R[15] = 0x08000000u + kEntry;
        g_cpu.cpsr = 0x0000009F | CPSR_T_BIT;
        g_force_interp = 1;
        for (std::uint64_t left = 40; left != 0;) left -= std::min(left, force_interp_steps(left));
        g_force_interp = 0;
        EXPECT_EQ(g_cpu.R[0], c.r0);
        EXPECT_EQ(g_cpu.R[15], 0x08000000u + kEntry + 8);
    }
}

// Code in the cartridge that calls a function with BL, returns with BX lr
// and jumps forward: batches (whose Thumb runs go on across those branches) end
// with the registers, flags, PC and clock of single steps, also where the
// function moves its own return address or lies before its caller, and
// after a cartridge with other code in the function is booted into the same
// buffer.
TEST_F(ForceInterpBlocksTest, CallsAndJumpsInTheCartridgeRunAsSingleSteps) {
    constexpr std::uint32_t kEntry = 0x100;
    const auto cartridge = [](const std::vector<std::uint32_t>& words, bool thumb) {
        std::vector<std::uint8_t> rom(0x400, 0);
        std::uint8_t* at = rom.data() + kEntry;
        for (const std::uint32_t w : words) {
            std::memcpy(at, &w, thumb ? 2 : 4);
            at += thumb ? 2 : 4;
        }
        return rom;
    };
    // Thumb: r0 = 1; three times: bl func; adds r0, #1; b over the next; ...
    const auto thumb_calls = [&](std::uint16_t shift) {
        return cartridge({0x2001, 0x2503,           // movs r0, #1; movs r5, #3
                          0xF000, 0xF806,           // loop: bl func
                          0x3001,                   // adds r0, #1
                          0xE000, 0x3040,           // b skip; adds r0, #64
                          0x3D01, 0xD1F8, 0xE7FE,   // skip: subs r5, #1; bne loop; b .
                          shift, 0x1840, 0x4770},   // func: lsls r1, r0, #n; adds r0, r1; bx lr
                         true);
    };
    const std::vector<std::uint8_t> moved_return =
        cartridge({0x2001, 0x2503, 0xF000, 0xF806, 0x3001, 0xE000, 0x3040, 0x3D01, 0xD1F8, 0xE7FE,
                   // func: mov r3, lr; adds r3, #2; mov lr, r3 (back past the adds); lsls; adds; bx lr
                   0x4673, 0x3302, 0x469E, 0x0081, 0x1840, 0x4770},
                  true);
    const std::vector<std::uint8_t> call_back =
        cartridge({0xE003,                          // b main
                   0x0081, 0x1840, 0x4770, 0x46C0,  // func: lsls r1, r0, #2; adds r0, r1; bx lr; nop
                   0x2001, 0x2503,                  // main: movs r0, #1; movs r5, #3
                   0xF7FF, 0xFFF8,                  // loop: bl func (back)
                   0x3001, 0xE000, 0x3040, 0x3D01, 0xD1F8, 0xE7FE},
                  true);
    const std::vector<std::uint8_t> arm_calls =
        cartridge({0xE3A00001, 0xE3A05003,  // mov r0, #1; mov r5, #3
                   0xEB000004,              // loop: bl func
                   0xE2800001,              // add r0, r0, #1
                   0xE2555001, 0x1AFFFFFB,  // subs r5, r5, #1; bne loop
                   0xEAFFFFFE, 0xE1A00000,  // b .; nop
                   0xE0800080, 0xE12FFF1E}, // func: add r0, r0, r0, lsl #1; bx lr
                  false);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> rom;
        bool thumb;
        std::uint64_t steps;
        std::uint32_t r0;
        std::uint32_t end;  // the PC at the end, from the entry
    };
    const Case cases[] = {
        {"thumb", thumb_calls(0x0081), true, 2 + 3 * 9, 156, 18},                          // r0 * 5 + 1
        {"thumb, other function in place", thumb_calls(0x00C1), true, 2 + 3 * 9, 820, 18},  // r0 * 9 + 1
        {"thumb, moved return", moved_return, true, 2 + 3 * 11, 125, 18},                  // r0 * 5
        {"thumb, function before the call", call_back, true, 3 + 3 * 9, 156, 28},
        {"arm", arm_calls, false, 2 + 3 * 6, 40, 24},                                       // r0 * 3 + 1
    };
    for (const Case& c : cases) {
        struct End {
            std::uint32_t r[16];
            std::uint32_t cpsr;
            std::uint64_t cycles;
        } ends[2];
        for (const bool batches : {false, true}) {
            boot(machine, c.rom);
            g_cpu.R[15] = 0x08000000u + kEntry;
            g_cpu.cpsr = 0x0000009F | (c.thumb ? CPSR_T_BIT : 0u);
            const std::uint64_t start = g_runtime_clock;
            g_force_interp = batches ? 1 : 0;
            if (batches) {
                for (std::uint64_t left = c.steps; left != 0;) left -= std::min(left, force_interp_steps(left));
            } else {
                for (std::uint64_t i = 0; i < c.steps; ++i) force_interp();
            }
            g_force_interp = 0;
            End& end = ends[batches ? 1 : 0];
            std::memcpy(end.r, g_cpu.R, sizeof end.r);
            end.cpsr = g_cpu.cpsr;
            end.cycles = g_runtime_clock - start;
        }
        EXPECT_EQ(ends[0].r[0], c.r0) << c.name;
        EXPECT_EQ(ends[0].r[15], 0x08000000u + kEntry + c.end) << c.name;
        for (std::uint32_t i = 0; i < 16; ++i) EXPECT_EQ(ends[1].r[i], ends[0].r[i]) << c.name << " r" << i;
        EXPECT_EQ(ends[1].cpsr, ends[0].cpsr) << c.name;
        EXPECT_EQ(ends[1].cycles, ends[0].cycles) << c.name;
    }
}

// The comparison of a run's leading words finds a change in any byte of
// every length a run can have, as memcmp does.
TEST(BlockCodeCompare, FindsAChangeAnywhereAsMemcmpDoes) {
    std::uint8_t kept[64], now[64];
    for (std::uint32_t i = 0; i < 64; ++i) kept[i] = static_cast<std::uint8_t>(i * 29 + 3);
    for (std::uint32_t n = 2; n <= 64; n += 2) {
        std::memcpy(now, kept, sizeof now);
        EXPECT_TRUE(runtime_bridge::same_code(now, kept, n)) << n;
        for (std::uint32_t at = 0; at < 64; ++at) {
            std::memcpy(now, kept, sizeof now);
            now[at] ^= 0x40;
            EXPECT_EQ(runtime_bridge::same_code(now, kept, n), std::memcmp(now, kept, n) == 0) << n << " " << at;
        }
    }
}

}  // namespace
}  // namespace machine_test
