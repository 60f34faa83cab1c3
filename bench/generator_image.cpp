// Writes a 4 MiB cartridge image for timing the build-time generator: mixed
// ARM/Thumb functions over the first code_kib KiB (about as much code as a
// large game holds) and data behind it, and the miss-proposal file that
// names every function, so the generator translates all of them.
//   bench_generator_image <image> <seeds> [code_kib]   (default 1024)
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "finder/code_generator.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_generator_image <image> <seeds> [code_kib]\n");
        return 2;
    }
    const std::uint32_t code_kib = argc > 3 ? static_cast<std::uint32_t>(std::atoi(argv[3])) : 1024;
    constexpr std::uint32_t kSize = 4u << 20;
    constexpr std::uint32_t kCode = 0x08000100u;
    finder_test::CodeGenerator gen(24);
    const finder_test::GeneratedImage code = gen.generate(kCode, code_kib * 1024u);
    std::string image(kSize, '\0');
    // B 0x080000C0; there B . (the functions are reached through the seeds).
    const unsigned char head[] = {0x2E, 0x00, 0x00, 0xEA};
    const unsigned char spin[] = {0xFE, 0xFF, 0xFF, 0xEA};
    image.replace(0, 4, reinterpret_cast<const char*>(head), 4);
    image.replace(0xC0, 4, reinterpret_cast<const char*>(spin), 4);
    image.replace(kCode - 0x08000000u, code.bytes.size(), reinterpret_cast<const char*>(code.bytes.data()),
                  code.bytes.size());
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    for (std::size_t i = kCode - 0x08000000u + code.bytes.size(); i < image.size(); ++i) {
        s ^= s << 13, s ^= s >> 7, s ^= s << 17;
        image[i] = static_cast<char>(s);
    }
    std::ofstream(argv[1], std::ios::binary) << image;
    std::ofstream seeds(argv[2], std::ios::binary);
    for (const finder_test::GeneratedFunction& f : code.functions) {
        char line[96];
        std::snprintf(line, sizeof line, "[[extra_func]]\naddr = 0x%08X\nmode = \"%s\"\n\n", f.entry,
                      f.thumb ? "thumb" : "arm");
        seeds << line;
    }
    std::printf("image: %u bytes, %zu functions over %u KiB of code\n", kSize, code.functions.size(), code_kib);
    return seeds ? 0 : 1;
}
