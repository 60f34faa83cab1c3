// The heal service's reset: a running worker is stopped and joined, and the
// queue, both key sets and the result FIFO are empty afterwards, ready for
// a worker of the next session.
#include "runtime/heal/heal_service.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

// Waits as the heal worker does: for a stop or a job, under the queue lock.
void waiting_worker() {
    std::unique_lock<std::mutex> lock(g_heal_queue_mutex);
    g_heal_queue_cv.wait(lock, [] { return g_heal_worker_stop.load(); });
}

TEST(HealServiceTest, ResetStopsTheWorkerAndEmptiesEverything) {
    g_heal_queue.push_back(HealJob{});
    g_heals_in_flight = {heal_key(0x08000100u, true)};
    g_failed_heals = {heal_key(0x08000200u, false)};
    g_heal_results.push_back(HealResult{});
    g_heal_result_count.store(1);
    g_heal_worker_thread = std::thread(waiting_worker);

    g_heal_service.reset();

    EXPECT_FALSE(g_heal_worker_thread.joinable());
    EXPECT_FALSE(g_heal_worker_stop.load());
    EXPECT_TRUE(g_heal_queue.empty());
    EXPECT_TRUE(g_heals_in_flight.empty());
    EXPECT_TRUE(g_failed_heals.empty());
    EXPECT_TRUE(g_heal_results.empty());
    EXPECT_EQ(g_heal_result_count.load(), 0u);
    // Nothing runs: a second reset has nothing to stop.
    g_heal_service.reset();
    EXPECT_FALSE(g_heal_worker_thread.joinable());
}

}  // namespace
