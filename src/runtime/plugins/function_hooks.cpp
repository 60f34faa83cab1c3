/*
 * Keeps a fixed table of handlers that may take over a guest function when its entry pc is
 * reached. Registration appends a disabled entry under a mutex, then raises the count to publish
 * it to readers, which take no lock. Switching by identifier flips the matching entries' flags and
 * keeps a shared enabled total in step, which the inline entry check reads to skip the scan. The
 * scan offers the call to matching enabled entries in slot order until one accepts.
 */
#include "runtime/plugins/function_hooks.h"

#include <mutex>

TrustedPluginHook g_trusted_plugin_hooks[kTrustedPluginHookCapacity];
std::atomic<std::int32_t> g_trusted_plugin_hook_count{0};
std::atomic<std::int32_t> g_trusted_plugin_hook_enabled_count{0};
std::atomic<std::uint64_t> g_trusted_plugin_hook_calls{0};

namespace {

// Registrants among themselves; the entry check and the switches never wait on it.
std::mutex g_register_mutex;

// Entries below the returned count are complete and their fixed fields final.
std::int32_t visible_count() { return g_trusted_plugin_hook_count.load(std::memory_order_acquire); }

// ARM entries must be word aligned, Thumb entries halfword aligned: 0x08000102 passes for mode 1
// but not for mode 0, as its low two bits are 2.
bool valid_target(std::uint32_t pc, std::uint32_t mode) {
    if (mode > 1) return false;
    return mode == 0 ? (pc & 3u) == 0 : (pc & 1u) == 0;
}

}  // namespace

int gba_mod_register_function_hook(const char* plugin_id, std::uint32_t pc, std::uint32_t mode,
                                   TrustedPluginHandler handler) {
    if (plugin_id == nullptr || plugin_id[0] == '\0' || handler == nullptr || !valid_target(pc, mode)) return 0;
    std::lock_guard<std::mutex> lock(g_register_mutex);
    // Relaxed is enough: this function and the reset both write the count with the mutex held.
    const std::int32_t n = g_trusted_plugin_hook_count.load(std::memory_order_relaxed);
    for (std::int32_t i = 0; i < n; ++i) {
        const TrustedPluginHook& e = g_trusted_plugin_hooks[i];
        // Repeating a registration succeeds without a second slot and leaves the enabled flag as
        // it was. Coming before the capacity check, it also works on a full table.
        if (e.pc == pc && e.mode == mode && e.handler == handler && e.plugin_id == plugin_id) return 1;
    }
    if (n >= kTrustedPluginHookCapacity) return 0;
    TrustedPluginHook& e = g_trusted_plugin_hooks[n];
    e.plugin_id = plugin_id;
    e.pc = pc;
    e.mode = mode;
    e.handler = handler;
    e.enabled.store(0, std::memory_order_relaxed);
    // Must stay last: this release pairs with the acquire in visible_count, so a reader that sees
    // n + 1 also sees the fields written above.
    g_trusted_plugin_hook_count.store(n + 1, std::memory_order_release);
    return 1;
}

int gba_mod_enable_function_hooks(const char* plugin_id, int enable) {
    if (plugin_id == nullptr) return 0;
    const std::int32_t n = visible_count();
    bool matched = false;
    for (std::int32_t i = 0; i < n; ++i) {
        TrustedPluginHook& e = g_trusted_plugin_hooks[i];
        if (e.plugin_id != plugin_id) continue;
        matched = true;
        // The old value shows whether the entry really flipped. With three hooks, one of them
        // already on, enabling adds two to the total, not three.
        const std::int32_t old = e.enabled.exchange(enable ? 1 : 0, std::memory_order_acq_rel);
        if (enable && old != 1) g_trusted_plugin_hook_enabled_count.fetch_add(1, std::memory_order_acq_rel);
        if (!enable && old != 0) g_trusted_plugin_hook_enabled_count.fetch_sub(1, std::memory_order_acq_rel);
    }
    return matched ? 1 : 0;
}

int gba_mod_function_hooks_enabled(const char* plugin_id) {
    if (plugin_id == nullptr) return 0;
    const std::int32_t n = visible_count();
    for (std::int32_t i = 0; i < n; ++i) {
        const TrustedPluginHook& e = g_trusted_plugin_hooks[i];
        if (e.plugin_id == plugin_id && e.enabled.load(std::memory_order_acquire) == 1) return 1;
    }
    return 0;
}

void gba_mod_disable_all_function_hooks() {
    // Exchanged one by one, so that an enable racing with this keeps the
    // count equal to the number of enabled entries.
    const std::int32_t n = visible_count();
    for (std::int32_t i = 0; i < n; ++i) {
        if (g_trusted_plugin_hooks[i].enabled.exchange(0, std::memory_order_acq_rel) != 0)
            g_trusted_plugin_hook_enabled_count.fetch_sub(1, std::memory_order_acq_rel);
    }
}

std::uint64_t gba_mod_function_hook_calls() { return g_trusted_plugin_hook_calls.load(std::memory_order_relaxed); }

int gba_mod_function_entry_scan(std::uint32_t pc, std::uint32_t mode, GuestCpuState* cpu) {
    if (cpu == nullptr) return 0;
    // Registered pcs are even and modes 0 or 1, so the query is brought to that form: 0x08000101
    // with mode 1 looks for 0x08000100.
    const std::uint32_t p = pc & ~1u;
    const std::uint32_t t = mode != 0 ? 1u : 0u;
    const std::int32_t n = visible_count();
    for (std::int32_t i = 0; i < n; ++i) {
        const TrustedPluginHook& e = g_trusted_plugin_hooks[i];
        if (e.enabled.load(std::memory_order_acquire) != 1 || e.pc != p || e.mode != t) continue;
        // Taken afresh for each handler, so a later one starts from the caller's state.
        const GuestCpuState saved = *cpu;
        if (e.handler(p, t, cpu) != 0) {
            g_trusted_plugin_hook_calls.fetch_add(1, std::memory_order_relaxed);
            return 1;
        }
        *cpu = saved;  // declined: undo whatever the handler changed
    }
    return 0;
}

void gba_mod_function_hooks_reset() {
    std::lock_guard<std::mutex> lock(g_register_mutex);
    for (TrustedPluginHook& e : g_trusted_plugin_hooks) {
        e.plugin_id.clear();
        e.pc = e.mode = 0;
        e.handler = nullptr;
        e.enabled.store(0, std::memory_order_relaxed);
    }
    g_trusted_plugin_hook_count.store(0, std::memory_order_release);
    g_trusted_plugin_hook_enabled_count.store(0, std::memory_order_relaxed);
    g_trusted_plugin_hook_calls.store(0, std::memory_order_relaxed);
}
