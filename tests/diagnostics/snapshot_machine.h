/*
 * Builds a repeatable test machine and takes container bytes apart for editing. A test fills a
 * Machine from a seed, hands its context() to the snapshot reader and writer, and compares image()
 * results taken before and after; split() and join() let it alter a container in between. The CPU
 * words, call stack, ledger and clock are globals of the runtime, not members, so two Machine
 * objects share them and a fill() of one changes what image() of the other returns.
 */
#pragma once
// A real console (bus and PPU) and guest core state filled with recognisable patterns,
// an image of everything a snapshot carries (taken field by field, not
// through the snapshot code), and a small editor for containers.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/snapshot/snapshot.h"
#include "gba/console/console.h"
#include "runtime/callstack/call_stack.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/scheduler/scheduler.h"

namespace snapshot_test {

inline constexpr char kRomSha1[] = "0123456789abcdef0123456789abcdef01234567";

// Everything of the machine that a container holds, copied out directly.
struct MachineImage {
    std::vector<std::uint8_t> cpu, ewram, iwram, palette, vram, oam, io, sram, ppu_pixels;
    std::vector<std::uint32_t> calls;
    std::vector<std::uint64_t> ledger;
    // In order: clock, vblank_count, last_yield_vblank, pending_cycles, countdown. The last is
    // signed in the runtime and kept here as its 64-bit pattern, which compares just as well.
    std::uint64_t clock[5] = {};
    std::uint32_t ppu_timing[4] = {};
    std::uint64_t ppu_frame = 0;
    std::uint32_t memory_control = 0;
    std::uint64_t counters[3] = {};
    bool operator==(const MachineImage&) const = default;
};

inline std::vector<std::uint8_t> bytes_of(const void* p, std::size_t n) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return {b, b + n};
}

struct Machine {
    // Stays ahead of bus and ppu: members are initialised in declaration order, and both pointers
    // are taken from this object.
    gba::Console console;
    gba::GbaBus* const bus = &console.bus();
    gba::GbaPpu* const ppu = &console.ppu();
    std::uint64_t steps = 0, cycles = 0, sync_frames = 0;

    // The cartridge clock would otherwise follow the host's wall clock, and a
    // second boundary between two writes would make equal states differ.
    Machine() {
        bus->rtc.host_clock.local_time = [] { return gba::GbaRtc::seconds_to_civil(1773491445); };
        bus->rtc.host_clock.steady_seconds = [] { return std::int64_t{0}; };
    }

    // The context points at this object's counters, so it must not outlive the Machine. An empty
    // or null sha leaves out the comparison with the ROM text in the header.
    SnapshotContext context(const char* sha = kRomSha1) {
        SnapshotContext ctx;
        ctx.bus = bus;
        ctx.ppu = ppu;
        ctx.rom_sha1 = sha;
        ctx.steps = &steps;
        ctx.cycles = &cycles;
        ctx.sync_frames = &sync_frames;
        return ctx;
    }

    // Fills every part with values derived from `seed`.
    void fill(std::uint32_t seed) {
        // The values come from this one generator in call order, so adding or moving a next() call
        // shifts those after it.
        std::uint32_t x = seed * 2654435761u + 1;
        auto next = [&] { return x = x * 1664525u + 1013904223u; };
        auto fill_bytes = [&](std::uint8_t* p, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i) p[i] = static_cast<std::uint8_t>(next() >> 24);
        };
        fill_bytes(bus->ewram, sizeof bus->ewram);
        fill_bytes(bus->iwram, sizeof bus->iwram);
        fill_bytes(bus->palette, sizeof bus->palette);
        fill_bytes(bus->vram, sizeof bus->vram);
        fill_bytes(bus->oam, sizeof bus->oam);
        // A few I/O registers; WAITCNT stays a real value.
        bus->io.store16(gba::io_reg::IE, static_cast<std::uint16_t>(next() & 0x3FFF));
        bus->io.store16(0x0008, static_cast<std::uint16_t>(next()));  // BG0CNT
        bus->io.store16(0x0204, static_cast<std::uint16_t>(next() & 0x5FFF));
        bus->saves.enable_sram(32768);
        for (std::uint32_t i = 0; i < 64; ++i) bus->saves.sram_write8(i * 97, static_cast<std::uint8_t>(next()));

        std::uint32_t words[45];
        for (auto& w : words) w = next();
        // Random mode bits could name a mode the CPU does not have, so only the four condition
        // flags in bits 28 to 31 vary.
        words[16] = 0x0000001F | (next() & 0xF0000000u);  // System mode
        std::memcpy(&g_cpu, words, sizeof words);
        // The depth follows the seed, so two states can differ in length as well as content: seed
        // 4 gives 7 entries, seed 5 gives 3.
        std::vector<std::uint32_t> calls(3 + seed % 5);
        for (auto& c : calls) c = 0x08000000u | (next() & 0xFFFFFEu);
        runtime_call_stack_restore(calls.data(), static_cast<std::uint32_t>(calls.size()));
        std::vector<std::uint64_t> ledger(1 + seed % 3);
        for (auto& e : ledger) e = (std::uint64_t{next()} << 32) | next();
        runtime_swi_ledger_restore(ledger);

        RuntimeClockState clock;
        // The shifted seed sets bits above the low 32, so a clock cut to 32 bits would show: seed
        // 4 adds 2^35.
        clock.clock = next() + (std::uint64_t{seed} << 33);
        clock.vblank_count = seed * 7 + 3;
        clock.last_yield_vblank = seed * 7 + 2;
        clock.pending_cycles = next() % 1000;
        // Kept below one frame, 228 lines x 308 dots x 4 cycles = 280,896.
        clock.countdown = static_cast<std::int64_t>(next() % 280896);
        runtime_clock_load(clock);

        ppu->line = next() % 228;
        ppu->dot = next() % 308;
        ppu->dot_cycles = next() % 4;
        ppu->vcount = static_cast<std::uint16_t>(ppu->line);
        ppu->frame_count = seed * 1000 + 17;
        // Writes one byte in seven; the bytes between keep what they held.
        for (std::size_t i = 0; i < gba::kNativeFrameBytes; i += 7)
            ppu->presentation_buffer[i] = static_cast<std::uint8_t>(next());

        steps = next();
        cycles = std::uint64_t{next()} << 20;
        sync_frames = seed + 5;
    }

    MachineImage image() const {
        MachineImage m;
        m.cpu = bytes_of(&g_cpu, sizeof g_cpu);
        m.ewram = bytes_of(bus->ewram, sizeof bus->ewram);
        m.iwram = bytes_of(bus->iwram, sizeof bus->iwram);
        m.palette = bytes_of(bus->palette, sizeof bus->palette);
        m.vram = bytes_of(bus->vram, sizeof bus->vram);
        m.oam = bytes_of(bus->oam, sizeof bus->oam);
        m.io = bytes_of(bus->io.regs, sizeof bus->io.regs);
        m.sram = bus->saves.sram;
        m.ppu_pixels = bytes_of(ppu->presentation_buffer.data(), gba::kNativeFrameBytes);
        m.calls.assign(runtime_call_stack_entries(), runtime_call_stack_entries() + runtime_call_stack_depth());
        runtime_swi_ledger_save(m.ledger);
        RuntimeClockState c;
        runtime_clock_save(c);
        m.clock[0] = c.clock;
        m.clock[1] = c.vblank_count;
        m.clock[2] = c.last_yield_vblank;
        m.clock[3] = c.pending_cycles;
        m.clock[4] = static_cast<std::uint64_t>(c.countdown);
        m.ppu_timing[0] = ppu->line;
        m.ppu_timing[1] = ppu->dot;
        m.ppu_timing[2] = ppu->dot_cycles;
        m.ppu_timing[3] = ppu->vcount;
        m.ppu_frame = ppu->frame_count;
        m.memory_control = bus->memory_control;
        m.counters[0] = steps;
        m.counters[1] = cycles;
        m.counters[2] = sync_frames;
        return m;
    }
};

// A container split into its header and sections, to be edited and joined.
struct Container {
    // Magic at 0, version at 4, 40 characters of SHA-1 text at 8, section count at 48.
    std::vector<std::uint8_t> header;  // 52 bytes
    std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> sections;

    static std::uint32_t u32(const std::uint8_t* p) {
        // The top byte is widened to unsigned first: as a promoted int, 0x80 << 24 would not fit.
        return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    }
    // Overwrites four bytes in little-endian order and never grows the vector, so at + 4 must not
    // pass its end.
    static void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x) {
        for (int i = 0; i < 4; ++i) v[at + i] = static_cast<std::uint8_t>(x >> (8 * i));
    }

    // The input must be a whole container, since the count and lengths are followed as they stand.
    // Each section is a 4-byte tag and a 4-byte length, then its body, so the first tag is at 52
    // and its body at 60.
    static Container split(const std::vector<std::uint8_t>& bytes) {
        Container c;
        c.header.assign(bytes.begin(), bytes.begin() + 52);
        std::size_t at = 52;
        for (std::uint32_t i = 0, n = u32(&bytes[48]); i < n; ++i) {
            const std::uint32_t tag = u32(&bytes[at]);
            const std::uint32_t len = u32(&bytes[at + 4]);
            c.sections.emplace_back(tag,
                                    std::vector<std::uint8_t>(bytes.begin() + at + 8, bytes.begin() + at + 8 + len));
            at += 8 + len;
        }
        return c;
    }

    // Returns the first section with the tag by reference, so edits reach the next join(); adding
    // or removing sections may leave that reference dangling.
    std::vector<std::uint8_t>& payload(std::uint32_t tag) {
        for (auto& s : sections)
            if (s.first == tag) return s.second;
        ADD_FAILURE() << "no section " << tag;
        static std::vector<std::uint8_t> none;
        return none;
    }

    void remove(std::uint32_t tag) {
        std::erase_if(sections, [&](const auto& s) { return s.first == tag; });
    }

    // Joined with the real section count unless one is given.
    std::vector<std::uint8_t> join(long long count = -1) const {
        // The header's count is rewritten on each call and lengths come from the bodies as they
        // are now, so resized payloads stay consistent; only an explicit count can disagree with
        // the sections.
        std::vector<std::uint8_t> out = header;
        put32(out, 48, count < 0 ? static_cast<std::uint32_t>(sections.size()) : static_cast<std::uint32_t>(count));
        for (const auto& [tag, body] : sections) {
            const std::size_t at = out.size();
            out.resize(at + 8);
            put32(out, at, tag);
            put32(out, at + 4, static_cast<std::uint32_t>(body.size()));
            out.insert(out.end(), body.begin(), body.end());
        }
        return out;
    }
};

}  // namespace snapshot_test
