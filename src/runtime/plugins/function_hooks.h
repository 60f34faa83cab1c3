#pragma once
// Trusted-plugin function hooks: a plug-in registers a handler for a guest
// entry pc and instruction set and switches its hooks on by identifier; the
// entry check then offers every call of that function to the handler.
//
// The table copies each identifier, and its entries and counters are safe
// against an entry check on another thread: an entry is complete before the
// count that makes it visible is raised, and never changes afterwards except
// for its atomic enabled flag.
#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/cpu/cpu_state.h"

// Nonzero: the handler did the call's work and the guest function is skipped.
using TrustedPluginHandler = int (*)(std::uint32_t pc, std::uint32_t thumb, GuestCpuState* cpu);

struct TrustedPluginHook {
    std::string plugin_id;  // owned copy of the registrant's text
    std::uint32_t pc = 0;
    std::uint32_t mode = 0;  // 0 ARM, 1 Thumb
    std::atomic<std::int32_t> enabled{0};
    TrustedPluginHandler handler = nullptr;
};

inline constexpr int kTrustedPluginHookCapacity = 32;

extern TrustedPluginHook g_trusted_plugin_hooks[kTrustedPluginHookCapacity];
extern std::atomic<std::int32_t> g_trusted_plugin_hook_count;
extern std::atomic<std::int32_t> g_trusted_plugin_hook_enabled_count;
extern std::atomic<std::uint64_t> g_trusted_plugin_hook_calls;

// 1 when the hook is in the table afterwards; 0 when refused.
int gba_mod_register_function_hook(const char* plugin_id, std::uint32_t pc, std::uint32_t mode,
                                   TrustedPluginHandler handler);
// 1 when the plug-in has at least one hook.
int gba_mod_enable_function_hooks(const char* plugin_id, int enable);
int gba_mod_function_hooks_enabled(const char* plugin_id);
void gba_mod_disable_all_function_hooks();
std::uint64_t gba_mod_function_hook_calls();

// The scan behind gba_mod_function_entry once some hook is enabled.
int gba_mod_function_entry_scan(std::uint32_t pc, std::uint32_t mode, GuestCpuState* cpu);

// 1 when a hook handled the call; a declining handler's changes to *cpu are
// undone. Inline: asked before every interpreted step, so the case with no
// hook enabled is one load and one compare.
inline int gba_mod_function_entry(std::uint32_t pc, std::uint32_t mode, GuestCpuState* cpu) {
    if (g_trusted_plugin_hook_enabled_count.load(std::memory_order_relaxed) == 0 || cpu == nullptr) return 0;
    return gba_mod_function_entry_scan(pc, mode, cpu);
}

// Empties the table (a fresh process); not for use while other threads run.
void gba_mod_function_hooks_reset();
