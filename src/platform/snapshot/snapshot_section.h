#pragma once
// Section payload writer and reader shared by every snapshot payload.
//
// Header-only so that the console model can write and read its payloads
// without linking the diagnostics library. Everything is little-endian.
//
// Writing: payloads append to a plain byte vector (SnapshotBytes).
// Reading: SnapshotReader {cur, end, ok}. A value whose bytes run out keeps
// the bytes that were there as its low bytes (zeros above), clears ok and
// leaves cur at end; later values read 0. A block for which fewer bytes
// remain than its size is zero-filled, clears ok and does not move cur.
// Nothing is ever read past end, and ok never becomes true again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using SnapshotBytes = std::vector<std::uint8_t>;

inline void append_u8(SnapshotBytes& list, std::uint8_t value) { list.push_back(value); }

inline void append_le(SnapshotBytes& list, std::uint64_t value, unsigned bytes) {
    for (unsigned i = 0; i < bytes; ++i) list.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

inline void append_u16_le(SnapshotBytes& list, std::uint16_t value) { append_le(list, value, 2); }
inline void append_u32_le(SnapshotBytes& list, std::uint32_t value) { append_le(list, value, 4); }
inline void append_u64_le(SnapshotBytes& list, std::uint64_t value) { append_le(list, value, 8); }

inline void append_bytes(SnapshotBytes& list, const void* data, std::size_t size) {
    if (size == 0) return;
    const auto* p = static_cast<const std::uint8_t*>(data);
    list.insert(list.end(), p, p + size);
}

struct SnapshotReader {
    const std::uint8_t* cur = nullptr;
    const std::uint8_t* end = nullptr;
    bool ok = true;

    static SnapshotReader over(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        return SnapshotReader{p, p ? p + size : p, true};
    }

    std::size_t remaining() const { return cur && end > cur ? static_cast<std::size_t>(end - cur) : 0; }

    // Little-endian value of `bytes` (1..8) bytes under the short-field rule.
    std::uint64_t read_le(unsigned bytes) {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < bytes; ++i) {
            if (remaining() == 0) {
                ok = false;
                break;
            }
            v |= static_cast<std::uint64_t>(*cur++) << (8 * i);
        }
        return v;
    }

    std::uint8_t read_u8() { return static_cast<std::uint8_t>(read_le(1)); }
    std::uint16_t read_u16() { return static_cast<std::uint16_t>(read_le(2)); }
    std::uint32_t read_u32() { return static_cast<std::uint32_t>(read_le(4)); }
    std::uint64_t read_u64() { return read_le(8); }
    bool read_bool() { return read_u8() != 0; }

    // Memory block: copied whole, or zero-filled with ok cleared and the
    // cursor left where it was.
    void read_block(void* dst, std::size_t size) {
        if (size == 0) return;
        if (remaining() < size) {
            std::memset(dst, 0, size);
            ok = false;
            return;
        }
        std::memcpy(dst, cur, size);
        cur += size;
    }
};
