#pragma once
// The GBAS container: the whole guest machine as one byte list, used by
// state slots, suspend files, rewind, replay checkpoints and the debug
// server. A 52-byte header ("GBAS", version, cartridge SHA-1 text, section
// count) is followed by tagged sections; a load checks everything it can
// before it changes anything.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/snapshot/snapshot_section.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

class ModStateRegistry;

inline constexpr std::uint32_t kSnapshotMagic = 0x53414247;  // "GBAS"
inline constexpr std::uint32_t kSnapshotVersion = 5;
inline constexpr std::size_t kSnapshotShaFieldSize = 40;
inline constexpr std::size_t kSnapshotHeaderSize = 8 + kSnapshotShaFieldSize + 4;
inline constexpr std::size_t kSnapshotSectionHeadSize = 8;

// A tag's four characters in reading order as the little-endian u32.
constexpr std::uint32_t snapshot_tag(const char (&name)[5]) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(name[0])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(name[3])) << 24;
}

inline constexpr std::uint32_t kTagCpu = snapshot_tag("CPU0");
inline constexpr std::uint32_t kTagBus = snapshot_tag("BUS0");
inline constexpr std::uint32_t kTagIo = snapshot_tag("IO_0");
inline constexpr std::uint32_t kTagAudio = snapshot_tag("AUD0");
inline constexpr std::uint32_t kTagSave = snapshot_tag("SAV0");
inline constexpr std::uint32_t kTagPpu = snapshot_tag("PPU0");
inline constexpr std::uint32_t kTagMeta = snapshot_tag("META");
inline constexpr std::uint32_t kTagTime = snapshot_tag("TIME");
inline constexpr std::uint32_t kTagMods = snapshot_tag("MODS");
// Optional, after "TIME": the interrupt rise positions, written only while one is noted.
inline constexpr std::uint32_t kTagIrqRises = snapshot_tag("IRQ0");

// What a write or a read works on; the caller owns everything it points to.
struct SnapshotContext {
    gba::GbaBus* bus = nullptr;      // required; I/O, sound and save chips are its members
    gba::GbaPpu* ppu = nullptr;      // required
    const char* rom_sha1 = nullptr;  // cartridge SHA-1 text, may be null
    std::uint64_t* steps = nullptr;  // "META" counters, each may be null
    std::uint64_t* cycles = nullptr;
    std::uint64_t* sync_frames = nullptr;
    ModStateRegistry* mods = nullptr;  // null: no mod state
};

// Builds the whole container into *out (replaced; untouched on failure).
bool write_snapshot(std::vector<std::uint8_t>* out, const SnapshotContext& ctx, std::string* error = nullptr);
inline bool write_snapshot(std::vector<std::uint8_t>& out, const SnapshotContext& ctx, std::string* error = nullptr) {
    return write_snapshot(&out, ctx, error);
}
inline bool write_snapshot(std::vector<std::uint8_t>& out, const SnapshotContext& ctx, std::string& error) {
    return write_snapshot(&out, ctx, &error);
}

// Validates the whole container, then applies it. False: refused, and the
// machine, the counters and the mod state are as they were.
bool read_snapshot(const std::uint8_t* data, std::size_t size, const SnapshotContext& ctx,
                   std::string* error = nullptr);
inline bool read_snapshot(const std::uint8_t* data, std::size_t size, const SnapshotContext& ctx, std::string& error) {
    return read_snapshot(data, size, ctx, &error);
}
