/*
 * Links the shadow mixer to the sound unit, from arming on detected driver entries to the finished
 * output sample. While armed, driver entries refresh the mixer's channels, and begin_sample runs
 * one mix step, advances shadow_clock and reports whether the shadow is live. A live sample then
 * goes through finish_live_sample, which adds the filtered tone/noise mix. shadow_clock joins the
 * two paths: it counts output samples, and the mixer measures the length of a driver tick with it.
 */
#include "gba/apu/mp2k_shadow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/log/messages.h"

using quenlo::log::Module;

namespace gba {
namespace {

constexpr float kMixMax = 32767.0f;

// The exact text "ARMED" selects the first message; any other state is printed as a switch made by
// the player.
void announce(const char* state) {
    if (std::strcmp(state, "ARMED") == 0)
        quenlo::log::message(Module::audio,
                             "MP2K shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n");
    else quenlo::log::message(Module::audio, "MP2K shadow mixer %s by the player\n", state);
}

}  // namespace

std::int16_t Mp2kLowpass::filter(std::int32_t x_in, std::int32_t sample_rate) {
    // Coefficients depend on the rate alone, so they are computed again only when it changes; rate
    // starts at 0, which makes the first call do it. The constant 50265.484 is 2 * pi * 8000.
    if (sample_rate != rate) {
        rate = sample_rate;
        const float w = 50265.484f / static_cast<float>(sample_rate);
        const float alpha = std::sin(w) / 1.4142135f;
        const float norm = 1.0f + alpha;
        const float c = std::cos(w);
        b0 = b2 = (1.0f - c) * 0.5f / norm;
        b1 = (1.0f - c) / norm;
        a1 = -2.0f * c / norm;
        a2 = (1.0f - alpha) / norm;
        valid = 0;
    }
    const float x = static_cast<float>(x_in);
    if (!valid) {
        // The filter has unity gain for a constant input, so filling its history with the current
        // sample makes the first output equal the input. Starting from zeros would produce a jump
        // each time the shadow takes over.
        x1 = x2 = y1 = y2 = x;
        valid = 1;
    }
    const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = mp2k_flush_tiny(y);
    return static_cast<std::int16_t>(std::lround(std::clamp(y, -kMixMax, kMixMax)));
}

void Mp2kShadow::arm(const std::vector<Mp2kDriverMatch>& found, const std::uint8_t* rom, std::size_t rom_size,
                     const std::uint8_t* ewram, std::size_t ewram_size, const std::uint8_t* iwram,
                     std::size_t iwram_size, bool default_on) {
    view = Mp2kMemoryView{rom, rom_size, ewram, ewram_size, iwram, iwram_size};
    matches = found;
    mixer.set_driver_entries(matches);
    shadow_clock = 0;
    // The player's stored choice outranks default_on, but without a driver entry nothing is armed.
    armed = (mixer.entry_count > 0 && choice_.value_or(default_on)) ? 1 : 0;
    if (armed) announce("ARMED");
}

std::size_t Mp2kShadow::watch_pcs(std::uint32_t* out, std::size_t max) const {
    if (mixer.entry_count == 0 || max == 0 || !out) return 0;
    const std::size_t n = std::min(max, matches.size());
    // Bit 0 is the Thumb flag and not part of the address; on_driver_entry puts it back.
    for (std::size_t i = 0; i < n; ++i) out[i] = matches[i].address & ~1u;
    return n;
}

void Mp2kShadow::set_enabled(bool on) {
    if (mixer.entry_count == 0 || (armed != 0) == on) return;
    if (!on) {
        armed = 0;
        announce("off");
        return;
    }
    // The rebuild also drops the driver entries, so they must be set again from the kept matches.
    // The clock restarts along with the mixer's last tick time.
    mixer.rebuild();
    mixer.set_driver_entries(matches);
    shadow_clock = 0;
    armed = 1;
    announce("ARMED");
}

void Mp2kShadow::on_driver_entry(std::uint32_t pc, bool thumb, std::uint32_t cycles_per_sample) {
    // The mixer's steps and tick lengths are in 65,536 Hz samples, so entries at another rate are
    // ignored.
    if (!armed || cycles_per_sample != kShadowCyclesPerSample) return;
    mixer.on_driver_tick(view, shadow_clock, pc | (thumb ? 1u : 0u));
}

Mp2kShadowSample Mp2kShadow::begin_sample(std::int8_t fifo_a, std::int8_t fifo_b) {
    Mp2kShadowSample s;
    std::string message;
    mixer.mix(view, fifo_a, fifo_b, s.left, s.right, message);
    if (!message.empty()) quenlo::log::message(Module::audio, "MP2K shadow DEGRADED: %s\n", message.c_str());
    ++shadow_clock;
    ++armed_samples;
    s.live = mixer.driver_known && mixer.sound_info_seen && mixer.verifier.live;
    if (s.live) ++live_samples;
    return s;
}

std::int16_t Mp2kShadow::finish_live_sample(std::int16_t psg_mix, const Mp2kShadowSample& shadow, const Mp2kRouting& r,
                                            std::uint32_t cycles_per_sample) {
    const std::int32_t rate = static_cast<std::int32_t>(16777216u / std::max<std::uint32_t>(cycles_per_sample, 1));
    const std::int32_t psg = lowpass.filter(psg_mix, rate);
    const float a = shadow.right * 512.0f * (r.a_full_volume ? 4.0f : 2.0f);
    const float b = shadow.left * 512.0f * (r.b_full_volume ? 4.0f : 2.0f);
    // Output is mono: up to four routes are summed and halved. With shadow.right at 0.1, full
    // volume and A on the right only, a is 204.8 and the term added below is 204.8 * 24, truncated
    // to 4915.
    const float d = (r.a_right ? a : 0.0f) + (r.b_right ? b : 0.0f) + (r.a_left ? a : 0.0f) + (r.b_left ? b : 0.0f);
    const double mixed = psg + std::trunc(static_cast<double>(d) * 0.5 * 48.0);
    return static_cast<std::int16_t>(std::clamp(mixed, -32767.0, 32767.0));
}

void Mp2kShadow::log_stats(const char* label, std::uint32_t cycles_per_sample) const {
    // Leaving at zero armed samples also keeps the percentage below from dividing by zero.
    if (mixer.entry_count == 0 || armed_samples == 0) return;
    const double rate = 16777216.0 / std::max<std::uint32_t>(cycles_per_sample, 1);
    quenlo::log::message(
        Module::audio,
        "MP2K shadow (%s): live %.1f%% of %.1f s, driver ticks %llu (stale %llu), reverts %llu, "
        "unsupported waves %llu\n",
        label ? label : "", static_cast<double>(live_samples) * 100.0 / static_cast<double>(armed_samples),
        static_cast<double>(armed_samples) / rate, static_cast<unsigned long long>(mixer.driver_ticks),
        static_cast<unsigned long long>(mixer.stale_ticks), static_cast<unsigned long long>(mixer.verifier.reverts),
        static_cast<unsigned long long>(mixer.unsupported_waves));
}

}  // namespace gba
