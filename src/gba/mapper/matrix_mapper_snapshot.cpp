#include "gba/mapper/matrix_mapper.h"

namespace gba {

void MatrixMapper::write_snapshot(SnapshotBytes& out) const {
    append_u8(out, active);
    append_u64_le(out, rom_size);
    append_u32_le(out, command);
    append_u32_le(out, source);
    append_u32_le(out, destination);
    append_u32_le(out, length);
    append_u32_le(out, map_count);
    append_u32_le(out, highest_end);
    for (std::uint32_t p : pages) append_u32_le(out, p);
}

void MatrixMapper::read_snapshot(SnapshotReader& in) {
    const bool saved_active = in.read_u8() != 0;
    const std::uint64_t saved_size = in.read_u64();
    MatrixMapper next = *this;
    next.command = in.read_u32();
    next.source = in.read_u32();
    next.destination = in.read_u32();
    next.length = in.read_u32();
    next.map_count = in.read_u32();
    next.highest_end = in.read_u32();
    for (std::uint32_t& p : next.pages) p = in.read_u32();
    // The image is never taken from the payload: a block saved against
    // another image (or an inactive mapper) leaves the mapper inactive.
    if (saved_active && saved_size == rom_size && rom_size > 0x2000000) {
        next.active = 1;
        *this = next;
    } else {
        active = 0;
        reset_registers();
    }
}

}  // namespace gba
