/*
 * Writes what a session leaves behind for later study. One path builds a JSON document in memory
 * from the touch input's state and an optional game hook, stores it under the relative folder
 * "diagnostics" and then trims the old ones there. The other prints the miss and coverage summary,
 * walks a table that ties an optional path in the host options to a writer, and ends with the raw
 * IWRAM. Both return nothing, so a failed write shows up only in the output.
 */
#include "host/session/session_dumps.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "diagnostics/file_replace/file_replace.h"
#include "gba/bus/gba_bus.h"
#include "host/config/environment_options.h"
#include "host/config/run_options.h"
#include "host/touch/touch_input.h"
#include "platform/env/env_switch.h"
#include "platform/folder_write.h"
#include "platform/log/messages.h"
#include "runtime/exceptions/exceptions.h"
#include "runtime/misses/dispatch_miss.h"
#include "runtime/trace/insn_ring.h"

using quenlo::log::Module;

namespace corvantel {
namespace {

namespace fs = std::filesystem;

// The file just written counts among these, since pruning runs after the write.
constexpr std::size_t kKeptDiagnostics = 8;

// The sink is the std::string whose address went along with this callback. It appends by length,
// so a hook may deliver its text in pieces without terminators.
void append_text(void* sink, const char* bytes, std::size_t length) {
    static_cast<std::string*>(sink)->append(bytes, length);
}

// Names start with the Unix time, so while that has the same number of digits, sorting by name
// puts the oldest first. Errors are swallowed: an unreadable folder ends the scan, and a file that
// cannot be removed is left.
void prune_diagnostics(const fs::path& dir) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path p = it->path();
        if (p.filename().string().rfind("session-", 0) == 0 && p.extension() == ".json") files.push_back(p);
    }
    std::sort(files.begin(), files.end());
    // With 11 files, i runs over 0, 1 and 2 and the three oldest go. With 8 or fewer the test
    // fails at once, so the unsigned subtraction never wraps.
    for (std::size_t i = 0; files.size() - i > kKeptDiagnostics; ++i) fs::remove(files[i], ec);
}

using DumpWriter = std::uint32_t (*)(const char* path);
// The member pointer picks the option out of whichever HostOptions is passed later, which lets the
// table be constant. The line is a printf format and must take the path first, then the writer's
// unsigned result.
struct CoreDump {
    std::optional<std::string> HostOptions::*path;
    DumpWriter writer;
    const char* line;
};
constexpr CoreDump kCoreDumps[] = {
    {&HostOptions::fp_save, runtime_insn_ring_write, "fp_ring_saved path=\"%s\" records=%u\n"},
    {&HostOptions::irq_log, runtime_irq_log_write_csv, "irq_log_saved path=\"%s\" records=%u\n"},
    {&HostOptions::swi_log, runtime_swi_log_write_csv, "swi_log_saved path=\"%s\" records=%u\n"},
};

}  // namespace

// The reason goes unchanged into both the file name and a JSON string, so it has to be a short
// plain word such as "exit".
void write_session_diagnostics(const RunOptions& options, const char* reason, std::uint64_t frame) {
    if (!options.touch_policy_hook && !options.game_diagnostics_hook) return;
    // Read here: the callers hand over only the game's run options.
    if (!runtime_env::switch_on("CORVANTEL_SESSION_DIAGNOSTICS")) return;
    const fs::path dir = "diagnostics";
    std::error_code ec;
    fs::create_directories(dir, ec);
    const long long now = static_cast<long long>(std::time(nullptr));
    char name[96];
    std::snprintf(name, sizeof name, "session-%lld-%llu-%s.json", now, static_cast<unsigned long long>(frame), reason);
    std::string text;
    text.reserve(1u << 20);
    char head[160];
    std::snprintf(head, sizeof head, "{\"reason\":\"%s\",\"unix_time\":%lld,\"frame\":%llu,\"touch\":", reason, now,
                  static_cast<unsigned long long>(frame));
    text += head;
    text += TouchInput::instance().diagnostics_json();
    text += ",\"game\":";
    std::string game;
    // The touch hook alone is enough to get here, so this one may be absent. Its text is inserted
    // unquoted and must be one complete JSON value; no text becomes null.
    if (options.game_diagnostics_hook) options.game_diagnostics_hook(append_text, &game);
    text += game.empty() ? "null" : game;
    text += "}\n";
    const fs::path target = dir / name;
    // Through a new temporary file: one planted at the name is never written.
    const ReplacingWriteResult written = write_file_replacing(target.string(), text.data(), text.size());
    if (written.status != ReplacingWriteStatus::ok) {
        quenlo::log::message(Module::corvantel_runtime, "session diagnostics write FAILED: %s\n",
                             written.temp_path.c_str());
        return;
    }
    // Reached only after a successful write, so a failed one costs no older file.
    prune_diagnostics(dir);
    quenlo::log::message(Module::corvantel_runtime, "session diagnostics (%s): %s (%zu bytes)\n", reason,
                         target.string().c_str(), text.size());
    std::fflush(stderr);
}

void write_debug_dumps(const std::string& miss_proposal_path, const std::string& coverage_path, const HostOptions& host,
                       const gba::GbaBus& bus) {
    // An empty path: the reports were left out at the start (said there).
    runtime_print_coverage_summary(miss_proposal_path.empty() ? nullptr : miss_proposal_path.c_str());
    if (!coverage_path.empty()) runtime_write_coverage_report(coverage_path.c_str());
    for (const CoreDump& dump : kCoreDumps) {
        const std::optional<std::string>& file = host.*dump.path;
        if (!file) continue;
        const char* path = file->c_str();
        // The writer runs while the arguments are evaluated, so the file is dealt with before its
        // line is printed.
        std::printf(dump.line, path, dump.writer(path));
    }
    if (host.iwram_dump) {
        const char* path = host.iwram_dump->c_str();
        if (platform::write_made_file(path, bus.iwram, sizeof bus.iwram) != platform::WriteStatus::ok)
            quenlo::log::message(Module::corvantel_runtime, "could not write IWRAM dump \"%s\"\n", path);
        else std::printf("iwram_dump_saved path=\"%s\" bytes=32768\n", path);
    }
    std::fflush(stdout);
}

}  // namespace corvantel
