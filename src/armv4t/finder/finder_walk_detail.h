/*
 * Defines the record that one discovery walk carries, so that the FunctionFinder methods taking a
 * Walk by reference work on the same state. Walk holds the function being built, its blocks with a
 * position among them, and the facts about registers in the current block. Those facts are mostly
 * parallel arrays indexed by register number, so one register can carry several kinds at once.
 * Each kind has its own flag, and default construction leaves them all at zero, meaning nothing is
 * known.
 */
#pragma once
// The state of one discovery walk, shared by discovery and the jump-table
// analysis that adds blocks to it.

#include "armv4t/finder/function_finder.h"

namespace selfheal {

struct RegisterAlias {
    std::uint8_t valid = 0;
    std::uint8_t base = 0;
    std::int32_t offset = 0;
};
struct RegisterBound {
    std::uint8_t valid = 0;
    std::uint32_t bound = 0;
    std::uint64_t generation = 0;
};
struct ByteFact {
    std::uint8_t is_byte = 0;
    std::uint8_t is_signed = 0;
};
struct ScaledByteIndex {
    std::uint8_t valid = 0;
    std::uint32_t origin = 0;
    std::uint32_t scale = 0;
    std::uint8_t is_signed = 0;
};
struct ByteIndexedAddress {
    std::uint8_t valid = 0;
    std::uint32_t address = 0;
    std::uint32_t scale = 0;
    std::uint8_t is_signed = 0;
};
struct ShiftedIndex {
    std::uint8_t valid = 0;
    std::uint8_t shift = 0;
    // Kept apart from the bound because 0 is also a possible bound.
    std::uint8_t has_bound = 0;
    std::uint32_t bound = 0;
    std::uint8_t index = 0;
    std::uint64_t generation = 0;
    std::uint8_t index_alive = 0;
};
struct IndexedTableAddress {
    std::uint8_t valid = 0;
    std::uint32_t base = 0;
    std::uint32_t scale = 0;
    std::uint8_t has_bound = 0;
    std::uint32_t bound = 0;
};
struct StoreSlot {
    std::uint8_t valid = 0;
    std::uint8_t base = 0;
    std::int32_t offset = 0;
    std::uint32_t value = 0;
};
struct PendingRelativeTable {
    std::uint8_t active = 0;
    std::uint8_t stage = 0;
    std::uint8_t reg = 0;
    std::uint32_t table = 0;
    std::uint32_t entry_size = 0;
    std::uint32_t count = 0;
    std::uint32_t next = 0;
};
struct PendingTableLoad {
    std::uint8_t active = 0;
    std::uint32_t address = 0;
    std::uint32_t stride = 0;
    std::uint8_t reg = 0;
    std::uint8_t has_count = 0;
    std::uint32_t count = 0;
    std::uint8_t enumerate = 0;
    std::uint8_t is_signed = 0;
};
struct PendingCompare {
    std::uint8_t active = 0;
    std::uint8_t reg = 0;
    std::uint32_t imm = 0;
    std::uint32_t address = 0;
};
struct RegisterSnapshot {
    std::uint32_t address = 0;
    KnownReg regs[16];
};

// The facts that a new block empties (literal marks and bound generations
// survive; the new generation makes them stale).
struct BlockFacts {
    KnownReg known[16];
    RegisterAlias alias[16];
    RegisterBound bound[16];
    ByteFact byte[16];
    ScaledByteIndex scaled[16];
    ByteIndexedAddress byte_address[16];
    ShiftedIndex shifted[16];
    IndexedTableAddress table_address[16];
    StoreSlot slots[8];
    PendingCompare compare;
    PendingRelativeTable relative;
    PendingTableLoad table_load;
};

// The finder's own header only declares this type, so code that touches its members must include
// this one.
struct FunctionFinder::Walk {
    FoundFunction rec;
    std::int64_t displacement = 0;
    std::uint8_t mode = 0;  // 1 Thumb
    std::uint32_t size = 4;
    std::uint8_t tentative = 0;

    std::uint32_t pc = 0;
    std::uint64_t block_count = 0;
    std::unordered_set<std::uint32_t> block_starts;
    std::vector<std::uint32_t> block_list;
    // An index stays valid when block_list grows and reallocates, which an iterator would not.
    std::size_t work_pos = 0;
    std::uint8_t open = 0;
    std::uint32_t start = 0;
    std::uint32_t piece_start = 0;
    // Starts at 1 so that marks and bounds left at their default of 0 do not count as current.
    std::uint64_t generation = 1;

    BlockFacts f;
    std::uint64_t literal_mark[16] = {};
    std::uint8_t stub_flag = 0;
    std::set<std::uint32_t> stub_starts;
    // The last 32 register snapshots, oldest first from `snapshot_first`.
    RegisterSnapshot snapshots[32];
    // Once the array has wrapped, reading starts here and continues modulo 32: with first at 30
    // and a count of 32, the newest is in slot 29.
    std::uint32_t snapshot_first = 0;
    std::uint32_t snapshot_count = 0;
};

}  // namespace selfheal
