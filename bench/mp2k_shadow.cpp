// Host cost of the sound-driver shadow and the clip mixer, on one core:
// one emulated second of shadow mixing with twelve PCM channels, the driver
// search over a 32 MiB image that has no literal pool (the checksum
// fallback scans it whole), and one second of clip mixing at 262,144 Hz.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "gba/apu/clip_mixer.h"
#include "gba/apu/mp2k_detect.h"
#include "gba/apu/mp2k_mixer.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Stores v lowest byte first, as the emulated machine does, whatever the host's byte order.
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// `level` is the envelope level the driver holds after the first tick; 0
// keeps every channel playing at silence (volumes decaying towards zero).
double shadow_second(std::uint8_t level) {
    std::vector<std::uint8_t> rom(0x20000, 0), ewram(0x40000, 0), iwram(0x8000, 0);
    // The view holds plain pointers into the three vectors, so they must not be resized while it
    // is in use.
    const gba::Mp2kMemoryView view{rom.data(), rom.size(), ewram.data(), ewram.size(), iwram.data(), iwram.size()};
    // Two looped waves: plain and compressed.
    put32(&rom[0x100 + 2], 0x4000);
    put32(&rom[0x100 + 12], 0x8000);
    // The samples start 16 bytes into the wave and end at 0x8110, well short of the second wave at
    // 0x10000.
    for (std::uint32_t i = 0; i < 0x8000; ++i) rom[0x110 + i] = static_cast<std::uint8_t>(i * 7);
    put32(&rom[0x10000 + 2], 0x4000);
    put32(&rom[0x10000 + 12], 0x4000);
    for (std::uint32_t i = 0; i < 0x3000; ++i) rom[0x10010 + i] = static_cast<std::uint8_t>(i * 13);
    const std::uint32_t info = 0x03001000;
    put32(&iwram[0x7FF0], info);
    // Masking turns the console address into an index within the 32 KiB block: 0x03001000 becomes
    // 0x1000.
    std::uint8_t* si = &iwram[info & 0x7FFF];
    put32(si, 0x68736D54);
    si[5] = 0x40;
    si[6] = 12;
    si[7] = 15;
    si[11] = 7;
    put32(si + 16, 224);
    put32(si + 20, 13379);
    for (int k = 0; k < 12; ++k) {
        // Channel records are 64 bytes each and start 80 bytes into the block. Even channels point
        // at the plain wave (0x08000100 is rom[0x100]) and odd ones at the compressed wave
        // (0x08010000 is rom[0x10000]).
        std::uint8_t* c = si + 80 + 64 * k;
        c[0] = 0x80;
        c[1] = (k % 2) ? 0x20 : 0x00;
        c[2] = c[3] = 200;
        c[4] = c[5] = c[6] = 255;
        put32(c + 32, 40000 + 3000 * k);
        put32(c + 36, (k % 2) ? 0x08010000 : 0x08000100);
    }
    auto mixer = std::make_unique<gba::Mp2kShadowMixer>();
    gba::Mp2kDriverMatch m;
    m.address = 0x03000101;
    mixer->set_driver_entries({m});
    float l = 0, r = 0, sink = 0;
    std::string msg;
    const auto t0 = Clock::now();
    for (int s = 0; s < 65536; ++s) {
        // 65,536 samples at one tick per 1,097 give 60 ticks, the first at sample 0.
        if (s % 1097 == 0) {
            mixer->on_driver_tick(view, static_cast<std::uint64_t>(s), 0x03000101);
            for (int k = 0; k < 12; ++k) {
                // Stands in for what the driver leaves behind after its tick. It must follow
                // on_driver_tick, so that the first tick still sees the 0x80 set above; later
                // ticks see 0x01 and the given level.
                si[80 + 64 * k] = 0x01;  // playing on, sustain
                si[80 + 64 * k + 9] = level;
            }
        }
        mixer->mix(view, static_cast<std::int8_t>(s), static_cast<std::int8_t>(-s), l, r, msg);
        sink += l + r;
    }
    const double ms = ms_since(t0);
    // Using the sum keeps the optimiser from dropping the mixing as unused work.
    if (sink == 12345.0f) std::puts("");
    return ms;
}

double driver_search() {
    std::vector<std::uint8_t> rom(32u << 20);
    // Takes bits 24 to 31 of the product, so neighbouring bytes differ: index 1 gives 0x9E and
    // index 2 gives 0x3C.
    for (std::size_t i = 0; i < rom.size(); ++i) rom[i] = static_cast<std::uint8_t>(i * 2654435761u >> 24);
    const auto t0 = Clock::now();
    const auto found = gba::find_mp2k_sound_drivers(rom.data(), rom.size());
    const double ms = ms_since(t0);
    if (!found.empty()) std::puts("unexpected match");
    return ms;
}

// Fills the whole request every time, so the stream does not run dry during the measurement.
std::size_t counting_stream(void*, std::int16_t* out, std::size_t max) {
    for (std::size_t i = 0; i < max; ++i) out[i] = static_cast<std::int16_t>(i);
    return max;
}

double clip_second() {
    std::vector<std::int16_t> clip(65536);
    for (std::size_t i = 0; i < clip.size(); ++i) clip[i] = static_cast<std::int16_t>(i * 3);
    // 65,536 samples at 65,536 Hz make one second of sound, as long as the timed run.
    const std::uint32_t id = gba::clip_mixer_load_clip(clip.data(), static_cast<std::uint32_t>(clip.size()), 65536);
    gba::clip_mixer_set_clip_enabled(static_cast<int>(id), 1);
    for (int v = 0; v < 8; ++v) gba::clip_mixer_play_clip(id, 50 + v, 1);
    gba::clip_mixer_enter_callback();
    // The stream is opened between the enter and leave calls, then enabled and started outside
    // them.
    const std::uint64_t sid = gba::clip_mixer_open_stream(&counting_stream, nullptr);
    gba::clip_mixer_leave_callback();
    gba::clip_mixer_set_stream_enabled(sid, 1);
    gba::clip_mixer_start_stream(sid, 100);
    std::vector<std::int16_t> block(2048);
    const auto t0 = Clock::now();
    // 262,144 / 2,048 is exactly 128 blocks, so the loop yields one full second with nothing left
    // over.
    for (int b = 0; b < 262144 / 2048; ++b) gba::clip_mixer_mix(block.data(), block.size(), 262144);
    return ms_since(t0);
}

}  // namespace

int main() {
    std::printf("mp2k shadow, 12 channels: %.3f ms per emulated second (65,536 samples)\n", shadow_second(200));
    std::printf("mp2k shadow, 12 silent channels: %.3f ms per emulated second\n", shadow_second(0));
    std::printf("mp2k driver search, 32 MiB without a literal pool: %.1f ms\n", driver_search());
    std::printf("clip mixer, 8 voices + stream at 262,144 Hz: %.3f ms per second of output\n", clip_second());
    return 0;
}
