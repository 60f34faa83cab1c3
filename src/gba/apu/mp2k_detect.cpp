#include "gba/apu/mp2k_detect.h"

#include "crc32_detail.h"
#include "gba/apu/mp2k_memory.h"

namespace gba {
namespace {

constexpr std::uint32_t kSoundInfoPointer = 0x03007FF0;
constexpr std::uint32_t kIdleIdent = 0x68736D53;
constexpr std::uint32_t kDmaControlHigh = 0x04000006;
constexpr std::uint32_t kPcmBufferOffset = 848;

// The checksum window sits 48 bytes into a routine whose entry address is
// stored 116 bytes past the window's start.
constexpr std::size_t kCrcWindow = 48;
constexpr std::size_t kCrcMinImage = 52;
constexpr std::size_t kCrcEntryOffset = 116;
constexpr std::uint32_t kCrcRegister = 0xD8158030;

bool ram_address(std::uint32_t w) {
    const std::uint32_t top = w >> 24;
    return top == 2 || top == 3;
}

bool literal_pool_at(const std::uint8_t* p, std::uint32_t* entry) {
    const std::uint32_t w2 = Mp2kMemoryView::load32(p + 8);
    if (Mp2kMemoryView::load32(p) != kSoundInfoPointer || Mp2kMemoryView::load32(p + 4) != kIdleIdent ||
        Mp2kMemoryView::load32(p + 12) != kDmaControlHigh || Mp2kMemoryView::load32(p + 16) != kPcmBufferOffset)
        return false;
    if (!ram_address(w2) || !((w2 & 1) || (w2 & 3) == 0)) return false;
    *entry = w2;
    return true;
}

void search_literal_pools(const std::uint8_t* rom, std::size_t size, std::vector<Mp2kDriverMatch>& out) {
    for (std::size_t o = 0; o + 20 <= size; o += 4) {
        std::uint32_t entry = 0;
        if (!literal_pool_at(rom + o, &entry)) continue;
        bool known = false;
        for (const Mp2kDriverMatch& m : out) known = known || m.address == entry;
        if (known || out.size() > 3) continue;
        Mp2kDriverMatch m;
        m.offset = o;
        m.address = entry;
        out.push_back(m);
    }
}

// The register of a 48-byte window rolls forward one byte at a time: the
// raw CRC is linear, so dropping the window's first byte b0 and taking in
// b48 is reg' = step(reg, b48) ^ drop[b0] ^ bias, where drop[b] is byte b
// followed by 48 zero bytes and bias undoes the initial value's extra shift.
// This keeps the scan of a whole cartridge image to one step per byte.
struct RollingCrc {
    std::uint32_t step_table[256];
    std::uint32_t drop[256];
    std::uint32_t bias;

    RollingCrc() {
        const std::uint8_t zeros[kCrcWindow] = {};
        for (std::uint32_t b = 0; b < 256; ++b) {
            const std::uint8_t byte = static_cast<std::uint8_t>(b);
            step_table[b] = detail::crc32_update_tables(0, &byte, 1);
            drop[b] = detail::crc32_update_tables(step_table[b], zeros, kCrcWindow);
        }
        const std::uint32_t init = 0xFFFFFFFFu;
        bias = detail::crc32_update_tables(init ^ detail::crc32_update_tables(init, zeros, 1), zeros, kCrcWindow);
    }
    std::uint32_t roll(std::uint32_t reg, std::uint8_t out, std::uint8_t in) const {
        return ((reg >> 8) ^ step_table[(reg ^ in) & 0xFF]) ^ drop[out] ^ bias;
    }
};

const RollingCrc& rolling_crc() {
    static const RollingCrc table;
    return table;
}

void search_checksum(const std::uint8_t* rom, std::size_t size, std::vector<Mp2kDriverMatch>& out) {
    const RollingCrc& crc = rolling_crc();
    std::uint32_t reg = detail::crc32_update_tables(0xFFFFFFFFu, rom, kCrcWindow);
    for (std::size_t i = 0; i + kCrcMinImage <= size; ++i) {
        if ((i & 1) == 0 && reg == kCrcRegister) {
            if (i + kCrcEntryOffset + 4 > size) return;
            const std::uint32_t entry = Mp2kMemoryView::load32(rom + i + kCrcEntryOffset);
            if (ram_address(entry)) {
                Mp2kDriverMatch m;
                m.offset = i;
                m.address = entry;
                out.push_back(m);
            }
            return;
        }
        reg = crc.roll(reg, rom[i], rom[i + kCrcWindow]);
    }
}

}  // namespace

std::vector<Mp2kDriverMatch> find_mp2k_sound_drivers(const std::uint8_t* rom, std::size_t size) {
    std::vector<Mp2kDriverMatch> out;
    if (!rom || size < 20) return out;
    search_literal_pools(rom, size, out);
    if (out.empty() && size >= kCrcMinImage) search_checksum(rom, size, out);
    return out;
}

}  // namespace gba
