// Wait-state tables against the console's timing rules: first access
// {4,3,2,8} from a 2-bit field, second access 2/1, 4/1, 8/1 per wait state,
// 32-bit cartridge accesses are two 16-bit accesses, SRAM is 8 bits wide.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "gba/bus/wait_states.h"

namespace {

// Expected wait counts for one region, the address bits 24 to 27. n is a first access, s a
// sequential one, for 16-bit and 32-bit widths. The counts leave out the one cycle that every
// access costs anyway.
struct RegionWaits {
    unsigned region, n16, s16, n32, s32;
};

void expect_region(const RuntimeWaits& t, const RegionWaits& e) {
    SCOPED_TRACE(testing::Message() << "region " << e.region);
    EXPECT_EQ(t.n16[e.region], e.n16);
    EXPECT_EQ(t.s16[e.region], e.s16);
    EXPECT_EQ(t.n32[e.region], e.n32);
    EXPECT_EQ(t.s32[e.region], e.s32);
}

// The fill value makes any field that reset_wait_states fails to set show up as a wrong number
// instead of a lucky zero.
RuntimeWaits defaults() {
    RuntimeWaits t;
    std::memset(&t, 0xEE, sizeof t);
    gba::reset_wait_states(&t);
    return t;
}

// On a 16-bit bus a word is two accesses with one extra cycle between: n32 = n16 + s16 + 1 and s32
// = 2 * s16 + 1. Region 8 has 4 and 2, so 7 and 5; region 12 has 4 and 8, so 13 and 17.
TEST(WaitStatesTest, PowerOnTablesMatchWaitcntZeroAndDefaultMemoryControl) {
    const RuntimeWaits t = defaults();
    const std::vector<RegionWaits> expected = {
        {0, 0, 0, 0, 0},    {1, 0, 0, 0, 0},    {2, 2, 2, 5, 5},  {3, 0, 0, 0, 0},  {4, 0, 0, 0, 0},  {5, 0, 0, 1, 1},
        {6, 0, 0, 1, 1},    {7, 0, 0, 0, 0},    {8, 4, 2, 7, 5},  {9, 4, 2, 7, 5},  {10, 4, 4, 9, 9}, {11, 4, 4, 9, 9},
        {12, 4, 8, 13, 17}, {13, 4, 8, 13, 17}, {14, 4, 4, 9, 9}, {15, 4, 4, 9, 9},
    };
    for (const auto& e : expected) expect_region(t, e);
    EXPECT_EQ(t.prefetch_enabled, 0u);
    EXPECT_EQ(t.prefetch_head, 0u);
}

TEST(WaitStatesTest, GlobalTablesHoldDefaultsFromStart) {
    const RuntimeWaits t = defaults();
    // Compares raw bytes with the global table, so it holds only as long as nothing earlier in the
    // process has reprogrammed that table.
    EXPECT_EQ(std::memcmp(&t, &g_runtime_waits, sizeof t), 0);
}

// A register value with the waits it must give to the three cartridge windows and SRAM, and the
// prefetch flag.
struct WaitcntCase {
    std::uint16_t waitcnt;
    RegionWaits ws0, ws1, ws2, sram;
    std::uint32_t prefetch;
};

// For 0x4317 the low two bits are 3, so SRAM waits 8. The next two are 1, so window 0 waits 3
// first, and bit 4 makes its second access 1. Bits 8 and 9 are 3, so window 2 waits 8. Bit 14
// turns prefetch on.
TEST(WaitStatesTest, WaitcntProgramsCartridgeAndSramRegions) {
    const std::vector<WaitcntCase> cases = {
        {0x0000, {8, 4, 2, 7, 5}, {10, 4, 4, 9, 9}, {12, 4, 8, 13, 17}, {14, 4, 4, 9, 9}, 0},
        {0x4317, {8, 3, 1, 5, 3}, {10, 4, 4, 9, 9}, {12, 8, 8, 17, 17}, {14, 8, 8, 17, 17}, 1},
        {0x4014, {8, 3, 1, 5, 3}, {10, 4, 4, 9, 9}, {12, 4, 8, 13, 17}, {14, 4, 4, 9, 9}, 1},
        {0x0001, {8, 4, 2, 7, 5}, {10, 4, 4, 9, 9}, {12, 4, 8, 13, 17}, {14, 3, 3, 7, 7}, 0},
        {0x0002, {8, 4, 2, 7, 5}, {10, 4, 4, 9, 9}, {12, 4, 8, 13, 17}, {14, 2, 2, 5, 5}, 0},
        {0x001C, {8, 8, 1, 10, 3}, {10, 4, 4, 9, 9}, {12, 4, 8, 13, 17}, {14, 4, 4, 9, 9}, 0},
        {0x00E0, {8, 4, 2, 7, 5}, {10, 8, 1, 10, 3}, {12, 4, 8, 13, 17}, {14, 4, 4, 9, 9}, 0},
        {0x0700, {8, 4, 2, 7, 5}, {10, 4, 4, 9, 9}, {12, 8, 1, 10, 3}, {14, 4, 4, 9, 9}, 0},
        {0x0200, {8, 4, 2, 7, 5}, {10, 4, 4, 9, 9}, {12, 2, 8, 11, 17}, {14, 4, 4, 9, 9}, 0},
        {0x5FFF, {8, 8, 1, 10, 3}, {10, 8, 1, 10, 3}, {12, 8, 1, 10, 3}, {14, 8, 8, 17, 17}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "WAITCNT 0x" << std::hex << c.waitcnt);
        RuntimeWaits t = defaults();
        // A marker value that programming the register must not disturb.
        t.prefetch_head = 0x1234;
        gba::apply_waitcnt(&t, c.waitcnt);
        for (const RegionWaits& r : {c.ws0, c.ws1, c.ws2, c.sram}) {
            expect_region(t, r);
            // A window covers two neighbouring regions, for example 8 and 9, and both entries must
            // be updated together.
            expect_region(t, {r.region + 1, r.n16, r.s16, r.n32, r.s32});
        }
        EXPECT_EQ(t.prefetch_enabled, c.prefetch);
        // Internal memories and the prefetch head are not WAITCNT's.
        expect_region(t, {2, 2, 2, 5, 5});
        expect_region(t, {3, 0, 0, 0, 0});
        expect_region(t, {5, 0, 0, 1, 1});
        EXPECT_EQ(t.prefetch_head, 0x1234u);
    }
}

struct MemoryControlCase {
    std::uint32_t value;
    bool changed;
    RegionWaits ewram;
};

// The EWRAM wait count is 15 minus bits 24 to 27: 0x0D gives 2, 0x00 gives 15, and 0xF1 gives 14
// because the higher bits do not matter. The result tells whether the value was accepted, not
// whether it differs: 0x0D repeats the default and still returns true.
TEST(WaitStatesTest, MemoryControlSetsEwramWaits) {
    const std::vector<MemoryControlCase> cases = {
        {0x0D000020, true, {2, 2, 2, 5, 5}},     {0x0E000020, true, {2, 1, 1, 3, 3}},
        {0x0F000020, false, {2, 2, 2, 5, 5}},  // 0 waits locks up a real console: ignored
        {0x0C000020, true, {2, 3, 3, 7, 7}},     {0x00000020, true, {2, 15, 15, 31, 31}},
        {0xF1000000, true, {2, 14, 14, 29, 29}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "memory control 0x" << std::hex << c.value);
        RuntimeWaits t = defaults();
        EXPECT_EQ(gba::apply_memory_control(&t, c.value), c.changed);
        expect_region(t, c.ewram);
        expect_region(t, {8, 4, 2, 7, 5});
    }
}

struct CyclesCase {
    std::uint32_t address;
    std::uint8_t size;
    bool sequential;
    std::uint32_t cycles;
};

// The cost is one cycle plus the waits, so a first word access to 0x08000000 takes 1 + 7 = 8. The
// save region costs 5 at any width, as a single byte access. Addresses from 0x10000000 up cost 1
// and must not wrap round to a lower region.
TEST(WaitStatesTest, AccessCyclesWithDefaultTables) {
    const RuntimeWaits t = defaults();
    const std::vector<CyclesCase> cases = {
        {0x0E000000, 4, true, 5},   {0x0E000000, 1, false, 5}, {0x0F00FFFF, 2, true, 5},  {0x02000000, 4, false, 6},
        {0x02000000, 2, true, 3},   {0x03000000, 4, false, 1}, {0x04000000, 4, false, 1}, {0x05000000, 2, false, 1},
        {0x06000000, 4, false, 2},  {0x07000000, 4, false, 1}, {0x08000000, 2, false, 5}, {0x08000000, 2, true, 3},
        {0x08000000, 4, false, 8},  {0x08000000, 4, true, 6},  {0x0A000000, 4, true, 10}, {0x0C000000, 2, true, 9},
        {0x0D000000, 4, false, 14}, {0x10000000, 2, false, 1}, {0xFFFFFFFF, 4, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " size " << int(c.size) << " seq " << c.sequential);
        EXPECT_EQ(gba::access_cycles(&t, c.address, c.size, c.sequential), c.cycles);
    }
}

// The two flags are 16-bit width, then sequential. The save region gives its plain table entry of
// 9 here, while access_cycles charges it as one narrow access.
TEST(WaitStatesTest, RawWaitStatesHaveNoSaveSpecialCase) {
    const RuntimeWaits t = defaults();
    EXPECT_EQ(gba::wait_states(&t, 0x08000000, true, true), 2u);
    EXPECT_EQ(gba::wait_states(&t, 0x08000000, false, true), 5u);
    EXPECT_EQ(gba::wait_states(&t, 0x08000000, true, false), 4u);
    EXPECT_EQ(gba::wait_states(&t, 0x08000000, false, false), 7u);
    EXPECT_EQ(gba::wait_states(&t, 0x0E000000, false, false), 9u);
    EXPECT_EQ(gba::wait_states(&t, 0x10000000, true, true), 0u);
    EXPECT_EQ(gba::wait_states(&t, 0x10000000, false, false), 0u);
}

// The common setup for prefetching: window 0 waits 3 and then 1, and prefetch is on.
RuntimeWaits fast_cart() {
    RuntimeWaits t = defaults();
    gba::apply_waitcnt(&t, 0x4317);
    return t;
}

TEST(WaitStatesTest, PrefetchFillsWhileDataAccessRuns) {
    RuntimeWaits t = fast_cart();
    // The answer is a correction that may be negative, kept in unsigned arithmetic: max(1, 2) - 2
    // + 1 - 3 = -2 is 0xFFFFFFFE. Adding it to a cycle count wraps to the right sum.
    EXPECT_EQ(gba::prefetch_cycles(&t, 1, 0x08000100, true), 0xFFFFFFFEu);
    EXPECT_EQ(t.prefetch_head, 0x08000104u);
    // The head now lies behind the fetch position 0x08000106.
    EXPECT_EQ(gba::prefetch_cycles(&t, 6, 0x08000102, true), 0xFFFFFFFEu);
    EXPECT_EQ(t.prefetch_head, 0x0800010Eu);
}

TEST(WaitStatesTest, PrefetchWithSevenBufferedHalfwordsTakesOne) {
    RuntimeWaits t = fast_cart();
    // Thumb fetches at pc + 4, and seven halfwords of 2 bytes lie beyond that, which leaves room
    // for one more.
    t.prefetch_head = 0x08000100 + 4 + 14;
    // Buffer full: n = 1, answer max(c, 2) - 2 + 1 - 3.
    EXPECT_EQ(gba::prefetch_cycles(&t, 20, 0x08000100, true), 16u);
    EXPECT_EQ(t.prefetch_head, 0x08000100u + 4 + 14);
}

TEST(WaitStatesTest, PrefetchArmFetchesEightAhead) {
    RuntimeWaits t = fast_cart();
    // Long access: all 8 halfwords fill (t(8) = 9), the excess is charged.
    EXPECT_EQ(gba::prefetch_cycles(&t, 12, 0x08000200, false), 12u - 9 + 1 - 3);
    // ARM fetches at pc + 8. The head is the address of the last halfword filled, so eight of them
    // end at +14, not +16.
    EXPECT_EQ(t.prefetch_head, 0x08000208u + 14);
}

TEST(WaitStatesTest, PrefetchOffOrOutsideCartridgeChangesNothing) {
    RuntimeWaits off = defaults();
    EXPECT_EQ(gba::prefetch_cycles(&off, 7, 0x08000100, true), 7u);
    EXPECT_EQ(off.prefetch_head, 0u);
    RuntimeWaits on = fast_cart();
    // The address of the code decides, not that of the fetch: at 0x07FFFFFE the Thumb fetch
    // position would already be in the cartridge, yet the cycles stay unchanged. The save region
    // is outside as well, while 0x0D000000 is still inside.
    for (std::uint32_t pc : {0x03000100u, 0x00000100u, 0x0E000000u, 0x07FFFFFEu}) {
        EXPECT_EQ(gba::prefetch_cycles(&on, 7, pc, true), 7u);
        EXPECT_EQ(on.prefetch_head, 0u);
    }
    EXPECT_NE(gba::prefetch_cycles(&on, 7, 0x0D000000, true), 7u);
}

}  // namespace
