// An "IO_0" payload written by a machine with timers counting, DMA channels
// part way through their work and a serial transfer running, held to the
// bytes an earlier build wrote: saved states keep loading and stay the same.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "gba/io/io_block.h"
#include "io_test_support.h"

namespace {

#include "io0_golden_payload.inc"

// Drives the block through its registers only, so that the same steps give
// the same state whatever the block keeps inside.
void run_busy_machine(gba::IoBlock& io, iotest::ArrayBus& bus) {
    io.dma_bus = &bus;
    for (std::uint32_t a = 0; a < 0x100; a += 4) bus.put32(0x02000000 + a, 0x11223344u * (a + 1));
    io.write16(0x000, 0x1F40);      // DISPCNT
    io.write32(0x028, 0x00012345);  // BG2X
    io.write16(0x200, 0x3FFF);      // IE
    io.write16(0x208, 0x0001);      // IME
    io.write16(0x204, 0x4317);      // WAITCNT

    // Timer 0 every 0x80 cycles with its interrupt, timer 1 counting its
    // overflows, timers 2 and 3 on the slow prescalers. The prescalers tick on
    // the free-running clock and a start costs two cycles (the write acts one
    // cycle after it, the start-up takes one more), so the timers start at
    // clock 1022 and run two cycles more: the counts and accumulators are
    // those the earlier bytes hold.
    io.advance_timers(1022);
    io.write16(0x100, 0xFF80);
    io.write16(0x102, 0x00C0);
    io.write16(0x104, 0xFFF0);
    io.write16(0x106, 0x0084);
    io.write16(0x108, 0x1234);
    io.write16(0x10A, 0x0081);
    io.write16(0x10C, 0xF000);
    io.write16(0x10E, 0x00C3);
    io.advance_timers(12346);
    io.advance_timers(778);

    // Channel 3 copies at once; channel 0 repeats on HBlank; channel 1 feeds
    // FIFO A on the sound timing.
    io.write32(0x0D4, 0x02000000);
    io.write32(0x0D8, 0x03000100);
    io.write16(0x0DC, 0x0010);
    io.write16(0x0DE, 0x8400);
    io.dma().advance(gba::DmaController::kImmediateStartDelay);  // the copy starts after its start-up
    io.write32(0x0B0, 0x02000040);
    io.write32(0x0B4, 0x03000200);
    io.write16(0x0B8, 0x0004);
    io.write16(0x0BA, 0xA260);
    io.run_timed_dma(2);
    io.run_timed_dma(2);
    io.write32(0x0BC, 0x02000080);
    io.write32(0x0C0, 0x040000A0);
    io.write16(0x0C4, 0x0004);
    io.write16(0x0C6, 0xB640);
    io.run_sound_dma(1);
    io.run_sound_dma(1);

    io.write16(0x128, 0x4083);  // an internally clocked transfer starts
    io.advance_serial(10);
    (void)io.read16(0x500);  // out of the window: counted
    io.write8(0x301, 0x00);  // HALT
}

SnapshotBytes golden_bytes() {
    SnapshotBytes out;
    const std::string hex = kIo0GoldenPayloadHex;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string hex_of(const SnapshotBytes& bytes) {
    std::string s;
    char b[3];
    for (std::uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02x", v);
        s += b;
    }
    return s;
}

TEST(IoSnapshotGoldenTest, BusyMachineWritesTheEarlierBytes) {
    gba::IoBlock io;
    iotest::ArrayBus bus;
    run_busy_machine(io, bus);
    SnapshotBytes p;
    io.write_snapshot(p);
    const SnapshotBytes golden = golden_bytes();
    ASSERT_EQ(golden.size(), gba::IoBlock::kSnapshotSize);
    EXPECT_EQ(hex_of(p), hex_of(golden));
}

TEST(IoSnapshotGoldenTest, EarlierBytesLoadAndWriteBackUnchanged) {
    const SnapshotBytes golden = golden_bytes();
    gba::IoBlock source;
    iotest::ArrayBus bus;
    run_busy_machine(source, bus);

    gba::IoBlock io;
    SnapshotReader r = SnapshotReader::over(golden.data(), golden.size());
    ASSERT_TRUE(io.read_snapshot(r));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
    SnapshotBytes again;
    io.write_snapshot(again);
    EXPECT_EQ(hex_of(again), hex_of(golden));
    EXPECT_EQ(io.state_hash(), source.state_hash());
    EXPECT_EQ(io.cycles_to_timer_overflow(), source.cycles_to_timer_overflow());
    EXPECT_EQ(io.read16(0x108), source.read16(0x108));
    EXPECT_EQ(io.cycles_to_serial_event(), 0xFFFFFFFFu);  // a loaded state has no transfer running
    EXPECT_NE(source.cycles_to_serial_event(), 0xFFFFFFFFu);
}

}  // namespace
