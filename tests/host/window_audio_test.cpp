// The real program in window mode playing our sound cartridges into SDL's
// disk audio driver: the written sound has the console's pitch (channel 1:
// 131072 / (2048 - n) Hz; direct sound: the timer's sample rate over the
// samples of one period) within 1 %, and volume 50 is 6.02 dB below 100.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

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

// The same crossings' median period: a splice that a loaded machine's late
// frame leaves in the stream shifts one crossing, not the measure.
double median_frequency(const std::vector<double>& s) {
    const double band = rms(s) / 4;
    bool low = false;
    double last = -1;
    std::vector<double> periods;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] < -band) low = true;
        if (low && s[i - 1] < 0 && s[i] >= 0) {
            low = false;
            const double t = static_cast<double>(i - 1) + -s[i - 1] / (s[i] - s[i - 1]);
            if (last >= 0) periods.push_back(t - last);
            last = t;
        }
    }
    if (periods.empty()) return 0;
    std::nth_element(periods.begin(), periods.begin() + std::ptrdiff_t(periods.size() / 2), periods.end());
    return kDeviceRate / periods[periods.size() / 2];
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

// The samples the disk driver has written so far: mono signed 16-bit.
std::vector<std::int16_t> samples_in(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::int16_t> samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                               static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
    return samples;
}

// Where the trailing silence begins (the end when the last sample sounds).
std::size_t silence_at_end(const std::vector<std::int16_t>& s) {
    std::size_t from = s.size();
    while (from > 0 && s[from - 1] == 0) --from;
    return from;
}

// Where the sound at the end began: the first sample after the last run of
// zeros a millisecond long or more (a wave may pass through 0 on its way).
std::size_t sound_at_end(const std::vector<std::int16_t>& s) {
    constexpr std::size_t kGap = 65;
    std::size_t zeros = 0;
    for (std::size_t i = s.size(); i > 0; --i) {
        zeros = s[i - 1] == 0 ? zeros + 1 : 0;
        if (zeros == kGap) return i - 1 + kGap;
    }
    return 0;
}

bool on_path(const char* tool) {
    return std::system(("command -v " + std::string(tool) + " > /dev/null 2>&1").c_str()) == 0;
}

// An Xvfb server on a display number it picks itself, and the window
// session on it with the disk audio driver, both stopped by their pids.
class AudioWindowRun {
public:
    AudioWindowRun(const WorkDir& dir, const std::vector<std::string>& args) : dir_(dir) {
        const std::string number_file = (dir / "xvfb.display").string();
        std::system(("Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> " + session_test::quoted(number_file) +
                     " > /dev/null 2>&1 & echo $! > " + session_test::quoted((dir / "xvfb.pid").string()))
                        .c_str());
        xvfb_pid_ = std::atoi(session_test::read_text(dir / "xvfb.pid").c_str());
        if (!wait_until([&] {
                const std::string text = session_test::read_text(number_file);
                return !text.empty() && text.back() == '\n';
            }))
            return;
        display_ = ":" + std::to_string(std::atoi(session_test::read_text(number_file).c_str()));
        std::string cmd = "(cd " + session_test::quoted(dir.path().string()) +
                          " && exec env -u CORVANTEL_FORCE_INTERP -u CORVANTEL_ASSIST_SCRIPT " + dir.healing_env() +
                          " DISPLAY=" + display_ +
                          " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=sound.raw " +
                          session_test::quoted(dir.program().string());
        for (const std::string& a : args) cmd += " " + session_test::quoted(a);
        cmd += " > out.txt 2> err.txt < /dev/null) & echo $! > " + session_test::quoted((dir / "run.pid").string());
        std::system(cmd.c_str());
        pid_ = std::atoi(session_test::read_text(dir / "run.pid").c_str());
    }
    ~AudioWindowRun() {
        if (pid_ > 0) kill(pid_, SIGKILL);
        if (xvfb_pid_ > 0) kill(xvfb_pid_, SIGTERM);
    }
    bool ok() const { return pid_ > 0; }
    std::string err() const { return session_test::read_text(dir_ / "err.txt"); }
    std::string out() const { return session_test::read_text(dir_ / "out.txt"); }
    bool running() const { return pid_ > 0 && kill(pid_, 0) == 0; }
    // xdotool on the session's display; true when it succeeded.
    bool xdotool(const std::string& words) const {
        return std::system(("DISPLAY=" + display_ + " xdotool " + words + " > /dev/null 2>&1").c_str()) == 0;
    }
    // Focus on the session's window once its first frame is drawn.
    bool focus() const {
        if (!wait_until([&] { return err().find("host_window: presentation drawable=") != std::string::npos; }))
            return false;
        const std::string search = "search --sync --onlyvisible --pid " + std::to_string(pid_);
        if (!xdotool(search)) return false;
        xdotool(search + " '' windowfocus --sync");  // without a window manager the focus may not be confirmed
        return true;
    }
    // The session ends on SIGTERM with the shell's code for it, its final lines written.
    bool terminate() {
        if (pid_ <= 0) return false;
        kill(pid_, SIGTERM);
        const bool ended =
            wait_until([&] { return err().find("session interrupted by signal 15") != std::string::npos; });
        pid_ = ended ? -1 : pid_;
        return ended;
    }
    // Asks `condition` until it holds or a minute has gone (a loaded machine
    // may be slow, not wrong); false at the deadline or once the run ended.
    template <typename Condition>
    bool wait_until(Condition condition) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

private:
    const WorkDir& dir_;
    std::string display_;
    int pid_ = -1;
    int xvfb_pid_ = -1;
};

// Fast-forward held down: the guest's sound stops reaching the device, which
// hears the tone go on for 80 ms from its last period, fade out in 3 ms and
// stay silent until the key is let go and the tone comes back; no step in
// all that is larger than the tone's own edges in normal play. Each step
// waits for what the device has played (the file the disk driver writes as
// it pulls), not for a time: the key goes down after half a second of
// sound, up after a quarter second of silence, and the session ends
// once the tone has played on for a second.
TEST(WindowAudioProgramGapTest, FastForwardGapIsConcealedFadedAndSilent) {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    WorkDir dir;
    const std::string bios = fixture("test_bios.bin");
    const std::string rom = fixture("window_audio_tone.gba");
    AudioWindowRun run(dir, {"--no-launcher", "--window", "--bios", bios, "--bios-sha1", sha1_of(bios), "--rom", rom,
                             "--rom-sha1", sha1_of(rom), "--save", "game.sav", "--volume", "100"});
    ASSERT_TRUE(run.ok()) << "Xvfb did not start";
    ASSERT_TRUE(run.focus()) << run.err();
    const std::filesystem::path sound = dir / "sound.raw";
    const std::size_t half_second = 32768, quarter_second = 16384;
    std::size_t pressed = 0;  // samples played when the key went down
    ASSERT_TRUE(run.wait_until([&] {
        const std::vector<std::int16_t> s = samples_in(sound);
        pressed = s.size();
        return s.size() - sound_at_end(s) >= half_second;
    })) << "no half second of sound\n"
        << run.err();
    ASSERT_TRUE(run.xdotool("keydown 2"));  // the assist tools' fast-forward key
    std::size_t silence = 0;                // the first sample of the silence
    const bool silent = run.wait_until([&] {
        const std::vector<std::int16_t> s = samples_in(sound);
        silence = silence_at_end(s);
        return silence > pressed && s.size() - silence >= quarter_second;
    });
    run.xdotool("keyup 2");
    ASSERT_TRUE(silent) << "fast-forward never silenced the device\n" << run.err();
    std::size_t played = 0;    // samples played when the sound had come back for long enough
    std::size_t sounding = 0;  // where that sound began
    ASSERT_TRUE(run.wait_until([&] {
        const std::vector<std::int16_t> s = samples_in(sound);
        played = s.size();
        sounding = sound_at_end(s);
        return sounding > silence && played - sounding >= 2 * half_second;
    })) << "the tone did not come back\n"
        << run.err();
    ASSERT_TRUE(run.terminate()) << run.err();
    const std::vector<std::int16_t> s = samples_in(sound);
    ASSERT_GE(s.size(), played);
    std::size_t back = silence;  // the first sample of the tone after the silence
    while (s[back] == 0) ++back;
    ASSERT_LE(back, sounding);

    const auto segment = [&s](std::size_t from, std::size_t to) {
        return steady(std::vector<std::int16_t>(s.begin() + std::ptrdiff_t(from), s.begin() + std::ptrdiff_t(to)));
    };
    const auto largest_step = [&s](std::size_t from, std::size_t to) {
        int step = 0;
        for (std::size_t i = from + 1; i < to; ++i) step = std::max(step, std::abs(s[i] - s[i - 1]));
        return step;
    };
    const std::size_t concealed = 5242, fade = 197;  // 80 ms and 3 ms at 65536 Hz
    const double hz = 131072.0 / (2048 - 1750);
    // Normal play before the key, and the concealed stretch.
    const std::size_t normal_from = pressed - half_second;
    const std::vector<double> normal = segment(normal_from, pressed);
    ASSERT_GT(silence, normal_from + fade + concealed + 6554);
    const std::vector<double> loop = segment(silence - fade - concealed - 6554, silence - fade + 6554);
    EXPECT_NEAR(frequency(loop), hz, hz * 0.01);
    EXPECT_NEAR(rms(loop), rms(normal), rms(normal) * 0.05);
    // The fade: at most what is left of a 3 ms ramp from the loudest sample.
    int loudest = 0;
    for (std::size_t i = normal_from; i < pressed; ++i) loudest = std::max(loudest, std::abs(int(s[i])));
    for (std::size_t i = silence - fade; i < silence; ++i)
        ASSERT_LE(std::abs(int(s[i])), loudest * double(silence - i) / double(fade) + 100) << "at " << i;
    const int edges = largest_step(normal_from, pressed);
    EXPECT_LE(largest_step(silence - fade - concealed - 6554, back + fade), edges + edges / 20);
    // The tone returns at its pitch.
    EXPECT_NEAR(median_frequency(segment(std::max(back + fade, sounding), played)), hz, hz * 0.01);
    EXPECT_NE(run.err().find("audio_dry_ms="), std::string::npos);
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
