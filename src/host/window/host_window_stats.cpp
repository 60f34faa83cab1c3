// Presentation statistics: frame gaps, hitches and audio trouble of a window
// session, and the present cadence recording.
#include <SDL.h>

#include <algorithm>
#include <cstdio>

#include "host/window/audio_output_detail.h"
#include "host/window/presentation_stats_detail.h"
#include "host/window/window_messages.h"
#include "platform/env/env_switch.h"
#include "platform/folder_write.h"
#include "platform/log/messages.h"

using quenlo::log::Module;

namespace corvantel {
namespace {

// The limits are in microseconds and are compared strictly, so a gap of exactly 25000 is not late.
// A gap over kHitchGapUs counts both as late and as a hitch.
constexpr std::uint64_t kLateGapUs = 25000;
constexpr std::uint64_t kHitchGapUs = 100000;
// Longer gaps are left out of the statistics altogether: at 2000000 us nothing becomes pending, so
// neither the counters nor the maximum change.
constexpr std::uint64_t kLongestCountedGapUs = 1999999;
// Caps the log lines only; further hitches are still counted.
constexpr std::uint32_t kHitchLinesMax = 20;

}  // namespace

// Called by present once per shown frame. A measured gap is held as pending and counted by the
// following tick, so the gap before the final frame of a session can be reported separately
// instead of entering the totals.
void session_health_tick(SessionHealth& h, const AudioOutput& audio) {
    const std::uint64_t now = SDL_GetPerformanceCounter();
    const std::uint64_t frequency = SDL_GetPerformanceFrequency();
    if (const std::uint64_t g = h.pending_gap_us; g != 0) {
        h.pending_gap_us = 0;
        if (g > kLateGapUs) ++h.late_frames;
        if (g > kHitchGapUs) {
            ++h.hitches;
            if (h.hitches_logged < kHitchLinesMax) {
                ++h.hitches_logged;
                quenlo::log::message(
                    Module::plain, "host_window: hitch %.1f ms at frame %llu, %.1f s into the session\n",
                    static_cast<double>(g) / 1000.0, static_cast<unsigned long long>(h.pending_frame),
                    static_cast<double>(h.pending_tick - h.first_tick) / static_cast<double>(frequency));
            }
        }
        h.max_gap_us = std::max(h.max_gap_us, g);
    }
    // The largest value stands for no measured gap. It fails the hitch comparison below, so audio
    // counts found at the first tick become the baseline and are not charged to the session.
    std::uint64_t d = ~std::uint64_t{0};
    if (h.last_tick != 0) {
        d = (now - h.last_tick) * 1000000 / frequency;
        if (d <= kLongestCountedGapUs) {
            h.pending_gap_us = d;
            h.pending_frame = h.frames;
            h.pending_tick = now;
        }
    }
    if (h.first_tick == 0) h.first_tick = now;
    if (audio.bridge_ready) {
        // Both counters are copied under the lock, so they belong to the same moment and the lock
        // is held briefly.
        SDL_LockMutex(audio.bridge_mutex);
        const std::uint64_t underruns = audio.bridge.underruns;
        const std::uint64_t drops = audio.bridge.overflow_drops;
        SDL_UnlockMutex(audio.bridge_mutex);
        // Audio trouble during a gap over 100 ms is not added, yet the baselines below still
        // advance, so it does not show up in the next frame either.
        if (d <= kHitchGapUs) {
            // Testing for growth first keeps a counter that was reset from wrapping the unsigned
            // difference.
            if (underruns > h.prev_underruns) h.dry_frames += underruns - h.prev_underruns;
            if (drops > h.prev_overflow_drops) h.dropped_frames += drops - h.prev_overflow_drops;
        }
        h.prev_underruns = underruns;
        h.prev_overflow_drops = drops;
    }
    ++h.frames;
    h.last_tick = now;
}

void report_session_health(SessionHealth& h, const AudioOutput& audio, const char* reason) {
    // Names a long gap that was still pending when the session ended, then discards it, so a
    // second report does not repeat it.
    if (h.pending_gap_us > kHitchGapUs)
        quenlo::log::message(Module::plain, "host_window: %.1f ms before the last frame (%s), not counted\n",
                             static_cast<double>(h.pending_gap_us) / 1000.0, reason);
    h.pending_gap_us = 0;
    double dry_ms = 0.0;
    double dropped_ms = 0.0;
    if (audio.bridge_ready) {
        // Dry frames are converted at the output rate and dropped frames at the input rate: 480
        // dry frames at 48000 Hz are 10 ms. A rate of 0 leaves the figure at 0.
        if (audio.bridge.config.output_rate > 0)
            dry_ms = static_cast<double>(h.dry_frames) * 1000.0 / audio.bridge.config.output_rate;
        if (audio.bridge.config.input_rate > 0)
            dropped_ms = static_cast<double>(h.dropped_frames) * 1000.0 / audio.bridge.config.input_rate;
    }
    quenlo::log::message(Module::plain,
                         "host_window: session_health (%s) frames=%llu late_frames=%llu hitches=%llu max_gap_ms=%.1f "
                         "audio_dry_ms=%.1f audio_dropped_ms=%.1f\n",
                         reason, static_cast<unsigned long long>(h.frames),
                         static_cast<unsigned long long>(h.late_frames), static_cast<unsigned long long>(h.hitches),
                         static_cast<double>(h.max_gap_us) / 1000.0, dry_ms, dropped_ms);
    std::fflush(stderr);
}

void start_cadence_recording(PresentationStats& m) {
    if (!runtime_env::switch_on("CORVANTEL_PRESENT_CADENCE")) return;
    m.cadence_enabled = 1;
    // Filled to its full size up front, because present_recorded writes by index and does not grow
    // the vector.
    m.cadence_ring.assign(kCadenceRingSize, PresentCadenceRecord{});
    m.perf_frequency = SDL_GetPerformanceFrequency();
    const char* path = runtime_env::nonempty_text("CORVANTEL_PRESENT_CADENCE_DUMP");
    m.cadence_path = path ? path : "_present_cadence.csv";
    // dwm_timing_query stays empty: the compositor counter is a Windows call.
}

// Writes the surviving records, oldest first. The ring must have been allocated, even with no
// presents recorded, because the time origin is read from it before the loop.
void write_cadence_csv(const PresentationStats& m) {
    platform::MadeFile out(m.cadence_path);
    std::FILE* f = out.stream();
    if (!f) {
        window_say("[present-cadence] cannot write %s\n", m.cadence_path.c_str());
        return;
    }
    const std::uint64_t n = m.present_count < kCadenceRingSize ? m.present_count : kCadenceRingSize;
    // The number of the oldest record kept. After the ring has wrapped, idx therefore starts above
    // 0, and t_ms counts from that record.
    const std::uint64_t first = m.present_count - n;
    std::fputs("idx,t_ms,gap_us,block_us,dwm_refresh,rdelta,fullscreen\n", f);
    const std::uint64_t t0 = m.cadence_ring[first % kCadenceRingSize].start_counter;
    std::uint64_t previous_refresh = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const PresentCadenceRecord& r = m.cadence_ring[(first + i) % kCadenceRingSize];
        const double t_ms = m.perf_frequency ? static_cast<double>(r.start_counter - t0) * 1000.0 /
                                                   static_cast<double>(m.perf_frequency)
                                             : 0.0;
        // A delta of -1 means none could be formed. Unlike the log summary, this loop keeps the
        // last known refresh across unknown records, so a later delta can span them.
        long long delta = -1;
        if (r.dwm_refresh != 0) {
            if (previous_refresh != 0) delta = static_cast<long long>(r.dwm_refresh - previous_refresh);
            previous_refresh = r.dwm_refresh;
        }
        std::fprintf(f, "%llu,%.3f,%u,%u,%llu,%lld,%u\n", static_cast<unsigned long long>(first + i), t_ms, r.gap_us,
                     r.block_us, static_cast<unsigned long long>(r.dwm_refresh), delta, r.fullscreen ? 1u : 0u);
    }
    // Success is reported after the commit, since the writes above are not checked one by one.
    if (!out.commit()) {
        window_say("[present-cadence] cannot write %s\n", m.cadence_path.c_str());
        return;
    }
    window_say("[present-cadence] dumped %llu presents -> %s\n", static_cast<unsigned long long>(n),
               m.cadence_path.c_str());
}

// Returns an actual element, without interpolation, and leaves the vector partly reordered. The
// rank is rounded down: four values at q = 0.95 give 2.85, so index 2 is returned. An empty vector
// gives 0.
std::uint32_t percentile_u32(std::vector<std::uint32_t>& values, double q) {
    if (values.empty()) return 0;
    const double clamped = std::clamp(q, 0.0, 1.0);
    const auto k = static_cast<std::size_t>(static_cast<double>(values.size() - 1) * clamped);
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(k), values.end());
    return values[k];
}

}  // namespace corvantel
