/*
 * Switches the session's healed functions to exactly the set a caller names. A batch first moves
 * every healed function that is not wanted into the parked map, then goes through the list,
 * keeping what is healed, taking back what is parked and compiling the rest through heal_one. Both
 * maps use the same heal key, so an entry moves between them unchanged. The compile count and time
 * add up over all batches until native_set_reset, so their limits bound the session and not one
 * call.
 */
#include "selfheal/native_set.h"

#include <cstdio>
#include <unordered_set>

#include "gba/bus/gba_bus.h"
#include "platform/clock_time.h"
#include "runtime/reset/process_state.h"
#include "runtime/scheduler/scheduler.h"
#include "selfheal/cache/selfheal_cache.h"
#include "selfheal/overlay/overlay_callbacks.h"
#include "selfheal/overlay/overlay_source.h"
#include "selfheal/worker/heal_worker.h"

std::unordered_map<std::uint64_t, HealedFunction> g_parked_heals;

namespace {

// Counts attempts: a compile that fails, or one that finds its library in the cache, uses up the
// limit too.
std::size_t g_native_set_compiles = 0;
std::int64_t g_native_set_compile_ns = 0;

void add_failure(std::string& list, std::uint32_t pc, bool thumb) {
    char item[48];
    std::snprintf(item, sizeof item, "%s0x%08X(%s)", list.empty() ? "" : " ", pc, thumb ? "thumb" : "arm");
    list += item;
}

// One key that is neither healed nor parked; true when it is healed now.
bool heal_one(std::uint64_t key, const selfheal::NativeSetOptions& options) {
    // The key is the PC shifted left by one with the thumb flag in bit 0: 0x10000201 gives PC
    // 0x08000100 in thumb mode. The cast drops higher bits, which the comparison with heal_key
    // below catches.
    const std::uint32_t pc = static_cast<std::uint32_t>(key >> 1);
    const bool thumb = (key & 1u) != 0;
    if (!g_selfheal_active) return false;
    // Only keys the recorder can write: a key with bits beyond the 32-bit PC
    // or with bit 1 set would alias another function's PC.
    if (key != heal_key(pc, thumb)) return false;
    HealJob job;
    job.pc = pc;
    job.thumb = thumb ? 1 : 0;
    // The image a heal request would use, except that work RAM is healed
    // whatever CORVANTEL_RAM_OVERLAY_HEAL says: the recording healed it.
    if (!choose_heal_image(job, true)) return false;
    // Both limits are tested before a compile starts, so the one that crosses the time limit still
    // runs to its end. Keys refused above this point cost nothing.
    if (g_native_set_compiles >= options.compile_limit) return false;
    if (g_native_set_compile_ns >= options.compile_time_limit_ns) return false;
    ++g_native_set_compiles;
    selfheal::HealCompileOptions compile;
    // Makes heal_compile_with add the compiler's run to the guest thread's compile time, since the
    // guest waits for it here.
    compile.on_guest_thread = true;
    HealProduct product;
    const std::int64_t start = corvantel::platform::steady_nanoseconds();
    const bool compiled = selfheal::heal_compile_with(options.emit ? options.emit : emit_selfheal_overlay_source, job,
                                                      g_selfheal_cache_dir, &g_overlay_callbacks, true,
                                                      static_cast<int>(g_selfheal_backend), &product, nullptr, compile);
    // Added before the result is looked at, so failed compiles use up the time limit as well.
    g_native_set_compile_ns += corvantel::platform::steady_nanoseconds() - start;
    if (!compiled) return false;
    selfheal_publish(key, product);
    return true;
}

}  // namespace

namespace selfheal {

bool heal_batch_with(const std::vector<std::uint64_t>& keys, std::string* error, const NativeSetOptions& options) {
    const std::unordered_set<std::uint64_t> wanted(keys.begin(), keys.end());
    for (auto it = g_healed_functions.begin(); it != g_healed_functions.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        // The entry is copied before the erase, which destroys it; erase returns the next
        // iterator, so the loop must not advance it again.
        g_parked_heals[it->first] = it->second;
        it = g_healed_functions.erase(it);
    }
    // An empty list is a valid request: by now everything healed has been parked.
    if (keys.empty()) return true;
    std::string failures;
    for (const std::uint64_t key : keys) {
        // Also covers a key listed twice: once the first one is healed, the second is skipped.
        if (g_healed_functions.count(key)) continue;
        if (auto parked = g_parked_heals.find(key); parked != g_parked_heals.end()) {
            // Taking a parked entry back needs no compile, so it works even when the limits are
            // used up or self-heal is off.
            g_healed_functions[key] = parked->second;
            g_parked_heals.erase(parked);
            continue;
        }
        // A failure does not stop the loop, so the message names every key that could not be
        // healed and the others stay healed.
        if (!heal_one(key, options)) add_failure(failures, static_cast<std::uint32_t>(key >> 1), (key & 1u) != 0);
    }
    if (failures.empty()) return true;
    if (error) {
        *error = "cannot make native here: " + failures;
        if (!g_selfheal_active) *error += " (self-heal recompile is disabled)";
    }
    return false;
}

std::size_t native_set_compiles() { return g_native_set_compiles; }

std::int64_t native_set_compile_ns() { return g_native_set_compile_ns; }

void native_set_reset() {
    g_parked_heals.clear();
    g_native_set_compiles = 0;
    g_native_set_compile_ns = 0;
}

namespace {
// Exists for its initializer, which registers the reset during static initialization; nothing
// reads the value.
[[maybe_unused]] const bool g_reset_registered = runtime_register_process_reset(native_set_reset);
}  // namespace

}  // namespace selfheal

bool selfheal_heal_batch(const std::vector<std::uint64_t>& keys, std::string* error) {
    // Empty options mean the default emitter and the default count and time limits.
    return selfheal::heal_batch_with(keys, error, {});
}
