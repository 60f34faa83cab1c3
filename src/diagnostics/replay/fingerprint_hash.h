#pragma once
// The 64-bit hash of replay fingerprints, checkpoints and the build
// identity: one lane with XXH64's multipliers and closing mix, its own
// length and tail steps. The streaming form equals the one-shot form for
// the same bytes however they are cut.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace corvantel::debug {

std::uint64_t fingerprint_hash(const void* data, std::uint64_t length);

class FingerprintHasher {
public:
    void update(const void* data, std::uint64_t length);
    std::uint64_t digest() const;

private:
    std::uint64_t accumulator_ = 0x9E3779B185EBCA87ull;
    std::uint64_t total_ = 0;
    std::uint8_t pending_[8] = {};
    std::uint32_t pending_count_ = 0;
};

// The player hashes the same regions every frame, and most of their bytes
// stay as they were. Each slot keeps a copy of the bytes it last hashed and
// the hash state at every block boundary, so only the bytes from the first
// changed block on are hashed again. The values are fingerprint_hash's.
class FingerprintMemo {
public:
    static constexpr std::size_t kBlock = 4096;  // a multiple of the 8-byte word

    std::uint64_t hash(std::size_t slot, const void* data, std::uint64_t length);
    void clear() { slots_.clear(); }

private:
    // A region whose first block changed is hashed straight for this many
    // frames before its copy is taken again: keeping the copy of a region
    // that changes at its start every frame only costs.
    static constexpr std::uint32_t kRestlessFrames = 15;

    struct Slot {
        bool valid = false;
        std::uint32_t restless = 0;         // frames left to hash without the copy
        std::vector<std::uint8_t> bytes;    // what the digest was taken of
        std::vector<std::uint64_t> states;  // state before each block
        std::uint64_t digest = 0;
    };
    std::vector<Slot> slots_;
};

}  // namespace corvantel::debug
