/*
 * Finds which pre-translated view, if any, matches the code now in guest memory at a pc.
 * Registration stores the tables, clears the cache and hands the dispatcher an adapter around the
 * matcher. The matcher first retries the cached answer for that pc, then searches the entries by
 * the opcode found there, and in both cases accepts a view only after comparing all its bytes. The
 * remaining functions check or decode single live instructions for views that are already running.
 */
#include "runtime/views/ram_code_views.h"

#include "runtime/dispatch/ram_code_slot.h"
#include "runtime/fatal/fatal.h"
#include "runtime/trace/trace.h"

RuntimeRamViewCacheSlot g_runtime_ram_view_cache[kRuntimeRamViewCacheSlots] = {};

namespace {

struct Registered {
    const RamCodeViewRecord* records = nullptr;
    std::uint32_t record_count = 0;
    const RamCodeViewEntry* entries = nullptr;
    std::uint32_t entry_count = 0;
};
Registered g_views;

// A region is the top byte of the address.
bool is_ram(std::uint32_t region) { return region == 2 || region == 3; }
bool is_cartridge(std::uint32_t region) { return region >= 8 && region <= 13; }

std::uint32_t little_endian(const std::uint8_t* p, std::uint32_t size) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < size; ++i) v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return v;
}

// The record may serve pc at this offset in this region.
const RamCodeViewRecord* usable_record(const RamCodeViewEntry& e, std::uint32_t thumb, std::uint32_t region) {
    // Also guards the record lookup: an entry whose view index is out of range is ignored.
    if (e.view >= g_views.record_count) return nullptr;
    const RamCodeViewRecord& r = g_views.records[e.view];
    if ((r.thumb != 0) != (thumb != 0) || e.offset >= r.length) return nullptr;
    // Each memory range has its own function, and a record lacking the one for this range cannot
    // serve it.
    if (is_ram(region) ? r.ram_function == nullptr : r.cartridge_function == nullptr) return nullptr;
    return &r;
}

// Guest memory at base holds the record's bytes (under its mask). With
// tracing on, a difference is reported at its first byte.
bool bytes_match(const RamCodeViewRecord& r, std::uint32_t pc, std::uint32_t base) {
    const std::uint8_t* live = g_runtime_guest_memory_view(base, r.length);
    if (live == nullptr) return false;
    for (std::uint32_t i = 0; i < r.length; ++i) {
        // A mask of 0xFE accepts live 0x12 against recorded 0x13, as only bit 0 differs.
        const std::uint8_t m = r.mask ? r.mask[i] : 0xFF;
        if (((live[i] ^ r.bytes[i]) & m) == 0) continue;
        // The event carries the live byte as value and the expected one as aux. Each rejected
        // candidate adds its own event, even if a later one matches.
        if (g_runtime_trace_enabled) runtime_trace(RUNTIME_TRACE_CODE_MISMATCH, pc, base + i, live[i], r.bytes[i]);
        return false;
    }
    return true;
}

bool dispatcher_match(std::uint32_t pc, std::uint32_t thumb, RuntimeRamCodeMatch* out) {
    std::uint32_t base = 0;
    const RamCodeViewEntry* e = runtime_match_relocated_code(pc, thumb, &base);
    if (e == nullptr) return false;
    // The index needs no check here, since the matcher only returns entries that passed
    // usable_record.
    const RamCodeViewRecord& r = g_views.records[e->view];
    *out = RuntimeRamCodeMatch{r.ram_function, r.cartridge_function, base, e->offset};
    return true;
}

}  // namespace

void runtime_set_ram_code_views(const RamCodeViewRecord* records, std::uint32_t record_count,
                                const RamCodeViewEntry* entries, std::uint32_t entry_count) {
    // Only pointers are kept, so the caller's arrays must outlive their registration. A null table
    // counts as empty.
    g_views = Registered{records, records ? record_count : 0u, entries, entries ? entry_count : 0u};
    // Cached entries point into the previous table and must not survive it.
    for (RuntimeRamViewCacheSlot& s : g_runtime_ram_view_cache) s = {0, 0, nullptr};
    g_runtime_ram_code_views.record_count = g_views.record_count;
    g_runtime_ram_code_views.match = g_views.entry_count != 0 ? dispatcher_match : nullptr;
    // The matcher serves RAM, and the cartridge range only for records with a function there.
    std::uint32_t regions = (1u << 2) | (1u << 3);
    for (std::uint32_t i = 0; i < g_views.record_count; ++i)
        if (g_views.records[i].cartridge_function != nullptr) regions |= 0x3F00u;
    g_runtime_ram_code_views.regions = regions;
}

const RamCodeViewRecord* runtime_ram_code_view_record(std::uint32_t view) {
    return view < g_views.record_count ? &g_views.records[view] : nullptr;
}

const RamCodeViewEntry* runtime_match_relocated_code(std::uint32_t pc, std::uint32_t thumb, std::uint32_t* out_base) {
    const std::uint32_t region = pc >> 24;
    if (!is_ram(region) && !is_cartridge(region)) return nullptr;
    if (!thumb && (pc & 3u) != 0) return nullptr;
    if (g_runtime_guest_memory_view == nullptr || g_views.entry_count == 0) return nullptr;

    // Mixing in the higher bits spreads code that lies 2 KB apart: 0x02000104 goes to slot 0x82
    // and 0x02000904 to 0x83, where pc >> 1 alone would give 0x82 for both.
    RuntimeRamViewCacheSlot& slot = g_runtime_ram_view_cache[((pc >> 1) ^ (pc >> 11)) & 0xFFu];
    // The game may have overwritten the code since, so a hit is verified again; if that fails, the
    // full search runs.
    if (slot.pc == pc && slot.entry != nullptr) {
        const RamCodeViewRecord* r = usable_record(*slot.entry, thumb, region);
        if (r && bytes_match(*r, pc, slot.base)) {
            *out_base = slot.base;
            return slot.entry;
        }
    }

    const std::uint32_t size = thumb ? 2u : 4u;
    const std::uint8_t* live = g_runtime_guest_memory_view(pc, size);
    if (live == nullptr) return nullptr;
    const std::uint32_t opcode = little_endian(live, size);
    // Needs 64 bits, as the shift pushes an ARM opcode past 32. Opcode 0xE3A00012 gives
    // 0x1C7400024, then 0x1C7400000 as the second key for entries with variable low bits; Thumb
    // 0x4770 gives 0x8EE1.
    std::uint64_t keys[2] = {(static_cast<std::uint64_t>(opcode) << 1) | (thumb ? 1u : 0u), 0};
    std::uint32_t key_count = 1;
    if (!thumb && (opcode & 0xFFFu) != 0) keys[key_count++] = static_cast<std::uint64_t>(opcode & 0xFFFFF000u) << 1;

    for (std::uint32_t k = 0; k < key_count; ++k) {
        // Finds the first entry with this key; several views can share an opcode, so the loop
        // below tries each in table order.
        std::uint32_t lo = 0;
        std::uint32_t hi = g_views.entry_count;
        while (lo < hi) {
            const std::uint32_t mid = lo + (hi - lo) / 2;
            if (g_views.entries[mid].key < keys[k]) lo = mid + 1;
            else hi = mid;
        }
        for (std::uint32_t i = lo; i < g_views.entry_count && g_views.entries[i].key == keys[k]; ++i) {
            const RamCodeViewEntry& e = g_views.entries[i];
            if (e.offset > pc) continue;
            const std::uint32_t base = pc - e.offset;
            // Rejects a view that would start in another region: pc 0x03000010 with offset 0x20
            // gives base 0x02FFFFF0.
            if ((base >> 24) != region) continue;
            const RamCodeViewRecord* r = usable_record(e, thumb, region);
            if (r == nullptr || !bytes_match(*r, pc, base)) continue;
            slot = {pc, base, &e};
            *out_base = base;
            return &e;
        }
    }
    return nullptr;
}

int runtime_native_ram_instruction_matches(std::uint32_t pc, std::uint32_t opcode, std::uint32_t size) {
    return runtime_native_ram_instruction_matches_masked(pc, opcode, size, 0xFFFFFFFFu);
}

int runtime_native_ram_instruction_matches_masked(std::uint32_t pc, std::uint32_t opcode, std::uint32_t size,
                                                  std::uint32_t mask) {
    if (g_runtime_guest_memory_view == nullptr || (size != 2 && size != 4)) return 0;
    const std::uint8_t* live = g_runtime_guest_memory_view(pc, size);
    if (live == nullptr) return 0;
    // For size 2 the upper half of the live value is zero, so the upper opcode bits must be zero
    // or masked out.
    return ((little_endian(live, size) ^ opcode) & mask) == 0 ? 1 : 0;
}

std::uint32_t runtime_native_arm_immediate(std::uint32_t pc) {
    const std::uint8_t* live = g_runtime_guest_memory_view ? g_runtime_guest_memory_view(pc, 4) : nullptr;
    if (live == nullptr) runtime_unimplemented_op("native immediate view", pc);
    // The low halfword holds the whole operand: 0x0C12 is 0x12 rotated right by 24, which is
    // 0x1200.
    return runtime_arm_rotated_immediate(little_endian(live, 2));
}
