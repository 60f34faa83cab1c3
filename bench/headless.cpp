// Guest frames per second of the real program, headless and uncapped under
// forced interpretation, on a CPU-bound test cartridge and on one that idles
// in VBlankIntrWait. Prints the figures of each run's summary line.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/dialog.h"
#include "platform/process_info.h"
#include "program_run.h"

namespace {

using namespace quenlo::bench;

// The "bounded_run ..." line of a run's standard output.
std::string summary_line(const std::string& output) { return line_starting(output, "bounded_run "); }

// The program runs from a copy in its own folder, so the remembered-path
// files it keeps beside itself stay out of the build tree.
bool run_cartridge(const fs::path& dir, const fs::path& program, const std::string& bios_sha1, const char* label,
                   const char* cart, int frames) {
    const std::string rom = fixture(cart);
    std::string rom_sha1;
    if (!file_sha1(rom, rom_sha1)) {
        std::fprintf(stderr, "headless bench: cannot read %s\n", rom.c_str());
        return false;
    }
    const corvantel::platform::ProgramRun run =
        corvantel::platform::run_program({"env",
                                          "-u",
                                          "CORVANTEL_DEMO_INPUT",
                                          "-u",
                                          "CORVANTEL_INPUT_REPLAY",
                                          "CORVANTEL_FORCE_INTERP=1",
                                          program.string(),
                                          "--no-launcher",
                                          "--bios",
                                          fixture("test_bios.bin"),
                                          "--bios-sha1",
                                          bios_sha1,
                                          "--rom",
                                          rom,
                                          "--rom-sha1",
                                          rom_sha1,
                                          "--save",
                                          (dir / (std::string(label) + ".sav")).string(),
                                          "--uncapped",
                                          "--frames",
                                          std::to_string(frames)});
    const std::string line = summary_line(run.output);
    if (!run.started || !run.exited || run.exit_status != 0 || line.empty()) {
        std::fprintf(stderr, "headless bench: %s run failed (exit %d)\n%s", label, run.exit_status, run.errors.c_str());
        return false;
    }
    std::printf("headless %-9s %s: %s frames in %s s, guest_fps=%s\n", label, cart, field(line, "end_frame").c_str(),
                field(line, "seconds").c_str(), field(line, "guest_fps").c_str());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 3000;
    std::string bios_sha1;
    if (!file_sha1(fixture("test_bios.bin"), bios_sha1)) {
        std::fprintf(stderr, "headless bench: cannot read the test BIOS\n");
        return 1;
    }
    const fs::path dir =
        fs::temp_directory_path() / ("quenlo_bench_headless_" + std::to_string(corvantel::platform::process_id()));
    const fs::path program = dir / "OrrivaneQuenlo";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!ec) fs::copy_file(QUENLO_PROGRAM_PATH, program, fs::copy_options::overwrite_existing, ec);
    bool ok = !ec;
    if (ok) ok = run_cartridge(dir, program, bios_sha1, "cpu-bound", "cart_cpu_bound.gba", frames);
    if (ok) ok = run_cartridge(dir, program, bios_sha1, "idle", "cart_vblank_counter.gba", frames);
    fs::remove_all(dir, ec);
    return ok ? 0 : 1;
}
