#pragma once
// The per-call record that the emitter's driver fills and every lowering
// reads, and the routines that spell each literal, name and cycle term of
// the generated text one way everywhere.
#include <cstdint>
#include <sstream>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "armv4t/decoded_insn.h"

namespace armv4t {

// Key ((pc << 1) | thumb) -> name of a generated function.
using KnownFunctionMap = std::unordered_map<std::uint64_t, std::string>;
using AddressSet = std::unordered_set<std::uint32_t>;
using KeySet = std::unordered_set<std::uint64_t>;
using AddressMap = std::unordered_map<std::uint32_t, std::uint32_t>;

struct EmitterContext {
    const KnownFunctionMap* known_functions = nullptr;
    std::uint32_t entry = 0;
    std::uint32_t end = 0;
    std::uint8_t thumb = 0;
    std::uint8_t bx_return_hint = 0;
    std::string pc_base;  // "_ram_base" in RAM-view mode, else empty
    std::uint8_t live_immediate = 0;
    const AddressSet* idle_backedge_sites = nullptr;
    const AddressSet* alu_immediate_hook_sites = nullptr;
    const AddressMap* call_jump_targets = nullptr;
    const AddressSet* labels = nullptr;
    std::uint8_t in_native_region = 0;
};

// printf-style append; a formatting error appends nothing.
void appendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

std::string hex_literal(std::uint32_t v);
std::string pc_suffix(std::uint32_t pc);
std::string cycle_var(std::uint32_t pc);
std::string address_literal(std::uint32_t a, const EmitterContext& ctx);
std::string register_operand(std::uint8_t reg, std::uint32_t pc, bool thumb, const EmitterContext& ctx);
std::string wait_state_term(std::uint32_t address, bool halfword, bool sequential);
std::string prefetch_adjust_line(const DecodedInsn& insn, const std::string& cycles, const std::string& address,
                                 const std::string& indent, const EmitterContext& ctx);
void swap_cycle_charge(std::ostream& out, const std::string& indent, const DecodedInsn& insn, const EmitterContext& ctx,
                       const std::string& address_var, std::uint32_t size);
std::string refill_line(std::uint32_t pc, const std::string& target, const std::string& thumb,
                        const std::string& indent);

// Memory region of a guest address (its top byte); above 0x0FFFFFFF none.
inline constexpr std::uint32_t guest_region(std::uint32_t address) { return address >> 24; }
inline constexpr bool in_cartridge_rom(std::uint32_t address) {
    return guest_region(address) >= 8 && guest_region(address) <= 13;
}

}  // namespace armv4t
