#pragma once
// The shadow mixer: reads the MP2K driver's SoundInfo and channel records at
// every driver entry and re-mixes the same PCM channels at 65,536 Hz with
// linear interpolation and smoothed volumes.
#include <cstdint>
#include <string>
#include <vector>

#include "gba/apu/mp2k_detect.h"
#include "gba/apu/mp2k_memory.h"
#include "gba/apu/mp2k_verifier.h"

namespace gba {

struct Mp2kStereo {
    float right = 0.0f;
    float left = 0.0f;
};

struct Mp2kShadowChannel {
    std::uint8_t active = 0;
    std::uint32_t data = 0;  // wave address + 16
    std::uint32_t size = 0;
    std::uint32_t loop_start = 0;
    std::uint8_t looped = 0;
    std::uint8_t compressed = 0;
    double position = 0.0;  // in samples
    double step = 0.0;      // samples per output sample
    Mp2kStereo from;
    Mp2kStereo to;
    std::int32_t block = -1;  // decoded compressed block, -1 none
    std::int8_t decoded[64] = {};
    float held = 0.0f;
    double hold_countdown = 0.0;
    Mp2kStereo smoothed;
    std::uint8_t releasing = 0;
};

// Driver record layout, as far as the shadow reads it.
namespace mp2k {
inline constexpr std::uint32_t kSoundInfoPointer = 0x03007FF0;
inline constexpr std::uint32_t kIdentLive = 0x68736D54;
inline constexpr std::uint32_t kIdentIdle = 0x68736D53;
inline constexpr std::uint32_t kChannelsOffset = 80;
inline constexpr std::uint32_t kChannelStride = 64;
inline constexpr std::uint32_t kChannelCount = 12;
inline constexpr std::uint32_t kWaveHeaderSize = 16;
inline constexpr std::uint32_t kMaxWaveSize = 0x1000000;
inline constexpr std::uint8_t kStatusActive = 0xC7;
inline constexpr std::uint8_t kStatusStart = 0x80;
inline constexpr std::uint8_t kStatusStop = 0x40;
inline constexpr std::uint8_t kStatusEcho = 0x04;
inline constexpr std::uint8_t kTypeTone = 0x07;
inline constexpr std::uint8_t kTypeFixedRate = 0x08;
inline constexpr std::uint8_t kTypeUnsupported = 0x10;
inline constexpr std::uint8_t kTypeCompressed = 0x20;
inline constexpr std::uint32_t kCompressedBlockBytes = 33;

inline std::uint64_t compressed_bytes(std::uint64_t samples) { return (samples * 33 + 63) >> 6; }
}  // namespace mp2k

class Mp2kShadowMixer {
public:
    static constexpr std::uint32_t kDefaultSamplesPerTick = 1097;  // 65,536 / 59.73
    static constexpr std::uint32_t kReverbLength = 16 * kDefaultSamplesPerTick;
    static constexpr double kDefaultHoldPeriod = 65536.0 / 13379.0;

    Mp2kShadowMixer();
    // Everything back to the state of a freshly built mixer, the reverb
    // ring newly allocated.
    void rebuild();

    void set_driver_entries(const std::vector<Mp2kDriverMatch>& matches);
    void on_driver_tick(const Mp2kMemoryView& view, std::uint64_t clock, std::uint32_t pc_and_thumb);
    bool start_channel(Mp2kShadowChannel& ch, const Mp2kMemoryView& view, std::uint8_t type, std::uint32_t count,
                       std::uint32_t wave_address);
    float fetch_sample(Mp2kShadowChannel& ch, const Mp2kMemoryView& view, std::uint32_t index);
    float next_sample(Mp2kShadowChannel& ch, const Mp2kMemoryView& view);
    // One 65,536 Hz output sample; `message` gets the verifier's revert text.
    void mix(const Mp2kMemoryView& view, std::int8_t fifo_a, std::int8_t fifo_b, float& left_out, float& right_out,
             std::string& message);

    std::uint32_t entries[4] = {};
    std::uint8_t entry_count = 0;
    std::uint8_t driver_known = 0;
    std::uint8_t sound_info_seen = 0;
    std::uint64_t driver_ticks = 0;
    std::uint64_t stale_ticks = 0;
    std::uint64_t unsupported_waves = 0;
    Mp2kShadowChannel channels[mp2k::kChannelCount];
    std::uint32_t samples_since_tick = 0;
    std::uint32_t samples_per_tick = kDefaultSamplesPerTick;
    std::uint64_t last_tick_clock = 0;
    std::uint8_t reverb_amount = 0;
    std::uint8_t dma_period = 7;
    std::vector<Mp2kStereo> reverb;
    std::uint32_t reverb_pos = 0;
    Mp2kVerifier verifier;
    std::uint8_t start_offset_mode = 0;
    std::uint32_t mode_flips = 0;
    double hold_period = kDefaultHoldPeriod;

private:
    void update_channel(Mp2kShadowChannel& ch, const Mp2kMemoryView& view, std::uint32_t record, std::uint32_t master,
                        std::uint32_t pcm_rate);
    void decode_block(Mp2kShadowChannel& ch, const Mp2kMemoryView& view, std::int32_t block);
};

void mp2k_switch_off(Mp2kShadowChannel& ch);
void mp2k_release(Mp2kShadowChannel& ch);

}  // namespace gba
