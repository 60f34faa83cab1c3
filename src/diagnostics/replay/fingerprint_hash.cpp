/*
 * A 64-bit non-cryptographic hash in three forms: over one buffer, over data arriving in pieces,
 * and over a buffer hashed repeatedly with few changes. All three feed 8-byte words through
 * consume_word in order and close with finish, which takes the total length and the up to seven
 * bytes left over. A change to either helper therefore changes every digest.
 */
#include "diagnostics/replay/fingerprint_hash.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace corvantel::debug {
namespace {

constexpr std::uint64_t kP1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kP2 = 0xC2B2AE3D27D4EB4Full;
constexpr std::uint64_t kP3 = 0x165667B19E3779F9ull;
constexpr std::uint64_t kEmpty = 0xB8CB396DE59EAB6Aull;

// r must lie between 1 and 63; at 0 the right shift would be by 64, which is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

// memcpy allows any alignment, and the swap gives big-endian machines the same digests.
std::uint64_t load_le64(const std::uint8_t* p) {
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

std::uint64_t consume_word(std::uint64_t acc, std::uint64_t w) { return rotl(acc + w * kP2, 31) * kP1; }

std::uint64_t finish(std::uint64_t acc, std::uint64_t total, const std::uint8_t* tail, std::uint32_t count) {
    acc ^= total * kP1;
    for (std::uint32_t i = 0; i < count; ++i) acc = rotl(acc ^ (tail[i] * kP3), 11) * kP1;
    // Shifts and multiplications spread the high bits into the low ones.
    acc ^= acc >> 33;
    acc *= kP2;
    acc ^= acc >> 29;
    acc *= kP3;
    acc ^= acc >> 32;
    return acc;
}

}  // namespace

std::uint64_t fingerprint_hash(const void* data, std::uint64_t length) {
    if (length == 0) return kEmpty;
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint64_t acc = kP1;
    const std::uint64_t words = length / 8;
    for (std::uint64_t i = 0; i < words; ++i) acc = consume_word(acc, load_le64(p + i * 8));
    return finish(acc, length, p + words * 8, static_cast<std::uint32_t>(length % 8));
}

void FingerprintHasher::update(const void* data, std::uint64_t length) {
    if (length == 0) return;
    const auto* p = static_cast<const std::uint8_t*>(data);
    total_ += length;
    // Between calls pending_ holds fewer than eight bytes, and they must go first to keep the word
    // boundaries independent of how the data were split. With 5 pending and 14 new bytes, 3
    // complete the word, 8 form another and 3 are kept.
    if (pending_count_ != 0) {
        while (pending_count_ < 8 && length != 0) {
            pending_[pending_count_++] = *p++;
            --length;
        }
        if (pending_count_ < 8) return;
        accumulator_ = consume_word(accumulator_, load_le64(pending_));
        pending_count_ = 0;
    }
    while (length >= 8) {
        accumulator_ = consume_word(accumulator_, load_le64(p));
        p += 8;
        length -= 8;
    }
    std::memcpy(pending_, p, static_cast<std::size_t>(length));
    pending_count_ = static_cast<std::uint32_t>(length);
}

std::uint64_t FingerprintHasher::digest() const { return finish(accumulator_, total_, pending_, pending_count_); }

std::uint64_t FingerprintMemo::hash(std::size_t slot, const void* data, std::uint64_t length) {
    if (length == 0) return kEmpty;
    if (slot >= slots_.size()) slots_.resize(slot + 1);
    Slot& s = slots_[slot];
    // While restless the slot is neither compared nor updated. Its old copy and digest still
    // belong together, so a later comparison stays valid.
    if (s.restless != 0) {
        --s.restless;
        return fingerprint_hash(data, length);
    }
    const auto* p = static_cast<const std::uint8_t*>(data);
    const std::size_t size = static_cast<std::size_t>(length);
    const std::size_t blocks = (size + kBlock - 1) / kBlock;
    std::size_t block = 0;
    if (s.valid && s.bytes.size() == size) {
        while (block < blocks) {
            const std::size_t at = block * kBlock;
            if (std::memcmp(p + at, s.bytes.data() + at, std::min(kBlock, size - at)) != 0) break;
            ++block;
        }
        if (block == blocks) return s.digest;
        // A change in the very first block saves nothing, so the next calls skip the comparison
        // and the copying.
        if (block == 0) s.restless = kRestlessFrames;
    } else {
        s.bytes.resize(size);
        s.states.assign(blocks, 0);
        // states[n] is the accumulator before block n; the first one starts like fingerprint_hash.
        s.states[0] = kP1;
        s.valid = false;
    }
    // From the first changed block on: hashed and copied in one pass.
    std::uint64_t acc = s.states[block];
    const std::size_t words = size / 8;
    std::uint8_t* copy = s.bytes.data();
    for (; block < blocks; ++block) {
        s.states[block] = acc;
        // Counted in words, so kBlock has to be a multiple of 8 for the blocks to meet without a
        // gap.
        const std::size_t first = block * (kBlock / 8);
        const std::size_t last = std::min(words, first + kBlock / 8);
        for (std::size_t i = first; i < last; ++i) {
            std::uint64_t w;
            std::memcpy(&w, p + i * 8, sizeof w);
            // Copied before the swap, since the copy is later compared with raw input bytes.
            std::memcpy(copy + i * 8, &w, sizeof w);
            if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
            acc = consume_word(acc, w);
        }
    }
    const std::size_t tail = size % 8;
    std::memcpy(copy + words * 8, p + words * 8, tail);
    s.digest = finish(acc, length, p + words * 8, static_cast<std::uint32_t>(tail));
    s.valid = true;
    return s.digest;
}

}  // namespace corvantel::debug
