#pragma once
// The guest function finder: from seeded entries in an image of guest code,
// the functions that begin there and the functions they reach, with their
// bodies, call targets and resume points. One context per heal; nothing
// survives it.
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "armv4t/decoded_insn.h"
#include "armv4t/emitter/found_function.h"

namespace selfheal {

using armv4t::CodeRange;
using armv4t::FoundFunction;

// (pc << 1) | thumb: the key of every finder set and map.
inline std::uint64_t finder_key(std::uint32_t pc, std::uint8_t thumb) {
    return (static_cast<std::uint64_t>(pc) << 1) | (thumb == 1 ? 1u : 0u);
}

struct FinderEntry {
    std::uint32_t pc = 0;
    std::uint8_t thumb = 0;
    std::string name;                 // empty: discovery names it
    std::uint32_t image_address = 0;  // 0: discovery resolves it
    std::uint8_t tentative = 0;
    std::uint8_t mid_entry = 0;
};

struct DataRange {
    std::uint32_t start = 0;
    std::uint32_t end = 0;  // exclusive
    std::string reason;
};

struct AliasRange {
    std::uint32_t start = 0;
    std::uint32_t target = 0;
    std::uint32_t size = 0;
    std::string name;
};

struct ThumbRelativeJumpTable {
    std::uint32_t table = 0;
    std::uint32_t entry_size = 0;  // 1 or 2
    std::uint32_t count = 0;
    std::uint32_t pc_base = 0;  // address of the ADD PC, Rm plus 4
};

struct KnownReg {
    std::uint8_t known = 0;
    std::uint32_t value = 0;
};
using KnownRegs = KnownReg[16];

struct PreservationResult {
    std::uint8_t valid = 0;
    std::uint16_t preserved = 0;
    std::uint8_t writes_caller_frame = 0;
};

struct CallbackContext {
    std::uint32_t entry = 0;
    std::uint8_t mask = 0;
    std::uint32_t values[4] = {0, 0, 0, 0};
    bool operator==(const CallbackContext& o) const;
};

// The context sets are only asked for membership, so a hash set serves.
struct CallbackContextHash {
    std::size_t operator()(const CallbackContext& c) const;
};
using CallbackContextSet = std::unordered_set<CallbackContext, CallbackContextHash>;

struct BranchBound {
    std::uint8_t reg = 0;
    std::uint32_t bound = 0;
};

// What one `run` reports back: how far it went and whether a limit cut it.
struct FinderRunReport {
    bool brake = false;              // the worklist brake stopped the loop
    bool budget_spent = false;       // the request's instruction budget ended the exploration
    std::size_t worklist = 0;        // entries ever queued
    std::size_t discoveries = 0;     // discover_function calls
    std::uint64_t instructions = 0;  // instructions decoded by discovery walks
};

// Entries ever queued at which a run stops as not converging.
inline constexpr std::size_t kWorklistBrake = 2000000;
// Instructions a bounded request walks before its exploration ends (the
// seeds' own walks included; the discovery that crosses it still completes):
// half a block of the discovery budget, about a hundred functions of
// compiled code, well under a millisecond.
inline constexpr std::uint64_t kRequestInstructionBudget = 2048;

class FunctionFinder {
public:
    FunctionFinder(const std::uint8_t* image, std::uint64_t image_size, std::uint32_t image_base);
    ~FunctionFinder();
    FunctionFinder(const FunctionFinder&) = delete;
    FunctionFinder& operator=(const FunctionFinder&) = delete;

    void add_seed(const FinderEntry& entry);
    FinderRunReport run(std::uint64_t max_functions);
    bool is_mid_entry(std::uint32_t pc, std::uint8_t thumb) const;
    void record_rejection(std::uint32_t address, std::uint32_t entry, const std::string& name, const char* reason);
    void exclude_function(std::uint32_t address);

    // Image queries.
    bool map_address(std::uint32_t a, std::uint32_t* out) const;
    bool has_bytes(std::uint32_t a, std::uint32_t n) const;
    bool has_word(std::uint32_t a) const { return has_bytes(a, 4); }
    bool has_halfword(std::uint32_t a) const { return has_bytes(a, 2); }
    bool in_data_range(std::uint32_t a) const;
    std::uint32_t read_u32(std::uint32_t a) const;
    std::uint16_t read_u16(std::uint32_t a) const;
    bool looks_like_code(std::uint32_t a, bool thumb, bool strict) const;
    bool arm_pushes_lr(std::uint32_t a) const;
    bool thumb_pushes_lr(std::uint32_t a) const;
    bool ram_store_leaf_target(std::uint32_t a, std::uint32_t* out) const;
    void add_data_range(std::uint32_t start, std::uint32_t end, std::string reason);
    void add_alias_range(std::uint32_t start, std::uint32_t target, std::uint32_t size, std::string name);
    void add_thumb_relative_jump_table(std::uint32_t table, std::uint32_t entry_size, std::uint32_t count,
                                       std::uint32_t pc_base);

    // Discovery and the analyses it and the driver call.
    void discover_function(std::uint32_t pc, std::uint8_t thumb, const std::string& name, std::uint32_t image_address,
                           std::uint8_t tentative);
    void examine_code_pointer(std::uint32_t value);
    void trace_pointer_copy_loop(std::uint32_t loop_start, std::uint32_t branch_address,
                                 const KnownRegs& regs_at_loop_start, std::int64_t displacement);
    void scan_relative_pointer_tables();
    std::vector<FinderEntry> scan_alias_prologues();
    std::vector<FinderEntry> scan_pointer_tables();
    std::vector<std::uint32_t> ram_store_bases(std::uint32_t entry) const;
    bool is_small_leaf(std::uint32_t entry) const;
    PreservationResult preserved_registers(std::uint32_t entry, std::uint8_t thumb, std::uint32_t depth);
    void trace_callback_values(std::uint32_t entry, std::uint8_t mask, const std::uint32_t values[4],
                               std::uint32_t depth, std::uint8_t branch_mode, std::uint32_t domain);
    void add_callback_entry(std::uint32_t value);

    // Context (fields in the order the records give them).
    const std::uint8_t* image = nullptr;
    std::uint64_t image_size = 0;
    std::uint32_t image_base = 0;
    std::vector<FinderEntry> entries;
    std::vector<FoundFunction> functions;
    std::unordered_map<std::uint64_t, std::uint64_t> function_index;
    std::unordered_set<std::uint64_t> mid_entry_keys;
    std::unordered_set<std::uint32_t> excluded_entries;
    std::vector<DataRange> data_ranges;
    std::vector<AliasRange> alias_ranges;
    std::vector<ThumbRelativeJumpTable> thumb_relative_jump_tables;
    std::unordered_set<std::uint32_t> auto_relative_jump_table_bases;
    std::unordered_map<std::uint32_t, BranchBound> branch_bounds;
    std::vector<FinderEntry> branch_entries;
    std::vector<FinderEntry> literal_entries;
    std::vector<FinderEntry> callback_entries;
    std::vector<FinderEntry> scan_entries;
    std::set<std::uint32_t> callback_starts;
    std::unordered_set<std::uint64_t> entry_keys;
    std::unordered_set<std::uint32_t> scanned_pointer_tables;
    std::unordered_set<std::uint32_t> code_pointer_values;
    std::unordered_set<std::uint32_t> table_offset_values;
    std::uint8_t pointer_rescan_pending = 0;
    CallbackContextSet callsite_contexts;
    CallbackContextSet byte_callsite_contexts;
    std::unordered_set<std::uint32_t> branch_contexts;
    CallbackContextSet branch_callsite_contexts;
    std::uint8_t callsite_budget_reported = 0;
    std::uint8_t byte_callsite_budget_reported = 0;
    std::uint8_t branch_budget_reported = 0;
    std::uint8_t branch_callsite_budget_reported = 0;
    std::unordered_map<std::uint64_t, PreservationResult> preservation_memo;
    std::unordered_set<std::uint64_t> preservation_active;
    std::uint8_t scan_literal_pointers = 1;
    std::uint32_t code_start = 0;
    std::uint32_t code_end = 0;
    std::uint8_t tentative_mode = 0;
    std::uint8_t tentative_rejected = 0;

    // 1 (a bounded request): only the seeds' own discoveries pass `required`
    // on, and once `request_instruction_budget` instructions are walked the
    // exploration ends; the seeds' bodies are still clipped at every entry
    // their own discoveries named inside them. 0: the whole reachable
    // program is required, as an ahead-of-time run over an image wants.
    std::uint8_t bound_required_to_seeds = 1;
    std::uint64_t request_instruction_budget = kRequestInstructionBudget;
    // Instructions decoded by discovery walks so far (what a request cost).
    std::uint64_t walked_instructions = 0;
    // The brake; lowered only by tests.
    std::size_t worklist_brake = kWorklistBrake;

    // Discovery internals (the walk of one function and its rules).
    struct Walk;
    std::uint32_t translate(std::uint32_t a) const;
    void note_target(Walk& w, std::uint32_t address, std::uint8_t mode);
    void analyze_word_jump_table(Walk& w, std::uint32_t table, std::uint32_t entry_size, std::uint32_t site,
                                 bool via_bx, std::uint32_t bound);
    void apply_thumb_relative_jump_table(Walk& w, std::uint32_t table, std::uint32_t entry_size, std::uint32_t count,
                                         std::uint32_t site, bool declared);
    void propose_callback(std::uint32_t pc, std::uint8_t thumb);
    template <class Queue>
    void clip_seeds_at_pending(const std::vector<std::size_t>& seeds, const Queue& waiting);
    bool callback_shaped(std::uint32_t t);
};

// Free evaluators of the Thumb analyses: R15 reads as (address + 4) & ~3.
bool eval_operand2(const KnownRegs& regs, const armv4t::DecodedInsn& insn, std::uint32_t* out);
bool eval_transfer_address(const KnownRegs& regs, const armv4t::DecodedInsn& insn, std::uint32_t* out);

// False once CORVANTEL_NO_JT exists (any value); read once per process.
bool jump_table_detection_enabled();

}  // namespace selfheal
