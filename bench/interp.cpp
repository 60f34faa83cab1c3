// Reference interpreter throughput: a mixed ALU / load / store / branch loop
// (ARM, then Thumb) run through decode + execute on a flat bus, with cycle
// counting on as the interpreter bridge uses it. Prints guest instructions
// per second for each state:
//   decode+execute  every instruction decoded and executed in one step
//                   (decode_execute_*_on for the bus type)
//   decode-then-run every instruction decoded, then execute_on()
//   cached-decode   records cached per address, decoded only on a miss
//   decode+virtual  every instruction decoded, execute() through armv4t::Bus&
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "armv4t/decoder.h"
#include "armv4t/interpreter/decode_execute.h"
#include "armv4t/interpreter/execute_on.h"
#include "armv4t/interpreter/interpreter.h"

namespace {

constexpr std::uint32_t kBase = 0x02000000;
constexpr std::uint32_t kSize = 0x10000;
constexpr std::uint32_t kData = kBase + 0x8000;

class BenchBus final : public armv4t::Bus {
public:
    std::vector<std::uint8_t> mem = std::vector<std::uint8_t>(kSize, 0);
    std::uint32_t off(std::uint32_t a, std::uint32_t n) const { return (a - kBase) & (kSize - n); }
    std::uint32_t read8(std::uint32_t a) override { return mem[off(a, 1)]; }
    std::uint32_t read16(std::uint32_t a) override {
        std::uint16_t v;
        std::memcpy(&v, &mem[off(a, 2)], 2);
        return v;
    }
    std::uint32_t read32(std::uint32_t a) override {
        std::uint32_t v;
        std::memcpy(&v, &mem[off(a, 4)], 4);
        return v;
    }
    void write8(std::uint32_t a, std::uint32_t v) override { mem[off(a, 1)] = static_cast<std::uint8_t>(v); }
    void write16(std::uint32_t a, std::uint32_t v) override {
        const auto h = static_cast<std::uint16_t>(v);
        std::memcpy(&mem[off(a, 2)], &h, 2);
    }
    void write32(std::uint32_t a, std::uint32_t v) override { std::memcpy(&mem[off(a, 4)], &v, 4); }
};

// add, ldr, eor, str, adds (shift), mov lsr, orr, ldrb, and, strh,
// add (register-specified ror), cmp, bne, b  (assembled with arm-none-eabi-as)
const std::uint32_t kArmLoop[] = {
    0xE2811001, 0xE5942000, 0xE0223001, 0xE5843004, 0xE0955103, 0xE1A071A1, 0xE1878002,
    0xE5D49005, 0xE209A00F, 0xE1C4A0B8, 0xE08BBC7A, 0xE1510000, 0x1AFFFFF2, 0xEAFFFFF1,
};
// adds, ldr, eors, str, lsls, adds, ldrb, strh, cmp, bne, b
const std::uint16_t kThumbLoop[] = {
    0x3101, 0x6822, 0x404A, 0x6062, 0x0093, 0x18ED, 0x7966, 0x8126, 0x4281, 0xD1F5, 0xE7F4,
};

struct Result {
    double seconds;
    std::uint64_t cycles;
    std::uint32_t checksum;
};

// Decoded records kept per halfword slot, as callers may: the decoder is
// pure, so a record stays valid while its address, state and word (all in
// the record itself) match the fetch.
std::vector<armv4t::DecodedInsn> make_decode_cache(std::size_t slots) {
    std::vector<armv4t::DecodedInsn> cache(slots);
    for (armv4t::DecodedInsn& insn : cache) insn.address = 0xFFFFFFFF;  // no fetch address is odd
    return cache;
}

enum class Mode { fused, decode, cached, decode_virtual };

// The executor: the bus-typed template, or execute() through armv4t::Bus&.
template <Mode M>
inline std::uint32_t step(armv4t::InterpreterState& s, BenchBus& bus, const armv4t::DecodedInsn& insn,
                          std::uint32_t* cycles) {
    if constexpr (M == Mode::decode_virtual) {
        return armv4t::execute(s, static_cast<armv4t::Bus&>(bus), insn, cycles);
    } else {
        return armv4t::execute_on(s, bus, insn, cycles);
    }
}

template <Mode M>
Result run(BenchBus& bus, bool thumb, std::uint64_t instructions) {
    armv4t::InterpreterState s;
    s.psr = static_cast<std::uint16_t>(armv4t::kModeSystem << armv4t::kPsrModeShift);
    if (thumb) s.set_packed_psr(0x3F);
    s.r[0] = 0xFFFFFFF0;  // the loop counter never reaches it
    s.r[4] = kData;
    s.r[12] = 3;
    s.r[15] = kBase;
    std::vector<armv4t::DecodedInsn> cache = make_decode_cache(M == Mode::cached ? kSize / 2 : 0);
    std::uint64_t cycles = 0;
    const std::uint8_t* const code = bus.mem.data();
    const auto t0 = std::chrono::steady_clock::now();
    armv4t::DecodedInsn scratch;
    for (std::uint64_t i = 0; i < instructions; ++i) {
        const std::uint32_t pc = s.r[15];
        const std::uint32_t offset = pc - kBase;
        std::uint32_t word;
        if (s.thumb) {
            std::uint16_t h;
            std::memcpy(&h, code + (offset & (kSize - 2)), 2);
            word = h;
        } else {
            std::memcpy(&word, code + (offset & (kSize - 4)), 4);
        }
        std::uint32_t c = 0;
        if constexpr (M == Mode::fused) {
            if (s.thumb) {
                armv4t::decode_execute_thumb_on(s, bus, &scratch, word, pc, &c);
            } else {
                armv4t::decode_execute_arm_on(s, bus, &scratch, word, pc, &c);
            }
        } else {
            armv4t::DecodedInsn* insn = &scratch;
            if constexpr (M == Mode::cached) insn = &cache[(offset >> 1) & (kSize / 2 - 1)];
            if (M != Mode::cached || insn->address != pc || insn->raw != word || insn->thumb != s.thumb) {
                if (s.thumb) {
                    armv4t::decode_thumb(insn, word, pc);
                } else {
                    armv4t::decode_arm(insn, word, pc);
                }
            }
            step<M>(s, bus, *insn, &c);
        }
        cycles += c;
    }
    const auto t1 = std::chrono::steady_clock::now();
    return {std::chrono::duration<double>(t1 - t0).count(), cycles, s.r[5] ^ s.r[11] ^ s.r[1]};
}

}  // namespace

// Arguments: [instructions] [only] [runs], where `only` picks variants by a
// part of their name ("arm", "thumb", "cached", "arm decode+execute" ...) and
// `runs` is how often each variant runs (3; guest_ips is the best run).
int main(int argc, char** argv) {
    std::uint64_t n = 200'000'000;
    if (argc > 1) n = std::strtoull(argv[1], nullptr, 10);
    const char* only = argc > 2 ? argv[2] : "";
    const unsigned repeats = argc > 3 ? std::max(1u, static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10))) : 3u;
    struct Variant {
        const char* name;
        Result (*run)(BenchBus&, bool, std::uint64_t);
    };
    const Variant variants[] = {
        {"decode+execute", run<Mode::fused>},
        {"decode-then-run", run<Mode::decode>},
        {"cached-decode", run<Mode::cached>},
        {"decode+virtual", run<Mode::decode_virtual>},
    };
    for (const Variant& v : variants) {
        for (bool thumb : {false, true}) {
            char name[48];
            std::snprintf(name, sizeof name, "%s %s", thumb ? "thumb" : "arm", v.name);
            if (!std::strstr(name, only)) continue;
            // The host is shared: each variant runs several times, and the
            // best and the median run are printed.
            std::vector<double> seconds;
            Result r{};
            for (unsigned k = 0; k < repeats; ++k) {
                BenchBus bus;
                if (thumb) {
                    std::memcpy(bus.mem.data(), kThumbLoop, sizeof kThumbLoop);
                } else {
                    std::memcpy(bus.mem.data(), kArmLoop, sizeof kArmLoop);
                }
                r = v.run(bus, thumb, n);
                seconds.push_back(r.seconds);
            }
            std::sort(seconds.begin(), seconds.end());
            const double best = seconds.front(), median = seconds[seconds.size() / 2];
            std::printf("interp %-5s %-15s instructions=%" PRIu64
                        " runs=%u seconds=%.3f guest_ips=%.1fM "
                        "median_ips=%.1fM cycles=%" PRIu64 " checksum=%08x\n",
                        thumb ? "thumb" : "arm", v.name, n, repeats, best, static_cast<double>(n) / best / 1e6,
                        static_cast<double>(n) / median / 1e6, r.cycles, r.checksum);
        }
    }
    return 0;
}
