/*
 * Resolves an address to the nearest preceding table entry by binary search, so a lookup is only
 * right if the installed table is sorted. The setters store a pointer and a count, replacing the
 * earlier table, and the lookups read those globals on each call. Function lookups accept any
 * distance from the entry, while data lookups also demand that the address lies within the
 * symbol's extent.
 */
#include "runtime/trace/guest_symbols.h"

#include <algorithm>

namespace {

template <class T>
struct Table {
    const T* entries = nullptr;
    std::uint32_t count = 0;
};

Table<GuestFunctionName> g_game_names;
Table<GuestFunctionName> g_bios_names;
Table<GuestDataSymbol> g_data_symbols;

// Last entry whose address is <= key, or null.
template <class T>
const T* last_at_or_below(const Table<T>& t, std::uint64_t key) {
    if (t.entries == nullptr || t.count == 0) return nullptr;
    const T* end = t.entries + t.count;
    // With entries at 0x100 and 0x200, key 0x1FF finds 0x200 and steps back to 0x100; key 0x80
    // finds the first entry, so nothing precedes it.
    const T* it = std::upper_bound(
        t.entries, end, key, [](std::uint64_t k, const T& e) { return k < static_cast<std::uint64_t>(e.address); });
    return it == t.entries ? nullptr : it - 1;
}

}  // namespace

void runtime_set_guest_names(const GuestFunctionName* table, std::uint32_t count) { g_game_names = {table, count}; }

void runtime_set_bios_names(const GuestFunctionName* table, std::uint32_t count) { g_bios_names = {table, count}; }

void runtime_set_data_symbols(const GuestDataSymbol* table, std::uint32_t count) { g_data_symbols = {table, count}; }

const char* runtime_guest_symbol(std::uint32_t pc, std::uint32_t* out_offset) {
    if (out_offset) *out_offset = 0;
    if (pc <= 0x3FFF) {
        if (const GuestFunctionName* e = last_at_or_below(g_bios_names, pc)) {
            if (out_offset) *out_offset = static_cast<std::uint32_t>(pc - e->address);
            // A BIOS entry without a name falls through to the game table.
            if (e->name) return e->name;
        }
    }
    const GuestFunctionName* e = last_at_or_below(g_game_names, pc);
    if (e == nullptr) return nullptr;
    if (out_offset) *out_offset = static_cast<std::uint32_t>(pc - e->address);
    return e->name;
}

const char* runtime_data_symbol(std::uint32_t address, std::uint32_t* out_offset) {
    if (out_offset) *out_offset = 0;
    const GuestDataSymbol* e = last_at_or_below(g_data_symbols, address);
    if (e == nullptr) return nullptr;
    const std::uint32_t extent = e->size == 0 ? 32u : e->size;
    // Cannot wrap, since the search only returns entries at or below address.
    const std::uint32_t diff = address - e->address;
    if (diff >= extent) return nullptr;
    if (out_offset) *out_offset = diff;
    return e->name;
}
