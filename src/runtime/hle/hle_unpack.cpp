// BitUnPack and the decompression and unfiltering calls. The "Vram" forms
// write only whole halfwords, as VRAM requires: a byte for an even address
// waits for its odd neighbour, and a final lone byte is never written.
#include "hle_detail.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/memory/memory.h"

namespace runtime_hle {
namespace {

constexpr std::uint32_t kLz77BaseCycles = 20;
constexpr std::uint32_t kLz77FlagCycles = 14;
constexpr std::uint32_t kLz77LiteralCycles = 32;

// Decompressed size from bits 8-31 of a header word.
std::int64_t header_size(std::uint32_t header) { return static_cast<std::int64_t>(header >> 8); }

// Destination of byte-wise output, in 8-bit stores or paired halfwords.
class ByteSink {
public:
    ByteSink(std::uint32_t dst, bool halfwords) : dst_(dst), halfwords_(halfwords) {}

    void put(std::uint32_t byte) {
        byte &= 0xFF;
        if (!halfwords_) {
            bus_write_u8(dst_, byte);
        } else if ((dst_ & 1) == 0) {
            held_ = byte;
            holding_ = true;
        } else {
            // An odd start has no held partner: keep what memory holds there.
            const std::uint32_t low = holding_ ? held_ : (bus_read_u16(dst_ - 1) & 0xFF);
            bus_write_u16(dst_ - 1, low | (byte << 8));
            holding_ = false;
        }
        ++dst_;
    }

    // A byte already produced, as memory shows it (held bytes not yet).
    std::uint32_t byte_at(std::uint32_t address) const {
        if (!halfwords_) return bus_read_u8(address) & 0xFF;
        return (bus_read_u16(address & ~1u) >> ((address & 1u) * 8)) & 0xFF;
    }

    std::uint32_t address() const { return dst_; }

private:
    std::uint32_t dst_;
    bool halfwords_;
    std::uint32_t held_ = 0;
    bool holding_ = false;
};

std::uint32_t lz77(bool halfwords) {
    std::uint32_t src = g_cpu.R[0];
    std::int64_t remaining = header_size(bus_read_u32(src));
    src += 4;
    g_cpu.R[3] = 0;
    if (remaining == 0) {
        g_cpu.R[0] = src;
        return kLz77BaseCycles;
    }
    const std::uint32_t per_extra_byte = halfwords ? 14 : 10;
    const std::uint32_t per_reference = halfwords ? 74 : 62;
    ByteSink out(g_cpu.R[1], halfwords);
    std::uint32_t cycles = kLz77BaseCycles;
    while (remaining > 0) {
        const std::uint32_t flags = bus_read_u8(src++) & 0xFF;
        cycles += kLz77FlagCycles;
        for (int bit = 7; bit >= 0 && remaining > 0; --bit) {
            if (((flags >> bit) & 1) == 0) {
                out.put(bus_read_u8(src++));
                --remaining;
                cycles += kLz77LiteralCycles;
                continue;
            }
            const std::uint32_t b1 = bus_read_u8(src++) & 0xFF;
            const std::uint32_t b2 = bus_read_u8(src++) & 0xFF;
            const std::uint32_t length = (b1 >> 4) + 3;
            const std::uint32_t distance = (((b1 & 0xF) << 8) | b2) + 1;
            // A reference always copies its full length; overlap repeats bytes.
            for (std::uint32_t i = 0; i < length; ++i) {
                out.put(out.byte_at(out.address() - distance));
                if (remaining > 0) --remaining;
            }
            cycles += per_extra_byte * (length - 3) + per_reference;
        }
    }
    g_cpu.R[0] = src;
    g_cpu.R[1] = out.address();
    return cycles;
}

std::uint32_t run_length(bool halfwords) {
    const std::uint32_t start = g_cpu.R[1];
    const std::int64_t size = header_size(bus_read_u32(g_cpu.R[0] & ~3u));
    std::uint32_t src = g_cpu.R[0] + 4;
    ByteSink out(start, halfwords);
    std::int64_t remaining = size;
    while (remaining > 0) {
        const std::uint32_t flag = bus_read_u8(src++) & 0xFF;
        if (flag & 0x80) {
            const std::uint32_t value = bus_read_u8(src++);
            for (std::uint32_t n = (flag & 0x7F) + 3; n > 0 && remaining > 0; --n, --remaining) out.put(value);
        } else {
            for (std::uint32_t n = (flag & 0x7F) + 1; n > 0 && remaining > 0; --n, --remaining)
                out.put(bus_read_u8(src++));
        }
    }
    const auto padding = static_cast<std::uint32_t>(-size) & 3u;
    const std::uint32_t end = start + static_cast<std::uint32_t>(size) + padding;
    if (!halfwords) {
        for (std::uint32_t a = out.address(); a != end; ++a) bus_write_u8(a, 0);
    } else {
        for (std::uint32_t a = (out.address() + 1) & ~1u; a < end; a += 2) bus_write_u16(a, 0);
    }
    g_cpu.R[0] = src;
    g_cpu.R[1] = end;
    return kHleFlatCycles;
}

}  // namespace

std::uint32_t swi_bit_unpack() {
    const std::uint32_t info = g_cpu.R[2];
    const std::uint32_t length = bus_read_u16(info) & 0xFFFF;
    const std::uint32_t src_width = bus_read_u8(info + 2) & 0xFF;
    const std::uint32_t dst_width = bus_read_u8(info + 3) & 0xFF;
    const std::uint32_t offset_word = bus_read_u32(info + 4);
    const auto width_ok = [](std::uint32_t w, std::uint32_t widest) {
        return w != 0 && w <= widest && (w & (w - 1)) == 0;
    };
    if (!width_ok(src_width, 8) || !width_ok(dst_width, 32)) return kHleFlatCycles;
    const bool zero_data = (offset_word >> 31) != 0;
    const std::uint32_t offset = offset_word & 0x7FFFFFFF;
    const std::uint32_t unit_mask = (1u << src_width) - 1;
    std::uint32_t src = g_cpu.R[0];
    std::uint32_t dst = g_cpu.R[1];
    std::uint32_t word = 0;
    std::uint32_t filled = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        const std::uint32_t byte = bus_read_u8(src++) & 0xFF;
        for (std::uint32_t pos = 0; pos < 8; pos += src_width) {
            std::uint32_t unit = (byte >> pos) & unit_mask;
            unit = (unit != 0 || zero_data) ? unit + offset : 0;
            word |= unit << filled;
            filled += dst_width;
            if (filled >= 32) {
                bus_write_u32(dst, word);
                dst += 4;
                word = 0;
                filled = 0;
            }
        }
    }
    g_cpu.R[0] = src;
    g_cpu.R[1] = dst;
    return kHleFlatCycles;
}

std::uint32_t swi_lz77_wram() { return lz77(false); }
std::uint32_t swi_lz77_vram() { return lz77(true); }

std::uint32_t swi_huff() {
    const std::uint32_t header_at = g_cpu.R[0] & ~3u;
    const std::uint32_t header = bus_read_u32(header_at);
    std::uint32_t bits = header & 0xF;
    if (bits == 0) bits = 8;
    if (bits != 2 && bits != 4 && bits != 8) return kHleFlatCycles;
    const std::uint32_t data_mask = (1u << bits) - 1;
    std::int64_t remaining = header_size(header);
    const std::uint32_t tree_size = bus_read_u8(header_at + 4) & 0xFF;
    const std::uint32_t root = header_at + 5;
    std::uint32_t src = header_at + 4 + (tree_size + 1) * 2;
    std::uint32_t dst = g_cpu.R[1];
    std::uint32_t node = root;
    std::uint32_t word = 0;
    std::uint32_t filled = 0;
    while (remaining > 0) {
        const std::uint32_t stream = bus_read_u32(src);
        src += 4;
        for (int bit = 31; bit >= 0 && remaining > 0; --bit) {
            const std::uint32_t b = (stream >> bit) & 1;
            const std::uint32_t n = bus_read_u8(node) & 0xFF;
            const std::uint32_t child = (node & ~1u) + 2 * (n & 0x3F) + 2 + b;
            const bool data = (n & (b ? 0x40u : 0x80u)) != 0;
            if (!data) {
                node = child;
                continue;
            }
            word |= (bus_read_u8(child) & data_mask) << filled;
            filled += bits;
            node = root;
            if (filled == 32) {
                bus_write_u32(dst, word);
                dst += 4;
                remaining -= 4;
                word = 0;
                filled = 0;
            }
        }
    }
    g_cpu.R[0] = src;
    g_cpu.R[1] = dst;
    return kHleFlatCycles;
}

std::uint32_t swi_rl_wram() { return run_length(false); }
std::uint32_t swi_rl_vram() { return run_length(true); }

std::uint32_t swi_diff8_wram() {
    const std::uint32_t header_at = g_cpu.R[0] & ~3u;
    const auto size = static_cast<std::uint32_t>(header_size(bus_read_u32(header_at)));
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < size; ++i) {
        total = (total + bus_read_u8(header_at + 4 + i)) & 0xFF;
        bus_write_u8(g_cpu.R[1] + i, total);
    }
    g_cpu.R[0] = header_at + 4 + size;
    g_cpu.R[1] += size;
    return kHleFlatCycles;
}

std::uint32_t swi_diff8_vram() {
    const std::uint32_t header_at = g_cpu.R[0] & ~3u;
    std::int64_t remaining = header_size(bus_read_u32(header_at));
    std::uint32_t src = header_at + 4;
    std::uint32_t dst = g_cpu.R[1];
    std::uint32_t total = 0;
    do {
        total = (total + bus_read_u8(src)) & 0xFF;
        const std::uint32_t low = total;
        total = (total + bus_read_u8(src + 1)) & 0xFF;
        bus_write_u16(dst, low | (total << 8));
        src += 2;
        dst += 2;
        remaining -= 2;
    } while (remaining > 0);
    g_cpu.R[0] = src;
    g_cpu.R[1] = dst;
    return kHleFlatCycles;
}

std::uint32_t swi_diff16() {
    const std::uint32_t header_at = g_cpu.R[0] & ~3u;
    const auto size = static_cast<std::uint32_t>(header_size(bus_read_u32(header_at)));
    const std::uint32_t count = size == 0 ? 0 : ((size - 1) & ~1u) / 2 + 1;
    std::uint32_t total = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        total = (total + bus_read_u16(header_at + 4 + 2 * i)) & 0xFFFF;
        bus_write_u16(g_cpu.R[1] + 2 * i, total);
    }
    g_cpu.R[0] = header_at + 4 + 2 * count;
    g_cpu.R[1] += 2 * count;
    return kHleFlatCycles;
}

}  // namespace runtime_hle
