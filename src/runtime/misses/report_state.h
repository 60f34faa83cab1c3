#pragma once
// Process-lifetime state of the miss reports (internal to this folder).
#include <atomic>
#include <csignal>
#include <cstdint>
#include <string>

#include "runtime/misses/report_text.h"

namespace miss_report_state {

struct ReportState {
    miss_report::Identity identity;
    std::string proposal_path;
    std::string coverage_path;
    bool handler_installed = false;
    void (*previous_handler)(int) = SIG_DFL;
    volatile std::sig_atomic_t abort_written = 0;
    bool notice_printed = false;
    bool ewram_captured = false;
    bool iwram_captured = false;
    std::atomic<std::uint64_t> temp_sequence{0};
    // The guest thread, which alone may read the miss map in the handler.
    std::uint64_t guest_pid = 0;
    std::uint64_t guest_tid = 0;
};

ReportState& state();

}  // namespace miss_report_state
