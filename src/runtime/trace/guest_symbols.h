#pragma once
// Guest symbol tables: turn a guest pc or data address into a name and the
// offset from it. Tables are kept by pointer; their owner keeps them alive.
#include <cstdint>

struct GuestFunctionName {
    std::uint64_t address;
    const char* name;
};

struct GuestDataSymbol {
    std::uint32_t address;
    std::uint32_t size;  // bytes; 0 means 32
    const char* name;
};

// Each table sorted ascending by address.
void runtime_set_guest_names(const GuestFunctionName* table, std::uint32_t count);
void runtime_set_bios_names(const GuestFunctionName* table, std::uint32_t count);
void runtime_set_data_symbols(const GuestDataSymbol* table, std::uint32_t count);

// Nearest function at or below pc (BIOS names first for pc <= 0x3FFF), or null.
const char* runtime_guest_symbol(std::uint32_t pc, std::uint32_t* out_offset);
// Data symbol whose extent holds address, or null.
const char* runtime_data_symbol(std::uint32_t address, std::uint32_t* out_offset);
