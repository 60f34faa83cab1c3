/*
 * Turns heals the worker has finished into host functions that a guest dispatch can call. Results
 * wait in a mutex-guarded FIFO until a guest-thread drain swaps it out and files each one as
 * failed, kept for later or callable, by its ok byte, depth and publish mode. A lookup tries the
 * hit table, then the function map, then the resume points inside healed functions. With landing
 * steps set, drains hold results until a drain number fixed when their key was first seen in
 * flight. The maps, hits and landing state have no lock, so they stay on the guest thread.
 */
#include "runtime/heal/healed_registry.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <thread>

#include "runtime/dispatch/dispatcher.h"
#include "runtime/dispatch/heal.h"
#include "runtime/heal/heal_service.h"

HealedFunctionMap g_healed_functions;
std::unordered_map<std::uint64_t, HealProduct> g_deferred_heals;
std::unordered_map<std::uint64_t, HealProduct> g_ahead_heals;
std::uint64_t g_healed_native_calls = 0;
std::uint32_t g_selfheal_publish_mode = kHealPublishNow;
std::uint8_t g_selfheal_active = 0;
std::uint8_t g_selfheal_enabled = 0;
HealedBytesCheck g_healed_bytes_check = nullptr;
HealAheadOffer g_heal_ahead_offer = nullptr;
std::unordered_map<std::uint64_t, std::uint32_t> g_healed_stale_drops;

namespace {

template <typename Map>
std::vector<std::uint64_t> sorted_keys(const Map& map) {
    std::vector<std::uint64_t> keys;
    keys.reserve(map.size());
    for (const auto& kv : map) keys.push_back(kv.first);
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace

// Entries may outlive their owner: dropping a function leaves its points here, so healed_find_slow
// checks the owner before it answers from them.
std::unordered_map<std::uint64_t, std::uint64_t> g_healed_resume_points;

// Replacing an entry through operator[] forgets the hits and starts its call count at 0 again.
// resume_points must be ascending, because healed_find_slow runs a binary search on them.
void selfheal_publish(std::uint64_t key, const HealProduct& p) {
    g_healed_functions[key] = HealedFunction{p.pc, p.thumb, p.fn, p.module, p.crc, p.end, 0, p.resume_points};
    // Resumes answered before may now belong to this function instead, and
    // a function of its own now answers where another one resumed.
    if (!p.resume_points.empty() || g_healed_resume_points.count(key)) healed_hits_forget();
    for (const std::uint32_t point : p.resume_points) {
        // Inside [pc, end) only: the bytes check of work-RAM code covers those.
        if (point <= p.pc || point >= p.end) continue;
        // For a function from 0x08000100 up to 0x08000120, point 0x08000108 is noted, while
        // 0x08000100 is the entry itself and 0x08000120 lies past the end.
        g_healed_resume_points[heal_key(point, p.thumb != 0)] = key;
    }
}

HealedHit g_healed_hits[kHealedHitSlots];
// Starts at 1 because an unfilled slot holds key 0 and generation 0: key 0 is a real key (ARM code
// at pc 0) and must not match it.
std::uint64_t g_healed_hit_generation = 1;

HealedFunction* healed_find_slow(std::uint64_t key, std::uint32_t* resume) {
    *resume = 0;
    HealedFunction* entry = nullptr;
    if (const auto it = g_healed_functions.find(key); it != g_healed_functions.end()) {
        entry = &it->second;
    } else if (const auto point = g_healed_resume_points.find(key); point != g_healed_resume_points.end()) {
        // The owner may have been replaced or removed since it was noted.
        const auto owner = g_healed_functions.find(point->second);
        const std::uint32_t pc = static_cast<std::uint32_t>(key >> 1);
        if (owner == g_healed_functions.end() ||
            !std::binary_search(owner->second.resume_points.begin(), owner->second.resume_points.end(), pc))
            return nullptr;
        entry = &owner->second;
        *resume = pc;
    } else {
        return nullptr;
    }
    // The pointer survives later insertions, since an unordered_map does not move its nodes on a
    // rehash. Misses return earlier and are not remembered.
    healed_hit_slot(key) = HealedHit{key, entry, g_healed_hit_generation, *resume};
    return entry;
}

void healed_hits_forget() {
    ++g_healed_hit_generation;
    runtime_dispatch_answers_changed();
}

// healed_take has counted the call and set g_runtime_resume_pc by the time this returns, so a
// caller should run the function it gets, not use this as a test.
HealedDispatchTarget healed_dispatch_target(std::uint32_t pc, std::uint32_t thumb) {
    if (!g_selfheal_active) return nullptr;
    const std::uint64_t key = heal_key(pc, thumb != 0);
    return healed_take(key);
}

int healed_dispatch(std::uint32_t pc, std::uint32_t thumb) {
    const HealedDispatchTarget fn = healed_dispatch_target(pc, thumb);
    if (fn == nullptr) return 0;
    fn();
    return 1;
}

// Reads the map directly, so asking counts no call and does not answer for a pc inside a function.
// *native_calls is left alone when the result is 0.
int selfheal_query_healed(std::uint32_t pc, std::uint32_t thumb, std::uint64_t* native_calls) {
    const auto it = g_healed_functions.find(heal_key(pc, thumb != 0));
    if (it == g_healed_functions.end()) return 0;
    if (native_calls) *native_calls = it->second.native_calls;
    return 1;
}

void selfheal_stats(std::uint64_t* healed, std::uint64_t* native_calls, std::uint64_t* inflight,
                    std::uint64_t* failed) {
    if (healed) *healed = g_healed_functions.size();
    if (native_calls) *native_calls = g_healed_native_calls;
    if (inflight) *inflight = g_heals_in_flight.size();
    if (failed) *failed = g_failed_heals.size();
}

void selfheal_post_result(const HealResult& result) {
    std::lock_guard<std::mutex> lock(g_heal_results_mutex);
    g_heal_results.push_back(result);
    // Raised while the mutex is held, so it cannot interleave with take_posted storing 0 and leave
    // a result uncounted. The release pairs with the acquire in selfheal_drain_results.
    g_heal_result_count.fetch_add(1, std::memory_order_release);
}

namespace {

// Jobs still waiting whose pc a function published since resumes: a
// return into a function's middle that missed before its heal landed needs
// no function of its own.
void drop_jobs_resumed_elsewhere() {
    // Keeps the worker from taking a job while it is being judged. A job the worker already holds
    // is no longer in either queue and is not dropped.
    std::lock_guard<std::mutex> lock(g_heal_service.queue_mutex);
    for (std::deque<HealJob>* queue : {&g_heal_service.queue, &g_heal_service.ahead_queue})
        queue->erase(
            std::remove_if(queue->begin(), queue->end(),
                           [](const HealJob& job) {
                               const std::uint64_t key = heal_key(job.pc, job.thumb != 0);
                               std::uint32_t resume = 0;
                               if (g_healed_functions.count(key) || !healed_find_slow(key, &resume) || resume == 0)
                                   return false;
                               // No result will arrive to clear this key, so it has to leave the
                               // flight here.
                               g_heal_service.in_flight.erase(key);
                               return true;
                           }),
            queue->end());
}

// Settles the whole batch before it looks for needless jobs or offers further keys, so both steps
// see all that the batch made callable. A success is one in the low byte of ok: 0x100 counts as a
// failure.
void publish_results(const std::deque<HealResult>& posted) {
    bool resumable = false;
    for (const HealResult& r : posted) {
        g_heal_service.in_flight.erase(r.key);
        if ((r.ok & 0xFF) == 0) g_heal_service.failed.insert(r.key);
        else if (r.ahead_depth != 0) g_ahead_heals[r.key] = r.product;
        else if (g_selfheal_publish_mode == kHealPublishDeferred) g_deferred_heals[r.key] = r.product;
        else selfheal_publish(r.key, r.product), resumable |= !r.product.resume_points.empty();
    }
    if (resumable) drop_jobs_resumed_elsewhere();
    if (!g_heal_ahead_offer) return;
    for (const HealResult& r : posted)
        if ((r.ok & 0xFF) != 0 && !r.ahead.empty()) g_heal_ahead_offer(r.ahead, r.ahead_depth + 1);
}

// Swaps the FIFO out so that publishing runs without the lock. The mutex orders the relaxed store
// against the worker's increment.
std::deque<HealResult> take_posted() {
    std::deque<HealResult> posted;
    std::lock_guard<std::mutex> lock(g_heal_service.results_mutex);
    posted.swap(g_heal_service.results);
    g_heal_service.result_count.store(0, std::memory_order_relaxed);
    return posted;
}

// Out of line, so the drain asked at every frame step costs one load while
// nothing is posted.
[[gnu::noinline]] void drain_posted_results() { publish_results(take_posted()); }

struct HealLanding {
    std::uint32_t steps = 0;  // 0: heals land when done
    std::uint32_t spread = 0;
    std::uint32_t seed = 0;
    std::uint64_t drains = 0;
    std::unordered_map<std::uint64_t, std::uint64_t> due;  // key in flight -> drain it lands at
    std::deque<HealResult> held;                           // posted, not due yet
};
HealLanding g_heal_landing;

bool posted_or_gone(std::uint64_t key) {
    if (!g_heal_service.in_flight.count(key)) return true;
    for (const HealResult& r : g_heal_landing.held)
        if (r.key == key) return true;
    std::lock_guard<std::mutex> lock(g_heal_service.results_mutex);
    for (const HealResult& r : g_heal_service.results)
        if (r.key == key) return true;
    return false;
}

// Heals held to their landing drain: what lands at a drain depends only on
// the guest's steps, never on how fast the worker compiled.
[[gnu::noinline]] void drain_at_landing_steps() {
    HealLanding& l = g_heal_landing;
    ++l.drains;
    // A spread gives each key a delay of its own, so heals also land out of
    // the order they were asked for.
    for (const std::uint64_t key : g_heal_service.in_flight) {
        const std::uint64_t extra = l.spread ? (((key + l.seed) * 2654435761u) >> 5) % l.spread : 0;
        // emplace keeps the date an earlier drain set. With steps 3 and spread 4, a key first seen
        // at drain 10 gets an extra of 0 to 3 and lands at a drain from 13 to 16.
        l.due.emplace(key, l.drains + l.steps + extra);
    }
    std::vector<std::uint64_t> landing;
    for (const auto& [key, drain] : l.due)
        if (drain <= l.drains) landing.push_back(key);
    // The worker takes jobs in order, so each one due now is done in time;
    // once it has stopped nothing more comes.
    for (const std::uint64_t key : landing)
        while (g_heal_service.worker_thread.joinable() && !posted_or_gone(key))
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    for (HealResult& r : take_posted()) l.held.push_back(std::move(r));
    std::deque<HealResult> now;
    for (auto it = l.held.begin(); it != l.held.end();) {
        const auto due = l.due.find(it->key);
        if (due == l.due.end() || due->second <= l.drains) {
            now.push_back(std::move(*it));
            it = l.held.erase(it);
        } else {
            ++it;
        }
    }
    for (const HealResult& r : now) l.due.erase(r.key);
    publish_results(now);
    // Jobs a published function made needless left the flight unposted.
    for (auto it = l.due.begin(); it != l.due.end();) {
        // A date left behind would be kept by the emplace above if the key came back into flight,
        // and the new heal would land too early.
        const bool gone =
            !g_heal_service.in_flight.count(it->first) &&
            std::none_of(l.held.begin(), l.held.end(), [&](const HealResult& r) { return r.key == it->first; });
        it = gone ? l.due.erase(it) : std::next(it);
    }
}

}  // namespace

namespace {
bool g_drain_made_ahead = false;
}  // namespace

void selfheal_skip_next_drain() { g_drain_made_ahead = true; }

void selfheal_drain_results() {
    // Tested before the landing branch, so a skipped step does not advance the drain count that
    // landing dates use.
    if (g_drain_made_ahead) [[unlikely]] {
        g_drain_made_ahead = false;
        return;
    }
    // Landing mode cannot take the shortcut for an empty FIFO below, since a drain with nothing
    // posted still counts towards the dates.
    if (g_heal_landing.steps != 0) [[unlikely]]
        return drain_at_landing_steps();
    // A result posted after this test waits for the next drain.
    if (g_heal_service.result_count.load(std::memory_order_acquire) == 0) return;
    drain_posted_results();
}

// Held results go first, being the older ones. Ahead and deferred results are still filed in their
// own maps, and jobs still compiling are not waited for.
void selfheal_drain_all_results() {
    std::deque<HealResult> posted = std::move(g_heal_landing.held);
    g_heal_landing.held.clear();
    for (HealResult& r : take_posted()) posted.push_back(std::move(r));
    for (const HealResult& r : posted) g_heal_landing.due.erase(r.key);
    publish_results(posted);
}

// Replaces the whole record: the drain count restarts at 0, and held results and dates go with the
// old one.
void selfheal_set_landing(std::uint32_t steps, std::uint32_t spread, std::uint32_t seed) {
    g_heal_landing = HealLanding{steps, spread, seed, 0, {}, {}};
}

std::vector<std::uint64_t> selfheal_publish_deferred() {
    for (const auto& [key, product] : g_deferred_heals) selfheal_publish(key, product);
    std::vector<std::uint64_t> keys = sorted_keys(g_deferred_heals);
    g_deferred_heals.clear();
    return keys;
}

void selfheal_set_publish_mode(std::uint32_t mode) {
    // Leaving the deferred mode publishes what it held back; setting it again while it is on keeps
    // everything held.
    if (g_selfheal_publish_mode == kHealPublishDeferred && mode != kHealPublishDeferred)
        (void)selfheal_publish_deferred();
    g_selfheal_publish_mode = mode;
}

std::vector<std::uint64_t> selfheal_healed_keys() { return sorted_keys(g_healed_functions); }

int selfheal_enabled() { return g_selfheal_enabled; }

int selfheal_active() { return g_selfheal_active; }

namespace {
std::atomic<std::uint64_t> g_guest_compile_ns{0};
}  // namespace

std::uint64_t selfheal_guest_compile_ns() { return g_guest_compile_ns.load(std::memory_order_relaxed); }

void selfheal_add_guest_compile_ns(std::uint64_t ns) { g_guest_compile_ns.fetch_add(ns, std::memory_order_relaxed); }

// Leaves the job queues and the thread alone. The lock covers the FIFO just while it is emptied,
// so stop the worker first if it must stay empty.
void selfheal_registry_reset() {
    {
        std::lock_guard<std::mutex> lock(g_heal_results_mutex);
        g_heal_results.clear();
        g_heal_result_count.store(0, std::memory_order_relaxed);
    }
    g_healed_functions.clear();
    g_healed_resume_points.clear();
    g_deferred_heals.clear();
    g_ahead_heals.clear();
    g_heals_in_flight.clear();
    g_failed_heals.clear();
    g_healed_native_calls = 0;
    g_selfheal_publish_mode = kHealPublishNow;
    g_selfheal_active = 0;
    g_selfheal_enabled = 0;
    g_healed_bytes_check = nullptr;
    g_heal_ahead_offer = nullptr;
    g_healed_stale_drops.clear();
    g_guest_compile_ns.store(0, std::memory_order_relaxed);
    selfheal_set_landing(0, 0, 0);
    g_drain_made_ahead = false;
    // The hits pointed into the map just emptied.
    for (HealedHit& hit : g_healed_hits) hit = {};
    // Restarting at 1 relies on the loop above: an old slot filled at generation 1 would match
    // again and point to a freed entry.
    g_healed_hit_generation = 1;
}
