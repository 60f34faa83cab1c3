#pragma once
// Decode and execute in one step, for a known bus type. The record written
// to *out is the one decode_arm / decode_thumb write, and the status and
// cycles are those of execute_on on that record; what differs is the cost.
// On the common paths the decoder's route and the kind's handler are inlined
// together, so the fields reach the handler in registers and the checks that
// the route already settled fold away. Rare spaces decode out of line and
// execute through execute_on.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "armv4t/decoder.h"
#include "armv4t/decoder_arm_routes.h"
#include "armv4t/decoder_thumb_routes.h"
#include "armv4t/interpreter/execute_on.h"

namespace armv4t {
namespace detail {

// The handler of a kind known at compile time, on a record whose condition
// has passed and that is not undefined.
template <OpKind Op, class BusT>
[[gnu::always_inline]] inline std::uint32_t run_kind(InterpreterState& s, BusT& bus, const DecodedInsn& insn,
                                                     std::uint32_t* cycles) {
    constexpr auto k = static_cast<std::uint32_t>(Op);
    if constexpr (k >= static_cast<std::uint32_t>(OpKind::AND) && k <= static_cast<std::uint32_t>(OpKind::MVN)) {
        return run_data_processing<k - 1, BusT>(s, bus, insn, cycles);
    } else if constexpr (Op == OpKind::B) {
        return run_b(s, bus, insn, cycles);
    } else if constexpr (Op == OpKind::BL) {
        return run_bl(s, bus, insn, cycles);
    } else if constexpr (k >= static_cast<std::uint32_t>(OpKind::LDR) &&
                         k <= static_cast<std::uint32_t>(OpKind::LDRSH)) {
        return run_single_transfer<Op, BusT>(s, bus, insn, cycles);
    } else {
        return kHandlers<BusT>[k](s, bus, insn, cycles);
    }
}

[[gnu::always_inline]] inline bool arm_condition_holds(const InterpreterState& s, std::uint32_t cond) {
    return cond == kCondAlways || condition_passed(static_cast<std::uint8_t>(cond), static_cast<std::uint8_t>(s.psr));
}

// Writes the record through `fill`, then runs the kind's handler on it.
template <OpKind Op, class BusT, class Fill>
[[gnu::always_inline]] inline std::uint32_t fill_and_run(InterpreterState& s, BusT& bus, DecodedInsn* out,
                                                         std::uint32_t cond, std::uint32_t* cycles, Fill fill) {
    fill(out);
    if (!arm_condition_holds(s, cond)) [[unlikely]]
        return run_exceptional(s, bus, *out, cycles);
    return run_kind<Op, BusT>(s, bus, *out, cycles);
}

// Six arguments, so that all of them travel in registers.
template <class BusT>
using WordStep = std::uint32_t (*)(InterpreterState&, BusT&, DecodedInsn*, std::uint32_t, std::uint32_t,
                                   std::uint32_t*);

// ARM data processing with the operands taken from the word; `insn` is the
// decoded record. Forms that read or write r15 go to the record's handler.
template <std::uint32_t Opc, bool Immediate, class BusT>
[[gnu::always_inline]] inline std::uint32_t arm_data_processing_word(InterpreterState& s, BusT& bus,
                                                                     const DecodedInsn& insn, std::uint32_t word,
                                                                     std::uint32_t* cycles) {
    const std::uint32_t rd = (word >> 12) & 0xFu, rn = (word >> 16) & 0xFu;
    if (rd == 15 || rn == 15) [[unlikely]]
        return run_data_processing_any<Opc>(s, bus, insn, cycles);
    std::uint32_t sc = flag_bit(s.psr, kPsrC);
    std::uint32_t b;
    if constexpr (Immediate) {
        const std::uint32_t rotate = (word >> 7) & 0x1Eu;
        b = ror32(word & 0xFFu, rotate);
        if (rotate) sc = b >> 31;
    } else {
        const std::uint32_t rm = word & 0xFu;
        if (rm == 15) [[unlikely]]
            return run_data_processing_any<Opc>(s, bus, insn, cycles);
        const std::uint32_t type = (word >> 5) & 3u;
        if (word & 0x10u) {
            const std::uint32_t rs = (word >> 8) & 0xFu;
            if (rs == 15) [[unlikely]]
                return run_data_processing_any<Opc>(s, bus, insn, cycles);
            b = barrel_shift(s.r[rm], type, s.r[rs] & 0xFFu, sc);
            return commit_data_processing<Opc>(s, bus, insn, cycles, rd, s.r[rn], b, sc, (word >> 20) & 1u, 1);
        }
        b = s.r[rm];
        const std::uint32_t amount = (word >> 7) & 0x1Fu;
        if (amount != 0) {
            b = barrel_shift(b, type, amount, sc);
        } else if (type != kShiftLsl) {  // LSR/ASR #0 shift by 32, ROR #0 is RRX
            b = barrel_shift(b, type == kShiftRor ? kShiftRrx : type, 32, sc);
        }
    }
    return commit_data_processing<Opc>(s, bus, insn, cycles, rd, s.r[rn], b, sc, (word >> 20) & 1u, 0);
}

// Bits 27-25 clear with bits 7 and 4 set: halfword transfers inline, the
// multiplies and swaps through the record's handlers.
template <class BusT>
[[gnu::noinline]] std::uint32_t arm_extension_step(InterpreterState& s, BusT& bus, DecodedInsn* __restrict out,
                                                   std::uint32_t word, std::uint32_t pc, std::uint32_t* cycles) {
    const arm::ArmEntry& e = arm::kArmEntries[(word >> 20) & 0xFFu];
    const std::uint32_t op = (word & 0x60u) ? arm::halfword_kind(word) : 0u;
    if (op == 0) return execute_on(s, bus, *arm::decode_extension_space(out, word, pc, e), cycles);
    const auto fill = [&](DecodedInsn* d) { arm::fast_halfword(d, word, pc, e, op); };
    switch (static_cast<OpKind>(op)) {
        case OpKind::STRH: return fill_and_run<OpKind::STRH, BusT>(s, bus, out, word >> 28, cycles, fill);
        case OpKind::LDRH: return fill_and_run<OpKind::LDRH, BusT>(s, bus, out, word >> 28, cycles, fill);
        case OpKind::LDRSB: return fill_and_run<OpKind::LDRSB, BusT>(s, bus, out, word >> 28, cycles, fill);
        default: return fill_and_run<OpKind::LDRSH, BusT>(s, bus, out, word >> 28, cycles, fill);
    }
}

// One instance per table index, so that the entry's fields are constants.
template <class BusT, std::size_t Index>
std::uint32_t arm_word_step(InterpreterState& s, BusT& bus, DecodedInsn* __restrict out, std::uint32_t word,
                            std::uint32_t pc, std::uint32_t* cycles) {
    using arm::ArmRoute;
    static constexpr arm::ArmEntry e = arm::kArmEntries[Index];
    constexpr ArmRoute kRoute = e.route;
    constexpr auto kOp = static_cast<OpKind>(e.op);
    constexpr std::uint32_t kOpcode = e.op - 1u;  // data processing: the ARM opcode
    const std::uint32_t cond = word >> 28;
    if constexpr (kRoute == ArmRoute::dp_register) {
        if ((word & 0x90u) == 0x90u) [[unlikely]]
            return arm_extension_step(s, bus, out, word, pc, cycles);
        arm::fast_dp_register(out, word, pc, e);
        if (!arm_condition_holds(s, cond)) [[unlikely]]
            return run_exceptional(s, bus, *out, cycles);
        return arm_data_processing_word<kOpcode, false>(s, bus, *out, word, cycles);
    } else if constexpr (kRoute == ArmRoute::dp_immediate) {
        arm::fast_dp_immediate(out, word, pc, e);
        if (!arm_condition_holds(s, cond)) [[unlikely]]
            return run_exceptional(s, bus, *out, cycles);
        return arm_data_processing_word<kOpcode, true>(s, bus, *out, word, cycles);
    } else if constexpr (kRoute == ArmRoute::psr_register) {
        if ((word & 0x90u) == 0x90u) return arm_extension_step(s, bus, out, word, pc, cycles);
        return execute_on(s, bus, *arm::decode_psr_space(out, word, pc), cycles);
    } else if constexpr (kRoute == ArmRoute::single_immediate || kRoute == ArmRoute::single_register) {
        if (kRoute == ArmRoute::single_register && (word & 0x10u)) [[unlikely]] {
            return execute_on(s, bus, *arm::route_undefined(out, word, pc, e), cycles);
        }
        return fill_and_run<kOp, BusT>(s, bus, out, cond, cycles,
                                       [&](DecodedInsn* d) { arm::fast_single(d, word, pc, e); });
    } else if constexpr (kRoute == ArmRoute::branch) {
        return fill_and_run<kOp, BusT>(s, bus, out, cond, cycles,
                                       [&](DecodedInsn* d) { arm::fast_branch(d, word, pc, e); });
    } else {
        return execute_on(s, bus, *e.fn(out, word, pc, e), cycles);
    }
}

// Format 4: the kind comes from bits 6-9, one inlined handler per kind.
template <class BusT>
[[gnu::always_inline]] inline std::uint32_t thumb_alu_step(InterpreterState& s, BusT& bus, DecodedInsn* out,
                                                           std::uint32_t h, std::uint32_t pc,
                                                           const thumb::ThumbEntry& e, std::uint32_t* cycles) {
    const auto fill = [&](DecodedInsn* d) { thumb::route_alu(d, h, pc, e); };
#define QUENLO_ALU_CASE(n) \
    case n: return fill_and_run<thumb::kThumbAluOps[n].op, BusT>(s, bus, out, kCondAlways, cycles, fill)
    switch ((h >> 6) & 0xFu) {
        QUENLO_ALU_CASE(0);
        QUENLO_ALU_CASE(1);
        QUENLO_ALU_CASE(2);
        QUENLO_ALU_CASE(3);
        QUENLO_ALU_CASE(4);
        QUENLO_ALU_CASE(5);
        QUENLO_ALU_CASE(6);
        QUENLO_ALU_CASE(7);
        QUENLO_ALU_CASE(8);
        QUENLO_ALU_CASE(9);
        QUENLO_ALU_CASE(10);
        QUENLO_ALU_CASE(11);
        QUENLO_ALU_CASE(12);
        QUENLO_ALU_CASE(13);
        QUENLO_ALU_CASE(14);
        default: QUENLO_ALU_CASE(15);
    }
#undef QUENLO_ALU_CASE
}

// One instance per table index, so that the entry's fields are constants.
template <class BusT, std::size_t Index>
std::uint32_t thumb_word_step(InterpreterState& s, BusT& bus, DecodedInsn* __restrict out, std::uint32_t h,
                              std::uint32_t pc, std::uint32_t* cycles) {
    using thumb::ThumbClass;
    static constexpr thumb::ThumbEntry e = thumb::kThumbEntries[Index];
    constexpr ThumbClass kClass = e.cls;
    constexpr auto kOp = static_cast<OpKind>(e.op);
#define QUENLO_THUMB_FAST(cls, route)                                                       \
    if constexpr (kClass == ThumbClass::cls) {                                              \
        return fill_and_run<kOp, BusT>(s, bus, out, kCondAlways, cycles,                    \
                                       [&](DecodedInsn* d) { thumb::route(d, h, pc, e); }); \
    }
    QUENLO_THUMB_FAST(shift_immediate, route_shift_immediate)
    QUENLO_THUMB_FAST(add_subtract, route_add_subtract)
    QUENLO_THUMB_FAST(immediate_alu, route_immediate_alu)
    QUENLO_THUMB_FAST(pc_relative_load, route_word_relative)
    QUENLO_THUMB_FAST(sp_relative, route_word_relative)
    QUENLO_THUMB_FAST(transfer_register, route_register_offset)
    QUENLO_THUMB_FAST(transfer_signed, route_register_offset)
    QUENLO_THUMB_FAST(transfer_immediate, route_transfer_immediate)
    QUENLO_THUMB_FAST(halfword_immediate, route_halfword_immediate)
    QUENLO_THUMB_FAST(load_address, route_load_address)
    QUENLO_THUMB_FAST(branch, route_branch)
#undef QUENLO_THUMB_FAST
    if constexpr (kClass == ThumbClass::conditional_branch) {
        return fill_and_run<OpKind::B, BusT>(s, bus, out, e.cond, cycles,
                                             [&](DecodedInsn* d) { thumb::route_conditional_branch(d, h, pc, e); });
    } else if constexpr (kClass == ThumbClass::alu) {
        return thumb_alu_step(s, bus, out, h, pc, e, cycles);
    } else {
        return execute_on(s, bus, *e.fn(out, h, pc, e), cycles);
    }
}

// The step of every index of the ARM or the Thumb table.
template <class BusT, bool Thumb, std::size_t... I>
constexpr std::array<WordStep<BusT>, 256> make_word_steps(std::index_sequence<I...>) {
    if constexpr (Thumb) {
        return {{&thumb_word_step<BusT, I>...}};
    } else {
        return {{&arm_word_step<BusT, I>...}};
    }
}

template <class BusT, bool Thumb>
inline constexpr std::array<WordStep<BusT>, 256> kWordSteps =
    make_word_steps<BusT, Thumb>(std::make_index_sequence<256>{});

}  // namespace detail

// decode_arm(out, word, pc), then execute_on(s, bus, *out, cycles).
template <class BusT>
inline std::uint32_t decode_execute_arm_on(InterpreterState& s, BusT& bus, DecodedInsn* out, std::uint32_t word,
                                           std::uint32_t pc, std::uint32_t* cycles) {
    const std::uint32_t top = (word >> 20) & 0xFFu;
    return detail::kWordSteps<BusT, false>[top](s, bus, out, word, pc, cycles);
}

// decode_thumb(out, halfword, pc), then execute_on(s, bus, *out, cycles).
template <class BusT>
inline std::uint32_t decode_execute_thumb_on(InterpreterState& s, BusT& bus, DecodedInsn* out, std::uint32_t halfword,
                                             std::uint32_t pc, std::uint32_t* cycles) {
    const std::uint32_t h = halfword & 0xFFFFu;
    return detail::kWordSteps<BusT, true>[h >> 8](s, bus, out, h, pc, cycles);
}

}  // namespace armv4t
