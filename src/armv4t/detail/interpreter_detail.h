#pragma once
// Helpers of execute() shared between its handlers. The handlers are
// templates over the bus type so that a caller with a concrete (final) bus
// gets its accesses and cost queries inlined; execute() instantiates them
// for the abstract armv4t::Bus.
#include <cstdint>

#include "armv4t/bus.h"
#include "armv4t/decoded_insn.h"
#include "armv4t/interpreter/interpreter_state.h"

namespace armv4t::detail {

// Cost components that an operation adds to the cycle count.
struct OpCosts {
    std::uint32_t data = 0;       // sum of access_cycles answers, or m for multiplies
    std::int32_t prefetch = 0;    // GamePak prefetch correction
    std::uint32_t reg_shift = 0;  // 1: operand2 shifted by a register
    // The own fetch's wait states, asked before a store that may change
    // them (the next opcode is fetched in the store's first cycle);
    // kFetchAtEnd: asked when the step finishes.
    std::uint32_t fetch = kFetchAtEnd;
    static constexpr std::uint32_t kFetchAtEnd = ~0u;
    bool counted = true;  // false: the caller takes no cycle count

    // The own fetch's wait states asked now, before the store's write.
    template <class BusT>
    [[gnu::always_inline]] void fetch_before_store(BusT& bus, const DecodedInsn& insn) {
        if (counted) fetch = bus.wait_states(insn.address, insn.thumb != 0, !op_is_memory_or_multiply(insn.op));
    }
};

inline constexpr std::uint16_t kNzcv = kPsrN | kPsrZ | kPsrC | kPsrV;

inline std::uint32_t flag_bit(std::uint16_t psr, std::uint16_t bit) { return (psr & bit) ? 1u : 0u; }

inline std::uint32_t nz_bits(std::uint32_t result) { return (result >> 31) | (result == 0 ? kPsrZ : 0u); }

inline void set_flags(InterpreterState& s, std::uint16_t nzcv) {
    s.psr = static_cast<std::uint16_t>((s.psr & ~kNzcv) | nzcv);
}

inline std::uint32_t ror32(std::uint32_t v, std::uint32_t n) {
    n &= 31;
    return n ? (v >> n) | (v << (32 - n)) : v;
}

inline std::uint32_t insn_step(const DecodedInsn& insn) { return insn.thumb ? 2u : 4u; }

// Barrel shift by a literal amount (0 = no shift, 32 and above allowed);
// RRX is shift type 4. `carry` enters as the C flag and leaves as carry-out.
[[gnu::always_inline]] inline std::uint32_t barrel_shift(std::uint32_t v, std::uint32_t type, std::uint32_t amount,
                                                         std::uint32_t& carry) {
    if (type == kShiftRrx) {
        const std::uint32_t out = (carry << 31) | (v >> 1);
        carry = v & 1u;
        return out;
    }
    if (amount == 0) return v;
    switch (type) {
        case kShiftLsl:
            if (amount < 32) {
                carry = (v >> (32 - amount)) & 1u;
                return v << amount;
            }
            carry = amount == 32 ? (v & 1u) : 0u;
            return 0;
        case kShiftLsr:
            if (amount < 32) {
                carry = (v >> (amount - 1)) & 1u;
                return v >> amount;
            }
            carry = amount == 32 ? (v >> 31) : 0u;
            return 0;
        case kShiftAsr:
            if (amount < 32) {
                carry = (v >> (amount - 1)) & 1u;
                return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> amount);
            }
            carry = v >> 31;
            return (v >> 31) ? 0xFFFFFFFFu : 0u;
        default: {  // ROR
            const std::uint32_t out = ror32(v, amount);
            carry = out >> 31;
            return out;
        }
    }
}

// Amount of an immediate-encoded shift: LSR #0 and ASR #0 mean 32.
inline std::uint32_t immediate_shift_amount(const ShiftedRegister& reg) {
    if (reg.shift_amount == 0 && (reg.shift_type == kShiftLsr || reg.shift_type == kShiftAsr)) return 32;
    return reg.shift_amount;
}

// Operand2 value and shifter carry; reports a register-specified shift.
[[gnu::always_inline]] inline std::uint32_t shifter_operand(const InterpreterState& s, const DecodedInsn& insn,
                                                            std::uint32_t& carry, std::uint32_t& reg_shift) {
    const ShifterOperand& o = insn.operand2;
    carry = flag_bit(s.psr, kPsrC);
    if (!o.is_register) {
        if (o.imm_carry != kImmCarryFromFlag) carry = o.imm_carry & 1u;
        return o.imm;
    }
    const ShiftedRegister& reg = o.reg;
    if (reg.shift_by_register) {
        reg_shift = 1;
        // The extra internal cycle moves the PC one fetch further.
        const std::uint32_t v = reg.rm == 15 ? insn.address + (insn.thumb ? 4u : 12u) : s.r[reg.rm & 0xFu];
        const std::uint32_t amount =
            (reg.shift_amount == 15 ? insn.address + (insn.thumb ? 8u : 12u) : s.r[reg.shift_amount & 0xF]) & 0xFFu;
        return barrel_shift(v, reg.shift_type, amount, carry);
    }
    const std::uint32_t v = reg.rm == 15 ? insn.address + (insn.thumb ? 4u : 8u) : s.r[reg.rm & 0xFu];
    if (reg.shift_amount == 0 && reg.shift_type == kShiftLsl) return v;  // the plain register
    return barrel_shift(v, reg.shift_type, immediate_shift_amount(reg), carry);
}

// Prefetch correction for a data access at `address` of which `s` cycles
// may run while the buffer fills. Internal cycles are never among them: the
// CPU waits them out whatever the buffer holds.
template <class BusT>
inline std::int32_t prefetch_correction(BusT& bus, std::uint32_t address, std::uint32_t s, const DecodedInsn& insn) {
    if (address >= 0x08000000u) return 0;
    return static_cast<std::int32_t>(bus.prefetch_cycles(s, insn.address, insn.thumb != 0)) -
           static_cast<std::int32_t>(s);
}

// The order of one block-transfer access: after the first, sequential, except
// the first access that enters the cartridge from below it, which starts the
// cartridge's own address counter afresh.
inline bool block_access_sequential(bool after_first, std::uint32_t address) {
    return after_first && address != 0x08000000u;
}

// R15 from a loaded or computed value in the current state.
inline std::uint32_t aligned_pc(std::uint32_t value, const InterpreterState& s) {
    return value & (s.thumb ? ~1u : ~3u);
}

// The end of every operation: R15 for an in-line completion, then the cycle
// count (base + data + register shift + own fetch, + 2 and the refill when
// the PC was written, + the prefetch correction). `op` is insn.op, passed as
// a constant by the handlers that serve one kind.
template <class BusT>
[[gnu::always_inline]] inline std::uint32_t finish(InterpreterState& s, BusT& bus, const DecodedInsn& insn,
                                                   std::uint32_t* cycles, std::uint32_t status, const OpCosts& costs,
                                                   OpKind op) {
    if (status == 0) s.r[15] = insn.address + insn_step(insn);
    if (cycles) {
        std::uint32_t total = op_base_cycles(op) + costs.data + costs.reg_shift;
        total += costs.fetch != OpCosts::kFetchAtEnd
                     ? costs.fetch
                     : bus.wait_states(insn.address, insn.thumb != 0, !op_is_memory_or_multiply(op));
        if (status != 0) {
            const auto k = static_cast<std::uint32_t>(op);
            if (k < static_cast<std::uint32_t>(OpKind::B) || k > static_cast<std::uint32_t>(OpKind::BL_LO)) total += 2;
            total += bus.wait_states(s.r[15], s.thumb != 0, false) + bus.wait_states(s.r[15], s.thumb != 0, true);
        }
        *cycles = static_cast<std::uint32_t>(static_cast<std::int32_t>(total) + costs.prefetch);
    }
    return status;
}

template <class BusT>
inline std::uint32_t finish(InterpreterState& s, BusT& bus, const DecodedInsn& insn, std::uint32_t* cycles,
                            std::uint32_t status, const OpCosts& costs) {
    return finish(s, bus, insn, cycles, status, costs, insn.op);
}

// One handler per kind; each runs the operation and finishes the step.
template <class BusT>
using Handler = std::uint32_t (*)(InterpreterState&, BusT&, const DecodedInsn&, std::uint32_t*);

// The bus-independent out-of-line parts (interpreter.cpp, interpreter_memory.cpp).
std::uint32_t write_pc_result(InterpreterState& s, const DecodedInsn& insn, std::uint32_t result, std::uint32_t flags,
                              bool test);
std::uint32_t execute_psr_transfer(InterpreterState& s, const DecodedInsn& insn);
std::uint32_t load_pc_from_block(InterpreterState& s, const DecodedInsn& insn, std::uint32_t value);
std::uint32_t* user_bank_slot(InterpreterState& s, std::uint32_t i);

}  // namespace armv4t::detail
