// Guest loads and stores through the memory helpers: work RAM straight from
// the host arrays, everything else through the bus, I/O kept in step with
// the lazily stepped hardware, and the cycle costs of the wait tables.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "runtime_machine_fixture.h"

namespace runtime_test {
namespace {

using MemoryHelpersTest = RuntimeMachineTest;

// One access and its expected price. `waitcnt` is stored in WAITCNT first, `size` is in bytes, and
// `sequential` picks the S cost instead of the N cost.
struct CostCase {
    std::uint16_t waitcnt;
    std::uint32_t address;
    std::uint8_t size;
    bool sequential;
    std::uint32_t cycles;
};

// Console access times: 1 + wait states. EWRAM 2 waits per halfword; palette
// and VRAM 16-bit buses; cartridge WS0 4/2, WS1 4/4, WS2 4/8 at power-on;
// with WAITCNT 0x4317 WS0 3/1, WS2 8/8 and SRAM 8.
const CostCase kCostCases[] = {
    {0x0000, 0x00000100, 4, false, 1},  {0x0000, 0x02000000, 2, false, 3}, {0x0000, 0x02000000, 4, false, 6},
    {0x0000, 0x02000000, 4, true, 6},   {0x0000, 0x03000000, 4, false, 1}, {0x0000, 0x04000000, 4, false, 1},
    {0x0000, 0x05000000, 2, false, 1},  {0x0000, 0x05000000, 4, false, 2}, {0x0000, 0x06000000, 4, false, 2},
    {0x0000, 0x07000000, 4, false, 1},  {0x0000, 0x08000000, 2, false, 5}, {0x0000, 0x08000000, 2, true, 3},
    {0x0000, 0x08000000, 4, false, 8},  {0x0000, 0x08000000, 4, true, 6},  {0x0000, 0x0A000000, 2, true, 5},
    {0x0000, 0x0A000000, 4, false, 10}, {0x0000, 0x0C000000, 2, true, 9},  {0x0000, 0x0C000000, 4, false, 14},
    {0x0000, 0x0E000000, 1, false, 5},  {0x4317, 0x08000000, 2, false, 4}, {0x4317, 0x08000000, 2, true, 2},
    {0x4317, 0x08000000, 4, false, 6},  {0x4317, 0x09000000, 4, true, 4},  {0x4317, 0x0C000000, 2, false, 9},
    {0x4317, 0x0E000000, 1, false, 9},  {0x4317, 0x10000000, 4, false, 1},
};

// A word on a 16-bit bus is priced as two halfwords, and on the cartridge the second one is
// sequential. With WAITCNT 0 a word at 0x08000000 takes 5 + 3 = 8 cycles as N and 3 + 3 = 6 as S;
// at 0x0C000000 the N word takes 5 + 9 = 14.
TEST_F(MemoryHelpersTest, AccessCostsFollowTheWaitTables) {
    for (const CostCase& c : kCostCases) {
        // Each row stores its own WAITCNT, so no row depends on the setting left by the one
        // before.
        set_io16(0x204, c.waitcnt);
        EXPECT_EQ(runtime_mem_cycles(c.address, c.size, c.sequential), c.cycles)
            << std::hex << "waitcnt " << c.waitcnt << " address " << c.address << " size " << int(c.size)
            << (c.sequential ? " S" : " N");
    }
}

// With a bus and WAITCNT 0 this same access costs 8 cycles; with none attached there are no wait
// tables to consult and the flat cost of 1 comes back.
TEST_F(MemoryHelpersTest, CostIsOneWithoutABus) {
    runtime_attach_bus(nullptr);
    EXPECT_EQ(runtime_mem_cycles(0x08000000, 4, false), 1u);
}

// `base` is added to what the multiplier itself costs. A nonzero `signed_rule` lets upper bytes of
// all ones be skipped as well as upper bytes of zeros.
struct MulCase {
    std::uint32_t multiplier, signed_rule, base, cycles;
};

// The multiplier adds 1 to 4 cycles, by the low bytes left once the uniform upper ones are
// dropped. 0xFFFFFF80 with base 1 gives 1 + 1 = 2 under the signed rule, as its upper three bytes
// are all ones, but 4 + 1 = 5 under the unsigned one. 0xFF800000 signed keeps three bytes, so base
// 2 gives 5.
TEST_F(MemoryHelpersTest, MultiplierCyclesCountTheSignificantBytes) {
    const MulCase cases[] = {{0xFFFFFF80, 1, 1, 2}, {0xFFFFFF80, 0, 1, 5}, {0x000000FF, 0, 0, 1}, {0x00000100, 0, 0, 2},
                             {0x0000FFFF, 1, 0, 2}, {0x00010000, 1, 0, 3}, {0xFFFF8000, 1, 0, 2}, {0x00FFFFFF, 0, 0, 3},
                             {0x01000000, 0, 0, 4}, {0x80000000, 1, 1, 5}, {0xFF800000, 1, 2, 5}};
    for (const MulCase& c : cases)
        EXPECT_EQ(runtime_mul_cycles(c.multiplier, c.signed_rule, c.base), c.cycles)
            << std::hex << c.multiplier << " signed " << c.signed_rule;
}

// An access that starts on the last bytes of a work RAM must wrap to offset 0, as the memory
// repeats; taken straight from the host array it would run past the end. The marker bytes sit on
// both sides of the seam so that each result shows where its bytes came from.
TEST_F(MemoryHelpersTest, WorkRamEdgesStayInsideTheirArrays) {
    for (std::uint32_t i = 0; i < 4; ++i) bus->ewram[0x3FFFC + i] = static_cast<std::uint8_t>(0xA0 + i);
    bus->ewram[0] = 0x11;
    bus->iwram[0x7FFF] = 0x77;
    bus->iwram[0] = 0x22;
    EXPECT_EQ(bus_read_u32(0x0203FFFC), 0xA3A2A1A0u);
    EXPECT_EQ(bus_read_u32(0x0203FFFD), 0x11A3A2A1u);  // through the bus, which wraps
    // The low byte is the last one of IWRAM, 0x77, and the high byte is the one at offset 0, 0x22.
    EXPECT_EQ(bus_read_u16(0x03007FFF), 0x2277u);
    EXPECT_EQ(bus_read_u8(0x03007FFF), 0x77u);
    EXPECT_EQ(bus_read_u32(0x02040000), bus_read_u32(0x02000000));  // mirror
    // A straddling store splits the same way: 0xAA stays at the end and 0xBB goes to the start.
    bus_write_u16(0x03007FFF, 0xBBAA);
    EXPECT_EQ(bus->iwram[0x7FFF], 0xAA);
    EXPECT_EQ(bus->iwram[0], 0xBB);
    // IWRAM repeats every 32 KiB, so this address is offset 0x7FFC. The aligned word just fits,
    // low byte first: 0x04 at 0x7FFC up to 0x01 at 0x7FFF.
    bus_write_u32(0x03FFFFFC, 0x01020304);
    EXPECT_EQ(bus->iwram[0x7FFC], 0x04);
    EXPECT_EQ(bus->iwram[0x7FFF], 0x01);
}

// Halfword and word stores to VRAM land as the bus's own stores do: in the
// 96 KiB, in the upper mirror by display mode, and bytes by their rule.
TEST_F(MemoryHelpersTest, VramStoresLandAsTheBusStoresThem) {
    // `width` is in bytes and `dispcnt` carries the display mode in its low bits, which decides
    // how the upper mirror and byte stores behave.
    struct Case {
        std::uint32_t address;
        std::uint8_t width;
        std::uint16_t dispcnt;
    };
    const Case cases[] = {
        {0x06000000, 2, 0}, {0x06000002, 4, 0}, {0x06017FFE, 2, 0}, {0x06017FFC, 4, 0}, {0x06017FFE, 4, 0},
        {0x06018000, 2, 0}, {0x0601FFFC, 4, 0}, {0x06018000, 2, 3}, {0x0601C000, 4, 3}, {0x06FE0010, 4, 0},
        {0x06010001, 1, 0}, {0x06014001, 1, 3}, {0x06004001, 1, 4},
    };
    // A second bus takes the same stores directly, without the helpers, and serves as the expected
    // result. It lives on the heap because a bus holds its memories as arrays.
    const auto reference_bus = std::make_unique<gba::GbaBus>();
    gba::GbaBus& reference = *reference_bus;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.address << " width " << int{c.width} << " dispcnt "
                                        << c.dispcnt);
        std::memset(bus->vram, 0, sizeof bus->vram);
        std::memset(reference.vram, 0, sizeof reference.vram);
        set_io16(0x000, c.dispcnt);
        // Both buses need the same display mode. The low byte is enough here, since the listed
        // values are all below 0x100.
        reference.io.regs[0] = static_cast<std::uint8_t>(c.dispcnt);
        const std::uint32_t value = 0xA1B2C3D4u;
        // Read after DISPCNT is set, so that the difference covers the single VRAM store below and
        // not the register write.
        const std::uint64_t before = g_runtime_io_sync_count;
        if (c.width == 4) {
            bus_write_u32(c.address, value);
            reference.write32(c.address, value);
        } else if (c.width == 2) {
            bus_write_u16(c.address, value & 0xFFFFu);
            reference.write16(c.address, value & 0xFFFFu);
        } else {
            bus_write_u8(c.address, value & 0xFFu);
            reference.write8(c.address, value & 0xFFu);
        }
        EXPECT_EQ(g_runtime_io_sync_count - before, 1u);
        // Comparing the whole array also catches a store that landed at the right place and at a
        // wrong one too.
        EXPECT_EQ(std::memcmp(bus->vram, reference.vram, sizeof bus->vram), 0);
    }
}

// `counted` is how far g_runtime_io_sync_count must move for this one access: 1 when it has to be
// noticed, 0 when repeating it changes nothing.
struct SyncCase {
    const char* what;
    bool write;
    std::uint32_t address;
    std::uint8_t width;
    std::uint64_t counted;
};

// Reads with side effects and every write count for the idle-loop elision.
TEST_F(MemoryHelpersTest, SideEffectingAccessesAreCounted) {
    // Plain memory reads from EWRAM, IWRAM, BIOS and ROM stay uncounted. The GPIO rows lie inside
    // the ROM area and still count, also through the 0x0A000000 mirror, so the ROM case cannot be
    // decided by region alone. Writes count even where nothing can be stored, as in the BIOS.
    const SyncCase cases[] = {
        {"EWRAM read", false, 0x02000000, 4, 0}, {"IWRAM read", false, 0x03000000, 1, 0},
        {"BIOS read", false, 0x00000100, 4, 0},  {"ROM read", false, 0x08000100, 2, 0},
        {"GPIO read", false, 0x080000C4, 2, 1},  {"GPIO read mirror", false, 0x0A0000CB, 1, 1},
        {"I/O read", false, 0x04000130, 2, 1},   {"palette read", false, 0x05000000, 2, 1},
        {"save read", false, 0x0E000000, 1, 1},  {"unmapped read", false, 0x01000000, 4, 1},
        {"EWRAM write", true, 0x02000000, 4, 1}, {"ROM write", true, 0x08000000, 2, 1},
        {"BIOS write", true, 0x00000000, 4, 1},  {"I/O write", true, 0x04000010, 2, 1},
        {"VRAM write", true, 0x06000000, 2, 1},
    };
    for (const SyncCase& c : cases) {
        // The counter keeps running from row to row, so each row is judged by its own difference.
        const std::uint64_t before = g_runtime_io_sync_count;
        if (c.write) {
            if (c.width == 4) bus_write_u32(c.address, 0);
            else if (c.width == 2) bus_write_u16(c.address, 0);
            else bus_write_u8(c.address, 0);
        } else {
            if (c.width == 4) bus_read_u32(c.address);
            else if (c.width == 2) bus_read_u16(c.address);
            else bus_read_u8(c.address);
        }
        EXPECT_EQ(g_runtime_io_sync_count - before, c.counted) << c.what;
    }
}

// A read hands the CPU's pc and Thumb bit to the bus first, because BIOS protection and open-bus
// values depend on where the guest is executing. A pc of 0x120 lies in the BIOS and makes it
// readable; 0x08000120 does not. The first read shows that the work RAM path publishes this too.
TEST_F(MemoryHelpersTest, ReadsPublishTheFetchState) {
    g_cpu.R[15] = 0x00000120;
    g_cpu.cpsr |= CPSR_T_BIT;
    bus_read_u32(0x02000000);
    EXPECT_EQ(bus->fetch_pc, 0x120u);
    EXPECT_EQ(bus->bios_readable, 1);
    EXPECT_EQ(bus->fetch_thumb, 1);
    // Both inputs change before the second read, so values left over from the first one would fail
    // the checks.
    g_cpu.R[15] = 0x08000120;
    g_cpu.cpsr &= ~CPSR_T_BIT;
    bus_read_u16(0x08000000);
    EXPECT_EQ(bus->fetch_pc, 0x08000120u);
    EXPECT_EQ(bus->bios_readable, 0);
    EXPECT_EQ(bus->fetch_thumb, 0);
}

// Records what it is shown and refuses every write: a true return from before_write keeps the
// store from reaching memory.
class VetoObserver : public gba::BusWriteObserver {
public:
    bool before_write(std::uint8_t region, std::uint32_t, std::uint32_t address, std::uint8_t size, std::uint32_t,
                      std::uint32_t new_value) override {
        seen.push_back({region, address, size, new_value});
        return true;
    }
    struct Seen {
        std::uint8_t region;
        std::uint32_t address;
        std::uint8_t size;
        std::uint32_t value;
    };
    std::vector<Seen> seen;
};

TEST_F(MemoryHelpersTest, WriteObserverSeesAndCanVetoWorkRamWrites) {
    VetoObserver observer;
    bus->write_observer = &observer;
    const std::uint64_t before = g_runtime_io_sync_count;
    bus_write_u32(0x02000010, 0x12345678);
    bus_write_u8(0x03000004, 0x99);
    // The observer is a local, so it is detached before the ASSERT below, which may leave the
    // function early and would leave the bus with a dangling pointer.
    bus->write_observer = nullptr;
    ASSERT_EQ(observer.seen.size(), 2u);
    EXPECT_EQ(observer.seen[0].region, gba::BusWriteObserver::kEwram);
    EXPECT_EQ(observer.seen[0].value, 0x12345678u);
    EXPECT_EQ(observer.seen[1].region, gba::BusWriteObserver::kIwram);
    EXPECT_EQ(bus_read_u32(0x02000010), 0u);
    EXPECT_EQ(bus_read_u8(0x03000004), 0u);
    // A refused write still counts. The two work RAM reads just above add nothing, so the
    // difference stays 2.
    EXPECT_EQ(g_runtime_io_sync_count - before, 2u);
}

// A return of 1 means that `*out` replaces the value read; 0 lets the real value through.
int replace_with_5a(std::uint32_t, std::uint32_t address, std::uint32_t, std::uint32_t, std::uint32_t* out) {
    if (address != 0x03000000 && address != 0x04000130) return 0;
    *out = 0x5A;
    return 1;
}

// The hook is consulted for work RAM and I/O reads alike, and it sees the address, so a
// neighbouring word at 0x03000004 keeps its own value.
TEST_F(MemoryHelpersTest, WatchHookReplacesTheValueRead) {
    bus_write_u32(0x03000000, 0x11111111);
    bus_write_u32(0x03000004, 0x22222222);
    g_runtime_read_watch_hook = replace_with_5a;
    EXPECT_EQ(bus_read_u32(0x03000000), 0x5Au);
    EXPECT_EQ(bus_read_u32(0x03000004), 0x22222222u);
    EXPECT_EQ(bus_read_u16(0x04000130), 0x5Au);
    runtime_attach_bus(nullptr);
    EXPECT_EQ(bus_read_u32(0x03000000), 0x5Au);  // the hook runs without a bus too
    EXPECT_EQ(bus_read_u32(0x03000004), 0u);
}

// Each entry holds the five arguments of one event in order: kind, pc, address, value, aux. The
// callback is a free function, so its results go to a global that the test clears first.
std::vector<std::vector<std::uint32_t>> g_traced;
void record_trace(std::uint32_t kind, std::uint32_t pc, std::uint32_t address, std::uint32_t value, std::uint32_t aux) {
    g_traced.push_back({kind, pc, address, value, aux});
}

// Four reads leave two events. 0x08000000 and 0x0DFFFFFE, the last cartridge halfword, go
// untraced, while 0x0E000000 and 0x10000000 are reported with the pc of the reader and, in aux,
// the width in bytes.
TEST_F(MemoryHelpersTest, ReadsAboveTheCartridgeAreTraced) {
    g_traced.clear();
    g_runtime_core_links.trace_event = record_trace;
    g_cpu.R[15] = 0x08000200;
    bus_read_u8(0x0E000000);
    bus_read_u32(0x08000000);
    bus_read_u16(0x0DFFFFFE);
    bus_read_u32(0x10000000);
    ASSERT_EQ(g_traced.size(), 2u);
    EXPECT_EQ(g_traced[0][0], 8u);
    EXPECT_EQ(g_traced[0][1], 0x08000200u);
    EXPECT_EQ(g_traced[0][2], 0x0E000000u);
    EXPECT_LE(g_traced[0][3], 0xFFu);
    EXPECT_EQ(g_traced[0][4], 1u);
    EXPECT_EQ(g_traced[1][2], 0x10000000u);
    EXPECT_EQ(g_traced[1][4], 4u);
}

// A write-only register reads as the open bus (the prefetched opcode word);
// a halfword or byte load keeps only its own lanes of it.
TEST_F(MemoryHelpersTest, NarrowOpenBusReadsKeepTheirOwnLanes) {
    std::vector<std::uint8_t> rom(0x400);
    for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(0xC0 + i);
    // The bus and its mapper each keep a pointer to the image, so both are set here and both are
    // cleared at the end, before the vector goes away.
    bus->rom = rom.data();
    bus->rom_size = rom.size();
    bus->mapper.reset(rom.data(), rom.size());
    g_cpu.R[15] = 0x08000010;  // the open bus is the opcode fetched at pc + 8
    g_cpu.cpsr &= ~CPSR_T_BIT;
    const std::uint32_t word = bus_read_u32(0x04000010);  // BG0HOFS: write-only
    // The upper half has to be nonzero, otherwise the narrow reads below would match without
    // dropping any lanes. By the pc + 8 rule the word comes from ROM offset 0x18: 0xDBDAD9D8,
    // whose low halfword is 0xD9D8.
    ASSERT_GT(word, 0xFFFFu);
    EXPECT_EQ(bus_read_u16(0x04000010), word & 0xFFFFu);
    EXPECT_EQ(bus_read_u8(0x04000010), word & 0xFFu);
    EXPECT_LE(bus_read_u16(0x0400004E), 0xFFFFu);
    bus->rom = nullptr;
    bus->rom_size = 0;
    bus->mapper.reset(nullptr, 0);
}

TEST_F(MemoryHelpersTest, WithoutABusReadsAreZeroAndWritesAreDroppedButCounted) {
    runtime_attach_bus(nullptr);
    const std::uint64_t before = g_runtime_io_sync_count;
    EXPECT_EQ(bus_read_u32(0x02000000), 0u);
    EXPECT_EQ(bus_read_u16(0x04000130), 0u);
    bus_write_u32(0x02000000, 5);
    bus_write_u16(0x04000200, 5);
    EXPECT_EQ(g_runtime_io_sync_count - before, 3u);  // the I/O read and both writes
    // Detaching does not destroy the fixture's bus, so its EWRAM can still be inspected for a
    // stray store.
    EXPECT_EQ(bus->ewram[0], 0);
}

// Starting a timer can bring the next event closer, so an I/O write has to run the waiting cycles
// and compute the countdown anew; with the old countdown the overflow would be handled late.
TEST_F(MemoryHelpersTest, IoWriteResyncsTheCountdownAtOnce) {
    runtime_tick(1);
    runtime_tick(50);
    // The next event must be far off at first, so that the small countdown below can only come
    // from the timer.
    ASSERT_GT(g_runtime_event_countdown, 100);
    set_io16(0x100, 0xFFF0);
    set_io16(0x102, 0x0080);  // timer 0 starts: 16 ticks, the first 3 cycles after the start
    EXPECT_EQ(g_runtime_pending_cycles, 0u);
    EXPECT_EQ(g_runtime_event_countdown, static_cast<std::int64_t>(bus->io.cycles_to_timer_overflow()));
    // 0x10000 - 0xFFF0 = 16 ticks: the first after 3 cycles and 15 more make 18 at most.
    EXPECT_LE(g_runtime_event_countdown, 18);
    runtime_flush_pending_cycles();
    // A dot lasts four cycles, so within the first scanline the PPU position equals the clock
    // exactly once nothing is pending.
    EXPECT_EQ(ppu->dot * 4 + ppu->dot_cycles, g_runtime_clock);
}

TEST_F(MemoryHelpersTest, ShadowTickLeavesTheIoAndPrefetchStateAlone) {
    set_io16(0x204, 0x4317);  // prefetch on
    runtime_tick(1);
    runtime_tick(40);
    // While this flag is set an I/O read leaves the 40 waiting cycles alone instead of running
    // them.
    g_runtime_shadow_tick = 1;
    bus_read_u16(0x04000006);
    EXPECT_EQ(g_runtime_pending_cycles, 40u);
    const std::uint32_t head = g_runtime_waits.prefetch_head;
    // The shadow call comes first because the real one moves the prefetch head. Both start from
    // the same state and so must return the same adjustment.
    const std::int32_t shadow = runtime_prefetch_adjust(12, 0x08000100, true);
    EXPECT_EQ(g_runtime_waits.prefetch_head, head);
    g_runtime_shadow_tick = 0;
    EXPECT_EQ(runtime_prefetch_adjust(12, 0x08000100, true), shadow);
    EXPECT_NE(g_runtime_waits.prefetch_head, head);
    EXPECT_EQ(runtime_prefetch_adjust(12, 0x03000100, false), 0);
    // This differs from 0x4317 by the prefetch bit alone, so the wait states stay as they were.
    set_io16(0x204, 0x0317);  // prefetch off
    EXPECT_EQ(runtime_prefetch_adjust(12, 0x08000100, true), 0);
}

// The view hands out a host pointer for a guest range, here into EWRAM, and gives null once no bus
// is attached; callers have to check for that.
TEST_F(MemoryHelpersTest, GuestMemoryViewServesTheAttachedBus) {
    bus->ewram[0x10] = 0x42;
    const std::uint8_t* p = g_runtime_guest_memory_view(0x02000010, 4);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 0x42);
    runtime_attach_bus(nullptr);
    EXPECT_EQ(g_runtime_guest_memory_view(0x02000010, 4), nullptr);
}

}  // namespace
}  // namespace runtime_test
