// One second of guest sound with all six channels playing: both squares,
// wave, noise and the two direct-sound FIFOs fed on timer overflows as sound
// DMA would. The unit is stepped as the scheduler does (to the next step or
// timer overflow, whichever is first). Prints the best and median time per
// emulated second at each output rate; the target is under 5 ms at the
// default 32,768 Hz.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "gba/apu/apu.h"

namespace {

constexpr std::uint32_t kCyclesPerSecond = 16777216;
constexpr std::uint32_t kTimerAPeriod = 1254;  // about 13,379 Hz, a common driver rate
constexpr std::uint32_t kTimerBPeriod = 2048;  // 8,192 Hz
constexpr int kRounds = 21;

void start_all_channels(gba::Apu& apu, std::uint16_t soundbias) {
    apu.advance(0);
    apu.write_register8(0x84, 0x80);
    apu.write_register16(0x80, 0xFF77);
    apu.write_register16(0x82, 0x9A0E);  // tone/noise full; A right, B left; A timer 0, B timer 1
    apu.write_register16(0x88, soundbias);
    apu.write_register8(0x60, 0x00);
    apu.write_register16(0x62, 0xF080);
    apu.write_register16(0x64, 0x8000 | 1750);
    apu.write_register16(0x68, 0xC040);
    apu.write_register16(0x6C, 0x8000 | 1899);
    apu.write_register8(0x70, 0x40);
    for (std::uint32_t i = 0; i < 16; ++i) apu.write_register8(0x90 + i, static_cast<std::uint8_t>(0x13 * i + 7));
    apu.write_register8(0x70, 0x00);
    for (std::uint32_t i = 0; i < 16; ++i) apu.write_register8(0x90 + i, static_cast<std::uint8_t>(0xF1 - 0x0D * i));
    apu.write_register8(0x70, 0xA0);
    apu.write_register16(0x72, 0x2000);
    apu.write_register16(0x74, 0x8000 | 1800);
    apu.write_register16(0x78, 0xA000);
    apu.write_register16(0x7C, 0x8021);
}

// Refills a FIFO with four words as the sound DMA does when it runs low.
void feed(gba::Apu& apu, bool b, std::uint32_t& word) {
    if (!apu.fifo_wants_data(b)) return;
    for (int i = 0; i < 4; ++i) {
        word = word * 1664525u + 1013904223u;
        apu.write_register32(b ? 0xA4 : 0xA0, word);
    }
}

// Runs one emulated second; returns the samples it published.
std::uint64_t run_second(gba::Apu& apu) {
    const std::uint64_t start = apu.samples_generated;
    std::uint32_t until_a = kTimerAPeriod;
    std::uint32_t until_b = kTimerBPeriod;
    std::uint32_t word_a = 1, word_b = 2;
    std::vector<std::int16_t> pump(2048);
    for (std::uint32_t t = 0; t < kCyclesPerSecond;) {
        const std::uint32_t d = std::min({apu.cycles_until_step(), until_a, until_b, kCyclesPerSecond - t});
        apu.advance(d);
        t += d;
        until_a -= d;
        until_b -= d;
        if (until_a == 0) {
            apu.on_timer_overflow(0);
            feed(apu, false, word_a);
            until_a = kTimerAPeriod;
        }
        if (until_b == 0) {
            apu.on_timer_overflow(1);
            feed(apu, true, word_b);
            until_b = kTimerBPeriod;
        }
        // The audio pump drains about once a frame.
        if ((t & 0x3FFFF) < d) {
            std::int32_t rate = 0;
            while (apu.drain_output(pump.data(), pump.size(), &rate) != 0) {}
        }
    }
    return apu.samples_generated - start;
}

}  // namespace

int main() {
    const std::uint16_t biases[] = {0x0200, 0x4200, 0x8200, 0xC200};
    bool all_ok = true;
    for (std::uint16_t bias : biases) {
        gba::Apu apu;
        start_all_channels(apu, bias);
        std::vector<double> ms;
        std::uint64_t samples = 0;
        for (int round = 0; round < kRounds; ++round) {
            const auto t0 = std::chrono::steady_clock::now();
            samples = run_second(apu);
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        std::sort(ms.begin(), ms.end());
        const bool playing = apu.square1.enabled && apu.square2.enabled && apu.wave.enabled && apu.noise.enabled;
        all_ok = all_ok && playing;
        std::printf(
            "apu %6u Hz: %llu samples per emulated second, best %.3f ms, median %.3f ms (%.0fx real time)%s%s\n",
            apu.sample_rate(), static_cast<unsigned long long>(samples), ms.front(), ms[ms.size() / 2],
            1000.0 / ms[ms.size() / 2], bias == 0x0200 ? "  target < 5 ms" : "",
            playing ? "" : "  (a channel stopped)");
    }
    return all_ok ? 0 : 1;
}
