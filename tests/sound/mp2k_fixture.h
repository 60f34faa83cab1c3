/*
 * Supplies the guest memory the mixer tests run against, as three byte buffers for ROM, EWRAM and
 * IWRAM that are reached by guest address. Construction stores the SoundInfo pointer at 0x03007FF0
 * and a running driver with default settings. Tests then write waves, channel records and
 * SoundInfo fields in whatever order suits them, and pass the view to the mixer. The writes go
 * through one address translation into the same buffers the view was built on, so changes between
 * two ticks need no new view.
 */
#pragma once
// Guest memory holding a synthetic MP2K SoundInfo, its channel records and
// waves, for the shadow-mixer tests.
#include <cstdint>
#include <vector>

#include "gba/apu/mp2k_memory.h"
#include "gba/apu/mp2k_mixer.h"

namespace mp2k_test {

// Twelve 64-byte records after the 80-byte header end at 0x03001350, well below the pointer word
// at 0x03007FF0.
inline constexpr std::uint32_t kSoundInfo = 0x03001000;

// The defaults start a note that reaches full level on its first tick and stays there. Designated
// initializers must name the fields in this order.
struct ChannelSetup {
    std::uint8_t status = 0x80;  // start
    std::uint8_t type = 0;
    std::uint8_t right = 255, left = 255;
    std::uint8_t attack = 255, decay = 255, sustain = 255, release = 0;
    std::uint8_t level = 0;
    std::uint8_t echo_volume = 0, echo_length = 0;
    std::uint32_t count = 0;
    std::uint32_t frequency = 65536;  // one wave sample per output sample
    std::uint32_t wave = 0;
};

// The view is built once from the vectors' data pointers, so the vectors must not be resized
// afterwards.
class DriverMemory {
public:
    DriverMemory() : rom(0x10000, 0), ewram(0x40000, 0), iwram(0x8000, 0) {
        view = gba::Mp2kMemoryView{rom.data(), rom.size(), ewram.data(), ewram.size(), iwram.data(), iwram.size()};
        put32(0x03007FF0, kSoundInfo);
        sound_info();
    }

    // The RAM areas wrap at their size: 0x03007FF0 becomes IWRAM offset 0x7FF0. Other addresses
    // fall through to the ROM buffer, where the masked offset must stay below 0x10000.
    std::uint8_t* host(std::uint32_t addr) {
        switch (addr >> 24) {
            case 0x02: return &ewram[addr & 0x3FFFF];
            case 0x03: return &iwram[addr & 0x7FFF];
            default: return &rom[addr & 0x1FFFFFF];
        }
    }
    void put8(std::uint32_t addr, std::uint8_t v) { *host(addr) = v; }
    void put16(std::uint32_t addr, std::uint16_t v) {
        put8(addr, static_cast<std::uint8_t>(v));
        put8(addr + 1, static_cast<std::uint8_t>(v >> 8));
    }
    void put32(std::uint32_t addr, std::uint32_t v) {
        // Going byte by byte lets a word start at an odd address.
        for (int i = 0; i < 4; ++i) put8(addr + i, static_cast<std::uint8_t>(v >> (8 * i)));
    }

    void sound_info(std::uint32_t ident = 0x68736D54, std::uint8_t reverb = 0, std::uint8_t max_channels = 12,
                    std::uint8_t master = 15, std::uint8_t period = 7, std::uint32_t per_frame = 224,
                    std::uint32_t rate = 13379) {
        put32(kSoundInfo, ident);
        put8(kSoundInfo + 5, reverb);
        put8(kSoundInfo + 6, max_channels);
        put8(kSoundInfo + 7, master);
        put8(kSoundInfo + 11, period);
        put32(kSoundInfo + 16, per_frame);
        put32(kSoundInfo + 20, rate);
    }

    static std::uint32_t record(std::uint32_t k) { return kSoundInfo + 80 + 64 * k; }

    void channel(std::uint32_t k, const ChannelSetup& c) {
        const std::uint32_t r = record(k);
        put8(r + 0, c.status);
        put8(r + 1, c.type);
        put8(r + 2, c.right);
        put8(r + 3, c.left);
        put8(r + 4, c.attack);
        put8(r + 5, c.decay);
        put8(r + 6, c.sustain);
        put8(r + 7, c.release);
        put8(r + 9, c.level);
        put8(r + 12, c.echo_volume);
        put8(r + 13, c.echo_length);
        put32(r + 24, c.count);
        put32(r + 32, c.frequency);
        put32(r + 36, c.wave);
    }

    // A wave header and its signed 8-bit data.
    void wave(std::uint32_t addr, const std::vector<std::int8_t>& data, bool looped = false,
              std::uint32_t loop_start = 0, std::uint32_t size = 0) {
        put16(addr + 2, looped ? 0x4000 : 0);
        put32(addr + 8, loop_start);
        // A nonzero size overrides the data length, so a header can claim more samples than were
        // written.
        put32(addr + 12, size ? size : static_cast<std::uint32_t>(data.size()));
        for (std::size_t i = 0; i < data.size(); ++i)
            put8(addr + 16 + static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(data[i]));
    }

    std::vector<std::uint8_t> rom, ewram, iwram;
    gba::Mp2kMemoryView view;
};

}  // namespace mp2k_test
