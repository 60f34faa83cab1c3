// "IO_0" payload reader under AddressSanitizer: random and mutated payloads.
// A refused payload must leave the block as it was; an accepted one must
// hold exactly what the short-payload rule gives; the loaded block must then
// step timers, serial and DMA without fault.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "gba/apu/apu.h"
#include "gba/io/io_block.h"

namespace {

// 64 KiB of memory mirrored through the whole address space.
class MirrorBus : public armv4t::Bus {
public:
    std::vector<std::uint8_t> mem = std::vector<std::uint8_t>(0x10000);
    std::uint32_t read8(std::uint32_t a) override { return mem[a & 0xFFFF]; }
    // Each byte is masked separately, so a read at 0xFFFF takes its high byte from offset 0 and no
    // address leaves the 64 KiB.
    std::uint32_t read16(std::uint32_t a) override { return read8(a) | (read8(a + 1) << 8); }
    std::uint32_t read32(std::uint32_t a) override { return read16(a) | (read16(a + 2) << 16); }
    void write8(std::uint32_t a, std::uint32_t v) override { mem[a & 0xFFFF] = static_cast<std::uint8_t>(v); }
    void write16(std::uint32_t a, std::uint32_t v) override {
        write8(a, v);
        write8(a + 1, v >> 8);
    }
    void write32(std::uint32_t a, std::uint32_t v) override {
        write16(a, v);
        write16(a + 2, v >> 16);
    }
};

// State is compared through its serialised form, so two blocks count as equal when their snapshots
// match byte for byte.
SnapshotBytes payload_of(const gba::IoBlock& io) {
    SnapshotBytes out;
    io.write_snapshot(out);
    return out;
}

// What an accepted payload must leave behind, by the short-payload rule.
SnapshotBytes expected_after(const std::vector<std::uint8_t>& p) {
    SnapshotBytes e(gba::IoBlock::kSnapshotSize, 0);
    std::size_t cur = 0;
    // A payload below 1024 bytes does not fill the register area at all: its bytes go to the tail
    // instead. Ten bytes leave the first 1024 at zero and land at offsets 1024 to 1033, whereas
    // 1030 bytes fill the registers and six bytes of tail.
    if (p.size() >= 1024) {
        std::memcpy(e.data(), p.data(), 1024);
        cur = 1024;
    }
    // Bytes beyond the full snapshot size are ignored, and missing tail bytes stay zero.
    const std::size_t tail = std::min<std::size_t>(p.size() - cur, gba::IoBlock::kSnapshotSize - 1024);
    if (tail) std::memcpy(e.data() + 1024, p.data() + cur, tail);
    // Any non-zero byte here is saved back as 1, so a payload value of 0x20 must be expected as 1.
    e[1024] = e[1024] ? 1 : 0;
    return e;
}

[[noreturn]] void fail(const char* what, std::uint64_t iter) { fuzz::fail("io fuzz", what, iter); }

void randomise(gba::IoBlock& io, fuzz::Rng& rng) {
    fuzz::fill_bytes(io.regs, sizeof io.regs, rng);
    io.halt_requested = rng.below(2);
    gba::TimerState timers;
    gba::DmaState dma;
    for (int i = 0; i < 4; ++i) {
        timers.timer_reload[i] = static_cast<std::uint16_t>(rng.next());
        timers.timer_counter[i] = static_cast<std::uint16_t>(rng.next());
        timers.timer_control[i] = static_cast<std::uint16_t>(rng.next());
        timers.timer_prescale[i] = rng.below(1024);
        dma.dma_source[i] = static_cast<std::uint32_t>(rng.next());
        dma.dma_dest[i] = static_cast<std::uint32_t>(rng.next());
        dma.dma_runs[i] = rng.next();
        dma.dma_units[i] = rng.next();
    }
    // Timer and DMA state is built in local structures and handed over whole, after the registers
    // have been filled.
    io.timers().restore(timers);
    io.dma().restore(dma);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t iterations = fuzz::iterations(argc, argv, 1000000);
    fuzz::Rng rng(0x9E3779B97F4A7C15ull);
    MirrorBus bus;
    gba::Apu apu;
    gba::IoBlock seed_block;
    randomise(seed_block, rng);
    SnapshotBytes seed = payload_of(seed_block);
    std::uint64_t accepted = 0, refused = 0;

    for (std::uint64_t iter = 0; iter < iterations; ++iter) {
        std::vector<std::uint8_t> p;
        switch (rng.below(4)) {
            case 0: {  // random bytes of random length
                p.resize(rng.below(1400));
                fuzz::fill_bytes(p, rng);
                break;
            }
            case 1: {  // truncated valid payload
                // The extra 1 makes the full, uncut length possible as well as zero.
                p.assign(seed.begin(), seed.begin() + rng.below(static_cast<std::uint32_t>(seed.size()) + 1));
                break;
            }
            default: {  // valid payload with a few flipped bytes, maybe extended
                p = seed;
                const std::uint32_t flips = 1 + rng.below(8);
                for (std::uint32_t k = 0; k < flips; ++k)
                    p[rng.below(static_cast<std::uint32_t>(p.size()))] ^= static_cast<std::uint8_t>(1u << rng.below(8));
                if (rng.below(4) == 0) p.resize(p.size() + rng.below(64), 0xA5);
                break;
            }
        }
        // Refreshes the base payload after this round's input was built, so the new one is used
        // from the next round on.
        if (iter % 4096 == 0) {
            randomise(seed_block, rng);
            seed = payload_of(seed_block);
        }

        gba::IoBlock io;
        io.apu = &apu;
        io.dma_bus = &bus;
        // Odd rounds load over random state and even ones over a fresh block. The expected result
        // depends on the payload alone, so a field that the load forgets to reset shows up in the
        // odd rounds.
        if (iter % 2) randomise(io, rng);
        const SnapshotBytes before = payload_of(io);

        const bool checked = gba::IoBlock::check_snapshot(SnapshotReader::over(p.data(), p.size()));
        // A second reader is made so that the load starts at the first byte, whatever the check
        // did with its own.
        SnapshotReader r = SnapshotReader::over(p.data(), p.size());
        const bool ok = io.read_snapshot(r);
        if (checked != ok) fail("check and read disagree", iter);
        if (!ok) {
            ++refused;
            if (r.ok) fail("refusal left ok set", iter);
            if (payload_of(io) != before) fail("refused payload changed the block", iter);
            continue;
        }
        ++accepted;
        // Acceptance and ok are separate: a payload one byte short may be accepted, but ok must
        // then be false.
        if (r.ok != (p.size() >= gba::IoBlock::kSnapshotSize)) fail("ok flag disagrees with the length", iter);
        if (payload_of(io) != expected_after(p)) fail("restored state differs from the payload", iter);

        // Step the restored machine.
        for (int k = 0; k < 4; ++k) {
            // Advancing by exactly the reported distance brings the timers to an overflow each
            // time; 0xFFFFFFFF is not used as a distance and is replaced by 1000 cycles.
            const std::uint32_t d = io.cycles_to_timer_overflow();
            io.advance_timers(d == 0xFFFFFFFFu ? 1000 : d);
            io.advance_serial(rng.below(4096));
            (void)io.cycles_to_serial_event();
        }
        for (int k = 0; k < 8; ++k) {
            // Offsets reach 0x41F, beyond the 1024 bytes of registers in the payload, and the
            // masks align the wider reads.
            const std::uint32_t o = rng.below(0x420);
            (void)io.read8(o);
            (void)io.read16(o & ~1u);
            (void)io.read32(o & ~3u);
        }
        char line[512];
        (void)io.format_state(line, static_cast<int>(rng.below(sizeof line)));
        (void)io.state_hash();
        // Multiples of 512 are even, so these transfers start from a block that was fresh before
        // the load. Random source and destination addresses stay inside MirrorBus through its
        // mask.
        if (iter % 512 == 0) {
            io.run_timed_dma(1);
            io.run_timed_dma(2);
            io.run_sound_dma(1);
            io.run_sound_dma(2);
            io.run_immediate_dma(rng.below(4));
        }
    }
    std::printf("io fuzz: %llu payloads, %llu accepted, %llu refused\n", static_cast<unsigned long long>(iterations),
                static_cast<unsigned long long>(accepted), static_cast<unsigned long long>(refused));
    return 0;
}
