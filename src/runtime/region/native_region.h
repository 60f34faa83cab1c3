#pragma once
// Native-region mode: stretches of generated code that run on a private
// copy of the CPU state and the wait tables without stepping the hardware
// per instruction, and are settled afterwards in one step that copies the
// state back and charges the region's cycles at once. Nothing in this
// program turns the mode on; this is the interface for code that does.
#include <cstdint>

#include "gba/bus/wait_states.h"
#include "runtime/scheduler/scheduler.h"

namespace gba {
class GbaBus;
class GbaPpu;
}  // namespace gba

struct RuntimeNativeRegionCpu {
    std::uint32_t R[16];
    std::uint32_t cpsr;
};

struct RuntimeNativeRegion {
    RuntimeNativeRegionCpu cpu;
    RuntimeWaits waits;
    std::uint32_t cycles_used;
    std::uint32_t access_count;  // side-effecting accesses
    std::uint32_t budget;
    std::uint32_t insn_count;
    std::uint32_t fetch_pc;
    std::uint8_t fetch_valid;
    gba::GbaBus* bus;  // at begin; cleared by the settlement
    std::uint64_t clock_begin;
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
void runtime_native_region_reset();
void runtime_native_region_arm(std::uint64_t deadline);
void runtime_set_native_region_context(void* context, std::uint64_t context_deadline,
                                       RuntimeNativeRegionCallback callback);
// Only the region and the cycles are used.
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
