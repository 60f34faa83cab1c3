// Text background rows of a widened picture (720 columns, 240-column margins)
// drawn by the hooked build with a per-pixel column-remap hook and by the span
// build with the same remap given as runs; also both builds without hooks.
// Prints rows per second for each. Argument: rows per case (200000).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "gba/ppu/bg_passes.h"
#include "gba/ppu/ppu_hooks.h"

namespace {

using Clock = std::chrono::steady_clock;
// Three equal parts of 240 columns: left margin 0 to 239, picture 240 to 479, right margin 480 to
// 719.
constexpr std::uint32_t kWidth = 720;
constexpr std::int32_t kMargin = 240;

// The margins mirror the picture, as a widened view might.
std::int32_t mirror_hook(std::uint32_t, std::int32_t c, std::int32_t, std::int32_t* source) {
    // Both margins reflect at the picture's edge: column 239 reads source 0 and column 0 reads
    // 239, while on the right column 480 reads 239 and 719 reads 0.
    if (c < kMargin) {
        *source = kMargin - 1 - c;
        return 1;
    }
    if (c >= kMargin + 240) {
        *source = 239 - (c - kMargin - 240);
        return 1;
    }
    // Picture columns report 0 and leave *source unwritten.
    return 0;
}

// Gives the mapping of mirror_hook as half-open runs: first column, end column, first source,
// step, and the value the hook returns there. With margin 240 and width 720 they are 0 to 240 from
// source 239 downwards, 240 to 480 from 0 upwards, and 480 to 720 from 239 downwards. The two
// functions must stay in step, or the remap figures compare different work.
std::uint32_t mirror_spans(std::uint32_t, std::uint32_t, std::uint32_t width, std::uint32_t margin,
                           gba::PpuColumnSpan* spans, std::uint32_t) {
    const auto m = static_cast<std::int32_t>(margin);
    spans[0] = {0, m, m - 1, -1, 1};
    spans[1] = {m, m + 240, 0, 1, 0};
    spans[2] = {m + 240, static_cast<std::int32_t>(width), 239, -1, 1};
    return 3;
}

using Pass = void (*)(const gba::BgPassRow&, std::uint32_t);

double rows_per_second(const gba::BgPassRow& row, Pass pass, long rows) {
    const auto start = Clock::now();
    for (long i = 0; i < rows; ++i) {
        // Clearing is timed along with the four passes, so its cost is in both builds' figures
        // alike.
        row.layers->clear(kWidth);
        for (std::uint32_t bg = 0; bg < 4; ++bg) pass(row, bg);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(rows) / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 200000;
    std::vector<std::uint8_t> io(0x60), vram(0x18000), palette(0x400), mask(kWidth, 0x3F);
    // The fixed seed gives each run the same tiles, colours and scroll values.
    std::mt19937 rng(7);
    for (auto& b : vram) b = static_cast<std::uint8_t>(rng());
    for (auto& b : palette) b = static_cast<std::uint8_t>(rng());
    for (std::uint32_t n = 0; n < 4; ++n) {
        // Background n gets priority n, screen block 28 + n and, when n is odd, 256 colours; n = 3
        // gives 0x1F83. The two bytes go in low byte first, as the registers lie in memory.
        const std::uint16_t cnt = static_cast<std::uint16_t>(n | ((28 + n) << 8) | ((n & 1) << 7));
        io[0x08 + 2 * n] = static_cast<std::uint8_t>(cnt);
        io[0x09 + 2 * n] = static_cast<std::uint8_t>(cnt >> 8);
        io[0x10 + 4 * n] = static_cast<std::uint8_t>(rng());
    }
    auto layers = std::make_unique<gba::LineLayers>();
    gba::BgPassRow row;
    row.io = io.data();
    row.vram = vram.data();
    row.palette = palette.data();
    row.line = 50;
    row.width = kWidth;
    row.margin_left = kMargin;
    row.mask = mask.data();
    row.layers = layers.get();

    // The plain cases must run before the hooks are set below: the hooks are global, and nothing
    // here takes them away again.
    const double hooked_plain = rows_per_second(row, gba::draw_text_background_hooked, rows);
    const double spans_plain = rows_per_second(row, gba::draw_text_background_spans, rows);
    gba::g_ppu_column_remap_hook = mirror_hook;
    gba::register_ppu_span_provider(mirror_spans, 1);
    const double hooked_remap = rows_per_second(row, gba::draw_text_background_hooked, rows);
    const double spans_remap = rows_per_second(row, gba::draw_text_background_spans, rows);
    std::printf("bg_passes: 4 text layers, %u columns per row\n", kWidth);
    std::printf("  no hooks       hooked %10.0f rows/s   spans %10.0f rows/s\n", hooked_plain, spans_plain);
    std::printf("  column remap   hooked %10.0f rows/s   spans %10.0f rows/s\n", hooked_remap, spans_remap);
    return 0;
}
