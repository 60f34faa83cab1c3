// The sound FIFOs and the sound-register storage that timers and DMA use.
#include <gtest/gtest.h>

#include "gba/apu/apu.h"
#include "gba/io/io_block.h"

namespace {

// The queue is a ring of eight words. The ninth push wraps to slot 0 and overwrites word 1, so the
// read index moves on to 1 to keep the oldest remaining word first, and the count stays at 8.
TEST(ApuFifoTest, PushQueuesAndAFullQueueDropsItsOldestWord) {
    gba::Apu apu;
    for (std::uint32_t i = 1; i <= 9; ++i) apu.write_register32(0xA0, i);
    EXPECT_EQ(apu.fifo_a.count, 8);
    EXPECT_EQ(apu.fifo_a.read_index, 1);
    EXPECT_EQ(apu.fifo_a.write_index, 1);
    EXPECT_EQ(apu.fifo_a.words[0], 9u);
    EXPECT_EQ(apu.fifo_b.count, 0);
    apu.write_register32(0xA4, 0x55);
    EXPECT_EQ(apu.fifo_b.count, 1);
}

TEST(ApuFifoTest, WantsDataAtThreeWordsOrFewer) {
    gba::Apu apu;
    for (int i = 0; i < 3; ++i) apu.fifo_a.push(0);
    // The argument picks the queue: false is FIFO A, true is FIFO B.
    EXPECT_TRUE(apu.fifo_wants_data(false));
    apu.fifo_a.push(0);
    EXPECT_FALSE(apu.fifo_wants_data(false));
    EXPECT_TRUE(apu.fifo_wants_data(true));
}

TEST(ApuFifoTest, NarrowWritesDoNotReachTheFifos) {
    gba::Apu apu;
    apu.write_register16(0xA0, 0x1234);
    apu.write_register8(0xA5, 0x12);
    EXPECT_EQ(apu.fifo_a.count, 0);
    EXPECT_EQ(apu.fifo_b.count, 0);
    // Through the I/O block the image still takes the bytes.
    gba::IoBlock io;
    io.apu = &apu;
    io.write16(0xA0, 0xBEEF);
    EXPECT_EQ(apu.fifo_a.count, 0);
    // load16 returns the stored register image, which takes writes of any width, whereas only a
    // full 32-bit write also pushes a word to the queue.
    EXPECT_EQ(io.load16(0xA0), 0xBEEFu);
    io.write32(0xA0, 0xCAFE'F00D);
    EXPECT_EQ(apu.fifo_a.count, 1);
    EXPECT_EQ(io.load32(0xA0), 0xCAFE'F00Du);
    EXPECT_EQ(io.read32(0xA0), 0u);  // write-only: the bus answers open bus
}

TEST(ApuFifoTest, PopsPlayFourBytesPerWordThenHoldZero) {
    gba::Apu apu;
    apu.fifo_a.push(0x80FF7F01);
    // Bytes play from the lowest up and are signed: 0x01, 0x7F, 0xFF = -1, 0x80 = -128. Once the
    // word is used up and the queue is empty, overflows give 0.
    const std::int8_t expected[] = {0x01, 0x7F, -1, -128, 0, 0};
    for (std::int8_t e : expected) {
        apu.on_timer_overflow(0);
        EXPECT_EQ(apu.fifo_a.samples[1], e);
    }
    EXPECT_EQ(apu.fifo_a.count, 0);
    EXPECT_EQ(apu.fifo_a.bytes_remaining, 0);
}

TEST(ApuFifoTest, TimerSelectionChoosesWhichFifoPops) {
    gba::Apu apu;
    apu.fifo_a.push(0x11);
    apu.fifo_b.push(0x22);
    apu.write_register8(0x83, 0x40);  // FIFO B on timer 1, A on timer 0
    apu.on_timer_overflow(1);
    EXPECT_EQ(apu.fifo_a.count, 1);
    // The count falls on the first byte, because the whole word leaves the queue for the shift
    // word at once.
    EXPECT_EQ(apu.fifo_b.count, 0);
    apu.on_timer_overflow(2);
    apu.on_timer_overflow(0);
    EXPECT_EQ(apu.fifo_a.count, 0);
}

TEST(ApuFifoTest, PopLandsInTheSlotsLeftInTheStep) {
    gba::Apu apu;
    apu.write_soundbias(0xC200);  // 64 cycles a sample, 16 a step
    ASSERT_EQ(apu.samples_per_step(), 16u);
    apu.cycle_accumulator = 1024 - 200;  // 200 cycles left: ceil(200 / 64) = 4 slots
    apu.fifo_a.push(0x05);
    apu.on_timer_overflow(0);
    // Slots 0 to 11 stand for time that has already passed in this 1024-cycle step, so a pop must
    // leave them alone and fill only 12 to 15.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(apu.fifo_a.samples[i], 0) << i;
    for (int i = 12; i < 16; ++i) EXPECT_EQ(apu.fifo_a.samples[i], 5) << i;
}

TEST(ApuFifoTest, SoundcntHResetEmptiesTheQueueOnly) {
    gba::Apu apu;
    apu.fifo_a.push(0x44332211);
    apu.fifo_a.push(0x88776655);
    // Takes the first word out of the queue and plays 0x11, leaving 0x443322 with three bytes to
    // go.
    apu.on_timer_overflow(0);
    // Bit 11 resets FIFO A. The second word, still queued, is dropped.
    apu.write_register16(0x82, 0x0800);
    EXPECT_EQ(apu.fifo_a.count, 0);
    EXPECT_EQ(apu.fifo_a.read_index, 0);
    EXPECT_EQ(apu.fifo_a.bytes_remaining, 3);  // the word in play carries on
    EXPECT_EQ(apu.fifo_a.shift_word, 0x443322u);
}

TEST(ApuRegisterTest, SoundcntHStoresMixerBits) {
    gba::Apu apu;
    // Bits 0-1 hold the ratio 2, and bits 2 and 3 the full volumes. Bits 8-10 are right, left and
    // timer for A, bits 12-14 the same for B. The reset bits 11 and 15 are clear.
    apu.write_register16(0x82, 0x770E);
    EXPECT_EQ(apu.psg_ratio, 2);
    EXPECT_EQ(apu.a_full_volume, 1);
    EXPECT_EQ(apu.b_full_volume, 1);
    EXPECT_EQ(apu.a_right, 1);
    EXPECT_EQ(apu.a_left, 1);
    EXPECT_EQ(apu.a_timer1, 1);
    EXPECT_EQ(apu.b_right, 1);
    EXPECT_EQ(apu.b_left, 1);
    EXPECT_EQ(apu.b_timer1, 1);
}

TEST(ApuRegisterTest, SoundbiasSelectsCyclesPerSample) {
    // The top two bits of the bias are a shift: 512 >> n cycles a sample, and 1024 divided by that
    // gives the samples in a step, for example 512 >> 3 = 64 and 1024 / 64 = 16.
    struct Case {
        std::uint16_t bias;
        std::uint32_t cycles, per_step;
    } cases[] = {{0x0200, 512, 2}, {0x4200, 256, 4}, {0x8200, 128, 8}, {0xC200, 64, 16}};
    for (const auto& c : cases) {
        gba::Apu apu;
        apu.write_register16(0x88, c.bias);
        EXPECT_EQ(apu.soundbias, c.bias);
        EXPECT_EQ(apu.cycles_per_sample, c.cycles);
        EXPECT_EQ(apu.samples_per_step(), c.per_step);
    }
}

TEST(ApuRegisterTest, WaveRamWritesGoToTheIdleBank) {
    gba::Apu apu;
    apu.write_register8(0x90, 0xAB);
    // With bank 0 selected for playing, the CPU's window at 0x90 reaches bank 1, which starts at
    // byte 16. Selecting bank 1 turns this round.
    EXPECT_EQ(apu.wave_ram[16], 0xAB);
    apu.write_register8(0x70, 0x40);  // bank 1 playing
    apu.write_register8(0x90, 0xCD);
    EXPECT_EQ(apu.wave_ram[0], 0xCD);
}

TEST(ApuRegisterTest, ToneRegistersAndTriggers) {
    gba::Apu apu;
    apu.write_register16(0x62, 0xF0BF);  // length 64 - 63 = 1, duty 2; volume 15, step 0
    EXPECT_EQ(apu.square1.length, 1);
    EXPECT_EQ(apu.square1.duty, 2);
    EXPECT_EQ(apu.square1.initial_volume, 15);
    apu.write_register16(0x64, 0xC7FF);  // frequency 0x7FF, length enable, trigger
    EXPECT_EQ(apu.square1.frequency, 0x7FF);
    EXPECT_EQ(apu.square1.length_enable, 1);
    EXPECT_EQ(apu.square1.enabled, 1);
    EXPECT_EQ(apu.square1.volume, 15);

    apu.write_register16(0x68, 0x0000);  // volume 0, decreasing: trigger turns it off
    apu.write_register16(0x6C, 0x8000);
    EXPECT_EQ(apu.square2.enabled, 0);
    // The length is loaded as 64 - 0 even though the channel ends up off.
    EXPECT_EQ(apu.square2.length, 64);

    apu.write_register8(0x75, 0x80);  // DAC off: the wave channel stays off
    EXPECT_EQ(apu.wave.enabled, 0);
    // Turns the DAC on, which lets the next trigger start the channel. The length byte 0 then
    // means the full 256.
    apu.write_register8(0x70, 0x80);
    apu.write_register8(0x72, 0x00);
    apu.write_register8(0x75, 0x80);
    EXPECT_EQ(apu.wave.enabled, 1);
    EXPECT_EQ(apu.wave.length, 256);

    // An arbitrary value, so that the check for 0x7FFF proves the trigger reloads the register.
    apu.noise.lfsr = 0x1234;
    apu.write_register8(0x79, 0x10);
    // A starting volume of 1 is enough for the trigger to work; with 0 and decreasing it would
    // leave the channel off, as for square2 above.
    apu.write_register8(0x7D, 0x80);
    EXPECT_EQ(apu.noise.enabled, 1);
    EXPECT_EQ(apu.noise.lfsr, 0x7FFF);

    apu.write_register8(0x84, 0x00);  // master off stops every tone channel
    EXPECT_EQ(apu.square1.enabled, 0);
    EXPECT_EQ(apu.wave.enabled, 0);
    EXPECT_EQ(apu.noise.enabled, 0);
}

}  // namespace
