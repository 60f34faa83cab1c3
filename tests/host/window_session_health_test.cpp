// Session health of a window session: gaps between presented frames,
// hitches, the bridge's audio trouble and the report lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/window/host_window_detail.h"

namespace {

using corvantel::HostWindow;

// Ticks as if `ms` had passed since the previous tick.
void tick_after(HostWindow::Impl& m, double ms) {
    const double frequency = static_cast<double>(SDL_GetPerformanceFrequency());
    // Backdating the stored tick takes the place of sleeping: at a frequency of 1,000,000,000,
    // 16.7 ms puts last_tick 16,700,000 counts in the past. The tick below then measures that gap
    // plus the short time spent in between.
    m.stats.health.last_tick = SDL_GetPerformanceCounter() - static_cast<std::uint64_t>(ms * frequency / 1000.0);
    corvantel::session_health_tick(m.stats.health, m.audio);
}

// Returns exactly what the report writes to stderr. GoogleTest allows one stderr capture at a
// time, so a caller must end its own before calling this.
std::string report(HostWindow::Impl& m, const char* reason) {
    testing::internal::CaptureStderr();
    corvantel::report_session_health(m.stats.health, m.audio, reason);
    return testing::internal::GetCapturedStderr();
}

int count_of(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(SessionHealthTest, SteadyFramesAreNeitherLateNorHitches) {
    HostWindow::Impl m;
    corvantel::session_health_tick(m.stats.health, m.audio);
    for (int i = 0; i < 10; ++i) tick_after(m, 16.7);
    EXPECT_EQ(report(m, "exit"),
              "host_window: session_health (exit) frames=11 late_frames=0 hitches=0 max_gap_ms=16.7 "
              "audio_dry_ms=0.0 audio_dropped_ms=0.0\n");
}

// A gap is counted when the frame after it is ticked, with the number of
// the frame that ended it.
TEST(SessionHealthTest, AStallIsCountedOnceTheNextFrameArrives) {
    HostWindow::Impl m;
    corvantel::session_health_tick(m.stats.health, m.audio);
    tick_after(m, 16.7);
    testing::internal::CaptureStderr();
    tick_after(m, 120.0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The 120 ms gap is still pending here: its own tick neither prints nor counts it, and the
    // following tick turns it into a hitch.
    EXPECT_EQ(m.stats.health.hitches, 0u);
    testing::internal::CaptureStderr();
    tick_after(m, 16.7);
    const std::string line = testing::internal::GetCapturedStderr();
    // Searching backwards from position 0 makes this a prefix test. Frames are numbered from 0, so
    // the third tick is frame 2.
    EXPECT_EQ(line.rfind("host_window: hitch 120.0 ms at frame 2, ", 0), 0u) << line;
    EXPECT_EQ(report(m, "exit"),
              "host_window: session_health (exit) frames=4 late_frames=1 hitches=1 max_gap_ms=120.0 "
              "audio_dry_ms=0.0 audio_dropped_ms=0.0\n");
}

TEST(SessionHealthTest, GapsFromLateToHitchAndBeyondTwoSeconds) {
    struct Case {
        double gap_ms;
        std::uint64_t late, hitches;
        double max_gap_ms;
    };
    // Lateness begins between 24.0 and 25.5 ms, and a hitch, which also counts as late, between
    // 25.5 and 100.5 ms. The 3000 ms gap is left out of everything, even the maximum, which then
    // shows the ordinary 16.7 ms frames.
    const Case cases[] = {{25.5, 1, 0, 25.5}, {24.0, 0, 0, 24.0}, {100.5, 1, 1, 100.5}, {3000.0, 0, 0, 16.7}};
    for (const Case& c : cases) {
        HostWindow::Impl m;
        corvantel::session_health_tick(m.stats.health, m.audio);
        tick_after(m, c.gap_ms);
        testing::internal::CaptureStderr();
        tick_after(m, 16.7);
        tick_after(m, 16.7);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(m.stats.health.late_frames, c.late) << c.gap_ms;
        EXPECT_EQ(m.stats.health.hitches, c.hitches) << c.gap_ms;
        EXPECT_NEAR(static_cast<double>(m.stats.health.max_gap_us) / 1000.0, c.max_gap_ms, 0.5) << c.gap_ms;
    }
}

TEST(SessionHealthTest, AStallBeforeTheLastFrameIsOnlyMentioned) {
    HostWindow::Impl m;
    corvantel::session_health_tick(m.stats.health, m.audio);
    tick_after(m, 150.0);
    // No frame follows the 150 ms gap, so it gets its own line while hitches and max_gap_ms stay
    // at zero; both ticks still count as frames.
    EXPECT_EQ(report(m, "exit"),
              "host_window: 150.0 ms before the last frame (exit), not counted\n"
              "host_window: session_health (exit) frames=2 late_frames=0 hitches=0 max_gap_ms=0.0 "
              "audio_dry_ms=0.0 audio_dropped_ms=0.0\n");
    // The mention clears the pending gap: a second report stays quiet about it.
    EXPECT_EQ(count_of(report(m, "background"), "before the last frame"), 0);
}

TEST(SessionHealthTest, OnlyTwentyHitchLinesAreEverPrinted) {
    HostWindow::Impl m;
    corvantel::session_health_tick(m.stats.health, m.audio);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 25; ++i) {
        tick_after(m, 110.0);
        tick_after(m, 16.7);
    }
    const std::string lines = testing::internal::GetCapturedStderr();
    // The limit applies to printing alone: all 25 stalls still reach both counters.
    EXPECT_EQ(count_of(lines, "host_window: hitch "), 20);
    EXPECT_EQ(m.stats.health.hitches, 25u);
    EXPECT_EQ(m.stats.health.late_frames, 25u);
}

// Underruns and drops count only in normal gaps; a bridge rebuilt with
// fresh counters adds nothing.
TEST(SessionHealthTest, AudioTroubleCountsInNormalGapsOnly) {
    HostWindow::Impl m;
    m.audio.bridge_ready = 1;
    m.audio.bridge_mutex = SDL_CreateMutex();
    m.audio.bridge.config.output_rate = 48000.0;
    m.audio.bridge.config.input_rate = 65536.0;
    corvantel::session_health_tick(m.stats.health, m.audio);
    m.audio.bridge.underruns = 480;
    m.audio.bridge.overflow_drops = 16384;
    tick_after(m, 16.7);
    // Moves both counters on during the hitch. The tick must skip this increase yet remember 960
    // as its new starting point, or the next normal gap would add 960 underruns instead of 480.
    m.audio.bridge.underruns = 960;
    m.audio.bridge.overflow_drops = 32768;
    testing::internal::CaptureStderr();
    tick_after(m, 150.0);  // a hitch: its trouble is not the bridge's
    m.audio.bridge.underruns = 1440;
    m.audio.bridge.overflow_drops = 49152;
    tick_after(m, 16.7);
    m.audio.bridge.underruns = 10;  // rebuilt
    m.audio.bridge.overflow_drops = 5;
    tick_after(m, 16.7);
    m.audio.bridge.underruns = 490;
    m.audio.bridge.overflow_drops = 5;
    tick_after(m, 16.7);
    testing::internal::GetCapturedStderr();
    // Underruns add 480 in the first gap, nothing in the hitch, 480 after it, nothing when the
    // counter falls to 10, then 490 - 10 = 480. Drops add 16384 twice, as the last gap leaves them
    // at 5.
    EXPECT_EQ(m.stats.health.dry_frames, 480u * 3);
    EXPECT_EQ(m.stats.health.dropped_frames, 16384u * 2);
    const std::string text = report(m, "exit");
    // Underruns are timed at the output rate and drops at the input rate: 1440 / 48000 is 30 ms,
    // 32768 / 65536 is 500 ms.
    EXPECT_NE(text.find(" audio_dry_ms=30.0 audio_dropped_ms=500.0\n"), std::string::npos) << text;
    SDL_DestroyMutex(m.audio.bridge_mutex);
}

TEST(PercentileTest, SelectsTheRankOfTheFraction) {
    struct Case {
        std::vector<std::uint32_t> values;
        double q;
        std::uint32_t want;
    };
    // The expected values match index floor(q * (n - 1)) of the sorted list: 0.95 over three
    // values gives 1.9, so index 1 and value 3. An empty list yields 0.
    const Case cases[] = {
        {{5, 1, 3}, 0.5, 3},
        {{5, 1, 3}, 0.95, 3},
        {{5, 1, 3}, 1.0, 5},
        {{5, 1, 3}, 0.0, 1},
        {{}, 0.5, 0},
        {{7}, 0.95, 7},
        {{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}, 0.5, 4},
        {{2, 2, 2, 1}, 0.99, 2},
    };
    for (Case c : cases) {
        std::vector<std::uint32_t> values = c.values;
        EXPECT_EQ(corvantel::percentile_u32(values, c.q), c.want) << c.q;
    }
}

}  // namespace
