// The real program in the window mode. Under Xvfb (started here, on a free
// display) a screenshot of the real window is held pixel by pixel against
// the headless --dump-png of the same picture; on SDL's dummy driver the
// pacing and the closing lines are checked without a display.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "session_program_support.h"

namespace {

using session_test::fixture;
using session_test::quoted;
using session_test::read_text;
using ::testing::HasSubstr;
using ::testing::Not;

struct Image {
    int w = 0;
    int h = 0;
    std::vector<std::uint8_t> rgb;
    const std::uint8_t* at(int x, int y) const { return rgb.data() + (static_cast<std::size_t>(y) * w + x) * 3; }
};

std::uint32_t be32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
           static_cast<unsigned char>(s[at + 3]);
}

// The program's PNGs: 8-bit RGB, filter None, stored deflate blocks.
Image read_stored_png(const std::string& path) {
    const std::string file = read_text(path);
    Image img;
    std::string stream;
    for (std::size_t at = 8; at + 12 <= file.size();) {
        const std::uint32_t length = be32(file, at);
        const std::string type = file.substr(at + 4, 4);
        if (type == "IHDR") {
            img.w = static_cast<int>(be32(file, at + 8));
            img.h = static_cast<int>(be32(file, at + 12));
        } else if (type == "IDAT") {
            stream += file.substr(at + 8, length);
        }
        at += 12 + length;
    }
    std::string filtered;
    for (std::size_t at = 2; at + 5 <= stream.size();) {
        const unsigned char head = static_cast<unsigned char>(stream[at]);
        if ((head & 6) != 0) return {};  // not a stored block
        const std::size_t len = static_cast<unsigned char>(stream[at + 1]) |
                                static_cast<std::size_t>(static_cast<unsigned char>(stream[at + 2])) << 8;
        filtered += stream.substr(at + 5, len);
        at += 5 + len;
        if (head & 1) break;
    }
    const std::size_t row = static_cast<std::size_t>(img.w) * 3;
    if (filtered.size() != (row + 1) * img.h) return {};
    for (int y = 0; y < img.h; ++y) {
        if (filtered[y * (row + 1)] != 0) return {};
        img.rgb.insert(img.rgb.end(), filtered.begin() + y * (row + 1) + 1, filtered.begin() + (y + 1) * (row + 1));
    }
    return img;
}

// An xwd dump of a 24-bit TrueColor window (32 bits a pixel).
Image read_xwd(const std::string& path) {
    const std::string file = read_text(path);
    if (file.size() < 100) return {};
    const auto field = [&](int i) { return be32(file, static_cast<std::size_t>(i) * 4); };
    const std::uint32_t header_size = field(0);
    const std::uint32_t width = field(4), height = field(5), byte_order = field(7);
    const std::uint32_t bits_per_pixel = field(11), bytes_per_line = field(12);
    const std::uint32_t red_mask = field(14), green_mask = field(15), blue_mask = field(16);
    const std::uint32_t ncolors = field(19);
    if (bits_per_pixel != 32) return {};
    const std::size_t data = header_size + static_cast<std::size_t>(ncolors) * 12;
    if (file.size() < data + static_cast<std::size_t>(bytes_per_line) * height) return {};
    const auto shift_of = [](std::uint32_t mask) {
        int s = 0;
        while (mask && !(mask & 1)) {
            mask >>= 1;
            ++s;
        }
        return s;
    };
    Image img;
    img.w = static_cast<int>(width);
    img.h = static_cast<int>(height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t p = data + static_cast<std::size_t>(y) * bytes_per_line + x * 4;
            std::uint32_t v = 0;
            for (int b = 0; b < 4; ++b) {
                const std::uint32_t byte = static_cast<unsigned char>(file[p + b]);
                v |= byte_order == 0 ? byte << (8 * b) : byte << (8 * (3 - b));
            }
            img.rgb.push_back(static_cast<std::uint8_t>((v & red_mask) >> shift_of(red_mask)));
            img.rgb.push_back(static_cast<std::uint8_t>((v & green_mask) >> shift_of(green_mask)));
            img.rgb.push_back(static_cast<std::uint8_t>((v & blue_mask) >> shift_of(blue_mask)));
        }
    }
    return img;
}

bool have_tool(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

class Scratch {
public:
    Scratch() {
        char pattern[] = "/tmp/quenlo_window_XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// One Xvfb server, stopped by its pid. The server picks a free display
// number itself (-displayfd), so tests and other test runs that start
// servers at the same time never share one.
class Xvfb {
public:
    explicit Xvfb(const Scratch& dir, int width = 1920, int height = 1080) {
        const std::string number_file = dir / "xvfb.display";
        const std::string pid_file = dir / "xvfb.pid";
        const std::string cmd = "Xvfb -displayfd 3 -screen 0 " + std::to_string(width) + "x" + std::to_string(height) +
                                "x24 -nolisten tcp 3> " + quoted(number_file) + " > /dev/null 2>&1 & echo $! > " +
                                quoted(pid_file);
        std::system(cmd.c_str());
        pid_ = std::atoi(read_text(pid_file).c_str());
        for (int i = 0; i < 200; ++i) {
            const std::string text = read_text(number_file);
            if (!text.empty() && text.back() == '\n') {
                display_ = std::atoi(text.c_str());
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
    }
    ~Xvfb() { stop(); }
    bool ok() const { return display_ >= 0; }
    std::string name() const { return ":" + std::to_string(display_); }

private:
    void stop() {
        if (pid_ > 0) kill(pid_, SIGTERM);
        pid_ = -1;
    }
    int display_ = -1;
    int pid_ = -1;
};

std::vector<std::string> cartridge_args(const char* cart) {
    const std::string bios = fixture("test_bios.bin");
    const std::string rom = fixture(cart);
    return {"--no-launcher",
            "--bios",
            bios,
            "--bios-sha1",
            session_test::sha1_of(bios),
            "--rom",
            rom,
            "--rom-sha1",
            session_test::sha1_of(rom)};
}

// The program inside this test process's own working folder (a hard link,
// else a copy): what a session keeps beside the program (bios.cfg, rom.cfg,
// diagnostics/, crash.log) stays out of the build's folder.
const std::string& private_program() {
    static const std::string link = [] {
        const std::filesystem::path path = std::filesystem::current_path() / "program" / "OrrivaneQuenlo";
        std::filesystem::create_directories(path.parent_path());
        std::error_code ec;
        std::filesystem::create_hard_link(QUENLO_PROGRAM_PATH, path, ec);
        if (ec) std::filesystem::copy_file(QUENLO_PROGRAM_PATH, path);
        return path.string();
    }();
    return link;
}

std::string command_line(const std::vector<std::string>& args, const std::string& program = private_program()) {
    // Healing off: background compiles would make the runs depend on timing.
    std::string cmd = "env CORVANTEL_SELFHEAL_RECOMPILE=0 " + quoted(program);
    for (const std::string& a : args) cmd += " " + quoted(a);
    return cmd;
}

// The window run in the background until stopped; its lines are in files.
class WindowRun {
public:
    WindowRun(const Scratch& dir, const std::string& display, const std::vector<std::string>& args) : dir_(dir) {
        // exec all the way down, so the pid is the program's own.
        const std::string cmd = "(cd " + quoted(dir.path().string()) +
                                " && exec env -u CORVANTEL_FORCE_INTERP DISPLAY=" + display +
                                " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy " + command_line(args) +
                                " > win_out.txt 2> win_err.txt < /dev/null) & echo $! > " + quoted(dir / "win.pid");
        std::system(cmd.c_str());
        pid_ = std::atoi(read_text(dir / "win.pid").c_str());
    }
    ~WindowRun() { stop(); }
    std::string err() const { return read_text(dir_ / "win_err.txt"); }
    bool wait_for(const std::string& text, int ms = 20000) const {
        for (int waited = 0; waited < ms; waited += 50) {
            if (err().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The run is not this process's child (nor reaped when it ends here):
    // its last line tells that the session has ended; one that does not end
    // is killed.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            if (!wait_for("session interrupted by signal 15")) kill(pid_, SIGKILL);
        }
        pid_ = -1;
    }

private:
    const Scratch& dir_;
    int pid_ = -1;
};

// A run in the background that ends by itself: its pid (the program's own,
// exec'd all the way down) and, once it has ended, its exit code are in files.
class EndingRun {
public:
    EndingRun(const Scratch& dir, const std::string& command) : dir_(dir) {
        const std::string cmd = "(cd " + quoted(dir.path().string()) + " && sh -c " +
                                quoted("echo $$ > run.pid; exec " + command) +
                                " > run_out.txt 2> run_err.txt < /dev/null; echo $? > run.rc) &";
        std::system(cmd.c_str());
    }
    ~EndingRun() {
        if (!ended()) {
            const int pid = std::atoi(read_text(dir_ / "run.pid").c_str());
            if (pid > 0) kill(pid, SIGKILL);
        }
    }
    std::string out() const { return read_text(dir_ / "run_out.txt"); }
    std::string err() const { return read_text(dir_ / "run_err.txt"); }
    bool ended() const { return !read_text(dir_ / "run.rc").empty(); }
    bool wait_for(const std::string& text, int ms = 20000) const {
        for (int waited = 0; waited < ms && !ended(); waited += 50) {
            if (err().find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return err().find(text) != std::string::npos;
    }
    // The exit code, or -1 when the run has not ended within `ms`.
    int wait_exit(int ms = 20000) const {
        for (int waited = 0; waited < ms && !ended(); waited += 50)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return ended() ? std::atoi(read_text(dir_ / "run.rc").c_str()) : -1;
    }

private:
    const Scratch& dir_;
};

std::string run_shell(const std::string& cmd) {
    FILE* pipe = popen(cmd.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, pipe)) out += buf;
    pclose(pipe);
    return out;
}

struct GeometryCase {
    const char* name;
    std::vector<std::string> extra;  // view options, for both runs
    int window_w, window_h;
    int x, y, w, h;  // where the picture must land
};

class WindowGeometryTest : public testing::TestWithParam<GeometryCase> {};

// Every pixel of the window: the bars are (7, 11, 20), and inside the image
// each pixel is the headless picture's pixel under it by nearest sampling
// (a pixel centre that falls within 1/50 of a texel edge may take either
// side). The fixture's picture differs between all neighbouring pixels, so
// a rectangle one pixel off fails.
TEST_P(WindowGeometryTest, ScreenshotMatchesTheHeadlessPicture) {
    const GeometryCase& c = GetParam();
    for (const char* tool : {"Xvfb", "xdotool", "xwd"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    Scratch dir;
    std::vector<std::string> headless = cartridge_args("window_picture.gba");
    headless.insert(headless.end(), c.extra.begin(), c.extra.end());
    for (const char* a : {"--no-window", "--frames", "30", "--dump-png"}) headless.push_back(a);
    headless.push_back(dir / "ref.png");
    ASSERT_EQ(std::system(("cd " + quoted(dir.path().string()) + " && " + command_line(headless) +
                           " > ref_out.txt 2> ref_err.txt < /dev/null")
                              .c_str()),
              0);
    const Image ref = read_stored_png(dir / "ref.png");
    ASSERT_GT(ref.w, 0) << "unreadable reference picture";

    Xvfb xvfb(dir);
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    std::vector<std::string> args = cartridge_args("window_picture.gba");
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    args.push_back("--window");
    WindowRun run(dir, xvfb.name(), args);
    ASSERT_TRUE(run.wait_for("host_window: presentation drawable=")) << run.err();
    const std::string env = "DISPLAY=" + xvfb.name() + " ";
    std::string wid =
        run_shell(env + "timeout 10 xdotool search --sync --onlyvisible --name Orrivane 2>/dev/null | head -1");
    while (!wid.empty() && (wid.back() == '\n' || wid.back() == ' ')) wid.pop_back();
    ASSERT_FALSE(wid.empty()) << "no window named Orrivane";
    std::system(
        (env + "xdotool windowsize --sync " + wid + " " + std::to_string(c.window_w) + " " + std::to_string(c.window_h))
            .c_str());
    const std::string layout = "layout=" + std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.w) +
                               "x" + std::to_string(c.h) + "\n";
    ASSERT_TRUE(run.wait_for(layout)) << run.err();
    // The window shows the new size once a frame was drawn at it; a loaded
    // machine may take a while, so the screenshot is taken again until it
    // matches or 20 s have passed.
    const std::string shot = dir / "shot.xwd";
    int bad_bars = 0;
    int bad_image = 0;
    std::string first_bad;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        ASSERT_EQ(std::system((env + "xwd -silent -id " + wid + " -out " + quoted(shot)).c_str()), 0);
        const Image win = read_xwd(shot);
        ASSERT_EQ(win.w, c.window_w);
        ASSERT_EQ(win.h, c.window_h);
        bad_bars = bad_image = 0;
        first_bad.clear();
        for (int y = 0; y < win.h; ++y) {
            for (int x = 0; x < win.w; ++x) {
                const std::uint8_t* p = win.at(x, y);
                const bool inside = x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
                if (!inside) {
                    if (p[0] != 7 || p[1] != 11 || p[2] != 20) ++bad_bars;
                    continue;
                }
                const double u = (x - c.x + 0.5) * ref.w / c.w;
                const double v = (y - c.y + 0.5) * ref.h / c.h;
                bool found = false;
                for (const double du : {-0.02, 0.02}) {
                    for (const double dv : {-0.02, 0.02}) {
                        const int sx = std::clamp(static_cast<int>(std::floor(u + du)), 0, ref.w - 1);
                        const int sy = std::clamp(static_cast<int>(std::floor(v + dv)), 0, ref.h - 1);
                        const std::uint8_t* q = ref.at(sx, sy);
                        found |= p[0] == q[0] && p[1] == q[1] && p[2] == q[2];
                    }
                }
                if (!found && bad_image++ == 0)
                    first_bad = std::to_string(x) + "," + std::to_string(y) + " = " + std::to_string(p[0]) + "/" +
                                std::to_string(p[1]) + "/" + std::to_string(p[2]);
            }
        }
        if ((bad_bars == 0 && bad_image == 0) || std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    run.stop();
    EXPECT_EQ(bad_bars, 0);
    EXPECT_EQ(bad_image, 0) << "first wrong pixel at " << first_bad;
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WindowGeometryTest,
    testing::Values(GeometryCase{"NativeIn1000x600", {}, 1000, 600, 50, 0, 900, 600},
                    GeometryCase{
                        "WideViewIn1280x720", {"--widescreen", "24", "--no-resize-view"}, 1280, 720, 1, 5, 1278, 710}),
    [](const testing::TestParamInfo<GeometryCase>& info) { return std::string(info.param.name); });

// A window squeezed to 1 x 1 gets an empty or one-pixel layout and keeps
// presenting; grown again it shows the picture where it belongs.
TEST(WindowResizeTest, OnePixelWindowKeepsTheSessionRunning) {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    Scratch dir;
    Xvfb xvfb(dir);
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    // A wide view chosen as the launcher chooses it: the fixed kind named too.
    for (const std::vector<std::string>& view :
         {std::vector<std::string>{}, {"--widescreen", "24", "--no-resize-view"}}) {
        std::vector<std::string> args = cartridge_args("window_picture.gba");
        args.insert(args.end(), view.begin(), view.end());
        args.push_back("--window");
        const Scratch run_dir;  // each run's own lines
        WindowRun run(run_dir, xvfb.name(), args);
        ASSERT_TRUE(run.wait_for("host_window: presentation drawable=")) << run.err();
        const std::string env = "DISPLAY=" + xvfb.name() + " ";
        std::string wid =
            run_shell(env + "timeout 10 xdotool search --sync --onlyvisible --name Orrivane 2>/dev/null | head -1");
        while (!wid.empty() && (wid.back() == '\n' || wid.back() == ' ')) wid.pop_back();
        ASSERT_FALSE(wid.empty());
        std::system((env + "xdotool windowsize --sync " + wid + " 1 1").c_str());
        ASSERT_TRUE(run.wait_for("host_window: presentation drawable=1x1 ")) << run.err();
        std::system((env + "xdotool windowsize --sync " + wid + " 1152 640").c_str());
        const std::string back = view.empty() ? "layout=96,0 960x640\n" : "layout=0,0 1152x640\n";
        ASSERT_TRUE(run.wait_for(back)) << run.err();
        run.stop();
        EXPECT_THAT(run.err(), HasSubstr("host_window: session_health (exit) frames="));
    }
}

// --resize-view in a real window (the default of an unbounded run, which
// keeps its lines; --window would make it quiet): the view follows the
// drawable's aspect ratio (720 x 320 gives 360 columns), goes back to 240 at
// 3:2, and a drawable narrower than 3:2 keeps 240 x 160 (this game allows no
// taller view).
TEST(WindowResizeTest, ResizeDrivenViewFollowsTheDrawable) {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    Scratch dir;
    Xvfb xvfb(dir);
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    std::vector<std::string> args = cartridge_args("window_picture.gba");
    args.push_back("--resize-view");
    const Scratch run_dir;
    WindowRun run(run_dir, xvfb.name(), args);
    ASSERT_TRUE(run.wait_for("host_window: presentation drawable=")) << run.err();
    EXPECT_THAT(run.err(), HasSubstr("resize-driven request: capability=yes window=yes max=480 enabled=yes\n"));
    const std::string env = "DISPLAY=" + xvfb.name() + " ";
    std::string wid =
        run_shell(env + "timeout 10 xdotool search --sync --onlyvisible --name Orrivane 2>/dev/null | head -1");
    while (!wid.empty() && (wid.back() == '\n' || wid.back() == ' ')) wid.pop_back();
    ASSERT_FALSE(wid.empty());
    std::system((env + "xdotool windowsize --sync " + wid + " 720 320").c_str());
    ASSERT_TRUE(
        run.wait_for("[corvantel:runtime] resize-driven view: drawable=720x320 logical=360x160 margins=60/60\n"))
        << run.err();
    ASSERT_TRUE(
        run.wait_for("host_window: presentation drawable=720x320 output=720x320 window=720x320 "
                     "viewport=0,0 720x320 logical=360x160 "))
        << run.err();
    std::system((env + "xdotool windowsize --sync " + wid + " 480 320").c_str());
    ASSERT_TRUE(run.wait_for("[corvantel:runtime] resize-driven view: drawable=480x320 logical=240x160 margins=0/0\n"))
        << run.err();
    std::system((env + "xdotool windowsize --sync " + wid + " 300 400").c_str());
    ASSERT_TRUE(run.wait_for("host_window: presentation drawable=300x400 ")) << run.err();
    run.stop();
    const std::string err = run.err();
    EXPECT_EQ(err.find("drawable=300x400 logical="), std::string::npos) << err;
    EXPECT_THAT(err, HasSubstr("host_window: session_health (exit) frames="));
}

// On the dummy driver: the presents come 1/59.7275 s apart (the median gap
// of the cadence record's own times), and the session closes with its health line
// and the window's summary line.
TEST(WindowPacingTest, PresentsAtTheConsoleRate) {
    Scratch dir;
    std::vector<std::string> args = cartridge_args("window_picture.gba");
    for (const char* a : {"--window", "--frames", "180"}) args.push_back(a);
    const std::string csv = dir / "cadence.csv";
    const std::string phases = dir / "phases.csv";
    const std::string cmd = "cd " + quoted(dir.path().string()) +
                            " && env -u CORVANTEL_FORCE_INTERP SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "
                            "CORVANTEL_PRESENT_CADENCE=1 CORVANTEL_PRESENT_CADENCE_DUMP=" +
                            quoted(csv) + " CORVANTEL_FRAME_PHASE=" + quoted(phases) + " timeout 60 " +
                            command_line(args) + " > out.txt 2> err.txt < /dev/null";
    // The present period after the start-up frames, from the record's times.
    const auto mean_period_us = [&]() -> double {
        if (std::system(cmd.c_str()) != 0) return 0.0;
        std::ifstream in(csv);
        std::string line;
        std::getline(in, line);
        std::vector<double> times_ms;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string index, t;
            std::getline(fields, index, ',');
            std::getline(fields, t, ',');
            times_ms.push_back(std::stod(t));
        }
        if (times_ms.size() != 180) return 0.0;
        // The median gap: a wake-up the machine's load delays past a whole
        // period makes the pacer start its schedule again, which moves the
        // mean but leaves the gaps around it at the paced period.
        std::vector<double> gaps;
        for (std::size_t i = 21; i < times_ms.size(); ++i) gaps.push_back(1000.0 * (times_ms[i] - times_ms[i - 1]));
        std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
        return gaps[gaps.size() / 2];
    };
    const double period_us = 1e6 / 59.72750056960583;
    // Within 0.25% (42 us) tells 59.7275 Hz from 60 Hz (76 us apart). A loaded
    // machine wakes the pacer late and only lengthens periods, so a run that
    // misses is run again, twice at most; a wrong rate misses every time.
    double mean_us = mean_period_us();
    for (int retry = 0; retry < 2 && std::fabs(mean_us - period_us) > period_us * 0.0025; ++retry)
        mean_us = mean_period_us();
    EXPECT_NEAR(mean_us, period_us, period_us * 0.0025) << read_text(dir / "err.txt");

    const std::string out = read_text(dir / "out.txt");
    const std::string err = read_text(dir / "err.txt");
    EXPECT_THAT(out, HasSubstr("bounded_window start_frame=0 end_frame=179 presented=180 view_width=240 uncapped=0 "));
    EXPECT_THAT(err, HasSubstr("host_window: session_health (exit) frames=180 "));
    EXPECT_THAT(err, HasSubstr("[present-cadence] dumped 180 presents -> " + csv + "\n"));
    std::string line;

    // One phase record per presented frame; a paced frame spends most of
    // its period waiting in the pacer.
    EXPECT_THAT(err, HasSubstr("[frame-phase] dumped 180 frames -> " + phases + "\n"));
    std::ifstream phase_in(phases);
    std::getline(phase_in, line);
    EXPECT_EQ(line, "frame,guest_us,render_us,present_us,audio_us,pump_us,pacer_us,compile_us");
    std::uint64_t frame = 0;
    int mostly_waiting = 0;
    while (std::getline(phase_in, line)) {
        std::istringstream fields(line);
        std::vector<std::uint64_t> v;
        for (std::string f; std::getline(fields, f, ',');) v.push_back(std::stoull(f));
        ASSERT_EQ(v.size(), 8u) << line;
        EXPECT_EQ(v[0], frame++) << line;
        mostly_waiting += v[6] > 8000;
    }
    EXPECT_EQ(frame, 180u);
    EXPECT_GT(mostly_waiting, 120) << "paced frames that waited over 8 ms";
}

// Without the GPU renderer a requested read-back of the presented picture
// fails: the line says so, nothing is written, and the run ends with 1
// after its final lines.
TEST(WindowGpuReadbackTest, RequestedReadbackWithoutGpuFailsTheRun) {
    Scratch dir;
    std::vector<std::string> args = cartridge_args("window_picture.gba");
    for (const char* a : {"--window", "--frames", "3"}) args.push_back(a);
    const std::string png = dir / "gpu.png";
    const std::string cmd = "cd " + quoted(dir.path().string()) +
                            " && env -u CORVANTEL_FORCE_INTERP SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "
                            "CORVANTEL_GPU_FRAME_DUMP=" +
                            quoted(png) + " timeout 60 " + command_line(args) + " > out.txt 2> err.txt < /dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_THAT(read_text(dir / "err.txt"), HasSubstr("hd_gpu_readback: success=0 width=0 height=0\n"));
    EXPECT_THAT(read_text(dir / "out.txt"), HasSubstr("\nfinal_pc="));
    EXPECT_FALSE(std::filesystem::exists(png));
}

std::string visible_window(const std::string& display) {
    std::string wid = run_shell(
        "DISPLAY=" + display + " timeout 10 xdotool search --sync --onlyvisible --name Orrivane 2>/dev/null | head -1");
    while (!wid.empty() && (wid.back() == '\n' || wid.back() == ' ')) wid.pop_back();
    return wid;
}

// What a new user types: scripts/run.sh with a BIOS and a cartridge on a
// desktop opens the window (the default of an unlimited run); Escape opens
// the settings menu and leaves the session running, and closing the window
// ends it cleanly. The script runs a copy of this build's program
// in a build directory of the test's own, without setting up or building.
TEST(RunScriptTest, OpensTheWindowAndEndsWhenClosed) {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    Scratch dir;
    const std::filesystem::path build = dir.path() / "build";
    std::filesystem::create_directory(build);
    std::filesystem::copy_file(QUENLO_PROGRAM_PATH, build / "OrrivaneQuenlo");
    Xvfb xvfb(dir);
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    const std::string bios = fixture("test_bios.bin");
    const std::string rom = fixture("window_picture.gba");
    const std::vector<std::string> args = {"--bios", bios, "--bios-sha1", session_test::sha1_of(bios),
                                           "--rom",  rom,  "--rom-sha1",  session_test::sha1_of(rom)};
    const std::string env =
        "env -u CORVANTEL_FORCE_INTERP -u CORVANTEL_NO_LAUNCHER QUENLO_NO_BUILD=1 QUENLO_BUILD_DIR=" +
        quoted(build.string()) + " DISPLAY=" + xvfb.name() + " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy ";
    const EndingRun run(dir, env + command_line(args, QUENLO_RUN_SCRIPT));
    ASSERT_TRUE(run.wait_for("host_window: presentation drawable=")) << run.err();
    const std::string wid = visible_window(xvfb.name());
    ASSERT_FALSE(wid.empty()) << "no window named Orrivane";
    const std::string xdo = "DISPLAY=" + xvfb.name() + " xdotool ";
    std::system((xdo + "windowfocus --sync " + wid + " > /dev/null 2>&1").c_str());
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::system((xdo + "keydown Escape && sleep 0.25 && " + xdo + "keyup Escape").c_str());
    EXPECT_EQ(run.wait_exit(500), -1) << "Escape ended the session: " << run.err();
    // As a window manager's close button does (Xvfb has none).
    std::system(
        ("DISPLAY=" + xvfb.name() + " python3 " + quoted(QUENLO_TEST_DATA_DIR "/x11_close_window.py") + " " + wid)
            .c_str());
    EXPECT_EQ(run.wait_exit(), 0) << run.err();
    EXPECT_THAT(run.err(), HasSubstr("host_window: session_health (exit) frames="));
    EXPECT_THAT(run.out(), HasSubstr("final_pc="));
    EXPECT_THAT(run.err(), Not(HasSubstr("setup:")));  // nothing was set up or built
}

// The same command without any display: one line saying so, exit 1, at once.
TEST(RunScriptTest, WithoutADisplaySaysSoAndExitsOne) {
    Scratch dir;
    const std::filesystem::path build = dir.path() / "build";
    std::filesystem::create_directory(build);
    std::filesystem::copy_file(QUENLO_PROGRAM_PATH, build / "OrrivaneQuenlo");
    const std::string bios = fixture("test_bios.bin");
    const std::string rom = fixture("window_picture.gba");
    const std::vector<std::string> args = {"--bios", bios, "--bios-sha1", session_test::sha1_of(bios),
                                           "--rom",  rom,  "--rom-sha1",  session_test::sha1_of(rom)};
    const std::string cmd = "cd " + quoted(dir.path().string()) +
                            " && env -u CORVANTEL_FORCE_INTERP -u CORVANTEL_NO_LAUNCHER -u SDL_VIDEODRIVER "
                            "QUENLO_NO_BUILD=1 QUENLO_BUILD_DIR=" +
                            quoted(build.string()) + " DISPLAY= WAYLAND_DISPLAY= timeout 30 " +
                            command_line(args, QUENLO_RUN_SCRIPT) + " > out.txt 2> err.txt < /dev/null";
    const int status = std::system(cmd.c_str());
    const std::string err = read_text(dir / "err.txt");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << err;
    EXPECT_THAT(err, HasSubstr("host_window: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are unset "
                               "or unreachable); run with --no-window for a headless session\n"));
    EXPECT_EQ(err.find("host_window:"), err.rfind("host_window:")) << err;
}

// A window taken off the screen, as minimising does (unmapped; Xvfb has no
// window manager to iconify it), neither stalls nor ends the session: the
// bounded run presents all its frames, mapped again or not, and ends by itself.
TEST(WindowMinimiseTest, UnmappedWindowKeepsTheSessionGoing) {
    for (const char* tool : {"Xvfb", "xdotool"})
        if (!have_tool(tool)) GTEST_SKIP() << tool << " is not installed (scripts/setup.sh installs it)";
    Scratch dir;
    Xvfb xvfb(dir);
    ASSERT_TRUE(xvfb.ok()) << "Xvfb did not start";
    for (const bool map_again : {true, false}) {
        std::vector<std::string> args = cartridge_args("window_picture.gba");
        for (const char* a : {"--window", "--frames", "240"}) args.push_back(a);
        const Scratch run_dir;
        const EndingRun run(run_dir, "env -u CORVANTEL_FORCE_INTERP DISPLAY=" + xvfb.name() +
                                         " SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy " + command_line(args));
        ASSERT_TRUE(run.wait_for("host_window: presentation drawable=")) << run.err();
        const std::string wid = visible_window(xvfb.name());
        ASSERT_FALSE(wid.empty()) << "no window named Orrivane";
        const std::string xdo = "DISPLAY=" + xvfb.name() + " xdotool ";
        ASSERT_EQ(std::system((xdo + "windowunmap --sync " + wid).c_str()), 0);
        ASSERT_FALSE(run.ended()) << "the run ended before the window was unmapped";
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        if (map_again) std::system((xdo + "windowmap --sync " + wid).c_str());
        EXPECT_EQ(run.wait_exit(), 0) << run.err();
        EXPECT_THAT(run.out(), HasSubstr("bounded_window start_frame=0 end_frame=239 presented=240 "));
        EXPECT_THAT(run.err(), HasSubstr("host_window: session_health (exit) frames=240 "));
    }
}

struct ExitPath {
    const char* name;
    std::vector<std::string> env;
    std::vector<std::string> extra;
    int code;
    const char* failure;  // the line that ends the session
    int frames = 0;       // presented before it: the first is at the session start, before any guest code
};

class WindowExitPathTest : public testing::TestWithParam<ExitPath> {};

// The window closes (its closing health line follows the failure) on the
// paths that leave the session early once the window is open.
TEST_P(WindowExitPathTest, WindowClosesAfterTheFailure) {
    const ExitPath& c = GetParam();
    Scratch dir;
    std::vector<std::string> args = cartridge_args("window_picture.gba");
    for (const char* a : {"--window", "--frames", "30"}) args.push_back(a);
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::string env = "env -u CORVANTEL_FORCE_INTERP SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy";
    for (const std::string& e : c.env) env += " " + quoted(e);
    const std::string cmd = "cd " + quoted(dir.path().string()) + " && " + env + " timeout 60 " + command_line(args) +
                            " > out.txt 2> err.txt < /dev/null";
    const int status = std::system(cmd.c_str());
    const std::string err = read_text(dir / "err.txt");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.code) << err;
    const std::size_t opened = err.find("host_window: upload_format=");
    const std::size_t failed = err.find(c.failure);
    const std::size_t closed = err.find("host_window: session_health (exit) frames=" + std::to_string(c.frames) + " ");
    ASSERT_NE(opened, std::string::npos) << err;
    ASSERT_NE(failed, std::string::npos) << err;
    ASSERT_NE(closed, std::string::npos) << err;
    EXPECT_LT(opened, failed);
    EXPECT_LT(failed, closed);
}

INSTANTIATE_TEST_SUITE_P(Paths, WindowExitPathTest,
                         testing::Values(ExitPath{"StartFailureAfterTheWindowOpened",
                                                  {},
                                                  {"--load-state", "no_such.state"},
                                                  1,
                                                  "[corvantel:runtime] --load-state \"no_such.state\" failed: "},
                                         // A dispatch miss under strict static mode is a fatal stop (abort).
                                         ExitPath{"FatalGuestError",
                                                  {"CORVANTEL_STRICT_STATIC=1"},
                                                  {},
                                                  128 + SIGABRT,
                                                  "runtime_arm: STRICT_STATIC dispatch miss for pc=",
                                                  1}),
                         [](const testing::TestParamInfo<ExitPath>& info) { return std::string(info.param.name); });

}  // namespace
