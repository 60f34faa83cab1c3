#pragma once
// Bit-field helpers shared by the ARM and Thumb decoders.
#include <cstdint>
#include <cstddef>

#include "armv4t/decoded_insn.h"

namespace armv4t::detail {

constexpr bool bit(std::uint32_t word, unsigned n) { return ((word >> n) & 1u) != 0; }

constexpr std::uint32_t bits(std::uint32_t word, unsigned lsb, unsigned count) {
    return (word >> lsb) & ((1u << count) - 1u);
}

// Sign-extends the low `count` bits.
constexpr std::int32_t sign_extend(std::uint32_t value, unsigned count) {
    const unsigned shift = 32 - count;
    return static_cast<std::int32_t>(value << shift) >> shift;
}

// Zeroes the whole record with six aligned 16-byte stores. Value
// initialisation or memset make the compiler emit a string instruction,
// which costs more than the rest of a decode.
using Chunk16 = std::uint64_t __attribute__((vector_size(16), may_alias));
static_assert(alignof(DecodedInsn) >= alignof(Chunk16));

inline void clear_record(DecodedInsn* out) {
    static_assert(sizeof(DecodedInsn) == 6 * sizeof(Chunk16));
    auto* chunks = reinterpret_cast<Chunk16*>(out);
    const Chunk16 zero{};
    chunks[0] = zero;
    chunks[1] = zero;
    chunks[2] = zero;
    chunks[3] = zero;
    chunks[4] = zero;
    chunks[5] = zero;
}

}  // namespace armv4t::detail
