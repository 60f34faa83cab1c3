#pragma once
// The report files' writer thread (internal to this folder): the guest
// thread hands it finished texts, and it writes each through temp, sync and
// rename, so a first miss never waits for the device. Only the newest text
// of a path is written; an older one still waiting is dropped.
#include <string>

namespace miss_report_writer {

// Queues `text` for `path` (label: "miss proposal" or "coverage summary").
// In a process forked from the one that started the thread, which has no
// writer, it is written at once.
void post(const std::string& path, std::string text, const char* label);

// Returns once every text posted before the call is on disk (or failed).
void flush();

// The abort handler's side: from now on the writer renames nothing, and
// this returns once no rename of it is under way. Async-signal-safe.
void stop_for_abort();

// While one is alive the writer starts no write: a disk that does not
// answer, for tests.
class HoldForTests {
public:
    HoldForTests();
    ~HoldForTests();
    HoldForTests(const HoldForTests&) = delete;
    HoldForTests& operator=(const HoldForTests&) = delete;
};

// A new process's writer: nothing waiting, renames allowed again (the
// thread, once started, stays).
void reset();

}  // namespace miss_report_writer
