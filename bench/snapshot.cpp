// Whole-machine snapshots per second: building a container (rewind capture,
// replay checkpoint) and validating + applying one (rewind step, load).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "diagnostics/snapshot/snapshot.h"
#include "gba/console/console.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

}  // namespace

// Both loops stop at the first failure with exit status 1, so the figures are printed only when
// every round succeeded.
int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 2000;
    auto console = std::make_unique<gba::Console>();
    gba::GbaBus* const bus = &console->bus();
    bus->saves.enable_flash(131072);
    // Each byte is the low eight bits of i * 31, so i = 9 gives 279 - 256 = 23. As 31 is odd, all
    // 256 values occur before the pattern repeats.
    for (std::size_t i = 0; i < sizeof bus->ewram; ++i) bus->ewram[i] = static_cast<std::uint8_t>(i * 31);
    std::uint64_t steps = 0, cycles = 0, frames = 0;
    // The counters are handed over by address and must outlive both loops. The same context serves
    // writing and reading, so each snapshot is read back into the machine it came from.
    const SnapshotContext ctx{bus,     &console->ppu(), "0123456789abcdef0123456789abcdef01234567", &steps, &cycles,
                              &frames, nullptr};

    std::vector<std::uint8_t> container;
    std::string error;
    auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (!write_snapshot(&container, ctx, &error)) {
            std::fprintf(stderr, "write failed: %s\n", error.c_str());
            return 1;
        }
    }
    const double write_s = seconds_since(t0);

    // The clock restarts here to keep the writes out of the read time. Every read takes the
    // container left by the last write.
    t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        if (!read_snapshot(container.data(), container.size(), ctx, &error)) {
            std::fprintf(stderr, "read failed: %s\n", error.c_str());
            return 1;
        }
    }
    const double read_s = seconds_since(t0);

    std::printf("snapshot container: %zu bytes\n", container.size());
    // With 2000 rounds in 0.5 s this prints 250.0 us each and 4000 per second.
    std::printf("write_snapshot: %.1f us each, %.0f per second\n", 1e6 * write_s / rounds, rounds / write_s);
    std::printf("read_snapshot:  %.1f us each, %.0f per second\n", 1e6 * read_s / rounds, rounds / read_s);
    return 0;
}
