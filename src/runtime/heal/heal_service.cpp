/*
 * Holds the one healing service of the process, with global names for its fields, and shuts its
 * worker down. reset joins the worker before it empties the sets, which it clears without a lock.
 */
#include "runtime/heal/heal_service.h"

HealService g_heal_service;

std::deque<HealJob>& g_heal_queue = g_heal_service.queue;
std::mutex& g_heal_queue_mutex = g_heal_service.queue_mutex;
std::condition_variable& g_heal_queue_cv = g_heal_service.queue_cv;
std::atomic<bool>& g_heal_worker_stop = g_heal_service.worker_stop;
std::thread& g_heal_worker_thread = g_heal_service.worker_thread;
std::unordered_set<std::uint64_t>& g_heals_in_flight = g_heal_service.in_flight;
std::unordered_set<std::uint64_t>& g_failed_heals = g_heal_service.failed;
std::deque<HealResult>& g_heal_results = g_heal_service.results;
std::mutex& g_heal_results_mutex = g_heal_service.results_mutex;
std::atomic<std::uint32_t>& g_heal_result_count = g_heal_service.result_count;

void HealService::stop_worker() {
    if (!worker_thread.joinable()) return;
    {
        // Setting the flag under the queue mutex keeps a worker from testing it, missing the
        // notify and then sleeping on. The lock ends before the join, since a waking worker needs
        // it.
        std::lock_guard<std::mutex> lock(queue_mutex);
        worker_stop.store(true);
    }
    queue_cv.notify_all();
    worker_thread.join();
}

void HealService::reset() {
    stop_worker();
    {
        std::lock_guard<std::mutex> lock(queue_mutex);
        queue.clear();
        ahead_queue.clear();
        // Lowered again so that a worker started later does not see the old stop request.
        worker_stop.store(false);
    }
    in_flight.clear();
    ahead_waiting.clear();
    failed.clear();
    std::lock_guard<std::mutex> lock(results_mutex);
    results.clear();
    result_count.store(0, std::memory_order_relaxed);
}
