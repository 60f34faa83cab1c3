/*
 * Ends the process on an unrecoverable error while leaving as much evidence as it can. raise_fatal
 * formats the message once, sends that text to standard error and then to the crash log, dumps the
 * trace, runs the registered cleanup and aborts. Standard error comes first and is flushed, so the
 * message is already out if a later step fails.
 */
#include "runtime/fatal/fatal.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/file_io.h"
#include "platform/folder_write.h"
#include "platform/process_info.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/trace/trace.h"

namespace {

constexpr std::size_t kMessageSize = 1024;
constexpr std::uint32_t kFatalTraceDepth = 96;
constexpr std::uint64_t kCrashLogKeptBytes = 4u << 20;

void (*g_fatal_cleanup)() = nullptr;
// Kept apart from the string because an empty path is a valid setting that turns the log off;
// testing the string alone would bring back the default beside the executable.
bool g_crash_log_set = false;
std::string g_crash_log;

void append_crash_log(const char* message) {
    const std::string log =
        g_crash_log_set ? g_crash_log : runtime_crash_log_path_for(corvantel::platform::executable_path());
    if (log.empty()) return;
    // The log is rewritten whole beside the program (a link planted at its
    // name is replaced, not followed); past reports are kept up to a cap.
    std::vector<std::uint8_t> earlier;
    // Any status but ok drops whatever was read, and the new log then starts with this report.
    if (corvantel::platform::read_file(log, earlier, kCrashLogKeptBytes) != corvantel::platform::ReadStatus::ok)
        earlier.clear();
    corvantel::platform::write_made_file(log, [&](std::FILE* f) {
        if (!earlier.empty()) std::fwrite(earlier.data(), 1, earlier.size(), f);
        std::fputs(message, f);
        std::fprintf(f, "session dispatch misses: %zu distinct PCs\n", g_runtime_dispatch_misses.size());
        for (const auto& [pc, r] : g_runtime_dispatch_misses)
            std::fprintf(f, "  pc=0x%08X (%s) count=%llu\n", pc, r.thumb ? "thumb" : "arm",
                         static_cast<unsigned long long>(r.count));
        std::fputc('\n', f);
        return true;
    });
}

}  // namespace

std::string runtime_crash_log_path_for(const std::string& executable) {
    // For "/opt/game/run" the last separator is at 9, so the first 10 characters, "/opt/game/",
    // are kept with their slash.
    const std::size_t slash = executable.find_last_of("/\\");
    if (slash == std::string::npos) return {};
    return executable.substr(0, slash + 1) + "diagnostics/crash.log";
}

void runtime_set_crash_log_path(const std::string& path) {
    g_crash_log = path;
    g_crash_log_set = true;
}

void raise_fatal(const char* format, ...) {
    char message[kMessageSize];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut; the result is always terminated.
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    std::fputs(message, stderr);
    std::fflush(stderr);
    append_crash_log(message);
    runtime_trace_dump(kFatalTraceDepth);
    // Fatal stops happen on the guest thread, where the abort handler may
    // read the miss map.
    miss_report_detail::note_guest_thread();
    if (void (*const cleanup)() = g_fatal_cleanup) {
        g_fatal_cleanup = nullptr;  // a fatal stop inside the cleanup aborts at once
        cleanup();
    }
    std::abort();
}

void runtime_set_fatal_cleanup(void (*cleanup)()) { g_fatal_cleanup = cleanup; }

void runtime_unimplemented_op(const char* op, std::uint32_t pc) {
    // A null op is replaced because passing null to %s is undefined.
    raise_fatal(
        "runtime_arm: unimplemented op %s at pc=0x%08X (a CODEGEN gap, not a dispatch miss \xE2\x80\x94 NOT "
        "self-healed). Add the lowering in src/armv4t/arm_codegen.\n",
        op ? op : "(null)", pc);
}
