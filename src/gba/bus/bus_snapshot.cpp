// "BUS0" payload: the memories, BIOS state, unmapped count, clock and page
// mapper blocks, memory control and the wait-state fields the tables are
// rebuilt from.
#include <initializer_list>
#include <string>

#include "gba/bus/gba_bus.h"

namespace gba {

namespace {

constexpr std::size_t kClockBlockSize = GbaRtc::kSnapshotBlockSize;
constexpr std::size_t kTailSize = 4 + 4 + 4;  // memory control, EWRAM wait, prefetch head
constexpr std::size_t kFullSize =
    GbaBus::kSnapshotFixedSize + kClockBlockSize + MatrixMapper::kSnapshotSize + kTailSize;

}  // namespace

void GbaBus::write_snapshot(SnapshotBytes& out) const {
    out.reserve(out.size() + kFullSize);
    append_bytes(out, ewram, sizeof(ewram));
    append_bytes(out, iwram, sizeof(iwram));
    append_bytes(out, palette, sizeof(palette));
    append_bytes(out, vram, sizeof(vram));
    append_bytes(out, oam, sizeof(oam));
    append_u32_le(out, last_bios_word);
    append_u8(out, bios_readable);
    append_u64_le(out, unmapped_count);
    rtc.write_snapshot(out);
    mapper.write_snapshot(out);
    append_u32_le(out, memory_control);
    append_u32_le(out, waits->n16[2]);
    append_u32_le(out, waits->prefetch_head);
}

bool GbaBus::check_snapshot(SnapshotReader in, std::string* error) const {
    // Every field has a fixed size, so anything beyond them is not ours.
    if (in.remaining() > kFullSize) {
        if (error)
            *error = "snapshot: BUS0 payload of " + std::to_string(in.remaining()) + " bytes exceeds its " +
                     std::to_string(kFullSize) + "-byte layout";
        return false;
    }
    // Walk the memories and counters as read_snapshot will (a short memory
    // block does not move the cursor), then check the clock block where it
    // will be read.
    for (std::size_t size : {kEwramSize, kIwramSize, kPaletteSize, kVramSize, kOamSize})
        if (in.remaining() >= size) in.cur += size;
    in.read_le(4);
    in.read_le(1);
    in.read_le(8);
    if (in.remaining() > 0 && !GbaRtc::check_snapshot(in, error)) return false;
    return true;
}

bool GbaBus::read_snapshot(SnapshotReader& in, std::string* error) {
    if (!check_snapshot(in, error)) {
        in.ok = false;
        return false;
    }
    in.read_block(ewram, sizeof(ewram));
    in.read_block(iwram, sizeof(iwram));
    in.read_block(palette, sizeof(palette));
    in.read_block(vram, sizeof(vram));
    in.read_block(oam, sizeof(oam));
    last_bios_word = in.read_u32();
    bios_readable = in.read_u8() != 0 ? 1 : 0;
    unmapped_count = in.read_u64();
    // Older payloads end here; the clock and mapper then keep their state.
    if (in.remaining() > 0) {
        rtc.read_snapshot(in);
        if (in.remaining() > 0) mapper.read_snapshot(in);
    }

    reset_wait_states(waits);
    memory_control = kDefaultMemoryControl;
    if (in.remaining() > 0) {
        const bool whole = in.remaining() >= 4;
        memory_control = in.read_u32();
        if (whole && in.remaining() > 0) {
            const std::uint32_t e = in.read_u32();
            if (e >= 1 && e <= 15) waits->n16[2] = static_cast<std::uint8_t>(e);
            waits->prefetch_head = in.read_u32();
        }
    }
    refresh_wait_states();
    return true;
}

}  // namespace gba
