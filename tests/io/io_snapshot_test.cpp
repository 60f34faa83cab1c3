// The "IO_0" payload: byte-exact round trip, the short-payload rule and the
// refusal of states that no run can reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gba/io/io_block.h"
#include "io_test_support.h"

namespace {

// Sets the image and counters directly, without the register write rules, and gives the elements
// of each array different values, so that two swapped fields or channels show up in a comparison.
// The image bytes wrap at 256: byte 37 holds 262 - 256 = 6. The prescalers run from 1000 to 1003
// because a load refuses 1024.
void fill_distinct(gba::IoBlock& io) {
    for (std::size_t i = 0; i < 1024; ++i) io.regs[i] = static_cast<std::uint8_t>(i * 7 + 3);
    io.halt_requested = 1;
    io.io_unhandled = 0x0102030405060708ull;
    gba::TimerState timers;
    gba::DmaState dma;
    for (int i = 0; i < 4; ++i) {
        dma.dma_runs[i] = 0x1000 + i;
        // Needs more than 32 bits, so a counter cut to four bytes on its way through the payload
        // would not compare equal.
        dma.dma_units[i] = 0x2000'0000'0000ull + i;
        timers.timer_reload[i] = static_cast<std::uint16_t>(0xA000 + i);
        timers.timer_counter[i] = static_cast<std::uint16_t>(0xB000 + i);
        timers.timer_control[i] = static_cast<std::uint16_t>(0x00C0 + i);
        timers.timer_prescale[i] = 1000u + static_cast<std::uint32_t>(i);
        dma.dma_source[i] = 0x08000000u + 0x100u * i;
        dma.dma_dest[i] = 0x02000000u + 0x10u * i;
    }
    io.timers().restore(timers);
    io.dma().restore(dma);
}

SnapshotBytes payload_of(const gba::IoBlock& io) {
    SnapshotBytes out;
    io.write_snapshot(out);
    return out;
}

TEST(IoSnapshotTest, LayoutIsTheFieldsInOrder) {
    gba::IoBlock io;
    fill_distinct(io);
    const SnapshotBytes p = payload_of(io);
    // 1024 image + 1 halt + 8 unhandled + 64 DMA counters + 24 timer halfwords + 16 prescalers +
    // 32 DMA addresses = 1169.
    ASSERT_EQ(p.size(), 1169u);
    std::vector<std::uint8_t> expected(io.regs, io.regs + 1024);
    expected.push_back(1);
    iotest::put_le(expected, io.io_unhandled, 8);
    // Arrays go out field by field, not channel by channel: all four run counts come before the
    // first unit count.
    for (auto v : io.dma().state().dma_runs) iotest::put_le(expected, v, 8);
    for (auto v : io.dma().state().dma_units) iotest::put_le(expected, v, 8);
    for (auto v : io.timers().state().timer_reload) iotest::put_le(expected, v, 2);
    for (auto v : io.timers().state().timer_counter) iotest::put_le(expected, v, 2);
    for (auto v : io.timers().state().timer_control) iotest::put_le(expected, v, 2);
    for (auto v : io.timers().state().timer_prescale) iotest::put_le(expected, v, 4);
    for (auto v : io.dma().state().dma_source) iotest::put_le(expected, v, 4);
    for (auto v : io.dma().state().dma_dest) iotest::put_le(expected, v, 4);
    EXPECT_EQ(p, expected);
}

TEST(IoSnapshotTest, RoundTripsByteForByte) {
    gba::IoBlock io;
    fill_distinct(io);
    const SnapshotBytes p = payload_of(io);
    gba::IoBlock restored;
    // The check gets a reader of its own; the load below starts again from the first byte.
    EXPECT_TRUE(gba::IoBlock::check_snapshot(SnapshotReader::over(p.data(), p.size())));
    SnapshotReader r = SnapshotReader::over(p.data(), p.size());
    ASSERT_TRUE(restored.read_snapshot(r));
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.remaining(), 0u);
    EXPECT_EQ(payload_of(restored), p);
    EXPECT_EQ(restored.state_hash(), io.state_hash());
}

TEST(IoSnapshotTest, KeySourcesAndSerialStateAreNotRestored) {
    gba::IoBlock io;
    io.write16(0x128, 0x0081);
    io.set_keys(0x155);
    const SnapshotBytes p = payload_of(io);
    gba::IoBlock other;
    other.set_keys(0x0AA);
    other.write16(0x128, 0x0001);
    // Bit 7 rises from 0 to 1 here, which starts a transfer for the load to drop. The payload's
    // source had the same start value written, yet the loaded block must be idle.
    other.write16(0x128, 0x0081);
    SnapshotReader r = SnapshotReader::over(p.data(), p.size());
    ASSERT_TRUE(other.read_snapshot(r));
    // 0x0AA shares no set bit with the payload's 0x155, so a mix of the two would also fail.
    EXPECT_EQ(other.keys, 0x0AA);
    EXPECT_FALSE(other.serial().busy());
    EXPECT_EQ(other.cycles_to_serial_event(), 0xFFFFFFFFu);
}

TEST(IoSnapshotTest, HaltByteIsNormalised) {
    gba::IoBlock io;
    SnapshotBytes p = payload_of(io);
    // The halt byte follows the 1024-byte image directly; any nonzero value must load as 1.
    p[1024] = 0x7F;
    SnapshotReader r = SnapshotReader::over(p.data(), p.size());
    ASSERT_TRUE(io.read_snapshot(r));
    EXPECT_EQ(io.halt_requested, 1);
}

TEST(IoSnapshotTest, PayloadOfOneThousandBytesZeroFillsTheImage) {
    gba::IoBlock io;
    fill_distinct(io);
    // Too short for the image, which therefore takes none of it: the fields behind it read on from
    // p[0]. That gives p[0] to the halt flag, p[1] to p[8] to io_unhandled and p[9] to p[16] to
    // dma_runs[0].
    std::vector<std::uint8_t> p(1000, 0x00);
    p[0] = 1;
    for (int i = 1; i <= 16; ++i) p[i] = 0xEE;
    SnapshotReader r = SnapshotReader::over(p.data(), p.size());
    ASSERT_TRUE(io.read_snapshot(r));
    // A short payload still loads and returns true; only the reader's flag tells that bytes ran
    // out.
    EXPECT_FALSE(r.ok);
    for (std::uint8_t b : io.regs) ASSERT_EQ(b, 0);
    EXPECT_EQ(io.halt_requested, 1);  // read from the first byte left in place
    // io_unhandled takes the next 8 bytes (0xEE...), the DMA runs take the rest.
    EXPECT_EQ(io.io_unhandled, 0xEEEEEEEEEEEEEEEEull);
    EXPECT_EQ(io.dma().state().dma_runs[0], 0xEEEEEEEEEEEEEEEEull);
}

TEST(IoSnapshotTest, TruncatedTailKeepsLowBytesAndZerosTheRest) {
    gba::IoBlock io;
    fill_distinct(io);
    const SnapshotBytes full = payload_of(io);
    // Cut inside dma_dest[1]: two of its bytes remain.
    const std::size_t cut = 1169 - 16 + 4 + 2;
    // The destinations start at 1169 - 16 = 1153, so the cut at 1159 leaves element 0 whole and
    // half of element 1.
    gba::IoBlock restored;
    SnapshotReader r = SnapshotReader::over(full.data(), cut);
    ASSERT_TRUE(restored.read_snapshot(r));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(restored.dma().state().dma_dest[0], io.dma().state().dma_dest[0]);
    // Little-endian order keeps the low half: 0x02000010 loads as 0x0010. The image, by contrast,
    // is taken whole or not at all.
    EXPECT_EQ(restored.dma().state().dma_dest[1], io.dma().state().dma_dest[1] & 0xFFFF);
    EXPECT_EQ(restored.dma().state().dma_dest[2], 0u);
    EXPECT_EQ(restored.dma().state().dma_dest[3], 0u);
    EXPECT_EQ(restored.dma().state().dma_source[3], io.dma().state().dma_source[3]);
}

TEST(IoSnapshotTest, EmptyPayloadClearsEverything) {
    gba::IoBlock io;
    fill_distinct(io);
    SnapshotReader r = SnapshotReader::over(nullptr, 0);
    ASSERT_TRUE(io.read_snapshot(r));
    EXPECT_FALSE(r.ok);
    // Clears to all zeros, not to the power-on state, in which 0x088 reads 0x0200.
    EXPECT_EQ(payload_of(io), SnapshotBytes(1169, 0));
}

TEST(IoSnapshotTest, ImpossiblePrescalerStateIsRefusedWithoutChange) {
    gba::IoBlock source;
    fill_distinct(source);
    // One past the largest remainder a divider of 1024 can leave. The limit does not follow the
    // selected divider: timer 0 loads with 1000 although its control value 0x00C0 selects no
    // division.
    iotest::edit_timers(source, [](gba::TimerState& t) { t.timer_prescale[2] = 1024; });
    const SnapshotBytes p = payload_of(source);

    gba::IoBlock io;
    // The image lies ahead of the prescalers in the payload, so a loader that stored fields before
    // checking them would already have overwritten this value.
    io.write16(0x200, 0x1234);
    iotest::edit_timers(io, [](gba::TimerState& t) { t.timer_prescale[0] = 7; });
    const SnapshotBytes before = payload_of(io);
    std::string check_error;
    EXPECT_FALSE(gba::IoBlock::check_snapshot(SnapshotReader::over(p.data(), p.size()), &check_error));
    EXPECT_EQ(check_error, "snapshot: invalid timer prescaler state in IO_0");
    SnapshotReader r = SnapshotReader::over(p.data(), p.size());
    std::string error;
    EXPECT_FALSE(io.read_snapshot(r, &error));
    // A refusal clears the flag too, although the payload has its full length.
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(error, "snapshot: invalid timer prescaler state in IO_0");
    EXPECT_EQ(payload_of(io), before);
}

}  // namespace
