/*
 * Copies the state of the emulated machine by value and compares two such copies. A test takes one
 * image before a run and one after it, then passes both to the comparison, whose checks do not
 * stop at the first mismatch, so one failure lists every part that differs. The memories and I/O
 * come from the bus passed in, the rest from process-wide globals, so that bus must belong to the
 * running machine. I/O is kept only as a hash, so a mismatch does not say which register changed.
 */
#pragma once
// Everything a sandboxed guest run must leave as it found it: the memories,
// the I/O registers, the CPU state, the call-return stack with its host-frame
// marks, the shadow clock and the side-effect access count.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gba/bus/gba_bus.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/scheduler/scheduler.h"

namespace games_test {

struct MachineImage {
    std::vector<std::uint8_t> ewram, iwram, palette, vram, oam;
    std::uint64_t io_hash = 0;
    GuestCpuState cpu{};
    RuntimeCallStackImage stack;
    std::uint64_t shadow_clock = 0;
    std::uint64_t accesses = 0;

    static MachineImage take(const gba::GbaBus& bus) {
        MachineImage m;
        m.ewram.assign(bus.ewram, bus.ewram + sizeof bus.ewram);
        m.iwram.assign(bus.iwram, bus.iwram + sizeof bus.iwram);
        m.palette.assign(bus.palette, bus.palette + sizeof bus.palette);
        m.vram.assign(bus.vram, bus.vram + sizeof bus.vram);
        m.oam.assign(bus.oam, bus.oam + sizeof bus.oam);
        m.io_hash = bus.io.state_hash();
        m.cpu = g_cpu;
        runtime_call_stack_save(&m.stack);
        m.shadow_clock = g_runtime_shadow_clock;
        m.accesses = g_runtime_io_sync_count;
        return m;
    }
};

inline void expect_same(const MachineImage& a, const MachineImage& b) {
    EXPECT_TRUE(a.ewram == b.ewram) << "EWRAM";
    EXPECT_TRUE(a.iwram == b.iwram) << "IWRAM";
    EXPECT_TRUE(a.palette == b.palette) << "palette RAM";
    EXPECT_TRUE(a.vram == b.vram) << "VRAM";
    EXPECT_TRUE(a.oam == b.oam) << "OAM";
    EXPECT_EQ(a.io_hash, b.io_hash) << "I/O registers";
    // Compares raw bytes, so a field added to the CPU state is covered without a change here.
    EXPECT_EQ(std::memcmp(&a.cpu, &b.cpu, sizeof a.cpu), 0) << "CPU state";
    EXPECT_EQ(a.stack.depth, b.stack.depth);
    EXPECT_EQ(a.stack.hostless, b.stack.hostless) << "host-frame marks";
    EXPECT_EQ(a.stack.floor, b.stack.floor);
    // Only live entries count, four bytes each: a depth of 2 compares 8 bytes.
    EXPECT_EQ(std::memcmp(a.stack.entries, b.stack.entries, a.stack.depth * 4), 0);
    EXPECT_EQ(a.shadow_clock, b.shadow_clock);
    EXPECT_EQ(a.accesses, b.accesses) << "side-effect access count";
}

}  // namespace games_test
