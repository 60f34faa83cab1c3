// Random ARM words and Thumb halfwords through the decoder and disassembler,
// and records with arbitrary field values through the disassembler, under
// AddressSanitizer. Checks on every input: the record's kind is known, the
// undefined flag matches kind UND, and every line starts with its address
// and state letter.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "armv4t/decoder.h"
#include "armv4t/disasm.h"

namespace {

int fail(const char* what, std::uint32_t word) {
    std::fprintf(stderr, "decoder fuzz: %s (word 0x%08x)\n", what, word);
    return 1;
}

bool line_starts_right(const std::string& line, const armv4t::DecodedInsn& d) {
    char head[16];
    std::snprintf(head, sizeof head, "%08x %c ", d.address, d.thumb ? 'T' : 'A');
    return line.compare(0, 11, head) == 0 && line.size() < 200;
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned long iterations = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000ul;
    std::mt19937 rng(0x44454344u);
    std::string line;
    for (unsigned long i = 0; i < iterations; ++i) {
        const std::uint32_t word = rng();
        const std::uint32_t pc = rng();
        armv4t::DecodedInsn d;
        const bool thumb = (i & 1u) != 0;
        if (thumb) {
            armv4t::decode_thumb(&d, word, pc);
        } else {
            armv4t::decode_arm(&d, word, pc);
        }
        if (static_cast<std::uint32_t>(d.op) >= armv4t::kOpKindCount) return fail("unknown kind", word);
        if ((d.undefined != 0) != (d.op == armv4t::OpKind::UND)) return fail("undefined flag", word);
        if (d.raw != (thumb ? (word & 0xFFFFu) : word)) return fail("raw word", word);
        armv4t::disassemble(line, d);
        if (!line_starts_right(line, d)) return fail("line head", word);

        // Arbitrary field values: the disassembler must stay inside its tables.
        armv4t::DecodedInsn junk;
        unsigned char bytes[sizeof junk];
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(rng());
        std::memcpy(static_cast<void*>(&junk), bytes, sizeof junk);
        junk.thumb &= 1u;
        armv4t::disassemble(line, junk);
        if (!line_starts_right(line, junk)) return fail("junk line head", junk.raw);
    }
    std::printf("decoder fuzz: %lu iterations ok\n", iterations);
    return 0;
}
