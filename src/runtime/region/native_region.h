#pragma once
// Native-region mode: stretches of generated code that run on a private
// copy of the CPU state and the wait tables without stepping the hardware
// per instruction, and are settled afterwards in one step that copies the
// state back and charges the region's cycles at once. Nothing in this
// program turns the mode on; this is the interface for code that does.
#include <cstdint>

#include "gba/bus/wait_states.h"
#include "runtime/cpu/cpu_state.h"
#include "runtime/flags/arm_flags.h"
#include "runtime/memory/memory.h"
#include "runtime/scheduler/scheduler.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

// The region's copy of R0-R15 and the CPSR, with the condition test and
// the flag setters of generated code working on it instead of g_cpu.
struct RuntimeNativeRegionCpu {
    std::uint32_t R[16];
    std::uint32_t cpsr;

    std::uint32_t arm_cond_passes(std::uint32_t cond) const {
        return (arm_flags_detail::kCondTable[cond & 0xF] >> (cpsr >> 28)) & 1u;
    }
    std::uint32_t cpsr_n() const { return (cpsr >> 31) & 1u; }
    std::uint32_t cpsr_z() const { return (cpsr >> 30) & 1u; }
    std::uint32_t cpsr_c() const { return (cpsr >> 29) & 1u; }
    std::uint32_t cpsr_v() const { return (cpsr >> 28) & 1u; }
    void arm_set_nz(std::uint32_t r) { cpsr = (cpsr & ~(CPSR_N_BIT | CPSR_Z_BIT)) | arm_flags_detail::nz_bits(r); }
    void arm_set_nzc_logic(std::uint32_t r, int carry) {
        cpsr = (cpsr & ~(CPSR_N_BIT | CPSR_Z_BIT | CPSR_C_BIT)) | arm_flags_detail::nz_bits(r) |
               (carry != 0 ? CPSR_C_BIT : 0u);
    }
    void arm_set_nzcv_add(std::uint32_t a, std::uint32_t b, std::uint32_t r) {
        nzcv(r, r < a ? 1u : 0u, (~(a ^ b) & (a ^ r)) >> 31);
    }
    void arm_set_nzcv_adc(std::uint32_t a, std::uint32_t b, std::uint32_t carry_in, std::uint32_t r) {
        const std::uint64_t sum = std::uint64_t{a} + b + (carry_in & 1u);
        nzcv(r, static_cast<std::uint32_t>(sum >> 32), (~(a ^ b) & (a ^ r)) >> 31);
    }
    void arm_set_nzcv_sub(std::uint32_t a, std::uint32_t b, std::uint32_t r) {
        nzcv(r, a >= b ? 1u : 0u, ((a ^ b) & (a ^ r)) >> 31);
    }
    void arm_set_nzcv_sbc(std::uint32_t a, std::uint32_t b, std::uint32_t carry_in, std::uint32_t r) {
        const std::uint64_t sum = std::uint64_t{a} + std::uint32_t{~b} + (carry_in & 1u);
        nzcv(r, static_cast<std::uint32_t>(sum >> 32), ((a ^ b) & (a ^ r)) >> 31);
    }

private:
    void nzcv(std::uint32_t r, std::uint32_t c, std::uint32_t v) {
        cpsr = (cpsr & 0x0FFFFFFFu) | arm_flags_detail::nz_bits(r) | (c << 29) | (v << 28);
    }
};

struct RuntimeNativeRegion;
void runtime_native_region_commit(RuntimeNativeRegion* region);

// A region starts as a copy of the live CPU and wait tables. Its body runs
// on the copy: accesses only to memory without side effects (memory_range
// says which, before each access), cycles summed instead of ticked, no
// trace and no yield check. commit() settles it.
struct RuntimeNativeRegion {
    RuntimeNativeRegionCpu cpu = {
        {g_cpu.R[0], g_cpu.R[1], g_cpu.R[2], g_cpu.R[3], g_cpu.R[4], g_cpu.R[5], g_cpu.R[6], g_cpu.R[7], g_cpu.R[8],
         g_cpu.R[9], g_cpu.R[10], g_cpu.R[11], g_cpu.R[12], g_cpu.R[13], g_cpu.R[14], g_cpu.R[15]},
        g_cpu.cpsr};
    RuntimeWaits waits = g_runtime_waits;
    std::uint32_t cycles_used = 0;
    std::uint32_t access_count = 0;  // side-effecting accesses
    std::uint32_t budget = 0;
    std::uint32_t insn_count = 0;
    std::uint32_t fetch_pc = 0;
    std::uint8_t fetch_valid = 0;
    gba::GbaBus* bus = nullptr;  // at begin; cleared by the settlement
    std::uint64_t clock_begin = 0;

    static constexpr std::uint32_t insn_trace = 0;

    // RAM, and cartridge ROM for reads outside the GPIO ports: nothing
    // there reacts to an access.
    bool memory_range(std::uint32_t address, std::uint32_t size, bool write) const {
        const std::uint32_t region = address >> 24;
        if (size == 0 || ((address + size - 1) >> 24) != region) return false;
        if (region == 2 || region == 3) return true;
        if (write || region < 8 || region > 0x0B) return false;
        return !(region == 8 && address + size > 0x080000C4u && address < 0x080000CAu);
    }
    std::uint32_t bus_read_u8(std::uint32_t a) const { return ::bus_read_u8(a); }
    std::uint32_t bus_read_u16(std::uint32_t a) const { return ::bus_read_u16(a); }
    std::uint32_t bus_read_u32(std::uint32_t a) const { return ::bus_read_u32(a); }
    void bus_write_u8(std::uint32_t a, std::uint32_t v) const { ::bus_write_u8(a, v); }
    void bus_write_u16(std::uint32_t a, std::uint32_t v) const { ::bus_write_u16(a, v); }
    void bus_write_u32(std::uint32_t a, std::uint32_t v) const { ::bus_write_u32(a, v); }
    // The live tables equal the copy while the region runs (it cannot
    // reach WAITCNT); the prefetch state the adjustment moves is kept in
    // the copy, which the settlement writes back.
    std::uint32_t runtime_mem_cycles(std::uint32_t address, std::uint32_t size, std::uint32_t sequential) const {
        return ::runtime_mem_cycles(address, static_cast<std::uint8_t>(size), sequential != 0);
    }
    // A data access at 0x08000000 or above holds the GamePak bus: no fill.
    std::int32_t runtime_prefetch_adjust(std::uint32_t cycles, std::uint32_t address, std::uint32_t pc,
                                         std::uint32_t thumb) {
        if (address >= 0x08000000u) return 0;
        const std::int32_t adjust = ::runtime_prefetch_adjust(cycles, pc, thumb != 0);
        waits = g_runtime_waits;
        return adjust;
    }
    void runtime_tick(std::uint32_t cycles) {
        cycles_used += cycles;
        ++insn_count;
    }
    static std::uint32_t runtime_should_yield() { return 0; }
    // What the region's text reaches by those names once generated_code.h
    // has spelled them as its emitted-code macros.
    void runtime_emitted_tick(std::uint32_t cycles) { runtime_tick(cycles); }
    std::uint32_t runtime_emitted_mem_cycles(std::uint32_t address, std::uint32_t size,
                                             std::uint32_t sequential) const {
        return runtime_mem_cycles(address, size, sequential);
    }
    static std::uint32_t runtime_emitted_should_yield() { return 0; }
    static std::uint32_t runtime_trace_enabled() { return 0; }
    static void runtime_insn_fp() {}
    void commit() { runtime_native_region_commit(this); }
};

using RuntimeNativeRegionCallback = bool (*)(void* context, gba::GbaBus* bus, std::uint32_t cycles,
                                             RuntimeNativeRegion* region);

extern std::uint8_t g_runtime_native_region_entered;
extern std::uint8_t g_runtime_native_region_armed;
extern std::uint8_t g_runtime_native_region_strict;
extern std::uint64_t g_runtime_native_region_deadline;
extern void* g_runtime_native_region_context;
extern std::uint64_t g_runtime_native_region_context_deadline;
extern RuntimeNativeRegionCallback g_runtime_native_region_callback;
extern std::uint32_t g_runtime_native_regions_off;

void runtime_native_region_set_mode(std::uint8_t on);
// The native regions' record as a new process has it: regions off, none
// entered or armed, no context.
void runtime_native_region_reset();
void runtime_native_region_arm(std::uint64_t deadline);
void runtime_set_native_region_context(void* context, std::uint64_t context_deadline,
                                       RuntimeNativeRegionCallback callback);
// The most `count` region instructions from pc on can cost under the live
// wait tables.
std::uint32_t runtime_native_region_cycle_bound(std::uint32_t count, std::uint32_t pc);
// Only the region and the cycles are used. The emitted call passes the
// region's instruction count there, so the budget is that count's bound.
bool runtime_native_region_begin(RuntimeNativeRegion* region, std::uint32_t cycles, std::uint32_t guest_address,
                                 std::uint32_t count);
// Aborts with a message when the record does not match the machine.
void runtime_native_region_commit(RuntimeNativeRegion* region);
void runtime_native_region_settle_private(RuntimeNativeRegion* region);
void runtime_native_region_leave(std::uint32_t pc);
bool runtime_native_region_run_devices(gba::GbaBus* bus, gba::GbaPpu* ppu, RuntimeClockState* clock, std::uint32_t pc,
                                       std::uint32_t cycles);
void runtime_advance_attached_hardware(std::uint32_t cycles);
// The yield check while the mode is on.
std::uint32_t runtime_native_region_should_yield();
