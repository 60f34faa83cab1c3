#include "runtime/misses/report_writer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/process_info.h"
#include "runtime/misses/dispatch_miss.h"

namespace miss_report_writer {
namespace {

struct Job {
    std::string path;
    std::string text;
    const char* label;
};

// Both flags are lock-free atomics: the abort handler touches them.
std::atomic<int> g_stopped{0};
std::atomic<int> g_renaming{0};
// The process whose writer thread runs (0: none started yet).
std::atomic<std::uint64_t> g_owner_pid{0};

std::mutex g_hold;

bool in_forked_child() {
    const std::uint64_t owner = g_owner_pid.load();
    return owner != 0 && owner != corvantel::platform::process_id();
}

class Writer {
public:
    ~Writer() {
        // Reports posted just before exit still reach the disk.
        {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!thread_.joinable()) return;
            quit_ = true;
        }
        wake_.notify_all();
        if (!in_forked_child()) thread_.join();
        else thread_.detach();
    }

    void post(const std::string& path, std::string text, const char* label) {
        // A forked child has the mutex as the parent left it and no thread.
        if (in_forked_child()) {
            runtime_write_report_file(path, text, label);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!thread_.joinable()) {
                g_owner_pid.store(corvantel::platform::process_id());
                thread_ = std::thread([this] { run(); });
            }
            bool replaced = false;
            for (Job& job : queue_) {
                if (job.path != path) continue;
                job.text = std::move(text);
                job.label = label;
                replaced = true;
                break;
            }
            if (!replaced) queue_.push_back(Job{path, std::move(text), label});
            ++posted_;
        }
        wake_.notify_all();
    }

    void flush() {
        if (in_forked_child()) return;
        std::unique_lock<std::mutex> lock(mutex_);
        const std::uint64_t wanted = posted_;
        done_.wait(lock, [&] { return written_ >= wanted || !thread_.joinable(); });
    }

    void reset() {
        flush();
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
        g_stopped.store(0);
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return quit_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Job job = std::move(queue_.front());
            queue_.pop_front();
            // Every post up to now is either this job or still queued.
            const std::uint64_t covered = posted_ - queue_.size();
            lock.unlock();
            write(job);
            lock.lock();
            written_ = covered > written_ ? covered : written_;
            done_.notify_all();
        }
    }

    static void write(const Job& job) {
        // Announce the rename before looking at the flag, as the abort
        // handler sets the flag before looking at this one: one of the two
        // always sees the other.
        const std::lock_guard<std::mutex> held(g_hold);
        g_renaming.store(1);
        if (g_stopped.load() == 0) runtime_write_report_file(job.path, job.text, job.label);
        g_renaming.store(0);
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Job> queue_;
    std::uint64_t posted_ = 0;
    std::uint64_t written_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

Writer& writer() {
    static Writer w;
    return w;
}

}  // namespace

void post(const std::string& path, std::string text, const char* label) { writer().post(path, std::move(text), label); }

void flush() { writer().flush(); }

void stop_for_abort() {
    g_stopped.store(1);
    // A forked child's flag is the parent's copy, with no thread to clear it.
    if (in_forked_child()) return;
    while (g_renaming.load() != 0) {}
}

void reset() { writer().reset(); }

HoldForTests::HoldForTests() { g_hold.lock(); }
HoldForTests::~HoldForTests() { g_hold.unlock(); }

}  // namespace miss_report_writer
