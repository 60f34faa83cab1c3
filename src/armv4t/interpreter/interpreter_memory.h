/*
 * Executes the instructions that touch memory: it forms the bus address, moves the data through
 * `bus`, updates the registers and records what the accesses cost. The work is split in two
 * layers. An inner `_op` function changes the state, fills an `OpCosts` and returns an execution
 * status; a thin `run_` wrapper creates that `OpCosts` and passes status and costs on to `finish`.
 * Access costs go through the same `OpCosts` whatever the kind of transfer, and every store path
 * calls `fetch_before_store` ahead of its first bus write. The order of register updates matters
 * throughout, because base, destination and r15 may be the same register.
 */
#pragma once
// Loads, stores, block transfers and swaps. Single transfers are one
// instance per kind, so the access size and direction are fixed at compile
// time.
#include <cstdint>

#include "armv4t/detail/interpreter_detail.h"
#include "armv4t/interpreter/interpreter.h"

namespace armv4t::detail {

// Narrowing to a signed byte and widening again copies bit 7 upwards: 0x80 becomes 0xFFFFFF80,
// 0x7F stays 0x7F.
inline std::uint32_t sign_extend8(std::uint32_t v) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(v & 0xFFu)));
}

inline std::uint32_t sign_extend16(std::uint32_t v) {
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(v & 0xFFFFu)));
}

// Offset of a single transfer: immediate, or a register shifted by an
// immediate amount (the register read straight from the register file).
inline std::uint32_t transfer_offset(const InterpreterState& s, const MemoryOperand& mem) {
    if (!mem.register_offset) return mem.imm;
    // A local copy of C: the shifter may need it as input, but a transfer's offset must not alter
    // the flags in psr.
    std::uint32_t carry = flag_bit(s.psr, kPsrC);
    return barrel_shift(s.r[mem.reg.rm & 0xFu], mem.reg.shift_type, immediate_shift_amount(mem.reg), carry);
}

// The final 2 is the fallback that LDRH, STRH and LDRSH rely on, so a new kind of another width
// needs its own case.
template <OpKind Op>
inline constexpr std::uint8_t kAccessSize = (Op == OpKind::LDR || Op == OpKind::STR)                            ? 4
                                            : (Op == OpKind::LDRB || Op == OpKind::STRB || Op == OpKind::LDRSB) ? 1
                                                                                                                : 2;

// The address a single transfer of `Size` bytes hands to the bus: aligned
// to the size, except in the byte-wide window of armv4t/bus.h, whose memory
// sees the exact address at every width.
template <std::uint32_t Size>
inline std::uint32_t transfer_bus_address(std::uint32_t address) {
    if (in_byte_wide_window(address)) return address;
    // The mask works only for a power-of-two Size; with Size 4, 0x03000006 becomes 0x03000004.
    return address & ~(Size - 1u);
}

template <OpKind Op>
inline constexpr bool kIsLoad =
    Op == OpKind::LDR || Op == OpKind::LDRB || Op == OpKind::LDRH || Op == OpKind::LDRSB || Op == OpKind::LDRSH;

// The value a single load of kind Op reads at `address`: rotated (LDR,
// LDRH at an odd address), zero- or sign-extended.
template <OpKind Op, class BusT>
[[gnu::always_inline]] inline std::uint32_t load_value(BusT& bus, std::uint32_t address) {
    // The rotation uses the original low bits, so the addressed byte lands in bits 0-7: at an
    // address ending in 2, the word 0x11223344 is returned as 0x33441122.
    if constexpr (Op == OpKind::LDR) return ror32(bus.read32(transfer_bus_address<4>(address)), 8u * (address & 3u));
    if constexpr (Op == OpKind::LDRB) return bus.read8(address) & 0xFFu;
    if constexpr (Op == OpKind::LDRSB) return sign_extend8(bus.read8(address));
    if constexpr (Op == OpKind::LDRH) {
        if (address & 1u) {
            const std::uint32_t h = bus.read16(transfer_bus_address<2>(address)) & 0xFFFFu;
            // The zero-extended halfword rotated right by 8 as a 32-bit value: 0xAABB gives
            // 0xBB0000AA.
            return (h >> 8) | (h << 24);
        }
        return bus.read16(address) & 0xFFFFu;
    }
    // LDRSH: an odd address loads the byte sign-extended.
    if constexpr (Op == OpKind::LDRSH)
        return (address & 1u) ? sign_extend8(bus.read8(address)) : sign_extend16(bus.read16(address));
    // Reached only when Op is not one of the load kinds.
    return 0;
}

// Unlike a load, a misaligned store does not rotate: the low address bits are dropped for words
// and halfwords and the value goes out as it is.
template <OpKind Op, class BusT>
[[gnu::always_inline]] inline void store_value(BusT& bus, std::uint32_t address, std::uint32_t value) {
    if constexpr (Op == OpKind::STR) bus.write32(transfer_bus_address<4>(address), value);
    if constexpr (Op == OpKind::STRB) bus.write8(address, value & 0xFFu);
    if constexpr (Op == OpKind::STRH) bus.write16(transfer_bus_address<2>(address), value & 0xFFFFu);
}

// Performs one load or store and returns how it ended: kExecBranched if r15 was written, by the
// loaded value or by base write-back, otherwise kExecInLine.
template <OpKind Op, class BusT>
[[gnu::always_inline]] inline std::uint32_t single_transfer_op(InterpreterState& s, BusT& bus, const DecodedInsn& insn,
                                                               OpCosts& costs) {
    constexpr bool kLoad = kIsLoad<Op>;
    const MemoryOperand& mem = insn.mem;
    // r15 as a base reads ahead of the instruction, and Thumb also rounds it down to a word: at
    // 0x08000102 the base is 0x08000104.
    const std::uint32_t base =
        mem.rn == 15 ? (insn.thumb ? (insn.address + 4u) & ~3u : insn.address + 8u) : s.r[mem.rn & 0xFu];
    const std::uint32_t offset = transfer_offset(s, mem);
    const std::uint32_t moved = mem.up ? base + offset : base - offset;
    // `pre_index` only selects the address used; whether the base changes depends on `writeback`
    // alone, and then it receives `moved` in both forms.
    const std::uint32_t address = mem.pre_index ? moved : base;

    costs.data = bus.access_cycles(address, kAccessSize<Op>, false);
    costs.prefetch = prefetch_correction(bus, address, costs.data, insn);

    if constexpr (!kLoad) {
        costs.fetch_before_store(bus, insn);
        store_value<Op>(bus, address, insn.rd == 15 ? stored_pc_value(insn) : s.r[insn.rd & 0xFu]);
        // Write-back follows the store, so a store whose rd is also the base writes the old base
        // value to memory.
        if (mem.writeback) {
            if (mem.rn == 15) {
                s.r[15] = aligned_pc(moved, s);
                return kExecBranched;
            }
            s.r[mem.rn & 0xFu] = moved;
        }
        return kExecInLine;
    } else {
        const std::uint32_t value = load_value<Op>(bus, address);
        std::uint32_t status = kExecInLine;
        // When base and destination are the same register the loaded value wins, so the write-back
        // is skipped.
        if (mem.writeback && mem.rn != insn.rd) {
            if (mem.rn == 15) {
                s.r[15] = aligned_pc(moved, s);
                // No return yet: rd still has to receive the loaded value after the base
                // write-back has redirected r15.
                status = kExecBranched;
            } else {
                s.r[mem.rn & 0xFu] = moved;
            }
        }
        if (insn.rd == 15) {
            s.r[15] = aligned_pc(value, s);
            return kExecBranched;
        }
        s.r[insn.rd & 0xFu] = value;
        return status;
    }
}

template <OpKind Op, class BusT>
[[gnu::always_inline]] inline std::uint32_t run_single_transfer(InterpreterState& s, BusT& bus, const DecodedInsn& insn,
                                                                std::uint32_t* cycles) {
    OpCosts costs;
    // Set before the operation runs, since the operation already calls into `costs`.
    costs.counted = cycles != nullptr;
    return finish(s, bus, insn, cycles, single_transfer_op<Op>(s, bus, insn, costs), costs, Op);
}

// Transfers the listed registers in ascending order to ascending addresses, whichever direction
// the base moves; a descending form first works out its lowest address.
template <class BusT>
std::uint32_t block_transfer_op(InterpreterState& s, BusT& bus, const DecodedInsn& insn, OpCosts& costs) {
    const BlockTransfer& blk = insn.block;
    const std::uint32_t base = s.r[blk.rn & 0xF];
    const std::uint32_t list = blk.register_list;

    if (list == 0) {
        // An empty list transfers one word (as r15) and moves the base by 64.
        std::uint32_t final_address, address;
        // The address is the one a full sixteen-register list would start at. With base 0x1000,
        // descending gives 0xFC0 pre-indexed and 0xFC4 post-indexed, and the base ends at 0xFC0 in
        // both.
        if (blk.up) {
            final_address = base + 0x40u;
            address = blk.pre_index ? base + 4u : base;
        } else {
            final_address = base - 0x40u;
            address = blk.pre_index ? final_address : base - 0x3Cu;
        }
        address = transfer_bus_address<4>(address);
        costs.data = bus.access_cycles(address, 4, false);
        costs.prefetch = prefetch_correction(bus, address, blk.load ? 0u : costs.data, insn);
        if (blk.load) {
            const std::uint32_t value = bus.read32(address);
            // Must precede the PC load, which can switch register banks.
            if (blk.writeback) s.r[blk.rn & 0xFu] = final_address;
            return load_pc_from_block(s, insn, value);
        }
        costs.fetch_before_store(bus, insn);
        bus.write32(address, stored_pc_value(insn));
        if (blk.writeback) s.r[blk.rn & 0xFu] = final_address;
        return kExecInLine;
    }

    const std::uint32_t n = static_cast<std::uint32_t>(__builtin_popcount(list));
    std::uint32_t start, final_address;
    // For three registers and base 0x1000, descending post-indexed uses 0xFF8, 0xFFC and 0x1000
    // and leaves 0xFF4; descending pre-indexed uses 0xFF4 to 0xFFC.
    if (blk.up) {
        start = blk.pre_index ? base + 4u : base;
        final_address = base + 4u * n;
    } else {
        final_address = base - 4u * n;
        start = blk.pre_index ? final_address : final_address + 4u;
    }
    // Only the bus address is aligned; `final_address` keeps the low bits of the base.
    std::uint32_t address = transfer_bus_address<4>(start);
    std::uint32_t cost = 0;
    bool sequential = false;  // the first access is non-sequential
    std::uint32_t status = kExecInLine;
    const bool base_in_list = (list >> (blk.rn & 0xFu)) & 1u;

    if (blk.load) {
        // With r15 in the list the S bit asks for an exception return instead, so the other
        // registers load into the current mode's bank.
        const bool user = blk.user_bank && !(list & 0x8000u);
        std::uint32_t pc_value = 0;
        for (std::uint32_t i = 0; i < 16; ++i) {
            if (!((list >> i) & 1u)) continue;
            cost += bus.access_cycles(address, 4, block_access_sequential(sequential, address));
            sequential = true;
            const std::uint32_t value = bus.read32(address);
            address += 4u;
            if (i == 15) {
                // Held back until the base is written, as loading r15 may change the mode.
                pc_value = value;
            } else if (user) {
                *user_bank_slot(s, i) = value;
            } else {
                s.r[i] = value;
            }
        }
        costs.data = cost;
        // The buffer's gain never shortens the LDM's own data time.
        costs.prefetch = prefetch_correction(bus, start, 0u, insn);
        // The base is written back in the mode the instruction ran in: an
        // exception return (LDM {.., pc}^) must not leave the stack address
        // of the handler's mode in the interrupted mode's register.
        if (blk.writeback && !base_in_list) s.r[blk.rn & 0xFu] = final_address;
        if (list & 0x8000u) status = load_pc_from_block(s, insn, pc_value);
        return status;
    }

    // `__builtin_ctz` is undefined for zero, which the empty-list branch above has already
    // excluded.
    const std::uint32_t lowest = static_cast<std::uint32_t>(__builtin_ctz(list));
    costs.fetch_before_store(bus, insn);
    for (std::uint32_t i = 0; i < 16; ++i) {
        if (!((list >> i) & 1u)) continue;
        cost += bus.access_cycles(address, 4, block_access_sequential(sequential, address));
        sequential = true;
        std::uint32_t value;
        if (i == 15) {
            value = stored_pc_value(insn);
        } else if (i == (blk.rn & 0xFu) && blk.writeback && i != lowest) {
            // A base that is not the first register stored goes out already updated. With base r1
            // = 0x1000, descending pre-indexed {r0, r1} stores 0xFF8 for r1, while {r1, r2} stores
            // the old 0x1000.
            value = final_address;
        } else {
            value = blk.user_bank ? *user_bank_slot(s, i) : s.r[i];
        }
        bus.write32(address, value);
        address += 4u;
    }
    costs.data = cost;
    costs.prefetch = prefetch_correction(bus, start, cost, insn);
    // Kept until after the loop, which may still read the old base from the register file.
    if (blk.writeback) s.r[blk.rn & 0xFu] = final_address;
    return kExecInLine;
}

template <class BusT>
std::uint32_t run_block_transfer(InterpreterState& s, BusT& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    OpCosts costs;
    costs.counted = cycles != nullptr;
    return finish(s, bus, insn, cycles, block_transfer_op(s, bus, insn, costs), costs);
}

// Reads memory, then writes the source register to the same place. Address and source are copied
// first, so rd may equal rn or rm without disturbing the store.
template <class BusT>
std::uint32_t swap_op(InterpreterState& s, BusT& bus, const DecodedInsn& insn, OpCosts& costs) {
    const std::uint32_t address = s.r[insn.rn & 0xFu];
    const std::uint32_t source = s.r[insn.rm & 0xFu];
    const bool word = insn.op == OpKind::SWP;
    const std::uint32_t at = word ? transfer_bus_address<4>(address) : address;
    const std::uint32_t m = bus.access_cycles(at, word ? 4 : 1, false);
    // One read and one write, each charged as a non-sequential access.
    costs.data = 2u * m;
    if (address < 0x08000000u) {
        // One correction per access, each based on the cost of a single access rather than the
        // doubled total.
        costs.prefetch = prefetch_correction(bus, address, m, insn) + prefetch_correction(bus, address, m, insn);
    }
    costs.fetch_before_store(bus, insn);
    if (word) {
        const std::uint32_t old = bus.read32(at);
        bus.write32(at, source);
        // The old word is rotated as for LDR, while `source` was stored unrotated: at an address
        // ending in 1, 0x11223344 arrives as 0x44112233.
        s.r[insn.rd & 0xFu] = ror32(old, 8u * (address & 3u));
    } else {
        const std::uint32_t old = bus.read8(at) & 0xFFu;
        bus.write8(at, source & 0xFFu);
        s.r[insn.rd & 0xFu] = old;
    }
    return kExecInLine;
}

template <class BusT>
std::uint32_t run_swap(InterpreterState& s, BusT& bus, const DecodedInsn& insn, std::uint32_t* cycles) {
    OpCosts costs;
    costs.counted = cycles != nullptr;
    return finish(s, bus, insn, cycles, swap_op(s, bus, insn, costs), costs);
}

}  // namespace armv4t::detail
