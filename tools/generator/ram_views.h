#pragma once
// RAM-code views from a recorded run: what the game executed in EWRAM and
// IWRAM, grouped into views of at most 64 bytes that the runtime recognises
// by their bytes wherever they lie, and the generated text of their tables.
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// One instruction unit as executed: a Thumb halfword or an ARM word.
struct RamUnit {
    std::uint32_t pc = 0;
    std::uint32_t opcode = 0;
    std::uint8_t thumb = 0;
    bool operator==(const RamUnit&) const = default;
};

struct RamUnitHash {
    std::size_t operator()(const RamUnit& u) const {
        return std::hash<std::uint64_t>{}((std::uint64_t{u.pc} << 33) ^ (std::uint64_t{u.opcode} << 1) ^ u.thumb);
    }
};

// Two units that lay in memory one after the other while one of them ran.
struct RamUnitPair {
    RamUnit first, second;
    bool operator==(const RamUnitPair&) const = default;
};

struct RamUnitPairHash {
    std::size_t operator()(const RamUnitPair& p) const {
        const RamUnitHash h;
        return h(p.first) * 1000003u ^ h(p.second);
    }
};

struct RamCodeObservations {
    // Each executed unit with the order it was first seen in.
    std::unordered_map<RamUnit, std::uint64_t, RamUnitHash> executed;
    std::unordered_set<RamUnitPair, RamUnitPairHash> adjacent;
    // Units no view may hold: a store that rewrote an instruction the CPU
    // had already fetched behind it. A view checks each instruction against
    // RAM before it runs it, so it would run the new bytes where the
    // console runs the fetched ones; the interpreter runs such a store.
    std::unordered_set<RamUnit, RamUnitHash> excluded;

    // unit ran while memory held `before` just below it and `after` just
    // above it (null: not readable there).
    void note(const RamUnit& unit, const std::uint32_t* before, const std::uint32_t* after);
};

struct RamView {
    std::uint8_t thumb = 0;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> mask;  // empty: every byte compared
    bool operator==(const RamView&) const = default;
};

inline constexpr std::uint32_t kRamViewMaxBytes = 64;

// Code at a fixed IWRAM place: the units of one view's run from its first
// instruction up to the first whose bytes the run saw another content at
// (a masked word counts as one content, its first immediate recorded). It
// becomes a function at that place with absolute addresses, which serves
// while no views are registered.
struct RamFixedRun {
    std::uint32_t pc = 0;
    std::uint8_t thumb = 0;
    std::vector<std::uint8_t> bytes;
    bool operator==(const RamFixedRun&) const = default;
};

struct RamCodeGroups {
    std::vector<RamView> views;
    std::vector<RamFixedRun> fixed;  // sorted by pc, one per pc
};

// The views that cover the observed code: contiguous runs of units that lay
// in memory together, cut into runs of at most 64 bytes; where two
// contents follow one unit, a run for each. An ARM MOV/ADD-immediate word
// seen with several immediates at one address is one unit with the mask
// 0xFFFFF000 (its first immediate recorded). Identical runs are one view.
// With them the fixed IWRAM runs of the same walk.
RamCodeGroups group_ram_code(const RamCodeObservations& observations);
inline std::vector<RamView> group_ram_views(const RamCodeObservations& observations) {
    return group_ram_code(observations).views;
}

// The generated text: the byte and mask arrays, g_ram_code_view_records and
// g_ram_code_view_entries (sorted as the matcher searches them), and, with
// `registered`, the static initialiser that hands them to the runtime; else
// their counts as g_ram_code_view_record_count / g_ram_code_view_entry_count.
// functions[i] names the host function of views[i].
std::string ram_view_tables_text(const std::vector<RamView>& views, const std::vector<std::string>& functions,
                                 bool registered);

// The body of the host function of a view, translated at its origin 0x03000000.
std::string ram_view_function_body(const RamView& view);
