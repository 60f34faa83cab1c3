#pragma once
// Bit-field helpers shared by the ARM and Thumb decoders, and the record
// writer they fill.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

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

// A register operand's four bytes in one store. The interpreter tests them
// as one word, and a load that spans several smaller stores cannot take its
// value from them: it waits until they reach the cache.
inline void put_shifted_register(ShiftedRegister& reg, std::uint32_t rm, std::uint32_t shift_type,
                                 std::uint32_t by_register, std::uint32_t amount) {
    static_assert(sizeof(ShiftedRegister) == 4 && offsetof(ShiftedRegister, shift_type) == 1 &&
                  offsetof(ShiftedRegister, shift_by_register) == 2 && offsetof(ShiftedRegister, shift_amount) == 3);
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint32_t v = rm | (shift_type << 8) | (by_register << 16) | (amount << 24);
        reg = std::bit_cast<ShiftedRegister>(v);
    } else {
        reg = ShiftedRegister{static_cast<std::uint8_t>(rm), static_cast<std::uint8_t>(shift_type),
                              static_cast<std::uint8_t>(by_register), static_cast<std::uint8_t>(amount)};
    }
}

// Byte i of a little- or big-endian image of `n` bytes.
constexpr unsigned image_shift(unsigned i, unsigned n) {
    return std::endian::native == std::endian::little ? 8u * i : 8u * (n - 1u - i);
}

// Stores `value` (a byte image) at `offset` in the record.
template <class T>
[[gnu::always_inline]] inline void store_at(DecodedInsn* out, std::size_t offset, T value) {
    std::memcpy(reinterpret_cast<unsigned char*>(out) + offset, &value, sizeof value);
}

// The byte images that the decoders store assume this layout.
static_assert(offsetof(DecodedInsn, set_flags) == 0x10 && offsetof(DecodedInsn, rd) == 0x11 &&
              offsetof(DecodedInsn, rn) == 0x12 && offsetof(DecodedInsn, rs) == 0x13);
static_assert(offsetof(DecodedInsn, mem) % 8 == 0 && offsetof(MemoryOperand, rn) == 0 &&
              offsetof(MemoryOperand, pre_index) == 1 && offsetof(MemoryOperand, up) == 2 &&
              offsetof(MemoryOperand, writeback) == 3 && offsetof(MemoryOperand, byte) == 4 &&
              offsetof(MemoryOperand, register_offset) == 5 && offsetof(MemoryOperand, imm) == 8);
static_assert(offsetof(DecodedInsn, block) % 8 == 0 && offsetof(BlockTransfer, rn) == 0 &&
              offsetof(BlockTransfer, pre_index) == 1 && offsetof(BlockTransfer, up) == 2 &&
              offsetof(BlockTransfer, user_bank) == 3 && offsetof(BlockTransfer, writeback) == 4 &&
              offsetof(BlockTransfer, load) == 5 && offsetof(BlockTransfer, register_list) == 6);

// The three flags of an instruction that may write R15 from data.
[[gnu::always_inline]] inline void mark_pc_write(DecodedInsn* out) {
    out->ends_block = 1;
    out->indirect = 1;
    out->writes_pc = 1;
}

// The ARM decoder's view of the record it writes: cleared once, then the
// fields of the class set by fills inlined into the class switch.
struct RecordWriter {
    DecodedInsn* out;

    explicit RecordWriter(DecodedInsn* o) : out(o) {}
    [[gnu::always_inline]] void clear() { clear_record(out); }
};

// Sets field `f` (a member path such as operand2.reg.rm) of the record
// being written, converting `v` to the field's type.
#define QUENLO_PUT(rec, f, v) ((rec).out->f = static_cast<std::remove_cvref_t<decltype((rec).out->f)>>(v))

// The 256-entry routing table of a decoder: `make` fills the fields that
// the index bits fix, `route` names the routine that decodes the rest.
template <class Entry, class Make, class Route>
constexpr std::array<Entry, 256> build_route_table(Make make, Route route) {
    std::array<Entry, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        table[i] = make(i);
        table[i].fn = route(table[i]);
    }
    return table;
}

}  // namespace armv4t::detail
