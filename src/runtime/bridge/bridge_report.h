#pragma once
// The working record of one bridge_run call and the state report printed
// when a bridge ends fatally.
#include <array>
#include <cstdint>
#include <vector>

namespace gba {
class GbaBus;
}

namespace runtime_bridge {

// No initialisers: a bridge is entered at every return into code without
// a host function, and only the entries it records are ever read.
struct BridgeTransfer {
    std::uint32_t from;
    std::uint32_t to;
    std::uint64_t instructions;
    char kind;  // 'S' SWI, 'I' interrupt, 'C' call, 'B' other transfer
};

inline constexpr std::uint32_t kBridgeTransferRing = 32;

struct BridgeRunRecord {
    std::uint32_t entry_pc = 0;
    std::uint32_t stop = 0;
    const char* mode = "top-level";
    bool irq_continuation = false;
    std::uint32_t entry_depth = 0;
    std::uint32_t entry_floor = 0;
    std::vector<std::uint32_t> entry_stack;
    std::uint64_t clock_at_entry = 0;
    std::uint64_t vblanks_at_entry = 0;
    std::uint64_t instructions = 0;
    std::uint64_t swis = 0;
    std::uint64_t irqs = 0;
    std::array<BridgeTransfer, kBridgeTransferRing> ring;  // the last ring_count recorded, ending before ring_next
    std::uint32_t ring_next = 0;
    std::uint32_t ring_count = 0;

    void record_transfer(std::uint32_t from, std::uint32_t to, char kind) {
        ring[ring_next] = {from, to, instructions, kind};
        ring_next = (ring_next + 1) % kBridgeTransferRing;
        if (ring_count < kBridgeTransferRing) ++ring_count;
    }
};

// The three-part state report on standard error.
void print_bridge_state(const BridgeRunRecord& run, const gba::GbaBus* bus);

}  // namespace runtime_bridge
