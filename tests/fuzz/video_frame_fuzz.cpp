// The plain compositor, the row driver and the "PPU0" reader under
// AddressSanitizer: random register images, VRAM, OAM and palettes (every
// buffer allocated at its exact size) and random or truncated payloads.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gba/ppu/compositor.h"
#include "gba/ppu/ppu.h"

namespace {

// Eight bytes per generator word, as the loop was first written.
struct Rng : fuzz::Rng {
    Rng() : fuzz::Rng(0xD1B54A32D192ED03ull) {}
    void fill(std::vector<std::uint8_t>& v) {
        for (std::size_t i = 0; i < v.size(); i += 8) {
            const std::uint64_t r = next();
            for (std::size_t k = 0; k < 8 && i + k < v.size(); ++k) v[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    const long iterations = argc > 1 ? std::atol(argv[1]) : 2000;
    Rng rng;
    // Exactly the sizes the machine hands over; the register image only as far as the layers read.
    std::vector<std::uint8_t> io(0x60), vram(0x18000), oam(1024), palette(1024);
    std::vector<std::uint8_t> frame(240 * 160 * 3);
    gba::GbaPpu ppu;
    for (long it = 0; it < iterations; ++it) {
        rng.fill(io);
        rng.fill(oam);
        rng.fill(palette);
        if (it % 4 == 0) rng.fill(vram);
        const auto dispcnt = static_cast<std::uint16_t>(rng.next() & ~0x80u);
        for (int line = 0; line < 160; ++line) {
            gba::compose_line_native(frame.data(), line, dispcnt, io.data(), vram.data(), oam.data(), palette.data());
            // Per-line register changes, as a game's HBlank code makes them.
            io[rng.below(0x60)] = static_cast<std::uint8_t>(rng.next());
        }
        if (it % 16 == 0) {
            ppu.set_margins(rng.below(600), rng.below(600), rng.below(400), rng.below(400));
            for (int line = 0; line < 160; ++line) {
                if (rng.below(8) == 0) ppu.mark_affine_reference_written(2 + rng.below(2), rng.below(2));
                ppu.render_line(static_cast<std::uint16_t>(line), dispcnt, io.data(), vram.data(), oam.data(),
                                palette.data());
            }
            ppu.end_frame();
            ppu.render_frame(ppu.render_buffer.data(), dispcnt, io.data(), vram.data(), oam.data(), palette.data());

            SnapshotBytes payload;
            ppu.write_snapshot(payload);
            if (payload.size() != gba::GbaPpu::kSnapshotSize) {
                std::fprintf(stderr, "payload size %zu\n", payload.size());
                return 1;
            }
            const std::size_t cut = rng.below(static_cast<std::uint32_t>(payload.size() + 2));
            payload.resize(cut);
            for (std::size_t k = 0; k < 4 && !payload.empty(); ++k)
                payload[rng.below(static_cast<std::uint32_t>(payload.size()))] = static_cast<std::uint8_t>(rng.next());
            SnapshotReader in = SnapshotReader::over(payload.data(), payload.size());
            ppu.read_snapshot(in);
            if (ppu.line > 227 || ppu.dot > 307 || ppu.dot_cycles > 3) {
                std::fprintf(stderr, "impossible counters accepted\n");
                return 1;
            }
            for (int k = 0; k < 8; ++k) {
                const std::uint32_t slice = ppu.cycles_to_next_event();
                if (slice == 0) {
                    std::fprintf(stderr, "zero slice\n");
                    return 1;
                }
                ppu.step(slice, static_cast<std::uint16_t>(rng.below(256)));
            }
        }
    }
    std::printf("video frame fuzz: %ld iterations\n", iterations);
    return 0;
}
