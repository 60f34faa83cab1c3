#pragma once
// Dispatch misses: guest pcs that no table, view or healed function serves.
// Each miss is recorded, reported the first time, offered to the run-time
// recompiler and otherwise interpreted. The records feed the miss proposal
// (a TOML fragment of "[[extra_func]]" entries), the coverage JSON and the
// exit summary.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct DispatchMissRecord {
    std::uint8_t thumb = 0;
    std::uint64_t count = 0;  // dispatch misses ("bridged" in the reports)
    std::uint8_t top_level_logged = 0;
};

// Keyed by guest pc with bit 0 clear; reports list it in ascending order.
extern std::map<std::uint32_t, DispatchMissRecord> g_runtime_dispatch_misses;
extern std::uint64_t g_runtime_interpreted_insns;

struct DispatchMissListEntry {
    std::uint32_t pc;
    std::uint8_t thumb;
    std::uint64_t count;
};

int dispatch_miss(std::uint32_t target);
// What dispatch_miss does before it runs anything: the miss recorded and
// reported, and the heal asked for. True when a healed function answers
// the pc now.
bool dispatch_miss_heals(std::uint32_t target);

void runtime_reset_miss_stats();
// The misses record as a new process has it: the counts above and what the
// miss reports noted (identity, paths, captures, notices).
void runtime_misses_reset();
void runtime_set_miss_report_identity(const char* program, const char* code, const char* sha1);
void runtime_install_miss_reports(const char* proposal_path, const char* coverage_path);
// Hands both reports to the writer thread; runtime_flush_miss_reports
// returns once everything handed over before it is on disk.
void runtime_write_miss_reports(const char* reason);
void runtime_flush_miss_reports();
void runtime_print_coverage_summary(const char* proposal_path);
bool runtime_write_coverage_report(const char* path);
void runtime_coverage_json(std::string& out, const char* reason);
void runtime_coverage_json_text(std::string& out);
std::string runtime_miss_proposal_text();
std::vector<DispatchMissListEntry> runtime_collect_dispatch_misses();
bool runtime_write_report_file(const std::string& path, const std::string& text, const char* label);
bool runtime_has_dispatch_misses();
std::uint32_t runtime_dispatch_miss_count();
std::uint64_t runtime_interpreted_insn_count();

// The interpreter bridge that misses and forced pcs go to; bridge_run unless
// a test puts its own probe here.
using RuntimeBridgeRun = int (*)(std::uint32_t pc, std::uint32_t thumb, std::uint32_t stop_pc, std::uint64_t limit);
extern RuntimeBridgeRun g_runtime_miss_bridge;

// The SIGABRT handler that writes the reports one last time ("abort").
void on_abort_signal(int signal);

namespace miss_report_detail {
// Marks the calling thread as the guest thread (the abort handler reads the
// miss map only on it).
void note_guest_thread();
// Forgets the report state (paths, identity, once-flags, the installed
// abort handler) for tests.
void reset_report_state_for_tests();
}  // namespace miss_report_detail
