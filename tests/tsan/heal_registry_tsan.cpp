// A heal worker posts results (successes and failures, some keys twice)
// while the guest thread drains, dispatches and cycles the publish modes
// 0, 1 and 2. Afterwards every success is published, every failure is
// failed, nothing is in flight or held, and the key lists are sorted.
// ThreadSanitizer reports any unsynchronised access to the shared queue.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "runtime/dispatch/heal.h"
#include "runtime/heal/healed_registry.h"

// The dispatcher's resume slot, which a healed dispatch sets; the
// dispatcher itself is not part of this test.
std::uint32_t g_runtime_resume_pc = 0;

namespace {

constexpr std::uint32_t kJobs = 4000;

int g_calls = 0;
void healed_fn() { ++g_calls; }

void check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "heal_registry: %s\n", what);
    std::exit(1);
}

std::uint32_t job_pc(std::uint32_t i) { return 0x08000000u + i * 4u; }
bool job_thumb(std::uint32_t i) { return (i & 1u) != 0; }
bool job_ok(std::uint32_t i) { return i % 7u != 3u; }

}  // namespace

int main() {
    g_selfheal_active = 1;
    g_selfheal_enabled = 1;
    for (std::uint32_t i = 0; i < kJobs; ++i) g_heals_in_flight.insert(heal_key(job_pc(i), job_thumb(i)));

    std::atomic<bool> posted_all{false};
    std::thread worker([&posted_all] {
        for (std::uint32_t i = 0; i < kJobs; ++i) {
            HealResult r{heal_key(job_pc(i), job_thumb(i)), job_ok(i) ? 1u : 0u, HealProduct{}};
            if (job_ok(i))
                r.product = HealProduct{
                    job_pc(i), job_thumb(i) ? std::uint8_t{1} : std::uint8_t{0}, i, job_pc(i) + 8, nullptr, healed_fn,
                    {}};
            selfheal_post_result(r);
            if (i % 5 == 0) selfheal_post_result(r);  // the same key again, as a cache hit would be
            if (i % 64 == 0) std::this_thread::yield();
        }
        posted_all.store(true);
    });

    std::uint32_t round = 0;
    std::uint64_t dispatched = 0;
    while (!posted_all.load() || round < 2000) {
        selfheal_set_publish_mode((round / 50) % 3);
        selfheal_drain_results();
        if (g_selfheal_publish_mode == kHealPublishDeferred)
            for (const auto& kv : g_deferred_heals) check(g_heals_in_flight.count(kv.first) == 0, "held key in flight");
        const std::uint32_t i = (round * 37u) % kJobs;
        if (healed_dispatch(job_pc(i), job_thumb(i)) != 0) ++dispatched;
        ++round;
    }
    worker.join();
    selfheal_set_publish_mode(kHealPublishDeferred);
    selfheal_drain_results();
    const std::vector<std::uint64_t> released = selfheal_publish_deferred();
    for (std::size_t k = 1; k < released.size(); ++k) check(released[k - 1] < released[k], "deferred keys unsorted");
    selfheal_set_publish_mode(kHealPublishNow);

    check(g_heal_result_count.load() == 0 && g_heal_results.empty(), "results left after the last drain");
    check(g_heals_in_flight.empty(), "keys still in flight");
    check(g_deferred_heals.empty(), "heals still held");
    std::uint32_t expected_ok = 0;
    for (std::uint32_t i = 0; i < kJobs; ++i) {
        const std::uint64_t key = heal_key(job_pc(i), job_thumb(i));
        if (job_ok(i)) {
            ++expected_ok;
            check(g_healed_functions.count(key) == 1, "a success is not published");
            check(g_healed_functions.at(key).crc == i, "a published entry holds another job's product");
        } else {
            check(g_failed_heals.count(key) == 1, "a failure is not recorded");
            check(g_healed_functions.count(key) == 0, "a failure was published");
        }
    }
    const std::vector<std::uint64_t> keys = selfheal_healed_keys();
    check(keys.size() == expected_ok, "healed key count");
    for (std::size_t k = 1; k < keys.size(); ++k) check(keys[k - 1] < keys[k], "healed keys unsorted");
    check(static_cast<std::uint64_t>(g_calls) == dispatched, "dispatch count");
    std::printf("heal_registry: %u jobs, %u rounds, %llu dispatches\n", kJobs, round,
                static_cast<unsigned long long>(dispatched));
    return 0;
}
