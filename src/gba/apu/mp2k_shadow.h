#pragma once
// The sound unit's side of the MP2K shadow mixer: arming, the player's
// switch, driver entries, the per-sample path and its statistics. The sound
// unit holds one Mp2kShadow and forwards to it; nothing here is in "AUD0".
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "gba/apu/mp2k_detect.h"
#include "gba/apu/mp2k_memory.h"
#include "gba/apu/mp2k_mixer.h"
#include "gba/options/console_options.h"

namespace gba {

// Second-order 8 kHz low-pass (Q = 1/sqrt 2) over the tone/noise mix while
// the shadow is live.
struct Mp2kLowpass {
    std::int32_t rate = 0;
    float b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    std::uint8_t valid = 0;

    std::int16_t filter(std::int32_t x, std::int32_t sample_rate);
};

// Which sides and volume the two FIFOs have (SOUNDCNT_H).
struct Mp2kRouting {
    std::uint8_t a_left = 0, a_right = 0, a_full_volume = 0;
    std::uint8_t b_left = 0, b_right = 0, b_full_volume = 0;
};

struct Mp2kShadowSample {
    bool live = false;
    float left = 0.0f;
    float right = 0.0f;
};

class Mp2kShadow {
public:
    static constexpr std::uint32_t kShadowCyclesPerSample = 256;  // 65,536 Hz

    // Keeps the player's choice (`audio_shadow`) for arm.
    explicit Mp2kShadow(const ConsoleOptions& options = {}) : choice_(options.audio_shadow) {}

    void arm(const std::vector<Mp2kDriverMatch>& matches, const std::uint8_t* rom, std::size_t rom_size,
             const std::uint8_t* ewram, std::size_t ewram_size, const std::uint8_t* iwram, std::size_t iwram_size,
             bool default_on);
    std::size_t watch_pcs(std::uint32_t* out, std::size_t max) const;
    void set_enabled(bool on);
    void log_stats(const char* label, std::uint32_t cycles_per_sample) const;
    void on_driver_entry(std::uint32_t pc, bool thumb, std::uint32_t cycles_per_sample);

    // Per sample while armed at 65,536 Hz: runs the mix and the verifier
    // and says whether the shadow replaces the FIFOs for this sample.
    Mp2kShadowSample begin_sample(std::int8_t fifo_a, std::int8_t fifo_b);
    // The live sample: low-passed tone/noise mix plus the shadow output.
    std::int16_t finish_live_sample(std::int16_t psg_mix, const Mp2kShadowSample& shadow, const Mp2kRouting& routing,
                                    std::uint32_t cycles_per_sample);
    // A sample that the hardware mix produced.
    void hardware_sample() { lowpass.valid = 0; }

    Mp2kShadowMixer mixer;
    Mp2kMemoryView view;
    std::vector<Mp2kDriverMatch> matches;
    std::uint8_t armed = 0;
    std::uint64_t shadow_clock = 0;
    std::uint64_t armed_samples = 0;
    std::uint64_t live_samples = 0;
    Mp2kLowpass lowpass;

private:
    std::optional<bool> choice_;
};

}  // namespace gba
