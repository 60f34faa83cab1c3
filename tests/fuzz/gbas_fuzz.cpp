// GBAS container loader under AddressSanitizer: mutated, cut, re-framed and
// random containers built from a real machine's snapshot. Every refusal must
// carry a "snapshot: " message and leave the machine exactly as it was;
// every acceptance is undone by loading the original container again.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "diagnostics/snapshot/snapshot.h"
#include "gba/console/console.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/scheduler/scheduler.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Machine state taken once after setup, against which every refused container is compared.
struct Reference {
    GuestCpuState cpu;
    std::vector<std::uint32_t> calls;
    std::vector<std::uint64_t> ledger;
    RuntimeClockState clock;
    Bytes memories, io, sram;
    std::uint32_t line, dot;
    std::uint64_t frame, steps;
};

// The visiting order is a contract: capture joins the memories in this order and unchanged walks
// the joined copy with the same running offset. Bus is a template parameter so that const and
// non-const buses both work, and the members must be real arrays for sizeof to give their length.
template <class Bus, class Visit>
void each_memory(Bus& bus, Visit&& visit) {
    visit(bus.ewram, sizeof bus.ewram);
    visit(bus.iwram, sizeof bus.iwram);
    visit(bus.palette, sizeof bus.palette);
    visit(bus.vram, sizeof bus.vram);
    visit(bus.oam, sizeof bus.oam);
}

void capture(Reference& r, const gba::GbaBus& bus, const gba::GbaPpu& ppu, std::uint64_t steps) {
    r.cpu = g_cpu;
    r.calls.assign(runtime_call_stack_entries(), runtime_call_stack_entries() + runtime_call_stack_depth());
    runtime_swi_ledger_save(r.ledger);
    runtime_clock_save(r.clock);
    // The visitor below appends, so an earlier capture has to be dropped first.
    r.memories.clear();
    each_memory(bus, [&](const std::uint8_t* p, std::size_t n) { r.memories.insert(r.memories.end(), p, p + n); });
    r.io.assign(bus.io.regs, bus.io.regs + sizeof bus.io.regs);
    r.sram = bus.saves.sram;
    r.line = ppu.line;
    r.dot = ppu.dot;
    r.frame = ppu.frame_count;
    r.steps = steps;
}

// Compared in place: copying the memories every round costs more than a load.
bool unchanged(const Reference& r, const gba::GbaBus& bus, const gba::GbaPpu& ppu, std::uint64_t steps) {
    if (std::memcmp(&r.cpu, &g_cpu, sizeof g_cpu) != 0) return false;
    // The depths must match before std::equal runs, because it reads as many live entries as the
    // reference holds.
    if (r.calls.size() != runtime_call_stack_depth() ||
        !std::equal(r.calls.begin(), r.calls.end(), runtime_call_stack_entries()))
        return false;
    // The ledger and clock are read through the same save calls that capture uses, so both sides
    // have the same form.
    std::vector<std::uint64_t> ledger;
    runtime_swi_ledger_save(ledger);
    RuntimeClockState clock;
    runtime_clock_save(clock);
    if (ledger != r.ledger || std::memcmp(&clock, &r.clock, sizeof clock) != 0) return false;
    std::size_t at = 0;
    bool same = true;
    each_memory(bus, [&](const std::uint8_t* p, std::size_t n) {
        // each_memory cannot stop early, so once a difference is found the short circuit skips the
        // remaining comparisons while the offset keeps advancing.
        same = same && std::memcmp(r.memories.data() + at, p, n) == 0;
        at += n;
    });
    return same && std::memcmp(r.io.data(), bus.io.regs, r.io.size()) == 0 && r.sram == bus.saves.sram &&
           r.line == ppu.line && r.dot == ppu.dot && r.frame == ppu.frame_count && r.steps == steps;
}

std::uint32_t u32(const Bytes& v, std::size_t at) {
    // Little-endian: bytes 34 12 00 00 give 0x1234. The top byte is widened to unsigned first,
    // since a byte promotes to int and a shift by 24 could reach the sign bit. The caller must
    // ensure that four bytes exist at this offset.
    return v[at] | v[at + 1] << 8 | v[at + 2] << 16 | static_cast<std::uint32_t>(v[at + 3]) << 24;
}

}  // namespace

int main(int argc, char** argv) {
    const long iterations = argc > 1 ? std::atol(argv[1]) : 200000;
    auto console = std::make_unique<gba::Console>();
    gba::GbaBus* const bus = &console->bus();
    gba::GbaPpu* const ppu = &console->ppu();
    std::uint64_t steps = 77, cycles = 88, sync = 99;
    const char* sha = "0123456789abcdef0123456789abcdef01234567";
    SnapshotContext ctx{bus, ppu, sha, &steps, &cycles, &sync, nullptr};

    // Non-zero contents in memory, registers, call stack, ledger and clock let unchanged notice a
    // refused load that cleared or partly overwrote them.
    std::mt19937_64 rng(0x6A5B);
    for (auto& b : bus->iwram) b = static_cast<std::uint8_t>(rng());
    bus->saves.enable_sram(32768);
    for (std::uint32_t i = 0; i < 16; ++i) g_cpu.R[i] = static_cast<std::uint32_t>(rng());
    g_cpu.cpsr = 0x1F;  // a mode the CPU can be in: System
    const std::uint32_t calls[] = {0x08000101, 0x08000201, 0x08000301};
    runtime_call_stack_restore(calls, 3);
    runtime_swi_ledger_restore({0x0800000008000004ull});
    runtime_clock_load(RuntimeClockState{123456, 7, 6, 100, 2000});

    Bytes good;
    std::string error;
    // The untouched container must load, because every accepted mutation is later undone with it.
    // The reference is captured after this load, so it describes the state that those later
    // reloads have to reproduce.
    if (!write_snapshot(&good, ctx, &error) || !read_snapshot(good.data(), good.size(), ctx, &error)) {
        std::fprintf(stderr, "setup failed: %s\n", error.c_str());
        return 1;
    }
    Reference ref;
    capture(ref, *bus, *ppu, steps);

    // Every section head and (the start of) every payload, to aim mutations at.
    std::vector<std::pair<std::size_t, std::size_t>> spans{{0, 52}};
    // A section is an 8-byte head with its payload length at offset 4, then the payload. A length
    // of 16 at offset 52 gives spans (52, 8) and (60, 16), and the next head is at 76.
    for (std::size_t at = 52; at < good.size(); at += 8 + u32(good, at + 4)) {
        spans.emplace_back(at, 8);
        spans.emplace_back(at + 8, std::min<std::size_t>(u32(good, at + 4), 4096));
    }

    long accepted = 0;
    Bytes data = good;  // in-place mutations, undone after each round
    Bytes reframed;     // mutations that change the size
    std::vector<std::pair<std::size_t, std::uint8_t>> undo;
    for (long it = 0; it < iterations; ++it) {
        // Choosing a span before a byte gives an 8-byte head the same chance as a large payload.
        const auto& span = spans[rng() % spans.size()];
        auto pick = [&] { return span.first + (span.second ? rng() % span.second : 0); };
        auto set = [&](std::size_t at, std::uint8_t v) {
            // The old byte must be saved before it is overwritten.
            undo.emplace_back(at, data[at]);
            data[at] = v;
        };
        auto set32 = [&](std::size_t at, std::uint32_t v) {
            for (std::size_t i = 0; i < 4; ++i) set(at + i, static_cast<std::uint8_t>(v >> (8 * i)));
        };
        const std::uint8_t* input = data.data();
        std::size_t size = data.size();
        switch (rng() % 8) {
            case 0:
            case 1:
            case 2:  // bit flips aimed at one section or the header
                for (int k = 1 + static_cast<int>(rng() % 6); k > 0; --k) {
                    const std::size_t at = pick();
                    set(at, static_cast<std::uint8_t>(data[at] ^ (1u << (rng() % 8))));
                }
                break;
            case 3:  // a length or the section count
                // Spans of 8 bytes beyond the header get a new length of up to 0xFFFFF; otherwise
                // the section count at offset 48 becomes 0 to 11.
                if (span.second == 8 && span.first >= 52)
                    set32(span.first + 4, static_cast<std::uint32_t>(rng() % 0x100000));
                else set32(48, static_cast<std::uint32_t>(rng() % 12));
                break;
            case 4:  // cut anywhere
                // The result is always shorter than the whole container and may be zero bytes.
                size = rng() % data.size();
                break;
            case 5: {  // bytes inserted into or removed from a section
                const std::size_t at = pick();
                // Size changes are built in a separate buffer from the original, so data stays as
                // it was and needs no undo. Length fields are not adjusted, which leaves the
                // framing at odds with the contents.
                const auto split = good.begin() + static_cast<std::ptrdiff_t>(at);
                reframed.assign(good.begin(), split);
                if (rng() & 1) {
                    reframed.insert(reframed.end(), 1 + rng() % 9, static_cast<std::uint8_t>(rng()));
                    reframed.insert(reframed.end(), split, good.end());
                } else {
                    // Limited to what is left, so that a removal near the end does not step past
                    // it.
                    const std::size_t skip = std::min<std::size_t>(good.size() - at, 1 + rng() % 9);
                    reframed.insert(reframed.end(), split + static_cast<std::ptrdiff_t>(skip), good.end());
                }
                input = reframed.data();
                size = reframed.size();
                break;
            }
            case 6:  // any byte of the whole container
                set(rng() % data.size(), static_cast<std::uint8_t>(rng()));
                break;
            default:  // a short random table behind a valid header
                // Keeps the 48 bytes before the section count. The 4 to 259 bytes that follow
                // supply a new count and, if more than four, a section table with byte values of 0
                // to 15.
                reframed.assign(good.begin(), good.begin() + 48);
                for (std::size_t i = 0, n = 4 + rng() % 256; i < n; ++i)
                    reframed.push_back(static_cast<std::uint8_t>(rng() % 16));
                input = reframed.data();
                size = reframed.size();
                break;
        }
        // Emptied so that the message checked below can only come from this round.
        error.clear();
        const bool loaded = read_snapshot(input, size, ctx, &error);
        // Undone newest first, because one offset may be hit twice: 0x10 changed to 0x11 and then
        // 0x31 is put back as 0x11, then 0x10. This comes before the outcome is examined, so both
        // paths start the next round with the original data.
        for (auto u = undo.rbegin(); u != undo.rend(); ++u) data[u->first] = u->second;
        undo.clear();
        if (loaded) {
            ++accepted;
            // Acceptance is no failure, since altered payload bytes can still be valid, but the
            // machine now holds them. It must return to the reference state or the next refusal
            // would be blamed for the difference.
            if (!read_snapshot(good.data(), good.size(), ctx, &error)) {
                std::fprintf(stderr, "restore failed: %s\n", error.c_str());
                return 1;
            }
            continue;
        }
        // Searching backwards from position 0 matches only a prefix, so an empty message fails
        // too.
        if (error.rfind("snapshot: ", 0) != 0) {
            std::fprintf(stderr, "round %ld: refusal without a snapshot message: %s\n", it, error.c_str());
            return 1;
        }
        if (!unchanged(ref, *bus, *ppu, steps)) {
            std::fprintf(stderr, "round %ld: refused container changed the machine (%s)\n", it, error.c_str());
            return 1;
        }
    }
    std::printf("gbas fuzz: %ld containers, %ld accepted\n", iterations, accepted);
    return 0;
}
