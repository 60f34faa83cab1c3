/*
 * Converts the CPU record to and from snapshot bytes through a local word array, so the byte order
 * does not depend on the host.
 */
#include "runtime/cpu/cpu_state_snapshot.h"

#include <cstring>

namespace {

// The record's 45 words in storage order.
constexpr std::size_t kWords = sizeof(GuestCpuState) / 4;

}  // namespace

void write_cpu_block(SnapshotBytes& list, const GuestCpuState& cpu) {
    std::uint32_t words[kWords];
    std::memcpy(words, &cpu, sizeof words);
    for (std::uint32_t w : words) append_u32_le(list, w);
}

bool read_cpu_block(SnapshotReader& reader, GuestCpuState& cpu) {
    // Checked up front, so a short block fails before any word is consumed.
    if (reader.remaining() < sizeof(GuestCpuState)) {
        reader.ok = false;
        return false;
    }
    std::uint32_t words[kWords];
    for (std::uint32_t& w : words) w = reader.read_u32();
    std::memcpy(&cpu, words, sizeof words);
    return reader.ok;
}
