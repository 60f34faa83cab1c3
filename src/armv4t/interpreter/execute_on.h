#pragma once
// execute() for a known bus type. A caller that owns a concrete bus (best
// declared `final`) gets the accesses and cost queries inlined into the
// handlers; results and cycle counts are those of execute(), which is this
// template instantiated for the abstract armv4t::Bus.
#include <cstdint>

#include "armv4t/interpreter/interpreter.h"
#include "armv4t/interpreter/interpreter_alu.h"
#include "armv4t/interpreter/interpreter_memory.h"

namespace armv4t {
namespace detail {

// One handler per kind, in OpKind order.
template <class BusT>
inline constexpr Handler<BusT> kHandlers[kOpKindCount] = {
    run_not_implemented<BusT>,  // UND without the undefined flag
    run_data_processing<0, BusT>,
    run_data_processing<1, BusT>,
    run_data_processing<2, BusT>,
    run_data_processing<3, BusT>,
    run_data_processing<4, BusT>,
    run_data_processing<5, BusT>,
    run_data_processing<6, BusT>,
    run_data_processing<7, BusT>,
    run_data_processing<8, BusT>,
    run_data_processing<9, BusT>,
    run_data_processing<10, BusT>,
    run_data_processing<11, BusT>,
    run_data_processing<12, BusT>,
    run_data_processing<13, BusT>,
    run_data_processing<14, BusT>,
    run_data_processing<15, BusT>,
    run_b<BusT>,
    run_bl<BusT>,
    run_bx<BusT>,
    run_not_implemented<BusT>,  // blx
    run_bl_hi<BusT>,
    run_bl_lo<BusT>,
    run_single_transfer<OpKind::LDR, BusT>,
    run_single_transfer<OpKind::STR, BusT>,
    run_single_transfer<OpKind::LDRB, BusT>,
    run_single_transfer<OpKind::STRB, BusT>,
    run_single_transfer<OpKind::LDRH, BusT>,
    run_single_transfer<OpKind::STRH, BusT>,
    run_single_transfer<OpKind::LDRSB, BusT>,
    run_single_transfer<OpKind::LDRSH, BusT>,
    run_block_transfer<BusT>,
    run_block_transfer<BusT>,
    run_swap<BusT>,
    run_swap<BusT>,
    run_multiply<BusT>,
    run_multiply<BusT>,
    run_multiply<BusT>,
    run_multiply<BusT>,
    run_multiply<BusT>,
    run_multiply<BusT>,
    run_swi<BusT>,
    run_psr_transfer<BusT>,
    run_psr_transfer<BusT>,
};

// Records that run nothing: a failed condition, an undefined or an
// unimplemented record. Out of line so that the dispatch stays bare.
template <class BusT>
[[gnu::noinline]] std::uint32_t run_exceptional(InterpreterState& s, BusT& bus, const DecodedInsn& insn,
                                                std::uint32_t* cycles) {
    if (!condition_passed(insn.cond, static_cast<std::uint8_t>(s.psr))) {
        if (cycles) *cycles = 1u + bus.wait_states(insn.address, insn.thumb != 0, true);
        s.r[15] = insn.address + insn_step(insn);
        return kExecInLine;
    }
    if (insn.undefined) {
        if (cycles) *cycles = 1;
        return kExecUndefined;
    }
    return run_not_implemented(s, bus, insn, cycles);
}

}  // namespace detail

template <class BusT>
inline std::uint32_t execute_on(InterpreterState& s, BusT& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    const auto k = static_cast<std::uint32_t>(insn.op);
    if ((insn.cond == kCondAlways || condition_passed(insn.cond, static_cast<std::uint8_t>(s.psr))) &&
        !insn.undefined && k < kOpKindCount) [[likely]] {
        return detail::kHandlers<BusT>[k](s, bus, insn, cycles);
    }
    return detail::run_exceptional(s, bus, insn, cycles);
}

}  // namespace armv4t
