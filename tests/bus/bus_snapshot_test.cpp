/*
 * Checks the byte layout of a bus snapshot and how loading treats whole, shortened and malformed
 * payloads. Most tests fill one bus with known state, serialise it, cut or edit the bytes, and
 * load them into a second bus that shares the same cartridge image. Two results are kept apart: a
 * refused payload makes read_snapshot return false and changes nothing, while a payload that runs
 * out inside a field clears the reader's ok flag and still loads what it can. Fields that lie
 * wholly past the end keep their state or take defaults, depending on the field.
 */
#include <cstring>

#include "bus_fixture.h"

namespace {

constexpr std::size_t kFixed = gba::GbaBus::kSnapshotFixedSize;  // fields 1-8
constexpr std::size_t kClock = 42;
constexpr std::size_t kMapper = 97;
// The last 12 bytes are three little-endian words: memory control, the EWRAM wait and the prefetch
// head.
constexpr std::size_t kFull = kFixed + kClock + kMapper + 12;

// Clocks that stand still, so that the clock block is reproducible.
void freeze_clock(gba::GbaRtc& rtc) {
    rtc.host_clock.local_time = [] {
        gba::RtcCivilTime t;
        t.year = 2024;
        t.month = 5;
        t.day = 6;
        t.weekday = 1;
        t.hour = 7;
        return t;
    };
    rtc.host_clock.steady_seconds = [] { return std::int64_t{1000}; };
}

struct BusSnapshotTest : ::testing::Test {
    void SetUp() override {
        // A size above 32 MiB and the M at 0xAC switch the mapper on; without both, the mapper
        // writes in scramble would be ignored. The image is filled before the buses are made
        // because their mapper reset inspects it.
        image.assign(0x2000200, 0);
        image[0xAC] = 'M';
        a = make_bus();
        b = make_bus();
    }
    std::unique_ptr<gba::GbaBus> make_bus() {
        auto bus = std::make_unique<gba::GbaBus>();
        bus->rom = image.data();
        bus->rom_size = image.size();
        bus->mapper.reset(image.data(), image.size());
        freeze_clock(bus->rtc);
        return bus;
    }
    // Gives the bus a repeatable state that differs from its defaults. The xorshift seed is fixed
    // and nonzero, since a zero state would yield zeros forever. Memories are filled directly,
    // whereas mapper, memory control and wait states go through bus writes so that their derived
    // state follows.
    void scramble(gba::GbaBus& bus) {
        std::uint32_t x = 0x9E3779B9;
        auto next = [&x] {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            return static_cast<std::uint8_t>(x);
        };
        for (auto& v : bus.ewram) v = next();
        for (auto& v : bus.iwram) v = next();
        for (auto& v : bus.palette) v = next();
        for (auto& v : bus.vram) v = next();
        for (auto& v : bus.oam) v = next();
        bus.last_bios_word = 0xE3A0BEEF;
        bus.bios_readable = 0;
        bus.unmapped_count = 0x123456789ull;
        bus.rtc.status = 0x40;
        bus.rtc.start_clock();
        // Source and length must be set before the command, because writing the command performs
        // the map. A count of 8 is 0x1000 bytes, which moves pages 8-15 to physical 0x10000.
        bus.write32(0x08800104, 0x10000);
        bus.write16(0x0880010C, 8);
        bus.write16(0x08800100, 1);
        // Changing the top byte turns memory control from 0x0D000020 into 0x0E000020, which lowers
        // the EWRAM wait from 2 to 1 (15 minus bits 24-27).
        bus.write8(0x04000803, 0x0E);
        bus.write16(0x04000204, 0x4317);
        bus.prefetch_cycles(1, 0x08000100, true);
    }
    static SnapshotBytes payload(const gba::GbaBus& bus) {
        SnapshotBytes out;
        bus.write_snapshot(out);
        return out;
    }
    std::vector<std::uint8_t> image;
    std::unique_ptr<gba::GbaBus> a, b;
};

TEST_F(BusSnapshotTest, PayloadHasItsFieldsInOrder) {
    scramble(*a);
    const SnapshotBytes p = payload(*a);
    ASSERT_EQ(p.size(), kFull);
    EXPECT_EQ(std::memcmp(p.data(), a->ewram, 0x40000), 0);
    EXPECT_EQ(std::memcmp(p.data() + 0x40000, a->iwram, 0x8000), 0);
    EXPECT_EQ(std::memcmp(p.data() + 0x48000 + 0x400, a->vram, 0x18000), 0);
    // The 13 bytes are the 4-byte last BIOS word, the 1-byte readable flag and the 8-byte unmapped
    // count; 0x123456789 needs more than 32 bits, so a narrowed counter would show.
    const std::size_t tail = kFixed - 13;
    const std::uint8_t fields[] = {0xEF, 0xBE, 0xA0, 0xE3, 0x00, 0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0};
    EXPECT_EQ(std::memcmp(p.data() + tail, fields, sizeof fields), 0);
    const std::size_t mc = kFixed + kClock + kMapper;
    const std::uint8_t end[] = {0x20, 0x00, 0x00, 0x0E, 0x01, 0, 0, 0, 0x04, 0x01, 0x00, 0x08};
    EXPECT_EQ(std::memcmp(p.data() + mc, end, sizeof end), 0);
}

TEST_F(BusSnapshotTest, RoundTripsByteForByte) {
    scramble(*a);
    const SnapshotBytes p = payload(*a);
    b->io.regs[0x204] = 0x17;  // the I/O block restores WAITCNT before the tables are rebuilt
    b->io.regs[0x205] = 0x43;
    auto in = SnapshotReader::over(p.data(), p.size());
    std::string error;
    ASSERT_TRUE(b->read_snapshot(in, &error)) << error;
    EXPECT_TRUE(in.ok);
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(payload(*b), p);
    // The payload carries just the EWRAM wait and the prefetch head, so equal tables show that the
    // rest was rebuilt from WAITCNT.
    EXPECT_EQ(std::memcmp(a->waits, b->waits, sizeof(RuntimeWaits)), 0);
    EXPECT_EQ(b->bios_readable, 0);
    EXPECT_EQ(b->mapper.map_count, 1u);
    EXPECT_EQ(b->read8(0x08001000), 0u);
}

TEST_F(BusSnapshotTest, PayloadEndingAfterTheCountersKeepsClockMapperAndDefaults) {
    scramble(*a);
    SnapshotBytes p = payload(*a);
    p.resize(kFixed);
    // These values differ from the ones in the payload's source bus, so finding them after the
    // load proves that the clock and mapper were left alone. Memory control is changed too, but
    // must return to its default.
    b->mapper.write32(0x08800104, 0x4000);
    b->mapper.write32(0x0880010C, 1);
    b->mapper.write32(0x08800100, 1);
    b->rtc.status = 0x80;
    b->memory_control = 0x0E000020;
    auto in = SnapshotReader::over(p.data(), p.size());
    ASSERT_TRUE(b->read_snapshot(in));
    EXPECT_EQ(std::memcmp(b->ewram, a->ewram, sizeof a->ewram), 0);
    EXPECT_EQ(b->unmapped_count, 0x123456789ull);
    EXPECT_EQ(b->mapper.pages[8], 0x4000u);
    EXPECT_EQ(b->rtc.status, 0x80);
    EXPECT_EQ(b->memory_control, 0x0D000020u);
    EXPECT_EQ(b->waits->n16[2], 2);
    // A 32-bit EWRAM access is two 16-bit ones of wait + 1 cycles each, less one: 2 * (2 + 1) - 1
    // = 5.
    EXPECT_EQ(b->waits->n32[2], 5);
    EXPECT_EQ(b->waits->prefetch_head, 0u);
}

TEST_F(BusSnapshotTest, PayloadCutInsideAMemoryZeroFillsItAndClearsOk) {
    scramble(*a);
    SnapshotBytes p = payload(*a);
    // Thirteen is also the combined size of the three counters, so they consume exactly these
    // bytes and nothing is left for the later fields.
    p.resize(13);  // shorter than every memory: all zero-filled, the cursor stays
    std::memset(b->ewram, 0x5A, sizeof b->ewram);
    std::memset(b->oam, 0x5A, sizeof b->oam);
    auto in = SnapshotReader::over(p.data(), p.size());
    EXPECT_TRUE(b->read_snapshot(in));
    EXPECT_FALSE(in.ok);
    for (std::size_t i : {0ul, 0x2FFFFul, 0x3FFFFul}) EXPECT_EQ(b->ewram[i], 0) << i;
    EXPECT_EQ(b->oam[0x3FF], 0);
    // The counters are then read from the bytes that are there.
    std::uint32_t first_word;
    std::memcpy(&first_word, a->ewram, 4);
    EXPECT_EQ(b->last_bios_word, first_word);
    EXPECT_EQ(b->memory_control, 0x0D000020u);
}

TEST_F(BusSnapshotTest, PayloadCutInsideTheCounterKeepsItsLowBytes) {
    scramble(*a);
    SnapshotBytes p = payload(*a);
    // Three of the counter's eight bytes remain, 89 67 45, which read as 0x456789 with the missing
    // high bytes zero.
    p.resize(kFixed - 5);
    auto in = SnapshotReader::over(p.data(), p.size());
    EXPECT_TRUE(b->read_snapshot(in));
    EXPECT_FALSE(in.ok);
    EXPECT_EQ(std::memcmp(b->vram, a->vram, sizeof a->vram), 0);
    EXPECT_EQ(b->unmapped_count, 0x456789u);
    EXPECT_EQ(b->memory_control, 0x0D000020u);
}

TEST_F(BusSnapshotTest, PayloadCutInsideMemoryControlKeepsLowBytes) {
    scramble(*a);
    SnapshotBytes p = payload(*a);
    p.resize(kFixed + kClock + kMapper + 2);
    auto in = SnapshotReader::over(p.data(), p.size());
    b->read_snapshot(in);
    EXPECT_FALSE(in.ok);
    EXPECT_EQ(b->memory_control, 0x00000020u);
    // The wait comes from its own field, not from the memory-control word: the truncated
    // 0x00000020 has zero in bits 24-27, yet the default 2 applies.
    EXPECT_EQ(b->waits->n16[2], 2);  // EWRAM wait not read
    EXPECT_EQ(b->waits->prefetch_head, 0u);
    EXPECT_EQ(b->mapper.map_count, 1u);
}

TEST_F(BusSnapshotTest, PayloadCutInsideThePrefetchHeadClearsOkAndKeepsEwramWait) {
    scramble(*a);
    SnapshotBytes p = payload(*a);
    p.resize(kFull - 1);
    auto in = SnapshotReader::over(p.data(), p.size());
    b->read_snapshot(in);
    EXPECT_FALSE(in.ok);
    EXPECT_EQ(b->waits->n16[2], 1);
    EXPECT_EQ(b->waits->n32[2], 3);
    EXPECT_EQ(b->waits->prefetch_head, 0x000104u);  // 04 01 00 of 0x08000104
}

TEST_F(BusSnapshotTest, OutOfRangeEwramWaitFallsBackToTheDefault) {
    SnapshotBytes p = payload(*a);
    const std::size_t ew = kFixed + kClock + kMapper + 4;
    for (std::uint8_t e : {0, 16, 0xFF}) {
        // Such a value does not refuse the payload; the load succeeds and just this field is
        // replaced by 2, giving 5 for 32-bit accesses.
        p[ew] = e;
        auto in = SnapshotReader::over(p.data(), p.size());
        ASSERT_TRUE(b->read_snapshot(in));
        EXPECT_EQ(b->waits->n16[2], 2) << int(e);
        EXPECT_EQ(b->waits->s32[2], 5) << int(e);
    }
}

TEST_F(BusSnapshotTest, RefusedPayloadsChangeNothing) {
    scramble(*a);
    SnapshotBytes longer = payload(*a);
    longer.push_back(0);
    SnapshotBytes bad_clock = payload(*a);
    bad_clock[kFixed + 6] = 9;  // the clock's bit index
    // The wait tables are compared separately because most of their content is not in the payload.
    // The error text is cleared between the calls so that a message must come from read_snapshot
    // itself.
    for (const SnapshotBytes* p : {&longer, &bad_clock}) {
        const SnapshotBytes before = payload(*b);
        const RuntimeWaits waits_before = *b->waits;
        auto in = SnapshotReader::over(p->data(), p->size());
        std::string error;
        EXPECT_FALSE(b->check_snapshot(in, &error));
        error.clear();
        EXPECT_FALSE(b->read_snapshot(in, &error));
        EXPECT_FALSE(in.ok);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(payload(*b), before);
        EXPECT_EQ(std::memcmp(&waits_before, b->waits, sizeof waits_before), 0);
    }
}

}  // namespace
