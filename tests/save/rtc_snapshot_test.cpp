// The clock block of "BUS0": layout, round trip, continuity after a
// restore, the short-block rule, and refusal of unreachable states.
#include <gtest/gtest.h>

#include <functional>

#include "gba/gpio/rtc.h"

namespace {

using gba::GbaRtc;
using Bytes = std::vector<std::uint8_t>;

// Appends the low n bytes of v, lowest byte first: the length 7 written as eight bytes is 07
// followed by seven zeros.
void put(Bytes& out, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The block laid out field by field from the format table.
struct ClockBlock {
    // The defaults describe a valid clock in mid-transfer: command 0x65 reads register 2, which
    // has seven bytes, and the transfer stands at byte 4, bit 3. A test can then change one field
    // and know what made the difference.
    std::uint8_t enabled = 1, sck = 1, cs = 1, sio = 0, state = 2, command = 0x65, bit_index = 3;
    std::uint64_t byte_index = 4, length = 7;
    std::uint8_t regs[7] = {0x26, 0x03, 0x14, 0x06, 0x92, 0x30, 0x45};
    std::uint8_t reg = 2, lsb_first = 1, status = 0x40;
    std::int64_t seconds = 1773491445;
    std::uint8_t started = 1;

    // The order of these writes is the format, so it must not change. The sizes add up to 7 + 16 +
    // 7 + 3 + 8 + 1 = 42 bytes.
    Bytes bytes() const {
        Bytes out;
        for (std::uint8_t b : {enabled, sck, cs, sio, state, command, bit_index}) put(out, b, 1);
        put(out, byte_index, 8);
        put(out, length, 8);
        out.insert(out.end(), regs, regs + 7);
        for (std::uint8_t b : {reg, lsb_first, status}) put(out, b, 1);
        put(out, static_cast<std::uint64_t>(seconds), 8);
        put(out, started, 1);
        return out;
    }
};

class RtcSnapshotTest : public ::testing::Test {
protected:
    // The callbacks read the fixture's members at each call, so a test moves time just by changing
    // host_time or steady.
    void attach(GbaRtc& r) {
        r.host_clock.local_time = [this] { return host_time; };
        r.host_clock.steady_seconds = [this] { return steady; };
    }
    Bytes block_of(const GbaRtc& r) {
        Bytes out;
        r.write_snapshot(out);
        return out;
    }
    // The result and `ok` are separate answers: a short block is still accepted, with the result
    // true, but clears `ok`; a refused block gives false for both.
    bool load(GbaRtc& r, const Bytes& block, std::string* error = nullptr, bool* ok = nullptr) {
        SnapshotReader in = SnapshotReader::over(block.data(), block.size());
        const bool result = r.read_snapshot(in, error);
        if (ok) *ok = in.ok;
        return result;
    }

    gba::RtcCivilTime host_time = GbaRtc::seconds_to_civil(1773491445);  // 2026-03-14 12:30:45
    std::int64_t steady = 100;
};

TEST_F(RtcSnapshotTest, BlockReadsIntoItsFieldsAndWritesBackByteForByte) {
    const Bytes block = ClockBlock{}.bytes();
    ASSERT_EQ(block.size(), GbaRtc::kSnapshotBlockSize);
    GbaRtc r;
    attach(r);
    bool ok = false;
    ASSERT_TRUE(load(r, block, nullptr, &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(r.transfer_state, 2u);
    EXPECT_EQ(r.byte_index, 4u);
    EXPECT_EQ(r.regs[4], 0x92);
    // The restore makes the saved time the new base, clears the offset and starts counting from
    // the current steady reading of 100. Since that reading does not move, writing the block back
    // gives the same bytes.
    EXPECT_EQ(r.base_seconds, 1773491445);
    EXPECT_EQ(r.offset, 0);
    EXPECT_EQ(r.steady_base, 100);
    EXPECT_EQ(block_of(r), block);
}

TEST_F(RtcSnapshotTest, LiveClockRoundTripsMidTransfer) {
    GbaRtc a;
    attach(a);
    a.enabled_ = 1;
    a.start_clock();
    a.write_pins(0b001);
    a.write_pins(0b101);
    // The first eight bits are command 0x65, sent bit 7 first. The last two clocks take two bits
    // of the first data byte, so the snapshot is cut in the middle of a byte.
    for (int bit : {0, 1, 1, 0, 0, 1, 0, 1, 0, 0}) {  // date-time read, two data bits
        a.write_pins(static_cast<std::uint8_t>(0b100 | bit << 1));
        a.write_pins(static_cast<std::uint8_t>(0b101 | bit << 1));
    }
    const Bytes block = block_of(a);
    GbaRtc b;
    attach(b);
    ASSERT_TRUE(load(b, block));
    EXPECT_EQ(block_of(b), block);
    // The transfer continues where it stopped.
    for (int i = 0; i < 6; ++i) {
        a.write_pins(0b100);
        a.write_pins(0b101);
        b.write_pins(0b100);
        b.write_pins(0b101);
        EXPECT_EQ(a.read_pin(1), b.read_pin(1));
    }
}

TEST_F(RtcSnapshotTest, RestoredClockContinuesFromTheSavedTime) {
    ClockBlock saved;
    saved.seconds = 1000000;
    // Host time, steady time and an old offset of 55 all differ from the saved state; none of them
    // may leak into the restored time.
    host_time = GbaRtc::seconds_to_civil(1773491445 + 3600);  // an hour later on the host
    steady = 7000;
    GbaRtc r;
    attach(r);
    r.enabled_ = 1;
    r.start_clock();
    r.offset = 55;
    ASSERT_TRUE(load(r, saved.bytes()));
    EXPECT_EQ(r.now_seconds(), 1000000);
    steady += 42;
    EXPECT_EQ(r.now_seconds(), 1000042);
}

TEST_F(RtcSnapshotTest, RestoreUnderEpochStandsAtTheSavedTime) {
    gba::ConsoleOptions epoch;
    epoch.rtc_epoch = 0;
    GbaRtc r(epoch);
    attach(r);
    ClockBlock saved;
    saved.seconds = 12345;
    ASSERT_TRUE(load(r, saved.bytes()));
    // With a fixed epoch the clock does not run, so 500 steady seconds change nothing. The saved
    // time still replaces the epoch of 0.
    steady += 500;
    EXPECT_EQ(r.now_seconds(), 12345);
}

TEST_F(RtcSnapshotTest, RestoreUnderCycleClockContinuesFromTheSavedTime) {
    GbaRtc r;
    attach(r);
    // A second is 1 << 24 cycles, so the clock already stands ten seconds in. The restore has to
    // discount those cycles, or it would read 5010 and not 5000.
    r.use_guest_cycles(0, 10ull << 24);
    ClockBlock saved;
    saved.seconds = 5000;
    ASSERT_TRUE(load(r, saved.bytes()));
    EXPECT_EQ(r.now_seconds(), 5000);
    r.add_cycles(2u << 24);
    EXPECT_EQ(r.now_seconds(), 5002);
}

TEST_F(RtcSnapshotTest, ShortBlockReadsMissingFieldsAsZero) {
    GbaRtc r;
    attach(r);
    Bytes block = ClockBlock{}.bytes();
    // 33 bytes are the 7 + 16 + 7 + 3 bytes up to and including the status. The seconds and the
    // started flag are cut off and read as 0.
    block.resize(33);  // through the status register
    bool ok = true;
    ASSERT_TRUE(load(r, block, nullptr, &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(r.status, 0x40);
    EXPECT_EQ(r.base_seconds, 0);
    EXPECT_EQ(r.started, 0);

    GbaRtc empty_target;
    attach(empty_target);
    empty_target.enabled_ = 1;
    // A reader over nothing counts as a block of zeros: it is accepted, clears `ok`, and switches
    // off the clock enabled above.
    SnapshotReader nothing;
    ASSERT_TRUE(empty_target.read_snapshot(nothing));
    EXPECT_FALSE(nothing.ok);
    EXPECT_EQ(empty_target.enabled_, 0);
}

TEST_F(RtcSnapshotTest, FlagsBecomeOne) {
    ClockBlock b;
    // Flags are stored as whole bytes, so a block may hold other nonzero values. Reading turns
    // them into 1, and 0x80 checks that the test covers more than the lowest bit.
    b.enabled = 7;
    b.lsb_first = 0x80;
    GbaRtc r;
    attach(r);
    ASSERT_TRUE(load(r, b.bytes()));
    EXPECT_EQ(r.enabled_, 1);
    EXPECT_EQ(r.data_lsb_first, 1);
}

struct Refusal {
    const char* what;
    // Gets a fresh valid block and spoils one thing in it, so each refusal has a single cause.
    std::function<void(ClockBlock&)> mutate;
};

// Most rows leave the default transfer in place and break its fit: register 1 does not go with
// length 7, and byte index 8 lies past it. The first refused time is one second after 9999-12-31
// 23:59:59.
const Refusal kRefusals[] = {
    {"transfer state 4", [](ClockBlock& b) { b.state = 4; }},
    {"transfer without chip select", [](ClockBlock& b) { b.cs = 0; }},
    {"bit index 8", [](ClockBlock& b) { b.bit_index = 8; }},
    {"register 8", [](ClockBlock& b) { b.reg = 8; }},
    {"length of another register", [](ClockBlock& b) { b.reg = 1; }},
    {"huge length", [](ClockBlock& b) { b.length = 0xFFFFFFFFFFFFull; }},
    {"byte index past the register", [](ClockBlock& b) { b.byte_index = 8; }},
    {"time past year 9999", [](ClockBlock& b) { b.seconds = 253402300800; }},
    {"time before year 0", [](ClockBlock& b) { b.seconds = INT64_MIN; }},
};

TEST_F(RtcSnapshotTest, UnreachableStatesAreRefusedAndChangeNothing) {
    GbaRtc r;
    attach(r);
    r.enabled_ = 1;
    r.start_clock();
    r.status = 0x40;
    // Taken once before the loop and compared after each refusal, so a change left behind by one
    // row is caught there.
    const Bytes before = block_of(r);
    for (const Refusal& x : kRefusals) {
        SCOPED_TRACE(x.what);
        ClockBlock b;
        x.mutate(b);
        const Bytes block = b.bytes();
        EXPECT_FALSE(GbaRtc::check_snapshot(SnapshotReader::over(block.data(), block.size())));
        std::string error;
        bool ok = true;
        EXPECT_FALSE(load(r, block, &error, &ok));
        EXPECT_FALSE(ok);
        EXPECT_EQ(error.rfind("snapshot: clock block refused: ", 0), 0u) << error;
        EXPECT_EQ(block_of(r), before);
    }
    // The unspoiled block has to pass, or the refusals above could come from the base and not from
    // the changes.
    const Bytes good = ClockBlock{}.bytes();
    EXPECT_TRUE(GbaRtc::check_snapshot(SnapshotReader::over(good.data(), good.size())));
}

}  // namespace
