// Writing the miss proposal and the coverage JSON: at install, at each first
// miss (both through the writer thread), at exit, and once more from the
// SIGABRT handler.
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/file_io.h"
#include "platform/log/messages.h"
#include "platform/process_info.h"
#include "platform/signal_safe_io.h"
#include "runtime/dispatch/heal.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/misses/miss_runs.h"
#include "runtime/misses/report_state.h"
#include "runtime/misses/report_writer.h"
#include "runtime/trace/guest_symbols.h"

using quenlo::log::Module;

namespace miss_report_state {
// Built at the first call and shared by the miss path, the reports and the abort handler.
// runtime_install_miss_reports calls it before it registers the handler, so the handler does not
// have to construct it.
ReportState& state() {
    static ReportState s;
    return s;
}
}  // namespace miss_report_state

namespace {

using miss_report_state::state;
namespace platform = corvantel::platform;

// What one session's reports name and have done.
void forget_session(miss_report_state::ReportState& s) {
    s.identity = {};
    s.proposal_path.clear();
    s.coverage_path.clear();
    // Lets an abort in the next session write its reports again.
    s.abort_written = 0;
    s.notice_printed = false;
    s.ewram_captured = false;
    s.iwram_captured = false;
}

constexpr const char* kProposalLabel = "miss proposal";
constexpr const char* kCoverageLabel = "coverage summary";

// For path "cov.json", process 42 and sequence 3 this gives "cov.json.42.3". The temporary file
// lies beside its target, so the rename stays within one directory; the process id keeps processes
// apart and the atomic sequence keeps threads apart.
std::string temp_name_for(const std::string& path) {
    return path + "." + std::to_string(platform::process_id()) + "." +
           std::to_string(state().temp_sequence.fetch_add(1));
}

// The newline is added here because the JSON builder leaves it out; abort_write adds the same one.
std::string coverage_line(const char* reason) {
    std::string text;
    runtime_coverage_json(text, reason);
    text += '\n';
    return text;
}

// --- the abort path: fixed buffers and raw descriptors only -------------

class FdSink final : public miss_report::Sink {
public:
    // The descriptor is borrowed: the caller closes it, and must call flush first, since no
    // destructor writes out what is still buffered.
    explicit FdSink(int fd) : fd_(fd) {}
    // Splits input at the buffer's end: with 4000 bytes used, a put of 200 copies 96, flushes,
    // then stores the other 104 at the start.
    void put(const char* data, std::size_t size) override {
        while (size > 0) {
            const std::size_t room = sizeof buf_ - used_;
            const std::size_t n = size < room ? size : room;
            std::memcpy(buf_ + used_, data, n);
            used_ += n;
            data += n;
            size -= n;
            if (used_ == sizeof buf_) flush();
        }
    }
    // The buffer is emptied even when the write fails, so put can go on. ok_ never returns to
    // true, so the last flush also reports a failure from any earlier one.
    bool flush() {
        if (used_ && !platform::raw_write_all(fd_, buf_, used_)) ok_ = false;
        used_ = 0;
        return ok_;
    }

private:
    int fd_;
    char buf_[4096];
    std::size_t used_ = 0;
    bool ok_ = true;
};

// Message pieces for standard error without formatting calls.
void say(std::initializer_list<const char*> parts) {
    for (const char* p : parts) platform::raw_write_stderr(p, std::strlen(p));
}

// Fills tmp from the end: 305 puts '5', '0', '3' at indexes 19, 18 and 17, then copies 4 bytes
// with the terminator. out needs 21 bytes, since the largest 64-bit value has 20 digits. The
// do-while makes 0 come out as "0".
void format_decimal(char* out, std::uint64_t v) {
    char tmp[21];
    int i = 20;
    tmp[i] = '\0';
    do {
        tmp[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    std::memcpy(out, tmp + i, static_cast<std::size_t>(21 - i));
}

enum class AbortReport { proposal, coverage };

// Writes a temporary file and renames it over the report, so a failure on the way leaves the
// earlier report in place.
void abort_write(const std::string& path, const char* label, AbortReport which) {
    // Static to keep 8 KiB off the stack of a signal handler; the two reports are written one
    // after the other, so they can share it.
    static char temp[8192];
    char pid[21];
    char seq[21];
    format_decimal(pid, platform::process_id());
    format_decimal(seq, state().temp_sequence.fetch_add(1));
    // Two dots, two numbers of up to 20 digits and the terminator take 43 bytes, so 44 is enough.
    // A longer path is skipped without a message.
    if (path.size() + 44 > sizeof temp) return;
    char* p = temp;
    std::memcpy(p, path.data(), path.size());
    p += path.size();
    // The casts give the list a single element type; a char array and a string literal would
    // otherwise decay to different pointer types.
    for (const char* part : {".", static_cast<const char*>(pid), ".", static_cast<const char*>(seq)}) {
        const std::size_t n = std::strlen(part);
        std::memcpy(p, part, n);
        p += n;
    }
    *p = '\0';
    const int fd = platform::raw_create(temp);
    if (fd < 0) {
        say({"self_heal: could not open ", temp, " for the ", label, "\n"});
        return;
    }
    FdSink sink(fd);
    if (which == AbortReport::proposal) {
        miss_report::proposal_text(sink, state().identity);
    } else {
        miss_report::coverage_json(sink, state().identity, "abort");
        sink.put("\n", 1);
    }
    const bool written = sink.flush();
    // The close stands first in the condition, so the descriptor is closed even when the flush
    // failed.
    if (!platform::raw_sync_close(fd) || !written) {
        say({"self_heal: could not write ", path.c_str(), " for the ", label, "\n"});
        platform::raw_unlink(temp);
        return;
    }
    if (!platform::raw_rename(temp, path.c_str())) {
        say({"self_heal: could not write ", path.c_str(), " for the ", label, ": rename failed\n"});
        platform::raw_unlink(temp);
    }
}

// The miss map has no lock here, so only the thread that changes it may read it during an abort;
// on another thread the reports are skipped.
bool on_guest_thread() {
    const auto& s = state();
    // A forked child runs on its only thread, whatever its id.
    if (s.guest_pid != platform::process_id()) return true;
    return s.guest_tid == platform::current_thread_id();
}

}  // namespace

void on_abort_signal(int signal) {
    auto& s = state();
    if (!s.abort_written) {
        // Set before any writing, so a second abort raised during the reports goes straight on to
        // the previous handler.
        s.abort_written = 1;
        if (on_guest_thread()) {
            // An older text renamed after these would undo them.
            miss_report_writer::stop_for_abort();
            if (!s.proposal_path.empty()) abort_write(s.proposal_path, kProposalLabel, AbortReport::proposal);
            if (!s.coverage_path.empty()) abort_write(s.coverage_path, kCoverageLabel, AbortReport::coverage);
        }
    }
    void (*previous)(int) = s.previous_handler;
    // The signal is passed on to whoever held it before. SIG_ERR is not a handler, and passing it
    // to this function again would loop, so both become the default action.
    std::signal(signal, (previous == SIG_ERR || previous == on_abort_signal) ? SIG_DFL : previous);
    std::raise(signal);
}

namespace miss_report_detail {

void note_guest_thread() {
    state().guest_pid = platform::process_id();
    state().guest_tid = platform::current_thread_id();
}

// Unlike runtime_misses_reset, this puts the previous SIGABRT handler back, and clearing the flag
// lets the next install register it anew.
void reset_report_state_for_tests() {
    miss_report_writer::reset();
    auto& s = state();
    forget_session(s);
    if (s.handler_installed) {
        std::signal(SIGABRT, s.previous_handler == SIG_ERR ? SIG_DFL : s.previous_handler);
        s.handler_installed = false;
    }
}

}  // namespace miss_report_detail

void runtime_set_miss_report_identity(const char* program, const char* code, const char* sha1) {
    state().identity = {program ? program : "", code ? code : "", sha1 ? sha1 : ""};
}

void runtime_install_miss_reports(const char* proposal_path, const char* coverage_path) {
    auto& s = state();
    // A null path becomes an empty one, which runtime_write_miss_reports and the abort handler
    // take as that report being off.
    s.proposal_path = proposal_path ? proposal_path : "";
    s.coverage_path = coverage_path ? coverage_path : "";
    miss_report_detail::note_guest_thread();
    // Registered once only: a second call to std::signal would return on_abort_signal itself as
    // the previous handler and lose the real one.
    if (!s.handler_installed) {
        s.handler_installed = true;
        s.previous_handler = std::signal(SIGABRT, on_abort_signal);
    }
    runtime_write_miss_reports("running");
}

void runtime_misses_reset() {
    // What the last session posted still lands, under its own paths.
    miss_report_writer::reset();
    runtime_reset_miss_stats();
    // The abort handler, once installed, stays for the process; so does the
    // temporary-name sequence, which only has to differ.
    auto& s = state();
    forget_session(s);
    s.guest_pid = 0;
    s.guest_tid = 0;
}

// Uses the same text builder as the abort path; only the sink differs.
std::string runtime_miss_proposal_text() {
    std::string text;
    miss_report::StringSink sink(text);
    miss_report::proposal_text(sink, state().identity);
    return text;
}

void runtime_coverage_json(std::string& out, const char* reason) {
    out.clear();
    miss_report::StringSink sink(out);
    miss_report::coverage_json(sink, state().identity, reason);
}

void runtime_coverage_json_text(std::string& out) { runtime_coverage_json(out, nullptr); }

bool runtime_write_report_file(const std::string& path, const std::string& text, const char* label) {
    const std::string temp = temp_name_for(path);
    std::string error;
    const platform::WriteStatus st =
        platform::write_new_file_synced(temp, text.data(), text.size(), platform::kDefaultFileMode, &error);
    // In both cases this call created no file, so nothing is removed; a taken name belongs to
    // someone else.
    if (st == platform::WriteStatus::open_failed || st == platform::WriteStatus::name_taken) {
        quenlo::log::message(Module::self_heal, "could not open %s for the %s\n", temp.c_str(), label);
        return false;
    }
    // The temporary file may exist in part by now, so it is removed; the report under its real
    // name is untouched.
    if (st != platform::WriteStatus::ok) {
        quenlo::log::message(Module::self_heal, "could not write %s for the %s%s%s\n", path.c_str(), label, "", "");
        platform::remove_file(temp);
        return false;
    }
    if (!platform::rename_file(temp, path, &error)) {
        quenlo::log::message(Module::self_heal, "could not write %s for the %s%s%s\n", path.c_str(), label, ": ",
                             error.c_str());
        platform::remove_file(temp);
        return false;
    }
    return true;
}

// The texts are built on the calling thread, so the writer is handed finished strings rather than
// the live miss map.
void runtime_write_miss_reports(const char* reason) {
    const auto& s = state();
    if (!s.proposal_path.empty())
        miss_report_writer::post(s.proposal_path, runtime_miss_proposal_text(), kProposalLabel);
    if (!s.coverage_path.empty()) miss_report_writer::post(s.coverage_path, coverage_line(reason), kCoverageLabel);
}

void runtime_flush_miss_reports() { miss_report_writer::flush(); }

bool runtime_write_coverage_report(const char* path) {
    if (path == nullptr) return false;
    // The exit text goes last: nothing older may be renamed over it.
    miss_report_writer::flush();
    return runtime_write_report_file(path, coverage_line("exit"), kCoverageLabel);
}

void runtime_print_coverage_summary(const char* proposal_path) {
    // Posted texts must land first, or an older proposal could be renamed over the one written at
    // the end.
    miss_report_writer::flush();
    std::uint64_t healed = 0, native_calls = 0, inflight = 0, failed = 0;
    selfheal_stats(&healed, &native_calls, &inflight, &failed);
    const auto& misses = g_runtime_dispatch_misses;
    // All three must be zero: a heal or an interpreted instruction without any recorded miss still
    // counts as not static.
    if (healed == 0 && misses.empty() && g_runtime_interpreted_insns == 0) {
        std::fputs("self_heal_coverage=FULLY_STATIC dispatch_misses=0 interpreted_insns=0 healed_native=0\n", stdout);
        return;
    }
    std::printf(
        "self_heal_coverage=NOT_STATIC dispatch_misses=%zu interpreted_insns=%llu healed_native=%llu "
        "native_calls=%llu inflight=%llu failed=%llu\n",
        misses.size(), static_cast<unsigned long long>(g_runtime_interpreted_insns),
        static_cast<unsigned long long>(healed), static_cast<unsigned long long>(native_calls),
        static_cast<unsigned long long>(inflight), static_cast<unsigned long long>(failed));
    // Returns before the proposal is written, so without misses the file keeps what was posted
    // earlier.
    if (misses.empty()) return;
    std::printf(
        "  (the interpreter bridged %zu distinct PC(s) this session; see %s for [[extra_func]] / "
        "[[jump_table]] proposals \xE2\x80\x94 human-review + merge, never auto-merged)\n",
        misses.size(), proposal_path ? proposal_path : "(none)");
    if (const std::size_t runs = miss_report::count_candidate_runs(misses.begin(), misses.end()))
        std::printf(
            "  %zu jump-table candidate region(s) flagged \xE2\x80\x94 prefer a sized [[jump_table]] over the "
            "per-PC [[extra_func]] runs.\n",
            runs);
    for (const auto& [pc, r] : misses) {
        const char* name = runtime_guest_symbol(pc, nullptr);
        std::printf("    bridged 0x%08X (%s) x%llu%s%s%s\n", pc, r.thumb ? "thumb" : "arm",
                    static_cast<unsigned long long>(r.count),
                    selfheal_query_healed(pc, r.thumb, nullptr) ? " [HEALED->native]" : "", name ? " near " : "",
                    name ? name : "");
    }
    // Written directly on this thread rather than posted, so it has been attempted by the time the
    // function returns.
    if (proposal_path) runtime_write_report_file(proposal_path, runtime_miss_proposal_text(), kProposalLabel);
}
