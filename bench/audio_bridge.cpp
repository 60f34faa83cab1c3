// The audio bridge's cost as a share of one core: the session's pushes of
// one frame of 65536 Hz sound and the device's 1024-frame pulls at 48000 Hz
// (and 44100 Hz), for two minutes of sound each, with a gap of a quarter
// second every ten seconds so that concealment and its period search count
// too. Target: under 2 % of one core.
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#include "host/audio/audio_bridge.h"

namespace {

using corvantel::AudioBridge;

constexpr double kGuestRate = 65536;
constexpr double kFramesPerSecond = 59.7275;
constexpr int kSeconds = 120;

struct Result {
    double share = 0;  // busy time / sound time
    std::uint64_t stretch_events = 0;
    std::uint64_t underruns = 0;
};

Result run(double device_rate) {
    AudioBridge bridge;
    const corvantel::AudioBridgeConfig config = corvantel::audio_bridge_host_config(device_rate);
    if (AudioBridge::init(&bridge, &config) != 0) return {};
    std::vector<std::int16_t> block(2048);
    std::vector<std::int16_t> device(1024);
    double phase = 0;
    double guest_due = 0;  // samples the guest owes at the device clock
    std::uint64_t pulled = 0;
    const auto total = static_cast<std::uint64_t>(kSeconds * device_rate);
    using Clock = std::chrono::steady_clock;
    Clock::duration busy{};
    while (pulled < total) {
        // The producer runs ahead of the device by whole frames, as the
        // session does; every tenth second it goes quiet for 250 ms.
        const double now_s = double(pulled) / device_rate;
        const bool gap = std::fmod(now_s, 10.0) > 9.75;
        while (guest_due < now_s * kGuestRate + kGuestRate * 0.06) {
            const auto n = static_cast<std::size_t>(kGuestRate / kFramesPerSecond);
            for (std::size_t i = 0; i < n; ++i) {
                block[i] = static_cast<std::int16_t>(9000 * std::sin(phase));
                phase += 2 * std::numbers::pi * 440 / kGuestRate;
            }
            const Clock::time_point t0 = Clock::now();
            if (!gap) AudioBridge::push(&bridge, block.data(), std::int64_t(n));
            busy += Clock::now() - t0;
            guest_due += double(n);
        }
        const Clock::time_point t0 = Clock::now();
        AudioBridge::pull(&bridge, device.data(), std::int64_t(device.size()));
        busy += Clock::now() - t0;
        pulled += device.size();
    }
    Result r;
    r.share = std::chrono::duration<double>(busy).count() / (double(pulled) / device_rate);
    r.stretch_events = bridge.stretch_events;
    r.underruns = bridge.underruns;
    return r;
}

}  // namespace

int main() {
    bool ok = true;
    for (double rate : {48000.0, 44100.0}) {
        const Result r = run(rate);
        const bool within = r.share < 0.02;
        ok = ok && within;
        std::printf(
            "audio_bridge device=%.0fHz sound=%ds core_share=%.3f%% under_2%%=%s stretch_events=%llu "
            "underruns=%llu\n",
            rate, kSeconds, r.share * 100.0, within ? "yes" : "no", static_cast<unsigned long long>(r.stretch_events),
            static_cast<unsigned long long>(r.underruns));
    }
    return ok ? 0 : 1;
}
