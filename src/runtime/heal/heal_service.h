#pragma once
// The heal service: everything between a heal request and the drain that
// publishes its result. The worker's job queue, stop flag and thread, the
// keys in flight and the keys that failed, and the result FIFO the worker
// fills for the guest thread. One object, so that one reset() puts a
// session's healing back to nothing.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#include "runtime/heal/healed_registry.h"

class HealService {
public:
    // Stops a running worker (it finishes the job it holds), then empties
    // the queue, both key sets and the result FIFO and clears the stop flag.
    void reset();
    // Asks a running worker to stop and joins it; nothing when none runs.
    void stop_worker();

    // Guarded by queue_mutex; the stop flag is set under it as well, so the
    // worker cannot miss the wake-up between its test and its wait.
    std::deque<HealJob> queue;
    // Heals offered ahead of a miss; the worker takes them when queue is empty.
    std::deque<HealJob> ahead_queue;
    std::mutex queue_mutex;
    std::condition_variable queue_cv;
    std::atomic<bool> worker_stop{false};
    std::thread worker_thread;

    // Guest thread only. ahead_waiting: keys put in ahead_queue that no
    // miss has asked for yet (the worker may have taken some since).
    std::unordered_set<std::uint64_t> in_flight;
    std::unordered_set<std::uint64_t> ahead_waiting;
    std::unordered_set<std::uint64_t> failed;

    // Guarded by results_mutex; result_count is raised under it.
    std::deque<HealResult> results;
    std::mutex results_mutex;
    std::atomic<std::uint32_t> result_count{0};
};

extern HealService g_heal_service;

// The service's parts under the names they have always had.
extern std::deque<HealJob>& g_heal_queue;
extern std::mutex& g_heal_queue_mutex;
extern std::condition_variable& g_heal_queue_cv;
extern std::atomic<bool>& g_heal_worker_stop;
extern std::thread& g_heal_worker_thread;
