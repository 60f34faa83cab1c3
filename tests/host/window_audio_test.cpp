// The real program in window mode playing our sound cartridges into SDL's
// disk audio driver: the written sound has the console's pitch (channel 1:
// 131072 / (2048 - n) Hz; direct sound: the timer's sample rate over the
// samples of one period) within 1 %, and volume 50 is 6.02 dB below 100.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "host/session_program_support.h"

namespace {

using session_test::fixture;
using session_test::ProgramRun;
using session_test::sha1_of;
using session_test::WorkDir;

// The disk driver writes what the device pulls: mono signed 16-bit at the
// rate the device opened with, which the driver grants as asked.
constexpr double kDeviceRate = 65536;

struct Heard {
    ProgramRun run;
    std::vector<std::int16_t> samples;
};

Heard play(const WorkDir& dir, const char* cartridge, int volume, int frames, bool probe = false,
           const char* assist_script = "") {
    Heard h;
    const std::string bios = fixture("test_bios.bin");
    const std::string rom = fixture(cartridge);
    h.run = dir.run(
        {"--no-launcher", "--window", "--bios", bios, "--bios-sha1", sha1_of(bios), "--rom", rom, "--rom-sha1",
         sha1_of(rom), "--save", "game.sav", "--frames", std::to_string(frames), "--volume", std::to_string(volume)},
        {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=sound.raw",
         probe ? "CORVANTEL_AUDIO_PROBE=1" : "CORVANTEL_AUDIO_PROBE=",
         std::string("CORVANTEL_ASSIST_SCRIPT=") + assist_script});
    std::ifstream in(dir / "sound.raw", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    h.samples.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < h.samples.size(); ++i)
        h.samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                                 static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    return h;
}

// The steady part: from 100 ms after the first sound to 100 ms before the
// end (the start waits for the bridge's fill; the end is the shutdown).
std::vector<double> steady(const std::vector<std::int16_t>& s) {
    std::size_t first = 0;
    while (first < s.size() && s[first] == 0) ++first;
    const auto margin = static_cast<std::size_t>(kDeviceRate / 10);
    if (first + 2 * margin >= s.size()) return {};
    std::vector<double> out(s.begin() + static_cast<std::ptrdiff_t>(first + margin),
                            s.end() - static_cast<std::ptrdiff_t>(margin));
    double mean = 0;
    for (double v : out) mean += v;
    mean /= static_cast<double>(out.size());
    for (double& v : out) v -= mean;
    return out;
}

double rms(const std::vector<double>& s) {
    double sum = 0;
    for (double v : s) sum += v * v;
    return s.empty() ? 0 : std::sqrt(sum / static_cast<double>(s.size()));
}

// Rising crossings of the mean, with hysteresis at a quarter of the level so
// that the ringing at a square wave's edges counts once; the time of each
// crossing is interpolated between samples.
double frequency(const std::vector<double>& s) {
    const double band = rms(s) / 4;
    bool low = false;
    double first = -1, last = -1;
    int periods = 0;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] < -band) low = true;
        if (low && s[i - 1] < 0 && s[i] >= 0) {
            low = false;
            const double t = static_cast<double>(i - 1) + -s[i - 1] / (s[i] - s[i - 1]);
            if (first < 0) first = t;
            else ++periods;
            last = t;
        }
    }
    return periods > 0 ? periods * kDeviceRate / (last - first) : 0;
}

struct Case {
    const char* cartridge;
    double hz;
};

class WindowAudioProgramTest : public ::testing::TestWithParam<Case> {};

TEST_P(WindowAudioProgramTest, PitchFollowsTheConsoleAndHalfVolumeIsSixDecibelsDown) {
    const Case& c = GetParam();
    WorkDir loud_dir, half_dir;
    const Heard loud = play(loud_dir, c.cartridge, 100, 150, true);
    const Heard half = play(half_dir, c.cartridge, 50, 150);
    ASSERT_EQ(loud.run.code, 0) << loud.run.out << loud.run.err;
    ASSERT_EQ(half.run.code, 0) << half.run.out << half.run.err;
    const std::vector<double> a = steady(loud.samples);
    const std::vector<double> b = steady(half.samples);
    // 150 frames are 2.5 s; a quarter second goes to the start fill.
    ASSERT_GT(a.size(), static_cast<std::size_t>(kDeviceRate)) << loud.run.err;
    ASSERT_GT(b.size(), static_cast<std::size_t>(kDeviceRate)) << half.run.err;
    EXPECT_NEAR(frequency(a), c.hz, c.hz * 0.01);
    EXPECT_NEAR(frequency(b), c.hz, c.hz * 0.01);
    ASSERT_GT(rms(a), 1000.0);
    EXPECT_NEAR(20 * std::log10(rms(a) / rms(b)), 6.02, 0.1);
    // The probe's line at the 120th push: the bridge's counters, its fill
    // at the guest rate and the rate correction.
    const std::regex probe(
        R"(\[gba-audio-probe\] pushes=120 audio=1\.0s bridge_underrun=\d+\(\d+\.\d\d/s\) stretch=\d+ms\(ev=\d+\) )"
        R"(overflow_drops=\d+ fill_ms=\d+\.\d corr=[+-]0\.\d{3}% gt_compile=0\.0ms\(\+0\.0ms\)\n)");
    EXPECT_TRUE(std::regex_search(loud.run.err, probe)) << loud.run.err;
    EXPECT_EQ(half.run.err.find("[gba-audio-probe]"), std::string::npos);
}

// Fast-forward for 240 frames (the assist script): the guest's sound stops
// reaching the device, which hears the tone go on for 80 ms from its last
// period, fade out in 3 ms and stay silent until the tone comes back; no
// step in all that is larger than the tone's own edges in normal play.
TEST(WindowAudioProgramGapTest, FastForwardGapIsConcealedFadedAndSilent) {
    WorkDir dir;
    const Heard h = play(dir, "window_audio_tone.gba", 100, 180, false, "60:fast_on;300:fast_off");
    ASSERT_EQ(h.run.code, 0) << h.run.out << h.run.err;
    EXPECT_NE(h.run.out.find("assist_script_event pump=60 action=fast_on"), std::string::npos) << h.run.out;
    const std::vector<std::int16_t>& s = h.samples;
    std::size_t first = 0;
    while (first < s.size() && s[first] == 0) ++first;
    // The gap's silence: the first 50 ms of zeros after the sound began.
    std::size_t silence = first, run = 0;
    for (std::size_t i = first; i < s.size() && run < 3277; ++i) {
        run = s[i] == 0 ? run + 1 : 0;
        silence = i + 1 - run;
    }
    ASSERT_EQ(run, 3277u) << "no silence in " << s.size() << " samples from " << first;
    std::size_t back = silence;
    while (back < s.size() && s[back] == 0) ++back;
    const std::size_t concealed = 5242, fade = 197;  // 80 ms and 3 ms at 65536 Hz
    ASSERT_GT(silence, first + 6554 + 16384 + concealed + fade);
    ASSERT_GT(s.size(), back + fade + 3 * 6554) << "the tone did not come back";

    const auto segment = [&s](std::size_t from, std::size_t to) {
        return steady(std::vector<std::int16_t>(s.begin() + std::ptrdiff_t(from), s.begin() + std::ptrdiff_t(to)));
    };
    const auto largest_step = [&s](std::size_t from, std::size_t to) {
        int step = 0;
        for (std::size_t i = from + 1; i < to; ++i) step = std::max(step, std::abs(s[i] - s[i - 1]));
        return step;
    };
    const double hz = 131072.0 / (2048 - 1750);
    // Normal play before the gap, and the concealed stretch.
    const std::vector<double> normal = segment(first, first + 6554 + 16384 + 2 * 6554);
    const std::vector<double> loop = segment(silence - fade - concealed - 6554, silence - fade + 6554);
    EXPECT_NEAR(frequency(loop), hz, hz * 0.01);
    EXPECT_NEAR(rms(loop), rms(normal), rms(normal) * 0.05);
    // The fade: at most what is left of a 3 ms ramp from the loudest sample.
    int loudest = 0;
    for (std::size_t i = first; i < first + 32768; ++i) loudest = std::max(loudest, std::abs(int(s[i])));
    for (std::size_t i = silence - fade; i < silence; ++i)
        ASSERT_LE(std::abs(int(s[i])), loudest * double(silence - i) / double(fade) + 100) << "at " << i;
    const int edges = largest_step(first + 6554, first + 6554 + 16384);
    EXPECT_LE(largest_step(silence - fade - concealed - 6554, back + fade), edges + edges / 20);
    // The tone returns at its pitch.
    EXPECT_NEAR(frequency(segment(back + fade, s.size())), hz, hz * 0.01);
    EXPECT_NE(h.run.err.find("audio_dry_ms="), std::string::npos);
}

// The queue mode (CORVANTEL_AUDIO_DIRECT) with its probe: the opening line,
// the device list, and the probe line every 120 pushes with the level of the
// tone (square wave of +-9000: rms and peak 9000). The guest mixes at
// 32768 Hz and the device plays at 65536 Hz, so 120 frames are 2 s of sound.
TEST(WindowAudioProgramQueueTest, QueueModeSaysWhatItOpenedAndProbesTheLevel) {
    WorkDir dir;
    const std::string bios = fixture("test_bios.bin");
    const std::string rom = fixture("window_audio_tone.gba");
    const ProgramRun r = dir.run({"--no-launcher", "--window", "--bios", bios, "--bios-sha1", sha1_of(bios), "--rom",
                                  rom, "--rom-sha1", sha1_of(rom), "--save", "game.sav", "--frames", "125"},
                                 {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=sound.raw",
                                  "CORVANTEL_AUDIO_DIRECT=1", "CORVANTEL_AUDIO_PROBE=1"});
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("host_window: audio=direct-queue driver=disk device=(default) format=65536Hz mono S16 "
                         "quantum=1024\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("host_window: audio_device[0]="), std::string::npos) << r.err;
    const std::regex probe(
        R"(\[gba-audio-probe\] direct pushes=120 audio=2\.0s queue=\d+\.\dms min=\d+\.\dms max=\d+\.\dms )"
        R"(underrun=\d+ block_nonzero=(\d+)/(\d+) rms=(\d+\.\d) peak=(\d+)\n)");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.err, m, probe)) << r.err;
    // The tone never rests on 0; only the power-on samples before it do.
    EXPECT_GE(std::stoll(m[1].str()), std::stoll(m[2].str()) - 32);
    EXPECT_GE(std::stoll(m[2].str()), 2 * 119 * 548);  // a frame of sound a push, at the device's rate
    EXPECT_NEAR(std::stod(m[3].str()), 9000.0, 1.0);
    EXPECT_EQ(m[4].str(), "9000");
    EXPECT_EQ(r.err.find("[gba-audio-probe] pushes="), std::string::npos) << "the callback mode's probe is off";
}

// No playback device: the session plays its frames silently to the end and
// says once why there is no sound.
TEST(WindowAudioProgramFailureTest, SessionGoesOnSilentWhenNoDeviceOpens) {
    struct Case {
        const char* what;
        std::vector<std::string> env;
        const char* also;  // a further line expected, or null
    };
    const Case cases[] = {
        {"unknown device name", {"SDL_AUDIODRIVER=dummy", "CORVANTEL_AUDIO_DEVICE=no such playback device"}, nullptr},
        {"no audio driver", {"SDL_AUDIODRIVER=no-such-driver"}, "host_window: SDL_InitSubSystem(AUDIO) failed: "},
    };
    for (const Case& c : cases) {
        WorkDir dir;
        const std::string bios = fixture("test_bios.bin");
        const std::string rom = fixture("window_audio_tone.gba");
        std::vector<std::string> env = c.env;
        env.push_back("SDL_VIDEODRIVER=dummy");
        const ProgramRun r = dir.run({"--no-launcher", "--window", "--bios", bios, "--bios-sha1", sha1_of(bios),
                                      "--rom", rom, "--rom-sha1", sha1_of(rom), "--save", "game.sav", "--frames", "30"},
                                     env);
        EXPECT_EQ(r.code, 0) << c.what << "\n" << r.out << r.err;
        const std::string line = "host_window: no audio device (";
        const std::size_t at = r.err.find(line);
        EXPECT_NE(at, std::string::npos) << c.what << "\n" << r.err;
        EXPECT_EQ(r.err.find(line, at + 1), std::string::npos) << c.what << ": said once";
        EXPECT_NE(r.err.find("); the session runs without sound\n"), std::string::npos) << c.what;
        if (c.also) {
            EXPECT_NE(r.err.find(c.also), std::string::npos) << c.what << "\n" << r.err;
        }
        EXPECT_NE(r.err.find("host_window: session_health (exit) frames=30 "), std::string::npos) << c.what << "\n"
                                                                                                  << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Cartridges, WindowAudioProgramTest,
                         ::testing::Values(Case{"window_audio_tone.gba", 131072.0 / (2048 - 1750)},
                                           Case{"window_audio_direct.gba", 16777216.0 / 1024 / 40}),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.index == 0 ? "SquareToneOnChannel1" : "TimerDrivenDirectSound");
                         });

}  // namespace
