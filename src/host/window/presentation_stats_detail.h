#pragma once
// The window's presentation statistics: the session health (frame gaps,
// hitches, audio trouble), the present cadence ring and the FPS title.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace corvantel {

struct AudioOutput;

struct PresentCadenceRecord {
    std::uint64_t start_counter = 0;
    std::uint64_t dwm_refresh = 0;  // compositor refresh counter, 0 = unknown
    std::uint32_t block_us = 0;
    std::uint32_t gap_us = 0;
    std::uint8_t fullscreen = 0;
};

inline constexpr std::size_t kCadenceRingSize = 16384;

// Frame gaps and audio trouble of the running session.
struct SessionHealth {
    std::uint64_t frames = 0;
    std::uint64_t late_frames = 0;
    std::uint64_t hitches = 0;
    std::uint64_t max_gap_us = 0;
    std::uint64_t last_tick = 0;
    std::uint64_t first_tick = 0;
    std::uint32_t hitches_logged = 0;
    std::uint64_t pending_gap_us = 0;
    std::uint64_t pending_frame = 0;
    std::uint64_t pending_tick = 0;
    std::uint64_t prev_underruns = 0;
    std::uint64_t prev_overflow_drops = 0;
    std::uint64_t dry_frames = 0;
    std::uint64_t dropped_frames = 0;
};

struct PresentationStats {
    SessionHealth health;
    std::uint8_t fps_readout = 0;
    std::uint32_t fps_last_ticks = 0;
    std::uint32_t fps_frames = 0;
    std::vector<PresentCadenceRecord> cadence_ring;
    std::uint64_t present_count = 0;
    std::uint64_t perf_frequency = 0;
    std::uint64_t last_present_start = 0;
    std::uint8_t cadence_enabled = 0;
    std::string cadence_path = "_present_cadence.csv";
    // The compositor timing query has no counterpart off Windows; it stays empty.
    std::function<bool(std::uint64_t* refresh_count)> dwm_timing_query;
};

// Session health (host_window_stats.cpp): one tick per presented frame, and
// the summary line.
void session_health_tick(SessionHealth& h, const AudioOutput& audio);
void report_session_health(SessionHealth& h, const AudioOutput& audio, const char* reason);
std::uint32_t percentile_u32(std::vector<std::uint32_t>& values, double q);

// The cadence recording (CORVANTEL_PRESENT_CADENCE): started at creation,
// dumped to its CSV file at shutdown.
void start_cadence_recording(PresentationStats& s);
void write_cadence_csv(const PresentationStats& s);

}  // namespace corvantel
