#pragma once
// Hook slots that generated code and the dispatcher consult. Each is null
// unless a session component or game-specific code installs it.
#include <cstdint>

// Called by every generated function entered at its entry, with that pc.
using RuntimeFnEntryHook = void (*)(std::uint32_t entry_pc);
extern RuntimeFnEntryHook g_runtime_fn_entry_hook;

// Asked for RAM pcs before the tables; nonzero = it ran the code.
using RuntimeRamHealHook = int (*)(std::uint32_t pc, std::uint32_t thumb);
extern RuntimeRamHealHook g_runtime_ram_heal_hook;

// May replace the immediate of marked Thumb ALU instructions: nonzero = use *out.
using RuntimeThumbAluImmediateHook = int (*)(std::uint32_t pc, std::uint32_t immediate, std::uint32_t* out);
extern RuntimeThumbAluImmediateHook g_runtime_thumb_alu_immediate_hook;

// The operand of a marked Thumb ALU immediate.
inline std::uint32_t runtime_thumb_alu_immediate(std::uint32_t pc, std::uint32_t immediate) {
    std::uint32_t out = immediate;
    if (g_runtime_thumb_alu_immediate_hook && g_runtime_thumb_alu_immediate_hook(pc, immediate, &out) != 0) return out;
    return immediate;
}

// Guest pcs whose dispatch is reported (the sound unit's driver entries).
struct RuntimeDispatchWatchPcs {
    std::uint32_t count;
    std::uint32_t pcs[4];
};
extern RuntimeDispatchWatchPcs g_runtime_dispatch_watch_pcs;
using RuntimeDispatchWatchHook = void (*)(std::uint32_t pc, std::uint32_t thumb);
extern RuntimeDispatchWatchHook g_runtime_dispatch_watch_hook;
