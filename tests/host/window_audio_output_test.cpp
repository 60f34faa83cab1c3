// The window's audio output in this process, on SDL's dummy video and audio
// drivers: the user volume, the queue mode's fill threshold and underrun, the
// callback mode's bridge following the producer's rate, and a device that
// does not open.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gba/apu/apu.h"
#include "gba/gpio/gyro.h"
#include "host/audio/audio_volume.h"
#include "host/session/audio_pump.h"
#include "host/window/host_window_detail.h"

namespace {

using corvantel::AudioBridge;
using corvantel::HostWindow;

TEST(WindowAudioVolumeTest, ScalesTowardZero) {
    struct Case {
        std::int32_t volume;
        std::int16_t in, out;
    };
    const Case cases[] = {{50, -3, -1},          {50, 3, 1},          {0, 32767, 0},        {0, -32768, 0},
                          {100, -32768, -32768}, {100, 12345, 12345}, {99, -32768, -32440}, {1, 99, 0},
                          {1, -100, -1},         {70, 10, 7}};
    for (const Case& c : cases) {
        std::int16_t out = 0x5555;
        corvantel::scale_audio_volume(&c.in, &out, 1, c.volume);
        EXPECT_EQ(out, c.out) << "volume " << c.volume << " sample " << c.in;
    }
}

TEST(WindowAudioVolumeTest, BlocksOfEightMatchTheOneSampleFormula) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    for (std::size_t count : {1u, 7u, 8u, 9u, 16u, 1023u, 2048u}) {
        for (std::int32_t volume : {0, 1, 33, 50, 99}) {
            std::vector<std::int16_t> in(count), out(count);
            for (auto& s : in) s = static_cast<std::int16_t>(sample(rng));
            corvantel::scale_audio_volume(in.data(), out.data(), count, volume);
            for (std::size_t i = 0; i < count; ++i)
                ASSERT_EQ(out[i], static_cast<std::int16_t>(volume * in[i] / 100))
                    << "count " << count << " volume " << volume << " at " << i;
        }
    }
}

// Sets a variable for one window's creation and clears it afterwards.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
    ~ScopedEnv() { unsetenv(name_.c_str()); }

private:
    std::string name_;
};

class WindowAudioTest : public ::testing::Test {
public:
    void SetUp() override {
        if (!SDL_getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (!SDL_getenv("SDL_AUDIODRIVER")) setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    void TearDown() override { window.shutdown(); }

    bool create() {
        ::testing::internal::CaptureStderr();
        const bool ok = window.create(1, 240, 160, "audio test", nullptr, false, false, false, false);
        created_log = ::testing::internal::GetCapturedStderr();
        return ok;
    }

    HostWindow window;
    std::string created_log;
};

TEST_F(WindowAudioTest, QueueModePlaysFromTheEighthPushAndPausesWhenItRunsDry) {
    ScopedEnv env("CORVANTEL_AUDIO_DIRECT", "1");
    ASSERT_TRUE(create()) << created_log;
    HostWindow::Impl& m = *window.impl;
    ASSERT_NE(m.audio.audio_device, 0u) << created_log;
    EXPECT_NE(created_log.find("host_window: audio=direct-queue driver=dummy device=(default) format=65536Hz mono S16"),
              std::string::npos)
        << created_log;
    EXPECT_EQ(m.audio.direct_rate, 65536u);
    const std::vector<std::int16_t> block(1024, 1000);
    for (int push = 1; push <= 7; ++push) {
        window.queue_audio(block.data(), 1024, 65536);
        EXPECT_EQ(m.audio.direct_playing, 0) << "push " << push;
        EXPECT_EQ(SDL_GetAudioDeviceStatus(m.audio.audio_device), SDL_AUDIO_PAUSED) << "push " << push;
    }
    window.queue_audio(block.data(), 1024, 65536);
    EXPECT_EQ(m.audio.direct_playing, 1);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(m.audio.audio_device), SDL_AUDIO_PLAYING);
    EXPECT_EQ(m.audio.direct_stats.pushes, 8u);
    EXPECT_EQ(m.audio.direct_stats.samples, 8u * 1024);
    EXPECT_EQ(m.audio.direct_stats.underruns, 0u);

    // 8192 samples at 65536 Hz are gone in 125 ms of play.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (SDL_GetQueuedAudioSize(m.audio.audio_device) != 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(SDL_GetQueuedAudioSize(m.audio.audio_device), 0u);
    window.queue_audio(block.data(), 1024, 65536);
    EXPECT_EQ(m.audio.direct_stats.underruns, 1u);
    EXPECT_EQ(m.audio.direct_playing, 0);
    EXPECT_EQ(SDL_GetAudioDeviceStatus(m.audio.audio_device), SDL_AUDIO_PAUSED);
    EXPECT_EQ(SDL_GetQueuedAudioSize(m.audio.audio_device), 2048u);
}

TEST_F(WindowAudioTest, QueueModeAppliesTheVolume) {
    ScopedEnv env("CORVANTEL_AUDIO_DIRECT", "1");
    ASSERT_TRUE(create()) << created_log;
    HostWindow::Impl& m = *window.impl;
    ASSERT_NE(m.audio.audio_device, 0u);
    m.audio.volume = 50;
    const std::int16_t block[4] = {-3, 3, 20001, -20001};
    window.queue_audio(block, 4, 65536);
    EXPECT_EQ(SDL_GetQueuedAudioSize(m.audio.audio_device), 8u);
    ASSERT_EQ(m.audio.volume_scratch.size(), 4u);
    EXPECT_EQ(m.audio.volume_scratch[0], -1);
    EXPECT_EQ(m.audio.volume_scratch[1], 1);
    EXPECT_EQ(m.audio.volume_scratch[2], 10000);
    EXPECT_EQ(m.audio.volume_scratch[3], -10000);
}

// The queue device plays at 65536 Hz; a guest mixing at 32768 Hz would play
// an octave high if its samples were queued as they are.
TEST_F(WindowAudioTest, QueueModeStepsAnotherGuestRateToTheDeviceRate) {
    ScopedEnv env("CORVANTEL_AUDIO_DIRECT", "1");
    ASSERT_TRUE(create()) << created_log;
    HostWindow::Impl& m = *window.impl;
    ASSERT_NE(m.audio.audio_device, 0u);
    ASSERT_EQ(m.audio.direct_rate, 65536u);
    struct Case {
        std::uint32_t rate;
        std::int32_t count;
        std::uint32_t queued_samples;
    };
    const Case cases[] = {{32768, 4, 8}, {65536, 4, 4}, {0, 4, 4}, {131072, 4, 2}, {16384, 3, 12}};
    for (const Case& c : cases) {
        SDL_ClearQueuedAudio(m.audio.audio_device);
        const std::int16_t block[4] = {100, -200, 300, -400};
        window.queue_audio(block, c.count, c.rate);
        EXPECT_EQ(SDL_GetQueuedAudioSize(m.audio.audio_device), 2u * c.queued_samples) << "rate " << c.rate;
    }
}

// A queue call that fails is reported on its first failure in the process,
// also when a later window fails again.
TEST_F(WindowAudioTest, FailedQueueCallIsReportedOncePerProcess) {
    ScopedEnv env("CORVANTEL_AUDIO_DIRECT", "1");
    const std::int16_t block[64] = {};
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(create()) << created_log;
        HostWindow::Impl& m = *window.impl;
        ASSERT_NE(m.audio.audio_device, 0u);
        const SDL_AudioDeviceID device = m.audio.audio_device;
        m.audio.audio_device = device + 1000;  // no such device: every queue call fails
        ::testing::internal::CaptureStderr();
        window.queue_audio(block, 64, 65536);
        window.queue_audio(block, 64, 65536);
        const std::string said = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(m.audio.direct_stats.pushes, 0u);
        m.audio.audio_device = device;
        window.shutdown();
        if (round == 0) {
            EXPECT_EQ(said.rfind("host_window: SDL_QueueAudio failed: ", 0), 0u) << said;
            EXPECT_EQ(said.find("SDL_QueueAudio", 20), std::string::npos) << said;
        } else {
            EXPECT_EQ(said, "") << "second window";
        }
    }
}

TEST_F(WindowAudioTest, CallbackModeRebuildsTheBridgeOnlyAroundRatesAboveTheDevice) {
    ASSERT_TRUE(create()) << created_log;
    HostWindow::Impl& m = *window.impl;
    ASSERT_NE(m.audio.audio_device, 0u) << created_log;
    ASSERT_EQ(m.audio.bridge_ready, 1);
    EXPECT_EQ(m.audio.bridge.config.channels, 1);
    EXPECT_EQ(m.audio.bridge.config.input_rate, 65536);
    EXPECT_EQ(m.audio.bridge.config.output_rate, 65536);  // the dummy driver takes the asked rate
    EXPECT_EQ(m.audio.bridge.ring_frames, 19039);

    // As if the device had opened at 48000 Hz.
    SDL_LockMutex(m.audio.bridge_mutex);
    const corvantel::AudioBridgeConfig at48k = corvantel::audio_bridge_host_config(48000);
    ASSERT_EQ(AudioBridge::init(&m.audio.bridge, &at48k), 0);
    SDL_UnlockMutex(m.audio.bridge_mutex);

    struct Step {
        std::uint32_t rate;
        bool rebuilt;
        std::int64_t ring_frames;  // sized from the input rate when built
    };
    const Step steps[] = {
        {32768, true, 9536},    // the old rate 65536 was above the device's
        {44100, false, 9536},   // both at or below it: the rate alone changes
        {0, false, 9536},       // 0 keeps the rate
        {65536, true, 19039},   // the new one is above it
        {65536, false, 19039},  // unchanged
    };
    const std::vector<std::int16_t> block(1000, 500);
    for (const Step& s : steps) {
        SDL_LockMutex(m.audio.bridge_mutex);
        const std::uint64_t before = m.audio.bridge.frames_pushed;
        SDL_UnlockMutex(m.audio.bridge_mutex);
        window.queue_audio(block.data(), 1000, s.rate);
        SDL_LockMutex(m.audio.bridge_mutex);
        EXPECT_EQ(m.audio.bridge.frames_pushed, s.rebuilt ? 1000u : before + 1000) << "rate " << s.rate;
        EXPECT_EQ(m.audio.bridge.ring_frames, s.ring_frames) << "rate " << s.rate;
        if (s.rate != 0) {
            EXPECT_EQ(m.audio.bridge.config.input_rate, s.rate);
        }
        EXPECT_EQ(m.audio.bridge.config.output_rate, 48000);
        SDL_UnlockMutex(m.audio.bridge_mutex);
    }
    EXPECT_EQ(m.audio.bridge_ready, 1);
}

TEST_F(WindowAudioTest, DeviceThatDoesNotOpenLeavesTheSessionSilentAndSaysSo) {
    ScopedEnv env("CORVANTEL_AUDIO_DEVICE", "no such playback device");
    ASSERT_TRUE(create()) << created_log;
    HostWindow::Impl& m = *window.impl;
    EXPECT_EQ(m.audio.audio_device, 0u);
    EXPECT_EQ(m.audio.bridge_ready, 0);
    EXPECT_NE(created_log.find("host_window: no audio device ("), std::string::npos) << created_log;
    EXPECT_NE(created_log.find("the session runs without sound"), std::string::npos) << created_log;
    const std::vector<std::int16_t> block(1024, 1000);
    window.queue_audio(block.data(), 1024, 32768);
    EXPECT_EQ(m.audio.bridge.frames_pushed, 0u);
    EXPECT_TRUE(m.audio.volume_scratch.empty());
}

TEST_F(WindowAudioTest, NothingHappensBeforeCreationOrForEmptyBlocks) {
    const std::int16_t s[2] = {1, 2};
    window.queue_audio(s, 2, 32768);  // not created: no crash, nothing kept
    window.queue_audio(s, 2);
    EXPECT_EQ(window.impl, nullptr);
    ASSERT_TRUE(create()) << created_log;
    HostWindow::Impl& m = *window.impl;
    ASSERT_EQ(m.audio.bridge_ready, 1);
    window.queue_audio(nullptr, 2, 32768);
    window.queue_audio(s, 0, 32768);
    window.queue_audio(s, -5, 32768);
    SDL_LockMutex(m.audio.bridge_mutex);
    EXPECT_EQ(m.audio.bridge.frames_pushed, 0u);
    EXPECT_EQ(m.audio.bridge.config.input_rate, 65536);
    SDL_UnlockMutex(m.audio.bridge_mutex);
    window.queue_audio(s, 2);  // the short form is the guest's full rate
    SDL_LockMutex(m.audio.bridge_mutex);
    EXPECT_EQ(m.audio.bridge.frames_pushed, 2u);
    EXPECT_EQ(m.audio.bridge.config.input_rate, 65536);
    SDL_UnlockMutex(m.audio.bridge_mutex);
}

// The frame body's pump, from a sound unit with a tone playing into the
// queue mode's device: a frame's block arrives whole, fast-forward sends none.
TEST_F(WindowAudioTest, PumpQueuesEachFramesBlockAndNothingUnderFastForward) {
    ScopedEnv env("CORVANTEL_AUDIO_DIRECT", "1");
    ASSERT_TRUE(create()) << created_log;
    HostWindow::Impl& m = *window.impl;
    ASSERT_NE(m.audio.audio_device, 0u);
    gba::Apu apu;
    apu.write_register16(0x84, 0x0080);
    apu.write_register16(0x80, 0x1177);
    apu.write_register16(0x82, 0x0002);
    apu.write_register16(0x62, 0xF080);
    apu.write_register16(0x64, 0x8000 | 1792);
    const auto run_frame = [&apu] {
        const std::uint64_t end = apu.samples_generated + 548;  // a frame at 32768 Hz
        while (apu.samples_generated < end) apu.advance(apu.cycles_until_step());
    };
    run_frame();
    corvantel::pump_audio(apu, window, true);
    EXPECT_EQ(SDL_GetQueuedAudioSize(m.audio.audio_device), 0u);
    EXPECT_EQ(m.audio.direct_stats.pushes, 0u);
    run_frame();
    corvantel::pump_audio(apu, window, false);
    EXPECT_EQ(m.audio.direct_stats.pushes, 1u);
    // Only this frame's block (fast-forward's is gone), queued at the
    // device's 65536 Hz: two samples per guest sample.
    EXPECT_GE(m.audio.direct_stats.samples, 2u * 548);
    EXPECT_LE(m.audio.direct_stats.samples, 2u * 560);
    EXPECT_EQ(SDL_GetQueuedAudioSize(m.audio.audio_device), m.audio.direct_stats.samples * 2);
}

// A tone of `hz` pushed at 32768 Hz in frame-sized blocks, in real time,
// through the callback mode into SDL's disk driver; `pushing(frame)` says
// which of the frames push (the others are a gap in the guest's sound).
// Returns the device's samples; `stats` gets the bridge's counters at the end.
template <typename Pushing>
std::vector<double> play_on_disk(WindowAudioTest& t, double hz, int frames, Pushing pushing,
                                 corvantel::AudioBridgeStats* stats) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("quenlo_disk_audio_" + std::to_string(::getpid()) + ".raw");
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    {
        ScopedEnv driver("SDL_AUDIODRIVER", "disk");
        ScopedEnv out("SDL_DISKAUDIOFILE", file.c_str());
        EXPECT_TRUE(t.create()) << t.created_log;
        HostWindow::Impl* m = t.window.impl;
        EXPECT_TRUE(m && m->audio.audio_device != 0 && m->audio.bridge_ready) << t.created_log;
        if (!m || !m->audio.bridge_ready) return {};
        EXPECT_EQ(m->audio.bridge.config.output_rate, 65536);
        std::vector<std::int16_t> block(546);
        std::size_t n = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int frame = 0; frame < frames; ++frame) {
            if (pushing(frame)) {
                for (auto& v : block)
                    v = static_cast<std::int16_t>(
                        std::lround(12000 * std::sin(2 * std::numbers::pi * hz * double(n++) / 32768)));
                t.window.queue_audio(block.data(), static_cast<std::int32_t>(block.size()), 32768);
            }
            std::this_thread::sleep_until(start + std::chrono::microseconds(16743 * (frame + 1)));
        }
        SDL_LockMutex(m->audio.bridge_mutex);
        AudioBridge::stats(&m->audio.bridge, stats);
        SDL_UnlockMutex(m->audio.bridge_mutex);
        t.window.shutdown();
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(file);
    std::vector<double> s(bytes.size() / 2);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                         static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    return s;
}

std::size_t first_sound(const std::vector<double>& s, std::size_t from = 0) {
    while (from < s.size() && s[from] == 0) ++from;
    return from;
}

// Peak and rising-crossing frequency (at the device's 65536 Hz) of [from, to).
std::pair<double, double> peak_and_pitch(const std::vector<double>& s, std::size_t from, std::size_t to) {
    double peak = 0, rising = 0, t0 = -1, t1 = -1;
    for (std::size_t i = from + 1; i < to; ++i) {
        peak = std::max(peak, std::fabs(s[i]));
        if (s[i - 1] < 0 && s[i] >= 0) {
            const double t = double(i - 1) + -s[i - 1] / (s[i] - s[i - 1]);
            if (t0 < 0) t0 = t;
            else rising += 1;
            t1 = t;
        }
    }
    return {peak, t1 > t0 ? rising * 65536 / (t1 - t0) : 0.0};
}

// The callback mode end to end: the tone comes out of the device at its own
// 65536 Hz with the same pitch and level, after the start fill.
TEST_F(WindowAudioTest, CallbackModeDeliversTheToneToTheDevice) {
    corvantel::AudioBridgeStats stats;
    const std::vector<double> s = play_on_disk(
        *this, 1000, 90, [](int) { return true; }, &stats);
    const std::size_t first = first_sound(s);
    // Nothing before a quarter second of sound was buffered.
    EXPECT_GE(first, 65536u / 4 - 2048) << "of " << s.size();
    ASSERT_GT(s.size(), first + 65536 / 2) << "first sound at " << first;
    // Half a second from 50 ms after the fade-in.
    const auto [peak, pitch] = peak_and_pitch(s, first + 3277, first + 3277 + 32768);
    EXPECT_NEAR(pitch, 1000, 10);
    EXPECT_NEAR(peak, 12000, 240);
    EXPECT_EQ(stats.stretch_events, 0u);
}

// The guest's sound stops for 400 ms: once the ring is dry the device
// hears the tone's last period looped for 80 ms, then a 3 ms fade to
// silence, and the tone again when it comes back; no sample jumps further
// than the tone itself moves in one input frame.
TEST_F(WindowAudioTest, GapIsConcealedThenFadedOnTheDevice) {
    corvantel::AudioBridgeStats stats;
    const double hz = 256;  // 128 input frames a period: the loop can be exact
    // A gap of 40 frames (670 ms): longer than the ring's start-up fill, the
    // concealment and the fade together, with room to spare on a loaded
    // machine whose device thread drains late.
    const std::vector<double> s = play_on_disk(
        *this, hz, 130, [](int frame) { return frame < 50 || frame >= 90; }, &stats);
    const std::size_t first = first_sound(s);
    ASSERT_LT(first, s.size());
    // The silence of the gap: the first 50 ms of zeros after the sound began.
    std::size_t silence = first, run = 0;
    for (std::size_t i = first; i < s.size() && run < 3277; ++i) {
        run = s[i] == 0 ? run + 1 : 0;
        silence = i + 1 - run;
    }
    ASSERT_EQ(run, 3277u) << "no silence in " << s.size() << " samples";
    const std::size_t concealed = 5242;  // 80 ms at 65536 Hz
    const std::size_t fade = 197;        // 3 ms
    ASSERT_GT(silence, first + concealed + fade + 3277);
    EXPECT_GE(stats.stretch_events, 1u);
    EXPECT_GE(stats.stretched_frames, concealed);
    EXPECT_GT(stats.underruns, 0u);

    // The concealed stretch carries on the tone.
    const auto [peak, pitch] = peak_and_pitch(s, silence - fade - concealed + 20, silence - fade);
    EXPECT_NEAR(pitch, hz, hz * 0.01);
    EXPECT_NEAR(peak, 12000, 600);
    // The fade: at most what is left of a 3 ms ramp from full level.
    for (std::size_t i = silence - fade; i < silence; ++i)
        ASSERT_LE(std::fabs(s[i]), 12600.0 * double(silence - i) / double(fade) + 100) << "at " << i;
    // The tone returns after the gap.
    const std::size_t back = first_sound(s, silence);
    ASSERT_LT(back + 6554, s.size());
    EXPECT_GT(peak_and_pitch(s, back + 400, back + 6554).first, 11000);
    // No click from the first sound through the concealment, the fade, the
    // silence and the fade-in of the returning tone: one input frame of the
    // tone at most (2 pi 256 x 12000 / 32768, about 589) plus the filter's
    // ripple. (Later, with the ring nearly empty, short concealments end
    // where the live sound resumes, not in the loop's phase.)
    const double slope = 2 * std::numbers::pi * hz * 12000 / 32768 + 100;
    double largest = 0;
    std::size_t at = 0;
    for (std::size_t i = first + 1; i < back + fade; ++i) {
        if (std::fabs(s[i] - s[i - 1]) > largest) {
            largest = std::fabs(s[i] - s[i - 1]);
            at = i;
        }
    }
    EXPECT_LE(largest, slope) << "at " << at << " (silence from " << silence << ")";
}

TEST(HostGyroFeedTest, MouseDragSetsTheGyroOffset) {
    gba::GbaGyro gyro;
    corvantel::HostInput input;
    input.mouse_dx = 10;
    input.mouse_drag = 1;
    input.gyro_z = 3.0f;
    corvantel::feed_host_gyro(input, gyro, 0.25f, 1.0f);
    EXPECT_EQ(gyro.offset, 62);
    input.mouse_drag = 0;  // the device's rotation rate instead
    corvantel::feed_host_gyro(input, gyro, 4.0f, 1.0f);
    EXPECT_EQ(gyro.offset, -1536);
}

}  // namespace
