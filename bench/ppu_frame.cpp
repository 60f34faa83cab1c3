// A busy native frame: four text layers, 128 objects (a quarter of them
// affine, some double size), WIN0 and WIN1, alpha blending. Prints frames
// per second of the row driver (160 render_line calls and end_frame).
// Then a busy mode-0 frame of plain text backgrounds: the same four layers
// with no object, window or colour effect.
// Arguments: frames per round (3000), then optionally a DISPCNT value to
// time a subset of the layers (e.g. 0x0F40 backgrounds only), or "text" to
// time the plain text frame alone (one round, for callgrind: host
// instructions / (frames x 160) is the cost of a line).
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "gba/ppu/ppu.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Scene {
    std::vector<std::uint8_t> io = std::vector<std::uint8_t>(1024);
    std::vector<std::uint8_t> vram = std::vector<std::uint8_t>(0x18000);
    std::vector<std::uint8_t> oam = std::vector<std::uint8_t>(1024);
    std::vector<std::uint8_t> palette = std::vector<std::uint8_t>(1024);
    std::uint16_t dispcnt = 0;

    void reg16(std::uint32_t off, std::uint16_t v) {
        io[off] = static_cast<std::uint8_t>(v);
        io[off + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    void put16(std::vector<std::uint8_t>& m, std::uint32_t off, std::uint16_t v) {
        m[off] = static_cast<std::uint8_t>(v);
        m[off + 1] = static_cast<std::uint8_t>(v >> 8);
    }
};

Scene busy_scene() {
    Scene s;
    std::mt19937 rng(1234);
    // Tiles drawn like game art: runs of colour, with some tiles open on one
    // side or in the middle (transparent texels come in blocks, not noise).
    for (std::uint32_t t = 0; t < 1024; ++t) {
        const std::uint32_t shape = t % 4;
        for (std::uint32_t y = 0; y < 8; ++y)
            for (std::uint32_t x = 0; x < 8; x += 2) {
                const auto texel = [&](std::uint32_t tx) -> std::uint8_t {
                    if (shape == 1 && tx < 3) return 0;
                    if (shape == 2 && y >= 2 && y < 6 && tx >= 2 && tx < 6) return 0;
                    return static_cast<std::uint8_t>((tx + y + t) % 15 + 1);
                };
                s.vram[32 * t + 4 * y + x / 2] = static_cast<std::uint8_t>(texel(x) | (texel(x + 1) << 4));
            }
    }
    for (std::uint32_t i = 0x10000; i < 0x18000; ++i) {
        const std::uint32_t tx = i & 3, ty = (i >> 2) & 7;
        s.vram[i] = (tx == 0 && ty < 2) ? 0 : static_cast<std::uint8_t>(0x11 * ((i >> 5) % 15 + 1));
    }
    // Four 256 x 256 maps in screen blocks 28..31.
    for (std::uint32_t n = 0; n < 4; ++n) {
        for (std::uint32_t e = 0; e < 1024; ++e)
            s.put16(s.vram, (28 + n) * 0x800 + 2 * e,
                    static_cast<std::uint16_t>((rng() % 512) | ((rng() % 16) << 12) | ((rng() % 4) << 10)));
        s.reg16(0x08 + 2 * n, static_cast<std::uint16_t>(n | ((28 + n) << 8)));
        s.reg16(0x10 + 4 * n, static_cast<std::uint16_t>(rng() % 512));
        s.reg16(0x12 + 4 * n, static_cast<std::uint16_t>(rng() % 512));
    }
    for (std::uint32_t i = 0; i < 512; ++i) s.put16(s.palette, 2 * i, static_cast<std::uint16_t>(rng()));
    // 128 objects spread over the screen.
    for (std::uint32_t i = 0; i < 128; ++i) {
        const bool affine = i % 4 == 0;
        std::uint16_t a0 = static_cast<std::uint16_t>((rng() % 160) | ((rng() % 3) << 14));
        if (affine) a0 |= 0x0100 | (i % 8 == 0 ? 0x0200 : 0);
        if (i % 5 == 0) a0 |= 0x0400;  // semi-transparent
        if (i % 7 == 0) a0 |= 0x2000;  // 256 colours
        const std::uint16_t a1 =
            static_cast<std::uint16_t>((rng() % 240) | ((rng() % 4) << 14) | (affine ? ((i / 4) % 32) << 9 : 0));
        const std::uint16_t a2 =
            static_cast<std::uint16_t>((rng() % 1024) | ((rng() % 4) << 10) | ((rng() % 16) << 12));
        s.put16(s.oam, 8 * i, a0);
        s.put16(s.oam, 8 * i + 2, a1);
        s.put16(s.oam, 8 * i + 4, a2);
    }
    for (std::uint32_t g = 0; g < 32; ++g) {
        s.put16(s.oam, 32 * g + 6, static_cast<std::uint16_t>(0xC0 + g));
        s.put16(s.oam, 32 * g + 14, static_cast<std::uint16_t>(g * 3));
        s.put16(s.oam, 32 * g + 22, static_cast<std::uint16_t>(-static_cast<int>(g) * 2));
        s.put16(s.oam, 32 * g + 30, static_cast<std::uint16_t>(0x100 + g));
    }
    // Two windows and an alpha blend.
    s.reg16(0x40, (20 << 8) | 140);
    s.reg16(0x42, (100 << 8) | 230);
    s.reg16(0x44, (10 << 8) | 120);
    s.reg16(0x46, (40 << 8) | 150);
    s.reg16(0x48, 0x3F3F & ~0x0002);
    s.reg16(0x4A, 0x003D);
    s.reg16(0x50, 0x0F41 | 0x1000);
    s.reg16(0x52, 0x0A06);
    s.dispcnt = 0x7F00 | 0x40;
    return s;
}

// The busy scene's four text layers alone: no objects, windows or effects.
Scene plain_text_scene() {
    Scene s = busy_scene();
    for (std::uint32_t off = 0x40; off < 0x56; ++off) s.io[off] = 0;
    s.dispcnt = 0x0F00;
    return s;
}

// Best frames per second of `frames` frames over `rounds` rounds.
double time_frames(gba::GbaPpu& ppu, const Scene& s, int frames, int rounds = 3) {
    double best = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        for (int f = 0; f < frames; ++f) {
            for (std::uint16_t line = 0; line < 160; ++line)
                ppu.render_line(line, s.dispcnt, s.io.data(), s.vram.data(), s.oam.data(), s.palette.data());
            ppu.end_frame();
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double fps = seconds > 0 ? frames / seconds : 0;
        if (fps > best) best = fps;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 3000;
    const Scene text = plain_text_scene();
    if (argc > 2 && std::string(argv[2]) == "text") {
        gba::GbaPpu ppu;
        std::printf("ppu_frame busy_text_frame fps=%.0f (one round)\n", time_frames(ppu, text, frames, 1));
        return 0;
    }
    Scene s = busy_scene();
    if (argc > 2) s.dispcnt = static_cast<std::uint16_t>(std::strtoul(argv[2], nullptr, 0));
    gba::GbaPpu ppu;
    const double native = time_frames(ppu, s, frames);
    std::printf("ppu_frame busy_native_frame fps=%.0f (target 3000)\n", native);
    {
        gba::GbaPpu plain;
        std::printf("ppu_frame busy_text_frame fps=%.0f (mode 0, four text layers alone)\n",
                    time_frames(plain, text, frames));
    }
    // The same frame widened: the cost of the wide line against the 240 line.
    for (std::uint32_t width : {288u, 480u}) {
        gba::GbaPpu wide;
        const std::uint32_t margin = (width - 240) / 2;
        wide.set_margins(margin, margin, 0, 0);
        const double fps = time_frames(wide, s, frames);
        std::printf("ppu_frame busy_wide_frame width=%u fps=%.0f cost=%.2fx (target %s)\n", width, fps,
                    fps > 0 ? native / fps : 0.0, width == 288 ? "under 1.30x" : "none");
    }
    // Internal resolutions on the CPU path (no line hint: every row is upscaled).
    for (std::uint32_t n : {2u, 4u}) {
        gba::GbaPpu hd;
        hd.set_internal_resolution(n, nullptr);
        const double fps = time_frames(hd, s, frames / 4 + 1);
        std::printf("ppu_frame busy_hd_frame scale=%u fps=%.0f (target %s)\n", n, fps, n == 2 ? "500" : "none");
    }
    return 0;
}
