// Fuzz loop for the reference interpreter under AddressSanitizer: decoded
// random words and wholly random records run on random register blocks over
// a small bus. Every status must be 0-5 and memory is reached only through
// the bus (which refuses anything outside its array). Random words also run
// through the one-step decode and execute, which must give the same status
// and registers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/interpreter/decode_execute.h"
#include "armv4t/interpreter/interpreter.h"

namespace {

// A 256-byte memory at 0x03000000. Reads outside it give 0 and writes outside it are dropped. The
// timing answers depend on the arguments alone, so both runs of a round get the same ones.
class TinyBus final : public armv4t::Bus {
public:
    std::vector<std::uint8_t> mem = std::vector<std::uint8_t>(256, 0);
    std::uint8_t* at(std::uint32_t a, std::uint32_t n) {
        // The whole access has to fit, not just its first byte: four bytes at 0x030000FE would end
        // at offset 258, beyond 256, and are refused.
        if (a < 0x03000000u || std::uint64_t{a - 0x03000000u} + n > mem.size()) return nullptr;
        return &mem[a - 0x03000000u];
    }
    std::uint32_t get(std::uint32_t a, std::uint32_t n) {
        // Starts at zero because memcpy fills only n bytes; on a little-endian host, narrow reads
        // are therefore zero-extended.
        std::uint32_t v = 0;
        if (std::uint8_t* p = at(a, n)) std::memcpy(&v, p, n);
        return v;
    }
    void put(std::uint32_t a, std::uint32_t v, std::uint32_t n) {
        if (std::uint8_t* p = at(a, n)) std::memcpy(p, &v, n);
    }
    std::uint32_t read8(std::uint32_t a) override { return get(a, 1); }
    std::uint32_t read16(std::uint32_t a) override { return get(a, 2); }
    std::uint32_t read32(std::uint32_t a) override { return get(a, 4); }
    void write8(std::uint32_t a, std::uint32_t v) override { put(a, v, 1); }
    void write16(std::uint32_t a, std::uint32_t v) override { put(a, v, 2); }
    void write32(std::uint32_t a, std::uint32_t v) override { put(a, v, 4); }
    std::uint32_t access_cycles(std::uint32_t a, std::uint8_t, bool s) override { return 1 + (a & 3) + s; }
    std::uint32_t wait_states(std::uint32_t a, bool h, bool s) override { return (a >> 24) % 5 + h + s; }
    std::uint32_t prefetch_cycles(std::uint32_t c, std::uint32_t, bool) override { return c > 2 ? c - 1 : c; }
    bool has_prefetch_model() const override { return true; }
};

void fill_random(void* p, std::size_t n, std::mt19937& rng) {
    auto* b = static_cast<std::uint8_t*>(p);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(rng());
}

}  // namespace

int main(int argc, char** argv) {
    const unsigned long iterations = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
    // The constant seed makes a failure repeatable, as long as the order and number of rng() calls
    // stay the same.
    std::mt19937 rng(12345);
    TinyBus bus;
    for (unsigned long i = 0; i < iterations; ++i) {
        armv4t::InterpreterState s;
        s.psr = static_cast<std::uint16_t>(rng());
        // About half the registers point into the bus's 256 bytes. Wholly random addresses would
        // almost always miss them, leaving loads and stores barely exercised.
        for (auto& r : s.r) r = (rng() & 1) ? 0x03000000u + (rng() & 0xFF) : static_cast<std::uint32_t>(rng());
        fill_random(s.bank_sp, sizeof s.bank_sp, rng);
        fill_random(s.spsr, sizeof s.spsr, rng);
        s.thumb = static_cast<std::uint8_t>((s.psr >> 6) & 1u);
        armv4t::DecodedInsn insn;
        const auto word = static_cast<std::uint32_t>(rng());
        // Copied once the state is completely filled and before either run, so both start from the
        // same registers.
        armv4t::InterpreterState fused = s;
        std::uint32_t fused_status = 0;
        const std::vector<std::uint8_t> memory_before = bus.mem;
        // Rounds cycle by i % 3: ARM word, Thumb word, random record. The last has no instruction
        // word behind it, so there is nothing for the one-step path to decode.
        if (i % 3 != 2) {
            armv4t::DecodedInsn record;
            fused_status = i % 3 == 0 ? armv4t::decode_execute_arm_on(fused, bus, &record, word, s.r[15], nullptr)
                                      : armv4t::decode_execute_thumb_on(fused, bus, &record, word, s.r[15], nullptr);
        }
        const std::vector<std::uint8_t> memory_after_fused = bus.mem;
        // The first run may have stored to memory. Without this the second would load those
        // values, and the two could differ for no fault of the interpreter.
        bus.mem = memory_before;
        switch (i % 3) {
            case 0: armv4t::decode_arm(&insn, word, s.r[15]); break;
            case 1: armv4t::decode_thumb(&insn, word, s.r[15]); break;
            default: {
                // A record no decoder would build: every field random.
                fill_random(&insn, sizeof insn, rng);
                // Half the random records get a kind from 0 to 43, so that the individual
                // operations are reached; the rest keep whatever bytes were drawn.
                if (rng() & 1) insn.op = static_cast<armv4t::OpKind>(rng() % 44);
                // Redrawn because a random byte is nonzero 255 times in 256, which would flag
                // nearly every record as undefined. This brings it down to one in eight.
                insn.undefined = static_cast<std::uint8_t>(rng() % 8 == 0);
                break;
            }
        }
        std::uint32_t cycles = 0;
        // Runs both with and without a cycle counter. As i & 4 changes every four rounds and the
        // kind cycles every three, each kind meets both cases.
        const std::uint32_t status = armv4t::execute(s, bus, insn, (i & 4) ? &cycles : nullptr);
        if (status > 5) {
            std::fprintf(stderr, "fuzz_armb_interpreter: status %u for raw 0x%08x\n", status, insn.raw);
            return 1;
        }
        // Compares status, registers, psr and memory with the one-step results. Record rounds are
        // left out because their fused state was never run.
        if (i % 3 != 2 && (status != fused_status || std::memcmp(s.r, fused.r, sizeof s.r) != 0 || s.psr != fused.psr ||
                           bus.mem != memory_after_fused)) {
            std::fprintf(stderr, "fuzz_armb_interpreter: one-step run differs for raw 0x%08x\n", word);
            return 1;
        }
    }
    std::printf("fuzz_armb_interpreter: %lu records\n", iterations);
    return 0;
}
