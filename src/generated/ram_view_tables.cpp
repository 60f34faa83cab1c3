/*
 * Turns view records into a sorted lookup table and reports records that do not fit its rules. The
 * fault check is meant to run first, because the builder reads the bytes of each record without
 * testing pointers or lengths. Both walk a record in units of 2 bytes for Thumb and 4 for ARM, and
 * the builder takes the key of each unit from the key function.
 */
#include "generated/ram_view_tables.h"

#include <algorithm>
#include <cstdio>

namespace {

std::uint32_t unit_size(const RamCodeViewRecord& r) { return r.thumb ? 2u : 4u; }

// Assembles the value low byte first, whatever the host byte order: the bytes 01 21 give 0x2101.
std::uint32_t read_le(const std::uint8_t* p, std::uint32_t size) {
    std::uint32_t v = 0;
    for (std::uint32_t i = 0; i < size; ++i) v |= std::uint32_t{p[i]} << (8u * i);
    return v;
}

}  // namespace

std::uint64_t ram_code_view_key(const RamCodeViewRecord& record, std::uint32_t offset) {
    const std::uint32_t size = unit_size(record);
    const std::uint32_t opcode = read_le(record.bytes + offset, size);
    const std::uint32_t mask = record.mask ? read_le(record.mask + offset, size) : 0xFFFFFFFFu;
    // The low bit keeps Thumb and ARM keys apart, so an ARM key needs 33 bits. ARM 0xE3A02030
    // under 0xFFFFF000 gives 0x1C7404000, and unmasked Thumb 0x2101 gives 0x4203.
    return (std::uint64_t{opcode & mask} << 1) | (record.thumb ? 1u : 0u);
}

std::vector<std::string> ram_code_view_record_faults(const RamCodeViewRecord* records, std::uint32_t count) {
    std::vector<std::string> faults;
    char buf[128];
    for (std::uint32_t v = 0; v < count; ++v) {
        const RamCodeViewRecord& r = records[v];
        const char* why = nullptr;
        // The first reason that applies wins, so a record yields at most one line.
        if (r.bytes == nullptr) why = "has no bytes";
        else if (r.ram_function == nullptr) why = "has no function";
        else if (r.length < unit_size(r) || r.length > kRamCodeViewMaxLength) why = "length outside 2..64";
        else if (r.length % unit_size(r) != 0) why = "length not a whole number of instructions";
        if (why) {
            std::snprintf(buf, sizeof buf, "view %u %s", v, why);
            faults.emplace_back(buf);
        }
    }
    return faults;
}

std::vector<RamCodeViewEntry> build_ram_code_view_entries(const RamCodeViewRecord* records, std::uint32_t count) {
    std::vector<RamCodeViewEntry> entries;
    for (std::uint32_t v = 0; v < count; ++v) {
        const RamCodeViewRecord& r = records[v];
        for (std::uint32_t o = 0; o + unit_size(r) <= r.length; o += unit_size(r))
            entries.push_back({ram_code_view_key(r, o), v, o});
    }
    // View and offset together are unique, so the order is total and the result does not depend on
    // how std::sort treats ties.
    std::sort(entries.begin(), entries.end(), [records](const RamCodeViewEntry& a, const RamCodeViewEntry& b) {
        if (a.key != b.key) return a.key < b.key;
        if (records[a.view].length != records[b.view].length) return records[a.view].length > records[b.view].length;
        if (a.view != b.view) return a.view < b.view;
        return a.offset < b.offset;
    });
    return entries;
}
