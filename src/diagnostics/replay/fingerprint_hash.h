#pragma once
// The 64-bit hash of replay fingerprints, checkpoints and the build
// identity: one lane with XXH64's multipliers and closing mix, its own
// length and tail steps. The streaming form equals the one-shot form for
// the same bytes however they are cut.
#include <cstdint>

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

}  // namespace corvantel::debug
