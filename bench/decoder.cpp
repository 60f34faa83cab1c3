// Decoded instructions per second, ARM and Thumb, on one core: a mixed
// stream of typical words (ALU, loads/stores, branches, multiplies) and, for
// comparison, uniformly random words. Also times the disassembler.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/disasm.h"

namespace {

using Clock = std::chrono::steady_clock;
volatile std::uint32_t g_sink = 0;

// Times one call of fn, which must process exactly count items itself; the count is not checked
// against the work done.
template <typename Fn>
double per_second(std::uint64_t count, Fn&& fn) {
    const auto t0 = Clock::now();
    fn();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return static_cast<double>(count) / seconds;
}

double decode_rate(const std::vector<std::uint32_t>& words, bool thumb, int rounds) {
    armv4t::DecodedInsn d;
    std::uint32_t sum = 0;
    const double rate = per_second(static_cast<std::uint64_t>(words.size()) * rounds, [&] {
        for (int r = 0; r < rounds; ++r) {
            // Each round starts again from the same address, so all rounds decode identical input.
            std::uint32_t pc = 0x08000000u;
            for (std::uint32_t w : words) {
                if (thumb) {
                    armv4t::decode_thumb(&d, w, pc);
                } else {
                    armv4t::decode_arm(&d, w, pc);
                }
                // Fields of the result feed the sum, which ends in g_sink, so the decoding cannot
                // be optimised away.
                sum += static_cast<std::uint32_t>(d.op) + d.rd + d.ends_block;
                // Keeps the address in step with the instruction size, 2 bytes for Thumb and 4 for
                // ARM.
                pc += thumb ? 2 : 4;
            }
        }
    });
    g_sink = sum;
    return rate;
}

}  // namespace

int main() {
    // Typical code: mov/add/sub/cmp, ldr/str with immediates, b/bl, mul, ldm/stm.
    const std::uint32_t arm_mix[] = {0xE3A00001u, 0xE0810002u, 0xE2511001u, 0xE3500000u, 0xE5910004u, 0xE5810008u,
                                     0x1AFFFFFAu, 0xEB000010u, 0xE0000291u, 0xE92D4070u, 0xE8BD8070u, 0xE1A0F00Eu,
                                     0xE12FFF1Eu, 0xE1D100B2u, 0xE0810102u, 0xE1A00211u};
    // 0xF000 and 0xF810 are the two halves of one bl; the loop hands them to the decoder as
    // separate words.
    const std::uint32_t thumb_mix[] = {0x2001u, 0x1888u, 0x3901u, 0x2800u, 0x6848u, 0x6088u, 0xD1FAu, 0xF000u,
                                       0xF810u, 0x4348u, 0xB570u, 0xBD70u, 0x4770u, 0x8848u, 0x0088u, 0x40A3u};
    std::vector<std::uint32_t> arm, thumb, arm_random, thumb_random;
    std::mt19937 rng(12345);
    // 65536 is a multiple of 16, so each mixed stream holds 4096 whole copies of its pattern. The
    // random streams have the same length, which keeps the rates comparable.
    for (int i = 0; i < 65536; ++i) {
        arm.push_back(arm_mix[i % 16]);
        thumb.push_back(thumb_mix[i % 16]);
        arm_random.push_back(rng());
        // Thumb instructions are 16 bits wide, so the upper half of the random number is cut off.
        thumb_random.push_back(rng() & 0xFFFFu);
    }
    // 300 rounds of 65536 words make 19,660,800 decodes for each printed line.
    const int rounds = 300;
    std::printf("decode_arm   mixed:  %.1f M/s\n", decode_rate(arm, false, rounds) / 1e6);
    std::printf("decode_arm   random: %.1f M/s\n", decode_rate(arm_random, false, rounds) / 1e6);
    std::printf("decode_thumb mixed:  %.1f M/s\n", decode_rate(thumb, true, rounds) / 1e6);
    std::printf("decode_thumb random: %.1f M/s\n", decode_rate(thumb_random, true, rounds) / 1e6);

    std::string line;
    armv4t::DecodedInsn d;
    std::size_t chars = 0;
    // The count must equal the loops inside: 10 rounds over the 65536 words of the mixed ARM
    // stream.
    const double lines = per_second(65536ull * 10, [&] {
        for (int r = 0; r < 10; ++r) {
            for (std::uint32_t w : arm) {
                // Each word is decoded again right before it is printed to text, so the figure
                // covers decoding plus disassembly. The address stays the same for all words here.
                armv4t::disassemble(line, *armv4t::decode_arm(&d, w, 0x08000000u));
                // Summing the lengths uses every line produced, for the same reason as the sum in
                // decode_rate.
                chars += line.size();
            }
        }
    });
    g_sink = static_cast<std::uint32_t>(chars);
    std::printf("disassemble  mixed:  %.2f M lines/s\n", lines / 1e6);
    return 0;
}
