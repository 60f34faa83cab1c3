#pragma once
// Decoded instructions kept per address, for loops that run the same code
// again and again. A record is a pure function of the word, its address and
// the state it was fetched in, so a slot is reused only when all three match
// what was fetched this time: a store into code needs no invalidation, the
// next fetch simply finds a different word. Running a slot's handler on its
// record gives exactly what decode_execute_arm_on / decode_execute_thumb_on
// give for the same word.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "armv4t/decoder.h"
#include "armv4t/interpreter/execute_on.h"
#include "armv4t/interpreter/interpreter_alu.h"
#include "armv4t/interpreter/interpreter_memory.h"

namespace armv4t {

// A bus whose wait_states answers change only when the cache's owner says
// so (DecodedCache::refresh_costs): the cache then keeps the charge of each
// record that runs without a data access, taken from those answers, and
// its handler hands it on instead of asking again.
template <class BusT>
concept KeepsFetchCosts = requires {
    requires BusT::kKeepsFetchCosts;
};

namespace detail {

inline constexpr std::uint32_t kFirstTransfer = static_cast<std::uint32_t>(OpKind::LDR);
inline constexpr std::uint32_t kTransferKinds = static_cast<std::uint32_t>(OpKind::LDRSH) - kFirstTransfer + 1;

// The kept charge of a record: 1S for one that completes in line; B and BL
// hold the charge when taken in bits 0-15 and when their condition fails in
// bits 16-31; a single transfer holds its own fetch's wait states (1N, taken
// before any store could change them). Only the fixed-form data processing
// and single transfers, B, BL, BX and both Thumb BL halves take it; for
// every other record it is never read.
template <class BusT>
std::uint32_t kept_cost(BusT& bus, const DecodedInsn& insn) {
    const bool thumb = insn.thumb != 0;
    if (static_cast<std::uint32_t>(insn.op) - kFirstTransfer < kTransferKinds)
        return bus.wait_states(insn.address, thumb, false);
    const std::uint32_t in_line = 1u + bus.wait_states(insn.address, thumb, true);
    // BX and the second BL half: all but the refill at a target known only
    // when they run.
    if (insn.op == OpKind::BX || insn.op == OpKind::BL_LO) return op_base_cycles(insn.op) - 1u + in_line;
    if (insn.op != OpKind::B && insn.op != OpKind::BL) return in_line;
    // 2S + 1N: the base 3 and the refill at the target in the same state.
    const std::uint32_t taken = in_line + 2u + bus.wait_states(insn.branch_target, thumb, false) +
                                bus.wait_states(insn.branch_target, thumb, true);
    return (taken & 0xFFFFu) | (in_line << 16);
}

// Data processing on a record known at fill time to have Rd, Rn and Rm
// other than r15 and no register-specified shift: run_data_processing's
// common paths with the operand form, the state (Thumb) and the S bit fixed,
// so that nothing is tested twice.
// KeepsCarry: the shifter carry is the C flag, so that a logical operation
// sets N and Z alone.
template <std::uint32_t Opc, bool Thumb, bool Flags, bool KeepsCarry = false, class BusT>
[[gnu::always_inline]] inline std::uint32_t commit_cached_dp(InterpreterState& s, BusT& bus, const DecodedInsn& insn,
                                                             std::uint32_t* cycles, std::uint32_t a, std::uint32_t b,
                                                             std::uint32_t sc) {
    constexpr bool kTest = Opc >= 8 && Opc <= 11;
    constexpr bool kLogical = Opc <= 1 || Opc == 8 || Opc == 9 || Opc >= 12;
    const AluResult r = alu_operation<Opc>(s, a, b, sc);
    if constexpr (!kTest) s.r[insn.rd & 0xFu] = r.result;
    if constexpr (Flags && kLogical && KeepsCarry) {
        s.psr = static_cast<std::uint16_t>((s.psr & ~(kPsrN | kPsrZ)) | nz_bits(r.result));
    } else if constexpr (Flags) {
        set_flags(s, static_cast<std::uint16_t>(r.flags));
    }
    s.r[15] = insn.address + (Thumb ? 2u : 4u);
    // A bus that keeps fetch costs has handed the charge in already.
    if constexpr (!KeepsFetchCosts<BusT>) {
        if (cycles) *cycles = 1u + bus.wait_states(insn.address, Thumb, true);
    }
    return kExecInLine;
}

template <std::uint32_t Opc, bool Thumb, bool Flags, class BusT>
std::uint32_t cached_dp_immediate(InterpreterState& s, BusT& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    const ShifterOperand& o = insn.operand2;
    if (o.imm_carry == kImmCarryFromFlag)
        return commit_cached_dp<Opc, Thumb, Flags, true>(s, bus, insn, cycles, s.r[insn.rn & 0xFu], o.imm,
                                                         flag_bit(s.psr, kPsrC));
    return commit_cached_dp<Opc, Thumb, Flags>(s, bus, insn, cycles, s.r[insn.rn & 0xFu], o.imm, o.imm_carry & 1u);
}

template <std::uint32_t Opc, bool Thumb, bool Flags, class BusT>
std::uint32_t cached_dp_register(InterpreterState& s, BusT& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    return commit_cached_dp<Opc, Thumb, Flags, true>(s, bus, insn, cycles, s.r[insn.rn & 0xFu],
                                                     s.r[insn.operand2.reg.rm & 0xFu], flag_bit(s.psr, kPsrC));
}

template <std::uint32_t Opc, std::uint32_t Type, bool Thumb, bool Flags, class BusT>
std::uint32_t cached_dp_shifted(InterpreterState& s, BusT& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    const ShiftedRegister reg = insn.operand2.reg;
    std::uint32_t sc = flag_bit(s.psr, kPsrC);
    const std::uint32_t b = barrel_shift(s.r[reg.rm & 0xFu], Type, immediate_shift_amount(reg), sc);
    return commit_cached_dp<Opc, Thumb, Flags>(s, bus, insn, cycles, s.r[insn.rn & 0xFu], b, sc);
}

template <class BusT, bool Thumb, bool Flags, std::size_t... Opc>
constexpr std::array<Handler<BusT>, 16 * 7> make_cached_dp(std::index_sequence<Opc...>) {
    return {{&cached_dp_immediate<Opc, Thumb, Flags, BusT>..., &cached_dp_register<Opc, Thumb, Flags, BusT>...,
             &cached_dp_shifted<Opc, kShiftLsl, Thumb, Flags, BusT>...,
             &cached_dp_shifted<Opc, kShiftLsr, Thumb, Flags, BusT>...,
             &cached_dp_shifted<Opc, kShiftAsr, Thumb, Flags, BusT>...,
             &cached_dp_shifted<Opc, kShiftRor, Thumb, Flags, BusT>...,
             &cached_dp_shifted<Opc, kShiftRrx, Thumb, Flags, BusT>...}};
}

// [state * 2 + S bit][form * 16 + opcode]: state 0 ARM, 1 Thumb; form 0
// immediate, 1 plain register, 2 + shift type.
template <class BusT>
inline constexpr std::array<std::array<Handler<BusT>, 16 * 7>, 4> kCachedDp = {
    make_cached_dp<BusT, false, false>(std::make_index_sequence<16>{}),
    make_cached_dp<BusT, false, true>(std::make_index_sequence<16>{}),
    make_cached_dp<BusT, true, false>(std::make_index_sequence<16>{}),
    make_cached_dp<BusT, true, true>(std::make_index_sequence<16>{})};

// B and BL (Conditional: any condition but AL) and the first Thumb BL half
// on a bus that keeps fetch charges: run_b, run_bl, run_bl_hi and, for a
// failed condition, run_exceptional, with the charge the cache kept.
template <OpKind Op, bool Conditional, class BusT>
std::uint32_t cached_branch(InterpreterState& s, BusT&, const DecodedInsn& insn, std::uint32_t* cycles) {
    if constexpr (Conditional) {
        if (!condition_passed(insn.cond, static_cast<std::uint8_t>(s.psr))) {
            s.r[15] = insn.address + insn_step(insn);
            if (cycles) *cycles >>= 16;
            return kExecInLine;
        }
    }
    if constexpr (Op == OpKind::BL_HI) {
        s.r[14] = insn.branch_target;
        s.r[15] = insn.address + 2u;
        return kExecInLine;
    } else {
        if (cycles) *cycles &= 0xFFFFu;
        if constexpr (Op == OpKind::BL) s.r[14] = insn.address + 4u;
        s.r[15] = insn.branch_target;
        return kExecBranched;
    }
}

// BX and the second Thumb BL half (condition AL) on a bus that keeps fetch
// charges: run_bx and run_bl_lo, with the refill at the target added to the
// charge the cache kept.
template <OpKind Op, class BusT>
std::uint32_t cached_indirect(InterpreterState& s, BusT& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    if constexpr (Op == OpKind::BX) bx_transfer(s, insn);
    else bl_lo_transfer(s, insn);
    if (cycles) *cycles += bus.wait_states(s.r[15], s.thumb != 0, false) + bus.wait_states(s.r[15], s.thumb != 0, true);
    return kExecBranched;
}

// A single transfer known at fill time to be pre-indexed without write-back,
// with Rn and Rd other than r15 and an immediate or plain register offset:
// single_transfer_op and finish on their path for it, with the kind, the
// state and the offset form fixed.
template <OpKind Op, bool Thumb, bool RegisterOffset, class BusT>
std::uint32_t cached_transfer(InterpreterState& s, BusT& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    constexpr bool kLoad = kIsLoad<Op>;
    const MemoryOperand& mem = insn.mem;
    const std::uint32_t base = s.r[mem.rn & 0xFu];
    const std::uint32_t offset = RegisterOffset ? s.r[mem.reg.rm & 0xFu] : mem.imm;
    const std::uint32_t address = mem.up ? base + offset : base - offset;
    const std::uint32_t data = bus.access_cycles(address, kAccessSize<Op>, false);
    const std::int32_t prefetch = prefetch_correction(bus, address, data, insn);
    OpCosts costs;
    costs.counted = cycles != nullptr;
    if constexpr (KeepsFetchCosts<BusT>) {
        // The kept charge is the fetch's, from before the write.
        if (cycles) costs.fetch = *cycles;
    } else if constexpr (!kLoad) {
        costs.fetch_before_store(bus, insn);
    }
    if constexpr (kLoad) {
        s.r[insn.rd & 0xFu] = load_value<Op>(bus, address);
    } else {
        store_value<Op>(bus, address, s.r[insn.rd & 0xFu]);
    }
    s.r[15] = insn.address + (Thumb ? 2u : 4u);
    if (cycles) {
        const std::uint32_t fetch =
            kLoad && !KeepsFetchCosts<BusT> ? bus.wait_states(insn.address, Thumb, false) : costs.fetch;
        const std::uint32_t total = op_base_cycles(Op) + data + fetch;
        *cycles = static_cast<std::uint32_t>(static_cast<std::int32_t>(total) + prefetch);
    }
    return kExecInLine;
}

template <class BusT, bool Thumb, bool RegisterOffset, std::size_t... K>
constexpr std::array<Handler<BusT>, kTransferKinds> make_cached_transfers(std::index_sequence<K...>) {
    return {{&cached_transfer<static_cast<OpKind>(kFirstTransfer + K), Thumb, RegisterOffset, BusT>...}};
}

// [state * 2 + register offset][kind - LDR].
template <class BusT>
inline constexpr std::array<std::array<Handler<BusT>, kTransferKinds>, 4> kCachedTransfers = {
    make_cached_transfers<BusT, false, false>(std::make_index_sequence<kTransferKinds>{}),
    make_cached_transfers<BusT, false, true>(std::make_index_sequence<kTransferKinds>{}),
    make_cached_transfers<BusT, true, false>(std::make_index_sequence<kTransferKinds>{}),
    make_cached_transfers<BusT, true, true>(std::make_index_sequence<kTransferKinds>{})};

// The handler of a single transfer's record: the fixed-form one where it
// applies, else the kind's own.
template <class BusT>
Handler<BusT> cached_transfer_handler(const DecodedInsn& insn) {
    const auto k = static_cast<std::uint32_t>(insn.op);
    const MemoryOperand& m = insn.mem;
    if (m.rn == 15 || insn.rd == 15 || !m.pre_index || m.writeback) return kHandlers<BusT>[k];
    if (m.register_offset && (m.reg.shift_by_register || m.reg.shift_amount != 0 || m.reg.shift_type != kShiftLsl))
        return kHandlers<BusT>[k];
    return kCachedTransfers<BusT>[(insn.thumb != 0 ? 2u : 0u) + (m.register_offset != 0 ? 1u : 0u)][k - kFirstTransfer];
}

// The handler a cached record runs on: a fixed-form one for the common data
// processing, else the kind's own.
template <class BusT>
Handler<BusT> cached_handler(const DecodedInsn& insn) {
    const auto k = static_cast<std::uint32_t>(insn.op);
    if constexpr (KeepsFetchCosts<BusT>) {
        if (insn.op == OpKind::B) return &cached_branch<OpKind::B, false, BusT>;
        if (insn.op == OpKind::BL) return &cached_branch<OpKind::BL, false, BusT>;
        if (insn.op == OpKind::BL_HI) return &cached_branch<OpKind::BL_HI, false, BusT>;
        if (insn.op == OpKind::BX) return &cached_indirect<OpKind::BX, BusT>;
        if (insn.op == OpKind::BL_LO) return &cached_indirect<OpKind::BL_LO, BusT>;
    }
    if (k >= kFirstTransfer && k < kFirstTransfer + kTransferKinds) return cached_transfer_handler<BusT>(insn);
    if (k < static_cast<std::uint32_t>(OpKind::AND) || k > static_cast<std::uint32_t>(OpKind::MVN) || insn.rd == 15 ||
        insn.rn == 15)
        return kHandlers<BusT>[k];
    const ShifterOperand& o = insn.operand2;
    const std::uint32_t opc = k - 1u;
    const auto& forms = kCachedDp<BusT>[(insn.thumb != 0 ? 2u : 0u) + (insn.set_flags != 0 ? 1u : 0u)];
    if (!o.is_register) return forms[opc];
    if (o.reg.rm == 15 || o.reg.shift_by_register || o.reg.shift_type > kShiftRrx) return kHandlers<BusT>[k];
    if (o.reg.shift_amount == 0 && o.reg.shift_type == kShiftLsl) return forms[16 + opc];
    return forms[(2u + o.reg.shift_type) * 16u + opc];
}

}  // namespace detail

template <class BusT, std::size_t Slots = 1024>
class DecodedCache {
    static_assert((Slots & (Slots - 1)) == 0, "slots index by address bits");

public:
    struct alignas(128) Slot {  // a power of two: the index is a shift
        std::uint64_t tag = 0;  // word << 32 | pc | thumb
        detail::Handler<BusT> run = nullptr;
        DecodedInsn insn{};
        std::uint32_t cost = 0;  // see detail::kept_cost; kept only on a bus that keeps fetch costs

        std::uint32_t execute(InterpreterState& s, BusT& bus, std::uint32_t* cycles) const {
            if constexpr (KeepsFetchCosts<BusT>) {
                if (cycles) *cycles = cost;
            }
            return run(s, bus, insn, cycles);
        }
    };

    // Every slot starts as a real entry (Thumb word 0 at an address that
    // indexes it), so a lookup needs no validity test. On a bus that keeps
    // fetch costs, refresh_costs must run before the first lookup.
    DecodedCache() { clear(); }

    // The slot holding the word fetched at pc, decoded now if it is not.
    const Slot& find(std::uint32_t word, std::uint32_t pc, bool thumb) requires(!KeepsFetchCosts<BusT>) {
        const std::uint64_t tag = (std::uint64_t{word} << 32) | pc | (thumb ? 1u : 0u);
        Slot& slot = slots_[(pc >> 1) & (Slots - 1)];
        if (slot.tag != tag) [[unlikely]]
            fill(slot, word, pc, thumb, tag);
        return slot;
    }

    // The same on a bus that keeps fetch costs: a record decoded now keeps
    // the charge that bus answers.
    const Slot& find(std::uint32_t word, std::uint32_t pc, bool thumb, BusT& bus) requires KeepsFetchCosts<BusT> {
        const std::uint64_t tag = (std::uint64_t{word} << 32) | pc | (thumb ? 1u : 0u);
        Slot& slot = slots_[(pc >> 1) & (Slots - 1)];
        if (slot.tag != tag) [[unlikely]] {
            fill(slot, word, pc, thumb, tag);
            slot.cost = detail::kept_cost(bus, slot.insn);
        }
        return slot;
    }

    // Every kept charge taken again, for wait-state answers that changed.
    void refresh_costs(BusT& bus) requires KeepsFetchCosts<BusT> {
        for (Slot& slot : slots_) slot.cost = detail::kept_cost(bus, slot.insn);
    }

    // The handler a slot would run the record on (see handler_for).
    static detail::Handler<BusT> handler_of(const DecodedInsn& insn) { return handler_for(insn); }

    void clear() {
        for (std::size_t i = 0; i < Slots; ++i) {
            const auto pc = static_cast<std::uint32_t>(i * 2);
            fill(slots_[i], 0, pc, true, std::uint64_t{pc} | 1u);
        }
    }

private:
    [[gnu::noinline]] static void fill(Slot& slot, std::uint32_t word, std::uint32_t pc, bool thumb,
                                       std::uint64_t tag) {
        if (thumb) decode_thumb(&slot.insn, word & 0xFFFFu, pc);
        else decode_arm(&slot.insn, word, pc);
        slot.run = handler_for(slot.insn);
        slot.tag = tag;
    }

    // The kind's handler when the record always runs it (condition AL,
    // defined, implemented); any other record goes through execute_on, which
    // tests the condition at every step, except a conditional B or BL on a
    // bus that keeps fetch costs.
    static detail::Handler<BusT> handler_for(const DecodedInsn& insn) {
        const auto k = static_cast<std::uint32_t>(insn.op);
        if (insn.undefined || k >= kOpKindCount) return &execute_on<BusT>;
        if (insn.cond == kCondAlways) return detail::cached_handler<BusT>(insn);
        if constexpr (KeepsFetchCosts<BusT>) {
            if (insn.op == OpKind::B) return &detail::cached_branch<OpKind::B, true, BusT>;
            if (insn.op == OpKind::BL) return &detail::cached_branch<OpKind::BL, true, BusT>;
        }
        return &execute_on<BusT>;
    }

    std::array<Slot, Slots> slots_{};
};

}  // namespace armv4t
