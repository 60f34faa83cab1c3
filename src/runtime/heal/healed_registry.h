#pragma once
// The healed-function registry: run-time recompiled guest functions under
// their heal key, the results that the heal worker posts for the guest
// thread, and when finished heals become dispatchable (the publish mode).
// Everything except posting a result belongs to the guest thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "runtime/dispatch/dispatcher.h"

using HealedHostFunction = void (*)();

// ((pc & ~1) << 1) | thumb: the two instruction sets of one address differ.
inline std::uint64_t heal_key(std::uint32_t pc, bool thumb) {
    return (static_cast<std::uint64_t>(pc & ~1u) << 1) | (thumb ? 1u : 0u);
}

struct HealedFunction {
    std::uint32_t pc = 0;
    std::uint8_t thumb = 0;
    HealedHostFunction fn = nullptr;
    void* module = nullptr;  // the overlay library; never unloaded once published
    std::uint32_t crc = 0;
    std::uint32_t end = 0;
    std::uint64_t native_calls = 0;
    // The instructions inside at which fn can resume (its resume switch's
    // cases), ascending.
    std::vector<std::uint32_t> resume_points;
};

struct HealProduct {
    std::uint32_t pc = 0;
    std::uint8_t thumb = 0;
    std::uint32_t crc = 0;
    std::uint32_t end = 0;
    void* module = nullptr;
    HealedHostFunction fn = nullptr;
    std::vector<std::uint32_t> resume_points{};  // ascending
    // The constant pcs its code dispatches to in its own instruction set.
    std::vector<std::uint32_t> dispatch_targets{};
};

struct HealResult {
    std::uint64_t key = 0;
    std::uint64_t ok = 0;  // 1 in the low byte on success
    HealProduct product{};
    // Heal keys the function reaches directly (its callees, branches out of
    // it, the function it falls into): offered for healing ahead once it is
    // published, so the next run does not miss on them one step at a time.
    std::vector<std::uint64_t> ahead{};
    std::uint8_t ahead_depth = 0;  // the job's own
};

struct HealJob {
    std::uint32_t pc = 0;
    std::uint8_t thumb = 0;
    const std::uint8_t* code = nullptr;  // null when snapshot holds the bytes
    std::uint64_t size = 0;
    std::uint32_t base = 0;
    std::vector<std::uint8_t> snapshot;
    // 0 for a dispatch miss; otherwise how many heals ahead of one it lies.
    std::uint8_t ahead_depth = 0;
};

// Publish modes.
inline constexpr std::uint32_t kHealPublishNow = 0;
inline constexpr std::uint32_t kHealPublishDeferred = 1;
inline constexpr std::uint32_t kHealPublishNoBackground = 2;

// Forgets every entry healed_dispatch has remembered; the map below calls it
// whenever an entry may leave, so a remembered one is always still there.
void healed_hits_forget();

// The registry's hash map. Removing entries forgets the dispatch hits first:
// those point at the map's own nodes, which stay put only until erased.
class HealedFunctionMap : public std::unordered_map<std::uint64_t, HealedFunction> {
    using Base = std::unordered_map<std::uint64_t, HealedFunction>;

public:
    using Base::Base;
    HealedFunctionMap() = default;
    HealedFunctionMap(const HealedFunctionMap&) = default;
    HealedFunctionMap& operator=(const HealedFunctionMap& other) {
        healed_hits_forget();
        Base::operator=(other);
        return *this;
    }
    void clear() noexcept {
        healed_hits_forget();
        Base::clear();
    }
    template <typename... Args>
    auto erase(Args&&... args) {
        healed_hits_forget();
        return Base::erase(std::forward<Args>(args)...);
    }
    // Also the way entries are made or replaced in place.
    HealedFunction& operator[](const std::uint64_t& key) {
        healed_hits_forget();
        return Base::operator[](key);
    }
    void swap(HealedFunctionMap& other) noexcept {
        healed_hits_forget();
        Base::swap(other);
    }
};

extern HealedFunctionMap g_healed_functions;
extern std::unordered_map<std::uint64_t, HealProduct> g_deferred_heals;
// Heals offered ahead and finished: kept for the cache and the next start,
// and published in this session only once a miss asks for one, so that
// what runs natively now is what the guest's own misses asked for.
extern std::unordered_map<std::uint64_t, HealProduct> g_ahead_heals;
// The heal service's key sets and result FIFO (runtime/heal/heal_service.h).
extern std::unordered_set<std::uint64_t>& g_heals_in_flight;
extern std::unordered_set<std::uint64_t>& g_failed_heals;
extern std::uint64_t g_healed_native_calls;
extern std::uint32_t g_selfheal_publish_mode;
extern std::uint8_t g_selfheal_active;
extern std::uint8_t g_selfheal_enabled;
extern std::deque<HealResult>& g_heal_results;
extern std::mutex& g_heal_results_mutex;
extern std::atomic<std::uint32_t>& g_heal_result_count;
// False when an entry's code no longer matches the guest bytes it was built
// from; asked before every healed call of code in work RAM while set (null
// checks nothing). The BIOS and the cartridge never change under their code.
using HealedBytesCheck = bool (*)(const HealedFunction& entry);
extern HealedBytesCheck g_healed_bytes_check;
// How often each key's work-RAM code was dropped because the guest had put
// other bytes there: code that keeps changing is not healed again and again.
extern std::unordered_map<std::uint64_t, std::uint32_t> g_healed_stale_drops;

// A direct-mapped memory of the entries the dispatch paths found, so a hot
// healed function costs one compare instead of a hash lookup. A slot counts
// only while its generation is the current one: forgetting is one increment.
struct HealedHit {
    std::uint64_t key = 0;
    HealedFunction* entry = nullptr;
    std::uint64_t generation = 0;
    std::uint32_t resume = 0;  // nonzero: key is this instruction inside entry
};
inline constexpr std::size_t kHealedHitSlots = 1024;
extern HealedHit g_healed_hits[kHealedHitSlots];
extern std::uint64_t g_healed_hit_generation;

inline HealedHit& healed_hit_slot(std::uint64_t key) {
    // Thumb entries are 2-aligned, ARM ones 4-aligned: the low bits of the
    // key spread neighbouring functions over neighbouring slots.
    return g_healed_hits[(key ^ (key >> 11)) & (kHealedHitSlots - 1)];
}

// Resume points of the healed functions: the key of an instruction inside
// one to the key of the function that resumes there (the latest published).
extern std::unordered_map<std::uint64_t, std::uint64_t> g_healed_resume_points;

// The map's entry of key (remembered in its slot), or null. Without an
// entry of its own, key may name an instruction inside a healed function:
// that function is found then, with *resume set to the instruction's pc
// (else 0).
HealedFunction* healed_find_slow(std::uint64_t key, std::uint32_t* resume);
inline HealedFunction* healed_find(std::uint64_t key, std::uint32_t* resume) {
    const HealedHit& slot = healed_hit_slot(key);
    if (slot.generation == g_healed_hit_generation && slot.key == key) [[likely]] {
        *resume = slot.resume;
        return slot.entry;
    }
    return healed_find_slow(key, resume);
}

// The host function of key's entry, counted as called, with
// g_runtime_resume_pc set for it; null when there is none or its bytes are
// no longer the guest's (the entry is then dropped).
inline HealedHostFunction healed_take(std::uint64_t key) {
    std::uint32_t resume = 0;
    HealedFunction* const entry = healed_find(key, &resume);
    if (entry == nullptr || entry->fn == nullptr) return nullptr;
    const bool in_ram = entry->pc >= 0x02000000u && entry->pc <= 0x03FFFFFFu;
    if (in_ram && g_healed_bytes_check && !g_healed_bytes_check(*entry)) {
        // Stale: the next miss heals the bytes the guest holds now.
        const std::uint64_t own = heal_key(entry->pc, entry->thumb != 0);
        ++g_healed_stale_drops[own];
        g_healed_functions.erase(own);
        return nullptr;
    }
    ++entry->native_calls;
    ++g_healed_native_calls;
    g_runtime_resume_pc = resume;
    return entry->fn;
}

// What a dispatch of `target` from emitted code would run, when nothing but
// the healed functions can answer it: no pending yield, trace, watch,
// context, forced interpretation, RAM-code view, RAM heal hook or table
// entry for the pc, and a healed function that is current. Counted as
// called, and the quiet spell of a call or tail dispatch carries on into it
// as into a table hit. Null: the caller dispatches as usual.
HealedHostFunction healed_direct_target(std::uint32_t target);
// After healed_direct_target answered `target`: when only the dispatch
// generation can change that answer (no view registered, code outside work
// RAM), the answer kept in *site for the overlay's transfer form to take
// again, with the call count it adds to.
struct OverlayDispatchSite;
void healed_site_keep(std::uint32_t target, OverlayDispatchSite* site);

// Makes the entry of key from p, its call count starting at 0.
void selfheal_publish(std::uint64_t key, const HealProduct& p);
// Worker side: appends one finished heal for the next drain.
void selfheal_post_result(const HealResult& result);
void selfheal_drain_results();
// The drain the frame loop's next step would make was made already (by a
// top-level bridge run, at the stop where it would have returned): that
// step makes none.
void selfheal_skip_next_drain();
// Publishes every result posted so far at once, whatever the landing
// switch holds back: the session's end, when no guest step follows.
void selfheal_drain_all_results();

// Where the recompiler above takes the keys a published heal reaches
// (HealResult::ahead), at depth the heal's own plus one; null: not offered.
using HealAheadOffer = void (*)(const std::vector<std::uint64_t>& keys, std::uint8_t depth);
extern HealAheadOffer g_heal_ahead_offer;
// Publishes every held heal; their keys, ascending.
std::vector<std::uint64_t> selfheal_publish_deferred();
void selfheal_set_publish_mode(std::uint32_t mode);
// Background heals land `steps` drains after the drain that first sees them
// in flight, plus a delay below `spread` drawn from the key and `seed`; the
// guest waits for the worker when it is late. steps 0: each lands at the
// first drain after it is done.
void selfheal_set_landing(std::uint32_t steps, std::uint32_t spread, std::uint32_t seed);
// Every healed key, ascending.
std::vector<std::uint64_t> selfheal_healed_keys();
int selfheal_active();
// Nanoseconds the guest thread spent compiling overlays (synchronous heals).
std::uint64_t selfheal_guest_compile_ns();
void selfheal_add_guest_compile_ns(std::uint64_t ns);
// The healed registry's record as a new process has it: no functions,
// deferred products, results or hits, both flags clear, no bytes check.
void selfheal_registry_reset();
