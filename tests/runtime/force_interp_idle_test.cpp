// Idle-loop elision under forced interpretation: the busy waits of
// cart_idle_wait (on VCOUNT and on a flag the VBlank handler raises), run in
// batches as the session runs them, reach every frame boundary with the
// same registers, clock, memory, picture and instruction count with the
// elision as without, while the elision skips iterations of both loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "machine_support.h"
#include "runtime/bridge/bridge.h"
#include "runtime/diagnostics/run_diagnostics.h"
#include "runtime/idle/idle_elision.h"
#include "runtime/misses/dispatch_miss.h"

namespace machine_test {
namespace {

constexpr int kFrames = 12;

struct Boundary {
    GuestCpuState cpu{};
    std::uint64_t clock = 0;
    std::uint64_t insns = 0;
    std::vector<std::uint8_t> ewram, iwram, picture;
};

struct Outcome {
    std::vector<Boundary> frames;
    std::uint64_t elided = 0;
    std::uint64_t vcount_elisions = 0;
};

// Forced steps in batches until `frames` frames have ended, the state
// noted at each frame's end.
Outcome run_forced(runtime_harness::Machine& machine, const std::vector<std::uint8_t>& cart, int elision) {
    boot(machine, cart);
    runtime_idle_forget(true);
    runtime_idle_set_switches(elision, 1);
    g_runtime_vcount_elisions = 0;
    g_force_interp = 1;
    Outcome out;
    const std::uint64_t insns = runtime_interpreted_insn_count();
    std::uint64_t frame = machine.ppu().frame_count;
    for (std::uint64_t calls = 0; out.frames.size() < kFrames && calls < 20'000'000; ++calls) {
        EXPECT_FALSE(g_runtime_bus->io.halt_requested);
        force_interp_steps(~std::uint64_t{0});
        if (machine.ppu().frame_count == frame) continue;
        frame = machine.ppu().frame_count;
        runtime_flush_pending_cycles();
        Boundary b;
        b.cpu = g_cpu;
        b.clock = g_runtime_clock;
        b.insns = runtime_interpreted_insn_count() - insns;
        b.ewram = get_bytes(0x02000000, 16);
        b.iwram = get_bytes(0x03000000, 4);
        const std::uint8_t* px = machine.ppu().presentation_pixels();
        b.picture.assign(px, px + 240 * 160 * 4);
        out.frames.push_back(std::move(b));
    }
    g_force_interp = 0;
    out.elided = g_runtime_idle_elided_iterations;
    out.vcount_elisions = g_runtime_vcount_elisions;
    runtime_idle_set_switches(-1, -1);
    runtime_idle_forget(true);
    return out;
}

TEST(ForceInterpIdleTest, ElidedWaitsReachEveryFrameBoundaryInTheSameState) {
    const std::vector<std::uint8_t> cart = quenlo::fixtures::read_fixture("cart_idle_wait.gba");
    ASSERT_FALSE(cart.empty());
    runtime_harness::Machine plain_machine;
    const Outcome plain = run_forced(plain_machine, cart, 0);
    runtime_harness::Machine elided_machine;
    const Outcome elided = run_forced(elided_machine, cart, 1);
    ASSERT_EQ(plain.frames.size(), static_cast<std::size_t>(kFrames));
    ASSERT_EQ(elided.frames.size(), plain.frames.size());
    for (std::size_t f = 0; f < plain.frames.size(); ++f) {
        const Boundary& a = plain.frames[f];
        const Boundary& b = elided.frames[f];
        EXPECT_EQ(std::memcmp(&a.cpu, &b.cpu, sizeof(GuestCpuState)), 0) << "frame " << f;
        EXPECT_EQ(a.clock, b.clock) << "frame " << f;
        EXPECT_EQ(a.insns, b.insns) << "frame " << f;
        EXPECT_EQ(a.ewram, b.ewram) << "frame " << f;
        EXPECT_EQ(a.iwram, b.iwram) << "frame " << f;
        EXPECT_TRUE(a.picture == b.picture) << "frame " << f;
    }
    // The program counted its frames (VCOUNT waits ended) as it ran.
    EXPECT_GE(quenlo::fixtures::word_at(plain.frames.back().ewram, 0), static_cast<std::uint32_t>(kFrames - 2));
    EXPECT_EQ(plain.elided, 0u);
    EXPECT_GT(elided.elided, 0u);
    EXPECT_GT(elided.vcount_elisions, 0u);
}

// Loops in IWRAM (Thumb), run forced for a fixed number of steps with the
// elision off and on: `b .` and a wait on a RAM word are elided; the same
// wait with a store in its body, and a countdown, never are (a store moves
// the sync count, a countdown changes its registers). Either way the steps
// end in the same state at the same cycle.
struct LoopEnd {
    GuestCpuState cpu{};
    std::uint64_t clock = 0;
    std::uint64_t insns = 0;
    std::uint64_t elided = 0;
};

LoopEnd run_loop(const std::vector<std::uint16_t>& code, int elision) {
    runtime_harness::Machine machine;
    boot(machine, {});
    runtime_idle_forget(true);
    runtime_idle_set_switches(elision, 1);
    constexpr std::uint32_t kCode = 0x03000200;
    for (std::size_t i = 0; i < code.size(); ++i) bus_write_u16(kCode + 2 * static_cast<std::uint32_t>(i), code[i]);
    bus_write_u32(0x03000400, 0);
    g_cpu.R[1] = 0x03000400;
    g_cpu.R[2] = 0x03000404;
    g_cpu.R[3] = 0x7FFFFFFF;
    g_cpu.R[15] = kCode;
    g_cpu.cpsr = 0x0000009F | CPSR_T_BIT;  // System mode, IRQ masked, Thumb
    g_force_interp = 1;
    const std::uint64_t insns = runtime_interpreted_insn_count();
    const std::uint64_t clock = g_runtime_clock;
    for (std::uint64_t left = 200'000; left != 0;) left -= std::min(left, force_interp_steps(left));
    g_force_interp = 0;
    runtime_flush_pending_cycles();
    LoopEnd end{g_cpu, g_runtime_clock - clock, runtime_interpreted_insn_count() - insns,
                g_runtime_idle_elided_iterations};
    runtime_idle_set_switches(-1, -1);
    runtime_idle_forget(true);
    return end;
}

TEST(ForceInterpIdleTest, OnlyLoopsThatChangeNothingAreElided) {
    struct Case {
        const char* what;
        std::vector<std::uint16_t> code;
        bool elided;
    };
    const Case cases[] = {
        {"b .", {0xE7FE}, true},
        {"ldr r0, [r1]; cmp r0, #0; beq .-4", {0x6808, 0x2800, 0xD0FC}, true},
        {"ldr r0, [r1]; str r0, [r2]; cmp r0, #0; beq .-6", {0x6808, 0x6010, 0x2800, 0xD0FB}, false},
        {"subs r3, #1; bne .-2", {0x3B01, 0xD1FD}, false},
    };
    for (const Case& c : cases) {
        const LoopEnd plain = run_loop(c.code, 0);
        const LoopEnd elided = run_loop(c.code, 1);
        EXPECT_EQ(std::memcmp(&plain.cpu, &elided.cpu, sizeof(GuestCpuState)), 0) << c.what;
        EXPECT_EQ(plain.clock, elided.clock) << c.what;
        EXPECT_EQ(plain.insns, elided.insns) << c.what;
        EXPECT_GT(plain.insns, 190'000u) << c.what;
        EXPECT_EQ(plain.elided, 0u) << c.what;
        EXPECT_EQ(elided.elided > 0, c.elided) << c.what;
    }
}

}  // namespace
}  // namespace machine_test
