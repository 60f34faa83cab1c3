#pragma once
// Shared pieces of the I/O tests: a flat test bus with the console's default
// access times, a stand-in PPU with live counters, and a reference FNV-1a.
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "armv4t/bus.h"
#include "gba/io/io_block.h"
#include "gba/io/ppu_access.h"

namespace iotest {

// EWRAM, IWRAM and a 1 MiB read-only cartridge as flat arrays; page 0x04
// goes to an I/O block when one is attached; every write is logged.
class ArrayBus : public armv4t::Bus {
public:
    struct Access {
        std::uint32_t address;
        std::uint32_t value;
        std::uint8_t size;
    };

    std::vector<std::uint8_t> ewram = std::vector<std::uint8_t>(0x40000);
    std::vector<std::uint8_t> iwram = std::vector<std::uint8_t>(0x8000);
    std::vector<std::uint8_t> rom = std::vector<std::uint8_t>(0x100000);
    gba::IoBlock* io = nullptr;
    std::vector<Access> writes;
    std::vector<Access> reads;

    std::uint32_t read8(std::uint32_t a) override { return read(a, 1); }
    std::uint32_t read16(std::uint32_t a) override { return read(a, 2); }
    std::uint32_t read32(std::uint32_t a) override { return read(a, 4); }
    void write8(std::uint32_t a, std::uint32_t v) override { write(a, v & 0xFF, 1); }
    void write16(std::uint32_t a, std::uint32_t v) override { write(a, v & 0xFFFF, 2); }
    void write32(std::uint32_t a, std::uint32_t v) override { write(a, v, 4); }

    // Default WAITCNT timings of the console: EWRAM 2 wait states on a 16-bit
    // bus; the cartridge's first window 4/2 wait states on a 16-bit bus;
    // everything else one cycle.
    std::uint32_t access_cycles(std::uint32_t a, std::uint8_t size, bool sequential) override {
        const std::uint32_t page = a >> 24;
        const bool word = size == 4;
        if (page == 0x02) return word ? 6 : 3;
        if (page >= 0x08 && page <= 0x0D) {
            const std::uint32_t first = sequential ? 3 : 5;
            return word ? first + 3 : first;
        }
        return 1;
    }

    void put32(std::uint32_t a, std::uint32_t v) {
        auto [mem, o] = locate(a);
        if (mem)
            for (int i = 0; i < 4; ++i) (*mem)[(o + i) % mem->size()] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    void put16(std::uint32_t a, std::uint32_t v) {
        auto [mem, o] = locate(a);
        if (mem)
            for (int i = 0; i < 2; ++i) (*mem)[(o + i) % mem->size()] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    std::uint32_t peek(std::uint32_t a, int size) {
        auto [mem, o] = locate(a);
        std::uint32_t v = 0;
        if (mem)
            for (int i = 0; i < size; ++i) v |= std::uint32_t{(*mem)[(o + i) % mem->size()]} << (8 * i);
        return v;
    }

private:
    std::pair<std::vector<std::uint8_t>*, std::uint32_t> locate(std::uint32_t a) {
        switch (a >> 24) {
            case 0x02: return {&ewram, a & 0x3FFFF};
            case 0x03: return {&iwram, a & 0x7FFF};
            case 0x08: return {&rom, a & 0xFFFFF};
            default: return {nullptr, 0};
        }
    }
    std::uint32_t read(std::uint32_t a, std::uint8_t size) {
        reads.push_back({a, 0, size});
        if ((a >> 24) == 0x04 && io)
            return size == 1   ? io->read8(a & 0xFFFFFF)
                   : size == 2 ? io->read16(a & 0xFFFFFF)
                               : io->read32(a & 0xFFFFFF);
        return peek(a, size);
    }
    void write(std::uint32_t a, std::uint32_t v, std::uint8_t size) {
        writes.push_back({a, v, size});
        if ((a >> 24) == 0x04 && io) {
            const std::uint32_t o = a & 0xFFFFFF;
            if (size == 1) io->write8(o, static_cast<std::uint8_t>(v));
            else if (size == 2) io->write16(o, static_cast<std::uint16_t>(v));
            else io->write32(o, v);
            return;
        }
        if ((a >> 24) == 0x08) return;  // cartridge is read-only
        auto [mem, o] = locate(a);
        if (mem)
            for (int i = 0; i < size; ++i) (*mem)[(o + i) % mem->size()] = static_cast<std::uint8_t>(v >> (8 * i));
    }
};

// Live counters the PPU would show, and the affine notices it received.
struct FakePpu {
    std::uint32_t line = 0;
    std::uint32_t dot = 0;
    std::uint16_t vcount = 0;
    std::vector<std::pair<std::uint32_t, bool>> affine_marks;

    gba::GbaPpu* as_ppu() { return reinterpret_cast<gba::GbaPpu*>(this); }

    static const gba::PpuAccess& access() {
        static constexpr gba::PpuAccess kAccess{
            [](const gba::GbaPpu& p) {
                const auto& f = reinterpret_cast<const FakePpu&>(p);
                return gba::PpuCounters{f.line, f.dot, f.vcount};
            },
            [](gba::GbaPpu& p, std::uint32_t bg, bool y) {
                reinterpret_cast<FakePpu&>(p).affine_marks.emplace_back(bg, y);
            },
        };
        return kAccess;
    }

    // Binds this fake the way a console binds its PPU.
    void bind(gba::IoBlock& io) { io.bind_ppu(as_ppu(), &access()); }
};

// Sets timer or DMA state directly, as a loaded state would.
template <class Edit>
void edit_timers(gba::IoBlock& io, Edit edit) {
    gba::TimerState s = io.timers().state();
    edit(s);
    io.timers().restore(s);
}

template <class Edit>
void edit_dma(gba::IoBlock& io, Edit edit) {
    gba::DmaState s = io.dma().state();
    edit(s);
    io.dma().restore(s);
}

// Reference FNV-1a over a byte list with a given offset basis.
// Programs a channel's SAD/DAD/CNT_L by word writes and then its control
// halfword, as a game does.
inline void program_dma(gba::IoBlock& io, int ch, std::uint32_t sad, std::uint32_t dad, std::uint16_t count,
                        std::uint16_t control) {
    const std::uint32_t b = 0xB0 + 12 * ch;
    io.write32(b, sad);
    io.write32(b + 4, dad);
    io.write16(b + 8, count);
    io.write16(b + 10, control);
}

inline std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes, std::uint64_t basis) {
    std::uint64_t h = basis;
    for (std::uint8_t b : bytes) {
        h ^= b;
        h *= 1099511628211ull;  // 2^40 + 2^8 + 0xb3
    }
    return h;
}

inline void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace iotest
