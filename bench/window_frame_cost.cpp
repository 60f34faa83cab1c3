// Host cost per frame of the real program's window mode under Xvfb: the
// idle test cartridge runs uncapped in a window sized to 1920 x 1080 (the
// 240 x 160 picture fills 1620 x 1080 of it), and the frame-phase and
// present-cadence records of the last N frames give the time spent
// presenting (and inside SDL_RenderPresent, the buffer swap), in the audio
// step and in the host-action step. Needs Xvfb and xdotool.
// usage: bench_window_frame_cost [frames]   (default 3000)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gba/digest/sha1.h"
#include "platform/process_info.h"

namespace {

namespace fs = std::filesystem;

std::string fixture(const char* name) { return std::string(QUENLO_FIXTURE_DIR) + "/" + name; }

// Binary mode keeps the bytes as they are on disk, which the SHA-1 of an image depends on. A file
// that cannot be opened reads as an empty string.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string sha1_of(const std::string& path) {
    const std::string bytes = read_text(path);
    return gba::sha1_hex(gba::sha1(bytes.data(), bytes.size()));
}

// Makes one shell word of any path: the text goes between single quotes, and a quote inside it
// closes the word, adds an escaped quote and opens it again. So it's becomes 'it'\''s'.
std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// One column of a CSV, as numbers, from the given row on.
std::vector<double> column(const fs::path& csv, const char* name, std::size_t skip_rows) {
    std::ifstream in(csv);
    std::string line;
    std::getline(in, line);
    // Stays -1 when the header lacks the name or the file cannot be opened. The row loop then
    // never runs, and the empty result prints as "no records".
    int index = -1;
    {
        std::istringstream header(line);
        int i = 0;
        for (std::string f; std::getline(header, f, ','); ++i)
            if (f == name) index = i;
    }
    std::vector<double> values;
    for (std::size_t row = 0; index >= 0 && std::getline(in, line); ++row) {
        // Rows count from 0 after the header, so skip_rows = 600 drops rows 0 to 599.
        if (row < skip_rows) continue;
        std::istringstream fields(line);
        std::string f;
        // Reads the fields up to the wanted one, each overwriting the last: index 2 takes three
        // reads and leaves the third field in f.
        for (int i = 0; i <= index; ++i) std::getline(fields, f, ',');
        values.push_back(std::atof(f.c_str()));
    }
    return values;
}

// Takes its own copy because the percentiles need the values sorted. For 3000 values p50 is
// v[1500], and p95 is v[2849], from 2999 * 0.95 = 2849.05 cut to a whole number.
void print_stat(const char* label, std::vector<double> v) {
    if (v.empty()) {
        std::printf("  %-34s no records\n", label);
        return;
    }
    double sum = 0;
    for (double x : v) sum += x;
    std::sort(v.begin(), v.end());
    std::printf("  %-34s mean %8.1f us  p50 %8.0f us  p95 %8.0f us\n", label, sum / static_cast<double>(v.size()),
                v[v.size() / 2], v[static_cast<std::size_t>(static_cast<double>(v.size() - 1) * 0.95)]);
}

// The name goes into the shell command unquoted, so pass only plain words, as the literals in main
// are.
bool have_tool(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;
    // The first frames run in the created window; the window is resized
    // long before they are over and only the last `frames` are counted.
    const int lead = 600;
    for (const char* tool : {"Xvfb", "xdotool"}) {
        if (!have_tool(tool)) {
            std::fprintf(stderr, "window bench: %s is not installed\n", tool);
            return 1;
        }
    }
    const fs::path dir =
        fs::temp_directory_path() / ("quenlo_bench_window_" + std::to_string(corvantel::platform::process_id()));
    std::error_code ec;
    fs::create_directories(dir, ec);
    int display = -1;
    // Takes the first display number from 170 to 249 that has neither a lock file nor a socket, to
    // keep clear of X servers already running.
    for (int n = 170; n < 250 && display < 0; ++n)
        if (!fs::exists("/tmp/.X" + std::to_string(n) + "-lock") && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)))
            display = n;
    const std::string d = ":" + std::to_string(display);
    // The ampersand lets system() return while Xvfb keeps running. Its process id goes to a file
    // because the shell that knows it ends here, and the kill after the run needs it.
    std::system(("Xvfb " + d + " -screen 0 1920x1080x24 -nolisten tcp > /dev/null 2>&1 & echo $! > " +
                 quoted((dir / "xvfb.pid").string()))
                    .c_str());
    // Xvfb starts in the background, so wait for its socket before a client connects: at most 100
    // sleeps of 50 ms, 5 seconds in all.
    for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(display)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    const std::string bios = fixture("test_bios.bin");
    const std::string rom = fixture("cart_vblank_counter.gba");
    const fs::path phases = dir / "phases.csv";
    const fs::path cadence = dir / "cadence.csv";
    // The run is longer by the lead that column() later skips: 3000 counted frames make a run of
    // 3600.
    std::string program = quoted(QUENLO_PROGRAM_PATH) + " --no-launcher --bios " + quoted(bios) + " --bios-sha1 " +
                          sha1_of(bios) + " --rom " + quoted(rom) + " --rom-sha1 " + sha1_of(rom) +
                          " --window --uncapped --frames " + std::to_string(frames + lead);
    // The program runs in the background so that xdotool can find and resize its window meanwhile.
    // The closing wait makes the program's exit status the script's own, whether or not the resize
    // worked; timeout ends a run that hangs after 300 seconds.
    const std::string script =
        "cd " + quoted(dir.string()) + " && export DISPLAY=" + d +
        " && { env -u CORVANTEL_FORCE_INTERP SDL_VIDEODRIVER=x11 SDL_AUDIODRIVER=dummy CORVANTEL_FRAME_PHASE=" +
        quoted(phases.string()) +
        " CORVANTEL_PRESENT_CADENCE=1 CORVANTEL_PRESENT_CADENCE_DUMP=" + quoted(cadence.string()) + " timeout 300 " +
        program +
        " > out.txt 2> err.txt < /dev/null & pid=$!; "
        "wid=$(timeout 20 xdotool search --sync --onlyvisible --name Orrivane | head -1); "
        "[ -n \"$wid\" ] && xdotool windowsize --sync $wid 1920 1080; wait $pid; }";
    const int status = std::system(script.c_str());
    // Runs before the result is looked at, so the X server is stopped after a failed run too.
    std::system(("kill $(cat " + quoted((dir / "xvfb.pid").string()) + ") 2>/dev/null").c_str());

    const std::string err = read_text(dir / "err.txt");
    const std::string wanted = "host_window: presentation drawable=1920x1080";
    int code = 0;
    // A zero status alone is not enough: the program can finish normally in a window that was
    // never resized, and its figures would be for another picture size.
    if (status != 0 || err.find(wanted) == std::string::npos) {
        std::fprintf(stderr, "window bench: the run failed or never reached 1920x1080 (status %d)\n%s", status,
                     err.c_str());
        code = 1;
    } else {
        const std::size_t renderer = err.find("host_window: renderer=");
        std::printf("window bench: %d frames uncapped, cart_vblank_counter, 240x160 into 1920x1080\n  %s\n", frames,
                    renderer == std::string::npos ? "renderer unknown"
                                                  : err.substr(renderer, err.find('\n', renderer) - renderer).c_str());
        print_stat("presentation (present_us)", column(phases, "present_us", lead));
        print_stat("  of it SDL_RenderPresent (block)", column(cadence, "block_us", lead));
        print_stat("audio step (audio_us)", column(phases, "audio_us", lead));
        print_stat("host actions and events (pump_us)", column(phases, "pump_us", lead));
        print_stat("guest emulation (guest_us)", column(phases, "guest_us", lead));
    }
    // The logs go with the folder, which is why a failed run prints err.txt first.
    fs::remove_all(dir, ec);
    return code;
}
