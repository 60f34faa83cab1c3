#pragma once
// Reference interpreter: runs one decoded ARMv4T instruction on its own
// register block against any armv4t::Bus, and reports what kind of control
// change happened together with the instruction's ARM7TDMI cycle count.
// No global state; nothing here knows the console.
#include <cstdint>

#include "armv4t/bus.h"
#include "armv4t/decoded_insn.h"
#include "armv4t/interpreter/interpreter_state.h"

namespace armv4t {

// Results of execute(). 3, 4 and 5 leave the register block untouched.
enum ExecuteStatus : std::uint32_t {
    kExecInLine = 0,           // R15 advanced by the instruction size
    kExecBranched = 1,         // R15 written (branch, BX, BL second half, write/load of r15)
    kExecExceptionReturn = 2,  // CPSR restored from the SPSR while r15 was written
    kExecSwi = 3,              // SWI: nothing executed
    kExecUndefined = 4,        // undefined record
    kExecNotImplemented = 5,   // kind without an implementation
};

// "Undefined", "NotImplemented", ... as callers report them.
const char* execute_status_name(std::uint32_t status);

// One instruction. With a cycles pointer its cycle count is stored there for
// every status; with null the fetch wait-state queries are skipped.
// armv4t/interpreter/execute_on.h has the same for a concrete bus type.
std::uint32_t execute(InterpreterState& state, Bus& bus, const DecodedInsn& insn, std::uint32_t* cycles);

namespace detail {

// Bit n: the condition holds for the flag nibble n (bit 0 N, 1 Z, 2 C, 3 V).
inline constexpr std::uint16_t make_condition_row(int cond) {
    std::uint16_t row = 0;
    for (int n = 0; n < 16; ++n) {
        const bool N = n & 1, Z = n & 2, C = n & 4, V = n & 8;
        bool ok = false;
        switch (cond) {
            case 0: ok = Z; break;
            case 1: ok = !Z; break;
            case 2: ok = C; break;
            case 3: ok = !C; break;
            case 4: ok = N; break;
            case 5: ok = !N; break;
            case 6: ok = V; break;
            case 7: ok = !V; break;
            case 8: ok = C && !Z; break;
            case 9: ok = !C || Z; break;
            case 10: ok = N == V; break;
            case 11: ok = N != V; break;
            case 12: ok = !Z && N == V; break;
            case 13: ok = Z || N != V; break;
            case 14: ok = true; break;
            default: ok = false; break;
        }
        if (ok) row = static_cast<std::uint16_t>(row | (1u << n));
    }
    return row;
}

inline constexpr std::uint16_t kConditionTable[16] = {
    make_condition_row(0),  make_condition_row(1),  make_condition_row(2),  make_condition_row(3),
    make_condition_row(4),  make_condition_row(5),  make_condition_row(6),  make_condition_row(7),
    make_condition_row(8),  make_condition_row(9),  make_condition_row(10), make_condition_row(11),
    make_condition_row(12), make_condition_row(13), make_condition_row(14), make_condition_row(15),
};

}  // namespace detail

// ARM condition test on the low byte of an unpacked psr.
inline bool condition_passed(std::uint8_t cond, std::uint8_t psr_low) {
    return (detail::kConditionTable[cond & 0xF] >> (psr_low & 0xF)) & 1u;
}

// r15 reads as the instruction's address + 8 (ARM) or + 4 (Thumb).
inline std::uint32_t read_operand_register(const std::uint32_t* registers, std::uint32_t number,
                                           const DecodedInsn& insn) {
    number &= 0xF;
    if (number == 15) return insn.address + (insn.thumb ? 4u : 8u);
    return registers[number];
}

// What a store of r15 writes: ARM address + 12; Thumb ((address + 4) & ~2) + 4.
inline std::uint32_t stored_pc_value(const DecodedInsn& insn) {
    return insn.thumb ? ((insn.address + 4u) & ~2u) + 4u : insn.address + 12u;
}

// Value of operand2 in bits 0-31, shifter carry in bit 32.
std::uint64_t evaluate_shifter_operand(const InterpreterState& state, const DecodedInsn& insn);

}  // namespace armv4t
