// "AUD0": byte-for-byte round trip, the field layout, what a restore plays,
// and payloads the unit refuses without changing anything.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "apu_test_support.h"

namespace {

// A sample takes two bytes: 358 + 32,768 = 33,126. The fixed part is split around the ring, 298
// bytes before it and 60 after.
constexpr std::size_t kPayloadSize = 33126;  // 358 fixed bytes + 16,384 samples

// A unit with every block busy: channels mid-note, a FIFO with queued words,
// a partial step and a non-default rate.
void make_busy(gba::Apu& apu) {
    soundtest::enable_all_routing(apu);
    // The rate is set before any long advance, so every later step has four samples of 256 cycles.
    apu.write_register8(0x89, 0x40);
    apu.write_register8(0x60, 0x35);
    apu.write_register8(0x62, 0x9A);
    apu.write_register8(0x63, 0xB3);
    apu.write_register16(0x64, 0xC000 | 0x345);
    apu.write_register16(0x68, 0x7A10);
    apu.write_register16(0x6C, 0x8000 | 0x6AB);
    for (std::uint32_t i = 0; i < 16; ++i) apu.write_register8(0x90 + i, static_cast<std::uint8_t>(0x1F * i));
    apu.write_register8(0x70, 0xC0);
    apu.write_register16(0x72, 0x4020);
    apu.write_register16(0x74, 0x8000 | 0x700);
    apu.write_register16(0x78, 0x6105);
    apu.write_register16(0x7C, 0x8023);
    apu.write_register32(0xA0, 0x11223344);
    apu.write_register32(0xA0, 0x55667788);
    apu.write_register32(0xA4, 0x99AABBCC);
    // This puts both FIFOs on timer 1. The timer 0 overflow below therefore moves neither, and the
    // timer 1 overflow takes one byte from each, leaving FIFO A with one queued word and three
    // bytes of the word in play.
    apu.write_register16(0x82, 0x670D);
    apu.on_timer_overflow(0);
    apu.on_timer_overflow(1);
    // The 700 cycles left after 37 steps cover two samples of 256 cycles. catch_up produces them
    // now, so the snapshot holds a step that is half done with a step length of 2.
    apu.advance(1024 * 37 + 700);
    apu.catch_up();
}

SnapshotBytes snapshot_of(const gba::Apu& apu) {
    SnapshotBytes b;
    apu.write_snapshot(b);
    return b;
}

// Multi-byte fields are little-endian, low byte at the lowest offset; get reads them back the same
// way.
void put(SnapshotBytes& b, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint64_t get(const SnapshotBytes& b, std::size_t at, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
    return v;
}

TEST(ApuSnapshotTest, RoundTripsByteForByte) {
    gba::Apu apu;
    make_busy(apu);
    const SnapshotBytes a = snapshot_of(apu);
    ASSERT_EQ(a.size(), kPayloadSize);

    gba::Apu restored;
    SnapshotReader in = SnapshotReader::over(a.data(), a.size());
    std::string error;
    ASSERT_TRUE(restored.read_snapshot(in, &error)) << error;
    EXPECT_TRUE(in.ok);
    // A reader with bytes left over would mean that reading and writing disagree about the layout,
    // even if the fields themselves matched.
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(snapshot_of(restored), a);

    // Both go on alike from here.
    apu.advance(1024 * 50);
    restored.advance(1024 * 50);
    // The payload includes the ring, so this compares the 200 samples of those 50 steps as well as
    // the channel state that made them.
    EXPECT_EQ(snapshot_of(restored), snapshot_of(apu));
}

TEST(ApuSnapshotTest, FieldsLieAtTheirOffsets) {
    gba::Apu apu;
    make_busy(apu);
    const SnapshotBytes b = snapshot_of(apu);
    // Offsets count from the start of the payload, and the values follow from the writes in
    // make_busy. The sweep byte 0x35 gives shift 5 and time 3; the noise length is 64 - 5 = 59;
    // the write index is 2 power-on samples plus 37 steps of 4, or 150. Moving a field breaks this
    // test even when the round trip still passes.
    struct Field {
        std::size_t offset;
        int bytes;
        std::uint64_t value;
        const char* what;
    } fields[] = {
        {0, 1, 1, "square1 enabled"},
        {1, 1, 2, "square1 duty"},
        {8, 2, 0x345, "square1 frequency"},
        {28, 1, 5, "square1 sweep shift"},
        {30, 1, 3, "square1 sweep time"},
        {37, 1, 0, "square2 duty"},
        {40, 1, 7, "square2 initial vol"},
        {44, 2, 0x6AB, "square2 frequency"},
        {65, 1, 1, "wave DAC"},
        {67, 1, 1, "wave bank"},
        {71, 1, 2, "wave volume code"},
        {74, 2, 0x700, "wave frequency"},
        {89, 1, 59, "noise length"},
        {95, 1, 3, "noise divide ratio"},
        {97, 1, 2, "noise shift"},
        {112, 1, 0x00, "wave RAM bank 0"},
        {144, 1, 1, "master enable"},
        {145, 1, 7, "left volume"},
        {155, 1, 1, "psg ratio"},
        {156, 4, 0x11223344, "FIFO A word 0"},
        {160, 4, 0x55667788, "FIFO A word 1"},
        {188, 1, 2, "FIFO A write index"},
        {190, 1, 1, "FIFO A count"},
        {196, 1, 3, "FIFO A bytes left"},
        {216, 4, 0x99AABBCC, "FIFO B word 0"},
        {276, 1, 1, "A left"},
        {277, 1, 1, "A right"},
        {278, 1, 1, "A timer 1"},
        {279, 1, 1, "A full volume"},
        {280, 1, 1, "B left"},
        {281, 1, 0, "B right"},
        {282, 1, 1, "B timer 1"},
        {283, 1, 1, "B full volume"},
        {284, 2, 0x4000, "SOUNDBIAS"},
        {286, 4, 256, "cycles per sample"},
        {290, 4, 700, "cycle accumulator"},
        {294, 4, 16384, "ring length"},
        {33066, 8, 2 + 37 * 4, "write index"},
        {33074, 8, 0, "read index"},
        {33082, 8, 2 + 37 * 4, "samples generated"},
        {33122, 4, 2, "step length"},
    };
    for (const auto& f : fields) EXPECT_EQ(get(b, f.offset, f.bytes), f.value) << f.what;
    // The step buffer has 16 entries of two bytes from 33,090 up to the step length at 33,122. Its
    // first entry is in use here because two samples of the step exist.
    EXPECT_EQ(static_cast<std::int16_t>(get(b, 33090, 2)), apu.step_samples[0]);
}

// The payload has no rate codes, only samples, and a restore leaves what it brought back
// unplayable. This keeps sound from before the snapshot out of the audio pump.
TEST(ApuSnapshotTest, RestoredSamplesAreNeverPlayed) {
    gba::Apu apu;
    make_busy(apu);
    const SnapshotBytes a = snapshot_of(apu);
    gba::Apu restored;
    SnapshotReader in = SnapshotReader::over(a.data(), a.size());
    ASSERT_TRUE(restored.read_snapshot(in));
    std::int16_t out[4096];
    std::int32_t rate = 0;
    EXPECT_EQ(restored.drain_output(out, 4096, &rate), 0u);
    // Of the partial step only the two samples produced after the restore
    // play; then whole steps of four.
    restored.advance(restored.cycles_until_step());
    EXPECT_EQ(restored.drain_output(out, 4096, &rate), 2u);
    restored.advance(1024);
    EXPECT_EQ(restored.drain_output(out, 4096, &rate), 4u);
    EXPECT_EQ(rate, 65536);
}

// Any nonzero flag becomes 1, so 5, 0x80 and 0xFF all restore as set. Volumes and the PSG ratio
// keep the stored number, even a left volume of 9 that the three-bit register field could not
// hold.
TEST(ApuSnapshotTest, FlagsAreStoredAsZeroOrOneVolumesAsRead) {
    gba::Apu apu;
    make_busy(apu);
    SnapshotBytes b = snapshot_of(apu);
    put(b, 144, 5, 1);     // master enable
    put(b, 145, 9, 1);     // left volume
    put(b, 147, 0x80, 1);  // ch1 right
    put(b, 155, 3, 1);     // psg ratio
    put(b, 280, 0xFF, 1);  // B left
    gba::Apu restored;
    SnapshotReader in = SnapshotReader::over(b.data(), b.size());
    ASSERT_TRUE(restored.read_snapshot(in));
    EXPECT_EQ(restored.master_enable, 1);
    EXPECT_EQ(restored.left_volume, 9);
    EXPECT_EQ(restored.ch1_right, 1);
    EXPECT_EQ(restored.psg_ratio, 3);
    EXPECT_EQ(restored.b_left, 1);
}

TEST(ApuSnapshotTest, UnrunnableStatesAreRefusedBeforeAnythingChanges) {
    // Each patch spoils one field of a good payload, many of them by the smallest step past the
    // limit: 1025 cycles where a step has 1024, 17 samples where the step buffer has 16, write
    // index 16384 where the ring ends at 16383. The 512 cycles per sample are a valid number by
    // themselves but contradict the stored SOUNDBIAS of 0x4000, which means 256.
    struct Patch {
        std::size_t offset;
        int bytes;
        std::uint64_t value;
        const char* what;
    } patches[] = {
        {294, 4, 16383, "ring of 16,383"},
        {294, 4, 0xFFFFFFFF, "ring of 4 Gi entries"},
        {294, 4, 0, "empty ring"},
        {286, 4, 0, "zero cycles per sample"},
        {286, 4, 512, "cycles per sample not matching SOUNDBIAS"},
        {290, 4, 1025, "accumulator past a step"},
        {290, 4, 0xFFFFFFFF, "accumulator overflow"},
        {33066, 8, 16384, "write index at the ring end"},
        {33074, 8, std::uint64_t{1} << 40, "read index far out"},
        {33122, 4, 17, "step longer than its buffer"},
        {1, 1, 4, "square duty 4"},
        {16, 1, 8, "square duty position 8"},
        {8, 2, 0x800, "square frequency 2048"},
        {28, 1, 8, "sweep shift 8"},
        {37, 1, 9, "square2 duty 9"},
        {80, 1, 64, "wave position 64"},
        {71, 1, 4, "wave volume code 4"},
        {76, 4, 0xFFFFFFFF, "wave phase"},
        {97, 1, 16, "noise shift 16"},
        {95, 1, 8, "noise divide ratio 8"},
        {98, 2, 0x8000, "noise LFSR with bit 15"},
        {100, 4, 0xFFFFFFFF, "negative noise timer"},
        {189, 1, 8, "FIFO A read index 8"},
        {250, 1, 9, "FIFO B count 9"},
        {196, 1, 5, "FIFO A five bytes left"},
    };
    gba::Apu source;
    make_busy(source);
    const SnapshotBytes good = snapshot_of(source);

    gba::Apu target;  // a different state that must survive every refusal
    soundtest::enable_all_routing(target);
    target.write_register16(0x64, 0x8123);
    target.advance(5000);
    const SnapshotBytes before = snapshot_of(target);
    // Rate codes are not part of the snapshot bytes, so comparing snapshots would miss a refusal
    // that changed them. They need their own copy.
    const std::vector<std::uint8_t> rates_before = target.output_rates;

    for (const auto& p : patches) {
        SnapshotBytes bad = good;
        put(bad, p.offset, p.value, p.bytes);
        SnapshotReader in = SnapshotReader::over(bad.data(), bad.size());
        std::string error;
        EXPECT_FALSE(gba::Apu::check_snapshot(in)) << p.what;
        EXPECT_FALSE(target.read_snapshot(in, &error)) << p.what;
        EXPECT_FALSE(in.ok) << p.what;
        // A refusal leaves the reader at the start of the payload, not at the field that failed.
        EXPECT_EQ(in.cur, bad.data()) << p.what;
        // Searching backwards from position 0 can only match at the start, so this checks the
        // prefix and leaves the rest of the message free.
        EXPECT_EQ(error.rfind("snapshot: invalid sound ", 0), 0u) << error;
        EXPECT_EQ(snapshot_of(target), before) << p.what;
        EXPECT_EQ(target.output_rates, rates_before) << p.what;
    }
}

// A cut in the ring is accepted: read_snapshot returns true while in.ok turns false, so a caller
// has to look at both. Missing bytes read as 0, and the ring keeps its full 16,384 entries.
TEST(ApuSnapshotTest, PayloadCutInsideTheRingKeepsWhatArrived) {
    gba::Apu source;
    make_busy(source);
    SnapshotBytes b = snapshot_of(source);
    put(b, 298, 0x1234, 2);  // first ring sample
    b.resize(298 + 1001);    // 500 samples and one byte of the next
    // This is the low byte of sample 500. Its high byte is cut off and reads as 0, which gives
    // 0x00AB.
    put(b, 298 + 1000, 0xAB, 1);
    gba::Apu restored;
    SnapshotReader in = SnapshotReader::over(b.data(), b.size());
    ASSERT_TRUE(restored.read_snapshot(in));
    EXPECT_FALSE(in.ok);
    EXPECT_EQ(restored.output_samples.size(), 16384u);
    EXPECT_EQ(restored.output_samples[0], 0x1234);
    EXPECT_EQ(restored.output_samples[500], 0xAB);  // the low byte that was there
    EXPECT_EQ(restored.output_samples[501], 0);
    // The indexes and the sample count are stored after the ring, so they are lost with the cut
    // and read as 0. The channel fields before the ring arrive whole.
    EXPECT_EQ(restored.write_index, 0u);
    EXPECT_EQ(restored.samples_generated, 0u);
    EXPECT_EQ(restored.square1.frequency, 0x345);
}

TEST(ApuSnapshotTest, PayloadCutBeforeTheRingIsRefused) {
    // Its ring length reads as 0, which the unit cannot run with.
    gba::Apu source;
    make_busy(source);
    SnapshotBytes b = snapshot_of(source);
    // The cut falls ahead of FIFO B at 216 and the ring length at 294. Unlike a cut inside the
    // ring, this makes read_snapshot return false and the target keeps its state.
    b.resize(200);
    gba::Apu target;
    const SnapshotBytes before = snapshot_of(target);
    SnapshotReader in = SnapshotReader::over(b.data(), b.size());
    EXPECT_FALSE(target.read_snapshot(in));
    EXPECT_FALSE(in.ok);
    EXPECT_EQ(snapshot_of(target), before);
}

}  // namespace
