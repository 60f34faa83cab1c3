/*
 * Turns the units observed in RAM into views, which are byte sequences found by content, and fixed
 * runs, which are tied to an address, then prints views as C++ tables and function bodies.
 * Grouping makes one node per distinct content at an address, links nodes that lay next to each
 * other, and walks the links from every node without a predecessor; each finished path becomes a
 * view and may also give a fixed run. The steps share member state and must keep their order,
 * since every key depends on the masked words found first.
 */
#include "ram_views.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <map>
#include <set>
#include <tuple>

#include "armv4t/emitter/emit_function.h"
#include "generated/ram_view_tables.h"

namespace {

// Views carry no address, so their bodies are emitted as if the code sat here.
constexpr std::uint32_t kOrigin = 0x03000000u;
// Clears the 12-bit immediate field of an ARM data-processing word: 0xE3A01005 becomes 0xE3A01000.
constexpr std::uint32_t kImmediateMask = 0xFFFFF000u;
// Where contents branch more than this inside one view, the rest starts
// views of its own, so a much-rewritten address cannot multiply the views.
constexpr std::size_t kMaxPathsPerStart = 32;

// An unconditional ADD/MOV with an immediate that sets no flags: the words
// whose immediate a game rewrites in RAM, and that a view takes from RAM.
bool live_immediate_form(std::uint32_t w) {
    // The condition must be "always", and a destination of R15 is refused because that write is a
    // branch.
    if ((w >> 28) != 0xEu || ((w >> 12) & 15u) == 15u) return false;
    // The S bit is inside this mask, so a flag-setting MOV gives 0x03B00000 and fails both tests.
    const std::uint32_t op = w & 0x0FF00000u;
    if (op == 0x03A00000u) return true;                    // MOV Rd,#imm
    return op == 0x02800000u && ((w >> 16) & 15u) != 15u;  // ADD Rd,Rn,#imm
}

struct Node {
    std::uint32_t pc = 0;
    std::uint32_t opcode = 0;
    std::uint8_t thumb = 0;
    bool masked = false;
    std::uint64_t order = 0;
    // Indexes into nodes_, not pointers, so they stay valid while that vector grows.
    std::set<std::size_t> next;
    bool has_previous = false;
};

using NodeKey = std::tuple<std::uint8_t, std::uint32_t, std::uint32_t>;  // thumb, pc, opcode under the mask

class Grouping {
public:
    explicit Grouping(const RamCodeObservations& obs) : obs_(obs) {}

    RamCodeGroups run() {
        find_masked_words();
        count_contents();
        make_nodes();
        link();
        std::deque<std::size_t> work;
        // Linked units sit at rising addresses, so links form no cycle and every node can be
        // reached from one without a predecessor.
        for (std::size_t i = 0; i < nodes_.size(); ++i)
            if (!nodes_[i].has_previous) queue(i, work);
        while (!work.empty()) {
            const std::size_t start = work.front();
            work.pop_front();
            std::vector<std::size_t> path{start};
            std::size_t paths = 0;
            walk(path, paths, work);
        }
        // fixed_starts_ admits one run per address, so comparing pc alone gives a definite order.
        std::sort(fixed_.begin(), fixed_.end(), [](const RamFixedRun& a, const RamFixedRun& b) { return a.pc < b.pc; });
        return {views_, fixed_};
    }

private:
    // Units that differ only in the immediate of a masked word get the same key and so share a
    // node. The result is right only once find_masked_words has run.
    NodeKey key_of(const RamUnit& u) const {
        const bool masked = !u.thumb && masked_.count({u.pc, u.opcode & kImmediateMask}) != 0;
        return {u.thumb, u.pc, masked ? u.opcode & kImmediateMask : u.opcode};
    }

    // A word is masked only if its immediate really varied: 0xE3A01005 and 0xE3A01009 at one pc
    // leave {5, 9} under 0xE3A01000, while a single value stays an exact match.
    void find_masked_words() {
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::set<std::uint32_t>> immediates;
        for (const auto& [u, order] : obs_.executed)
            if (!u.thumb && live_immediate_form(u.opcode))
                immediates[{u.pc, u.opcode & kImmediateMask}].insert(u.opcode & ~kImmediateMask);
        for (const auto& [at, seen] : immediates)
            if (seen.size() > 1) masked_.insert(at);
    }

    // Every content each byte was run as, excluded units too: a fixed
    // function cannot check its bytes, so it may only hold code that was
    // the one content of its place.
    void count_contents() {
        auto add = [&](const RamUnit& u) {
            const NodeKey key = key_of(u);
            // Counting by byte catches overlaps that start at different addresses: a Thumb unit at
            // 0x03000002 and an ARM word at 0x03000000 leave two keys on bytes 2 and 3.
            for (std::uint32_t b = 0; b < (u.thumb ? 2u : 4u); ++b) contents_[u.pc + b].insert(key);
        };
        for (const auto& [u, order] : obs_.executed) add(u);
        for (const RamUnit& u : obs_.excluded) add(u);
    }

    bool fixed_place(const Node& n) const {
        if ((n.pc >> 24) != 3) return false;
        for (std::uint32_t b = 0; b < (n.thumb ? 2u : 4u); ++b)
            if (contents_.at(n.pc + b).size() != 1) return false;
        return true;
    }

    // Records the leading part of the path whose places are all fixed. Paths from one start part
    // only where a place held several contents, which ends the run anyway, so the first path
    // already gives the full run and later ones can be skipped.
    void note_fixed(const std::vector<std::size_t>& path) {
        const Node& first = nodes_[path.front()];
        if (!fixed_place(first) || fixed_starts_.count(first.pc)) return;
        RamFixedRun run{first.pc, first.thumb, {}};
        for (const std::size_t i : path) {
            const Node& n = nodes_[i];
            if (!fixed_place(n)) break;
            for (std::uint32_t b = 0; b < (n.thumb ? 2u : 4u); ++b)
                run.bytes.push_back(static_cast<std::uint8_t>(n.opcode >> (8 * b)));
        }
        fixed_starts_.insert(first.pc);
        fixed_.push_back(std::move(run));
    }

    void make_nodes() {
        // The first immediate seen at a masked word is the one recorded.
        std::map<NodeKey, std::pair<std::uint64_t, RamUnit>> first;
        for (const auto& [u, order] : obs_.executed) {
            const auto [it, added] = first.emplace(key_of(u), std::make_pair(order, u));
            // The order number decides which unit is kept, not the order of iteration.
            if (!added && order < it->second.first) it->second = {order, u};
        }
        std::set<NodeKey> excluded;
        for (const RamUnit& u : obs_.excluded) excluded.insert(key_of(u));
        for (const auto& [key, seen] : first) {
            // Exclusion works on keys, so one excluded unit at a masked word drops that word with
            // all its immediates.
            if (excluded.count(key)) continue;
            Node n;
            n.pc = seen.second.pc;
            n.opcode = seen.second.opcode;
            n.thumb = seen.second.thumb;
            n.masked = !n.thumb && masked_.count({n.pc, n.opcode & kImmediateMask}) != 0;
            n.order = seen.first;
            index_[key] = nodes_.size();
            nodes_.push_back(n);
        }
    }

    void link() {
        for (const RamUnitPair& p : obs_.adjacent) {
            // A neighbour was only read from memory when the pair was noted, so it may never have
            // run; only pairs where both units ran are linked.
            if (!obs_.executed.count(p.first) || !obs_.executed.count(p.second)) continue;
            const auto a = index_.find(key_of(p.first));
            const auto b = index_.find(key_of(p.second));
            // Excluded units ran but have no node, so the chain breaks at them.
            if (a == index_.end() || b == index_.end()) continue;
            nodes_[a->second].next.insert(b->second);
            nodes_[b->second].has_previous = true;
        }
    }

    void queue(std::size_t node, std::deque<std::size_t>& work) {
        // Each node becomes a start at most once, which bounds the work loop.
        if (queued_.insert(node).second) work.push_back(node);
    }

    // Extends the path depth first and emits it at a dead end, at the size limit or once the start
    // has used up its paths. If A is followed by B or C and neither goes on, the views are A B and
    // A C.
    void walk(std::vector<std::size_t>& path, std::size_t& paths, std::deque<std::size_t>& work) {
        const Node& last = nodes_[path.back()];
        const std::size_t max_units = kRamViewMaxBytes / (last.thumb ? 2u : 4u);
        if (path.size() == max_units || last.next.empty() || paths >= kMaxPathsPerStart) {
            emit(path);
            ++paths;
            // A path that was cut short still has successors; making them starts keeps their code
            // covered by some view.
            for (const std::size_t n : last.next) queue(n, work);
            return;
        }
        for (const std::size_t n : last.next) {
            path.push_back(n);
            walk(path, paths, work);
            path.pop_back();
        }
    }

    void emit(const std::vector<std::size_t>& path) {
        note_fixed(path);
        RamView v;
        v.thumb = nodes_[path.front()].thumb;
        const std::uint32_t size = v.thumb ? 2u : 4u;
        bool any_mask = false;
        for (const std::size_t i : path) {
            const Node& n = nodes_[i];
            const std::uint32_t mask = n.masked ? kImmediateMask : 0xFFFFFFFFu;
            for (std::uint32_t b = 0; b < size; ++b) {
                // Lowest byte first, as in guest memory: 0xE3A01005 is stored as 05 10 A0 E3, and
                // its mask 0xFFFFF000 as 00 F0 FF FF.
                v.bytes.push_back(static_cast<std::uint8_t>(n.opcode >> (8 * b)));
                v.mask.push_back(static_cast<std::uint8_t>(mask >> (8 * b)));
            }
            any_mask |= n.masked;
        }
        if (!any_mask) v.mask.clear();
        // The same code run at two addresses gives equal views, and only the first is kept.
        if (std::find(views_.begin(), views_.end(), v) == views_.end()) views_.push_back(std::move(v));
    }

    // Held by reference, so the observations must outlive the Grouping.
    const RamCodeObservations& obs_;
    std::set<std::pair<std::uint32_t, std::uint32_t>> masked_;  // pc, word without its immediate
    std::vector<Node> nodes_;
    std::map<NodeKey, std::size_t> index_;
    std::set<std::size_t> queued_;
    std::vector<RamView> views_;
    std::map<std::uint32_t, std::set<NodeKey>> contents_;  // byte address -> contents run there
    std::set<std::uint32_t> fixed_starts_;
    std::vector<RamFixedRun> fixed_;
};

std::string byte_array(const char* name, std::size_t index, const std::vector<std::uint8_t>& bytes) {
    char line[64];
    std::snprintf(line, sizeof line, "const std::uint8_t %s%03zu[] = {", name, index);
    std::string t = line;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // No separator before the first byte, and a new row at every sixteenth.
        std::snprintf(line, sizeof line, "%s0x%02X", i == 0 ? "" : i % 16 == 0 ? ",\n    " : ", ", bytes[i]);
        t += line;
    }
    return t + "};\n";
}

// Fills the function slot while entries are computed, since the real functions are only names at
// this stage.
void dummy_function() {}

}  // namespace

void RamCodeObservations::note(const RamUnit& unit, const std::uint32_t* before, const std::uint32_t* after) {
    // Numbers units by first appearance from 0; emplace leaves a repeated unit with its first
    // number.
    executed.emplace(unit, executed.size());
    const std::uint32_t size = unit.thumb ? 2u : 4u;
    if (before) adjacent.insert({{unit.pc - size, *before, unit.thumb}, unit});
    if (after) adjacent.insert({unit, {unit.pc + size, *after, unit.thumb}});
}

RamCodeGroups group_ram_code(const RamCodeObservations& observations) { return Grouping(observations).run(); }

// functions must hold a name for each view, at the same index.
std::string ram_view_tables_text(const std::vector<RamView>& views, const std::vector<std::string>& functions,
                                 bool registered) {
    std::string t;
    std::vector<RamCodeViewRecord> records;
    for (std::size_t i = 0; i < views.size(); ++i) {
        const RamView& v = views[i];
        t += byte_array("kRamView", i, v.bytes);
        if (!v.mask.empty()) t += byte_array("kRamMask", i, v.mask);
        // These pointers lead into the caller's views, which stay unchanged while the records are
        // in use.
        records.push_back({v.bytes.data(), static_cast<std::uint32_t>(v.bytes.size()), v.thumb, dummy_function, nullptr,
                           v.mask.empty() ? nullptr : v.mask.data()});
    }
    const std::vector<RamCodeViewEntry> entries =
        build_ram_code_view_entries(records.data(), static_cast<std::uint32_t>(records.size()));
    char line[160];
    // A namespace-scope const is local to its source file unless declared extern, and this table
    // is meant to be visible outside it.
    t += "\nextern const RamCodeViewRecord g_ram_code_view_records[] = {\n";
    for (std::size_t i = 0; i < views.size(); ++i) {
        char mask[32] = "nullptr";
        if (!views[i].mask.empty()) std::snprintf(mask, sizeof mask, "kRamMask%03zu", i);
        std::snprintf(line, sizeof line, "    {kRamView%03zu, %zuu, %uu, %s, nullptr, %s},\n", i, views[i].bytes.size(),
                      unsigned{views[i].thumb}, functions[i].c_str(), mask);
        t += line;
    }
    // C++ has no zero-length arrays, so an empty table gets one blank row; the printed counts
    // still say 0.
    if (views.empty()) t += "    {nullptr, 0u, 0u, nullptr, nullptr, nullptr},\n";
    t += "};\nextern const RamCodeViewEntry g_ram_code_view_entries[] = {\n";
    for (const RamCodeViewEntry& e : entries) {
        std::snprintf(line, sizeof line, "    {0x%09llXull, %uu, %uu},\n", static_cast<unsigned long long>(e.key),
                      e.view, e.offset);
        t += line;
    }
    if (entries.empty()) t += "    {0ull, 0u, 0u},\n";
    t += "};\n";
    const std::string counts =
        std::to_string(views.size()) + "u, g_ram_code_view_entries, " + std::to_string(entries.size()) + "u";
    if (!registered) {
        t += "extern const std::uint32_t g_ram_code_view_record_count = " + std::to_string(views.size()) +
             ";\nextern const std::uint32_t g_ram_code_view_entry_count = " + std::to_string(entries.size()) + ";\n";
    } else if (!views.empty()) {
        // The printed object registers the tables from its constructor, during static
        // initialization. With no views nothing is printed to register.
        t += "\nnamespace {\n\nstruct RegisterRamCodeViews {\n    RegisterRamCodeViews() {\n"
             "        runtime_set_ram_code_views(g_ram_code_view_records, " +
             counts + ");\n    }\n};\nconst RegisterRamCodeViews register_ram_code_views;\n\n}  // namespace\n";
    }
    return t;
}

std::string ram_view_function_body(const RamView& view) {
    armv4t::FoundFunction fn;
    const std::uint32_t size = view.thumb ? 2u : 4u;
    fn.entry = kOrigin;
    fn.thumb = view.thumb;
    fn.end = kOrigin + static_cast<std::uint32_t>(view.bytes.size());
    // Every instruction after the entry is a resume point: a 12-byte ARM view gets 0x03000004 and
    // 0x03000008, a single instruction gets none.
    for (std::uint32_t pc = kOrigin + size; pc < fn.end; pc += size) fn.resume_points.push_back(pc);
    return armv4t::emit_function_body(fn, view.bytes.data(), view.bytes.size(), kOrigin, nullptr, nullptr, nullptr,
                                      true, false);
}
