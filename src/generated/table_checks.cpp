/*
 * Compares a name table with a dispatch table and collects a readable line for each broken rule
 * instead of stopping at the first. One pass goes over the names and one over the entries, each
 * filling a set of addresses. The entry pass looks its primaries up in the set of names, so names
 * must be read first, and a last loop looks for names that no primary used.
 */
#include "generated/table_checks.h"

#include <cinttypes>
#include <cstdio>
#include <set>
#include <string_view>

namespace {

std::string line(const char* text, std::uint64_t address) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s 0x%08" PRIX64, text, address);
    return buf;
}

// Table order: guest_pc, then ARM before Thumb, then primary before mid.
bool ordered(const GuestDispatchEntry& a, const GuestDispatchEntry& b) {
    if (a.guest_pc != b.guest_pc) return a.guest_pc < b.guest_pc;
    if (a.thumb != b.thumb) return a.thumb < b.thumb;
    // Equal entries pass as ordered, so a repeated primary is left to the set below, and a
    // repeated mid entry is not reported.
    return a.mid_entry <= b.mid_entry;
}

}  // namespace

std::vector<std::string> generated_table_faults(const GuestFunctionName* names, std::uint32_t name_count,
                                                const GuestDispatchEntry* entries, std::uint32_t entry_count) {
    std::vector<std::string> faults;
    std::set<std::uint64_t> named;
    for (std::uint32_t i = 0; i < name_count; ++i) {
        const GuestFunctionName& n = names[i];
        if (n.address & 1u) faults.push_back(line("name address with bit 0 set:", n.address));
        if (i > 0 && names[i - 1].address >= n.address) faults.push_back(line("names out of order at", n.address));
        // The null test has to come first, because a string_view cannot be built from a null
        // pointer.
        if (n.name == nullptr || std::string_view(n.name).substr(0, 3) != "gf_")
            faults.push_back(line("name without the gf_ prefix at", n.address));
        named.insert(n.address);
    }
    std::set<std::uint64_t> primaries;
    for (std::uint32_t i = 0; i < entry_count; ++i) {
        const GuestDispatchEntry& e = entries[i];
        if (e.guest_pc & 1u) faults.push_back(line("dispatch entry with bit 0 set:", e.guest_pc));
        if (e.host_fn == nullptr) faults.push_back(line("dispatch entry without a function:", e.guest_pc));
        if (i > 0 && !ordered(entries[i - 1], e)) faults.push_back(line("dispatch entries out of order at", e.guest_pc));
        if (!e.mid_entry) {
            // The set holds addresses without the mode, so an ARM and a Thumb primary at one
            // address count as a second primary.
            if (!primaries.insert(e.guest_pc).second) faults.push_back(line("second primary entry at", e.guest_pc));
            if (!named.count(e.guest_pc)) faults.push_back(line("primary entry without a name:", e.guest_pc));
        }
    }
    for (const std::uint64_t a : named)
        if (!primaries.count(a)) faults.push_back(line("name without a primary entry:", a));
    return faults;
}
